/* redes_recarga: the recharge services the modules push per merchant ('s' items) and the
 * recharge-operator list (transaction code 0xF1, sub-service 17).
 *
 * Each recharge table (the default one and one per open merchant, bins_dinamicos.h) holds one
 * node per network with the network's 16-character hash and service text. The table hash is
 * the digit-wise XOR of its nodes' hashes (hexadecimal digits, upper case) and the Q048 text is
 * the table hash, ':', then "%03u:" + node hash + ':' + service text + ';' per node. A PDV that
 * sends "HashServ:" with another value gets the text as item Q048.
 *
 * An update is all or nothing: the memory it needs (node, text, the larger Q048 text) is had
 * before anything changes, so the table hash never counts a node the table lacks and the Q048
 * text always matches the nodes.
 *
 * Every table change and read runs under the routing-table semaphore: AtualizaRedesRecarga is
 * called with it held; the item writers and the operator list take it themselves. */
#ifndef TILBEX_REDES_RECARGA_H
#define TILBEX_REDES_RECARGA_H

#include <stddef.h>
#include <stdint.h>

#include "bins_dinamicos.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECARGA_TITULO_DUMP "Apos atualizacao"
#define RECARGA_PASSO_Q048 256           /* the Q048 text grows in these steps */
#define RECARGA_MAX_RESPOSTA 4096        /* the operator-list answer: length word and message */
#define RECARGA_MAX_CONTAGEM 99          /* nodes, and operators of a node, in that answer */
#define RECARGA_EVENTO_OMITIDOS 69       /* event record: what the answer left out */
#define RECARGA_TEXTO_SEM_LISTA "Erro carga concessionarias"

/* XORs the 16-character hash `outro` into `hash` digit by digit (each character read as an
 * upper-case hexadecimal digit and written back the same way). */
void CombinaHashRecarga(char hash[RECARGA_TAM_HASH], const char outro[RECARGA_TAM_HASH]);

/* Applies one network's 's' item to one table and rebuilds its Q048 text. `dados` of length 0
 * removes the network; otherwise they must be more than 16 bytes with ':' at position 16 (hash
 * = bytes 0-15, service text = the bytes after the ':', up to a NUL). 0 when applied; EINVAL
 * for an item of another form (nothing changes); ENOMEM when the memory could not be had
 * (nothing changes). */
int AplicaRedeRecarga(TabRedesRecarga *tabela, int32_t rede, const uint8_t *dados,
                      size_t tamanho);

/* The link thread's entry for an 's' item of network `rede`'s push: merchant "********" updates
 * the default table and then every open merchant's table; another code updates that merchant's
 * own table when it is open. Each table changed is dumped ("Apos atualizacao", with
 * HabilitaDumpRanges). Caller holds the routing-table semaphore. */
void AtualizaRedesRecarga(int32_t rede, const char *empresa, const uint8_t *dados,
                          size_t tamanho);

/* Reply-item writers (the pattern of servicos.h). IncluiItemRedesRecarga: "Q048" + the Q048
 * text of the reply's merchant (header bytes 20-27), when it is open. IncluiItemHashRecarga:
 * "Q048" + the 16-character `hash` (length byte 20), or "Q048" alone when `hash` is null or
 * empty. */
size_t IncluiItemRedesRecarga(uint8_t **buffer, uint32_t *total, size_t capacidade, RegPdv *pdv);
size_t IncluiItemHashRecarga(uint8_t **buffer, uint32_t *total, size_t capacidade,
                             const char *hash);

/* The operator-list answer to the request `msg` (the dispatcher holds the slot-table
 * semaphore): result 0 with one long item 'C' (node count, 2 digits; per node of the default
 * list and then of the merchant's list: network, 3 digits, operator count, 2 digits, the 23-byte
 * records) and the version item, never more than RECARGA_MAX_RESPOSTA bytes: at most 99 nodes
 * and 99 operators a node, a node that would not fit is left out (event record 69 says what
 * was). No node at all: result 255 with the 'D' item "Erro carga concessionarias". Returns 1
 * (the request was served). */
int TrataConsultaConcessionarias(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* Puts this unit's functions into ServicosTilbex (start-up, before the threads). */
void InstalaRedesRecarga(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_REDES_RECARGA_H */
