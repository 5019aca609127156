// parametros_venda_redecard: the credit sale builders (see the header).
#include "parametros_venda_redecard.h"

#include <stdlib.h>
#include <string.h>

#include "campospdv.h"
#include "campos_redecard.h"
#include "fininvest_redecard.h"
#include "limites_redecard.h"
#include "passos_parametro_redecard.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

// Builds the parameters of credit sales: card read, typed and in instalments. Each builder reads
// positional fields into the shared transaction data, then calls ExecutaPassosParametro with a
// VerificaCredito callback that applies the terminal, issuer and amount rules. The callbacks
// depend on ctx->issuerAtual and on the amount, so both must be set before they run. The first two
// builders start from a fixed transaction code, while the instalment one takes it from the plan
// table once plan and instalments are known.
constexpr size_t kPosCreditoVista = 44;      // T[44]: credit sales enabled
constexpr size_t kPosLimiteCredito = 211;    // T[211]-T[223]: credit sale amount

// `processamento` must hold six characters, as 7 bytes are copied to include the terminator. The
// code is stored twice, as a number and as the character of the same value.
void DefineTipo(DadosTrnPdv *d, uint8_t codigo, const char *processamento) {
  d->codigoTrn = codigo;
  d->tipoTransacao = static_cast<char>(codigo);
  memcpy(d->codigoProcessamento, processamento, 7);
}

// Instalments of at most 2 characters; above 1 the sale goes as "003010".
int LeParcelasCredito(DadosTrnPdv *d, const char *campo, char *texto, char *codigo) {
  if (!CopiaCampoLimitado(campo, 0, 2, d->parcelas)) {
    RecusaParametro(texto, codigo, "Num.Parc. invalido", "S4");
    return 0;
  }
  // Must run after DefineTipo, which would put "003000" back. "3" gives "003010", while "", "0"
  // and "1" keep the code already set.
  if (atoi(d->parcelas) > 1) memcpy(d->codigoProcessamento, "003010", 7);
  return 1;
}

int LeTaxaEmbarque(DadosTrnPdv *d, const char *campo, char *texto, char *codigo) {
  // An empty fee is accepted; only more than 12 characters refuse.
  if (CopiaCampoLimitado(campo, 0, 12, d->taxaEmbarque)) return 1;
  RecusaParametro(texto, codigo, "Valor taxa invalido", "S4");
  return 0;
}

// A private-label card is a credit sale only through the private-label conversion.
int PrivateLabelAceito(const ContextoRedecard *ctx, char *texto, char *codigo) {
  // An issuer without the private-label flag passes at once; the conversion setting matters only
  // for one that has it.
  if (!FlagIssuer(ctx->issuerAtual, ISSUER_PRIVATE_LABEL) || LeConverteCreditoEmFininvest(ctx)) return 1;
  RecusaParametro(texto, codigo, "Rede nao habilitada", "FF");
  return 0;
}

int LimiteCredito(const ContextoRedecard *ctx, char *texto, char *codigo) {
  if (ValorNoLimiteTerminal(ctx, ctx->dados.valor, kPosLimiteCredito)) return 1;
  RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
  return 0;
}


// The order decides which refusal the terminal sees: the disabled sale first, then private label,
// then the limit. The && stops at the first failure, so a later check cannot overwrite its text
// and code.
int VerificaCreditoVista(ContextoRedecard *ctx, const void *, char *texto, char *codigo) {
  if (PosicaoTerminal(TerminalParametro(ctx), kPosCreditoVista) != '1') {
    RecusaParametro(texto, codigo, "Trans. nao habilitada", "FF");
    return 0;
  }
  return PrivateLabelAceito(ctx, texto, codigo) && LimiteCredito(ctx, texto, codigo);
}

// T[44] is not consulted for a typed sale; the issuer's own flag must allow typing instead.
int VerificaCreditoDigitado(ContextoRedecard *ctx, const void *, char *texto, char *codigo) {
  if (!PrivateLabelAceito(ctx, texto, codigo)) return 0;
  if (!FlagIssuer(ctx->issuerAtual, ISSUER_DIGITADO)) {
    RecusaParametro(texto, codigo, "Trans. nao habilitada", "FF");
    return 0;
  }
  return LimiteCredito(ctx, texto, codigo);
}

