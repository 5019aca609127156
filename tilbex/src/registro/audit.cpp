// audit: Tilbex's audit trail (see audit.h). The record is RegAudit as every writer of the
// system builds it (regaudit.h); this unit owns the file, its opening rules, the syncs the
// writers share and the typed entry GravaAudit.

#include "audit.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "configuracao.h"
#include "console.h"
#include "ini_tilbex.h"
#include "mascara.h"
#include "mascara_resposta.h"
#include "memoria.h"
#include "qd_datetime.h"
#include "qd_file.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "regaudit.h"
#include "sistema.h"

std::atomic<int> AuditHabilitado{1};
std::atomic<int> AuditDesbloqueado{0};

namespace {

constexpr size_t kTamCaminho = 512;

// Writer state, under g_mutex (a monitored mutex created at the first use).
struct EstadoAudit {
  char diretorio[AUDIT_TLX_MAX_DIRETORIO + 1] = {};
  char caminho[kTamCaminho] = {};
  QD_FILE arquivo = {};
  bool aberto = false;
  // The file's end after this process's last record (where the next one goes), or -1 until it is
  // looked up: after the opening and after a failed write.
  int64_t fim = -1;
  bool tentou = false;         // an opening was tried in this process
  char data[5] = {};           // "MMDD" of the open file
  time_t ultimaAbertura = 0;
  std::string identificacao;   // written once as type 0 before the next record
  bool identificacaoPendente = false;
  int64_t segundoLocal = -1;   // the second whose local time horaLocal holds
  struct tm horaLocal = {};
};

EstadoAudit g_estado;
HMTX g_mutex = 0;
std::once_flag g_criaMutex;

// Group commit. Every record appended gets the next number (g_anexados, written under the audit
// mutex). A writer returns once a sync that began after its record was appended has finished:
// one thread at a time, the leader, syncs everything appended so far outside the audit mutex
// while the writers wait for it, so N concurrent writers pay about one sync. The leader syncs a
// duplicate of the descriptor, so that a change of file meanwhile can neither close the
// descriptor under it nor hand its number to the next file.
//
// The leader is the sync thread, which syncs again as soon as a sync ends while records wait:
// a writer woken to lead the next sync needed a core first, and on busy cores the disk stood
// idle for a third of the time while it waited for one. Without that thread (it could not be
// started) a waiting writer leads, and a finished sync wakes one writer of the next turn to lead.
//
// The waiters sleep by turn, each turn on a word of its own that changes when its writers are
// woken: those whose record the running (or gathering) sync will cover on the current turn,
// those that came after it began on the other. A finished sync wakes the writers it covered,
// who see that they are covered from `cobertos` alone, without queueing on the sync mutex.
//
// Writers that append again as soon as their sync lets them go (a thread that writes records
// one after the other) would, with a next sync that starts at once, miss it and wait for the one
// after: the writers then split into two groups whose syncs alternate, each half the size. A
// writer is expected back when, the last time a sync let it go, it appended again before the
// next sync ended. When most writers a sync let go are expected back, and at least as many as
// were waiting already, the next leader first gathers: it waits until each of them has left its
// wait (they were woken and will run, however busy the cores), then until the records waiting
// are those that waited when that sync ended plus one for each of them, for at most a quarter
// of that sync's length (and a bound). Writers that do other work between their records (a
// request's record, then its reply's on another thread) seldom come back that soon, and a busy
// manager has many writers waiting already, so there the next sync starts at once.
std::atomic<uint64_t> g_anexados{0};

using RelogioSincronia = std::chrono::steady_clock;
// A slow disk must not make the wait for an append long; the wait for writers to leave their
// wait has a bound only in case one never runs.
constexpr std::chrono::microseconds kAnexoMaximo{250};
constexpr std::chrono::milliseconds kSaidaMaxima{20};

struct Sincronia {
  std::mutex mutex;
  std::atomic<uint32_t> turno[2] = {};  // the writers of the running sync, those of the next one
  int atual = 0;                        // the turn of the running (or next) sync
  // Every record up to this number is covered by a finished sync; written under the mutex.
  std::atomic<uint64_t> cobertos{0};
  bool liderando = false;  // a leader gathers or syncs
  uint64_t em_curso = 0;   // the last record the running sync covers; 0 while none runs
  // The gathering: how many records not yet covered end it, and by when.
  std::condition_variable reuniao;
  bool reunindo = false;
  uint64_t alvo_reuniao = 0;
  RelogioSincronia::time_point prazo_reuniao{};
  RelogioSincronia::duration anexo{};  // the wait for appends, once those let go have left
  std::atomic<uint64_t> concluidas{0};  // syncs ended by a leader
  // The writers asleep on each turn that are expected back, and how many times each turn was
  // let go. Those of them the last sync let go that have not left their wait yet, with the turn
  // and the number of that letting go.
  uint64_t voltam[2] = {};
  uint64_t soltura[2] = {};
  uint64_t a_sair = 0;
  int turno_a_sair = 0;
  uint64_t soltura_a_sair = 0;
  // The sync thread sleeps on this word while no record waits (`dorme`, under the mutex); a
  // writer that finds it asleep changes the word and wakes it.
  std::atomic<uint32_t> pedido{0};
  bool dorme = false;
};
Sincronia g_sincronia;

// The sync thread runs (it is started by the first writer that waits).
std::atomic<bool> g_sincronizador{false};
std::once_flag g_iniciaSincronizador;

// A waiting writer yields its core twice before it sleeps: a writer whose sync ends meanwhile
// returns without being woken, and its yields let the writers just woken run first. The
// library's wait on an atomic yields four times, each a system call, for no more throughput.
constexpr int kVoltasEspera = 2;
// The number of the sync that let this thread's last record go.
thread_local uint64_t t_solto_por = 0;

std::atomic<AUDIT_TLX_SINCRONIZA_FN> g_sincroniza{nullptr};

int Sincroniza(QD_FILE *arquivo) {
  AUDIT_TLX_SINCRONIZA_FN f = g_sincroniza.load();
  return f != nullptr ? f(arquivo) : SincronizaDadosArquivo(arquivo);
}

void GarantaMutex() {
  std::call_once(g_criaMutex, [] {
    if (DosCreateMutexSem(nullptr, &g_mutex, 0, 0) != 0) ErroFatal(TLX_ERRO_FATAL_SEMAFORO);
  });
}

// The audit mutex for one scope.
class SecaoAudit {
 public:
  SecaoAudit() {
    GarantaMutex();
    DosRequestMutexSem(g_mutex, TLX_SEM_INDEFINIDO);
  }
  ~SecaoAudit() { DosReleaseMutexSem(g_mutex); }
  SecaoAudit(const SecaoAudit &) = delete;
  SecaoAudit &operator=(const SecaoAudit &) = delete;
};

void Console(const char *texto) {
  fputs(texto, stdout);
  fflush(stdout);
}

// Marks the records up to `alvo` as covered; the number newly covered. Under the sync mutex.
uint64_t Cobre(uint64_t alvo) {
  const uint64_t cobertos = g_sincronia.cobertos.load();
  if (alvo <= cobertos) return 0;
  g_sincronia.cobertos.store(alvo);
  return alvo - cobertos;
}

// Wakes the writers asleep on a turn, or one of them.
void AcordaTurno(int turno, bool todos) {
  g_sincronia.turno[turno].fetch_add(1);
  AcordaPalavra(PalavraAtomica(g_sincronia.turno[turno]), todos ? 1 : 0);
}

// Records appended and not yet covered by a finished sync.
uint64_t Pendentes() { return g_anexados.load() - g_sincronia.cobertos.load(); }

// A failed sync is reported once for each record that it was the first to cover.
void RelataFalhaSincronia(uint64_t novos, int status) {
  if (status == 0) return;
  for (uint64_t i = 0; i < novos; ++i) Console("Erro na Gravacao do Arquivo AUDIT\n");
}

// The leader's sync of everything appended up to `alvo` (and maybe a little more).
int SincronizaAnexados() {
  QD_FILE copia;
  memset(&copia, 0, sizeof copia);
  bool duplicado = false;
  int status = 0;
  {
    SecaoAudit secao;
    // Without an open file every record was synced when its file was closed.
    if (g_estado.aberto) {
      duplicado = QD_FileObjDup(&g_estado.arquivo, &copia) == 0;
      // No descriptor to spare: sync under the mutex, where nobody can close the file.
      if (!duplicado) status = Sincroniza(&g_estado.arquivo);
    }
  }
  if (duplicado) {
    status = Sincroniza(&copia);
    QD_FileObjClose(&copia);
  }
  return status;
}

// The leader's gathering (see Sincronia): under the sync mutex, which the wait lets go.
void Reune(std::unique_lock<std::mutex> &trava) {
  Sincronia &g = g_sincronia;
  auto reunidos = [&] { return Pendentes() >= g.alvo_reuniao; };
  if (reunidos()) return;
  g.reunindo = true;
  g.reuniao.wait_until(trava, g.prazo_reuniao, [&] { return g.a_sair == 0 || reunidos(); });
  g.reuniao.wait_for(trava, g.anexo, reunidos);
  g.reunindo = false;
}

// After a sync that covered `novos` records, lasted from `inicio` to `fim` and let go
// `esperados` writers expected back, `a_sair` of them still in their wait: the next gathering.
// Under the sync mutex.
void PreparaReuniao(uint64_t novos, uint64_t esperados, uint64_t a_sair,
                    RelogioSincronia::time_point inicio, RelogioSincronia::time_point fim) {
  Sincronia &g = g_sincronia;
  // Waiting is worth it only when most writers the sync let go are expected back, and at least
  // as many as those already waiting; otherwise the next sync is better started at once.
  if (2 * esperados < novos || esperados < Pendentes()) esperados = a_sair = 0;
  g.alvo_reuniao = Pendentes() + esperados;
  g.a_sair = a_sair;
  g.prazo_reuniao = fim + kSaidaMaxima;
  g.anexo = std::min<RelogioSincronia::duration>((fim - inicio) / 4, kAnexoMaximo);
  g.concluidas.fetch_add(1);
}

// Lets go the writers of a turn; the number of that letting go. Under the sync mutex.
uint64_t SoltaTurno(int turno) {
  g_sincronia.voltam[turno] = 0;
  return ++g_sincronia.soltura[turno];
}

// A writer expected back, counted on `turno` before its `soltura`-th letting go, has left its
// wait. Under the sync mutex.
void SaiDaEspera(int turno, uint64_t soltura) {
  Sincronia &g = g_sincronia;
  if (g.turno_a_sair != turno || g.soltura_a_sair != soltura + 1 || g.a_sair == 0) return;
  if (--g.a_sair == 0 && g.reunindo) g.reuniao.notify_one();
}

// Leads one sync: gathers, syncs everything appended by then, covers it and wakes a writer to
// lead the next one (unless the sync thread leads), then the writers it covered. `volta` if a
// leading writer is expected back, `contado` if it is counted so on its turn. Under the sync
// mutex, which it lets go.
void LideraSincronia(std::unique_lock<std::mutex> &trava, bool volta, bool contado) {
  Sincronia &g = g_sincronia;
  g.liderando = true;
  Reune(trava);
  // Every record appended so far was written before this read: the sync covers them all.
  const uint64_t antes = g.cobertos.load();
  const uint64_t alvo = g_anexados.load();
  g.em_curso = alvo;
  trava.unlock();
  const RelogioSincronia::time_point inicio = RelogioSincronia::now();
  // A change of file may have synced them all meanwhile.
  const int status = alvo > antes ? SincronizaAnexados() : 0;
  const RelogioSincronia::time_point fim = RelogioSincronia::now();
  trava.lock();
  const uint64_t novos = Cobre(alvo);
  g.em_curso = 0;
  g.liderando = false;
  const int coberto = g.atual;
  // The leader has left its wait already.
  const uint64_t esperando = g.voltam[coberto] - (contado && g.voltam[coberto] > 0 ? 1 : 0);
  PreparaReuniao(novos, esperando + (volta ? 1 : 0), esperando, inicio, fim);
  g.turno_a_sair = coberto;
  g.soltura_a_sair = SoltaTurno(coberto);
  const bool proximos = Pendentes() > 0 && !g_sincronizador.load();
  g.atual ^= 1;
  trava.unlock();
  // A next leading writer first: it is not left behind the writers just covered for a core, and
  // its gathering waits for those of them that append again.
  if (proximos) AcordaTurno(coberto ^ 1, false);
  AcordaTurno(coberto, true);
  RelataFalhaSincronia(novos, status);
}

// The sync thread: leads a sync whenever records wait, and sleeps while none does.
void ThreadSincronia(void *) {
  Sincronia &g = g_sincronia;
  std::unique_lock<std::mutex> trava(g.mutex);
  for (;;) {
    // A writer leads while the thread was starting (or a change of file syncs).
    if (g.liderando || Pendentes() == 0) {
      g.dorme = true;
      const uint32_t palavra = g.pedido.load();
      trava.unlock();
      EsperaPalavra(PalavraAtomica(g.pedido), palavra, 0);
      trava.lock();
      g.dorme = false;
      continue;
    }
    LideraSincronia(trava, false, false);
    trava.lock();
  }
}

// A forked child has only the thread that forked: its writers lead their syncs.
void IniciaSincronizador() {
  std::call_once(g_iniciaSincronizador, [] {
    pthread_atfork(nullptr, nullptr, [] { g_sincronizador.store(false); });
    g_sincronizador.store(IniciaThread(ThreadSincronia, 0, nullptr) != 0);
  });
}

// Returns once the record numbered `numero` is covered by a finished sync; without the sync
// thread it leads one when no other writer does.
void AguardaSincronia(uint64_t numero) {
  Sincronia &g = g_sincronia;
  IniciaSincronizador();
  const bool lidera = !g_sincronizador.load();
  // Back before the sync after the one that let it go ended.
  const bool volta = t_solto_por != 0 && t_solto_por == g.concluidas.load();
  bool contado = false;  // counted as expected back on `turno_contado` before its `soltura`-th
  int turno_contado = 0;
  uint64_t soltura = 0;
  while (g.cobertos.load() < numero) {
    std::unique_lock<std::mutex> trava(g.mutex);
    if (g.cobertos.load() >= numero) break;
    if (!g.liderando) {
      if (lidera) {
        LideraSincronia(trava, volta, contado);
        contado = false;
        break;  // its own record was appended before it led
      }
      if (g.dorme) {
        g.dorme = false;  // one wake-up is enough
        g.pedido.fetch_add(1);
        AcordaPalavra(PalavraAtomica(g.pedido), 0);
      }
    }
    if (g.reunindo && Pendentes() >= g.alvo_reuniao) g.reuniao.notify_one();
    // Covered by the sync that gathers or runs, or waiting for the next one. The turn's word is
    // read under the mutex, so a wake-up given after the mutex is let go is not missed.
    const int turno = g.em_curso == 0 || numero <= g.em_curso ? g.atual : g.atual ^ 1;
    // A writer stays on one turn until it is covered, so it is counted there once.
    if (volta && !contado) {
      ++g.voltam[turno];
      contado = true;
      turno_contado = turno;
      soltura = g.soltura[turno];
    }
    const uint32_t palavra = g.turno[turno].load();
    trava.unlock();
    EsperaPalavra(PalavraAtomica(g.turno[turno]), palavra, kVoltasEspera);
  }
  if (contado) {
    std::lock_guard<std::mutex> trava(g.mutex);
    SaiDaEspera(turno_contado, soltura);
  }
  t_solto_por = g.concluidas.load();
}

// Syncs the open file on the spot, if records wait, and lets go every writer it covered. Under
// the audit mutex.
void SincronizaPendentes() {
  const uint64_t alvo = g_anexados.load();
  {
    std::lock_guard<std::mutex> trava(g_sincronia.mutex);
    if (g_sincronia.cobertos >= alvo) return;
  }
  const int status = Sincroniza(&g_estado.arquivo);
  uint64_t novos;
  {
    std::lock_guard<std::mutex> trava(g_sincronia.mutex);
    novos = Cobre(alvo);
    // Nobody is expected to leave a wait for the next gathering any more.
    SoltaTurno(0);
    SoltaTurno(1);
    g_sincronia.a_sair = 0;
    g_sincronia.reuniao.notify_all();
  }
  // Writers of either turn may be covered now.
  AcordaTurno(0, true);
  AcordaTurno(1, true);
  RelataFalhaSincronia(novos, status);
}

// Closes the file, syncing first the records still waiting for a sync. Under the mutex.
void FechaArquivo() {
  if (g_estado.aberto) {
    SincronizaPendentes();
    QD_FileObjClose(&g_estado.arquivo);
  }
  g_estado.aberto = false;
  g_estado.caminho[0] = '\0';
}

// The local time of the clock's second `agora`. Converting looks at the time-zone file each time;
// every record needs its date and time, so the conversion is kept for the rest of its second.
// Under the mutex.
const struct tm &HoraLocal(int64_t agora) {
  if (agora != g_estado.segundoLocal) {
    if (QD_LocalTime(agora, &g_estado.horaLocal) == nullptr)
      memset(&g_estado.horaLocal, 0, sizeof g_estado.horaLocal);
    g_estado.segundoLocal = agora;
  }
  return g_estado.horaLocal;
}

// "MMDD" of a local time.
void DataMMDD(const struct tm &t, char data[5]) {
  snprintf(data, 5, "%02u%02u", static_cast<unsigned>(t.tm_mon + 1) % 100u,
           static_cast<unsigned>(t.tm_mday) % 100u);
}

// DiretorioAudit of audit.ini: at most 64 characters, the default when empty.
void LeDiretorioAudit(const char *padrao) {
  char valor[AUDIT_TLX_MAX_DIRETORIO + 1] = {};
  LeIniString("Geral", "DiretorioAudit", "", valor, sizeof valor, AUDIT_TLX_INI);
  if (valor[0] == '\0') snprintf(valor, sizeof valor, "%s", padrao);
  memcpy(g_estado.diretorio, valor, sizeof valor);
}

// An opening of g_estado.caminho failed: the console line, then the file as the system saw it
// and the cause, and the same to the operator, since until the next attempt every record is
// dropped.
void AvisaFalhaAbertura(QD_STATUS status) {
  char caminho[kTamCaminho];
  if (QD_PathResolve(caminho, sizeof caminho, g_estado.caminho) != 0)
    snprintf(caminho, sizeof caminho, "%s", g_estado.caminho);
  char causa[128];
  QD_ErrorSystemText(status, causa, sizeof causa);
  char texto[kTamCaminho + 192];
  snprintf(texto, sizeof texto, "Erro na Criacao do Arquivo AUDIT.\n%s: %s\n", caminho, causa);
  Console(texto);
  snprintf(texto, sizeof texto, "Erro na Criacao do Arquivo AUDIT. %s: %s", caminho, causa);
  EnviaMsgOperador(texto);
}

// Opens "<directory>/MMDDHHMM.000" for the current date and time. Under the mutex.
void AbreArquivoAudit(const char *padrao) {
  FechaArquivo();
  LeDiretorioAudit(padrao);
  g_estado.tentou = true;
  g_estado.ultimaAbertura = QD_RelogioSegundos();
  QD_DirCreateParents(g_estado.diretorio);

  const struct tm &agora = HoraLocal(g_estado.ultimaAbertura);
  char data[5], hora[5];
  DataMMDD(agora, data);
  snprintf(hora, sizeof hora, "%02u%02u", static_cast<unsigned>(agora.tm_hour) % 100u,
           static_cast<unsigned>(agora.tm_min) % 100u);
  memcpy(g_estado.data, data, sizeof data);
  snprintf(g_estado.caminho, sizeof g_estado.caminho, "%s/%s%.4s.%03u", g_estado.diretorio, data,
           hora, static_cast<unsigned>(AUDIT_TLX_NUMERO));

  QD_FILE_ATTR atributos;
  memset(&atributos, 0, sizeof atributos);
  atributos.flags = QD_FILEFLAG_LAYER_NONE;
  QD_FILE_ATTR *pa = &atributos;
  memset(&g_estado.arquivo, 0, sizeof g_estado.arquivo);
  g_estado.fim = -1;
  QD_STATUS status = QD_FileObjOpen(&g_estado.arquivo, g_estado.caminho,
                                    QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_ALWAYS, &pa);
  if (status != 0) {
    AvisaFalhaAbertura(status);
    g_estado.caminho[0] = '\0';
    return;
  }
  g_estado.aberto = true;
}

// Appends one record whole with one write at the end of the file and numbers it; its sync is
// the writer's to wait for. A write that stores only part of the record is cut off again, so
// that no short record shifts every later one for the reader. Under the mutex, with the file
// open.
void EscreveRegistro(int tipo, const void *dados, uint32_t tamanho) {
  const struct tm &agora = HoraLocal(QD_RelogioSegundos());
  char hora[16];
  snprintf(hora, sizeof hora, "%02u:%02u:%02u", static_cast<unsigned>(agora.tm_hour) % 100u,
           static_cast<unsigned>(agora.tm_min) % 100u, static_cast<unsigned>(agora.tm_sec) % 100u);
  uint8_t *registro = nullptr;
  uint32_t total = 0;
  if (MontaRegistroAudit(&registro, &total, hora, static_cast<uint8_t>(tipo), dados, tamanho,
                         nullptr, 0, nullptr, 0, nullptr) != 0) {
    Console("Falta memoria\n");
    return;
  }
  // Only this writer moves the file's position, so after the first record it stays at the end:
  // the end is looked up once, not before every record.
  int64_t fim = g_estado.fim;
  QD_STATUS s = fim >= 0 ? 0 : QD_FileObjSeek(&g_estado.arquivo, &fim, 0, 2);
  uint32_t escrito = 0;
  if (s == 0) s = QD_FileObjWrite(&g_estado.arquivo, &escrito, registro, total);
  if (s != 0 || escrito != total) {
    if (escrito > 0 && escrito < total) QD_FileObjTruncate(&g_estado.arquivo, fim);
    Console("Erro na Gravacao do Arquivo AUDIT\n");
    g_estado.fim = -1;
  } else {
    g_estado.fim = fim + total;
    g_anexados.fetch_add(1);
  }
  QD_MemFree(registro);  // wiped: the payload may have held card data before scrambling
}

// Under the mutex: opening rules, date change, the identification text, the record. The number
// of the last record appended, 0 when none was.
uint64_t AnexaRegistro(int tipo, const void *dados, uint32_t tamanho) {
  SecaoAudit secao;
  const uint64_t antes = g_anexados.load();
  if (!g_estado.aberto) {
    if (g_estado.tentou &&
        QD_RelogioSegundos() - g_estado.ultimaAbertura < AUDIT_TLX_REABERTURA_S &&
        QD_RelogioSegundos() >= g_estado.ultimaAbertura) {
      return 0;  // dropped until the next attempt is due
    }
    AbreArquivoAudit(g_estado.diretorio[0] != '\0' ? g_estado.diretorio
                                                   : AUDIT_TLX_DIRETORIO_PADRAO);
    if (!g_estado.aberto) return 0;
  }
  char data[5];
  DataMMDD(HoraLocal(QD_RelogioSegundos()), data);
  if (memcmp(data, g_estado.data, 4) != 0) {
    AbreArquivoAudit(g_estado.diretorio);
    if (!g_estado.aberto) return 0;
  }
  if (g_estado.identificacaoPendente) {
    g_estado.identificacaoPendente = false;
    EscreveRegistro(AUDIT_TLX_TIPO_IDENTIFICACAO, g_estado.identificacao.data(),
                    static_cast<uint32_t>(g_estado.identificacao.size()));
  }
  EscreveRegistro(tipo, dados, tamanho);
  const uint64_t depois = g_anexados.load();
  return depois != antes ? depois : 0;
}

// The writer: the record is appended under the mutex and on disk before the call returns. A
// crash report is written holding the lock of the mutex monitor, which the sync thread needs to
// take the audit mutex: its writer syncs its records itself, and waits for nobody.
void GravaRegistro(int tipo, const void *dados, uint32_t tamanho) {
  uint64_t numero = AnexaRegistro(tipo, dados, tamanho);
  if (numero == 0) return;
  if (RelatandoQuedaSistema()) {
    SecaoAudit secao;
    if (g_estado.aberto) SincronizaPendentes();
    return;
  }
  AguardaSincronia(numero);
}

// The system layer's hooks.
void RelatoMsgOperador(const char *texto) { EnviaMsgOperador(texto); }
void RelatoRegistroAudit(int tipo, const void *dados, uint32_t tamanho) {
  GravaRegistro(tipo, dados, tamanho);
}

}  // namespace

