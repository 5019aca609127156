/* sistema: the system services every part of Tilbex is written against, with the names and
 * calling shapes of the OS/2 control program: 0 is success, another value an error code (a
 * Linux errno number unless stated), results in output parameters.
 *
 *  - the process-wide critical section;
 *  - monitored mutexes: at most 50, each with a lock count kept by the monitor; an inconsistency
 *    (a failed wait, a second request by the holder, a release that leaves the count above 0 or
 *    that fails) writes a crash report and ends the process with a fixed exit code;
 *  - heap blocks for queue messages, wiped when freed;
 *  - plain files, directory search, byte-range locks; events; sleeping, the date and time,
 *    thread ids; the exit list and the process exit; the thread start.
 *
 * The monitor's reports go to the operator and to the audit trail through two hooks that the
 * console and audit units install; until then both write to standard error. */
#ifndef TILBEX_SISTEMA_H
#define TILBEX_SISTEMA_H

#include <stddef.h>
#include <stdint.h>

#include "palavra_espera.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QD_FILE;

/* ---- Report hooks of the monitor ----------------------------------------------------------- */

/* An operator message (a NUL-terminated text). */
typedef void (*TLX_MSG_OPERADOR_FN)(const char *texto);
/* One audit record of the given type byte with `tamanho` bytes of data. */
typedef void (*TLX_REGISTRO_AUDIT_FN)(int tipo, const void *dados, uint32_t tamanho);

/* Installs the hooks; a null hook puts back the standard-error writer of that kind. */
void DefineRelatoSistema(TLX_MSG_OPERADOR_FN msg_operador, TLX_REGISTRO_AUDIT_FN registro_audit);

/* Hand a text, or an audit record, to the installed hooks (for the services' own reports). */
void MsgOperadorSistema(const char *texto);
void RegistroAuditSistema(int tipo, const void *dados, uint32_t tamanho);
/* Nonzero on the thread that is writing a crash report (it holds the mutex monitor's lock). */
int RelatandoQuedaSistema(void);

/* ---- Critical section ----------------------------------------------------------------------- */

/* The one process-wide critical section; a thread may enter it again while it holds it. */
int DosEnterCritSec(void);
int DosExitCritSec(void);

/* ---- Monitored mutexes ---------------------------------------------------------------------- */

/* A mutex handle: a number, never 0, never reused within a process. */
typedef uint32_t HMTX;

#define TLX_MAX_SEMAFOROS 50       /* mutexes the monitor holds; one more ends the process */
#define TLX_AVISO_SEMAFOROS 10     /* creating the mutex after this many is reported once */
#define TLX_SEM_INDEFINIDO (-1)    /* wait without time-out */

/* Exit codes of the monitor. */
#define TLX_SAIDA_P1 2             /* waiting for a mutex failed */
#define TLX_SAIDA_P2_P3 3          /* requested by its holder, or unknown to the monitor */
#define TLX_SAIDA_V1 4             /* lock count not 0 after a release */
#define TLX_SAIDA_V2 5             /* the release failed */
#define TLX_SAIDA_EXCESSO 6        /* a 51st mutex */

/* Creates a mutex (name and flags ignored; owned by the caller when `possuido` is nonzero)
 * and enters it in the monitor. 0 or the errno of the creation. */
int DosCreateMutexSem(const char *nome, HMTX *hmtx, uint32_t flags, int possuido);
/* Creates a mutex into *hmtx unless one is there already: 0, or the errno of the creation.
 * Threads may race to create it: one handle is kept and a loser closes its own. *hmtx is read
 * and written atomically; read it so too (std::atomic_ref) where another thread may create it. */
int CriaMutexSemUmaVez(HMTX *hmtx);
/* Removes the mutex from the monitor and destroys it: 0; EBADF for an unknown handle; EBUSY
 * while it is held (nothing changes). */
