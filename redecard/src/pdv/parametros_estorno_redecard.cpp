// parametros_estorno_redecard: the refund and reversal builders (see the header).
#include "parametros_estorno_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "campos_decimais.h"
#include "campos_redecard.h"
#include "cartao_redecard.h"
#include "cancelamento_redecard.h"
#include "comuns_redecard.h"
#include "data_redecard.h"
#include "fininvest_redecard.h"
#include "limites_redecard.h"
#include "log_rotinas_redecard.h"
#include "nbibllog.h"
#include "numeros_campo_redecard.h"
#include "qd_mem.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

constexpr uint8_t kCodigoConta = 'G';        // bill payment
constexpr uint8_t kCodigoEstornoConta = 'H'; // its refund

RegLogRedecard *Ref(ContextoRedecard *ctx) { return &ctx->areas.regReferenciado; }

// A list of the states accepted: a state not named here makes ReferenciadaCancelavel answer "DOC
// inexistente".
bool EstadoCancelavel(uint8_t estado) {
  return estado == ESTADO_APROVADA || estado == ESTADO_FINALIZADA ||
         estado == ESTADO_CONFIRMADA_A_ENVIAR || estado == ESTADO_PENDENTE_CONFIRMADA ||
         estado == ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR || estado == ESTADO_ESTORNO_CONTA_CONFIRMADO;
}

bool Aprovada(const RegLogRedecard *r) { return memcmp(CampoRegLog(r, RLR_RESPOSTA), "00", 2) == 0; }

bool ProcessamentoRef(const RegLogRedecard *r, const char *codigo) {
  return memcmp(CampoRegLog(r, RLR_PROCESSAMENTO), codigo, 6) == 0;
}

// The referenced offline approval not yet finished: the cancellation state decides.
int EstadoOffline(ContextoRedecard *ctx, char *texto, char *codigo) {
  const RegLogRedecard *r = Ref(ctx);
  // The rule concerns only offline transactions that are not finished; the others pass unchanged.
  if (r->bytes[RLR_CODIGO_TRN] != CODIGO_TRN_OFFLINE || r->bytes[RLR_ESTADO] == ESTADO_FINALIZADA) return 1;
  // The result is inverted: a non-zero answer from TrataEstadoCancelamento ends the refund.
  return TrataEstadoCancelamento(ctx, r, &ctx->areas.complementoReferenciado, texto, codigo) ? 0 : 1;
}

// The referenced state: '#' (stored offline) only when its processing code is the one given,
// else the approved states with response "00".
int EstadoReferenciado(ContextoRedecard *ctx, const char *processamentoOffline, char *texto, char *codigo) {
  // Callers pass the processing code of the one offline kind they can refund, "002000" for debit
  // and "003000" for credit by typed number. With a null pointer every transaction in state '#' is
  // refused.
  const RegLogRedecard *r = Ref(ctx);
  const uint8_t estado = r->bytes[RLR_ESTADO];
  if (estado == '#') {
    if (processamentoOffline != nullptr && ProcessamentoRef(r, processamentoOffline)) return 1;
    RecusaParametro(texto, codigo, "Tipo cancel. invalido", "S4");
    return 0;
  }
  return ReferenciadaCancelavel(ctx, texto, codigo);
}

// Returns 0 so that a caller can return the call or assign it to its own result. The code is "S2"
// unless the caller gives another.
int RecusaCancelamento(char *texto, char *codigo, const char *resposta = "S2") {
  RecusaParametro(texto, codigo, "Cancelamento invalido", resposta);
  return 0;
}

// What a refund takes from the referenced transaction into the new log record.
void HerdaReferenciada(ContextoRedecard *ctx) {
  // Called after ExecutaPassosParametro has succeeded, so the original's entry mode is what
  // remains in both the log record and ctx->dados.
  RegLogRedecard *log = &ctx->areas.regLog;
  const RegLogRedecard *r = Ref(ctx);
  memcpy(CampoRegLog(log, RLR_MODO_ENTRADA), CampoRegLog(r, RLR_MODO_ENTRADA), RLR_MODO_ENTRADA_TAM);
  memcpy(ctx->dados.modoEntrada, CampoRegLog(r, RLR_MODO_ENTRADA), RLR_MODO_ENTRADA_TAM);
  ctx->dados.modoEntrada[RLR_MODO_ENTRADA_TAM] = '\0';
  // Ties the refund to its original in the log: the original's NSU goes into the related field and
  // its host NSU into the undone one.
  memcpy(CampoRegLog(log, RLR_NSU_RELACIONADO), CampoRegLog(r, RLR_NSU), RLR_NSU_RELACIONADO_TAM);
  GravaCampoRegLog(log, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1, CampoRegLog(r, RLR_NSU_HOST));
  // Without bill payments through card sales, a debit sale that paid a bill keeps the debit
  // payment means in its record: its refund goes under the same bill-payment merchant number.
  if (!ctx->layout->temPagamentoViaVenda && r->bytes[RLR_MEIO_PAGAMENTO] == '3')
    ctx->dados.pagamentoContaDebito = '1';
}

