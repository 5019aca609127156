// bm_scheduler: jobs that fall due at a given time. A producer adds a named job with a block
// of data and a delay in milliseconds; worker threads wait for the earliest due job and
// receive its data. Jobs live in a radix tree keyed by their due time written as text
// ("%Y%m%d%H%M%S" local time and nine digits of nanoseconds, 23 characters), so the tree's
// key order is the order in which jobs fall due. Jobs can be found, taken or removed by name;
// a wait can carry a time-out of its own. The calendar time comes from qd_relogio.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "qd_datetime.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BM_Scheduler_st BM_Scheduler_st;

// Delays and wait time-outs, in milliseconds (64-bit). A negative delay counts as 0; a
// negative time-out waits without limit.
typedef int64_t BM_SCHEDULER_MS;

#define BM_SCHEDULER_CHAVE_LEN 23  // characters of a due-time key (without its NUL)

// Job kinds.
#define BM_SCHEDULER_JOB 0
#define BM_SCHEDULER_MARCADOR 1  // reserved for time-out markers; this unit creates none

// One job: a heap block holding this head, then the data bytes, then the name and its NUL.
// The data pointer handed to callers (BM_SchedulerObtem) is BM_SchedulerJobDados(job).
typedef struct BM_SchedulerJob {
  char chave[BM_SCHEDULER_CHAVE_LEN + 1];  // due-time key, NUL-terminated
  const char* nome;       // the name (after the data), or chave for a job without a name
  int32_t tipo;           // BM_SCHEDULER_JOB or BM_SCHEDULER_MARCADOR
  uint32_t tamanho;       // data length
  BM_Scheduler_st* owner; // the scheduler the job belongs to
  int64_t venceNs;        // due time: calendar nanoseconds since 1970 (the key's instant)
  int64_t reservado;      // keeps the data 16-byte aligned
} BM_SchedulerJob;

// Creates a scheduler; *handle is null on failure (QD_ENOMEM without memory).
QD_STATUS BM_SchedulerCria(BM_Scheduler_st** handle);

// Adds a job due after delay ms. nome may be null (the job is then named by its key); dados
// may be null with tamanho 0. QD_EINTR when the scheduler is stopped, QD_EEXIST when no free
// key was found in 50 tries.
QD_STATUS BM_SchedulerAdiciona(BM_Scheduler_st** handle, const char* nome, const void* dados,
                               uint32_t tamanho, BM_SCHEDULER_MS delay);

// Waits for the earliest due job, copies its data into the buffer (at most size bytes, the
// rest of the buffer zero-filled) and frees it. 0 with a job, QD_ETIMEDOUT when the wait's
// own time-out passed first (negative: no limit), QD_EINTR when the scheduler stops. On a
// non-zero result the buffer is zeroed over its size.
QD_STATUS BM_SchedulerEspera(BM_Scheduler_st** handle, void* buffer, size_t size,
                             BM_SCHEDULER_MS timeout);

// Name matching: mode 0 compares exactly; another mode treats the pattern as a wildcard
// pattern with '*' and '?', case-insensitive when bit 0 of the mode is set. 1 on a match.
int BM_SchedulerComparaNome(const char* nome, const char* padrao, int mode);

// 1 when a waiting job's name matches (0 for a null name or when the lock fails).
int BM_SchedulerExiste(BM_Scheduler_st** handle, const char* nome, int mode);

// Removes and frees every waiting job whose name matches (a null name matches every job).
QD_STATUS BM_SchedulerRemove(BM_Scheduler_st** handle, const char* nome, int mode);

// Takes the first job in due order whose name matches (any job for a null name), copies its
// data into the buffer (as BM_SchedulerEspera) and frees it. QD_ENOENT, with the buffer
// zeroed, when none matches; the buffer is zeroed too when the lock fails.
QD_STATUS BM_SchedulerRetira(BM_Scheduler_st** handle, const char* nome, void* buffer,
                             size_t size, int mode);

// The data address of the first job in due order whose name matches (any job for a null
// name), returned with the scheduler's lock still held; null when none (lock released). The
// caller must call BM_SchedulerLibera promptly and no other operation of this scheduler
// before it.
void* BM_SchedulerObtem(BM_Scheduler_st** handle, const char* nome, int mode);

// Releases the lock left held by BM_SchedulerObtem. QD_EINVAL for null.
QD_STATUS BM_SchedulerLibera(void* dados);

// Stops the scheduler: with espera non-zero, first waits (polling every 50 ms) until no job
// is left; then refuses new jobs and ends every wait with QD_EINTR.
QD_STATUS BM_SchedulerTermina(BM_Scheduler_st** handle, int espera);

