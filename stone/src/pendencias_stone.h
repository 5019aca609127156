/* pendencias_stone: the pending-reversal store. An ini file lists transactions whose reversal
 * must still reach the host; a thread scans it every few seconds and sends each listed reversal
 * at most once a minute, three times in all, then drops the entry and marks the log record
 * given up (state 86).
 *
 * File "/morvo/./config/stone/stone_pendencias.dat": one section "<company>_<NSU>" per
 * transaction with DATA_MORVO ("MMDD" of its log file), NRO_ENVIOS (sends so far) and
 * TM_ULT_TRANSM (calendar seconds of the last send). */
#ifndef STONE_PENDENCIAS_STONE_H
#define STONE_PENDENCIAS_STONE_H

#include <stdint.h>

namespace stone {

#define PENDENCIAS_TAM_LISTA 64001u
#define PENDENCIAS_MAX_ENVIOS 3
/* Seconds that must pass since the last send before the next. */
#define PENDENCIAS_INTERVALO_ENVIO 60

typedef struct RegPendencia {
  char empresa[9];
  char nsu[7];
  char data[5];
  uint8_t envios;
  uint64_t ultimoEnvio;
} RegPendencia;

/* The thread's pauses in milliseconds: before the first scan and between scans (30000 and
 * 5000 until set). Set before the thread starts. */
void DefineTemposPendencias(uint32_t inicial, uint32_t intervalo);
/* The thread body (started by main): scans for ever, until EncerraTrataPendencias. */
int32_t TrataPendencias(void *argumento);
/* Makes a running TrataPendencias return after its current scan. */
void EncerraTrataPendencias(void);

/* One scan of the file with a section-list buffer of PENDENCIAS_TAM_LISTA bytes. */
void VarreTabPend(char *lista);
/* Reads a section into the entry: 1, or 0 when the section is not a usable entry. */
int LePendencia(const char *secao, RegPendencia *pendencia);
/* Sends the entry's reversal: 1 handled (sent, or to be tried again later), 0 the entry is of
 * no use. */
int EnviaPendencia(const RegPendencia *pendencia);
/* Adds an entry (nothing when it exists): the result of the last write (0 refused). */
int IncluiPendencia(const char *empresa, const char *nsu, const char *data);
/* One send more, the last one now. */
void AtualizaPendencia(const RegPendencia *pendencia);
/* Removes the entry's section. */
void RemovePendencia(const char *empresa, const char *nsu);
/* 1 when the entry's section has keys. */
int ExistePendencia(const char *empresa, const char *nsu);

}  // namespace stone

#endif
