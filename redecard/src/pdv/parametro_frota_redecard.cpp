// parametro_frota_redecard: the fleet sale (see the header).
#include "parametro_frota_redecard.h"

#include <string.h>

#include "campospdv.h"
#include "passos_parametro_redecard.h"
#include "registros_redecard.h"
#include "rotfrotas_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Prepares the sale of a fleet card and decides when a debit request is one. EscolheVendaDebito
// looks at "FUELCTRL:" and hands the request to ObtemParametroFrota or to the debit builder it was
// given. The fleet builder reads amount, card and PIN block in that order, then lets
// ExecutaPassosParametro work with the two callbacks here: RangeFrota to find the card range and
// VerificaFrota to check it.
constexpr size_t kPosFrota = 42;          // T[42]: fleet and voucher sales
constexpr size_t kPosLimiteFrota = 427;   // T[427]-T[439]: the amount limits

const RegRange *RangeFrota(const ContextoRedecard *ctx) {
  return ctx->empresaAtual != nullptr ? BuscaRangeFrota(&ctx->empresaAtual->tabelas, ctx->dados.cartao) : nullptr;
}

int VerificaFrota(ContextoRedecard *ctx, const void *, char *texto, char *codigo) {
  const char *terminal = ctx->empresaAtual->tabelas.terminal;
  // The terminal's permission comes first, then the amount limits, and the fleet lookup last, so a
  // sale refused by the table never reaches the fleet routine.
  if (PosicaoTerminal(terminal, kPosFrota) != '1') {
    AuditErroRedecard("ObtemParametroFrota", "Frota nao habilitada");
    RecusaParametro(texto, codigo, "Operacao nao permitida", "FF");
    return 0;
  }
  if (!ValorNoLimiteTerminal(ctx, ctx->dados.valor, kPosLimiteFrota)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S2");
    return 0;
  }
  // The fleet routine's own texts give way to one the PDV knows for every missing answer.
  char recusa[41] = {};
  if (!BuscaParametroFrota(ctx, recusa)) {
    RecusaParametro(texto, codigo, "Produto frota invalido", "S2");
    return 0;
  }
  return 1;
}

}  // namespace

int ObtemParametroFrota(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = 32;
  memcpy(d->codigoProcessamento, "182000", 7);
  // Fleet data is kept outside ctx, so it is cleared before the first field that can refuse the
  // request.
  LimpaDadosFrota();
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  if (!LeValorParametro(ProximoCampo(&l), 0, d->valor, "Valor Invalido", texto, codigo)) return 0;
  GravaCampoRegLog(&ctx->areas.regLog, RLR_VALOR, RLR_VALOR_TAM - 1, d->valor);
  if (!LeCartaoTrilha(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  GuardaPinBlock(ctx, ProximoCampo(&l));
  // Starts with all options at zero; those not named below keep that value.
  PassosParametro p{};
  p.modoEntrada = MODO_ENTRADA_FIXO;
  p.localizaRange = RangeFrota;
  p.verificaMembro = VerificaFrota;
  p.regraSeguranca = 1;
  p.guardaProduto = 1;
  p.modoBandeira = 2;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int EscolheVendaDebito(ContextoRedecard *ctx, char *texto, char *codigo, ConstrutorParametro debito) {
  const char *fuel = BuscaCampoPdv("FUELCTRL:", ctx->areas.requisicao);
  // The value must be exactly "1": "0" or "01" goes on to the debit builder. The fleet sale does
  // not need that builder, so it works even when debito is null.
  if (fuel != nullptr && strcmp(fuel, "1") == 0) return ObtemParametroFrota(ctx, texto, codigo);
  if (debito != nullptr) return debito(ctx, texto, codigo);
  RecusaParametro(texto, codigo, "Transacao invalida", "FF");
  return 0;
}

}  // namespace redecard
