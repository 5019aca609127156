// monitor: the timer service and the work queue (see monitor.h).
//
// Each service has a state word (0 stopped, 1 starting or stopping, 2 running) changed only by
// compare-exchange, and a reader-writer lock over its handle: operations use the handle under
// the shared side, and a stop empties and stops it, then destroys it, under the exclusive side,
// so no operation ever reaches a destroyed scheduler or queue. The day change and the idle
// release reschedule themselves under the shared side too, so a stop that removes every job
// cannot be followed by a rescheduled one.
#include "monitor.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "bm_queue.h"
#include "bm_scheduler.h"
#include "prodmorvo.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "raiz_produto.h"
#include "tracebasico.h"

namespace {

constexpr const char *kCategoria = "monitor";
constexpr const char *kFonte = "basico/monitor";
constexpr const char *kVirada = "Virada";
constexpr const char *kOciosas = "FreeIdleEmpresas";
constexpr const char *kFormatoHora = "%H%M%S";
constexpr int32_t kParado = 0, kMudando = 1, kRodando = 2;
// A day change taken up to this close before its time has had today's run: the next one is
// tomorrow's, never a second run a few milliseconds later.
constexpr int64_t kMargemVirada = 60000;

// The first word of each job's bytes, by which thread_monitor picks the code that runs it.
enum TipoJob : int32_t { kJobVirada = 3, kJobOciosas = 4, kJobTemporizador = 5 };

// Travels through the scheduler as raw bytes, so it must stay trivially copyable. thread_monitor
// accepts it only at exactly this size.
struct JobVirada {
  int32_t tipo;
  char hora[8];  // "HHMMSS", NUL-padded
  // Runs so far. The count lives in the job and survives because executa_virada schedules the
  // updated bytes again.
  int32_t execucoes;
  MONITOR_VIRADA_FN funcao;
};

struct JobOciosas {
  int32_t tipo;
  QD_STATUS (*funcao)(void);
};

// A timer's job: the type word, padding that keeps the caller's bytes 8-byte aligned, then
// the caller's bytes.
constexpr size_t kCabecaTemporizador = 8;

// ---- Service start and stop --------------------------------------------------------------

// Starts a service once: the caller that moves the state from 0 to 1 creates it; callers that
// meet 1 wait for the outcome.
QD_STATUS inicia_servico(std::atomic<int32_t> &estado, QD_STATUS (*cria)()) {
  for (;;) {
    // Set again on each turn, because a failed exchange overwrites it with the state it found.
    int32_t esperado = kParado;
    if (estado.compare_exchange_strong(esperado, kMudando)) break;
    if (esperado == kRodando) return 0;
    // State 1 may also be a stop in progress, or a start that then fails. In both cases the state
    // falls back to 0 and this caller makes the next attempt itself.
    QD_Sleep(10);
  }
  QD_STATUS st = cria();
  // A failed creation goes back to 0, so a later call can try again.
  estado.store(st == 0 ? kRodando : kParado);
  return st;
}

// Mirror of inicia_servico: it waits out a start in progress, and stopping a stopped service
// succeeds at once. It must not be called from the service's own thread, that is from a callback,
// because para joins that thread.
QD_STATUS finaliza_servico(std::atomic<int32_t> &estado, QD_STATUS (*para)()) {
  for (;;) {
    int32_t esperado = kRodando;
    if (estado.compare_exchange_strong(esperado, kMudando)) break;
    if (esperado == kParado) return 0;
    QD_Sleep(10);
  }
  QD_STATUS st = para();
  // Stopped even when a step of the stop failed, since the handle and the area are given up either
  // way; the failure goes only to the caller.
  estado.store(kParado);
  return st;
}

// The memory is not cleared here; each service thread zeroes its area before its first callback.
void *nova_area() { return QD_MemMalloc(MONITOR_TAM_AREA); }

// ---- Monitor -----------------------------------------------------------------------------------

std::atomic<int32_t> g_estado{kParado};
std::shared_mutex g_uso;  // over g_agenda
BM_Scheduler_st *g_agenda = nullptr;
// The thread handle and the area have no lock: only the caller that moved the state to 1 changes
// them, and the area is freed only once no thread uses it.
QD_THREAD *g_thread = nullptr;
void *g_area = nullptr;
std::atomic<const char *> g_versao{""};

// The settings are atomic because any thread may store them while the monitor thread reads them.
// They outlive a stop of the monitor.
std::atomic<int32_t> g_tamParte{MONITOR_PARTE_MIN};
std::atomic<MONITOR_TEMPORIZADOR_FN> g_temporizador{nullptr};
std::atomic<uint32_t> g_tamAreaTemporizador{0};

// 0 turns the idle release off.
std::atomic<int32_t> g_minutosOciosas{0};
std::atomic<MONITOR_OBTEM_CACHE_FN> g_obtemCache{nullptr};
std::atomic<MONITOR_LIBERA_CACHE_FN> g_liberaCache{nullptr};

// Adds a job under the shared side; QD_EINTR once the monitor is gone.
QD_STATUS agenda(const char *nome, const void *dados, uint32_t tamanho, int64_t ms) {
  std::shared_lock<std::shared_mutex> uso(g_uso);
  if (g_agenda == nullptr) return QD_EINTR;
  return AgendaTarefa(&g_agenda, nome, dados, tamanho, ms);
}

QD_STATUS remove_nome(const char *nome) {
  std::shared_lock<std::shared_mutex> uso(g_uso);
  if (g_agenda == nullptr) return QD_EINTR;
  return RemoveTarefas(&g_agenda, nome, 0);
}

// Milliseconds until the next run of a day change at hora; 0 for a text that is no time.
int64_t proxima_virada(const char *hora) {
  // If the clock says 30,000 ms are left, that is under the 60,000 margin and the result is
  // 86,430,000, the same time a day later. IniciaViradaDia uses the same rule for the first run.
  int64_t ms = CalculaAtrasoHora(hora, kFormatoHora, 1);
  if (ms <= 0) return 0;
  if (ms < kMargemVirada) ms += 86400000;
  return ms;
}

void executa_virada(JobVirada *job) {
  // The count before this run chooses the plural: the first run writes "1 dia", the second "2
  // dias".
  int32_t antes = job->execucoes++;
  char texto[160];
  snprintf(texto, sizeof texto, "Versao %s ativo por %d dia%s", g_versao.load(), job->execucoes,
           antes != 0 ? "s" : "");
  TraceGravaAuditTexto(0, texto, kCategoria, "MonitViradaDia", kFonte, __LINE__);
  if (job->funcao != nullptr) job->funcao();
  // The delay is worked out again from the clock after the function has run, so the time that
  // function took does not push later runs back.
  QD_STATUS st = agenda(nullptr, job, sizeof *job, proxima_virada(job->hora));
  // QD_EINTR means the monitor is being stopped, which is a normal end and is not traced.
  if (st != 0 && st != QD_EINTR)
    TraceGravaAuditFormatado(kCategoria, "MonitViradaDia", kFonte, __LINE__, 0,
                             "Falha reagendando virada do dia: %d", st);
}

void executa_ociosas(JobOciosas *job) {
  if (job->funcao != nullptr) job->funcao();
  // The period counts from the end of the release, so two releases of this job never overlap.
  QD_STATUS st = agenda(nullptr, job, sizeof *job, MONITOR_PERIODO_OCIOSAS);
  if (st != 0 && st != QD_EINTR)
    TraceGravaAuditFormatado(kCategoria, "MonitFreeIdleEmpresas", kFonte, __LINE__, 0,
                             "Falha reagendando liberacao de empresas: %d", st);
}

// One thread runs every job in turn, so a slow callback delays all the others. It waits for jobs
// without holding g_uso; a shared hold here would keep para_monitor from ever getting the
// exclusive side.
int32_t thread_monitor(void *) {
  BM_Scheduler_st *agendaLocal = g_agenda;  // destroyed only after this thread is joined
  memset(g_area, 0, MONITOR_TAM_AREA);
  for (;;) {
    void *dados = nullptr;
    QD_STATUS st = RetiraTarefaRegistro(&agendaLocal, &dados, -1);
    // The only way out of the loop; any other failure pauses briefly, so that a lasting error does
    // not spin the processor.
    if (st == QD_EINTR) break;
    if (st != 0) {
      QD_Sleep(10);
      continue;
    }
    if (dados == nullptr) continue;
    BM_SchedulerJob *job = BM_SchedulerJobDe(dados);
    int32_t tipo = 0;
    // The size is checked before the type is read, so a job shorter than the type word keeps type
    // 0 and matches no branch.
    if (job->tamanho >= sizeof tipo) memcpy(&tipo, dados, sizeof tipo);
    if (tipo == kJobVirada && job->tamanho == sizeof(JobVirada)) {
      executa_virada(static_cast<JobVirada *>(dados));
    } else if (tipo == kJobOciosas && job->tamanho == sizeof(JobOciosas)) {
      executa_ociosas(static_cast<JobOciosas *>(dados));
    } else if (tipo == kJobTemporizador && job->tamanho >= kCabecaTemporizador) {
      MONITOR_TEMPORIZADOR_FN fn = g_temporizador.load();
      // Without a function the timer is dropped; it is still released below like any other job.
      if (fn != nullptr) {
        fn(static_cast<unsigned char *>(dados) + kCabecaTemporizador, g_area);
        // Only the configured size is cleared. A callback that writes past it leaves those bytes
        // for the next one, so the size given to ConfiguraTemporizadores must cover all it uses.
        memset(g_area, 0, g_tamAreaTemporizador.load());
      }
    }
    LiberaTarefa(dados);
  }
  return 0;
}

// Builds everything the thread needs before creating it: thread_monitor reads g_agenda and g_area
// as soon as it starts. Until the handle is published, a failure only has to undo local pieces.
QD_STATUS cria_monitor() {
  BM_Scheduler_st *nova = nullptr;
  QD_STATUS st = BM_SchedulerCria(&nova);
  if (st != 0) return st;
  void *area = nova_area();
  if (area == nullptr) {
    BM_SchedulerDestroi(&nova);
    return QD_ENOMEM;
  }
  {
    std::unique_lock<std::shared_mutex> uso(g_uso);
    g_agenda = nova;
  }
  g_area = area;
  st = QD_ThreadCreate(&g_thread, thread_monitor, nullptr, nullptr);
  if (st != 0) {
    // The handle was already visible to other threads, so it is taken back under the exclusive
    // side.
    std::unique_lock<std::shared_mutex> uso(g_uso);
    BM_SchedulerDestroi(&g_agenda);
    QD_MemFree(g_area);
    g_area = nullptr;
    g_thread = nullptr;
  }
  return st;
}

// Runs each step even when an earlier one failed, so nothing is left behind, and returns the first
// failure.
QD_STATUS para_monitor() {
  QD_STATUS primeiro = 0;
  auto anota = [&primeiro](QD_STATUS st) {
    if (primeiro == 0) primeiro = st;
  };
  {
    // Nothing can add a job between the removal and the stop, so the stop's wait for an empty
    // scheduler ends at once.
    std::unique_lock<std::shared_mutex> uso(g_uso);
    anota(RemoveTarefas(&g_agenda, nullptr, 0));
    anota(BM_SchedulerTermina(&g_agenda, 1));
  }
  // Joined with the lock released: the thread may be inside executa_virada or executa_ociosas,
  // waiting for the shared side to schedule its next run. Holding the exclusive side here would
  // block both for good.
  anota(QD_ThreadJoin(&g_thread, nullptr));
  {
    std::unique_lock<std::shared_mutex> uso(g_uso);
    anota(BM_SchedulerDestroi(&g_agenda));
  }
  // Freed only after the join, as the last callback may still have been using it.
  QD_MemFree(g_area);
  g_area = nullptr;
  return primeiro;
}

// ---- Timer keys ------------------------------------------------------------------------------

void poe_parte(char *&p, const char *texto, size_t largura, char preenche) {
  // A text longer than its field is cut and a shorter one filled up: "12" in a width of 8 with '_'
  // gives "12______". Null counts as an empty text. No terminator is written; the caller adds it
  // after the last part.
  size_t n = texto != nullptr ? strnlen(texto, largura) : 0;
  memcpy(p, texto != nullptr ? texto : "", n);
  memset(p + n, preenche, largura - n);
  p += largura;
}

struct Partes {
  const char *p[5];
};

// Builds the key for lookups. Empty places hold '?' where a stored key holds '_', so a null first
// part becomes eight '?'. The lookups pass this pattern with mode 2; it is not meant for storing a
// timer.
QD_STATUS padrao_busca(char *saida, const Partes &ps) {
  return MontaChaveTemporizador(saida, MONITOR_TAM_CHAVE, ps.p[0], ps.p[1], ps.p[2], ps.p[3],
                                ps.p[4], '?');
}

// Copies a timer's bytes (after its head) into the buffer, cut at the size, rest zeroed.
void copia_temporizador(void *dados, void *buffer, size_t tamanho) {
  // Takes the start of the job, not the pointer ObtemTemporizador returns. A 24-byte job holds 16
  // timer bytes: a buffer of 10 gets the first 10, one of 20 gets all 16 and four zeros.
  if (buffer == nullptr || tamanho == 0) return;
  BM_SchedulerJob *job = BM_SchedulerJobDe(dados);
  // Guards the unsigned subtraction, which would wrap for a job shorter than its head.
  size_t n = job->tamanho > kCabecaTemporizador ? job->tamanho - kCabecaTemporizador : 0;
  if (n > tamanho) n = tamanho;
  memcpy(buffer, static_cast<unsigned char *>(dados) + kCabecaTemporizador, n);
  memset(static_cast<unsigned char *>(buffer) + n, 0, tamanho - n);
}

// Used when a lookup or a key fails, so the caller finds zeros instead of old contents.
void limpa(void *buffer, size_t tamanho) {
  if (buffer != nullptr && tamanho != 0) memset(buffer, 0, tamanho);
}

// ---- Work queue ------------------------------------------------------------------------------

std::atomic<int32_t> g_estadoFila{kParado};
std::shared_mutex g_usoFila;  // over g_fila
// The queue has its own state, lock, thread and area, so it starts and stops independently of the
// monitor.
BM_Queue_st *g_fila = nullptr;
QD_THREAD *g_threadFila = nullptr;
void *g_areaFila = nullptr;
std::atomic<MONITOR_ITEM_FN> g_item{nullptr};
std::atomic<uint32_t> g_tamAreaFila{0};

int32_t thread_fila(void *) {
  BM_Queue_st *fila = g_fila;  // destroyed only after this thread is joined
  memset(g_areaFila, 0, MONITOR_TAM_AREA);
  // One buffer serves every item, so the item function must copy whatever it wants to keep after
  // it returns.
  unsigned char item[MONITOR_TAM_ITEM];
  for (;;) {
    QD_STATUS st = BM_QueueRetira(&fila, item, -1);
    if (st == QD_EINTR) break;
    if (st != 0) {
      QD_Sleep(10);
      continue;
    }
    MONITOR_ITEM_FN fn = g_item.load();
    if (fn != nullptr) fn(item, g_areaFila);
    // As with the timers, only the configured size is cleared between items.
    memset(g_areaFila, 0, g_tamAreaFila.load());
  }
  return 0;
}

QD_STATUS cria_fila() {
  BM_Queue_st *nova = nullptr;
  QD_STATUS st = BM_QueueCria(&nova, MONITOR_TAM_ITEM, MONITOR_ITENS_FILA, 0);
  if (st != 0) return st;
  void *area = nova_area();
  if (area == nullptr) {
    BM_QueueDestroi(&nova);
    return QD_ENOMEM;
  }
  {
    std::unique_lock<std::shared_mutex> uso(g_usoFila);
    g_fila = nova;
  }
  // Set before the thread is created, because thread_fila clears the area first thing.
  g_areaFila = area;
  st = QD_ThreadCreate(&g_threadFila, thread_fila, nullptr, nullptr);
  if (st != 0) {
    std::unique_lock<std::shared_mutex> uso(g_usoFila);
    BM_QueueDestroi(&g_fila);
    QD_MemFree(g_areaFila);
    g_areaFila = nullptr;
    g_threadFila = nullptr;
  }
  return st;
}

QD_STATUS para_fila() {
  QD_STATUS primeiro;
  {
    // Items already queued are all handed on before the close.
    std::shared_lock<std::shared_mutex> uso(g_usoFila);
    primeiro = BM_QueueFecha(&g_fila, 1);
  }
  QD_STATUS st = QD_ThreadJoin(&g_threadFila, nullptr);
  if (primeiro == 0) primeiro = st;
  {
    // Waits for inserts still in progress to leave before the queue is destroyed.
    std::unique_lock<std::shared_mutex> uso(g_usoFila);
    st = BM_QueueDestroi(&g_fila);
  }
  if (primeiro == 0) primeiro = st;
  QD_MemFree(g_areaFila);
  g_areaFila = nullptr;
  return primeiro;
}

}  // namespace

