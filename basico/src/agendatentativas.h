/* agendatentativas: the persistent retry scheduler.
 *
 * A module hands over a named piece of data with a retry policy; the scheduler keeps the
 * entries in memory (data enciphered with CifraRegistro under the module's key-file number) and
 * in "/morvo/./tmp/scheduler.NNN" (module number), tells which entry is due and takes the
 * module's report of each attempt. Every change rewrites the file: written whole under a
 * temporary name in tmp/, flushed and renamed over the old one, so the file is always either
 * the previous or the new version. Times come from the process clock (qd_relogio).
 *
 * File: entries one after another, each a 32-bit little-endian length n (= 196 + L) and the n
 * bytes of the entry:
 *   0   64  name, NUL-terminated (at most 63 characters), the entry's key
 *   64  4   tries per cycle          68  4  interval between tries (s)
 *   72  4   cycles (negative: none)  76  4  interval between cycles (s)
 *   80  4   next due time (s)        84  4  remaining attempts
 *   88  4   data length L            92  4  cipher variant
 *   96  100 zero
 *   196 L   the data, enciphered
 * All integers 32-bit little-endian. */
#ifndef BASICO_AGENDATENTATIVAS_H
#define BASICO_AGENDATENTATIVAS_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TENTATIVA_CABECALHO 196
#define TENTATIVA_NOME 64
#define TENTATIVA_INTERVALO_MINIMO 30
#define TENTATIVA_ARQUIVO "/morvo/./tmp/scheduler.%03d"
#define TENTATIVA_DIRETORIO "/morvo/./tmp"
#define TENTATIVA_CONFIG "/morvo/./config/morvorty.ini"
/* Largest data an entry takes. */
#define TENTATIVA_DADOS_MAX (16u * 1024u * 1024u)

/* Offsets of the header fields. */
#define TENTATIVA_POS_TENTATIVAS 64
#define TENTATIVA_POS_INTERVALO 68
#define TENTATIVA_POS_CICLOS 72
#define TENTATIVA_POS_INTERVALO_CICLOS 76
#define TENTATIVA_POS_VENCIMENTO 80
#define TENTATIVA_POS_RESTANTES 84
#define TENTATIVA_POS_TAMANHO 88
#define TENTATIVA_POS_VARIANTE 92

/* Creates the scheduler's tree and lock and seeds its generator (start-up step). 0, or the
 * failing creation's status (the start-up then ends the process). A second call does
 * nothing. */
QD_STATUS CriaAgendaTentativas(void);
/* Loads the module's scheduler file into the tree (start-up step): whole entries before a
 * truncated one are kept; entries whose header does not fit their length are skipped. 0, or
 * the status that stopped the load (2 for a missing file). */
QD_STATUS CarregaAgendaTentativas(void);

/* The module default policy from morvorty.ini, section "%d" of the module number:
 * NumTentativas (3; negative 3, 0 gives 1), NumCiclos (2; negative 0), NumMin (60 minutes;
 * negative gives 3600 s; at least 30 s); tries 30 s apart. 0. */
int CarregaPoliticaTentativas(void);
/* Sets the module default policy (tries below 1 give 1, intervals below 30 give 30). 0. */
int DefinePoliticaTentativas(int32_t tentativas, int32_t intervalo, int32_t ciclos,
                             int32_t intervaloCiclos);

/* The add operations: 0 (also when the name exists: the entry is kept unchanged); 12 when
 * memory is short, the scheduler was not created or the data cannot be enciphered or stored;
 * 22 for a null or empty name, null data with a length, or data above TENTATIVA_DADOS_MAX. */
int AgendaTentativa(const char *nome, const void *dados, uint32_t tamanho);
/* Policy 1 try, 30 s, no further cycle, 30 s. */
int AgendaTentativaUnica(const char *nome, const void *dados, uint32_t tamanho);
/* The module default policy with no limit of cycles. */
int AgendaTentativaSemLimite(const char *nome, const void *dados, uint32_t tamanho);
int AgendaTentativaPolitica(const char *nome, const void *dados, uint32_t tamanho,
                            int32_t tentativas, int32_t intervalo, int32_t ciclos,
                            int32_t intervaloCiclos);

/* 1 when an entry of that name exists. */
int ExisteTentativa(const char *nome);
/* The first entry in name order whose due time is before now: 1 with its data deciphered into
 * the buffer (at most its size) and its name (at most 64 bytes and the buffer size, always
 * terminated); 0 when none is due. An entry that cannot be deciphered is removed. */
int ObtemTentativaVencida(char *nome, uint32_t tamNome, void *dados, uint32_t tamDados);
/* After an attempt (tentou != 0 counts it): the entry is due again after the interval, or
 * removed when its attempts ran out; the file is saved. The save's status, 2 when the name is
 * unknown. */
int ReagendaTentativa(const char *nome, int32_t tentou);
/* Removes the entry and saves: the save's status, 2 when the name is unknown. */
int RemoveTentativa(const char *nome);

#ifdef __cplusplus
}
#endif

#endif
