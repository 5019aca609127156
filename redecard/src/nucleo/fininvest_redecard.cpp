/*
 * Rewrites the transaction kind of private-label credit requests in place, or fills in a refusal.
 * TrataConversaoFininvest is the entry: it reads the kind from the context and hands purchases and
 * refunds to their own converters. Both converters store the new kind through DefineTipo and
 * report the template code separately, because the two can differ. Limits and plan codes come from
 * the current company's credit parameters, so the company, the issuer and the transaction data
 * must be set in the context before the call.
 */
#include "fininvest_redecard.h"

#include <stdlib.h>
#include <string.h>

#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

namespace {

constexpr uint8_t kVenda = 160;
constexpr uint8_t kVendaParcelada = 162;
constexpr uint8_t kEstorno = 175;

const char *ParamCredito(const ContextoRedecard *ctx) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  return e != nullptr && e->config != nullptr ? e->config->paramCreditoLocal : nullptr;
}

/* A text of at most 12 digits right-aligned in 12 '0's. */
void Alinha12(const char *texto, char saida[13]) {
  // At most 12 characters are counted, so 12 - n cannot wrap below zero. "1500" becomes
  // "000000001500".
  const size_t n = texto != nullptr ? strnlen(texto, 12) : 0;
  memset(saida, '0', 12 - n);
  memcpy(saida + 12 - n, texto, n);
  saida[12] = '\0';
}

/* A plan code of the settings (2 characters), or the default when empty. */
void Plano(const char *param, size_t offset, const char *padrao, char saida[3]) {
  const char *p = param != nullptr ? param + offset : "";
  const size_t n = strnlen(p, 2);
  // Two bytes are copied even for a one-character code, whose second byte is its own NUL; the
  // terminator then goes at n.
  memcpy(saida, n > 0 ? p : padrao, 2);
  saida[n > 0 ? n : 2] = '\0';
}

void Recusa(RecusaFininvest *r, const char *texto) {
  if (r == nullptr) return;
  // Only the pointer is kept, so the text must outlive the refusal; the callers here pass
  // literals.
  r->texto = texto;
  memcpy(r->codigoResposta, "S4", 3);
}

// The kind is held both in the transaction data and in the log record, and the two must change
// together.
void DefineTipo(ContextoRedecard *ctx, uint8_t tipo) {
  ctx->dados.codigoTrn = tipo;
  ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = tipo;
}

bool PrivateLabel(const ContextoRedecard *ctx) { return FlagIssuer(ctx->issuerAtual, ISSUER_PRIVATE_LABEL) != 0; }

}  // namespace

int LeConverteCreditoEmFininvest(const ContextoRedecard *ctx) {
  return ctx != nullptr && ctx->geral.converteCreditoEmFininvest != 0 ? 1 : 0;
}

int ConverteFininvestHabilitado(const ContextoRedecard *ctx) {
  // The switch test comes first and also covers a null context, which PrivateLabel would
  // dereference.
  return LeConverteCreditoEmFininvest(ctx) && PrivateLabel(ctx) ? 1 : 0;
}

int ValorDentroLimiteFininvest(const ContextoRedecard *ctx) {
  const char *param = ParamCredito(ctx);
  if (param == nullptr || strnlen(param + PCL_MAX_VALOR_PRIVATE, 12) == 0) return 1;
  char maximo[13], valor[13];
  Alinha12(param + PCL_MAX_VALOR_PRIVATE, maximo);
  Alinha12(ctx->dados.valor, valor);
  // Both texts are zero-filled to 12 characters, so text order is numeric order: "000000001500"
  // sorts below "000000010000". An amount equal to the maximum passes.
  return strcmp(valor, maximo) <= 0 ? 1 : 0;
}

int ConverteCompraFininvest(ContextoRedecard *ctx, uint8_t *codigoTemplate, RecusaFininvest *recusa) {
  DadosTrnPdv &d = ctx->dados;
  // Reset before the checks, so even a refused purchase leaves these fields cleared, while its
  // kind stays as it arrived.
  d.itemPrivateLabel[0] = '\0';
  d.codigoPlano[0] = '\0';
  memcpy(d.numVencimentos, "0", 2);
  if (!ValorDentroLimiteFininvest(ctx)) {
    Recusa(recusa, "Valor fora do limite");
    return 0;
  }
  const uint8_t codigo = d.codigoTrn;
  const int parcelas = atoi(d.parcelas);
  uint8_t tipo = kVenda;
  if (parcelas > 1) {
    const char *param = ParamCredito(ctx);
    // Without a parameter block the maximum is 0, so a sale in two or more instalments is refused;
    // a single payment never reaches this check.
    const int maximo = param != nullptr ? atoi(param + PCL_MAX_PARCELAS_PRIVATE) : 0;
    if (parcelas > maximo) {
      Recusa(recusa, "Excede parcela");
      return 0;
    }
    tipo = kVendaParcelada;
    if (codigo == 56 || codigo == 57) Plano(param, PCL_PLANO_COM_JUROS, "02", d.codigoPlano);
    else Plano(param, PCL_PLANO_SEM_JUROS, "01", d.codigoPlano);
  }
  DefineTipo(ctx, tipo);
  // Instalment sales of kind 162 are also built from the template of kind 160.
  if (codigoTemplate != nullptr) *codigoTemplate = kVenda;
  return 1;
}

int ConverteCancelamentoFininvest(ContextoRedecard *ctx, uint8_t *codigoTemplate) {
  DefineTipo(ctx, kEstorno);
  if (codigoTemplate != nullptr) *codigoTemplate = kEstorno;
  memcpy(ctx->dados.codigoProcessamento, "009000", 7);
  return 1;
}

int TrataConversaoFininvest(ContextoRedecard *ctx, uint8_t *codigoTemplate, RecusaFininvest *recusa) {
  if (ctx == nullptr) return 0;
  const uint8_t codigo = ctx->dados.codigoTrn;
  // Preset to the incoming kind, so the paths that leave the request untouched still name a
  // template.
  if (codigoTemplate != nullptr) *codigoTemplate = codigo;
  if (!LeConverteCreditoEmFininvest(ctx)) {
    // With the switch off, a private-label issuer is refused whatever the transaction kind.
    if (!PrivateLabel(ctx)) return 1;
    Recusa(recusa, "Oper nao permitida");
    return 0;
  }
  switch (codigo) {
    case 48: case 50: case 56: case 57:
      return PrivateLabel(ctx) ? ConverteCompraFininvest(ctx, codigoTemplate, recusa) : 1;
    case 54: case 55:
      if (ConverteFininvestHabilitado(ctx)) ConverteCancelamentoFininvest(ctx, codigoTemplate);
      return 1;
    default:
      return 1;
  }
}

}  // namespace redecard
