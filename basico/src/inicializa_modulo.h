/* inicializa_modulo: the start-up of every authorizer module built on the framework, its stop,
 * and the root-relative path rule.
 *
 * A module's main fills one QD_BASICO_META with constant texts and calls InicializaModulo first
 * thing: it answers "-v"/"--version", installs the stop wake-up (SIGINT, SIGTERM and SIGHUP end
 * the main loop's wait with command 3 instead of killing the process mid-write), makes the
 * product root the current directory, reads the module's label from the protected
 * communication configuration, configures the crash report, stores the module number, starts
 * the local sequence counter and reads the console-trace switch.
 *
 * The unit's initialiser registers the framework's trace sink before main in every program that
 * links it. */
#ifndef BASICO_INICIALIZA_MODULO_H
#define BASICO_INICIALIZA_MODULO_H

#include <stddef.h>
#include <stdint.h>

#include "bm_iniseg.h"
#include "qd_status.h"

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

/* The framework build's letter in the version block and crash header. */
#define BASICO_LETRA_BUILD 'd'

/* Built-in locations. */
#define BASICO_PREFIXO_RAIZ "/morvo/."
#define BASICO_TAM_PREFIXO_RAIZ 7
#define BASICO_TAM_LABEL 64

/* Runs the start-up; returns the console-trace switch (1 or 0), also stored through
 * traceConsole. Ends the process with exit code 0 after printing the version block on a
 * version request, and with exit code 1 when the record size is not sizeof(QD_BASICO_META) or
 * a step fails. */
int InicializaModulo(QD_BASICO_META *meta, uint32_t tamanho);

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

/* The module number the start-up stored (0 before). Setting it also makes the operator-message
 * origin be chosen again. */
int32_t ObtemNumeroModulo(void);
void DefineNumeroModulo(int32_t numero);

/* A reader of the protected communication configuration: called with the open handle, or null
 * when the file could not be opened. */
typedef QD_STATUS (*LEITOR_CONFIG_PROTEGIDA_FN)(BM_INISEG *handle, void *dados);
/* Opens the protected communication configuration, calls the reader, closes it; returns the
 * reader's result; without a file the reader gets a null handle. */
QD_STATUS ConsultaConfiguracaoProtegida(LEITOR_CONFIG_PROTEGIDA_FN leitor, void *dados);
/* The module's short name: [nomecurtoimutavel] "%03d" of the number; the default when the file
 * or the key is missing. Cut to the buffer. */
void ObtemNomeCurtoModulo(int32_t modulo, const char *padrao, char *buffer, size_t tamanho);
/* The module's label: [LABEL] "%03d", when empty [IFS] "%03d" with the default. */
void ObtemLabelModulo(int32_t modulo, const char *padrao, char *buffer, size_t tamanho);

/* ---- Stop wake-up --------------------------------------------------------------------------
 * The wake-up is a one-shot event set by the handler of SIGINT, SIGTERM and SIGHUP with the
 * command 3. A second stop signal while the first has not been taken by a wait restores the
 * signal's default action and raises it again, so a module whose loop never waits still
 * stops. */

/* Command of a stop signal. */
#define DESPERTAR_PARADA 3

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
/* The wake-up name "\\.\pipe\morvo_<label>_<stamp>" given to CriaPipeDespertar, "" when none. */
const char *NomePipeDespertar(void);

/* ---- Local sequence numbers ---------------------------------------------------------------- */

/* Sets the counter to the minutes since local midnight. */
void IniciaContadorNsuLocal(void);
/* "%06d" of (counter before an atomic increment) mod 20000 + 980000 into 7 bytes. */
void GeraNsuLocal(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
