// fuzz_xml_leitor: libFuzzer target for the XML binding's reader. Every input is read as a plain
// document, as a SOAP answer and as a SOAP Fault into a record whose table has every element
// kind, repetition and capacity form. What a read accepts must write out and read back, and
// the release must leave nothing allocated (the leak checker sees it).
#include <stddef.h>
#include <stdint.h>

#include "../../websvc/tests/tabela_ligacao_teste.h"
#include "fuzz_util.h"
#include "ws_soap.h"
#include "ws_xml.h"

namespace {

using ligacao_teste::Registro;
using ligacao_teste::kTabela;

// Writes the record read and reads the text again: the binding must take its own output.
void ReescreveXml(const Registro &lido) {
  char *texto = nullptr;
  int32_t tamanho = 0;
  if (WS_XmlSerializa(kTabela, "R", nullptr, &lido, &texto, &tamanho) != 0) __builtin_trap();
  Registro relido{};
  if (WS_XmlParse(kTabela, texto, tamanho, &relido) != 0) __builtin_trap();
  WS_LiberaEstrutura(kTabela, &relido);
  WS_LiberaTexto(texto);
}

}  // namespace

int FuzzXmlLeitorEntrada(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0x10000) return 0;
  auto copia = fuzz_util::FuzzCopia(dados, tamanho);
  const char *texto = reinterpret_cast<const char *>(copia.get());
  const int32_t n = static_cast<int32_t>(tamanho);

  Registro r{};
  if (WS_XmlParse(kTabela, texto, n, &r) == 0) ReescreveXml(r);
  WS_LiberaEstrutura(kTabela, &r);

  Registro resposta{};
  if (WS_SoapParseResposta(kTabela, "Consulta", texto, n, &resposta) == 0) ReescreveXml(resposta);
  WS_LiberaEstrutura(kTabela, &resposta);

  Registro fault{};
  WS_SoapParseFault(kTabela, texto, n, &fault);
  WS_LiberaEstrutura(kTabela, &fault);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  return FuzzXmlLeitorEntrada(dados, tamanho);
}
