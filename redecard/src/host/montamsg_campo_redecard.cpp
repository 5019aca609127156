// The field writer of the Redecard builders: the engine's typed writer, with the track rule in
// front of it for bits 35 and 36, and bit 90's source-transaction text.
#include <string.h>

#include "comuns_redecard.h"
#include "campos_decimais.h"
#include "montamsg_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

namespace {

/* The track work buffer: a track of at most 44 characters and its NUL. */
constexpr uint32_t kTamanhoTrilha = 45;
constexpr uint32_t kMaxCartao = 19;
constexpr uint8_t kIndiceTrilha2 = 34;
constexpr uint8_t kCodigoAdvice = 130;
constexpr uint8_t kCodigoOffline = 131;

/* Wipes a buffer that held card data (a wipe the compiler keeps). */
struct Apagador {
  void *p;
  size_t n;
  ~Apagador() { explicit_bzero(p, n); }
};

/* The track without its start sentinel, cut at its end sentinel or at 0x04. */
void DelimitaTrilha(const char **valor, uint32_t *tamanho) {
  const char *p = *valor;
  uint32_t n = *tamanho;
  if (n > 0 && p[0] == ';') {
    ++p;
    --n;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] == '?' || p[i] == 0x04) {
      n = i;
      break;
    }
  *valor = p;
  *tamanho = n;
}

/* The expiry checks of an issuer that checks expiry: 0, 37, 35 or 16. */
int ConfereValidade(const char *trilha, uint32_t n) {
  const char *igual = static_cast<const char *>(memchr(trilha, '=', n));
  if (igual == nullptr) return ERRO_LEITURA_TARJA;
  const uint32_t pos = static_cast<uint32_t>(igual - trilha);
  if (n - pos < 5) return ERRO_DATA_INVALIDA;
  const char *yymm = igual + 1;
  uint64_t mes = 0;
  if (!LeDecimalFixo(yymm + 2, 2, &mes) || mes < 1 || mes > 12) return ERRO_DATA_INVALIDA;
  char data[5];
  memcpy(data, yymm, 4);
  data[4] = '\0';
  return ValidaDataVencimento(data) ? 0 : ERRO_CARTAO_VENCIDO;
}

/* The enciphered track 2 as it is sent: its first 'D' among characters 16 to 20 becomes the
 * separator, a final 'F' goes. Its length. */
uint32_t TrilhaCifradaEnviada(const char *cifrada, char *saida, uint32_t capacidade) {
  uint32_t n = static_cast<uint32_t>(strnlen(cifrada, capacidade));
  if (n >= capacidade) return capacidade; /* too long: refused by the caller */
  memcpy(saida, cifrada, n);
  for (uint32_t i = 16; i <= 20 && i < n; ++i)
    if (saida[i] == 'D') {
      saida[i] = '=';
      break;
    }
  if (n > 0 && saida[n - 1] == 'F') --n;
  return n;
}

int ComTrilha(IsoMontagem *m, const char *valor, uint32_t tamanho, uint8_t indice) {
  ContextoMontaRedecard *ctx = ContextoMonta(m);
  const uint8_t bit = static_cast<uint8_t>(indice + 1);
  DelimitaTrilha(&valor, &tamanho);
  if (ctx != nullptr && ctx->modulo != nullptr) {
    const uint8_t codigo = ctx->modulo->areas.regLog.bytes[RLR_CODIGO_TRN];
    if (codigo != kCodigoAdvice && codigo != kCodigoOffline &&
        FlagIssuer(ctx->modulo->issuerAtual, ISSUER_VALIDA_VENCIMENTO)) {
      const int st = ConfereValidade(valor, tamanho);
      if (st != 0) return st;
    }
  }
  char trilha[kTamanhoTrilha];
  char cifrada[kTamanhoTrilha];
  const Apagador apagaTrilha{trilha, sizeof trilha};
  const Apagador apagaCifrada{cifrada, sizeof cifrada};
  if (tamanho >= kTamanhoTrilha)
    return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, nullptr, 0);
  memcpy(trilha, valor, tamanho);
  trilha[tamanho] = '\0';
  const char *igual = static_cast<const char *>(memchr(trilha, '=', tamanho));
  const uint32_t cartao = igual != nullptr ? static_cast<uint32_t>(igual - trilha) : tamanho;
  if (cartao > kMaxCartao)
    return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, nullptr, 0);
  const char *enviada = trilha;
  uint32_t tamanhoEnviada = tamanho;
  if (ctx != nullptr && ctx->modulo != nullptr && indice == kIndiceTrilha2 &&
      ctx->modulo->dados.trilha2Cifrada[0] != '\0') {
    tamanhoEnviada = TrilhaCifradaEnviada(ctx->modulo->dados.trilha2Cifrada, cifrada,
                                          sizeof cifrada);
    if (tamanhoEnviada >= kTamanhoTrilha)
      return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, nullptr, 0);
    enviada = cifrada;
  }
  if (tamanhoEnviada > IsoMaximoCaracteres(&m->layout->campos[indice]))
    return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", bit, nullptr, 0);
  if (ctx != nullptr) {
    ctx->trilhaClara = trilha;
    ctx->tamanhoTrilhaClara = tamanho;
  }
  const int st = MontaCampoTipado(m, enviada, tamanhoEnviada, indice);
  if (ctx != nullptr) {
    ctx->trilhaClara = nullptr;
    ctx->tamanhoTrilhaClara = 0;
  }
  return st;
}

