// Card-data key blocks and card number decryption: see chave_cartao.h.
#include "chave_cartao.h"

#include <string.h>

#include <mbedtls/sha256.h>

#include <mutex>

#include "classes_caracteres.h"
#include "cripto_tilbex.h"
#include "qd_byteorder.h"
#include "qd_criptorandom.h"
#include "qd_md5.h"
#include "qd_string.h"

namespace {

constexpr size_t kTamSha256 = 32;
constexpr size_t kInicioCifrado = 16;   // bytes 16-71 travel enciphered
// Seven whole DES blocks. They end at byte 71, so the first 28 bytes of the SHA-256 travel
// enciphered and its last 4 clear.
constexpr size_t kTamCifrado = 56;
constexpr size_t kPosVersao = 16;
constexpr size_t kPosTamChave = 18;
constexpr size_t kPosChave = 20;
constexpr size_t kPosSha256 = 44;
constexpr uint16_t kVersaoBloco = 256;

// The mask of the protected form, drawn once per process.
uint8_t g_mascara[CHAVE_CARTAO_TAM_CHAVE];
std::once_flag g_mascara_feita;

// Concurrent first callers wait here until the mask is filled, so protecting and unprotecting use
// the same bytes. A protected key means nothing to another process.
const uint8_t *Mascara() {
  std::call_once(g_mascara_feita, [] { QD_CriptoRandomBytes(g_mascara, sizeof g_mascara); });
  return g_mascara;
}

// Exchanges the bytes i and 24 - i for i = 1, 1 + step, ... below 11, the step taken from byte
// 11 (which never moves), so the same call undoes it.
void Troca(uint8_t *b) {
  // With b[11] = 7 the step is 7 % 5 + 1 = 3: bytes 1, 4, 7 and 10 change places with 23, 20, 17
  // and 14. Bytes 0, 11, 12 and 13 stay put for every step.
  const int passo = b[11] % 5 + 1;
  for (int i = 1; i < 11; i += passo) {
    uint8_t t = b[i];
    b[i] = b[CHAVE_CARTAO_TAM_CHAVE - i];
    b[CHAVE_CARTAO_TAM_CHAVE - i] = t;
  }
}

// The block's checks on its clear form.
bool ConfereMd5BlocoChave(const uint8_t *b) {
  QD_MD5_CONTEXT md5;
  uint8_t digest[QD_MD5_DIGEST_SIZE];
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, b + CHAVE_CARTAO_TAM_DIGEST,
               CHAVE_CARTAO_TAM_BLOCO - CHAVE_CARTAO_TAM_DIGEST);
  QD_Md5Final(digest, &md5);
  return memcmp(digest, b, sizeof digest) == 0;
}

bool ConfereCabecalhoBlocoChave(const uint8_t *b) {
  return QD_LoadUInt16Le(b + kPosVersao) == kVersaoBloco &&
         QD_LoadUInt16Le(b + kPosTamChave) == CHAVE_CARTAO_TAM_CHAVE;
}

bool ConfereSha256BlocoChave(const uint8_t *b) {
  uint8_t digest[kTamSha256];
  // Hashes the 28 bytes 16-43, the two header words and the key; the final 0 selects SHA-256
  // rather than SHA-224.
  mbedtls_sha256_ret(b + kPosVersao, kPosSha256 - kPosVersao, digest, 0);
  const bool igual = memcmp(digest, b + kPosSha256, sizeof digest) == 0;
  ApagaDadosSensiveis(digest, sizeof digest);
  return igual;
}

// Deciphers bytes 16-71 in place under T = SHA-256 of bytes 0-15 (T1, T2, T3 its first 24
// bytes).
void DecifraBlocoChave(uint8_t *b) {
  uint8_t t[kTamSha256];
  mbedtls_sha256_ret(b, CHAVE_CARTAO_TAM_DIGEST, t, 0);
  Des3Buffer(CRIPTO_TLX_DES3_DECIFRA, b + kInicioCifrado, kTamCifrado, t, 24);
  ApagaDadosSensiveis(t, sizeof t);
}

}  // namespace

