// rottabcashback_redecard: the cash-back time-outs (see the header).
#include "rottabcashback_redecard.h"

#include <string.h>

#include "desfaz_redecard.h"
#include "estatistica_redecard.h"
#include "log_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Holds sales waiting for confirmation in one static table, and on each scan reverses and drops
// those past the time limit. Live entries fill indices 0 to quantidade - 1, so an index stays
// valid only until the next removal. The scan passes the index to the reversal while the entry is
// still there, then removes the entry whatever the reversal decided, so a failed one is not tried
// again from here.
constexpr uint8_t kCodigoDebito = 32;

struct TabelaCashBack {
  EntradaTabCashBack entradas[MAX_TAB_CASHBACK];
  uint32_t quantidade;
};
TabelaCashBack g_cashBack;

}  // namespace

void InicializaTabCashBack() {
  // The blocks go first, because the memset below erases the pointers to them.
  for (uint32_t i = 0; i < g_cashBack.quantidade; ++i) QD_MemFree(g_cashBack.entradas[i].bloco);
  memset(&g_cashBack, 0, sizeof g_cashBack);
}

int InsereTabCashBack(const char *empresa, const char *data, const char *nsu) {
  if (g_cashBack.quantidade >= MAX_TAB_CASHBACK) return 0;
  EntradaTabCashBack &e = g_cashBack.entradas[g_cashBack.quantidade++];
  memset(&e, 0, sizeof e);
  // Copies fixed widths without looking for a terminator, so each argument must supply the full
  // field.
  memcpy(e.empresa, empresa, sizeof e.empresa);
  memcpy(e.data, data, sizeof e.data);
  memcpy(e.nsu, nsu, sizeof e.nsu);
  e.insercao = SegundosTimeoutRedecard();
  return 1;
}

void RetiraTabCashBack(uint32_t indice) {
  if (indice >= g_cashBack.quantidade) return;
  QD_MemFree(g_cashBack.entradas[indice].bloco);
  // With five entries and index 1, three entries move down; for the last entry the length is zero.
  memmove(&g_cashBack.entradas[indice], &g_cashBack.entradas[indice + 1],
          (g_cashBack.quantidade - indice - 1) * sizeof g_cashBack.entradas[0]);
  --g_cashBack.quantidade;
  // After the move this slot still duplicates the last entry, including its block pointer; zeroing
  // it leaves each block with one owner.
  memset(&g_cashBack.entradas[g_cashBack.quantidade], 0, sizeof g_cashBack.entradas[0]);
}

uint32_t QuantidadeTabCashBack() { return g_cashBack.quantidade; }

const EntradaTabCashBack *EntradaCashBack(uint32_t indice) {
  return indice < g_cashBack.quantidade ? &g_cashBack.entradas[indice] : nullptr;
}

void DesfazTrnCaskBack(ContextoRedecard *ctx, uint32_t indice) {
  const EntradaTabCashBack *e = EntradaCashBack(indice);
  if (e == nullptr) return;
  // One byte longer than the table's fields and zero-filled, which gives the terminator.
  char empresa[9] = {}, data[5] = {}, nsu[7] = {};
  memcpy(empresa, e->empresa, 8);
  memcpy(data, e->data, 4);
  memcpy(nsu, e->nsu, 6);
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (LeLog(empresa, &r, &c, nsu, data) != 0) {
    AuditErroRedecard("DesfazTrnCaskBack", "DesfazTrnCaskBack[1]");
  } else if (r.bytes[RLR_CODIGO_TRN] != kCodigoDebito || r.bytes[RLR_ESTADO] != ESTADO_APROVADA) {
    AuditRedecard("DesfazTrnCaskBack", "DesfazTrnCaskBack[2]");
  } else if (memcmp(CampoRegLog(&r, RLR_RESPOSTA), "87", 2) != 0) {
    AuditRedecard("DesfazTrnCaskBack", "DesfazTrnCaskBack[3]");
  } else {
    // The reversal's record first, as for a non-confirmation: a process end between the two
    // writes never leaves an undone sale with nothing to reverse it.
    GravaDesfazimento(ctx, nsu, empresa, data, &r, &c);
    r.bytes[RLR_ESTADO] = ESTADO_DESFEITA;
    if (GravaLogRedecard(empresa, &r, nullptr, nsu, data) != 0)
      AuditErroRedecard("DesfazTrnCaskBack", "Erro regrava nao-confirmacao");
    GravaEstatistica(ctx->geral.habilitaGravacaoTrace, "0420", nsu, "", "", "0");
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
}

void TrataTimeoutCashBack(ContextoRedecard *ctx) {
  if (g_cashBack.quantidade == 0) return;
  const int64_t agora = SegundosTimeoutRedecard();
  uint32_t i = 0;
  while (i < g_cashBack.quantidade) {
    // At exactly 1200 seconds the entry stays; at 1201 it goes.
    if (agora - g_cashBack.entradas[i].insercao > TIMEOUT_CASHBACK) {
      AuditRedecard("TrataTimeoutCashBack", "TrataTimeoutCashBack");
      DesfazTrnCaskBack(ctx, i);
      RetiraTabCashBack(i);
    } else {
      // Advances only past a kept entry, since a removal brings the next one into position i.
      ++i;
    }
  }
}

}  // namespace redecard
