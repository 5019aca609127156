// fuzz_http_requisicao: libFuzzer target for the web-service server side's request reader:
// request line (method, path decoding and cleaning, query) and header lines. A path it accepts
// must begin with '/' (or be "*") and never hold a ".." step after a separator. The input is
// also masked as a URL and header text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "ws_conexao.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_mascara.h"

namespace {

const WS_MASCARA kMascarasPedido[] = {{"pan", 6}, {"Authorization", 0}, {nullptr, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > WS_TAM_TRABALHO) return 0;
  std::unique_ptr<WS_CONEXAO> c(new WS_CONEXAO);
  WS_ConexaoInicia(c.get(), -1, 1);
  const char *texto = reinterpret_cast<const char *>(dados);
  int rc = WS_HttpAnalisaRequisicao(texto, tamanho, &c->cabecalho);
  if (rc == WS_OK) {
    const char *caminho = c->cabecalho.caminho;
    if (strcmp(caminho, "*") != 0 && caminho[0] != '/') __builtin_trap();
    if (strstr(caminho, "/..") != nullptr || strstr(caminho, "//") != nullptr) __builtin_trap();
  }
  std::string copia(texto, tamanho);
  WS_MascaraUrl(copia.data(), copia.size(), kMascarasPedido);
  WS_ConexaoFecha(c.get());
  return 0;
}
