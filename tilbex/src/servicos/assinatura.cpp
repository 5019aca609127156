/*
 * Checks that a plug-in's bytes carry a block signed with the expected RSA key. The public entry
 * points lead to one path: the private heap is opened, two work blocks are taken, and Verifica
 * does the rest. It hashes the first 1024 bytes, finds the block by markers masked with that hash,
 * unmasks a copy, recovers the public key, hashes the content and has the signature compared. The
 * order matters, because the hash of the head both finds and unmasks the block. The caller's bytes
 * are never changed, and `info` is filled only after the signature has matched.
 */
#include "assinatura.h"

#include <fcntl.h>
#include <string.h>

#include <mbedtls/sha512.h>

#include "arquivos_sistema.h"
#include "chave_assinatura.h"
#include "cripto_tilbex.h"
#include "plat_path.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "qd_readfile.h"
#include "qd_status.h"

namespace {

constexpr char kMarcaInicio[] = "\"<Quillonar Dextro Ridarururir>\"";
constexpr char kMarcaFim[] = "Marca do bloco de assinatura 001";
constexpr char kNomeChave[] = "Quillonar Dextro";
constexpr char kFimChave[] = "### Ravelino ###";
constexpr size_t kTamMarca = 32;
constexpr size_t kPosVersao = 32;
// The offsets must agree with the field sizes of InfoAssinatura: 34 + 64 + 16 + 32 + 14 + 32 =
// 192, where the signature starts; 192 + 128 = 320 for the end marker, and 320 + 32 = 352, the
// block size.
constexpr size_t kPosCampos = 34;
constexpr size_t kPosAssinatura = 192;
constexpr size_t kTamAssinatura = 128;
constexpr size_t kPosMarcaFim = 320;
// The key record: name, version, modulus, exponent, digest of modulus and exponent, end mark.
constexpr size_t kPosVersaoChave = 16;
// The key record is packed without gaps: 18 + 128 = 146, 146 + 3 = 149, 149 + 64 = 213, and the
// 16-byte end mark closes it at 229.
constexpr size_t kPosModulo = 18;
constexpr size_t kTamModulo = 128;
constexpr size_t kPosExpoente = 146;
constexpr size_t kTamExpoente = 3;
constexpr size_t kPosDigestChave = 149;
constexpr size_t kPosFimChave = 213;
// The largest plug-in file read whole.
constexpr uint32_t kMaxArquivo = 256u * 1024u * 1024u;

static_assert(sizeof kMarcaInicio - 1 == kTamMarca && sizeof kMarcaFim - 1 == kTamMarca);
static_assert(sizeof kChavePublicaAssinaturaMascarada == ASSINATURA_TAM_CHAVE);
static_assert(sizeof kTabelaChaveAssinatura == ASSINATURA_TAM_TABELA);
static_assert(sizeof(InfoAssinatura) == 4 + 64 + 16 + 32 + 14 + 32);

// XOR is its own inverse, so the same call masks and unmasks. The mask repeats from its first byte
// whenever `dados` is longer.
void AplicaMascaraXor(uint8_t *dados, size_t tamanho, const uint8_t *mascara,
                      size_t tam_mascara) {
  for (size_t i = 0; i < tamanho; ++i) dados[i] ^= mascara[i % tam_mascara];
}

bool Sha512(const uint8_t *dados, size_t tamanho, uint8_t saida[64]) {
  return mbedtls_sha512_ret(dados, tamanho, saida, 0) == 0;
}

// The first offset from 1024 at which both masked markers stand, the block followed by at
// least one byte; -1 when none.
long LocalizaBlocoAssinatura(const uint8_t *arquivo, size_t tamanho, const uint8_t d[64]) {
  if (tamanho < ASSINATURA_INICIO_MINIMO) return -1;
  uint8_t marca1[kTamMarca], marca2[kTamMarca];
  memcpy(marca1, kMarcaInicio, kTamMarca);
  memcpy(marca2, kMarcaFim, kTamMarca);
  // Masking the two expected markers once lets the search compare them with the raw file, with no
  // need to unmask every candidate position. The first half of `d` covers the start marker and the
  // second half the end marker, as in Verifica.
  AplicaMascaraXor(marca1, kTamMarca, d, kTamMarca);
  AplicaMascaraXor(marca2, kTamMarca, d + 32, kTamMarca);
  size_t i = ASSINATURA_INICIO_MINIMO;
  // The strict comparison demands a byte after the block: with 1376 bytes, 1024 + 352 is not below
  // the size and nothing is searched, so 1377 is the smallest size that can match.
  while (i + ASSINATURA_TAM_BLOCO < tamanho) {
    const void *achado = memmem(arquivo + i, tamanho - i, marca1, kTamMarca);
    if (achado == nullptr) return -1;
    i = static_cast<size_t>(static_cast<const uint8_t *>(achado) - arquivo);
    // Later matches would lie even nearer the end, so the search can stop here.
    if (i + ASSINATURA_TAM_BLOCO >= tamanho) return -1;
    if (memcmp(arquivo + i + kPosMarcaFim, marca2, kTamMarca) == 0) return static_cast<long>(i);
    // A start marker without its end marker may be chance data, so the search resumes one byte
    // further on.
    ++i;
  }
  return -1;
}

// Unmasks the key record into `chave` and checks it: version 256, name, end marker, and the
// digest of modulus and exponent. 0 or -157.
int RecuperaChavePublicaAssinatura(const uint8_t *mascarada, const uint8_t *tabela,
                                   uint8_t *chave) {
  uint8_t k[64];
  if (!Sha512(tabela, ASSINATURA_TAM_TABELA, k)) return ASSINATURA_ERRO_CHAVE;
  memcpy(chave, mascarada, ASSINATURA_TAM_CHAVE);
  // Each part of the record has its own slice of `k`; version and exponent are stored plain and
  // are left alone.
  AplicaMascaraXor(chave, 16, k, 16);
  int r = 0;
  // The modulus is decrypted as 16 separate 8-byte blocks, with a 16-byte key taken from `k` at
  // offsets 0, 16, 32, 48 and then 0 again from j = 4. The first failure ends the loop and is
  // reported below as a key error.
  for (size_t j = 0; j < kTamModulo / 8 && r == 0; ++j)
    r = Des3Buffer(CRIPTO_TLX_DES3_DECIFRA, chave + kPosModulo + 8 * j, 8, k + (16 * j) % 64, 16);
  AplicaMascaraXor(chave + kPosDigestChave, 64, k, 64);
  AplicaMascaraXor(chave + kPosFimChave, 16, k + 48, 16);
  memset(k, 0, sizeof k);
  if (r != 0 || QD_LoadUInt16Le(chave + kPosVersaoChave) != ASSINATURA_VERSAO ||
      memcmp(chave, kNomeChave, 16) != 0 || memcmp(chave + kPosFimChave, kFimChave, 16) != 0)
    return ASSINATURA_ERRO_CHAVE;
  uint8_t digest[64];
  // Modulus and exponent are adjacent, so one run of 131 bytes from offset 18 covers both.
  if (!Sha512(chave + kPosModulo, kTamModulo + kTamExpoente, digest) ||
      memcmp(digest, chave + kPosDigestChave, 64) != 0)
    return ASSINATURA_ERRO_CHAVE;
  return 0;
}

// The digest of the signed content: the file with the block unmasked (`bloco`, at `pos`),
// without the signature bytes.
bool DigestConteudo(const uint8_t *arquivo, size_t tamanho, size_t pos, const uint8_t *bloco,
                    uint8_t h[64]) {
  mbedtls_sha512_context sha;
  mbedtls_sha512_init(&sha);
  // Hashes four pieces in file order, `tamanho` - 128 bytes in total. The 0 selects SHA-512 rather
  // than SHA-384. A failing step skips the later ones, but the context is still freed below.
  bool ok = mbedtls_sha512_starts_ret(&sha, 0) == 0 &&
            mbedtls_sha512_update_ret(&sha, arquivo, pos) == 0 &&
            mbedtls_sha512_update_ret(&sha, bloco, kPosAssinatura) == 0 &&
            mbedtls_sha512_update_ret(&sha, bloco + kPosMarcaFim,
                                      ASSINATURA_TAM_BLOCO - kPosMarcaFim) == 0 &&
            mbedtls_sha512_update_ret(&sha, arquivo + pos + ASSINATURA_TAM_BLOCO,
                                      tamanho - pos - ASSINATURA_TAM_BLOCO) == 0 &&
            mbedtls_sha512_finish_ret(&sha, h) == 0;
  mbedtls_sha512_free(&sha);
  return ok;
}

void PreencheInfo(InfoAssinatura *info, const uint8_t *bloco) {
  // `info` is optional, and versao_desejada is an input the caller must set beforehand; any value
  // but 256 leaves the structure untouched.
  if (info == nullptr || info->versao_desejada != ASSINATURA_VERSAO) return;
  info->versao_bloco = QD_LoadUInt16Le(bloco + kPosVersao);
  const uint8_t *p = bloco + kPosCampos;
  memcpy(info->campo1, p, sizeof info->campo1);
  p += sizeof info->campo1;
  memcpy(info->campo2, p, sizeof info->campo2);
  p += sizeof info->campo2;
  memcpy(info->campo3, p, sizeof info->campo3);
  p += sizeof info->campo3;
  memcpy(info->campo4, p, sizeof info->campo4);
  p += sizeof info->campo4;
  memcpy(info->campo5, p, sizeof info->campo5);
}

// The check, with the heap open and the two work blocks taken.
int Verifica(const uint8_t *arquivo, size_t tamanho, InfoAssinatura *info,
             const uint8_t *chave_mascarada, const uint8_t *tabela, uint8_t *bloco,
             uint8_t *chave) {
  uint8_t d[64];
  // Short input and a failed hash both give the result for a missing block.
  if (tamanho < ASSINATURA_INICIO_MINIMO || !Sha512(arquivo, ASSINATURA_INICIO_MINIMO, d))
    return ASSINATURA_ERRO_SEM_BLOCO;
  long pos = LocalizaBlocoAssinatura(arquivo, tamanho, d);
  if (pos < 0) return ASSINATURA_ERRO_SEM_BLOCO;
  // The unmasking works on a copy because the file is const, and the digest needs both the raw
  // file and the unmasked block.
  memcpy(bloco, arquivo + pos, ASSINATURA_TAM_BLOCO);
  // The version can be tested before unmasking because those two bytes are not masked.
  if (QD_LoadUInt16Le(bloco + kPosVersao) != ASSINATURA_VERSAO) return ASSINATURA_ERRO_VERSAO;
  AplicaMascaraXor(bloco, kTamMarca, d, kTamMarca);
  // Fields and signature share one run of the mask that starts at d[0] for offset 34, so the
  // signature at offset 192 begins with d[30] (158 mod 64). Splitting this call at the signature
  // would need that shift.
  AplicaMascaraXor(bloco + kPosCampos, kPosMarcaFim - kPosCampos, d, 64);
  AplicaMascaraXor(bloco + kPosMarcaFim, kTamMarca, d + 32, kTamMarca);

  int r = RecuperaChavePublicaAssinatura(chave_mascarada, tabela, chave);
  if (r != 0) return r;
  uint8_t h[64];
  if (!DigestConteudo(arquivo, tamanho, static_cast<size_t>(pos), bloco, h))
    return ASSINATURA_ERRO_CONFERE;
  ChaveRSA rsa;
  IniciaChaveRSA(&rsa);
  r = DefineChavePublicaRSA(&rsa, chave + kPosModulo, kTamModulo, chave + kPosExpoente,
                            kTamExpoente);
  // The modulus must be exactly 128 bytes, the length of the signature field. Both branches go on
  // to the release of `rsa` below.
  if (r != 0 || TamanhoChaveRSA(&rsa) != kTamModulo) {
    r = ASSINATURA_ERRO_CHAVE;
  } else {
    r = VerificaAssinaturaRSA(&rsa, h, sizeof h, bloco + kPosAssinatura, kTamAssinatura) == 0
            ? 0
            : ASSINATURA_ERRO_CONFERE;
  }
  LiberaChaveRSA(&rsa);
  if (r == 0) PreencheInfo(info, bloco);
  return r;
}

}  // namespace