// ---- Monitor ---------------------------------------------------------------------------------

extern "C" QD_STATUS IniciaMonitor(void) { return inicia_servico(g_estado, cria_monitor); }

// Pending day changes, idle releases and timers are discarded, not run. The settings stay, but
// each job has to be scheduled again after a new start.
extern "C" QD_STATUS FinalizaMonitor(void) { return finaliza_servico(g_estado, para_monitor); }

extern "C" void DefineVersaoMonitor(const char *versao) {
  // Only the pointer is kept, and executa_virada reads it at each day change, so the text must
  // stay valid and unchanged while the monitor may run.
  g_versao.store(versao != nullptr ? versao : "");
}

extern "C" QD_STATUS IniciaViradaDia(const char *hora, MONITOR_VIRADA_FN funcao) {
  if (hora == nullptr || funcao == nullptr || strlen(hora) != 6) return QD_EINVAL;
  // Worked out before IniciaMonitor, so a bad time is refused without starting the service.
  int64_t ms = proxima_virada(hora);
  if (ms <= 0) {
    TraceGravaAuditFormatado(kCategoria, "IniciaViradaDia", kFonte, __LINE__, 0,
                             "Hora de virada invalida: %.8s", hora);
    return QD_EINVAL;
  }
  QD_STATUS st = IniciaMonitor();
  if (st != 0) return st;
  JobVirada job;
  // Zeroing sets the run count to 0 and ends hora with NULs after its six characters.
  memset(&job, 0, sizeof job);
  job.tipo = kJobVirada;
  memcpy(job.hora, hora, 6);
  job.funcao = funcao;
  remove_nome(kVirada);
  return agenda(kVirada, &job, sizeof job, ms);
}

