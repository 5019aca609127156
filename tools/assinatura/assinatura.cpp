// assinatura: the signing side of the plug-in signature check, a host tool of the build.
//
//   assinatura gera-chave <private.pem> <public.pem>
//       a throwaway 1024-bit RSA pair (exponent 65537) for builds and tests;
//   assinatura cabecalho <public.pem> <header.h>
//       the header the manager is built with: the verification key record, masked, and the
//       256-byte table its mask is derived from (a new random table each time);
//   assinatura assina <private.pem> <input> <output> [field1 .. field5]
//       copies <input> to <output> with its 352-byte reserved room (reserva_assinatura.h)
//       replaced by a signature block over the whole file; the five signer fields are texts,
//       cut to their sizes (64, 16, 32, 14, 32) and padded with zeros.
//
// The layouts are those the manager's check reads: the key record of 229 bytes (name, version
// 256, modulus, exponent, SHA-512 of both, end marker) and the block (marker, version 256, the
// five fields, the signature, end marker), with the masks that hide them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/des.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include "reserva_assinatura.h"

namespace {

constexpr size_t kTamBloco = 352;
constexpr size_t kTamRegistro = 229;
constexpr size_t kTamModulo = 128;
constexpr size_t kInicioBloco = 1024;
constexpr char kMarca1[] = "\"<Quillonar Dextro Ridarururir>\"";
constexpr char kMarca2[] = "Marca do bloco de assinatura 001";
constexpr char kNomeChave[] = "Quillonar Dextro";
constexpr char kFimChave[] = "### Ravelino ###";
constexpr size_t kCampos[5][2] = {{34, 64}, {98, 16}, {114, 32}, {146, 14}, {160, 32}};

struct Aleatorio {
  mbedtls_entropy_context entropia;
  mbedtls_ctr_drbg_context drbg;
  Aleatorio() {
    mbedtls_entropy_init(&entropia);
    mbedtls_ctr_drbg_init(&drbg);
    static const unsigned char kRotulo[] = "assinatura";
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropia, kRotulo,
                              sizeof kRotulo - 1) != 0) {
      fprintf(stderr, "assinatura: no random source\n");
      exit(1);
    }
  }
  ~Aleatorio() {
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropia);
  }
};

[[noreturn]] void Falha(const char *texto, const char *detalhe = "") {
  fprintf(stderr, "assinatura: %s%s\n", texto, detalhe);
  exit(1);
}

std::vector<unsigned char> LeArquivo(const char *caminho) {
  FILE *f = fopen(caminho, "rb");
  if (f == nullptr) Falha("cannot open ", caminho);
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

void GravaArquivo(const char *caminho, const void *bytes, size_t tamanho) {
  std::string temporario = std::string(caminho) + ".tmp";
  FILE *f = fopen(temporario.c_str(), "wb");
  if (f == nullptr || fwrite(bytes, 1, tamanho, f) != tamanho || fclose(f) != 0)
    Falha("cannot write ", caminho);
  if (rename(temporario.c_str(), caminho) != 0) Falha("cannot rename to ", caminho);
}

void Sha512(const unsigned char *dados, size_t tamanho, unsigned char saida[64]) {
  if (mbedtls_sha512_ret(dados, tamanho, saida, 0) != 0) Falha("SHA-512 failed");
}

int GeraChave(const char *privada, const char *publica) {
  Aleatorio a;
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  if (mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0 ||
      mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, &a.drbg, 1024, 65537) != 0)
    Falha("key generation failed");
  unsigned char pem[8192];
  if (mbedtls_pk_write_key_pem(&pk, pem, sizeof pem) != 0) Falha("cannot encode private key");
  GravaArquivo(privada, pem, strlen(reinterpret_cast<char *>(pem)));
  if (mbedtls_pk_write_pubkey_pem(&pk, pem, sizeof pem) != 0) Falha("cannot encode public key");
  GravaArquivo(publica, pem, strlen(reinterpret_cast<char *>(pem)));
  mbedtls_pk_free(&pk);
  return 0;
}

void EscreveTabela(FILE *f, const char *nome, const unsigned char *bytes, size_t tamanho) {
  fprintf(f, "static const uint8_t %s[%zu] = {", nome, tamanho);
  for (size_t i = 0; i < tamanho; ++i)
    fprintf(f, "%s0x%02X%s", i % 12 == 0 ? "\n    " : "", bytes[i], i + 1 < tamanho ? ", " : "");
  fprintf(f, "};\n");
}

