// nbibllog_commit: the shared commits to disk of a cached day's files (group commit).
#include <condition_variable>
#include <mutex>
#include <new>

#include "nbibllog_interno.h"

namespace nbl {

struct CommitDia {
  ArquivosDia arquivos;
  std::mutex trava;
  std::condition_variable fim;
  uint64_t notadas = 0;    // writes noted
  uint64_t cobertas = 0;   // writes covered by an ended commit
  bool emCurso = false;
  bool complementoEscrito = false;  // since the last commit began
  ~CommitDia() { FechaArquivosDia(&arquivos); }
};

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

uint64_t NotaEscrita(CommitDia *c, bool complemento) {
  std::lock_guard<std::mutex> trava(c->trava);
  if (complemento) c->complementoEscrito = true;
  return ++c->notadas;
}

void AguardaCommit(CommitDia *c, uint64_t numero) {
  std::unique_lock<std::mutex> trava(c->trava);
  while (c->cobertas < numero) {
    if (c->emCurso) {
      c->fim.wait(trava);
      continue;
    }
    // Every write noted so far was written before this commit begins.
    const uint64_t alvo = c->notadas;
    const bool complemento = c->complementoEscrito && c->arquivos.complemento != nullptr;
    c->complementoEscrito = false;
    c->emCurso = true;
    trava.unlock();
    // The complement first: a main record on disk never names a complement that is not.
    if (complemento) QD_FileObjFlush(c->arquivos.complemento, 0);
    QD_FileObjFlush(c->arquivos.principal, 0);
    trava.lock();
    c->emCurso = false;
    if (alvo > c->cobertas) c->cobertas = alvo;
    c->fim.notify_all();
  }
}

}  // namespace nbl
