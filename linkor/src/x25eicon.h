/* x25eicon: the X.25 driver over the Eicon card's library ("./Ex25.dll"), loaded at run time.
 * One virtual call with a sending and a receiving handle; a receive thread reassembles the
 * host's bytes and hands each message to its module; the main thread places, clears and sends.
 *
 * Buffers: the send and receive buffers hold 4096 bytes; a message longer than that is dropped
 * with an operator message, never written past. The reassembly area holds 4096 bytes; a length
 * prefix announcing more, or bytes that would overflow it, empty it with an operator message.
 *
 * Frames that await no answer (confirmations, advices) are never drained away: while no call can
 * take them (at the start, after a refused or busy call, after a failed send) they are held
 * (retidos.h) and go first once a call is up; their receipts go to the modules (recibos.h). */
#ifndef LINKOR_X25EICON_H
#define LINKOR_X25EICON_H

#include <stdint.h>

#include "drivertcpip.h"
#include "monitoracao.h"
#include "plat_library.h"
#include "registro_x25.h"
#include "x25abi.h"
#include "x25mensagem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define X25EICON_TAM_AREA X25_TAM_AREA
#define X25EICON_BUSY_S 60 /* frames dropped this long after a busy refusal */
#define X25EICON_TRACE_BYTES 8 /* bytes of a unit the detailed trace shows */

/* The library's 17 entry points, bound by name. */
typedef struct X25EiconLib {
  X25E_init init;
  X25E_alloc alloc;
  X25E_free free;
  X25E_exit exit;
  X25E_xcall xcall;
  X25E_xlisten xlisten;
  X25E_done done;
  X25E_error error;
  X25E_cause cause;
  X25E_diag diag;
  X25E_getconn getconn;
  X25E_mkconn mkconn;
  X25E_send send;
  X25E_recv recv;
  X25E_cancel cancel;
  X25E_delconn delconn;
  X25E_hangup hangup;
} X25EiconLib;

/* The X.25 settings of one side (primary or secondary). */
typedef struct X25EiconLado {
  int placa; /* stored card number (the call passes it plus 1) */
  char chamado[16];
  char chamador[16];
  int temChamador;
  X25Bloco dadosUsuario;
} X25EiconLado;

/* What the driver reaches outside itself: operator messages, frames to a module's link. */
typedef struct AmbienteX25Eicon {
  void (*mensagem)(const char *texto);
  int32_t (*enviaModulo)(int16_t codigoIF, const void *quadro, uint32_t tamanho);
  const CanalTcpIp *canal; /* the modules' driver links (frames read) */
} AmbienteX25Eicon;

/* Line states of the main loop. */
#define X25E_OCIOSO 0
#define X25E_CHAMA 1
#define X25E_CONECTADO 2
#define X25E_FALHOU 3
#define X25E_RECUSADO 4
#define X25E_PENDENTE 5
#define X25E_RECHAMA 6
#define X25E_LIMPA 7
#define X25E_RENOVA 8
#define X25E_RESPOSTA_S 30 /* an answer awaited longer than this is missed */

/* ---- Start-up, loop and shutdown (x25eicon_inicio.cpp) ------------------------------------ */

/* The driver for communication type 1: library, network table, settings, the loop until the
 * stop flag, then the shutdown. Every failure ends with an operator message; 0 always. */
int DriverX25Eicon(void);
/* Until the stop flag: the idle driver of a network another one serves, or the treatments, the
 * routed links opened, the waiting frames drained and one pass of the state table at a time. */
void LacoX25Eicon(void);

/* The network table for network `rede`: 0, or the exit text's code: 3 more than one network
 * record, not one channel record of its channel, the network above 399, or a route entering the
 * table with an IF code above 999 or a network above 399; 4 no network record; 5 no route. Fills
 * the route table (routes of the network and of the shared channel's IF codes), the network
 * presence flags of ConfigTcpIp, the network's record and the last IF code routed to it. */
int CarregaTabelaX25Eicon(int rede, const uint8_t **registroRede, int *codigoIF);

/* The settings: the record overlaid from "Primario" and "Secundario" (the secondary used only
 * when its section gives a card and a called address), the per-network and "Geral" timing keys,
 * the channel-sharing switches (into ConfigTcpIp) and the dial-up access. */
