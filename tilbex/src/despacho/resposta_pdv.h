/* resposta_pdv: the manager's own answers to a PDV.
 *
 *  - RespondePdvTexto / RespondePdvTextoS1: a refusal or a notice, written over the request in
 *    its own buffer: a display item 'D' with the text and a result item 'H' of 85 bytes
 *    beginning with a two-letter code;
 *  - RespondePdvItens: an answer of a few given items, built in a block sized from them;
 *  - EnviaRespostaServico: the way out of those answers, for an answer a service built itself.
 *
 * Answers to a PDV that spoke the old 22-byte header are converted back first
 * (ConverteRespostaSlotAntigo, saida_pdv.h), and the result fields of the 'H' item are kept in
 * the slot for its later confirmations. An answer to a PDV
 * (not to a re-entry queue) is protected with the slot's protection flags. The ready answer
 * goes out with EnviaRespostaPdv (saida_pdv.h), where the slot's request came from.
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

/* Sends an answer a service built itself: `buffer` holds the 16-bit length word and the PDV
 * message (header with the result in tipo_msg and the data length of its items, then the
 * items), `total` bytes in a block of `capacidade` bytes. Disabled item types are dropped, the
 * answer is converted for an old-layout PDV, written to the audit trail (record 49), protected
 * unless the slot says not, and handed to EnviaRespostaPdv. The block's content is used up
 * (changed in place) when it has room for what the protection adds (RESPOSTA_FOLGA_ENVIO
 * beyond `total`); otherwise the answer moves to a block of its own and `buffer` is left as
 * it was. The caller keeps the block and frees it. EINVAL for a null argument, a buffer
 * shorter than the header or past `capacidade`, a message the protection would take past the
 * 16-bit length, or a data length that is not the items' bytes; ENOMEM; else the result of
 * EnviaRespostaPdv. */
int EnviaRespostaServico(RegPdv *pdv, uint8_t *buffer, uint32_t total, size_t capacidade);
/* The same with the answer's audit record written as `evento` instead of 49. */
int EnviaRespostaServicoEvento(RegPdv *pdv, uint8_t *buffer, uint32_t total, size_t capacidade,
                               int evento);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_RESPOSTA_PDV_H */
