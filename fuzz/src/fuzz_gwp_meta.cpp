// fuzz_gwp_meta: GWP frame detection and extraction, item parsing and meta-block reading.
//
// Input: one option byte, then the bytes. The bytes are taken three ways: as the start of a
// read buffer (frame detection; a whole frame is then extracted in item mode and in framed
// mode), as a sequence of items walked one by one, and as a meta block loaded and queried (and,
// when it loads, edited: every edit re-reads the stored items).
// Option byte: bit 0 a small maximum frame length, bit 1 a small destination.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_util.h"
#include "gwp.h"
#include "gwp_meta.h"

namespace {

void Toca(const uint8_t *p, uint32_t n) {
  // Every byte of a span handed out must be readable.
  volatile uint8_t soma = 0;
  for (uint32_t i = 0; i < n; ++i) soma = static_cast<uint8_t>(soma + p[i]);
  (void)soma;
}

void Quadro(GWP_Handle *h, const uint8_t *b, uint32_t n, bool destinoPequeno) {
  GWP_FrameInfo info = {};
  if (GWP_FrameDetect(h, nullptr, &info, b, n) != 0) return;
  if (info.framesize > n || info.msgoffset > info.framesize ||
      info.msgsize > info.framesize - info.msgoffset)
    __builtin_trap();  // the detector described bytes it was not given
  std::vector<uint8_t> mem(destinoPequeno ? 3 : 0x10000);
  for (int itens = 0; itens < 2; ++itens) {
    GWP_FrameInfo f = info;
    GWP_Buffer dst, meta, ctrl;
    GWP_BufferInit(&dst);
    GWP_BufferAttach(&dst, mem.data(), static_cast<uint32_t>(mem.size()), 0, GWP_ATTACH_FIXED);
    GWP_MetaInit(&meta);
    GWP_MetaInit(&ctrl);
    if (itens)
      GWP_FrameExtract(h, nullptr, &dst, &meta, &ctrl, &f, b);
    else
      GWP_DefaultFrameExtract(h, nullptr, &dst, &meta, &ctrl, &f, b);
    const uint8_t *v;
    uint32_t vl;
    if (GWP_MetaGet(&ctrl, "handshake", GWP_LEN_NUL, &v, &vl) == 0) Toca(v, vl);
    if (GWP_MetaGet(&meta, "u", 1, &v, &vl) == 0) Toca(v, vl);
    GWP_MetaFree(&meta);
    GWP_MetaFree(&ctrl);
    GWP_BufferFree(&dst);
  }
}

void Itens(const uint8_t *b, uint32_t n) {
  uint32_t pos = 0;
  for (int i = 0; i < 4096; ++i) {
    const uint32_t antes = pos;
    GWP_ItemSpans sp;
    if (GWP_ItemParse(&pos, b, n, &sp) != 0) break;
    if (pos <= antes || pos > n) __builtin_trap();  // no progress, or past the end
    Toca(sp.item, sp.itemlen);
    Toca(sp.tag, sp.taglen);
    Toca(sp.value, sp.valuelen);
  }
}

void Meta(const uint8_t *b, uint32_t n) {
  const uint8_t *v;
  uint32_t vl;
  static const char *const kTags[] = {"u", "m", "proto", "handshake", "msgcripto", "a"};
  const void *tags[6];
  uint32_t lens[6];
  const uint8_t *valores[6];
  uint32_t tamanhos[6];
  for (int i = 0; i < 6; ++i) {
    tags[i] = kTags[i];
    lens[i] = static_cast<uint32_t>(strlen(kTags[i]));
  }
  if (GWP_MetaGetMany(valores, tamanhos, tags, lens, 6, b, n) == 0)
    for (int i = 0; i < 6; ++i)
      if (valores[i]) Toca(valores[i], tamanhos[i]);

  GWP_Buffer meta;
  GWP_MetaInit(&meta);
  if (GWP_MetaLoad(&meta, b, n) == 0) {
    for (const char *t : kTags) {
      if (GWP_MetaGet(&meta, t, GWP_LEN_NUL, &v, &vl) == 0) Toca(v, vl);
      if (GWP_MetaGetNested(&meta, "a", 1, t, GWP_LEN_NUL, &v, &vl) == 0) Toca(v, vl);
    }
    GWP_MetaAddNested(&meta, "u", 1, "novo", 4, "valor", 5);
    GWP_MetaRemoveNested(&meta, "m", 1, "a", 1);
    GWP_MetaRemove(&meta, "proto", 5);
    GWP_MetaAdd(&meta, "proto", 5, "1", 1);
    const uint8_t *d;
    uint32_t dl;
    if (GWP_MetaGetData(&meta, &d, &dl) == 0) Itens(d, dl);
  }
  GWP_MetaFree(&meta);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho > (1u << 20)) return 0;
  const uint8_t opcoes = dados[0];
  const uint32_t n = static_cast<uint32_t>(tamanho - 1);
  auto b = fuzz_util::FuzzCopia(dados + 1, n);

  GWP_Handle h;
  GWP_Init(&h);
  GWP_SetMode(&h, GWP_MODE_ITEM, 0);
  GWP_SetMaxLength(&h, (opcoes & 1) ? 40 : GWP_DEFAULT_MAXLEN);
  Quadro(&h, b.get(), n, opcoes & 2);
  GWP_Cleanup(&h);
  GWP_FrameInfo semHandle = {};
  GWP_FrameDetect(nullptr, nullptr, &semHandle, b.get(), n);  // the default maximum length
  Itens(b.get(), n);
  Meta(b.get(), n);
  return 0;
}
