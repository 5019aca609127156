// fuzz_visanet: the conversion of a request addressed by Visanet establishment code.
//
// Input: one byte of spare room (the buffer holds the request and that many bytes more; its low
// bit also masks the header merchant as "********"), then the request's data area. A converted
// request must stay within the buffer, carry one of the credit codes, a data length that is its
// size and a card-field offset inside its data; a refused one is answered and reports 0.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "visanet.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho > 4096) return 0;
  const size_t folga = dados[0];
  const size_t n = tamanho - 1;
  const size_t capacidade = PDV_TAM_HEADER + n + folga;
  std::vector<uint8_t> msg(capacidade, 0xA5);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg.data());
  memset(h, 0, PDV_TAM_HEADER);
  QD_PutUInt16Le(h->versao, 0x0205);
  h->tipo_msg = 1;
  h->Codigo_trn = 0xF0;
  memcpy(h->terminal, "00000001", 8);
  memcpy(h->empresa, (dados[0] & 1) ? "********" : "12345678", 8);
  QD_PutUInt16Le(h->tam_dados, static_cast<uint16_t>(n));
  if (n > 0) memcpy(msg.data() + PDV_TAM_HEADER, dados + 1, n);

  RegPdv pdv{};
  int32_t tam = static_cast<int32_t>(PDV_TAM_HEADER + n);
  const int r = ConverteEstabelecimentoVisanet(msg.data(), &tam, static_cast<int32_t>(capacidade),
                                               &pdv);
  Confere(r == 0 || r == 1);
  if (r == 0) {
    Confere(pdv.capacidades == 0);
    return 0;
  }
  Confere(tam >= static_cast<int32_t>(PDV_TAM_HEADER) && static_cast<size_t>(tam) <= capacidade);
  Confere(QD_LoadUInt16Le(h->tam_dados) == static_cast<uint16_t>(tam - PDV_TAM_HEADER));
  const uint8_t c = h->Codigo_trn;
  Confere(c == 48 || c == 50 || c == 54 || c == 55 || c == 56 || c == 58);
  Confere(memcmp(h->empresa, pdv.empresa, 8) == 0 && (pdv.capacidades & CAPPDV_VISANET));
  const int16_t offset = static_cast<int16_t>(QD_LoadUInt16Le(h->offset_cartao));
  Confere(offset >= 0 && offset <= tam - static_cast<int32_t>(PDV_TAM_HEADER) + 1);
  return 0;
}