int DosCloseMutexSem(HMTX hmtx);
/* Waits for the mutex (ms; negative waits for ever) and counts the lock: 0; ETIMEDOUT when the
 * time ran out (the mutex is not held and the monitor unchanged). A failed wait, a request by
 * the holder or an unknown handle ends the process after a crash report. */
int DosRequestMutexSem(HMTX hmtx, int32_t tempo_ms);
/* Releases the mutex: 0. A count left above 0, or a release that fails (not the owner, unknown
 * handle), ends the process after a crash report. */
int DosReleaseMutexSem(HMTX hmtx);

/* ---- Memory for queue messages -------------------------------------------------------------- */

/* A zero-filled block of the process heap: 0, or 1 when the heap has no room. */
int DosAllocSharedMem(void **bloco, const char *nome, uint32_t tamanho, uint32_t flags);
/* Does nothing: 0. */
int DosGiveSharedMem(void *bloco, uint32_t processo, uint32_t flags);
/* Wipes the whole block and frees it: 0; 1 for a null pointer. */
int DosFreeMem(void *bloco);

/* ---- Files -------------------------------------------------------------------------------- */

typedef struct QD_FILE *HFILE;

/* Opens an existing file for reading and writing (the further arguments are ignored); the
 * action is set to 0. The path goes through the resolver (either separator, any case, "/morvo"
 * under the product root). */
int DosOpen(const char *caminho, HFILE *arquivo, uint32_t *acao, uint32_t tamanho,
            uint32_t atributo, uint32_t flags_abertura, uint32_t modo_abertura, void *reservado);
int DosClose(HFILE arquivo);
int DosRead(HFILE arquivo, void *buffer, uint32_t quantidade, uint32_t *lidos);
int DosWrite(HFILE arquivo, const void *buffer, uint32_t quantidade, uint32_t *escritos);
int DosDelete(const char *caminho);
/* Does nothing. */
int DosResetBuffer(HFILE arquivo);
/* Commits the file's data to disk (fdatasync): 0, or the errno; EBADF for a null handle. */
int SincronizaDadosArquivo(HFILE arquivo);

/* A byte range of DosSetFileLocks; a length of 0 is skipped. */
typedef struct FILELOCK {
  int32_t lOffset;
  int32_t lRange;
} FILELOCK;

/* Releases `desbloqueio`, then locks `bloqueio` exclusively (either may be null), each step
 * retried until it succeeds or the time-out, counted in whole seconds, has passed (a negative
 * time-out retries for ever): 0, or 1 when a step did not succeed in time. */
int DosSetFileLocks(HFILE arquivo, const FILELOCK *desbloqueio, const FILELOCK *bloqueio,
                    int32_t tempo_ms, uint32_t flags);

/* ---- Directory search -------------------------------------------------------------------- */

#define FILE_DIRECTORY 0x10u
#define CCHMAXPATHCOMP 256

/* One entry found. */
typedef struct FILEFINDBUF {
  uint32_t cbFile;                /* size in bytes (up to 4 GiB - 1) */
  uint32_t attrFile;              /* FILE_DIRECTORY for a directory, else 0 */
  uint32_t cchName;               /* length of the name */
  char achName[CCHMAXPATHCOMP];   /* the name as the directory holds it */
} FILEFINDBUF;

typedef struct TLX_BUSCA *HDIR;

/* Searches for the pattern (a path whose last component may hold '*' and '?'; names compare
 * ignoring case; "*.*" is every name): 0 with the first entry and a new search handle, 1 when
 * nothing matches (no handle). The attribute and the further arguments are ignored. */
int DosFindFirst(const char *padrao, HDIR *busca, uint32_t atributo, FILEFINDBUF *dados,
                 uint32_t tamanho_dados, uint32_t *quantidade, uint32_t nivel);
/* 0 with the next entry, 1 at the end. */
int DosFindNext(HDIR busca, FILEFINDBUF *dados, uint32_t tamanho_dados, uint32_t *quantidade);
/* Ends the search: nonzero on success, 0 for a null handle. */
int DosFindClose(HDIR busca);

