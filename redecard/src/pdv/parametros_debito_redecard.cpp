// parametros_debito_redecard: the debit sale builder (see the header).
#include "parametros_debito_redecard.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "campospdv.h"
#include "campos_redecard.h"
#include "cartao_redecard.h"
#include "classes_caracteres.h"
#include "data_redecard.h"
#include "passos_parametro_redecard.h"
#include "registros_redecard.h"
#include "texto_redecard.h"
#include "consistencias_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// These are offsets from the start of the terminal record. VerificaCdc reads the instalment ones
// as two 2-character numbers, minimum then maximum; the limit ones are handed to
// ValorNoLimiteTerminal as they stand.
constexpr size_t kPosVoucher = 42;          // T[42]: voucher sales enabled
constexpr size_t kPosLimiteVoucher = 427;   // T[427]-T[439]
constexpr size_t kPosLimiteDebito = 355;    // T[355]-T[367]
constexpr size_t kPosLimiteSaque = 159;     // T[159-162]: withdrawal limit, whole currency
constexpr size_t kPosLimiteCompraSaque = 579;  // T[579]-T[591]: purchase with withdrawal
constexpr size_t kPosLimitePreDatado = 403;  // T[403]-T[415]
constexpr size_t kPosLimiteCdc = 451;       // T[451]-T[463]
constexpr size_t kPosParcelasCdc = 203;     // T[203-204]-T[205-206]
constexpr size_t kPosLimite39 = 475;        // T[475]-T[487]
constexpr size_t kPosParcelas39 = 207;      // T[207-208]-T[209-210]
// The largest amount of 12 digits. TrataCompreSaque compares its total with this before printing,
// because "%012llu" sets only a minimum width and would print a 13th digit.
constexpr uint64_t kMaximo12 = 999999999999ULL;


struct ArgDebito {
  const char *inicioItens;  // the tagged items after field 4
};

// Whether a "T:" value makes the sale a purchase with withdrawal: any value, or, in a layout
// without the withdrawal amount check, only 1 to 12 characters that read as a non-zero number.
bool SaqueContado(const LayoutRedecard *layout, const char *saque) {
  // Here even "000" counts, so the sale goes on to TrataCompreSaque and is refused there for a
  // zero withdrawal. In the other layouts the same "000" leaves an ordinary debit sale.
  if (!layout->saqueSoComValor) return true;
  const size_t n = strlen(saque);
  // strtoull stops at the first character that is no digit: "50A" reads as 50 and counts, "A50"
  // reads as 0 and does not.
  return n >= 1 && n <= 12 && strtoull(saque, nullptr, 10) != 0;
}

// The refusal of a withdrawal amount that cannot be sent: the layout's own text, else the
// general amount text.
const char *TextoSaqueInvalido(const LayoutRedecard *layout) {
  const char *t = ProcuraTextoPdv(layout->textosPdv, layout->quantidadeTextosPdv, "Valor Saque Inv.");
  return t != nullptr ? t : "Valor Invalido";
}

// The audit text goes only to the trace; the PDV gets the same general text and "FF" for a voucher
// and for a debit issuer. The 0 lets VerificaDebito return the call directly.
int RecusaHabilitacao(const char *audit, char *texto, char *codigo) {
  AuditErroRedecard("ObtemParamDebitoVista", "%s", audit);
  RecusaParametro(texto, codigo, "Operacao nao permitida", "FF");
  return 0;
}

