// The RSA key store, key generation and transport-key decryption: see chaves_rsa.h.
#include "chaves_rsa.h"

#include <stdio.h>
#include <string.h>

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include "ini_tilbex.h"
#include "qd_criptorandom.h"
#include "qd_deschave.h"
#include "qd_md5.h"
#include "qd_path.h"
#include "qd_status.h"

namespace {

constexpr const char *kSecaoChaves = "Chaves";
constexpr const char *kSecaoMd5 = "Md5";

// A component value is read as at most 1024 Base64 characters: 768 bytes.
constexpr size_t kMaxTexto = 1024;
constexpr size_t kMaxComponente = kMaxTexto / 4 * 3;
constexpr int kComponentes = 11;  // "00" to "10"

// The two groups of the store: their components and the name of their check value.
struct Grupo {
  int primeiro;
  int ultimo;
  const char *nome_md5;
};
constexpr Grupo kPublica = {0, 1, "Publica"};
constexpr Grupo kPrivada = {2, 10, "Privada"};
constexpr int kUltimoGravado = 7;  // 08-10 are the cached values: derived, never written

// Big numbers of one key, by component index (08-10 read only for the check value).
struct Componentes {
  mbedtls_mpi valor[kComponentes];
  Componentes() {
    for (mbedtls_mpi &m : valor) mbedtls_mpi_init(&m);
  }
  ~Componentes() {
    for (mbedtls_mpi &m : valor) mbedtls_mpi_free(&m);  // zeroes the limbs
  }
  Componentes(const Componentes &) = delete;
  Componentes &operator=(const Componentes &) = delete;
};
enum { kN, kE, kD, kP, kQ, kDP, kDQ, kQP };

void NomeComponente(int indice, char nome[4]) { snprintf(nome, 4, "%02d", indice); }

// Base64 as the store keeps it: the standard alphabet with '=' padding; a text whose length is
// not a multiple of 4, or that holds any other character (blanks and line ends included), is
// refused.
bool DecodificaBase64(const char *texto, uint8_t *saida, size_t tamanho, size_t *bytes) {
  static const char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  *bytes = 0;
  const size_t n = strlen(texto);
  if (n % 4 != 0 || strspn(texto, kAlfabeto) != n) return false;
  return mbedtls_base64_decode(saida, tamanho, bytes, reinterpret_cast<const unsigned char *>(texto),
                               n) == 0;
}

bool CodificaBase64(const uint8_t *dados, size_t n, char *texto, size_t tamanho) {
  size_t escritos = 0;
  return mbedtls_base64_encode(reinterpret_cast<unsigned char *>(texto), tamanho, &escritos, dados,
                               n) == 0;
}

// The group's check value from [Md5]: it must decode to exactly 16 bytes.
bool LeValorConferencia(const char *arquivo, const Grupo &grupo,
                        uint8_t valor[QD_MD5_DIGEST_SIZE]) {
  char texto[kMaxTexto + 1] = {};
  LeIniString(kSecaoMd5, grupo.nome_md5, "", texto, sizeof texto, arquivo);
  uint8_t bytes[32];
  size_t n = 0;
  if (!DecodificaBase64(texto, bytes, sizeof bytes, &n) || n != QD_MD5_DIGEST_SIZE) return false;
  memcpy(valor, bytes, QD_MD5_DIGEST_SIZE);
  return true;
}

// One component: an empty value, or one that is not Base64 or holds no byte, is passed over;
// else it is deciphered under the group's check value and loaded as its number, and its clear
// bytes count in the group's MD5 once loaded.
void LeComponenteChaveRSA(const char *arquivo, int indice, mbedtls_mpi *numero,
                          QD_MD5_CONTEXT *md5, const uint8_t chave_grupo[QD_MD5_DIGEST_SIZE]) {
  char nome[4];
  NomeComponente(indice, nome);
  char texto[kMaxTexto + 1] = {};
  if (LeIniString(kSecaoChaves, nome, "", texto, sizeof texto, arquivo) <= 0) return;
  uint8_t bytes[kMaxComponente];
  size_t n = 0;
  if (DecodificaBase64(texto, bytes, sizeof bytes, &n) && n > 0 &&
      Des3Buffer(CRIPTO_TLX_DES3_DECIFRA, bytes, n, chave_grupo, DES_CHAVE_DUPLA) == 0 &&
      mbedtls_mpi_read_binary(numero, bytes, n) == 0)
    QD_Md5Update(md5, bytes, n);
  mbedtls_platform_zeroize(bytes, sizeof bytes);
}

// Reads a group's components into `c`: 0, or -101 when its check value is missing or does not
// match the components read.
int LeGrupo(const char *arquivo, const Grupo &grupo, Componentes *c) {
  uint8_t conferencia[QD_MD5_DIGEST_SIZE];
  if (!LeValorConferencia(arquivo, grupo, conferencia)) return CHAVES_RSA_ERRO_CONFERE;
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  for (int i = grupo.primeiro; i <= grupo.ultimo; ++i)
    LeComponenteChaveRSA(arquivo, i, &c->valor[i], &md5, conferencia);
  uint8_t calculado[QD_MD5_DIGEST_SIZE];
  QD_Md5Final(calculado, &md5);
  const bool confere = memcmp(calculado, conferencia, sizeof calculado) == 0;
  mbedtls_platform_zeroize(conferencia, sizeof conferencia);
  return confere ? 0 : CHAVES_RSA_ERRO_CONFERE;
}

// Writes components primeiro..ultimo of `c` and the group's check value; the other indices of
// the group are removed from the file. 0, 768 for a component above 768 bytes, QD_EIO when a
// write fails.
int GravaGrupo(const char *arquivo, const Grupo &grupo, int ultimo, const Componentes &c) {
  static uint8_t vazio;
  struct Claro {
    uint8_t bytes[kMaxComponente];
    size_t n;
  };
  Claro claro[kComponentes] = {};
  int rc = 0;
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  for (int i = grupo.primeiro; i <= ultimo && rc == 0; ++i) {
    claro[i].n = mbedtls_mpi_size(&c.valor[i]);
    if (claro[i].n > kMaxComponente ||
        mbedtls_mpi_write_binary(&c.valor[i], claro[i].n ? claro[i].bytes : &vazio,
                                 claro[i].n) != 0)
      rc = CRIPTO_TLX_RSA_ENTRADA;
    else
      QD_Md5Update(&md5, claro[i].bytes, claro[i].n);
  }
  uint8_t conferencia[QD_MD5_DIGEST_SIZE];
  QD_Md5Final(conferencia, &md5);
  char texto[kMaxTexto + 4];
  for (int i = grupo.primeiro; i <= grupo.ultimo && rc == 0; ++i) {
    char nome[4];
    NomeComponente(i, nome);
    const char *valor = nullptr;  // an empty component (or one not kept) is not in the file
    if (i <= ultimo && claro[i].n > 0) {
      Des3Buffer(CRIPTO_TLX_DES3_CIFRA, claro[i].bytes, claro[i].n, conferencia,
                 DES_CHAVE_DUPLA);
      if (!CodificaBase64(claro[i].bytes, claro[i].n, texto, sizeof texto)) {
        rc = CRIPTO_TLX_RSA_ENTRADA;
        break;
      }
      valor = texto;
    }
    if (!GravaIniString(kSecaoChaves, nome, valor, arquivo)) rc = QD_EIO;
  }
  if (rc == 0 && (!CodificaBase64(conferencia, sizeof conferencia, texto, sizeof texto) ||
                  !GravaIniString(kSecaoMd5, grupo.nome_md5, texto, arquivo)))
    rc = QD_EIO;
  mbedtls_platform_zeroize(claro, sizeof claro);
  mbedtls_platform_zeroize(conferencia, sizeof conferencia);
  return rc;
}

void EsvaziaChave(ChaveRSA *chave) {
  LiberaChaveRSA(chave);
  IniciaChaveRSA(chave);
}

// The seeded random source: the MD5 of the seed, byte after byte in a cycle, is the entropy
// input of a CTR_DRBG. The library's prime search draws whole 64-byte candidates; drawn
// straight from a 16-byte cycle every candidate would be the same number, so the search would
// never end.
struct CicloSemente {
  uint8_t md5[QD_MD5_DIGEST_SIZE];
  size_t pos;
};

int EntropiaSemente(void *estado, unsigned char *saida, size_t tamanho) {
  CicloSemente *ciclo = static_cast<CicloSemente *>(estado);
  for (size_t i = 0; i < tamanho; ++i) saida[i] = ciclo->md5[ciclo->pos++ % sizeof ciclo->md5];
  return 0;
}

int GeraComSemente(ChaveRSA *chave, const uint8_t *semente, size_t tam_semente) {
  CicloSemente ciclo = {};
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, semente, tam_semente);
  QD_Md5Final(ciclo.md5, &md5);
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ctr_drbg_init(&drbg);
  int rc = mbedtls_ctr_drbg_seed(&drbg, EntropiaSemente, &ciclo, nullptr, 0);
  rc = rc != 0 ? CodigoErroRSA(rc)
               : GeraChaveRSA(chave, CHAVES_RSA_BITS, CHAVES_RSA_EXPOENTE,
                              mbedtls_ctr_drbg_random, &drbg);
  mbedtls_ctr_drbg_free(&drbg);  // zeroes the generator's state
  mbedtls_platform_zeroize(&ciclo, sizeof ciclo);
  return rc;
}

}  // namespace

