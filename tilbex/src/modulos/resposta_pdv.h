/* resposta_pdv: the manager's own answers to a PDV and the last step of every answer.
 *
 *  - RespondePdvTexto / RespondePdvTextoS1: a refusal or a notice, written over the request in
 *    its own buffer: a display item 'D' with the text and a result item 'H' of 85 bytes
 *    beginning with a two-letter code;
 *  - RespondePdvItens: an answer of a few given items, built in a block sized from them;
 *  - EnviaRespostaPdv: hands a ready answer to where the request came from: the re-entry
 *    queue of the module that re-entered it, an answer file in the request-file exchange, or
 *    the PDV's TCP connection (through the connection registry, in pieces when configured).
 *
 * Answers to a PDV that spoke the old 22-byte header are converted back first, and the result
 * fields of the 'H' item are kept in the slot for its later confirmations. An answer to a PDV
 * (not to a re-entry queue) is protected with the slot's protection flags.
 *
 * The callers hold the slot-table semaphore (the audit record of the answer is written under
 * it). Results: 0 when the answer was handed over; otherwise an errno value and nothing, or
 * only part of a TCP answer, went out. */
#ifndef TILBEX_RESPOSTA_PDV_H
#define TILBEX_RESPOSTA_PDV_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the 'H' item's data and of what RespondePdvTexto adds after the text item. */
#define RESPOSTA_TAM_DADOS_H 85
#define RESPOSTA_TAM_FIXO_TEXTO 89   /* 'D' item head (2) + 'H' item (87) */
#define RESPOSTA_MAX_TEXTO 254       /* longest display text of a short 'D' item */

/* Room a send buffer needs beyond [length word][message]: the protection's growth and the
 * concentrator header that replaces the length word on NAC ports. */
#define RESPOSTA_FOLGA_ENVIO 34

/* Answers the request R (the PDV message at `requisicao`, in a buffer of `capacidade` bytes)
 * with result `resultado` (the reply's tipo_msg), a 'D' item with `texto` and an 'H' item
 * whose 85 data bytes are the two characters of `codigo` and 83 zero bytes; the data length
 * becomes strlen(texto) + 89. R's data area is overwritten (its header is kept), so the buffer
 * must hold 30 + strlen(texto) + 89 bytes: when it does not, nothing is written, a trace goes
 * to the console and ERANGE is returned. EINVAL for a null argument or a text longer than 254
 * characters; ENOMEM when the send buffer cannot be had; else the result of EnviaRespostaPdv. */
int RespondePdvTexto(uint8_t *requisicao, int32_t capacidade, RegPdv *pdv, int resultado,
                     const char *codigo, const char *texto);

/* RespondePdvTexto with the code "S1". */
int RespondePdvTextoS1(uint8_t *requisicao, int32_t capacidade, RegPdv *pdv, int resultado,
                       const char *texto);

/* Answers with R's 30-byte header (result `resultado` as tipo_msg) and `quantidade` items given
 * as that many triples of arguments: (int type character, const void *data, int length). Each
 * item takes the short form up to 254 data bytes, the long form above. Disabled item types are
 * dropped. R is only read (at least its 30 header bytes). EINVAL for a null argument, a
 * negative count or length, or items that do not fit a PDV message; ENOMEM; else the result of
 * EnviaRespostaPdv. */
int RespondePdvItens(int resultado, const uint8_t *requisicao, RegPdv *pdv, int quantidade, ...);

/* Sends a ready answer. `buffer` holds `total` bytes: a 16-bit little-endian length word
 * (total - 2) and the PDV message, already protected when it goes to a PDV; the block has
 * `capacidade` bytes (at least total + 7 for a NAC or MegaNAC port, whose header replaces the
 * length word).
 *  1. The slot's re-entry network above 0: the message goes to that module's re-entry reply
 *     queue (EnviaMsgMorvoReentrada): 0, or EIO when it was not written.
 *  2. Request-file exchange: the buffer becomes the answer file of the slot's PDV number,
 *     through the installed writer: 0, or EIO when it could not be written whole.
 *  3. The slot's socket 0 or below: nothing is sent, ENOTCONN.
 *  4. TCP: pieces of TamanhoMaximoFragmento bytes (the whole when 0), IntervaloEntreFragmentos
 *     milliseconds apart, through the connection registry; the first piece that does not go out
 *     whole ends the sending (ECONNRESET; the PDV would otherwise get a broken stream).
 *     ENOTCONN when the connection is no longer the slot's. A sending that took 3 seconds or
 *     more is written to the audit trail (event 84).
 * ERANGE when the block has no room for the NAC header; EINVAL for bad arguments. */
int EnviaRespostaPdv(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

/* The writer of an answer file of the request-file exchange (GravaArquivoResposta has this
 * shape): the bytes written, 0 when the answer could not be written whole. */
typedef int32_t (*TLX_GRAVA_ARQUIVO_RESPOSTA_FN)(const RegPdv *pdv, const uint8_t *buffer,
                                                 int32_t total);
/* Installs the writer EnviaRespostaPdv hands an answer to in exchange modes 1 and 2 (null: none,
 * and such an answer ends in EIO). The start-up installs GravaArquivoResposta; the exchange
 * lives above the reply path. */
void DefineGravaArquivoResposta(TLX_GRAVA_ARQUIVO_RESPOSTA_FN grava);

/* For a slot that marks the old layout: converts the reply message (`*tamanho` bytes) back to
 * the 22-byte header and keeps its 'H' result fields in the slot (area_h, and the 4, 6 and 2
 * bytes of H data 2-5, 77-82, 83-84 that a later confirmation without data carries). Nothing
 * for a slot in the current layout. Every answer to a PDV goes through this before it is
 * protected. */
void ConverteRespostaSlotAntigo(uint8_t *mensagem, int32_t *tamanho, RegPdv *pdv);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_RESPOSTA_PDV_H */
