// aguardando_redecard: PDV requests held back: while an earlier request of the same terminal
// is being settled (the transaction table) or while their company is being opened (the
// opening table). Two process-wide tables of at most 199 entries each, kept packed; each entry
// owns a heap copy of its request. No lock: every caller holds the transaction mutex.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "pdv_layout.h"

namespace redecard {

// 1 and the index of the entry of the company and terminal (8 characters each), else 0.
int ProcuraPdvAguardandoTrn(const char *empresa, const char *terminal, uint32_t *indice);
int ProcuraPdvAguardandoAbertura(const char *empresa, const char *terminal, uint32_t *indice);
// Holds the current request (the module's request area) for the company and terminal; an
// entry of the same two is reused. 1 held; 0 when the table is full or memory is refused.
int InserePdvAguardandoTrn(ContextoRedecard *ctx, const char *empresa, const char *terminal);
// Removes the entry (its copy was taken or freed by the caller).
void RetiraPdvAguardandoTrn(uint32_t indice);
// Answers the held request 255 "Servico Indisp." / "FF" and removes the entry.
void RespondePdvAguardandoTrn(ContextoRedecard *ctx, uint32_t indice);
// Holds the request for the opening of its company; the PDV is answered 131 "Servico indisp."
// / "S0" at once when it cannot be held. A table-load request (0xF0, service 31) marks the
// entry and, when the company's tables are not loaded or a load is under way, asks for a load.
void InserePdvAguardandoAbertura(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                                 const HeaderPdv *requisicao, uint32_t tamanho);
// The company goes back to state 5 and each of its held requests with a copy is answered 131
// with the text and code and removed.
void RejeitaPdvsAguardandoAbertura(ContextoRedecard *ctx, uint16_t indiceEmpresa,
                                   const char *texto, const char *codigo);
void RejeitaPdvsServicoIndisp(ContextoRedecard *ctx, uint16_t indiceEmpresa);

// The tables' entries (for the releases of held requests and the tests).
uint32_t QuantidadePdvAguardandoTrn();
uint32_t QuantidadePdvAguardandoAbertura();
EntradaPdvAguardando *EntradaPdvAguardandoTrn(uint32_t indice);
EntradaPdvAguardando *EntradaPdvAguardandoAbertura(uint32_t indice);
// Removes an opening-table entry (its copy was taken or freed by the caller).
void RetiraPdvAguardandoAbertura(uint32_t indice);
// Frees every held copy and empties both tables.
void EsvaziaPdvsAguardando();

}  // namespace redecard