extern "C" QD_STATUS FreeIdleEmpresas(void) {
  QD_STATUS st = IniciaMonitor();
  if (st != 0) return st;
  JobOciosas job;
  memset(&job, 0, sizeof job);
  job.tipo = kJobOciosas;
  // The first release comes one period from now, not at once. LiberaEmpresasInativas reads its
  // settings at each run, so ConfiguraCacheEmpresas may be called before or after this.
  job.funcao = LiberaEmpresasInativas;
  remove_nome(kOciosas);
  return agenda(kOciosas, &job, sizeof job, MONITOR_PERIODO_OCIOSAS);
}

// ---- Keyed timers ----------------------------------------------------------------------------

extern "C" QD_STATUS ConfiguraTemporizadores(int32_t tamParte, MONITOR_TEMPORIZADOR_FN funcao,
                                             uint32_t area) {
  if (area > MONITOR_TAM_AREA) return QD_ENOBUFS;
  if (tamParte < MONITOR_PARTE_MIN || tamParte > MONITOR_PARTE_MAX || funcao == nullptr)
    return QD_EINVAL;
  QD_STATUS st = IniciaMonitor();
  if (st != 0) return st;
  // The width is part of every key. Changing it while timers are pending makes later keys and
  // patterns longer or shorter than the stored ones.
  g_tamParte.store(tamParte);
  g_tamAreaTemporizador.store(area);
  // Stored last: IniciaTemporizador takes a non-null function as the sign that the sizes are in
  // place.
  g_temporizador.store(funcao);
  return 0;
}