// Fields card (typed number or track), amount, document and date of the refunds by document.
struct CamposEstorno {
  // Each array has room for one terminator: 19 card digits, 9 of the document and 4 of the date.
  // The builders wipe numero once they have no more use for it.
  char numero[20];
  char documento[10];
  char data[5];
};

// The document is required, the date is not. The order of the two reads is the order of the
// fields.
int LeDocumentoData(LeitorCampos *l, CamposEstorno *c, char *texto, char *codigo) {
  if (ExtraiCampoPdv(ProximoCampo(l), c->documento, 9) == 0) {
    RecusaParametro(texto, codigo, "Num Doc.invalido", "S3");
    return 0;
  }
  const char *data = ProximoCampo(l);
  const size_t n = strnlen(data, 5);
  // A missing or overlong date becomes empty. ProcuraReferenciada takes today for any length other
  // than 4, so a date of 1 to 3 characters has the same effect.
  if (n == 0 || n > 4) c->data[0] = '\0';
  else memcpy(c->data, data, n + 1);
  return 1;
}

// The credit refund's rules on the referenced kind, once the issuer is known.
struct RegrasCredito {
  int tarja;
  // When set, the original must be a bill payment made by credit instead of a sale.
  int conta;
};

// The member check of the credit refunds. arg may be null, as in the refund by NSU, and then the
// rule for sales applies.
int VerificaCredito(ContextoRedecard *ctx, const void *arg, char *texto, char *codigo) {
  const RegrasCredito *regras = static_cast<const RegrasCredito *>(arg);
  // A private label issuer can be refunded only through the Fininvest conversion; when that cannot
  // be set up, the refund ends here.
  if (FlagIssuer(ctx->issuerAtual, ISSUER_PRIVATE_LABEL) && !LeConverteCreditoEmFininvest(ctx)) {
    RecusaParametro(texto, codigo, "Rede nao habilitada", "FF");
    return 0;
  }
  const RegLogRedecard *r = Ref(ctx);
  const uint8_t k = r->bytes[RLR_CODIGO_TRN];
  bool aceito;
  // With the conversion on, only codes 160 to 175 are accepted and the bill rule is not consulted.
  // Otherwise a bill refund needs code 'G' paid by means '2', and a sale needs 48 to 63 or the
  // offline code.
  if (ConverteFininvestHabilitado(ctx)) aceito = k >= 160 && k <= 175;
  else if (regras != nullptr && regras->conta) aceito = k == kCodigoConta && r->bytes[RLR_MEIO_PAGAMENTO] == '2';
  else aceito = (k >= 48 && k <= 63) || k == CODIGO_TRN_OFFLINE;
  return aceito ? 1 : RecusaCancelamento(texto, codigo);
}

