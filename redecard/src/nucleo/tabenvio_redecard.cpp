// tabenvio_redecard: the EMV send table and the data-key entries (see tabenvio_redecard.h).
#include "tabenvio_redecard.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "campos_decimais.h"
#include "controle_redecard.h"
#include "qd_byteorder.h"
#include "qd_file.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Reads and writes of the table file are tried up to five times with a pause between tries, so a
// failing file blocks the caller for at least 400 ms.
constexpr int kTentativasEs = 5;
constexpr uint32_t kPausaEsMs = 100;

bool ChaveVazia(const char *chave) { return chave == nullptr || chave[0] == '\0'; }

// A qualifying entry of the data-key table replaces the earlier key of its kind (positions
// from 0: flag A at 2, flag B at 6, the length at 10-11, the key from 12).
void CopiaChave(uint8_t *area, const char *valor, uint32_t n) {
  uint64_t lido = 0;
  const int tamanho = LeDecimalFixo(valor + 10, 2, &lido) ? static_cast<int>(lido) : -1;
  // The caller must pass n of at least 12; a smaller value would wrap this unsigned subtraction to
  // a huge length.
  const uint32_t disponivel = n - 12;
  // A key is taken only when its full length is present, so a truncated entry leaves the earlier
  // key in place. An entry that qualifies for both kinds fills just the 16-digit one.
  if (valor[6] == '1' && tamanho == 16 && disponivel >= 16) {
    // Bytes 41 and 58 are never written, so the zeroed area ends the index and the key with a NUL;
    // 5 and 38 do the same for the other kind.
    memcpy(area + 39, valor, 2);
    memcpy(area + 42, valor + 12, 16);
  } else if (valor[2] == '1' && tamanho == 32 && disponivel >= 32) {
    memcpy(area + 3, valor, 2);
    memcpy(area + 6, valor + 12, 32);
  }
}

}  // namespace

uint8_t *CarregaTabEnvioEmv(const char *empresa, uint32_t tamanhoRegistro, uint32_t *usados,
                            uint32_t *capacidade, uint32_t *registros) {
  *usados = *capacidade = *registros = 0;
  QD_FILE *arquivo = nullptr;
  if (tamanhoRegistro == 0 || AbreArqTabEnvioEmv(&arquivo, empresa, 0) != 1) return nullptr;
  int64_t tamanho = 0;
  // The second limit keeps capacity times record size within 32 bits. For 16-byte records the file
  // may hold up to 268435455 - 100 entries.
  if (QD_FileGetSize(&arquivo, &tamanho) != 0 || tamanho % tamanhoRegistro != 0 ||
      tamanho / tamanhoRegistro > UINT32_MAX / tamanhoRegistro - PASSO_TAB_ENVIO_EMV) {
    QD_FileClose(&arquivo);
    return nullptr;
  }
  const uint32_t noArquivo = static_cast<uint32_t>(tamanho / tamanhoRegistro);
  // Rounds down to a hundred and adds another, so there is always a free slot: 0 records give 100,
  // 250 give 300 and 300 give 400.
  const uint32_t cap = (noArquivo / PASSO_TAB_ENVIO_EMV) * PASSO_TAB_ENVIO_EMV + PASSO_TAB_ENVIO_EMV;
  auto *tabela = static_cast<uint8_t *>(
      QD_MemMallocEx(static_cast<size_t>(cap) * tamanhoRegistro, QD_MEM_ZERO, 0));
  if (tabela == nullptr) {
    QD_FileClose(&arquivo);
    return nullptr;
  }
  // An empty file counts as read, and gives an empty table rather than a failure.
  bool lido = tamanho == 0;
  for (int t = 0; !lido && t < kTentativasEs; ++t) {
    if (t > 0) QD_RelogioDorme(kPausaEsMs);
    uint32_t n = 0;
    // A short read is a failure too, and each try starts again from offset 0 over the same buffer.
    lido = QD_FileReadAt(&arquivo, &n, tabela, static_cast<uint32_t>(tamanho), 0) == 0 &&
           n == static_cast<uint32_t>(tamanho);
  }
  QD_FileClose(&arquivo);
  if (!lido) {
    QD_MemFree(tabela);
    return nullptr;
  }
  // The used part may be shorter than the file, as zeroed slots can follow it. Both counts are
  // returned, because a later save must still cover those slots.
  uint32_t n = 0;
  while (n < noArquivo && tabela[static_cast<size_t>(n) * tamanhoRegistro] != 0) ++n;
  *usados = n;
  *capacidade = cap;
  *registros = noArquivo;
  return tabela;
}

