/* layout_registro: stored records described as field tables.
 *
 * A record kept in a file is a byte layout: each field is an offset, a width and a kind, and
 * the module declares its record as a table of them. The accessors below read and write a field
 * by its kind (a NUL-padded text, a byte, a little-endian 16- or 32-bit word, whatever the
 * host), so the stored bytes are the same on every machine. In C++ the table is also checked at
 * compile time: fields in offset order, none overlapping the next, all inside the record, and
 * a field is taken from the table by its offset, so an accessor cannot name a field the layout
 * does not have. */
#ifndef BASICO_LAYOUT_REGISTRO_H
#define BASICO_LAYOUT_REGISTRO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TipoCampoLayout {
  CAMPO_TEXTO = 0, /* characters, NUL-padded to the width */
  CAMPO_BYTE,      /* one unsigned byte */
  CAMPO_U16LE,     /* 16-bit little-endian word */
  CAMPO_U32LE,     /* 32-bit little-endian word */
  CAMPO_BYTES      /* raw bytes the module reads itself */
} TipoCampoLayout;

typedef struct CampoLayout {
  size_t offset;
  size_t largura;
  TipoCampoLayout tipo;
} CampoLayout;

/* Copies at most `largura` characters of the text (up to its NUL; null is empty) into the field
 * and NULs the rest of the width. */
void GravaTextoCampo(uint8_t *campo, size_t largura, const char *texto);
/* The length of the field's text: up to its first NUL, at most `largura`. */
size_t TamanhoTextoCampo(const uint8_t *campo, size_t largura);
/* The number in a byte or word field of the record; 0 for a field of another kind. */
uint32_t LeNumeroCampo(const uint8_t *registro, CampoLayout campo);
/* Stores the number in a byte or word field (truncated to its width); nothing for a field of
 * another kind. */
void GravaNumeroCampo(uint8_t *registro, CampoLayout campo, uint32_t valor);

#ifdef __cplusplus
}

/* Fields in offset order, each ending where the next begins or before, the last inside the
 * record, and each width that of its kind. */
template <size_t N>
consteval bool LayoutCoerente(const CampoLayout (&campos)[N], size_t tamanhoRegistro) {
  size_t fim = 0;
  for (const CampoLayout &c : campos) {
    if (c.offset < fim || c.largura == 0) return false;
    if (c.tipo == CAMPO_BYTE && c.largura != 1) return false;
    if (c.tipo == CAMPO_U16LE && c.largura != 2) return false;
    if (c.tipo == CAMPO_U32LE && c.largura != 4) return false;
    fim = c.offset + c.largura;
  }
  return fim <= tamanhoRegistro;
}

/* Not constexpr on purpose: reaching it while a field is looked up at compile time fails the
 * build. */
CampoLayout CampoForaDoLayout(size_t offset);

/* The field of the table at `offset`; a compile error when the table has none. */
template <size_t N>
consteval CampoLayout CampoDoLayout(const CampoLayout (&campos)[N], size_t offset) {
  for (const CampoLayout &c : campos)
    if (c.offset == offset) return c;
  return CampoForaDoLayout(offset);
}
#endif

#endif