/* At most `largura` characters of the value into a fixed width: right-aligned with '0' in
 * front, or left-aligned with '0' behind. MontaCampoIso then checks that they are digits. */
void CopiaDireita(char *destino, const char *valor, uint32_t largura) {
  const uint32_t n = valor == nullptr ? 0 : static_cast<uint32_t>(strnlen(valor, largura));
  memset(destino, '0', largura - n);
  memcpy(destino + (largura - n), valor == nullptr ? "" : valor, n);
}
void CopiaEsquerda(char *destino, const char *valor, uint32_t largura) {
  const uint32_t n = valor == nullptr ? 0 : static_cast<uint32_t>(strnlen(valor, largura));
  memcpy(destino, valor == nullptr ? "" : valor, n);
  memset(destino + n, '0', largura - n);
}

}  // namespace

int MontaCampoIso(IsoMontagem *m, const void *valor, uint32_t tamanho, uint8_t indice) {
  if (m == nullptr) return ISO_CAMPO_INDEFINIDO;
  if (indice < ISO_BITS && m->layout->campos[indice].classe == ISO_CLASSE_Z && valor != nullptr)
    return ComTrilha(m, static_cast<const char *>(valor), tamanho, indice);
  return MontaCampoTipado(m, valor, tamanho, indice);
}

void GuardaCartaoTrilhaRedecard(IsoMontagem *m, uint8_t, const char *valor, uint32_t tamanho) {
  ContextoMontaRedecard *ctx = ContextoMonta(m);
  /* The whole track as written: its text is the end of the message so far. */
  IsoMascaraCampo(m, m->saida + m->tamanho - tamanho, static_cast<uint16_t>(tamanho));
  if (ctx == nullptr || ctx->modulo == nullptr) return;
  const char *trilha = ctx->trilhaClara != nullptr ? ctx->trilhaClara : valor;
  const uint32_t n = ctx->trilhaClara != nullptr ? ctx->tamanhoTrilhaClara : tamanho;
  const char *igual = static_cast<const char *>(memchr(trilha, '=', n));
  uint32_t cartao = igual != nullptr ? static_cast<uint32_t>(igual - trilha) : n;
  if (cartao > kMaxCartao) cartao = kMaxCartao;
  memcpy(ctx->cartao, trilha, cartao);
  memset(ctx->cartao + cartao, 0, sizeof ctx->cartao - cartao);
  RegLogRedecard *log = &ctx->modulo->areas.regLog;
  GravaCampoRegLog(log, RLR_CARTAO, RLR_CARTAO_TAM, ctx->cartao);
  const RegIssuer *issuer = ctx->modulo->issuerAtual;
  char codigoIssuer[3] = {};
  if (issuer != nullptr) memcpy(codigoIssuer, issuer->texto + ISSUER_CODIGO, 2);
  MascaraNumeroCartao(CampoRegLog(log, RLR_CARTAO), codigoIssuer);
}

int MontaDadosTrnOrigem(IsoMontagem *m, uint8_t codigoOrigem, const char *modoEntradaOrigem,
                        const char *nsu, const char *data, const char *hora, uint8_t indice,
                        const char *adquirenteOrigem, const char *adquirenteAtual) {
  char texto[42];
  const char *mti = "0200";
  if (codigoOrigem == kCodigoOffline)
    mti = "0220";
  else if (modoEntradaOrigem != nullptr &&
           (strncmp(modoEntradaOrigem, "999", 3) == 0 || strncmp(modoEntradaOrigem, "910", 3) == 0))
    mti = "0209";
  memcpy(texto, mti, 4);
  CopiaDireita(texto + 4, nsu, 6);
  CopiaDireita(texto + 10, data, 4);
  CopiaDireita(texto + 14, hora, 6);
  CopiaEsquerda(texto + 20, adquirenteOrigem, 11);
  const bool mesmo = adquirenteAtual == nullptr || adquirenteOrigem == nullptr
                         ? adquirenteAtual == adquirenteOrigem
                         : strncmp(adquirenteAtual, adquirenteOrigem, 11) == 0;
  CopiaEsquerda(texto + 31, mesmo ? nullptr : adquirenteAtual, 11);
  return MontaCampoIso(m, texto, sizeof texto, indice);
}

}  // namespace redecard
