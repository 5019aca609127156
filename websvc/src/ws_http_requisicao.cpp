// The server side's request reader: request line, header, body.

#include <string.h>

#include <string>

#include "ws_erros.h"
#include "ws_http.h"
#include "ws_http_interno.h"
#include "ws_trace.h"

namespace {

// Turns a client's HTTP request into a filled WS_CABECALHO and a body read from the connection.
// WS_HttpLeRequisicao drives the steps: the header is gathered in conexao->trabalho,
// WS_HttpAnalisaRequisicao parses its fields and passes the first line to analisa_linha_de_pedido,
// which splits it and has limpa_caminho store the path. The body comes last, because its length is
// known only from the parsed header. The first step that fails ends the reading with its code.
struct Metodo {
  std::string_view nome;
  int codigo;
};
constexpr Metodo kMetodos[] = {{"GET", WS_METODO_GET},   {"HEAD", WS_METODO_HEAD},
                               {"POST", WS_METODO_POST}, {"PUT", WS_METODO_PUT},
                               {"DELETE", WS_METODO_DELETE}};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX-decodes the path into destino (a bad escape or a NUL byte refuses the line), then
// cleans it: after a separator, further separators and ".." pairs are dropped, so the path
// can never climb above its root. Separators come out as '/'.
bool limpa_caminho(std::string_view caminho, char *destino, size_t capacidade) {
  std::string decodificado;
  for (size_t i = 0; i < caminho.size(); ++i) {
    char c = caminho[i];
    if (c == '%') {
      // Both hex digits must lie inside the path: "%4" at the end is refused before caminho[i + 2]
      // is read.
      if (i + 2 >= caminho.size()) return false;
      int alto = hex(caminho[i + 1]), baixo = hex(caminho[i + 2]);
      if (alto < 0 || baixo < 0 || (alto == 0 && baixo == 0)) return false;
      c = static_cast<char>(alto * 16 + baixo);
      i += 2;
    }
    decodificado.push_back(c);
  }
  size_t n = 0;
  for (size_t i = 0; i < decodificado.size();) {
    char c = decodificado[i];
    if (c == '/' || c == '\\') {
      // The + 1 keeps a byte for the closing NUL; a path that does not fit is refused, not cut.
      if (n + 1 >= capacidade) return false;
      destino[n++] = '/';
      ++i;
      // Dropping one ".." can bring another separator or pair to the front, so this repeats until
      // neither is left. The pairs are removed, not resolved: "/a/../b" becomes "/a/b", and
      // "/%2e%2e/x", already decoded here, becomes "/x".
      for (;;) {
        if (i < decodificado.size() && (decodificado[i] == '/' || decodificado[i] == '\\'))
          ++i;
        else if (decodificado.compare(i, 2, "..") == 0)
          i += 2;
        else
          break;
      }
      continue;
    }
    if (n + 1 >= capacidade) return false;
    destino[n++] = c;
    ++i;
  }
  destino[n] = '\0';
  return true;
}

// Splits at exactly two blanks: "GET /a?x=1 HTTP/1.1" has them at 3 and 10, giving the target
// "/a?x=1", then the path "/a" and the query "x=1".
int analisa_linha_de_pedido(std::string_view linha, WS_CABECALHO *h) {
  size_t b1 = linha.find(' ');
  if (b1 == std::string_view::npos) return WS_ERRO_REQUISICAO;
  size_t b2 = linha.find(' ', b1 + 1);
  if (b2 == std::string_view::npos || linha.find(' ', b2 + 1) != std::string_view::npos)
    return WS_ERRO_REQUISICAO;
  std::string_view metodo = linha.substr(0, b1);
  std::string_view alvo = linha.substr(b1 + 1, b2 - b1 - 1);
  std::string_view versao = linha.substr(b2 + 1);
  if (versao != "HTTP/1.1" && versao != "HTTP/1.0") return WS_ERRO_REQUISICAO;
  // 0 stands for no match. The comparison is case-sensitive, so "get" ends in WS_ERRO_METODO_SRV.
  h->metodo = 0;
  for (const Metodo &m : kMetodos)
    if (metodo == m.nome) h->metodo = m.codigo;
  if (h->metodo == 0) return WS_ERRO_METODO_SRV;
  std::string_view consulta;
  // The query is cut off before any decoding, so an escaped %3F stays part of the path. The query
  // itself is stored undecoded.
  size_t interrogacao = alvo.find('?');
  if (interrogacao != std::string_view::npos) {
    consulta = alvo.substr(interrogacao + 1);
    alvo = alvo.substr(0, interrogacao);
  }
  if (alvo != "*" && (alvo.empty() || alvo.front() != '/')) return WS_ERRO_REQUISICAO;
  // >= leaves room for the NUL written below.
  if (consulta.size() >= sizeof h->consulta) return WS_ERRO_REQUISICAO;
  if (!consulta.empty()) memcpy(h->consulta, consulta.data(), consulta.size());
  h->consulta[consulta.size()] = '\0';
  if (!limpa_caminho(alvo, h->caminho, sizeof h->caminho)) return WS_ERRO_REQUISICAO;
  return WS_OK;
}

}  // namespace

extern "C" {

int WS_HttpAnalisaRequisicao(const char *texto, size_t tamanho, WS_CABECALHO *cabecalho) {
  std::string_view primeira;
  int rc = WSI_AnalisaCabecalho(texto, tamanho, cabecalho, true, &primeira);
  if (rc != WS_OK) return rc;
  return analisa_linha_de_pedido(primeira, cabecalho);
}

int WS_HttpLeRequisicao(WS_CONEXAO *conexao) {
  size_t fim = 0;
  int rc = WSI_LeCabecalho(conexao, &fim);
  // fim is the header's length within trabalho; WSI_LeCorpo needs the same value to know where the
  // header stops.
  if (rc == WS_OK) rc = WS_HttpAnalisaRequisicao(conexao->trabalho, fim, &conexao->cabecalho);
  if (rc != WS_OK) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_SRV, "Requisicao Http invalida - rc: %d", rc);
    return rc;
  }
  // A request without a length has no body: the client waits for the answer.
  if (conexao->cabecalho.ateFechar) conexao->cabecalho.contentLength = 0;
  conexao->cabecalho.ateFechar = 0;
  return WSI_LeCorpo(conexao, fim);
}

}  // extern "C"