// Serves the refund by track (tarja) and by typed number. It reads the fields, finds the original,
// compares it with the request, runs the common steps and last copies what the refund inherits.
int CancelamentoCredito(ContextoRedecard *ctx, LeitorCampos *l, int tarja, int conta, char *texto,
                        char *codigo) {
  // Without card bill payments there is no paid bill to refund: the sales' rule always.
  if (!ctx->layout->temPagamentoViaVenda) conta = 0;
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  d->codigoTrn = tarja ? 54 : 55;
  memcpy(d->codigoProcessamento, "200030", 7);
  CamposEstorno c{};
  if (tarja) {
    // The whole track stays in d->cartao for the later steps, while c.numero gets the bare number
    // for comparing and logging.
    if (!LeCartaoTrilha(ctx, ProximoCampo(l), texto, codigo)) return 0;
    NumeroCartao(d->cartao, c.numero);
    if (!LeValorParametro(ProximoCampo(l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  } else {
    if (!CopiaCampoLimitado(ProximoCampo(l), 1, 19, c.numero)) {
      RecusaParametro(texto, codigo, "Num.cartao invalido", "S4");
      return 0;
    }
    memcpy(d->cartao, c.numero, sizeof c.numero);
    snprintf(d->valor, sizeof d->valor, "%.12s", ProximoCampo(l));
  }
  // From here a failure is kept in ok instead of returned, so that the card number is wiped below
  // on success and refusal alike. The && chain stops at the first refusal and keeps its text.
  int ok = LeDocumentoData(l, &c, texto, codigo) && ProcuraReferenciada(ctx, c.documento, c.data, texto, codigo) &&
           EstadoOffline(ctx, texto, codigo);
  if (ok && !ConsisteValorTaxaEmbarque(Ref(ctx), d, log)) {
    RecusaParametro(texto, codigo, "Valor Invalido", "S4");
    ok = 0;
  }
  // The amounts are compared as numbers, so "1500" matches a logged "000000001500".
  if (ok && (ValorRegistro(Ref(ctx)) != strtoull(d->valor, nullptr, 10) || !MesmoCartao(ctx, c.numero, 0))) {
    RecusaParametro(texto, codigo, "Dados invalidos", "S4");
    ok = 0;
  }
  // A stored offline credit approval carries "003000".
  ok = ok && EstadoReferenciado(ctx, tarja ? nullptr : "003000", texto, codigo);
  // After a failed search the record has been zeroed and k is 0; the test below looks at ok first.
  const uint8_t k = Ref(ctx)->bytes[RLR_CODIGO_TRN];
  // The refund of a card bill payment is no sale to refund where the layout has it at all.
  const bool estornoConta = k == kCodigoEstornoConta && ctx->layout->temPagamentoViaVenda;
  // '6', '7' and ':' are 54, 55 and 58, the codes of the credit refunds themselves. They lie
  // within the 48 to 63 accepted by VerificaCredito, so without this test a refund could be
  // refunded. '?' (63) is refused only by track.
  if (ok && (k == '6' || k == '7' || k == ':' || estornoConta || (tarja && k == '?')))
    ok = RecusaCancelamento(texto, codigo);
  // Has to come before the wipe, which clears the number it writes.
  if (ok) GravaCampoRegLog(log, RLR_CARTAO, RLR_CARTAO_TAM, c.numero);
  QD_MemWipe(c.numero, sizeof c.numero);
  if (!ok) return 0;
  // Lives on this stack frame and is read by VerificaCredito during ExecutaPassosParametro only.
  const RegrasCredito regras{tarja, conta};
  PassosParametro p{};
  p.tipoRange = '0';
  p.verificaMembro = VerificaCredito;
  p.argMembro = &regras;
  p.regraSeguranca = -1;
  p.conversaoFininvest = 1;
  p.modoBandeira = 1;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  HerdaReferenciada(ctx);
  GravaCampoRegLog(log, RLR_DATA_BIT15, RLR_DATA_BIT15_TAM - 1, "0000");
  return 1;
}

// CancelamentoDebito has already checked the kind of the original before the steps start, so
// nothing is left to decide here.
int VerificaDebito(ContextoRedecard *, const void *, char *, char *) { return 1; }

// Follows the path of the credit refund, but takes the card by track only and checks the
// original's kind before the common steps instead of within them.
int CancelamentoDebito(ContextoRedecard *ctx, LeitorCampos *l, int conta, char *texto, char *codigo) {
  if (!ctx->layout->temPagamentoViaVenda) conta = 0;
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  d->codigoTrn = 35;
  memcpy(d->codigoProcessamento, "200020", 7);
  CamposEstorno c{};
  if (!LeCartaoTrilha(ctx, ProximoCampo(l), texto, codigo)) return 0;
  NumeroCartao(d->cartao, c.numero);
  snprintf(d->valor, sizeof d->valor, "%.12s", ProximoCampo(l));
  int ok = LeDocumentoData(l, &c, texto, codigo) && ProcuraReferenciada(ctx, c.documento, c.data, texto, codigo) &&
           EstadoOffline(ctx, texto, codigo);
  const RegLogRedecard *r = Ref(ctx);
  const ComplementoLogRedecard *rc = &ctx->areas.complementoReferenciado;
  // A purchase with withdrawal is refunded whole: its total is what the PDV names.
  const bool saque = ok && ProcessamentoRef(r, "090000");
  // For a plain debit this is the amount in the log record. For a purchase with withdrawal that
  // field holds the purchase alone, so the total is taken from the complement: with 10000 bought
  // and 5000 withdrawn the PDV must name 15000.
  uint64_t referenciado = ValorRegistro(r);
  if (saque) {
    memcpy(d->codigoProcessamento, "200000", 7);
    referenciado = Numero(CampoComplemento(rc, CLR_VALOR), TamanhoCampoComplemento(rc, CLR_VALOR, CLR_VALOR_TAM - 1));
  }
  if (ok && (referenciado != strtoull(d->valor, nullptr, 10) || !MesmoCartao(ctx, c.numero, 0))) {
    RecusaParametro(texto, codigo, "Dados invalidos", "S4");
    ok = 0;
  }
  ok = ok && EstadoReferenciado(ctx, "002000", texto, codigo);
  const uint8_t k = r->bytes[RLR_CODIGO_TRN];
  if (ok) {
    // A bill refund needs code 'G' paid by means '3'. Otherwise codes 32 to 47 or the offline one
    // are accepted, less '#' (35), the debit refund itself, and '\'' (39).
    const bool aceito = conta ? k == kCodigoConta && r->bytes[RLR_MEIO_PAGAMENTO] == '3'
                              : ((k >= 32 && k <= 47) || k == CODIGO_TRN_OFFLINE) && k != '#' && k != '\'';
    if (!aceito) ok = RecusaCancelamento(texto, codigo);
  }
  if (ok) GravaCampoRegLog(log, RLR_CARTAO, RLR_CARTAO_TAM, c.numero);
  QD_MemWipe(c.numero, sizeof c.numero);
  if (!ok) return 0;
  PassosParametro p{};
  p.tipoRange = '5';
  p.verificaMembro = VerificaDebito;
  p.regraSeguranca = -1;
  p.modoBandeira = 2;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  HerdaReferenciada(ctx);
  const char *bit15 = "0000";
  // '(' is 40, the CDC debit, and it is settled by its code alone. For the others the original's
  // processing code decides: "182000" gives "290020", the voucher's "183000" gives "290030", and
  // the rest keep what was set above.
  if (k == '(') {
    memcpy(d->codigoProcessamento, "280030", 7);
  } else {
    if (ProcessamentoRef(r, "182000")) memcpy(d->codigoProcessamento, "290020", 7);
    else if (ProcessamentoRef(r, "183000")) memcpy(d->codigoProcessamento, "290030", 7);
    // Only the pre-dated debit (34) repeats the date of its original; the other kinds send "0000".
    if (k == 34) bit15 = CampoRegLog(r, RLR_DATA_BIT15);
  }
  // The zeroed last byte ends the text, whichever source the characters came from.
  char data[RLR_DATA_BIT15_TAM] = {};
  memcpy(data, bit15, RLR_DATA_BIT15_TAM - 1);
  GravaCampoRegLog(log, RLR_DATA_BIT15, RLR_DATA_BIT15_TAM - 1, data);
  // Until here d->valor held the total, as the comparison with the PDV needed. Now it goes back to
  // the purchase alone, and the total and the withdrawal go into the same fields that
  // TrataCompreSaque fills in the sale.
  if (saque) {
    snprintf(d->segundoValor, sizeof d->segundoValor, "%.12s", CampoComplemento(rc, CLR_VALOR));
    snprintf(d->valorAdicional, sizeof d->valorAdicional, "%.12s", CampoComplemento(rc, CLR_VALOR_ADICIONAL));
    snprintf(d->valor, sizeof d->valor, "%.12s", CampoRegLog(r, RLR_VALOR));
  }
  return 1;
}

// An authorisation code of at most 6 characters, right-aligned in "000000".
int LeAutorizacao(const char *campo, DadosTrnPdv *d, char *texto, char *codigo) {
  char autorizacao[7];
  if (!CopiaCampoLimitado(campo, 0, 6, autorizacao)) {
    RecusaParametro(texto, codigo, "Cod.autorizacao invalido", "S4");
    return 0;
  }
  // "123" becomes "000123". An empty field becomes "000000", which the pre-authorisation reversal
  // treats as no authorisation.
  const size_t n = strlen(autorizacao);
  memset(d->codigoAutorizacao, '0', 6);
  memcpy(d->codigoAutorizacao + 6 - n, autorizacao, n);
  d->codigoAutorizacao[6] = '\0';
  return 1;
}

}  // namespace

// Compares the number given with the one in the referenced record. With primeiros 0 the whole
// numbers are compared; with 6, both copies are cut after six characters first.
bool MesmoCartao(ContextoRedecard *ctx, const char *numero, size_t primeiros) {
  char armazenado[RLR_CARTAO_TAM + 1] = {}, texto[RLR_CARTAO_TAM + 1] = {};
  const RegLogRedecard *r = &ctx->areas.regReferenciado;
  // The copy takes only the used length of the log field, and the zeroed buffer with one byte more
  // ends the text.
  memcpy(armazenado, CampoRegLog(r, RLR_CARTAO), TamanhoCampoRegLog(r, RLR_CARTAO, RLR_CARTAO_TAM));
  snprintf(texto, sizeof texto, "%s", numero);
  if (primeiros != 0 && primeiros < sizeof texto) armazenado[primeiros] = texto[primeiros] = '\0';
  const bool igual = ComparaNumeroCartao(ctx->layout, texto, armazenado, ctx->dados.indicadorCriptografia) != 0;
  // Both local copies of the number are cleared before the result is returned.
  QD_MemWipe(armazenado, sizeof armazenado);
  QD_MemWipe(texto, sizeof texto);
  return igual;
}


// The state is tested before the response, so a declined original in a state that is not accepted
// is reported as not existing rather than as declined.
int ReferenciadaCancelavel(ContextoRedecard *ctx, char *texto, char *codigo) {
  const RegLogRedecard *r = Ref(ctx);
  if (!EstadoCancelavel(r->bytes[RLR_ESTADO])) {
    RecusaParametro(texto, codigo, "DOC inexistente", "S4");
    return 0;
  }
  if (!Aprovada(r)) {
    RecusaParametro(texto, codigo, "Trn orig. negada", "S4");
    return 0;
  }
  return 1;
}

// On success the referenced record and its complement are filled for the caller; on failure both
// are zeroed, so nothing of an earlier search remains in them.
int ProcuraReferenciada(ContextoRedecard *ctx, const char *documento, const char *ddmm, char *texto,
                        char *codigo) {
  char chave[10];
  const size_t n = strnlen(documento, 9);
  // The document is right-aligned in nine zeros: "1234" becomes "000001234".
  memset(chave, '0', 9);
  memcpy(chave + 9 - n, documento, n);
  chave[9] = '\0';
  char mmdd[5];
  // The request has the day first and the search wants the month first: "2512" becomes "1225". Any
  // other length searches today's date.
  if (strnlen(ddmm, 5) == 4) {
    const char m[5] = {ddmm[2], ddmm[3], ddmm[0], ddmm[1], '\0'};
    memcpy(mmdd, m, sizeof m);
  } else {
    DataHojeRedecard(mmdd, nullptr);
  }
  const EmpresaRedecard *e = ctx->empresaAtual;
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  // The company is compared again on the record found, so one that belongs to another company
  // counts as not found. Without a current company no search is made.
  if (e != nullptr && ProcuraTrnOriginal(&procura, e->codigo, Ref(ctx), chave, mmdd,
                                         &ctx->areas.complementoReferenciado, 0) &&
      memcmp(CampoRegLog(Ref(ctx), RLR_EMPRESA), e->codigo, RLR_EMPRESA_TAM) == 0)
    return 1;
  memset(Ref(ctx), 0, sizeof *Ref(ctx));
  memset(&ctx->areas.complementoReferenciado, 0, sizeof ctx->areas.complementoReferenciado);
  RecusaParametro(texto, codigo, "DOC inexistente", "S3");
  return 0;
}

int ObtemParamCancelamentoCredito(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  return CancelamentoCredito(ctx, &l, 0, 0, texto, codigo);
}

int ObtemParamCancelamentoCreditoTarja(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  return CancelamentoCredito(ctx, &l, 1, 0, texto, codigo);
}

// The bill form of the credit refund, on the caller's reader. In a layout without bill payment
// through sales, CancelamentoCredito drops the bill rule and applies that of the sales.
int CancelamentoCreditoConta(ContextoRedecard *ctx, int tarja, LeitorCampos *leitor, char *texto,
                             char *codigo) {
  return CancelamentoCredito(ctx, leitor, tarja, 1, texto, codigo);
}

int ObtemParamCancelamentoDebito(ContextoRedecard *ctx, char *texto, char *codigo) {
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  return CancelamentoDebito(ctx, &l, 0, texto, codigo);
}

// The bill form of the debit refund, also on the caller's reader and with the same fallback to the
// sales' rule.
int CancelamentoDebitoConta(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo) {
  return CancelamentoDebito(ctx, leitor, 1, texto, codigo);
}

// Here the PDV names the original by its log key instead of card and amount, so both are taken
// from the record found and there is nothing to compare them with.
int ObtemParamCancelamentoCreditoNsu(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  LeitorCampos l;
  IniciaParametro(ctx, 58, "200030", &l);
  const char *campo = ProximoCampo(&l);
  const EmpresaRedecard *e = ctx->empresaAtual;
  // The field holds 4 characters of date, 6 of NSU and 2 of network: "122500123407" splits into
  // "1225", "001234" and "07".
  if (strnlen(campo, 12) < 12 || e == nullptr) {
    RecusaParametro(texto, codigo, "Dados invalidos", "S4");
    return 0;
  }
  char mmdd[5] = {}, nsu[7] = {}, rede[3] = {};
  memcpy(mmdd, campo, 4);
  memcpy(nsu, campo + 4, 6);
  memcpy(rede, campo + 10, 2);
  RegLogRedecard *r = Ref(ctx);
  ComplementoLogRedecard *rc = &ctx->areas.complementoReferenciado;
  // LeLog answers 0 when it has read a record. The NSU is compared as well, so a record with
  // another number is not taken.
  auto achou = [&](const char *dia) {
    return LeLog(e->codigo, r, rc, nsu, dia) == 0 && memcmp(CampoRegLog(r, RLR_NSU), nsu, 6) == 0;
  };
  bool encontrada = achou(mmdd);
  if (!encontrada) {
    // A second try on the day before the one given. Today's date is read only for its year, since
    // the field has none; the month and day come again from the field. "0301" becomes "0228", or
    // "0229" in a leap year.
    int ano = 0;
    DataHojeRedecard(mmdd + 0, &ano);
    uint64_t mm = 0, dd = 0;
    LeDecimalFixo(campo, 2, &mm);
    LeDecimalFixo(campo + 2, 2, &dd);
    int mes = static_cast<int>(mm), dia = static_cast<int>(dd);
    DecrementaData(&dia, &mes, &ano);
    // The remainders keep each number to two digits, so the text fits the 5 bytes.
    snprintf(mmdd, sizeof mmdd, "%02u%02u", static_cast<unsigned>(mes) % 100u, static_cast<unsigned>(dia) % 100u);
    encontrada = achou(mmdd);
  }
  if (!encontrada) {
    memset(r, 0, sizeof *r);
    memset(rc, 0, sizeof *rc);
    RecusaParametro(texto, codigo, "DOC inexistente", "S3");
    return 0;
  }
  // The log keeps the network as a number in one byte, so "07" is converted to 7 before the
  // comparison.
  if (r->bytes[RLR_REDE] != atoi(rede) || memcmp(CampoRegLog(r, RLR_EMPRESA), e->codigo, RLR_EMPRESA_TAM) != 0) {
    RecusaParametro(texto, codigo, "Dados invalidos", "S4");
    return 0;
  }
  const uint8_t k = r->bytes[RLR_CODIGO_TRN];
  // Sales from 48 to 63 and offline ones are accepted, except the refunds 54, 55 and 58, as in
  // CancelamentoCredito.
  if (!((k >= 48 && k <= 63) || k == CODIGO_TRN_OFFLINE) || k == '6' || k == '7' || k == ':')
    return RecusaCancelamento(texto, codigo);
  memcpy(d->cartao, CampoRegLog(r, RLR_CARTAO), TamanhoCampoRegLog(r, RLR_CARTAO, RLR_CARTAO_TAM));
  // The log keeps the card masked; its range is found by the digits kept (the BIN), the masked
  // ones counted as '0', since a '*' sorts below every range's lower bound.
  for (char *c = d->cartao; *c != '\0'; ++c)
    if (*c == '*') *c = '0';
  snprintf(d->valor, sizeof d->valor, "%.12s", CampoRegLog(r, RLR_VALOR));
  snprintf(d->itemPrivateLabel, sizeof d->itemPrivateLabel, "%.10s", CampoRegLog(r, RLR_NSU_HOST));
  // argMembro stays null, which makes VerificaCredito apply the rule for sales.
  PassosParametro p{};
  p.tipoRange = '0';
  p.verificaMembro = VerificaCredito;
  p.regraSeguranca = -1;
  p.modoBandeira = 1;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  HerdaReferenciada(ctx);
  // CancelamentoCredito asks for the conversion through its step parameters; here it is called
  // directly, after the steps and the inherited fields.
  if (ConverteFininvestHabilitado(ctx)) ConverteCancelamentoFininvest(ctx, &d->codigoTemplate);
  return 1;
}

// Unlike the refunds, this goes on when the original is not in the log: the search only adds data
// and can refuse an original of the wrong kind.
int ObtemParamEstornoPreAutorizacao(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  d->codigoTrn = CODIGO_ESTORNO_PRE;
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  ProximoCampo(&l);
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  // A typed number has at most 19 characters, so 20 or more mean a track. This is fixed here,
  // before the steps.
  const bool digitado = strlen(d->cartao) < 20;
  if (const char *igual = strchr(d->cartao, '=')) snprintf(d->validade, sizeof d->validade, "%.4s", igual + 1);
  // Only a request with an encrypted card has this extra expiry field. Reading it in other cases
  // would take the amount for an expiry and shift the rest.
  if (CartaoCifrado666(ctx)) {
    const char *v = ProximoCampo(&l);
    if (strnlen(v, 5) > 4) {
      RecusaParametro(texto, codigo, "Data invalida", "S4");
      return 0;
    }
    GuardaValidadeMmaa(v, d);
  }
  // Zero is refused as well as an unreadable amount, with the same text and code.
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo) ||
      strtoull(d->valor, nullptr, 10) == 0) {
    RecusaParametro(texto, codigo, "Valor Invalido", "S4");
    return 0;
  }
  char data[5] = {}, documento[10] = {};
  CopiaCampoLimitado(ProximoCampo(&l), 0, 4, data);
  if (!LeAutorizacao(ProximoCampo(&l), d, texto, codigo)) return 0;
  CopiaCampoLimitado(ProximoCampo(&l), 0, 9, documento);

  // The authorisation "000000" names no one transaction: the search key matches none.
  const char *chave = strcmp(d->codigoAutorizacao, "000000") == 0 ? "?????????" : d->codigoAutorizacao;
  char mmdd[5];
  // The same exchange of pairs as in ProcuraReferenciada, with today as the date when the field
  // does not have 4 characters.
  if (strlen(data) == 4) {
    const char m[5] = {data[2], data[3], data[0], data[1], '\0'};
    memcpy(mmdd, m, sizeof m);
  } else {
    DataHojeRedecard(mmdd, nullptr);
  }
  const EmpresaRedecard *e = ctx->empresaAtual;
  RegLogRedecard *r = Ref(ctx);
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  // The key is the authorisation code and the last argument is 1, where the search by document
  // number passes 0.
  const bool achou = e != nullptr &&
                     ProcuraTrnOriginal(&procura, e->codigo, r, chave, mmdd, &ctx->areas.complementoReferenciado, 1) &&
                     memcmp(CampoRegLog(r, RLR_EMPRESA), e->codigo, RLR_EMPRESA_TAM) == 0;
  // An original that was found must be approved, in an accepted state and of code 16 or 17. Its
  // expiry, instalments, bit 15 date and NSU then pass into the new log record.
  if (achou) {
    if (!ReferenciadaCancelavel(ctx, texto, codigo)) return 0;
    if (r->bytes[RLR_CODIGO_TRN] != 16 && r->bytes[RLR_CODIGO_TRN] != 17) return RecusaCancelamento(texto, codigo);
    memcpy(CampoRegLog(log, RLR_VALIDADE), CampoRegLog(r, RLR_VALIDADE), RLR_VALIDADE_TAM);
    memcpy(CampoRegLog(log, RLR_PARCELAS), CampoRegLog(r, RLR_PARCELAS), 2);
    memcpy(CampoRegLog(log, RLR_DATA_BIT15), CampoRegLog(r, RLR_DATA_BIT15), RLR_DATA_BIT15_TAM);
    memcpy(CampoRegLog(log, RLR_NSU_RELACIONADO), CampoRegLog(r, RLR_NSU), RLR_NSU_RELACIONADO_TAM);
  } else {
    // Clears whatever the search left, including a record of another company, so that it is not
    // taken for the original later.
    memset(r, 0, sizeof *r);
    memset(&ctx->areas.complementoReferenciado, 0, sizeof ctx->areas.complementoReferenciado);
  }
  // The document and the authorisation come from the request, so they are logged whether or not
  // the original was found.
  GravaCampoRegLog(log, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1, documento);
  GravaCampoRegLog(log, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1, d->codigoAutorizacao);
  PassosParametro p{};
  p.digitado = digitado;
  p.tipoRange = '0';
  p.regraSeguranca = -1;
  p.codigoTemplate = CODIGO_ESTORNO_PRE;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

// Unlike the pre-authorisation reversal, this one needs its original: the confirmation must be
// found by document number and agree in amount, card and authorisation.
int ObtemParamEstornoConfirmacaoPre(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  d->codigoTrn = 27;
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  ProximoCampo(&l);
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  // A typed number takes its expiry from the confirmation it cancels.
  d->tipoTransacao = strlen(d->cartao) > 19 ? '1' : '2';
  // This field and the one after the amount are not used, but reading past them keeps the reader
  // on the right field.
  ProximoCampo(&l);
  snprintf(d->valor, sizeof d->valor, "%.12s", ProximoCampo(&l));
  ProximoCampo(&l);
  char data[5] = {};
  CamposEstorno c{};
  CopiaCampoLimitado(ProximoCampo(&l), 0, 4, data);
  if (!LeAutorizacao(ProximoCampo(&l), d, texto, codigo)) return 0;
  if (ExtraiCampoPdv(ProximoCampo(&l), c.documento, 9) == 0) {
    RecusaParametro(texto, codigo, "Num Doc.invalido", "S3");
    return 0;
  }
  if (!ProcuraReferenciada(ctx, c.documento, data, texto, codigo)) return 0;
  const RegLogRedecard *r = Ref(ctx);
  NumeroCartao(d->cartao, c.numero);
  // The result is stored first so that the card number can be wiped before either outcome returns.
  // The authorisations are compared in their aligned form of six characters.
  const bool iguais = ValorRegistro(r) == strtoull(d->valor, nullptr, 10) && MesmoCartao(ctx, c.numero, 0) &&
                      memcmp(CampoRegLog(r, RLR_AUTORIZACAO), d->codigoAutorizacao, 6) == 0;
  QD_MemWipe(c.numero, sizeof c.numero);
  if (!iguais) {
    RecusaParametro(texto, codigo, "Dados invalidos", "S4");
    return 0;
  }
  // The null pointer refuses any original in state '#'.
  if (!EstadoReferenciado(ctx, nullptr, texto, codigo)) return 0;
  // Only code 25 can be undone here; any other kind is refused even when all the data agree.
  if (r->bytes[RLR_CODIGO_TRN] != 25) return RecusaCancelamento(texto, codigo);
  GravaCampoRegLog(log, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1, c.documento);
  GravaCampoRegLog(log, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1, d->codigoAutorizacao);
  memcpy(CampoRegLog(log, RLR_VALIDADE), CampoRegLog(r, RLR_VALIDADE), RLR_VALIDADE_TAM);
  memcpy(CampoRegLog(log, RLR_PARCELAS), CampoRegLog(r, RLR_PARCELAS), 2);
  GravaCampoRegLog(log, RLR_DATA_BIT15, RLR_DATA_BIT15_TAM - 1, data);
  memcpy(CampoRegLog(log, RLR_NSU_RELACIONADO), CampoRegLog(r, RLR_NSU), RLR_NSU_RELACIONADO_TAM);
  PassosParametro p{};
  p.tipoRange = '0';
  p.regraSeguranca = -1;
  p.codigoTemplate = 27;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  // Done after the steps, so the original's entry mode is the one that stays in the log record.
  memcpy(CampoRegLog(log, RLR_MODO_ENTRADA), CampoRegLog(r, RLR_MODO_ENTRADA), RLR_MODO_ENTRADA_TAM);
  return 1;
}

// Works on the caller's reader. The card number is needed until the masked copy is made at the
// end, so each refusal after NumeroCartao has to wipe it before returning.
int ObtemParamEstornoPrivate(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  d->codigoTrn = 175;
  if (!ObtemTrilhaRequisicao(ProximoCampo(l), ctx->areas.requisicao, ctx->layout->temBinTrilhaCifrada, d)) {
    RecusaParametro(texto, codigo, "Trilha 2 Invalida", "S4");
    return 0;
  }
  // A track has '=' between the number and the data after it; without it the number counts as
  // typed.
  const bool digitado = strchr(d->cartao, '=') == nullptr;
  if (!LeValorParametro(ProximoCampo(l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  char data[9] = {};
  if (!CopiaCampoLimitado(ProximoCampo(l), 0, 8, data)) {
    RecusaParametro(texto, codigo, "Data invalida", "S4");
    return 0;
  }
  CamposEstorno c{};
  if (!CopiaCampoLimitado(ProximoCampo(l), 1, 9, c.documento)) {
    RecusaParametro(texto, codigo, "Num Doc.invalido", "S4");
    return 0;
  }
  // Up to 8 characters are accepted as a date, but only one of 4 is used for the search. Any other
  // length passes an empty text, which means today.
  if (!ProcuraReferenciada(ctx, c.documento, strlen(data) == 4 ? data : "", texto, codigo)) return 0;
  const RegLogRedecard *r = Ref(ctx);
  NumeroCartao(d->cartao, c.numero);
  const bool iguais = ValorRegistro(r) == strtoull(d->valor, nullptr, 10) && MesmoCartao(ctx, c.numero, 0);
  if (!iguais) {
    QD_MemWipe(c.numero, sizeof c.numero);
    RecusaParametro(texto, codigo, "Dados invalidos", "S4");
    return 0;
  }
  if (!EstadoReferenciado(ctx, nullptr, texto, codigo)) {
    QD_MemWipe(c.numero, sizeof c.numero);
    return 0;
  }
  PassosParametro p{};
  p.digitado = digitado;
  p.modoEntrada = MODO_ENTRADA_FIXO;
  p.tipoRange = '4';
  p.textoSemIssuer = "Transacao invalida";
  p.regraSeguranca = -1;
  p.codigoTemplate = 175;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) {
    QD_MemWipe(c.numero, sizeof c.numero);
    return 0;
  }
  // The original's kind chooses the processing code: 160 to 163 give "009000", 168 and 169 give
  // "019000". Any other is refused with "FF", even though the steps have already run.
  const uint8_t k = r->bytes[RLR_CODIGO_TRN];
  if (k >= 160 && k <= 163) {
    memcpy(d->codigoProcessamento, "009000", 7);
  } else if (k == 168 || k == 169) {
    memcpy(d->codigoProcessamento, "019000", 7);
  } else {
    QD_MemWipe(c.numero, sizeof c.numero);
    return RecusaCancelamento(texto, codigo, "FF");
  }
  log->bytes[RLR_CODIGO_TRN] = 175;
  // The log gets a masked copy. Masking needs the issuer's code, so it comes after the steps, and
  // both the copy and the full number are wiped afterwards.
  char mascarado[20];
  memcpy(mascarado, c.numero, sizeof mascarado);
  MascaraNumeroCartao(mascarado, ctx->issuerAtual->texto + ISSUER_CODIGO);
  GravaCampoRegLog(log, RLR_CARTAO, RLR_CARTAO_TAM, mascarado);
  snprintf(d->itemPrivateLabel, sizeof d->itemPrivateLabel, "%s", c.documento);
  QD_MemWipe(c.numero, sizeof c.numero);
  QD_MemWipe(mascarado, sizeof mascarado);
  return 1;
}

}  // namespace redecard