// Run by ExecutaPassosParametro as the member check that DebitoVistaCampos sets. The voucher flag
// is tested first, so an issuer with both flags is handled as a voucher and never reaches the
// withdrawal or the debit limit.
int VerificaDebito(ContextoRedecard *ctx, const void *arg, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  const ArgDebito *a = static_cast<const ArgDebito *>(arg);
  const void *msg = ctx->areas.requisicao;
  if (FlagIssuer(ctx->issuerAtual, ISSUER_VOUCHER)) {
    if (PosicaoTerminal(TerminalParametro(ctx), kPosVoucher) != '1')
      return RecusaHabilitacao("Voucher nao habilitada", texto, codigo);
    if (!ValorNoLimiteTerminal(ctx, d->valor, kPosLimiteVoucher)) {
      RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
      return 0;
    }
    // Replaces the "002000" that DebitoVistaCampos wrote. The 7 bytes are the six digits and the
    // terminator.
    memcpy(d->codigoProcessamento, "183000", 7);
    d->areaProduto[1] = static_cast<char>(
        ObtemCodigoProdutoTrilha(ctx->issuerAtual->texto + ISSUER_CODIGO, d->cartao, CartaoCifrado666(ctx)));
    // Only the first character of the item is kept, and the local block on partial voucher
    // approval clears it instead. Without the item the field stays as it was.
    if (a->inicioItens != nullptr)
      if (const char *v = BuscaParametroPdv("VLDISP:", a->inicioItens, msg))
        d->saldoDisponivel = ctx->geral.bloqueioLocalAprovaParcialVoucher ? '\0' : v[0];
    return 1;
  }
  if (!FlagIssuer(ctx->issuerAtual, ISSUER_DEBITO))
    return RecusaHabilitacao("Debito nao habilitada", texto, codigo);
  char saque[64] = {};
  // The "T:" value is looked for in the whole request, not from the item position in arg. Once it
  // counts, the sale is held to the limits of TrataCompreSaque and returns before the plain debit
  // limit below.
  if (ObtemCampoT(msg, saque, sizeof saque) && SaqueContado(ctx->layout, saque)) {
    if (!TrataCompreSaque(ctx, saque, texto, codigo)) return 0;
    memcpy(d->codigoProcessamento, "090000", 7);
    return 1;
  }
  if (!ValorNoLimiteTerminal(ctx, d->valor, kPosLimiteDebito)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  return 1;
}

// A second value: kept when not empty and of at most 9 characters.
void LeSegundoValor(DadosTrnPdv *d, const char *campo) {
  // The count stops at 10, enough to tell that the field is too long. An empty or overlong value
  // is dropped without a refusal, and the sale goes on without it.
  const size_t n = strnlen(campo, 10);
  if (n > 0 && n <= 9) CopiaCampoLimitado(campo, 1, 9, d->segundoValor);
}

// The amount enters the log record as soon as it is read, so a refusal on a later field finds it
// already there.
int ValorDebito(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  if (!LeValorParametro(campo, 0, ctx->dados.valor, "Valor Invalido", texto, codigo)) return 0;
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR, RLR_VALOR_TAM - 1, ctx->dados.valor);
  return 1;
}

