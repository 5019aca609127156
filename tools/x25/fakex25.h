/* fakex25: a fake X.25 host on 127.0.0.1 for the X.25 drivers' tests. Each connection a stand-in
 * library opens carries one call. The host accepts a call, or refuses it with a chosen cause and
 * diagnostic; echoes data when asked; clears, resets or sends data on every open call; calls in
 * on every connection waiting in a listen; and reports every unit that arrives to an observer. */
#ifndef FAKEX25_H
#define FAKEX25_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKEX25_MAX_CONEXOES 64
/* Observer kinds besides the unit kinds of x25abi.h (X25_UNID_CHAMADA, ...). */
#define FAKEX25_FECHADA 'F' /* a connection ended (no bytes) */

/* A unit that arrived on connection `conexao` (numbered from 1 in order of arrival), told
 * before the host answers it; a clear's call is already ended when it is told. */
typedef void (*FakeX25Observador)(void *contexto, char tipo, int conexao, const uint8_t *corpo,
                                  size_t tamanho);

typedef struct FakeX25 FakeX25;

/* Listens on `porta` (0: one the system chooses) and starts accepting. 0 or an errno. */
int FakeX25Inicia(uint16_t porta, FakeX25Observador observador, void *contexto,
                  FakeX25 **host);
uint16_t FakeX25Porta(const FakeX25 *host);
/* Refuses the next `chamadas` calls with the cause and diagnostic (0: accept every call). */
void FakeX25Recusa(FakeX25 *host, int chamadas, uint8_t causa, uint8_t diag);
/* Echoes every data unit back on its call (1) or not (0). */
void FakeX25Eco(FakeX25 *host, int liga);
/* Sends one message on every open call; how many calls it went to. */
int FakeX25Envia(FakeX25 *host, const uint8_t *mensagem, size_t tamanho);
/* Clears every open call with the cause and diagnostic; how many. */
int FakeX25Limpa(FakeX25 *host, uint8_t causa, uint8_t diag);
/* Resets every open call; how many. */
int FakeX25Reset(FakeX25 *host);
/* Calls in on every connection waiting in a listen; how many. */
int FakeX25ChamaEntrada(FakeX25 *host);
/* Open calls (accepted, neither cleared nor closed) and connections waiting in a listen. */
int FakeX25ChamadasAbertas(FakeX25 *host);
int FakeX25Escutas(FakeX25 *host);
/* Stops listening, closes every connection, waits for its threads and frees the host. */
void FakeX25Para(FakeX25 *host);

#ifdef __cplusplus
}
#endif

#endif
