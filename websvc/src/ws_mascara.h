/* Masking of sensitive values in traced XML, JSON, URL and header texts. A masking list is an
 * array of WS_MASCARA ended by an entry whose name is null; every value found under a listed
 * name keeps its first `legiveis` characters and has the rest replaced by '*'. */
#ifndef WS_MASCARA_H
#define WS_MASCARA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WS_MASCARA {
  const char *nome;  /* element, field or parameter name; null ends the list */
  int legiveis;      /* characters of the value that stay readable */
} WS_MASCARA;

/* In place over texto[0..tamanho): 0, or -1 when a value has no end (nothing is to be
 * traced then). XML: the value of each element <name> (or <prefix:name>) up to the next '<'.
 * JSON: the string or number value of each "name" key. URL and header: each name=value up to
 * '&', a blank or the end, and each "name: value" up to the line end. Form: name=value only. */
int WS_MascaraXml(char *texto, size_t tamanho, const WS_MASCARA *mascaras);
int WS_MascaraJson(char *texto, size_t tamanho, const WS_MASCARA *mascaras);
int WS_MascaraUrl(char *texto, size_t tamanho, const WS_MASCARA *mascaras);
int WS_MascaraForm(char *texto, size_t tamanho, const WS_MASCARA *mascaras);

/* Traces the text masked on a copy (unchanged when mascaras is null). XML goes to the sink in
 * records of at most WS_TRACE_PEDACO bytes cut just before a '<', JSON cut just after a ',';
 * URL and header texts in one record. A masking failure traces
 * "Erro mascarando o XML - [<length>]" (JSON: "o JSON", URL: "a URL") instead of the text. */
void WS_TraceXml(int nivel, const char *categoria, const char *texto, size_t tamanho,
                 const WS_MASCARA *mascaras);
void WS_TraceJson(int nivel, const char *categoria, const char *texto, size_t tamanho,
                  const WS_MASCARA *mascaras);
void WS_TraceUrl(int nivel, const char *categoria, const char *texto, size_t tamanho,
                 const WS_MASCARA *mascaras);

#ifdef __cplusplus
}
#endif

#endif /* WS_MASCARA_H */
