/* TLS over a connection's socket, client or server side, through mbed TLS. A client always
 * verifies the server (chain and host name) against the trusted certificate it is given, else
 * against the system CA bundle; TLS 1.2 is the least version either side accepts. */
#ifndef WS_TLS_H
#define WS_TLS_H

#include <stddef.h>
#include <stdint.h>

#include "ws_certificado.h"
#include "ws_conexao.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Least minor version of protocol major 3 accepted whatever a caller asks: 3 = TLS 1.2. */
#define WS_TLS_MENOR_MINIMO 3

/* Runs the handshake on conexao->socket and attaches the session to the connection:
 * 0, 10 when the peer fell silent for timeoutSeconds, 11 when it closed, a TCP code, or the
 * TLS code - 1000. servidor selects the side; a server needs credenciais (own certificate and
 * key, and the chain its clients must present, if any); a client takes the trusted certificate
 * (null = the system bundle), its own certificate and key (or null) and the host name it
 * expects in the server's certificate. menorMinimo (or null) asks a least minor version; it is
 * never below WS_TLS_MENOR_MINIMO. Success traces "Conexao segura efetuada - <version> -
 * <suite>"; a failed verification traces "Falha no SSL <host> - erro=<flags - text>". */
int WS_TlsInicia(WS_CONEXAO *conexao, int timeoutSeconds, int servidor,
                 const WS_CREDENCIAIS *credenciais, const WS_CERTIFICADO *confiavel,
                 const WS_CHAVE_PROPRIA *propria, const char *host, const int *menorMinimo);
/* Writes all length bytes: 0, 10, 11, a TCP code or the TLS code - 1000. */
int WS_TlsEnvia(WS_SESSAO_TLS *sessao, const void *dados, size_t length);
/* Reads what arrives within timeoutSeconds: 0 with *recebido > 0, 10, 11, a TCP code or the
 * TLS code - 1000. */
int WS_TlsRecebe(WS_SESSAO_TLS *sessao, void *buffer, size_t length, int timeoutSeconds,
                 size_t *recebido);
/* The deadline (QD_RelogioMilissegundos, 0 = none) of the exchange the session serves: every
 * transport wait from now on takes at most what is left of it, and none is made once it has
 * passed (10). The handshake takes its connection's. */
void WS_TlsDefinePrazo(WS_SESSAO_TLS *sessao, uint64_t prazoMs);
/* Sends the close notification (when the link is still up) and frees the session. */
void WS_TlsFecha(WS_SESSAO_TLS *sessao);

#ifdef __cplusplus
}
#endif

#endif /* WS_TLS_H */
