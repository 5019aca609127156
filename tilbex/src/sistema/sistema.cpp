// Tilbex's system services: see sistema.h.
#include "sistema.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TLX_VERIFICA_VAZAMENTOS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TLX_VERIFICA_VAZAMENTOS 1
#endif
#endif
#ifdef TLX_VERIFICA_VAZAMENTOS
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "console.h"
#include "plat_path.h"
#include "qd_byteorder.h"
#include "qd_clock.h"
#include "qd_file.h"
#include "qd_filelock.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_process.h"

namespace {

// ---- Report hooks ------------------------------------------------------------------------

void MsgOperadorPadrao(const char* texto) {
  fprintf(stderr, "%s\n", texto != nullptr ? texto : "");
  fflush(stderr);
}

void RegistroAuditPadrao(int tipo, const void* dados, uint32_t tamanho) {
  const unsigned char* p = static_cast<const unsigned char*>(dados);
  fprintf(stderr, "audit '%c' (%d), %u bytes:", tipo, tipo, tamanho);
  for (uint32_t i = 0; i < tamanho; ++i) fprintf(stderr, " %02X", p[i]);
  fprintf(stderr, "\n");
  fflush(stderr);
}

std::atomic<TLX_MSG_OPERADOR_FN> g_msgOperador{MsgOperadorPadrao};
std::atomic<TLX_REGISTRO_AUDIT_FN> g_registroAudit{RegistroAuditPadrao};

void MsgOperador(const char* texto) { g_msgOperador.load()(texto); }
void RegistroAudit(int tipo, const void* dados, uint32_t tamanho) {
  g_registroAudit.load()(tipo, dados, tamanho);
}

// Both critical sections may be entered again by their holder, as the audit writer that a
// crash report calls takes monitored mutexes (and so the monitor) itself.
pthread_mutex_t g_secaoCriticaGlobal = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t g_secaoMonitor = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// ---- Mutexes -------------------------------------------------------------------------------

// The mutexes themselves. A record is never freed (a thread may still be on its way into a
// wait when another closes it); a closed record is reused under a new handle number.
constexpr int kRegistros = TLX_MAX_SEMAFOROS + 14;

struct RegistroMutex {
  HMTX handle;  // 0 when free
  pthread_mutex_t mutex;
};

RegistroMutex g_registros[kRegistros];
HMTX g_proximoHandle = 1;

// TabSemaforosMonitorados. The tables are 32-bit words so that the crash report can record
// them as they are: 50 handles of 4 bytes, 50 lock counts of 4 bytes.
struct Monitor {
  int32_t quantidade;
  uint32_t handles[TLX_MAX_SEMAFOROS];
  int32_t contagens[TLX_MAX_SEMAFOROS];
};
Monitor g_monitor;

// Set on the thread that is writing a crash report: the audit writer it calls uses monitored
// mutexes too, and a fault found there must not start a second report.
thread_local bool t_relatando = false;

class Secao {
 public:
  explicit Secao(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Secao() { pthread_mutex_unlock(m_); }
  Secao(const Secao&) = delete;
  Secao& operator=(const Secao&) = delete;

 private:
  pthread_mutex_t* m_;
};

// Under g_secaoMonitor.
RegistroMutex* AchaRegistro(HMTX handle) {
  if (handle == 0) return nullptr;
  for (RegistroMutex& r : g_registros) {
    if (r.handle == handle) return &r;
  }
  return nullptr;
}

int PosicaoNoMonitor(HMTX handle) {
  for (int i = 0; i < g_monitor.quantidade; ++i) {
    if (g_monitor.handles[i] == handle) return i;
  }
  return -1;
}

// RelataQuedaSemaforo, inside the monitor. The fourth record keeps its 256 bytes but holds no
// stack memory (it could hold card data or keys): zeros, then the handle and the thread id.
void RelataQuedaSemaforo(const char* verificacao, HMTX handle, int32_t valor) {
  t_relatando = true;
  MsgOperador("Ocorreu queda, avisar Quillonar Dextro");
  MsgOperador(verificacao);
  unsigned char palavra[4];
  RegistroAudit('S', verificacao, static_cast<uint32_t>(strlen(verificacao)));
  QD_PutUInt32Le(palavra, handle);
  RegistroAudit('S', palavra, 4);
  QD_PutUInt32Le(palavra, static_cast<uint32_t>(valor));
  RegistroAudit('S', palavra, 4);
  unsigned char contexto[256] = {};
  QD_PutUInt32Le(contexto + 248, handle);
  QD_PutUInt32Le(contexto + 252, ObtemIdThread());
  RegistroAudit('S', contexto, sizeof contexto);
  QD_PutUInt32Le(palavra, static_cast<uint32_t>(g_monitor.quantidade));
  RegistroAudit('s', palavra, 4);
  unsigned char tabela[4 * TLX_MAX_SEMAFOROS];
  for (int i = 0; i < TLX_MAX_SEMAFOROS; ++i) QD_PutUInt32Le(tabela + 4 * i, g_monitor.handles[i]);
  RegistroAudit('s', tabela, sizeof tabela);
  for (int i = 0; i < TLX_MAX_SEMAFOROS; ++i) {
    QD_PutUInt32Le(tabela + 4 * i, static_cast<uint32_t>(g_monitor.contagens[i]));
  }
  RegistroAudit('s', tabela, sizeof tabela);
}

[[noreturn]] void Queda(const char* verificacao, HMTX handle, int32_t valor, int saida) {
  RelataQuedaSemaforo(verificacao, handle, valor);
  DosExit(saida);
}

// ---- Events ------------------------------------------------------------------------------

}  // namespace

// What an event and a counting semaphore are made of: a count of posts under a mutex, and the
// condition their waiters sleep on.
struct SinalContado {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint64_t contagem;
};

// contagem: the posts so far; a waiter leaves when it changes.
struct TLX_EVENTO : SinalContado {};

// contagem: the posts not yet taken.
struct TLX_CONTADOR : SinalContado {};

// A directory search.
struct TLX_BUSCA {
  QD_DIR* dir;
};

namespace {

// A new event or counting semaphore into *saida: 0, ENOMEM or the error of the condition. Its
// timed waits run on the monotonic clock, as QD_ClockDeadline reads it.
template <typename T>
int CriaSinal(T** saida) {
  *saida = nullptr;
  T* s = new (std::nothrow) T;
  if (s == nullptr) return ENOMEM;
  pthread_condattr_t atributos;
  pthread_condattr_init(&atributos);
  pthread_condattr_setclock(&atributos, CLOCK_MONOTONIC);
  int erro = pthread_cond_init(&s->cond, &atributos);
  pthread_condattr_destroy(&atributos);
  if (erro != 0) {
    delete s;
    return erro;
  }
  pthread_mutex_init(&s->mutex, nullptr);
  s->contagem = 0;
  *saida = s;
  return 0;
}

template <typename T>
int FechaSinal(T* s) {
  if (s == nullptr) return EBADF;
  int erro = pthread_cond_destroy(&s->cond);
  if (erro != 0) return erro;
  pthread_mutex_destroy(&s->mutex);
  delete s;
  return 0;
}

void PausaMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- Directory search ----------------------------------------------------------------------

int ProximaEntrada(TLX_BUSCA* busca, FILEFINDBUF* dados) {
  if (QD_DirRead(&busca->dir) != 0) return 1;
  if (dados != nullptr) {
    QD_STAT st;
    memset(dados, 0, sizeof *dados);
    if (QD_DirStat(&busca->dir, &st, QD_STAT_FRESH | QD_STAT_TYPE | QD_STAT_SIZE | QD_STAT_NAME) ==
        0) {
      if (st.valid & QD_STAT_TYPE) {
        dados->attrFile = st.type == QD_FILETYPE_DIRECTORY ? FILE_DIRECTORY : 0;
      }
      if (st.valid & QD_STAT_SIZE) {
        dados->cbFile = st.size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.size);
      }
    }
    size_t n = strnlen(busca->dir->entry, CCHMAXPATHCOMP - 1);
    memcpy(dados->achName, busca->dir->entry, n);
    dados->achName[n] = '\0';
    dados->cchName = static_cast<uint32_t>(n);
  }
  return 0;
}

}  // namespace

