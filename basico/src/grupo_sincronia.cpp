// grupo_sincronia: writers of an append-only file share its syncs (see grupo_sincronia.h).
//
// A writer returns once a sync that began after its record was appended has finished: one
// thread at a time, the leader, syncs everything appended so far while the writers wait for it,
// so N concurrent writers pay about one sync.
//
// With a sync thread, that thread is the leader and syncs again as soon as a sync ends while
// records wait: a writer woken to lead the next sync needed a core first, and on busy cores the
// disk stood idle for a third of the time while it waited for one. Without it a waiting writer
// leads, and a finished sync wakes one writer of the next turn to lead.
//
// The waiters sleep by turn, each turn on a word of its own that changes when its writers are
// woken: those whose record the running (or gathering) sync will cover on the current turn,
// those that came after it began on the other. A finished sync wakes the writers it covered,
// who see that they are covered from `cobertos` alone, without queueing on the sync mutex.
//
// Writers that append again as soon as their sync lets them go (a thread that writes records
// one after the other) would, with a next sync that starts at once, miss it and wait for the
// one after: the writers then split into two groups whose syncs alternate, each half the size.
// A writer is expected back when, the last time a sync let it go, it appended again before the
// next sync ended. When most writers a sync let go are expected back, and at least as many as
// were waiting already, the next leader first gathers: it waits until each of them has left its
// wait (they were woken and will run, however busy the cores), then until the records waiting
// are those that waited when that sync ended plus one for each of them, for at most a quarter
// of that sync's length (and a bound). Writers that do other work between their records seldom
// come back that soon, and a busy writer set has many waiting already, so there the next sync
// starts at once.
#include "grupo_sincronia.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "palavra_espera.h"