int VerificaCreditoParcelado(ContextoRedecard *ctx, const void *, char *texto, char *codigo) {
  if (!PrivateLabelAceito(ctx, texto, codigo)) return 0;
  const int conversao = LeConverteCreditoEmFininvest(ctx);
  const char *terminal = TerminalParametro(ctx);
  const char *issuer = ctx->issuerAtual->texto;
  // Unlike the other two checks, the limit here also depends on the issuer's record and on whether
  // the sale is converted.
  if (!ConsisteLimiteValorTrn(&ctx->dados, terminal, issuer, conversao)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  const EmpresaRedecard *e = ctx->empresaAtual;
  // The company may have no configuration, which leaves the block null. The local rules are then
  // passed as off even when the general switch is on, so that flag is true only with a block to
  // read.
  const char *bloco = e->config != nullptr ? e->config->paramCreditoLocal : nullptr;
  return ConsisteNumeroParcelas(&ctx->dados, terminal, issuer, conversao,
                                ctx->geral.habilitaConfigLocal && bloco != nullptr, bloco, texto, codigo);
}

// The plan types: kind and processing code with 2 or more instalments, then with 0 or 1; the
// kind of a typed card follows the card-read one by 1 (48 -> 50 by 2).
struct LinhaPlano {
  char plano;
  uint8_t lidoParcelado, digitadoParcelado;
  const char *processamentoParcelado;
  uint8_t lidoVista, digitadoVista;
  const char *processamentoVista;
};
// Plans '2' and '4' keep the same codes whatever the instalments. When typed, 48 and 49 become 50
// and 51, while 56, 59 and 61 become 57, 60 and 62. A new plan also needs its letter in the list
// that CreditoParceladoCampos accepts.
constexpr LinhaPlano kPlanos[] = {
    {'1', 56, 57, "003800", 48, 50, "003000"}, {'3', 56, 57, "003800", 48, 50, "003000"},
    {'2', 48, 50, "003000", 48, 50, "003000"}, {'4', 48, 50, "003000", 48, 50, "003000"},
    {'6', 59, 60, "003900", 49, 51, "003009"}, {'7', 61, 62, "003009", 49, 51, "003009"},
};

}  // namespace

// Plan '6' typed with 3 instalments gives 60 and "003900"; with 1 instalment it gives 51 and
// "003009". A plan not in the table, such as '5', returns 0 and leaves both outputs untouched. The
// processing code returned points to a constant string, so the caller does not free it.
int CodigoTrnPorPlano(char plano, int parcelas, int digitado, uint8_t *codigoTrn,
                      const char **processamento) {
  for (const LinhaPlano &l : kPlanos) {
    if (l.plano != plano) continue;
    const bool parcelado = parcelas >= 2;
    *codigoTrn = parcelado ? (digitado ? l.digitadoParcelado : l.lidoParcelado)
                           : (digitado ? l.digitadoVista : l.lidoVista);
    *processamento = parcelado ? l.processamentoParcelado : l.processamentoVista;
    return 1;
  }
  return 0;
}

