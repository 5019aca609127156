/* x25biblioteca: loading a vendor X.25 library and binding its entry points by name, for both
 * X.25 drivers. The name is handed to the platform loader as it is (no search path added). */
#ifndef LINKOR_X25BIBLIOTECA_H
#define LINKOR_X25BIBLIOTECA_H

#include "plat_library.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads `arquivo` and binds the `n` names into `entradas`. A missing library writes "Dll
 * <nomeTexto> nao encontrada", a missing entry point "<name> nao definida em <nomeTexto>" (the
 * library is then freed), each through `mensagem`. 0 with *biblioteca, else 1. */
int CarregaBibliotecaX25(const char *arquivo, const char *nomeTexto, const char *const *nomes,
                         int n, void **entradas, PLAT_LIBRARY **biblioteca,
                         void (*mensagem)(const char *texto));

#ifdef __cplusplus
}
#endif

#endif
