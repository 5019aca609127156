/* link_conexao: the PDV link over TCP in thread-per-connection mode, on the main port (when
 * event mode is off) and always on the NAC and MegaNAC concentrator ports. One listener thread
 * per port accepts; every connection gets its own thread, which reads length-prefixed PDV
 * messages and hands each to the dispatcher on that thread, so requests of several connections
 * are dispatched in parallel.
 *
 * On NAC and MegaNAC ports the 2-byte length is big-endian and its body is
 * [concentrator header][2 bytes][PDV message]: the header is 5 bytes on a NAC port; on a MegaNAC
 * port 21 bytes, or 5 when the body's bytes 7 to 13 read "[Morvo-". The answer gets a header
 * back, and an idle connection receives the 7-byte keep-alive 00 05 00 00 00 00 00. */
#ifndef TILBEX_LINK_CONEXAO_H
#define TILBEX_LINK_CONEXAO_H

#include <stdint.h>

#include "conexoes.h"
#include "quadro_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Listener argument: 0 for the main port, else the port with its type in the high bits. */
#define ARG_PORTA_NAC 0x10000u
#define ARG_PORTA_MEGANAC 0x20000u

#define TLX_TAM_CABECALHO_NAC 5
#define TLX_TAM_CABECALHO_MEGANAC 21
#define TLX_PILHA_CONEXAO 18432

typedef struct ParametrosConexaoPdv {
  int limite_primeira_msg_s;      /* TempoMaximoEsperaPrimeiraMensagem; 0 none */
  int espera_nac_s;               /* TempoEsperaMensagemNacMegaNac in seconds; 0 none */
  int audit_nac;                  /* HabilitaAuditComunicacaoNAC */
  TLX_INICIA_THREAD_FN inicia_thread; /* null: IniciaThread */
} ParametrosConexaoPdv;

/* The settings' values (the keep-alive wait already in seconds). */
void ParametrosPadraoConexaoPdv(ParametrosConexaoPdv *parametros);

/* The listener of one port: never returns. A listening socket that cannot be created ends the
 * process with exit code 1. */
void ConectaPdvTcpIp(uint32_t argumento);
/* The accept loop on a listening socket already created for `porta` of the port type
 * (PORTA_PDV_*), with SaidaRespostaTcp installed as the way out of the TCP replies, until
 * *parar (checked at least every 100 ms; null never stops) is nonzero; returns the listening
 * socket in use. A connection whose thread cannot be started is closed. */
int AtendeEscutaPdv(int escuta, uint16_t porta, int tipo_porta,
                    const ParametrosConexaoPdv *parametros, const volatile int *parar);
/* Connection threads running now. */
int ConexoesPdvEmAndamento(void);

/* Removes the concentrator header and the 2 bytes after it from a body of `tamanho` bytes,
 * keeping the body's first 5 bytes in the port state: the length left (0 when nothing is left),
 * or -1 when the body is shorter than the header and those 2 bytes (nothing changes). */
int RetiraCabecalhoNac(EstadoPortaPdv *estado, uint8_t *mensagem, int tamanho);

/* Puts the answer header in front of a send buffer of `tamanho` bytes (its 2-byte length word
 * and the PDV message): the buffer moves up 7 bytes (it must have room for them), then the
 * big-endian tamanho + 5 and the 5 kept header bytes with bytes 1-2 and 3-4 exchanged.
 * Returns tamanho + 7. */
int IncluiCabecalhoNac(const EstadoPortaPdv *estado, uint8_t *buffer, int tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_LINK_CONEXAO_H */
