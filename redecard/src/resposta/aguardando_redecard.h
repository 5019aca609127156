// aguardando_redecard: PDV requests held back: while an earlier request of the same terminal
// is being settled (the transaction table) or while their company is being opened (the
// opening table). Two process-wide tables of at most 199 entries each, kept packed; each entry
// owns a heap copy of its request. No lock: every caller holds the transaction mutex.
//
// A held request that becomes due (its company open, the earlier request settled) is not
// handled where that happens: it moves, with its copy, to the queue of due requests and the PDV
// handler's thread is woken (AcordaTratadorPdvLote); that thread takes them one by one
// (RestauraPdvRetomado) after its batch, under the mutex, and handles each as it would have been.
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
// Marks the company open and makes due, in their order, the requests of that company held in
// the opening table; other companies' entries stay.
void LiberaPdvsAguardandoAbertura(ContextoRedecard *ctx, uint16_t indiceEmpresa);
// Makes due the request held in that entry of the transaction table (an entry without a copy is
// left alone).
void ReprocessaPdvAguardandoTrn(ContextoRedecard *ctx, uint32_t indice);
// The oldest due request into the module's request area (its copy freed): 1, or 0 when none is
// due.
int RestauraPdvRetomado(ContextoRedecard *ctx);
uint32_t QuantidadePdvRetomados();

// Frees every held and due copy and empties the tables and the queue.
void EsvaziaPdvsAguardando();

}  // namespace redecard