extern "C" {

void LeControleAudit(void) {
  AuditHabilitado = LeIniInt("ControleAudit", "0", 1, AUDIT_TLX_INI);
  AuditDesbloqueado = ConfiguracaoTilbex.simulador ? 1 : 0;
}

void InstalaRelatoTilbex(void) { DefineRelatoSistema(RelatoMsgOperador, RelatoRegistroAudit); }

void DefineTextoIdentificacaoAudit(const char *texto) {
  SecaoAudit secao;
  g_estado.identificacao = texto != nullptr ? texto : "";
  g_estado.identificacaoPendente = !g_estado.identificacao.empty();
}

size_t MontaTagsAudit(char *saida, size_t tamanho, int32_t s1, int32_t s2, int32_t r, int32_t t,
                      uint32_t l, int32_t tp, int32_t n) {
  if (saida == nullptr || tamanho == 0) return 0;
  saida[0] = '\0';
  size_t usado = 0;
  auto junta = [&](int escrito) {
    if (escrito > 0) usado += static_cast<size_t>(escrito);
    if (usado >= tamanho) usado = tamanho - 1;
  };
  if (s1 > 0) {
    junta(snprintf(saida + usado, tamanho - usado, "[S= %d/%d; R=%d]", static_cast<int>(s1),
                   static_cast<int>(static_cast<uint16_t>(s2)), static_cast<int>(r)));
  }
  if (t > 0) junta(snprintf(saida + usado, tamanho - usado, "[T= %d]", static_cast<int>(t)));
  if (tp > 0) junta(snprintf(saida + usado, tamanho - usado, "[Tp= %d]", static_cast<int>(tp)));
  if (n > 0) junta(snprintf(saida + usado, tamanho - usado, "[N= %d]", static_cast<int>(n)));
  if (l != 0) junta(snprintf(saida + usado, tamanho - usado, "[L= %x]", static_cast<unsigned>(l)));
  return usado;
}

int GravaAudit(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2, int32_t r,
               int32_t t, uint32_t l, int32_t tp, int32_t n) {
  if (tamanho <= 0 || dados == nullptr || !AuditHabilitado) return 0;
  uint8_t *copia =
      static_cast<uint8_t *>(AlocaMemoria(static_cast<size_t>(tamanho) + AUDIT_TLX_FOLGA_TAGS));
  if (copia == nullptr) {
    Console("Erro de alocacao de memoria (GravaAudit\n");
    return 0;
  }
  memcpy(copia, dados, static_cast<size_t>(tamanho));
  // The whole copy is masked before it is cut, so that a card number crossing the cut is not
  // left half in the clear.
  int32_t guardado = tamanho;
  if (tipo == AUDIT_TLX_TIPO_REQUISICAO_PDV) {
    MascaraDadosCartao(copia, tamanho);
    if (!AuditDesbloqueado && guardado > AUDIT_TLX_CORTE_REQUISICAO)
      guardado = AUDIT_TLX_CORTE_REQUISICAO;
  } else if (tipo == AUDIT_TLX_TIPO_RESPOSTA_PDV) {
    // No track may reach the audit in the clear, in replies either, nor a key item.
    MascaraItensSigilososResposta(copia, tamanho);
    if (tamanho > 30) {
      MascaraTrilhasTexto(reinterpret_cast<char *>(copia) + 30, tamanho - 30, 0);
    } else {
      MascaraTrilhasTexto(reinterpret_cast<char *>(copia), tamanho, 0);
    }
    if (!AuditDesbloqueado && guardado > AUDIT_TLX_CORTE_RESPOSTA)
      guardado = AUDIT_TLX_CORTE_RESPOSTA;
  }
  if ((tipo == AUDIT_TLX_TIPO_REQUISICAO_PDV || tipo == AUDIT_TLX_TIPO_RESPOSTA_PDV) &&
      TraceConsoleLigado() && ConfiguracaoTilbex.simulador) {
    MostraDumpMsgPdv(copia, guardado, tipo);
  }
  // The bytes past the cut are wiped before the tags take their place.
  memset(copia + guardado, 0, static_cast<size_t>(tamanho - guardado));
  size_t tags = MontaTagsAudit(reinterpret_cast<char *>(copia) + guardado, AUDIT_TLX_FOLGA_TAGS,
                               s1, s2, r, t, l, tp, n);
  GravaRegistro(tipo, copia, static_cast<uint32_t>(guardado) + static_cast<uint32_t>(tags));
  LiberaMemoria(copia);
  return 0;
}

int GravaAuditPdv(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2,
                  int32_t r) {
  return GravaAudit(tipo, tamanho, dados, s1, s2, r, 0, 0, 0, 0);
}

int GravaAuditTempo(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2,
                    int32_t r, int32_t t, uint32_t l) {
  return GravaAudit(tipo, tamanho, dados, s1, s2, r, t, l, 0, 0);
}

void InicializaAudit(void) {
  SecaoAudit secao;
  AbreArquivoAudit(AUDIT_TLX_DIRETORIO_PADRAO);
}

void FinalizaAudit(void) {
  SecaoAudit secao;
  FechaArquivo();
  g_estado.tentou = false;  // a close, not a failure: the next record opens at once
  g_estado.diretorio[0] = '\0';
}

void GravaRegistroAuditTilbex(int tipo, int32_t tamanho, const void *dados) {
  if (tamanho < 0 || dados == nullptr) tamanho = 0;
  GravaRegistro(tipo, dados, static_cast<uint32_t>(tamanho));
}

void GravaRegistroAuditBinario(int tipo, int32_t tamanho, const void *dados) {
  GravaRegistroAuditTilbex(tipo, tamanho, dados);
}

void GravaRegistroAuditTexto(int tipo, const char *texto) {
  if (texto == nullptr) texto = "";
  GravaRegistroAuditTilbex(tipo, static_cast<int32_t>(strlen(texto)), texto);
}

void MontaLinhaDumpPdv(const uint8_t *bytes, int quantidade, char *linha) {
  static const char kHex[] = "0123456789abcdef";
  memset(linha, ' ', 79);
  linha[79] = '\0';
  if (bytes == nullptr) return;
  if (quantidade > 16) quantidade = 16;
  for (int i = 0; i < quantidade; ++i) {
    uint8_t c = bytes[i];
    linha[3 * i] = kHex[c >> 4];
    linha[3 * i + 1] = kHex[c & 0x0F];
    linha[60 + i] = (c < ' ' || c > '}') ? '.' : static_cast<char>(c);
  }
  linha[23] = '-';
}

void MostraDumpMsgPdv(const void *dados, int32_t tamanho, int tipo) {
  fputs(tipo == AUDIT_TLX_TIPO_REQUISICAO_PDV ? "PDV -> Morvo\n" : "Morvo -> PDV\n", stdout);
  const uint8_t *p = static_cast<const uint8_t *>(dados);
  char linha[80];
  for (int32_t i = 0; p != nullptr && i < tamanho; i += 16) {
    int n = tamanho - i < 16 ? static_cast<int>(tamanho - i) : 16;
    MontaLinhaDumpPdv(p + i, n, linha);
    printf("%s\n", linha);
  }
  fflush(stdout);
}

int ProcuraCodigoLista(const char *codigo, const char *lista) {
  if (codigo == nullptr || lista == nullptr || strnlen(codigo, 6) < 6) return 0;
  for (const char *p = lista; strnlen(p, 6) == 6; p += 6) {
    if (memcmp(p, codigo, 6) == 0) return 1;
  }
  return 0;
}

AUDIT_TLX_SINCRONIZA_FN DefineSincronizaAuditTeste(AUDIT_TLX_SINCRONIZA_FN sincroniza) {
  return g_sincroniza.exchange(sincroniza);
}

int ObtemArquivoAuditAtual(char *saida, size_t tamanho) {
  if (saida == nullptr || tamanho == 0) return 22;
  SecaoAudit secao;
  if (!g_estado.aberto) {
    saida[0] = '\0';
    return 2;
  }
  snprintf(saida, tamanho, "%s", g_estado.caminho);
  return 0;
}

}  // extern "C"
