// Test proprietary-password plug-in; with DUAS_ENTRADAS 0 it lacks QDObtemSenhaCliente. Each
// call records its parameters and whether its outputs came zeroed. The result code is "00",
// or the two characters after a first parameter that begins "RC" ("RC05" gives "05").
#include <string.h>

#include "registro_plugin.h"
#include "reserva_assinatura.h"

RESERVA_ASSINATURA_DEFINE

namespace {

bool Zerado(const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

void Resultado(const char *p1, char *resultado) {
  if (strncmp(p1, "RC", 2) == 0) {
    resultado[0] = p1[2];
    resultado[1] = p1[3];
  } else {
    memcpy(resultado, "00", 2);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void QDObtemChaveSeguranca(
    char *chave, const char *p1, const char *p2, char *resultado) {
  plugin_teste::Registra("Chave %s %s zerada=%d", plugin_teste::Hex(p1, 40).c_str(),
                         plugin_teste::Hex(p2, 32).c_str(),
                         Zerado(chave, 64) && Zerado(resultado, 2));
  for (int i = 0; i < 64; ++i) chave[i] = "0123456789ABCDEF"[i % 16];
  Resultado(p1, resultado);
}

#if DUAS_ENTRADAS
extern "C" __attribute__((visibility("default"))) void QDObtemSenhaCliente(
    char *senha, const char *p1, const char *p2, const char *p3, char *resultado) {
  plugin_teste::Registra("Senha %s %s %s zerada=%d", plugin_teste::Hex(p1, 20).c_str(),
                         plugin_teste::Hex(p2, 68).c_str(), plugin_teste::Hex(p3, 32).c_str(),
                         Zerado(senha, 10) && Zerado(resultado, 2));
  memcpy(senha, "SENHA12345", 10);
  Resultado(p1, resultado);
}
#endif
