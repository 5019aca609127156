// cifraregistro: the stored-data cipher (per-installation record keys in K1/K2 files) and the
// keyless table signature.
#include "cifraregistro.h"

#include <errno.h>
#include <fcntl.h>
#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "plat_lock.h"
#include "plat_path.h"
#include "qd_aes.h"
#include "qd_criptorandom.h"
#include "qd_file.h"
#include "qd_fileutil.h"
#include "qd_inifile.h"
#include "qd_md5.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_string.h"
#include "qd_trace.h"

namespace {

constexpr const char* kCategoria = "basico/cifra";
constexpr size_t kChave = 16;
constexpr size_t kRaizMax = 3800;
// The literal formats that enter the wrap key (the texts themselves, "%03u" included).
constexpr char kFormatoK1[] = "/Morvo/etc/K1.%03u.bin";
constexpr char kFormatoK2[] = "/Morvo/etc/K2.%03u.bin";
static_assert(sizeof(kFormatoK1) - 1 == 22 && sizeof(kFormatoK2) - 1 == 22);

// Wipes a stack buffer when it leaves scope, whatever the path out.
template <size_t N>
struct Segredo {
  uint8_t b[N] = {};
  ~Segredo() { QD_MemWipe(b, N); }
};

// The loaded key and the root, guarded by one lock: the scheduler, the stores of the modules
// and the master-key set-up may call from different threads.
std::mutex g_lock;
char g_raiz[kRaizMax + 1] = CIFRA_RAIZ_PADRAO;
bool g_carregada = false;
uint32_t g_numero = 0;
uint8_t g_mascara[kChave];
uint8_t g_chaveMascarada[kChave];

void AesEcb(const uint8_t key[kChave], int decifra, const uint8_t in[16], uint8_t out[16]) {
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  if (decifra)
    mbedtls_aes_setkey_dec(&ctx, key, 128);
  else
    mbedtls_aes_setkey_enc(&ctx, key, 128);
  mbedtls_aes_crypt_ecb(&ctx, decifra ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT, in, out);
  mbedtls_aes_free(&ctx);  // zeroises the schedule
}

// The 6-byte wrap constant from the setting; false (traced, without the value) when malformed.
bool LeConstante(uint8_t out[6]) {
  char texto[64];
  QD_InifileGetString(CIFRA_SECAO_CONFIG, CIFRA_CHAVE_CONSTANTE, CIFRA_CONSTANTE_PADRAO, texto,
                      sizeof texto, CIFRA_ARQUIVO_CONFIG);
  QD_StrTrim(texto, " \t", nullptr);
  bool ok = strlen(texto) == 12 && QD_HexDecode(out, 6, texto, 12, 0) == 0;
  QD_MemWipe(texto, sizeof texto);
  if (!ok) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, kCategoria,
                  "[Criptografia] ConstanteK1 of config/morvo.ini is not 12 hex digits");
  }
  return ok;
}

bool ChaveEnvoltoria(uint8_t out[kChave]) {
  Segredo<6> c;
  if (!LeConstante(c.b)) return false;
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, kFormatoK1, 22);
  QD_Md5Update(&md5, c.b, 6);
  QD_Md5Update(&md5, kFormatoK2, 22);
  QD_Md5Update(&md5, c.b, 6);
  QD_Md5Final(out, &md5);
  return true;
}

void CalculaIv(uint8_t iv[16], const char* id1, const char* id2, uint32_t numero,
               uint8_t variante) {
  // Each identifier gives 8 bytes; a shorter text is read up to its NUL and completed with
  // zero bytes (what a NUL-padded field holds), never past its end.
  uint8_t bloco[8 + 8 + 4 + 1] = {};
  const char* ids[2] = {id1, id2};
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 8 && ids[k][i] != '\0'; ++i) {
      const char c = ids[k][i];
      bloco[8 * k + i] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  bloco[16] = static_cast<uint8_t>(numero & 0xFF);
  bloco[17] = bloco[18] = bloco[19] = 0;
  bloco[20] = variante;
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, bloco, sizeof bloco);
  QD_Md5Final(iv, &md5);
}

