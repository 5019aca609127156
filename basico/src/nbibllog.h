/* nbibllog: the transaction log every module keeps.
 *
 * Fixed-size binary records, one file per day (and per merchant, network or terminal as
 * configured), each record addressed by its record number (its slot), from which the NSU of the
 * transaction is derived. Slot 0 of a file holds a header; data records start at slot 1, or
 * after the NSU offset. An optional complement record lives in a second file of the same day
 * ("EXT_" instead of "LOG_"); the main record holds its record number (32-bit little-endian at
 * the link offset, 0 = none). One protected field per record is stored scrambled on disk
 * (EmbaralhaCampoNumerico) and always handed to callers plain.
 *
 * Files: <PathLogsMorvo>[/empresas/<merchant>][/<terminal>]/LOG_MMDD.<ext>; in network mode
 * (extension "dat" and the per-network layout) the extension is the network as "%03u", except
 * that an existing ".dat" file of the day is still used.
 *
 * Configuration: config/conflog.ini [Log] PathLogsMorvo, TipoLog, DataInicio, HabilitaOffsetNsu,
 * OffsetNsu, OffsetNsu500K; [LogRede_%03d] TipoLog, DataInicio, DataInicio500k; [Geral]
 * ComparaRegistroGravado; config/morvocfg.ini [HorarioGMT] PermiteHorarioGMT, TimeZone;
 * config/geral.001 [Log] TipoLog.
 *
 * Insert, read and rewrite are serialised in the process by the log mutex and between processes
 * by an exclusive lock on byte 0 of the day's main file. Every write is copied to the mirror log
 * (espelho.h). Every public operation pushes a trace frame of category "NBIBLLOG"; its messages
 * go to the operator channel (TraceEscreveMensagem). */
#ifndef BASICO_NBIBLLOG_H
#define BASICO_NBIBLLOG_H

#include <stdarg.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answers whether a main record has a complement (nonzero: yes). */
typedef int (*TEM_COMPLEMENTO_FN)(const void *registro);

/* The log description a module hands to DefineEstruturaLogMorvo; it stays in the process, so
 * its size is this build's sizeof. */
typedef struct T_ESTRUTURA_LOG {
  uint32_t FlagsControle;        /* 0: layout from the configuration; bits 1 per merchant, 2 per
                                    network, 0x10 per terminal; 32 and above refused; 7 in the
                                    500k mode */
  const char *extensao;          /* main file extension, 1 to 3 letters or digits */
  uint32_t tamRegistro;          /* main record size, above 0 */
  const char *extComplemento;    /* complement extension, or null for no complement */
  uint32_t tamComplemento;       /* complement size, above 0 with a complement */
  uint32_t offsetLink;           /* 0 .. tamRegistro - 4 */
  TEM_COMPLEMENTO_FN temComplemento; /* required with a complement */
  int32_t rede;                  /* network number */
  uint32_t offsetProtegido;      /* protected field of the main record */
  uint32_t tamProtegido;         /* cut to 20; 0 = none */
  uint32_t offsetProtegidoCompl; /* protected field of the complement */
  uint32_t tamProtegidoCompl;    /* cut to 20 */
  uint32_t tamPrefixoEspelho;    /* leading part of the complement copied to the mirror log */
} T_ESTRUTURA_LOG;

/* ---- Result codes ------------------------------------------------------------------------- */
#define NBIBLLOG_SEM_LOG_INSERE (-1000)
#define NBIBLLOG_SEM_TERMINAL (-1001)
#define NBIBLLOG_ARQUIVO_CHEIO (-1010)
#define NBIBLLOG_SEM_LOG_LE (-1020)
#define NBIBLLOG_SEM_LOG_GRAVA (-1030)
#define NBIBLLOG_SEM_LOG_PROCURA (-1040)
#define NBIBLLOG_ERRO_TAMANHO (-1050)
#define NBIBLLOG_SEM_EMPRESA (-1051)
#define NBIBLLOG_NAO_ESTA_CACHE (-1060)
#define NBIBLLOG_SEM_MEMORIA_PRINCIPAL (-1070)
#define NBIBLLOG_SEM_MEMORIA_COMPLEMENTO (-1071)
#define NBIBLLOG_DIFERENCA (-1072)
#define NBIBLLOG_SEM_ARQUIVO_DIA (-1080)

/* Layout bits. */
#define NBIBLLOG_POR_EMPRESA 0x01u
#define NBIBLLOG_POR_REDE 0x02u
#define NBIBLLOG_POR_TERMINAL 0x10u

/* Configuration files. */
#define NBIBLLOG_CONFLOG "/morvo/./config/conflog.ini"
#define NBIBLLOG_MORVOCFG "/morvo/./config/morvocfg.ini"
#define NBIBLLOG_GERAL001 "/morvo/./config/geral.001"
#define NBIBLLOG_PATH_PADRAO "/morvo/./log"

