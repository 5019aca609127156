/* audit_drv: the driver's audit trail, one file per IF code and opening:
 * <DiretorioAudit>/<MMDD><HHMM>.linkor.<IF code as %03u>, records appended at the file's end.
 *
 * Record (little-endian, n = data size, at least 16): 0 length n + 33; 2 "HH:MM:SS"; 10 type;
 * 11 MD5 of all the data given (zero for type 0); 27 data, zero-padded; 27 + n calls of the
 * writer since start (32-bit); 31 + n calls made while the audit lock existed. Bytes 11 to the
 * end are scrambled with the time text as key. Each opening writes first a type-0 record
 * holding the version text. Switches in config/audit.ini: [Geral] DiretorioAudit ("audit"),
 * EstadoPadraoAudit (1), [ControleAuditLinkor] the IF code ("%u"; 0 = no audit). */
#ifndef LINKOR_AUDIT_DRV_H
#define LINKOR_AUDIT_DRV_H

#include <stdint.h>

#include "canaistrace.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIT_DRV_TAM_MINIMO 16
#define AUDIT_DRV_REABRE_MS 300000u /* an audit left off is tried again after 300 s */

/* First call: keeps the IF code and creates the audit lock. Every call: reads the switches and,
 * when on, opens the file of the present minute. */
void AbreAuditDrv(int codigoIF, const char *versao);
/* Writes one record of type t: the first min(l, n) bytes of the data in a data field of n
 * bytes (at least 16). Returns once the record is on disk; writers on other threads meanwhile
 * share the sync. */
void GravaRegistroAuditDrv(uint8_t tipo, const void *dados, uint32_t tamanho, uint32_t tamCampo);
/* A thread that hands each frame on to another that passes it out of the process (a receive
 * thread filling a ring) lets its records go without waiting for their sync (adia 1), so the
 * frames already waiting share one sync; the taker waits for the frame's record number
 * (UltimoRegistroAuditDrv when it was handed on) with AguardaRegistroAuditDrv before passing it
 * on. adia 0 waits for the thread's last record and puts the waiting back. */
void AdiaSincroniaAuditDrv(int32_t adia);
/* adia value for a thread that also holds the bytes of the frames it sends until it has waited
 * (adia 0): their records wait too, instead of each before its frame's bytes. */
#define AUDIT_DRV_ADIA_ENVIOS 2
/* The next frame the calling thread sends (AuditaMsgHost, sent) waits for this record too,
 * with its own: a frame taken from a ring and written on at once shares its record's sync. */
void JuntaRegistroAuditDrv(uint64_t numero);
/* The number of the last record the calling thread appended; 0 when none. */
uint64_t UltimoRegistroAuditDrv(void);
/* Returns once every record up to that number is on disk (a shared sync); on a thread that
 * holds its sends (AUDIT_DRV_ADIA_ENVIOS) the number joins the one wait before they leave. */
void AguardaRegistroAuditDrv(uint64_t numero);
/* Type 0, the text and its NUL. */
void GravaAuditDrv(const char *texto);
/* 16 bytes of data, the MD5 of all of it. */
void GravaAuditDrvDados(uint8_t tipo, const void *dados, uint32_t tamanho);
/* A host message: console line (and dump) when the console trace is on, then type '3'/'4' on a
 * known connection (conexao >= 0), '1'/'2' without one. */
void AuditaMsgHost(const uint8_t *msg, uint32_t tamanho, int conexao, int enviado);

/* Writers for the framework's trace sink (tracebasico's DefineEscritoresTrace). */
QD_STATUS AuditCanalDrv(const TRACE_EXT_GRAVAAUDIT *extensao);
QD_STATUS AuditLinhaDrv(uint8_t tipo, const char *linha);

/* The call that commits the audit file to disk (QD_FileObjFlush), replaced by a test to count
 * or hold the syncs; null puts it back. The one replaced. */
typedef QD_STATUS (*AUDIT_DRV_SINCRONIZA_FN)(struct QD_FILE *arquivo);
AUDIT_DRV_SINCRONIZA_FN DefineSincronizaAuditDrv(AUDIT_DRV_SINCRONIZA_FN sincroniza);

/* Closes the file and forgets the state (tests). */
void EncerraAuditDrv(void);

#ifdef __cplusplus
}
#endif

#endif