namespace {

using Relogio = std::chrono::steady_clock;

// A slow disk must not make the wait for an append long; the wait for writers to leave their
// wait has a bound only in case one never runs.
constexpr std::chrono::microseconds kAnexoMaximo{250};
constexpr std::chrono::milliseconds kSaidaMaxima{20};

// A waiting writer yields its core twice before it sleeps: a writer whose sync ends meanwhile
// returns without being woken, and its yields let the writers just woken run first. The
// library's wait on an atomic yields four times, each a system call, for no more throughput.
constexpr int kVoltasEspera = 2;

// The group and the number of the sync that let this thread's last record go.
thread_local const GRUPO_SINCRONIA *t_grupo = nullptr;
thread_local uint64_t t_solto_por = 0;

// A forked child has only the thread that forked: a sync thread started before a fork does
// not run in the child, whose writers lead their syncs.
std::atomic<uint32_t> g_forks{0};
std::once_flag g_registraFork;

bool ComSincronizador(const GRUPO_SINCRONIA &g) {
  return g.sincronizador.load() && g.geracao_sincronizador.load() == g_forks.load();
}

// Records appended and not yet covered by a finished sync.
uint64_t Pendentes(const GRUPO_SINCRONIA &g) { return g.anexados.load() - g.cobertos.load(); }

// Marks the records up to `alvo` as covered by a sync that ended with `status`; the number
// newly covered. A failure is kept before the records count as covered, so that a writer that
// sees itself covered sees the failure too. Under the sync mutex.
uint64_t Cobre(GRUPO_SINCRONIA &g, uint64_t alvo, int status) {
  const uint64_t cobertos = g.cobertos.load();
  if (alvo <= cobertos) return 0;
  if (status != 0) {
    GRUPO_SINCRONIA::Falha &f = g.falhas[g.quantas_falhas % GRUPO_SINCRONIA_FALHAS];
    if (g.quantas_falhas >= GRUPO_SINCRONIA_FALHAS && f.ate > g.falha_esquecida) {
      g.falha_esquecida = f.ate;
      g.status_esquecido = f.status;
    }
    f = {cobertos + 1, alvo, status};
    ++g.quantas_falhas;
    g.ultima_falha.store(alvo);
  }
  g.cobertos.store(alvo);
  return alvo - cobertos;
}

// The status of the sync that covered record `numero` (covered already).
int StatusDoRegistro(GRUPO_SINCRONIA &g, uint64_t numero) {
  if (numero > g.ultima_falha.load()) return 0;
  std::lock_guard<std::mutex> trava(g.mutex);
  const unsigned guardadas = std::min<unsigned>(g.quantas_falhas, GRUPO_SINCRONIA_FALHAS);
  for (unsigned i = 0; i < guardadas; ++i) {
    const GRUPO_SINCRONIA::Falha &f = g.falhas[i];
    if (numero >= f.de && numero <= f.ate) return f.status;
  }
  // Older than every failure kept: a failure may have covered it, so none is told success.
  return numero <= g.falha_esquecida ? g.status_esquecido : 0;
}

// Wakes the writers asleep on a turn, or one of them.
void AcordaTurno(GRUPO_SINCRONIA &g, int turno, bool todos) {
  g.turno[turno].fetch_add(1);
  AcordaPalavra(PalavraAtomica(g.turno[turno]), todos);
}

void Relata(GRUPO_SINCRONIA &g, int status, uint64_t novos) {
  if (status != 0 && g.relata != nullptr) g.relata(g.contexto, status, novos);
}

// The leader's gathering: under the sync mutex, which the wait lets go.
void Reune(GRUPO_SINCRONIA &g, std::unique_lock<std::mutex> &trava) {
  auto reunidos = [&] { return Pendentes(g) >= g.alvo_reuniao; };
  if (reunidos()) return;
  g.reunindo = true;
  g.reuniao.wait_until(trava, g.prazo_reuniao, [&] { return g.a_sair == 0 || reunidos(); });
  g.reuniao.wait_for(trava, g.anexo, reunidos);
  g.reunindo = false;
}

// After a sync that covered `novos` records, lasted from `inicio` to `fim` and let go
// `esperados` writers expected back, `a_sair` of them still in their wait: the next gathering.
// Under the sync mutex.
void PreparaReuniao(GRUPO_SINCRONIA &g, uint64_t novos, uint64_t esperados, uint64_t a_sair,
                    Relogio::time_point inicio, Relogio::time_point fim) {
  // Waiting is worth it only when most writers the sync let go are expected back, and at least
  // as many as those already waiting; otherwise the next sync is better started at once.
  if (2 * esperados < novos || esperados < Pendentes(g)) esperados = a_sair = 0;
  g.alvo_reuniao = Pendentes(g) + esperados;
  g.a_sair = a_sair;
  g.prazo_reuniao = fim + kSaidaMaxima;
  g.anexo = std::min<Relogio::duration>((fim - inicio) / 4, kAnexoMaximo);
  g.concluidas.fetch_add(1);
}

// Lets go the writers of a turn; the number of that letting go. Under the sync mutex.
uint64_t SoltaTurno(GRUPO_SINCRONIA &g, int turno) {
  g.voltam[turno] = 0;
  return ++g.soltura[turno];
}

// A writer expected back, counted on `turno` before its `soltura`-th letting go, has left its
// wait. Under the sync mutex.
void SaiDaEspera(GRUPO_SINCRONIA &g, int turno, uint64_t soltura) {
  if (g.turno_a_sair != turno || g.soltura_a_sair != soltura + 1 || g.a_sair == 0) return;
  if (--g.a_sair == 0 && g.reunindo) g.reuniao.notify_one();
}

// Leads one sync: gathers, syncs everything appended by then, covers it and wakes a writer to
// lead the next one (unless the sync thread leads), then the writers it covered. `volta` if a
// leading writer is expected back, `contado` if it is counted so on its turn. Under the sync
// mutex, which it lets go.
void LideraSincronia(GRUPO_SINCRONIA &g, std::unique_lock<std::mutex> &trava, bool volta,
                     bool contado) {
  g.liderando = true;
  Reune(g, trava);
  // Every record appended so far was appended before this read: the sync covers them all.
  const uint64_t antes = g.cobertos.load();
  const uint64_t alvo = g.anexados.load();
  g.em_curso = alvo;
  trava.unlock();
  const Relogio::time_point inicio = Relogio::now();
  // A sync on the spot may have covered them all meanwhile.
  const int status = alvo > antes ? g.sincroniza(g.contexto) : 0;
  const Relogio::time_point fim = Relogio::now();
  trava.lock();
  const uint64_t novos = Cobre(g, alvo, status);
  g.em_curso = 0;
  g.liderando = false;
  const int coberto = g.atual;
  // The leader has left its wait already.
  const uint64_t esperando = g.voltam[coberto] - (contado && g.voltam[coberto] > 0 ? 1 : 0);
  PreparaReuniao(g, novos, esperando + (volta ? 1 : 0), esperando, inicio, fim);
  g.turno_a_sair = coberto;
  g.soltura_a_sair = SoltaTurno(g, coberto);
  const bool proximos = Pendentes(g) > 0 && !ComSincronizador(g);
  g.atual ^= 1;
  trava.unlock();
  // A next leading writer first: it is not left behind the writers just covered for a core,
  // and its gathering waits for those of them that append again.
  if (proximos) AcordaTurno(g, coberto ^ 1, false);
  AcordaTurno(g, coberto, true);
  Relata(g, status, novos);
}

// The sync thread: leads a sync whenever records wait, and sleeps while none does.
void ThreadSincronia(void *argumento) {
  GRUPO_SINCRONIA &g = *static_cast<GRUPO_SINCRONIA *>(argumento);
  std::unique_lock<std::mutex> trava(g.mutex);
  for (;;) {
    // A writer leads while the thread was starting (or a sync on the spot runs).
    if (g.liderando || Pendentes(g) == 0) {
      g.dorme = true;
      const uint32_t palavra = g.pedido.load();
      trava.unlock();
      EsperaPalavra(PalavraAtomica(g.pedido), palavra, 0);
      trava.lock();
      g.dorme = false;
      continue;
    }
    LideraSincronia(g, trava, false, false);
    trava.lock();
  }
}

void IniciaSincronizador(GRUPO_SINCRONIA &g) {
  if (g.iniciaThread == nullptr) return;
  std::call_once(g.inicia_sincronizador, [&g] {
    std::call_once(g_registraFork,
                   [] { pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }); });
    g.geracao_sincronizador.store(g_forks.load());
    g.sincronizador.store(g.iniciaThread(ThreadSincronia, &g) != 0);
  });
}

}  // namespace