/* Tries of the byte lock (15 s in all) and of reads and writes. */
#define NBIBLLOG_TENTATIVAS_TRAVA 300u
#define NBIBLLOG_PAUSA_TRAVA_MS 50
#define NBIBLLOG_TENTATIVAS_ES 5u
#define NBIBLLOG_PAUSA_LEITURA_MS 100

/* ---- Definition ---------------------------------------------------------------------------- */

/* Defines the log from the description. 0 defined; 1 otherwise, with a text in erro (256 bytes,
 * may be null) for a wrong size ("TamEstruturaLog invalido. Esperado %u, encontrado %u") or a
 * wrong FlagsControle ("FlagsControle invalido. Encontrado %08x"), else an empty text. A broken
 * complement rule leaves the main part defined and answers 1. */
int DefineEstruturaLogMorvo(const T_ESTRUTURA_LOG *estrutura, uint32_t tamanho, char *erro);
/* Fills a description (no mirror prefix; FlagsControle 7 in the 500k mode, else 0) and defines
 * the log with it. */
int DefineEstruturaLog(const char *extensao, uint32_t tamRegistro, const char *extComplemento,
                       uint32_t tamComplemento, uint32_t offsetLink,
                       TEM_COMPLEMENTO_FN temComplemento, int32_t rede, uint32_t offsetProtegido,
                       uint32_t tamProtegido, uint32_t offsetProtegidoCompl,
                       uint32_t tamProtegidoCompl);
/* The same without protected fields. */
int DefineEstruturaLogBasica(const char *extensao, uint32_t tamRegistro,
                             const char *extComplemento, uint32_t tamComplemento,
                             uint32_t offsetLink, TEM_COMPLEMENTO_FN temComplemento,
                             int32_t rede);
/* Switches the 500k mode on (nonzero) or off for the definitions that follow. */
void HabilitaLog500k(int32_t habilita);
/* Regions of the complement copied to the mirror log: (0, tamanho) when tamanho is above 0, then
 * (offset, length) pairs (unsigned int arguments) ended by an offset of 0; at most 50, each cut
 * to end inside the complement; pairs of length 0 or starting outside it are skipped. A length
 * may carry a kind (OR'ed in, below). */
void DefineCamposEspelhoComplemento(uint32_t tamanho, ...);
/* Kind of a mirror region: a card number packed two digits per byte and 'F'-padded. Its mirror
 * copy keeps the first 6 and the last 4 digits and has 'F' digits between (no copy of a number
 * of 10 digits or fewer is masked: there is nothing between). */
#define ESPELHO_REGIAO_CARTAO_COMPACTADO 0x80000000u
#define ESPELHO_REGIAO_TIPOS 0x80000000u
void EspelhaComplementoInteiro(void);
void EspelhaInicioComplemento(uint32_t tamanho);
/* Closes every cached day file and forgets the definition (end of the process, or before a
 * different log is defined). */
void EncerraLog(void);

/* ---- NSU numbering --------------------------------------------------------------------------
 * base: the NSU base of a 500k file (0 or 500000), -1 for a file without one. */

/* The NSU of record number n on a day of the month: 0 and 6 digits and a NUL in nsu; 34 when n
 * has no NSU (90000 and above, or above 499999 in a file with a base); 22 for n = 0. */
QD_STATUS NsuDoRegistro(uint32_t registro, uint32_t diaDoMes, int32_t base, char nsu[7]);
/* The record number of an NSU (6 digits): 0 and the number; 22 when the text is not 6 digits. */
QD_STATUS RegistroDoNsu(const char *nsu, int32_t base, uint32_t *registro);
/* 1 when the NSU fits the file of that day of the month, else 0. modo500k: the log runs in the
 * 500k mode. */
int NsuPertenceDia(const char *nsu, uint32_t diaDoMes, int32_t base, int modo500k);

/* ---- Insert, read, rewrite -------------------------------------------------------------------
 * merchant: 8 characters; terminal: 8 characters or null. A code that reaches a file path must
 * be digits, letters and blanks (-22 otherwise). day: "MMDD" or null (today / the NSU's day). */

