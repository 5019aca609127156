// cancelamento_redecard: the state rule of a cancelled offline transaction (see the header).
#include "cancelamento_redecard.h"

#include <stdio.h>
#include <string.h>

#include "aguardando_redecard.h"
#include "pdv_layout.h"
#include "trace_redecard.h"
#include "trataoffline_redecard.h"

namespace redecard {

namespace {

// 135 in decimal.
constexpr uint8_t kEstadoInvalido = 0x87;

// Cuts the text to 40 characters and the code to 2, each with its terminator, and returns 1 so
// that a caller can return the decision directly.
int Decide(char *texto, char *codigo, const char *t, const char *c) {
  snprintf(texto, 41, "%s", t);
  snprintf(codigo, 3, "%s", c);
  return 1;
}

// Holds the current request of its terminal until the cancelled transaction's answer.
int Segura(ContextoRedecard *ctx, char *texto, char *codigo) {
  // The company and terminal come from the request being handled, not from the cancelled record.
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  if (!InserePdvAguardandoTrn(ctx, h->empresa, h->terminal))
    return Decide(texto, codigo, "Tente novamente", "S4");
  return Decide(texto, codigo, "Aguarde...", "F0");
}

}  // namespace

int TrataEstadoCancelamento(ContextoRedecard *ctx, const RegLogRedecard *regLog,
                            const ComplementoLogRedecard *complemento, char *texto, char *codigo) {
  switch (regLog->bytes[RLR_ESTADO]) {
    case ESTADO_OFFLINE_A_ENVIAR:
      // The null test comes first because the send needs the company. A failed send returns before
      // Segura, so no terminal is held for an answer that will not come.
      if (ctx->empresaAtual == nullptr ||
          !EnviaOffLinePendente(ctx, ctx->empresaAtual, regLog, complemento))
        return Decide(texto, codigo, "Dados inval offline", "S4");
      return Segura(ctx, texto, codigo);
    // Already sent, so the request is only held and nothing goes out twice.
    case ESTADO_OFFLINE_ENVIADA:
      return Segura(ctx, texto, codigo);
    case ESTADO_OFFLINE_ARMAZENADA:
      AuditRedecard("TrataEstadoCancelamento",
                    "Cancelamento invalido - trn esperando confirmacao");
      return Decide(texto, codigo, "Cancelamento invalido", "S2");
    case kEstadoInvalido:
      return Decide(texto, codigo, "Cancelamento invalido", "S2");
    default:
      // Leaves texto and codigo untouched.
      return 0;
  }
}

int EhTrnCancelamentoOuPreAut(uint8_t codigoTrn) {
  // Code 72, the bill refund, is not listed and gives 0.
  static constexpr uint8_t kCodigos[] = {16, 17, 26, 27, 35, 54, 55, 58, 175};
  for (uint8_t c : kCodigos)
    if (c == codigoTrn) return 1;
  return 0;
}

}  // namespace redecard
