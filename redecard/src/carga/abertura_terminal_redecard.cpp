// abertura_terminal_redecard: terminal openings and held requests (see the header).
#include "abertura_terminal_redecard.h"

#include <string.h>

#include "aguardando_redecard.h"
#include "campospdv.h"
#include "arquivo_emv.h"
#include "emv_redecard.h"
#include "abertura_redecard.h"
#include "empresas_redecard.h"
#include "interpdv.h"
#include "pdv_layout.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

namespace {

// Looks up the company named in the request header, tries to open it when it is free or due to
// reopen, then either pushes tables or answers the PDV. The state read at the lookup decides the
// push, and ctx->empresaAtual is set before tables or answer are built.
constexpr size_t kPosEstabelecimento = 100 + 16 * REDE_REDECARD;  // of the .cnf copy

}  // namespace

void trata_abertura_pdv(ContextoRedecard *ctx) {
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  const uint8_t codigo = h->Codigo_trn;
  char empresa[9] = {};
  memcpy(empresa, h->empresa, 8);
  uint16_t i = 0;
  uint8_t estado = ProcuraEmpresa(ctx, empresa, &i);
  if (estado == EMPRESA_LIVRE || estado == EMPRESA_REABRIR) {
    // abre_pdv gets the address of i, so the company pointer is taken only after it. On failure
    // code 1 is answered, while code 3 ends without a reply.
    if (!abre_pdv(ctx, h, &i)) {
      if (codigo == 1) {
        const uint16_t n = MontaRespostaPdv(ctx, 255, "Nao existe conf.", "S5");
        EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
      }
      return;
    }
  }
  EmpresaRedecard *e = &ctx->empresas[i];
  ctx->empresaAtual = e;
  if (codigo == 3) {
    // estado still holds the value from before abre_pdv, so a code 3 request that has just opened
    // the company pushes nothing.
    if (BuscaCampoPdv("SolicitaCarga", ctx->areas.requisicao) != nullptr &&
        estado == EMPRESA_ABERTA) {
      EnviaTabelaProdutos(ctx, e);
      EnviaLimpezaTabelasPdv();
      char estab[16] = {};
      // Fills 15 of the 16 zeroed bytes, so estab stays NUL-ended, and is empty when the company
      // has no .cnf copy.
      if (e->confEmpresa != nullptr) memcpy(estab, e->confEmpresa + kPosEstabelecimento, 15);
      ConfEmvEmpresa conf{};
      LeConfEmvEmpresa(e->codigo, &conf);
      GeraArquivoEmvRedecard(ctx, e->codigo, estab, FONTE_EMV_PARAMETROS,
                             conf.DesabilitaDescarteAids > 0);
    }
    return;
  }
  const uint16_t n = MontaRespostaTerminalAberto(ctx, e->confEmpresa);
  EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
}

}  // namespace redecard
