/* tlv: the framework's BER-TLV helpers for chip-card data.
 *
 * Every operation comes in two forms over the same data: the binary form (a buffer and its size
 * in bytes) and the hex form (a NUL-terminated text of hexadecimal digit pairs, positions and
 * lengths counted in characters). Tags have one or two bytes (a first byte whose low five bits
 * are all set announces a second one). Which tags are templates (searched inside) and how a
 * value is written is decided by the EMV data dictionary below, never by the tag's constructed
 * bit. Malformed input is never refused as a whole: reading goes on at the next position.
 *
 * Operations that grow their input (renaming to a longer tag, appending to a tag list, building
 * an element) write past the current end: the caller gives a buffer with room for it. */
#ifndef BASICO_TLV_H
#define BASICO_TLV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value classes of the dictionary. */
#define TLV_CLASSE_OUTRA 0
#define TLV_CLASSE_TEXTO 1      /* given as characters */
#define TLV_CLASSE_BINARIO 2    /* given as hex */
#define TLV_CLASSE_NUMERICO 3   /* decimal digits */
#define TLV_CLASSE_COMPRIMIDO 4 /* compressed numeric, given as hex */
#define TLV_CLASSE_TEMPLATE 5   /* searches and walks go inside */
#define TLV_CLASSE_HEX 6        /* given as hex */

/* Fixed value length in bytes of a tag, -1 when variable. */
int TamanhoFixoTagEmv(uint32_t tag);
/* Value class of a tag (0 when not in the dictionary). */
int FormatoTagEmv(uint32_t tag);

/* A found element, in units (bytes or characters). */
typedef struct ElementoTlv {
  uint32_t tamanhoElemento; /* tag + length field + value */
  uint32_t tamanhoValor;
  uint32_t inicioElemento;
  uint32_t inicioValor;
} ElementoTlv;

/* Reads an element's tag at the start of the bytes (0 when nothing is there); the tag's size in
 * bytes through tamanhoTag when given. */
uint32_t LeTagTlv(const uint8_t *dados, uint32_t tamanho, uint32_t *tamanhoTag);
/* Appends the length field in hex ("%02X" below 128, "81%02X" below 256, "82%04X" up to 65535,
 * nothing above) to the NUL-terminated text; returns the characters appended. */
int FormataTamanhoTlv(char *saida, uint32_t tamanho);

/* ---- Search ------------------------------------------------------------------------------- */

/* Start of the value of the first element with the tag (also inside templates), or null with
 * *tamanhoValor 0. */
uint8_t *BuscaTagTlv(uint8_t *dados, uint32_t tamanho, uint32_t tag, uint32_t *tamanhoValor);
char *BuscaTagTlvHex(char *texto, uint32_t tag, uint32_t *tamanhoValor);
/* The same over the first `tamanho` characters of the text (no NUL needed), for a caller that
 * already knows its length. */
char *BuscaTagTlvHexTamanho(char *texto, uint32_t tamanho, uint32_t tag, uint32_t *tamanhoValor);
/* Start of the whole element (tag included), or null with *tamanhoElemento 0. */
uint8_t *ProcuraElementoTlv(uint8_t *dados, uint32_t tamanho, uint32_t tag,
                            uint32_t *tamanhoElemento);
/* The element record: 0, -1 for empty input, -2 absent. */
int LocalizaTagTlv(const uint8_t *dados, uint32_t tamanho, uint32_t tag, ElementoTlv *elemento);
int LocalizaTagTlvHex(const char *texto, uint32_t tag, ElementoTlv *elemento);

/* ---- Changes ------------------------------------------------------------------------------ */

/* Renames the first element with the old tag: 0; -3 when the tags are of different classes;
 * -1 empty input; -2 absent. A longer new tag needs one or two more units of room. */
int TrocaTagTlv(uint8_t *dados, uint32_t tamanho, uint32_t tagAntiga, uint32_t tagNova,
                uint32_t *novoTamanho);
int TrocaTagTlvHex(char *texto, uint32_t tagAntiga, uint32_t tagNova);
/* Removes the first element with the tag: 0; -1 empty input; -2 absent. */
int RemoveTagTlv(uint8_t *dados, uint32_t tamanho, uint32_t tag, uint32_t *novoTamanho);
int RemoveTagTlvHex(char *texto, uint32_t tag);
/* Removes every element of the outer level whose value is empty: 0; -1 empty input. */
int RemoveTagsVaziosTlv(uint8_t *dados, uint32_t tamanho, uint32_t *novoTamanho);
int RemoveTagsVaziosTlvHex(char *texto);

