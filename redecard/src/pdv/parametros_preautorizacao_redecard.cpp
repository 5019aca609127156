// parametros_preautorizacao_redecard: the pre-authorisation builders (see the header).
#include "parametros_preautorizacao_redecard.h"

#include <stdlib.h>
#include <string.h>

#include "campospdv.h"
#include "campos_redecard.h"
#include "parametros_estorno_redecard.h"
#include "passos_parametro_redecard.h"
#include "registros_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Fills the shared transaction data of a pre-authorisation from the fields of the request,
// refusing at the first one that fails its check, and then runs the common steps through
// ExecutaPassosParametro, steered by a zeroed PassosParametro in which each builder sets only what
// it needs. The fields are positional: every ProximoCampo moves the reader on, so the order of the
// calls is the request's layout and cannot be changed freely. The dispatcher of code 18 consumes
// the type field and hands the same reader to types '0', '3' and '5'.
constexpr size_t kPosPreAutorizacao = 50;          // T[50]: pre-authorisation capture
constexpr size_t kPosPreAutorizacaoParcelada = 51; // T[51]: in instalments
constexpr size_t kTamTrilha = 20;                  // a card field this long is a track


// The 7 bytes copied are the six digits and their terminator, so the processing code can be used
// as a string.
void DefineTipo(DadosTrnPdv *d, uint8_t codigo) {
  d->codigoTrn = codigo;
  memcpy(d->codigoProcessamento, "003000", 7);
}

// The first 9 characters of a field as the second value.
void LeSegundoValor9(DadosTrnPdv *d, const char *campo) {
  snprintf(d->segundoValor, sizeof d->segundoValor, "%.9s", campo);
}

// Only a field longer than 4 characters is refused: "12345" fails, while "1225" and an empty field
// go on to GuardaValidadeMmaa. A bound of 5 is enough for strnlen to tell.
int LeValidade(DadosTrnPdv *d, const char *campo, char *texto, char *codigo) {
  if (strnlen(campo, 5) > 4) {
    RecusaParametro(texto, codigo, "Data invalida", "S4");
    return 0;
  }
  GuardaValidadeMmaa(campo, d);
  return 1;
}

// The card field of a pre-authorisation: a track from 20 characters on, else a typed number.
int LeCartaoPre(ContextoRedecard *ctx, const char *campo, bool *digitado, char *texto, char *codigo) {
  *digitado = strlen(campo) < kTamTrilha;
  if (*digitado) return LeCartaoDigitado(ctx, campo, texto, codigo);
  return LeCartaoTrilha(ctx, campo, texto, codigo);
}

// The security rule of a pre-authorisation by the entry mode it will carry: 1 for a card read
// ("02", "05", "80"), else 2.
int RegraPorModo(const DadosTrnPdv *d, bool digitado) {
  // With a chip present the mode already in the data decides and `digitado` is ignored; otherwise
  // the mode is derived. Chip data with "051" gives 1 because two characters are compared, and a
  // typed number without chip is "01" and gives 2.
  const bool chip = d->chipPresente || d->dpchipPresente;
  const char *modo = chip ? d->modoEntrada : digitado ? "01" : "02";
  return strncmp(modo, "02", 2) == 0 || strncmp(modo, "05", 2) == 0 || strncmp(modo, "80", 2) == 0 ? 1 : 2;
}