typedef struct CONFIG_X25EICON {
  REGISTRO_X25 primario;
  REGISTRO_X25 secundario;
  int temSecundario;
  int traceDetalhado;
  int temporizacao;
  int numeroTimeouts;
  int inatividadeS; /* -1 none */
  int discado;
  char senhaNil[22]; /* more than 20 characters: no identification is sent */
} CONFIG_X25EICON;
void LeConfigX25Eicon(const uint8_t *registroRede, int codigoIF, CONFIG_X25EICON *cfg);

/* ---- The driver's core (x25eicon.cpp) ------------------------------------------------------ */

/* Installs the environment (null members: the real ones). */
void DefineAmbienteX25Eicon(const AmbienteX25Eicon *ambiente);

/* Loads `arquivo` and binds the entry points: 0, or 1 after its operator message. */
int CarregaX25Eicon(const char *arquivo);
void DescarregaX25Eicon(void);
/* x25init and the two buffers: 0, or 1 (everything released). */
int IniciaX25Eicon(int rede);
/* Cancels, hangs up and releases everything, then x25exit. */
void EncerraX25Eicon(void);

/* Settings in use: sides, dial-up password (empty: none), notification mode. */
void DefineLadosX25Eicon(const X25EiconLado *primario, const X25EiconLado *secundario);
void DefineSenhaNilX25Eicon(int habilitado, const char *senha);
/* Facility block: 0xC6, N and the N password bytes when dial-up access is on with a password of
 * 1 to 20 characters; else length 0. */
void MontaFacilidadesX25(X25Bloco *bloco, int habilitado, const char *senha);

/* Places the call: the state passed on success or failure. */
int ChamaX25Eicon(int estadoSucesso, int estadoFalha);
/* Sets the pending message: 0, or 1 when it is longer than the send buffer (dropped, with an
 * operator message). */
int DefinePendenteX25Eicon(const uint8_t *msg, uint32_t tamanho);
/* Sends the pending message: the state passed on success or failure. */
int EnviaX25Eicon(int estadoSucesso, int estadoFalha);
/* Releases the handles and clears the call; waits for the receive thread to end. */
void FinalizaConexao(void);
/* Answer timing (HabilitaTemporizacao, NumeroTimeoutsFechaConexao), the inactivity limit in
 * seconds (<= 0: none) and the network's EBCDIC flag. */
void DefineTemposX25Eicon(int temporizacao, int numeroTimeouts, int inatividadeS, int ebcdic);
/* The line state, and setting it (start: 0 for networks 8 and 10, else 1). */
int EstadoX25Eicon(void);
void DefineEstadoX25Eicon(int estado);
int NotificacaoX25Eicon(void);
/* One pass of the state table; 1 when it stayed idle. */
int PassoX25Eicon(void);
/* Network 0: one step of listening for a call from the host. A call taken replaces the one up
 * and is set up as a placed one (state 5 after a refusal or a pending send, else 2). */
void EscutaX25Eicon(void);
/* The detailed trace (file trace/x25eicon.<date>.<network> under the root): on or off; on
 * creates the directory. */
void DefineTraceX25Eicon(int habilitado);
/* One line of the detailed trace: the text, then pairs (data, int length) ended by a null
 * pointer; each pair shows its length and at most X25EICON_TRACE_BYTES bytes. Callers never pass
 * the facility block (it carries the network user identification). */
void TraceX25(const char *texto, ...);
/* The live monitoring record (connection 0 is the call; null: monitoring off), and its copy to
 * the monitoring file (under the driver's critical section). */
void DefineMonitoracaoX25Eicon(REGISTRO_MONITORACAO *vivo);
void AtualizaMonitoracaoX25Eicon(void);
/* Reads every frame waiting on the links (the start's drain): requests are dropped, frames that
 * await no answer held (retidos.h) to go once a call is up. */
void DescartaQuadrosX25Eicon(void);
/* A call is up with its receive thread. */
int ChamadaAtivaX25Eicon(void);
/* 1 while frames of type 0 and 1 are to be dropped after a busy refusal at `agora`. */
int RecusaOcupadoX25Eicon(int64_t agora);

/* The received-bytes path of network `rede` (RemontaX25 with this driver's 4-digit prefix
 * list), its messages going to the modules through the environment. */
void DespachaAreaX25(int rede, AreaX25 *area, const uint8_t *dados, uint32_t tamanho);

#ifdef __cplusplus
}
#endif

#endif
