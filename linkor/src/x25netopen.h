/* x25netopen: the X.25 driver over the NetOpen library ("X25NTDM.DLL"), loaded at run time. One
 * call per connection, sending and receiving on the call handle itself. With sub-networks each
 * "SubRede_%02d" key is one connection with its own called address and call user data, and a
 * module addresses it through the id of its frames (types 5 and 6). The main thread drives the
 * first connection by a state table and recalls the others on their own; each connected call
 * has a receive thread that reassembles the host's bytes and hands each message to its module.
 *
 * A receive thread clears only its own call, while its connection still holds it; a new call and
 * the shutdown wait for the earlier receive thread's end outside the lock, so an old thread
 * never hangs up a new call nor writes into a freed buffer. A message longer than the 4096-byte
 * send buffer is dropped with an operator message.
 *
 * Frames that await no answer (confirmations, advices) are never drained away: while no call can
 * take them (at the start, after a refused call, for a sub-network whose call is down) they are
 * held (retidos.h) and go first once a call is up; their receipts go to the modules
 * (recibos.h). */
#ifndef LINKOR_X25NETOPEN_H
#define LINKOR_X25NETOPEN_H

#include <stdint.h>

#include "registro_x25.h"
#include "x25abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define X25N_MAX_CONEXOES 32
#define X25N_RESPOSTA_MS 15000 /* an answer awaited longer than this is missed */
#define X25N_TIMEOUTS 3        /* missed answers in a row that renew the call */
#define X25N_RECHAMADA 10      /* visits between recalls of a connection other than the first */

/* The library's 13 entry points, bound by name. */
typedef struct X25NetOpenLib {
  X25N_init init;
  X25N_alloc alloc;
  X25N_free free;
  X25N_exit exit;
  X25N_call call;
  X25N_send send;
  X25N_recv recv;
  X25N_hangup hangup;
  X25N_error error;
  X25N_cause cause;
  X25N_diag diag;
  X25N_convert_HEX_ASCII hexAscii;
  X25N_convert_ASCII_HEX asciiHex;
} X25NetOpenLib;

/* The call settings of one connection: the network's X.25 settings (card, port, addresses,
 * user data), and its sub-network number (0: none). */
typedef struct X25NetOpenCfg {
  REGISTRO_X25 x;
  int subRede;
} X25NetOpenCfg;

/* Line states of the first connection. */
#define X25N_OCIOSO 0
#define X25N_CHAMA 1
#define X25N_CONECTADO 2
#define X25N_FALHOU 3
#define X25N_RECUSADO 4
#define X25N_PENDENTE 5
#define X25N_RECHAMA 6
#define X25N_LIMPA 7

/* Operator messages (null: the real ones, label "NETOPEN"). Module frames are read and written
 * through the TCP/IP driver's environment (AmbTcpIp.canal), as the routing unit does. */
void DefineMensagemX25NetOpen(void (*mensagem)(const char *texto));

/* Whole driver: library, table, settings, loop until the stop flag, shutdown; 0. */
int DriverX25NetOpen(void);

/* Loads `arquivo` and binds the 13 entry points: 0, or 1 after its operator message. */
int CarregaX25NetOpen(const char *arquivo);
void DescarregaX25NetOpen(void);

/* Settings: the network's record and the "Primario" overlay as the first connection, then the
 * sub-networks when HabilitaSubRede; HabilitaTemporizacao. The library must be bound (its
 * conversion checks the sub-networks' user data). The number of connections. */
int LeConfigX25NetOpen(const X25NetOpenCfg *rede);
/* Parses a "SubRede_%02d" value onto a copy of the network's settings: 1 valid, else 0. The
 * user data of a sub-network holds at most 16 bytes, like the network's. */
int InterpretaSubRedeX25NetOpen(const char *valor, const X25NetOpenCfg *rede,
                                X25NetOpenCfg *conexao);
/* Installs the connections directly (tests), sub-network mode on when modoSubRede. */
void DefineConexoesX25NetOpen(const X25NetOpenCfg *cfg, int quantidade, int modoSubRede);
void DefineTemporizacaoX25NetOpen(int habilitada, int ebcdic);
int QuantidadeConexoesX25NetOpen(void);
int ModoSubRedeX25NetOpen(void);
const X25NetOpenCfg *ConfigConexaoX25NetOpen(int conexao);

/* x25init and the buffers for network rede: 0, or 1 after its operator message. */
int IniciaX25NetOpen(int rede);
/* Hangs up every call, waits for the receive threads, frees the buffers, x25exit. */
void EncerraX25NetOpen(void);

/* Places a connection's call: the state passed on success or failure. */
int ChamaX25NetOpen(int conexao, int estadoSucesso, int estadoFalha);
/* Sends the pending message on the first connection: the state passed on success or failure. */
int EnviaX25NetOpen(int estadoSucesso, int estadoFalha);
/* Clears a connection's call and waits for its receive thread. */
void LimpaChamadaX25NetOpen(int conexao);

/* One pass of the loop on the next connection; 1 when a pass on the first connection stayed
 * idle (the caller then sleeps). */
int PassoX25NetOpen(void);
int EstadoX25NetOpen(void);
void DefineEstadoX25NetOpen(int estado);
int ConectadaX25NetOpen(int conexao);
int NotificacaoX25NetOpen(void);

#ifdef __cplusplus
}
#endif

#endif
