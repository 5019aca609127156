// URL split of the executor: scheme, optional user part, host, port and path.

#include <charconv>
#include <string.h>

#include <string_view>

#include "qd_string.h"
#include "ws_erros.h"
#include "ws_requisicao.h"

namespace {

// Narrows a view over the caller's text step by step: outer blanks go, then the scheme sets the
// default port and tls, then path, user part, port and host are cut off in that order. The host is
// copied into WS_URL, but caminho points into the caller's string, so that string must outlive the
// result. A refusal returns WS_ERRO_URL and can leave parts already filled.
bool comeca_com(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() &&
         QD_MemICmp(texto.data(), prefixo.data(), prefixo.size()) == 0;
}

bool branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int WS_SeparaUrl(const char *url, WS_URL *partes) {
  memset(partes, 0, sizeof *partes);
  if (url == nullptr) return WS_ERRO_URL;
  std::string_view texto(url);
  while (!texto.empty() && branco(texto.front())) texto.remove_prefix(1);
  while (!texto.empty() && branco(texto.back())) texto.remove_suffix(1);
  if (comeca_com(texto, "http://")) {
    texto.remove_prefix(7);
    partes->porta = 80;
  } else if (comeca_com(texto, "https://")) {
    texto.remove_prefix(8);
    partes->tls = 1;
    partes->porta = 443;
  } else {
    return WS_ERRO_URL;
  }
  const size_t barra = texto.find('/');
  std::string_view autoridade = texto.substr(0, barra);
  if (barra != std::string_view::npos) {
    partes->caminho = texto.data() + barra;
    // The length is needed because blanks trimmed from the end still follow the path in the
    // caller's string. Without a '/', the memset leaves caminho null and the length 0.
    partes->tamanhoCaminho = texto.size() - barra;
    // The path goes on the request line as it stands: a blank or a line end would end that
    // line early and let the URL write header lines of its own.
    for (char c : texto.substr(barra))
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return WS_ERRO_URL;
  }
  // The last '@' counts, and it is dropped before the search for ':', or a colon in the user part
  // would be taken for the port's: "u:p@h:81" leaves "h:81".
  const size_t arroba = autoridade.rfind('@');
  if (arroba != std::string_view::npos) autoridade.remove_prefix(arroba + 1);
  const size_t doisPontos = autoridade.find(':');
  std::string_view host = autoridade.substr(0, doisPontos);
  if (doisPontos != std::string_view::npos) {
    std::string_view porta = autoridade.substr(doisPontos + 1);
    if (porta.empty() || porta.size() > 5) return WS_ERRO_URL;
    unsigned valor = 0;
    const auto lido = std::from_chars(porta.data(), porta.data() + porta.size(), valor);
    // from_chars stops at the first non-digit, so the end check is what refuses "80a"; an unsigned
    // target also refuses "-1".
    if (lido.ec != std::errc() || lido.ptr != porta.data() + porta.size()) return WS_ERRO_URL;
    if (valor < 1 || valor > 65535) return WS_ERRO_URL;
    partes->porta = valor;
  }
  // Strictly shorter than the array, which keeps one byte for the terminator.
  if (host.empty() || host.size() >= sizeof partes->host) return WS_ERRO_URL;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return WS_ERRO_URL;
  memcpy(partes->host, host.data(), host.size());
  partes->host[host.size()] = '\0';
  return WS_OK;
}
