/* abertura: the manager's own answer to a terminal open (message type 1, code 1), sent after
 * the dispatcher broadcast the request to the modules.
 *
 * The answer: the request header with result 0, a 'D' item "Terminal Aberto", a 'C' item of
 * 81 bytes that summarises the merchant's 688-byte configuration image (ABERTURA_POS_* below),
 * the version item and the optional items the slot's capabilities ask for, in this order: EMV
 * tables, card-data keys, PIN-pad capture, recharge networks (full list or hash), date and
 * time, download, AGT and the payment-forwarding item "Q090" + "58|<network>".
 *
 * Before that the store can be checked ("/morvo/config/abertura.ini", section = merchant, key
 * `validacnpj`, two characters, empty: section [geral], default "00"): first character '2'
 * always, '1' only when the PDV sent a store id: the store id (`IdLoja`) must equal the 14
 * characters of the image at offset 610; second character '1': the automation id
 * (`IdAutomacao`) must be 14 digits with right CNPJ check digits. A failed check answers result
 * 255 with code "S4", writes event record 0 and tells the operator; the terminal stays
 * unanswered otherwise. */
#ifndef TILBEX_ABERTURA_H
#define TILBEX_ABERTURA_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ABERTURA_INI "/morvo/config/abertura.ini"
#define ABERTURA_TEXTO "Terminal Aberto"
#define ABERTURA_TAM_C 81
#define ABERTURA_TAM_CONF 688
#define ABERTURA_POS_CNPJ 610
#define ABERTURA_TAM_CNPJ 14
#define ABERTURA_POS_DATA 88     /* "MMDD" when byte 91 is not 0, else a number of days */
#define ABERTURA_POS_SELETOR 91
#define ABERTURA_RESULTADO_RECUSA 255

/* Results of VerificaCnpjTerminal. */
#define CNPJ_TERMINAL_OK 0
#define CNPJ_TERMINAL_DIVERGENTE 1
#define CNPJ_TERMINAL_AUTOMACAO_INVALIDO 2

/* 1 when the first 14 characters are digits whose last two are the CNPJ check digits (modulus
 * 11, weights 2 to 9 from the right and again; a remainder of 0 or 1 gives 0, r gives 11 - r). */
int DigitosCnpjValidos(const char *cnpj);

/* The store checks of the merchant's `validacnpj` setting for the slot's ids against the image:
 * CNPJ_TERMINAL_*. A failure writes its event record 0 and its operator message (merchant and
 * terminal from the slot); the caller answers. */
int VerificaCnpjTerminal(const RegPdv *pdv, const uint8_t *conf);

/* Fills the 81 bytes of the 'C' item from the image; `hoje` gives the date the number of days
 * at offset 88 counts from. 0; 22 when the date cannot be formed. */
int MontaItemConfiguracao(const uint8_t *conf, const struct tm *hoje,
                          uint8_t saida[ABERTURA_TAM_C]);

/* Appends "Q090" + "58|<network>" when abertura.ini gives the merchant (else [Geral]) an
 * `Encaminha_Pagamento` of 1 to 399 (the pattern of the reply-item writers). */
size_t IncluiItemEncaminhaPagamento(uint8_t **buffer, uint32_t *total, size_t capacidade,
                                    RegPdv *pdv);

/* The answer to the open request `msg` (`tamanho` bytes) of the slot, with the merchant's image
 * `conf` (ABERTURA_TAM_CONF bytes; null reads as zeros). Called with the slot-table semaphore
 * held. Returns 1 (the request was answered). */
int RespondeAberturaTerminal(const uint8_t *msg, int32_t tamanho, RegPdv *pdv,
                             const uint8_t *conf);

/* Puts RespondeAberturaTerminal into ServicosTilbex (start-up). */
void InstalaAbertura(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ABERTURA_H */
