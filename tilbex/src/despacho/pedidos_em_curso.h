/* pedidos_em_curso: the requests whose answer a module owes. Before the dispatcher writes a
 * request that awaits an answer (message type 1, except the codes 3 and 4, which want none) it
 * marks the PDV's slot with the network and keeps the request's header there; the module's
 * reply clears the mark (entrega.h). When a failed write finds a network's link broken, the
 * reopening refuses every request still marked for that network at once, with the refusal of a
 * network that is down ("S1", MsgRedeInvalida), instead of leaving its PDV to its own time-out:
 * the module that owed those answers is gone. Each request gets one answer: whoever clears the
 * mark under the slot-table semaphore answers it. */
#ifndef TILBEX_PEDIDOS_EM_CURSO_H
#define TILBEX_PEDIDOS_EM_CURSO_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the slot for the request `mensagem` (a whole header) going to network `rede` when the
 * request awaits an answer: 1 marked, 0 not. Caller holds the slot-table semaphore. The first
 * mark installs RecusaPedidosEmCurso as the link's refusal (DefineRecusaPedidosEmCurso). */
int MarcaPedidoEmCurso(RegPdv *pdv, int32_t rede, const uint8_t *mensagem);

/* Clears the slot's mark: 1 when it was marked (the caller answers the request), 0 when it was
 * not, or no longer is (its answer went out already). Caller holds the slot-table semaphore. */
int DesmarcaPedidoEmCurso(RegPdv *pdv);

/* Under the slot-table semaphore, answers every request marked for network `rede` with result
 * 255, "S1" and MsgRedeInvalida, and clears its mark: the number answered. */
int RecusaPedidosEmCurso(int32_t rede);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PEDIDOS_EM_CURSO_H */
