// nbibllog_commit: the shared commits to disk of a cached day's files (group commit).
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "nbibllog_interno.h"

namespace nbl {

// The writes a failed commit covered, until each of their writers has taken the failure.
struct FaixaFalha {
  uint64_t primeira;  // first write covered
  uint64_t ultima;    // last write covered
  uint64_t restantes; // writers still to be told
  QD_STATUS status;
};

struct CommitDia {
  ArquivosDia arquivos;
  std::mutex trava;
  std::condition_variable fim;     // a commit ended
  std::condition_variable ultimaSaida;  // the last writer a beginning commit waits for has left
  uint64_t notadas = 0;    // writes noted
  uint64_t cobertas = 0;   // writes covered by an ended commit
  bool emCurso = false;
  bool complementoEscrito = false;  // since the last commit began
  // Writers admitted to the day's files and those that left them. While a commit waits for the
  // admitted ones or syncs, no writer is admitted: nothing is written during a sync.
  uint64_t admitidas = 0;
  uint64_t saidas = 0;
  bool admissaoFechada = false;
  bool sincronizando = false;
  uint64_t reaberturas = 0;  // commits ended
  uint64_t esperando = 0;    // writers kept out
  uint64_t elegiveis = 0;    // of them, those kept out of an ended commit, still to enter
  std::vector<FaixaFalha> falhas;    // every noted write has one writer waiting for it
  std::mutex usoArquivos;            // the day's positioned reads, appends and rewrites
  int64_t ultimoAviso = 0;           // of exhaustion, under usoArquivos
  ~CommitDia() { FechaArquivosDia(&arquivos); }
};

namespace {

// The sync behind every commit; a test may stand in for it.
FLUSH_COMMIT_FN g_flush = nullptr;

// Under the commit record's lock: a beginning commit still waits for writers to leave.
bool EscritoresPorSair(const CommitDia *c) {
  return c->saidas < c->admitidas || c->elegiveis > 0;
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
  if (c->admissaoFechada) {
    // A writer kept out of a commit enters once it ends, even when the next commit has closed
    // the admission already: that commit waits for it, so the writers kept out share it.
    const uint64_t reabertura = c->reaberturas;
    ++c->esperando;
    while (c->sincronizando || (c->admissaoFechada && c->reaberturas == reabertura))
      c->fim.wait(trava);
    --c->esperando;
    if (c->reaberturas != reabertura && c->elegiveis > 0) --c->elegiveis;
  }
  ++c->admitidas;
}

void SaiEscrita(CommitDia *c) {
  bool ultima = false;
  {
    std::lock_guard<std::mutex> trava(c->trava);
    ++c->saidas;
    ultima = c->admissaoFechada && !EscritoresPorSair(c);
  }
  // Only a beginning commit waits for writers to leave; the writers waiting for a commit's end
  // are not woken by every write that leaves.
  if (ultima) c->ultimaSaida.notify_one();
}

uint64_t NotaEscrita(CommitDia *c, bool complemento) {
  std::lock_guard<std::mutex> trava(c->trava);
  if (complemento) c->complementoEscrito = true;
  return ++c->notadas;
}

// The failure of the commit that covered write `numero`, taken once by its writer; 0 when that
// commit succeeded.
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

QD_STATUS AguardaCommit(CommitDia *c, uint64_t numero) {
  std::unique_lock<std::mutex> trava(c->trava);
  while (c->cobertas < numero) {
    if (c->emCurso) {
      c->fim.wait(trava);
      continue;
    }
    // The writers already admitted finish their writes first, and no other begins one until
    // both syncs end: the main-file sync then carries no main record written after the
    // complement sync began, so none reaches the disk before its complement.
    c->emCurso = true;
    c->admissaoFechada = true;
    while (EscritoresPorSair(c)) c->ultimaSaida.wait(trava);
    c->sincronizando = true;
    const uint64_t alvo = c->notadas;
    const bool complemento = c->complementoEscrito && c->arquivos.complemento != nullptr;
    c->complementoEscrito = false;
    trava.unlock();
    // The complement first: a main record on disk never names a complement that is not.
    QD_STATUS st = 0;
    if (complemento) st = Sincroniza(c->arquivos.complemento);
    const QD_STATUS stPrincipal = Sincroniza(c->arquivos.principal);
    if (st == 0) st = stPrincipal;
    trava.lock();
    c->emCurso = false;
    c->sincronizando = false;
    c->admissaoFechada = false;
    ++c->reaberturas;
    c->elegiveis = c->esperando;
    if (alvo > c->cobertas) {
      // A failed commit leaves its writes' durability unknown: each of their writers is told.
      if (st != 0) c->falhas.push_back({c->cobertas + 1, alvo, alvo - c->cobertas, st});
      c->cobertas = alvo;
    }
    // This commit covered `numero` (noted before the wait, so at most `alvo`). The waiters are
    // woken once the lock is free, so that none wakes only to wait for it.
    const QD_STATUS falha = FalhaDaEscrita(c, numero);
    trava.unlock();
    c->fim.notify_all();
    return falha;
  }
  return FalhaDaEscrita(c, numero);
}

QD_STATUS AguardaPendente(CommitPendente *p) {
  if (p->commit != nullptr) p->status = AguardaCommit(p->commit.get(), p->numero);
  p->commit.reset();
  return p->status;
}

}  // namespace nbl
