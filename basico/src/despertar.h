/* despertar: the process stop wake-up. A one-shot event set by the handler of SIGINT, SIGTERM and
 * SIGHUP with the command 3, so that a stop signal ends the main loop's wait instead of killing
 * the process mid-write. A second stop signal while the first has not been taken by a wait
 * restores the signal's default action and raises it again, so a module whose loop never waits
 * still stops. */
#ifndef BASICO_DESPERTAR_H
#define BASICO_DESPERTAR_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command of a stop signal. */
#define DESPERTAR_PARADA 3
/* What a wait answers when AcordaDespertar ended it and no command was posted. */
#define DESPERTAR_AVISO 5

/* With null creates nothing and answers 0. With a label (whose pipe name is kept for
 * reference), creates the wake-up and installs the handlers; 14 when that fails. */
QD_STATUS CriaPipeDespertar(const char *label);
/* Creates the wake-up and installs the handlers once (the start-up's own step); later calls
 * answer 0. 14 when it cannot be created. */
QD_STATUS CriaDespertar(void);
/* Waits up to ms milliseconds (negative: without limit) for a command: the command (3 for a
 * stop signal), 0 after the time. Without a wake-up it only sleeps and answers 0. */
int EsperaDespertar(int32_t ms);
/* Posts a command to the wake-up as the stop handler does (for a module's own stop paths);
 * 14 without a wake-up, 22 for command 0. */
QD_STATUS EnviaComandoDespertar(int32_t comando);
/* Ends the next (or the running) wait without a command, for an event the main loop waits for
 * besides the stop: that wait answers DESPERTAR_AVISO, a command posted meanwhile wins. Wakes
 * that pile up before a wait count as one. 14 without a wake-up. Async-signal-safe. */
QD_STATUS AcordaDespertar(void);
/* The wake-up name "\\.\pipe\morvo_<label>_<stamp>" given to CriaPipeDespertar, "" when none. */
const char *NomePipeDespertar(void);

#ifdef __cplusplus
}
#endif

#endif
