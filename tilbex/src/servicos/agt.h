/* agt: the AGT poller. The module of network 243 keeps messages for single terminals of a
 * merchant; the poller asks it merchant by merchant (one query per interval, then an idle
 * interval once every open merchant was asked), the module answers with one Q065 item per
 * terminal, and every later reply to such a terminal carries its item until the next answer for
 * the merchant replaces the list.
 *
 * Interval: tilbex.ini [AGT] IntervaloEntreConsultas, seconds, re-read before each poll (0 or
 * less: polling off). Waits go through the process clock (QD_RelogioDorme).
 *
 * The merchant lists (TabEmpresaAberta.agt) are read and replaced under the routing-table
 * semaphore; a query is written under the slot-table semaphore, never with the routing-table
 * semaphore held. */
#ifndef TILBEX_AGT_H
#define TILBEX_AGT_H

#include <stddef.h>
#include <stdint.h>

#include "empresas_abertas.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AGT_REDE 243
#define AGT_CODIGO_TRN 0xFD
#define AGT_TERMINAL "Tilbex03"
#define AGT_SECAO "AGT"
#define AGT_CHAVE_INTERVALO "IntervaloEntreConsultas"
#define AGT_ESPERA_MS 60000u             /* link down or polling off */
#define AGT_PILHA_THREAD 0x4800
#define AGT_SUBCODIGO "065"
#define AGT_TAM_TERMINAL 8
#define AGT_PASSO_LISTA 256              /* a list grows by the entry and this */

/* What one pass of the poller did. */
#define AGT_PASSO_SEM_LINK 0     /* network 243 down: waited 60 s */
#define AGT_PASSO_DESLIGADO 1    /* interval 0 or less: waited 60 s */
#define AGT_PASSO_OCIOSO 2       /* every merchant asked: the cursor went back to 0 */
#define AGT_PASSO_CONSULTA 3     /* a query was written to network 243 */
#define AGT_PASSO_FALHA 4        /* a query could not be written */

/* The poller's state between passes. */
typedef struct EstadoPesquisaAgt {
  int32_t cursor;                 /* next entry of the open-merchant table */
  int32_t intervalo;              /* last interval read */
} EstadoPesquisaAgt;

/* Builds the AGT query for the merchant: version 0x0300, message type 1, code 0xFD, terminal
 * "Tilbex03", PDV number "000", the merchant code, fields "243" and "10". Its length, or 0
 * when the buffer is too small. */
int32_t MontaConsultaAgt(uint8_t *buffer, size_t capacidade, const char *empresa);

/* One pass of the poller (see AGT_PASSO_*): link check, interval (operator messages "Pesquisa
 * AGT ativada para %ds" and "Pesquisa AGT interrompida" when it changes), the wait, then the
 * next merchant's query. Merchant entries of a terminal are passed over: the list belongs to
 * the merchant. */
int PassoPesquisaAgt(EstadoPesquisaAgt *estado);

/* The poller thread: passes for as long as the process runs. */
void PesquisaAgt(void *argumento);
/* Starts the poller thread (operator message MsgErroCriaThread when it cannot start). */
void IniciaPesquisaAgt(void);

/* The link thread's entry for each element ([16-bit word][message], `total` bytes) of network
 * 243: 1 when it was an AGT answer (code 0xFD with data and at least one Q065 item) and was
 * taken: the merchant's list becomes the Q065 items that name a terminal (at least 8 characters
 * after "065"), possibly none; 0 otherwise (the element goes on as a reply). */
int TrataRespostaAgt(const uint8_t *elemento, uint32_t total);

/* Appends one entry and its NUL to the list (event records 1 and 2): 0, or 1 when the list
 * could not grow (it keeps its entries). */
int GuardaItemAgt(ListaAgt *lista, const char *dados, size_t tamanho);
/* Frees the list's text and empties it. */
void LiberaListaAgt(ListaAgt *lista);

/* Reply-item writer (the pattern of servicos.h): the item of the first entry of the reply's
 * merchant (header bytes 20-27) whose terminal equals the reply's terminal (bytes 4-11, letters
 * in either case): its text after the terminal code, the first character as the item type. */
size_t IncluiItemAgt(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv);

/* Puts this unit's functions into ServicosTilbex (start-up, before the threads). */
void InstalaAgt(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_AGT_H */
