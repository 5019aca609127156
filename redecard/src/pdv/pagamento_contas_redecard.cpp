// pagamento_contas_redecard: the bill payments of code 242 (see the header).
#include "pagamento_contas_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boleto_redecard.h"
#include "campospdv.h"
#include "empacota_redecard.h"
#include "interpdv.h"
#include "parametros_debito_redecard.h"
#include "parametros_estorno_redecard.h"
#include "parametros_venda_redecard.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Turns a request of code 242 into a prepared transaction: the sub-service field picks a builder
// from kSubServicos, which reads the remaining fields through a LeitorCampos that moves forward,
// so they must be taken in request order. Payments share ObtemParamDadosPagamentos and then set
// kind, means and processing code. Refunds restart the reader, load the referenced payment and end
// in ConcluiEstornoPagamento, which checks the service NSU and brings the bill back from that
// payment. State travels in ctx: dados for the transaction, regLog and complemento for the log,
// regReferenciado and complementoReferenciado for the payment being refunded.
constexpr uint8_t kCodigoConta = 'G';          // a bill payment
constexpr uint8_t kCodigoEstornoConta = 'H';   // its refund
constexpr uint8_t kCodigoConsultaHost = 'L';   // a bar-code query the host answers
constexpr uint8_t kCodigoConsultaLocal = 242;  // a query the module answers itself
constexpr uint8_t kTemplateDinheiro = 193;
constexpr uint8_t kTemplateEstornoDinheiro = 194;
constexpr size_t kTamNsuServico = 15;
constexpr size_t kTamElementoAcrescimo = 64;
constexpr size_t kTamQConsulta = 65;
constexpr size_t kTamAConsulta = 39;

const char *ProcessamentoConta(bool concessionaria) { return concessionaria ? "932900" : "933910"; }

// A utility bill's code and line begin with '8'.
bool Concessionaria(const char *codigoBarras) { return codigoBarras[0] == '8'; }

// The referenced payment's bill, kept packed in its complement: a utility bill when the first
// digit is 8.
bool ReferenciadaConcessionaria(const ComplementoLogRedecard *c) {
  // In a compacted track the first digit is the high half of the first byte: 0x84 masked with 0xF0
  // gives 0x80, a utility bill. Without the compaction mark, the marker position itself holds the
  // first character, compared as text.
  if (c->bytes[CLR_MARCA_TRILHA] == MARCA_TRILHA_COMPACTADA)
    return (c->bytes[CLR_TRILHA_COMPACTADA] & 0xF0) == 0x80;
  return c->bytes[CLR_MARCA_TRILHA] == '8';
}

// An empty value counts as zero too, because strtoull finds no digits in it.
bool Zero(const char *valor) { return strtoull(valor, nullptr, 10) == 0; }

// The code goes to both the transaction and its log record, which must agree: a later refund
// recognises the payment by the logged kind and means. A meio of '\0' leaves the means of payment
// as it was.
void DefineCodigoTrn(ContextoRedecard *ctx, uint8_t codigoTrn, char meio) {
  ctx->dados.codigoTrn = codigoTrn;
  ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = codigoTrn;
  if (meio != '\0') {
    ctx->dados.meioPagamento = meio;
    ctx->areas.regLog.bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(meio);
  }
}

void DefineProcessamento(ContextoRedecard *ctx, const char *processamento) {
  snprintf(ctx->dados.codigoProcessamento, sizeof ctx->dados.codigoProcessamento, "%s", processamento);
}

// The bill's entry mode into the transaction and its complement.
void GuardaModoCodigoBarras(ContextoRedecard *ctx, char modo) {
  ctx->dados.modoCodigoBarras = modo;
  ctx->areas.complemento.bytes[CLR_MODO_CODIGO_BARRAS] = static_cast<uint8_t>(modo);
}

