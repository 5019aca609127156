// lote_envio_safra: the batch of the PDV requests (see lote_envio_safra.h).
#include "lote_envio_safra.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "campospdv.h"
#include "intercom.h"
#include "leitor_pdv_lote.h"
#include "libcomdrivers.h"
#include "modulo_safra.h"
#include "montamsg.h"
#include "qd_mem.h"
#include "trace_safra.h"

namespace safra {

namespace {

// What waits for the batch's commit: the audit text of a write, or a frame with its audit masks
// (one that names an inserted record also with what runs in its place when the insert failed).
struct Guardado {
  bool frame = false;
  uint32_t indice = 0;
  bool exigeGravado = false;
  char funcao[48] = {};
  int32_t linha = 0;
  char texto[256] = {};
  uint8_t tipo = 0;
  char id[9] = {};
  ListaRegioesMascara mascaras = {};
  std::vector<uint8_t> bytes;
  FALHA_ENVIO_FN falha = nullptr;
  std::vector<uint8_t> dados;
};

// A step after the frames.
struct Passo {
  PASSO_APOS_ENVIO_FN passo = nullptr;
  bool aguardaEntrega = false;
  std::vector<uint8_t> dados;
};

// The batch (module mutex): kept from one opening to the next, with the writes of the steps
// after the frames that wait for the next commit.
T_LOTE_LOG *g_lote = nullptr;
bool g_aberto = false;
std::vector<Guardado> g_guardados;
std::vector<Passo> g_passos;

void Apaga(std::vector<uint8_t> *v) {
  QD_MemWipe(v->data(), v->size());
  v->clear();
}

bool Copia(std::vector<uint8_t> *destino, const void *dados, size_t tamanho) {
  const uint8_t *p = static_cast<const uint8_t *>(dados);
  try {
    destino->assign(p, p + tamanho);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// A frame to the link; a sale's (`avisa`) is followed by its console line.
void Envia(uint8_t tipo, const char *id, const void *frame, uint16_t tamanho, bool avisa) {
  g_enviaMsgHostSafra(tipo, id, frame, tamanho);
  if (avisa && g_traceConsoleSafra) {
    ImprimeDebug("apos o envia_host\n");
    fflush(stdout);
  }
}

bool Gravado(uint32_t indice) { return ResultadoLoteLog(g_lote, indice) == 0; }

// A frame whose commit is done (its bytes and its failure's data given apart: held, or the
// caller's own when there was no room to hold them).
void ConcluiFrame(const Guardado &g, const void *frame, uint16_t tamanho, const void *dados) {
  if (g.exigeGravado && !Gravado(g.indice)) {
    g.falha(dados);
    return;
  }
  // Built before later messages replaced the audit masks: its own go back with it.
  RestauraMascarasAudit(&g.mascaras);
  Envia(g.tipo, g.id, frame, tamanho, g.exigeGravado);
}

// One held item, its commit done.
void Conclui(Guardado &g) {
  if (!g.frame) {
    if (!Gravado(g.indice)) AuditSafra(g.funcao, g.linha, "%s", g.texto);
  } else {
    ConcluiFrame(g, g.bytes.data(), static_cast<uint16_t>(g.bytes.size()), g.dados.data());
  }
  Apaga(&g.bytes);
  Apaga(&g.dados);
}

// Commits what the batch wrote so far, then does what waited for it, in its order.
void ConfirmaGuardados() {
  ConfirmaLoteLog(g_lote);
  std::vector<Guardado> guardados;
  guardados.swap(g_guardados);
  for (Guardado &g : guardados) Conclui(g);
}

// Whether the driver link took the frames sent so far, when the steps wait for it. The module
// mutex the closer holds (`trava`, when given) is let go meanwhile, the batch closed, so that the
// host's answers and the time-outs go on while the link syncs its audit: what they write and send
// is their own, and the steps read their records again.
int Entregue(bool aguarda, QD_MUTEX **trava) {
  if (!aguarda) return 1;
  if (trava != nullptr) {
    g_aberto = false;
    QD_MutexUnlock(trava);
  }
  const int entregue = AguardaEnvioCanal(SAFRA_ESPERA_ENTREGA_MS) == 1 ? 1 : 0;
  if (trava != nullptr) {
    QD_MutexLock(trava);
    g_aberto = true;
  }
  return entregue;
}

// Nothing written and not committed, nothing waiting for a commit.
bool NadaPendente() { return g_guardados.empty() && QuantidadeLoteLog(g_lote) == 0; }

bool GuardaFrames() {
  for (const Guardado &g : g_guardados)
    if (g.frame) return true;
  return false;
}

// Holds an item for the commit; false without memory for it (nothing held).
bool Guarda(Guardado *g) {
  try {
    g_guardados.push_back(std::move(*g));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// A frame given to the open batch, with the audit masks of its build: held; without room for
// it, what the batch holds is committed and done now, and the frame follows.
void GuardaFrame(Guardado *g, const void *frame, uint16_t tamanho, const void *dados,
                 size_t tamDados) {
  CopiaMascarasMsgSafra(&g->mascaras);
  if (Copia(&g->bytes, frame, tamanho) && Copia(&g->dados, dados, tamDados) && Guarda(g)) return;
  Apaga(&g->bytes);
  Apaga(&g->dados);
  ConfirmaGuardados();
  ConcluiFrame(*g, frame, tamanho, dados);
}

// A frame sent at once without a batch, held in one (see EnviaFrameGravadoSafra).
void EnviaOuGuarda(uint8_t tipo, const char *id, const void *frame, uint16_t tamanho,
                   bool exigeGravado, uint32_t indice, FALHA_ENVIO_FN falha, const void *dados,
                   size_t tamDados) {
  if (!g_aberto) {
    Envia(tipo, id, frame, tamanho, exigeGravado);
    return;
  }
  Guardado g;
  g.frame = true;
  g.exigeGravado = exigeGravado;
  g.indice = indice;
  g.tipo = tipo;
  memcpy(g.id, id, strnlen(id, 8));
  g.falha = falha;
  GuardaFrame(&g, frame, tamanho, dados, tamDados);
}

}  // namespace

ENVIA_MSG_HOST_FN g_enviaMsgHostSafra = envia_msg_host;

int AbreLoteEnvioSafra(void) {
  if (g_lote == nullptr) g_lote = CriaLoteLog();
  g_aberto = g_lote != nullptr;
  return g_aberto ? 1 : 0;
}

void FechaLoteEnvioLeitorSafra(QD_MUTEX **trava) {
  if (!g_aberto) return;
  // Each round: the commit, what waited for it, then the steps after its frames, whose writes
  // make the next round. It ends when nothing is left to commit or do, or when the last steps
  // wrote without sending: nothing leaves after those writes, so they wait for the next commit
  // (the next batch's, or ConcluiLoteEnvioSafra's) instead of holding the batch for one more
  // sync of their own.
  for (;;) {
    ConfirmaGuardados();
    // The PDV's confirmations of the batch are on disk: their receipts need not wait for the
    // frames.
    LoteGravadoPdv();
    if (g_passos.empty()) {
      if (NadaPendente()) break;
      continue;
    }
    std::vector<Passo> passos;
    passos.swap(g_passos);
    bool aguarda = false;
    for (const Passo &p : passos) aguarda = aguarda || p.aguardaEntrega;
    const int entregue = Entregue(aguarda, trava);
    for (Passo &p : passos) {
      p.passo(p.dados.data(), p.aguardaEntrega ? entregue : 1);
      Apaga(&p.dados);
    }
    if (g_passos.empty() && !GuardaFrames()) break;
  }
  g_aberto = false;
}

void FechaLoteEnvioSafra(void) { FechaLoteEnvioLeitorSafra(nullptr); }

void ConcluiLoteEnvioSafra(void) {
  if (g_aberto || NadaPendente()) return;
  ConfirmaGuardados();
}

T_LOTE_LOG *LoteEnvioSafra(void) { return g_aberto ? g_lote : nullptr; }

void AuditaGravacaoSafra(int resultado, uint32_t indice, const char *funcao, int32_t linha,
                         const char *formato, ...) {
  if (resultado == 0 && !g_aberto) return;
  Guardado g;
  snprintf(g.funcao, sizeof g.funcao, "%s", funcao);
  g.linha = linha;
  g.indice = indice;
  va_list args;
  va_start(args, formato);
  vsnprintf(g.texto, sizeof g.texto, formato, args);
  va_end(args);
  if (resultado != 0) {
    AuditSafra(g.funcao, g.linha, "%s", g.texto);
  } else if (!Guarda(&g)) {
    // Without room to hold it, what the batch holds is committed and done now.
    ConfirmaGuardados();
    Conclui(g);
  }
}

void EnviaFrameSafra(uint8_t tipo, const char *id, const void *frame, uint16_t tamanho) {
  EnviaOuGuarda(tipo, id, frame, tamanho, false, 0, nullptr, nullptr, 0);
}

void EnviaFrameGravadoSafra(uint8_t tipo, const char *id, const void *frame, uint16_t tamanho,
                            uint32_t indice, FALHA_ENVIO_FN falha, const void *dados,
                            size_t tamDados) {
  EnviaOuGuarda(tipo, id, frame, tamanho, true, indice, falha, dados, tamDados);
}

void AposEnvioSafra(PASSO_APOS_ENVIO_FN passo, const void *dados, size_t tamDados,
                    int aguardaEntrega) {
  if (g_aberto) {
    Passo p;
    p.passo = passo;
    p.aguardaEntrega = aguardaEntrega != 0;
    if (Copia(&p.dados, dados, tamDados)) {
      try {
        g_passos.push_back(std::move(p));
        return;
      } catch (const std::bad_alloc &) {
        Apaga(&p.dados);
      }
    }
    // Without room to hold it, its frames are committed and sent now and it follows them.
    ConfirmaGuardados();
  }
  passo(dados, Entregue(aguardaEntrega != 0, nullptr));
}

}  // namespace safra
