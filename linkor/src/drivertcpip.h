/* drivertcpip: the TCP/IP driver. Up to 32 host connections of one network, each under a small
 * state machine that the main loop visits in turn, one per pass; one receive thread per
 * connected connection hands the host's messages back to the modules (roteamento.h).
 *
 * The host link, the modules' driver links, the random source and the operator messages are
 * reached through the environment below, so that the whole driver runs in one process against
 * fakes; time is the process clock (qd_relogio).
 *
 * Closing a connection: whoever closes first (main loop or receive thread) only shuts the
 * socket down, which wakes the reader. The descriptor and everything the host link holds are
 * released by the main loop after the receive thread has ended, so no I/O in flight can reach a
 * reused descriptor or a freed TLS or GWP context.
 *
 * Frames that await no answer (confirmations, advices) never die with a connection: while none
 * is up the drains hold them (retidos.h), and a batch's kept frames are taken for good, with
 * their receipt to the module, only once their connection's bytes left (recibos.h). */
#ifndef LINKOR_DRIVERTCPIP_H
#define LINKOR_DRIVERTCPIP_H

#include <stdint.h>

#include "confcom.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States of a connection. */
#define ESTADO_OCIOSO 0
#define ESTADO_GATEWAY 1
#define ESTADO_CONECTA 2
#define ESTADO_OPERANDO 3
#define ESTADO_CAIU 4
#define ESTADO_ESPERA 5
#define ESTADO_ASSENTANDO 6
#define ESTADO_ECO 20

#define TCPIP_ESPERA_OCIOSA_MS 150
#define TCPIP_TEMPO_RESPOSTA_MS 30000
#define TCPIP_TAM_PAYLOAD 16384u /* longest module payload and host message */

/* The host link of one connection. */
typedef struct LinkHostTcpIp {
  /* Sets the connection's host link up for the current configuration: 0 or a failure. */
  QD_STATUS (*prepara)(int conexao);
  /* Connects (TCP, TLS, GWP session): 0 or a failure. */
  QD_STATUS (*conecta)(int conexao, const char *endereco, uint16_t porta);
  /* Sends one message: 0, 17 duplicate refused, else a failure. */
  QD_STATUS (*envia)(int conexao, const void *msg, uint32_t tamanho);
  /* Writes bytes raw, outside the framing, in one write: 0 or a failure; *enviados the bytes
   * taken. */
  QD_STATUS (*enviaBruto)(int conexao, const void *bytes, uint32_t tamanho, uint32_t *enviados);
  /* The next host message: 0, 1402 cut to the room, else the failure that ends the reading. */
  QD_STATUS (*recebe)(int conexao, void *buffer, uint32_t espaco, uint32_t *tamanho);
  /* Shuts the transport down so that a blocked read returns; releases nothing. */
  void (*interrompe)(int conexao);
  /* Closes the descriptor and releases what the link holds (its reader has ended). */
  void (*libera)(int conexao);
  /* A batch of sends (optional, both or neither): retem 1 holds the bytes of the calling
   * thread's sends and lets their records go unwaited; retem 0 waits for those records (one
   * shared sync). Then enviaRetidos sends a connection's held bytes: 0 or the failure. */
  void (*retemEnvios)(int32_t retem);
  QD_STATUS (*enviaRetidos)(int conexao);
} LinkHostTcpIp;

/* The modules' driver links, by IF code. */
typedef struct CanalTcpIp {
  int32_t (*abre)(int16_t codigoIF);
  int32_t (*quantidade)(int16_t codigoIF); /* frames waiting for the driver */
  int32_t (*recebe)(int16_t codigoIF, void *buffer, uint32_t tamanho);
  int32_t (*envia)(int16_t codigoIF, const void *frame, uint32_t tamanho);
  /* As envia, never waiting for room (the receipts, ambiente_guarda.h); null: envia, for links
   * that never wait. */
  int32_t (*enviaSemEspera)(int16_t codigoIF, const void *frame, uint32_t tamanho);
} CanalTcpIp;

