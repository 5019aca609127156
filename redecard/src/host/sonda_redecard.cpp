// sonda_redecard: the probe and the service-order answer (see sonda_redecard.h).
#include "sonda_redecard.h"

#include <string.h>

#include "cupom_host_redecard.h"
#include "empresas_redecard.h"
#include "envia_host_redecard.h"
#include "estatistica_redecard.h"
#include "interpdv.h"
#include "itens_resposta_redecard.h"
#include "montamsg_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "resposta_financeira_redecard.h"
#include "ticket_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

// Answers the host's probe from the transaction log and completes the terminal's reply to a
// service-order request. For a probe, LeRegBit13 leaves its finding in the regLog of the shared
// analysis area, and trata_0600 builds the 0610 from that record, so it has to run second.
// TrataRespBaixaOs works on the same kind of area but expects regLog to hold the pending
// transaction already.
constexpr char kFonte[] = "leresp";
constexpr uint8_t TIPO_AUDIT_SONDA = 'S';

AnaliseRespostaRedecard *Area(void *area) { return static_cast<AnaliseRespostaRedecard *>(area); }

}  // namespace

void LeRegBit13(void *area, const char *dados, uint16_t tamanho) {
  AnaliseRespostaRedecard *a = Area(area);
  // Stripping zeros first lets a longer field fit: "000123456" becomes "123456", while "00042"
  // becomes "42" and is padded to "000042" below. A field of zeros ends empty and gives "000000".
  while (tamanho > 0 && dados[0] == '0') {
    ++dados;
    --tamanho;
  }
  char nsu[7] = "000000";
  const uint16_t n = tamanho < 6 ? tamanho : 6;
  memcpy(nsu + 6 - n, dados, n);
  memset(&a->regLog, 0, sizeof a->regLog);
  memset(&a->complemento, 0, sizeof a->complemento);
  a->sondaAchou = 1;
  const IsoCampoLido b42 = CampoResposta(&a->resposta, 42), b13 = CampoResposta(&a->resposta, 13);
  char estab[16] = {}, dia[5] = {};
  // The copy is capped at 15 bytes, leaving the terminator; an absent field leaves the string
  // empty and the lookup still runs.
  if (b42.dados != nullptr) memcpy(estab, b42.dados, b42.tamanho < 15 ? b42.tamanho : 15);
  if (b13.dados != nullptr) memcpy(dia, b13.dados, b13.tamanho < 4 ? b13.tamanho : 4);
  if (LeLogViaEstab(estab, &a->regLog, &a->complemento, nsu, dia) != 0) {
    // Clears the record again so that the reply carries the code and nothing a failed read may
    // have left.
    memset(&a->regLog, 0, sizeof a->regLog);
    GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, RLR_RESPOSTA_TAM, "80");
    a->sondaAchou = 0;
    TraceGravaAuditTexto(TIPO_AUDIT_SONDA, "Sonda:nao achou na log", "", "LeRegBit13", kFonte, __LINE__);
    return;
  }
  // The length test comes first, so memcmp never reads a missing or shorter field.
  if (b42.tamanho != 15 || memcmp(CampoRegLog(&a->regLog, RLR_ESTABELECIMENTO), b42.dados, 15) != 0) {
    TraceGravaAuditTexto(TIPO_AUDIT_SONDA, "Sonda:cod estabel diferente", "", "LeRegBit13", kFonte,
                         __LINE__);
    // Only the response code is replaced; the rest of the record and sondaAchou stay as the lookup
    // left them.
    GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, RLR_RESPOSTA_TAM, "77");
  }
}

void trata_0600(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  // A merchant not yet in the table may only be unknown because the start-up scan is running.
  if (memcmp(CampoRegLog(&a->regLog, RLR_RESPOSTA), "77", 2) == 0 && !TabEstabConcluida()) return;
  auto *m = static_cast<ContextoMontaRedecard *>(QD_MemMallocZero(sizeof(ContextoMontaRedecard)));
  if (m == nullptr) return;
  m->modulo = a->ctx;
  m->sonda = &a->leitura;
  m->registroSondado = &a->regLog;
  // Static, so one buffer serves all calls and two must not overlap; it is wiped before the
  // return.
  static char saida[TAM_AREA_MSG_HOST];
  // A received header of "000" means the reply is built without one; otherwise the probe's own
  // header is passed on.
  const bool semCabecalho = memcmp(a->resposta.cabecalho, "000", 3) == 0;
  const char mti[] = "0610";
  const int rc = monta_msg_host(m, BUSCA_POR_MTI, mti, saida, sizeof saida,
                                semCabecalho ? nullptr
                                             : reinterpret_cast<const uint8_t *>(a->resposta.cabecalho));
  if (rc != 0) {
    TraceGravaAuditTexto(TIPO_AUDIT_SONDA, "Sonda:erro no montamsg", "", "trata_0600", kFonte, __LINE__);
  } else {
    char rede[4] = {};
    memcpy(rede, CampoRegLog(&a->regLog, RLR_MODO_ENTRADA), 3);
    envia_host(a->ctx, rede, 1, nullptr, saida, m->tamanho);
  }
  // Runs after success and failure alike, because the assembly area has to be cleared before it is
  // freed.
  ApagaCartaoMontagem(m);
  QD_MemWipe(m, sizeof *m);
  QD_MemFree(m);
  QD_MemWipe(saida, sizeof saida);
}

void TrataRespBaixaOs(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  RespostaRedecard &r = a->resposta;
  // An answer to a transaction no longer pending is only counted in the statistics; the terminal
  // gets no second reply and the log is untouched.
  if (a->regLog.bytes[RLR_ESTADO] != ESTADO_PENDENTE) {
    GravaEstatistica(a->ctx->geral.habilitaGravacaoTrace, r.mti, CampoRegLog(&a->regLog, RLR_NSU), "",
                     "", "2");
    return;
  }
  GravaEstatistica(a->ctx->geral.habilitaGravacaoTrace, r.mtiRequisicao,
                   CampoRegLog(&a->regLog, RLR_NSU), r.data, r.hora, "0");
  // The receipt is built before the reply, and the reprint ticket takes its text and length from
  // the result.
  if (r.cupomHost) {
    const IsoCampoLido b62 = CampoResposta(&r, 62);
    MontaCupomHost(&r, b62.dados, b62.tamanho, 1);
    if (a->ctx->geral.habilitaReimpressao == 1)
      GravaTicketReimpressao(&a->regLog, &a->complemento, r.impressao, r.tamImpressao);
  }
  uint32_t pos = MontaRespostaPdvHost(a);
  // The final state is set and handed to the log before the reply is closed and sent.
  a->regLog.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  GravaLogResposta(a, "Erro GravaLog [10]");
  pos = MontaCampoHTransacao(a, pos);
  FechaRespostaPdvHost(a, pos);
  EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
}

}  // namespace redecard