int ObtemParamCreditoVista(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefineTipo(d, 48, "003000");
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeParcelasCredito(d, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeTaxaEmbarque(d, ProximoCampo(&l), texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(&l));
  // Copied only after the instalments are read, since they may have turned the processing code
  // into "003010".
  memcpy(CampoRegLog(&ctx->areas.regLog, RLR_PROCESSAMENTO), d->codigoProcessamento, RLR_PROCESSAMENTO_TAM);
  PassosParametro p{};
  p.tipoRange = '0';
  p.textoSemIssuer = "Transacao invalida";
  p.verificaMembro = VerificaCreditoVista;
  p.tipoExigeChip = '0';
  p.conversaoFininvest = 1;
  p.modoBandeira = 1;
  p.inicioCtah = PosicaoLeitor(&l);
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int ObtemParamCreditoDigitado(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  // Code 50 stays even for a sale in instalments; LeParcelasCredito changes only the processing
  // code.
  DefineTipo(d, 50, "003000");
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  if (!LeCartaoDigitado(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  GuardaValidadeMmaa(ProximoCampo(&l), d);
  if (!LeParcelasCredito(d, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeTaxaEmbarque(d, ProximoCampo(&l), texto, codigo)) return 0;
  PassosParametro p{};
  p.digitado = 1;
  p.modoEntrada = MODO_ENTRADA_DIGITADO_79;
  p.tipoRange = '0';
  p.verificaMembro = VerificaCreditoDigitado;
  p.regraSeguranca = 2;
  p.conversaoFininvest = 1;
  p.modoBandeira = 1;
  p.inicioCtah = PosicaoLeitor(&l);
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

// Starts a reader at the request's fields and leaves the rest to CreditoParceladoCampos, which
// continues from whatever position its caller's reader has.
int ObtemParamCreditoParcelado(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  return CreditoParceladoCampos(ctx, &l, texto, codigo);
}

int CreditoParceladoCampos(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  const void *msg = ctx->areas.requisicao;
  LeitorCampos &l = *leitor;
  const char *operacao = ProximoCampo(&l);
  // The length test is needed as well: strchr also finds the terminator, so an empty field would
  // otherwise be accepted as an operation.
  if (strlen(operacao) != 1 || strchr("129", operacao[0]) == nullptr) {
    RecusaParametro(texto, codigo, "Tipo operacao invalida", "S4");
    return 0;
  }
  // Operations "2" and "9" are both handled as typed.
  const bool digitado = operacao[0] != '1';
  const char *plano = ProximoCampo(&l);
  // These letters must all have a row in kPlanos. The result of CodigoTrnPorPlano is not tested
  // below, and a plan without a row would leave DefineTipo copying from a null pointer.
  if (strlen(plano) != 1 || strchr("123467", plano[0]) == nullptr) {
    RecusaParametro(texto, codigo, "Transacao invalida", "S2");
    return 0;
  }
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  // A zero amount such as "000" is refused here too, on top of what LeValorParametro checks.
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo) ||
      atoll(d->valor) == 0) {
    RecusaParametro(texto, codigo, "Valor Invalido", "S4");
    return 0;
  }
  // At least one character is required, whereas LeParcelasCredito accepts an empty field.
  if (!CopiaCampoLimitado(ProximoCampo(&l), 1, 2, d->parcelas)) {
    RecusaParametro(texto, codigo, "Num.Parc. invalido", "S4");
    return 0;
  }
  GravaParcelasRegLog(ctx, d->parcelas);
  if (!LeTaxaEmbarque(d, ProximoCampo(&l), texto, codigo)) return 0;
  // The expiry field is there for every card, but only a typed or "666" card fills it.
  const char *validade = ProximoCampo(&l);
  // A card under 20 characters is a typed number and needs an expiry of exactly 4 characters. For
  // a track the field has been consumed, but its content is not checked.
  if (strlen(d->cartao) < 20 || CartaoCifrado666(ctx)) {
    if (strlen(validade) != 4) {
      RecusaParametro(texto, codigo, "Data invalida", "S4");
      return 0;
    }
    GuardaValidadeMmaa(validade, d);
  }
  if (!CopiaCampoLimitado(ProximoCampo(&l), 0, 6, d->taxaJuros)) {
    RecusaParametro(texto, codigo, "Juros invalido", "S4");
    return 0;
  }
  if (!CopiaCampoLimitado(ProximoCampo(&l), 0, 12, d->valorParcela)) {
    RecusaParametro(texto, codigo, "Valor parcela invalido", "S4");
    return 0;
  }
  // Only operation "1" has a PIN field. Reading one for a typed sale would swallow the next field
  // and move the position passed on in inicioCtah.
  if (!digitado) GuardaPinBlock(ctx, ProximoCampo(&l));

  uint8_t codigoTrn = 0;
  const char *processamento = nullptr;
  CodigoTrnPorPlano(plano[0], atoi(d->parcelas), digitado, &codigoTrn, &processamento);
  DefineTipo(d, codigoTrn, processamento);
  // Needs the amount and the fee already read, and comes before the steps so that the limit check
  // works on the data it leaves.
  if (!DescontaTaxaEmbarque(msg, d)) {
    RecusaParametro(texto, codigo, "Valor taxa invalido", "S4");
    return 0;
  }
  PassosParametro p{};
  p.digitado = digitado;
  p.modoEntrada = digitado ? MODO_ENTRADA_DIGITADO_79 : MODO_ENTRADA_CHIP;
  p.tipoRange = '0';
  p.verificaMembro = VerificaCreditoParcelado;
  p.tipoExigeChip = '0';
  p.periferico = 1;
  p.conversaoFininvest = 1;
  p.modoBandeira = 1;
  p.inicioCtah = PosicaoLeitor(&l);
  p.codigoTemplate = 56;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  // The plan code is a tagged value, looked up only after the steps succeed. If it is absent the
  // field stays as it was, and a value of the wrong length does not refuse the sale.
  if (const char *v = BuscaParametroPdv("CPLANO:", nullptr, msg))
    CopiaCampoLimitado(v, 1, 2, d->codigoPlano);
  return 1;
}

}  // namespace redecard
