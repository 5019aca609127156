// Test routing plug-in: the clear entry point answers REDE_ROTA (190 unless built otherwise) and
// records its arguments, the hashed one answers 191 and records the digest it got.
#include <stdint.h>

#include "registro_plugin.h"
#include "reserva_assinatura.h"

RESERVA_ASSINATURA_DEFINE

#ifndef REDE_ROTA
#define REDE_ROTA 190
#endif

extern "C" __attribute__((visibility("default"))) int Rota(int um, int rede, const char *cartao,
                                                          const uint8_t *msg, int valor) {
  plugin_teste::Registra("Rota %d %d %s %s %d", um, rede, cartao != nullptr ? cartao : "(null)",
                         msg != nullptr ? "msg" : "semmsg", valor);
  return REDE_ROTA;
}

extern "C" __attribute__((visibility("default"))) int RotaHash(int um, int rede,
                                                              const uint8_t *md5) {
  plugin_teste::Registra("RotaHash %d %d %s", um, rede, plugin_teste::Hex(md5, 16).c_str());
  return 191;
}