// The entry mode's character, '0' or '1'.
int LeModoCodigoBarras(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  // An empty field is refused here as well, its first character being the terminator.
  if (campo[0] != '0' && campo[0] != '1') {
    RecusaParametro(texto, codigo, "Modo Entrada Inv.", "S4");
    return 0;
  }
  GuardaModoCodigoBarras(ctx, campo[0]);
  return 1;
}

// The bar code (33 to 48 characters) kept and packed as the complement's track.
int LeCodigoBarras(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  if (!CopiaCampoLimitado(campo, 33, 48, d->codigoBarras)) {
    RecusaParametro(texto, codigo, "Codigo Barras Inv.", "S4");
    return 0;
  }
  // The digits are packed as the PDV sent them, before ConfereCodigoBarras may replace a read code
  // by its typed line. Swapping the two steps would change what the complement keeps.
  GravaTrilhaCompactada(&ctx->areas.complemento, d->codigoBarras);
  return 1;
}

// The check digits of the bill by its entry mode: a read code becomes its typed line.
int ConfereCodigoBarras(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  // Needs the entry mode and the code already in dados, so LeModoCodigoBarras and LeCodigoBarras
  // come first. Mode '0' is checked as a read bar code, mode '1' as a typed line.
  const int ok = d->modoCodigoBarras == '0' ? ConsisteCodigoBarras(d->codigoBarras)
                                            : ConsisteLinhaDigitavel(d->codigoBarras);
  if (!ok) {
    RecusaParametro(texto, codigo, "Codigo Barras Inv.", "S4");
    return 0;
  }
  return 1;
}

// "VLRADD:": ';'-separated "code=value" elements; 648 and 2047 kept, other codes ignored.
int LeValoresAcrescimo(ContextoRedecard *ctx, const char *lista, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  // For "648=1500;99=3;2047=200" the loop keeps 1500 and 200 in their own fields and passes over
  // code 99. A repeated code is read again into the same field.
  while (*lista != '\0') {
    const size_t n = strcspn(lista, ";");
    char elemento[kTamElementoAcrescimo + 1];
    // A longer element is cut to 64 characters in the local copy, but lista still advances by its
    // full length, so the next element starts at the right place.
    snprintf(elemento, sizeof elemento, "%.*s", static_cast<int>(n < kTamElementoAcrescimo ? n : kTamElementoAcrescimo), lista);
    lista += n;
    if (*lista == ';') ++lista;
    // Empty elements, as in ";;" or after a closing ';', are passed over and are no format error.
    if (elemento[0] == '\0') continue;
    char *igual = strchr(elemento, '=');
    if (igual == nullptr) {
      AuditErroRedecard("ObtemParamDadosPagamentos", "VLRADD de formato invalido");
      RecusaParametro(texto, codigo, "Valor Acres. Inv.", "S4");
      return 0;
    }
    *igual = '\0';
    const int codigoValor = atoi(elemento);
    char *destino = codigoValor == 648 ? d->valorAcrescimo648 : codigoValor == 2047 ? d->valorAcrescimo2047 : nullptr;
    // The value is parsed for the two kept codes alone; what follows the '=' of another code is
    // not looked at. LeValorParametro fills in the refusal itself.
    if (destino != nullptr && !LeValorParametro(igual + 1, 0, destino, "Valor Acres. Inv.", texto, codigo)) return 0;
  }
  return 1;
}

// The answer of a query the module gives itself: "Consulta OK", "00" and the items.
void RespondeConsulta(ContextoRedecard *ctx, const char *itemQ, const char *itemA) {
  // n counts the whole message with its header, and each item is appended at resposta + n. The
  // header's own length field is written last, when n is final, and leaves out PDV_TAM_HEADER.
  uint16_t n = MontaRespostaPdv(ctx, 0, "Consulta OK", "00");
  uint8_t *resposta = ctx->areas.resposta;
  if (itemQ != nullptr) n = static_cast<uint16_t>(n + MontaCampoPdv('Q', resposta + n, itemQ));
  n = static_cast<uint16_t>(n + MontaCampoPdv('A', resposta + n, itemA));
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(resposta), static_cast<uint16_t>(n - PDV_TAM_HEADER));
  ctx->areas.tamResposta = n;
  EnviaMensagemPdvLimpa(resposta, n);
}