extern "C" {

void DefineRelatoSistema(TLX_MSG_OPERADOR_FN msg_operador, TLX_REGISTRO_AUDIT_FN registro_audit) {
  g_msgOperador.store(msg_operador != nullptr ? msg_operador : MsgOperadorPadrao);
  g_registroAudit.store(registro_audit != nullptr ? registro_audit : RegistroAuditPadrao);
}

void MsgOperadorSistema(const char* texto) { MsgOperador(texto); }
int RelatandoQuedaSistema(void) { return t_relatando ? 1 : 0; }
void RegistroAuditSistema(int tipo, const void* dados, uint32_t tamanho) {
  RegistroAudit(tipo, dados, tamanho);
}

int DosEnterCritSec(void) {
  pthread_mutex_lock(&g_secaoCriticaGlobal);
  return 0;
}

int DosExitCritSec(void) {
  pthread_mutex_unlock(&g_secaoCriticaGlobal);
  return 0;
}

// ---- Monitored mutexes ---------------------------------------------------------------------

int DosCreateMutexSem(const char* /*nome*/, HMTX* hmtx, uint32_t /*flags*/, int possuido) {
  if (hmtx == nullptr) return EINVAL;
  Secao monitor(&g_secaoMonitor);
  RegistroMutex* livre = nullptr;
  for (RegistroMutex& r : g_registros) {
    if (r.handle == 0) {
      livre = &r;
      break;
    }
  }
  if (livre == nullptr) return ENOMEM;
  // Recursive and owner-checked: the holder's second request returns (the monitor then
  // reports it) instead of hanging, and a release by another thread fails.
  pthread_mutexattr_t atributos;
  pthread_mutexattr_init(&atributos);
  pthread_mutexattr_settype(&atributos, PTHREAD_MUTEX_RECURSIVE);
  int erro = pthread_mutex_init(&livre->mutex, &atributos);
  pthread_mutexattr_destroy(&atributos);
  if (erro != 0) return erro;
  if (possuido) pthread_mutex_lock(&livre->mutex);
  livre->handle = g_proximoHandle++;
  if (g_proximoHandle == 0) g_proximoHandle = 1;

  if (g_monitor.quantidade >= TLX_MAX_SEMAFOROS) {
    MsgOperador("Excedeu a quantidade de semaforos monitorados");
    MsgOperador("Interrompendo o Tilbex, avisar a Quillonar Dextro");
    DosExit(TLX_SAIDA_EXCESSO);
  }
  int antes = g_monitor.quantidade;
  g_monitor.handles[antes] = livre->handle;
  g_monitor.contagens[antes] = possuido ? 1 : 0;
  g_monitor.quantidade = antes + 1;
  if (antes == TLX_AVISO_SEMAFOROS) MsgOperador("Apenas informacao: passou de 10 semaforos");
  *hmtx = livre->handle;
  return 0;
}

int CriaMutexSemUmaVez(HMTX* hmtx) {
  if (hmtx == nullptr) return EINVAL;
  std::atomic_ref<HMTX> alvo(*hmtx);
  if (alvo.load() != 0) return 0;
  HMTX h = 0;
  int rc = DosCreateMutexSem(nullptr, &h, 0, 0);
  if (rc != 0) return rc;
  HMTX esperado = 0;
  // A second creator that lost the race gives its mutex back.
  if (!alvo.compare_exchange_strong(esperado, h)) DosCloseMutexSem(h);
  return 0;
}

int DosCloseMutexSem(HMTX hmtx) {
  Secao monitor(&g_secaoMonitor);
  RegistroMutex* r = AchaRegistro(hmtx);
  if (r == nullptr) return EBADF;
  int erro = pthread_mutex_destroy(&r->mutex);
  if (erro != 0) return erro;
  r->handle = 0;
  int pos = PosicaoNoMonitor(hmtx);
  if (pos >= 0) {
    for (int i = pos; i + 1 < g_monitor.quantidade; ++i) {
      g_monitor.handles[i] = g_monitor.handles[i + 1];
      g_monitor.contagens[i] = g_monitor.contagens[i + 1];
    }
    --g_monitor.quantidade;
    g_monitor.handles[g_monitor.quantidade] = 0;
    g_monitor.contagens[g_monitor.quantidade] = 0;
  }
  return 0;
}

int DosRequestMutexSem(HMTX hmtx, int32_t tempo_ms) {
  pthread_mutex_t* mutex = nullptr;
  {
    Secao monitor(&g_secaoMonitor);
    RegistroMutex* r = AchaRegistro(hmtx);
    if (r != nullptr) mutex = &r->mutex;
  }
  int erro = EBADF;  // an unknown handle: the wait fails
  if (mutex != nullptr) {
    if (tempo_ms < 0) {
      erro = pthread_mutex_lock(mutex);
    } else {
      struct timespec ate;
      QD_ClockDeadline(&ate, tempo_ms);
      erro = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &ate);
    }
  }
  // The end of a time-out is not a fault, but the caller does not hold the mutex and must not
  // go on as if it did.
  if (erro == ETIMEDOUT) return ETIMEDOUT;
  Secao monitor(&g_secaoMonitor);
  if (t_relatando) return erro;  // the audit writer of a report in progress
  if (erro != 0) Queda("P1", hmtx, erro, TLX_SAIDA_P1);
  int pos = PosicaoNoMonitor(hmtx);
  if (pos < 0) Queda("P3", hmtx, g_monitor.quantidade, TLX_SAIDA_P2_P3);
  int32_t antes = g_monitor.contagens[pos]++;
  if (antes != 0) Queda("P2", hmtx, g_monitor.contagens[pos], TLX_SAIDA_P2_P3);
  return 0;
}

