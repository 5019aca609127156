/* The GWP session of a host connection: connecting and negotiating GWP with a gateway (or
 * staying with the legacy length headers), the upgrade on the gateway's request, the receive
 * loop that keeps control traffic from the driver, the send with its duplicate check and
 * retries, and the identification meta block announced to the gateway. */
#ifndef SESSAOGWP_H
#define SESSAOGWP_H

#include <stdint.h>

#include "conexaohost.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SESSAO_PEDIDO_UPGRADE "0000000000000000000000000000000000000000[QD-PROTO-GWP-20]"
#define SESSAO_TAM_UPGRADE 57u
#define SESSAO_TEMPO_HANDSHAKE 10u /* seconds each handshake wait may take */
#define SESSAO_MAX_CONSOLE 128u
#define SESSAO_SEM_RELOGIO 22
#define SESSAO_TENTATIVAS_ENVIO 5
#define SESSAO_PAUSA_ENVIO_MS 5

/* The session clock: seconds since the driver took its start stamp (the process clock). */
void IniciaRelogioSessao(void);
/* 0 with the seconds, or 22 when the start stamp was never taken. */
QD_STATUS SegundosRelogioSessao(uint32_t *segundos);

/* Connects (TLS with the connection's TLS switch) and starts the GWP session: 0, the plain
 * connect's failure, or 1001 (TLS failure, handshake failure or time-out). */
QD_STATUS IniciaConexaoHost(ConexaoHost *conexao, const char *endereco, uint16_t porta);
/* GWP_Start with a 10-second wait per read: upgrade 0 starts, 1 sends the handshake offer. */
QD_STATUS IniciaGwp(ConexaoHost *conexao, int32_t upgrade);

/* The next message for the driver: 0, or 1402 when it was cut to `room`, with *len the bytes
 * placed; else the error that ends the receive loop. */
QD_STATUS RecebeHost(ConexaoHost *conexao, void *buf, uint32_t room, uint32_t *len);

/* Sends one message: 0, 17 duplicate (nothing sent), 22 session clock not started, or the
 * failure (1001 when fewer bytes than the length went). */
QD_STATUS EnviaHost(ConexaoHost *conexao, const void *msg, uint32_t len, uint32_t *enviados);

/* Sends the bytes the connection held while its sends were held (RetemEnviosConexaoHost): 0,
 * or the failure, audited and reported as a failed send's. */
QD_STATUS EnviaRetidosHost(ConexaoHost *conexao);

/* Builds the connection's identification meta block: 1 built, 0 failed. */
int32_t MontaMetaIdentificacao(ConexaoHost *conexao, const RegistroIdentificacao *registro);

#ifdef __cplusplus
}
#endif

#endif
