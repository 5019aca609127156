// lote_envio_redecard: the PDV requests sharing one log commit (see lote_envio_redecard.h).
#include "lote_envio_redecard.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <utility>
#include <vector>

#include "classe_msg_pdv_redecard.h"
#include "envia_host_redecard.h"
#include "intercom.h"
#include "leitor_pdv_lote.h"
#include "interpdv.h"
#include "libcomdrivers.h"
#include "log_redecard.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "reimpr_cupom_morvo.h"
#include "respostas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr size_t kTamCabecalhoResposta = 28;
constexpr size_t kTamTextoErro = 96;
constexpr int32_t kEsperaEntregaMs = ESPERA_ENTREGA_REDECARD_MS;

// What a request of the batch left for the batch's commit, in the order the requests came.
enum class Pendencia : uint8_t {
  kVenda,        // a sale's host message, sent once its record is on disk
  kRegravacao,   // a rewrite, whose failed commit gives its audit text
  kConfirmacao,  // a host confirmation, sent after the commit
};

struct EnvioPendente {
  Pendencia tipo;
  uint32_t indiceLote;  // a sale's insert, a rewrite, or the finishing rewrite of a confirmation
  // A sale's.
  uint8_t requisicao[kTamCabecalhoResposta];
  char codigoRede[4];
  char id[9];
  char nsu[7];
  char estabelecimento[16];
  EmpresaRedecard *empresa;
  EnvioEmvPendente emv;
  bool guardaUltima;
  EntradaUltimaTrn ultima;
  // A rewrite's.
  const char *funcao;
  char texto[kTamTextoErro];
  // A confirmation's.
  ConfirmacaoHostRedecard confirmacao;
  // A sale's or a confirmation's message, and its audit masks (later builds replace the
  // module's list before it leaves).
  std::vector<uint8_t> mensagem;
  ListaRegioesMascara mascaras;
};

// The batch of the PDV reader (its thread, under the transaction lock), and the finishing
// rewrites of confirmations its last close wrote, which wait for the next commit.
T_LOTE_LOG *g_lote = nullptr;
bool g_loteAberto = false;
std::vector<EnvioPendente> g_pendentes;
// A finishing rewrite in the round: its place, and the function its failure is audited under.
struct Finalizacao {
  uint32_t indiceLote;
  const char *funcao;
};
std::vector<Finalizacao> g_finalizacoes;

void ApagaMensagem(std::vector<uint8_t> *v) {
  if (!v->empty()) QD_MemWipe(v->data(), v->size());
}

