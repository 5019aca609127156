// The smaller operations beside the key store: see operacoes_cripto.h.
#include "operacoes_cripto.h"

#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include "classes_caracteres.h"
#include "qd_file.h"
#include "qd_status.h"
#include "qd_string.h"

namespace {

constexpr uint8_t kMascaraByte = 0x0D;
constexpr uint8_t kMascaraCorrente = 0x13;
constexpr uint8_t kSoma = 71;
constexpr uint8_t kPasso = 113;
constexpr uint32_t kPedacoArquivo = 1024;

}  // namespace

extern "C" {

void EmbaralhaBytes(uint8_t *dados, size_t tamanho) {
  if (dados == nullptr) return;
  uint8_t a = 0;
  for (size_t i = 0; i < tamanho; ++i) {
    dados[i] = static_cast<uint8_t>((dados[i] ^ kMascaraByte) + (a ^ kMascaraCorrente) + kSoma);
    a = static_cast<uint8_t>(dados[i] + kPasso);
  }
}

void DesembaralhaBytes(uint8_t *dados, size_t tamanho) {
  if (dados == nullptr) return;
  uint8_t a = 0;
  for (size_t i = 0; i < tamanho; ++i) {
    const uint8_t c = dados[i];
    dados[i] = static_cast<uint8_t>((c - (a ^ kMascaraCorrente) - kSoma) ^ kMascaraByte);
    a = static_cast<uint8_t>(c + kPasso);
  }
}

int LeDecimalComSinal(const char *texto, size_t digitos, int64_t *valor) {
  if (texto == nullptr || valor == nullptr || digitos == 0) return QD_EINVAL;
  const size_t sinal = texto[0] == '-' ? 1 : 0;
  // The runtime's parser also takes a '+'; this form has only the '-'. The walk stops at the
  // text's end, which is not a digit.
  if (!SoDigitos(texto + sinal, static_cast<uint32_t>(digitos))) return QD_EILSEQ;
  return QD_StrToInt64(valor, texto, sinal + digitos, 10);
}

int Sha256Arquivo(const char *caminho, uint8_t digest[OPERACOES_CRIPTO_TAM_SHA256]) {
  if (caminho == nullptr || digest == nullptr) return 1;
  QD_FILE *arquivo = nullptr;
  if (QD_FileOpen(&arquivo, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr) != 0)
    return 1;
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  mbedtls_sha256_starts_ret(&ctx, 0);
  uint8_t pedaco[kPedacoArquivo];
  int rc = 0;
  for (;;) {
    uint32_t lidos = 0;
    if (QD_FileRead(&arquivo, &lidos, pedaco, sizeof pedaco) != 0) {
      rc = QD_EIO;
      break;
    }
    if (lidos == 0) break;
    mbedtls_sha256_update_ret(&ctx, pedaco, lidos);
  }
  if (rc == 0) mbedtls_sha256_finish_ret(&ctx, digest);
  mbedtls_sha256_free(&ctx);
  QD_FileClose(&arquivo);
  return rc;
}

int HmacSha256(const uint8_t *chave, size_t tam_chave, const uint8_t *dados, size_t tamanho,
               uint8_t mac[OPERACOES_CRIPTO_TAM_SHA256]) {
  if ((chave == nullptr && tam_chave > 0) || (dados == nullptr && tamanho > 0) || mac == nullptr)
    return QD_EINVAL;
  // A key of at most one block is padded with zeros by HMAC itself; a longer one is cut to one
  // block here, so the library never hashes it.
  if (tam_chave > OPERACOES_CRIPTO_BLOCO_HMAC) tam_chave = OPERACOES_CRIPTO_BLOCO_HMAC;
  static const uint8_t kVazio = 0;
  return mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                         chave != nullptr ? chave : &kVazio, tam_chave,
                         dados != nullptr ? dados : &kVazio, tamanho, mac) == 0
             ? 0
             : QD_EINVAL;
}

}  // extern "C"
