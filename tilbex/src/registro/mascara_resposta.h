/* mascara_resposta: the secrets a reply to a PDV may carry, masked in the copy that goes to the
 * audit trail. Replies are otherwise kept whole when the audit is unlocked; these items never
 * are: their data becomes '*', their type and lengths stay.
 *   - "Q014": the merchant's card-data key block (its deciphering key comes from the block);
 *   - '#': a key or password;
 *   - '3': a working key.
 * Items are read in the short and the long form; the walk stops at the first malformed item. */
#ifndef TILBEX_MASCARA_RESPOSTA_H
#define TILBEX_MASCARA_RESPOSTA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Masks the items above in the reply copy (`tamanho` bytes: the 30-byte header and the items,
 * within the header's data length). A copy shorter than the header is left as it is. */
void MascaraItensSigilososResposta(uint8_t *resposta, int32_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_MASCARA_RESPOSTA_H */
