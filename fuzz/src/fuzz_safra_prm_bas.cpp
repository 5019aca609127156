// fuzz_safra_prm_bas: libFuzzer target for the reader of the Safra merchant parameter file
// prm_bas.txt. The input is copied to a block of its exact size (not terminated), so the
// sanitizers see any read beyond; every value must stay inside its slot, each slot keeping a
// NUL after its text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tabelas_safra.h"

using namespace safra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  const std::vector<char> texto(dados, dados + tamanho);
  char bloco[SAFRA_TAM_BLOCO_ESTAB + 1];
  bloco[SAFRA_TAM_BLOCO_ESTAB] = '\x5A';
  LeValoresPrmBas(texto.data(), tamanho, bloco);
  if (bloco[SAFRA_TAM_BLOCO_ESTAB] != '\x5A') __builtin_trap();
  // The last byte of each slot is its terminator.
  static const uint16_t kFimSlot[] = {12, 28, 38, 57, 107, 157, 207, 257, 261, 313,
                                      316, 319, 322, 325, 376, 427, 438, 449, 474, 477};
  for (uint16_t fim : kFimSlot)
    if (bloco[fim] != '\0') __builtin_trap();
  return 0;
}
