// parametros_debito_redecard: the parameter builders of the debit family: the debit sale (code
// 32) with its voucher form and its purchase with withdrawal (cash-back), the pre-dated debit,
// the CDC debits and code 39. 1, or 0 with the refusal text and
// its 2-character code.
#pragma once

#include "layout_redecard.h"
#include "passos_parametro_redecard.h"

namespace redecard {

int ObtemParamDebitoVista(ContextoRedecard *ctx, char *texto, char *codigo);
// The debit sale on the request fields from the reader's position on (a bill paid by debit).
int DebitoVistaCampos(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
// Pre-dated debit (34), CDC debit (40), CDC by instalment type (42) and code 39.
int ObtemParamDebitoPreDatado(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamDebitoCdc(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamCdcParcelamento(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamTrn39(ContextoRedecard *ctx, char *texto, char *codigo);
// The pre-dated date of a request field: "MMDD" (the year this one when today's MMDD is not
// past it, else the next) or "YYYYMMDD", into YYMMDD (7 bytes) and the MMDD of bit 15 (5
// bytes). 0 for any other length.
int DataPreDatadaRequisicao(const char *campo, char *aammdd, char *mmdd);
// The withdrawal of a debit sale ("T:" value): the issuer's cash-back flag, the withdrawal
// within the company's limit, the purchase-plus-withdrawal total and the purchase within the
// cash-back purchase limits. A layout that counts only values read as amounts takes the number
// the value begins with; the other refuses a value that is not 1 to 12 digits. 1, or 0 with the
// text and code.
int TrataCompreSaque(ContextoRedecard *ctx, const char *saque, char *texto, char *codigo);

}  // namespace redecard
