/* fakehost: a fake acquirer host on 127.0.0.1 for the communication driver's end-to-end tests
 * and load benchmark. It accepts connections, cuts the bytes each one receives into messages
 * with the driver's own length-header hooks for the header type chosen, reports every accepted
 * connection, close and message (the whole frame as it was on the wire) to an observer, and
 * answers each message from its script: echo the message, send fixed bytes, or stay silent.
 * Answers and sent messages carry the same header type. Plain TCP, TLS with the certificate
 * and key given (the record shows the bytes inside TLS), or a GWP gateway: a handle in the
 * responder role with the GWPC1 cipher (the record shows each message GWP delivers, with the
 * length header of the header type in front). Before a connection's first frame it may also take
 * the packets a manual X.25 gateway receives (a 16-bit big-endian word 0x4000 | length, then
 * the payload) and report each whole. */
#ifndef FAKEHOST_H
#define FAKEHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKEHOST_MAX_CONEXOES 32

/* Kinds of what the observer is told. */
#define FAKEHOST_ACEITA 'A'   /* a connection was accepted (bytes: none) */
#define FAKEHOST_FECHADA 'F'  /* a connection ended (bytes: none) */
#define FAKEHOST_MENSAGEM 'R' /* a message: the frame with its length header, as received */
#define FAKEHOST_PACOTE 'P'   /* a gateway packet before the first frame, word included */

/* Scripts. */
#define FAKEHOST_ECO 0      /* answer each message with the same message */
#define FAKEHOST_FIXO 1     /* answer each message with the fixed bytes */
#define FAKEHOST_SILENCIO 2 /* answer nothing */

typedef void (*FakeHostObservador)(void *contexto, char tipo, int conexao, const uint8_t *bytes,
                                   size_t tamanho);

typedef struct FakeHostConfig {
  uint16_t porta;          /* 0: a port the system chooses (FakeHostPorta tells it) */
  uint8_t tipoCabecalho;   /* header type of the driver's length headers */
  int32_t largura;         /* digits or bytes of the length for types 2 and 3 */
  int32_t incluiCabecalho; /* the length counts the header too */
  const char *certificadoPem; /* TLS server certificate (PEM); null: plain TCP */
  const char *chavePem;       /* its private key (PEM) */
  int32_t gwp;                /* 1: a GWP gateway with the GWPC1 cipher */
  int32_t pacotesX25;         /* 1: take gateway packets before each connection's first frame */
  FakeHostObservador observador;
  void *contexto;
} FakeHostConfig;

typedef struct FakeHost FakeHost;

/* Listens and starts accepting; 0, 22 for a header type outside the table, a bad width or a
 * certificate or key that does not parse, or the errno of the failed socket call. */
int FakeHostInicia(const FakeHostConfig *config, FakeHost **host);
/* The port it listens on. */
uint16_t FakeHostPorta(const FakeHost *host);
/* Sets the script; `bytes` is the fixed answer of FAKEHOST_FIXO. 0 or 22. */
int FakeHostRoteiro(FakeHost *host, int roteiro, const uint8_t *bytes, size_t tamanho);
/* Sends a message, framed, on every open connection; the number of connections it went to. */
int FakeHostEnvia(FakeHost *host, const uint8_t *mensagem, size_t tamanho);
/* Closes every open connection; how many were closed. */
int FakeHostDerruba(FakeHost *host);
/* Connections open now. */
int FakeHostConexoesAbertas(FakeHost *host);
/* Stops listening, closes every connection, waits for its threads and frees the host. */
void FakeHostPara(FakeHost *host);

#ifdef __cplusplus
}
#endif

#endif
