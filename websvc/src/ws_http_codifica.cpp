// Form and path encoders of the URLs the binding builds for GET and DELETE requests.

#include <string.h>

#include "ws_erros.h"
#include "ws_http.h"
#include "ws_trace.h"

namespace {

// Most bytes one encoded element may take.
constexpr size_t kElementoMaximo = 2048;

// Explicit ranges keep the answer independent of the locale. The separators '/', '?', '&' and '='
// are not in the set, so one inside a name or value is encoded and cannot split the element.
bool seguro(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Writes no NUL and checks no bound: destino needs three bytes for each byte of texto. "a b"
// becomes "a%20b" and returns 5. The unsigned pointer keeps the kHex index within 0 to 15 for
// bytes above 0x7F.
size_t codifica(const char *texto, char *destino) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(texto); *p; ++p) {
    if (seguro(*p)) {
      destino[n++] = static_cast<char>(*p);
    } else {
      destino[n++] = '%';
      destino[n++] = kHex[*p >> 4];
      destino[n++] = kHex[*p & 15];
    }
  }
  return n;
}

}  // namespace

extern "C" {

int WS_HttpCodificaUrl(WS_BUFFER *url, const WS_ELEMENTO_URL *elementos, size_t quantidade,
                       int forma) {
  const char inicio = forma == WS_FORMA_CAMINHO ? '/' : '?';
  const char separador = forma == WS_FORMA_CAMINHO ? '/' : '=';
  const char fim = forma == WS_FORMA_CAMINHO ? '/' : '&';
  if (url->tamanho == 0 || url->dados[url->tamanho - 1] != inicio) {
    int rc = WS_BufferAcrescenta(url, &inicio, 1);
    if (rc != WS_OK) return rc;
  }
  // Exactly enough for the worst case let through: a name and value of 682 bytes together need 3 *
  // 682 + 2 = 2048. At 683 the element is skipped, even if no byte needs encoding.
  char elemento[kElementoMaximo];
  for (size_t i = 0; i < quantidade; ++i) {
    const char *nome = elementos[i].nome ? elementos[i].nome : "";
    const char *valor = elementos[i].valor ? elementos[i].valor : "";
    // Every byte may triple, plus the two separators.
    if (3 * (strlen(nome) + strlen(valor)) + 2 > kElementoMaximo) {
      WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Elemento <%s> da URL descartado: grande demais",
               nome);
      continue;
    }
    size_t n = codifica(nome, elemento);
    elemento[n++] = separador;
    n += codifica(valor, elemento + n);
    elemento[n++] = fim;
    int rc = WS_BufferAcrescenta(url, elemento, n);
    if (rc != WS_OK) return rc;
  }
  return WS_OK;
}

}  // extern "C"