// Result of reading a key file.
enum class Leitura { Ok, Ausente, Curto, Erro };

Leitura LeArquivoChave(const char* caminho, uint8_t out[kChave]) {
  if (!QD_PathExists(caminho)) return Leitura::Ausente;
  QD_FILE f;
  QD_STATUS st = QD_FileObjOpen(&f, caminho, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, nullptr);
  if (st == QD_ENOENT) return Leitura::Ausente;
  if (st != 0) return Leitura::Erro;
  uint32_t total = 0;
  Leitura r = Leitura::Ok;
  while (total < kChave) {
    uint32_t n = 0;
    st = QD_FileObjRead(&f, &n, out + total, static_cast<uint32_t>(kChave - total));
    if (st != 0) {
      r = Leitura::Erro;
      break;
    }
    if (n == 0) {
      r = Leitura::Curto;
      break;
    }
    total += n;
  }
  QD_FileObjClose(&f);
  if (r != Leitura::Ok) QD_MemWipe(out, kChave);
  return r;
}

// Writes the 16 bytes under a temporary name in the directory (mode 0600, flushed to disk) and
// links it to its final name: without replacing, or replacing a short file (only under the
// directory lock). false on any failure; the temporary file is then gone.
bool GravaArquivoChave(int dirFd, const char* diretorio, const char* caminho,
                       const uint8_t dados[kChave], bool substitui) {
  char temp[PLAT_PATH_MAX];
  QD_FILE f;
  QD_STATUS st = QD_FileObjCreateTemp(&f, nullptr, temp, sizeof temp, diretorio, nullptr, "~qdk",
                                      8, ".tmp");
  if (st != 0) return false;
  bool ok = fchmod(f.handle, 0600) == 0;
  if (!ok) QD_TRACE_ERRNO(kCategoria, "fchmod");
  uint32_t n = 0;
  if (ok) ok = QD_FileObjWrite(&f, &n, dados, kChave) == 0 && n == kChave;
  if (ok) ok = QD_FileObjFlush(&f, 0) == 0;
  if (QD_FileObjClose(&f) != 0) ok = false;
  if (ok) {
    st = QD_FileRenameEx(temp, caminho, substitui ? QD_RENAME_REPLACE : QD_RENAME_NOREPLACE);
    ok = st == 0;
  }
  if (!ok) {
    QD_FileDelete(temp);
    return false;
  }
  fsync(dirFd);
  return true;
}

