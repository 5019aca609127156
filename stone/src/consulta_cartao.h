/* consulta_cartao: the card query a PDV makes before a sale, answered without the host from
 * the company's settings and tables: the transactions allowed for the card, PIN and chip,
 * installments and the data the PDV must collect. */
#ifndef STONE_CONSULTA_CARTAO_H
#define STONE_CONSULTA_CARTAO_H

#include <stddef.h>

#include "registros_stone.h"

namespace stone {

/* The EMV tag list the PIN pad returns for the brand key ('3', else the others). */
const char *ListaTagsEmvBandeira(char chaveBandeira);

/* Answers the query (or refuses it) to the PDV; nothing is written to the log. */
void TrataConsultaCartao(const void *requisicao, RegEmpresaStone *empresa,
                         RegistroLogStone *registro, DadosTransacaoStone *dados);
/* -1 when the AID is not in the company's table; else *chip = 1 when the service code of
 * track 2 begins with '2' or '6', and 1 when, besides, the chip-rule switch is 0. */
int VerificaAidChip(const char *aid, size_t tamanho, const RegEmpresaStone *empresa,
                    int chaveRegra, const char *trilha2, int *chip);
/* The AID line whose AID (length in bytes in its first 2 characters, then the AID in
 * hexadecimal) begins the given AID text, or null. */
const char *BuscaAidTabela(const RegEmpresaStone *empresa, const char *aid, size_t tamanho);

}  // namespace stone

#endif
