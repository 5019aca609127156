/* iso_le: the reader. The bitmaps are taken from their hexadecimal text, each field present is
 * located by the same formats the writer follows (pointer and length per bit, nothing copied),
 * and a reader row (MTI, handler, (bit, parser) pairs) hands the fields to their parsers.
 * Nothing is read beyond the message: a short message, a length prefix past its end or not all
 * digits, or a field above its maximum fails the read. */
#ifndef ISO8583_ISO_LE_H
#define ISO8583_ISO_LE_H

#include <stddef.h>
#include <stdint.h>

#include "iso_formato.h"
#include "iso_monta.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IsoCampoLido {
  const char *dados; /* after the length prefix; null when the bit is absent */
  uint16_t tamanho;  /* characters */
} IsoCampoLido;

typedef struct IsoLeitura {
  char mti[5];
  char cabecalho[3];         /* the header in front of the MTI (ISO_LE_CABECALHO) */
  uint8_t tamanhoCabecalho;  /* 0 or 3 */
  uint8_t bitmap[16];
  uint8_t bytesBitmap;           /* 8 or 16 */
  IsoCampoLido campos[ISO_BITS + 1]; /* by bit number; entry 0 unused */
  const char *textoErro;         /* "CAMPO INDEFINIDO" or "TAMANHO ERRADO" when a read fails */
  uint8_t bitErro;
} IsoLeitura;

/* Locates every field the bitmap announces in the text after the bitmaps (`espaco` characters;
 * a negative space fails). Clears the index first. 1 when every field was located, else 0 with
 * the text and the bit in *leitura. */
int le_campos_bitmap(const IsoLayout *layout, IsoLeitura *leitura, const char *campos,
                     int32_t espaco);

/* MTI, bitmaps (the secondary when bit 1 is set) and fields of a message: 0, or
 * ISO_TAMANHO_ERRADO for a message shorter than its MTI and bitmaps or a field that cannot be
 * located, ISO_DADOS_INCONSISTENTES for a bitmap that is not hexadecimal text. */
int IsoLeMensagem(const IsoLayout *layout, const char *mensagem, uint32_t tamanho,
                  IsoLeitura *leitura);

/* Options of IsoLeMensagemOpcoes. */
/* The MTI is at byte 0 when the first three bytes are digits, ASCII or EBCDIC (0xF0-0xF9,
 * read by their low six bits into the MTI); otherwise those three bytes are a header and the
 * MTI starts at byte 3. */
#define ISO_LE_CABECALHO 1u
/* The bitmap's last bit is not located: bit 64 of a primary bitmap alone, else bit 128. */
#define ISO_LE_SEM_ULTIMO_BIT 2u

/* IsoLeMensagem with options (ISO_LE_ flags, or 0 for IsoLeMensagem's reading). The header
 * counts against the message's length like the rest: nothing is read past `tamanho`. */
int IsoLeMensagemOpcoes(const IsoLayout *layout, const char *mensagem, uint32_t tamanho,
                        unsigned opcoes, IsoLeitura *leitura);

typedef void (*IsoLeitorCampo)(void *contexto, const char *dados, uint16_t tamanho);
typedef void (*IsoTratadorResposta)(void *contexto);

typedef struct IsoParLeitura {
  uint8_t bit;
  IsoLeitorCampo leitor; /* null: a bit the peer sends that nothing reads */
} IsoParLeitura;

typedef struct IsoLinhaLeitura {
  char mti[5];
  IsoTratadorResposta tratador;
  IsoParLeitura pares[ISO_MAX_PARES]; /* ascending, ended by bit 0 */
} IsoLinhaLeitura;

const IsoLinhaLeitura *IsoProcuraLinhaLeitura(const IsoLinhaLeitura *linhas, size_t quantidade,
                                              const char *mti);
/* For each bit present, in ascending order, the row's parser for it; then the row's handler. */
void IsoDespachaLeitura(const IsoLinhaLeitura *linha, const IsoLeitura *leitura, void *contexto);

#ifdef __cplusplus
}
#endif

#endif
