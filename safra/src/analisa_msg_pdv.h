/* analisa_msg_pdv: the parser of a PDV transaction request. It turns the text fields of the
 * request into the request context DadosTrnSafra (g_dadosTrnSafra) from which the host message
 * is built, checks the syntax of every field and gives the text the PDV sees when one is wrong.
 * It works on the current company (g_empresaAtual: its BIN groups and POS data code). */
#ifndef SAFRA_ANALISA_MSG_PDV_H
#define SAFRA_ANALISA_MSG_PDV_H

#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* Results of analisa_msg_pdv. */
#define ANALISA_RECUSADA 0
#define ANALISA_ACEITA 1
#define ANALISA_RESPONDIDA 2 /* the request was answered here (chip advice): nothing more */

#define ANALISA_TAM_TEXTO 41

/* The request (header and data, at most 3000 bytes, NUL after its data). Accepted: the context
 * is filled and the builder code chosen; refused: the display text (at most 40 characters). */
int analisa_msg_pdv(const uint8_t *requisicao, uint8_t *codigoMontagem, char *texto);

/* The first BIN-group record of the current company with that table number ("1000", "2000")
 * whose range holds the card data, or null. */
const char *ProcuraGrupoBin(const char *cartao, const char *tabela);
/* 1 and the group's label and code copied into the context when the group is found. */
int CopiaRotulosBin(const char *cartao, const char *tabela);
/* 1 when the card's group requires the security code for the card-data kind. */
int ExigeCodigoSeguranca(const char *cartao, const char *tabela, char tipo);

}  // namespace safra

#endif
