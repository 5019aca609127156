// despacho_redecard: the PDV reader thread "RxPdv" and the dispatch of a request, as tables: the
// class of each message type, the handler of each class, the handlers of the transaction codes
// of type 1, and the parameter builders of the financial codes (ObtemParametro) with the
// services of code 240. Every handler runs under the transaction mutex with the request in the
// module's request area.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "classe_msg_pdv_redecard.h"
#include "layout_redecard.h"

namespace redecard {

using TratadorPdv = void (*)(ContextoRedecard *ctx);
// The handler of each class (null: no handler yet; the request is reported and dropped).
TratadorPdv TratadorClassePdv(uint8_t classe);

// A parameter builder: 1 accepted, 0 refused with the text (at most 40 characters) and the
// two-character code filled. The transaction kind is left in ctx->dados.codigoTrn.
using ConstrutorParametro = int (*)(ContextoRedecard *ctx, char *texto, char *codigo);
struct LinhaParametro {
  uint8_t codigo;               // transaction code (header byte 3)
  int guardaOperador;           // 1: the "OPR:" value is kept for the host message
  ConstrutorParametro construtor;
};
// The rows of the financial codes.
const LinhaParametro *TabelaParametros(size_t *quantidade);

// A service of code 240, by the first data field read as a number.
struct LinhaServico {
  int funcao;
  ConstrutorParametro construtor;
};
const LinhaServico *TabelaServicos(size_t *quantidade);

// Handles one request (the module's request area) under the transaction mutex: "GAREST:1"
// refused, classified, handled, then every work area wiped.
void TrataRequisicaoPdv(ContextoRedecard *ctx);
// The PDV reader thread: reads requests until the link answers 0.
int32_t RxPdv(void *argumento);

// The financial request in the request area, step by step: its company
// (ObtemEmpresaRequisicao), its parameters and what its issuer brings, the chip card's own
// decision (offline approval or advice), the clear-card check, the host message
// (MontaMensagemTrn), then the log insert, time-out entry and send (EnviaTrnHostRedecard).
// Answers the PDV itself on every refusal.
void trata_trn_pdv(ContextoRedecard *ctx);
// Handles, in their order, the held requests that became due (aguardando_redecard) as financial
// requests, each then wiped from the request area. The PDV handler's thread runs it after every
// batch, under the transaction mutex.
void TrataPdvsRetomados(ContextoRedecard *ctx);
// The common items, then the parameter builder of the code: 1, or 0 with text and code.
int ObtemParametro(ContextoRedecard *ctx, char *texto, char *codigo);
// Code 240.
int ObtemParamServicos(ContextoRedecard *ctx, char *texto, char *codigo);

// The "OPR:" value the row kept for the current request ("" when none).
const char *OperadorRequisicao();

}  // namespace redecard
