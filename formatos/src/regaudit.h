/* regaudit: the audit record RegAudit, as every audit writer of the system stores it (the
 * modules, the PDV interface manager and the communication driver): its encoder, the payload
 * scrambler keyed by the record's own time text, the masking regions and the card masking.
 * Nothing here keeps state; the writers own their files and locks.
 *
 * Record layout, contiguous, no padding:
 *   0  2  length of the rest of the record (total - 2), unsigned 16-bit little-endian
 *   2  8  local time of writing "HH:MM:SS", no terminator
 *  10  1  record type
 *  11  n  payload, scrambled */
#ifndef BASICO_REGAUDIT_H
#define BASICO_REGAUDIT_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REGAUDIT_TAM_CABECALHO 11u
#define REGAUDIT_TAM_HORA 8u
/* The largest payload the 16-bit length can describe. */
#define REGAUDIT_MAX_PAYLOAD (0xFFFFu - (REGAUDIT_TAM_CABECALHO - 2u))

/* Record types the framework knows; a module may use others. */
#define REGAUDIT_TIPO_ORIGEM 0      /* a text with its source location */
#define REGAUDIT_TIPO_TRACE '0'     /* a trace line of the framework's sink */
#define REGAUDIT_TIPO_ENVIO_PDV '1' /* a message sent to the PDV */
#define REGAUDIT_TIPO_RECEBE_PDV '2' /* a message received from the PDV */
#define REGAUDIT_TIPO_CARTAO '3'    /* a payload holding card data */

#pragma pack(push, 1)
typedef struct RegAuditCabecalho {
  uint8_t tamanho[2]; /* little-endian */
  char hora[REGAUDIT_TAM_HORA];
  uint8_t tipo;
} RegAuditCabecalho;
#pragma pack(pop)

/* A region of the caller's data that is overwritten with '*' before it is stored. */
typedef struct RegiaoMascara {
  uint16_t offset;
  uint16_t tamanho;
} RegiaoMascara;

#ifdef __cplusplus
static_assert(sizeof(RegAuditCabecalho) == REGAUDIT_TAM_CABECALHO, "RegAudit header layout");
static_assert(sizeof(RegiaoMascara) == 4, "masking region layout");
#endif

/* Scrambles length bytes in place with the 8-character key (the record's time text): with a
 * previous byte starting at 0x0D, out = ((k XOR in XOR previous XOR 0xAA) + 0x55) mod 256, and
 * out becomes the previous byte. */
void EmbaralhaRegistroAudit(void *bytes, uint32_t tamanho, const char *chave);
/* The inverse: in = (out - 0x55) XOR 0xAA XOR previous XOR k, previous being the preceding
 * scrambled byte (0x0D for the first). */
void DesembaralhaRegistroAudit(void *bytes, uint32_t tamanho, const char *chave);

/* Overwrites each region with '*'; a region of length 0 or not wholly inside the data is
 * skipped. 22 when the region list is null. */
QD_STATUS MascaraRegioes(void *dados, uint32_t tamanho, const RegiaoMascara *regioes,
                         uint32_t quantidade);

/* Card masking of a payload: the digits of a card number in front of a track-2 '=' or a
 * track-1 '^' keep at most their first 6 and last 4, six characters of track-2 discretionary
 * data after the expiry and service code become '*', and half of a track-1 name becomes 'n'.
 * Searches run over positions 10 up to length - 15. */
void MascaraCartaoAudit(void *payload, uint32_t tamanho);
/* 1 for the record types whose payload gets the card masking ('1', '2' and '3'). */
int TipoAuditComCartao(uint8_t tipo);

/* Builds one complete record in a new block (QD_MemFree; wiped when freed): header with the
 * time text and type, the data with its masking regions applied, the origin text appended,
 * card masking by type, the payload scrambled. A payload that would not fit the 16-bit length
 * is cut to fit (the origin text first), *cortado then says so. 0, 22 for a bad argument, 12
 * without memory. */
QD_STATUS MontaRegistroAudit(uint8_t **registro, uint32_t *tamRegistro, const char *hora,
                             uint8_t tipo, const void *dados, uint32_t tamDados,
                             const RegiaoMascara *regioes, uint32_t quantidade,
                             const char *origem, uint32_t tamOrigem, int *cortado);

#ifdef __cplusplus
}
#endif

#endif
