/* msgoperador: the driver's operator messages and console trace.
 *
 * An operator message is one file in the product's tmp/ directory, read by the monitoring
 * console: 8 bytes of origin (the writer's label, NUL-padded), "(" + the first 8 characters of
 * the short name + ") " when there is a short name, the text's bytes above 31 taken from its
 * first 120 - that prefix's length bytes, and a NUL. Each message is written whole under a
 * temporary name of its own, then renamed, without replacing anything, to the first free
 * "arq_0000.msg" to "arq_0019.msg"; with all 20 taken it is lost. */
#ifndef LINKOR_MSGOPERADOR_H
#define LINKOR_MSGOPERADOR_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LINKOR_MSG_MAX_ARQUIVOS 20
#define LINKOR_MSG_TAM_MAXIMO 129

/* The label of the TCP/IP driver's messages ("TCP/IP", "TCPIP-RT", "TCPIP-RBP", "TCPIP-ALG"). */
extern const char *RotuloMsgTcpIp;

/* Builds the message bytes into registro (at least 129 bytes); their count. */
uint32_t MontaMsgOperadorDrv(uint8_t *registro, const char *rotulo, const char *nomeCurto,
                             const char *texto);
/* Writes one message with the short name of the process; 0, 17 when all 20 names are taken, or
 * the failing status (the message is lost). */
QD_STATUS EscreveErroInicio(const char *rotulo, const char *texto);
QD_STATUS EscreveMsgTcpIp(const char *texto);
/* The trace sink's operator channel: a message under the current driver name. */
QD_STATUS EscreveMsgOperadorTrace(const char *texto);

/* Console trace: the text and a line end; TraceHex the text, then the bytes as "%02x " groups,
 * 24 a line. */
void ImprimeLinha(const char *texto);
void TraceHex(const char *texto, const uint8_t *dados, uint32_t tamanho);
/* The console title: the driver name, " - " and the network display name, written to the
 * descriptor as a terminal's title sequence, only when it is a terminal (the standard output:
 * STDOUT_FILENO). */
void TituloConsoleLinkor(int descritor);

#ifdef __cplusplus
}
#endif

#endif
