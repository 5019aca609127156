/* limites_redecard: the checks of a transaction's amount, instalments and boarding fee against
 * the company's terminal record and local configuration, the brand mark of the log record and
 * the order of the company's PIN-pad key kinds. No state. */
#ifndef REDECARD_LIMITES_REDECARD_H
#define REDECARD_LIMITES_REDECARD_H

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

/* 1 when the amount lies within the terminal record's limits for the transaction kind: '0' and
 * '2' the pair at T[259] (more than one instalment) or T[211]; '1' and '3' T[283]; '8' and '9'
 * T[235]; ';' and '<' T[307]; '=' and '>' T[331] (each a 12-digit minimum and maximum); any other
 * kind zero limits. A private-label issuer (I[39] '1') passes when the credit conversion is on. */
int ConsisteLimiteValorTrn(const DadosTrnPdv *dados, const char *terminal, const char *issuer,
                           int conversaoCredito);
/* 1 when the instalment count lies within the limits of the kind: '0' and '2' with two or more
 * T[187-188] to T[189-190] (with the local configuration on, block positions 18-19 to 16-17);
 * '8' and '9' T[183-184] to T[185-186] (local: 22-23 to 20-21); ';' and '<' T[191-192] to
 * T[193-194]; '=' and '>' T[195-196] to T[197-198]; '1', '3' and fewer than two instalments
 * always; other kinds "00" to "99". Outside: 0 with "S2" and "Parc inval sem juros" (kinds '0',
 * '2') or "Parc inval com juros" (kinds '8', '9') when the local block (118 characters) allows
 * the count (not below its values at 18-19, 22-23 and 16-17, not above 20-21), else "Parcelas
 * fora do limite". A private-label issuer passes when the credit conversion is on. */
int ConsisteNumeroParcelas(const DadosTrnPdv *dados, const char *terminal, const char *issuer,
                           int conversaoCredito, int configLocal, const char *blocoLocal,
                           char *texto, char *codigo);
/* For a sale (venda) of processing code "003009" or "003900": a request amount that differs from
 * the sale's must be the sale's plus its boarding fee (else 0) and becomes the sale's; the sale's
 * fee is copied into the log record work area (regLog). Any other sale: 1 at once. */
int ConsisteValorTaxaEmbarque(const RegLogRedecard *venda, DadosTrnPdv *dados,
                              RegLogRedecard *regLog);
/* With the brand table on and a brand (1 to 65535) for the card in the mode: saida = '#' and
 * the brand code as a 16-bit little-endian number (3 bytes), 1. Else 0. */
int MarcaBandeiraTrn(int modo, uint8_t *saida, const char *cartao);
/* The key kinds of the company's key group A (saida holds 4 bytes, terminated): '3' with an
 * index-only entry, '1' with a 3DES key, '0' with a DES key, in this order; when the first does
 * not prefer itself, every later kind whose preference byte is 1 ('3': the index-only entry's
 * kind byte; '1': the DES entry's; '0' has none) is swapped into the first place. */
void OrdenaTiposChave(const GrupoChavesA *grupo, char *saida);

}  // namespace redecard

#endif
