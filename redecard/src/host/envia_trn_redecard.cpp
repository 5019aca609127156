// envia_trn_redecard: log insert, time-out entry and send of an online request (see the
// header).
#include "envia_trn_redecard.h"

#include <stdio.h>
#include <string.h>

#include "envia_host_redecard.h"
#include "log_redecard.h"
#include "log_requisicao_redecard.h"
#include "lote_envio_redecard.h"
#include "processo_redecard.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"
#include "ultima_trn_redecard.h"

namespace redecard {

namespace {

constexpr uint16_t kTimeoutPadrao = 60;
constexpr size_t kPosTimeout = 16;  // of the .cnf copy: the host time-out in seconds

// The company's host time-out: its configuration's, else 60 s.
uint16_t TimeoutEmpresa(const EmpresaRedecard *e) {
  if (e->confEmpresa != nullptr) {
    const uint16_t t = QD_LoadUInt16Le(e->confEmpresa + kPosTimeout);
    if (t > 0) return t;
  }
  return kTimeoutPadrao;
}

// The pending-host-request entry of the logged request, with the chip result its message
// carries. False when the table is full: audited, the PDV answered, the record rewritten as
// never sent.
bool InsereTimeoutTrn(ContextoRedecard *ctx, EmpresaRedecard *e, uint8_t tipo,
                      const EnvioEmvPendente *emv, const char *estab) {
  AreasRedecard &a = ctx->areas;
  RegLogRedecard *r = &a.regLog;
  char *reg = CampoRegLog(r, 0);
  if (insere_tab_timeout(ctx, reg + RLR_TERMINAL, reg + RLR_NSU, TimeoutEmpresa(e), e->codigo, tipo,
                         a.cartaoMascarado, a.msgHost, estab, reg + RLR_DATA, tipo, 0,
                         emv->entrada != nullptr ? emv->chave : nullptr))
    return true;
  AuditErroRedecard("trata_trn_pdv", "Overflow tab.timeout [1]");
  RespondeRequisicao(ctx, 131, "Servico indisp.", "S0");
  r->bytes[RLR_ESTADO] = ESTADO_NAO_ENVIADA;
  GravaLogRedecard(e->codigo, r, nullptr, reg + RLR_NSU, reg + RLR_DATA);
  return false;
}

// The message to the driver link, or held for the batch's commit. The terminal's last
// transaction is one whose message really leaves: a held sale's becomes it at its send.
void EnviaOuGuardaMensagem(ContextoRedecard *ctx, EmpresaRedecard *e, uint8_t tipo,
                           const EnvioEmvPendente *emv, T_LOTE_LOG *lote, uint32_t indiceLote,
                           const char *estab) {
  AreasRedecard &a = ctx->areas;
  RegLogRedecard *r = &a.regLog;
  char *reg = CampoRegLog(r, 0);
  char ano[5] = {};
  memcpy(ano, CampoComplemento(&a.complemento, CLR_ANO), 4);
  EntradaUltimaTrn ultima{};
  const bool guardaUltima = tipo != CODIGO_CARGA_TABELAS;
  if (guardaUltima) MontaEntradaUltimaTrn(r, ano, &ultima);
  char id[9];
  snprintf(id, sizeof id, "00%.6s", reg + RLR_NSU);
  char modo[4] = {};
  memcpy(modo, reg + RLR_MODO_ENTRADA, 3);
  // Marked before a held message leaves, so the next sale of the batch does not carry the same
  // chip result; a failed commit puts it back.
  MarcaEnvioEmvEnviado(e, emv);
  if (lote == nullptr) {
    if (guardaUltima) GuardaEntradaUltimaTrn(&ultima);
    envia_host(ctx, modo, 0, id, a.msgHost, a.tamMsgHost);
  } else {
    GuardaEnvioRedecard(indiceLote, a.requisicao, modo, id, a.msgHost, a.tamMsgHost, reg + RLR_NSU,
                        estab, e, emv, guardaUltima ? &ultima : nullptr);
    QD_MemWipe(&ctx->dados, sizeof ctx->dados);
  }
}

}  // namespace

void EnviaTrnHostRedecard(ContextoRedecard *ctx, EmpresaRedecard *e, uint8_t tipo,
                          MensagemTrnRedecard *m) {
  AreasRedecard &a = ctx->areas;
  // In a batch the record's commit comes with the others', before its message leaves.
  T_LOTE_LOG *lote = LoteEnvioRedecard();
  uint32_t indiceLote = 0;
  if (InsereLogRequisicao(ctx, e, &m->monta, lote, &indiceLote) != 0) {
    ApagaCartaoMontagem(&m->monta);
    RespondeRequisicao(ctx, 131, "Servico indisp.", "S0");
    return;
  }
  // The record's NSU now known: the card-data cryptogram into the message, the card masked.
  CompletaMensagem(ctx, e, &m->monta);
  char estab[16] = {};
  memcpy(estab, CampoRegLog(&a.regLog, RLR_ESTABELECIMENTO), 15);
  if (!InsereTimeoutTrn(ctx, e, tipo, &m->emvPendente, estab)) return;
  EnviaOuGuardaMensagem(ctx, e, tipo, &m->emvPendente, lote, indiceLote, estab);
  const ProcessoRedecard *p = ProcessoAtualRedecard();
  if (p != nullptr && p->trace) {
    printf("apos o envia_host\n");
    fflush(stdout);
  }
  QD_MemWipe(a.msgHost, sizeof a.msgHost);
  a.tamMsgHost = 0;
}

}  // namespace redecard