// Callers read positions 0 to 2, so the fallback without a company must keep three characters.
const char *FlagsPagamento(const ContextoRedecard *ctx) {
  return ctx->empresaAtual != nullptr ? ctx->empresaAtual->tabelas.flagsIssuer : "000";
}

// Anything but '1' is reported as '2', so the item never carries a raw table character.
char Flag(char f) { return f == '1' ? '1' : '2'; }

// What every refund of a payment does once its builder accepted: the refund's kind and means,
// its template, the processing code of the referenced bill and the service NSU.
int ConcluiEstornoPagamento(ContextoRedecard *ctx, char meio, uint8_t modelo, char *texto, char *codigo) {
  // Comes after the cancellation builder so that the refund's kind, means and template replace
  // whatever that builder set. The referenced complement must be loaded by then, since the
  // processing code depends on its bill. The NSU check is last and can still refuse.
  DefineCodigoTrn(ctx, kCodigoEstornoConta, meio);
  ctx->dados.codigoTemplate = modelo;
  DefineProcessamento(ctx, ProcessamentoConta(ReferenciadaConcessionaria(&ctx->areas.complementoReferenciado)));
  return ConfereNsuServico(ctx, texto, codigo);
}

using ConstrutorConta = int (*)(ContextoRedecard *, LeitorCampos *, char *, char *);
// One row per sub-service. The builders share a signature, so a new sub-service needs just its
// number and function here.
struct LinhaSubServico {
  int subServico;
  ConstrutorConta construtor;
};
const LinhaSubServico kSubServicos[] = {
    {16, ObtemParamPagamentoDinheiro},        {18, ObtemParamPagamentoDebito},
    {19, ObtemParamPagamentoCredito},         {32, ObtemParamConsultaValor},
    {33, ObtemParamConsultaCodigoBarras},     {48, ObtemParamEstornoPagamentoDinheiro},
    {50, ObtemParamEstornoPagamento},         {51, ObtemParamEstornoPagamentoCredito},
};

}  // namespace

int ObtemParamPagamentoContas(ContextoRedecard *ctx, char *texto, char *codigo) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  // The block is tested before a field is read, so a blocked company gets this refusal even for an
  // unknown sub-service. Without a company or a configuration the test is passed over.
  if (e != nullptr && e->config != nullptr && e->config->bloqueiaCbTcpIp == 1) {
    RecusaParametro(texto, codigo, "Trn CB Indisponivel", "FF");
    return 0;
  }
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  ProximoCampo(&l);
  const char *campo = ProximoCampo(&l);
  // An empty field becomes -1 and text without digits becomes 0; no row has either number, so both
  // end in "Trans. invalida".
  const int subServico = campo[0] != '\0' ? atoi(campo) : -1;
  for (const LinhaSubServico &s : kSubServicos)
    if (s.subServico == subServico) return s.construtor(ctx, &l, texto, codigo);
  RecusaParametro(texto, codigo, "Trans. invalida", "S2");
  return 0;
}

