/* SOAP 1.1 envelopes around records bound by table (ws_ligacao.h), and their answers. */
#ifndef WS_SOAP_H
#define WS_SOAP_H

#include <stdint.h>

#include "ws_ligacao.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What goes around the request record. */
typedef struct WS_ENVELOPE_SOAP {
  const char *servico;          /* the request element inside soap:Body */
  const char *namespaceServico; /* declared as the default namespace (null = none) */
  const WS_ELEMENTO *tabelaHeader; /* elements of soap:Header (null = none) */
  const void *header;           /* their record */
  const char *usuario;          /* WS-Security UsernameToken when not null */
  const char *senha;
} WS_ENVELOPE_SOAP;

/* The envelope with the request record. 0 with the text (free with WS_LiberaTexto) and its
 * length, or the errors of WS_XmlSerializa. */
int WS_SoapSerializa(const WS_ENVELOPE_SOAP *envelope, const WS_ELEMENTO *tabela,
                     const void *estrutura, char **texto, int32_t *tamanho);

/* Reads the children of "<servico>Response" inside the Body into the record. 19 when the Body
 * holds a Fault (read it with WS_SoapParseFault), 5 when neither is there; else as
 * WS_XmlParse. */
int WS_SoapParseResposta(const WS_ELEMENTO *tabela, const char *servico, const char *texto,
                         int32_t tamanho, void *estrutura);

/* Reads the children of the Body's Fault into the fault record. 5 when there is none; else as
 * WS_XmlParse. */
int WS_SoapParseFault(const WS_ELEMENTO *tabelaFault, const char *texto, int32_t tamanho,
                      void *fault);

#ifdef __cplusplus
}
#endif

#endif
