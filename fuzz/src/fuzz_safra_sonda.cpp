// fuzz_safra_sonda: libFuzzer target for the reading of a status probe's private data (bit 48
// of a 1604, sent by the host). The input is copied to a block of its exact size, so the
// sanitizers see any read beyond the field. Before the merchant table is ready (as in this
// program) the parser only locates the transaction and leaves the record it was given empty.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "empresas_safra.h"
#include "sonda_safra.h"

using namespace safra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 999) return 0;  // the layout's maximum for bit 48
  const std::vector<char> campo(dados, dados + tamanho);
  std::unique_ptr<RespostaHostSafra> r(new RespostaHostSafra());
  RegLogSafra registro;
  ComplementoLogSafra complemento;
  memset(&registro, 0x5A, sizeof registro);
  r->registro = &registro;
  r->complemento = &complemento;
  TrataMetaDataSonda(r.get(), campo.data(), static_cast<uint16_t>(tamanho));
  if (!TabEstabConcluida())
    for (uint8_t b : registro.bytes)
      if (b != 0) __builtin_trap();
  return 0;
}