int ObtemParamDadosPagamentos(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  ProximoCampo(l);
  // The amount is mandatory and must not be zero. The refusal is written again here because Zero
  // can reject a value that LeValorParametro accepted without leaving a text.
  if (!LeValorParametro(ProximoCampo(l), 1, d->valor, "Valor Invalido", texto, codigo) || Zero(d->valor)) {
    RecusaParametro(texto, codigo, "Valor Invalido", "S4");
    return 0;
  }
  char valor[13];
  if (!LeValorParametro(ProximoCampo(l), 0, valor, "Valor Invalido", texto, codigo)) return 0;
  GravaCampoRegLog(log, RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM - 1, valor);
  if (!LeValorParametro(ProximoCampo(l), 0, valor, "Valor Invalido", texto, codigo)) return 0;
  // A zero amount is not copied, so the field stays as it was. The itemisation test at the end
  // relies on this: a non-empty segundoValorPagamento means a real second value. The copy takes
  // all 13 bytes of valor, which the destination must hold.
  if (!Zero(valor)) memcpy(d->segundoValorPagamento, valor, sizeof valor);
  if (!LeValorParametro(ProximoCampo(l), 0, valor, "Valor Invalido", texto, codigo)) return 0;
  if (!Zero(valor)) memcpy(d->terceiroValorPagamento, valor, sizeof valor);
  if (!LeModoCodigoBarras(ctx, ProximoCampo(l), texto, codigo)) return 0;
  if (!LeCodigoBarras(ctx, ProximoCampo(l), texto, codigo)) return 0;
  if (!CopiaCampoLimitado(ProximoCampo(l), 0, 8, d->dataVencimento)) {
    RecusaParametro(texto, codigo, "Data Venc. Inv.", "S4");
    return 0;
  }
  // The check digits wait until the due date is read, so a request with both wrong is refused for
  // its date.
  if (!ConfereCodigoBarras(ctx, texto, codigo)) return 0;
  // The search is given the position after the due date, so the fixed fields must all have been
  // consumed first.
  if (const char *v = BuscaParametroPdv("VLRADD:", PosicaoLeitor(l), ctx->areas.requisicao))
    if (!LeValoresAcrescimo(ctx, v, texto, codigo)) return 0;
  // A second payment value is an addition the PDV must also itemise.
  if (d->segundoValorPagamento[0] != '\0' && d->valorAcrescimo648[0] == '\0' && d->valorAcrescimo2047[0] == '\0') {
    RecusaParametro(texto, codigo, "Valor Acres. Inv.", "S4");
    return 0;
  }
  return 1;
}

// Kind, template and processing code are set after the payment data is accepted; a refusal leaves
// them untouched. The processing code needs the checked bar code, whose first digit tells a
// utility bill from a bank one.
int ObtemParamPagamentoDinheiro(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  if (!ObtemParamDadosPagamentos(ctx, l, texto, codigo)) return 0;
  DefineCodigoTrn(ctx, kCodigoConta, '1');
  ctx->dados.codigoTemplate = kTemplateDinheiro;
  DefineProcessamento(ctx, ProcessamentoConta(Concessionaria(ctx->dados.codigoBarras)));
  return 1;
}

namespace {

// A bill paid by card: the payment data, the inner code the PDV names, the card sale on the
// fields after it, then the payment's kind, means and processing code.
int PagamentoCartao(ContextoRedecard *ctx, LeitorCampos *l, const char *interno, char meio,
                    int (*venda)(ContextoRedecard *, LeitorCampos *, char *, char *), char *texto,
                    char *codigo) {
  if (!ObtemParamDadosPagamentos(ctx, l, texto, codigo)) return 0;
  // The PDV must name the card function that belongs to the sub-service, "32" for debit or "56"
  // for credit. An empty or different field stops the payment before the card is read.
  if (strcmp(ProximoCampo(l), interno) != 0) {
    RecusaParametro(texto, codigo, "Funcao Inval.", "S4");
    return 0;
  }
  if (!venda(ctx, l, texto, codigo)) return 0;
  // Set after the card sale, so that the bill payment's kind, means and processing code stand
  // whatever the sale builder wrote. Moved before it, they could be lost.
  DefineCodigoTrn(ctx, kCodigoConta, meio);
  DefineProcessamento(ctx, ProcessamentoConta(Concessionaria(ctx->dados.codigoBarras)));
  return 1;
}

}  // namespace

