// inicio_log_redecard: the start-up scan (see the header).
#include "inicio_log_redecard.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "desfaz_redecard.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "morvo_shop.h"
#include "nbibllog.h"
#include "parada.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Walks one day's log in a background thread and repairs transactions that were left unfinished.
// TrataLeTodoLog opens the search and starts ProcessaLogInicio, which waits for LiberaLeTodoLog,
// filters records cheaply and hands candidates to TrataRegistroInicio under the transaction lock.
// Three flags guarded by g_m link the scan with start and stop, and AguardaFimLeTodoLog ends it
// and waits until Fim has released everything.
constexpr int kLote = 100;
constexpr uint32_t kPausaMs = 100;
constexpr uint8_t kOfflineEnviada = '$';
// The value '#' is the one the offline sender defines as ESTADO_OFFLINE_A_ENVIAR, due to be sent.
constexpr uint8_t kOfflineArmazenada = '#';

// Allocated by TrataLeTodoLog and handed to the thread, which releases it through Fim.
struct BlocoLeTodoLog {
  T_CONTROLE_PROCURA_LOG_st *procura;
  char mmdd[5];
};

// The scan and the start and stop paths meet here.
std::mutex g_m;
// One condition serves both the wait for the link and the wait for the end, so wake-ups use
// notify_all and each waiter tests its own flags.
std::condition_variable g_cv;
bool g_linkPronto = false;
bool g_emCurso = false;
bool g_encerrando = false;

template <size_t N>
void Campo(char (&saida)[N], const uint8_t *origem) {
  memcpy(saida, origem, N - 1);
  saida[N - 1] = '\0';
}

bool Encerrando() {
  std::lock_guard<std::mutex> t(g_m);
  return g_encerrando || ParadaSolicitada();
}

// The search is closed and the block freed before g_emCurso falls, so whoever waits for the end
// finds nothing of the scan still in use. It also serves when the thread could not be created.
void Fim(BlocoLeTodoLog *b) {
  FinalizaProcuraRegistroLog(&b->procura);
  QD_MemFree(b);
  std::lock_guard<std::mutex> t(g_m);
  g_emCurso = false;
  g_cv.notify_all();
}

}  // namespace

