// log_requisicao_redecard: the request's log insert and the message's completion (see the
// header).
#include "log_requisicao_redecard.h"

#include <stdio.h>
#include <string.h>

#include "comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "qd_mem.h"
#include "registros_redecard.h"
#include "trace_redecard.h"

namespace redecard {

// Puts a request's record into the log, then finishes the host message that depends on it. The
// insert writes the log's NSU, date and times through the builder's marker pointers straight into
// the message, as well as into the work areas. CompletaMensagem has to follow a successful insert,
// because its cryptogram is computed from the NSU stamped there. It also uses up the builder's
// clear card number, so it is meant to run once per message.
int InsereLogRequisicao(ContextoRedecard *ctx, EmpresaRedecard *e, ContextoMontaRedecard *monta,
                        T_LOTE_LOG *lote, uint32_t *indiceLote) {
  RegLogRedecard *r = &ctx->areas.regLog;
  char *reg = CampoRegLog(r, 0);
  char *comp = CampoComplemento(&ctx->areas.complemento, 0);
  char *const *m = monta->montagem.marcadores;
  ComplementoLogRedecard *complemento = RegistroTemComplemento(r) ? &ctx->areas.complemento : nullptr;
  const int rc = InsereLogLote(lote, indiceLote, e->codigo, r, complemento, nullptr, LOG_SAIDA_NSU,
                                   m[MARCA_BIT11], LOG_SAIDA_NSU_STR, reg + RLR_NSU,
                                   LOG_SAIDA_MMDD_STR, reg + RLR_DATA, LOG_SAIDA_HHMMSS_STR,
                                   reg + RLR_HORA, LOG_SAIDA_AAAA_STR, comp + CLR_ANO,
                                   LOG_SAIDA_MMDDHHMMSS, m[MARCA_BIT7], LOG_SAIDA_HHMMSS,
                                   m[MARCA_BIT12], LOG_SAIDA_MMDD, m[MARCA_BIT13], 0);
  if (rc != 0) {
    AuditErroRedecard("trata_trn_pdv", "Erro na gravacao da Log [1] - Erro: %d", rc);
    return rc;
  }
  memcpy(comp + CLR_DATA_INSERCAO, reg + RLR_DATA, 4);
  return 0;
}

void CompletaMensagem(ContextoRedecard *ctx, EmpresaRedecard *e, ContextoMontaRedecard *monta) {
  char *lugar = monta->montagem.marcadores[MARCA_TAG015];
  char bloco[17];
  // A null place means the message reserved no spot, and a failed cipher leaves the spot
  // untouched. Only 16 of the 17 bytes are copied, so the last one never reaches the field that
  // follows.
  if (lugar != nullptr &&
      Cifra3DesChaveEmpresa(e->chavesB.tdes.chave, CampoComplemento(&ctx->areas.complemento, CLR_VALOR),
                            CampoRegLog(&ctx->areas.regLog, RLR_NSU), bloco))
    memcpy(lugar, bloco, 16);
  char cartao[41] = {};
  snprintf(cartao, sizeof cartao, "%s", monta->cartao);
  // The local copy has to be taken before this wipe, since the mask is made from it.
  ApagaCartaoMontagem(monta);
  char issuer[3] = {};
  // With no current issuer the code stays an empty string; otherwise the zeroed third byte ends
  // the two copied ones.
  if (ctx->issuerAtual != nullptr) memcpy(issuer, ctx->issuerAtual->texto + ISSUER_CODIGO, 2);
  MascaraNumeroCartao(cartao, issuer);
  snprintf(ctx->areas.cartaoMascarado, sizeof ctx->areas.cartaoMascarado, "%s", cartao);
  QD_MemWipe(cartao, sizeof cartao);
}

}  // namespace redecard