GRUPO_SINCRONIA::GRUPO_SINCRONIA(GRUPO_SINCRONIZA_FN sincroniza_, GRUPO_RELATA_FN relata_,
                                 void *contexto_, GRUPO_INICIA_THREAD_FN iniciaThread_)
    : sincroniza(sincroniza_), relata(relata_), contexto(contexto_), iniciaThread(iniciaThread_) {}

uint64_t GrupoSincroniaAnexa(GRUPO_SINCRONIA *grupo) { return grupo->anexados.fetch_add(1) + 1; }

uint64_t GrupoSincroniaAnexados(const GRUPO_SINCRONIA *grupo) { return grupo->anexados.load(); }

int GrupoSincroniaAguarda(GRUPO_SINCRONIA *grupo, uint64_t numero) {
  GRUPO_SINCRONIA &g = *grupo;
  if (numero == 0) return 0;
  IniciaSincronizador(g);
  const bool lidera = !ComSincronizador(g);
  // Back before the sync after the one that let it go ended.
  const bool volta = t_grupo == grupo && t_solto_por != 0 && t_solto_por == g.concluidas.load();
  bool contado = false;  // counted as expected back on `turno_contado` before its `soltura`-th
  int turno_contado = 0;
  uint64_t soltura = 0;
  while (g.cobertos.load() < numero) {
    std::unique_lock<std::mutex> trava(g.mutex);
    if (g.cobertos.load() >= numero) break;
    if (!g.liderando) {
      if (lidera) {
        LideraSincronia(g, trava, volta, contado);
        contado = false;
        break;  // its own record was appended before it led
      }
      if (g.dorme) {
        g.dorme = false;  // one wake-up is enough
        g.pedido.fetch_add(1);
        AcordaPalavra(PalavraAtomica(g.pedido), 0);
      }
    }
    if (g.reunindo && Pendentes(g) >= g.alvo_reuniao) g.reuniao.notify_one();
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
    SaiDaEspera(g, turno_contado, soltura);
  }
  t_grupo = grupo;
  t_solto_por = g.concluidas.load();
  return StatusDoRegistro(g, numero);
}

uint64_t GrupoSincroniaPendente(GRUPO_SINCRONIA *grupo) {
  const uint64_t alvo = grupo->anexados.load();
  std::lock_guard<std::mutex> trava(grupo->mutex);
  return grupo->cobertos.load() >= alvo ? 0 : alvo;
}

void GrupoSincroniaCobre(GRUPO_SINCRONIA *grupo, uint64_t alvo, int status) {
  GRUPO_SINCRONIA &g = *grupo;
  uint64_t novos;
  {
    std::lock_guard<std::mutex> trava(g.mutex);
    novos = Cobre(g, alvo, status);
    // Nobody is expected to leave a wait for the next gathering any more.
    SoltaTurno(g, 0);
    SoltaTurno(g, 1);
    g.a_sair = 0;
    g.reuniao.notify_all();
  }
  // Writers of either turn may be covered now.
  AcordaTurno(g, 0, true);
  AcordaTurno(g, 1, true);
  Relata(g, status, novos);
}
