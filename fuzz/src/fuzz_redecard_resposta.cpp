// fuzz_redecard_resposta: libFuzzer target for the parse half of the Redecard host answer reader
// (the answer as the driver link delivers it: an optional 3-byte header, the MTI, the bitmaps,
// the fields). The input is copied to a buffer of its exact size, so the sanitizers see any read
// beyond; every field located must lie inside the message, and each one must be located again,
// alone, by LocalizaCampoIso at the same place.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "leresp_redecard.h"
#include "montamsg_redecard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 4096) return 0;
  std::vector<char> mensagem(dados, dados + tamanho);
  IsoLeitura leitura;
  if (redecard::AnalisaMensagemIsoHost(mensagem.data(), static_cast<uint32_t>(tamanho),
                                       &leitura) == 0)
    return 0;
  const char *inicio = mensagem.data();
  const char *fim = inicio + tamanho;
  for (unsigned bit = 2; bit <= ISO_BITS; ++bit) {
    const IsoCampoLido &campo = leitura.campos[bit];
    if (campo.dados == nullptr) continue;
    if (campo.dados < inicio || campo.dados + campo.tamanho > fim) __builtin_trap();
    // The field's length prefix sits right in front of it: locating from there gives it back.
    const IsoFormato &f = redecard::LayoutIsoRedecard()->campos[bit - 1];
    const char *p = campo.dados - f.digitosPrefixo;
    int32_t resta = static_cast<int32_t>(fim - p);
    IsoCampoLido outro{};
    if (redecard::LocalizaCampoIso(bit, &p, &resta, &outro) != 1 || outro.dados != campo.dados ||
        outro.tamanho != campo.tamanho)
      __builtin_trap();
  }
  return 0;
}
