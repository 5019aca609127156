/* tabempr: the Stone companies. One RegEmpresaStone per company in the framework's company
 * cache, loaded from the company's files on first use; the opening with the host before the
 * first transaction and after every change of day; the requests parked while an opening runs.
 *
 * Handlers work on copies (marker 0); every change goes through the setters below, which write
 * the cached record and the caller's copy. Company codes pass ValidaCodigoCaminho before any
 * cache entry or file is touched. */
#ifndef STONE_TABEMPR_H
#define STONE_TABEMPR_H

#include <stdint.h>

#include "registros_stone.h"

namespace stone {

#define ESTADO_EMPRESA_NOVA 0
#define ESTADO_EMPRESA_ABERTA 1
#define ESTADO_EMPRESA_ABRINDO 3
#define ESTADO_EMPRESA_A_ABRIR 5

#define TAM_MSG_REPROCESSADA 2048u
#define SLOTS_TABELA_ESPERA 500

/* Creates the company cache for the Stone record; exits 1 when it cannot. */
void InicializaTabelaEmpresas(void);

/* 1 known (the copy, when given, filled with marker 0); 0 unknown (also a refused code, or no
 * memory for the copy). A copy owns its own configuration image and table lines: release it
 * with LiberaCopiaEmpresa before it goes out of scope or is filled again. */
int ObtemEmpresa(const char *codigo, RegEmpresaStone *copia);
/* Frees what a copy (marker 0) owns; the cached record is refused. */
void LiberaCopiaEmpresa(RegEmpresaStone *copia);
/* On the cached record only: 1 loaded (state 5), 0 not. */
int AcrescentaEmpresaTabela(const char *codigo, RegEmpresaStone *registro);
int AbreEmpresa(const char *codigo, RegEmpresaStone *registro);
/* 0 read; 1 no configuration image; 2 no merchant code (the image is released). */
int LeConfiguracoesEmpresa(RegEmpresaStone *registro);
/* A new 688-byte configuration image (free with QD_MemFree), or null. */
uint8_t *LeCnfEmpresa(const char *codigo);

/* Replaces a copy by the cached record of its code: 1 (release it with LiberaPonteiroEmpresa),
 * 0 when it already held the cached record or nothing could be taken. */
int PegaPonteiroEmpresa(RegEmpresaStone **registro);
/* Copies the cached record into the copy (marker 0) when they differ, the copy's old blocks
 * freed and new ones of its own taken; releases the cache entry when libera is set. */
void LiberaPonteiroEmpresa(RegEmpresaStone *registro, RegEmpresaStone *copia, int libera);

/* Setters: the cached record and the copy (which may be the cached record itself). */
void DefineEstadoEmpresa(RegEmpresaStone *empresa, uint8_t estado);
void DefineEstadoAtivacao(RegEmpresaStone *empresa, int32_t estado);
/* 1 when the activation state already equalled esperado (unchanged); else sets novo, 0. */
int TrocaEstadoAtivacao(RegEmpresaStone *empresa, int32_t esperado, int32_t novo);
/* 1 when the company's state was esperado and is now novo (this caller won); else 0 with the
 * copy's state brought up to the cached one. */
int TrocaEstadoEmpresa(RegEmpresaStone *empresa, uint8_t esperado, uint8_t novo);
/* 1 when the load flag changed. */
int DefineFlagCarga(RegEmpresaStone *empresa, int32_t valor);

/* Opens a company in state 5 before a transaction: 1 opened by this call, 0 otherwise (the
 * request was answered, or another worker is opening it: see the copy's state). */
int VerificaAberturaEmpresa(RegEmpresaStone *empresa, const RegistroLogStone *registro,
                            const ComplementoLogStone *complemento, void *trabalho, char *texto);
/* The opening exchange itself (operation 0 and what its answer leads to): 1 opened, 0 failed
 * (the parked requests are then answered "Servico indisp."). */
int SolicitaAbertura(RegEmpresaStone *empresa, const RegistroLogStone *registro,
                     const ComplementoLogStone *complemento, void *trabalho, char *texto);
void CriaDiretorioEmpresa(const char *codigo);
/* The terminal-opening item 'C' of the company into the buffer (TAM_ITEM_ABERTURA bytes): 83,
 * or 0 when the company's configuration cannot be read. InicializaTabelaEmpresas hands it to
 * the PDV replies, which add it to an opened terminal's reply. */
uint32_t MontaCampoAbertura(uint8_t *buffer, const char *empresa);
/* The day-change visitor of PercorreEmpresasCache: 0 (state 5), 22 for a record not cached. */
int TrataEmpresaViradaDia(void *registro, const char *codigo, void *valor);

/* ---- Parked requests --------------------------------------------------------------------- */

/* Starts a worker over a replayed request (2048 bytes, taken over by the worker): 0 started. */
typedef int (*TRABALHADOR_ESPERA_FN)(uint8_t *mensagem, uint32_t tamanho);
void DefineTrabalhadorEspera(TRABALHADOR_ESPERA_FN trabalhador);

/* Parks the request (its total length) of the record's company and terminal: 1 parked, 0 not.
 * When the opening ended meanwhile, the replay or the discard runs here. */
int GuardaMsgEspera(const void *requisicao, uint32_t tamanho, const RegistroLogStone *registro,
                    const ComplementoLogStone *complemento, void *trabalho);
void ReprocessaMsgEspera(const char *codigo);
void DescartaMsgEspera(const char *codigo);
void EsvaziaTabelaEspera(void);
/* Answers "Servico indisp." to every request parked longer than its company's host time-out
 * (the opening it waits for may still be under way): the main loop calls it every second. */
void ExpiraMsgEspera(void);
/* Parked requests and slots of the table (tests and traces). */
int QuantidadeMsgEspera(int *slots);

/* Test seams: a call made just before a request is parked, and the allocation of the replay
 * buffer. Null puts back the default. */
typedef void (*PAUSA_ESPERA_FN)(void);
typedef void *(*ALOCA_ESPERA_FN)(uint32_t tamanho);
void DefinePausaAntesEspera(PAUSA_ESPERA_FN pausa);
void DefineAlocacaoEspera(ALOCA_ESPERA_FN aloca);

}  // namespace stone

#endif