int ObtemParamPagamentoDebito(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  if (!PagamentoCartao(ctx, l, "32", '3', DebitoVistaCampos, texto, codigo)) return 0;
  // Debit fixes its template here, after the sale; the credit payment keeps the one its sale
  // builder left.
  ctx->dados.codigoTemplate = 32;
  return 1;
}

int ObtemParamPagamentoCredito(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  return PagamentoCartao(ctx, l, "56", '2', CreditoParceladoCampos, texto, codigo);
}

// The additional amount comes from field 4 and goes back in a 0132 record with the issuer flags.
// The answer is sent from here, so a return of 1 means the PDV has already been answered, and code
// 242 marks the transaction as a local query.
int ObtemParamConsultaValor(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  ctx->dados.codigoTrn = kCodigoConsultaLocal;
  ProximoCampo(l);
  char valor[13];
  if (!LeValorParametro(ProximoCampo(l), 0, valor, "Valor Invalido", texto, codigo)) return 0;
  char item[REDECARD_TAM_REGISTRO_0132 + 1];
  MontaRegistro0132(item, valor, strlen(valor), FlagsPagamento(ctx));
  RespondeConsulta(ctx, nullptr, item);
  return 1;
}

int ObtemParamConsultaCodigoBarras(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = kCodigoConsultaLocal;
  // Unlike the payments, this query skips nothing: field 3 is the entry mode and field 4 the bar
  // code.
  if (!LeModoCodigoBarras(ctx, ProximoCampo(l), texto, codigo)) return 0;
  if (!LeCodigoBarras(ctx, ProximoCampo(l), texto, codigo) || !ConfereCodigoBarras(ctx, texto, codigo)) return 0;
  char valor[12];
  // The bill's own amount is read from the code once its check digits hold. It may come out empty,
  // a case the answer's flags below distinguish.
  ValorCodigoBarras(d->codigoBarras, valor);
  snprintf(d->valor, sizeof d->valor, "%s", valor);
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM - 1, valor);
  // Bills of bank 341 leave here with code and template 'L' for the host to answer, so no local
  // answer is sent. The '\0' keeps the means of payment unchanged.
  if (strncmp(d->codigoBarras, "341", 3) == 0) {
    DefineCodigoTrn(ctx, kCodigoConsultaHost, '\0');
    d->codigoTemplate = kCodigoConsultaHost;
    DefineProcessamento(ctx, "933910");
    return 1;
  }
  const size_t n = strlen(valor);
  char q[kTamQConsulta + 1];
  memset(q, '0', kTamQConsulta);
  q[kTamQConsulta] = '\0';
  memcpy(q, "082", 3);
  // The amount is right-aligned to end at position 62, over the zeros already there. With "1500",
  // n is 4 and the digits take positions 59 to 62; the last two characters stay "00". An empty
  // amount leaves the zeros.
  memcpy(q + 63 - n, valor, n);
  char a[kTamAConsulta + 1];
  memset(a, '0', kTamAConsulta);
  a[kTamAConsulta] = '\0';
  memcpy(a, "0133", 4);
  // Here the amount ends at position 15: "1500" takes positions 12 to 15. With at most 11 digits
  // it starts no earlier than position 5, clear of the "0133" prefix.
  memcpy(a + 16 - n, valor, n);
  const bool concessionaria = Concessionaria(d->codigoBarras);
  const char *flags = FlagsPagamento(ctx);
  a[24] = concessionaria ? '0' : '1';
  a[25] = '2';
  // Tells the PDV whether the code carried an amount: '2' when it did, '1' when it was empty.
  a[26] = n > 0 ? '2' : '1';
  a[27] = '3';
  a[28] = concessionaria ? '3' : '1';
  // The issuer flags do not keep their table order: the third goes to position 32 and the second
  // to position 33.
  a[29] = '3';
  a[30] = Flag(flags[0]);
  a[31] = '2';
  a[32] = Flag(flags[2]);
  a[33] = Flag(flags[1]);
  memset(a + 34, '2', 3);
  memcpy(a + 37, "01", 2);
  RespondeConsulta(ctx, q, a);
  return 1;
}

