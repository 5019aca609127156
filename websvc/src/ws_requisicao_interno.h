// The executor's pieces shared by its units (internal).
#ifndef WS_REQUISICAO_INTERNO_H
#define WS_REQUISICAO_INTERNO_H

#include "ws_requisicao.h"

// One request to one whole URL with options already defaulted; what a previous attempt left in
// resposta is freed first.
int WSI_ExecutaUrl(int metodo, const char *url, const WS_CORPO *corpo, WS_RESPOSTA *resposta,
                   OpcoesRequisicao *opcoes);

// The contingency loop over the set in the options: path is appended to each URL.
int WSI_ExecutaContingencia(int metodo, const char *caminho, const WS_CORPO *corpo,
                            WS_RESPOSTA *resposta, OpcoesRequisicao *opcoes);

#endif  // WS_REQUISICAO_INTERNO_H
