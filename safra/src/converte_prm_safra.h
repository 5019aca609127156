/* converte_prm_safra: the conversion of a downloaded company's parameter files prm_emv.txt and
 * prm_iin.txt into the records of its table file, written into "safra.tmp" (which replaces
 * safra.ini only once it is complete). prm_bas.txt is read first (ProcessaArq_Prm_BAS): the
 * AID and range records take values of its merchant block. */
#ifndef SAFRA_CONVERTE_PRM_SAFRA_H
#define SAFRA_CONVERTE_PRM_SAFRA_H

#include <stddef.h>
#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* ProcessaArq_Prm_BAS, ProcessaArq_Prm_EMV, ProcessaArq_Prm_IIN, stopping at the first 0. */
int ProcessaArquivosPrm(RegEmpresa *empresa);
/* AID, tag-list and public-key records of prm_emv.txt into safra.tmp: 1, or 0 when the file
 * is missing, unreadable or malformed (a block whose lines are out of order). */
int ProcessaArq_Prm_EMV(RegEmpresa *empresa);
/* Range records of prm_iin.txt into safra.tmp: 1, or 0 when the file is missing or unread. */
int ProcessaArq_Prm_IIN(RegEmpresa *empresa);

/* The conversions on texts (tamanho bytes, need not be terminated), writing into the ini file
 * `ini`; the merchant block is the company's (SAFRA_TAM_BLOCO_ESTAB characters). */
int ConverteTextoPrmEmv(const char *texto, size_t tamanho, const char *bloco, const char *ini);
int ConverteTextoPrmIin(const char *texto, size_t tamanho, const char *bloco, const char *ini);

/* Builds one AID record (281 characters) and its mandatory-tag record from the 16 lines of an
 * AID block (linhas[0] holds "#EMV_AID=$"; the last, "#EMV_FLOOR=$", may lack its key) and the
 * merchant block. 0 when a line misses its key. */
int MontaRegistroAid(const char *const linhas[16], int numero, const char *bloco,
                     char aid[SAFRA_TAM_AID + 32], char tags[SAFRA_TAM_TAGS + 32]);
/* Builds one public-key record (608 characters) from the lines of a key block (linhas[0] holds
 * "#CPK_RID=$", then the index, exponent and modulus; linhas[4] null or without "#CPK_SHA1=$"
 * when there is no hash). 0 when a line misses its key. */
int MontaRegistroChave(const char *const linhas[5], int numero, char chave[SAFRA_TAM_CHAVE + 32]);

/* Writers of one record under the next number `*numero` (raised when written) and the count in
 * [geral]: 1 written, 0 refused (traced) or not written. Ranges are not checked; an AID must be
 * 281 characters, a key 608, a tag list at most 537 with exactly twice its stated length of
 * hex digits after offset 37. */
int AdicionaTabRanges(const char *registro, int *numero, const char *ini);
int AdicionaTabAids(const char *registro, int *numero, const char *ini);
int AdicionaTabPubKeys(const char *registro, int *numero, const char *ini);
int AdicionaTabTagsObr(const char *registro, int *numero, const char *ini);
/* Writers no conversion calls: bin groups (shorter than 25 characters), transactions (30) and
 * optional tags (as mandatory ones); the last two take their number before the check. */
int AdicionaTabGrupoBins(const char *registro, int *numero, const char *ini);
int AdicionaTabTrans(const char *registro, int *numero, const char *ini);
int AdicionaTabTagsOpc(const char *registro, int *numero, const char *ini);

/* The decimal value of the text's leading digits (0 without any). */
int ValorNumericoPrefixo(const char *texto);
/* The number of lines of the company's file `arquivo` that hold the text; 0 (traced) when the
 * file cannot be read. */
int RetornaQuantPrefixo(const char *empresa, const char *texto, const char *arquivo);

}  // namespace safra

#endif
