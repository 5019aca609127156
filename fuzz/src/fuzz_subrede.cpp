// fuzz_subrede: the driver's parser of a "SubRede_%02d" value (address:port, an alternate
// gateway and a length format) from confcom.ini.
//
// Input: the value's text (at most 80 characters, as the key is read).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "confcom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 80) return 0;
  const std::string texto(reinterpret_cast<const char *>(dados), tamanho);
  ROTA_REDE rota;
  memset(&rota, 0, sizeof rota);
  if (!InterpretaSubRede(texto.c_str(), &rota)) return 0;
  // An accepted value always gives a terminated address of 1 to 15 characters and a port.
  const size_t endereco = strnlen(rota.endGtw, sizeof rota.endGtw);
  if (endereco == 0 || endereco > 15 || rota.sckGtw <= 0 || rota.sckGtw > 0xFFFF)
    __builtin_trap();
  if (strnlen(rota.endGtwAlt, sizeof rota.endGtwAlt) > 15) __builtin_trap();
  return 0;
}
