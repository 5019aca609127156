// Body of the library-start child programs: starts the library with a sink that prints every
// trace line to standard output, and exits with the start's result.
#pragma once

#include <stdio.h>

#include "ws_inicio.h"

inline void ImprimeTrace(int, const char *categoria, size_t tamanho, const char *texto) {
  printf("%s|%.*s\n", categoria, static_cast<int>(tamanho), texto);
}

inline int IniciaEImprime() {
  const int rc = WS_Inicia(ImprimeTrace, nullptr);
  fflush(stdout);
  return rc;
}
