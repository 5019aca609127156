// protecao_cliente: the PDV client's side of the message protection (see the header).
#include "protecao_cliente.h"

#include <string.h>

#include <mbedtls/des.h>

#include "protecao_constantes.h"

namespace {

constexpr size_t kInicio = 34;   // chained lead of a region, also the key-material source
// Three DES keys of 8 bytes. The schemes also take keys from overlapping windows that move 4 bytes
// at a time, the last one starting at byte 16.
constexpr size_t kMaterial = 24;

// CRC-16 with polynomial 0x1021, high bit first, starting at zero and with no final inversion:
// "123456789" gives 0x31C3.
uint16_t Crc16(const uint8_t *p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ 0x1021u)
                            : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// One CRC for each half of the message behind the 4 bytes reserved for the pair. An odd byte goes
// to the second half: 37 bytes split into 18 and 19. The region must hold at least 4 bytes, or the
// subtraction wraps.
void ParCrc(const uint8_t *r, size_t a, uint16_t *w1, uint16_t *w2) {
  size_t h = (a - 4) / 2;
  *w1 = h == 0 ? 0 : Crc16(r + 4, h);
  *w2 = h == 0 ? 0 : Crc16(r + 4 + h, a - 4 - h);
}

// Each output byte is mixed into the next one, so a changed input byte alters everything after it.
void Encadeia(uint8_t *p, size_t n) {
  uint8_t a = 0;
  for (size_t i = 0; i < n; ++i) {
    a = static_cast<uint8_t>(a ^ static_cast<uint8_t>((p[i] ^ PROT_C1) + PROT_C2));
    p[i] = a;
  }
}

// Inverse of Encadeia. The chained byte is saved before it is overwritten, because the next
// position needs it, not the plain one.
void Desencadeia(uint8_t *p, size_t n) {
  uint8_t anterior = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    p[i] = static_cast<uint8_t>(static_cast<uint8_t>((anterior ^ c) - PROT_C2) ^ PROT_C1);
    anterior = c;
  }
}

// Its own inverse, so the same call swaps and restores. The step comes from the middle byte r[m],
// which no swap moves: i stays below m and a - i above it. With a = 10 and r[4] = 7 the step is 3,
// and only bytes 1 and 9 change places.
void TrocaPares(uint8_t *r, size_t a) {
  if (a < 3) return;
  size_t m = (a - 1) / 2;
  size_t passo = r[m] % 5 + 1;
  for (size_t i = 1; i < m; i += passo) {
    uint8_t t = r[i];
    r[i] = r[a - i];
    r[a - i] = t;
  }
}

// Each round appends the CRC of everything before it, earlier CRCs included: the first covers 34
// bytes, the twelfth 56. The source is the first 30 plain bytes of the region, CRC pair included,
// so this must run before Encadeia when encrypting and after Desencadeia when decrypting.
void Material(const uint8_t *r, uint8_t k[kMaterial]) {
  uint8_t buf[PROT_TAM_VALOR_MATERIAL + 30 + kMaterial];
  memcpy(buf, PROT_VALOR_MATERIAL, PROT_TAM_VALOR_MATERIAL);
  memcpy(buf + PROT_TAM_VALOR_MATERIAL, r, 30);
  for (size_t k1 = 1; k1 <= 12; ++k1) {
    size_t cobre = 32 + 2 * k1;
    uint16_t crc = Crc16(buf, cobre);
    buf[cobre] = static_cast<uint8_t>(crc);
    buf[cobre + 1] = static_cast<uint8_t>(crc >> 8);
  }
  for (size_t i = 0; i < kMaterial; ++i) k[i] = buf[34 + i] ^ PROT_MASCARA_MATERIAL;
}

// Replaces bytes 4 to 19 only; the first and last four bytes keep the message's own material.
void Recarrega(uint8_t k[kMaterial]) { memcpy(k + 4, PROT_TEXTO_RECARGA, 16); }

// One DES block in place; `cifra` true encrypts.
void Des(bool cifra, uint8_t *bloco, const uint8_t *chave) {
  mbedtls_des_context ctx;
  mbedtls_des_init(&ctx);
  if (cifra) {
    mbedtls_des_setkey_enc(&ctx, chave);
  } else {
    mbedtls_des_setkey_dec(&ctx, chave);
  }
  uint8_t saida[8];
  mbedtls_des_crypt_ecb(&ctx, bloco, saida);
  memcpy(bloco, saida, 8);
  mbedtls_des_free(&ctx);
}