int GravaTabEnvioEmv(const char *empresa, const void *tabela, uint32_t bytes) {
  if (tabela == nullptr || bytes == 0) return 0;
  QD_FILE *arquivo = nullptr;
  if (AbreArqTabEnvioEmv(&arquivo, empresa, 1) != 1) return 0;
  bool gravado = false;
  for (int t = 0; !gravado && t < kTentativasEs; ++t) {
    if (t > 0) QD_RelogioDorme(kPausaEsMs);
    uint32_t n = 0;
    // Each try rewrites the whole range from offset 0, so a partial write is covered by the next
    // one.
    gravado = QD_FileWriteAt(&arquivo, &n, tabela, bytes, 0) == 0 && n == bytes;
  }
  // Success is reported only after the flush, which is tried once.
  if (gravado) gravado = QD_FileFlush(&arquivo) == 0;
  QD_FileClose(&arquivo);
  return gravado ? 1 : 0;
}

int CarregaTabEnvioEmpresa(EmpresaRedecard *empresa) {
  // The old table goes before the new one is read, so a failed load leaves the company with no
  // table and zero counts. Changes not yet saved are lost.
  LiberaTabEnvioEmv(empresa);
  uint32_t usados = 0, capacidade = 0, registros = 0;
  uint8_t *tabela = CarregaTabEnvioEmv(empresa->codigo, sizeof(EntradaTabEnvioEmv), &usados,
                                       &capacidade, &registros);
  if (tabela == nullptr) return 0;
  empresa->tabEnvioEmv = reinterpret_cast<EntradaTabEnvioEmv *>(tabela);
  empresa->numEnvioEmv = usados;
  empresa->capEnvioEmv = capacidade;
  empresa->cursorEnvioEmv = registros;
  return 1;
}

int GravaTabEnvioEmpresa(EmpresaRedecard *empresa) {
  if (empresa->tabEnvioEmv == nullptr) return 0;
  return GravaTabEnvioEmv(empresa->codigo, empresa->tabEnvioEmv,
                          empresa->cursorEnvioEmv * sizeof(EntradaTabEnvioEmv));
}

void LiberaTabEnvioEmv(EmpresaRedecard *empresa) {
  if (empresa->tabEnvioEmv != nullptr) QD_MemFree(empresa->tabEnvioEmv);
  empresa->tabEnvioEmv = nullptr;
  empresa->numEnvioEmv = empresa->capEnvioEmv = empresa->cursorEnvioEmv = 0;
}

void IncluiTabelaEnvioEmvFinish(EmpresaRedecard *empresa, const char *mmdd, const char *nsu,
                                uint32_t registro) {
  // A missing table has capacity 0, so the first entry takes the same path as a full table and
  // allocates 100 slots.
  if (empresa->numEnvioEmv + 1 > empresa->capEnvioEmv || empresa->tabEnvioEmv == nullptr) {
    const uint32_t novaCap = empresa->capEnvioEmv + PASSO_TAB_ENVIO_EMV;
    auto *nova = static_cast<EntradaTabEnvioEmv *>(
        QD_MemMallocEx(static_cast<size_t>(novaCap) * sizeof(EntradaTabEnvioEmv), QD_MEM_ZERO, 0));
    // The old table is still untouched at this point, so a refused allocation loses just the new
    // entry.
    if (nova == nullptr) {
      AuditErroRedecard("IncluiTabelaEnvioEmvFinish", "Inclui-falta mem");
      return;
    }
    if (empresa->tabEnvioEmv != nullptr) {
      memcpy(nova, empresa->tabEnvioEmv, empresa->numEnvioEmv * sizeof(EntradaTabEnvioEmv));
      QD_MemFree(empresa->tabEnvioEmv);
    }
    empresa->tabEnvioEmv = nova;
    empresa->capEnvioEmv = novaCap;
  }
  EntradaTabEnvioEmv &e = empresa->tabEnvioEmv[empresa->numEnvioEmv];
  memset(&e, 0, sizeof e);
  // The fields are fixed-width with no NUL, so mmdd and nsu must supply at least as many
  // characters as the fields hold.
  memcpy(e.data, mmdd, sizeof e.data);
  memcpy(e.chave, nsu, sizeof e.chave);
  QD_PutUInt32Le(e.registro, registro);
  e.estado = ENVIO_EMV_AGUARDANDO;
  ++empresa->numEnvioEmv;
  // The mark rises with the count and is not lowered on removal, which is what lets a save clear
  // vacated slots.
  if (empresa->numEnvioEmv > empresa->cursorEnvioEmv) empresa->cursorEnvioEmv = empresa->numEnvioEmv;
}

