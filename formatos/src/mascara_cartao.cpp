// mascara_cartao: the card-number masking step (see mascara_cartao.h).
#include "mascara_cartao.h"

#include <string.h>

extern "C" void MascaraTrechoCartao(char *texto, size_t tamanho, size_t inicio, size_t fim) {
  if (texto == nullptr || inicio >= tamanho || fim >= tamanho - inicio) return;
  memset(texto + inicio, '*', tamanho - inicio - fim);
}
