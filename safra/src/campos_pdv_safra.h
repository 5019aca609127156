// campos_pdv_safra: reading the data of a PDV request as a run of NUL-terminated fields, shared
// by the request parser and the card-capture answer. C++ only.
#ifndef SAFRA_CAMPOS_PDV_SAFRA_H
#define SAFRA_CAMPOS_PDV_SAFRA_H

#include <string.h>

#include <string_view>

namespace safra {

// The data of the request as a run of NUL-terminated fields.
struct Leitor {
  const char *p;
  const char *fim;

  // The next field (up to its NUL or the end of the data); empty past the end.
  std::string_view Proximo() {
    if (p >= fim) return {};
    const char *nul = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(fim - p)));
    const char *f = nul != nullptr ? nul : fim;
    std::string_view campo(p, static_cast<size_t>(f - p));
    p = f < fim ? f + 1 : fim;
    return campo;
  }
};

// A text into a fixed field, cut to its room and NUL-terminated.
template <size_t N>
void Copia(char (&destino)[N], std::string_view texto) {
  size_t n = texto.size() < N - 1 ? texto.size() : N - 1;
  if (n > 0) memcpy(destino, texto.data(), n);
  destino[n] = '\0';
}

}  // namespace safra

#endif
