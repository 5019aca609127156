/* versao_terminal: the terminal version store. Version-3 requests carry the PDV client's
 * version texts ("VRSCLI:", "CPLCLI:", "VRSFULLCLI:", "APCHIP:", "ParmsClient:") and, in PIN-pad
 * data requests, a return code and PIN-pad data. RegistraVersaoTerminal, called by the
 * dispatcher, queues them as one record per request; the thread ThreadArmazenaInfoTerminal
 * writes each record into "/Morvo/VersaoTerminais/" + merchant + ".ini", section = terminal,
 * one key per entry.
 *
 * The queue: one buffer of 32,768 bytes with the bytes in use and the records waiting, guarded
 * by the monitored mutex SemaforoControleFila. A record (the layout below): merchant code (8
 * bytes) and NUL, terminal code (8 bytes) and NUL, the entry count, then the entries, each a
 * type byte, the text and a NUL. A record that does not fit the free part is dropped.
 *
 * Merchant and terminal codes name a file and a section: both must pass the path-code check
 * (ValidaCodigoCaminho, classes_caracteres.h), else nothing is queued or written. CR, LF and
 * NUL inside a text become blanks, so a text cannot add lines (keys) of its own.
 *
 * Setting: "/morvo/config/SalvaVersaoTerminal.ini" [Geral] HabilitaGravacaoVersaoTerminal
 * (default 1), read on the first request and then at most once every 3,600 s by the process
 * clock (qd_relogio), which also gives the time stamps.
 *
 * Start-up: step 24 calls IniciaArmazenaInfoTerminal, which also installs
 * RegistraVersaoTerminal into its ServicosTilbex entry (servicos.h). */
#ifndef TILBEX_VERSAO_TERMINAL_H
#define TILBEX_VERSAO_TERMINAL_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VERSAO_TERMINAL_INI "/morvo/config/SalvaVersaoTerminal.ini"
#define VERSAO_TERMINAL_DIRETORIO "/Morvo/VersaoTerminais"
#define VERSAO_TERMINAL_TAM_FILA 32768
#define VERSAO_TERMINAL_RELEITURA_S 3600
#define VERSAO_TERMINAL_PILHA 4096
#define VERSAO_TERMINAL_MAX_ENTRADAS 7
#define VERSAO_TERMINAL_TAM_CABECALHO 19  /* codes, their NULs and the entry count */

/* Entry types, in the order of their keys below. */
#define VT_CODIGO_RETORNO 0       /* "CodigoRetorno": return code + ";" + time stamp */
#define VT_DADOS_PINPAD 1         /* "DadosPinPad": PIN-pad data + ";" + time stamp */
#define VT_VERSAO 2               /* "Versao": client version + ";" + time stamp */
#define VT_APCHIP 3               /* "ApChip": value of "APCHIP:" */
#define VT_ID_TERM 4              /* "IdTerm": the slot's terminal identification */
#define VT_DATA_HORA 5            /* "DataHoraAtualizacao": "%04d%02d%02d%02d%02d%02d" */
#define VT_PARMS_CLIENT 6         /* "ParmsClient": value of "ParmsClient:", up to 128 chars */
#define VT_NUM_TIPOS 7

/* The ini key of an entry type, or null. */
const char *ChaveVersaoTerminal(int tipo);

/* One entry handed to EnfileiraVersaoTerminal. */
typedef struct EntradaVersaoTerminal {
  uint8_t tipo;
  const char *texto;
  size_t tamanho;      /* bytes of `texto` */
} EntradaVersaoTerminal;

/* Start step 24, once (later calls return 0): creates SemaforoControleFila (failure: -1 and
 * "Erro criacao SemaforoControleFila" in `erro`), starts ThreadArmazenaInfoTerminal (failure:
 * -2 and "Erro criacao ThreadArmazenaInfoTerminal"), installs RegistraVersaoTerminal into
 * ServicosTilbex and enables the store: 0. `erro` (tamanho bytes) may be null. */
int IniciaArmazenaInfoTerminal(char *erro, size_t tamanho);

/* Queues the version data of one request (`mensagem`, `tamanho` bytes in all; `pdv` the
 * requester's slot or null): only while the store is enabled and the setting is on, for a
 * version-0x0300 request (message type 1) of transaction code 1, 3, 21 or 0xF0 (0xF0 only as a
 * PIN-pad data request: first field 125, third 39) whose total length is its data length + 30.
 * A request that yields nothing but the time stamp queues nothing. */
void RegistraVersaoTerminal(const uint8_t *mensagem, int32_t tamanho, RegPdv *pdv);

/* Appends one record (codes of up to 8 characters, up to a NUL; 1 to 7 entries of a known
 * type, each text cleaned of CR, LF and NUL as it is copied): 0 queued; 22 for a code refused by
 * the path-code check or bad arguments; 11 (EAGAIN) before the store was started; 28 (ENOSPC)
 * when it does not fit the free part (dropped). */
int EnfileiraVersaoTerminal(const char *empresa, const char *terminal,
                            const EntradaVersaoTerminal *entradas, int quantidade);

/* Writes the first waiting record (when the directory exists) and removes it from the queue:
 * 1 when a record was taken, 0 when none was waiting. The writer thread's step. */
int GravaVersaoTerminal(void);

/* Records waiting in the queue. */
int RegistrosVersaoTerminalPendentes(void);

/* The writer thread (IniciaThread): creates the directory "/Morvo/VersaoTerminais" (one that
 * exists counts as made), then forever: GravaVersaoTerminal and 10 ms of sleep while records
 * wait, 250 ms of sleep when none does. */
void ThreadArmazenaInfoTerminal(void *argumento);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_VERSAO_TERMINAL_H */
