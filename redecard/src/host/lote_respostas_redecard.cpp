// lote_respostas_redecard: host answers sharing one log commit (see lote_respostas_redecard.h).
#include "lote_respostas_redecard.h"

#include <new>
#include <vector>

#include "interpdv.h"
#include "log_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "resposta_financeira_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// A rewrite of the batch, or a reply held until the batch's commit, or both.
struct RespostaPendente {
  bool gravada;         // a rewrite into the batch, at indiceLote
  uint32_t indiceLote;
  const char *funcao;   // its audit text on a failed commit
  const char *textoErro;
  bool temResposta;
  std::vector<uint8_t> resposta;
};

// The batch of the host reader (its thread, under the transaction lock).
T_LOTE_LOG *g_lote = nullptr;
bool g_loteAberto = false;
std::vector<RespostaPendente> g_pendentes;
// The answer being handled joins the open batch; its entry without a reply yet (none: -1).
bool g_atualEntra = false;
long g_entradaAtual = -1;

void AuditaFalha(const char *funcao, const char *textoErro) {
  AuditErroRedecard(funcao, "%s", textoErro);
}

void Apaga(std::vector<uint8_t> *v) {
  if (!v->empty()) QD_MemWipe(v->data(), v->size());
}

// Commits what the batch holds, then audits each failed rewrite and sends each reply in order.
void ConfirmaPendentes() {
  ConfirmaLoteLog(g_lote);
  for (RespostaPendente &p : g_pendentes) {
    if (p.gravada && ResultadoLoteLog(g_lote, p.indiceLote) != 0) AuditaFalha(p.funcao, p.textoErro);
    if (p.temResposta) EnviaMensagemPdvLimpa(p.resposta.data(), static_cast<uint16_t>(p.resposta.size()));
    Apaga(&p.resposta);
  }
  g_pendentes.clear();
  g_entradaAtual = -1;
}

// A new entry of the answer being handled; false without memory for it.
bool NovaEntrada() {
  try {
    g_pendentes.emplace_back();
  } catch (const std::bad_alloc &) {
    return false;
  }
  g_entradaAtual = static_cast<long>(g_pendentes.size()) - 1;
  return true;
}

}  // namespace

int AbreLoteRespostasRedecard() {
  if (g_lote == nullptr) g_lote = CriaLoteLog();
  g_loteAberto = g_lote != nullptr;
  return g_loteAberto ? 1 : 0;
}

void FechaLoteRespostasRedecard() {
  if (!g_loteAberto) return;
  ConfirmaPendentes();
  g_loteAberto = false;
  g_atualEntra = false;
}

int RespostaEntraLoteRedecard(IsoTratadorResposta tratador, uint8_t codigoEntrada) {
  if (tratador == trata_resp_200 || tratador == trata_resp_9080)
    return codigoEntrada != 130 && codigoEntrada != 131 ? 1 : 0;
  return tratador == trata_resp_100 || tratador == trata_resp_9060 || tratador == TrataResp9200 ||
                 tratador == TrataResp9500
             ? 1
             : 0;
}

void IniciaRespostaLoteRedecard(int entra) {
  g_entradaAtual = -1;
  g_atualEntra = false;
  if (!g_loteAberto) return;
  if (!entra) {
    // Whatever it does may name an answer of the batch: that one is on disk and replied first.
    ConfirmaPendentes();
    return;
  }
  g_atualEntra = true;
}

void TerminaRespostaLoteRedecard() {
  g_atualEntra = false;
  g_entradaAtual = -1;
}

int GravaLogRespostaLoteRedecard(const char *empresa, RegLogRedecard *registro,
                                 ComplementoLogRedecard *complemento, const char *nsu,
                                 const char *dia, const char *funcao, const char *textoErro) {
  T_LOTE_LOG *lote = g_atualEntra ? g_lote : nullptr;
  uint32_t indice = 0;
  const int rc = GravaLogLoteRedecard(lote, &indice, empresa, registro, complemento, nsu, dia);
  if (rc != 0) {
    AuditaFalha(funcao, textoErro);
    return rc;
  }
  if (lote == nullptr) return 0;
  if (NovaEntrada()) {
    RespostaPendente &p = g_pendentes[static_cast<size_t>(g_entradaAtual)];
    p.gravada = true;
    p.indiceLote = indice;
    p.funcao = funcao;
    p.textoErro = textoErro;
    return 0;
  }
  // Without room to follow it, the batch is committed and replied now; this answer's reply
  // then goes alone, after its record.
  ConfirmaPendentes();
  if (ResultadoLoteLog(g_lote, indice) != 0) AuditaFalha(funcao, textoErro);
  g_atualEntra = false;
  return 0;
}

void EnviaRespostaPdvRedecard(void *resposta, uint16_t tamanho) {
  if (g_atualEntra) {
    // The reply goes with the answer's rewrite, else on an entry of its own, so the PDVs are
    // replied in the answers' order.
    const bool comGravacao = g_entradaAtual >= 0 && !g_pendentes[static_cast<size_t>(g_entradaAtual)].temResposta;
    if (comGravacao || NovaEntrada()) {
      RespostaPendente &p = g_pendentes[static_cast<size_t>(g_entradaAtual)];
      try {
        const uint8_t *r = static_cast<const uint8_t *>(resposta);
        p.resposta.assign(r, r + tamanho);
        p.temResposta = true;
        QD_MemWipe(resposta, tamanho);
        return;
      } catch (const std::bad_alloc &) {
        Apaga(&p.resposta);
      }
    }
    // Without room to hold it, the batch is committed and replied now, this reply last.
    ConfirmaPendentes();
  }
  EnviaMensagemPdvLimpa(resposta, tamanho);
}

}  // namespace redecard