int DosReleaseMutexSem(HMTX hmtx) {
  pthread_mutex_t* mutex = nullptr;
  {
    Secao monitor(&g_secaoMonitor);
    if (!t_relatando) {
      int pos = PosicaoNoMonitor(hmtx);
      if (pos >= 0) {
        int32_t agora = --g_monitor.contagens[pos];
        if (agora != 0) Queda("V1", hmtx, agora, TLX_SAIDA_V1);
      }
    }
    RegistroMutex* r = AchaRegistro(hmtx);
    if (r != nullptr) mutex = &r->mutex;
  }
  int erro = mutex != nullptr ? pthread_mutex_unlock(mutex) : EBADF;
  if (erro != 0) {
    Secao monitor(&g_secaoMonitor);
    if (t_relatando) return erro;
    Queda("V2", hmtx, erro, TLX_SAIDA_V2);
  }
  return 0;
}

// ---- Memory -------------------------------------------------------------------------------

int DosAllocSharedMem(void** bloco, const char* /*nome*/, uint32_t tamanho, uint32_t /*flags*/) {
  if (bloco == nullptr) return 1;
  *bloco = QD_MemMallocEx(tamanho, QD_MEM_ZERO | QD_MEM_WIPE, 0);
  return *bloco != nullptr ? 0 : 1;
}