// The member check of the pre-dated debit. Amount and date are both refused with "S2", so only the
// text tells them apart.
int PreDatadoNoLimite(ContextoRedecard *ctx, const void *, char *texto, char *codigo) {
  if (!ValorNoLimiteTerminal(ctx, ctx->dados.valor, kPosLimitePreDatado)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  if (!DataPreDatadaValida(TerminalParametro(ctx), ctx->dados.dataPreDatada)) {
    RecusaParametro(texto, codigo, "Data pre fora do limite", "S2");
    return 0;
  }
  return 1;
}

// The limits of the CDC members: amount and instalment pairs of the terminal record, and for
// code 40 the issuer's CDC product.
struct RegrasCdc {
  // When set, the issuer needs both the product A flag and the debit flag.
  int exigeProduto;
  size_t posValor, posParcelas;
};
// The rules of 40 and 42 share the same limits and differ only in the product requirement. They
// are constants with static storage, so PassosCdc can pass their address on.
constexpr RegrasCdc kRegras40 = {1, kPosLimiteCdc, kPosParcelasCdc};
constexpr RegrasCdc kRegras42 = {0, kPosLimiteCdc, kPosParcelasCdc};
constexpr RegrasCdc kRegras39 = {0, kPosLimite39, kPosParcelas39};

// The member check shared by the three CDC builders; arg is the RegrasCdc chosen by the builder.
// The tests run in the order product, amount, instalments, and the first that fails gives the
// refusal.
int VerificaCdc(ContextoRedecard *ctx, const void *arg, char *texto, char *codigo) {
  const RegrasCdc *r = static_cast<const RegrasCdc *>(arg);
  if (r->exigeProduto &&
      !(FlagIssuer(ctx->issuerAtual, ISSUER_PRODUTO_A) && FlagIssuer(ctx->issuerAtual, ISSUER_DEBITO))) {
    RecusaParametro(texto, codigo, "Operacao nao permitida", "S2");
    return 0;
  }
  if (!ValorNoLimiteTerminal(ctx, ctx->dados.valor, r->posValor)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  const char *t = TerminalParametro(ctx);
  char minimo[3] = {}, maximo[3] = {};
  // The record must reach the end of both numbers, 207 characters for position 203, before they
  // are copied. With a shorter or absent record both limits go to ParcelasDentroDoLimite as empty
  // strings.
  if (t != nullptr && strnlen(t, r->posParcelas + 4) >= r->posParcelas + 4) {
    memcpy(minimo, t + r->posParcelas, 2);
    memcpy(maximo, t + r->posParcelas + 2, 2);
  }
  if (!ParcelasDentroDoLimite(ctx->dados.parcelas, minimo, maximo)) {
    RecusaParametro(texto, codigo, "Parcelas fora do limite", "S2");
    return 0;
  }
  return 1;
}

// Fields card, PIN block, down payment, instalments, first-instalment date and second value
// of the CDC members.
int LeCamposCdc(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  // Each ProximoCampo call moves the reader on, so the order of the calls is the order of the
  // fields in the request. Moving or dropping one would shift every later field.
  DadosTrnPdv *d = &ctx->dados;
  if (!LeCartaoTrilha(ctx, ProximoCampo(l), texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(l));
  // The down payment may be empty, as the minimum length is 0; more than 12 characters are
  // refused.
  if (!CopiaCampoLimitado(ProximoCampo(l), 0, 12, d->valorEntrada)) {
    RecusaParametro(texto, codigo, "Valor Entrada invalido", "S4");
    return 0;
  }
  char parcelas[3];
  if (!CopiaCampoLimitado(ProximoCampo(l), 1, 2, parcelas)) {
    RecusaParametro(texto, codigo, "Num.Parc. invalido", "S4");
    return 0;
  }
  // One digit goes right-aligned with a leading '0'.
  d->parcelas[0] = parcelas[1] == '\0' ? '0' : parcelas[0];
  // "5" has its terminator in parcelas[1] and becomes "05"; "12" is kept as it is.
  d->parcelas[1] = parcelas[1] == '\0' ? parcelas[0] : parcelas[1];
  d->parcelas[2] = '\0';
  const char *data = ProximoCampo(l);
  // Shorter dates are refused. A longer one is accepted, and only its first four characters are
  // used.
  if (strnlen(data, 4) < 4) {
    RecusaParametro(texto, codigo, "Data Parc. invalida", "S4");
    return 0;
  }
  // The two pairs change places: "2512" is stored as "1225".
  const char trocada[5] = {data[2], data[3], data[0], data[1], '\0'};
  memcpy(d->dataPrimeiraParcela, trocada, sizeof trocada);
  LeSegundoValor(d, ProximoCampo(l));
  return 1;
}

// The last step of the CDC builders, to be called once the fields are in ctx->dados, since
// VerificaCdc reads the amount and instalments from there. leRespostas is the inverse of the step
// flag, and only code 39 passes 0.
int PassosCdc(ContextoRedecard *ctx, char tipoRange, const RegrasCdc *regras, int leRespostas,
              char *texto, char *codigo) {
  PassosParametro p{};
  p.tipoRange = tipoRange;
  p.verificaMembro = VerificaCdc;
  p.argMembro = regras;
  p.tipoExigeChip = '1';
  p.modoBandeira = 2;
  p.naoLeRespostas = !leRespostas;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

}  // namespace

int DataPreDatadaRequisicao(const char *campo, char *aammdd, char *mmdd) {
  // The count stops at 9, so a longer field cannot pass for one of 8. "20301225" gives "301225"
  // and "1225".
  const size_t n = strnlen(campo, 9);
  if (n == 8) {
    memcpy(aammdd, campo + 2, 6);
    aammdd[6] = '\0';
    memcpy(mmdd, campo + 4, 4);
    mmdd[4] = '\0';
    return 1;
  }
  if (n != 4) return 0;
  char hoje[5];
  int ano = 0;
  DataHojeRedecard(hoje, &ano);
  // Both texts are four digits with the month first, so text order is date order. With today
  // "1220", "0105" falls in the next year, while "1220" itself stays in this one. The remainder
  // turns year 99 into 00.
  if (strcmp(hoje, campo) > 0) ano = (ano + 1) % 100;
  snprintf(aammdd, 7, "%02d%.4s", ano, campo);
  memcpy(mmdd, campo, 5);
  return 1;
}

// The fields are read in request order, and the limits wait for PreDatadoNoLimite, which takes the
// amount and the date from ctx->dados.
int ObtemParamDebitoPreDatado(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  LeitorCampos l;
  IniciaParametro(ctx, 34, "002900", &l);
  if (!ValorDebito(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  char mmdd[5];
  if (!DataPreDatadaRequisicao(ProximoCampo(&l), d->dataPreDatada, mmdd)) {
    RecusaParametro(texto, codigo, "Data lanc. invalido", "S4");
    return 0;
  }
  // The log gets only month and day; the form with the year stays in dataPreDatada for the check
  // of the date.
  GravaCampoRegLog(&ctx->areas.regLog, RLR_DATA_BIT15, RLR_DATA_BIT15_TAM - 1, mmdd);
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(&l));
  // This field is not used, but it must be read past for the next call to return the second value.
  ProximoCampo(&l);
  LeSegundoValor(d, ProximoCampo(&l));
  PassosParametro p{};
  p.tipoRange = '5';
  p.textoSemIssuer = "Transacao invalida";
  p.verificaMembro = PreDatadoNoLimite;
  p.tipoExigeChip = '1';
  p.modoBandeira = 2;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int ObtemParamDebitoCdc(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaParametro(ctx, 40, "173000", &l);
  if (!ValorDebito(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeCamposCdc(ctx, &l, texto, codigo)) return 0;
  return PassosCdc(ctx, '5', &kRegras40, 1, texto, codigo);
}

int ObtemParamCdcParcelamento(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  LeitorCampos l;
  IniciaParametro(ctx, 40, "173000", &l);
  // Only the first character is tested, and no type but '1' goes on.
  if (ProximoCampo(&l)[0] != '1') {
    RecusaParametro(texto, codigo, "Tipo Parcelamento invalido", "S4");
    return 0;
  }
  // A zero amount is refused like an unreadable one: both end with the same text and "S4",
  // whatever LeValorParametro had set.
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo) ||
      strtoull(d->valor, nullptr, 10) == 0) {
    RecusaParametro(texto, codigo, "Valor Invalido", "S4");
    return 0;
  }
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR, RLR_VALOR_TAM - 1, d->valor);
  if (!LeCamposCdc(ctx, &l, texto, codigo)) return 0;
  return PassosCdc(ctx, '5', &kRegras42, 1, texto, codigo);
}

// Follows the path of the CDC debit with its own range type and limit positions, and without
// reading the answers.
int ObtemParamTrn39(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaParametro(ctx, 39, "300020", &l);
  if (!ValorDebito(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  if (!LeCamposCdc(ctx, &l, texto, codigo)) return 0;
  return PassosCdc(ctx, '1', &kRegras39, 0, texto, codigo);
}

int TrataCompreSaque(ContextoRedecard *ctx, const char *saque, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  // Only '0' refuses; any other value at this position lets the withdrawal go on.
  if (PosicaoIssuer(ctx->issuerAtual, ISSUER_CASHBACK) == '0') {
    AuditRedecard("TrataCompreSaque", "CashBack nao habilitado");
    RecusaParametro(texto, codigo, "Operacao nao permitida", "FF");
    return 0;
  }
  const LayoutRedecard *layout = ctx->layout;
  const size_t n = strlen(saque);
  // A layout that counts only a value that reads as a number takes what it reads.
  const bool numerico =
      n > 0 && n <= 12 && (layout->saqueSoComValor || SoDigitos(saque, static_cast<uint32_t>(n)));
  if (!numerico) {
    RecusaParametro(texto, codigo, TextoSaqueInvalido(layout), "FF");
    return 0;
  }
  const char *terminal = TerminalParametro(ctx);
  char limiteTexto[5] = {};
  if (terminal != nullptr && strnlen(terminal, kPosLimiteSaque + 4) >= kPosLimiteSaque + 4)
    memcpy(limiteTexto, terminal + kPosLimiteSaque, 4);
  // The terminal holds whole currency and the sale hundredths: "0150" gives 15000. A record too
  // short to hold the limit leaves the text empty, so the limit is 0 and every withdrawal is
  // refused below.
  const uint64_t limite = strtoull(limiteTexto, nullptr, 10) * 100;
  const uint64_t valorSaque = strtoull(saque, nullptr, 10);
  if (valorSaque == 0 || valorSaque > limite) {
    RecusaParametro(texto, codigo, "Saque fora do limite", "FF");
    return 0;
  }
  // A purchase of 10000 with a withdrawal of 5000 gives 15000, sent as "000000015000" in
  // segundoValor; valorAdicional carries the withdrawal alone.
  const uint64_t total = strtoull(d->valor, nullptr, 10) + valorSaque;
  // A total past 12 digits cannot travel in the second value, whatever the layout.
  if (total > kMaximo12) {
    RecusaParametro(texto, codigo, TextoSaqueInvalido(layout), "FF");
    return 0;
  }
  // The value read (within the limit, so at most 12 digits) where the layout reads it so.
  char lido[24];
  snprintf(lido, sizeof lido, "%llu", static_cast<unsigned long long>(valorSaque));
  // From "50A" the reading layout sends "50". The other one has accepted digits only and sends
  // them as they came, leading zeros included.
  snprintf(d->valorAdicional, sizeof d->valorAdicional, "%.12s", layout->saqueSoComValor ? lido : saque);
  snprintf(d->segundoValor, sizeof d->segundoValor, "%012llu", static_cast<unsigned long long>(total));
  // The limit is applied to the purchase alone, not to the total.
  if (!ValorNoLimiteTerminal(ctx, d->valor, kPosLimiteCompraSaque)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  return 1;
}

int ObtemParamDebitoVista(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  return DebitoVistaCampos(ctx, &l, texto, codigo);
}

// Works on the caller's reader, which must stand at the amount field. It sets the transaction and
// processing codes itself, and VerificaDebito may later replace the processing code for a voucher
// or a withdrawal.
int DebitoVistaCampos(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = 32;
  memcpy(d->codigoProcessamento, "002000", 7);
  if (!LeValorParametro(ProximoCampo(l), 0, d->valor, "Valor Invalido", texto, codigo)) return 0;
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR, RLR_VALOR_TAM - 1, d->valor);
  if (!LeCartaoTrilha(ctx, ProximoCampo(l), texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(l));
  // Field 4, a second value, is read past: the debit template sends a second value as the
  // amount of bit 4, which only the withdrawal's total may be.
  ProximoCampo(l);
  // The position is taken after field 4 has been read, so it points at the tagged items. arg lives
  // on this stack frame and is needed only while ExecutaPassosParametro runs.
  ArgDebito arg{PosicaoLeitor(l)};
  PassosParametro p{};
  p.tipoRange = '5';
  p.verificaMembro = VerificaDebito;
  p.argMembro = &arg;
  p.tipoExigeChip = '1';
  p.modoBandeira = 2;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

}  // namespace redecard
