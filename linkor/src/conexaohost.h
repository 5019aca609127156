/* ConexaoHost: one host connection of the communication driver. Everything that moves on it
 * goes through its GWP handle (the first member); the connection prepares the handle (mode,
 * cipher plug-in, framing hooks, transport hooks), connects over plain TCP (TLS: tls.h) and
 * supplies the read and write hooks that move bytes between the engine and the socket or the
 * TLS session. The GWP session on top of it is sessaogwp.h. */
#ifndef CONEXAOHOST_H
#define CONEXAOHOST_H

#include <stdint.h>

#include "cabecalhos.h"
#include "callbacks_conexao.h"
#include "gwp.h"
#include "qd_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_CONEXAO_TAG 0xD0FAFAD0u
#define TRANSPORTE_CONEXAO_TAG 0xFAB100u

#define CONEXAO_ERRO 1001 /* refused preparation, failed connection or session start */
#define CONEXAO_FECHADA 104 /* the TLS session ended or was torn down */

#define CONEXAO_MODO_GWP 0x60      /* GWP_MODE_MIXED */
#define CONEXAO_MODO_GWP_LEGADO 0x62 /* GWP_MODE_MIXED_LEGACY */
#define CONEXAO_OPCOES_GWP 0x3303u /* read mode 3, initiator */

#define CONEXAO_TAM_CERT 264
#define CONEXAO_MAX_CERT 261

struct ConexaoHost;

/* Receive and send traces: the message and the connection. */
typedef void (*CallbackMsgConexao)(const GWP_Buffer *msg, struct ConexaoHost *conexao);

typedef struct ConfigConexaoHost {
  uint32_t tag;                        /* CONFIG_CONEXAO_TAG */
  int32_t tls;                         /* TLS client */
  int32_t rede;                        /* network number */
  uint8_t tipoCabecalho;               /* TipoCabecalho (cabecalhos.h) */
  uint8_t alinhamento[3];
  uint32_t tamanhoMaximo;              /* largest message; the handle's maximum length */
  char arquivoCert[CONEXAO_TAM_CERT];  /* CA file of the host ("ArquivoCert"); empty = the
                                          system's trusted CAs */
  int32_t numeroConexao;               /* "Iniciando conexao %d: " */
  int32_t criptoGateway;               /* envelope on legacy frames; with gwpPrtl mode 0x62 */
  int32_t gwpPrtl;
  CallbackMsgConexao traceRecepcao;
  CallbackMsgConexao traceEnvio;
} ConfigConexaoHost;

typedef struct TransporteConexao {
  uint32_t tag; /* TRANSPORTE_CONEXAO_TAG */
  uint32_t reservado;
} TransporteConexao;

/* The identification the driver announces to a gateway: one per process. */
typedef struct RegistroIdentificacao {
  char cnpj[15];
  char licId[15];
  char codif[13];
  char ih[41];
  char ie[41];
} RegistroIdentificacao;

struct SessaoTls;
struct TabelaDuplicados;

typedef struct ConexaoHost {
  GWP_Handle gwp;               /* first: the framing hooks find the callbacks right behind */
  CallbacksConexao callbacks;
  TransporteConexao transporte;
  QD_SOCKET socket;
  struct SessaoTls *tls;        /* null without TLS */
  ConfigConexaoHost config;
  uint8_t modo;                 /* CONEXAO_MODO_GWP or CONEXAO_MODO_GWP_LEGADO */
  int32_t conectada;
  GWP_Buffer metaIdentificacao;
  int32_t metaEnviada;
  int32_t preparada;
  struct TabelaDuplicados *duplicados;
  GWP_Buffer retidos;           /* bytes written while the sending thread holds its sends */
} ConexaoHost;

/* Initialisers (zero, tag, callbacks that do nothing) and checks. The checks of the callbacks
 * and transport records clear the tag they read, so each record serves one preparation. */