extern "C" {

void IniciaChaveiroRSA(ChaveiroRSA *chaveiro) {
  if (chaveiro == nullptr) return;
  IniciaChaveRSA(&chaveiro->chave);
  chaveiro->arquivo[0] = '\0';
}

void LiberaChaveiroRSA(ChaveiroRSA *chaveiro) {
  if (chaveiro == nullptr) return;
  LiberaChaveRSA(&chaveiro->chave);
  chaveiro->arquivo[0] = '\0';
}

int DefineArquivoChaveRSA(ChaveiroRSA *chaveiro, const char *diretorio) {
  if (chaveiro == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  chaveiro->arquivo[0] = '\0';
  if (diretorio == nullptr || diretorio[0] == '\0') return CHAVES_RSA_ERRO_DIRETORIO;
  const size_t n = strlen(diretorio);
  const char *separador = diretorio[n - 1] == '/' || diretorio[n - 1] == '\\' ? "" : "/";
  char pasta[CHAVES_RSA_TAM_CAMINHO];
  char arquivo[CHAVES_RSA_TAM_CAMINHO];
  int tam = snprintf(pasta, sizeof pasta, "%s%s%s", diretorio, separador, CHAVES_RSA_SUBDIRETORIO);
  if (tam < 0 || static_cast<size_t>(tam) >= sizeof pasta) return QD_ENAMETOOLONG;
  tam = snprintf(arquivo, sizeof arquivo, "%s/%s", pasta, CHAVES_RSA_ARQUIVO);
  if (tam < 0 || static_cast<size_t>(tam) >= sizeof arquivo) return QD_ENAMETOOLONG;
  QD_STATUS s = QD_DirCreateParents(pasta);
  if (s != 0) return s;
  memcpy(chaveiro->arquivo, arquivo, static_cast<size_t>(tam) + 1);
  return 0;
}

int CarregaChavePublicaRSA(ChaveiroRSA *chaveiro) {
  if (chaveiro == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  EsvaziaChave(&chaveiro->chave);
  if (chaveiro->arquivo[0] == '\0') return CHAVES_RSA_ERRO_DIRETORIO;
  Componentes c;
  int rc = LeGrupo(chaveiro->arquivo, kPublica, &c);
  if (rc != 0) return rc;
  mbedtls_rsa_context *rsa = &chaveiro->chave.rsa;
  rc = mbedtls_rsa_import(rsa, &c.valor[kN], nullptr, nullptr, nullptr, &c.valor[kE]);
  if (rc == 0) rc = mbedtls_rsa_complete(rsa);
  if (rc == 0) rc = mbedtls_rsa_check_pubkey(rsa);
  if (rc != 0) EsvaziaChave(&chaveiro->chave);
  return CodigoErroRSA(rc);
}

int CarregaChavePrivadaRSA(ChaveiroRSA *chaveiro) {
  int rc = CarregaChavePublicaRSA(chaveiro);
  if (rc != 0) return rc;
  Componentes c;
  rc = LeGrupo(chaveiro->arquivo, kPrivada, &c);
  if (rc != 0) {
    EsvaziaChave(&chaveiro->chave);
    return rc;
  }
  mbedtls_rsa_context *rsa = &chaveiro->chave.rsa;
  rc = mbedtls_rsa_import(rsa, nullptr, &c.valor[kP], &c.valor[kQ], &c.valor[kD], nullptr);
  if (rc == 0) rc = mbedtls_rsa_complete(rsa);
  // The library derives DP, DQ and QP from P, Q and D; the stored ones, when there, replace
  // them so that the private key's check holds them against the rest.
  const int crt[] = {kDP, kDQ, kQP};
  mbedtls_mpi *alvo[] = {&rsa->DP, &rsa->DQ, &rsa->QP};
  for (int i = 0; i < 3 && rc == 0; ++i)
    if (mbedtls_mpi_cmp_int(&c.valor[crt[i]], 0) != 0) rc = mbedtls_mpi_copy(alvo[i], &c.valor[crt[i]]);
  if (rc == 0) rc = mbedtls_rsa_check_privkey(rsa);
  if (rc != 0) EsvaziaChave(&chaveiro->chave);
  return CodigoErroRSA(rc);
}

int GravaChavePublicaRSA(ChaveiroRSA *chaveiro) {
  if (chaveiro == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  if (chaveiro->arquivo[0] == '\0') return CHAVES_RSA_ERRO_DIRETORIO;
  mbedtls_rsa_context *rsa = &chaveiro->chave.rsa;
  int rc = mbedtls_rsa_check_pubkey(rsa);
  if (rc != 0) return CodigoErroRSA(rc);
  Componentes c;
  rc = mbedtls_rsa_export(rsa, &c.valor[kN], nullptr, nullptr, nullptr, &c.valor[kE]);
  if (rc != 0) return CodigoErroRSA(rc);
  return GravaGrupo(chaveiro->arquivo, kPublica, kPublica.ultimo, c);
}

int GravaChavePrivadaRSA(ChaveiroRSA *chaveiro) {
  if (chaveiro == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  if (chaveiro->arquivo[0] == '\0') return CHAVES_RSA_ERRO_DIRETORIO;
  mbedtls_rsa_context *rsa = &chaveiro->chave.rsa;
  int rc = mbedtls_rsa_check_privkey(rsa);
  if (rc != 0) return CodigoErroRSA(rc);
  Componentes c;
  rc = mbedtls_rsa_export(rsa, &c.valor[kN], &c.valor[kP], &c.valor[kQ], &c.valor[kD],
                          &c.valor[kE]);
  if (rc == 0) rc = mbedtls_rsa_export_crt(rsa, &c.valor[kDP], &c.valor[kDQ], &c.valor[kQP]);
  if (rc != 0) return CodigoErroRSA(rc);
  rc = GravaGrupo(chaveiro->arquivo, kPublica, kPublica.ultimo, c);
  return rc != 0 ? rc : GravaGrupo(chaveiro->arquivo, kPrivada, kUltimoGravado, c);
}

int GeraParChavesRSA(ChaveiroRSA *chaveiro, const uint8_t *semente, size_t tam_semente) {
  if (chaveiro == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  if (chaveiro->arquivo[0] == '\0') return CHAVES_RSA_ERRO_DIRETORIO;  // nowhere to keep it
  int rc = semente != nullptr && tam_semente > 0
               ? GeraComSemente(&chaveiro->chave, semente, tam_semente)
               : GeraChaveRSA(&chaveiro->chave, CHAVES_RSA_BITS, CHAVES_RSA_EXPOENTE,
                              AleatorioProcessoRSA, nullptr);
  return rc != 0 ? rc : GravaChavePrivadaRSA(chaveiro);
}

int ExportaChavePublicaRSA(ChaveRSA *chave, uint8_t *modulo, size_t tam_modulo,
                           uint8_t *expoente, size_t tam_expoente) {
  if (chave == nullptr || modulo == nullptr || expoente == nullptr ||
      TamanhoChaveRSA(chave) == 0)
    return CRIPTO_TLX_RSA_ENTRADA;
  // A buffer too small is the library's "buffer too small", which is bad input here.
  return mbedtls_rsa_export_raw(&chave->rsa, modulo, tam_modulo, nullptr, 0, nullptr, 0, nullptr,
                                0, expoente, tam_expoente) == 0
             ? 0
             : CRIPTO_TLX_RSA_ENTRADA;
}

int DecifraChaveTransporte(ChaveRSA *chave, uint8_t bloco[CHAVES_RSA_TAM_BLOCO]) {
  if (chave == nullptr || bloco == nullptr || TamanhoChaveRSA(chave) != CHAVES_RSA_TAM_BLOCO)
    return CRIPTO_TLX_RSA_ENTRADA;
  uint8_t claro[CHAVES_RSA_TAM_BLOCO];
  size_t n = 0;
  int rc = mbedtls_rsa_rsaes_pkcs1_v15_decrypt(&chave->rsa, AleatorioProcessoRSA, nullptr,
                                               MBEDTLS_RSA_PRIVATE, &n, bloco, claro,
                                               sizeof claro);
  if (rc != 0) {
    rc = CodigoErroRSA(rc);
  } else if (n != CHAVES_RSA_TAM_TRANSPORTE) {
    rc = CHAVES_RSA_ERRO_TRANSPORTE;
  } else {
    constexpr size_t kChave = CHAVES_RSA_TAM_TRANSPORTE - QD_MD5_DIGEST_SIZE;
    uint8_t md5[QD_MD5_DIGEST_SIZE];
    QD_MD5_CONTEXT ctx;
    QD_Md5Init(&ctx);
    QD_Md5Update(&ctx, claro, kChave);
    QD_Md5Final(md5, &ctx);
    if (memcmp(md5, claro + kChave, sizeof md5) != 0) {
      rc = CHAVES_RSA_ERRO_TRANSPORTE;
    } else {
      memcpy(bloco, claro, CHAVES_RSA_TAM_TRANSPORTE);
      rc = CHAVES_RSA_TAM_TRANSPORTE;
    }
  }
  mbedtls_platform_zeroize(claro, sizeof claro);
  return rc;
}

int ImpressaoChavePrivada(ChaveRSA *chave, uint8_t impressao[CHAVES_RSA_TAM_IMPRESSAO]) {
  if (chave == nullptr || impressao == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  mbedtls_mpi d;
  mbedtls_mpi_init(&d);
  uint8_t bytes[kMaxComponente];
  const size_t n = mbedtls_rsa_export(&chave->rsa, nullptr, nullptr, nullptr, &d, nullptr) == 0
                       ? mbedtls_mpi_size(&d)
                       : 0;
  int rc = CRIPTO_TLX_RSA_ENTRADA;
  if (n > 0 && n <= sizeof bytes && mbedtls_mpi_write_binary(&d, bytes, n) == 0) {
    QD_MD5_CONTEXT md5;
    QD_Md5Init(&md5);
    QD_Md5Update(&md5, bytes, n);
    QD_Md5Final(impressao, &md5);
    rc = 0;
  }
  mbedtls_platform_zeroize(bytes, sizeof bytes);
  mbedtls_mpi_free(&d);
  return rc;
}

// ---- Thin RSA operations -------------------------------------------------------------------

int AleatorioProcessoRSA(void *, unsigned char *saida, size_t tamanho) {
  while (tamanho > 0) {
    const size_t parte = tamanho < QD_CRIPTO_RANDOM_MAX ? tamanho : QD_CRIPTO_RANDOM_MAX;
    QD_CriptoRandomBytes(saida, parte);
    saida += parte;
    tamanho -= parte;
  }
  return 0;
}

int GeraChaveRSA(ChaveRSA *chave, unsigned bits, int expoente, CHAVES_RSA_ALEATORIO_FN aleatorio,
                 void *estado) {
  if (chave == nullptr || aleatorio == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  EsvaziaChave(chave);
  int rc = mbedtls_rsa_gen_key(&chave->rsa, aleatorio, estado, bits, expoente);
  if (rc != 0) EsvaziaChave(chave);
  return CodigoErroRSA(rc);
}

int OperacaoPublicaRSA(ChaveRSA *chave, const uint8_t *entrada, uint8_t *saida) {
  if (chave == nullptr || entrada == nullptr || saida == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  return CodigoErroRSA(mbedtls_rsa_public(&chave->rsa, entrada, saida));
}

int OperacaoPrivadaRSA(ChaveRSA *chave, const uint8_t *entrada, uint8_t *saida) {
  if (chave == nullptr || entrada == nullptr || saida == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  return CodigoErroRSA(
      mbedtls_rsa_private(&chave->rsa, AleatorioProcessoRSA, nullptr, entrada, saida));
}

int ConfereChavePublicaRSA(ChaveRSA *chave) {
  if (chave == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  return CodigoErroRSA(mbedtls_rsa_check_pubkey(&chave->rsa));
}

int ConfereChavePrivadaRSA(ChaveRSA *chave) {
  if (chave == nullptr) return CRIPTO_TLX_RSA_ENTRADA;
  return CodigoErroRSA(mbedtls_rsa_check_privkey(&chave->rsa));
}

int AssinaPkcs1RSA(ChaveRSA *chave, int tipo_digest, const uint8_t *digest, size_t tam_digest,
                   uint8_t *assinatura) {
  if (chave == nullptr || digest == nullptr || assinatura == nullptr ||
      ConfereDigestRSA(tipo_digest, tam_digest) != 0)
    return CRIPTO_TLX_RSA_ENTRADA;
  return CodigoErroRSA(mbedtls_rsa_rsassa_pkcs1_v15_sign(
      &chave->rsa, AleatorioProcessoRSA, nullptr, MBEDTLS_RSA_PRIVATE,
      static_cast<mbedtls_md_type_t>(tipo_digest),
      static_cast<unsigned int>(tam_digest), digest, assinatura));
}

}  // extern "C"