// Takes the exclusive lock of the key directory; -1 when it cannot be opened or locked (no
// etc directory: nothing is created).
int TravaDiretorio(const char* diretorio) {
  int fd = -1;
  int err = PLAT_PathOpen(diretorio, O_RDONLY | O_DIRECTORY, 0, &fd);
  if (err != 0) {
    QD_TRACE_ERR(kCategoria, PLAT_PathFailedCall(), err);
    return -1;
  }
  // Every program that stores ciphered records takes this lock. A directory cannot be opened
  // for writing, so it takes a whole-file lock, not an exclusive byte-range one.
  err = PLAT_LockWholeFile(fd, PLAT_LOCK_WAIT);
  if (err != 0) {
    QD_TRACE_ERR(kCategoria, "flock", err);
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a key file, or draws and stores it under the lock. `cifra` enciphers (ECB) under it.
// `gera` draws the new clear key.
bool ObtemChave(const char* caminho, int* dirFd, const char* diretorio,
                const uint8_t chaveCifra[kChave], void (*gera)(uint8_t*), uint8_t out[kChave]) {
  Segredo<kChave> guardado;
  Leitura r = LeArquivoChave(caminho, guardado.b);
  if (r != Leitura::Ok && *dirFd < 0) {
    *dirFd = TravaDiretorio(diretorio);
    if (*dirFd < 0) return false;
    r = LeArquivoChave(caminho, guardado.b);  // another process may have made it meanwhile
  }
  if (r == Leitura::Ok) {
    AesEcb(chaveCifra, 1, guardado.b, out);
    return true;
  }
  if (r == Leitura::Erro) return false;  // unreadable: never replaced
  gera(out);
  AesEcb(chaveCifra, 0, out, guardado.b);
  if (GravaArquivoChave(*dirFd, diretorio, caminho, guardado.b, r == Leitura::Curto)) return true;
  QD_MemWipe(out, kChave);
  return false;
}

void GeraPrimeira(uint8_t* out) { QD_CriptoRandomBytes(out, kChave); }

void GeraSegunda(uint8_t* out) {
  Segredo<128> aleatorio;
  QD_CriptoRandomBytes(aleatorio.b, sizeof aleatorio.b);
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, aleatorio.b, sizeof aleatorio.b);
  QD_Md5Final(out, &md5);
}

// Loads the record key of the number (under g_lock). false: the caller returns 1.
bool CarregaChave(uint32_t numero) {
  if (g_carregada && g_numero == numero) return true;
  g_carregada = false;
  if (numero >= CIFRA_MAX_ARQUIVO_CHAVE) return false;
  char diretorio[kRaizMax + 8], k1[kRaizMax + 32], k2[kRaizMax + 32];
  QD_Snprintf(diretorio, sizeof diretorio, "%s/etc", g_raiz);
  QD_Snprintf(k1, sizeof k1, "%s/etc/K1.%03u.bin", g_raiz, numero);
  QD_Snprintf(k2, sizeof k2, "%s/etc/K2.%03u.bin", g_raiz, numero);

  Segredo<kChave> envoltoria, primeira, segunda;
  if (!ChaveEnvoltoria(envoltoria.b)) return false;
  int dirFd = -1;
  bool ok = ObtemChave(k1, &dirFd, diretorio, envoltoria.b, GeraPrimeira, primeira.b) &&
            ObtemChave(k2, &dirFd, diretorio, primeira.b, GeraSegunda, segunda.b);
  if (dirFd >= 0) close(dirFd);  // releases the lock
  if (!ok) return false;
  QD_CriptoRandomBytes(g_mascara, kChave);
  for (size_t i = 0; i < kChave; ++i) g_chaveMascarada[i] = segunda.b[i] ^ g_mascara[i];
  g_numero = numero;
  g_carregada = true;
  return true;
}

}  // namespace

extern "C" int CifraRegistro(void* saida, const void* entrada, uint32_t tamanho,
                             const char* ident1, const char* ident2, uint32_t arquivoChave,
                             uint8_t variante) {
  if (ident1 == nullptr || ident2 == nullptr ||
      (tamanho > 0 && (saida == nullptr || entrada == nullptr))) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, kCategoria, "CifraRegistro: null argument");
    return 1;
  }
  Segredo<kChave> chave;
  {
    std::lock_guard<std::mutex> trava(g_lock);
    if (!CarregaChave(arquivoChave)) return 1;
    for (size_t i = 0; i < kChave; ++i) chave.b[i] = g_chaveMascarada[i] ^ g_mascara[i];
  }
  uint8_t iv[16];
  CalculaIv(iv, ident1, ident2, arquivoChave, variante);

  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  mbedtls_aes_setkey_enc(&ctx, chave.b, 128);
  Segredo<16> primeiro, fluxo;  // E(IV), and the running keystream block
  mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, iv, primeiro.b);

  auto* out = static_cast<uint8_t*>(saida);
  const auto* in = static_cast<const uint8_t*>(entrada);
  const uint32_t inteiros = tamanho <= 16 ? tamanho : tamanho / 16 * 16;
  // OFB from the IV over the first part (the whole record when it has at most 16 bytes).
  memcpy(fluxo.b, primeiro.b, 16);
  for (uint32_t off = 0; off < inteiros; off += 16) {
    if (off > 0) mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, fluxo.b, fluxo.b);
    uint32_t n = inteiros - off < 16 ? inteiros - off : 16;
    for (uint32_t i = 0; i < n; ++i) out[off + i] = in[off + i] ^ fluxo.b[i];
  }
  if (tamanho > 16 && tamanho % 16 != 0) {
    // The tail goes over unchanged, then the last 16 bytes of the output are XORed with the
    // first keystream block once more: the whole operation is its own inverse.
    memmove(out + inteiros, in + inteiros, tamanho - inteiros);
    uint8_t* fim = out + tamanho - 16;
    for (int i = 0; i < 16; ++i) fim[i] ^= primeiro.b[i];
  }
  mbedtls_aes_free(&ctx);
  return 0;
}

