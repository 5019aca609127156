// empresa_requisicao_redecard: the company of a financial request (see the header).
#include "empresa_requisicao_redecard.h"

#include <string.h>

#include "abertura_redecard.h"
#include "aguardando_redecard.h"
#include "empresas_redecard.h"
#include "processo_redecard.h"
#include "pdv_layout.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

constexpr uint32_t kLimiteReaberturas = 10;
constexpr size_t kPosEstabelecimento = 100 + 16 * REDE_REDECARD;  // of the .cnf copy

// Cleared work areas and the request's log record from its header.
void IniciaRegistroRequisicao(ContextoRedecard *ctx, const HeaderPdv *h) {
  LimpaAreasTransacao(&ctx->areas, &ctx->dados);
  PreencheRegLogRequisicao(&ctx->areas.regLog, h);
}

// The company's index and the state the request goes on with: a company to reopen is reloaded
// and asked to open (its state then its own), an unknown one is added (opening), an open one
// whose reload was asked for is to be reopened while the process's reopenings allow. False when
// the request was refused (answered).
bool ProcuraEmpresaRequisicao(ContextoRedecard *ctx, const HeaderPdv *h, uint16_t *i,
                              uint8_t *estado) {
  char codigoEmpresa[9] = {};
  memcpy(codigoEmpresa, h->empresa, 8);
  *estado = ProcuraEmpresa(ctx, codigoEmpresa, i);
  if (*estado == EMPRESA_REABRIR) {
    EmpresaRedecard *e = &ctx->empresas[*i];
    ctx->empresaAtual = e;
    if (!CarregaCnfEmpresa(ctx, e))
      AuditRedecard("trata_trn_pdv",
                    "Problema ao recarregar config da empresa, mantendo os dados já lidos");
    if (!solicita_abertura(ctx, e, estado)) {
      RespondeRequisicao(ctx, 255, "Cod.estab inval.", "S5");
      return false;
    }
    *estado = e->estado;
  } else if (*estado == EMPRESA_LIVRE) {
    if (!abre_pdv(ctx, h, i)) {
      RespondeRequisicao(ctx, 255, "Nao existe conf.", "S5");
      return false;
    }
    *estado = EMPRESA_ABRINDO;
  } else if (*estado == EMPRESA_ABERTA) {
    EmpresaRedecard *e = &ctx->empresas[*i];
    ProcessoRedecard *p = ProcessoAtualRedecard();
    if (e->recarregar == 1 && p != nullptr && p->contadorReaberturas < kLimiteReaberturas) {
      e->recarregar = 0;
      if (e->estadoCarga != 2 && e->estadoCarga != 3) {
        e->estadoCarga = 0;
        ++p->contadorReaberturas;
        *estado = EMPRESA_A_ABRIR;
      }
    }
  }
  return true;
}

}  // namespace

EmpresaRedecard *ObtemEmpresaRequisicao(ContextoRedecard *ctx) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  IniciaRegistroRequisicao(ctx, h);
  uint16_t i = 0;
  uint8_t estado = EMPRESA_LIVRE;
  if (!ProcuraEmpresaRequisicao(ctx, h, &i, &estado)) return nullptr;
  EmpresaRedecard *e = &ctx->empresas[i];
  ctx->empresaAtual = e;
  if (estado == EMPRESA_A_ABRIR && !solicita_abertura(ctx, e, &estado)) {
    RespondeRequisicao(ctx, 255, "Cod.estab inval.", "S5");
    return nullptr;
  }
  if (e->estado == EMPRESA_ABRINDO) {
    InserePdvAguardandoAbertura(ctx, e, h, ctx->areas.tamRequisicao);
    return nullptr;
  }
  // A reopening may have built a message on the work areas: the request's record again.
  IniciaRegistroRequisicao(ctx, h);
  e->versao = PdvVersao(h);
  if (e->confEmpresa != nullptr)
    memcpy(ctx->areas.regLog.bytes + RLR_ESTABELECIMENTO, e->confEmpresa + kPosEstabelecimento, 15);
  return e;
}

}  // namespace redecard
