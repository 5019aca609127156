/* despacha: the entry of every PDV request into the manager, whatever brought it (a TCP
 * connection, a request file, a module's re-entry queue). DespachaMensagemPdv removes the
 * message protection, checks the message and where it came from, identifies merchant and
 * terminal, keeps the PDV in a slot of TabPdvs so that the module's reply finds its way back,
 * answers the services the manager serves itself, and forwards every other request to the
 * module of the chosen network, or refuses it with an answer.
 *
 * Locks: the routing-table semaphore is held while the merchant is looked up and opened, and
 * released before the slot-table semaphore is taken; from then on the slot-table semaphore is
 * held to the end (module writes and own services run under it).
 *
 * The card test TemCampoCartao (mensagem_pdv.h) and the check-service choice
 * SelecionaRedeCheque (seleciona_rede.h) belong to the units named; they are reachable through
 * this header. */
#ifndef TILBEX_DESPACHA_H
#define TILBEX_DESPACHA_H

#include <stdint.h>

#include "conexoes.h"
#include "mensagem_pdv.h"
#include "reg_pdv.h"
#include "seleciona_rede.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DESPACHO_PDV_RESERVADO_MIN 900
#define DESPACHO_PDV_RESERVADO_MAX 999
#define DESPACHO_TAM_DADOS_CARTAO 156   /* the merchant's card-data key block */
#define DESPACHO_TAM_DIFUSAO 1024       /* room added to a request broadcast to every network */

/* Serves one request. The message buffer stays the caller's (it is not freed here); the
 * message may be rewritten in place, and grown in place only within recepcao.capacidade (a
 * growth that does not fit refuses the request with a console trace). Every outcome is an
 * answer, a forwarded message, an operator message or silence. */
void DespachaMensagemPdv(RecepcaoPdv recepcao);

/* Slot allocation. Caller holds the slot-table semaphore. Walks the slots below pdvAt,
 * remembering the first free one; a slot whose terminal, merchant and re-entry network equal
 * `local`'s is the PDV's old slot: in TCP mode (`modo_tcp`) with NaoLiberaSocketPdv off, when
 * it holds another live connection (socket above 0, different socket or sequence) that
 * connection is closed; the old slot is cleared (its kept old-layout result fields carry over
 * to the new slot) and the walk ends. The first free slot met is used, else the old slot, else
 * slot pdvAt (pdvAt grows by 1). `local` is copied into the slot chosen. Returns its index, or
 * -1 when the table is full. */
int32_t AlocaSlotPdv(const RegPdv *local, int modo_tcp);

/* Wipes a slot (its card fields included). */
void LimpaSlotPdv(RegPdv *slot);

/* Test hook: the next `quantidade` allocations of the dispatcher's own buffers fail. */
void InjetaFalhaMemoriaDespacho(int quantidade);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_DESPACHA_H */
