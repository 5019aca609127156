/* recibos: the way of a frame a module sends without awaiting an answer (types 1 and 6:
 * confirmations, advices) from its read to being taken for good, and the receipts that tell the
 * module so (quadro_intercom.h, INTERCOM_TIPO_RECIBO). The module keeps such a frame until its
 * receipt, hands it again a period after it was written while no receipt came, and all of them
 * when the driver returns after an end; the driver gives the receipt only once the frame is out
 * of reach of its own end: sent on a host connection whose bytes left (with batched sends, once
 * that connection's batch left), or held on disk (retidos.h); or once it can never go out (too
 * long for the driver or its connection, no room for its envelope, refused by the connection's
 * framing), named to the operator by whoever refused it: its module need not keep it. Until
 * then the frame is the driver's "frame in hand" or one of a connection's frames in flight; one
 * that does not reach the host goes to the hold, or, when the disk cannot take it, stays with its
 * module, which has had no receipt for it: never away.
 *
 * The receipts of one pass are gathered and sent at its end (EnviaRecibos), after the hold's
 * directory sync: one receipt frame per link for every INTERCOM_MAX_DIGESTOS_RECIBO digests, on
 * the driver link without waiting for room (ambiente_guarda.h), scrambled (bit 7, payload
 * scrambled) once the route's module scrambles, as the host answers to it are. A digest names the
 * frame as it was read from the module (before unscrambling).
 *
 * Repeats: the digests of the kept frames taken for good are remembered for twice the period
 * after which a module hands a frame again without its receipt (the installation's
 * "SegundosReenvioGuardados", read as the modules read it: guardados_canal.h), by time on the
 * process clock (qd_relogio), however many frames are taken meanwhile; a digest seen again is
 * remembered anew from then, as its module may hand it again a period later. Those held on disk
 * are known to the hold. A frame read again with such a digest is a frame the module handed again
 * because it did not see the receipt (lost on its way, given just before an end of the module or
 * of the driver, or the module took the driver's return for an end): it gets its receipt again
 * and goes no further, so the host does not get it twice from this driver's lifetime. What is
 * remembered is forgotten as its time passes, at the next frame taken or read.
 *
 * Used from the driver's main thread only. */
#ifndef LINKOR_RECIBOS_H
#define LINKOR_RECIBOS_H

#include <stdint.h>

#include "retidos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What became of a kept frame read from a module's ring. */
#define RECIBO_EM_MAOS 0   /* it is the frame in hand */
#define RECIBO_REPETIDO 1  /* taken for good before: its receipt goes again, the frame no further */

/* Forgets the frames taken, in hand and in flight, and the receipts not yet sent, and reads the
 * modules' resend period, which sets how long a frame taken is remembered (a driver's start). */
void IniciaRecibos(void);

/* A kept frame read on route `rota` from link `link` (the whole frame as read): RECIBO_*. */
int RecebeGuardado(int rota, int link, const uint8_t *quadro, uint32_t tamanho);
/* A frame taken out of the hold: the frame in hand. */
void RecebeRetido(const RetidoTirado *tirado);
/* 1 while a kept frame is in hand. */
int GuardadoEmMaos(void);

/* The frame in hand went into connection `conexao`'s sends: taken once FimEnvioConexao says its
 * bytes left. No kept frame in hand: nothing. */
void GuardadoSaiu(int conexao);
/* The frame in hand reached the host (a send that is final at once): taken for good. */
void GuardadoTomado(void);
/* The frame in hand did not reach the host: held for the next connection (from the hold: back
 * in its place), waiting RETIDOS_ESPERA_S when `adia`; one the disk cannot take stays with its
 * module (no receipt). */
void GuardadoNaoSaiu(int adia);
/* The frame in hand can never go out (the caller named it to the operator): dropped, from the
 * hold too, and taken for good: its receipt is due, and a repeat of it gets its receipt again
 * and goes no further. */
void GuardadoDescartado(void);
/* The sends of connection `conexao` left (`enviado` 1) or failed: its frames in flight are taken
 * for good, or held for the next connection. */
void FimEnvioConexao(int conexao, int enviado);

/* A kept frame read while no connection can take it: held (its receipt due once on disk), or,
 * a repeat, its receipt due again. */
void RetemGuardado(int rota, int link, const uint8_t *quadro, uint32_t tamanho);

/* End of a pass: the hold's directory synced, then the receipts gathered. */
void EnviaRecibos(void);

#ifdef __cplusplus
}
#endif

#endif
