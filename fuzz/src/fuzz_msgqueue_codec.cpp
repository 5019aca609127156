// fuzz_msgqueue_codec: the reading side of the two queue codecs (legacy join and chunks).
//
// Input: one option byte, then the read buffer's piece records as the queue's read hook stores
// them (a 32-bit big-endian length, then the piece). The records are handed in one by one, the
// way the engine gathers them: after each, detection walks the whole buffer again; a complete
// message is extracted and taken off the front; a malformed one clears the buffer. A length
// that overstates what follows is handed in as it stands.
//
// Option byte: bit 0 chunk codec (else legacy), bit 1 join continuation pieces, bit 2 a small
// maximum message length (over-long messages are passed over), bit 3 a small destination.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_util.h"
#include "gwp.h"
#include "msgqueue_codec.h"

namespace {

uint32_t Be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho > (1u << 20)) return 0;
  const uint8_t opcoes = dados[0];
  ++dados;
  --tamanho;
  const bool chunk = opcoes & 1;

  QD_MSGQUEUE_CODEC codec = {};
  codec.writesize = 16384;
  codec.maxrecv = 16384;
  codec.options = (opcoes & 2) ? QD_MQCODEC_JOIN : 0;
  GWP_Handle h;
  GWP_Init(&h);
  GWP_SetMode(&h, GWP_MODE_FRAMED, 0);
  GWP_SetUserData(&h, &codec);
  GWP_SetMaxLength(&h, (opcoes & 4) ? 64 : 0x20000);

  std::vector<uint8_t> lidos;  // the engine's read buffer
  static uint8_t grande[0x20000];
  uint8_t pequeno[7];
  uint8_t *destino = (opcoes & 8) ? pequeno : grande;
  const uint32_t tamDestino = (opcoes & 8) ? sizeof pequeno : sizeof grande;
  size_t pos = 0;
  for (int passos = 0; passos < 4096; ++passos) {
    GWP_FrameInfo info = {};
    auto copia = fuzz_util::FuzzCopia(lidos.data(), lidos.size());
    const uint32_t n = static_cast<uint32_t>(lidos.size());
    QD_STATUS st = chunk ? QD_MsgQueueChunkDetect(&h, nullptr, &info, copia.get(), n)
                         : QD_MsgQueueLegacyDetect(&h, nullptr, &info, copia.get(), n);
    if (st == 0) {
      if (info.framesize > n || info.framesize == 0) __builtin_trap();  // detect lied
      GWP_Buffer dst;
      GWP_BufferInit(&dst);
      GWP_BufferAttach(&dst, destino, tamDestino, 0, GWP_ATTACH_FIXED);
      uint32_t controle = 99;
      if (chunk)
        QD_MsgQueueChunkExtract(&h, &controle, &dst, nullptr, nullptr, &info, copia.get());
      else
        QD_MsgQueueLegacyExtract(&h, &controle, &dst, nullptr, nullptr, &info, copia.get());
      if (GWP_BufferDataLen(&dst) > tamDestino) __builtin_trap();
      GWP_BufferFree(&dst);
      lidos.erase(lidos.begin(), lidos.begin() + info.framesize);
      continue;
    }
    if (st != QD_EAGAIN) lidos.clear();  // the engine drops what it holds
    // The transport brings the next record.
    if (pos >= tamanho) break;
    size_t resto = tamanho - pos;
    size_t rec = resto;
    if (resto >= 4) {
      uint32_t declarado = Be32(dados + pos);
      if (declarado <= resto - 4) rec = 4 + declarado;
    }
    lidos.insert(lidos.end(), dados + pos, dados + pos + rec);
    pos += rec;
  }
  GWP_Cleanup(&h);
  return 0;
}