extern "C" QD_STATUS MontaChaveTemporizador(char *saida, size_t tamanho, const char *p1,
                                            const char *p2, const char *p3, const char *p4,
                                            const char *p5, char preenche) {
  if (saida == nullptr) return QD_EINVAL;
  const size_t larguras[5] = {8, 8, 6, static_cast<size_t>(g_tamParte.load()), 4};
  const char *partes[5] = {p1, p2, p3, p4, p5};
  // Two characters of prefix and the terminator. The fixed fields add 26, so a part width of 10
  // needs 39 bytes.
  size_t total = 2 + 1;
  for (size_t l : larguras) total += l;
  if (tamanho < total) {
    // Clears the output instead of cutting the key, because a shortened key could name another
    // timer.
    limpa(saida, tamanho);
    return QD_ENOBUFS;
  }
  char *p = saida;
  *p++ = 'T';
  *p++ = '-';
  for (int i = 0; i < 5; i++) poe_parte(p, partes[i], larguras[i], preenche);
  *p = '\0';
  return 0;
}

extern "C" QD_STATUS IniciaTemporizador(const char *p1, const char *p2, const char *p3,
                                        const char *p4, const char *p5, const void *dados,
                                        uint32_t tamanho, int64_t segundos) {
  if (g_temporizador.load() == nullptr) {
    TraceGravaAuditTexto(0, "Temporizadores nao configurados", kCategoria, "IniciaTemporizador",
                         kFonte, __LINE__);
    return QD_EINVAL;
  }
  // The size limit keeps the 32-bit total from wrapping once the head of 8 bytes is added.
  if ((dados == nullptr && tamanho != 0) || tamanho > UINT32_MAX - kCabecaTemporizador)
    return QD_EINVAL;
  char chave[MONITOR_TAM_CHAVE];
  QD_STATUS st = MontaChaveTemporizador(chave, sizeof chave, p1, p2, p3, p4, p5, '_');
  if (st != 0) return st;
  uint32_t total = static_cast<uint32_t>(kCabecaTemporizador) + tamanho;
  // Zeroed so that the four bytes between the type word and the caller's data have a defined
  // value.
  unsigned char *job = static_cast<unsigned char *>(QD_MemMallocZero(total));
  if (job == nullptr) return QD_ENOMEM;
  int32_t tipo = kJobTemporizador;
  memcpy(job, &tipo, sizeof tipo);
  if (tamanho != 0) memcpy(job + kCabecaTemporizador, dados, tamanho);
  int64_t ms = segundos;
  // Keeps the conversion to milliseconds from overflowing: anything above 9,223,372,036,854,775
  // seconds is held at that value.
  if (ms > INT64_MAX / 1000) ms = INT64_MAX / 1000;
  st = agenda(chave, job, total, ms * 1000);
  // Freed at once, so this relies on the scheduler holding its own bytes after agenda returns.
  QD_MemFree(job);
  return st;
}

