/* consistencias_redecard: the checks of a request's card, amount, instalments and dates against
 * the card's issuer entry (I[n], its character n), the company's terminal record (T[n]) and the
 * module's BIN lists, and the small derivations that go with them. The records are passed by
 * the caller (the current ones of the transaction); "today" is the local date of the process
 * clock (qd_relogio). No state. */
#ifndef REDECARD_CONSISTENCIAS_REDECARD_H
#define REDECARD_CONSISTENCIAS_REDECARD_H

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "config_redecard.h"
#include "registros_redecard.h"
#include "tabelas_redecard.h"

namespace redecard {

/* ---- Card ------------------------------------------------------------------------------------ */

/* The security code against rule I[46] (entry kind 2) or I[48] (any other): rule '0' clears the
 * code and accepts; otherwise a code of two or more characters is accepted, an empty one
 * refused, and a one-character indicator accepted only when I[47] is '1', '0' rewritten '1' and
 * '1' rewritten '2' (any other character refused). 1 accepted, 0 refused. */
int ValidaCodigoSeguranca(const char *issuer, char *codigo, int tipoEntrada);
/* 1 when a magnetic card needs the PIN (the request builders' swiped-card PIN rule as well):
 * I[36] '1'; else 0 when I[29] is '0'; else when the third character of the service code is
 * '0', '5', '6' or '7'. */
int ExigeSenhaCartao(const char *issuer, const char *codigoServico);
/* 1 when the card must be read by its chip: 0 when I[50] is '0'; when I[28] is '0', exactly when
 * I[50] is '1'; else when the service code begins with '2' or '6'. */
int VerificaObrigaChip(const char *issuer, const char *codigoServico);
/* 1 when the month after the track's '=' and the 2-digit year is 01 to 12; 0 without '=' or
 * when the track ends before it. */
int ValidaMesValidadeTrilha2(const char *trilha2);
/* 1 when track 1 and track 2 carry the same card number, expiry and service code; each failure
 * is written to the audit trace. */
int ConsisteTrilha_Pan_Venc_ServCode(const char *trilha1, const char *trilha2);
/* 1 unless T[57] or I[38] is '0'. */
int VerificaFlagsTerminalIssuer(const char *terminal, const char *issuer);

/* The counted BIN list (ListaBins) from a ';'-separated text (empty entries skipped; an entry
 * longer than 15 characters cut; entries past 100 dropped). */
void MontaListaBins(const char *texto, ListaBins *lista);
/* 1 when an entry matches the card, examined from the last to the first: a prefix when the card
 * starts with it; a range when the card is not below the low bound (over its length) and not
 * above the high one (over its length). */
int ProcuraBinLista(const char *cartao, const ListaBins *lista);
/* The kind character and the 2-character issuer code (saida holds 4 bytes); for issuer "24" the
 * kind becomes the letter of the card's product number (19 'D', 20 'E', 74 'A', 75 'B', 79 '1',
 * 80 'C'; another number keeps the kind). */
void MontaCodProdutoIssuer(char tipo, const char *codigoIssuer, int produto, char *saida);

/* ---- Amounts and instalments ------------------------------------------------------------------ */

/* 1 when the amount in cents is at least the issuer's limit I[54-57] x 100 (4 digits; a limit
 * that is not 4 digits counts 0). */
int ValorAcimaLimiteIssuer(const char *issuer, uint64_t valorCentavos);
/* 1 when the amount, right-aligned in 12 zero-filled digits and not zero, lies between the
 * 12-digit minimum and maximum (as text, bounds included). */
int ValorDentroDoLimite(const char *valor, const char *minimo, const char *maximo);
/* 1 when the count, in 2 zero-filled digits, lies between the 2-digit limits. */
int ParcelasDentroDoLimite(const char *parcelas, const char *minimo, const char *maximo);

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

/* ---- Dates ----------------------------------------------------------------------------------- */

/* 1 when the YYMMDD date lies between today + T[547-548] days and today + T[549-550] days
 * (as YYMMDD text, bounds included). */
int DataPreDatadaValida(const char *terminal, const char *data);
/* The limit date of the company as YYYYMMDD (saida holds 9 bytes), from its .cnf copy (at least
 * 92 bytes): byte 91 zero: today plus the number at positions 88-90, or T[549-550] when that is
 * 0; byte 91 not zero: positions 88-91 are an MMDD used when it is not before today, else today
 * + T[549-550] days. The year is completed by CompletaAnoMMDD. */
void ObtemDataLimite(const uint8_t *cnf, const char *terminal, char *saida);
/* 1 when the DDMMYYYY date is before today; it is then replaced by today's date. An unreadable
 * date is left as it is (0). */
int AjustaDataMinimaHoje(char *data);

}  // namespace redecard

#endif