// Adds the entry to the batch's; false without memory for it (the entry is left as it was).
bool Guarda(EnvioPendente *e) {
  try {
    g_pendentes.push_back(std::move(*e));
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// The sale's record is not on disk: nothing was sent for it, so it ends as a failed insert.
// The reply is built apart from the work areas, which may hold the request being handled.
void FalhaCommit(EnvioPendente *e, int rc) {
  AuditErroRedecard("trata_trn_pdv", "Erro na gravacao da Log [1] - Erro: %d", rc);
  uint16_t t = 0;
  if (procura_tab_timeout(PROCURA_TIMEOUT_NSU, e->nsu, e->estabelecimento, &t)) retira_tab_timeout(t);
  DesmarcaEnvioEmvEnviado(e->empresa, &e->emv);
  uint8_t resposta[sizeof(HeaderPdv) + 32 + TAM_CAMPO_H] = {};
  const uint16_t n = MontaRespostaPdvDe(e->requisicao, resposta, 131, "Servico indisp.", "S0");
  EnviaMensagemPdvLimpa(resposta, n);
}

// Sends the held message once its record is on disk, otherwise fails the sale.
void EnviaOuFalha(EnvioPendente *e, const void *mensagem, uint16_t tamanho) {
  const int rc = ResultadoLoteLog(g_lote, e->indiceLote);
  if (rc != 0) {
    FalhaCommit(e, rc);
    return;
  }
  if (e->guardaUltima) GuardaEntradaUltimaTrn(&e->ultima);
  EnviaMsgHostRedecard(e->codigoRede, 0, e->id, mensagem, tamanho);
}

void EnviaConfirmacao(const ConfirmacaoHostRedecard *c, const void *mensagem, uint16_t tamanho) {
  EnviaMsgHostRedecard(c->modo, 1, c->id, mensagem, tamanho);
  AtivaLinhaReimpressao(c->nsuHost, c->data, c->empresa);
}

void AuditaNaoEntregue(const ConfirmacaoHostRedecard *c) {
  AuditErroRedecard(c->funcao, "Confirmacao nao entregue ao driver E:%s N:%s", c->empresa, c->nsu);
}

// A confirmed record that could not be finished, or whose finishing rewrite is not on disk.
void AuditaFalhaFinalizacao(const char *funcao) { AuditErroRedecard(funcao, "Erro regrava confirmacao"); }

// The record of a confirmation whose frame the link took, read again: still confirmed and not
// sent, it goes to its final state (EstadoConfirmadaEntregue) in the batch's round; a request of
// the batch that moved it on has the last word. False when nothing was written.
bool FinalizaConfirmada(EnvioPendente *e) {
  const ConfirmacaoHostRedecard &c = e->confirmacao;
  RegLogRedecard r{};
  ComplementoLogRedecard comp{};
  bool gravado = false;
  if (LeLog(c.empresa, &r, &comp, c.nsu, c.data) != 0) {
    AuditaFalhaFinalizacao(c.funcao);
  } else if (EstadoConfirmadaEntregue(r.bytes[RLR_ESTADO]) != 0) {
    r.bytes[RLR_ESTADO] = EstadoConfirmadaEntregue(r.bytes[RLR_ESTADO]);
    if (GravaLogLoteRedecard(g_lote, &e->indiceLote, c.empresa, &r, &comp, c.nsu, c.data) != 0)
      AuditaFalhaFinalizacao(c.funcao);
    else
      gravado = true;
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&comp, sizeof comp);
  return gravado;
}

// Commits the finishing rewrites kept from the last close (with whatever else the round
// holds) and gives the audit text of each that is not on disk.
void ConcluiFinalizacoes() {
  if (g_finalizacoes.empty()) return;
  ConfirmaLoteLog(g_lote);
  for (const Finalizacao &f : g_finalizacoes)
    if (ResultadoLoteLog(g_lote, f.indiceLote) != 0) AuditaFalhaFinalizacao(f.funcao);
  g_finalizacoes.clear();
}

// Keeps a confirmation's finishing rewrite, written into the round, for the next commit; without
// memory to keep it, the round is committed now, with the ones kept before it (the next write
// starts another round).
void GuardaFinalizacao(const EnvioPendente &confirmacao) {
  const Finalizacao f = {confirmacao.indiceLote, confirmacao.confirmacao.funcao};
  try {
    g_finalizacoes.push_back(f);
    return;
  } catch (const std::bad_alloc &) {
  }
  ConcluiFinalizacoes();
  ConfirmaLoteLog(g_lote);
  if (ResultadoLoteLog(g_lote, f.indiceLote) != 0) AuditaFalhaFinalizacao(f.funcao);
}

// The confirmations sent at the close that wait for the driver link: one wait for the last
// frame sent (and so for every frame before it), then their records finished. Nothing is sent
// after those rewrites, so they wait for the next commit (the next close's, or
// ConcluiLoteEnvioRedecard's) instead of holding the reader for a sync of their own. The
// transaction lock the closer holds (`trava`, when given) is let go during the wait, the batch
// closed: the host's answers and the time-outs go on while the link syncs its audit, and each
// record is read again after it.
void FinalizaConfirmacoes(QD_MUTEX *trava) {
  bool aguardam = false;
  for (const EnvioPendente &e : g_pendentes)
    aguardam = aguardam || (e.tipo == Pendencia::kConfirmacao && e.confirmacao.aguardaEntrega);
  if (!aguardam) return;
  if (trava != nullptr) QD_MutexObjUnlock(trava);
  const bool entregues = AguardaEnvioCanal(kEsperaEntregaMs) == 1;
  if (trava != nullptr) QD_MutexObjLock(trava);
  for (EnvioPendente &e : g_pendentes) {
    if (e.tipo != Pendencia::kConfirmacao || !e.confirmacao.aguardaEntrega) continue;
    if (!entregues) {
      AuditaNaoEntregue(&e.confirmacao);
      continue;
    }
    if (FinalizaConfirmada(&e)) GuardaFinalizacao(e);
  }
}

}  // namespace

int AbreLoteEnvioRedecard() {
  if (g_lote == nullptr) g_lote = CriaLoteLog();
  g_loteAberto = g_lote != nullptr;
  return g_loteAberto ? 1 : 0;
}

void FechaLoteEnvioLeitorRedecard(QD_MUTEX *trava) {
  if (!g_loteAberto) return;
  g_loteAberto = false;
  ConcluiFinalizacoes();
  ConfirmaLoteLog(g_lote);
  // The PDV's confirmations of the batch are on disk: their receipts need not wait for the sends.
  LoteGravadoPdv();
  for (EnvioPendente &e : g_pendentes) {
    const uint16_t tamanho = static_cast<uint16_t>(e.mensagem.size());
    if (e.tipo != Pendencia::kRegravacao) RestauraMascarasAudit(&e.mascaras);
    switch (e.tipo) {
      case Pendencia::kVenda:
        EnviaOuFalha(&e, e.mensagem.data(), tamanho);
        break;
      case Pendencia::kRegravacao:
        if (ResultadoLoteLog(g_lote, e.indiceLote) != 0) AuditErroRedecard(e.funcao, "%s", e.texto);
        break;
      case Pendencia::kConfirmacao:
        EnviaConfirmacao(&e.confirmacao, e.mensagem.data(), tamanho);
        break;
    }
    ApagaMensagem(&e.mensagem);
  }
  FinalizaConfirmacoes(trava);
  g_pendentes.clear();
}

void FechaLoteEnvioRedecard() { FechaLoteEnvioLeitorRedecard(nullptr); }

void ConcluiLoteEnvioRedecard() {
  if (!g_loteAberto) ConcluiFinalizacoes();
}

T_LOTE_LOG *LoteEnvioRedecard() { return g_loteAberto ? g_lote : nullptr; }

void ConfirmaLoteEnvioRedecard() {
  if (!g_loteAberto) return;
  FechaLoteEnvioRedecard();
  // What follows may not be held: nothing the batch wrote stays pending behind it.
  ConcluiFinalizacoes();
  AbreLoteEnvioRedecard();
}

void GuardaEnvioRedecard(uint32_t indiceLote, const uint8_t *requisicao, const char *codigoRede,
                         const char *id, const void *mensagem, uint16_t tamanho,
                         const char *nsu, const char *estabelecimento, EmpresaRedecard *empresa,
                         const EnvioEmvPendente *emv, const EntradaUltimaTrn *ultima) {
  EnvioPendente e{};
  e.tipo = Pendencia::kVenda;
  e.indiceLote = indiceLote;
  memcpy(e.requisicao, requisicao, sizeof e.requisicao);
  snprintf(e.codigoRede, sizeof e.codigoRede, "%.3s", codigoRede);
  snprintf(e.id, sizeof e.id, "%.8s", id);
  snprintf(e.nsu, sizeof e.nsu, "%.6s", nsu);
  snprintf(e.estabelecimento, sizeof e.estabelecimento, "%.15s", estabelecimento);
  e.empresa = empresa;
  e.emv = *emv;
  e.guardaUltima = ultima != nullptr;
  if (ultima != nullptr) e.ultima = *ultima;
  CopiaMascarasAudit(&e.mascaras);
  try {
    const uint8_t *m = static_cast<const uint8_t *>(mensagem);
    e.mensagem.assign(m, m + tamanho);
    if (Guarda(&e)) return;
  } catch (const std::bad_alloc &) {
  }
  ApagaMensagem(&e.mensagem);
  // Without room to hold it, the batch is committed and sent now, this message last.
  FechaLoteEnvioRedecard();
  RestauraMascarasAudit(&e.mascaras);
  EnviaOuFalha(&e, mensagem, tamanho);
  AbreLoteEnvioRedecard();
}

int GravaLogLotePdvRedecard(const char *empresa, RegLogRedecard *registro,
                            ComplementoLogRedecard *complemento, const char *nsu, const char *dia,
                            const char *funcao, const char *texto) {
  T_LOTE_LOG *lote = LoteEnvioRedecard();
  EnvioPendente e{};
  e.tipo = Pendencia::kRegravacao;
  const int rc = GravaLogLoteRedecard(lote, &e.indiceLote, empresa, registro, complemento, nsu, dia);
  if (rc != 0) {
    AuditErroRedecard(funcao, "%s", texto);
    return rc;
  }
  if (lote == nullptr) return 0;
  e.funcao = funcao;
  snprintf(e.texto, sizeof e.texto, "%s", texto);
  if (Guarda(&e)) return 0;
  // Without room to follow it, the batch is committed and sent now, this rewrite with it.
  ConfirmaLoteLog(g_lote);
  if (ResultadoLoteLog(g_lote, e.indiceLote) != 0) AuditErroRedecard(funcao, "%s", texto);
  ConfirmaLoteEnvioRedecard();
  return 0;
}

int EnviaConfirmacaoHostRedecard(const ConfirmacaoHostRedecard *c, const void *mensagem,
                                 uint16_t tamanho) {
  if (g_loteAberto) {
    EnvioPendente e{};
    e.tipo = Pendencia::kConfirmacao;
    e.confirmacao = *c;
    CopiaMascarasAudit(&e.mascaras);
    try {
      const uint8_t *m = static_cast<const uint8_t *>(mensagem);
      e.mensagem.assign(m, m + tamanho);
      if (Guarda(&e)) return -1;
    } catch (const std::bad_alloc &) {
    }
    ApagaMensagem(&e.mensagem);
    // Without room to hold it, the batch is committed and sent now, this confirmation after it.
    ConfirmaLoteEnvioRedecard();
    RestauraMascarasAudit(&e.mascaras);
  }
  EnviaConfirmacao(c, mensagem, tamanho);
  if (!c->aguardaEntrega) return 0;
  if (AguardaEnvioCanal(kEsperaEntregaMs) == 1) return 1;
  AuditaNaoEntregue(c);
  return 0;
}

int RequisicaoEntraLoteRedecard(const uint8_t *requisicao, uint32_t tamanho) {
  if (tamanho < sizeof(HeaderPdv)) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(requisicao);
  switch (ClasseTipoMsgPdv(h->tipo_msg)) {
    case CLASSE_TRANSACAO:
      return h->Codigo_trn < 1 || h->Codigo_trn > 4 ? 1 : 0;
    case CLASSE_CONFIRMACAO:
    case CLASSE_NAO_CONFIRMACAO:
    case CLASSE_CONFIRMACAO_PENDENCIA:
    case CLASSE_NAO_CONFIRMACAO_PENDENCIA:
      return 1;
    default:
      return 0;
  }
}

}  // namespace redecard
