// recuperacao_stone: the recovery pass at start.
#include "recuperacao_stone.h"

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "desfazimento_host.h"
#include "estados_log.h"
#include "log_stone.h"
#include "nbibllog.h"
#include "nivel_audit.h"
#include "qd_mem.h"
#include "retry_stone.h"

namespace stone {

namespace {

constexpr int32_t kArquivosRecuperados = 2;

struct Pendencia {
  char empresa[9];
  char nsu[7];
  char mmdd[5];
};

std::mutex g_trava;
std::vector<Pendencia> g_pendencias;
// Sales whose reversal was due when the earlier run stopped.
std::vector<Pendencia> g_desfazimentos;

// A record the host approved that still waits for the PDV's word. The PDV may have sent its
// confirmation and lost it with the earlier run, or may not have answered yet: nothing here
// tells the two apart, so the record keeps its state, where the PDV's pending confirmation or
// refusal (134, 135) or an undo still settle it, and the start names it to the operator.
struct AguardaPdv {
  Pendencia chave;
  char terminal[9];
  char valor[13];
  uint8_t estado;
};
std::vector<AguardaPdv> g_aguardandoPdv;

Pendencia Chave(const RegistroLogStone *r, const char *mmdd) {
  Pendencia p;
  memset(&p, 0, sizeof p);
  EmpresaDoRegistroLog(p.empresa, r);
  memcpy(p.nsu, r->nsu, strnlen(r->nsu, 6));
  if (mmdd != nullptr)
    memcpy(p.mmdd, mmdd, strnlen(mmdd, 4));
  else
    DataDoRegistroLog(p.mmdd, r);
  return p;
}

void Anota(std::vector<Pendencia> *lista, const RegistroLogStone *r, const char *mmdd) {
  const Pendencia p = Chave(r, mmdd);
  std::lock_guard<std::mutex> trava(g_trava);
  lista->push_back(p);
}

void AnotaAguardaPdv(const RegistroLogStone *r, const char *mmdd) {
  AguardaPdv a;
  memset(&a, 0, sizeof a);
  a.chave = Chave(r, mmdd);
  memcpy(a.terminal, r->terminal, strnlen(r->terminal, sizeof a.terminal - 1));
  memcpy(a.valor, r->valor, strnlen(r->valor, sizeof a.valor - 1));
  a.estado = r->estado;
  std::lock_guard<std::mutex> trava(g_trava);
  g_aguardandoPdv.push_back(a);
}

// Into the audit trail and to the operator: the key a pending confirmation (134) or refusal
// (135) of the record takes, "MMDD" and NSU.
void AvisaAguardandoPdv() {
  std::vector<AguardaPdv> lista;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    lista.swap(g_aguardandoPdv);
  }
  for (const AguardaPdv &a : lista)
    RegistraAudit(
        "Transacao aprovada sem confirmacao do PDV: empresa %s terminal %s data %s NSU %s "
        "valor %s estado %u",
        a.chave.empresa, a.terminal, a.chave.mmdd, a.chave.nsu, a.valor, a.estado);
}

}  // namespace

int AcertaPendencia(void *registro, void *, const char *mmdd) {
  auto *r = static_cast<RegistroLogStone *>(registro);
  if (r == nullptr) return 0;
  if (RegistroConfirmavel(r)) {
    AnotaAguardaPdv(r, mmdd);
    return 0;
  }
  if ((r->estado == ESTADO_LOG_NAO_CONFIRMADA || r->estado == ESTADO_LOG_PENDENCIA_NAO_CONFIRMADA ||
       r->estado == ESTADO_LOG_A_DESFAZER) &&
      RegistroEhVenda(r)) {
    Anota(&g_desfazimentos, r, mmdd);
    return 0;
  }
  if (r->estado != ESTADO_LOG_EM_ANDAMENTO) return 0;
  r->estado = ESTADO_LOG_A_DESFAZER;
  Anota(&g_pendencias, r, mmdd);
  return LOG_REGRAVA;
}

int MarcaPendenciasInicio(void) {
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  LeTodoLog(&registro, &complemento, kArquivosRecuperados, AcertaPendencia);
  QD_MemWipe(&registro, sizeof registro);
  QD_MemWipe(&complemento, sizeof complemento);
  AvisaAguardandoPdv();
  std::lock_guard<std::mutex> trava(g_trava);
  return static_cast<int>(g_pendencias.size());
}

int32_t Acerta_pendencia(void *) {
  std::vector<Pendencia> lista, desfazimentos;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    lista.swap(g_pendencias);
    desfazimentos.swap(g_desfazimentos);
  }
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  for (const Pendencia &p : lista) {
    memset(&registro, 0, sizeof registro);
    memset(&complemento, 0, sizeof complemento);
    if (LeLogStone(p.empresa, &registro, &complemento, p.nsu, p.mmdd) != 0) {
      RegistraAudit("Erro LeLog - AcertaPendencia: empresa %s NSU %s data %s", p.empresa, p.nsu,
                    p.mmdd);
      continue;
    }
    // Moved on meanwhile (a PDV's word, another reversal): nothing left to do here.
    if (registro.estado != ESTADO_LOG_A_DESFAZER) continue;
    DesfazTransacaoHost(&registro, &complemento);
  }
  for (const Pendencia &p : desfazimentos) RetomaDesfazimento(p.empresa, p.nsu, p.mmdd);
  QD_MemWipe(&registro, sizeof registro);
  QD_MemWipe(&complemento, sizeof complemento);
  return 0;
}

}  // namespace stone
