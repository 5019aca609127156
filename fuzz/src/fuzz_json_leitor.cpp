// fuzz_json_leitor: libFuzzer target for the JSON binding's reader, over a record whose table
// has every element kind, repetition and capacity form. What a read accepts must write out and
// read back, and the release must leave nothing allocated (the leak checker sees it).
#include <stddef.h>
#include <stdint.h>

#include "../../websvc/tests/tabela_ligacao_teste.h"
#include "fuzz_util.h"
#include "ws_json.h"

int FuzzJsonLeitorEntrada(const uint8_t *dados, size_t tamanho) {
  using ligacao_teste::Registro;
  using ligacao_teste::kTabela;
  if (tamanho > 0x10000) return 0;
  auto copia = fuzz_util::FuzzCopia(dados, tamanho);
  Registro r{};
  if (WS_JsonParse(kTabela, reinterpret_cast<const char *>(copia.get()),
                   static_cast<int32_t>(tamanho), &r) == 0) {
    char *texto = nullptr;
    int32_t n = 0;
    if (WS_JsonSerializa(kTabela, &r, &texto, &n) != 0) __builtin_trap();
    Registro relido{};
    if (WS_JsonParse(kTabela, texto, n, &relido) != 0) __builtin_trap();
    WS_LiberaEstrutura(kTabela, &relido);
    WS_LiberaTexto(texto);
  }
  WS_LiberaEstrutura(kTabela, &r);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  return FuzzJsonLeitorEntrada(dados, tamanho);
}
