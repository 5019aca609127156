/* consistencias_redecard: the checks of a request's card, amount, instalments and dates against
 * the card's issuer entry (I[n], its character n), the company's terminal record (T[n]) and the
 * module's BIN lists, and the small derivations that go with them. The records are passed by
 * the caller (the current ones of the transaction); "today" is the local date of the process
 * clock (qd_relogio). No state. */
#ifndef REDECARD_CONSISTENCIAS_REDECARD_H
#define REDECARD_CONSISTENCIAS_REDECARD_H

#include <stddef.h>
#include <stdint.h>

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

/* A counted BIN list: at most 100 entries of at most 15 characters, each a prefix or a range
 * "low-high". */
#define REDECARD_MAX_BINS_LISTA 100
#define REDECARD_TAM_BIN_LISTA 15
typedef struct ListaBinsRedecard {
  uint8_t quantidade;
  char entradas[REDECARD_MAX_BINS_LISTA][REDECARD_TAM_BIN_LISTA + 1];
} ListaBinsRedecard;

/* The counted BIN list from a ';'-separated text (empty entries skipped; an entry
 * longer than 15 characters cut; entries past 100 dropped). */
void MontaListaBins(const char *texto, ListaBinsRedecard *lista);
/* 1 when an entry matches the card, examined from the last to the first: a prefix when the card
 * starts with it; a range when the card is not below the low bound (over its length) and not
 * above the high one (over its length). */
int ProcuraBinLista(const char *cartao, const ListaBinsRedecard *lista);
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