int ProcuraTabelaEnvioEmv(const EmpresaRedecard *empresa, const char *chave, uint32_t *indice) {
  if (ChaveVazia(chave) || empresa->tabEnvioEmv == nullptr) return 0;
  for (uint32_t i = 0; i < empresa->numEnvioEmv; ++i) {
    // The key is matched against the first 14 bytes of the entry as raw memory. The record number
    // is binary, little-endian, and may contain zero bytes, so a string comparison would stop
    // early. The caller must supply all 14 bytes.
    if (memcmp(&empresa->tabEnvioEmv[i], chave, TAM_CHAVE_ENVIO_EMV) == 0) {
      if (indice != nullptr) *indice = i;
      return 1;
    }
  }
  return 0;
}

int RetiraTabelaEnvioEmv(EmpresaRedecard *empresa, const char *chave) {
  uint32_t i = 0;
  if (!ProcuraTabelaEnvioEmv(empresa, chave, &i)) return 0;
  EntradaTabEnvioEmv *t = empresa->tabEnvioEmv;
  // Order is kept. Removing index 1 of 4 moves two entries down, and the ranges overlap, hence
  // memmove.
  memmove(t + i, t + i + 1, (empresa->numEnvioEmv - i - 1) * sizeof *t);
  --empresa->numEnvioEmv;
  // The vacated last slot still holds a copy of the entry before it, or the removed one. Zeroing
  // it marks the end of the used part for the next load. The file itself changes only at the next
  // save.
  memset(t + empresa->numEnvioEmv, 0, sizeof *t);
  return 1;
}

void ReativaTabelaEnvioEmv(EmpresaRedecard *empresa) {
  if (empresa->tabEnvioEmv == nullptr) return;
  // Just the state byte in memory changes, from sent back to waiting; order and counts stay the
  // same.
  for (uint32_t i = 0; i < empresa->numEnvioEmv; ++i)
    if (empresa->tabEnvioEmv[i].estado == ENVIO_EMV_ENVIADO)
      empresa->tabEnvioEmv[i].estado = ENVIO_EMV_AGUARDANDO;
}

void LeTabelasCripto(uint8_t area[TAM_AREA_CRIPTO], const char *arquivoParametros) {
  memset(area, 0, TAM_AREA_CRIPTO);
  if (arquivoParametros == nullptr) return;
  const int32_t numero = QD_InifileGetInt("Geral", "NumeroTabCripto", 0, arquivoParametros);
  // Entry names carry two digits, so the count is capped at 99. A missing or short entry is
  // skipped without ending the loop, and ascending order makes the last qualifying entry win.
  for (int32_t i = 1; i <= numero && i <= 99; ++i) {
    char chave[16], valor[68 + 1] = {};
    snprintf(chave, sizeof chave, "Tabela_%02d", i);
    uint32_t n = QD_InifileGetString("DadosDoEstabelecimento", chave, "", valor, sizeof valor,
                                     arquivoParametros);
    if (n >= 12) CopiaChave(area, valor, n);
    QD_MemWipe(valor, sizeof valor);  // it held a data key
  }
}

}  // namespace redecard