int ObtemDocumentoNsuServico(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  // The reader is started again from the first field, so it does not matter how far the dispatcher
  // had read. Seven fields are skipped and the eighth is the document; the refund builders go on
  // from the ninth.
  IniciaLeitorCampos(ctx, l);
  for (int i = 0; i < 7; ++i) ProximoCampo(l);
  if (!CopiaCampoLimitado(ProximoCampo(l), 0, 9, d->documentoPagamento)) {
    RecusaParametro(texto, codigo, "Num Doc.invalido", "S3");
    return 0;
  }
  const char *nsu = BuscaParametroPdv("NSUSERV:", PosicaoLeitor(l), ctx->areas.requisicao);
  if (nsu == nullptr) {
    RecusaParametro(texto, codigo, "Falta Nsu Serv.", "S4");
    return 0;
  }
  snprintf(d->nsuServico, sizeof d->nsuServico, "%.*s", static_cast<int>(kTamNsuServico), nsu);
  return 1;
}

int ConfereNsuServico(ContextoRedecard *ctx, char *texto, char *codigo) {
  const ComplementoLogRedecard *rc = &ctx->areas.complementoReferenciado;
  char guardado[17] = {};
  // The payment's service NSU is kept where a card sale keeps its packed card number, so it is
  // unpacked with the card routine.
  LeCartaoCompactado(guardado, rc);
  char a[kTamNsuServico + 1], b[kTamNsuServico + 1];
  // Both numbers are brought to 15 characters with zeros on the left, so "123" matches a stored
  // "000000000000123". Beyond 15 characters the rest is dropped.
  auto preenche = [](char *saida, const char *nsu) {
    const size_t n = strnlen(nsu, kTamNsuServico);
    memset(saida, '0', kTamNsuServico - n);
    memcpy(saida + kTamNsuServico - n, nsu, n);
    saida[kTamNsuServico] = '\0';
  };
  preenche(a, guardado);
  preenche(b, ctx->dados.nsuServico);
  if (strcmp(a, b) != 0) {
    RecusaParametro(texto, codigo, "Nsu Serv. Inval.", "S4");
    return 0;
  }
  // The refund goes out with the bill, its entry mode and the values of the payment.
  ComplementoLogRedecard *c = &ctx->areas.complemento;
  // Nothing of the payment is copied until the NSU matches, so a refused refund does not take over
  // its bill.
  c->bytes[CLR_MODO_CODIGO_BARRAS] = rc->bytes[CLR_MODO_CODIGO_BARRAS];
  ctx->dados.modoCodigoBarras = static_cast<char>(rc->bytes[CLR_MODO_CODIGO_BARRAS]);
  // One copy takes the marker and the packed track together, which requires CLR_TRILHA_COMPACTADA
  // to follow CLR_MARCA_TRILHA directly.
  memcpy(c->bytes + CLR_MARCA_TRILHA, rc->bytes + CLR_MARCA_TRILHA, 1 + CLR_TRILHA_COMPACTADA_TAM);
  memcpy(c->bytes + CLR_CARTAO_COMPACTADO, rc->bytes + CLR_CARTAO_COMPACTADO, CLR_CARTAO_COMPACTADO_TAM);
  memcpy(CampoRegLog(&ctx->areas.regLog, RLR_VALOR_ADICIONAL),
         CampoRegLog(&ctx->areas.regReferenciado, RLR_VALOR_ADICIONAL), RLR_VALOR_ADICIONAL_TAM);
  char linha[49] = {};
  // The bar code in dados is rebuilt from the complement just copied, so it must come after that
  // copy. The buffer holds 48 digits and the terminator.
  LeTrilhaCompactada(linha, c);
  snprintf(ctx->dados.codigoBarras, sizeof ctx->dados.codigoBarras, "%s", linha);
  return 1;
}

