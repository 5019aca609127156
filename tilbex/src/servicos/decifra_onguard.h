/* decifra_onguard: the client of the external card-data decryption library. The manager's
 * start-up does not start it: a caller starts it, hands it requests and stops it.
 *
 * Start (IniciaDecifraOnGuard): the library "lib_onguard.dll", kept at the product root
 * (ONGUARD_ARQ_DLL), is read, checked and loaded by the plug-in loader (plugins.h) and must be
 * signed; its export ONGUARD_EXPORT gives the table of operations (onguard_biblioteca.h). Then
 * the settings, "/morvo/config/verificaonguard.ini" [OnGuard]:
 *   url               where requests go, at most 99 characters; empty: not started
 *   contingencia      0 none; 1 the first code 70 ends the tries on url with one send to
 *                     url_contingencia; 2 when every try on url ended 70, all the tries again
 *                     on url_contingencia. Another value: 0
 *   url_contingencia  the second URL, at most 99 characters; without it no rule that needs it
 *                     (contingencia, erro_hsm, erro_generico) is on
 *   tentativas        sends to url, default 3, at least 1
 *   proxy             handed to the library as it is ("" none), at most 99 characters
 *   erro_hsm          non-zero: code 112 (HSM error) ends the tries on url with one send to
 *                     url_contingencia
 *   erro_generico     non-zero: any other code (not 70, not 112) gets one send to
 *                     url_contingencia
 * Each refusal and each bad setting goes out as its operator message.
 *
 * Request (TrataPedidoOnGuard): a data field of the PDV message that starts "OGKSN:" holds the
 * key serial number up to the first ',', then comma-separated pairs "<kind>-<offset>" (1 to 3
 * digits each; kinds 1 to 5) naming the fields to decipher by their offset in the data area.
 * A field's value runs to its NUL (or the data's end); for kind 2 a leading ';' is skipped and
 * the value ends at the first byte 4. On success each field is replaced by its clear value and
 * the header's data length and the message length follow; on a failure of the library the
 * operator gets "OG <code>: <text> IF(<network>)" and the message stays as it came. The
 * library's answer is overwritten with random bytes before the call returns, and no clear value
 * reaches an operator message. */
#ifndef TILBEX_DECIFRA_ONGUARD_H
#define TILBEX_DECIFRA_ONGUARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ONGUARD_ARQ_DLL "/morvo/lib_onguard.dll"
#define ONGUARD_ARQ_INI "/morvo/config/verificaonguard.ini"
#define ONGUARD_SECAO "OnGuard"
#define ONGUARD_PREFIXO "OGKSN:"
#define ONGUARD_TAM_URL 100 /* with the NUL */
#define ONGUARD_TENTATIVAS 3
#define ONGUARD_CODIGO_CONTINGENCIA 70
#define ONGUARD_CODIGO_HSM 112

/* Results of TrataPedidoOnGuard. */
#define ONGUARD_SEM_PEDIDO 0        /* no "OGKSN:" field: nothing done */
#define ONGUARD_DECIFRADO 1         /* every field replaced */
#define ONGUARD_FALHA (-1)          /* the library answered an error (operator message sent) */
#define ONGUARD_PEDIDO_INVALIDO (-2) /* the "OGKSN:" field or a field it names is not usable */
#define ONGUARD_SEM_ESPACO (-3)     /* the clear values do not fit the buffer or the length */
#define ONGUARD_NAO_INICIADO (-4)

/* Starts the client: 0, or -1 after the operator message that says why. A started client is
 * left as it is. */
int IniciaDecifraOnGuard(void);

/* Handles one request of `*tamanho` bytes in a buffer of `capacidade` bytes; `rede` is the
 * request's network (for the failure's message). The message changes only on
 * ONGUARD_DECIFRADO. Any thread, once the client is started. */
int TrataPedidoOnGuard(uint8_t *msg, int32_t *tamanho, size_t capacidade, int32_t rede);

/* Unloads the library and forgets the settings. */
void EncerraDecifraOnGuard(void);

/* Called with the library's answer just before its memory is given up, after it was
 * overwritten; null (the default) calls nothing. For the tests. */
typedef void (*GANCHO_RESPOSTA_ONGUARD_FN)(const void *resposta, size_t tamanho);
void DefineGanchoRespostaOnGuard(GANCHO_RESPOSTA_ONGUARD_FN gancho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_DECIFRA_ONGUARD_H */
