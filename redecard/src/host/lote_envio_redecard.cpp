// lote_envio_redecard: sales sharing one log commit (see lote_envio_redecard.h).
#include "lote_envio_redecard.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "classe_msg_pdv_redecard.h"
#include "envia_host_redecard.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "respostas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr size_t kTamCabecalhoResposta = 28;

// A host message held until the commit of its record.
struct EnvioPendente {
  uint32_t indiceLote;
  uint8_t requisicao[kTamCabecalhoResposta];
  char codigoRede[4];
  char id[9];
  char nsu[7];
  char estabelecimento[16];
  EmpresaRedecard *empresa;
  EnvioEmvPendente emv;
  bool guardaUltima;
  EntradaUltimaTrn ultima;
  std::vector<uint8_t> mensagem;
};

// The batch of the PDV reader (its thread, under the transaction lock).
T_LOTE_LOG *g_lote = nullptr;
bool g_loteAberto = false;
std::vector<EnvioPendente> g_pendentes;

void ApagaMensagem(std::vector<uint8_t> *v) {
  if (!v->empty()) QD_MemWipe(v->data(), v->size());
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

}  // namespace

int AbreLoteEnvioRedecard() {
  if (g_lote == nullptr) g_lote = CriaLoteLog();
  g_loteAberto = g_lote != nullptr;
  return g_loteAberto ? 1 : 0;
}

void FechaLoteEnvioRedecard() {
  if (!g_loteAberto) return;
  g_loteAberto = false;
  ConfirmaLoteLog(g_lote);
  for (EnvioPendente &e : g_pendentes) {
    EnviaOuFalha(&e, e.mensagem.data(), static_cast<uint16_t>(e.mensagem.size()));
    ApagaMensagem(&e.mensagem);
  }
  g_pendentes.clear();
}

T_LOTE_LOG *LoteEnvioRedecard() { return g_loteAberto ? g_lote : nullptr; }

void GuardaEnvioRedecard(uint32_t indiceLote, const uint8_t *requisicao, const char *codigoRede,
                         const char *id, const void *mensagem, uint16_t tamanho,
                         const char *nsu, const char *estabelecimento, EmpresaRedecard *empresa,
                         const EnvioEmvPendente *emv, const EntradaUltimaTrn *ultima) {
  EnvioPendente e{};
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
  try {
    const uint8_t *m = static_cast<const uint8_t *>(mensagem);
    e.mensagem.assign(m, m + tamanho);
    g_pendentes.push_back(std::move(e));
    return;
  } catch (const std::bad_alloc &) {
    ApagaMensagem(&e.mensagem);
  }
  // Without room to hold it, the batch is committed and sent now, this message last.
  FechaLoteEnvioRedecard();
  EnviaOuFalha(&e, mensagem, tamanho);
  AbreLoteEnvioRedecard();
}

int RequisicaoEntraLoteRedecard(const uint8_t *requisicao, uint32_t tamanho) {
  if (tamanho < sizeof(HeaderPdv)) return 0;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(requisicao);
  if (ClasseTipoMsgPdv(h->tipo_msg) != CLASSE_TRANSACAO) return 0;
  return h->Codigo_trn < 1 || h->Codigo_trn > 4 ? 1 : 0;
}

}  // namespace redecard
