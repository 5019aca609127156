// fuzz_recebehost: the host connection's receive loop over any bytes a host may send.
//
// Input: two option bytes, then the received bytes. Option byte 0 picks the header type (its
// value modulo 11, in the order 0-9, 127); option byte 1: bit 0 the envelope switch, bits 1-3
// the width N (1 to 8, for header types 2 and 3), bits 4-7 the most bytes one read brings
// (1 + 64 * value). The loop runs until the bytes end (the peer's close) or a frame is refused;
// the sanitizers watch every buffer it touches.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "conexaohost.h"
#include "sessaogwp.h"

namespace {

struct Fonte {
  const uint8_t *dados = nullptr;
  uint32_t resta = 0;
  uint32_t porLeitura = 1;
} g_fonte;

QD_STATUS LeFonte(GWP_Handle *, void *, uint32_t *count, void *buf, uint32_t size) {
  *count = 0;
  if (g_fonte.resta == 0) return QD_ECONNREFUSED;
  uint32_t n = g_fonte.resta < g_fonte.porLeitura ? g_fonte.resta : g_fonte.porLeitura;
  if (n > size) n = size;
  memcpy(buf, g_fonte.dados, n);
  g_fonte.dados += n;
  g_fonte.resta -= n;
  *count = n;
  return 0;
}

// Upgrade offers and handshake answers go nowhere.
QD_STATUS EscreveNada(GWP_Handle *, void *, uint32_t *count, const void *, uint32_t len) {
  *count = len;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static const uint8_t kTipos[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 127};
  if (tamanho < 2 || tamanho > 200000) return 0;
  ConfigConexaoHost config;
  IniciaConfigConexaoHost(&config);
  config.tipoCabecalho = kTipos[dados[0] % sizeof kTipos];
  config.tamanhoMaximo = 16384;
  CallbacksConexao cb;
  IniciaCallbacksConexao(&cb);
  cb.envelope = dados[1] & 1;
  cb.largura = 1 + ((dados[1] >> 1) & 7);
  if (config.tipoCabecalho == 3 && cb.largura > 7) cb.largura = 7;
  TransporteConexao tr;
  IniciaTransporteConexao(&tr);
  RegistroIdentificacao id{};
  static ConexaoHost c;
  if (PreparaConexaoHost(&c, &config, &cb, &tr, &id) != 0) abort();
  if (GWP_SetReadHook(&c.gwp, LeFonte) || GWP_SetWriteHook(&c.gwp, EscreveNada)) abort();
  if (GWP_Start(&c.gwp, nullptr, 0) != 0) abort();
  g_fonte.dados = dados + 2;
  g_fonte.resta = static_cast<uint32_t>(tamanho - 2);
  g_fonte.porLeitura = 1 + 64u * (dados[1] >> 4);
  uint8_t buf[4096];
  for (;;) {
    uint32_t n = 0;
    const QD_STATUS st = RecebeHost(&c, buf, sizeof buf, &n);
    if (st != 0 && st != 1402) break;
  }
  FinalizaConexaoHost(&c);
  return 0;
}
