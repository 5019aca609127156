/* inicializa_modulo: the start-up of every authorizer module built on the framework and its
 * local sequence numbers.
 *
 * A module's main fills one QD_BASICO_META with constant texts and calls InicializaModulo first
 * thing: it answers "-v"/"--version", installs the stop wake-up (SIGINT, SIGTERM and SIGHUP end
 * the main loop's wait with command 3 instead of killing the process mid-write), makes the
 * product root the current directory, reads the module's label from the protected
 * communication configuration, configures the crash report, stores the module number, starts
 * the local sequence counter and reads the console-trace switch. */
#ifndef BASICO_INICIALIZA_MODULO_H
#define BASICO_INICIALIZA_MODULO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module identity record. The texts are the module's (static constants); the framework
 * keeps no copy of the record. */
typedef struct QD_BASICO_META {
  const char *versao;       /* four numbers separated by dots */
  const char *descricao;
  const char *nomeBuild;    /* "producao" or "legado" */
  const char *revisao;      /* 12 hexadecimal digits of the source revision */
  const char *dataBuild;    /* YYYYMMDD */
  const char *processador;  /* "x86-32" */
  const char *sistema;      /* carried, not printed */
  const char *compilador;
  const char *empresa;
  const char *copyright;
  const char *marca;
  int32_t modoTraceMensagem; /* handed on to the PDV link */
  int32_t argc;
  int32_t numeroModulo;      /* network number 1..399 */
  char **argv;
  int32_t *traceConsole;     /* receives the result of InicializaModulo (may be null) */
} QD_BASICO_META;

/* The framework build's letter in the version block and crash header: 'd' unless the program
 * sets its own (the Redecard modules show 'r') before InicializaModulo. */
#define BASICO_LETRA_BUILD 'd'
void DefineLetraBuild(char letra);
char LetraBuild(void);

/* Runs the start-up; returns the console-trace switch (1 or 0), also stored through
 * traceConsole. Ends the process with exit code 0 after printing the version block on a
 * version request, and with exit code 1 when the record size is not sizeof(QD_BASICO_META) or
 * a step fails. */
int InicializaModulo(QD_BASICO_META *meta, uint32_t tamanho);

/* ---- Local sequence numbers ---------------------------------------------------------------- */

/* Sets the counter to the minutes since local midnight. */
void IniciaContadorNsuLocal(void);
/* "%06d" of (counter before an atomic increment) mod 20000 + 980000 into 7 bytes. */
void GeraNsuLocal(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
