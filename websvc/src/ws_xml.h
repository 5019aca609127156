/* XML documents from records and back, by binding table (ws_ligacao.h).
 *
 * Names are written exactly as the table has them; on reading they are compared without case
 * and without any namespace prefix. Elements the table does not know are skipped with all they
 * hold. On any failure the readers release what they had allocated in the record. */
#ifndef WS_XML_H
#define WS_XML_H

#include <stdint.h>

#include "ws_ligacao.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "<?xml ...?>", the root element `raiz` with the attribute text `atributos` (may be null),
 * the record's elements, the root's end tag. 0 with the text (free it with WS_LiberaTexto) and
 * its length, or 3, 4, 6, 14, 18, 20, 21. */
int WS_XmlSerializa(const WS_ELEMENTO *tabela, const char *raiz, const char *atributos,
                    const void *estrutura, char **texto, int32_t *tamanho);

/* Reads the children of the document's root element into the record. 0, 7 (no text), 17,
 * 1000 + expat's error code, or a value error: 3, 4, 6, 14, 18, 20, 22, base64 code - 1000. */
int WS_XmlParse(const WS_ELEMENTO *tabela, const char *texto, int32_t tamanho, void *estrutura);

#ifdef __cplusplus
}
#endif

#endif