// Frees every job, the tree, the condition, the lock and the record; clears *handle. Must
// come after the last wait has returned. 0.
QD_STATUS BM_SchedulerDestroi(BM_Scheduler_st** handle);

// Data address of a job, and the job of a data address.
void* BM_SchedulerJobDados(BM_SchedulerJob* job);
BM_SchedulerJob* BM_SchedulerJobDe(void* dados);

// ---- Jobs handed over as records --------------------------------------------------------
// The same scheduler seen from the timer service: the same add, wait and find code, with an
// empty name taken as no name and taken jobs handed over as their data pointer, which the
// taker frees with LiberaTarefa.

// BM_SchedulerDestroi.
QD_STATUS DestroiAgenda(BM_Scheduler_st** handle);

// BM_SchedulerAdiciona, with an empty name taken as none. QD_EINTR (4) when stopped,
// QD_ENOMEM (12), QD_EEXIST (17) when no free key was found in 50 tries.
QD_STATUS AgendaTarefa(BM_Scheduler_st** handle, const char* nome, const void* dados,
                       uint32_t tamanho, BM_SCHEDULER_MS delay);

// BM_SchedulerEspera: the next due job's data copied into the buffer; QD_ETIMEDOUT (110) at
// the wait's own deadline (negative: no limit), QD_EINTR on a stop; the buffer is cleared on
// any failure.
QD_STATUS RetiraTarefa(BM_Scheduler_st** handle, void* buffer, size_t size,
                       BM_SCHEDULER_MS espera);

// Waits as RetiraTarefa and hands over the job's data pointer in *dados (null for a job
// without data, which is freed here). The taker frees a non-null pointer with LiberaTarefa.
QD_STATUS RetiraTarefaRegistro(BM_Scheduler_st** handle, void** dados, BM_SCHEDULER_MS espera);

// Frees a job handed over by RetiraTarefaRegistro or RemoveTarefaRegistro; QD_EINVAL for null.
QD_STATUS LiberaTarefa(void* dados);

// BM_SchedulerExiste, BM_SchedulerRemove and BM_SchedulerRetira (0 found, QD_ENOENT none).
int ExisteTarefa(BM_Scheduler_st** handle, const char* nome, int mode);
QD_STATUS RemoveTarefas(BM_Scheduler_st** handle, const char* nome, int mode);
QD_STATUS RemoveTarefaDados(BM_Scheduler_st** handle, const char* nome, void* buffer,
                            size_t size, int mode);

// Takes the first matching job in due order out of the scheduler and hands over its data
// pointer (free it with LiberaTarefa); null when none matches.
void* RemoveTarefaRegistro(BM_Scheduler_st** handle, const char* nome, int mode);

// As BM_SchedulerObtem, but only a job that carries data counts: its data pointer, with the
// scheduler's lock held until BM_SchedulerLibera; null (lock released) when none.
void* ProcuraTarefa(BM_Scheduler_st** handle, const char* nome, int mode);

// Milliseconds from now until the time of the current day that the text names (read with a
// strptime-style format over today's date); negative when it has passed. With proximoDia, a
// result of 0 or less gets one day (86,400,000 ms) added. 0 when the text does not parse.
int64_t CalculaAtrasoHora(const char* texto, const char* formato, int proximoDia);

// ---- Time functions ----------------------------------------------------------------------

// The due-time key for now + delay into key (BM_SCHEDULER_CHAVE_LEN + 1 bytes); takes the
// scheduler's key counter. The caller holds the scheduler's lock.
void BM_SchedulerMontaChave(BM_Scheduler_st* sched, BM_SCHEDULER_MS delay, char* key);

// Milliseconds until the next moment of the day that the text names (read with a
// strptime-style format over today's date): 1 to 86,400,000; 0 when the text does not parse.
int64_t BM_SchedulerMsAteHora(const char* texto, const char* formato);

// The current local date and time with nanoseconds (from qd_relogio).
QD_STATUS BM_SchedulerHoraAtual(QD_DATETIME* out);

// Writes the 23-character key text "%04d%02d%02d%02d%02d%02d%09d" of a date-time; returns
// the characters written (as snprintf) or -1 for a null argument.
int BM_SchedulerFormataHora(char* buffer, size_t size, const QD_DATETIME* dt);

// Parses the text with a strptime-style format into a broken-down time started from base (or
// zeros), lets the C library decide daylight saving and returns the calendar time; 0 when the
// text does not parse.
int64_t BM_SchedulerConverteHora(const char* texto, const char* formato, const struct tm* base);

// b minus a in milliseconds, for two due-time keys.
int64_t BM_SchedulerDiferencaMs(const char* a, const char* b);

#ifdef __cplusplus
}
#endif
