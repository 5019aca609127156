// nbibllog_commit: the shared commits to disk of a cached day's files (group commit).
//
// One writer at a time leads a commit: it closes the admission to the day's files, waits for the
// writers already in to leave, syncs the complement file and then the main file, and lets go the
// writers it covered. Every other thread sleeps once for what it waits on, and is woken once:
// - a writer whose write the commit in course covers (noted before the leader read its target)
//   sleeps on that commit's turn, and the leader's end wakes that turn alone;
// - a writer noted after the target sleeps on the next turn, which the end of the commit in
//   course leaves asleep but for one writer, woken to lead the next commit (or none, when
//   writers it kept out come in: one of them leads, or the last to leave wakes one asleep);
// - a writer kept out of the day's files while a commit syncs sleeps at the gate; the end of
//   that commit admits them all, so that the next commit waits for all of them (the writers
//   kept out share it), and lets the first in, each of them the next as it leaves.
// A woken writer sees from the atomic count of covered writes that it is covered, without the
// lock; only a writer whose write a failed commit covered takes it, to take its failure.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "nbibllog_interno.h"
#include "palavra_espera.h"

namespace nbl {

namespace {

// A word threads sleep on until it changes (a futex): a waiter reads it under the commit
// record's lock, so a change made after that (also under the lock, or after its release) is
// never missed; a change nobody sleeps on costs no system call.
struct Sinal {
  std::atomic<uint32_t> valor{0};
  std::atomic<uint32_t> dormindo{0};
};

// Under `trava`, which it lets go: sleeps until the signal is given after the call began. It may
// return early (a signal, a race): the caller tests its condition again.
void Dorme(Sinal *s, std::unique_lock<std::mutex> *trava) {
  const uint32_t valor = s->valor.load();
  s->dormindo.fetch_add(1);
  trava->unlock();
  EsperaPalavra(PalavraAtomica(s->valor), valor, 0);
  s->dormindo.fetch_sub(1);
}

// Wakes every sleeper of the signal, or one of them.
void Acorda(Sinal *s, bool todos) {
  s->valor.fetch_add(1);
  if (s->dormindo.load() == 0) return;
  AcordaPalavra(PalavraAtomica(s->valor), todos);
}

}  // namespace

// The writes a failed commit covered, until each of their writers has taken the failure.
struct FaixaFalha {
  uint64_t primeira;  // first write covered
  uint64_t ultima;    // last write covered
  uint64_t restantes; // writers still to be told
  QD_STATUS status;
};

constexpr uint64_t kVagasPortao = 64;

struct CommitDia {
  ArquivosDia arquivos;
  std::mutex trava;
  uint64_t notadas = 0;                // writes noted
  std::atomic<uint64_t> cobertas{0};   // writes covered by an ended commit
  bool liderando = false;              // a leader gathers the writers in or syncs
  bool sincronizando = false;          // ... syncs, with this target:
  uint64_t alvo = 0;
  bool complementoEscrito = false;     // since the last commit began
  // The writers that sleep for the commit in course (or the one a leader gathers), and those
  // that sleep for the next one; `atual` indexes the first.
  Sinal turno[2];
  int atual = 0;
  // Writers admitted to the day's files and those that left them. While a commit gathers or
  // syncs, no writer is admitted: nothing is written during a sync. Those kept out are admitted
  // together when it ends, and go in one after the other.
  uint64_t admitidas = 0;
  uint64_t saidas = 0;
  bool admissaoFechada = false;
  uint64_t esperando = 0;  // writers kept out
  // The writers kept out go in one after the other, in the order they came: each has a ticket
  // and sleeps on the gate's slot of it until the tickets up to its own may go in. The end of a
  // commit lets the first in, and each writer that leaves the next one, as it would hand the
  // day's lock on: the writers let in do not all wake at once to queue for that lock.
  uint64_t bilhetes = 0;           // tickets given
  uint64_t ultimoAdmitido = 0;     // the last ticket a commit's end admitted
  std::atomic<uint64_t> vez{0};    // tickets up to this one go in
  Sinal portao[kVagasPortao];
  Sinal ultimaSaida;                     // the leader, until the writers in have left
  std::vector<FaixaFalha> falhas;        // every noted write has one writer waiting for it
  std::atomic<uint64_t> falhaAte{0};     // no write above this was covered by a failed commit
  std::mutex usoArquivos;                // the day's positioned reads, appends and rewrites
  int64_t ultimoAviso = 0;               // of exhaustion, under usoArquivos
  ~CommitDia() { FechaArquivosDia(&arquivos); }
};

namespace {

// The sync behind every commit; a test may stand in for it.
FLUSH_COMMIT_FN g_flush = nullptr;

// The failure of the commit that covered write `numero`, taken once by its writer; 0 when that
// commit succeeded. Under the commit record's lock.
QD_STATUS FalhaDaEscrita(CommitDia *c, uint64_t numero) {
  for (size_t i = 0; i < c->falhas.size(); ++i) {
    FaixaFalha &f = c->falhas[i];
    if (numero < f.primeira || numero > f.ultima) continue;
    const QD_STATUS st = f.status;
    if (--f.restantes == 0) c->falhas.erase(c->falhas.begin() + static_cast<std::ptrdiff_t>(i));
    return st;
  }
  return 0;
}

// The same for a writer already covered, which takes the lock only when a failed commit may
// have covered it.
QD_STATUS FalhaDaCoberta(CommitDia *c, uint64_t numero) {
  if (numero > c->falhaAte.load()) return 0;
  std::lock_guard<std::mutex> trava(c->trava);
  return FalhaDaEscrita(c, numero);
}

// Under the lock: lets the next admitted writer kept out go in, if one waits; the slot to wake.
Sinal *LiberaProximo(CommitDia *c) {
  if (c->vez.load() >= c->ultimoAdmitido) return nullptr;
  const uint64_t bilhete = c->vez.fetch_add(1) + 1;
  return &c->portao[bilhete % kVagasPortao];
}

// Leads one commit for write `numero` (not yet covered, no other leader): gathers, syncs, covers
// and wakes. Under the lock, which it lets go. The leader's own result.
QD_STATUS Lidera(CommitDia *c, std::unique_lock<std::mutex> &trava, uint64_t numero) {
  c->liderando = true;
  // The writers already admitted (those kept out of the last commit among them) finish their
  // writes first, and no other begins one until both syncs end: the main-file sync then carries
  // no main record written after the complement sync began, so none reaches the disk before its
  // complement.
  c->admissaoFechada = true;
  while (c->saidas < c->admitidas) {
    Dorme(&c->ultimaSaida, &trava);
    trava.lock();
  }
  c->sincronizando = true;
  c->alvo = c->notadas;
  const uint64_t alvo = c->alvo;
  const bool complemento = c->complementoEscrito && c->arquivos.complemento != nullptr;
  c->complementoEscrito = false;
  trava.unlock();
  // The complement first: a main record on disk never names a complement that is not. The two
  // syncs cannot overlap: a file's record count is its size, so after a crash that kept a main
  // record and lost its appended complement, the next insert would append another record's
  // complement at the link that main record names.
  QD_STATUS st = 0;
  if (complemento) st = Sincroniza(c->arquivos.complemento);
  const QD_STATUS stPrincipal = Sincroniza(c->arquivos.principal);
  if (st == 0) st = stPrincipal;
  trava.lock();
  const uint64_t antes = c->cobertas.load();
  if (alvo > antes && st != 0) {
    // A failed commit leaves its writes' durability unknown: each of their writers is told. The
    // failure is kept before the writes count as covered, so a writer that sees itself covered
    // finds it.
    c->falhas.push_back({antes + 1, alvo, alvo - antes, st});
    c->falhaAte.store(alvo);
  }
  if (alvo > antes) c->cobertas.store(alvo);
  c->liderando = false;
  c->sincronizando = false;
  c->admissaoFechada = false;
  // The writers this commit kept out are admitted: the next commit waits for them all. Those
  // an earlier commit let in have all left (this one waited for them), so the first of these
  // is next in turn.
  const bool reabre = c->esperando > 0;
  Sinal *portao = nullptr;
  if (reabre) {
    c->admitidas += c->esperando;
    c->esperando = 0;
    c->ultimoAdmitido = c->bilhetes;
    portao = LiberaProximo(c);
  }
  const int coberto = c->atual;
  c->atual ^= 1;
  // Writes noted during the syncs: one of their writers asleep is woken to lead the next
  // commit, unless writers were just admitted: one of those leads it once written (or the last
  // of them to leave wakes one asleep, SaiEscrita), so that nobody is woken only to find a
  // leader and sleep again.
  const bool proximo = !reabre && c->notadas > alvo;
  const QD_STATUS falha = FalhaDaEscrita(c, numero);
  trava.unlock();
  // Woken once the lock is free, so that none wakes only to wait for it.
  Acorda(&c->turno[coberto], true);
  if (portao != nullptr) Acorda(portao, true);
  if (proximo) Acorda(&c->turno[coberto ^ 1], false);
  return falha;
}

}  // namespace

QD_STATUS Sincroniza(QD_FILE *f) {
  return g_flush != nullptr ? g_flush(f) : QD_FileObjFlush(f, 0);
}

void DefineFlushCommit(FLUSH_COMMIT_FN flush) { g_flush = flush; }

std::shared_ptr<CommitDia> CriaCommitDia(const ArquivosDia &arquivos) {
  std::shared_ptr<CommitDia> c;
  try {
    c = std::make_shared<CommitDia>();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  c->arquivos = arquivos;
  return c;
}

std::mutex &UsoArquivosDia(CommitDia *c) { return c->usoArquivos; }

int64_t *UltimoAvisoDia(CommitDia *c) { return &c->ultimoAviso; }

void EntraEscrita(CommitDia *c) {
  std::unique_lock<std::mutex> trava(c->trava);
  if (!c->admissaoFechada) {
    ++c->admitidas;
    return;
  }
  // Kept out: the end of the commit admits it, and the next commit waits for it.
  ++c->esperando;
  const uint64_t bilhete = ++c->bilhetes;
  for (;;) {
    Dorme(&c->portao[bilhete % kVagasPortao], &trava);
    if (c->vez.load() >= bilhete) return;
    trava.lock();
    if (c->vez.load() >= bilhete) return;
  }
}

void SaiEscrita(CommitDia *c) {
  bool ultima = false;
  Sinal *semLider = nullptr;
  Sinal *proximo = nullptr;
  {
    std::lock_guard<std::mutex> trava(c->trava);
    ++c->saidas;
    proximo = LiberaProximo(c);
    ultima = c->saidas == c->admitidas;
    // Writes wait for a commit nobody leads: the last writer to leave wakes one of their
    // writers to lead it.
    if (ultima && !c->liderando && c->notadas > c->cobertas.load())
      semLider = &c->turno[c->atual];
    ultima = ultima && c->admissaoFechada && !c->sincronizando;
  }
  if (proximo != nullptr) Acorda(proximo, true);
  // A gathering leader waits for the writers in to leave.
  if (ultima) Acorda(&c->ultimaSaida, false);
  if (semLider != nullptr) Acorda(semLider, false);
}

uint64_t EscritoresRetidos(CommitDia *c) {
  std::lock_guard<std::mutex> trava(c->trava);
  return c->esperando;
}

uint64_t NotaEscrita(CommitDia *c, bool complemento) {
  std::lock_guard<std::mutex> trava(c->trava);
  if (complemento) c->complementoEscrito = true;
  return ++c->notadas;
}

QD_STATUS AguardaCommit(CommitDia *c, uint64_t numero) {
  for (;;) {
    if (c->cobertas.load() >= numero) return FalhaDaCoberta(c, numero);
    std::unique_lock<std::mutex> trava(c->trava);
    if (c->cobertas.load() >= numero) return FalhaDaEscrita(c, numero);
    if (!c->liderando) return Lidera(c, trava, numero);
    // A leader that gathers reads its target later: it covers this write, as one that syncs
    // towards a target this write is within.
    const bool coberta = !c->sincronizando || numero <= c->alvo;
    Dorme(&c->turno[coberta ? c->atual : c->atual ^ 1], &trava);
  }
}

QD_STATUS AguardaPendente(CommitPendente *p) {
  if (p->commit != nullptr) p->status = AguardaCommit(p->commit.get(), p->numero);
  p->commit.reset();
  return p->status;
}

}  // namespace nbl
