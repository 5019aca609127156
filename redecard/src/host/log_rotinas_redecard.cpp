// log_rotinas_redecard: the module's log routines (see the header).
#include "log_rotinas_redecard.h"

#include <stdio.h>
#include <string.h>

#include "campos_decimais.h"
#include "campos_fixos.h"
#include "data_redecard.h"
#include "desfaz_redecard.h"
#include "interpdv.h"
#include "log_redecard.h"
#include "processo_redecard.h"
#include "qd_mem.h"
#include "respostas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// The day before "MMDD" (the year from today's).
void DiaAnterior(const char *mmdd, char anterior[5]) {
  // The year matters only around the end of February: the day before "0301" is "0229" in a leap
  // year and "0228" otherwise.
  uint64_t mm = 0, dd = 0;
  LeDecimalFixo(mmdd, 2, &mm);
  LeDecimalFixo(mmdd + 2, 2, &dd);
  int mes = static_cast<int>(mm), dia = static_cast<int>(dd);
  char hoje[5];
  int ano = 0;
  DataHojeRedecard(hoje, &ano);
  DecrementaData(&dia, &mes, &ano);
  // The remainders hold month and day to two digits each, so four characters and the terminator
  // exactly fill the five bytes.
  snprintf(anterior, 5, "%02u%02u", static_cast<unsigned>(mes) % 100u, static_cast<unsigned>(dia) % 100u);
}


// Brings the record's field to the key's width with '0' before comparing, so a field shorter than
// the key can still match: a six-character NSU gains three zeros to face a nine-character key. The
// strnlen limits stop the read at the field's own width, as a full field may have no terminator.
// The comparison leaves out the extra byte given to the fill.
bool ChaveConfere(const RegLogRedecard &r, const char *chave, int porReferencia) {
  char campo[16];
  if (porReferencia) {
    const char *autorizacao = CampoRegLog(&r, RLR_AUTORIZACAO);
    PreencheCampoDireitaStr(campo, 7, autorizacao, static_cast<uint32_t>(strnlen(autorizacao, 6)), '0');
    return memcmp(campo, chave, 6) == 0;
  }
  if (r.bytes[RLR_CODIGO_TRN] == CODIGO_TRN_OFFLINE)
    PreencheCampoDireitaStr(campo, 10, CampoRegLog(&r, RLR_NSU),
                            static_cast<uint32_t>(strnlen(CampoRegLog(&r, RLR_NSU), RLR_NSU_TAM)), '0');
  else
    PreencheCampoDireitaStr(campo, 10, CampoRegLog(&r, RLR_NSU_HOST),
                            static_cast<uint32_t>(strnlen(CampoRegLog(&r, RLR_NSU_HOST), 9)), '0');
  return memcmp(campo, chave, 9) == 0;
}

// One day's search of ProcuraTrnOriginal.
int ProcuraOriginalDia(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa,
                       RegLogRedecard *registro, const char *chave, const char *mmdd,
                       ComplementoLogRedecard *complemento, int porReferencia) {
  // A day whose search cannot be started counts as a day without a match, so the caller still goes
  // on to the other day.
  if (IniciaProcuraRegistroLog(procura, empresa, mmdd, 0) != 0) return 0;
  int achou = 0;
  // achou is tested before the next read, so a match stays in registro and complemento instead of
  // being overwritten. Without a match they hold whatever was read last.
  while (!achou && LeProcuraRegistroLog(*procura, registro, complemento) == 0) {
    if (registro->bytes[RLR_REDE] != REDE_REDECARD) continue;
    const uint8_t codigo = registro->bytes[RLR_CODIGO_TRN];
    // This applies to reference searches only; with a host NSU key, records of these codes can
    // still be the match.
    if (porReferencia && (codigo == CODIGO_DESFAZIMENTO || codigo == CODIGO_ESTORNO_PRE)) continue;
    achou = ChaveConfere(*registro, chave, porReferencia);
  }
  FinalizaProcuraRegistroLog(procura);
  return achou;
}

}  // namespace

