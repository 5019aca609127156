/* estados_log: the states a log record goes through after its host exchange, and what kind of
 * record it is (sale, cancellation, anything else). */
#ifndef STONE_ESTADOS_LOG_H
#define STONE_ESTADOS_LOG_H

#include "registros_stone.h"

namespace stone {

#define ESTADO_LOG_DESFEITA 6               /* reversal of a not-confirmed sale accepted */
#define ESTADO_LOG_PENDENCIA_DESISTIDA 86   /* pending reversal given up */
#define ESTADO_LOG_NAO_CONFIRMADA 89        /* not confirmed or undone by the PDV: reversal due */
#define ESTADO_LOG_PENDENCIA_NAO_CONFIRMADA 90 /* pending sale refused: reversal due */
#define ESTADO_LOG_A_DESFAZER 91            /* exchange failed or found in progress at start */
#define ESTADO_LOG_ADVICE_RECUSADA_87 92
#define ESTADO_LOG_ADVICE_RECUSADA_88 95
#define ESTADO_LOG_PENDENCIA_CONFIRMADA 132
#define ESTADO_LOG_CANCELADA_PARCIAL 133
#define ESTADO_LOG_PENDENCIA_DESFEITA 134
#define ESTADO_LOG_CANCELADA_TOTAL 135
#define ESTADO_LOG_ADVICE_DESISTIDA 148
#define ESTADO_LOG_CANCELAMENTO_FALHO 150
#define ESTADO_LOG_CONSULTADA 170

/* A sale: record type ' ', '0', '2', '8' or '9' followed by 0. */
int RegistroEhVenda(const RegistroLogStone *registro);
/* A cancellation: record type '6', '7' or '#' followed by 0. */
int RegistroEhCancelamento(const RegistroLogStone *registro);
/* States 2 and 170: what a PDV may still confirm or refuse. */
int RegistroConfirmavel(const RegistroLogStone *registro);
/* The record's company code (8 characters and the NUL). */
void EmpresaDoRegistroLog(char codigo[9], const RegistroLogStone *registro);
/* The record's "MMDD" (4 characters and the NUL). */
void DataDoRegistroLog(char mmdd[5], const RegistroLogStone *registro);
/* Rewrites the record in place (its own NSU and date): 0 or the log's error. */
int RegravaRegistroLog(RegistroLogStone *registro, ComplementoLogStone *complemento);

}  // namespace stone

#endif
