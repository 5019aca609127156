// pagamento_contas_l0503_redecard: the L0503 bill-payment service (see the header).
#include "pagamento_contas_l0503_redecard.h"

#include <stdlib.h>
#include <string.h>

#include "boleto_redecard.h"
#include "classes_caracteres.h"
#include "codigo_barras_l0503_redecard.h"
#include "comuns_redecard.h"
#include "interpdv.h"
#include "numeros_campo_redecard.h"
#include "parametros_estorno_redecard.h"
#include "passos_parametro_redecard.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"

namespace redecard {
namespace l0503 {

namespace {

constexpr uint8_t kCodigoServico = 242;     // answered by the module itself
constexpr uint8_t kCodigoPagamento = 64;    // a bill paid in cash or by debit card
constexpr uint8_t kCodigoEstorno = 65;      // the cancellation of a bill paid by card
constexpr uint8_t kCodigoMensagem = 100;    // the service message ("9500")
constexpr uint8_t kCodigoValidacao = 104;   // checked only, nothing sent
constexpr char kMeioDinheiro = '1';
constexpr char kMeioCartao = '0';
constexpr size_t kTamRegistroServicos = 40;
constexpr size_t kTamRegistroValor = 76;
constexpr size_t kTamRegistroCodigo = 74;
// The amount limits of the company's terminal record: cash, then debit card.
constexpr size_t kLimiteDinheiro = 523;
constexpr size_t kLimiteDebito = 499;

void Recusa(char *texto, char *codigo, const char *mensagem, const char *codigoResposta) {
  RecusaParametro(texto, codigo, mensagem, codigoResposta);
}

// The kind, payment means and POS entry mode every payment and cancellation sets first.
void DefinePagamento(ContextoRedecard *ctx, uint8_t codigoTrn, char meio) {
  RegLogRedecard *log = &ctx->areas.regLog;
  ctx->dados.codigoTrn = codigoTrn;
  log->bytes[RLR_CODIGO_TRN] = codigoTrn;
  memcpy(CampoRegLog(log, RLR_MODO_ENTRADA), "021", RLR_MODO_ENTRADA_TAM);
  ctx->dados.meioPagamento = meio;
  log->bytes[RLR_MEIO_PAGAMENTO] = static_cast<uint8_t>(meio);
}

// An amount of at most 12 digits into the transaction and the log record.
int LeValor(ContextoRedecard *ctx, const char *campo, const char *codigoRecusa, char *texto,
            char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  if (!LeValorParametro(campo, 0, d->valor, "Valor Invalido", texto, codigo)) {
    Recusa(texto, codigo, "Valor Invalido", codigoRecusa);
    return 0;
  }
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR, RLR_VALOR_TAM - 1, d->valor);
  return 1;
}

int LeModo(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  if ((campo[0] != '0' && campo[0] != '1') || campo[1] != '\0') {
    Recusa(texto, codigo, "Modo entrada inv.", "S4");
    return 0;
  }
  ctx->dados.modoCodigoBarras = campo[0];
  return 1;
}

// The bar code or typed line as the PDV sent it (33 to 48 characters).
int LeCodigo(ContextoRedecard *ctx, const char *campo, const char *mensagem, char *texto, char *codigo) {
  if (!CopiaCampoLimitado(campo, 33, 48, ctx->dados.codigoBarras)) {
    Recusa(texto, codigo, mensagem, "S4");
    return 0;
  }
  return 1;
}

// The due date as sent; one of 8 characters must be a real date. A longer one is refused
// rather than cut to what the transaction keeps.
int LeVencimento(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  const size_t n = strnlen(campo, 9);
  if (n > 8 || (n == 8 && !ValidaDataVencimentoBoleto(campo))) {
    Recusa(texto, codigo, "Data venc.invalida", "S4");
    return 0;
  }
  memcpy(ctx->dados.dataVencimento, campo, n + 1);
  return 1;
}

// The 44-digit bar code of the bill (a typed line converted on a copy, so that the line itself
// still goes to the host) with its check digit right.
int ConfereCodigo(const ContextoRedecard *ctx, char *codigoBarras, char *texto, char *codigo) {
  const DadosTrnPdv *d = &ctx->dados;
  int ok;
  if (d->modoCodigoBarras == '1') {
    ok = ConverteLinhaDigitavel(d->codigoBarras, codigoBarras);
  } else {
    // A code read is checked as it came: only one of exactly 44 characters can be a bar code.
    ok = strlen(d->codigoBarras) == REDECARD_TAM_CODIGO_BARRAS;
    memcpy(codigoBarras, d->codigoBarras, REDECARD_TAM_CODIGO_BARRAS);
    codigoBarras[REDECARD_TAM_CODIGO_BARRAS] = '\0';
  }
  if (!ok || !ConsisteDigitoCodigoBarras(codigoBarras)) {
    Recusa(texto, codigo, "Codigo barras inv.", "S4");
    return 0;
  }
  return 1;
}

// The bill of a payment: amount (field 4), entry mode (8), bar code (9, refused with
// `mensagemCodigo` when its length is wrong) and due date (10).
int LeConta(ContextoRedecard *ctx, const CamposConta campos, const char *mensagemCodigo, char *texto,
            char *codigo) {
  return LeValor(ctx, campos[4], "S4", texto, codigo) && LeModo(ctx, campos[8], texto, codigo) &&
         LeCodigo(ctx, campos[9], mensagemCodigo, texto, codigo) &&
         LeVencimento(ctx, campos[10], texto, codigo);
}

// A track read from the card ("CMT:", a number typed at the PIN pad, is no track).
int LeTrilha(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  if (!LeCartaoTrilha(ctx, campo, texto, codigo)) return 0;
  if (ctx->dados.digitadoPinpad == 1) {
    Recusa(texto, codigo, "Cartao invalido", "S4");
    return 0;
  }
  return 1;
}

// The reply of a sub-service answered at once: the request's header with result 0, "Transacao
// OK" and the record as item 'A'; no result block.
void Responde(ContextoRedecard *ctx, const char *registro) {
  uint8_t *resposta = ctx->areas.resposta;
  uint32_t n = MontaRespostaCabecalho(ctx->areas.requisicao, resposta, 0, "Transacao OK");
  n += MontaCampoPdv('A', resposta + n, registro);
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(resposta), static_cast<uint16_t>(n - PDV_TAM_HEADER));
  ctx->areas.tamResposta = static_cast<uint16_t>(n);
  EnviaMensagemPdvLimpa(resposta, static_cast<uint16_t>(n));
}

// The debit payment's member checks, once the card's issuer is known: the bill, then the amount.
int VerificaPagamentoDebito(ContextoRedecard *ctx, const void *, char *texto, char *codigo) {
  char codigoBarras[REDECARD_TAM_CODIGO_BARRAS + 1];
  if (!ConfereCodigo(ctx, codigoBarras, texto, codigo)) return 0;
  if (!ValorNoLimiteTerminal(ctx, ctx->dados.valor, kLimiteDebito)) {
    Recusa(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  return 1;
}


using HandlerConta = int (*)(ContextoRedecard *, const CamposConta, char *, char *);
struct SubServicoConta {
  int numero;
  HandlerConta handler;
};
const SubServicoConta kSubServicos[] = {
    {0, ObtemParamServicosPagamento},     {16, ObtemParamPagamentoDinheiro},
    {18, ObtemParamPagamentoDebito},      {32, ObtemParamConsultaValor},
    {33, ObtemParamConsultaCodigoBarras}, {50, ObtemParamEstornoPagamento},
    {65, ObtemParamValidaPagamento},
};
constexpr int kSubServicoMensagem = 70;


}  // namespace

int ObtemParamPagamentoContas(ContextoRedecard *ctx, char *texto, char *codigo) {
  CamposConta campos;
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  campos[0] = "";
  for (int i = 1; i < kCamposConta; ++i) campos[i] = ProximoCampo(&l);
  const int subServico = campos[2][0] != '\0' && SoDigitosTexto(campos[2]) && strlen(campos[2]) <= 4 ? atoi(campos[2]) : -1;
  if (subServico == kSubServicoMensagem) {
    ctx->dados.codigoTrn = kCodigoMensagem;
    return 1;
  }
  for (const SubServicoConta &s : kSubServicos)
    if (s.numero == subServico) return s.handler(ctx, campos, texto, codigo);
  Recusa(texto, codigo, "Trans. invalida", "S2");
  return 0;
}

int ObtemParamServicosPagamento(ContextoRedecard *ctx, const CamposConta, char *, char *) {
  ctx->dados.codigoTrn = kCodigoServico;
  char registro[kTamRegistroServicos + 1];
  memset(registro, ' ', kTamRegistroServicos);
  memcpy(registro, "01002012", 8);
  registro[kTamRegistroServicos] = '\0';
  Responde(ctx, registro);
  return 1;
}

int ObtemParamConsultaValor(ContextoRedecard *ctx, const CamposConta campos, char *, char *) {
  ctx->dados.codigoTrn = kCodigoServico;
  char registro[kTamRegistroValor + 1];
  memset(registro, ' ', kTamRegistroValor);
  registro[kTamRegistroValor] = '\0';
  memcpy(registro, "0132000000000000", 16);
  const size_t n = strnlen(campos[4], 12);
  memcpy(registro + 16 - n, campos[4], n);
  memcpy(registro + 16, "1212", 4);
  Responde(ctx, registro);
  return 1;
}

int ObtemParamConsultaCodigoBarras(ContextoRedecard *ctx, const CamposConta campos, char *texto,
                                   char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = kCodigoServico;
  d->modoCodigoBarras = campos[3][0];
  char codigoBarras[REDECARD_TAM_CODIGO_BARRAS + 1];
  if (!LeCodigo(ctx, campos[4], "Codigo barras inv.", texto, codigo) ||
      !ConfereCodigo(ctx, codigoBarras, texto, codigo))
    return 0;
  const bool concessionaria = codigoBarras[0] == '8';
  char registro[kTamRegistroCodigo + 1];
  memset(registro, '0', kTamRegistroCodigo);
  registro[kTamRegistroCodigo] = '\0';
  memcpy(registro, "0133", 4);
  if (concessionaria) memcpy(registro + 5, codigoBarras + 4, 11);
  else memcpy(registro + 6, codigoBarras + 9, 10);
  char vencimento[9];
  const char fator[5] = {codigoBarras[5], codigoBarras[6], codigoBarras[7], codigoBarras[8], '\0'};
  const bool temVencimento = !concessionaria && ConverteFatorVencimento(fator, vencimento) == 1;
  if (temVencimento) memcpy(registro + 16, vencimento, 8);
  registro[24] = concessionaria ? '0' : '1';
  registro[25] = '3';
  registro[26] = Numero(registro + 4, 12) != 0 ? '1' : '4';
  registro[27] = '3';
  registro[28] = '3';
  registro[29] = temVencimento ? '3' : '4';
  memcpy(registro + 30, codigoBarras, REDECARD_TAM_CODIGO_BARRAS);
  Responde(ctx, registro);
  return 1;
}

int ObtemParamPagamentoDinheiro(ContextoRedecard *ctx, const CamposConta campos, char *texto,
                                char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefinePagamento(ctx, kCodigoPagamento, kMeioDinheiro);
  d->subServicoConta = 16;
  memcpy(d->mtiTemplate, "9200", 5);
  char codigoBarras[REDECARD_TAM_CODIGO_BARRAS + 1];
  if (!LeConta(ctx, campos, "Codigo barras inv.", texto, codigo) ||
      !ConfereCodigo(ctx, codigoBarras, texto, codigo))
    return 0;
  if (!ValorNoLimiteTerminal(ctx, d->valor, kLimiteDinheiro)) {
    Recusa(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  return 1;
}

int ObtemParamPagamentoDebito(ContextoRedecard *ctx, const CamposConta campos, char *texto,
                              char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  DefinePagamento(ctx, kCodigoPagamento, kMeioCartao);
  d->subServicoConta = 18;
  if (!LeConta(ctx, campos, "Cod.barras inv.", texto, codigo)) return 0;
  if (strcmp(campos[11], "32") != 0) {
    Recusa(texto, codigo, "Transacao invalida", "S4");
    return 0;
  }
  if (!LeTrilha(ctx, campos[13], texto, codigo)) return 0;
  GuardaPinBlock(ctx, campos[14]);
  PassosParametro p{};
  p.tipoRange = '5';
  p.verificaMembro = VerificaPagamentoDebito;
  p.tipoExigeChip = '1';
  p.modoBandeira = 2;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int ObtemParamEstornoPagamento(ContextoRedecard *ctx, const CamposConta campos, char *texto,
                               char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  RegLogRedecard *log = &ctx->areas.regLog;
  DefinePagamento(ctx, kCodigoEstorno, kMeioCartao);
  if (!LeValor(ctx, campos[4], "S4", texto, codigo)) return 0;
  if (strcmp(campos[12], "35") != 0) {
    Recusa(texto, codigo, "Transacao invalida", "S4");
    return 0;
  }
  if (!LeTrilha(ctx, campos[13], texto, codigo)) return 0;
  GuardaPinBlock(ctx, campos[14]);
  char nsu[10];
  if (!CopiaCampoLimitado(campos[15], 0, 9, nsu)) {
    Recusa(texto, codigo, "Num Doc.invalido", "S3");
    return 0;
  }
  // The PDV names the day as MMDD; the log is searched by DDMM (today's when absent).
  char ddmm[5] = {};
  if (strnlen(campos[16], 5) == 4) {
    const char dia[5] = {campos[16][2], campos[16][3], campos[16][0], campos[16][1], '\0'};
    memcpy(ddmm, dia, sizeof dia);
  }
  char numero[20];
  NumeroCartao(d->cartao, numero);
  const RegLogRedecard *pago = &ctx->areas.regReferenciado;
  int ok = ProcuraReferenciada(ctx, nsu, ddmm, texto, codigo);
  // The log keeps the paid card masked: its hidden digits match any.
  if (ok && !MesmoCartao(ctx, numero, 8)) {
    Recusa(texto, codigo, "DOC inexistente", "S3");
    ok = 0;
  }
  // Only a bill paid by card is refunded to a card: a cash payment's money never came from it.
  if (ok && (pago->bytes[RLR_CODIGO_TRN] != kCodigoPagamento || pago->bytes[RLR_MEIO_PAGAMENTO] != kMeioCartao)) {
    Recusa(texto, codigo, "Cancelamento invalido", "S2");
    ok = 0;
  }
  ok = ok && ReferenciadaCancelavel(ctx, texto, codigo);
  if (ok && (ValorRegistro(pago) != strtoull(d->valor, nullptr, 10) || !MesmoCartao(ctx, numero, 0))) {
    Recusa(texto, codigo, "Dados invalidos", "S4");
    ok = 0;
  }
  if (ok) GravaCampoRegLog(log, RLR_CARTAO, RLR_CARTAO_TAM, numero);
  QD_MemWipe(numero, sizeof numero);
  if (!ok) return 0;
  PassosParametro p{};
  p.tipoRange = '5';
  p.regraSeguranca = -1;
  p.modoBandeira = 2;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  memcpy(CampoRegLog(log, RLR_NSU_DESFEITO), CampoRegLog(pago, RLR_NSU_HOST), RLR_NSU_DESFEITO_TAM);
  memcpy(CampoRegLog(log, RLR_AUTORIZACAO), CampoRegLog(pago, RLR_AUTORIZACAO), RLR_AUTORIZACAO_TAM);
  memcpy(CampoRegLog(log, RLR_NSU_RELACIONADO), CampoRegLog(pago, RLR_NSU), RLR_NSU_RELACIONADO_TAM);
  if (const char *igual = strchr(d->cartao, '=')) {
    char validade[5] = {};
    memcpy(validade, igual + 1, strnlen(igual + 1, 4));
    GravaCampoRegLog(log, RLR_VALIDADE, RLR_VALIDADE_TAM - 1, validade);
  }
  ctx->areas.complemento.bytes[CLR_CODIGO_REFERENCIADO] = kCodigoPagamento;
  return 1;
}

int ObtemParamValidaPagamento(ContextoRedecard *ctx, const CamposConta campos, char *texto,
                              char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = kCodigoValidacao;
  if (!LeValorParametro(campos[4], 1, d->valor, "Valor Invalido", texto, codigo) ||
      strtoull(d->valor, nullptr, 10) == 0) {
    Recusa(texto, codigo, "Valor Invalido", "FF");
    return 0;
  }
  char codigoBarras[REDECARD_TAM_CODIGO_BARRAS + 1];
  return LeModo(ctx, campos[5], texto, codigo) &&
         LeCodigo(ctx, campos[6], "Cod.barras inv.", texto, codigo) &&
         ConfereCodigo(ctx, codigoBarras, texto, codigo);
}

}  // namespace l0503
}  // namespace redecard
