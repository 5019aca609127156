/* JSON documents from records and back, by binding table (ws_ligacao.h).
 *
 * A record is an object; groups and wrappers are nested objects; repeated elements are arrays.
 * Texts are quoted with '"' and '\' escaped, bytes with the high bit set written '.', other
 * control characters "\u00XX"; integers in decimal, booleans true/false, bytes as quoted base64.
 * On reading, member names are compared like XML names (no case, no prefix), a null member is
 * skipped, and on any failure what was allocated in the record is released. */
#ifndef WS_JSON_H
#define WS_JSON_H

#include <stdint.h>

#include "ws_ligacao.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 with the text (free with WS_LiberaTexto) and its length, or 3, 4, 6, 14, 18, 20, 21. */
int WS_JsonSerializa(const WS_ELEMENTO *tabela, const void *estrutura, char **texto,
                     int32_t *tamanho);

/* 0, 1000 for text that is not JSON, 7 for no text, a document that is not an object or a
 * member of the wrong type, or a value error: 3, 4, 6, 14, 18, 20, base64 code - 1000. */
int WS_JsonParse(const WS_ELEMENTO *tabela, const char *texto, int32_t tamanho,
                 void *estrutura);

#ifdef __cplusplus
}
#endif

#endif
