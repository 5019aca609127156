/* Binding tables: how a record maps to XML elements or JSON members, and back.
 *
 * A table is an array of element descriptors ending with one whose kind is WS_ELEM_FIM. A group
 * (WS_ELEM_GRUPO ... WS_ELEM_FIM_GRUPO) is a nested record: the descriptors between its start
 * and its end have offsets inside that record. A wrapper (WS_ELEM_INVOLUCRO ...
 * WS_ELEM_FIM_INVOLUCRO) is an element without storage: its children keep the parent's offsets.
 *
 * Where a value lives (the "slot"): at `deslocamento` in the parent record for a single value;
 * for an array stored in place (WS_REPETE_LOCAL) value i sits at deslocamento + i * tamanho;
 * for an array through a pointer (WS_REPETE_PONTEIRO) the parent holds a pointer at
 * `deslocamento` to a block of values of `tamanho` bytes each, allocated and grown by the
 * readers. Arrays keep their count in an int32_t at `deslocContador`.
 *
 * A slot holds the value itself, or with WS_VALOR_PONTEIRO a pointer to it (the readers
 * allocate it; null means "not set"). Texts and bytes stored in place take `capacidade` bytes;
 * a pointer's `capacidade` is only a limit: 0 or more that many bytes, -1 none, another
 * negative v at most ~v bytes. Integers and booleans are int32_t. An optional int32_t length
 * per value sits at `deslocTamanhos` (for WS_REPETE_PONTEIRO a pointer to the readers' block
 * of lengths).
 *
 * Writers write a value only when it is set: a non-null pointer, an in-place text whose first
 * byte is not NUL (or whose length is above 0), an in-place integer or boolean always. A group
 * none of whose children wrote anything is left out.
 *
 * The readers expect the record zeroed (or freed by WS_LiberaEstrutura) before they fill it. */
#ifndef WS_LIGACAO_H
#define WS_LIGACAO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element kinds. */
#define WS_ELEM_FIM 0
#define WS_ELEM_SIMPLES 1       /* text value (escaped in XML) */
#define WS_ELEM_INTEIRO 2       /* integer written in decimal */
#define WS_ELEM_BINARIO 3       /* bytes written in base64 */
#define WS_ELEM_BOOLEANO 4      /* "true" / "false" */
#define WS_ELEM_GRUPO 5         /* start of a nested record */
#define WS_ELEM_FIM_GRUPO 6
#define WS_ELEM_INVOLUCRO 7     /* start of a wrapper element without storage */
#define WS_ELEM_FIM_INVOLUCRO 8

/* Value types; WS_VALOR_PONTEIRO may be added to any. */
#define WS_VALOR_ESTRUTURA 1
#define WS_VALOR_TEXTO 2
#define WS_VALOR_INT32 3
#define WS_VALOR_BYTES 4
#define WS_VALOR_BOOL 5
#define WS_VALOR_PONTEIRO 0x1000

/* Repetition forms. */
#define WS_REPETE_NAO 0
#define WS_REPETE_LOCAL 1
#define WS_REPETE_PONTEIRO 2

/* Capacity and maximum count "without limit". */
#define WS_SEM_LIMITE (-1)

typedef struct WS_ELEMENTO {
  const char *nome;       /* element or member name, written as it stands */
  int32_t tipo;           /* WS_ELEM_* */
  int32_t flags;          /* 1 for values and group starts, 0 for ends */
  int32_t deslocamento;   /* offset of the slot (or of the array pointer) in the parent */
  int32_t tipoValor;      /* WS_VALOR_*, optionally | WS_VALOR_PONTEIRO */
  int32_t tamanho;        /* size of one slot; for a group, of its record */
  int32_t deslocTamanhos; /* offset of the per-value lengths, -1 = none */
  int32_t capacidade;     /* see above */
  int32_t repeticao;      /* WS_REPETE_* */
  int32_t deslocContador; /* offset of the array count, -1 = none (single values) */
  int32_t maximo;         /* array maximum: 0 or more, -1 none, other negative v at most ~v */
} WS_ELEMENTO;

/* Called for every value set in a record; a nonzero answer ends the walk and is returned.
 * indice is the position in its array (0 for single values); valor points at the text, the
 * bytes or the int32_t; tamanho is the text's or bytes' length (4 for numbers). */
typedef int (*WS_FUNCAO_VALOR)(void *usuario, const WS_ELEMENTO *elemento, int32_t indice,
                               const void *valor, int32_t tamanho);

/* Walks every value set in the record, arrays and nested groups included, wrappers skipped.
 * 0, the function's nonzero answer, or a table or record error (3, 6, 20, 21). */
int WS_PercorreValores(const WS_ELEMENTO *tabela, const void *estrutura, WS_FUNCAO_VALOR funcao,
                       void *usuario);

/* Frees every value and array the readers allocated in the record and zeroes their slots and
 * counts. 0, or 3 for a broken table. */
int WS_LiberaEstrutura(const WS_ELEMENTO *tabela, void *estrutura);

/* Frees a text produced by the serialisers. */
void WS_LiberaTexto(char *texto);

#ifdef __cplusplus
}
#endif

#endif
