// EftSec: key file, unwrapping of the working key, protection and check of host messages.
//
// The key file is read with the lexer straight from a copy of the file, not through the ini
// cache: the cache would keep the pass phrase and the wrapped key for the life of the process.
// Every buffer that held key material is wiped before the load returns.

#include "eftsec.h"

#include <fcntl.h>
#include <mbedtls/base64.h>
#include <mbedtls/des.h>
#include <mbedtls/platform_util.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qd_byteorder.h"
#include "qd_criptorandom.h"
#include "qd_inifile_lexer.h"
#include "qd_md5.h"
#include "qd_mem.h"
#include "qd_readfile.h"
#include "qd_string.h"
#include "plat_path.h"

namespace {

constexpr uint32_t kMaxArquivo = 64 * 1024;
constexpr uint32_t kMaxValor = 256;  // ChaveEftSec and FraseEftSec, in Base64
constexpr uint32_t kMaxFrase = 128;
constexpr uint32_t kTamChave = 16;
constexpr uint32_t kTamCheck = 3;
constexpr uint32_t kTpdu = 5;
constexpr uint32_t kCabecalhoProtegido = kTpdu + EFTSEC_CABECALHO;
constexpr uint8_t kBitProtegido = 0x10;

// Process-wide state: set once by a successful load, before the driver's threads start.
bool g_ativo = false;
uint16_t g_indice = 0;
uint8_t g_chave[kTamChave];

// Wipes a record when it goes out of scope.
template <class T>
struct Apaga {
  T &alvo;
  ~Apaga() { mbedtls_platform_zeroize(&alvo, sizeof alvo); }
};

// The four values of the key file as written (Base64 and hex texts), first line of a key wins.
struct ValoresArquivo {
  char kin[32];
  char chave[kMaxValor + 2];
  char check[16];
  char frase[kMaxValor + 2];
  bool temKin, temChave, temCheck, temFrase;
};

bool MesmoTexto(const QD_INIFILE_SPAN &s, const char *texto) {
  const size_t n = std::strlen(texto);
  return s.length == n && strncasecmp(s.ptr, texto, n) == 0;
}

// Keeps a value; one too long to keep is stored cut at one byte past the limit, so its length
// alone refuses it.
void Guarda(const QD_INIFILE_SPAN &v, char *destino, size_t tamanho, bool *tem) {
  if (*tem) return;
  const size_t n = v.length < tamanho - 1 ? v.length : tamanho - 1;
  std::memcpy(destino, v.ptr, n);
  destino[n] = '\0';
  *tem = true;
}

QD_STATUS LeLinha(const QD_INIFILE_LINE *linha, void *user) {
  if (linha->kind != QD_INIFILE_LINE_KEY || !MesmoTexto(linha->header, EFTSEC_SECAO)) return 0;
  ValoresArquivo *v = static_cast<ValoresArquivo *>(user);
  if (MesmoTexto(linha->key, "KinEftSec"))
    Guarda(linha->value, v->kin, sizeof v->kin, &v->temKin);
  else if (MesmoTexto(linha->key, "ChaveEftSec"))
    Guarda(linha->value, v->chave, sizeof v->chave, &v->temChave);
  else if (MesmoTexto(linha->key, "ChkValueEftSec"))
    Guarda(linha->value, v->check, sizeof v->check, &v->temCheck);
  else if (MesmoTexto(linha->key, "FraseEftSec"))
    Guarda(linha->value, v->frase, sizeof v->frase, &v->temFrase);
  return 0;
}

// false when the file cannot be opened or read.
bool LeArquivoChaves(const char *arquivo, ValoresArquivo *v) {
  int fd = -1;
  if (PLAT_PathOpen(arquivo, O_RDONLY, 0, &fd) != 0) return false;
  void *dados = nullptr;
  size_t tamanho = 0;
  QD_STATUS st = QD_ReadFileWhole(fd, kMaxArquivo, &dados, &tamanho);
  close(fd);
  if (st) return false;
  QD_INIFILE_MEM_READER leitor;
  QD_InifileMemReaderInit(&leitor, dados, tamanho);
  st = QD_IniLexRun(&leitor.base, LeLinha, v, arquivo, 0);
  if (tamanho) QD_MemWipe(dados, tamanho);
  QD_MemFree(dados);
  return st == 0;
}

// Base64 of a value into out; the decoded length, or -1 when it is not Base64 or too long.
int32_t DecodificaBase64(const char *texto, uint8_t *out, size_t tamanho) {
  size_t n = 0;
  const size_t len = std::strlen(texto);
  if (len > kMaxValor) return -1;
  if (mbedtls_base64_decode(out, tamanho, &n, reinterpret_cast<const unsigned char *>(texto),
                            len) != 0)
    return -1;
  return (int32_t)n;
}

void Texto(char *texto, uint32_t tamanho, const char *formato, const char *nomeRede) {
  if (texto && tamanho) std::snprintf(texto, tamanho, formato, nomeRede ? nomeRede : "");
}

// D is deciphered key half by half under a key derived from the pass phrase and the check
// value: D = MD5(phrase) with c0, c1, c2 added to bytes 0, 4 and 8 for the first half, then
// subtracted from bytes 2, 6 and 10 (the additions stay) for the second.
void DesembrulhaChave(uint8_t chave[kTamChave], const uint8_t *frase, size_t tamFrase,
                      const uint8_t check[kTamCheck]) {
  uint8_t d[QD_MD5_DIGEST_SIZE];
  Apaga<uint8_t[QD_MD5_DIGEST_SIZE]> apagaD{d};
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, frase, strnlen(reinterpret_cast<const char *>(frase), tamFrase));
  QD_Md5Final(d, &md5);
  for (uint32_t i = 0; i < kTamCheck; ++i) d[4 * i] = (uint8_t)(d[4 * i] + check[i]);
  DecifraTripleDes(chave, d);
  for (uint32_t i = 0; i < kTamCheck; ++i) d[4 * i + 2] = (uint8_t)(d[4 * i + 2] - check[i]);
  DecifraTripleDes(chave + 8, d);
}