int ProcuraTrnLog(T_CONTROLE_PROCURA_LOG_st **procura, const char *terminal, const char *empresa,
                  RegLogRedecard *registro, ComplementoLogRedecard *complemento, char mmdd[5]) {
  // The array order is the search order: with today "0615", dias holds "0615" and then "0614".
  char dias[2][5];
  DataHojeRedecard(dias[0], nullptr);
  DiaAnterior(dias[0], dias[1]);
  for (const char *dia : dias) {
    // Newest first: the terminal's latest transaction of the day is the first match.
    if (IniciaProcuraRegistroLog(procura, empresa, dia, 1) != 0) continue;
    while (LeProcuraRegistroLog(*procura, registro, complemento) == 0) {
      const uint8_t codigo = registro->bytes[RLR_CODIGO_TRN];
      // Terminal and company are compared as raw 8-byte fields, so the caller's strings must be at
      // least that long. The network is not tested here, unlike in ProcuraOriginalDia.
      if (memcmp(registro->bytes + RLR_TERMINAL, terminal, 8) != 0 ||
          memcmp(registro->bytes + RLR_EMPRESA, empresa, 8) != 0 || codigo == CODIGO_ABERTURA_TERMINAL ||
          codigo == CODIGO_DESFAZIMENTO || codigo == CODIGO_DESFAZIMENTO_ELETRONICO)
        continue;
      // Five bytes take the terminator along with the day. The return skips the close below, which
      // is why a found record leaves the search with the caller.
      memcpy(mmdd, dia, 5);
      return 1;
    }
    // The day's search is closed before the next one is started through the same pointer.
    FinalizaProcuraRegistroLog(procura);
  }
  return 0;
}

int ProcuraTrnOriginal(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa,
                       RegLogRedecard *registro, const char *chave, const char *mmdd,
                       ComplementoLogRedecard *complemento, int porReferencia) {
  // A missing key or date ends here, before any search is opened.
  if (chave == nullptr || mmdd == nullptr) return 0;
  if (ProcuraOriginalDia(procura, empresa, registro, chave, mmdd, complemento, porReferencia)) return 1;
  char anterior[5];
  DiaAnterior(mmdd, anterior);
  // The second pass finds a transaction logged just before midnight but asked for under the
  // following date: "0615" without a match is tried again as "0614".
  return ProcuraOriginalDia(procura, empresa, registro, chave, anterior, complemento, porReferencia);
}

void marca_trn_cancelada(uint16_t indice) {
  // An index past the table gives a null entry, and nothing is changed.
  const EntradaTabTimeout *e = indice < QuantidadeTabTimeout() ? EntradaTimeout(indice) : nullptr;
  if (e == nullptr) return;
  char nsu[7], empresa[9], data[5];
  // The keys are copied out because the entry is removed before they are used, and e must not be
  // read after that.
  memcpy(nsu, e->nsu, sizeof nsu);
  memcpy(empresa, e->empresa, sizeof empresa);
  memcpy(data, e->data, sizeof data);
  // The entry goes whatever the log holds, even when the record cannot be read or is no longer
  // pending.
  retira_tab_timeout(indice);
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (LeLog(empresa, &r, &c, nsu, data) != 0) {
    AuditErroRedecard("marca_trn_cancelada", "Erro na leitura da LOG * 5 *");
  } else {
    const uint8_t codigo = r.bytes[RLR_CODIGO_TRN];
    // A record that has already left the pending state keeps its outcome; rewriting it would
    // replace a result recorded in the meantime.
    if (codigo != 1 && codigo != 2 && r.bytes[RLR_ESTADO] == ESTADO_PENDENTE) {
      // Set before the reversal is recorded, so that GravaDesfazimento and the final rewrite
      // receive the same response code.
      memcpy(r.bytes + RLR_RESPOSTA, "00", 2);
      // The host may still approve it: a reversal is recorded, so the approval cannot stay. It
      // is recorded before the undone state, so that a process end between the two leaves the
      // transaction in progress, which the next start reverses, never undone with nothing to
      // reverse it.
      ProcessoRedecard *p = ProcessoAtualRedecard();
      if (p != nullptr && p->ctx != nullptr) GravaDesfazimento(p->ctx, nsu, empresa, data, &r, &c);
      r.bytes[RLR_ESTADO] = ESTADO_DESFEITA;
      if (GravaLogRedecard(empresa, &r, &c, nsu, data) != 0)
        AuditErroRedecard("marca_trn_cancelada", "Erro no GravaLog * 5 *");
    }
  }
  // Reached after a failed read as well as after a rewrite, so neither local copy of the log data
  // outlives the call.
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
}