void IniciaConfigConexaoHost(ConfigConexaoHost *config);
void IniciaCallbacksConexao(CallbacksConexao *callbacks);
void IniciaTransporteConexao(TransporteConexao *transporte);
int32_t ConfigConexaoValida(const ConfigConexaoHost *config);
int32_t CallbacksConexaoValidos(CallbacksConexao *callbacks);
int32_t TransporteConexaoValido(TransporteConexao *transporte);

/* Clears a connection that was never prepared (driver start). */
void IniciaConexaoHostVazia(ConexaoHost *conexao);

/* Sets the connection up without connecting: 0, 1001 (a tag missing, header type 2 with a
 * width outside 1..9 or type 3 outside 1..7, the meta block or the mode failed), 12 without
 * memory for the duplicate table. A prepared connection is finalised first. */
QD_STATUS PreparaConexaoHost(ConexaoHost *conexao, const ConfigConexaoHost *config,
                             CallbacksConexao *callbacks, TransporteConexao *transporte,
                             const RegistroIdentificacao *registro);

/* Plain TCP connect to an IPv4 address text or host name; 0 or the failure's code. */
QD_STATUS ConectaTcp(ConexaoHost *conexao, const char *endereco, uint16_t porta);

/* An IPv4 address text, else a host name's first IPv4 address, with the port: 0, 22 for an
 * empty text, or the resolver's status (1000 for an unknown name). */
QD_STATUS ResolveEnderecoIpv4(QD_SOCKADDR *destino, const char *endereco, uint16_t porta);

/* Writes bytes as they are on the transport (socket or TLS session), outside the framing: one
 * write, *enviados the bytes it took; 0 or the failure's code. */
QD_STATUS EnviaBrutoConexaoHost(ConexaoHost *conexao, const void *bytes, uint32_t tamanho,
                                uint32_t *enviados);

/* Closes the transport when connected; 0. */
QD_STATUS EncerraConexaoHost(ConexaoHost *conexao);
/* Closes and releases what preparation built; 0. */
QD_STATUS FinalizaConexaoHost(ConexaoHost *conexao);

/* Transport hooks of the engine (the user argument is the receive call's LeituraQuadro, or
 * null: no time limit). */
QD_STATUS LeSocketConexao(GWP_Handle *h, void *user, uint32_t *count, void *buf, uint32_t size);
/* While on (retem 1), the calling thread's writes on any connection are kept in the
 * connection's held bytes instead of going out: a batch of frames is framed and audited first,
 * their records share one sync, then EscreveRetidosConexaoHost sends each connection's bytes. */
void RetemEnviosConexaoHost(int32_t retem);
/* Writes the held bytes through the connection's transport (a write that would block is tried
 * again as a send's is): 0, or the failure; the held bytes are dropped either way. */
QD_STATUS EscreveRetidosConexaoHost(ConexaoHost *c, int32_t tentativas, uint32_t pausaMs);
QD_STATUS EscreveSocketConexao(GWP_Handle *h, void *user, uint32_t *count, const void *bytes,
                               uint32_t len);
QD_STATUS LeTlsConexao(GWP_Handle *h, void *user, uint32_t *count, void *buf, uint32_t size);
QD_STATUS EscreveTlsConexao(GWP_Handle *h, void *user, uint32_t *count, const void *bytes,
                            uint32_t len);

/* Fills the identification of this installation for an IF code. */
void MontaIdentificacao(int32_t codigoIf, RegistroIdentificacao *registro);
/* The same, with the machine identifier read from `arquivoMaquina` (tests). */
void MontaIdentificacaoDe(int32_t codigoIf, const char *arquivoMaquina,
                          RegistroIdentificacao *registro);

/* 1 when the GWP frame trace record comes from a host connection's handle. */
int32_t TraceDeConexaoHost(const GWP_TraceMessage_Frame *registro);

#ifdef __cplusplus
}
#endif

#endif
