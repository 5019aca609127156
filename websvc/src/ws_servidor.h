/* The server side's listening and accepting calls. */
#ifndef WS_SERVIDOR_H
#define WS_SERVIDOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* A listening socket on address (dotted IPv4, null or "" = any) and port: the socket, or the
 * TCP code (-103, -105, -106). */
int WS_Escuta(const char *endereco, unsigned short porta);
/* Waits timeoutSeconds for a connection on the listening socket: 0 and *socket, 10 on
 * time-out, or the TCP code. */
int WS_AguardaConexao(int escuta, int timeoutSeconds, int *socket);

#ifdef __cplusplus
}
#endif

#endif /* WS_SERVIDOR_H */
