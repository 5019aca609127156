// fuzz_gwp_read: the GWP engine's read path over an in-memory transport.
//
// Input: two option bytes, then the bytes the peer sent. Option byte 0: bits 0-2 the mode and
// role (framed, item, item as responder, item as initiator, mixed with a peer framing of a
// 16-bit big-endian length, mixed legacy as responder, legacy peer, raw), bit 3 a small maximum
// frame length, bit 4 a small destination. Option byte 1: bits 0-2 the read flags (peek, keep,
// no-control), bits 3-7 how many bytes the transport hands over per call (0: all it has).
// The handle is started (a handshake reads from the transport as well), then read until the
// transport runs dry or a read fails; what the engine writes back is dropped.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_util.h"
#include "gwp.h"

namespace {

struct Transporte {
  const uint8_t *dados;
  size_t tamanho;
  size_t pos;
  uint32_t porChamada;
};

QD_STATUS Le(GWP_Handle *h, void *, uint32_t *count, void *buf, uint32_t size) {
  Transporte *t = static_cast<Transporte *>(GWP_GetUserData(h));
  *count = 0;
  if (t->pos >= t->tamanho) return QD_EAGAIN;
  size_t n = t->tamanho - t->pos;
  if (n > size) n = size;
  if (t->porChamada && n > t->porChamada) n = t->porChamada;
  memcpy(buf, t->dados + t->pos, n);
  t->pos += n;
  *count = static_cast<uint32_t>(n);
  return 0;
}

QD_STATUS Escreve(GWP_Handle *, void *, uint32_t *count, const void *, uint32_t len) {
  *count = len;
  return 0;
}

// The peer's own framing of the mixed modes: a 16-bit big-endian length and the message.
QD_STATUS DetectaPar(GWP_Handle *, void *, GWP_FrameInfo *fi, const uint8_t *b, uint32_t n) {
  if (n < 2) {
    fi->needed = 2;
    return QD_EAGAIN;
  }
  const uint32_t len = (uint32_t(b[0]) << 8) | b[1];
  if (n < 2 + len) {
    fi->needed = 2 + len;
    return QD_EAGAIN;
  }
  fi->framesize = 2 + len;
  fi->msgoffset = 2;
  fi->msgsize = len;
  return 0;
}

QD_STATUS EnvolvePar(GWP_Handle *, void *, GWP_FrameInfo *, GWP_Buffer *out,
                     const GWP_Buffer *body) {
  const uint32_t len = GWP_BufferDataLen(body);
  if (len > 0xFFFF) return QD_EINVAL;
  const uint8_t hdr[2] = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  QD_STATUS st = GWP_BufferAppend(out, hdr, 2);
  return st ? st : GWP_BufferAppend(out, GWP_BufferData(body), len);
}

struct Modo {
  uint32_t modo;
  uint32_t opcoes;
  bool framingPropria;
};

constexpr Modo kModos[8] = {
    {GWP_MODE_FRAMED, 0, false},
    {GWP_MODE_ITEM, GWP_ROLE_NONE, false},
    {GWP_MODE_ITEM, GWP_ROLE_RESPONDER, false},
    {GWP_MODE_ITEM, GWP_ROLE_INITIATOR, false},
    {GWP_MODE_MIXED, 0, true},
    {GWP_MODE_MIXED_LEGACY, GWP_ROLE_RESPONDER, true},
    {GWP_MODE_LEGACY_PEER, 0, true},
    {GWP_MODE_RAW, GWP_RAWREAD_SOME, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 2 || tamanho > (1u << 20)) return 0;
  const uint8_t op0 = dados[0], op1 = dados[1];
  Transporte t = {dados + 2, tamanho - 2, 0, static_cast<uint32_t>(op1 >> 3)};
  const Modo &m = kModos[op0 & 7];

  GWP_Handle h;
  GWP_Init(&h);
  GWP_SetMode(&h, m.modo, m.opcoes);
  GWP_SetReadHook(&h, Le);
  GWP_SetWriteHook(&h, Escreve);
  if (m.framingPropria) {
    GWP_SetFrameDetectHook(&h, DetectaPar);
    GWP_SetFrameWrapHook(&h, EnvolvePar);
  }
  GWP_SetUserData(&h, &t);
  GWP_SetMaxLength(&h, (op0 & 8) ? 48 : 0x10000);
  // A handshake that does not finish (the peer's bytes ran out or were refused) leaves the
  // handle closed: the reads below then fail at once.
  GWP_Start(&h, nullptr, 0);

  std::vector<uint8_t> destino((op0 & 16) ? 5 : 0x10000);
  GWP_Buffer meta;
  GWP_MetaInit(&meta);
  const uint32_t flags = op1 & 7;
  for (int leituras = 0; leituras < 256; ++leituras) {
    const size_t antes = t.pos;
    uint32_t len = 0;
    QD_STATUS st = GWP_Read(&h, nullptr, &len, destino.data(),
                            static_cast<uint32_t>(destino.size()), &meta, flags);
    if (st != 0 && st != GWP_ETRUNCATED && st != GWP_EKEPT && st != GWP_ENOMESSAGE) break;
    // A peeked or kept frame stays buffered: stop once the transport has nothing new.
    if ((flags & (GWP_READ_PEEK | GWP_READ_KEEP)) && t.pos == antes && t.pos >= t.tamanho) break;
  }
  GWP_MetaFree(&meta);
  GWP_Cleanup(&h);
  return 0;
}
