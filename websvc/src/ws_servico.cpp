// SOAP and typed service calls over the executor, and the generic invoker.

#include "ws_servico.h"

#include <mbedtls/base64.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ws_buffer.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_json.h"
#include "ws_soap.h"
#include "ws_trace.h"
#include "ws_xml.h"

namespace {

// A text made by the binding, freed at the end of the call.
struct Texto {
  // Starts null and is filled by a serializer. The destructor runs on every way out of the scope,
  // so the early returns after a failed serialization need no release of their own. A WS_CORPO
  // built from it only points at the text, so the Texto must outlive the WS_Executa call.
  char *dados = nullptr;
  int32_t tamanho = 0;
  ~Texto() { WS_LiberaTexto(dados); }
};

struct Par {
  std::string nome, valor;
};

// Called by WS_PercorreValores with each value it visits in the request record. Turns the value
// into text and appends it to the vector passed as usuario, so the pairs keep the order of the
// walk.
int coleta(void *usuario, const WS_ELEMENTO *e, int32_t, const void *valor, int32_t tamanho) {
  auto *pares = static_cast<std::vector<Par> *>(usuario);
  // With the pointer flag removed, a value held through a pointer is converted like one stored in
  // the record itself.
  const int tipo = e->tipoValor & ~WS_VALOR_PONTEIRO;
  int32_t numero = 0;
  if (tipo == WS_VALOR_INT32 || tipo == WS_VALOR_BOOL) memcpy(&numero, valor, sizeof numero);
  std::string texto;
  // The element's kind is tested before the stored type: a boolean element held as an INT32 of 1
  // becomes "true", not "1".
  if (e->tipo == WS_ELEM_BOOLEANO) {
    texto = numero ? "true" : "false";
  } else if (tipo == WS_VALOR_INT32) {
    texto = std::to_string(numero);
  } else if (e->tipo == WS_ELEM_BINARIO) {
    size_t n = 0;
    // This call has no output buffer and only sets n to the size needed, counting the terminating
    // null. The second call sets n to the characters written, without it. For 3 input bytes n is
    // first 5, then 4, and the last resize drops the extra byte.
    mbedtls_base64_encode(nullptr, 0, &n, static_cast<const unsigned char *>(valor),
                          static_cast<size_t>(tamanho));
    texto.resize(n);
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char *>(texto.data()), n, &n,
                              static_cast<const unsigned char *>(valor),
                              static_cast<size_t>(tamanho)) != 0)
      return WS_ERRO_MEMORIA;
    texto.resize(n);
  } else {
    texto.assign(static_cast<const char *>(valor), static_cast<size_t>(tamanho));
  }
  pares->push_back({e->nome, std::move(texto)});
  return 0;
}

// The URL with the request record's values in the query string or as path segments.
int monta_url(const WS_SERVICO *s, const char *url, const void *pedido, int forma,
              WS_BUFFER *saida) {
  std::vector<Par> pares;
  int rc = s->tabelaPedido && pedido ? WS_PercorreValores(s->tabelaPedido, pedido, coleta, &pares)
                                     : WS_OK;
  if (rc != WS_OK) return rc;
  std::vector<WS_ELEMENTO_URL> elementos;
  // The elements point into the strings of pares, so pares must be complete before this loop and
  // stay unchanged until the URL is encoded. Adding a pair later could move the strings and leave
  // these pointers dangling.
  for (const Par &p : pares) elementos.push_back({p.nome.c_str(), p.valor.c_str()});
  rc = WS_BufferAcrescenta(saida, url, strlen(url));
  if (rc == WS_OK) rc = WS_HttpCodificaUrl(saida, elementos.data(), elementos.size(), forma);
  return rc;
}

// Relies on the numbering of the kinds: 2 to 6 read JSON, while 7, 8 and 9 fall outside the range
// and read XML. A new kind numbered inside the range would be parsed as JSON.
bool le_json(int tipo) { return tipo >= WS_SERVICO_GET_CONSULTA && tipo <= WS_SERVICO_JSON_DELETE; }

int le_registro(bool json, const WS_ELEMENTO *tabela, const WS_RESPOSTA &r, void *registro) {
  const int32_t n = static_cast<int32_t>(r.tamanho);
  return json ? WS_JsonParse(tabela, r.corpo, n, registro)
              : WS_XmlParse(tabela, r.corpo, n, registro);
}