int DosGiveSharedMem(void* /*bloco*/, uint32_t /*processo*/, uint32_t /*flags*/) { return 0; }

int DosFreeMem(void* bloco) {
  if (bloco == nullptr) return 1;
  QD_MemFreeEx(bloco, QD_MEM_WIPE, 0);  // wipes the whole usable block first
  return 0;
}

// ---- Files -------------------------------------------------------------------------------

int DosOpen(const char* caminho, HFILE* arquivo, uint32_t* acao, uint32_t /*tamanho*/,
            uint32_t /*atributo*/, uint32_t /*flags_abertura*/, uint32_t /*modo_abertura*/,
            void* /*reservado*/) {
  if (arquivo == nullptr || caminho == nullptr) return EINVAL;
  if (acao != nullptr) *acao = 0;
  return QD_FileOpen(arquivo, caminho, QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING,
                     nullptr);
}

int DosClose(HFILE arquivo) {
  if (arquivo == nullptr) return EBADF;
  HFILE h = arquivo;
  return QD_FileClose(&h);
}

int DosRead(HFILE arquivo, void* buffer, uint32_t quantidade, uint32_t* lidos) {
  if (lidos != nullptr) *lidos = 0;
  if (arquivo == nullptr) return EBADF;
  uint32_t n = 0;
  int erro = QD_FileObjRead(arquivo, &n, buffer, quantidade);
  if (lidos != nullptr) *lidos = n;
  return erro;
}

