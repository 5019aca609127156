/* The TLS link of a host connection: the client session over the connection's socket, its
 * teardown, and the read and write calls of the connection's TLS hooks.
 *
 * The host is always verified: against the CA file of the connection, else against the
 * system's trusted CAs; TLS 1.2 is the lowest version. A host named by DNS name is checked
 * against that name (and gets it as server name indication); a host given as an IPv4 address
 * gets no server name and its certificate must name that address (an iPAddress
 * subjectAltName, or a dNSName or common name that is the address text).
 *
 * A session serves the connection's receive thread and its writer at once: every use of the
 * library context happens under the session's mutex, and the socket is non-blocking after the
 * handshake, so a reader waits for bytes without the mutex. After the teardown reads and
 * writes answer 104 without touching the context; the record itself is freed only when no
 * thread uses the connection any more. */
#ifndef TLS_H
#define TLS_H

#include <stddef.h>
#include <stdint.h>

#include "callbacks_conexao.h"
#include "qd_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Network codes of the library that the adapter returns. */
#define TLS_REDE_SOCKET (-0x0042)      /* -66 */
#define TLS_REDE_CONEXAO (-0x0044)     /* -68 */
#define TLS_REDE_RECEPCAO (-0x004C)    /* -76 */
#define TLS_REDE_ENVIO (-0x004E)       /* -78 */
#define TLS_REDE_RESET (-0x0050)       /* -80 */
#define TLS_REDE_HOST (-0x0052)        /* -82 */
#define TLS_QUER_LER (-0x6900)         /* -26880 */
#define TLS_QUER_ESCREVER (-0x6880)    /* -26752 */

typedef struct SessaoTls SessaoTls;

typedef struct ParametrosTls {
  const char *arquivoCert; /* CA file; null or empty = the system's trusted CAs */
  const char *endereco;    /* IPv4 address text or DNS name */
  uint16_t porta;
  CallbackStatusConexao status;
  CallbackTextoConexao trace;
  int32_t tempoHandshakeMs; /* most each handshake read or write waits; 0 without limit */
} ParametrosTls;

/* Connects the socket and runs the handshake: 0 with *sessao, or 1 after reporting the failure
 * through the status callback ("Nao conectou SSL", "Certificado SSL", "RNG SSL",
 * "Parametros SSL", "Handshake SSL"); a failure after the connect also closes the socket. */
int32_t ConectaTls(SessaoTls **sessao, const ParametrosTls *parametros, QD_SOCKET *socket);

/* Sends the close alert and frees the library's part; the socket stays for its owner. */
void EncerraSessaoTls(SessaoTls *sessao);
/* Tears down when still open, frees the record and clears the pointer (null is ignored). */
void LiberaSessaoTls(SessaoTls **sessao);

/* One read of at most `room` bytes, waiting up to limiteMs (-1: no limit) for them: 0 with
 * *count > 0, 110 on time-out, 104 when the session ended or the peer closed, or a negative
 * library code. */
QD_STATUS LeTls(SessaoTls *sessao, uint32_t *count, void *buf, uint32_t room, int32_t limiteMs);
/* One write of the whole length: 0, 11 when fewer bytes went (*count says how many), 104 when
 * the session ended, or a negative library code. */
QD_STATUS EscreveTls(SessaoTls *sessao, uint32_t *count, const void *data, uint32_t len);

/* The adapter between the library and the runtime's sockets. */
int TlsRedeConecta(QD_SOCKET *socket, const char *endereco, uint16_t porta);
int TlsRedeEnvia(void *socket, const unsigned char *data, size_t len);
int TlsRedeRecebe(void *socket, unsigned char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
