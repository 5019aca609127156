/*
 * Takes host answers apart through the ISO engine with the Redecard layout. A whole message needs
 * one engine call, whose failure is shown as a consistency error; a single field is located with a
 * bitmap made for it, and the caller's position moves only on success. Located fields point into
 * the caller's buffer, which must outlive them.
 */
#include "leresp_redecard.h"

#include <stdio.h>
#include <string.h>

#include "consolebasico.h"
#include "montamsg_redecard.h"

namespace redecard {

namespace {

constexpr unsigned kOpcoesLeitura = ISO_LE_CABECALHO | ISO_LE_SEM_ULTIMO_BIT;

void MostraFalha(const IsoLeitura *leitura) {
  if (leitura->textoErro == nullptr) return;
  char bit[8];
  const int n = snprintf(bit, sizeof bit, "%u", leitura->bitErro);
  ImprimeErroConsistencia(leitura->textoErro, static_cast<uint32_t>(n), bit);
}

}  // namespace

int AnalisaMensagemIsoHost(const char *mensagem, uint32_t tamanho, IsoLeitura *leitura) {
  if (leitura == nullptr) return 0;
  if (mensagem == nullptr) {
    memset(leitura, 0, sizeof *leitura);
    return 0;
  }
  if (IsoLeMensagemOpcoes(LayoutIsoRedecard(), mensagem, tamanho, kOpcoesLeitura, leitura) !=
      ISO_OK) {
    MostraFalha(leitura);
    return 0;
  }
  return 1;
}

int LocalizaCampoIso(unsigned bit, const char **posicao, int32_t *resta, IsoCampoLido *campo) {
  if (posicao == nullptr || *posicao == nullptr || resta == nullptr || bit < 1 || bit > ISO_BITS)
    return 0;
  if (bit == 1) return 1;
  /* The engine locates the fields of a bitmap: a bitmap of this bit alone. */
  IsoLeitura leitura;
  memset(leitura.bitmap, 0, sizeof leitura.bitmap);
  // Bit 39 sets mask 0x02 in byte 4.
  leitura.bitmap[(bit - 1) / 8] = static_cast<uint8_t>(0x80u >> ((bit - 1) % 8));
  leitura.bytesBitmap = 16;
  if (!le_campos_bitmap(LayoutIsoRedecard(), &leitura, *posicao, *resta)) return 0;
  const IsoCampoLido &lido = leitura.campos[bit];
  // Counted from the old position, so a length prefix is included.
  const int32_t usados = static_cast<int32_t>(lido.dados + lido.tamanho - *posicao);
  *posicao += usados;
  *resta -= usados;
  if (campo != nullptr) *campo = lido;
  return 1;
}

// EBCDIC digits work too, as 0xF1 gives 1. Values wrap at 65536: "70000" returns 4464.
uint16_t ValorDigitos(unsigned quantidade, const char *texto) {
  uint16_t valor = 0;
  if (texto == nullptr) return 0;
  for (unsigned i = 0; i < quantidade; ++i)
    valor = static_cast<uint16_t>(valor * 10 + (static_cast<unsigned char>(texto[i]) & 0x0F));
  return valor;
}

}  // namespace redecard