int DosWrite(HFILE arquivo, const void* buffer, uint32_t quantidade, uint32_t* escritos) {
  if (escritos != nullptr) *escritos = 0;
  if (arquivo == nullptr) return EBADF;
  uint32_t n = 0;
  int erro = QD_FileObjWrite(arquivo, &n, buffer, quantidade);
  if (escritos != nullptr) *escritos = n;
  return erro;
}

int DosDelete(const char* caminho) {
  if (caminho == nullptr) return EINVAL;
  return QD_FileDelete(caminho);
}

int DosResetBuffer(HFILE /*arquivo*/) { return 0; }

int SincronizaDadosArquivo(HFILE arquivo) {
  if (arquivo == nullptr) return EBADF;
  return fdatasync(arquivo->handle) == 0 ? 0 : errno;
}

int DosSetFileLocks(HFILE arquivo, const FILELOCK* desbloqueio, const FILELOCK* bloqueio,
                    int32_t tempo_ms, uint32_t /*flags*/) {
  const time_t inicio = time(nullptr);
  const time_t segundos = tempo_ms / 1000;
  auto tenta = [&](auto passo) {
    for (;;) {
      if (passo() == 0) return true;
      if (tempo_ms >= 0 && time(nullptr) - inicio >= segundos) return false;
      PausaMs(20);
    }
  };
  if (desbloqueio != nullptr && desbloqueio->lRange != 0) {
    if (!tenta([&] {
          return arquivo == nullptr ? EBADF
                                    : QD_FileObjUnlock(arquivo, desbloqueio->lOffset,
                                                       desbloqueio->lRange);
        })) {
      return 1;
    }
  }
  if (bloqueio != nullptr && bloqueio->lRange != 0) {
    if (!tenta([&] {
          return arquivo == nullptr
                     ? EBADF
                     : QD_FileObjLockExclusive(arquivo, bloqueio->lOffset, bloqueio->lRange);
        })) {
      return 1;
    }
  }
  return 0;
}

// ---- Directory search ----------------------------------------------------------------------

int DosFindFirst(const char* padrao, HDIR* busca, uint32_t /*atributo*/, FILEFINDBUF* dados,
                 uint32_t /*tamanho_dados*/, uint32_t* quantidade, uint32_t /*nivel*/) {
  if (busca != nullptr) *busca = nullptr;
  if (quantidade != nullptr) *quantidade = 0;
  if (padrao == nullptr || busca == nullptr) return 1;
  std::string_view caminho(padrao);
  size_t barra = caminho.find_last_of("/\\");
  std::string diretorio(barra == std::string_view::npos ? std::string_view(".")
                                                        : caminho.substr(0, barra + 1));
  std::string_view resto = barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
  if (resto.empty()) return 1;
  // "*.*" is every name, with or without a point.
  std::string nome(resto == "*.*" ? std::string_view("*") : resto);
  TLX_BUSCA* b = new (std::nothrow) TLX_BUSCA{nullptr};
  if (b == nullptr) return 1;
  if (QD_DirOpen(&b->dir, diretorio.c_str()) != 0 ||
      QD_DirSetFilter(&b->dir, QD_DIRFILTER_WILDCARD | QD_DIRFILTER_NOCASE, nome.c_str()) != 0 ||
      ProximaEntrada(b, dados) != 0) {
    if (b->dir != nullptr) QD_DirClose(&b->dir);
    delete b;
    return 1;
  }
  *busca = b;
  if (quantidade != nullptr) *quantidade = 1;
  return 0;
}