int ObtemParamEstornoPagamentoDinheiro(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  if (!ObtemDocumentoNsuServico(ctx, l, texto, codigo)) return 0;
  DefineCodigoTrn(ctx, kCodigoEstornoConta, '1');
  d->codigoTemplate = kTemplateEstornoDinheiro;
  char data[5] = {};
  // The field after the document is the payment's date, of which the first four characters serve
  // the search.
  snprintf(data, sizeof data, "%.4s", ProximoCampo(l));
  if (!ProcuraReferenciada(ctx, d->documentoPagamento, data, texto, codigo)) return 0;
  if (!ReferenciadaCancelavel(ctx, texto, codigo)) return 0;
  const RegLogRedecard *r = &ctx->areas.regReferenciado;
  // The document may belong to another kind of transaction. A cash refund requires a logged bill
  // payment with means '1'; one paid by card is refused here.
  if (r->bytes[RLR_CODIGO_TRN] != kCodigoConta || r->bytes[RLR_MEIO_PAGAMENTO] != '1') {
    RecusaParametro(texto, codigo, "Cancelamento invalido", "S2");
    return 0;
  }
  // These copies tie the refund to its payment: the host's NSU becomes the NSU being undone, and
  // the payment's own NSU the related one.
  memcpy(CampoRegLog(log, RLR_NSU_DESFEITO), CampoRegLog(r, RLR_NSU_HOST), RLR_NSU_DESFEITO_TAM);
  memcpy(CampoRegLog(log, RLR_AUTORIZACAO), CampoRegLog(r, RLR_AUTORIZACAO), RLR_AUTORIZACAO_TAM);
  memcpy(CampoRegLog(log, RLR_NSU_RELACIONADO), CampoRegLog(r, RLR_NSU), RLR_NSU_RELACIONADO_TAM);
  ctx->areas.complemento.bytes[CLR_CODIGO_REFERENCIADO] = kCodigoConta;
  // The refunded amount comes from the logged payment and not from the request. The precision of
  // 12 stops the copy at the end of the amount within the record.
  snprintf(d->valor, sizeof d->valor, "%.12s", CampoRegLog(r, RLR_VALOR));
  return ConcluiEstornoPagamento(ctx, '1', kTemplateEstornoDinheiro, texto, codigo);
}

int ObtemParamEstornoPagamento(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  if (!ObtemDocumentoNsuServico(ctx, l, texto, codigo)) return 0;
  if (strcmp(ProximoCampo(l), "35") != 0) {
    RecusaParametro(texto, codigo, "Funcao Inval.", "S4");
    return 0;
  }
  // The cancellation builder reads the fields after the inner code "35" and must succeed before
  // the common ending.
  if (!CancelamentoDebitoConta(ctx, l, texto, codigo)) return 0;
  return ConcluiEstornoPagamento(ctx, '3', 35, texto, codigo);
}

int ObtemParamEstornoPagamentoCredito(ContextoRedecard *ctx, LeitorCampos *l, char *texto, char *codigo) {
  if (!ObtemDocumentoNsuServico(ctx, l, texto, codigo)) return 0;
  const char *interno = ProximoCampo(l);
  // "54" and "55" are both accepted; the choice is passed to the cancellation and also becomes the
  // refund's template.
  const int tarja = strcmp(interno, "54") == 0;
  if (!tarja && strcmp(interno, "55") != 0) {
    RecusaParametro(texto, codigo, "Funcao Inval.", "S4");
    return 0;
  }
  if (!CancelamentoCreditoConta(ctx, tarja, l, texto, codigo)) return 0;
  return ConcluiEstornoPagamento(ctx, '2', tarja ? 54 : 55, texto, codigo);
}

}  // namespace redecard