extern "C" {

void ApagaDadosSensiveis(void *dados, size_t tamanho) {
  if (dados == nullptr) return;
  uint8_t valor = 0;
  QD_CriptoRandomBytes(&valor, 1);
  memset(dados, valor, tamanho);
}

void ProtegeChaveTrabalho(uint8_t chave[CHAVE_CARTAO_TAM_CHAVE]) {
  const uint8_t *mascara = Mascara();
  // The swap comes before the chain here and after it in the inverse, because its step must be
  // read from the clear byte 11.
  Troca(chave);
  uint8_t a = 0;
  for (size_t i = 0; i < CHAVE_CARTAO_TAM_CHAVE; ++i) {
    // The subtraction wraps modulo 256 and each result is folded into all later bytes. A first
    // byte 0x41 gives 0x41 ^ 0x35 = 0x74, less 86 is 0x1E, which is stored XORed with mascara[0].
    a = static_cast<uint8_t>(a ^ static_cast<uint8_t>((chave[i] ^ 0x35) - 86));
    chave[i] = static_cast<uint8_t>(a ^ mascara[i]);
  }
}

void DesprotegeChaveTrabalho(uint8_t chave[CHAVE_CARTAO_TAM_CHAVE]) {
  const uint8_t *mascara = Mascara();
  uint8_t anterior = 0;
  for (size_t i = 0; i < CHAVE_CARTAO_TAM_CHAVE; ++i) {
    const uint8_t guardado = static_cast<uint8_t>(chave[i] ^ mascara[i]);
    chave[i] = static_cast<uint8_t>(static_cast<uint8_t>((anterior ^ guardado) + 86) ^ 0x35);
    // The chain continues from the stored value without its mask, not from the recovered byte. For
    // 0x1E after 0: 0x1E + 86 = 0x74, and 0x74 ^ 0x35 = 0x41 again.
    anterior = guardado;
  }
  Troca(chave);
}

int DecodificaBlocoChave(uint8_t chave[CHAVE_CARTAO_TAM_CHAVE],
                         uint8_t ultimo_bloco[CHAVE_CARTAO_TAM_BLOCO], const char *texto) {
  if (chave == nullptr || ultimo_bloco == nullptr || texto == nullptr)
    return CHAVE_CARTAO_REJEITADA;
  const size_t digitos = strlen(texto);
  if (digitos / 2 != CHAVE_CARTAO_TAM_BLOCO) return CHAVE_CARTAO_REJEITADA;
  uint8_t recebido[CHAVE_CARTAO_TAM_BLOCO];
  if (QD_HexDecode(recebido, sizeof recebido, texto, 2 * CHAVE_CARTAO_TAM_BLOCO, 0) != 0)
    return CHAVE_CARTAO_REJEITADA;
  // The digest travels clear, so a repeat is recognised before any deciphering; the other 60 bytes
  // are not compared.
  if (memcmp(recebido, ultimo_bloco, CHAVE_CARTAO_TAM_DIGEST) == 0)
    return CHAVE_CARTAO_MESMO_BLOCO;
  uint8_t claro[CHAVE_CARTAO_TAM_BLOCO];
  // Deciphering works in place, and `ultimo_bloco` needs the block as received, hence the second
  // copy.
  memcpy(claro, recebido, sizeof claro);
  DecifraBlocoChave(claro);
  int r = CHAVE_CARTAO_REJEITADA;
  // Both outputs are written only after all three checks pass, so a rejected block leaves the
  // previous key and block name in place.
  if (ConfereMd5BlocoChave(claro) && ConfereCabecalhoBlocoChave(claro) &&
      ConfereSha256BlocoChave(claro)) {
    memcpy(chave, claro + kPosChave, CHAVE_CARTAO_TAM_CHAVE);
    memcpy(ultimo_bloco, recebido, CHAVE_CARTAO_TAM_BLOCO);
    r = CHAVE_CARTAO_OK;
  }
  ApagaDadosSensiveis(claro, sizeof claro);
  ApagaDadosSensiveis(recebido, sizeof recebido);
  return r;
}

int CarregaChaveDadosCartao(uint8_t chave_protegida[CHAVE_CARTAO_TAM_CHAVE],
                            uint8_t ultimo_bloco[CHAVE_CARTAO_TAM_BLOCO], int limite,
                            const char *texto) {
  if (limite < static_cast<int>(CHAVE_CARTAO_TAM_BLOCO)) return CHAVE_CARTAO_LIMITE;
  if (chave_protegida == nullptr) return CHAVE_CARTAO_REJEITADA;
  Mascara();
  uint8_t chave[CHAVE_CARTAO_TAM_CHAVE];
  int r = DecodificaBlocoChave(chave, ultimo_bloco, texto);
  // Nothing was written to `chave`, and the caller's protected key must be the one loaded with
  // this `ultimo_bloco`: keep the two buffers as a pair.
  if (r == CHAVE_CARTAO_MESMO_BLOCO) return CHAVE_CARTAO_OK;
  if (r == CHAVE_CARTAO_OK) {
    // Protected before the copy, so the caller's buffer never receives the clear key.
    ProtegeChaveTrabalho(chave);
    memcpy(chave_protegida, chave, sizeof chave);
  }
  ApagaDadosSensiveis(chave, sizeof chave);
  return r;
}

int DecifraCartaoHex(char *saida, size_t tamanho, const char *hex,
                     const uint8_t chave_protegida[CHAVE_CARTAO_TAM_CHAVE]) {
  if (saida == nullptr || hex == nullptr || chave_protegida == nullptr) return CHAVE_CARTAO_LIMITE;
  const size_t digitos = strlen(hex);
  // The result has at most `digitos` characters, so this leaves room for the terminator and also
  // refuses a zero `tamanho`.
  if (digitos >= tamanho) return CHAVE_CARTAO_LIMITE;
  if (!SoHexa(hex, static_cast<uint32_t>(digitos))) return CHAVE_CARTAO_NAO_HEX;

  uint8_t chave[CHAVE_CARTAO_TAM_CHAVE];
  memcpy(chave, chave_protegida, sizeof chave);
  DesprotegeChaveTrabalho(chave);
  // Ciphertexts are shorter than the output, which has room for a card number; the work
  // buffers are sized for the longest output this manager asks for.
  uint8_t bytes[128];
  // Room for 256 hex digits, the odd digit and the terminator.
  char claro[2 * sizeof bytes + 2];
  const size_t n = digitos / 2;
  int r = CHAVE_CARTAO_LIMITE;
  if (n <= sizeof bytes && QD_HexDecode(bytes, sizeof bytes, hex, 2 * n, 0) == 0 &&
      Des3Buffer(CRIPTO_TLX_DES3_DECIFRA, bytes, n, chave, CHAVE_CARTAO_TAM_CHAVE) == 0) {
    // Upper case matters: the padding loop below strips only 'F'. "1234567890123FFF" shrinks from
    // 16 characters to 13.
    QD_HexEncode(claro, sizeof claro, bytes, n, QD_HEX_UPPER | QD_HEX_TERMINATE);
    size_t fim = 2 * n;
    if (digitos % 2 != 0) {
      // With 17 digits n is 8, so hex[16] lands in claro[16], behind the 16 deciphered digits.
      claro[fim++] = hex[digitos - 1];
      claro[fim] = '\0';
    }
    while (fim > 0 && claro[fim - 1] == 'F') claro[--fim] = '\0';
    // Text that was all padding is empty by now and is refused too.
    if (claro[0] != '\0' && SoDigitosTexto(claro)) {
      memcpy(saida, claro, fim + 1);
      r = CHAVE_CARTAO_OK;
    } else {
      memset(saida, 0, tamanho);
      r = CHAVE_CARTAO_NAO_DIGITOS;
    }
  }
  // `bytes` was deciphered in place, so all three buffers hold clear data; every path after the
  // key is unprotected leaves through here.
  explicit_bzero(chave, sizeof chave);
  explicit_bzero(bytes, sizeof bytes);
  explicit_bzero(claro, sizeof claro);
  return r;
}

}  // extern "C"
