// fuzz_safra_resposta: libFuzzer target for the reading of Safra's host answers (the message
// after its six-byte prefix, as the driver link delivers it). The input is copied to a buffer of
// its exact size, so the sanitizers see any read beyond; every field the reader locates must lie
// inside the message.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "leresp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 4096) return 0;
  const std::vector<char> mensagem(dados, dados + tamanho);
  IsoLeitura leitura;
  const IsoLinhaLeitura *linha =
      LeMsgHostSafra(mensagem.data(), static_cast<uint32_t>(tamanho), &leitura);
  if (linha == nullptr) return 0;
  const char *inicio = mensagem.data();
  const char *fim = inicio + tamanho;
  for (const IsoCampoLido &campo : leitura.campos) {
    if (campo.dados == nullptr) continue;
    if (campo.dados < inicio || campo.dados + campo.tamanho > fim) __builtin_trap();
  }
  return 0;
}
