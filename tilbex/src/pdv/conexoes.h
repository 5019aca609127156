/* conexoes: the registry of the PDV connections over TCP, through which every sender writes to
 * a PDV socket, and the hand-over of a complete PDV message to the request dispatcher.
 *
 * A connection is known by its socket and its connection sequence. Socket numbers are reused by
 * the system as soon as a socket is closed, so a number alone may name another PDV by the time
 * a late reply goes out. The registry therefore:
 *  - sends only on a live connection whose socket and sequence both match;
 *  - lets "close the connection" (from any thread) only mark it dead and shut it down; the one
 *    thread that owns the connection (its connection thread or its receive thread) closes the
 *    descriptor, once, when no sender holds it any more;
 *  - serialises the sends of one connection, so the pieces of two replies, or of a reply and a
 *    keep-alive, never interleave. */
#ifndef TILBEX_CONEXOES_H
#define TILBEX_CONEXOES_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Port state -------------------------------------------------------------------------- */

/* What the answer of a connection needs to know of its port: the port type (PORTA_PDV_PLANA,
 * PORTA_PDV_NAC, PORTA_PDV_MEGANAC) and the first five bytes of the concentrator header of the
 * last message (zero on a plain port). The dispatcher copies both into the PDV slot. */
typedef struct EstadoPortaPdv {
  int32_t tipo;
  uint8_t cabecalho[REGPDV_TAM_HEADER_NAC];
} EstadoPortaPdv;

/* ---- Request descriptor and the dispatcher ------------------------------------------------ */

#define TLX_TAM_CODIGO_IP 9 /* 8 characters and a NUL */

/* One PDV request as the links hand it to the dispatcher, by value. */
typedef struct RecepcaoPdv {
  int32_t socket;                       /* above 0 for TCP; -1 for files and re-entry */
  uint8_t *mensagem;                    /* owned by the caller; may be rewritten in place */
  int32_t tamanho;
  int32_t numero_pdv;                   /* 0 from the TCP links */
  int32_t diretorio_primario;           /* request files only */
  char empresa_ip[TLX_TAM_CODIGO_IP];   /* from the IP admission, or empty */
  char terminal_ip[TLX_TAM_CODIGO_IP];
  uint32_t ip;                          /* peer IPv4 address, network byte order */
  int16_t rede_reentrada;               /* 0 from the TCP links */
  uint16_t sequencia;                   /* connection sequence */
  EstadoPortaPdv *estado_porta;         /* the connection's port state, or null */
  int32_t modo_evento;                  /* 1 when the connection belongs to the event server */
  int32_t capacidade;                   /* bytes of the buffer `mensagem` points into; the
                                           dispatcher grows a request in place only within it
                                           (0: no room beyond `tamanho` is known) */
} RecepcaoPdv;

/* The dispatcher's entry (DespachaMensagemPdv has this shape). */
typedef void (*TLX_DESPACHO_PDV_FN)(RecepcaoPdv recepcao);

/* Installs the dispatcher every PDV link hands its messages to (null: none): the TCP links,
 * the request-file exchange and the re-entry link. The start-up installs the request
 * dispatcher; tests install a recorder. */
void DefineDespachoPdv(TLX_DESPACHO_PDV_FN despacho);
/* Hands one complete message to the installed dispatcher: 1. With none installed the message is
 * not served: the operator is told once ("Mensagens PDV sem despachante"), the console every
 * time, and 0 is returned. */
int EntregaMensagemPdv(RecepcaoPdv recepcao);

/* ---- Console and catalogue texts of the links -------------------------------------------- */

/* A console line of the links (printf-formatted text already expanded). */
typedef void (*TLX_CONSOLE_FN)(const char *texto);
/* Installs the console writer (null: the standard output, only while the console trace is
 * on). */
void DefineConsoleConexoes(TLX_CONSOLE_FN console);
/* Writes a console line of the links through the installed writer. */
void ConsoleConexoes(const char *formato, ...) __attribute__((format(printf, 1, 2)));

/* The message catalogue's text of a key; a key not in the catalogue gives the key itself. */
const char *TextoCatalogoConexoes(const char *chave);

/* Sends an operator message of the links (printf-formatted) through the system layer's
 * operator hook (MsgOperadorSistema), which the console unit points at its message files. */
void MsgOperadorConexoes(const char *formato, ...) __attribute__((format(printf, 1, 2)));

/* ---- Connection sequence ------------------------------------------------------------------ */

/* The next connection sequence of the process (1..65535, then 1 again; never 0). Every accept
 * loop takes its numbers here, so two live connections never share one. */
