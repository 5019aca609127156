// What the XML writer and reader share with the SOAP envelope.
#ifndef WS_XML_INTERNO_H
#define WS_XML_INTERNO_H

#include "ws_ligacao_interno.h"

inline constexpr char kWsXmlDeclaracao[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// "<nome atributos>" (atributos may be null) and "</nome>".
void WsXmlTagInicio(WsTexto *texto, const char *nome, const char *atributos);
void WsXmlTagFim(WsTexto *texto, const char *nome);
// The escaped form of a text value.
void WsXmlEscapa(WsTexto *texto, const char *valor, size_t tamanho);
// The record's elements by the table, empty groups left out. 0 or the walk's error.
int WsXmlEscreveElementos(WsTexto *texto, const WS_ELEMENTO *tabela, const void *estrutura);

// What the reader looks for before the table applies.
enum WsModoXml {
  kWsXmlDocumento,   // the root element's children
  kWsXmlSoapResposta, // inside the SOAP Body, the element "<servico>Response"; a Fault gives 19
  kWsXmlSoapFault,   // inside the SOAP Body, the Fault's children
};
int WsXmlLe(WsModoXml modo, const char *servico, const WS_ELEMENTO *tabela, const char *texto,
            int32_t tamanho, void *estrutura);

#endif
