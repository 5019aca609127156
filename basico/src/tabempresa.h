/* tabempresa: per-merchant state of a module, held two ways.
 *
 * 1. The merchant table: one growable array of fixed-size entries whose layout the module
 *    defines. The framework allocates it (2000 zero-filled entries), grows it by 2000 entries
 *    and compacts it with the module's in-use test; the module finds, fills and reads entries.
 *    Entries must survive a plain byte copy. No lock: one thread at a time.
 * 2. Merchant caches on the keyed cache (bm_radix.h), each guarded by the cache's own mutex and
 *    hold protocol: the company cache (one record per merchant code, upper-cased, at most 8
 *    characters), the company-number cache (merchant code and an 8-digit number) and the message
 *    store (a copy of a PDV message per merchant and terminal, or under a key of the caller's).
 *
 * Records handed out by the caches are the module's bytes after the key area; a record held
 * with ObtemEmpresaCache or ObtemCacheEmpresaNumero belongs to the calling thread until it is
 * released. */
#ifndef BASICO_TABEMPRESA_H
#define BASICO_TABEMPRESA_H

#include <stdint.h>

#include "bm_radix.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Merchant table --------------------------------------------------------------------- */

#define TABEMPRESA_PASSO 2000

/* The module's in-use test (1 in use, 0 free) and release function of one entry. */
typedef int (*EMPRESA_EM_USO_FN)(void *entrada);
typedef void (*EMPRESA_LIBERA_FN)(void *entrada);

/* Sets the count to 0, the capacity to 2000 and the entry size; returns the new zero-filled
 * array. Without memory the process ends with exit code 1. */
void *InicializaTabEmpresas(int *quantidade, int *capacidade, uint32_t tamEntrada);
/* Drops every entry the test answers 0 for (release function first, when given), moves the
 * others down in their order, zero-fills the vacated slots and updates the count. */
void CompactaTabEmpresas(EMPRESA_EM_USO_FN emUso, EMPRESA_LIBERA_FN libera, int *quantidade,
                         void *tabela);
/* 1 when the index fits the capacity or the array grew by one step; 0 (table unchanged) when
 * it could not grow or the table is not initialised. */
int AumentaMemTabEmpresaSeNecessario(int indice, int *capacidade, void **tabela);

/* ---- Merchant caches ------------------------------------------------------------------------ */

/* Release functions of the module, called with the record when the cache drops an entry. */
typedef void (*CACHE_EMPRESA_LIBERA_FN)(void *registro);

/* Walk functions; a non-zero answer stops the walk (QD_FINISHED counts as a normal end). */
typedef int (*PERCORRE_EMPRESA_FN)(void *registro, const char *codigo, void *valor);
typedef int (*PERCORRE_CHAVE_FN)(void *registro, const char *chave, void *valor);
typedef int (*PERCORRE_NUMERO_FN)(void *registro, const char *codigo, int32_t numero,
                                  void *valor);
/* Message-store walk: the stored copy (NUL after it) and its key. QD_EUCLEAN deletes the
 * message and goes on; 0 goes on; anything else stops. */
typedef int (*PERCORRE_MENSAGEM_FN)(char *mensagem, const char *chave);

/* Key areas and limits. */
#define CACHE_EMPRESA_TAM_CHAVE 9
#define CACHE_EMPRESA_NUMERO_TAM_CHAVE 33
#define CACHE_MENSAGEM_TAM_CHAVE 52
#define CACHE_MENSAGEM_MAX_CHAVE 51
#define CACHE_MENSAGEM_MAX_PREFIXO 48

/* Creates the three caches (again: the previous ones are destroyed first). 0, or the status of
 * the step that failed, with no cache left. */
QD_STATUS InicializaCacheEmpresas(uint32_t tamRegistro, uint32_t tamRegistroNumero, int32_t rede);
QD_STATUS DefineLiberacaoCacheEmpresas(CACHE_EMPRESA_LIBERA_FN liberaEmpresa,
                                       CACHE_EMPRESA_LIBERA_FN liberaNumero);

/* The company cache itself, for the timer service's idle release (BM_RadixExpira); null before
 * InicializaCacheEmpresas. */
BM_Radix_st **ObtemCacheEmpresas(void);
void *ObtemEmpresaCache(const char *codigo);
void LiberaEmpresaCache(void *registro);
void *GaranteEmpresaCache(const char *codigo);
QD_STATUS RemoveEmpresaCache(const char *codigo);
QD_STATUS PercorreEmpresasCache(PERCORRE_EMPRESA_FN funcao, void *valor);

void *ObtemCacheEmpresaNumero(const char *chave);
void LiberaCacheEmpresaNumero(void *registro);
void *GaranteCacheEmpresaNumero(const char *chave);
void *GaranteEmpresaNumero(const char *codigo, int32_t numero);
QD_STATUS RemoveCacheEmpresaNumero(const char *chave);
QD_STATUS RemoveEmpresaNumero(const char *codigo, int32_t numero);
QD_STATUS PercorreCacheEmpresaNumero(PERCORRE_CHAVE_FN funcao, void *valor);
QD_STATUS PercorreNumerosEmpresa(PERCORRE_NUMERO_FN funcao, const char *codigo, void *valor);

/* ---- Message store ---------------------------------------------------------------------------
 * Keys are upper-cased; a key longer than 51 characters is refused with 36. The stored length
 * of a PDV message is its header's data length plus 30. */

QD_STATUS GuardaMensagemTerminal(const void *mensagem);
QD_STATUS GuardaMensagemTerminalNumero(const void *mensagem, int32_t numero);
QD_STATUS GuardaMensagemChave(const void *mensagem, const char *chave);
/* Takes out the first message (ascending keys) whose key starts with the prefix: QD_CONTINUE
 * with the copy in *texto (the caller frees it with QD_MemFree); 0 with *texto null when none. */
QD_STATUS RetiraMensagemPrefixo(char **texto, const char *prefixo);
QD_STATUS RetiraMensagemEmpresa(char **texto, const char *codigo);
QD_STATUS RetiraMensagemEmpresaNumero(char **texto, const char *codigo, int32_t numero);
/* 0 when a message is stored under exactly that key, QD_ENODATA when not. */
QD_STATUS ExisteMensagemChave(const char *chave);
QD_STATUS PercorreMensagens(PERCORRE_MENSAGEM_FN funcao, const char *prefixo);

#ifdef __cplusplus
}
#endif

#endif