int TrataRegistroInicio(ContextoRedecard *ctx, const RegLogRedecard *lido, const char *mmdd) {
  if (lido->bytes[RLR_REDE] != REDE_REDECARD) return 0;
  const uint8_t codigo = lido->bytes[RLR_CODIGO_TRN], estado = lido->bytes[RLR_ESTADO];
  char nsu[7], empresa[9], estab[16];
  Campo(nsu, lido->bytes + RLR_NSU);
  Campo(empresa, lido->bytes + RLR_EMPRESA);
  Campo(estab, lido->bytes + RLR_ESTABELECIMENTO);
  if (codigo == CODIGO_DESFAZIMENTO) {
    // A reversal already in the retry table is left alone, so it is not entered twice.
    if (estado == ESTADO_FINALIZADA || ProcuraTabDesfazimento(nsu, empresa, nullptr)) return 0;
    return InsereTabDesfazimento(nsu, mmdd, empresa, 1);
  }
  if (estado != ESTADO_PENDENTE && estado != kOfflineEnviada) return 0;
  // A record with a time-out entry was sent by this run and is left to it; the others are read
  // again, since this run's traffic goes on beside the scan.
  if (procura_tab_timeout(PROCURA_TIMEOUT_NSU, nsu, estab, nullptr)) return 0;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  int feito = 0;
  // State and code must still match what the scan read; a record that has moved on meanwhile is
  // not touched.
  if (LeLog(empresa, &r, &c, nsu, mmdd) == 0 && r.bytes[RLR_ESTADO] == estado &&
      r.bytes[RLR_CODIGO_TRN] == codigo) {
    if (estado == ESTADO_PENDENTE) {
      // A pending transaction is marked undone and its reversal recorded before the log rewrite
      // below.
      memcpy(r.bytes + RLR_RESPOSTA, "00", 2);
      r.bytes[RLR_ESTADO] = ESTADO_DESFEITA;
      GravaDesfazimento(ctx, nsu, empresa, mmdd, &r, &c);
    } else {
      r.bytes[RLR_ESTADO] = kOfflineArmazenada;
    }
    if (GravaLogRedecard(empresa, &r, &c, nsu, mmdd) != 0)
      AuditErroRedecard("ProcessaLogInicio", "Erro no GravaLog");
    feito = 1;
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  return feito;
}

void TrataLeTodoLog() {
  auto *b = static_cast<BlocoLeTodoLog *>(QD_MemMallocZero(sizeof(BlocoLeTodoLog)));
  if (b == nullptr) {
    AuditErroRedecard("TrataLeTodoLog", "Falta mem. LeTodoLog");
    MensagemRedecard("TrataLeTodoLog", "Falta mem. LeTodoLog");
    return;
  }
  int ano = 0;
  DataHojeRedecard(b->mmdd, &ano);
  if (IniciaProcuraRegistroLog(&b->procura, nullptr, b->mmdd, 0) != 0) {
    int mes = (b->mmdd[0] - '0') * 10 + (b->mmdd[1] - '0');
    int dia = (b->mmdd[2] - '0') * 10 + (b->mmdd[3] - '0');
    // The year is passed along so that month and year ends come out right: "0101" becomes "1231",
    // and "0301" becomes the last day of February.
    DecrementaData(&dia, &mes, &ano);
    const unsigned m = static_cast<unsigned>(mes) % 100u, d = static_cast<unsigned>(dia) % 100u;
    b->mmdd[0] = static_cast<char>('0' + m / 10);
    b->mmdd[1] = static_cast<char>('0' + m % 10);
    b->mmdd[2] = static_cast<char>('0' + d / 10);
    b->mmdd[3] = static_cast<char>('0' + d % 10);
    if (IniciaProcuraRegistroLog(&b->procura, nullptr, b->mmdd, 0) != 0) {
      AuditErroRedecard("TrataLeTodoLog", "LeTodoLog-nao leu log");
      // Freed directly and not through Fim, because no search is open and g_emCurso has not been
      // set yet.
      QD_MemFree(b);
      return;
    }
  }
  {
    // Set before the thread exists, so a stop that comes before its first step still waits for it.
    std::lock_guard<std::mutex> t(g_m);
    g_emCurso = true;
    g_encerrando = false;
  }
  QD_THREAD *thread = nullptr;
  const QD_STATUS st = QD_ThreadCreate(&thread, ProcessaLogInicio, b, nullptr);
  if (st != 0) {
    erro_cria_thread("LeTodoLog", st, 0);
    Fim(b);
    return;
  }
  QD_ThreadDetach(&thread);
}

void LiberaLeTodoLog() {
  std::lock_guard<std::mutex> t(g_m);
  // The flag stays set, so a link that opens before the thread starts waiting is not missed.
  g_linkPronto = true;
  g_cv.notify_all();
}

int32_t ProcessaLogInicio(void *argumento) {
  auto *b = static_cast<BlocoLeTodoLog *>(argumento);
  {
    // Its reversals go out at once, not into a link not yet open.
    std::unique_lock<std::mutex> t(g_m);
    // A stop also ends this wait; the loop below then finishes without reading a record.
    g_cv.wait(t, [] { return g_linkPronto || g_encerrando; });
  }
  ProcessoRedecard *p = ProcessoAtualRedecard();
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  for (int lidos = 0; !Encerrando(); ++lidos) {
    // The count includes skipped records, and the pause is taken without the transaction lock, so
    // live traffic can go on.
    if (lidos > 0 && lidos % kLote == 0) QD_RelogioDorme(kPausaMs);
    if (LeProcuraRegistroLog(b->procura, &r, &c) != 0) break;
    if (r.bytes[RLR_REDE] != REDE_REDECARD) continue;
    const uint8_t estado = r.bytes[RLR_ESTADO];
    // A first filter without the lock; TrataRegistroInicio repeats the tests once the lock is
    // held.
    const bool candidato = r.bytes[RLR_CODIGO_TRN] == CODIGO_DESFAZIMENTO
                               ? estado != ESTADO_FINALIZADA
                               : estado == ESTADO_PENDENTE || estado == kOfflineEnviada;
    if (!candidato) continue;
    TravaTransacao trava(p);
    // Tested again because a stop may have been requested while the thread waited for the lock.
    if (ParadaSolicitada()) break;
    TrataRegistroInicio(p->ctx, &r, b->mmdd);
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  Fim(b);
  return 0;
}

int LeTodoLogEmCurso() {
  std::lock_guard<std::mutex> t(g_m);
  return g_emCurso ? 1 : 0;
}

// Returns at once when no scan is running. Setting g_encerrando also frees a thread still waiting
// for the link, which would otherwise never finish.
void AguardaFimLeTodoLog() {
  std::unique_lock<std::mutex> t(g_m);
  g_encerrando = true;
  g_cv.notify_all();
  g_cv.wait(t, [] { return !g_emCurso; });
}

}  // namespace redecard
