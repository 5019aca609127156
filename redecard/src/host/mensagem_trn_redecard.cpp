// mensagem_trn_redecard: the host message of an online financial request (see the header).
#include "mensagem_trn_redecard.h"

#include "empacota_redecard.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "traduz_erro_montamsg.h"

namespace redecard {

namespace {

// The kinds whose message may carry an earlier transaction's chip result.
bool LevaEmvPendente(uint8_t tipo) {
  return (tipo >= 16 && tipo <= 24) || (tipo >= 26 && tipo <= 63) || (tipo >= 160 && tipo <= 175);
}

}  // namespace

int MontaMensagemTrn(ContextoRedecard *ctx, EmpresaRedecard *e, uint8_t tipo, const char *operador,
                     MensagemTrnRedecard *m, char *texto, char *codigo) {
  AreasRedecard &a = ctx->areas;
  // A chip result of an earlier transaction still waiting for the host goes with this request.
  if (LevaEmvPendente(tipo)) ProcuraEnvioEmvPendente(e, &m->emvPendente);
  ContextoMontaRedecard &monta = m->monta;
  monta.modulo = ctx;
  monta.envioEmvPendente = m->emvPendente.entrada;
  if (operador[0] != '\0') monta.textoOperador = operador;
  // A builder that chose another template (a plan variant, a private-label conversion) names
  // it; otherwise the kind is its own template.
  uint8_t modelo = ctx->dados.codigoTemplate != 0 ? ctx->dados.codigoTemplate : tipo;
  // A message found only by its MTI (an L0503 bill paid in cash) names it instead.
  const int st = ctx->dados.mtiTemplate[0] != '\0'
                     ? monta_msg_host(&monta, BUSCA_POR_MTI, ctx->dados.mtiTemplate, a.msgHost, sizeof a.msgHost, nullptr)
                     : monta_msg_host(&monta, BUSCA_POR_CODIGO, &modelo, a.msgHost, sizeof a.msgHost, nullptr);
  if (st != 0) {
    TraduzErroMontaMsg(st, texto, codigo);
    ApagaCartaoMontagem(&monta);
    RespondeRecusaTrn(ctx, 255, texto, codigo);
    return 0;
  }
  a.tamMsgHost = monta.tamanho;
  CompactaTrilhaRegistro(&a.complemento);
  a.complemento.bytes[CLR_SEM_CONTATO] = ctx->dados.semContato == '1' ? '1' : '0';
  return 1;
}

}  // namespace redecard
