/* compatibilidade_pdv: two checks the dispatcher runs on a request before it routes it.
 *
 *  - VerificaMensagemCompativel: the card data of a request must match the protection it came
 *    with: a clear card number only inside a protected message, track data never in the clear
 *    (only enciphered, "CripMorvo:"). A PDV that breaks the rule is cut off unanswered.
 *  - VerificaMorvoNdig: an installation may refuse the transaction codes 50 and 57 through the
 *    environment variable MORVO_NDIG.
 *
 * Both read the caller's message and keep no state: any thread may call them at any time. */
#ifndef TILBEX_COMPATIBILIDADE_PDV_H
#define TILBEX_COMPATIBILIDADE_PDV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the card field of a request holds. */
#define CAMPO_CARTAO_NADA 0     /* nothing to check (no card field, code without one) */
#define CAMPO_CARTAO_ABERTO 1   /* a clear card number */
#define CAMPO_CARTAO_TRILHA 2   /* track data ('=' or the byte 0x04) in the clear */
#define CAMPO_CARTAO_CIFRADO 3  /* enciphered card data ("CripMorvo:") */

#define PREFIXO_CARTAO_CIFRADO "CripMorvo:"
#define CAMPO_TPTERM_7 "TPTERM:7"

/* Protection flags that VerificaMensagemCompativel may raise: the reply then goes in the long
 * envelope (protecao_pdv.h PROT_FLAGS_LONGO). */
#define COMPAT_FLAGS_ELEVADOS 0x8000u

/* Classifies the card data of a request of `tamanho` bytes (CAMPO_CARTAO_*). The data looked at
 * is at most the header's data length and at most tamanho - 30. Version-3 requests skip their
 * two leading fields (the first is the network number). Transaction codes 0x10..0x3F find the
 * card in the field the built-in table gives (codes not in it: nothing); a field of at most 19
 * characters is a clear number, one holding '=' or 0x04 is track data, one starting
 * "CripMorvo:" (letters in either case) is enciphered, anything else a clear number. Code 0xF0
 * of a version-3 request for network 125 with a sub-function 42 to 46 has a rule of its own.
 * A message shorter than the header gives CAMPO_CARTAO_NADA. */
int ClassificaCampoCartao(const uint8_t *msg, int32_t tamanho);

/* 1 when the card data of the request matches the protection it arrived with (*flags, as
 * DecodificaMsgPdv reported it), 0 when the PDV must be cut off. Accepted at once: an envelope
 * (bit 0x80) of scheme 2 or more; a message type other than 1; a transaction code below 0x10,
 * of class 0x50 or 0xE0, or 245, 246, 253. Code 21 with flags exactly 1 and a field
 * "TPTERM:7": *flags becomes 0x8000 and the request is accepted. Otherwise by the card data: a
 * clear number only when the low four bits of *flags are not 0; track data never; enciphered
 * data and requests without card data always. A message shorter than the 30-byte header, or a
 * null argument, is refused. */
int VerificaMensagemCompativel(const uint8_t *msg, int32_t tamanho, uint32_t *flags);

#define MORVO_NDIG_VARIAVEL "MORVO_NDIG"

/* 0 (refuse) for message type 1 with transaction code 50 or 57 while the environment variable
 * MORVO_NDIG equals "OK" (letters in either case); 1 otherwise (also for a message too short to
 * carry a type and a code). */
int VerificaMorvoNdig(const uint8_t *msg, int32_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_COMPATIBILIDADE_PDV_H */
