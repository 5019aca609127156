/* verifica_cartao: the card tests that network selection and the card services share: the card
 * text taken from the card field, its check against the chosen network, the ISO 7813 service
 * code of track 2, the private-label and EAN-13 layouts, the BIN pattern lists, the blocked
 * Redecard BINs, the Visa/125 choice per merchant and the two-character network codes.
 *
 * The card text is a NUL-terminated string as SeparaCartao leaves it (card number, or track 2:
 * number, '=', expiry, service code, further data). Every function here only reads it. */
#ifndef TILBEX_VERIFICA_CARTAO_H
#define TILBEX_VERIFICA_CARTAO_H

#include <stddef.h>
#include <stdint.h>

#include "listas_bins.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAM_BUFFER_CARTAO 50      /* the buffer SeparaCartao fills */
#define TAM_MAX_CARTAO_CAMPO 40   /* longest card text taken as it stands */

/* Fills `tamanho` bytes with one pseudo-random byte value, in a way the compiler does not
 * remove (for buffers that held card data). */
void PreencheAleatorio(void *buffer, size_t tamanho);

/* Takes the card text out of the card field (`campo`, at most `tamanho` bytes, ending earlier
 * at a NUL): skips one leading ';' and a leading "CMT:" (the field must have at least 5
 * characters); the text up to an optional 0x04 byte is copied when it has at most 40
 * characters. When that gives nothing and a 0x04 byte is present, the track-1 data after it (a
 * format letter 'A'..'Z', a number of 11 to 19 characters up to '^', a name up to the next '^',
 * at least 7 more characters) gives number + '=' + those 7 characters. `out` (50 bytes) is
 * cleared first and left NUL-terminated.
 * Returns 1 for a "CMT:" field or a card rebuilt from track 1, else 0 (also when track 1 is
 * malformed, `out` then empty). */
int SeparaCartao(char out[TAM_BUFFER_CARTAO], const char *campo, size_t tamanho);

/* 1 when the card text is acceptable for the network: 0 always for 401; 1 for networks without
 * card checks (capability flag 8 or the fixed list); otherwise the number before '=' must be 11
 * to 19 digits, and a text with '=' must be 19 to 37 characters up to an optional 0x04 byte, or
 * 38 when the 38th is '?'. */
int ValidaCartaoRede(const char *cartao, int32_t rede);

/* 1 when the network takes no card-number checks (flag 8 or the fixed list). */
int RedeSemChecagemCartao(int32_t rede);

/* 1 when the network is 5 and the first 8 characters of the card (at least 8), read as a
 * number, lie in one of the blocked Redecard ranges; 0 otherwise. */
int BinBloqueadoRedecard(const char *cartao, int32_t rede);

/* 1 when requests of network 4 for this merchant go to network 125: 0 for a card with '=';
 * 1 while network 4 has never come up; otherwise the merchant's value of
 * "/morvo/config/EmpresasQueDevemUtilizarVisa4.ini" [Empresas] (default 0), read once and kept
 * in its open-merchant entry; 0 when the merchant is not open.
 * The caller holds the routing-table semaphore. */
int EmpresaUsaVisa4(const char *empresa, const char *cartao);
#define VISA4_INI "/morvo/config/EmpresasQueDevemUtilizarVisa4.ini"

/* 1 when the network refuses a card typed with "CMT:" or given only as track 1: 0 for networks
 * 5, 57, 64, 125, 202, 207 and 213, and for 4 when [Visanet] Versao is "200001"; 1 for every
 * other network. The class (0x20 debit, 0x30 credit) does not change the answer. */
int RedeRecusaCmt(int32_t rede, int classe);

/* Two characters of a network code: two digits give 0..99; an upper-case letter L followed by a
 * digit or an upper-case letter c gives 100 + 36 * (L - 'A') + v (v the digit, or 10 + c - 'A').
 * 1 with *rede set, 0 for any other pair (*rede untouched). */
int ConverteCodigoRede(const char codigo[2], int32_t *rede);

/* 1 when a pattern of the list matches the card (ComparaBin), patterns tried from the last. */
int BinNaLista(const char *cartao, const ListaBins *lista);

/* Service code tests (the code is the three characters after the 4-digit expiry). */
/* 1 when the first character is '1', '2', '5' or '6' and the second '0' or '2'. */
int CodigoServicoNormal(const char *codigo);
/* 1 when the card has '=' followed by more than 7 characters and its service code is not
 * normal. */
int TrilhaCodigoServicoRestrito(const char *cartao);

/* 1 for an EAN-13 code: 13 digits (14 characters when the last is '?') whose 13th is the check
 * digit of the first 12. */
int VerificaCartaoEan13(const char *cartao);
/* 1 for the private-label layout A: first character '1'; with '=', a number of 23 characters
 * with "01" at positions 17-18, or of 16 with "63" at positions 33-34 of the text; without '=',
 * exactly 16 characters, or 19 or more ending "001" with "000" at 17-19; then the modulus-11
 * digit over digits 5-14 must be digit 15 and the Luhn digit of the first 15 digit 16. */
int VerificaCartaoPrivateLabelA(const char *cartao);
/* Nonzero for the private-label layout B: in the "leader2.ini" list, no '=', and 13
 * characters, or 16 beginning "636568", or 20 or more. */
int VerificaCartaoPrivateLabelB(const char *cartao);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_VERIFICA_CARTAO_H */
