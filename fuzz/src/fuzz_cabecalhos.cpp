// fuzz_cabecalhos: the frame-detect hooks of every host length header, and the shared extract.
//
// Input: two option bytes, then the received bytes. Option byte 0 picks the header type (its
// value modulo 11, in the order 0-9, 127); option byte 1: bit 0 the length-includes-header
// switch, bit 1 the envelope switch, bits 2-5 the width N. A frame found must hold its
// message, and extracting it (once buffered whole) must stay within the caller's room.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "cabecalhos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static const uint8_t kTipos[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 127};
  if (tamanho < 2) return 0;
  const uint8_t tipo = kTipos[dados[0] % sizeof kTipos];
  InicioConexaoHost con{};
  con.callbacks.tag = CALLBACKS_CONEXAO_TAG;
  con.callbacks.incluiCabecalho = dados[1] & 1;
  con.callbacks.envelope = (dados[1] >> 1) & 1;
  con.callbacks.largura = (dados[1] >> 2) & 0x0F;
  GWP_FrameDetectHook detecta = nullptr;
  if (HooksCabecalho(tipo, &detecta, nullptr) != 0) abort();
  const uint8_t *bytes = dados + 2;
  const uint32_t len = static_cast<uint32_t>(tamanho - 2);
  LeituraQuadro lq;
  IniciaLeituraQuadro(&lq, 0);
  GWP_FrameInfo fi{};
  if (detecta(&con.gwp, &lq, &fi, bytes, len) != 0) return 0;
  if (fi.framesize == 0 || uint64_t(fi.msgoffset) + fi.msgsize > fi.framesize) abort();
  // A whole header may announce more bytes than arrived: the engine reads on until the frame is
  // buffered.
  if (fi.framesize > len) return 0;
  // Half the room the message needs, then all of it.
  for (uint32_t sala : {fi.msgsize / 2, fi.msgsize}) {
    std::vector<uint8_t> destino(sala + 1);
    GWP_Buffer dst;
    GWP_BufferAttach(&dst, destino.data(), sala, 0, GWP_ATTACH_FIXED);
    GWP_FrameInfo xi = fi;
    const QD_STATUS st = ExtraiMsgCabecalho(&con.gwp, &lq, &dst, nullptr, nullptr, &xi, bytes);
    if ((st == 0 || st == 1402) && GWP_BufferDataLen(&dst) > sala) abort();
  }
  return 0;
}
