/* Contingency sets: the alternative URLs a request moves along when one fails. A URL that
 * fails with a blocking code is left out for the set's blocking time; rounds start on the
 * URLs in turn (round-robin), so the load spreads over the URLs that work. */
#ifndef WS_CONTINGENCIA_H
#define WS_CONTINGENCIA_H

#include "ws_requisicao.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WS_BLOQUEIO_PADRAO 1800 /* seconds a URL stays blocked when the set gives 0 */

/* A set over the "|"-separated URLs of `urls` (empty pieces dropped): 1 and *conjunto, or 0
 * (traced; an empty or missing text gives "Nao foram fornecedias URLs de contingencia").
 * tentativas: rounds per request (at least 1). bloqueantes: the codes that block a URL, ended
 * by 0 (null = 2408, 2503, 2504, -107, -116, -27624). semTroca: the codes that end the round
 * on the URL that gave them, ended by 0 (null = none). */
int WS_ContingenciaCria(ConjuntoContingencia **conjunto, int tentativas, int segundosBloqueio,
                        const char *urls, const int *bloqueantes, const int *semTroca);
/* With rodizio 0, rounds start where the previous one stopped and a failure whose code is in
 * neither list ends the round (the default is 1). */
void WS_ContingenciaRodizio(ConjuntoContingencia *conjunto, int rodizio);
void WS_ContingenciaDestroi(ConjuntoContingencia *conjunto);

#ifdef __cplusplus
}
#endif

#endif /* WS_CONTINGENCIA_H */
