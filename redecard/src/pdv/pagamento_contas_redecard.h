// pagamento_contas_redecard: the bill payments of transaction code 242: the sub-service
// dispatcher, the payment data every payment reads (amounts, bill entry mode, bar code, due date,
// "VLRADD:"), the bill paid in cash, by debit or by credit card, the two bill queries the module
// answers itself (or, for bank 341, sends), the refunds of a payment and the check of the
// service NSU a refund names. Each follows the parameter builders' contract: 1, or 0 with the
// refusal text (at most 40 characters) and its 2-character code.
#pragma once

#include "layout_redecard.h"
#include "passos_parametro_redecard.h"

namespace redecard {

// Code 242: field 2 is the sub-service; its builder reads from field 3 on. A company whose
// configuration blocks this service gets "Trn CB Indisponivel" "FF"; an unknown sub-service
// "Trans. invalida" "S2".
int ObtemParamPagamentoContas(ContextoRedecard *ctx, char *texto, char *codigo);

// The payment data, the reader at field 3: amount (field 4), the log's additional amount (5),
// the second and third payment values (6, 7), the bill's entry mode (8), the bar code (9, its
// check digits verified, a read code replaced by its typed line and the code packed into the
// complement) and the due date (10); then "VLRADD:". The reader is left after the due date.
// Every refusal carries "S4".
int ObtemParamDadosPagamentos(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);

// The sub-services, each with the reader at field 3.
int ObtemParamPagamentoDinheiro(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamPagamentoDebito(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamPagamentoCredito(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamConsultaValor(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamConsultaCodigoBarras(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamEstornoPagamentoDinheiro(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamEstornoPagamento(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);
int ObtemParamEstornoPagamentoCredito(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);

// The document of a refund (the eighth data field, at most 9 characters, else "Num
// Doc.invalido" "S3") and the "NSUSERV:" item after it (else "Falta Nsu Serv." "S4", at most
// 15 characters kept). The reader is left after the document.
int ObtemDocumentoNsuServico(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);

// The refund's service NSU against the one kept with the referenced payment (its packed card
// number), both zero-filled to 15 digits: a difference gives "Nsu Serv. Inval." "S4"; when
// they match the payment's bill entry mode, additional amount and packed card data are copied
// into the current transaction.
int ConfereNsuServico(ContextoRedecard *ctx, char *texto, char *codigo);

}  // namespace redecard