/* Output kinds of an insert (pairs of kind and pointer, ended by kind 0). */
#define LOG_SAIDA_NSU 1            /* 6 characters */
#define LOG_SAIDA_NSU_STR 2        /* text */
#define LOG_SAIDA_MMDD 3
#define LOG_SAIDA_MMDD_STR 4
#define LOG_SAIDA_AAMMDD 5
#define LOG_SAIDA_AAMMDD_STR 6
#define LOG_SAIDA_AAAAMMDD 7
#define LOG_SAIDA_AAAAMMDD_STR 8
#define LOG_SAIDA_HHMMSS 9
#define LOG_SAIDA_HHMMSS_STR 10
#define LOG_SAIDA_MMDDHHMMSS 11
#define LOG_SAIDA_AAAA_STR 12
#define LOG_SAIDA_HHMMSS_GMT 13
#define LOG_SAIDA_HHMMSS_GMT_STR 14
#define LOG_SAIDA_MMDDHHMMSS_GMT 15
#define LOG_SAIDA_NSU_BCD 16       /* 3 bytes */
#define LOG_SAIDA_MMDD_BCD 17      /* 2 bytes */
#define LOG_SAIDA_HHMMSS_BCD 18    /* 3 bytes */
#define LOG_SAIDA_MMDDHHMMSS_BCD 19 /* 5 bytes */
#define LOG_SAIDA_NSU_B36 20       /* 4 characters */
#define LOG_SAIDA_NSU_B36_STR 21

/* Inserts a record, assigning its NSU; the complement is written when given and the log defines
 * one. 0 or a code (-1000, -1001, -1010, -22, 22, a negated runtime status, or the
 * verification's code). */
int vaInsereLogTerminal(const char *empresa, const char *terminal, void *registro,
                        void *complemento, const char *dia, va_list saidas);
int InsereLog(const char *empresa, void *registro, void *complemento, const char *dia, ...);
int InsereLogTerminal(const char *empresa, const char *terminal, void *registro,
                      void *complemento, const char *dia, ...);

/* ---- Writes committed together -------------------------------------------------------------
 * A thread that handles requests one after another inserts (or rewrites) the records of the
 * requests already waiting into a batch, commits them all at once, and only then sends what
 * names them. A write into a batch returns once its record is written, its commit to disk still to come: the log
 * reads it back as any other, but it is neither durable nor mirrored before ConfirmaLoteLog.
 * A batch belongs to one thread. */
typedef struct T_LOTE_LOG T_LOTE_LOG;

/* A new, empty batch; null without memory. */
T_LOTE_LOG *CriaLoteLog(void);
/* InsereLog into the batch: 0 when the record is written, its commit pending and its place in
 * the round in *indice (0 for the first insert after a confirmation); otherwise InsereLog's
 * code, with nothing pending. Without a batch (null), InsereLog itself. */
int InsereLogLote(T_LOTE_LOG *lote, uint32_t *indice, const char *empresa, void *registro,
                  void *complemento, const char *dia, ...);
/* GravaLog into the batch: 0 when the record is rewritten, its commit pending and its place in
 * the round in *indice; otherwise GravaLog's code, with nothing pending. Without a batch (null),
 * GravaLog itself. */
int GravaLogLote(T_LOTE_LOG *lote, uint32_t *indice, const char *empresa, void *registro,
                 void *complemento, const char *nsu, const char *dia);
/* Commits every pending write of the round (one shared commit per day file covers them), then
 * mirrors and verifies each committed record as InsereLog (GravaLog) does. 0 when every record
 * is on disk, otherwise how many are not; each write's own result from ResultadoLoteLog. The
 * next write starts a new round. */
int ConfirmaLoteLog(T_LOTE_LOG *lote);
/* After ConfirmaLoteLog: the result of the round's write `indice` as InsereLog (GravaLog) would
 * have answered it (0 on disk); -22 for a place outside the round or a round not yet confirmed. */
int ResultadoLoteLog(const T_LOTE_LOG *lote, uint32_t indice);
/* Writes of the round so far. */
uint32_t QuantidadeLoteLog(const T_LOTE_LOG *lote);
/* Confirms what is still pending, then frees the batch and clears the pointer. */
void DestroiLoteLog(T_LOTE_LOG **lote);

/* Reads the record of an NSU. 0; 1 when the NSU does not fit the day, names no record of the
 * file or carries no day; 22 for a bad day or NSU text; -1020; -22; a negated runtime status.
 * flags 1: a day file not in the cache is opened outside it and closed after the read. */
#define LOG_LE_FORA_CACHE 1
int LeLogTerminalEx(const char *empresa, const char *terminal, void *registro, void *complemento,
                    const char *nsu, const char *dia, uint32_t flags);
int LeLog(const char *empresa, void *registro, void *complemento, const char *nsu,
          const char *dia);
int LeLogTerminal(const char *empresa, const char *terminal, void *registro, void *complemento,
                  const char *nsu, const char *dia);
/* Reads by a merchant code of up to 15 characters through the merchant table; 1 when the code
 * is unknown. */
int LeLogViaEstab(const char *estabelecimento, void *registro, void *complemento,
                  const char *nsu, const char *dia);

/* Rewrites the record of an NSU. Results as the read, -1030 without a log. */
int GravaLogTerminal(const char *empresa, const char *terminal, void *registro,
                     void *complemento, const char *nsu, const char *dia);
