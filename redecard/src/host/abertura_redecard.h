// abertura_redecard: the terminal opening of a company with the host (0800).
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "pdv_layout.h"

namespace redecard {

// Builds the 0800, logs it (code 1, state 1), replaces the terminal's pending request, adds
// its time-out entry (code A 1) and sends it; the company becomes 1 (tables loaded) or 3, and
// the merchant code is registered for it. 1 sent; 0 when the build, the log or the time-out
// table failed (a full table leaves the log record in state 5).
int solicita_abertura(ContextoRedecard *ctx, EmpresaRedecard *empresa, uint8_t *estado);

// Builds the company's 0800 from the module's log record area (code and state already set)
// and inserts it into the log, which stamps its NSU, date and time into the message. 0; -1
// when the build failed; -2 when the log insertion failed (its status in *erroLog).
int Monta0800Empresa(ContextoRedecard *ctx, EmpresaRedecard *empresa, int *erroLog);
// The company's host time-out in seconds (its configuration record's word at byte 16, 60 when
// zero) and its merchant identifier (15 characters and NUL) for the time-out entry.
uint16_t TimeoutHostEmpresa(const EmpresaRedecard *empresa, char estab[16]);

// Adds (or finds) the company of the request header and asks for its opening: 1 and its index,
// or 0 when it cannot be added (the caller answers "Nao existe conf." / "S5").
int abre_pdv(ContextoRedecard *ctx, const HeaderPdv *requisicao, uint16_t *indice);

}  // namespace redecard
