/* intercom: host messages of a driver-linked module over its driver link (libcomdrivers.h).
 *
 * envia_msg_host wraps a payload into a FrameIntercom and puts it on the send channel of the
 * module's network; RecebeMsgHostCfg takes the next frame from the receive channel. Both write
 * the message to the audit trace, the outgoing one with the audit mask list applied. Module
 * and driver switch a payload scrambler on between themselves: a plain type-127 frame from the
 * driver switches it on, any other plain frame off, a scrambled frame keeps it on (the
 * scrambler and the frame's layout: quadro_intercom.h). */
#ifndef BASICO_INTERCOM_H
#define BASICO_INTERCOM_H

#include <stdint.h>

#include "quadro_intercom.h"
#include "regioes_mascara.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame type of the driver's host messages to the module. */
#define INTERCOM_TIPO_MSG_HOST 127u

/* Options of RecebeMsgHostCfg. */
#define INTERCOM_RECEBE_AUDIT 0x1u      /* write the received frame to the audit trace */
#define INTERCOM_RECEBE_FRAME 0x2u      /* return the whole frame, not only its payload */
#define INTERCOM_RECEBE_SEM_ESPERA 0x4u /* take a frame already waiting, else return 0 at once */

/* Audit record kinds of the host messages. */
#define INTERCOM_AUDIT_ENVIO '3'
#define INTERCOM_AUDIT_RECEBIDA '4'

/* The module's own network number (the link its frames go to and come from). */
void DefineRedeIntercom(int16_t rede);

/* Builds the frame (type, 8 id bytes, payload), writes the plain payload to the audit trace
 * with the audit mask list, scrambles the payload while the switch is on and sends the frame.
 * Failures are traced ("Erro %d envio Host"); nothing is retried. */
void envia_msg_host(uint8_t tipo, const char *id, const void *dados, uint16_t tamanho);

/* Waits for the next frame (with option 4 takes only a frame already waiting, else returns 0
 * at once) and places its payload (or, with option 2, the whole frame) in the
 * buffer: the bytes placed; 0 without memory, and for a frame without payload unless the whole
 * frame is asked for. A frame longer than size + 9 (with option 2: longer than size) is dropped
 * inside the channel. With option 1
 * the received frame goes to the audit trace with every run of 13 or more digits kept to its
 * first 6 and last 4. */
uint16_t RecebeMsgHostCfg(void *buffer, uint16_t tamanho, uint32_t opcoes);
uint16_t RecebeMsgHost(void *buffer, uint16_t tamanho);        /* options 1 */
uint16_t RecebeMsgHostSemTrace(void *buffer, uint16_t tamanho); /* options 0 */

/* The audit mask list of the next outgoing host message (up to 16 spans; a list apart from the
 * PDV messages' own). The builder empties it when it starts a message, adds the card spans,
 * and shifts them when it puts a prefix in front of the message. */
void LimpaMascarasAudit(void);
void AdicionaMascaraAudit(const void *inicioMensagem, const void *campo, uint16_t tamanho);
void DeslocaMascarasAudit(const void *inicioAntigo, const void *inicioNovo);
/* A message held and sent after later builds keeps its own list: copied when it is held, made
 * the list again just before it is sent. */
void CopiaMascarasAudit(ListaRegioesMascara *copia);
void RestauraMascarasAudit(const ListaRegioesMascara *copia);

/* Writes received host data to the audit trace with the audit mask list (for a reader that
 * knows where the card fields are and reads with RecebeMsgHostSemTrace). */
void TraceMsgHostRecebida(const void *dados, uint16_t tamanho, const char *funcao,
                          const char *arquivo, int32_t linha);

/* Keeps at most the first 6 and last 4 digits of every run of 13 or more ASCII digits, the
 * others becoming '*'. */
void MascaraSequenciasDigitos(void *dados, uint32_t tamanho);

#ifdef __cplusplus
}
#endif

#endif