typedef struct AmbienteTcpIp {
  const LinkHostTcpIp *link;
  const CanalTcpIp *canal;
  uint32_t (*aleatorio)(void);
  void (*mensagem)(const char *texto);          /* operator message */
  QD_STATUS (*iniciaSockets)(void);            /* the socket layer's start */
  int (*esperaOciosa)(int32_t ms);             /* the idle wait (EsperaOciosaTcpIp) */
} AmbienteTcpIp;

/* Installs the environment; a null record or member puts back the real one. */
void DefineAmbienteTcpIp(const AmbienteTcpIp *ambiente);
extern AmbienteTcpIp AmbTcpIp;

/* Whole driver: configuration, loop, closing of every connection; 0. legado: the 5.x build
 * (driver links with the file channel and the legacy queue codec). */
int DriverTcpIp(int legado);
/* How every driver of the process opens the modules' links through kCanalReal: the 5.x build's
 * way (legado 1) or the 6.x build's. */
void DefineCanaisLegadosLinkor(int legado);
/* The configuration step of the start (errors end the process), then PreparaDriverTcpIp. */
int ConfiguraDriverTcpIp(void);
/* Resets the connection records, starts the session clock, the identification, monitoring and
 * the socket layer: 1 ready, 0 the socket layer did not start. */
int PreparaDriverTcpIp(void);
/* The start of the loop: 1 run the loop, 0 this network is served by another network's driver
 * (wait for the stop), -1 refused configuration (return). */
int IniciaLacoTcpIp(void);
/* One pass of the loop; 1 when it stayed idle. */
int PassoTcpIp(void);
/* The loop until the stop: a pass, and after an idle pass the idle wait. */
void LacoTcpIp(void);
/* The idle wait: at most ms, ended early by the stop and by a module frame that reached a driver
 * link since the last wait ended (each arrival ends one wait: a frame left in the link, as while
 * a connection settles, does not end the next ones). 1 when a frame ended it, else 0. */
int EsperaOciosaTcpIp(int32_t ms);
/* A module frame reached the driver link of an IF code (the links' arrival notice). */
void AvisoQuadroModuloTcpIp(int16_t codigoIF);
/* Closes every connection and waits for every receive thread. */
void EncerraTodasConexoes(void);
/* From the network-table presence and channel-sharing flags of ConfigTcpIp, for every driver:
 * 1 when this network is served by another network's driver (networks 123, 205, 142); the
 * network treatments to run (TRATA_ of roteamento.h), each announced through `mensagem`. */
int DriverOciosoLinkor(void);
int TratamentosLinkor(void (*mensagem)(const char *texto));
/* Asks the loop to end. */
void SolicitaParadaTcpIp(void);
int ParadaTcpIp(void);

/* Connection state readings and changes (tests and the routing unit). */
int EstadoConexao(int conexao);
void DefineEstadoConexao(int conexao, int estado);
int ConexaoConectada(int conexao);
int ConexaoAtualTcpIp(void);
int ConexoesTxAtivas(void);
int LadoEmUso(int conexao);
int ContagemTimeouts(int conexao);
/* Answer delivered on a connection: timer and count cleared. */
void ZeraTemporizacao(int conexao);
/* The host link's control message on a connection: state 1 moves to 3. */
void AvisoConexaoRemota(int conexao);
/* Monitoring of a connection's link state and of a message sent (1) or received (0). */
void MonitoraEstado(int conexao, int estado);
void MonitoraMsg(int conexao, int enviado);
/* A gateway's status 1 with an alternate gateway: this side's router state active, and the next
 * start marks its new side. */
void QuebraPorStatusGateway(int conexao);
/* Closes a connection's link (shut down; released later by the main loop). */
void EncerraConexao(int conexao);
/* Ends a connection's receive thread and releases its host link. */
void LiberaConexao(int conexao);
/* The status line of a connection, written to the audit trail once after configuration. */
void MontaLinhaEstado(int conexao, char *texto, uint32_t tamanho);
/* The driver lock. */
void TravaTcpIp(void);
void LiberaTravaTcpIp(void);

#ifdef __cplusplus
}
#endif

#endif
