/* rot_arqs: the module's audit trail writer, and a few small date and number-field helpers.
 *
 * One binary file per module and opening in the audit directory ("MMDDhhmm.NNN"), records in
 * the RegAudit layout (regaudit.h). All writer state is guarded by one process-wide lock;
 * records of all threads are appended whole, one write each. The writer reads the time through
 * the process clock (qd_relogio.h). Configuration: config/audit.ini, [Geral] DiretorioAudit
 * (default "/morvo/./audit") and EstadoPadraoAudit (default 1), [ControleAudit] <module> (the
 * switch of one module, default EstadoPadraoAudit). */
#ifndef BASICO_ROT_ARQS_H
#define BASICO_ROT_ARQS_H

#include <stddef.h>
#include <stdint.h>

#include "canaistrace.h"
#include "qd_status.h"
#include "qd_trace.h"
#include "regaudit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The built-in audit directory and configuration file. */
#define AUDIT_DIRETORIO_PADRAO "/morvo/./audit"
#define AUDIT_ARQUIVO_INI "/morvo/./config/audit.ini"

/* With no file open, records are dropped (110) until this many seconds after the last attempt. */
#define AUDIT_INTERVALO_REABERTURA 300
/* The switch is read again after this many records. */
#define AUDIT_REGISTROS_POR_CHECAGEM 1000
/* The file is flushed to disk at most this often (seconds). */
#define AUDIT_INTERVALO_FLUSH 10

/* Opens the audit file at start-up with the default directory (used when audit.ini names
 * none). 0 or the opening's status. */
QD_STATUS AbreAuditPadrao(void);
QD_STATUS AbreAudit(const char *diretorioPadrao);
/* Closes the audit file; the next record opens a new one. */
QD_STATUS FechaAudit(void);
/* Writes one record from an audit-channel extension under the audit lock (the source chain is
 * the extension's next). */
QD_STATUS GravaRegistroCanalAudit(const TRACE_EXT_GRAVAAUDIT *extensao);
/* Writes one record under the audit lock. 35 when called by the writer itself (a trace raised
 * while the lock is held on this thread). */
QD_STATUS GravaRegistroAudit(uint8_t tipo, const void *dados, uint32_t tamanho,
                             const RegiaoMascara *regioes, uint32_t quantidade,
                             const QD_TRACEMSG_EXT *cadeia);
/* Writes one record; only under the audit lock. 0; 110 no file and the last attempt was less
 * than 300 s ago; 13 audit switched off for the module; 12 no memory; 14 short write; 22 module
 * number outside 0..999; or the status of a failed open, seek or write. */
QD_STATUS GravacaoRegistro(uint8_t tipo, const void *dados, uint32_t tamanho,
                           const RegiaoMascara *regioes, uint32_t quantidade,
                           const QD_TRACEMSG_EXT *cadeia);
/* Opens the audit file for the current date and time; only under the audit lock. */
QD_STATUS CriaHandleAudit(const char *diretorioPadrao);
/* MascaraRegioes under the audit lock. */
QD_STATUS MascaraRegioesAudit(void *dados, uint32_t tamanho, const RegiaoMascara *regioes,
                              uint32_t quantidade);
/* The source location of a trace chain as text ("@c:cat,s:file,f:func,l:12"), as a record of
 * type 0 carries it after its text: only what differs from the previous frame is written; cut
 * to the buffer. Returns the length written. */
size_t MontaTextoOrigemTrace(char *saida, size_t tamanho, const QD_TRACEMSG_EXT *cadeia);

/* ---- Other helpers ----------------------------------------------------------------------- */

/* Fills the field with '0' and writes the value right-aligned, no terminator (a value with
 * more digits than the width keeps its last digits). */
void FormataNumeroZeros(uint16_t valor, char *campo, uint32_t largura);
/* Leading '0' characters / trailing blanks of a fixed-width field (the width when it is all of
 * them). */
uint32_t ContaZerosEsquerda(const char *campo, uint32_t largura);
uint32_t ContaBrancosDireita(const char *campo, uint32_t largura);
/* The local date "MMDD" / time "HHMMSS" (process clock) into at least 7 bytes. */
void ObtemDataAtual(char *saida);
void ObtemHoraAtual(char *saida);

#ifdef __cplusplus
}
#endif

#endif
