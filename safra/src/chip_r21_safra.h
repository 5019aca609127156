/* chip_r21_safra: the company's AID entries as the chip answers use them: the entry of a
 * transaction's AID, the chip-reading item of the card-capture answer and the application
 * name of the chip receipt. */
#ifndef SAFRA_CHIP_R21_SAFRA_H
#define SAFRA_CHIP_R21_SAFRA_H

#include <stddef.h>

#include "registros_safra.h"

namespace safra {

/* Positions of an AID record (SAFRA_TAM_AID characters): the AID length in bytes ("%02d"),
 * the AID in hex, the issuer code-table flags (two bytes as four hex characters: tables 1 to
 * 8, then 9 and up; the download leaves blanks there) and the eight chip-reading parameters. */
#define AID_SAFRA_TAMANHO 5
#define AID_SAFRA_AID 7
#define AID_SAFRA_AID_TAM 32
#define AID_SAFRA_TABELAS_CODIGO 41
#define AID_SAFRA_PARAMETROS_CHIP 273
#define AID_SAFRA_PARAMETROS_CHIP_TAM 8

/* Room for the item data of MontaCampoChipR21: the block, the tag data of a whole tag record
 * and the seven missing tags. */
#define SAFRA_TAM_CAMPO_CHIP_R21 640

/* The first AID record of the company whose AID (2 x its stored length in hex characters)
 * equals the start of the AID text, or null. */
const char *BuscaAidEmpresa(const RegEmpresa *empresa, const char *aid);

/* The data of the chip-reading item ('R', sent in the long item form) for the AID into
 * saida (SAFRA_TAM_CAMPO_CHIP_R21 bytes): "R21", "000", the 59-character block with the AID
 * entry's chip parameters, "000", the first mandatory-tag record's tag data as "%03d" of its
 * length and the hex text, then the names of the tags of 5F34, 4F, 5F20, 9F12, 50, 9F11 and 84
 * missing from it, preceded by their length as "%03d". The length written. */
size_t MontaCampoChipR21(char *saida, const RegEmpresa *empresa, const char *aid);

/* The application name of the chip receipt (at most `tamanho` - 1 characters, "" without an
 * AID entry): the preferred name when the issuer code-table index (1 to 16, as text) and the
 * preferred name are given and the index's flag is set in the AID entry, else the label. */
void NomeAplicacaoChip(const RegEmpresa *empresa, const char *aid, const char *indiceTabela,
                       const char *nomePreferencial, const char *rotulo, char *saida,
                       size_t tamanho);

}  // namespace safra

#endif