// Sends the body (or none) and reads the answer by the kind's rules.
int chama(const WS_SERVICO *s, int metodo, const char *url, const WS_CORPO *corpo,
          void *resposta, void *fault, OpcoesRequisicao *o) {
  const bool json = le_json(s->tipo);
  WS_RESPOSTA r{};
  int rc = WS_Executa(metodo, url, corpo, &r, o);
  // Starts as the executor's code, so an HTTP error still reaches the caller after its body has
  // been read. A successful exchange takes the parser's code instead, so an unreadable answer
  // fails the call.
  int final = rc;
  if (rc == WS_OK) {
    if (resposta && s->tabelaResposta) final = le_registro(json, s->tabelaResposta, r, resposta);
  } else if (json ? rc >= WS_BASE_HTTP + 400 : rc > WS_BASE_HTTP + 500) {
    // Kept apart from final: failing to read an error body is only traced and does not hide the
    // HTTP result. For example, a 2404 with a malformed JSON body still returns 2404.
    int lido = WS_OK;
    if (s->tabelaFault == nullptr) {
      if (resposta && s->tabelaResposta) lido = le_registro(json, s->tabelaResposta, r, resposta);
    } else if (fault != nullptr) {
      lido = le_registro(json, s->tabelaFault, r, fault);
    } else {
      final = WS_ERRO_METODO;
    }
    if (lido != WS_OK)
      WS_Trace(WS_NIVEL_DADOS, WS_CAT_WEBSVC, "Resposta de erro de %s nao lida - rc: %d",
               s->nome ? s->nome : "", lido);
  }
  // Must come after the parsing above, which reads straight from r.corpo.
  WS_LiberaResposta(&r);
  return final;
}

}  // namespace