int Tipo0(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  // Here only '0' refuses; type '3' is stricter and demands '1' in its position.
  if (PosicaoTerminal(TerminalParametro(ctx), kPosPreAutorizacao) == '0') {
    RecusaParametro(texto, codigo, "Operacao nao permitida", "S4");
    return 0;
  }
  bool digitado = false;
  if (!LeCartaoPre(ctx, ProximoCampo(l), &digitado, texto, codigo)) return 0;
  // The code can be set only after the card is read, since the field's length decides it: 20
  // characters give 16, 19 give 17.
  DefineTipo(d, digitado ? 17 : 16);
  if (!LeValidade(d, ProximoCampo(l), texto, codigo)) return 0;
  if (!LeValorParametro(ProximoCampo(l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(l));
  // Taken before the second value is read, so the position passed to the steps still includes that
  // field; ObtemParmPreAutorizacao takes it after.
  const char *inicioCtah = PosicaoLeitor(l);
  LeSegundoValor9(d, ProximoCampo(l));
  PassosParametro p{};
  p.digitado = digitado;
  p.tipoRange = '0';
  p.regraSeguranca = RegraPorModo(d, digitado);
  p.tipoExigeChip = '0';
  p.periferico = 1;
  p.modoBandeira = 1;
  p.inicioCtah = inicioCtah;
  p.codigoTemplate = 18;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  // The instalments come from a tagged value looked up in the whole request, not from the reader,
  // and only once the steps have succeeded. Without the tag the field keeps what it had, and an
  // unsuitable value does not refuse the transaction.
  if (ctx->layout->leParcelasPreAutorizacao)
    if (const char *v = BuscaParametroPdv("NPARC:", nullptr, ctx->areas.requisicao))
      CopiaCampoLimitado(v, 0, 2, d->parcelas);
  return 1;
}

int Tipo3(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefineTipo(d, 25);
  bool digitado = false;
  if (!LeCartaoPre(ctx, ProximoCampo(l), &digitado, texto, codigo)) return 0;
  // Read for every card, even when a track supplies the expiry, so that the amount is still the
  // next field.
  const char *validade = ProximoCampo(l);
  if (digitado || CartaoCifrado666(ctx)) {
    if (!LeValidade(d, validade, texto, codigo)) return 0;
  } else if (const char *igual = strchr(d->cartao, '=')) {
    snprintf(d->validade, sizeof d->validade, "%.4s", igual + 1);
  }
  if (!LeValorParametro(ProximoCampo(l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(l));
  memcpy(d->codigoAutorizacao, "000000", 7);
  // Counting the type as field 1, the PIN block was field 5. Fields 6 to 8 are dropped so that the
  // next read is field 9, the second value; field 10 is dropped below and field 11 holds the
  // instalments.
  for (int i = 6; i <= 8; ++i) ProximoCampo(l);
  LeSegundoValor9(d, ProximoCampo(l));
  ProximoCampo(l);
  const char *inicioCtah = PosicaoLeitor(l);
  if (!CopiaCampoLimitado(ProximoCampo(l), 0, 2, d->parcelas)) {
    RecusaParametro(texto, codigo, "Num.Parc. invalido", "S4");
    return 0;
  }
  // An empty field counts as 0, so "", "0" and "1" are checked against T[50], and "2" upwards
  // against T[51].
  const bool parcelada = atoi(d->parcelas) >= 2;
  if (PosicaoTerminal(TerminalParametro(ctx), parcelada ? kPosPreAutorizacaoParcelada : kPosPreAutorizacao) != '1') {
    // The trace tells which of the two captures is disabled; the refusal text is the same for
    // both.
    AuditErroRedecard("ObtemParmPreAutorizacaoTipo_3", "%s",
                      parcelada ? "Captura preaut. parcelada nao habilitada"
                                : "Captura preaut. a vista nao habilitada");
    RecusaParametro(texto, codigo, "Operacao nao permitida", "S4");
    return 0;
  }
  PassosParametro p{};
  p.digitado = digitado;
  p.tipoRange = '0';
  p.regraSeguranca = -1;
  p.tipoExigeChip = '0';
  p.periferico = 1;
  p.modoBandeira = 1;
  p.inicioCtah = inicioCtah;
  p.codigoTemplate = 25;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

// Type '5', the establishment's pre-authorisation: only the range and issuer must exist.
int Tipo5(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefineTipo(d, 28);
  if (!LeCartaoDigitado(ctx, ProximoCampo(l), texto, codigo)) return 0;
  if (!LeValidade(d, ProximoCampo(l), texto, codigo)) return 0;
  if (!LeValorParametro(ProximoCampo(l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  char estabelecimento[16], captura[9];
  // Both this code and the capture code below are mandatory, with 1 to 15 and 1 to 8 characters;
  // each buffer has one more byte for the terminator.
  if (!CopiaCampoLimitado(ProximoCampo(l), 1, 15, estabelecimento)) {
    RecusaParametro(texto, codigo, "Cod.estab inval.", "S4");
    return 0;
  }
  if (!CopiaCampoLimitado(ProximoCampo(l), 1, 8, captura)) {
    RecusaParametro(texto, codigo, "Cod.Captur. Invalido", "S4");
    return 0;
  }
  // This type keeps up to 12 characters of the second value, where the others keep 9; a longer
  // field is cut, not refused.
  snprintf(d->segundoValor, sizeof d->segundoValor, "%.12s", ProximoCampo(l));
  PassosParametro p{};
  p.digitado = 1;
  p.modoEntrada = MODO_ENTRADA_FIXO;
  p.tipoRange = '0';
  p.regraSeguranca = -1;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

}  // namespace

// The amount comes before the card here, the reverse of the typed builder, and no expiry field is
// read.
int ObtemParmPreAutorizacao(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefineTipo(d, 16);
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(&l));
  LeSegundoValor9(d, ProximoCampo(&l));
  // Copied into the log record before the steps run, so DefineTipo must already have set the
  // processing code.
  memcpy(CampoRegLog(&ctx->areas.regLog, RLR_PROCESSAMENTO), d->codigoProcessamento, RLR_PROCESSAMENTO_TAM);
  PassosParametro p{};
  p.tipoRange = '0';
  p.textoSemIssuer = "Transacao invalida";
  p.tipoExigeChip = '0';
  p.modoBandeira = 1;
  p.inicioCtah = PosicaoLeitor(&l);
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int ObtemParamPreAutorizacaoDigitada(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefineTipo(d, 17);
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  if (!LeCartaoDigitado(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  GuardaValidadeMmaa(ProximoCampo(&l), d);
  LeSegundoValor9(d, ProximoCampo(&l));
  PassosParametro p{};
  p.digitado = 1;
  p.tipoRange = '0';
  // The same rule that RegraPorModo gives a typed number without chip; here it is fixed because
  // the card is always typed.
  p.regraSeguranca = 2;
  p.inicioCtah = PosicaoLeitor(&l);
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int ObtemParmPreAutorizacaoTipo(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  // Only the first character selects the type, and an empty field ends in the default refusal. The
  // builders of '2' and '4' receive just the context, not this reader's position.
  switch (ProximoCampo(&l)[0]) {
    case '0':
      return Tipo0(ctx, &l, texto, codigo);
    case '2':
      return ObtemParamEstornoPreAutorizacao(ctx, texto, codigo);
    case '3':
      return Tipo3(ctx, &l, texto, codigo);
    case '4':
      return ObtemParamEstornoConfirmacaoPre(ctx, texto, codigo);
    case '5':
      return Tipo5(ctx, &l, texto, codigo);
    default:
      RecusaParametro(texto, codigo, "Parametro invalido", "FF");
      return 0;
  }
}

int ObtemParamTrn63(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  LeitorCampos l;
  IniciaParametro(ctx, 63, "300010", &l);
  const char *operacao = ProximoCampo(&l);
  // The whole field is compared, so "12" is refused.
  if (strcmp(operacao, "1") != 0 && strcmp(operacao, "2") != 0) {
    RecusaParametro(texto, codigo, "Tipo operacao invalida", "S4");
    return 0;
  }
  // Typed or read is told by the operation, not by the card's length; in both cases the card goes
  // through LeCartaoTrilha.
  const bool digitado = operacao[0] == '2';
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  // Written as soon as the amount is accepted, so the log record already has it if a later field
  // is refused.
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR, RLR_VALOR_TAM - 1, d->valor);
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  if (!CopiaCampoLimitado(ProximoCampo(&l), 0, 2, d->parcelas)) {
    RecusaParametro(texto, codigo, "Num.Parc. invalido", "S4");
    return 0;
  }
  GuardaPinBlock(ctx, ProximoCampo(&l));
  if (!LeValidade(d, ProximoCampo(&l), texto, codigo)) return 0;
  const char *segundo = ProximoCampo(&l);
  // The second value is optional: 1 to 9 characters are copied, while an empty or longer field
  // leaves it untouched without a refusal. Ten digits are therefore ignored, where LeSegundoValor9
  // would cut them.
  if (segundo[0] != '\0' && strnlen(segundo, 10) <= 9) CopiaCampoLimitado(segundo, 1, 9, d->segundoValor);
  PassosParametro p{};
  p.digitado = digitado;
  p.tipoRange = '0';
  p.tipoExigeChip = '0';
  p.modoBandeira = 1;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

}  // namespace redecard