extern "C" {

int VerificaAssinaturaComChave(const uint8_t *arquivo, size_t tamanho, InfoAssinatura *info,
                               const uint8_t chave_mascarada[ASSINATURA_TAM_CHAVE],
                               const uint8_t tabela[ASSINATURA_TAM_TABELA]) {
  if (arquivo == nullptr || chave_mascarada == nullptr || tabela == nullptr)
    return ASSINATURA_ERRO_SEM_BLOCO;
  // From here on there is a single exit, so each successful open is matched by a close, whatever
  // the check returns.
  if (AbreHeapCripto() != 0) return ASSINATURA_ERRO_HEAP;
  uint8_t *bloco = static_cast<uint8_t *>(AlocaHeapCripto(ASSINATURA_TAM_BLOCO));
  uint8_t *chave = static_cast<uint8_t *>(AlocaHeapCripto(ASSINATURA_TAM_CHAVE));
  int r = bloco != nullptr && chave != nullptr
              ? Verifica(arquivo, tamanho, info, chave_mascarada, tabela, bloco, chave)
              : ASSINATURA_ERRO_MEMORIA;
  // Both blocks are wiped as they go back.
  LiberaHeapCripto(chave);
  LiberaHeapCripto(bloco);
  FechaHeapCripto();
  return r;
}

int VerificaAssinaturaConteudo(const uint8_t *arquivo, size_t tamanho, InfoAssinatura *info) {
  return VerificaAssinaturaComChave(arquivo, tamanho, info, kChavePublicaAssinaturaMascarada,
                                    kTabelaChaveAssinatura);
}

int VerificaAssinaturaArquivo(const char *caminho, InfoAssinatura *info) {
  int fd = -1;
  if (caminho == nullptr || PLAT_PathOpen(caminho, O_RDONLY, 0, &fd) != 0)
    return ASSINATURA_ERRO_ABERTURA;
  void *dados = nullptr;
  size_t tamanho = 0;
  // The descriptor is closed before the status is examined, so no outcome leaves it open. An empty
  // file reads without error but is then refused with the size result.
  QD_STATUS s = QD_ReadFileWhole(fd, kMaxArquivo, &dados, &tamanho);
  FechaArquivoAberto(fd);
  int r;
  if (s == QD_ENOMEM)
    r = ASSINATURA_ERRO_MEMORIA;
  else if (s == QD_EFBIG)
    r = ASSINATURA_ERRO_TAMANHO;
  else if (s != 0)
    r = ASSINATURA_ERRO_LEITURA;
  else if (tamanho == 0)
    r = ASSINATURA_ERRO_TAMANHO;
  else
    r = VerificaAssinaturaConteudo(static_cast<const uint8_t *>(dados), tamanho, info);
  QD_MemFree(dados);
  return r;
}

}  // extern "C"