int Cabecalho(const char *publica, const char *saida) {
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  if (mbedtls_pk_parse_public_keyfile(&pk, publica) != 0) Falha("cannot read public key ", publica);
  if (mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA) Falha("not an RSA key: ", publica);
  mbedtls_rsa_context *rsa = mbedtls_pk_rsa(pk);
  if (mbedtls_rsa_get_len(rsa) != kTamModulo) Falha("the key must have 1024 bits: ", publica);

  unsigned char r[kTamRegistro] = {};
  memcpy(r, kNomeChave, 16);
  r[16] = 0x00;
  r[17] = 0x01;  // 256, little-endian
  if (mbedtls_rsa_export_raw(rsa, r + 18, kTamModulo, nullptr, 0, nullptr, 0, nullptr, 0,
                             r + 146, 3) != 0)
    Falha("the public exponent must fit 3 bytes");
  Sha512(r + 18, 131, r + 149);
  memcpy(r + 213, kFimChave, 16);
  mbedtls_pk_free(&pk);

  Aleatorio a;
  unsigned char tabela[256];
  if (mbedtls_ctr_drbg_random(&a.drbg, tabela, sizeof tabela) != 0) Falha("no random bytes");
  unsigned char k[64];
  Sha512(tabela, sizeof tabela, k);
  for (int i = 0; i < 16; ++i) r[i] ^= k[i];
  // The modulus: two-key triple DES, block j with the 16 bytes of K from (16 j) mod 64. The
  // check deciphers (D K1, E K2, D K1), so the record holds E K1, D K2, E K1.
  for (int j = 0; j < 16; ++j) {
    mbedtls_des3_context des;
    mbedtls_des3_init(&des);
    unsigned char *bloco = r + 18 + 8 * j;
    if (mbedtls_des3_set2key_enc(&des, k + (16 * j) % 64) != 0 ||
        mbedtls_des3_crypt_ecb(&des, bloco, bloco) != 0)
      Falha("DES failed");
    mbedtls_des3_free(&des);
  }
  for (int i = 0; i < 64; ++i) r[149 + i] ^= k[i];
  for (int i = 0; i < 16; ++i) r[213 + i] ^= k[48 + i];

  std::string temporario = std::string(saida) + ".tmp";
  FILE *f = fopen(temporario.c_str(), "w");
  if (f == nullptr) Falha("cannot write ", saida);
  fprintf(f, "/* Made by the build (tools/assinatura) from %s. Do not edit. */\n", publica);
  fprintf(f, "#pragma once\n#include <stdint.h>\n");
  EscreveTabela(f, "kChavePublicaAssinaturaMascarada", r, sizeof r);
  EscreveTabela(f, "kTabelaChaveAssinatura", tabela, sizeof tabela);
  if (fclose(f) != 0 || rename(temporario.c_str(), saida) != 0) Falha("cannot write ", saida);
  return 0;
}

int Assina(const char *privada, const char *entrada, const char *saida, int campos,
           char **textos) {
  std::vector<unsigned char> b = LeArquivo(entrada);
  const std::string reserva = RESERVA_ASSINATURA_TEXTO;
  size_t i = std::string(b.begin(), b.end()).find(reserva);
  if (i == std::string::npos) Falha("no reserved room in ", entrada);
  if (i < kInicioBloco || i + kTamBloco >= b.size())
    Falha("the reserved room must start at 1024 or later and not end the file: ", entrada);

  unsigned char d[64];
  Sha512(b.data(), kInicioBloco, d);
  unsigned char *bloco = b.data() + i;
  memset(bloco, 0, kTamBloco);
  memcpy(bloco, kMarca1, 32);
  bloco[32] = 0x00;
  bloco[33] = 0x01;
  for (int c = 0; c < campos && c < 5; ++c)
    memcpy(bloco + kCampos[c][0], textos[c], std::min(strlen(textos[c]), kCampos[c][1]));
  memcpy(bloco + 320, kMarca2, 32);

  // The signed content: the file with its clear block, without the 128 signature bytes.
  mbedtls_sha512_context sha;
  mbedtls_sha512_init(&sha);
  unsigned char h[64];
  if (mbedtls_sha512_starts_ret(&sha, 0) != 0 ||
      mbedtls_sha512_update_ret(&sha, b.data(), i + 192) != 0 ||
      mbedtls_sha512_update_ret(&sha, bloco + 320, b.size() - i - 320) != 0 ||
      mbedtls_sha512_finish_ret(&sha, h) != 0)
    Falha("SHA-512 failed");
  mbedtls_sha512_free(&sha);

  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  if (mbedtls_pk_parse_keyfile(&pk, privada, nullptr) != 0) Falha("cannot read private key ", privada);
  if (mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA ||
      mbedtls_rsa_get_len(mbedtls_pk_rsa(pk)) != kTamModulo)
    Falha("the key must be RSA of 1024 bits: ", privada);
  Aleatorio a;
  if (mbedtls_rsa_pkcs1_sign(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, &a.drbg,
                             MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE, 64, h, bloco + 192) != 0)
    Falha("signing failed");
  mbedtls_pk_free(&pk);

  for (size_t k = 0; k < 32; ++k) bloco[k] ^= d[k];
  for (size_t k = 0; k < 320 - 34; ++k) bloco[34 + k] ^= d[k % 64];
  for (size_t k = 0; k < 32; ++k) bloco[320 + k] ^= d[32 + k];
  GravaArquivo(saida, b.data(), b.size());
  printf("%zu\n", i);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "gera-chave") == 0) return GeraChave(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "cabecalho") == 0) return Cabecalho(argv[2], argv[3]);
  if (argc >= 5 && argc <= 10 && strcmp(argv[1], "assina") == 0)
    return Assina(argv[2], argv[3], argv[4], argc - 5, argv + 5);
  fprintf(stderr,
          "usage: assinatura gera-chave <private.pem> <public.pem>\n"
          "       assinatura cabecalho <public.pem> <header.h>\n"
          "       assinatura assina <private.pem> <input> <output> [field1 .. field5]\n");
  return 2;
}