// Reads a timer without taking it out of the schedule. The copy is made while ObtemTemporizador's
// locks are held, so the job cannot be run or released halfway through.
extern "C" QD_STATUS ConsultaTemporizador(const char *p1, const char *p2, const char *p3,
                                          const char *p4, const char *p5, void *buffer,
                                          size_t tamanho) {
  void *dados = ObtemTemporizador(p1, p2, p3, p4, p5);
  if (dados == nullptr) {
    limpa(buffer, tamanho);
    return QD_ENOENT;
  }
  // ObtemTemporizador points past the head, so the pointer is moved back for the copy.
  copia_temporizador(static_cast<unsigned char *>(dados) - kCabecaTemporizador, buffer, tamanho);
  return LiberaTemporizador(dados);
}

extern "C" QD_STATUS RetiraTemporizador(const char *p1, const char *p2, const char *p3,
                                        const char *p4, const char *p5, void *buffer,
                                        size_t tamanho) {
  char padrao[MONITOR_TAM_CHAVE];
  void *dados = nullptr;
  if (padrao_busca(padrao, Partes{{p1, p2, p3, p4, p5}}) == 0) {
    std::shared_lock<std::shared_mutex> uso(g_uso);
    // Once removed, the record belongs to this call alone and will not fire. That is why the copy
    // and the release below need no lock.
    if (g_agenda != nullptr) dados = RemoveTarefaRegistro(&g_agenda, padrao, 2);
  }
  if (dados == nullptr) {
    limpa(buffer, tamanho);
    return QD_ENOENT;
  }
  copia_temporizador(dados, buffer, tamanho);
  LiberaTarefa(dados);
  return 0;
}