int DosFindNext(HDIR busca, FILEFINDBUF* dados, uint32_t /*tamanho_dados*/, uint32_t* quantidade) {
  if (quantidade != nullptr) *quantidade = 0;
  if (busca == nullptr || busca->dir == nullptr) return 1;
  if (ProximaEntrada(busca, dados) != 0) return 1;
  if (quantidade != nullptr) *quantidade = 1;
  return 0;
}

int DosFindClose(HDIR busca) {
  if (busca == nullptr) return 0;
  int ok = busca->dir == nullptr || QD_DirClose(&busca->dir) == 0;
  delete busca;
  return ok ? 1 : 0;
}

uint32_t HoraGravacaoArquivo(const char* caminho) {
  if (caminho == nullptr) return 0;
  struct statx st;
  if (PLAT_PathStatx(caminho, STATX_MTIME, &st) != 0 || !(st.stx_mask & STATX_MTIME)) return 0;
  // Windows file time: 100 ns units since 1601-01-01, 11,644,473,600 s before 1970.
  uint64_t unidades = (static_cast<uint64_t>(st.stx_mtime.tv_sec + 11644473600LL)) * 10000000ULL +
                      st.stx_mtime.tv_nsec / 100;
  return static_cast<uint32_t>(unidades);
}

// ---- Events ------------------------------------------------------------------------------

int DosCreateEventSem(const char* /*nome*/, HEV* evento, uint32_t /*flags*/, int /*estado*/) {
  if (evento == nullptr) return EINVAL;
  return CriaSinal(evento);
}

int DosCloseEventSem(HEV evento) { return FechaSinal(evento); }

int DosResetEventSem(HEV evento) {
  // A post never leaves the event set, so there is nothing to clear.
  return evento == nullptr ? EBADF : 0;
}

int DosPostEventSem(HEV evento) {
  if (evento == nullptr) return EBADF;
  pthread_mutex_lock(&evento->mutex);
  ++evento->contagem;
  pthread_cond_broadcast(&evento->cond);
  pthread_mutex_unlock(&evento->mutex);
  return 0;
}

int DosWaitEventSem(HEV evento, int32_t tempo_ms) {
  if (evento == nullptr) return EBADF;
  struct timespec ate;
  if (tempo_ms >= 0) QD_ClockDeadline(&ate, tempo_ms);
  pthread_mutex_lock(&evento->mutex);
  uint64_t vista = evento->contagem;
  int erro = 0;
  while (evento->contagem == vista && erro == 0) {
    erro = tempo_ms < 0 ? pthread_cond_wait(&evento->cond, &evento->mutex)
                        : pthread_cond_timedwait(&evento->cond, &evento->mutex, &ate);
  }
  bool postado = evento->contagem != vista;
  pthread_mutex_unlock(&evento->mutex);
  return postado ? 0 : erro;
}

// ---- Counting semaphores -----------------------------------------------------------------

int CriaSemaforoContador(HCONTADOR* contador) {
  if (contador == nullptr) return EINVAL;
  return CriaSinal(contador);
}

int FechaSemaforoContador(HCONTADOR contador) { return FechaSinal(contador); }

int PostaSemaforoContador(HCONTADOR contador) {
  if (contador == nullptr) return EBADF;
  pthread_mutex_lock(&contador->mutex);
  ++contador->contagem;
  pthread_cond_signal(&contador->cond);
  pthread_mutex_unlock(&contador->mutex);
  return 0;
}

