// fila_desfaz_redecard: the undo-request queue and its consumer (see the header).
#include "fila_desfaz_redecard.h"

#include <string.h>

#include "areas_redecard.h"
#include "desfaz_pdv_redecard.h"
#include "desfaz_redecard.h"
#include "filas_limitadas.h"
#include "interpdv.h"
#include "log_rotinas_redecard.h"
#include "processo_redecard.h"
#include "nbibllog.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "respostas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {
FilaDesfazimentoPdv g_fila;
}  // namespace

QD_STATUS CriaFilaDesfazimento() {
  return FilaCria(&g_fila, TAM_ITEM_FILA_DESFAZIMENTO, CAPACIDADE_FILA_DESFAZIMENTO, 0);
}

int InsereFilaDesfazimento(const uint8_t *cabecalho) {
  // Zero wait: the PDV reader never blocks on the queue.
  if (FilaInsere(&g_fila, cabecalho, 0) == 0) return 1;
  AuditErroRedecard("TrataTrnDesfazimento", "Estouro da fila de desfazimentos limitada a %u itens",
                    CAPACIDADE_FILA_DESFAZIMENTO);
  return 0;
}

void ParaConsomeFilaDesfaz(QD_THREAD **thread) {
  FilaFecha(&g_fila);
  if (thread != nullptr && *thread != nullptr) QD_ThreadJoin(thread, nullptr);
  // The PDV reader fills the queue under the transaction mutex and is not waited for.
  ProcessoRedecard *p = ProcessoAtualRedecard();
  if (p != nullptr) QD_MutexObjLock(&p->mutex);
  FilaDestroi(&g_fila);
  if (p != nullptr) QD_MutexObjUnlock(&p->mutex);
}

void ProcuraTrnDesfazimento(ContextoRedecard *ctx, const uint8_t *cabecalho) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(cabecalho);
  char terminal[9] = {}, empresa[9] = {};
  memcpy(terminal, h->terminal, 8);
  memcpy(empresa, h->empresa, 8);
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  char data[5] = {};
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  // The mutex before the look-up: an undo does not interleave with a request of its terminal.
  TravaTransacao trava(ProcessoAtualRedecard());
  memset(ctx->areas.requisicao, 0, sizeof ctx->areas.requisicao);
  memcpy(ctx->areas.requisicao, cabecalho, TAM_ITEM_FILA_DESFAZIMENTO);
  ctx->areas.tamRequisicao = TAM_ITEM_FILA_DESFAZIMENTO;
  // Where the layout's search reads no complement, the undo reads it once the record is found.
  ComplementoLogRedecard *complemento = ctx->layout->procuraLogComComplemento ? &c : nullptr;
  const int achou = ProcuraTrnLog(&procura, terminal, empresa, &r, complemento, data);
  uint16_t n = 0;
  bool responde = true;
  if (!achou) {
    AuditRedecard("ProcuraTrnDesfazimento", "Trn nao existe [1]");
    n = MontaRespostaCabecalho(cabecalho, ctx->areas.resposta, 255, "Trn nao existe");
  } else if (static_cast<uint8_t>(r.bytes[RLR_NID] + 1) != h->reservado || r.bytes[RLR_REDE] != REDE_REDECARD) {
    n = MontaRespostaCabecalho(cabecalho, ctx->areas.resposta, 255, "Trn dado inv");
  } else {
    responde = r.bytes[RLR_ESTADO] != ESTADO_PENDENTE;
    if (DesfazTrnPdv(ctx, &r, complemento, data) != 0) responde = false;  // already answered
    n = MontaRespostaCabecalho(cabecalho, ctx->areas.resposta, 0, nullptr);
  }
  FinalizaProcuraRegistroLog(&procura);
  if (responde) EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
  else QD_MemWipe(ctx->areas.resposta, sizeof ctx->areas.resposta);
  ApagaAreasRequisicao(&ctx->areas, &ctx->dados);
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
}

int32_t ConsomeFilaDesfaz(void *) {
  ProcessoRedecard *p = ProcessoAtualRedecard();
  uint8_t item[TAM_ITEM_FILA_DESFAZIMENTO];
  while (!DeveTerminar()) {
    if (FilaRetira(&g_fila, item, -1) != 0) break;  // closed
    ProcuraTrnDesfazimento(p->ctx, item);
  }
  QD_MemWipe(item, sizeof item);
  return 0;
}

}  // namespace redecard