// The answer may be out of date as soon as the lock is released; to act on a timer, use
// RetiraTemporizador and check its result. A key that cannot be built counts as absent.
extern "C" int ExisteTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                                  const char *p5) {
  char padrao[MONITOR_TAM_CHAVE];
  if (padrao_busca(padrao, Partes{{p1, p2, p3, p4, p5}}) != 0) return 0;
  std::shared_lock<std::shared_mutex> uso(g_uso);
  return g_agenda != nullptr ? ExisteTarefa(&g_agenda, padrao, 2) : 0;
}

extern "C" void *ObtemTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                                   const char *p5) {
  char padrao[MONITOR_TAM_CHAVE];
  if (padrao_busca(padrao, Partes{{p1, p2, p3, p4, p5}}) != 0) return nullptr;
  // Locked by hand rather than with a guard, because on success the lock must outlive this
  // function. The same thread must call LiberaTemporizador, and must call no other monitor
  // operation that takes g_uso before that: a std::shared_mutex may not be taken twice by one
  // thread.
  g_uso.lock_shared();
  void *dados = g_agenda != nullptr ? ProcuraTarefa(&g_agenda, padrao, 2) : nullptr;
  if (dados == nullptr) {
    g_uso.unlock_shared();
    return nullptr;
  }
  // Both locks stay held until LiberaTemporizador.
  return static_cast<unsigned char *>(dados) + kCabecaTemporizador;
}

