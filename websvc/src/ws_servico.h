/* Service calls: a record sent as a SOAP, XML, JSON or URL-encoded request through the
 * executor, and the answer (or the fault) read back into records, all by binding table. */
#ifndef WS_SERVICO_H
#define WS_SERVICO_H

#include "ws_ligacao.h"
#include "ws_mascara.h"
#include "ws_requisicao.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request kinds of a service. */
#define WS_SERVICO_SOAP 0
#define WS_SERVICO_SOAP_POST 1
#define WS_SERVICO_GET_CONSULTA 2     /* values in the query string, JSON answer */
#define WS_SERVICO_GET_CAMINHO 3      /* values as path segments, JSON answer */
#define WS_SERVICO_JSON_POST 4
#define WS_SERVICO_JSON_PUT 5
#define WS_SERVICO_JSON_DELETE 6
#define WS_SERVICO_GET_CONSULTA_XML 7 /* values in the query string, XML answer */
#define WS_SERVICO_GET_CAMINHO_XML 8  /* values as path segments, XML answer */
#define WS_SERVICO_XML_POST 9

typedef struct WS_SERVICO {
  const char *nome;             /* SOAP: the request element ("<nome>Response" answers);
                                   XML: the root element */
  int tipo;                     /* WS_SERVICO_* */
  const char *acaoSoap;         /* sent as SOAPAction */
  const char *namespaceServico; /* declared on the envelope or the XML root (null = none) */
  const WS_ELEMENTO *tabelaPedido;
  const WS_ELEMENTO *tabelaResposta;
  const WS_ELEMENTO *tabelaFault;   /* null = none */
  const WS_ELEMENTO *tabelaHeader;  /* SOAP header elements (null = none) */
  const char *usuario;          /* WS-Security UsernameToken when not null */
  const char *senha;
  const WS_MASCARA *mascaras;   /* masked in the trace when the options carry none */
} WS_SERVICO;

/* SOAP call: the envelope around the request record (and the header record, when the service
 * has a header table) posted as "text/xml" with "SOAPAction: \"<action>\"" before the caller's
 * extra lines; the answer read into resposta. A Fault body (19) or HTTP 500 (2500) reads the
 * fault table into fault (when both are given) and returns that code. Else the executor's or
 * the binding's code. */
int WS_ChamaSoap(const WS_SERVICO *servico, const char *url, const void *header,
                 const void *pedido, void *resposta, void *fault, OpcoesRequisicao *opcoes);

/* Typed call by the service's kind (SOAP kinds go to WS_ChamaSoap). On success the answer
 * table fills resposta. On an HTTP result of 2400 or more (JSON answers) or above 2500 (XML
 * answers): without a fault table the answer table reads the body, else the fault table fills
 * fault when one was given; the HTTP result is returned; with a fault table and no fault
 * record, 2. An unknown kind gives 2. */
int WS_ChamaTipada(const WS_SERVICO *servico, const char *url, const void *pedido,
                   void *resposta, void *fault, OpcoesRequisicao *opcoes);

/* The generic invoker: a callback registered once, called with its user data. */
typedef int (*WS_FUNCAO_INVOCADA)(void *usuario);
void WS_RegistraInvocador(WS_FUNCAO_INVOCADA funcao, void *usuario);
/* The registered callback's answer, or 2 when none is registered. */
int WS_Invoca(void);

#ifdef __cplusplus
}
#endif

#endif /* WS_SERVICO_H */
