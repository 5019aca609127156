// layout_registro: field-table accessors (see layout_registro.h).
#include "layout_registro.h"

#include <string.h>

#include "qd_byteorder.h"

// Moves values between memory and the stored bytes of a record. The text functions take the
// field's own address and width, while the number functions take the record's start and add the
// table offset. Text that fills the whole width is stored without a NUL, so its length must come
// from TamanhoTextoCampo, not strlen.
extern "C" void GravaTextoCampo(uint8_t *campo, size_t largura, const char *texto) {
  const size_t n = texto == nullptr ? 0 : strnlen(texto, largura);
  if (n > 0) memcpy(campo, texto, n);
  memset(campo + n, 0, largura - n);
}

extern "C" size_t TamanhoTextoCampo(const uint8_t *campo, size_t largura) {
  return strnlen(reinterpret_cast<const char *>(campo), largura);
}

extern "C" uint32_t LeNumeroCampo(const uint8_t *registro, CampoLayout campo) {
  const uint8_t *p = registro + campo.offset;
  switch (campo.tipo) {
    case CAMPO_BYTE: return p[0];
    case CAMPO_U16LE: return QD_LoadUInt16Le(p);
    case CAMPO_U32LE: return QD_LoadUInt32Le(p);
    default: return 0;
  }
}

extern "C" void GravaNumeroCampo(uint8_t *registro, CampoLayout campo, uint32_t valor) {
  uint8_t *p = registro + campo.offset;
  switch (campo.tipo) {
    case CAMPO_BYTE: p[0] = static_cast<uint8_t>(valor); break;
    // Keeps the low 16 bits: 65537 is stored as 1.
    case CAMPO_U16LE: QD_PutUInt16Le(p, static_cast<uint16_t>(valor)); break;
    case CAMPO_U32LE: QD_PutUInt32Le(p, valor); break;
    default: break;
  }
}