extern "C" QD_STATUS LiberaTemporizador(void *dados) {
  if (dados == nullptr) return QD_EINVAL;
  // The scheduler's lock goes first. With g_uso released before it, a stop could destroy the
  // scheduler that this call still has to unlock.
  QD_STATUS st = BM_SchedulerLibera(static_cast<unsigned char *>(dados) - kCabecaTemporizador);
  g_uso.unlock_shared();
  return st;
}

// ---- Idle-company release ----------------------------------------------------------------------

extern "C" QD_STATUS ConfiguraCacheEmpresas(MONITOR_OBTEM_CACHE_FN obtem,
                                            MONITOR_LIBERA_CACHE_FN libera) {
  g_obtemCache.store(obtem);
  g_liberaCache.store(libera);
  int32_t minutos = LeInteiroIni("Geral", "LiberaEmpresasOciosas", 0,
                                 PathRelativoRaiz("/morvo/./config/morvocfg.ini"));
  // Zero or less turns the release off; other values are held between 10 minutes and a day, so 5
  // becomes 10 and 2000 becomes 1440.
  if (minutos <= 0)
    minutos = 0;
  else if (minutos < 10)
    minutos = 10;
  else if (minutos > 1440)
    minutos = 1440;
  g_minutosOciosas.store(minutos);
  return 0;
}

extern "C" QD_STATUS LiberaEmpresasInativas(void) {
  int32_t minutos = g_minutosOciosas.load();
  MONITOR_OBTEM_CACHE_FN obtem = g_obtemCache.load();
  // Being switched off or having no cache counts as success, so the periodic job simply goes on.
  if (minutos <= 0 || obtem == nullptr) return 0;
  BM_Radix_st **cache = obtem();
  if (cache == nullptr) return 0;
  // The limit is passed in seconds: 10 minutes become 600.
  QD_STATUS st = BM_RadixExpira(cache, static_cast<int64_t>(minutos) * 60);
  MONITOR_LIBERA_CACHE_FN libera = g_liberaCache.load();
  // Gives back what obtem handed out, also when the expiry failed.
  if (libera != nullptr) libera(cache);
  return st;
}

// ---- Work queue ------------------------------------------------------------------------------

extern "C" QD_STATUS ConfiguraFilaMonitor(MONITOR_ITEM_FN funcao, uint32_t area) {
  if (area > MONITOR_TAM_AREA) return QD_ENOBUFS;
  if (funcao == nullptr) return QD_EINVAL;
  // Both settings are stored before the start, so the thread finds them at its first item. On a
  // running queue the call only replaces them.
  g_tamAreaFila.store(area);
  g_item.store(funcao);
  return inicia_servico(g_estadoFila, cria_fila);
}

extern "C" QD_STATUS InsereFilaMonitor(const void *item) {
  if (item == nullptr) return QD_EINVAL;
  std::shared_lock<std::shared_mutex> uso(g_usoFila);
  if (g_fila == nullptr) return QD_EINTR;
  // The item must be at least MONITOR_TAM_ITEM bytes long, the size the queue was created with.
  return BM_QueueInsere(&g_fila, item, 0);
}

// Items already queued are handled before this returns; ConfiguraFilaMonitor can start the queue
// again afterwards.
extern "C" QD_STATUS FinalizaFilaMonitor(void) { return finaliza_servico(g_estadoFila, para_fila); }
