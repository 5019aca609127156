/* audit: Tilbex's audit trail.
 *
 * Records are RegAudit (regaudit.h: u16 little-endian length of the rest, "HH:MM:SS", a type
 * byte, the payload scrambled with the time text), built whole by MontaRegistroAudit and appended
 * in order with one write, under one monitored mutex, into "<DiretorioAudit>/MMDDHHMM.000"
 * (month, day, hour and minute of the opening; Tilbex's audit number is 0). A write returns once
 * its record is on disk: a sync (fdatasync) that began after the record was appended has
 * finished. Concurrent writers share their syncs, one thread syncing for all outside the mutex,
 * and a file is synced before it is closed; a failed sync prints "Erro na Gravacao do Arquivo
 * AUDIT" once for each record it covered. DiretorioAudit is [Geral] of
 * "\morvo\config\audit.ini", at most 64 characters, default "\morvo\audit". A new file begins
 * at the change of date; while no file can be opened records are dropped and a new opening is
 * tried once 300 s have passed since the last one. Each failed opening prints "Erro na Criacao
 * do Arquivo AUDIT." and a line with the file and the cause, and tells the operator the same.
 *
 * GravaAudit is the typed entry of the PDV links, the dispatcher and the services: requests
 * from a PDV (type '2') are masked (mascara.h) and then cut to 64 bytes, replies to a PDV
 * (type '1') get the track scan and are cut to 112 bytes, unless the audit is unlocked; short
 * tags follow the data. Type '3' payloads, and '1' and '2', get the writer's card masking.
 *
 * Nothing here reports to its caller: failures are printed on the console. */
#ifndef TILBEX_AUDIT_H
#define TILBEX_AUDIT_H

#include <stddef.h>
#include <stdint.h>
#include <atomic>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIT_TLX_INI "\\morvo\\config\\audit.ini"
#define AUDIT_TLX_DIRETORIO_PADRAO "\\morvo\\audit"
#define AUDIT_TLX_MAX_DIRETORIO 64       /* characters of DiretorioAudit */
#define AUDIT_TLX_NUMERO 0               /* the audit number in the file name */
#define AUDIT_TLX_REABERTURA_S 300       /* seconds between two attempts to open */
#define AUDIT_TLX_CORTE_REQUISICAO 64    /* bytes of a request kept while locked */
#define AUDIT_TLX_CORTE_RESPOSTA 112     /* bytes of a reply kept while locked */
#define AUDIT_TLX_FOLGA_TAGS 256         /* room for the tags after the data */

/* Record types of Tilbex (events use their numeric codes as the type byte). */
#define AUDIT_TLX_TIPO_IDENTIFICACAO 0
#define AUDIT_TLX_TIPO_RESPOSTA_PDV '1'
#define AUDIT_TLX_TIPO_REQUISICAO_PDV '2'
#define AUDIT_TLX_TIPO_CARTAO '3'
#define AUDIT_TLX_TIPO_REENTRADA '5'
#define AUDIT_TLX_TIPO_ERRO_ESPELHO 'A'  /* then 'B' to 'F' with the mirror record */

/* Process-wide switches, plain ints that later services may change:
 * AuditHabilitado: [ControleAudit] "0" of audit.ini (default 1); 0 makes GravaAudit write
 *   nothing (the other writers are not switched).
 * AuditDesbloqueado: 1 keeps requests and replies whole; starts as the simulator mode. */
extern std::atomic<int> AuditHabilitado;
extern std::atomic<int> AuditDesbloqueado;

/* Reads AuditHabilitado from audit.ini and sets AuditDesbloqueado from the simulator mode
 * (ConfiguracaoTilbex.simulador); called at start-up after the command line was read. */
void LeControleAudit(void);

/* Installs Tilbex's reporters in the system layer: operator messages to EnviaMsgOperador
 * (console.h), audit records to GravaRegistroAuditTilbex. */
void InstalaRelatoTilbex(void);

/* The start-up identification text: written once, as a record of type 0, before the first
 * record that follows this call (null or empty: none). The text is copied. */
void DefineTextoIdentificacaoAudit(const char *texto);

/* A typed record: nothing for a length of 0 or less or with AuditHabilitado 0. S1 > 0 adds
 * "[S= %d/%d; R=%d]" (S2 as unsigned 16-bit), T > 0 "[T= %d]", Tp > 0 "[Tp= %d]", N > 0
 * "[N= %d]", L != 0 "[L= %x]", in that order. Returns 0. */
int GravaAudit(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2, int32_t r,
               int32_t t, uint32_t l, int32_t tp, int32_t n);
int GravaAuditPdv(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2,
                  int32_t r);
int GravaAuditTempo(int tipo, int32_t tamanho, const void *dados, int32_t s1, int32_t s2,
                    int32_t r, int32_t t, uint32_t l);

/* The tags above into `saida` (`tamanho` bytes, NUL-terminated, cut to fit): their length. */
size_t MontaTagsAudit(char *saida, size_t tamanho, int32_t s1, int32_t s2, int32_t r, int32_t t,
                      uint32_t l, int32_t tp, int32_t n);

/* Opens the audit trail (default directory "\morvo\audit" when audit.ini names none). */
void InicializaAudit(void);
/* Closes the audit file; the next record opens a new one at once. */
void FinalizaAudit(void);

/* One record with the payload as given (type '3', '1' and '2' payloads get the card masking).
 * A length of 0 or less writes a record without payload; more than the 16-bit length can hold
 * is cut. Named apart from the framework's GravaRegistroAudit (the modules' writer), which is
 * linked into the same program. */
void GravaRegistroAuditTilbex(int tipo, int32_t tamanho, const void *dados);
void GravaRegistroAuditBinario(int tipo, int32_t tamanho, const void *dados);
void GravaRegistroAuditTexto(int tipo, const char *texto);

/* Console dump of a PDV message: "PDV -> Morvo" for type '2', else "Morvo -> PDV", then one
 * 79-character line per 16 bytes (hex at column 3i, '-' at column 23, characters from column
 * 60, bytes below ' ' or above '}' as '.'). */
void MostraDumpMsgPdv(const void *dados, int32_t tamanho, int tipo);
/* One line of that dump (16 bytes at most) into `linha` (80 bytes). */
void MontaLinhaDumpPdv(const uint8_t *bytes, int quantidade, char *linha);

/* 1 when the 6-character code equals one of the consecutive 6-character entries of the
 * NUL-terminated list, else 0. */
int ProcuraCodigoLista(const char *codigo, const char *lista);

/* The path of the audit file open now into `saida`: 0, or 2 (ENOENT) while none is open. */
int ObtemArquivoAuditAtual(char *saida, size_t tamanho);

/* ---- For tests only ------------------------------------------------------------------------
 * The call that commits the audit file to disk, SincronizaDadosArquivo of the system layer
 * unless a test puts another here to hold, slow down or fail the syncs. Null puts back the
 * real one. Returns the previous one (null for the real one). The product never sets it. */
struct QD_FILE;
typedef int (*AUDIT_TLX_SINCRONIZA_FN)(struct QD_FILE *arquivo);
AUDIT_TLX_SINCRONIZA_FN DefineSincronizaAuditTeste(AUDIT_TLX_SINCRONIZA_FN sincroniza);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_AUDIT_H */
