/* raiz_produto: the product root as the current directory, and the root-relative path rule. */
#ifndef BASICO_RAIZ_PRODUTO_H
#define BASICO_RAIZ_PRODUTO_H

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Built-in locations. */
#define BASICO_PREFIXO_RAIZ "/morvo/."
#define BASICO_TAM_PREFIXO_RAIZ 7

/* Makes the directory the current directory; null or empty: the product root (MORVO_DIR,
 * "/Morvo" when unset or empty; 36 when it is longer than 259 characters). Sets the root-set
 * flag on success. */
QD_STATUS DefineDiretorioRaiz(const char *diretorio);
/* The path itself while the root is not set, afterwards the path without its first seven
 * characters ("/morvo/./tmp" becomes "./tmp"). Every built-in path of the framework is written
 * with the prefix "/morvo/.". */
const char *PathRelativoRaiz(const char *caminho);
/* 1 once DefineDiretorioRaiz succeeded. */
int RaizDefinida(void);

#ifdef __cplusplus
}
#endif

#endif
