// despertar: the stop wake-up and its signal handler (see despertar.h).
#include "despertar.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "plat_event.h"
#include "qd_datetime.h"
#include "qd_process.h"
#include "qd_string.h"
#include "qd_trace.h"
#include "vinculo_tracebasico.h"

// Turns stop signals, posted commands and plain wake-ups into one event that a main loop waits on.
// The handler and the two posting functions store what happened in atomics and then set the event;
// EsperaDespertar takes the event, reads and clears those atomics, and so makes the handler ready
// for a new first signal. CriaDespertar has to succeed before posting works; until then a wait is
// only a sleep.
VINCULA_TRACEBASICO;

namespace {

PLAT_EVENT g_evento = PLAT_EVENT_INITIALIZER;
std::atomic<int32_t> g_despertarCriado{0};
std::atomic<int32_t> g_sinalizado{0};  // a stop signal not yet taken by a wait
std::atomic<int32_t> g_comando{0};
std::atomic<int32_t> g_aviso{0};  // AcordaDespertar since the last wait took the event
std::mutex g_travaDespertar;
char g_nomePipe[260] = "";

// A lock inside the handler could already be held by the very thread the signal interrupted, which
// would then hang.
static_assert(std::atomic<int32_t>::is_always_lock_free, "the stop handler needs lock-free words");

const int kSinaisParada[] = {SIGINT, SIGTERM, SIGHUP};

// Runs on any thread. Only lock-free atomics, the event's write and sigaction/raise: all safe in
// a signal handler. It never waits.
void TrataSinalParada(int sinal) {
  // The interrupted code may be between a failed call and its reading of errno.
  const int errnoSalvo = errno;
  int32_t esperado = 0;
  if (g_sinalizado.compare_exchange_strong(esperado, 1)) {
    // Stored before the event is set, so the wait it wakes finds the command.
    g_comando.store(DESPERTAR_PARADA);
    PLAT_EventSet(&g_evento);
  } else {
    // The first stop was never taken: the main loop does not wait on the wake-up. Let the
    // signal do what it does by default.
    struct sigaction padrao;
    memset(&padrao, 0, sizeof padrao);
    padrao.sa_handler = SIG_DFL;
    sigemptyset(&padrao.sa_mask);
    sigaction(sinal, &padrao, nullptr);
    // The signal is blocked while its own handler runs, so the raised one stays pending and takes
    // its default action once this handler returns.
    raise(sinal);
  }
  errno = errnoSalvo;
}

}  // namespace

extern "C" QD_STATUS CriaDespertar(void) {
  std::lock_guard<std::mutex> guarda(g_travaDespertar);
  if (g_despertarCriado.load() != 0) return 0;
  int erro = PLAT_EventInit(&g_evento);
  if (erro != 0) {
    QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, "basico", "eventfd", erro, __FILE__, __LINE__);
    return QD_EFAULT;
  }
  struct sigaction acao;
  memset(&acao, 0, sizeof acao);
  acao.sa_handler = TrataSinalParada;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int sinal : kSinaisParada) {
    if (sigaction(sinal, &acao, nullptr) != 0) {
      QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, "basico", "sigaction", errno, __FILE__, __LINE__);
      struct sigaction padrao;
      memset(&padrao, 0, sizeof padrao);
      padrao.sa_handler = SIG_DFL;
      // Puts back the default for all three signals, installed or not, before the event is
      // destroyed, so no handler sets a destroyed event.
      for (int s : kSinaisParada) sigaction(s, &padrao, nullptr);
      PLAT_EventDestroy(&g_evento);
      return QD_EFAULT;
    }
  }
  g_despertarCriado.store(1);
  return 0;
}

extern "C" QD_STATUS CriaPipeDespertar(const char *label) {
  if (label == nullptr) return 0;
  struct timespec agora;
  clock_gettime(CLOCK_REALTIME, &agora);
  struct tm lt;
  if (QD_LocalTime(static_cast<int64_t>(agora.tv_sec), &lt) == nullptr) memset(&lt, 0, sizeof lt);
  char carimbo[64];
  QD_Snprintf(carimbo, sizeof carimbo, "%04d%02d%02d%02d%02d%02d%06ld", lt.tm_year + 1900,
              lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, agora.tv_nsec / 1000);
  char nome[sizeof g_nomePipe];
  if (QD_Snprintf(nome, sizeof nome, "\\\\.\\pipe\\morvo_%s_%s", label, carimbo) >= sizeof nome)
    return QD_EFAULT;
  // CriaDespertar locks the same non-recursive mutex, so it must finish before the lock below is
  // taken.
  QD_STATUS s = CriaDespertar();
  if (s != 0) return s;
  std::lock_guard<std::mutex> guarda(g_travaDespertar);
  memcpy(g_nomePipe, nome, sizeof nome);
  return 0;
}

extern "C" const char *NomePipeDespertar(void) { return g_nomePipe; }

extern "C" int EsperaDespertar(int32_t ms) {
  if (g_despertarCriado.load() == 0) {
    QD_Sleep(ms);
    return 0;
  }
  if (PLAT_EventWait(&g_evento, ms) != 0) return 0;
  // Taking the command also clears it, so one post is answered once. With command 3 and a notice
  // both set the answer is 3 and the notice is dropped; with the notice alone it is 5.
  int32_t comando = g_comando.exchange(0);
  const int32_t aviso = g_aviso.exchange(0);
  g_sinalizado.store(0);
  return comando == 0 && aviso != 0 ? DESPERTAR_AVISO : comando;
}

extern "C" QD_STATUS EnviaComandoDespertar(int32_t comando) {
  // 0 is what a wait answers when its time runs out, so it cannot be a command.
  if (comando == 0) return QD_EINVAL;
  if (g_despertarCriado.load() == 0) return QD_EFAULT;
  // There is one slot: a command not yet taken is replaced by this one.
  g_comando.store(comando);
  return PLAT_EventSet(&g_evento) == 0 ? 0 : QD_EFAULT;
}

extern "C" QD_STATUS AcordaDespertar(void) {
  if (g_despertarCriado.load() == 0) return QD_EFAULT;
  g_aviso.store(1);
  return PLAT_EventSet(&g_evento) == 0 ? 0 : QD_EFAULT;
}