void TripleDes(uint8_t bloco[8], const uint8_t chave[16], bool cifra) {
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  if (cifra)
    mbedtls_des3_set2key_enc(&ctx, chave);
  else
    mbedtls_des3_set2key_dec(&ctx, chave);
  mbedtls_des3_crypt_ecb(&ctx, bloco, bloco);
  mbedtls_des3_free(&ctx);
}

uint8_t SomaBytes(const uint8_t *p, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s += p[i];
  return (uint8_t)s;
}

}  // namespace

extern "C" void CifraTripleDes(uint8_t bloco[8], const uint8_t chave[16]) {
  TripleDes(bloco, chave, true);
}

extern "C" void DecifraTripleDes(uint8_t bloco[8], const uint8_t chave[16]) {
  TripleDes(bloco, chave, false);
}

extern "C" int32_t CarregaEftSec(const char *arquivo, const char *nomeRede, char *texto,
                                 uint32_t tamanhoTexto) {
  ValoresArquivo v{};
  Apaga<ValoresArquivo> apagaValores{v};
  if (!arquivo || !PLAT_PathExists(arquivo) || !LeArquivoChaves(arquivo, &v)) {
    Texto(texto, tamanhoTexto, "Configuracao EftSec para %s ausente", nomeRede);
    return -1;
  }
  int32_t kin = -1;
  if (!v.temKin || QD_StrToInt32(&kin, v.kin, std::strlen(v.kin), 10) != 0 || kin <= 0 ||
      kin > 0xFFFF) {
    Texto(texto, tamanhoTexto, "Configuracao EftSec para %s ausente ou invalida", nomeRede);
    return -1;
  }
  uint8_t chave[kMaxValor];
  Apaga<uint8_t[kMaxValor]> apagaChave{chave};
  if (!v.temChave || DecodificaBase64(v.chave, chave, sizeof chave) != (int32_t)kTamChave) {
    Texto(texto, tamanhoTexto, "Configuracao EftSec (ChaveEftSec) para %s ausente ou invalida",
          nomeRede);
    return -1;
  }
  uint8_t check[kTamCheck];
  if (!v.temCheck || std::strlen(v.check) != 2 * kTamCheck) {
    Texto(texto, tamanhoTexto,
          "Configuracao EftSec (ChkValueEftSec) para %s ausente ou invalida", nomeRede);
    return -1;
  }
  if (QD_HexDecode(check, sizeof check, v.check, 2 * kTamCheck, 0) != 0) {
    Texto(texto, tamanhoTexto, "Configuracao EftSec (ChkValueEftSec) para %s invalida", nomeRede);
    return -1;
  }
  uint8_t frase[kMaxValor];
  Apaga<uint8_t[kMaxValor]> apagaFrase{frase};
  const int32_t tamFrase = v.temFrase ? DecodificaBase64(v.frase, frase, sizeof frase) : -1;
  if (tamFrase < 1 || tamFrase > (int32_t)kMaxFrase) {
    Texto(texto, tamanhoTexto, "Configuracao EftSec (FraseEftSec) para %s ausente ou invalido",
          nomeRede);
    return -1;
  }
  DesembrulhaChave(chave, frase, (size_t)tamFrase, check);
  uint8_t zeros[8] = {0};
  CifraTripleDes(zeros, chave);
  const bool confere = std::memcmp(zeros, check, kTamCheck) == 0;
  mbedtls_platform_zeroize(zeros, sizeof zeros);
  if (!confere) {
    Texto(texto, tamanhoTexto, "Configuracao EFTSec para %s invalida, CheckValue nao coincidiu",
          nomeRede);
    return -1;
  }
  std::memcpy(g_chave, chave, kTamChave);
  g_indice = (uint16_t)kin;
  g_ativo = true;
  return 0;
}