// The key window starts at 0, 4, 8, 12 and 16; after those five blocks the material is refilled
// and the DES direction flips.
void CifraEsquema1(uint8_t *r, size_t a) {
  uint8_t *corpo = r + kInicio;
  size_t b = a - kInicio;
  uint8_t k[kMaterial], cauda[8];
  Material(r, k);
  // The tail key is saved now because Recarrega overwrites half of it.
  memcpy(cauda, k + 16, 8);
  Encadeia(r, kInicio);
  TrocaPares(corpo, b);
  // With no whole block the final swap over the region is skipped as well.
  if (b < 8) return;
  bool cifra = true;
  size_t w = 0;
  for (size_t g = 0; g + 8 <= b; g += 8) {
    Des(cifra, corpo + g, k + w);
    w += 4;
    if (w > 16) {
      Recarrega(k);
      w = 0;
      cifra = !cifra;
    }
  }
  // The tail is covered by one more block over the last 8 bytes, overlapping bytes already
  // ciphered: for b = 20 the blocks start at 0 and 8, then this one at 12.
  if (b % 8 != 0) Des(true, r + a - 8, cauda);
  TrocaPares(r, a);
}

void CifraEsquema2(uint8_t *r, size_t a) {
  uint8_t *corpo = r + kInicio;
  size_t b = a - kInicio;
  uint8_t k[kMaterial], k0[kMaterial];
  Material(r, k);
  memcpy(k0, k, kMaterial);
  Encadeia(r, kInicio);
  TrocaPares(corpo, b);
  if (b < 12) return;
  bool cifra = true;
  size_t w = 0;
  // Three overlapping DES blocks at offsets 0, 2 and 4 cover the 12 bytes. The direction flips
  // after each, and three flips carry over: the first group goes encrypt, decrypt, encrypt, the
  // second the opposite.
  for (size_t g = 0; g + 12 <= b; g += 12) {
    for (size_t j = 0; j < 3; ++j) {
      Des(cifra, corpo + g + 2 * j, k + w + 4 * j);
      cifra = !cifra;
    }
    w += 4;
    if (w > 8) {
      Recarrega(k);
      w = 0;
    }
  }
  if (b % 12 != 0) {
    Des(true, r + a - 12, k0);
    Des(false, r + a - 10, k0 + 8);
    Des(true, r + a - 8, k0 + 16);
  }
  TrocaPares(r, a);
}

// Undoes CifraEsquema2 step by step from the last to the first. The lead is restored before any
// DES work, since the keys come from it.
void DecifraEsquema2(uint8_t *r, size_t a) {
  uint8_t *corpo = r + kInicio;
  size_t b = a - kInicio;
  if (b < 12) {
    TrocaPares(corpo, b);
    Desencadeia(r, kInicio);
    return;
  }
  TrocaPares(r, a);
  Desencadeia(r, kInicio);
  uint8_t k[kMaterial];
  Material(r, k);
  // Encryption did the tail last, so it goes first here, in reverse order and with the keys not
  // yet refilled.
  if (b % 12 != 0) {
    Des(false, r + a - 8, k + 16);
    Des(true, r + a - 10, k + 8);
    Des(false, r + a - 12, k);
  }
  // Starts with decrypt because the first group ended with encrypt. Groups don't overlap each
  // other, so they can go forward; only the blocks within a group run backwards.
  bool cifra = false;
  size_t w = 0;
  for (size_t g = 0; g + 12 <= b; g += 12) {
    for (int j = 2; j >= 0; --j) {
      Des(cifra, corpo + g + 2 * j, k + w + 4 * j);
      cifra = !cifra;
    }
    w += 4;
    if (w > 8) {
      Recarrega(k);
      w = 0;
    }
  }
  TrocaPares(corpo, b);
}

}  // namespace

