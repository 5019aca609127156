/* retry_stone: the store of host operations that must still reach the host (a reversal the host
 * could not be reached for), one file per transaction, resent by a worker thread until the host
 * accepts it or its sends run out. Files survive restarts.
 *
 * Directory "/morvo/./tmp/265/retry"; file "<company>_<NSU>_<MMDD>.mr" (23 characters), written
 * first as ".tmr" and moved to its final name without replacing. A file is a 77-byte header
 * (little-endian, layout below) followed by the message enciphered under the installation's
 * stored-data key (cifraregistro.h).
 *
 * Settings: "/morvo/./config/morvorty.ini", section of the network ("265"): NumTentativas (sends
 * per cycle, 2 when missing or 0), NumCiclos (cycles, 2 when missing or 0), NumMin (minutes
 * between cycles, 60 when missing; its low 14 bits count, 0 giving 60). Re-read before every
 * directory pass. */
#ifndef STONE_RETRY_STONE_H
#define STONE_RETRY_STONE_H

#include <stdint.h>

#include "qd_process.h"
#include "registros_stone.h"

namespace stone {

/* ---- File layout ------------------------------------------------------------------------- */

#define RETRY_TAM_CABECALHO 77u
#define RETRY_OFS_EMPRESA 0u           /* 8 characters and a NUL */
#define RETRY_OFS_NSU 9u               /* 6 characters and a NUL */
#define RETRY_OFS_DATA 16u             /* "MMDD" and a NUL */
#define RETRY_OFS_INTERVALO_ENVIOS 21u /* 16-bit: seconds between the sends of one cycle */
#define RETRY_OFS_INTERVALO_CICLOS 23u /* 16-bit: seconds between cycles */
#define RETRY_OFS_ENVIOS_CICLO 25u     /* 16-bit: sends per cycle */
#define RETRY_OFS_ENVIOS_RESTANTES 27u /* 16-bit: sends left */
#define RETRY_OFS_PROXIMO_ENVIO 29u    /* 32-bit: calendar seconds modulo 0xFFFFFFFF */
#define RETRY_OFS_TAMANHO_MSG 33u      /* 32-bit: message length */
#define RETRY_OFS_RESERVADO 37u        /* zero up to the end of the header */
#define RETRY_TAM_NOME_ARQUIVO 23u
/* After this long past its planned send a file is dropped unsent. */
#define RETRY_VALIDADE_SEGUNDOS 345600u
/* The largest message a file may announce. */
#define RETRY_TAM_MAX_MSG 65536u
/* Stores refused once the directory holds more files than this. */
#define RETRY_MAX_ARQUIVOS 1000u

/* Results of GravaRetry. */
#define RETRY_OK 0
#define RETRY_ERRO_ESCRITA 2
#define RETRY_ERRO_NOME_FINAL 5
#define RETRY_ERRO_MEMORIA 8
#define RETRY_ERRO_DIRETORIO 9
#define RETRY_ERRO_ABERTURA 10
#define RETRY_ERRO_LIMITE 13
#define RETRY_ERRO_CHAVE 22

/* Codes of the error callback. */
#define RETRY_COD_LEITURA 1
#define RETRY_COD_ESCRITA 2
#define RETRY_COD_POSICAO 3
#define RETRY_COD_REMOCAO 6
#define RETRY_COD_VENCIDO 7
#define RETRY_COD_MEMORIA 8
#define RETRY_COD_ABERTURA 10
#define RETRY_COD_DIRETORIO 11
#define RETRY_COD_FILTRO 12

/* Results of the resend callback. */
#define RETRY_REENVIO_FALHOU 1
#define RETRY_REENVIO_FEITO 2

/* What names a stored operation and schedules its sends. Zero numbers take the settings. */
typedef struct ChaveRetry {
  char empresa[9];
  char nsu[7];
  char data[5]; /* "MMDD" */
  uint16_t intervaloCiclos;
  uint16_t enviosRestantes;
  uint16_t intervaloEnvios;
  uint16_t enviosPorCiclo;
} ChaveRetry;

/* The key as text, handed to the callbacks. */
typedef struct ChaveTextoRetry {
  char empresa[9];
  char nsu[7];
  char data[5];
} ChaveTextoRetry;

/* Sends a stored operation again: RETRY_REENVIO_FEITO when the host took it, else
 * RETRY_REENVIO_FALHOU. enviosRestantes counts this send. */
typedef int (*RETRY_REENVIO_FN)(const uint8_t *mensagem, uint32_t tamanho,
                                const ChaveTextoRetry *chave, uint32_t enviosRestantes);
/* Reports an anomaly of a file: texto may be null. */
typedef void (*RETRY_ERRO_FN)(const ChaveTextoRetry *chave, const char *texto, int codigo);

/* Every pause of the store, in milliseconds. */
typedef struct TemposRetry {
  uint32_t ciclo;          /* before every directory pass: 10000 */
  uint32_t aposEnvios;     /* after 6 files that made a send: 6000 */
  uint32_t aposArquivos;   /* after 51 files examined: 2000 */
  uint32_t travaOcupada;   /* when the send lock is held elsewhere: 5000 */
  uint32_t antesRemocao;   /* between retiring a file's header and deleting it: 500 */
} TemposRetry;

/* The pauses (null puts back the defaults). Set before IniciaRetry. */
void DefineTemposRetry(const TemposRetry *tempos);

/* Opens the store for the network: creates its locks and directory, finishes the ".tmr" files
 * a stop left behind (whole ones are moved to their final names, others deleted and reported),
 * counts the files present and starts the worker. 1 started, 0 not (whatever was made is undone
 * again). */
int IniciaRetry(int rede, QD_MUTEX **travaEnvio, RETRY_REENVIO_FN reenvio, RETRY_ERRO_FN erro);
/* Stops the worker (after its current file) and closes the store. */
void EncerraRetry(void);

/* Stores an operation: RETRY_OK also when the store is not open; the RETRY_ERRO_* codes
 * otherwise. porContagem: sends left = 345600 / interval between cycles (at most 1000) and no
 * file limit. */
int GravaRetry(const uint8_t *mensagem, uint32_t tamanho, const ChaveRetry *chave,
               int porContagem);
/* Retires the file of the key: 1. */
int CancelaRetry(const char *empresa, const char *nsu, const char *data);
/* 1 when the file of the key exists and still has sends left. */
int ExisteRetry(const char *empresa, const char *nsu, const char *data);
/* The interval between cycles of the settings, and a word that is always 0. */
void ObtemParametrosRetry(uint32_t *intervaloCiclos, uint32_t *zero);
/* The number of files the store counts. */
uint32_t ContaArquivosRetry(void);

/* The worker's pass over the directory (the directory lock held inside). */
void VerificaPendenciasDiretorio(void);
/* One file of the directory (by name): 1 when a send was made. Called with the directory lock
 * held. */
int ProcessaArquivoRetry(const char *nome);
/* The time of the next send of a header: now plus the interval between sends inside a cycle,
 * or between cycles at a cycle's end, modulo 0xFFFFFFFF. */
uint32_t ProximoEnvio(const uint8_t *cabecalho);

/* The error callback of the module: the audit trace
 * "Retry Nsu[%s] Empresa[%s] Data[%s] Msg[%s] err[%d]". */
void MrFuncErro(const ChaveTextoRetry *chave, const char *texto, int codigo);

/* ---- The module's use of the store ------------------------------------------------------ */

/* The resend callback: repeats the host operation named by the message's first byte for the
 * log record of the key. After the last failed send of a completion advice or a reversal the
 * record gets state 148 or 150. */
int ReenviaMensagemHost(const uint8_t *mensagem, uint32_t tamanho, const ChaveTextoRetry *chave,
                        uint32_t enviosRestantes);
/* Stores the reversal (the one-byte message 99) of a record, sent every host time-out of the
 * company (bytes 16-17 of its configuration image, 30 when none) inside a cycle. A refused or
 * failed store is traced. The store's result. */
int GravaDesfazimentoRetry(const RegEmpresaStone *empresa, const RegistroLogStone *registro);

/* A sale the start's recovery found in state 89, 90 or 91 (a stop may have come between its
 * rewrite and the moment its reversal was accepted or stored): read again, and reversed again
 * unless it has left those states or its reversal waits in the store. 1 when reversed. */
int RetomaDesfazimento(const char *empresa, const char *nsu, const char *data);

}  // namespace stone

#endif