int GravaLog(const char *empresa, void *registro, void *complemento, const char *nsu,
             const char *dia);

/* ---- Walks --------------------------------------------------------------------------------------
 * The callback gets the record, the complement (when one was read) and the file's "MMDD"; a
 * result with bit 0x8000 rewrites the record from the buffers; a remaining value of 1 ends the
 * current file. The walks answer 0, -1040 or a negative code. */
#define LOG_REGRAVA 0x8000
typedef int (*CALLBACK_LOG_FN)(void *registro, void *complemento, const char *mmdd);

/* The newest files (at most quantidade per directory) of every merchant, oldest first. */
int LeTodoLog(void *registro, void *complemento, int32_t quantidade, CALLBACK_LOG_FN callback);
/* The two newest files of each merchant, newest first, from their last record backwards:
 * only records whose byte at offsetValor equals valor (when both are above 0); a merchant's
 * files end at the first record whose time (HHMMSS at offsetHora; hour and minute count) lies
 * more than `minutos` before now. */
int LeTodoLogHorario(void *registro, void *complemento, int32_t minutos, uint32_t offsetHora,
                     int32_t valor, uint32_t offsetValor, CALLBACK_LOG_FN callback);
/* The file of one day ("MMDD") in every merchant directory; direction 0 forwards, 1 backwards. */
int LeTodoLogEx(void *registro, void *complemento, const char *mmdd, int32_t direcao,
                CALLBACK_LOG_FN callback);

/* ---- Searches ----------------------------------------------------------------------------------- */
typedef struct T_CONTROLE_PROCURA_LOG_st T_CONTROLE_PROCURA_LOG_st;

/* Opens a search of a day ("MMDD"; its year is this year unless the month is after the current
 * one) for a merchant, or over every merchant (null). direction 0 forwards, 1 backwards. 0, or a
 * negative code (-1040, -1050, -1080, -12, -22, a negated open status). */
int IniciaProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st **handle, const char *empresa,
                             const char *mmdd, int32_t direcao);
/* A forward search of a merchant's day starting at the record of the NSU (-1051 without
 * merchant). */
int IniciaProcuraRegistroLogNsu(T_CONTROLE_PROCURA_LOG_st **handle, const char *empresa,
                                const char *mmdd, const char *nsu);
/* 0 a record was read, 1 error, 2 end. */
int LeProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st *handle, void *registro, void *complemento);
/* Rewrites the record last read: 0 or 1. */
int RegravaProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st *handle, void *registro,
                              void *complemento);
/* Closes and frees; clears the pointer. 0, or 1 when there was no handle. */
int FinalizaProcuraRegistroLog(T_CONTROLE_PROCURA_LOG_st **handle);

/* Looks in a merchant's log for the first record written after the record of `nsu` on day `dia`
 * ("MMDD") that `aceita` accepts (nonzero; `contexto` is handed to it): that day's file from the
 * NSU's record on (the record itself is offered too), then every later day's file the log holds
 * up to today's, oldest first, each from its first record (across the year's turn). Main
 * records only. 1 with the record in `registro` and its day in
 * `diaAchado` (5 bytes, may be null); 0 when none; a negative code when no day could be searched
 * (-22 for a null argument). */
typedef int (*ACEITA_REGISTRO_FN)(const void *registro, const void *contexto);
int ProcuraRegistroPosteriorLog(const char *empresa, const char *dia, const char *nsu,
                                ACEITA_REGISTRO_FN aceita, const void *contexto, void *registro,
                                char diaAchado[5]);

/* ---- Sequential processing of one day file ------------------------------------------------------ */
typedef struct T_CONTROLE_SEQUENCIAL_LOG_st T_CONTROLE_SEQUENCIAL_LOG_st;

/* 0; the negated open status (the handle is still returned and must be finished); -1050; 1
 * without memory; -1040 without a log or for a bad day; -22 for a refused code. Runs from record
 * 1 to the last one, or backwards. */
int IniciaProcessamentoSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st **handle, const char *empresa,
                                     const char *terminal, const char *mmdd, int32_t direcao);
int LeRegistroSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st *handle, void *registro,
                            void *complemento);
int RegravaRegistroSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st *handle, void *registro,
                                 void *complemento);
int FinalizaProcessamentoSequencialLog(T_CONTROLE_SEQUENCIAL_LOG_st **handle);

/* ---- Merchant table ------------------------------------------------------------------------------ */

/* Records (or updates) the company (8 characters) of a merchant code (up to 15). 0; 22 for a
 * null argument. */
int InsereEmpresaEstab(const char *empresa, const char *estabelecimento);
/* 1 and the company (9 bytes) when the merchant code is known; 0 and an empty text otherwise. */
int ObtemEmpresaViaEstab(char *empresa, const char *estabelecimento);

#ifdef __cplusplus
}
#endif

#endif
