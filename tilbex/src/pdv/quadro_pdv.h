/* quadro_pdv: the framing of PDV messages on a TCP connection, for both PDV links.
 *
 * On the wire each message is a 2-byte length followed by that many bytes of PDV message; a
 * length of 0 is a keep-alive that the PDV expects back as it came. One state machine assembles
 * a frame from whatever bytes arrive. The event-mode receive threads drive it one receive call
 * at a time (DestinoQuadroPdv, RecebeuQuadroPdv); the thread-per-connection link reads through
 * the blocking reader LeQuadroPdv, which drives the same machine.
 *
 * The two links apply different rules, given as options:
 *  - thread mode: on NAC and MegaNAC ports the length is big-endian and an idle connection gets
 *    the NAC keep-alive; a length with bit 15 set ends the connection; messages shorter than
 *    TLX_TAM_MINIMO_MSG_CONEXAO bytes are dropped;
 *  - event mode: little-endian lengths, every length and every message accepted, but a frame not
 *    complete within the partial limit (15 s) ends the connection.
 *
 * The partial limit is timed with the calendar time the caller gives. The framer writes no
 * console or operator text: the links tell the reasons in their own words. */
#ifndef TILBEX_QUADRO_PDV_H
#define TILBEX_QUADRO_PDV_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLX_TAM_KEEP_ALIVE_NAC 7
#define TLX_TAM_MINIMO_MSG_CONEXAO 22   /* shorter messages are ignored in thread mode */

/* Answers of the framer. */
#define QUADRO_PDV_FALTA 0         /* more bytes are needed */
#define QUADRO_PDV_KEEP_ALIVE 1    /* a zero length came: to be echoed */
#define QUADRO_PDV_MENSAGEM 2      /* a message is complete in `mensagem`, `tamanho` bytes */
#define QUADRO_PDV_IGNORADA 3      /* a message complete but shorter than the minimum */
#define QUADRO_PDV_FECHADA 4       /* the peer closed or the receive failed: end */
#define QUADRO_PDV_TEMPO 5         /* blocking reader: nothing came within the wait: end */
#define QUADRO_PDV_INVALIDA 6      /* a length with bit 15 set, where refused: end */
#define QUADRO_PDV_SEM_MEMORIA 7   /* no buffer for the message: end */

/* The rules of one link. */
typedef struct OpcoesQuadroPdv {
  int tamanho_big_endian;     /* NAC and MegaNAC ports; else little-endian */
  int keep_alive_nac;         /* blocking reader: wait espera_keep_alive_s for the length and send
                                 the NAC keep-alive each time it runs out, reading the length one
                                 byte at a time so that no byte is lost meanwhile */
  int espera_keep_alive_s;    /* 0: the length is awaited without limit */
  int recusa_bit15;           /* a length with bit 15 set ends the connection */
  int tamanho_minimo;         /* shorter messages are ignored; 0 keeps every one */
  int limite_parcial_s;       /* a started frame must be complete within this; 0 none */
} OpcoesQuadroPdv;

/* One frame being assembled. Zero-filled it is empty; after an answer other than
 * QUADRO_PDV_FALTA it keeps the frame until LiberaQuadroPdv. */
typedef struct QuadroPdv {
  uint8_t prefixo[2];
  int bytes_prefixo;          /* bytes of the length received: 0, 1 or 2 */
  uint16_t tamanho;           /* the length, once both bytes came */
  uint16_t recebidos;         /* bytes of the message received */
  uint8_t *mensagem;          /* the message buffer (null before the length), `capacidade` bytes */
  uint32_t capacidade;        /* the length + 128 from 896 bytes up, else 1,024 */
  time_t hora_parcial;        /* when the lone length byte or the buffer came; 0 none */
} QuadroPdv;

/* The rules of the thread-per-connection link on a port of that type (PORTA_PDV_*), with the
 * NAC keep-alive wait in seconds. */
void OpcoesQuadroConexao(OpcoesQuadroPdv *opcoes, int tipo_porta, int espera_nac_s);
/* The rules of the event-mode link, with its partial limit in seconds. */
void OpcoesQuadroEvento(OpcoesQuadroPdv *opcoes, int limite_parcial_s);

/* Where the next bytes of the frame go and, in *quantidade, how many of them the frame can take:
 * never more than the frame needs, so nothing of the next frame is read. */
uint8_t *DestinoQuadroPdv(QuadroPdv *quadro, int *quantidade);
/* Takes `recebidos` bytes that a receive call put at the destination (0 or less: the receive
 * saw the peer close or failed) at calendar time `agora`; the answer (QUADRO_PDV_*). */
int RecebeuQuadroPdv(QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes, int recebidos,
                     time_t agora);
/* 1 when a frame was started more than the partial limit before `agora` and is not complete. */
int PrazoQuadroPdvEsgotado(const QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes, time_t agora);
/* The calendar second from which PrazoQuadroPdvEsgotado holds for the frame as it is; 0 when no
 * partial limit runs. A watcher waits until then, not longer. */
time_t PrazoQuadroPdv(const QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes);
/* Frees the message and empties the frame for the next one. */
void LiberaQuadroPdv(QuadroPdv *quadro);

/* The blocking reader: receives the next frame from the socket and gives the first answer other
 * than QUADRO_PDV_FALTA. `tempo_s` (0: no limit) is the wait for each receive of the message,
 * and of the length unless the options send NAC keep-alives. The NAC keep-alive goes out on the
 * connection (socket, sequencia). After QUADRO_PDV_TEMPO or QUADRO_PDV_FECHADA the frame tells
 * where the read stopped: inside the message when `mensagem` is set. */
int LeQuadroPdv(QuadroPdv *quadro, const OpcoesQuadroPdv *opcoes, int socket, uint16_t sequencia,
                int tempo_s);

/* Receives exactly `tamanho` bytes (RecebeSocket): the count, TLX_SOCKET_FECHADO, or
 * TLX_SOCKET_TEMPO (-3) when nothing came within `tempo_s` seconds (0: no limit). */
int RecebeSocketPdv(int socket, void *buffer, int tamanho, int tempo_s);

/* Answers a keep-alive: the two zero bytes back on the connection; the send result. */
int EnviaEcoKeepAlivePdv(int socket, uint16_t sequencia);
/* Answers a keep-alive without waiting (EnviaConexaoPdvSemEspera): the bytes of the echo still
 * to send, 1 or 2, when the connection could not take them at once (another send was open or
 * the socket was full); 0 when the echo went out, or when the connection is gone or failed
 * (nobody is left to answer). */
int EnviaEcoKeepAliveSemEsperaPdv(int socket, uint16_t sequencia);
/* Sends the last `restantes` bytes (1 or 2) of a keep-alive's echo, waiting as
 * EnviaEcoKeepAlivePdv does: the send result. */
int EnviaRestoEcoKeepAlivePdv(int socket, uint16_t sequencia, int restantes);

/* Sends the NAC keep-alive 00 05 00 00 00 00 00 on the connection (through the registry, so it
 * never cuts into a reply): audit event 84 with the seconds, the send result and the socket
 * (4 bytes each) when the send took more than 2 seconds, then audit event 48 with the 7 bytes.
 * The send result. */
int EnviaKeepAliveNac(int socket, uint16_t sequencia);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_QUADRO_PDV_H */
