/* sem_recibo: the confirmation-type messages (128 to 131, 134 and 135) written to a module that
 * the module has not yet given its receipt for (recibo_pdv.h). A datagram its request queue
 * accepted dies with the module when the module has not read it, and a receipt may be lost on
 * its way back while both programs live; so each such message is kept in memory, per network
 * and in the order written, named by its digest, until a receipt names it. One outbox per
 * network (bm_saida.h) under the network's lock.
 *
 * A message is kept before its write, so that a receipt read before the writer returns finds
 * it; a write that does not reach the module lets its message go (DesisteSemRecibo). A message
 * with the digest of one kept already is not kept twice: the receipt of either says the module
 * took that confirmation.
 *
 * While the module lives, a message without its receipt "SegundosReenvioSemRecibo" seconds
 * (tilbex.ini [Geral], default 30) after it was last written is due to be written again, as it
 * is (the module takes it as the repeat it is and gives its receipt again): the network's link
 * thread, which reads the module's replies and so its receipts, writes the due ones in the order
 * kept between two reads (ReenviaSemRecibo, link_modulo.h). It sleeps on the reply queue until
 * a reply, the next due time (ProximoVencimentoSemRecibo) or a wake-up (AcordaLeitorSemRecibo:
 * a message kept into an empty keep, the link come up). Nothing is written again while the link
 * is down.
 *
 * A resend never waits on the module: that thread is the one that hands every reply of the
 * network to its PDV. When the module's queue has no room for it (the module is behind, which
 * is when resends fall due), the message stays due, in its place, and the keep is looked at
 * again a tenth of its period later (AdiaSemRecibo), not before: a reply read meanwhile is no
 * sign of room, and a try per reply would cost every reply a try while the queue stays full.
 * A keep with nothing due costs nothing.
 *
 * When the module ends (its process end, or a failed write that takes the link down), what it
 * had not given the receipt for goes, in that order, into the network's durable store
 * (guarda_rede.h), which writes it again once the module is back and before new requests. The
 * store keeps a message once however many ways reach it (the move here, the writer's failed
 * try, the dispatcher's keeping of a write that failed). A message the store cannot take (a
 * full disk) stays here.
 *
 * The keep's bound is "LimiteSemRecibo" messages (tilbex.ini [Geral], default 4000) per network.
 * It drops nothing: past it a message is kept and goes all the same, and the operator and the
 * audit are told once for the full keep ("Confirmacao sem recibo alem do limite - Rede: %d,
 * Tipo: %d, Pdv: <merchant>/<terminal>", audit event 104), again only once the keep emptied or
 * some minutes later.
 *
 * Where this keep differs from the module link's keep of its driver frames (basico,
 * guardados_canal), both on the same outbox: its messages are PDV messages named by the digest
 * of recibo_pdv.h (the header's data length lowered to the bytes present), not frames named by
 * the digest of the bytes written; at the receiver's end they leave memory for a durable store
 * on disk, which outlives the manager too, instead of staying in memory to be written again from
 * there; a write that fails lets its message go from here, since the store answers for it,
 * where the link's writer keeps its frame in hand for another try; the settings are the
 * manager's, in tilbex.ini; and the resend runs on the thread that reads the module's replies,
 * so a receipt read is never followed by a repeat of what it named. */
#ifndef TILBEX_SEM_RECIBO_H
#define TILBEX_SEM_RECIBO_H

#include <stdint.h>

#include "fila.h"
#include "recibo_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* After a queue without room, the keep is looked at again this fraction of its period later. */
#define TLX_FRACAO_ADIAMENTO_SEM_RECIBO 10

/* Keeps the message (`tamanho` bytes) about to be written to network `rede`'s module: a
 * number other than 0 naming what this call kept (past the bound too: the operator told the
 * first time); 0 when it kept nothing (a type without receipt, a network or message out of
 * range, the same message kept already, no memory). The keep's bound and period are the
 * settings of the moment its network keeps its first message. */
uint64_t GuardaAteRecibo(int32_t rede, const uint8_t *mensagem, int32_t tamanho);

/* The write of what GuardaAteRecibo kept as `numero` did not reach the module: it is let go
 * (the writer's own keeping, guarda_rede.h, answers for it). 1 when it was still kept; 0 when
 * it was gone already: the module's end moved it into the store (or its receipt came). */
int DesisteSemRecibo(int32_t rede, uint64_t numero);

/* The module's receipt: the kept message with that digest leaves: 1, or 0 when none. */
int RetiraComRecibo(int32_t rede, const uint8_t digesto[PDV_TAM_DIGESTO]);

/* The module of network `rede` ended: what it had not given the receipt for goes, in the
 * order written, into the network's store (GuardaMensagemRedeOuMantem). What the store cannot
 * take (a full disk) stays kept here, in order, due a period later. Returns how many went.
 * Called with the link down and before it comes back. */
int PassaSemReciboParaGuarda(int32_t rede);

/* Milliseconds until the next kept message of network `rede` is due to be written again (or,
 * after AdiaSemRecibo, until the keep is looked at again): 0 when one is due now, -1 when none
 * will be. */
int64_t ProximoVencimentoSemRecibo(int32_t rede);

/* The first kept message, in the order kept, that is due to be written again, copied into
 * `buffer` (`capacidade` bytes): 1 with its length and the number it is kept as, and it counts
 * as written now (its period starts over); 0 when none is due (or the keep is not to be looked
 * at yet); -1 when it does not fit (its length in *tamanho). */
int VencidaSemRecibo(int32_t rede, uint8_t *buffer, uint32_t capacidade, uint32_t *tamanho,
                     uint64_t *numero);

/* The module's queue had no room for the message VencidaSemRecibo gave as `numero`: it stays
 * due, in its place, and no kept message of the network is due before a tenth of the keep's
 * period from now. */
void AdiaSemRecibo(int32_t rede, uint64_t numero);

/* The reply queue whose reading thread writes network `rede`'s due messages again (its link
 * thread's), so that it is woken when its wait must change; null when none reads it. */
void DefineLeitorSemRecibo(int32_t rede, HQUEUE leitura);
/* Wakes that thread to look at the keep again (a message kept, the link up, the end of a test). */
void AcordaLeitorSemRecibo(int32_t rede);

/* How many messages network `rede` keeps (tests and traces). */
int ContaSemRecibo(int32_t rede);

/* Empties every network's keep and forgets its readers (tests, with the links closed; the
 * process never does it); the next keep of a network takes the settings of that moment. */
void EsqueceSemRecibo(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SEM_RECIBO_H */
