/*
 * Holds the card, track and text helpers that the transaction code shares: expiry and service
 * code, masking and comparing numbers, the choice of typed-card sending, and extraction from track
 * 1, EMV data and PDV fields. Results follow two conventions: the track checks return 0 for
 * success and an error code otherwise, while the yes/no functions return 1 for yes. Issuer
 * parameters are read by fixed position, so the issuer text must reach at least the highest
 * position used. ExtraiCartaoTrilha1 draws on the masking and expiry functions.
 */
#include "comuns_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "layout_redecard.h"
#include "mascara_cartao.h"
#include "qd_relogio.h"
#include "tlv.h"

namespace redecard {

int ValidaDataVencimento(const char *yymm) {
  // With the variable set to "ativo" every input is accepted, even null or malformed text, because
  // this test comes first.
  const char *ambiente = getenv("NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL");
  if (ambiente != nullptr && strcmp(ambiente, "ativo") == 0) return 1;
  if (yymm == nullptr || strnlen(yymm, 4) < 4 || !SoDigitos(yymm, 4)) return 0;
  uint64_t aa = 0, mm = 0;
  LeDecimalFixo(yymm, 2, &aa);
  LeDecimalFixo(yymm + 2, 2, &mm);
  const int ano = 2000 + static_cast<int>(aa);
  const int mes = static_cast<int>(mm);
  struct tm hoje;
  if (QD_RelogioLocal(&hoje) == nullptr) return 0;
  const int agora = (hoje.tm_year + 1900) * 100 + hoje.tm_mon + 1;
  // Compares YYYYMM numbers, so a card is good through its last month: "2512" becomes 202512 and
  // passes while the current value is 202512 or less. The month itself is not checked here.
  return ano * 100 + mes >= agora ? 1 : 0;
}

void MascaraNumeroCartao(char *cartao, const char *codigoIssuer) {
  if (cartao == nullptr) return;
  const size_t n = strlen(cartao);
  // Ten is the sum of the 6 and 4 passed below; a number this short is left as it came.
  if (n <= 10) return;
  // A 19-character number of issuer "19" ending in "000" is masked with a length of 12 instead of
  // its full length.
  if (n == 19 && codigoIssuer != nullptr && strncmp(codigoIssuer, "19", 2) == 0 &&
      memcmp(cartao + 16, "000", 3) == 0) {
    MascaraTrechoCartao(cartao, 12, 6, 0);
    return;
  }
  MascaraTrechoCartao(cartao, n, 6, 4);
}

// Needs 4 bytes in saida. The code sent by the PDV wins over the track, even when it has only one
// or two characters; with neither source the result is empty.
void ObtemCodigoServico(const char *codigoPdv, const char *cartao, char flagIssuer, char *saida) {
  if (saida == nullptr) return;
  saida[0] = '\0';
  if (codigoPdv != nullptr && codigoPdv[0] != '\0') {
    const size_t n = strnlen(codigoPdv, 3);
    memcpy(saida, codigoPdv, n);
    saida[n] = '\0';
    return;
  }
  const char *igual = cartao != nullptr ? strchr(cartao, '=') : nullptr;
  if (igual == nullptr) return;
  // The bounded length stops at the end of a short text, so the pointer never passes the
  // terminator.
  const char *depois = igual + 1 + strnlen(igual + 1, 4);  // past the YYMM
  // With the flag at '1', nine or fewer characters after the date mean the track's own code is not
  // used: "=2512201123" leaves "201123", six characters, and gives "101"; without the flag it
  // gives "201".
  if (flagIssuer == '1' && strnlen(depois, 10) <= 9) {
    memcpy(saida, "101", 4);
    return;
  }
  const size_t n = strnlen(depois, 3);
  memcpy(saida, depois, n);
  saida[n] = '\0';
}

int ServicoExigeSenha(const char *issuer, const char *codigoServico) {
  if (issuer == nullptr || issuer[29] == '0' || issuer[36] == '0') return 0;
  // The length test also protects the search below, since strchr finds the terminator too and a
  // two-character code would otherwise count as a match.
  if (codigoServico == nullptr || strnlen(codigoServico, 3) < 3) return 0;
  return strchr("0567", codigoServico[2]) != nullptr ? 1 : 0;
}

namespace {

bool ModoDigitado(const char *modo) {
  return modo != nullptr && (strncmp(modo, "011", 3) == 0 || strncmp(modo, "791", 3) == 0);
}

bool SempreDigitado(int codigo) {
  switch (codigo) {
    case 17:
    case 50:
    case 51:
    case 53:
    case 57:
    case 60:
    case 62:
      return true;
    default:
      return false;
  }
}

// Card bill payments (kind 71) and their refunds (72) exist only where the layout has them.
bool PagamentoCartao(const LayoutRedecard *layout, int codigo, bool comEstorno) {
  return layout != nullptr && layout->temPagamentoCartao && (codigo == 71 || (comEstorno && codigo == 72));
}

}  // namespace

// The request code picks the evidence: some codes are always typed, 27 looks at the entry mode of
// the original transaction, and card payments look at their own mode. Codes 25 and 160 to 175 go
// by length: a 16-digit number gives 1, a 37-character track gives 0.
int EnviaCartaoDigitado(const LayoutRedecard *layout, int codigoRequisicao, const char *modoEntrada,
                        const char *cartao, const char *modoEntradaOrigem) {
  if (SempreDigitado(codigoRequisicao)) return 1;
  if (codigoRequisicao == 27) return ModoDigitado(modoEntradaOrigem) ? 1 : 0;
  if (PagamentoCartao(layout, codigoRequisicao, false)) return ModoDigitado(modoEntrada) ? 1 : 0;
  if (codigoRequisicao == 25 || (codigoRequisicao >= 160 && codigoRequisicao <= 175))
    return cartao != nullptr && strnlen(cartao, 20) < 20 ? 1 : 0;
  return 0;
}

// No card is available here, so codes 25 and 160 to 175 go by the entry mode of the undone
// transaction. Only "011" counts, not "791", and kind 72 is included.
int EnviaCartaoDigitadoDesfazimento(const LayoutRedecard *layout, int codigoDesfeito,
                                    const char *modoEntradaDesfeito) {
  if (SempreDigitado(codigoDesfeito)) return 1;
  if (codigoDesfeito == 25 || (codigoDesfeito >= 160 && codigoDesfeito <= 175) ||
      PagamentoCartao(layout, codigoDesfeito, true))
    return modoEntradaDesfeito != nullptr && strncmp(modoEntradaDesfeito, "011", 3) == 0 ? 1 : 0;
  return 0;
}

int VerificaTrilhasCapturadas(const char *issuer, const DadosTrnPdv *dados) {
  if (issuer == nullptr || dados == nullptr) return ERRO_LEITURA_TARJA;
  if (issuer[25] == '0' && issuer[26] == '0') return ERRO_PARAM_TRILHAS;
  // A missing track 1 is an error when it was flagged or when the card field is empty too;
  // otherwise the card field is enough.
  if (dados->trilha1[0] == '\0' && (dados->flagTrilha1 || dados->cartao[0] == '\0'))
    return ERRO_LEITURA_TARJA;
  return 0;
}

int ExtraiCartaoTrilha1(const char *trilha1, const char *issuer, char *cartao,
                        RegLogRedecard *regLog) {
  if (trilha1 == nullptr) return ERRO_LEITURA_TARJA;
  const char *p = trilha1;
  // Skips a single leading format character, such as the 'B' of track 1.
  if (*p != '\0' && (*p < '0' || *p > '9')) ++p;
  char digitos[20];
  size_t n = 0;
  for (; n < 19 && p[n] != '\0' && p[n] != '^'; ++n) digitos[n] = p[n];
  digitos[n] = '\0';
  // The caller gets the clear number, in up to 20 bytes, before the local copy is masked for the
  // log; swapping the two steps would hand back a masked card. Both outputs are written even when
  // a date error follows.
  if (cartao != nullptr) memcpy(cartao, digitos, n + 1);
  if (regLog != nullptr) {
    MascaraNumeroCartao(digitos, nullptr);
    GravaCampoRegLog(regLog, RLR_CARTAO, RLR_CARTAO_TAM, digitos);
  }
  memset(digitos, 0, sizeof digitos);
  // Without '1' at this position the expiry date is not examined at all.
  if (issuer == nullptr || issuer[34] != '1') return 0;
  const char *primeiro = strchr(trilha1, '^');
  const char *segundo = primeiro != nullptr ? strchr(primeiro + 1, '^') : nullptr;
  if (segundo == nullptr) return ERRO_LEITURA_TARJA;
  if (strnlen(segundo + 1, 4) < 4 || !SoDigitos(segundo + 1, 4)) return ERRO_DATA_INVALIDA;
  uint64_t mes = 0;
  LeDecimalFixo(segundo + 3, 2, &mes);
  // Needed because ValidaDataVencimento accepts such a month: "2513" would become 202513 and pass
  // as later than 202512.
  if (mes < 1 || mes > 12) return ERRO_DATA_INVALIDA;
  char yymm[5];
  memcpy(yymm, segundo + 1, 4);
  yymm[4] = '\0';
  return ValidaDataVencimento(yymm) ? 0 : ERRO_CARTAO_VENCIDO;
}

uint32_t ExtraiTagEmvHex(const char *hex, uint32_t tag, char *saida, size_t tamanho) {
  if (saida != nullptr && tamanho > 0) saida[0] = '\0';
  if (hex == nullptr || saida == nullptr) return 0;
  const size_t n = strnlen(hex, 800);
  // A text of 800 characters or more is refused, not cut.
  if (n >= 800) return 0;
  ElementoTlv e;
  if (LocalizaTagTlvHex(hex, tag, &e) != 0) return 0;
  // The value must lie inside the text and leave room for the terminator; a value that does not
  // fit gives 0 and an empty output, never a partial one.
  if (e.inicioValor + e.tamanhoValor > n || e.tamanhoValor >= tamanho) return 0;
  memcpy(saida, hex + e.inicioValor, e.tamanhoValor);
  saida[e.tamanhoValor] = '\0';
  return e.tamanhoValor;
}

// Writes month, day, hour, minute and second as 10 digits plus the terminator, or ten zeros if the
// conversion fails.
void ObtemDataHoraGmt(char *saida) {
  if (saida == nullptr) return;
  const time_t agora = static_cast<time_t>(QD_RelogioSegundos());
  struct tm t;
  if (gmtime_r(&agora, &t) == nullptr) {
    memcpy(saida, "0000000000", 11);
    return;
  }
  const auto dois = [](int v) { return static_cast<unsigned>(v) % 100u; };
  snprintf(saida, 11, "%02u%02u%02u%02u%02u", dois(t.tm_mon + 1), dois(t.tm_mday),
           dois(t.tm_hour), dois(t.tm_min), dois(t.tm_sec));
}

int ComparaNumeroCartao(const LayoutRedecard *layout, const char *texto, const char *armazenado,
                        char indicadorCriptografia) {
  // Comes before the null test, so for such a layout the comparison succeeds whatever the texts
  // are.
  if (indicadorCriptografia == '6' && layout != nullptr && layout->temCartaoCifradoSeis) return 1;
  if (texto == nullptr || armazenado == nullptr) return 0;
  const size_t n = strlen(texto);
  if (n != strlen(armazenado)) return 0;
  // Only the stored number may carry '*': "50**34" matches "501234" but not "511234".
  for (size_t i = 0; i < n; ++i)
    if (armazenado[i] != '*' && armazenado[i] != texto[i]) return 0;
  return 1;
}

int EstabelecimentoValido(const char *numero) {
  constexpr size_t kTamanho = 15;
  if (numero == nullptr || strnlen(numero, kTamanho + 1) != kTamanho) return 0;
  // Refuses a number made wholly of zeros or wholly of blanks; other characters are not examined.
  return strspn(numero, "0") != kTamanho && strspn(numero, " ") != kTamanho ? 1 : 0;
}

int VerificaBinEspecial(const char *cartao, const TabelaRedecard *binsEspeciais) {
  if (cartao == nullptr || binsEspeciais == nullptr || binsEspeciais->registros == nullptr ||
      strnlen(cartao, TAM_BIN_ESPECIAL) < TAM_BIN_ESPECIAL)
    return 0;
  for (uint32_t i = 0; i < binsEspeciais->quantidade; ++i)
    if (memcmp(RegistroTabela(binsEspeciais, i), cartao, TAM_BIN_ESPECIAL) == 0) return 1;
  return 0;
}

// Digits that do not fit are dropped, with one byte kept for the terminator; a null text gives an
// empty result.
void ExtraiDigitos(const char *texto, char *saida, size_t tamanho) {
  if (saida == nullptr || tamanho == 0) return;
  size_t n = 0;
  for (; texto != nullptr && *texto != '\0' && n + 1 < tamanho; ++texto)
    if (*texto >= '0' && *texto <= '9') saida[n++] = *texto;
  saida[n] = '\0';
}

// Skips one leading 0x04 and stops at the next, so 0x04 "ABC" 0x04 "DE" gives "ABC" and 3. A field
// longer than maximo gives 0 and an empty output, and saida needs maximo + 1 bytes.
size_t ExtraiCampoPdv(const char *campo, char *saida, size_t maximo) {
  if (saida != nullptr) saida[0] = '\0';
  if (campo == nullptr || saida == nullptr) return 0;
  if (*campo == 0x04) ++campo;
  const size_t n = strcspn(campo, "\x04");
  if (n == 0 || n > maximo) return 0;
  memcpy(saida, campo, n);
  saida[n] = '\0';
  return n;
}

}  // namespace redecard
