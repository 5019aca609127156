/* The length headers of host messages: one pair of GWP framing hooks per header type (detect a
 * frame at the start of the received bytes, put the header in front of a message), the receive
 * and send steps all types share (join a chain's parts, the "[CripQd-1.00]" envelope), and the
 * choice of the header type for a connection.
 *
 * Header types (TipoCabecalho):
 *   0   2-byte length, most significant byte first
 *   1   2-byte length, least significant byte first (8 is the same on the wire)
 *   2   N ASCII decimal digits, zero-padded
 *   3   N bytes of packed BCD (2N digits)
 *   4   chain of 6-byte headers D7 4A len(2, MSB first) more-follows 00
 *   5   2-byte length (+5, MSB first) then 60 00 03 00 01
 *   6   chain of 2-byte headers: bit 15 Q, bit 14 control, bit 13 more-follows, 12 bits length
 *   7   as 6; a message above 1500 bytes is sent in pieces of 1498
 *   9   20 EBCDIC bytes "E" + 4 digits + "QuillonarDextro"
 *   127 no header: whatever arrived is one message
 *
 * The hooks read the switches of the connection's CallbacksConexao (found behind the handle)
 * and take the receive call's LeituraQuadro as the engine's user argument. */
#ifndef CABECALHOS_H
#define CABECALHOS_H

#include <stdint.h>

#include "callbacks_conexao.h"
#include "gwp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CABECALHO_BINARIO_MSB 0
#define CABECALHO_BINARIO_LSB 1
#define CABECALHO_DECIMAL 2
#define CABECALHO_BCD 3
#define CABECALHO_RBP 4
#define CABECALHO_TPDU 5
#define CABECALHO_ALG 6
#define CABECALHO_RT 7
#define CABECALHO_SEM_ROTEADOR 8
#define CABECALHO_EBCDIC 9
#define CABECALHO_NENHUM 127

#define QUADRO_MAX_MSG 16384u   /* longest message of the single-frame types */
#define QUADRO_MAX_PARTES 80u   /* longest chain of types 4, 6 and 7 */
#define QUADRO_MAX_DECIMAL 52u  /* widest length field of type 2 */
#define QUADRO_MAX_BCD 7u       /* widest length field of type 3 (14 digits) */
#define QUADRO_LIMITE_RT 1500u  /* send limit of type 7 */

/* Results of the detect hooks besides 0, 11 (more bytes needed) and 22. */
#define QUADRO_MALFORMADO 74    /* malformed header, message too long, type-4 chain too long */
#define QUADRO_MUITAS_PARTES 1403 /* type 6 or 7 chain of more than 80 parts */

typedef struct ParteQuadro {
  uint32_t total;     /* bytes of the part, header included */
  uint32_t cabecalho; /* header bytes */
  uint32_t mensagem;  /* message bytes */
} ParteQuadro;

/* The context of one receive call. */
typedef struct LeituraQuadro {
  uint16_t flagQ;        /* the last type 6/7 header read had bit 15 set */
  uint16_t flagControle; /* the last type 6/7 header read had bit 14 set */
  uint32_t tempoLimite;  /* seconds for each wait on the socket; 0 = no limit */
  ParteQuadro partes[QUADRO_MAX_PARTES];
  uint32_t numPartes;
  uint32_t capacidade;   /* QUADRO_MAX_PARTES */
} LeituraQuadro;

/* Zeroes the context for a new receive call with that time-out. */
void IniciaLeituraQuadro(LeituraQuadro *leitura, uint32_t tempoLimite);

/* The detect and wrap hooks of a header type; 22 for a type outside the table. */
QD_STATUS HooksCabecalho(uint8_t tipo, GWP_FrameDetectHook *detecta, GWP_FrameWrapHook *envolve);

/* Frame-extract hook of every header type: the message of a chain is its parts' messages
 * joined; with the envelope switch a message that starts with the envelope is unwrapped. */
QD_STATUS ExtraiMsgCabecalho(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                             GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data);
/* Message-build hook of every header type: the message as it is, or wrapped in the envelope. */
QD_STATUS MontaMsgCabecalho(GWP_Handle *h, void *user, void *reserved, GWP_Buffer *out,
                            const GWP_Buffer *msg, const GWP_Buffer *meta,
                            const GWP_Buffer *ctrl);

/* ---- Choice of the header type for a connection -------------------------------------------- */

/* Mode flags of the connection's side. */
#ifndef MODO_ROTEADOR_RT /* the same flags as in the other driver header */
#define MODO_ROTEADOR_RT 0x1u
#define MODO_TCPIP_DIRETO 0x2u
#define MODO_ROTEADOR_RBP 0x4u
#define MODO_ROTEADOR_ALG 0x8u
#endif

#define REDE_CABECALHO_EBCDIC 17 /* the network whose host takes header type 9 */

typedef struct EntradaCabecalho {
  uint32_t modos;                 /* MODO_* */
  int32_t tls;                    /* TLS on for the connection */
  int32_t criptoGateway;          /* gateway encryption on for the connection */
  int32_t rede;                   /* network number */
  int32_t tipoCampoTamanho;       /* the network's length-field type */
  int32_t tamanhoCampoTamanho;    /* the network's length-field size */
  /* confcom.ini */
  int32_t habilitaInclusaoHeader; /* HabilitaInclusaoHeaderTcpIp, default 0 */
  int32_t incluiTamanhoTotal;     /* IncluiTamanhoNoTamanhoTotal, default 0 */
  int32_t existeCabecalho;        /* ExisteCabecalhoTcpIp, default 1 */
  int32_t formatoLH;              /* FormatoCabecTcpip is "LH" */
  int32_t tcpIpDireto;            /* HabilitaTcpIpDireto, default 0 */
  int32_t incluiTpduPadrao;       /* IncluiTpduPadrao, default 1 */
} EntradaCabecalho;

typedef struct EscolhaCabecalho {
  uint8_t tipo;            /* TipoCabecalho */
  int32_t tls;             /* TLS stays on */
  int32_t criptoGateway;   /* gateway encryption stays on */
  int32_t incluiCabecalho; /* length-includes-header switch */
  int32_t largura;         /* width N */
  int32_t limiteEnvio;     /* send limit */
  int32_t envelope;        /* envelope switch */
} EscolhaCabecalho;

void EscolheCabecalho(const EntradaCabecalho *entrada, EscolhaCabecalho *escolha);

#ifdef __cplusplus
}
#endif

#endif
