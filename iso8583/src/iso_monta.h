/* iso_monta: the writer. A message type is a row of (bit, value builder) pairs; one walk writes
 * the MTI, reserves the bitmaps, calls each builder, and writes the bitmaps as upper-case
 * hexadecimal text last. Builders only give values: MontaCampoTipado shapes them by the bit's
 * format. Every write checks the room left first, so a build never passes its buffer. */
#ifndef ISO8583_ISO_MONTA_H
#define ISO8583_ISO_MONTA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "iso_formato.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISO_MAX_PARES 65     /* up to 64 bits and the ending bit 0 */
#define ISO_MAX_MARCADORES 8 /* positions a layout's builders publish for the caller */
#define ISO_MAX_PEDACOS 4    /* pieces of one value written at once */

typedef struct IsoMontagem IsoMontagem;

/* A bit's builder: the index of the bit's format (bit - 1); 0 or a status. */
typedef int (*IsoConstrutor)(IsoMontagem *m, uint8_t indice);
/* Receives each span of card data to hide when the message is recorded. */
typedef void (*IsoGanchoMascara)(void *contexto, const char *inicioMensagem, const char *campo,
                                 uint16_t tamanho);
/* A layout's rule for a class, called after a field of that class is written with the value as
 * it went out (a track: without its sentinels). */
typedef void (*IsoGanchoClasse)(IsoMontagem *m, uint8_t indice, const char *valor,
                                uint32_t tamanho);

typedef struct IsoPar {
  uint8_t bit;
  IsoConstrutor construtor;
  /* 1: the builder takes the next of the request strings (IsoMontagem's textos) as its
   * argument. Rows written as {bit, builder} leave it 0. */
  uint8_t tomaTexto = 0;
} IsoPar;

typedef struct IsoLinha {
  uint8_t codigo; /* 0: found by its MTI only */
  char mti[5];
  IsoPar pares[ISO_MAX_PARES]; /* ascending bits, ended by bit 0 */
} IsoLinha;

/* One build. The caller fills layout, output, room, hooks and context (IsoIniciaMontagem);
 * the walk fills the rest. */
struct IsoMontagem {
  const IsoLayout *layout;
  char *saida;
  uint32_t capacidade;
  uint32_t tamanho; /* bytes written so far */
  uint8_t bitmap[16];
  uint8_t secundario;
  char *marcadores[ISO_MAX_MARCADORES];
  IsoGanchoMascara mascara;
  void *contextoMascara;
  IsoGanchoClasse ganchoClasse[ISO_CLASSE_Z + 1];
  void *contexto; /* the layout's own data for its builders */
  /* The first failure: its status, its text ("CAMPO INDEFINIDO", "DADOS INCONSISTENTES",
   * "TAMANHO ERRADO"), the bit and the offending value. */
  int status;
  const char *textoErro;
  uint8_t bitErro;
  const char *dadosErro;
  uint32_t tamanhoDadosErro;
  /* A track (class z) also ends at the byte 0x04, not only at '?'. */
  uint8_t trilhaTerminaEmEot;
  /* The request strings, one NUL-ended string each, that the row's flagged fields take in
   * turn (tamanhoTextos bytes; none when null). cursorTextos counts the bytes taken, each
   * string with its NUL: IsoIniciaMontagem clears it, so the walk starts at the first string,
   * and the walk leaves it where it ended. A flagged field's builder finds its string in
   * `argumento` (null for the others). */
  const char *textos;
  uint32_t tamanhoTextos;
  uint32_t cursorTextos;
  const char *argumento;
};

/* Clears the record and sets layout, output and room. */
void IsoIniciaMontagem(IsoMontagem *m, const IsoLayout *layout, char *saida, uint32_t capacidade);

/* Writes the row's message: 0 and m->tamanho, or the first failing status (a partial buffer
 * that the caller discards). Bit 1 reserves the secondary bitmap; confirmation-like rows
 * without it carry the primary bitmap only. A flagged field with no NUL-ended string left in
 * the request strings fails with 5 ("DADOS INCONSISTENTES"). */
int IsoMontaLinha(IsoMontagem *m, const IsoLinha *linha);

/* The typed writer: the value (characters; bytes for a hexadecimal format) shaped by the format
 * of the bit at `indice`. 3 undefined bit, 5 a character the class refuses (or an odd count of
 * hexadecimal text where the prefix counts bytes), 6 too long or no room. */
