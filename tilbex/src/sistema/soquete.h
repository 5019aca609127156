/* soquete: the TCP socket operations of Tilbex's PDV links: the listening socket, accepting,
 * receiving exactly n bytes with a time-out, sending a whole buffer, waiting on a set of
 * sockets, closing, and address conversions. IPv4 only.
 *
 * Sockets are plain descriptors in ints; a negative value means no socket. Error numbers are
 * Linux errno values. Waits use poll, so descriptors of any number can be served (thousands of
 * PDVs), and sends never raise SIGPIPE. */
#ifndef TILBEX_SOQUETE_H
#define TILBEX_SOQUETE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLX_TAM_TEXTO_SOCKET 128    /* room for the error and address texts below */
#define TLX_MAX_CONJUNTO_SOCKETS 64 /* sockets a set holds */

/* Returned by RecebeSocket. */
#define TLX_SOCKET_FECHADO (-1)     /* the connection failed or was closed */
#define TLX_SOCKET_TEMPO (-3)       /* the time-out passed */

/* A set of sockets to wait on for readability. */
typedef struct ConjuntoSockets {
  uint32_t quantidade;
  int32_t sockets[TLX_MAX_CONJUNTO_SOCKETS];
  uint8_t pronto[TLX_MAX_CONJUNTO_SOCKETS]; /* set by AguardaSockets */
} ConjuntoSockets;

void LimpaConjuntoSockets(ConjuntoSockets *conjunto);
/* 1 when added (or already there), 0 when the set is full or the socket negative. */
int IncluiSocketConjunto(ConjuntoSockets *conjunto, int socket);
/* 1 when the last AguardaSockets found the socket readable (or closed, or failed). */
int SocketProntoConjunto(const ConjuntoSockets *conjunto, int socket);

/* The socket layer is linked, so there is nothing to load: the error text is emptied and the
 * result is 0. */
int InicializaSockets(char *texto_erro, uint32_t tamanho);
/* 0. */
int FinalizaSockets(void);

/* A socket listening on the port on every local address, or -1 with the reason in the text:
 * "Erro na abertura do socket", "Erro na programacao da re-utilizacao do socket",
 * "Erro n# <errno>" (bind), "Erro no listen do socket". Writes "SOMAXCONN= 2147483647" on
 * the standard output before listening. */
int CriaSocketEscuta(uint16_t porta, char *texto_erro, uint32_t tamanho);

/* Accepts a connection: the new socket, set to reset the connection when it is closed (linger
 * on, 0 s), with the peer's IPv4 address in network byte order and as "%d.%d.%d.%d"; a negative
 * value when accept failed (the address is then 0 and the text empty). */
int AceitaConexao(int escuta, char *texto_endereco, uint32_t tamanho, uint32_t *endereco);

/* Receives exactly `quantidade` bytes: the count; TLX_SOCKET_FECHADO when the connection failed
 * or the peer closed it first (even mid-message); TLX_SOCKET_TEMPO when no byte came within
 * `tempo_s` seconds of one wait (the time-out applies to each wait; 0 or less waits without
 * limit). */
int RecebeSocket(int socket, void *buffer, int quantidade, int tempo_s);
/* The bytes of one receive call (at most `quantidade`), or -1 when it gave 0 or less. */
int RecebeSocketParcial(int socket, void *buffer, int quantidade);
/* The bytes already waiting on the socket (at most `quantidade`), without waiting for more:
 * their count; 0 when none are waiting; TLX_SOCKET_FECHADO when the peer closed the connection
 * or it failed. */
int RecebeSocketSemEspera(int socket, void *buffer, int quantidade);

/* Sends the whole buffer: `tamanho` when every byte went out, 0 when a send failed or the
 * peer went away. A send that takes only part of a piece is followed by further sends of the
 * rest. */
int EnviaSocket(int socket, const void *buffer, int tamanho);
/* Sends what the socket takes at once, without waiting for room: the bytes that went out (0 to
 * `tamanho`, the first ones of the buffer), or TLX_SOCKET_FECHADO when the connection failed. */
int EnviaSocketSemEspera(int socket, const void *buffer, int tamanho);

/* Simulator mode with fragmentation: each EnviaSocket then cuts its message into pieces of a
 * size drawn from 50 to 299 bytes, reports them on the standard output and pauses 750 to 999
 * ms before each piece that does not end the message. Off at start. */
void DefineFragmentacaoEnvio(int ligada);

/* Closes the socket: linger off, both directions shut down, closed; the result of the close.
 * 0 for a negative socket. */
int FechaSocket(int socket);

/* Shuts both directions of the socket down and leaves it open: its blocked receivers and
 * senders return at once. 0, or -1 with the error in UltimoErroSocket. */
int DesligaSocket(int socket);

/* The calling thread's last socket error. */
int UltimoErroSocket(void);

/* The port with its two bytes swapped (host to network order). */
uint16_t ConverteOrdemPorta(uint16_t porta);

/* The IPv4 address of the text in network byte order; "255.255.255.255" gives 0xFFFFFFFF and
 * an invalid text 0. */
uint32_t ConverteEnderecoIp(const char *texto);

/* One wait of up to `tempo_ms` (negative: without limit) for a connection on the listening
 * socket: 1 when one is waiting (or the socket failed: accept then tells), 0 when the time
 * passed, -1 when the wait failed, a signal included (nothing is retried). */
int AguardaEscuta(int escuta, int tempo_ms);

/* Waits up to `tempo_ms` (negative: without limit) until a socket of the set is readable:
 * the number of ready sockets (marked in the set), 0 when the time passed, -1 when the wait
 * failed (a closed descriptor in the set, among others). */
int AguardaSockets(ConjuntoSockets *conjunto, int tempo_ms);

#ifdef __cplusplus
}
#endif

#endif
