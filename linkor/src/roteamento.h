/* roteamento: the TCP/IP driver's message path. Outbound, a module frame becomes the host
 * message of the connection's mode (shared-channel header, the current route's preamble,
 * EftSec, length prefixes, EBCDIC, the 8-byte gateway header); inbound, each host message finds
 * its IF code (shared-channel header, network treatments, preamble) and goes to that IF's
 * driver link as a frame of type 127.
 *
 * Lengths are checked before any byte is read; outbound messages hold a payload of at most
 * 16,384 bytes with every header and prefix, longer frames are dropped with an operator
 * message. Operator texts of unrouted host messages show their length and at most 8 bytes. */
#ifndef LINKOR_ROTEAMENTO_H
#define LINKOR_ROTEAMENTO_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ROTA_TAM_AREA 16386u     /* reassembly area of a connection */
#define ROTA_TAM_CABEC_GTW 8u    /* gateway header */
#define ROTA_MOSTRA_BYTES 8u     /* bytes of a host message an operator text may show */

/* Network treatments (a network's driver also serving another's IF code). */
#define TRATA_CIELO41 1 /* network 2 serves IF 125 */
#define TRATA_CTF 2     /* network 123 serves IF 208 */
#define TRATA_ACCRED 4  /* network 9 serves IF 144 */

/* Start of the path for the driver's network: treatments, the routed links opened. */
void IniciaRoteamento(int tratamentos);
int TratamentosRoteamento(void);
/* The IF code of the link a route's frames travel on (IF 2 on network 3 uses link 5). */
int LinkDaRota(int codigoIF);

/* 1 when a frame waits: a held one that may go now (retidos.h), else one on a routed IF's link;
 * its route and link become current. */
int ExisteMsgModulo(void);
/* Reads the frame ExisteMsgModulo found into `quadro` (every driver reads its frames here):
 * its length, or 0 when none (or a repeat of a kept frame taken before, whose receipt is then
 * due again). A kept frame read becomes the frame in hand (recibos.h); one still in hand from
 * before is held first. IFAtualRoteamento then gives its route. */
int32_t LeQuadroModulo(uint8_t *quadro, uint32_t tamanho);
/* The IF code ExisteMsgModulo last found a frame for (its route), -1 before any; and the IF
 * code of the link that frame is read from. */
int IFAtualRoteamento(void);
int LinkAtualRoteamento(void);
/* 1 once a frame of the route came scrambled: what the driver writes to it goes scrambled. */
int RotaEmbaralhada(int rota);
/* The decimal value of a frame's 8-byte id, -1 when it holds anything but digits. */
int IdDecimalQuadro(const uint8_t *id);
/* Reads and prepares one frame, a held one first: 1 prepared, 0 none or dropped. */
int PreparaTxArquivo(void);
/* Reads the frames waiting on the links (never the held ones) while no connection or call can
 * take them: those that await an answer are discarded, those that await none (types 1 and 6)
 * are held (retidos.h), to go out first once a connection can take them; then the pass's
 * receipts. `lido` (optional) sees each frame read first: 1 when the driver took that frame
 * itself (the drain does nothing more with it). */
void DescartaMsgsModulo(int (*lido)(int rota, int link, const uint8_t *quadro, int32_t n));
/* Type of the frame last prepared (bit 7 removed; 5 and 6 as 0 and 1). */
int TipoUltimoQuadro(void);
/* Set when the frame prepared is one of network 123's that stay on one connection. */
int QuadroFixo(void);
/* Sends the prepared message: the connection used (an explicit one may replace c). */
int EnviaMsgHostTcpIp(int estadoSucesso, int estadoFalha, int conexao);
/* The network-3 echo or any other built message placed as the prepared message of the
 * connection's mode; 0 when it does not fit. */
int DefineMsgPreparada(const uint8_t *msg, uint32_t tamanho, int conexao);

/* Inbound. */
void RoteiaMsgHost(int rede, uint8_t *msg, uint32_t tamanho, int conexao);
/* 0, or 1 when the connection must close (reassembly overflow, invalid shared header). */
int RoteiaMsgHostBuffer(int rede, const uint8_t *dados, uint32_t tamanho, int conexao);
/* The connection's reassembly area emptied (new connection). */
void LimpaAreaRemontagem(int conexao);
/* Receive loop of a connection by its mode; returns when reading ends. */
void RecebeMsgsConexao(int conexao);
/* Writes a frame of type 127 to the route's IF link. */
void EnviaMsgModulo(const uint8_t *msg, uint32_t tamanho, int rota, int conexao);
/* Shared-channel header check: the listed IF code, or -1 (refused, with its texts). */
int TrataCabecalhoQd(const uint8_t *msg, uint32_t tamanho);

/* Mode flags of a connection's side in use. */
int ModoConexao(int conexao);

#ifdef __cplusplus
}
#endif

#endif
