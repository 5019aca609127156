/* escrevemensagem_frontend: operator messages for modules that do not build a trace record
 * themselves: a printf-style message and a rate-limited notice of a pending transaction. */
#ifndef BASICO_ESCREVEMENSAGEM_FRONTEND_H
#define BASICO_ESCREVEMENSAGEM_FRONTEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds that must pass before a new pending-transaction notice. */
#define MSG_TRN_PENDENTE_INTERVALO 600

/* Formats at most 256 characters and writes them on the operator channel. */
void PrintMensagem(const char *formato, ...) __attribute__((format(printf, 1, 2)));
/* "Existe transacao <text> pendente." when more than 600 s passed since the last notice (the
 * first call always writes); otherwise nothing. */
void EscreveMsgTrnPendente(const char *transacao);

#ifdef __cplusplus
}
#endif

#endif
