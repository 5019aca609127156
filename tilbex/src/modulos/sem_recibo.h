/* sem_recibo: the confirmation-type messages (128 to 131, 134 and 135) written to a module that
 * the module has not yet given its receipt for (recibo_pdv.h). A datagram its request queue
 * accepted dies with the module when the module has not read it, so each such message is kept
 * in memory, per network and in the order written, with its digest, until a receipt names it.
 * When the module ends (its process end, or a failed write that takes the link down), what it
 * had not given the receipt for goes, in that order, into the network's durable store
 * (guarda_rede.h), which writes it again once the module is back and before new requests.
 *
 * A message is kept before its write, so that a receipt read before the writer returns finds
 * it; a write that does not reach the module lets its message go (DesisteSemRecibo). A message
 * with the digest of one kept already is not kept twice: the receipt of either says the module
 * took that confirmation.
 *
 * At most SEM_RECIBO_LIMITE messages are kept per network: past it the message still goes,
 * unkept, and the operator is told ("Confirmacao sem recibo alem do limite - Rede: %d, Tipo: %d,
 * Pdv: <merchant>/<terminal>", audit event 104). */
#ifndef TILBEX_SEM_RECIBO_H
#define TILBEX_SEM_RECIBO_H

#include <stdint.h>

#include "recibo_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SEM_RECIBO_LIMITE 4000

/* Keeps the message (`tamanho` bytes) about to be written to network `rede`'s module: a
 * number other than 0 naming what this call kept; 0 when it kept nothing (a type without
 * receipt, a network or message out of range, the same message kept already, or the bound
 * reached: the operator told). */
uint64_t GuardaAteRecibo(int32_t rede, const uint8_t *mensagem, int32_t tamanho);

/* The write of what GuardaAteRecibo kept as `numero` did not reach the module: it is let go
 * (the writer's own keeping, guarda_rede.h, answers for it). Nothing when it is gone already. */
void DesisteSemRecibo(int32_t rede, uint64_t numero);

/* The module's receipt: the oldest kept message with that digest leaves: 1, or 0 when none. */
int RetiraComRecibo(int32_t rede, const uint8_t digesto[PDV_TAM_DIGESTO]);

/* The module of network `rede` ended: what it had not given the receipt for goes, in the
 * order written, into the network's store (GuardaMensagemRede). Returns how many went. Called
 * with the link down and before it comes back. */
int PassaSemReciboParaGuarda(int32_t rede);

/* How many messages network `rede` keeps (tests and traces). */
int ContaSemRecibo(int32_t rede);

/* Empties every network's keeping (tests, with the links closed; the process never does it). */
void EsqueceSemRecibo(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SEM_RECIBO_H */