int AguardaSemaforoContador(HCONTADOR contador, int32_t tempo_ms) {
  if (contador == nullptr) return EBADF;
  struct timespec ate;
  if (tempo_ms >= 0) QD_ClockDeadline(&ate, tempo_ms);
  pthread_mutex_lock(&contador->mutex);
  int erro = 0;
  while (contador->contagem == 0 && erro == 0) {
    erro = tempo_ms < 0 ? pthread_cond_wait(&contador->cond, &contador->mutex)
                        : pthread_cond_timedwait(&contador->cond, &contador->mutex, &ate);
  }
  bool tomado = contador->contagem > 0;
  if (tomado) --contador->contagem;
  pthread_mutex_unlock(&contador->mutex);
  return tomado ? 0 : erro;
}

// ---- Time and identity ---------------------------------------------------------------------

int DosSleep(uint32_t ms) {
  PausaMs(static_cast<long>(ms));
  return 0;
}

int DosGetDateTime(DATETIME* agora) {
  if (agora == nullptr) return 1;
  time_t t = time(nullptr);
  struct tm tm;
  if (t == static_cast<time_t>(-1) || localtime_r(&t, &tm) == nullptr) return 1;
  agora->hours = static_cast<uint8_t>(tm.tm_hour);
  agora->minutes = static_cast<uint8_t>(tm.tm_min);
  agora->seconds = static_cast<uint8_t>(tm.tm_sec);
  agora->hundredths = 0;
  agora->day = static_cast<uint8_t>(tm.tm_mday);
  agora->month = static_cast<uint8_t>(tm.tm_mon + 1);
  agora->year = static_cast<uint16_t>(tm.tm_year + 1900);
  agora->timezone = 0;
  agora->weekday = static_cast<uint8_t>(tm.tm_wday);
  return 0;
}

namespace {

// A thread's id, asked of the kernel once: the routing semaphore records its holder's id at
// every request, which made two system calls of each request. A forked child starts over in the
// thread that forked, the only one it has.
thread_local uint32_t t_id_thread = 0;
std::once_flag g_id_apos_fork;

}  // namespace

uint32_t ObtemIdThread(void) {
  if (t_id_thread == 0) {
    std::call_once(g_id_apos_fork, [] { pthread_atfork(nullptr, nullptr, [] { t_id_thread = 0; }); });
    t_id_thread = static_cast<uint32_t>(gettid());
  }
  return t_id_thread;
}

// ---- Process -----------------------------------------------------------------------------

int DosExitList(uint32_t /*codigo*/, TLX_ROTINA_SAIDA /*rotina*/) { return 0; }

void DosExit(int codigo) {
  EncerraMsgOperador(TLX_SAIDA_ESPERA_MSG_MS);
  fflush(stdout);
#ifdef TLX_VERIFICA_VAZAMENTOS
  // _exit skips the sanitizer's own check at exit: run it here, so that a leak fails the run.
  __lsan_do_leak_check();
#endif
  _exit(codigo);
}

}  // extern "C"

namespace {

struct InicioThread {
  TLX_ROTINA_THREAD rotina;
  void* argumento;
};

int32_t CorpoThread(void* bloco) {
  InicioThread* inicio = static_cast<InicioThread*>(bloco);
  inicio->rotina(inicio->argumento);
  return 0;
}

}  // namespace

extern "C" {

int IniciaThread(TLX_ROTINA_THREAD rotina, uint32_t pilha, void* argumento) {
  if (rotina == nullptr) return 0;
  QD_THREAD_ATTR atributos;
  if (QD_ThreadAttrObjInit(&atributos) != 0) return 0;
  // The sizes the callers ask for were made for another system; Linux threads (and the
  // sanitizers) need more.
  atributos.stacksize = pilha > TLX_PILHA_MINIMA ? pilha : TLX_PILHA_MINIMA;
  InicioThread inicio = {rotina, argumento};
  // The start block is copied into the thread record; a null out address gives a detached
  // thread.
  QD_STATUS st = QD_ThreadObjCreate(nullptr, CorpoThread, &inicio, sizeof inicio, &atributos);
  QD_ThreadAttrObjDestroy(&atributos);
  return st == 0 ? 1 : 0;
}

int LeCaractereConsole(void) { return fgetc(stdin); }

}  // extern "C"
