/*
 * Turns module payloads into host messages and host bytes back into module frames. Outbound,
 * MontaMsgX25 assembles everything in the caller's buffer. Inbound, RemontaX25 collects bytes in
 * the caller's AreaX25, cuts them by length prefix or takes them whole, and passes each message to
 * EntregaModuloX25, which sends it through the SaidaX25 callbacks. No state is kept here, but
 * TabelaRotas and the routing treatments are read on the way, so they must be set up first.
 */
#include "x25mensagem.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "audit_drv.h"
#include "campos_decimais.h"
#include "ebcdic.h"
#include "libcomdrivers.h"
#include "main.h"
#include "qd_byteorder.h"
#include "roteamento.h"
#include "tabredes.h"

namespace {

// A preamble has at most 5 bytes, and one that fills all 5 needs no terminator.
uint32_t TamanhoPreambulo(const ROTA_IF &r) {
  return r.temPreambulo ? static_cast<uint32_t>(strnlen(r.preambulo, 5)) : 0;
}

int PrimeiraRota(int rede) {
  for (int i = 0; i < LINKOR_MAX_IF; ++i)
    if (TabelaRotas[i].rede == rede) return i;
  return -1;
}

// The route whose preamble the message starts with, or the first without one.
int RotaPorPreambulo(int rede, const uint8_t *msg, uint32_t tamanho, uint32_t *preambulo) {
  for (int i = 0; i < LINKOR_MAX_IF; ++i) {
    const ROTA_IF &r = TabelaRotas[i];
    if (r.rede != rede) continue;
    const uint32_t p = TamanhoPreambulo(r);
    // Table order decides: a route without preamble at index 3 takes the message before a matching
    // preamble at index 7 is tried.
    if (p == 0 || (tamanho >= p && memcmp(msg, r.preambulo, p) == 0)) {
      *preambulo = p;
      return i;
    }
  }
  return -1;
}

void EsvaziaComAviso(const SaidaX25 *saida, AreaX25 *area, const char *motivo) {
  char texto[96];
  snprintf(texto, sizeof texto, "Area de remontagem X25 descartada (%s, %u bytes)", motivo,
           area->cheio);
  saida->mensagem(texto);
  area->cheio = 0;
}

// A whole area of a network without a length prefix.
void EntregaArea(const SaidaX25 *saida, int rede, int ebcdic, uint8_t *m, uint32_t n) {
  const int tratamentos = TratamentosRoteamento();
  uint32_t preambulo = 0;
  int destino;
  // The CTF and Cielo tests look at the bytes as received, and their messages are delivered
  // unconverted. Only the remaining ones are converted, which must happen before the comparison
  // with ASCII '9'.
  if ((tratamentos & TRATA_CTF) && n > 5 && m[5] == 0x9F) {
    destino = 208;
  } else if ((tratamentos & TRATA_CIELO41) && n > 0 && m[0] != 0xD9) {
    destino = 125;
  } else {
    if (ebcdic) ConverteMsgParaAscii(m, n);
    if ((tratamentos & TRATA_ACCRED) && n > 0 && m[0] != '9')
      destino = 144;
    else
      destino = RotaPorPreambulo(rede, m, n, &preambulo);
  }
  // preambulo is nonzero only when a route was chosen by its preamble. A destination of -1 is
  // reported by EntregaModuloX25.
  EntregaModuloX25(saida, destino, m + preambulo, n - preambulo);
}

}  // namespace

extern "C" uint32_t LarguraPrefixoX25(int rede, int com186) {
  if (rede == 117 || rede == 162) return 2;
  if (rede == 186) return com186 ? 4 : 0;
  for (int r : {6, 69, 97, 101, 107, 118, 130, 180, 184, 249})
    if (r == rede) return 4;
  return 0;
}

