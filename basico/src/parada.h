/* parada: the process stop flag and the wait on the stop wake-up (despertar.h). */
#ifndef BASICO_PARADA_H
#define BASICO_PARADA_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Waits on the process wake-up for at most ms milliseconds (negative: without limit; without a
 * wake-up it sleeps). A stop command (3 or 4) sets the stop flag and gives 1; otherwise the
 * command read, 0 after a time-out. */
int EsperaOuParada(int32_t ms);
/* 1 once a stop command was taken, else 0. */
int ParadaSolicitada(void);
/* CriaPipeDespertar without a label: creates nothing, answers 0. */
QD_STATUS CriaPipeParadaSemNome(void);

#ifdef __cplusplus
}
#endif

#endif
