/* tab_pendentes: the table of requests that await a host answer, shared by the authorizer
 * modules.
 *
 * The module owns the array and its 16-bit count and describes its record to the table: the
 * record's size, where its 64-bit expiry sits and where its four keys sit (terminal and company,
 * NSU and merchant code). Everything else in the record is the module's own. Entries stay packed
 * in insertion order: a removal moves the later entries down and zero-fills the slot it frees,
 * so every slot from the count upwards is all zero. Expiries are seconds of the monotonic clock,
 * so a change of the calendar moves none. No lock: the module calls it under its own mutex. */
#ifndef BASICO_TAB_PENDENTES_H
#define BASICO_TAB_PENDENTES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Search kinds of TabPendentesProcura. */
#define PENDENTE_POR_TERMINAL 1 /* terminal and company */
#define PENDENTE_POR_NSU 2      /* NSU and merchant code */

/* Where a key sits in the module's record: a text of at most `largura` characters, NUL-padded
 * (or filling the whole width). */
typedef struct ChavePendente {
  size_t offset;
  size_t largura;
} ChavePendente;

typedef struct TabPendentes {
  void *entradas;            /* the module's array of `capacidade` records */
  size_t tamanhoEntrada;     /* sizeof the record */
  uint16_t capacidade;
  uint16_t *quantidade;      /* the module's count of entries in use */
  size_t offsetExpiracao;    /* int64_t, monotonic seconds */
  ChavePendente terminal;
  ChavePendente empresa;
  ChavePendente nsu;
  ChavePendente estabelecimento;
  /* Frees what the record owns (null when it owns nothing); called before a removal. */
  void (*libera)(void *entrada);
} TabPendentes;

/* The clock of the expiries: monotonic seconds (the process clock's monotonic count, which a
 * test may replace). */
int64_t TabPendentesSegundos(void);

/* Appends a zeroed entry with its expiry (now + timeout seconds) and its four keys (each copied
 * up to its NUL, at most its width; a null key stays empty) and returns it for the module to
 * fill the rest; null when the table is full (nothing changes). */
void *TabPendentesInsere(const TabPendentes *tabela, uint16_t timeout, const char *terminal,
                         const char *empresa, const char *nsu, const char *estabelecimento);
/* Removes entry `indice` (nothing for an index not in use). */
void TabPendentesRemove(const TabPendentes *tabela, uint16_t indice);
/* 1 and the index of the first entry, in table order, whose keys of the kind equal the two
 * given (compared as texts over the key's width); 0 when none, for a null key or an unknown
 * kind. */
int TabPendentesProcura(const TabPendentes *tabela, int tipo, const char *chave1,
                        const char *chave2, uint16_t *indice);
/* 1 when an entry in use belongs to the company (its code over the key's width). */
int TabPendentesTemEmpresa(const TabPendentes *tabela, const char *empresa);
/* Entry `indice` in use, else null. */
void *TabPendentesEntrada(const TabPendentes *tabela, uint16_t indice);
int64_t TabPendentesExpiracao(const TabPendentes *tabela, uint16_t indice);
void TabPendentesDefineExpiracao(const TabPendentes *tabela, uint16_t indice, int64_t expiracao);
/* 1 and the index of the first entry from `desde` on whose expiry is before `agora`. The
 * module's handling of an expired entry removes it, so a scan asks again from the same index. */
int TabPendentesProximaExpirada(const TabPendentes *tabela, uint16_t desde, int64_t agora,
                                uint16_t *indice);
/* Empties the table: every record's owned data freed, every slot zeroed. */
void TabPendentesEsvazia(const TabPendentes *tabela);

#ifdef __cplusplus
}
#endif

#endif