extern "C" uint32_t MontaMsgX25(int rota, const uint8_t *dados, uint32_t tamanho,
                                uint32_t largura, int ebcdic, uint8_t *msg, uint32_t espaco) {
  const ROTA_IF &r = TabelaRotas[rota];
  const uint32_t preambulo = TamanhoPreambulo(r);
  const bool compartilhado = CanalCompartilhadoAtivo() != 0;
  const uint32_t cabecalho = compartilhado ? static_cast<uint32_t>(TamanhoCabecalhoCanal()) : 0;
  uint32_t corpo = preambulo + tamanho;
  // The size is checked before the first write, so a result above espaco tells the caller that msg
  // was left untouched.
  if (corpo + cabecalho + largura > espaco) return corpo + cabecalho + largura;
  memcpy(msg + largura, r.preambulo, preambulo);
  memcpy(msg + largura + preambulo, dados, tamanho);
  if (compartilhado) InsereCabecalhoCanal(rota, msg + largura, &corpo);
  // The prefix counts the body without itself: a 2-byte preamble and 100 bytes of payload on an
  // unshared channel give "0102" and a returned length of 106.
  if (largura == 4) {
    char prefixo[8];
    snprintf(prefixo, sizeof prefixo, "%04u", corpo);
    memcpy(msg, prefixo, 4);
  } else if (largura == 2) {
    QD_PutUInt16Be(msg, static_cast<uint16_t>(corpo));
  }
  if (ebcdic) ConverteMsgParaEbcdic(msg, corpo + largura);
  return corpo + largura;
}

extern "C" void EntregaModuloX25(const SaidaX25 *saida, int rota, const uint8_t *msg,
                                 uint32_t tamanho) {
  if (rota < 0) {
    char texto[64];
    snprintf(texto, sizeof texto, "Mensagem sem rota [%u]", tamanho);
    saida->mensagem(texto);
    return;
  }
  uint8_t quadro[INTERCOM_TAM_CABECALHO + X25_TAM_AREA];
  // Anything longer is cut to the area size, which is what quadro can hold after its header.
  if (tamanho > X25_TAM_AREA) tamanho = X25_TAM_AREA;
  memset(quadro, 0, INTERCOM_TAM_CABECALHO);  // type 0, an id of eight zero bytes
  memcpy(quadro + INTERCOM_TAM_CABECALHO, msg, tamanho);
  saida->enviaModulo(static_cast<int16_t>(LinkDaRota(rota)), quadro,
                     INTERCOM_TAM_CABECALHO + tamanho);
}

extern "C" void RemontaX25(const SaidaX25 *saida, int rede, uint32_t largura, int ebcdic,
                           AreaX25 *area, const uint8_t *dados, uint32_t tamanho) {
  // cheio never exceeds the area, so the subtraction cannot wrap. With 4000 bytes held, 97 more do
  // not fit in 4096, and both old and new bytes are dropped.
  if (tamanho > X25_TAM_AREA - area->cheio) {
    EsvaziaComAviso(saida, area, "cheia");
    return;
  }
  memcpy(area->dados + area->cheio, dados, tamanho);
  area->cheio += tamanho;
  GravaAuditDrvDados(52, area->dados, area->cheio);
  // Without a prefix there is nothing to wait for: each call's bytes are one whole message.
  if (largura == 0) {
    EntregaArea(saida, rede, ebcdic, area->dados, area->cheio);
    area->cheio = 0;
    return;
  }
  // One call may complete several messages or none. With width 4, "0005HELLO0003AB" delivers HELLO
  // and keeps "0003AB" until its seventh byte arrives.
  while (area->cheio >= largura) {
    uint32_t n = 0;
    if (largura == 4) {
      uint64_t prefixo = 0;
      if (!LeDecimalFixo(reinterpret_cast<const char *>(area->dados), 4, &prefixo)) {
        EsvaziaComAviso(saida, area, "prefixo invalido");
        return;
      }
      n = static_cast<uint32_t>(prefixo);
    } else {
      n = QD_LoadUInt16Be(area->dados);
    }
    // A message that could never fit is refused here; otherwise the loop would keep waiting for
    // bytes the area cannot hold.
    if (n > X25_TAM_AREA - largura) {
      EsvaziaComAviso(saida, area, "prefixo maior que a area");
      return;
    }
    if (area->cheio < n + largura) return;
    EntregaModuloX25(saida, PrimeiraRota(rede), area->dados + largura, n);
    // Source and destination can overlap, so this has to be memmove.
    memmove(area->dados, area->dados + largura + n, area->cheio - largura - n);
    area->cheio -= largura + n;
  }
}