uint16_t ProximaSequenciaConexao(void);

/* ---- The registry ------------------------------------------------------------------------- */

/* Enters an accepted socket: 0; EINVAL for a socket below 0; EEXIST when the socket is entered
 * already (its owner never closed it through the registry); ENOMEM. The caller becomes the
 * connection's owner. */
int RegistraConexaoPdv(int socket, uint16_t sequencia);

/* "Close the connection", from any thread: marks the connection dead (no further send goes out)
 * and shuts both directions down, which ends the owner's pending receive. The descriptor stays
 * open for its owner to close. 0; ENOENT when no live connection has that socket and sequence. */
int EncerraConexaoPdv(int socket, uint16_t sequencia);

/* The owner's close: removes the connection from the registry, shuts it down, waits until no
 * sender holds it and closes the descriptor (FechaSocket): 0. ENOENT when no connection has
 * that socket and sequence (nothing is closed then). */
int FechaConexaoPdv(int socket, uint16_t sequencia);

/* 1 when the connection is entered and not marked dead. */
int ConexaoPdvViva(int socket, uint16_t sequencia);

/* Connections entered (live or dead, not yet closed by their owners). */
int QuantidadeConexoesPdv(void);

/* A send in progress on one connection: while it is open no other sender writes to the
 * connection and its owner does not close the descriptor. */
typedef struct EnvioConexao EnvioConexao;

/* Opens a send on a live connection whose socket and sequence match: 0 with *envio; ENOTCONN
 * (and *envio null) otherwise. Waits while another send on the connection is open. */
int AbreEnvioConexao(int socket, uint16_t sequencia, EnvioConexao **envio);
/* Sends one piece on an open send: the result of EnviaSocket (the size when every byte went
 * out), 0 when the connection was closed meanwhile. */
int EnviaPedacoConexao(EnvioConexao *envio, const void *buffer, int tamanho);
/* Ends the send (null is ignored). */
void FechaEnvioConexao(EnvioConexao *envio);

/* Opens a send, sends the whole buffer and ends the send: the size when every byte went out,
 * 0 when it failed or no live connection matched. */
int EnviaConexaoPdv(int socket, uint16_t sequencia, const void *buffer, int tamanho);
/* Sends on a live connection what its socket takes at once, waiting neither for another send
 * on the connection nor for room in the socket: the bytes that went out, the first ones of the
 * buffer (0 when another send is open or the socket is full); -1 when no live connection
 * matched or the send failed. */
int EnviaConexaoPdvSemEspera(int socket, uint16_t sequencia, const void *buffer, int tamanho);

/* ---- Listening socket ------------------------------------------------------------------- */

/* One turn of an accept loop on the listening socket *escuta of `porta`: waits up to 100 ms for
 * a connection and accepts it. The new socket, with the peer's address in network byte order
 * and as text; -1 when none was taken: nothing came, the accept was interrupted, or it failed
 * and TrataFalhaAccept dealt with the failure (*escuta may then be a new listening socket).
 * The first connection taken after a run of refusals for want of descriptors gives the operator
 * MsgRecepcaoReestabelecida. */
int AceitaConexaoEscuta(int *escuta, uint16_t porta, char *ip_texto, uint32_t tamanho,
                        uint32_t *ip);

/* After a failed accept on a listener; returns the listening socket, new or not.
 * EMFILE or ENFILE (no descriptor left): the listener stays open and the waiting connection is
 * closed at once (RecusaConexaoSemDescritor). The first refusal of a run gives the operator
 * MsgErroAcceptTilbex and the cause, "Sem descritores livres no processo (erro 24): conexao de
 * <ip> encerrada" ("no sistema" for ENFILE), and the console and audit event 0 "Resultado do
 * ACCEPT %d \n"; while the run lasts (one for all the listeners: the limit is the process's),
 * the cause goes to the operator again at most once every 300 seconds. When even so the waiting
 * connection cannot be taken, the failure is handled as any other.
 * Any other error: the operator gets MsgErroAcceptTilbex, the console and audit event 0
 * "Resultado do ACCEPT %d \n" with the error; the listening socket is closed and created again
 * on `porta` every 5 seconds until that works (its error text goes to the operator at most once
 * every 300 seconds), then MsgRecepcaoReestabelecida. */
int TrataFalhaAccept(int escuta, uint16_t porta, int erro);

/* ---- Thread start ------------------------------------------------------------------------- */

/* Starts a thread: nonzero when it started (IniciaThread has this shape). */
typedef int (*TLX_INICIA_THREAD_FN)(void (*rotina)(void *), uint32_t pilha, void *argumento);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CONEXOES_H */
