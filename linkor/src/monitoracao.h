/* monitoracao: the daily status file a monitoring console reads, one per network:
 * <root>/monit/<YYYYMMDD>/comunicacao.<network as %03u>, written under a one-byte lock at offset
 * 0 whenever a link state changed, else at most every 30 s.
 *
 * Record (little-endian): 0 header length 32; 2 format 1; 4 twelve zero bytes; 16 MD5 of the
 * whole record computed with this field zero; 32 data length 98 x connections + 47; 34 1;
 * 36 display name (33, NUL-terminated); 69 time of the update; 73 connections; 75 0;
 * 77 connections; 79 the entries (98 bytes each, at most 8): 0 link kind (4; 2 = TCP/IP),
 * 4 "address:port" (65), 69 state (0 connected, 1 not connected, 2 send failed or link down
 * after settling, 3 lost), 70 time connected, 74 time of the last state change, 78 state
 * changes, 82 time of the last send, 86 sends, 90 time of the last reception, 94 receptions. */
#ifndef LINKOR_MONITORACAO_H
#define LINKOR_MONITORACAO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MONIT_MAX_CONEXOES 8
#define MONIT_TAM_CABECALHO 32
#define MONIT_TAM_ENTRADA 98
#define MONIT_TAM_DADOS_FIXOS 47
#define MONIT_TAM_MAXIMO \
  (MONIT_TAM_CABECALHO + MONIT_TAM_DADOS_FIXOS + MONIT_TAM_ENTRADA * MONIT_MAX_CONEXOES) /* 863 */
#define MONIT_INTERVALO_MS 30000u
#define MONIT_TENTATIVAS_TRAVA 10
#define MONIT_PAUSA_TRAVA_MS 50

#define MONIT_LIGACAO_TCPIP 2
#define MONIT_CONECTADO 0
#define MONIT_DESCONECTADO 1
#define MONIT_FALHA_ENVIO 2
#define MONIT_QUEDA 3

typedef struct ENTRADA_MONITORACAO {
  uint32_t tipoLigacao;
  char endereco[65];
  uint8_t estado;
  uint32_t horaConexao;
  uint32_t horaMudanca;
  uint32_t mudancas;
  uint32_t horaEnvio;
  uint32_t envios;
  uint32_t horaRecepcao;
  uint32_t recepcoes;
} ENTRADA_MONITORACAO;

/* The driver's live record; its three counts are increments since the last copy. */
typedef struct REGISTRO_MONITORACAO {
  char nome[33];
  uint32_t horaAtualizacao;
  uint16_t conexoes; /* the driver's count; only the first 8 are written */
  ENTRADA_MONITORACAO entradas[MONIT_MAX_CONEXOES];
} REGISTRO_MONITORACAO;

/* Reads HabilitaMonitoracao of [Comunicacao] in config/monit.ini (default 0); forgets the file
 * record and its day. 1 when on. */
int IniciaMonitoracao(void);
/* The live record of a TCP/IP driver: the display name (cut to 32 characters), the count, every
 * entry kind 2 and state 1. */
void IniciaMonitoracaoTcpIp(REGISTRO_MONITORACAO *vivo, const char *nome, int conexoes);
/* Connection i's "address:port" in the live record. */
void DefineEnderecoMonitoracao(REGISTRO_MONITORACAO *vivo, int conexao, const char *endereco,
                               unsigned porta);
/* A link state of connection i (counted: the change's time and count; state 0 also the time
 * connected). The caller holds its driver lock. */
void AtualizaMonitoracaoEstado(REGISTRO_MONITORACAO *vivo, int conexao, int estado, int conta);
/* A send (enviado 1) or a reception on connection i. */
void AtualizaMonitoracaoMsg(REGISTRO_MONITORACAO *vivo, int conexao, int enviado);
/* Copies the live record (may be null) into the day's file record and writes it when a state
 * changed or 30 s passed since the last write. */
void AtualizaMonitoracao(int rede, REGISTRO_MONITORACAO *vivo);
/* Closes the day's file (tests and shutdown). */
void EncerraMonitoracao(void);

/* The record's bytes (at most 863) with its MD5; their count. */
uint32_t CodificaMonitoracao(const REGISTRO_MONITORACAO *r, uint8_t *saida);

#ifdef __cplusplus
}
#endif

#endif
