// quadro_intercom: the driver link's frame, its scrambler and its receipts (see quadro_intercom.h).
#include "quadro_intercom.h"

#include <string.h>

#include "qd_md5.h"

// Scrambles and restores buffers in place, and builds and reads the receipts that acknowledge
// frames by their MD5 digests. Scrambling chains each byte to the one before and then swaps bytes;
// restoring undoes the two steps in reverse order. A receipt is a header with an id of '0'
// characters followed by whole digests.
extern "C" void PermutaBytes(uint32_t tamanho, void *buffer) {
  if (tamanho < 5 || buffer == nullptr) return;
  uint8_t *p = static_cast<uint8_t *>(buffer);
  const uint32_t meio = (tamanho - 1) / 2;
  // The step is 1 to 5. With 10 bytes and a middle byte of 7 it is 3: bytes 1 and 9 swap, then i
  // reaches 4 and the loop ends. Byte 0 never moves.
  const uint32_t passo = p[meio] % 5u + 1u;
  // i + j stays tamanho, so while i is below the middle j stays above it: the middle byte,
  // which chose the step, never moves and the same step undoes the swaps.
  for (uint32_t i = 1, j = tamanho - 1; i < meio; i += passo, j -= passo) {
    uint8_t t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

extern "C" void EmbaralhaMsgHost(void *buffer, uint32_t tamanho) {
  if (buffer == nullptr) return;
  uint8_t *p = static_cast<uint8_t *>(buffer);
  uint8_t anterior = 0;
  for (uint32_t i = 0; i < tamanho; ++i) {
    // Two zero bytes become 0x5E and 0x00: the second is mixed with the first one's result.
    anterior = static_cast<uint8_t>(((p[i] ^ 0x35u) + 0x29u) ^ anterior);
    p[i] = anterior;
  }
  PermutaBytes(tamanho, p);
}

extern "C" void DesembaralhaMsgHost(void *buffer, uint32_t tamanho) {
  if (buffer == nullptr) return;
  uint8_t *p = static_cast<uint8_t *>(buffer);
  PermutaBytes(tamanho, p);
  uint8_t anterior = 0;
  for (uint32_t i = 0; i < tamanho; ++i) {
    // The scrambled byte is kept before it is overwritten, since the next one was chained to it.
    uint8_t guardado = p[i];
    p[i] = static_cast<uint8_t>(((guardado ^ anterior) - 0x29u) ^ 0x35u);
    anterior = guardado;
  }
}

extern "C" int32_t QuadroAguardaRecibo(const void *frame, uint32_t tamanho) {
  // A frame with only a header is never acknowledged.
  if (frame == nullptr || tamanho <= INTERCOM_TAM_CABECALHO) return 0;
  const uint8_t tipo = static_cast<const uint8_t *>(frame)[0] & ~INTERCOM_BIT_EMBARALHADO;
  return tipo == 1 || tipo == 6 ? 1 : 0;
}

extern "C" void DigestoQuadro(const void *frame, uint32_t tamanho,
                              uint8_t digesto[INTERCOM_TAM_DIGESTO]) {
  static_assert(INTERCOM_TAM_DIGESTO == QD_MD5_DIGEST_SIZE, "a receipt's digest is an MD5");
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, frame, tamanho);
  QD_Md5Final(digesto, &ctx);
}

extern "C" uint32_t MontaReciboQuadros(const uint8_t *digestos, uint32_t n, uint8_t *saida) {
  // saida must have room for the header and n digests.
  if (digestos == nullptr || saida == nullptr || n == 0 || n > INTERCOM_MAX_DIGESTOS_RECIBO)
    return 0;
  saida[0] = INTERCOM_TIPO_RECIBO;
  memset(saida + 1, '0', INTERCOM_TAM_ID);
  memcpy(saida + INTERCOM_TAM_CABECALHO, digestos, n * INTERCOM_TAM_DIGESTO);
  return INTERCOM_TAM_CABECALHO + n * INTERCOM_TAM_DIGESTO;
}

extern "C" int32_t EhReciboQuadro(const void *frame, uint32_t tamanho) {
  if (frame == nullptr || tamanho < INTERCOM_TAM_CABECALHO) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(frame);
  return (p[0] & ~INTERCOM_BIT_EMBARALHADO) == INTERCOM_TIPO_RECIBO &&
                 memcmp(p + 1, "00000000", INTERCOM_TAM_ID) == 0
             ? 1
             : 0;
}

extern "C" int32_t LeReciboQuadros(const void *frame, uint32_t tamanho, uint8_t *digestos) {
  if (!EhReciboQuadro(frame, tamanho) || digestos == nullptr) return -1;
  const uint32_t payload = tamanho - INTERCOM_TAM_CABECALHO;
  const uint32_t n = payload / INTERCOM_TAM_DIGESTO;
  // Digests are 16 bytes, so a payload of 40 leaves 8 over and is refused. Nothing is written to
  // digestos before these checks pass.
  if (payload % INTERCOM_TAM_DIGESTO != 0 || n == 0 || n > INTERCOM_MAX_DIGESTOS_RECIBO) return -1;
  const uint8_t *p = static_cast<const uint8_t *>(frame);
  memcpy(digestos, p + INTERCOM_TAM_CABECALHO, payload);
  // Only the payload is unscrambled, in the caller's copy; the frame stays as received.
  if ((p[0] & INTERCOM_BIT_EMBARALHADO) != 0) DesembaralhaMsgHost(digestos, payload);
  return static_cast<int32_t>(n);
}