extern "C" int DecifraRegistro(void* saida, const void* entrada, uint32_t tamanho,
                               const char* ident1, const char* ident2, uint32_t arquivoChave,
                               uint8_t variante) {
  return CifraRegistro(saida, entrada, tamanho, ident1, ident2, arquivoChave, variante);
}

extern "C" int DefineRaizChaves(const char* raiz) {
  const char* nova = (raiz == nullptr || raiz[0] == '\0') ? CIFRA_RAIZ_PADRAO : raiz;
  if (strlen(nova) > kRaizMax) return QD_ENAMETOOLONG;
  std::lock_guard<std::mutex> trava(g_lock);
  if (strcmp(nova, g_raiz) != 0) {
    QD_StrCopy(g_raiz, sizeof g_raiz, nova);
    g_carregada = false;
    QD_MemWipe(g_chaveMascarada, kChave);
  }
  return 0;
}

// ---- Table signature -------------------------------------------------------------------------

namespace {

void HashAcumulador(uint8_t out[32], const uint8_t acumulador[ASSINATURA_ACUMULADOR]) {
  mbedtls_sha256_ret(acumulador, ASSINATURA_ACUMULADOR, out, 0);
}

void AtualizaMinusculo(mbedtls_sha256_context* ctx, const char* texto) {
  if (texto == nullptr) return;
  unsigned char buf[64];
  size_t n = 0;
  for (; n < sizeof buf && texto[n] != '\0'; ++n) {
    char c = texto[n];
    buf[n] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  mbedtls_sha256_update_ret(ctx, buf, n);
}

}  // namespace

extern "C" void IniciaAssinaturaTabela(uint8_t acumulador[ASSINATURA_ACUMULADOR]) {
  if (acumulador != nullptr) memset(acumulador, 0xFF, ASSINATURA_ACUMULADOR);
}

extern "C" void AcumulaAssinaturaTabela(uint8_t acumulador[ASSINATURA_ACUMULADOR],
                                        const char* secao, const char* chave, const char* valor) {
  if (acumulador == nullptr || valor == nullptr) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, kCategoria, "AcumulaAssinaturaTabela: null argument");
    return;
  }
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  mbedtls_sha256_starts_ret(&ctx, 0);
  AtualizaMinusculo(&ctx, secao);
  AtualizaMinusculo(&ctx, chave);
  mbedtls_sha256_update_ret(&ctx, reinterpret_cast<const unsigned char*>(valor), strlen(valor));
  uint8_t digest[32];
  mbedtls_sha256_finish_ret(&ctx, digest);
  mbedtls_sha256_free(&ctx);
  for (size_t i = 0; i < ASSINATURA_ACUMULADOR; ++i) acumulador[i] ^= digest[i];
}

extern "C" void GeraAssinaturaTabela(char* saida, const uint8_t acumulador[ASSINATURA_ACUMULADOR]) {
  if (saida == nullptr || acumulador == nullptr) return;
  uint8_t digest[32];
  HashAcumulador(digest, acumulador);
  size_t n = 0;
  mbedtls_base64_encode(reinterpret_cast<unsigned char*>(saida), ASSINATURA_TEXTO_MIN, &n, digest,
                        sizeof digest);
  saida[n] = '\0';
}

extern "C" int VerificaAssinaturaTabela(const char* assinatura,
                                        const uint8_t acumulador[ASSINATURA_ACUMULADOR]) {
  if (assinatura == nullptr || acumulador == nullptr) return -1;
  unsigned char lido[64];
  size_t n = 0;
  if (mbedtls_base64_decode(lido, sizeof lido, &n,
                            reinterpret_cast<const unsigned char*>(assinatura),
                            strlen(assinatura)) != 0) {
    return -1;
  }
  uint8_t digest[32];
  HashAcumulador(digest, acumulador);
  return (n == sizeof digest && memcmp(lido, digest, n) == 0) ? 0 : -2;
}
