/* consulta_log: the transaction-log query (type 1, code 10). The PDV lists the completed
 * transactions of its merchant for one day, read from the modules' transaction logs in a fixed
 * order, one 57-byte 'P' item each, page by page with a continuation key.
 *
 * Key, 8 characters: '0', the directory d (0 the merchant's, 1 the common log directory), the
 * log type t (3 decimal digits, 0 to 12) and the last record read r (3 hexadecimal digits).
 * Files: "/morvo/log/empresas/<merchant>/log_<MMDD>.<ext>" (d = 0) and
 * "/morvo/log/log_<MMDD>.<ext>" (d = 1), opened read-only; t selects the network and so the
 * extension ("dat" for none, "bsl" for 21, else "%03u") and the record size (592 for network
 * 21, else 214). Record 0 of a file is its header; the walk reads 1, 2, ...
 *
 * The key can name records up to 0xFFF: a file with more records goes on with the next file
 * and the records left out are written to the audit trail (event 69). An answer stops before
 * its protected form would pass the 16-bit length; the key of its last item lets the PDV ask
 * for the rest.
 *
 * Start-up installs TrataConsultaLog into its ServicosTilbex entry (InstalaConsultaLog). */
#ifndef TILBEX_CONSULTA_LOG_H
#define TILBEX_CONSULTA_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONSULTA_LOG_TAM_ITEM 57
#define CONSULTA_LOG_TAM_CHAVE 8
#define CONSULTA_LOG_MAX_ITENS 32767
#define CONSULTA_LOG_ULTIMO_REGISTRO 0xFFF   /* the last record a key can name */
#define CONSULTA_LOG_EVENTO_OMITIDOS 69
#define CONSULTA_LOG_EMPRESA "/morvo/log/empresas/%.8s/log_%.4s.%s"
#define CONSULTA_LOG_COMUM "/morvo/log/log_%.4s.%s"

/* The walk's state: the key's position and the open file. */
typedef struct ConsultaLogPosicao {
  uint32_t diretorio;    /* d */
  uint32_t tipo;         /* t */
  uint32_t registro;     /* r: the last record read */
  struct QD_FILE *arquivo;  /* the open file of (d, t), or null */
} ConsultaLogPosicao;

/* Reads a continuation key into *pos (no file open): 1, or 0 when it is not a key. */
int LeChaveConsultaLog(const char chave[CONSULTA_LOG_TAM_CHAVE], ConsultaLogPosicao *pos);

/* The next record of the walk: 1 with the 57-byte item (its key included), 0 when the record
 * read is not a completed record of `empresa` (ask again), -1 when there are no more records.
 * `data` is the 8-digit date, `empresa` the 8-character merchant code (checked by the
 * caller). The file stays open between calls; FechaConsultaLog closes it. */
int ProximoRegistroLog(ConsultaLogPosicao *pos, uint8_t item[CONSULTA_LOG_TAM_ITEM],
                       const char *data, const char *empresa);
void FechaConsultaLog(ConsultaLogPosicao *pos);

/* The query (`msg`, `tamanho` bytes in a buffer of `capacidade` bytes) of the slot `pdv`:
 * answered here, always (returns 1). */
int TrataConsultaLog(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* Puts TrataConsultaLog into its ServicosTilbex entry. */
void InstalaConsultaLog(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CONSULTA_LOG_H */
