// Test transaction-check plug-in, built three times by DESAFIO: 0 without the challenge entry
// point, 1 answering it right, 2 answering it wrong. The check records the length and bytes it
// got and allows, except for terminal "00000099" (refused, no text) and "00000098" (refused
// with a text of its own).
#include <stdint.h>
#include <string.h>

#include <mbedtls/md5.h>

#include "registro_plugin.h"
#include "reserva_assinatura.h"

RESERVA_ASSINATURA_DEFINE

extern "C" __attribute__((visibility("default"))) int VerificaTrn(uint8_t *msg, int tamanho,
                                                                 char *texto) {
  plugin_teste::Registra("VerificaTrn %d %s", tamanho,
                         plugin_teste::Hex(msg, static_cast<size_t>(tamanho)).c_str());
  if (tamanho >= 12 && memcmp(msg + 4, "00000099", 8) == 0) return 0;
  if (tamanho >= 12 && memcmp(msg + 4, "00000098", 8) == 0) {
    strcpy(texto, "Recusada pelo plugin\x01");
    return 0;
  }
  return 1;
}

#if DESAFIO != 0
extern "C" __attribute__((visibility("default"))) void InicializaPreProcessaTransacao_0x100(
    uint8_t *saida, const uint8_t *desafio, int tamanho) {
  plugin_teste::Registra("Desafio %d", tamanho);
  mbedtls_md5_ret(desafio, static_cast<size_t>(tamanho), saida);
#if DESAFIO == 2
  saida[7] ^= 0x5A;
#endif
}
#endif
