/* bandeira_cartao: the brand of a card as the card services and the product permissions see it,
 * the PIN requirement of a track-2 service code, the Redecard voucher test and the
 * two-character network codes of the answers.
 *
 * The brand index is a fixed classification by prefix and by the private-label lists; the
 * brand code prefers the configured brand table of "bandeiras.ini" (loaded at start by
 * CarregaListasBins, listas_bins.h) and falls back to the index.
 *
 * Locking: the functions that read the BIN lists (IndiceBandeira, CodigoBandeiraCredito,
 * CodigoBandeiraDebito, BinVoucherRedecard) expect the caller to hold the routing-table
 * semaphore, like the card chains of seleciona_rede.h: a network's push may empty its lists
 * under it. They never take it themselves. */
#ifndef TILBEX_BANDEIRA_CARTAO_H
#define TILBEX_BANDEIRA_CARTAO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Brand indexes with a name (NomeIndiceBandeira). */
#define BANDEIRA_INDICE_COM_NOME 10

/* The brand index of a card text: "6001" 6, "6002" 7, "6003" 8; a Mastercard or Diners card 2
 * when it starts with '5', else 3; Visa 1; Amex 4; any other card starting with '5' 5; a card
 * of the losango.ini list 14, of hipercard.ini 12, of sorocred.ini 15; else 0 (also for null). */
int IndiceBandeira(const char *cartao);

/* The name of brand index 0 to 9 ("Outros", "Visa", "Mastercard", "Diners", "Amex", "Sollo",
 * "SideCard", "PrivateLabel", "Redeshop", "Pao_de_Acucar"), as permission files name it; null
 * for any other index. */
const char *NomeIndiceBandeira(int indice);

/* The code of the card's brand in the credit table of bandeiras.ini (first nine digits) when the
 * table is loaded and holds it; else IndiceBandeira. */
int CodigoBandeiraCredito(const char *cartao);

/* The code in the debit table likewise; else 1 for network 5 when the card is in the Redecard
 * voucher list (BinVoucherRedecard), else 0. */
int CodigoBandeiraDebito(const char *cartao, int32_t rede);

/* 1 when the three characters of a track-2 service code ask for the PIN: third digit 0, 5, 6
 * or 7; for debit (`debito` non-zero) also "101" and "501". 0 otherwise, and for null. */
int ExigeSenha(const char *codigo_servico, int debito);

/* 1 when the network is 5 and the card matches the Redecard voucher list ("../config/
 * redecard.ini" [Voucher] Bins); else 0. */
int BinVoucherRedecard(const char *cartao, int32_t rede);

/* The two characters of a network code into `saida` (no terminator), the inverse of
 * ConverteCodigoRede: networks 0 to 99 as two digits, 100 to 1035 as a letter and a digit or
 * letter ("A0" 100, "AZ" 135, "B0" 136). 1 written, 0 for a network outside 0..1035 (nothing
 * written). */
int FormataCodigoRede(int32_t rede, char saida[2]);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_BANDEIRA_CARTAO_H */
