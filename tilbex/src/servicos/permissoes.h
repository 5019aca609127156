/* permissoes: what a merchant may sell with a card on a network (the product-permission string
 * of a card query's '2' item, one character per product, '1' allowed), the limits the same
 * files put into the query's '1' item (service rate, instalments, last dates, CVV2 capture),
 * and the working-key item ('3').
 *
 * The permission file of a network is "/morvo/config/empresas/<merchant>/<NAME>.ini", else
 * "/morvo/config/<NAME>.ini" (NAME: TECBAN, VISANET, REDECARD, AMEX, SOFTWAY or OUTROS);
 * network 1 reads each key through the cascade of the merchant's, the common merchant's
 * (00000000) and the installation's "tecban.ini". Without any file the built-in defaults
 * apply. Files are read on every call; nothing is cached, nothing locked. */
#ifndef TILBEX_PERMISSOES_H
#define TILBEX_PERMISSOES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PERMISSOES_TAM_CREDITO 8
#define PERMISSOES_TAM_CREDITO_V3 11
#define PERMISSOES_TAM_DEBITO 10
#define PERMISSOES_TAM_CREDITO_ANTIGO 3 /* PDVs below version 0x0205 */
#define PERMISSOES_TAM_MAXIMO 11

#define CONSULTA_TAM_ITEM1 25    /* the short answer's '1' item */
#define CONSULTA_TAM_ITEM1_V3 43 /* the long answer's '1' item */
#define CHAVE_TRABALHO_TAM 20    /* the '3' item: kind (2) and key (18) */

/* The permissions below write into the '1' item at the offsets of its layout: `item1` is
 * CONSULTA_TAM_ITEM1 bytes for the short functions and CONSULTA_TAM_ITEM1_V3 for the V3 ones,
 * already holding its defaults. `saida` receives the string (not terminated); the return is its
 * length. `empresa` is the 8-character merchant code (NUL-terminated); `cartao` the card text
 * as SeparaCartao leaves it. */

/* The short credit answer: for a request below version 0x0205, network 58 gives "111" and a
 * merchant with "/morvo/config/<merchant>.bin" gets three positions from its [Credito] range
 * blocks keyed by the card's brand name (or its first 6 digits): 3. Otherwise
 * PermissoesCredito. Takes the routing-table semaphore for the brand index only: the caller
 * must not hold it. */
int ObtemPermissoesCredito(const uint8_t *msg, int32_t rede, const char *empresa,
                           const char *cartao, char *saida, char *item1);
int PermissoesCredito(int32_t rede, const char *empresa, const char *cartao, char *saida,
                      char *item1);
int PermissoesDebito(int32_t rede, const char *empresa, const char *cartao, char *saida,
                     char *item1);
int PermissoesCreditoV3(int32_t rede, const char *empresa, const char *cartao, char *saida,
                        char *item1);
int PermissoesDebitoV3(int32_t rede, const char *empresa, const char *cartao, char *saida,
                       char *item1);

/* The working-key item (20 bytes, not terminated) from "/morvo/tmp/___wk___.ini": the kind and
 * an 18-character key, or "99" and eighteen '0' when there is none. `terminal` is the
 * 8-character terminal code (NUL-terminated), used only as an ini section. */
void ObtemChaveTrabalho(char saida[CHAVE_TRABALHO_TAM], int32_t rede, const char *empresa,
                        const char *terminal);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PERMISSOES_H */
