/* sonda_safra: the host's status probe. A 1604 names a transaction by merchant code (bit 42)
 * and, inside its structured private data (bit 48), by NSU and date; it is answered at once
 * with a 1614 whose bit 39 tells the transaction's fate: "280" done, "281" pending, "282"
 * unknown, "283" undone, else the transaction's own response code. No log record changes and
 * the PDV is not told. Runs on the host reader under the module mutex. */
#ifndef SAFRA_SONDA_SAFRA_H
#define SAFRA_SONDA_SAFRA_H

#include <stdint.h>

#include "iso_le.h"
#include "registros_safra.h"
#include "trata_resp_safra.h"

namespace safra {

/* Room of the copy of bit 48 that the probe reads. */
#define SAFRA_TAM_DADOS_SONDA 994

/* 1 when bits 4, 24, 37, 41, 42 and 48 are all present; else the first missing one is traced. */
int ConsisteCamposObrigatoriosSonda(const IsoLeitura *leitura);
/* Parser of bit 48 (contexto: RespostaHostSafra whose registro/complemento receive the
 * transaction): finds the NSU and date after "SWITCH_KEY", reads the transaction and sets the
 * probe result. Nothing outside the field is read; a field without them gives "282". */
void TrataMetaDataSonda(void *contexto, const char *dados, uint16_t tamanho);
/* The result code for a record (4 bytes with its NUL). */
void PegaCodigoResp1600(const RegLogSafra *registro, char codigo[4]);
/* Handler of the 1604: builds and sends the 1614. */
void trata_1600(void *contexto);
/* The whole probe of a read 1604 (its reader row given). */
void TrataMsgSonda(RespostaHostSafra *resposta, const IsoLinhaLeitura *linha);

/* The result code of the last probe. */
const char *CodigoRespostaSonda(void);

}  // namespace safra

#endif
