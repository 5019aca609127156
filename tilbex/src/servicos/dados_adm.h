/* dados_adm: the PDVs' administrative data ("Adm:" field) and the records of it in the mirror
 * log: one export record per export request (code 85) and capture records that pair a
 * version-3 request's administrative data with the identifiers of the transaction, from the
 * request itself and from the module's reply.
 *
 * "Adm:" field (the prefix in any case, the field longer than 21 characters): date (8) ';'
 * time (6) ';' A (at most 20) ';' D (at most 40) ';' B (at most 20) ';' C (at most 20, to the
 * next ';' or the end). A date whose fifth character is '2' is day, month, year; one with ','
 * at its third and sixth characters is day, month, two-digit year; when it is a real calendar
 * date it is rewritten year first, in the request too (same length), and any other date text
 * is kept as it came, so that reading a rewritten request again changes nothing. A step whose
 * ';' is missing or comes too late ends the reading quietly: what was read before stays.
 *
 * Start-up installs the four entries into ServicosTilbex (InstalaDadosAdm). */
#ifndef TILBEX_DADOS_ADM_H
#define TILBEX_DADOS_ADM_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DADOS_ADM_TAM_EXPORTACAO 584u     /* export record */
#define DADOS_ADM_TAM_CAPTURA 135u        /* capture record, identifier D up to 32 characters */
#define DADOS_ADM_TAM_CAPTURA_LONGA 144u  /* capture record, identifier D of 33 or more */
#define DADOS_ADM_CODIGO_EXPORTACAO 512u
#define DADOS_ADM_CODIGO_CAPTURA 516u
#define DADOS_ADM_CODIGO_CAPTURA_LONGA 520u
#define DADOS_ADM_MAX_TABELA 32           /* entries of an export record's table */
#define DADOS_ADM_MAX_CAPTURAS 10         /* capture entries of one reply */
#define DADOS_ADM_EVENTO_DEPURACAO 65

/* Reads the first field (its decimal value, -1 when empty or not positive) and, when the second
 * is an "Adm:" field, its parts into *adm (only the parts read are written; adm may be null).
 * For code 0xF0 a third field of value 26 stops before the "Adm:" field. When the date was
 * written another way, *pos_data (may be null) receives its offset in `dados`, where the
 * caller may put the year-first date back; else SIZE_MAX. */
int32_t LeDadosAdm(uint8_t codigo_trn, const uint8_t *dados, size_t tamanho, DadosAdmPdv *adm,
                   size_t *pos_data);

/* LeDadosAdm into the slot's administrative area (pdv may be null), with the year-first date
 * written back into `dados`. The value of the first field, or -1. */
int32_t SeparaDadosAdm(uint8_t codigo_trn, uint8_t *dados, size_t tamanho, RegPdv *pdv);

/* 1 when the area holds administrative data (a date, identifier B or identifier D). */
int TemDadosAdm(const DadosAdmPdv *adm);

/* The export request (type 1, code 85; `tamanho` bytes): writes its export record when its
 * third field is 0 and a fourth exists. */
void TrataExportacaoAdm(const uint8_t *msg, int32_t tamanho);

/* Version-3 request with a slot: the administrative data into the slot and, when there is some
 * and the third field has at least 12 characters, its capture record. 0 when a record was
 * handed to the mirror log, else -1. */
int GravaEspelhoCapturaRequisicao(RegPdv *pdv, uint8_t *msg, int32_t tamanho);

/* The module's reply (`elemento`: 16-bit word and message, `total` bytes) of network `rede`:
 * capture records of its 'h', 'H' and 'A' items, when the slot holds administrative data (or
 * always, with SempreExportaRegistroAdm). */
void GravaEspelhoCapturaResposta(int32_t rede, const uint8_t *elemento, uint32_t total,
                                 RegPdv *pdv);

/* Puts the four entries above into ServicosTilbex. */
void InstalaDadosAdm(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_DADOS_ADM_H */