/* ---- Tag lists (bare tags, as in data object lists) -------------------------------------- */

/* 1 present, 0 absent. */
int ExisteTagLista(const uint8_t *lista, uint32_t tamanho, uint32_t tag);
int ExisteTagListaHex(const char *lista, uint32_t tag);
/* Appends the tag: 0; -1 when present and repeats are not allowed. */
int IncluiTagLista(uint8_t *lista, uint32_t tamanho, uint32_t tag, int permiteRepetido,
                   uint32_t *novoTamanho);
int IncluiTagListaHex(char *lista, uint32_t tag, int permiteRepetido);
/* Keeps each tag's first occurrence; returns the number of tags removed. */
int RemoveTagsRepetidosLista(uint8_t *lista, uint32_t tamanho, uint32_t *novoTamanho);
int RemoveTagsRepetidosListaHex(char *lista);
/* Removes every occurrence: 0 removed; -2 absent; -1 empty input. */
int RemoveTagLista(uint8_t *lista, uint32_t tamanho, uint32_t tag, uint32_t *novoTamanho);
int RemoveTagListaHex(char *lista, uint32_t tag);

/* ---- Walk --------------------------------------------------------------------------------- */

/* Called for every primitive element in order (templates are entered): value length in units
 * and the value's start; non-zero stops the walk. */
typedef int (*PERCORRE_TLV_FN)(void *usuario, uint32_t tag, uint32_t tamanhoValor,
                               const void *valor);
/* 0; -3 when the function answered non-zero; -1 null input or function. */
int PercorreTlv(const uint8_t *dados, uint32_t tamanho, PERCORRE_TLV_FN funcao, void *usuario);
int PercorreTlvHex(const char *texto, PERCORRE_TLV_FN funcao, void *usuario);
/* The same over the first `tamanho` characters of the text (no NUL needed). */
int PercorreTlvHexTamanho(const char *texto, uint32_t tamanho, PERCORRE_TLV_FN funcao,
                          void *usuario);

/* The same walk calling the function only for the primitive elements whose tag is one of the
 * `quantidadeTags` listed (at most 8; -1 for more): a walk that looks for a few tags pays no
 * call for every element. */
int PercorreTlvHexTags(const char *texto, uint32_t tamanho, const uint32_t *tags,
                       uint32_t quantidadeTags, PERCORRE_TLV_FN funcao, void *usuario);

/* ---- Building ----------------------------------------------------------------------------- */

/* Appends one element in hex form to the NUL-terminated output; returns the output. The value
 * is characters (class 1), decimal digits (class 3) or hex (the others; for tag 57 the first
 * '=' becomes 'D'); an odd hex count is completed with 'F'. fixo is the value's length in
 * bytes, or -1. A null value counts as empty. */
char *MontaTlv(char *saida, uint32_t tag, int classe, int fixo, const char *valor);
/* The same with class and fixed length from the dictionary. */
char *MontaTlvEmv(char *saida, uint32_t tag, const char *valor);

/* ---- Bytes and characters ----------------------------------------------------------------- */

/* Bit n from the most significant bit of byte 0; padrao outside the bytes. */
int TestaBitMsb(const uint8_t *bytes, uint32_t tamanho, uint32_t bit, int padrao);
/* Bit n from the least significant bit of each byte; -1 for null bytes or outside them. */
int TestaBitLsb(const uint8_t *bytes, uint32_t tamanho, uint32_t bit);
/* 2 x count upper-case hex digits, no NUL. */
void BytesParaHex(char *saida, const uint8_t *bytes, uint32_t quantidade);
/* count bytes from 2 x count digits (either case, other characters as 0); in place allowed. */
void HexParaBytes(uint8_t *saida, const char *texto, uint32_t quantidade);
/* Two characters, no NUL: 0-99 decimal, 100-1035 as number + 260 in base 36 (A0..ZZ). 1, or 0
 * outside 0-1035. */
int FormataNumero2Car(int numero, char *saida);
/* The same followed by a NUL. */
int FormataNumero2CarTexto(int numero, char *saida);
/* The inverse: 1 with the number, 0 when the two characters do not parse. */
int LeNumero2Car(const char *texto, int *numero);
/* 1 for '0'-'9', 'A'-'Z', 'a'-'z'. */
int EhAlfanumerico(int caractere);

#ifdef __cplusplus
}
#endif

#endif
