// nbibllog_lote: inserts and rewrites of one thread left to one shared commit (see nbibllog.h).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <utility>
#include <vector>

#include "nbibllog_interno.h"

namespace {

// Collects the written records of a batch so that one confirmation waits for their commits
// together. Inserts and rewrites go through the common write routines, which hand each written
// record to GuardaNoLote with its pending commit and a copy of its buffers. ConfirmaLoteLog then
// waits for each commit, runs the closing steps and keeps a result per record, read back by index.
// The confirmado flag separates rounds, and nothing here locks the batch.
struct InsercaoLote {
  nbl::CommitPendente commit;
  char dia8[9] = {};
  char nsu[7] = {};
  bool temEmpresa = false;
  bool temTerminal = false;
  char empresa[9] = {};
  char terminal[9] = {};
  // Plain copies for the mirror and the verification: they hold card data until confirmed.
  std::vector<uint8_t> registro;
  std::vector<uint8_t> complemento;
  bool regravacao = false;
  int resultado = 0;
};

// Zeroing must come before clear(), which sets size() to 0 and would leave memset nothing to
// cover.
void Apaga(std::vector<uint8_t> *v) {
  if (!v->empty()) memset(v->data(), 0, v->size());
  v->clear();
}

}  // namespace

struct T_LOTE_LOG {
  std::vector<InsercaoLote> insercoes;
  bool confirmado = false;
};

namespace nbl {

int GuardaNoLote(T_LOTE_LOG *lote, CommitPendente *commit, const char *empresa,
                 const char *terminal, const char *dia8, const char *nsu,
                 const uint8_t *registro, const uint8_t *complemento, bool regravacao,
                 uint32_t *indice) {
  // The first write after a confirmation opens a new round: the old results are dropped and
  // indices restart at 0.
  if (lote->confirmado) {
    lote->insercoes.clear();
    lote->confirmado = false;
  }
  InsercaoLote nova;
  nova.commit = std::move(*commit);
  // Copies exactly 8 and 6 characters; the zero-initialised last byte of each array stays as the
  // terminator.
  memcpy(nova.dia8, dia8, 8);
  memcpy(nova.nsu, nsu, 6);
  nova.regravacao = regravacao;
  // The flag keeps a null empresa distinct from an empty one, so the confirmation can pass null
  // again.
  nova.temEmpresa = empresa != nullptr;
  if (empresa != nullptr) snprintf(nova.empresa, sizeof nova.empresa, "%.8s", empresa);
  nova.temTerminal = terminal != nullptr;
  if (terminal != nullptr) snprintf(nova.terminal, sizeof nova.terminal, "%.8s", terminal);
  try {
    nova.registro.assign(registro, registro + g_def.tamRegistro);
    if (complemento != nullptr)
      nova.complemento.assign(complemento, complemento + g_def.tamComplemento);
    // If growing the vector fails, nova has not been moved from yet, so the handler can still wipe
    // it and wait for its commit.
    lote->insercoes.push_back(std::move(nova));
  } catch (const std::bad_alloc &) {
    // Every noted write is taken by its writer once: this one is taken here.
    Apaga(&nova.registro);
    Apaga(&nova.complemento);
    AguardaPendente(&nova.commit);
    Mensagem(regravacao ? "GravaLogLote" : "InsereLogLote", "Sem memoria para o lote do registro da empresa %.8s",
             empresa != nullptr ? empresa : "");
    return NBIBLLOG_SEM_MEMORIA_PRINCIPAL;
  }
  // The place is zero-based: the third record of a round gets 2.
  if (indice != nullptr) *indice = static_cast<uint32_t>(lote->insercoes.size() - 1);
  return 0;
}

}  // namespace nbl

using namespace nbl;

extern "C" T_LOTE_LOG *CriaLoteLog(void) { return new (std::nothrow) T_LOTE_LOG(); }

extern "C" int InsereLogLote(T_LOTE_LOG *lote, uint32_t *indice, const char *empresa,
                             void *registro, void *complemento, const char *dia, ...) {
  Moldura moldura("InsereLogLote");
  va_list args;
  va_start(args, dia);
  int r = InsereNoLog(empresa, nullptr, registro, complemento, dia, args, lote, indice);
  va_end(args);
  return r;
}

extern "C" int GravaLogLote(T_LOTE_LOG *lote, uint32_t *indice, const char *empresa,
                            void *registro, void *complemento, const char *nsu, const char *dia) {
  Moldura moldura("GravaLogLote");
  return RegravaNoLog(empresa, nullptr, registro, complemento, nsu, dia, lote, indice);
}

extern "C" int ConfirmaLoteLog(T_LOTE_LOG *lote) {
  Moldura moldura("ConfirmaLoteLog");
  // Confirming twice without a new write returns 0 even if the first call counted failures; the
  // results stay readable.
  if (lote == nullptr || lote->confirmado) return 0;
  // The first wait commits every write of the round, written before it began; the others find
  // their records covered and take only their result.
  int falhas = 0;
  for (InsercaoLote &i : lote->insercoes) {
    const QD_STATUS st = AguardaPendente(&i.commit);
    // An empty complement copy means the record had none, so null is passed.
    i.resultado = ConcluiInsercao(st, i.temEmpresa ? i.empresa : nullptr,
                                  i.temTerminal ? i.terminal : nullptr, i.dia8, i.nsu,
                                  i.registro.data(),
                                  i.complemento.empty() ? nullptr : i.complemento.data(),
                                  i.regravacao);
    Apaga(&i.registro);
    Apaga(&i.complemento);
    if (i.resultado != 0) ++falhas;
  }
  lote->confirmado = true;
  return falhas;
}

extern "C" int ResultadoLoteLog(const T_LOTE_LOG *lote, uint32_t indice) {
  // Results exist only between a confirmation and the next stored write.
  if (lote == nullptr || !lote->confirmado || indice >= lote->insercoes.size()) return -QD_EINVAL;
  return lote->insercoes[indice].resultado;
}

extern "C" uint32_t QuantidadeLoteLog(const T_LOTE_LOG *lote) {
  // Counts only records still awaiting confirmation.
  if (lote == nullptr || lote->confirmado) return 0;
  return static_cast<uint32_t>(lote->insercoes.size());
}

extern "C" void DestroiLoteLog(T_LOTE_LOG **lote) {
  if (lote == nullptr || *lote == nullptr) return;
  // Waits for the outstanding commits before the copies are freed; the failure count is discarded,
  // so callers wanting it confirm first.
  ConfirmaLoteLog(*lote);
  delete *lote;
  *lote = nullptr;
}
