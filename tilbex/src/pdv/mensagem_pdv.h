/* mensagem_pdv: the PDV message as the manager reads and writes it: header tests, the request
 * field walker, reply items, and the conversions to and from the old 22-byte header.
 * The byte layout itself is pdv_layout.h, shared with the module side. */
#ifndef TILBEX_MENSAGEM_PDV_H
#define TILBEX_MENSAGEM_PDV_H

#include <stddef.h>
#include <stdint.h>

#include "pdv_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Header ------------------------------------------------------------------------------- */

/* 1 when the version word, read as a signed 16-bit number, is 0x0400 or more (refused as an
 * invalid message); 0 otherwise (also for 0x8000 and above, which read as negative). */
int VersaoPdvRecusada(const HeaderPdv *h);

/* 1 when the message carries a card field: message type 1 or 2 and a transaction code whose
 * class (high nibble) is none of 0x0_, 0x4_, 0x5_, 0x6_ and 0xF_. */
int TemCampoCartao(const HeaderPdv *h);

/* Data-length correction after receiving `tamanho` bytes of message: a data length above
 * tamanho - 30 becomes tamanho - 30. Returns the data length so left; a message shorter than the
 * header is not touched (0). */
uint16_t CorrigeTamanhoDados(uint8_t *msg, int32_t tamanho);

/* Data bytes actually present: the header's data length, at most tamanho - 30 (0 for a message
 * shorter than the header). */
size_t TamanhoDadosPresentes(const uint8_t *msg, int32_t tamanho);

/* PDV number of a terminal code of 8 characters: the decimal value of its leading digits (after
 * blanks), or, when that is 0, of the digits leading its last 6 characters. 00000123 and
 * AB000123 give 123, ABCDEFGH gives 0. */
int32_t NumeroPdvTerminal(const char terminal[PDV_TAM_TERMINAL]);

/* The value of `tamanho` bytes as atoi reads them (leading blanks and tabs, a sign, digits up to
 * the first other byte), kept small: only the first nine significant digits count. */
int32_t ValorInteiroPdv(const char *texto, size_t tamanho);

/* ---- Request fields ------------------------------------------------------------------------ */

/* One NUL-terminated field of a request's data area (not terminated when it runs to the end of
 * the data). */
typedef struct CampoPdv {
  const char *texto;
  size_t tamanho; /* without its NUL */
} CampoPdv;

/* The field at *pos of a data area of `tam` bytes: 1 with *campo filled and *pos moved past the
 * field's NUL (or to the end); 0 when *pos is at or past the end. */
int ProximoCampoPdv(const uint8_t *dados, size_t tam, size_t *pos, CampoPdv *campo);

/* Field number n (counted from 1) of the data present in a message of `tamanho` bytes: 1 with
 * *campo, 0 when the data ends before it. */
int ObtemCampoPdv(const uint8_t *msg, int32_t tamanho, int n, CampoPdv *campo);

/* ---- Reply items -------------------------------------------------------------------------- */

/* Writes one item of `tipo` with `tam` data bytes at `destino` (short form for at most 254 data
 * bytes of a type other than 'X', else the long form). Returns the bytes written; 0 when they do
 * not fit `espaco` or the data is too long for a 16-bit length (nothing written). */
size_t EscreveItemPdv(uint8_t *destino, size_t espaco, uint8_t tipo, const void *dados,
                      size_t tam);

/* The first item of `tipo` in a reply data area ('X' finds the first long item); 1 with *info,
 * 0 when there is none before the end or before a malformed item. */
int ProcuraItemPdv(const uint8_t *dados, size_t tam, uint8_t tipo, ItemPdvInfo *info);

/* Appends one item to a reply buffer laid out as the 16-bit leading word (total - 2), the
 * 30-byte header and the items, whose total length is *total and whose block holds
 * `capacidade` bytes. Adds the item's size to the header's data length and to *total and
 * rewrites the leading word. When the block is too small, the reply first moves into a new
 * zero-filled block of capacidade + item size + 128 bytes (AlocaMemoria) and the old block is
 * wiped and freed (LiberaMemoria); *buffer then names the new block. Returns the block's size;
 * when the allocation fails, or the item would not fit the 16-bit lengths, the reply is left
 * unchanged and `capacidade` is returned. */
size_t IncluiItemPdv(uint8_t **buffer, uint32_t *total, size_t capacidade, uint8_t tipo,
                     const void *dados, size_t tam);

/* IncluiItemPdv of one item whose data is `tam1` bytes of `dados1` followed by `tam2` bytes of
 * `dados2` (either part may be empty): the same item as one part of the joined data. */
size_t IncluiItemPdvPartes(uint8_t **buffer, uint32_t *total, size_t capacidade, uint8_t tipo,
                           const void *dados1, size_t tam1, const void *dados2, size_t tam2);

/* ---- Old header --------------------------------------------------------------------------- */

/* What a PDV slot keeps for a PDV that speaks the old header. */
typedef struct FormatoAntigoPdv {
  uint16_t versao_recebida; /* the request's version word as it came */
  uint8_t campos_h[18];     /* 'H' data bytes 2-5, 6-11, 77-82 and 83-84 of the last reply */
} FormatoAntigoPdv;

/* Converts a request of the old layout into the current one, in place: 1 when converted (the
 * length grows by 8; the buffer must have room for it), 0 when the message is left unchanged.
 * *versao_recebida always receives the version word as it came (0 for a message too short to
 * hold one). A message is old when its terminal bytes 4-11 are all ASCII letters or digits,
 * its version word is neither 0x0205 nor 0x0300, it has at least 22 bytes, and either it is
 * shorter than 30 bytes or bytes 20-27 are neither all letters or digits nor "********". The
 * data moves from byte 22 to byte 30, the data length takes the old value of bytes 20-21, the
 * merchant becomes "00000000", and the version word becomes 0x0205 when it was 0x0105, else
 * 0x0200. */
int ConverteRequisicaoFormatoAntigo(uint8_t *msg, int32_t *tamanho, uint16_t *versao_recebida);

/* Converts a reply back to the old layout for a PDV that sent the old header: the first 'H'
 * item's data bytes 2-5, 6-11, 77-82 and 83-84 go into slot->campos_h (bytes the item lacks are
 * 0); bytes 20-21 take the data length, the data moves from byte 30 to byte 22, the length
 * shrinks by 8 and the version word becomes slot->versao_recebida. A message shorter than the
 * header is left unchanged. */
void ConverteRespostaFormatoAntigo(uint8_t *resposta, int32_t *tamanho, FormatoAntigoPdv *slot);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_MENSAGEM_PDV_H */