int InsereLogDesfazimentoEletronico(ContextoRedecard *ctx, const RegLogRedecard *registro,
                                    const ComplementoLogRedecard *complemento) {
  // The insert stamps a new NSU into the record it is given. Working on copies keeps the caller's
  // record with its own NSU, code and state.
  RegLogRedecard copia = *registro;
  ComplementoLogRedecard complCopia = *complemento;
  copia.bytes[RLR_CODIGO_TRN] = CODIGO_DESFAZIMENTO_ELETRONICO;
  copia.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  char empresa[9] = {};
  memcpy(empresa, registro->bytes + RLR_EMPRESA, 8);
  const int rc = InsereLogRedecard(empresa, &copia, &complCopia, nullptr, LOG_SAIDA_NSU_STR,
                                   CampoRegLog(&copia, RLR_NSU), 0);
  // Wiped before rc is examined, so the failure return below cannot skip it.
  QD_MemWipe(&copia, sizeof copia);
  QD_MemWipe(&complCopia, sizeof complCopia);
  if (rc != 0) {
    AuditErroRedecard("InsereLogDesfazimentoEletronico", "Erro na gravacao da Log [9] - Erro: %d", rc);
    // The PDV is answered from here, so a caller that gets a non-zero code must not answer again.
    // The related transaction is left as it was.
    const uint16_t n = MontaRespostaPdv(ctx, 131, "Servico indisp.", "S0");
    EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
    return rc;
  }
  // An undone cancellation or refund gives its cancelled transaction back its final state.
  const uint8_t codigo = registro->bytes[RLR_CODIGO_TRN];
  // Any other code has no cancelled transaction to restore, and the insert alone completes the
  // undo.
  if (codigo != 35 && codigo != 54 && codigo != 55 && codigo != 58) return 0;
  char nsu[7] = {}, data[5] = {};
  // The related transaction is looked up by the NSU this record points to, under this record's own
  // date and company. The zeroed buffers supply the terminators.
  memcpy(nsu, registro->bytes + RLR_NSU_RELACIONADO, 6);
  memcpy(data, registro->bytes + RLR_DATA, 4);
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  // When the related record cannot be read, nothing is restored; the value returned speaks only
  // for the insert.
  if (LeLog(empresa, &r, &c, nsu, data) == 0) {
    r.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
    GravaLogRedecard(empresa, &r, &c, nsu, data);
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  return 0;
}

int RegistroDoModulo(const void *registro) {
  // The pointer is untyped, but it must lead to a RegLogRedecard. Reversals and electronic undos
  // pass this filter, although ProcuraTrnLog skips them.
  const auto *r = static_cast<const RegLogRedecard *>(registro);
  const uint8_t codigo = r->bytes[RLR_CODIGO_TRN];
  return r->bytes[RLR_REDE] == REDE_REDECARD && codigo != CODIGO_CARGA_TABELAS &&
         codigo != CODIGO_ABERTURA_TERMINAL;
}

}  // namespace redecard
