/* visanet: PDVs that name a store by its Visanet establishment code. One ini file per code,
 * "/morvo/config/visanet/" + a 5-character name + ".ini" (NomeArquivoVisanet), section = the
 * 10-character code, links it to a merchant: `SituacaoEstabelecimento` (integer, absent -1),
 * `DadosVisanet` (29 characters), `DadosUsuario` (at most 8), `EmpresaMorvo` (8).
 *
 * Two services of code 0xF0 below version 3: the status query (first field 10), answered here,
 * and the conversion (first field 20) that rewrites a request addressed by establishment code
 * into an ordinary credit request of the linked merchant ("00000000" plus a "CMAQ:" field for
 * the 15-character code); the slot then carries CAPPDV_VISANET and the delivery masks the
 * reply's merchant and appends the 'A' item (IncluiItemVisanet). The files are read on each
 * request. */
#ifndef TILBEX_VISANET_H
#define TILBEX_VISANET_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VISANET_DIRETORIO "/morvo/config/visanet/"
#define VISANET_TAM_CODIGO 10
#define VISANET_TAM_CODIGO_NOVO 15
#define VISANET_TAM_NOME 5
#define VISANET_TAM_DADOS 29
#define VISANET_TAM_USUARIO 8
#define VISANET_TAM_ITEM_1 19
#define VISANET_TAM_ITEM_A 43
#define VISANET_RESULTADO_RECUSA 1

/* The file of a 10-character code into `saida`: 1, or 0 when the code is not 10 characters
 * (nothing written). */
int NomeArquivoVisanet(const char *codigo, char *saida, size_t tamanho);

/* 1 when the file exists and its section `codigo` has an `EmpresaMorvo` of 8 characters, copied
 * into `empresa` (9 bytes); else 0. */
int ObtemEmpresaVisanet(const char *arquivo, const char *codigo, char empresa[9]);

/* The status query (dispatcher, slot-table semaphore held): answered here; returns 1. */
int TrataConsultaVisanet(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* The conversion: 1 converted in place (*tamanho grows within `capacidade`; the slot takes the
 * merchant and CAPPDV_VISANET), 0 refused and answered (result 1, RespondePdvTextoS1). */
int ConverteEstabelecimentoVisanet(uint8_t *msg, int32_t *tamanho, int32_t capacidade,
                                   RegPdv *pdv);

/* The reply element ([16-bit word][message], *total bytes): merchant field to "********", and
 * with an 'H' item the 'A' item of 43 bytes appended (the caller guarantees 45 bytes of room). */
void IncluiItemVisanet(uint8_t *elemento, uint32_t *total);

/* Puts this unit's functions into ServicosTilbex (start-up). */
void InstalaVisanet(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_VISANET_H */
