// conteudo_canal: a driver-link frame enciphered for the disk (see conteudo_canal.h).
#include "conteudo_canal.h"

#include <string.h>

#include "cifraregistro.h"
#include "qd_byteorder.h"
#include "qd_criptorandom.h"
#include "qd_md5.h"
#include "qd_mem.h"

namespace {

constexpr char kMagico[] = "CNL1";
constexpr uint32_t kPosFlags = 4;
constexpr uint32_t kPosCarimbo = 5;
constexpr uint32_t kPosNonce = 13;
constexpr uint32_t kTamNonce = 16;
// Ties the private offsets to the public header size (13 + 16 = 29), so changing one alone fails
// to compile.
static_assert(kPosNonce + kTamNonce == CONTEUDO_CANAL_CABECALHO, "content header");
static_assert(QD_MD5_DIGEST_SIZE == CONTEUDO_CANAL_TAM_MD5, "content digest");

void Md5(const uint8_t *dados, uint32_t tamanho, unsigned char md5[QD_MD5_DIGEST_SIZE]) {
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(&ctx, dados, tamanho);
  QD_Md5Final(md5, &ctx);
}

// One routine serves both directions: the cipher applies a key stream, so a second pass with the
// same key and nonce restores the clear bytes. The nonce's two halves of 8 characters are the
// identifiers, and it carries no NUL.
bool Cifra(uint32_t chave, uint8_t *dados, uint32_t tamanho, const char *nonce) {
  return CifraRegistro(dados, dados, tamanho, nonce, nonce + 8, chave, 0) == 0;
}

}  // namespace

// A frame of 100 bytes needs 29 + 100 + 16 = 145.
extern "C" uint32_t TamanhoConteudoCanal(uint32_t tamanho) {
  return CONTEUDO_CANAL_CABECALHO + tamanho + CONTEUDO_CANAL_TAM_MD5;
}

extern "C" int32_t MontaConteudoCanal(uint32_t chave, const uint8_t *frame, uint32_t tamanho,
                                      uint8_t flags, int64_t carimbo, uint8_t *saida) {
  uint8_t *p = saida;
  memset(p, 0, CONTEUDO_CANAL_CABECALHO);
  memcpy(p, kMagico, 4);
  p[kPosFlags] = flags;
  QD_PutUInt64Le(p + kPosCarimbo, static_cast<uint64_t>(carimbo));
  uint8_t aleatorio[kTamNonce / 2];
  QD_CriptoRandomBytes(aleatorio, sizeof aleatorio);
  static const char kHex[] = "0123456789abcdef";
  char nonce[kTamNonce];
  for (uint32_t i = 0; i < sizeof aleatorio; ++i) {
    // Each random byte gives two digits, high half first: 0xA7 becomes "a7", so 8 bytes fill the
    // 16 characters.
    nonce[2 * i] = kHex[aleatorio[i] >> 4];
    nonce[2 * i + 1] = kHex[aleatorio[i] & 0x0F];
  }
  // Stored in clear because the reader needs it before it can decipher anything.
  memcpy(p + kPosNonce, nonce, sizeof nonce);
  memcpy(p + CONTEUDO_CANAL_CABECALHO, frame, tamanho);
  // The digest is taken over the clear frame and placed behind it before the cipher runs, so both
  // are enciphered in one pass.
  Md5(frame, tamanho, p + CONTEUDO_CANAL_CABECALHO + tamanho);
  if (Cifra(chave, p + CONTEUDO_CANAL_CABECALHO, tamanho + QD_MD5_DIGEST_SIZE, nonce)) return 0;
  // The frame was copied in before the cipher ran, so the whole output is cleared, header
  // included.
  QD_MemWipe(p, TamanhoConteudoCanal(tamanho));
  return -1;
}

extern "C" int32_t AbreConteudoCanal(uint32_t chave, uint8_t *dados, uint32_t lidos,
                                     uint32_t *inicio, uint32_t *tamanho, uint8_t *flags,
                                     int64_t *carimbo) {
  if (lidos < 4 || memcmp(dados, kMagico, 4) != 0) {
    *inicio = 0;
    *tamanho = lidos;
    *flags = 0;
    *carimbo = 0;
    return CONTEUDO_CANAL_SIMPLES;
  }
  // At least 45 bytes are required, which also keeps the unsigned subtractions below from
  // wrapping; exactly 45 is an empty frame.
  if (lidos < CONTEUDO_CANAL_CABECALHO + QD_MD5_DIGEST_SIZE) return CONTEUDO_CANAL_INVALIDO;
  char nonce[kTamNonce];
  memcpy(nonce, dados + kPosNonce, sizeof nonce);
  const uint32_t cifrados = lidos - CONTEUDO_CANAL_CABECALHO;
  // Overwrites the caller's buffer, so a content can be opened only once: a second call would
  // apply the key stream again and fail the digest.
  if (!Cifra(chave, dados + CONTEUDO_CANAL_CABECALHO, cifrados, nonce))
    return CONTEUDO_CANAL_INVALIDO;
  *inicio = CONTEUDO_CANAL_CABECALHO;
  *tamanho = cifrados - QD_MD5_DIGEST_SIZE;
  unsigned char md5[QD_MD5_DIGEST_SIZE];
  Md5(dados + *inicio, *tamanho, md5);
  // A wrong key shows up here as well as damage. `inicio` and `tamanho` are already set by now, so
  // the caller must look at the result before using them.
  if (memcmp(md5, dados + *inicio + *tamanho, sizeof md5) != 0) return CONTEUDO_CANAL_INVALIDO;
  *flags = dados[kPosFlags];
  *carimbo = static_cast<int64_t>(QD_LoadUInt64Le(dados + kPosCarimbo));
  return CONTEUDO_CANAL_CIFRADO;
}
