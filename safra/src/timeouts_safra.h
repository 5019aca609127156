/* timeouts_safra: the module's time-out table. One entry per transaction awaiting its host
 * answer (or table check, download or reversal), kept in insertion order; the answer handlers
 * and the once-a-second scan find entries by terminal and company or by NSU and merchant code.
 * Touched only under the module mutex. */
#ifndef SAFRA_TIMEOUTS_SAFRA_H
#define SAFRA_TIMEOUTS_SAFRA_H

#include <stddef.h>
#include <stdint.h>

#include "registros_safra.h"

namespace safra {

#define SAFRA_MAX_TIMEOUTS 1999

typedef struct EntradaTimeout {
  int64_t expiracao;
  char terminal[8 + 1];
  char nsu[6 + 1];
  char empresa[8 + 1];
  uint8_t codigoTrn;
  char data[4 + 1];
  char estabelecimento[15 + 1];
  uint16_t timeout;
  uint16_t tamSalva;
  uint8_t *msgSalva; /* owned; freed when the entry is removed */
  char sequenciaCartao[5 + 1];
  char criptograma[16 + 1];
  char portador[40 + 1];
  char rotuloCartao[27 + 1];
  char rotuloAplicacao[27 + 1];
  char nomePreferencial[27 + 1];
  int32_t pinEnviado;
  char modoEntrada[10 + 1];
  char aid[33 + 1];
  char posDataCode[16 + 1];
  char indiceTabelaEmissor[3 + 1];
  int32_t respondeExpiracao;
} EntradaTimeout;

extern EntradaTimeout g_tabTimeout[SAFRA_MAX_TIMEOUTS];
extern uint16_t g_numTimeouts;

/* Search kinds of ProcuraTimeout. */
#define TIMEOUT_POR_TERMINAL 1 /* terminal (8) and company (8) */
#define TIMEOUT_POR_NSU 2      /* NSU (6) and merchant code (15) */

/* The clock of the expiries: monotonic seconds (the process clock's monotonic count, which a
 * test may replace). */
int64_t SegundosTimeout(void);

/* 1 inserted (expiry = SegundosTimeout() + timeout seconds); 0 when the table is full. The saved message
 * (when tamSalva > 0) is copied; the context, when given, lends its chip and receipt data. The
 * reversals kept without an entry (below) count as entries held for every code but a reversal's
 * (8): a new transaction does not take the place they wait for. */
int InsereTimeout(const char *terminal, const char *nsu, uint16_t timeout, const char *empresa,
                  uint8_t codigoTrn, const char *data, const char *estabelecimento,
                  uint16_t tamSalva, const void *msgSalva, const char *sequenciaCartao,
                  const char *criptograma, DadosTrnSafra *dados, int32_t respondeExpiracao);
void RemoveTimeout(int indice);
/* 1 and the index of the first match; 0 when none or a key is missing. */
int ProcuraTimeout(int tipo, const char *chave1, const char *chave2, int *indice);
/* 1 and the index of the first entry of the terminal and company (8 characters each) that is a
 * transaction of the terminal's: a reversal (code 8) is the host's to answer, not the terminal's,
 * and with `semVerificacao` a table check (code 1) is passed over too. 0 when none. */
int ProcuraTrnDoTerminal(const char *terminal, const char *empresa, int semVerificacao,
                         int *indice);
/* Empties the table (frees every saved message) and the keep of reversals without an entry. */
void EsvaziaTabTimeout(void);
/* 1 and the index of the first entry from `desde` on whose expiry is before `agora`. */
int ProximoTimeoutExpirado(uint16_t desde, int64_t agora, uint16_t *indice);
/* 1 when an entry belongs to the company (8 characters). */
int EmpresaComTrnPendenteSafra(const char *empresa);
/* Every reversal awaiting its answer (entry or kept without one) falls due at `expiracao`. */
void VenceDesfazimentos(int64_t expiracao);

/* A reversal whose entry found the table full. It is kept here, in order and without bound
 * (the reversal's record is on disk; what is kept is its retry), with the expiry its entry would
 * have had, until the scan gives it a place; meanwhile its period still makes it go again. */
typedef struct DesfazimentoSemLugar {
  int64_t expiracao;
  uint16_t timeout;
  char terminal[8 + 1];
  char nsu[6 + 1];
  char empresa[8 + 1];
  char data[4 + 1];
  char estabelecimento[15 + 1];
} DesfazimentoSemLugar;

/* Keeps a reversal the table had no place for, due `timeout` seconds from now (one already kept
 * is only made due again). 1 when the full table is to be named to the operator: the first
 * reversal kept since the keep was last found empty. */
int GuardaDesfazimentoSemLugar(const char *terminal, const char *nsu, const char *empresa,
                               const char *data, const char *estabelecimento, uint16_t timeout);
size_t QuantidadeDesfazimentosSemLugar(void);
/* 1 when the NSU (with its merchant code) awaits its host answer in this run: it has an entry,
 * or it is a reversal kept without one. */
int AguardaResposta(const char *nsu, const char *estabelecimento);
/* The scan's look at the kept reversals, in order: one not yet due takes a place while the table
 * has one (keeping its expiry); one due is taken out and handed to `reenvia`, whose send gives it
 * a place or keeps it again. The number handed over. */
int AcolheDesfazimentosSemLugar(int64_t agora, void (*reenvia)(const DesfazimentoSemLugar *d));

/* 0 read; 1 when the read fails or the record is not this module's. */
int LeLogMorvo(const char *empresa, RegLogSafra *registro, ComplementoLogSafra *complemento,
               const char *nsu, const char *data);
/* Ends the entry without a reversal: removed, and its log record, when still in progress,
 * closed as cancelled (response "000", state 6). */
void marca_trn_cancelada(int indice);

}  // namespace safra

#endif
