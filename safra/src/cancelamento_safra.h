/* cancelamento_safra: the checks that tie a cancellation to the transaction it cancels. The
 * referenced sale is found in the company's transaction log by its document (the host's
 * retrieval reference number) on the day the PDV gives, else on the day before; the checks
 * compare it with the request and, when accepted, copy what the cancellation message needs into
 * the current record and context. They work on the current request context (g_dadosTrnSafra),
 * record (g_regLogSafra) and company, and read the referenced record into g_regReferenciado. */
#ifndef SAFRA_CANCELAMENTO_SAFRA_H
#define SAFRA_CANCELAMENTO_SAFRA_H

#include <stdint.h>

#include "nbibllog.h"
#include "registros_safra.h"

namespace safra {

/* 1 for the codes a cancellation may reference: 16, 17, 25, 32, 48, 50, 56, 57, 59 to 62. */
int TrnCancelavel(uint8_t codigo);
/* The company's record of the document (at most 12 characters, right-aligned in '0') on the day
 * DDMM, else on the day before (the date then becomes that day): 1 found, 0 not found. */
int ProcuraLogDocumento(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa,
                        RegLogSafra *registro, ComplementoLogSafra *complemento,
                        const char *documento, char data[5]);
/* The day before DDMM in a year whose last two digits are `ano` (February has 29 days when they
 * are a multiple of 4), as DDMM. */
void DiaAnterior(const char *ddmm, int ano, char saida[5]);

/* 1 accepted; 0 with the refusal text (at most 40 characters). */
int VerificaCancelamento(uint8_t codigo, const char *documento, const char *data, char *texto);
int VerificaCancelamentoPreAutorizacao(char *texto);
int VerificaCancelamentoDocumento(char *texto);

}  // namespace safra

#endif