extern "C" int PC_ProtegeMensagem(uint8_t *msg, size_t tam, size_t capacidade, uint32_t protecao,
                                  size_t *novo) {
  if (msg == nullptr || novo == nullptr || tam < PC_TAM_MINIMO) return 22;
  switch (protecao) {
    case PC_PROTECAO_PLANA:
      *novo = tam;
      return 0;
    case PC_PROTECAO_ENCADEADA:
      Encadeia(msg, tam);
      *novo = tam;
      return 0;
    case PC_PROTECAO_ESQUEMA1:
    case PC_PROTECAO_ESQUEMA2: {
      if (capacidade < tam + PC_ACRESCIMO_ENVELOPE) return 34;
      memmove(msg + PC_ACRESCIMO_ENVELOPE, msg, tam);
      memcpy(msg, PROT_MARCADOR_ENVELOPE, PROT_TAM_MARCADOR_ENVELOPE);
      msg[PROT_POS_DIGITO_ESQUEMA] = protecao == PC_PROTECAO_ESQUEMA1 ? '1' : '2';
      uint8_t *r = msg + PROT_TAM_MARCADOR_ENVELOPE;
      // The 30-byte minimum gives a = 34, exactly the lead, so the body length computed by the
      // schemes can't go below zero.
      size_t a = tam + 4;
      uint16_t w1, w2;
      // The pair must be in place before ciphering, because the key material includes it.
      ParCrc(r, a, &w1, &w2);
      r[0] = static_cast<uint8_t>(w1);
      r[1] = static_cast<uint8_t>(w1 >> 8);
      r[2] = static_cast<uint8_t>(w2);
      r[3] = static_cast<uint8_t>(w2 >> 8);
      if (protecao == PC_PROTECAO_ESQUEMA1) {
        CifraEsquema1(r, a);
      } else {
        CifraEsquema2(r, a);
      }
      *novo = tam + PC_ACRESCIMO_ENVELOPE;
      return 0;
    }
    default:
      return 22;
  }
}

extern "C" int PC_DesprotegeMensagem(uint8_t *msg, size_t tam, uint32_t esperada, size_t *novo,
                                     uint32_t *achada) {
  if (msg == nullptr || novo == nullptr || achada == nullptr || tam < PC_TAM_MINIMO) return 22;
  // The marker decides, not `esperada`: an envelope is opened whatever protection was expected.
  if (memcmp(msg, PROT_MARCADOR_ABERTURA, PROT_TAM_MARCADOR_ABERTURA) != 0) {
    if (esperada == PC_PROTECAO_PLANA) {
      *achada = 0;
    } else {
      Desencadeia(msg, tam);
      *achada = 1;
    }
    *novo = tam;
    return 0;
  }
  uint8_t digito = msg[PROT_POS_DIGITO_ESQUEMA];
  size_t i = PROT_POS_DIGITO_ESQUEMA + 1;
  while (i < tam && msg[i] != ']') ++i;
  if (i >= tam) return 74;
  uint8_t *r = msg + i + 1;
  size_t a = tam - (i + 1);
  // A shorter region would make a - kInicio wrap around in DecifraEsquema2.
  if (a < kInicio) return 74;
  if (digito == '2') {
    DecifraEsquema2(r, a);
  } else if (digito != '0') {
    return 74;
  }
  uint16_t w1, w2;
  ParCrc(r, a, &w1, &w2);
  // By now the region has been deciphered in place, so the buffer is changed even when this
  // returns 74.
  if (r[0] != static_cast<uint8_t>(w1) || r[1] != static_cast<uint8_t>(w1 >> 8) ||
      r[2] != static_cast<uint8_t>(w2) || r[3] != static_cast<uint8_t>(w2 >> 8))
    return 74;
  // The digit gives the low bits: '2' yields 0x82.
  uint32_t flags = 0x80u | static_cast<uint32_t>(digito - '0');
  size_t corpo = a - 4;
  const uint8_t *inicio = r + 4;
  if (corpo >= PROT_TAM_MARCADOR_LONGO &&
      memcmp(inicio, PROT_MARCADOR_LONGO, PROT_TAM_MARCADOR_LONGO) == 0) {
    inicio += PROT_TAM_MARCADOR_LONGO;
    corpo -= PROT_TAM_MARCADOR_LONGO;
    flags |= 0x8000u;
  }
  memmove(msg, inicio, corpo);
  *novo = corpo;
  *achada = flags;
  return 0;
}
