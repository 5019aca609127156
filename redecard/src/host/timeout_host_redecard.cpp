// timeout_host_redecard: expired host requests (see the header).
#include "timeout_host_redecard.h"

#include <string.h>

#include "aguardando_redecard.h"
#include "desfaz_redecard.h"
#include "estatistica_redecard.h"
#include "interpdv.h"
#include "log_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "tabenvio_redecard.h"
#include "timeouts_redecard.h"
#include "trataoffline_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr uint8_t kCodigoAdvice = 130;
constexpr uint8_t kCodigoOffline = 131;

// A table load that ended without its answer: with the tables in hand the held requests go on,
// else they are answered "Servico indisp." / "S0".
void EncerraCarga(ContextoRedecard *ctx, uint16_t indiceEmpresa) {
  EmpresaRedecard *e = &ctx->empresas[indiceEmpresa];
  if (TabelasEmpresaCarregadas(e)) {
    e->estadoCarga = 1;
    LiberaPdvsAguardandoAbertura(ctx, indiceEmpresa);
  } else {
    e->estadoCarga = 0;
    RejeitaPdvsAguardandoAbertura(ctx, indiceEmpresa, "Servico indisp.", "S0");
  }
}

}  // namespace

void cancela_transacao(ContextoRedecard *ctx, uint16_t indice, uint8_t estado) {
  const EntradaTabTimeout *t = EntradaTimeout(indice);
  if (t == nullptr || indice >= QuantidadeTabTimeout()) return;
  char nsu[7], empresa[9], data[5], hora[7], mti[5];
  memcpy(nsu, t->nsu, sizeof nsu);
  memcpy(empresa, t->empresa, sizeof empresa);
  memcpy(data, t->data, sizeof data);
  memcpy(hora, t->hora, sizeof hora);
  memcpy(mti, t->mti, sizeof mti);
  const uint8_t codigoA = t->codigoA, chip = t->flagChip, codigoEntrada = t->codigoEntrada;
  uint16_t ie = 0;
  const bool temEmpresa = ProcuraEmpresa(ctx, empresa, &ie) != EMPRESA_LIVRE;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (LeLog(empresa, &r, &c, nsu, data) != 0) {
    if (codigoEntrada == CODIGO_ABERTURA_TERMINAL && temEmpresa)
      RejeitaPdvsAguardandoAbertura(ctx, ie, "Servico indisp.", "S0");
    AuditErroRedecard("cancela_transacao", "Erro na leitura da LOG * 3 *");
    retira_tab_timeout(indice);
    return;
  }
  GravaEstatistica(ctx->geral.habilitaGravacaoTrace, mti, nsu, data, hora, "1");
  retira_tab_timeout(indice);
  const uint8_t codigo = r.bytes[RLR_CODIGO_TRN];
  if (codigo != CODIGO_DESFAZIMENTO) {
    r.bytes[RLR_ESTADO] = estado;
    if (GravaLogRedecard(empresa, &r, &c, nsu, data) != 0)
      AuditErroRedecard("cancela_transacao", "Erro regravacao cancela_trn");
    if (temEmpresa) {
      EmpresaRedecard *e = &ctx->empresas[ie];
      ctx->empresaAtual = e;
      if (codigoA == CODIGO_ABERTURA_TERMINAL) {
        if (codigo == CODIGO_ABERTURA_TERMINAL && !TabelasEmpresaCarregadas(e))
          RejeitaPdvsServicoIndisp(ctx, ie);
        else if (codigo == CODIGO_CARGA_TABELAS)
          EncerraCarga(ctx, ie);
      } else {
        char issuer[CLR_CODIGO_ISSUER_TAM + 1] = {};
        memcpy(issuer, c.bytes + CLR_CODIGO_ISSUER, CLR_CODIGO_ISSUER_TAM);
        ctx->issuerAtual = BuscaIssuer(ctx, issuer);
        uint16_t n = 0;
        MontaRespostaServicoIndisp(ctx, ctx->areas.resposta, &r, chip, &n);
        EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
        ctx->issuerAtual = nullptr;
        if (codigoA == CODIGO_CARGA_TABELAS) EncerraCarga(ctx, ie);
      }
    }
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
}

void CancelaTransacaoSemResposta(ContextoRedecard *ctx, uint16_t indice) {
  const EntradaTabTimeout *t = EntradaTimeout(indice);
  if (t == nullptr || indice >= QuantidadeTabTimeout()) return;
  char nsu[7], empresa[9], data[5], chaveEmv[TAM_CHAVE_ENVIO_EMV];
  memcpy(nsu, t->nsu, sizeof nsu);
  memcpy(empresa, t->empresa, sizeof empresa);
  memcpy(data, t->data, sizeof data);
  memcpy(chaveEmv, t->chaveEnvioEmv, sizeof chaveEmv);
  const bool reversao = t->codigoEntrada == CODIGO_DESFAZIMENTO;
  uint16_t ie = 0;
  if (ProcuraEmpresa(ctx, empresa, &ie) != EMPRESA_LIVRE) {
    EmpresaRedecard *e = &ctx->empresas[ie];
    ctx->empresaAtual = e;
    // The chip result it carried has not reached the host: it waits for the next send.
    uint32_t iEmv = 0;
    if (chaveEmv[0] != '\0' && ProcuraTabelaEnvioEmv(e, chaveEmv, &iEmv))
      e->tabEnvioEmv[iEmv].estado = ENVIO_EMV_AGUARDANDO;
  }
  if (reversao) {
    // A reversal's own entry: nothing of a transaction is written for it, so its place is freed
    // first, before the reversal is rescheduled for its next send.
    cancela_transacao(ctx, indice, ESTADO_NAO_ENVIADA);
    GravaDesfazimento(ctx, nsu, empresa, data, nullptr, nullptr);
    return;
  }
  // The reversal's record before the transaction's timed-out state: a process end between the
  // two leaves the transaction in progress, which the next start reverses (once: the reversal
  // is found recorded), never timed out with nothing to reverse it. Appended to the time-out
  // table, the reversal's own entry leaves this one where it is.
  GravaDesfazimento(ctx, nsu, empresa, data, nullptr, nullptr);
  cancela_transacao(ctx, indice, ESTADO_NAO_ENVIADA);
}

void TrataTimeoutHost(ContextoRedecard *ctx) {
  const int64_t agora = SegundosTimeoutRedecard();
  uint16_t i = 0;
  while (ProximaEntradaExpirada(i, agora, &i)) {
    const EntradaTabTimeout *t = EntradaTimeout(i);
    if (t->codigoEntrada == kCodigoAdvice || t->codigoEntrada == kCodigoOffline) {
      // The offline sender takes these up again; they are never reversed. A request of the
      // terminal held behind an offline send gets its answer now.
      char nsu[7], empresa[9], data[5], terminal[9];
      memcpy(nsu, t->nsu, sizeof nsu);
      memcpy(empresa, t->empresa, sizeof empresa);
      memcpy(data, t->data, sizeof data);
      uint16_t ie = 0;
      EmpresaRedecard *e = nullptr;
      if (ProcuraEmpresa(ctx, empresa, &ie) != EMPRESA_LIVRE) {
        e = &ctx->empresas[ie];
        ctx->empresaAtual = e;
      }
      memcpy(terminal, t->terminal, sizeof terminal);
      const bool offline = t->codigoEntrada == kCodigoOffline;
      if (e != nullptr) PreparaParaRetryOffLine(ctx, e, nsu, data);
      uint32_t iPdv = 0;
      if (offline && ProcuraPdvAguardandoTrn(empresa, terminal, &iPdv)) RespondePdvAguardandoTrn(ctx, iPdv);
      retira_tab_timeout(i);
      continue;
    }
    CancelaTransacaoSemResposta(ctx, i);
  }
}

}  // namespace redecard
