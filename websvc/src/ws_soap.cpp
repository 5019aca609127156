// SOAP 1.1 envelopes: the writer around the XML binding, and the answer and fault readers.
#include "ws_soap.h"

#include <string.h>

#include "ws_xml_interno.h"

namespace {

// Kept without angle brackets because AbreEnvelope writes the opening tag by hand, while
// WsXmlTagFim closes it by name.
constexpr char kEnvelope[] = "soap:Envelope";
constexpr char kNamespaces[] =
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";
constexpr char kSeguranca[] = "wsse:Security";
// Declared on the wsse:Security element itself, so an envelope without credentials does not carry
// it.
constexpr char kNamespaceSeguranca[] =
    "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-wssecurity-secext-1.0.xsd\"";
constexpr char kTipoSenha[] =
    "Type=\"http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordText\"";

// valor must not be null, since its length is taken with strlen. Header passes "" in place of a
// null password.
void ElementoTexto(WsTexto *texto, const char *nome, const char *atributos, const char *valor) {
  WsXmlTagInicio(texto, nome, atributos);
  WsXmlEscapa(texto, valor, strlen(valor));
  WsXmlTagFim(texto, nome);
}

// Leaves the envelope element open; WS_SoapSerializa closes it after the Body.
void AbreEnvelope(WsTexto *texto, const char *namespaceServico) {
  WsTextoAcrescentaStr(texto, kWsXmlDeclaracao);
  WsTextoAcrescenta(texto, "<", 1);
  WsTextoAcrescentaStr(texto, kEnvelope);
  WsTextoAcrescenta(texto, " ", 1);
  WsTextoAcrescentaStr(texto, kNamespaces);
  if (namespaceServico != nullptr && *namespaceServico != '\0') {
    WsTextoAcrescentaStr(texto, " xmlns=\"");
    WsXmlEscapa(texto, namespaceServico, strlen(namespaceServico));
    WsTextoAcrescenta(texto, "\"", 1);
  }
  WsTextoAcrescenta(texto, ">", 1);
}

// soap:Header with the credentials and the header record; left out when it would be empty.
int Header(WsTexto *texto, const WS_ENVELOPE_SOAP *envelope) {
  // Both marks are sizes of the text, before and after the opening tag. If the tag takes it from
  // 400 to 413 and it is still 413 at the end, nothing was written inside and the text is cut back
  // to 400.
  const uint32_t inicio = texto->tamanho;
  WsXmlTagInicio(texto, "soap:Header", nullptr);
  const uint32_t aposTag = texto->tamanho;
  if (envelope->usuario != nullptr) {
    WsXmlTagInicio(texto, kSeguranca, kNamespaceSeguranca);
    WsXmlTagInicio(texto, "wsse:UsernameToken", nullptr);
    ElementoTexto(texto, "wsse:Username", nullptr, envelope->usuario);
    ElementoTexto(texto, "wsse:Password", kTipoSenha,
                  envelope->senha != nullptr ? envelope->senha : "");
    WsXmlTagFim(texto, "wsse:UsernameToken");
    WsXmlTagFim(texto, kSeguranca);
  }
  if (envelope->tabelaHeader != nullptr && envelope->header != nullptr) {
    const int rc = WsXmlEscreveElementos(texto, envelope->tabelaHeader, envelope->header);
    // Returns with soap:Header still open, which does no harm because WS_SoapSerializa then
    // discards the whole text.
    if (rc != 0) return rc;
  }
  if (texto->tamanho == aposTag)
    WsTextoCorta(texto, inicio);
  else
    WsXmlTagFim(texto, "soap:Header");
  return 0;
}

}  // namespace

extern "C" int WS_SoapSerializa(const WS_ENVELOPE_SOAP *envelope, const WS_ELEMENTO *tabela,
                                const void *estrutura, char **texto, int32_t *tamanho) {
  *texto = nullptr;
  *tamanho = 0;
  WsTexto saida;
  AbreEnvelope(&saida, envelope->namespaceServico);
  int rc = Header(&saida, envelope);
  if (rc == 0) {
    WsXmlTagInicio(&saida, "soap:Body", nullptr);
    WsXmlTagInicio(&saida, envelope->servico, nullptr);
    rc = WsXmlEscreveElementos(&saida, tabela, estrutura);
  }
  // Shared exit for a failure in the header or in the request record. The outputs keep the null
  // and 0 set at the start, so no partial envelope reaches the caller.
  if (rc != 0) {
    WsTextoLibera(&saida);
    return rc;
  }
  // Closes in the reverse order of opening: request element, Body, envelope.
  WsXmlTagFim(&saida, envelope->servico);
  WsXmlTagFim(&saida, "soap:Body");
  WsXmlTagFim(&saida, kEnvelope);
  return WsTextoEntrega(&saida, texto, tamanho);
}

extern "C" int WS_SoapParseResposta(const WS_ELEMENTO *tabela, const char *servico,
                                    const char *texto, int32_t tamanho, void *estrutura) {
  // servico is the plain request name; the kWsXmlSoapResposta mode makes WsXmlLe look for the
  // matching "Response" element.
  return WsXmlLe(kWsXmlSoapResposta, servico, tabela, texto, tamanho, estrutura);
}

extern "C" int WS_SoapParseFault(const WS_ELEMENTO *tabelaFault, const char *texto,
                                 int32_t tamanho, void *fault) {
  // No service name is needed, because the Fault element is the same for every service.
  return WsXmlLe(kWsXmlSoapFault, nullptr, tabelaFault, texto, tamanho, fault);
}
