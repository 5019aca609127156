// fuzz_protecao_pdv: removal of the protection a PDV message may carry.
//
// Input: a message as it arrives on a PDV's connection (plain, byte-chained or in an envelope).
// The protection is removed in place on an exact-size copy; what it gives back must lie within
// the message, and is then protected again with the flags found and unprotected once more.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_util.h"
#include "protecao_pdv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0xFFFF) return 0;
  const int32_t tam = static_cast<int32_t>(tamanho);
  auto msg = fuzz_util::FuzzCopia(dados, tamanho);
  uint32_t flags = 0xDEAD;
  const int32_t plano = DecodificaMsgPdv(msg.get(), tam, &flags);
  if (plano > tam) __builtin_trap();  // longer than what arrived
  if (plano <= 0 || tam < PROT_TAM_MINIMO) return 0;

  // The answer goes back with the same protection.
  std::vector<uint8_t> volta(static_cast<size_t>(plano) + PROT_MAX_ACRESCIMO);
  memcpy(volta.data(), msg.get(), static_cast<size_t>(plano));
  const int32_t cifrado = CodificaMsgPdv(volta.data(), plano, flags);
  if (cifrado < plano || static_cast<size_t>(cifrado) > volta.size()) __builtin_trap();
  auto copia = fuzz_util::FuzzCopia(volta.data(), static_cast<size_t>(cifrado));
  uint32_t flags2 = 0;
  DecodificaMsgPdv(copia.get(), cifrado, &flags2);
  return 0;
}
