/* modulo_stone: the program of network 265. Its own start-up (no generic module start-up),
 * the recovery before the PDV reader starts, the threads, the once-a-second main loop with the
 * change of the module day at 02:00, and the stop on SIGTERM, SIGINT or SIGHUP: the reading
 * ends, the workers get the host time-out to finish, the audit trail is closed, exit 0. */
#ifndef STONE_MODULO_STONE_H
#define STONE_MODULO_STONE_H

#include <stdint.h>

#include "qd_process.h"

namespace stone {

#define ARGUMENTO_SIMULADOR "<Simulador>"
#define ARQUIVO_STONE_INI "/morvo/./config/stone.ini"

/* What main passes: the PDV link flag (1 in the 5.x build) and the version text. */
typedef struct BuildStone {
  int legado;
  const char *versao;
} BuildStone;

/* The whole run: start-up, recovery, threads, main loop; answers the exit code. */
int ExecutaModuloStone(int argc, char **argv, const BuildStone *build);
/* The start-up; every failure ends the process. */
void InicializaModuloStone(int argc, char **argv, const BuildStone *build);
/* Opens the PDV link of the network (mode: the trace mode of the link). */
void AbrePdvLink(int32_t rede, int32_t modo);

/* The change of the module day, called once a second: at 02:00 every cached company must be
 * opened again with the host and every parked request is answered "Servico indisp.". */
void VerificaViradaDia(void);
/* Back to "not yet known" (a new run, or a test). */
void ReiniciaViradaDia(void);

/* The module flags, written once during start-up. */
int ModoSimuladorStone(void);
int TraceConsoleStone(void);
const char *VersaoModuloStone(void);
/* The lock the retry store's worker must hold while it sends. */
QD_MUTEX *TravaEnvioStone(void);

}  // namespace stone

#endif
