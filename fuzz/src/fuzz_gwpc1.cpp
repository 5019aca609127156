// fuzz_gwpc1: the GWPC1 decrypt hook on a session whose key is agreed.
//
// Input: an option byte, then a body. Option bit 0 clear: the body is a received frame body as
// it came; whatever it holds, a deciphered result must be exactly as long as its "CF" item.
// Bit 0 set: the body is a plaintext that the peer enciphers with its next counter; it must
// decipher to the same bytes, and the same frame again must be refused as a replay.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gwp.h"
#include "gwpc1.h"

namespace {

struct Par {
  GWP_Handle a, b;  // a offered, b answered
  GWP_CipherPlugin *pa = nullptr, *pb = nullptr;
  uint64_t contador = 0;
  Par() {
    GWP_Init(&a);
    GWP_Init(&b);
    if (RegistraGwpC1(&a, 1) || RegistraGwpC1(&b, 1)) abort();
    pa = GWP_PluginFind(&a, GWPC1_NOME);
    pb = GWP_PluginFind(&b, GWPC1_NOME);
    GWP_Buffer oferta, resposta, nada;
    GWP_BufferInit(&oferta);
    GWP_BufferInit(&resposta);
    GWP_BufferInit(&nada);
    a.plugin = pa;
    b.plugin = pb;
    if (pa->init(pa, &a) || pa->offer(pa, &oferta)) abort();
    if (pb->answer(pb, &b, &oferta, &resposta) != GWPC1_EINCOMPLETO) abort();
    if (pa->answer(pa, &a, &resposta, &nada) != 0) abort();
    GWP_MetaFree(&oferta);
    GWP_MetaFree(&resposta);
    GWP_MetaFree(&nada);
  }
};

uint32_t TamanhoCf(const uint8_t *corpo, uint32_t len) {
  const uint8_t *v = nullptr;
  uint32_t n = 0;
  const void *tags[1] = {"CF"};
  const uint32_t tamanhos[1] = {2};
  if (GWP_MetaGetMany(&v, &n, tags, tamanhos, 1, corpo, len) || !v) return UINT32_MAX;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static Par par;
  if (tamanho < 1 || tamanho > 65536) return 0;
  const uint8_t *corpo = dados + 1;
  const uint32_t len = static_cast<uint32_t>(tamanho - 1);
  GWP_Buffer saida;
  GWP_BufferInit(&saida);
  if (!(dados[0] & 1)) {
    const QD_STATUS st = par.pa->decrypt(par.pa, &saida, corpo, len, 7, 0);
    if (st == 0 && GWP_BufferDataLen(&saida) != TamanhoCf(corpo, len)) abort();
    if (st != 0 && GWP_BufferDataLen(&saida) != 0) abort();
  } else {
    const uint64_t c = ++par.contador;
    GWP_Buffer quadro;
    GWP_BufferInit(&quadro);
    if (par.pb->encrypt(par.pb, &quadro, corpo, len, (uint32_t)c, (uint32_t)(c >> 32))) abort();
    const uint8_t *q = GWP_BufferData(&quadro);
    const uint32_t qlen = GWP_BufferDataLen(&quadro);
    if (par.pa->decrypt(par.pa, &saida, q, qlen, (uint32_t)c, 0) != 0) abort();
    if (GWP_BufferDataLen(&saida) != len || (len && memcmp(GWP_BufferData(&saida), corpo, len)))
      abort();
    GWP_BufferClear(&saida);
    if (par.pa->decrypt(par.pa, &saida, q, qlen, (uint32_t)c + 1, 0) != GWPC1_EMAC) abort();
    GWP_BufferFree(&quadro);
  }
  GWP_BufferFree(&saida);
  return 0;
}
