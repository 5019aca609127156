// What the test plug-ins share: each call appends one line to the file named by
// MORVO_PLUGIN_REGISTRO (nothing when unset), binary arguments in hexadecimal, so that the
// tests see exactly what the manager handed over.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace plugin_teste {

inline std::string Hex(const void *dados, size_t tamanho) {
  static const char kDigitos[] = "0123456789ABCDEF";
  const unsigned char *b = static_cast<const unsigned char *>(dados);
  std::string s;
  for (size_t i = 0; i < tamanho; ++i) {
    s += kDigitos[b[i] >> 4];
    s += kDigitos[b[i] & 15];
  }
  return s;
}

inline void Registra(const char *formato, ...) {
  const char *caminho = getenv("MORVO_PLUGIN_REGISTRO");
  if (caminho == nullptr || caminho[0] == '\0') return;
  FILE *f = fopen(caminho, "a");
  if (f == nullptr) return;
  va_list args;
  va_start(args, formato);
  vfprintf(f, formato, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

}  // namespace plugin_teste