/* The file's last-write time as the low 32 bits of the Windows file time (100 ns units since
 * 1601-01-01 UTC); 0 when its status cannot be read. */
uint32_t HoraGravacaoArquivo(const char *caminho);

/* ---- Events ------------------------------------------------------------------------------- */

typedef struct TLX_EVENTO *HEV;

/* An unnamed event, not signalled (the arguments but the handle are ignored): 0 or ENOMEM. */
int DosCreateEventSem(const char *nome, HEV *evento, uint32_t flags, int estado);
int DosCloseEventSem(HEV evento);
int DosResetEventSem(HEV evento);
/* Releases the threads waiting on the event at that moment; the event does not stay set. */
int DosPostEventSem(HEV evento);
/* Waits until the next post (ms; negative waits for ever): 0, or ETIMEDOUT. */
int DosWaitEventSem(HEV evento, int32_t tempo_ms);

/* ---- Counting semaphores ------------------------------------------------------------------ */

/* A count of posts, each taken by one waiter: a work queue posts once per item it queues and
 * wakes one thread for it, where an event would wake them all. A post with nobody waiting is
 * kept for the next wait. */
typedef struct TLX_CONTADOR *HCONTADOR;

/* A semaphore counting 0: 0, ENOMEM or the error of the creation. */
int CriaSemaforoContador(HCONTADOR *contador);
/* 0; EBADF for a null handle. */
int FechaSemaforoContador(HCONTADOR contador);
/* Counts one post and wakes one waiter: 0; EBADF for a null handle. */
int PostaSemaforoContador(HCONTADOR contador);
/* Takes one post, waiting for it up to `tempo_ms` (negative waits for ever): 0, or ETIMEDOUT
 * when none came in time; EBADF for a null handle. */
int AguardaSemaforoContador(HCONTADOR contador, int32_t tempo_ms);

/* The word threads sleep on (EsperaPalavra, AcordaPalavra, PalavraAtomica) is basico's:
 * palavra_espera.h, included above. */

/* ---- Time and identity -------------------------------------------------------------------- */

typedef struct DATETIME {
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t hundredths; /* always 0 */
  uint8_t day;
  uint8_t month;      /* 1-12 */
  uint16_t year;      /* four digits */
  int16_t timezone;   /* always 0 */
  uint8_t weekday;    /* 0 = Sunday */
} DATETIME;

/* Sleeps the milliseconds whole (signals do not cut it short): 0. */
int DosSleep(uint32_t ms);
/* The local date and time: 0, or 1 when it cannot be had. */
int DosGetDateTime(DATETIME *agora);
/* The calling thread's id. */
uint32_t ObtemIdThread(void);

/* ---- Process ------------------------------------------------------------------------------ */

typedef void (*TLX_ROTINA_SAIDA)(uint32_t motivo);

/* Accepts the registration and does nothing: 0. */
int DosExitList(uint32_t codigo, TLX_ROTINA_SAIDA rotina);
/* Lets the operator messages being written finish (at most TLX_SAIDA_ESPERA_MSG_MS, see
 * EncerraMsgOperador), flushes the standard output and ends the process at once with the
 * code. In an AddressSanitizer build the leak check runs first, and a leak ends the process
 * with the sanitizer's failure status instead. */
#define TLX_SAIDA_ESPERA_MSG_MS 2000
void DosExit(int codigo) __attribute__((noreturn));

/* A thread body. */
typedef void (*TLX_ROTINA_THREAD)(void *argumento);

#define TLX_PILHA_MINIMA (256u * 1024u) /* smallest stack a thread is given */

/* Starts a detached thread running rotina(argumento) with a stack of the larger of `pilha` and
 * TLX_PILHA_MINIMA bytes: nonzero when it started, 0 otherwise. */
int IniciaThread(TLX_ROTINA_THREAD rotina, uint32_t pilha, void *argumento);

/* The next character of the standard input (EOF at its end). */
int LeCaractereConsole(void);

#ifdef __cplusplus
}
#endif

#endif
