// The envelope's scrambling: a pass of single-DES blocks over the first half of the message,
// each under the mirrored block of the second half as its key, then an exchange of bytes
// between the halves. The middle byte and the key blocks are never changed by the block pass,
// so both steps can be undone without any stored key.

#include "cripqd.h"

#include <cstring>
#include <utility>

#include "qd_des.h"

namespace {

constexpr uint32_t kMinimoEmbaralhado = 32;

// Blocks at 0, 16, 32, ... ahead of the middle: deciphered, enciphered, deciphered, ... when
// scrambling (primeiroDecifra 1), the other way round when unscrambling.
void PassaBlocos(uint8_t *m, uint32_t len, int primeiroDecifra) {
  const uint32_t meio = (len - 1) / 2;
  int decifra = primeiroDecifra;
  for (uint32_t o = 0; o + 8 < meio; o += 16) {
    QD_DesCryptBlock(decifra, m + o, m + len - o - 8, m + o);
    decifra = !decifra;
  }
}

// Exchanges bytes of the first half with their mirror in the second; its own inverse.
void TrocaBytes(uint8_t *m, uint32_t len) {
  const uint32_t meio = (len - 1) / 2;
  const uint32_t passo = m[meio] % 5 + 1;
  for (uint32_t p = 1; p < meio; p += passo)
    if (len - p != meio) std::swap(m[p], m[len - p]);
}

}  // namespace

extern "C" uint32_t CripQdCodifica(uint8_t *buffer, uint32_t length, int32_t ligado) {
  if (!ligado || !buffer) return length;
  if (length >= kMinimoEmbaralhado) {
    PassaBlocos(buffer, length, 1);
    TrocaBytes(buffer, length);
  }
  std::memmove(buffer + CRIPQD_TAM_PREFIXO, buffer, length);
  std::memcpy(buffer, CRIPQD_PREFIXO, CRIPQD_TAM_PREFIXO);
  return length + CRIPQD_TAM_PREFIXO;
}

extern "C" uint32_t CripQdDecodifica(uint8_t *buffer, uint32_t length, int32_t *encontrado) {
  if (encontrado) *encontrado = 0;
  if (!buffer || length < CRIPQD_TAM_PREFIXO ||
      std::memcmp(buffer, CRIPQD_PREFIXO, CRIPQD_TAM_PREFIXO) != 0)
    return length;
  if (encontrado) *encontrado = 1;
  const uint32_t len = length - CRIPQD_TAM_PREFIXO;
  std::memmove(buffer, buffer + CRIPQD_TAM_PREFIXO, len);
  if (len >= kMinimoEmbaralhado) {
    TrocaBytes(buffer, len);
    PassaBlocos(buffer, len, 0);
  }
  return len;
}