extern "C" {

int WS_ChamaSoap(const WS_SERVICO *s, const char *url, const void *header, const void *pedido,
                 void *resposta, void *fault, OpcoesRequisicao *opcoes) {
  if (s == nullptr || s->nome == nullptr || s->tabelaPedido == nullptr) return WS_ERRO_METODO;
  WS_ENVELOPE_SOAP envelope{s->nome, s->namespaceServico, s->tabelaHeader, header, s->usuario,
                            s->senha};
  Texto corpo;
  int rc = WS_SoapSerializa(&envelope, s->tabelaPedido, pedido, &corpo.dados, &corpo.tamanho);
  if (rc != WS_OK) return rc;
  OpcoesRequisicao o{};
  // Works on a copy because linhasExtras is about to point at a local string that dies on return.
  // Only the two counters are copied back to the caller's options.
  if (opcoes) o = *opcoes;
  if (o.mascaras == nullptr) o.mascaras = s->mascaras;
  // The header line is sent even without an action, as empty quotes. It ends with its own CRLF so
  // that the caller's extra lines can follow directly.
  std::string linhas = "SOAPAction: \"";
  linhas += s->acaoSoap ? s->acaoSoap : "";
  linhas += "\"\r\n";
  if (o.linhasExtras) linhas += o.linhasExtras;
  o.linhasExtras = linhas.c_str();
  o.guardaResposta = 1;  // a fault comes with HTTP 500
  WS_CORPO c{corpo.dados, static_cast<size_t>(corpo.tamanho), "text/xml", nullptr, 0};
  WS_RESPOSTA r{};
  rc = WS_Executa(WS_METODO_POST, url, &c, &r, &o);
  if (opcoes) {
    opcoes->enviados = o.enviados;
    opcoes->recebidos = o.recebidos;
  }
  const int32_t n = static_cast<int32_t>(r.tamanho);
  // The parser can itself turn rc into WS_ERRO_FAULT when a successful HTTP answer carries a
  // Fault. That is why the next test is a separate if and not an else.
  if (rc == WS_OK && s->tabelaResposta && resposta)
    rc = WS_SoapParseResposta(s->tabelaResposta, s->nome, r.corpo, n, resposta);
  // Reached in two ways: a Fault found by the parser above, or an HTTP 500, for which that parser
  // was skipped. In both cases rc stays the returned code, even if the fault record cannot be
  // read.
  if ((rc == WS_ERRO_FAULT || rc == WS_BASE_HTTP + 500) && s->tabelaFault && fault) {
    int lido = WS_SoapParseFault(s->tabelaFault, r.corpo, n, fault);
    if (lido != WS_OK)
      WS_Trace(WS_NIVEL_DADOS, WS_CAT_WEBSVC, "Fault de %s nao lido - rc: %d", s->nome, lido);
  }
  WS_LiberaResposta(&r);
  return rc;
}

int WS_ChamaTipada(const WS_SERVICO *s, const char *url, const void *pedido, void *resposta,
                   void *fault, OpcoesRequisicao *opcoes) {
  if (s == nullptr || url == nullptr) return WS_ERRO_METODO;
  // No header record is passed on this path, so a service's tabelaHeader has no effect here. A
  // caller that needs one must use WS_ChamaSoap directly.
  if (s->tipo == WS_SERVICO_SOAP || s->tipo == WS_SERVICO_SOAP_POST)
    return WS_ChamaSoap(s, url, nullptr, pedido, resposta, fault, opcoes);
  OpcoesRequisicao o{};
  if (opcoes) o = *opcoes;
  if (o.mascaras == nullptr) o.mascaras = s->mascaras;
  // chama also reads the bodies of failed answers into the fault or answer record, so they have to
  // be kept.
  o.guardaResposta = 1;
  int rc = WS_OK;
  switch (s->tipo) {
    case WS_SERVICO_GET_CONSULTA:
    case WS_SERVICO_GET_CAMINHO:
    case WS_SERVICO_GET_CONSULTA_XML:
    case WS_SERVICO_GET_CAMINHO_XML: {
      const int forma = s->tipo == WS_SERVICO_GET_CAMINHO || s->tipo == WS_SERVICO_GET_CAMINHO_XML
                            ? WS_FORMA_CAMINHO
                            : WS_FORMA_CONSULTA;
      WS_BUFFER completa;
      WS_BufferInicia(&completa, 0, 0);
      rc = monta_url(s, url, pedido, forma, &completa);
      if (rc == WS_OK) rc = chama(s, WS_METODO_GET, completa.dados, nullptr, resposta, fault, &o);
      // Released whether or not the call was made, and only after chama, which uses the buffer's
      // text as its URL.
      WS_BufferLibera(&completa);
      break;
    }
    case WS_SERVICO_JSON_POST:
    case WS_SERVICO_JSON_PUT:
    case WS_SERVICO_JSON_DELETE: {
      Texto corpo;
      rc = WS_JsonSerializa(s->tabelaPedido, pedido, &corpo.dados, &corpo.tamanho);
      const int metodo = s->tipo == WS_SERVICO_JSON_POST  ? WS_METODO_POST
                         : s->tipo == WS_SERVICO_JSON_PUT ? WS_METODO_PUT
                                                          : WS_METODO_DELETE;
      WS_CORPO c{corpo.dados, static_cast<size_t>(corpo.tamanho), "application/json", nullptr, 0};
      // The body descriptor above is built even when serialization failed, but it is used only
      // when rc is WS_OK.
      if (rc == WS_OK) rc = chama(s, metodo, url, &c, resposta, fault, &o);
      break;
    }
    case WS_SERVICO_XML_POST: {
      std::string atributos;
      if (s->namespaceServico) atributos = "xmlns=\"" + std::string(s->namespaceServico) + "\"";
      Texto corpo;
      rc = WS_XmlSerializa(s->tabelaPedido, s->nome, s->namespaceServico ? atributos.c_str() : nullptr,
                           pedido, &corpo.dados, &corpo.tamanho);
      WS_CORPO c{corpo.dados, static_cast<size_t>(corpo.tamanho), "application/xml", nullptr, 0};
      if (rc == WS_OK) rc = chama(s, WS_METODO_POST, url, &c, resposta, fault, &o);
      break;
    }
    default:
      WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Tipo de servico invalido: %d", s->tipo);
      // Nothing has been sent at this point, so the return skips the counter copy and leaves the
      // caller's options untouched.
      return WS_ERRO_METODO;
  }
  if (opcoes) {
    opcoes->enviados = o.enviados;
    opcoes->recebidos = o.recebidos;
  }
  return rc;
}

}  // extern "C"

namespace {

// A single slot for the whole process, shared by WS_RegistraInvocador and WS_Invoca.
WS_FUNCAO_INVOCADA g_invocada = nullptr;
void *g_usuarioInvocada = nullptr;

}  // namespace

extern "C" {

// A new registration replaces the earlier callback and its data together. Registering null makes
// WS_Invoca answer WS_ERRO_METODO again.
void WS_RegistraInvocador(WS_FUNCAO_INVOCADA funcao, void *usuario) {
  g_usuarioInvocada = usuario;
  g_invocada = funcao;
}

int WS_Invoca(void) { return g_invocada ? g_invocada(g_usuarioInvocada) : WS_ERRO_METODO; }

}  // extern "C"
