#include "x25biblioteca.h"

#include <stdio.h>

extern "C" int CarregaBibliotecaX25(const char *arquivo, const char *nomeTexto,
                                    const char *const *nomes, int n, void **entradas,
                                    PLAT_LIBRARY **biblioteca,
                                    void (*mensagem)(const char *texto)) {
  char texto[96];
  PLAT_LIBRARY *lib = nullptr;
  if (PLAT_LibraryOpen(arquivo, &lib) != 0) {
    snprintf(texto, sizeof texto, "Dll %s nao encontrada", nomeTexto);
    mensagem(texto);
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    if (PLAT_LibrarySymbol(lib, nomes[i], &entradas[i]) != 0 || entradas[i] == nullptr) {
      snprintf(texto, sizeof texto, "%s nao definida em %s", nomes[i], nomeTexto);
      mensagem(texto);
      PLAT_LibraryClose(lib);
      return 1;
    }
  }
  *biblioteca = lib;
  return 0;
}