int MontaCampoTipado(IsoMontagem *m, const void *dados, uint32_t tamanho, uint8_t indice);

/* One piece of a value written in pieces. */
typedef struct IsoPedaco {
  const void *dados;
  uint32_t tamanho;
} IsoPedaco;

/* The typed writer for a value in up to ISO_MAX_PEDACOS pieces, written as their concatenation
 * (so a builder need not assemble it first); the same statuses. A failure of a value in more
 * than one piece shows none of it, and a class hook then sees the field's characters as they
 * stand in the message. */
int MontaCampoPedacos(IsoMontagem *m, const IsoPedaco *pedacos, uint32_t quantidade,
                      uint8_t indice);

/* A builder that does not send its bit: clears it again; 0. */
int IsoDescartaCampo(IsoMontagem *m, uint8_t indice);
/* Where the next field starts. */
char *IsoPosicaoEscrita(const IsoMontagem *m);
/* Hands a span of the message to the mask hook. */
void IsoMascaraCampo(IsoMontagem *m, const char *campo, uint16_t tamanho);
/* Records a builder's own failure (status and text) when none is recorded; returns the
 * status. */
int IsoFalha(IsoMontagem *m, int status, const char *texto, uint8_t bit, const char *dados,
             uint32_t tamanho);

/* memcpy for the few characters most fields and their pieces have, without a library call: up
 * to sixteen as two overlapping pieces of eight or four, or one at a time. */
static inline void IsoCopiaCurta(char *destino, const void *origem, uint32_t n) {
  const unsigned char *de = (const unsigned char *)origem;
  if (n > 16) {
    memcpy(destino, de, n);
  } else if (n >= 8) {
    uint64_t inicio, fim;
    memcpy(&inicio, de, 8);
    memcpy(&fim, de + n - 8, 8);
    memcpy(destino, &inicio, 8);
    memcpy(destino + n - 8, &fim, 8);
  } else if (n >= 4) {
    uint32_t inicio, fim;
    memcpy(&inicio, de, 4);
    memcpy(&fim, de + n - 4, 4);
    memcpy(destino, &inicio, 4);
    memcpy(destino + n - 4, &fim, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) destino[i] = (char)de[i];
  }
}

/* memset for the few characters most fields pad, without a library call (as IsoCopiaCurta). */
static inline void IsoPreencheCurto(char *destino, char c, uint32_t n) {
  if (n > 16) {
    memset(destino, c, n);
    return;
  }
  const uint64_t oito = 0x0101010101010101ull * (unsigned char)c;
  if (n >= 8) {
    memcpy(destino, &oito, 8);
    memcpy(destino + n - 8, &oito, 8);
  } else if (n >= 4) {
    const uint32_t quatro = (uint32_t)oito;
    memcpy(destino, &quatro, 4);
    memcpy(destino + n - 4, &quatro, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) destino[i] = c;
  }
}

/* The value's last `digitos` decimal digits, '0's in front (a length prefix, a fixed count). */
static inline void IsoEscreveDecimal(char *saida, uint32_t valor, unsigned digitos) {
  while (digitos-- > 0) {
    saida[digitos] = (char)('0' + valor % 10);
    valor /= 10;
  }
}

/* 1 when bit n (1 to 128) is set in the bitmap bytes. */
int IsoBitLigado(const uint8_t *bitmap, unsigned bit);

/* Row lookups: the first row with the code, or with the four MTI characters; null when none. */
const IsoLinha *IsoProcuraLinhaCodigo(const IsoLinha *linhas, size_t quantidade, uint8_t codigo);
const IsoLinha *IsoProcuraLinhaMti(const IsoLinha *linhas, size_t quantidade, const char *mti);

#ifdef __cplusplus
}

/* True when each row's bits are ascending and defined by the layout, for a static_assert. (A
 * missing builder is caught when the row is walked: function addresses are not constants in
 * every build.) */
template <size_t N>
consteval bool IsoLinhasValidas(const IsoLinha (&linhas)[N], const IsoLayout &layout) {
  for (const IsoLinha &linha : linhas) {
    int anterior = 0;
    for (const IsoPar &par : linha.pares) {
      if (par.bit == 0) break;
      if (par.bit <= anterior || par.bit > ISO_BITS) return false;
      if (layout.campos[par.bit - 1].classe == ISO_CLASSE_NENHUMA) return false;
      anterior = par.bit;
    }
  }
  return true;
}
#endif

#endif