extern "C" int32_t ProtegeMsgEftSec(uint8_t *msg, int32_t length, uint32_t capacidade) {
  if (!g_ativo || !msg || length - (int32_t)kTpdu < 1 ||
      length - (int32_t)kTpdu > EFTSEC_MAX_CORPO || (msg[0] != 0x60 && msg[0] != 0x68))
    return length;
  const uint32_t b = (uint32_t)length - kTpdu;
  const uint32_t p = b % 8 ? 8 - b % 8 : 0;
  if (capacidade < kCabecalhoProtegido + b + p) return -1;
  uint8_t *corpo = msg + kCabecalhoProtegido;
  std::memmove(corpo, msg + kTpdu, b);
  msg[0] |= kBitProtegido;
  QD_PutUInt16Be(msg + 5, g_indice);
  QD_PutUInt16Be(msg + 7, 0);
  QD_PutUInt16Be(msg + 9, (uint16_t)b);
  msg[11] = SomaBytes(corpo, b);
  if (p) QD_CriptoRandomBytes(corpo + b, p);
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  mbedtls_des3_set2key_enc(&ctx, g_chave);
  unsigned char iv[8] = {0};
  mbedtls_des3_crypt_cbc(&ctx, MBEDTLS_DES_ENCRYPT, b + p, iv, corpo, corpo);
  mbedtls_des3_free(&ctx);
  return (int32_t)(kCabecalhoProtegido + b + p);
}

extern "C" int32_t VerificaMsgEftSec(uint8_t *msg, int32_t length) {
  if (!g_ativo || !msg || length < (int32_t)kCabecalhoProtegido + 1 ||
      length - (int32_t)kCabecalhoProtegido > EFTSEC_MAX_CORPO ||
      (msg[0] != 0x70 && msg[0] != 0x78))
    return length;
  const uint32_t chegou = (uint32_t)length - kCabecalhoProtegido;
  const uint32_t b = QD_LoadUInt16Be(msg + 9);
  const uint8_t s = msg[11];
  // A body length beyond what arrived is a failed check, never a read past the message.
  if (b > chegou) return -1;
  if (s != 0 && s != SomaBytes(msg + kCabecalhoProtegido, b)) return -1;
  std::memmove(msg + kTpdu, msg + kCabecalhoProtegido, chegou);
  msg[0] &= (uint8_t)~kBitProtegido;
  return (int32_t)(b + kTpdu);
}
