// fuzz_x25remontagem: the X.25 driver's reassembly of received bytes into module messages.
//
// Input: one option byte choosing the network (4-digit prefix, 16-bit prefix or none), then
// pieces, each one length byte and that many bytes, fed in order as separate receives. Every
// message delivered must fit the area, and the area's fill must stay within it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "tabredes.h"
#include "x25eicon.h"

namespace {

void SemMensagem(const char *) {}

int32_t Entregue(int16_t, const void *, uint32_t tamanho) {
  if (tamanho < 9 || tamanho > 9 + X25EICON_TAM_AREA) abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static const int kRedes[] = {69, 117, 50};
  if (tamanho < 1) return 0;
  const int rede = kRedes[dados[0] % 3];
  static const AmbienteX25Eicon amb = {SemMensagem, Entregue, nullptr};
  DefineAmbienteX25Eicon(&amb);
  LimpaTabelaRotas();
  TabelaRotas[7].codigoIF = 7;
  TabelaRotas[7].rede = rede;
  static AreaX25 area;
  area.cheio = 0;
  size_t pos = 1;
  while (pos < tamanho) {
    const size_t n = dados[pos] * 32u;
    const size_t resta = tamanho - pos - 1;
    const size_t parte = n < resta ? n : resta;
    DespachaAreaX25(rede, &area, dados + pos + 1, static_cast<uint32_t>(parte));
    if (area.cheio > X25EICON_TAM_AREA) abort();
    pos += 1 + parte;
  }
  DefineAmbienteX25Eicon(nullptr);
  return 0;
}
