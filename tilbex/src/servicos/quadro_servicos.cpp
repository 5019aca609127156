// quadro_servicos: the services' field routines.
#include "quadro_servicos.h"

#include "campos_decimais.h"
#include "qd_relogio.h"

extern "C" {

// The -1 cannot be taken for a field's value, which is at most 99999 and so also fits the int32_t
// cast below.
int32_t ConverteCampoNumerico(const char *texto, int32_t tamanho) {
  if (texto == nullptr || tamanho < 1 || tamanho > CAMPO_NUMERICO_MAX) return -1;
  uint64_t valor = 0;
  if (!LeDecimalFixo(texto, static_cast<uint32_t>(tamanho), &valor)) return -1;
  return static_cast<int32_t>(valor);
}

int FormataCampoNumerico(char *saida, int32_t valor, int32_t largura) {
  if (saida == nullptr || largura < 1) return 0;
  if (largura > CAMPO_NUMERICO_MAX) {
    saida[0] = '*';
    return 1;
  }
  int32_t limite = 1;
  for (int32_t i = 0; i < largura; ++i) limite *= 10;
  // The width was capped above, so limite is at most 100000. Value 123 in width 2 fails 123 < 100
  // and gives "**".
  const bool cabe = valor >= 0 && valor < limite;
  for (int32_t i = largura - 1; i >= 0; --i) {
    saida[i] = cabe ? static_cast<char>('0' + valor % 10) : '*';
    valor /= 10;
  }
  return largura;
}

// The result is in milliseconds, and the comparison keeps the unsigned subtraction from wrapping.
uint64_t SegundosDecorridos(uint64_t marca) {
  if (marca == 0) return 0;
  uint64_t agora = QD_RelogioMilissegundos();
  return agora > marca ? agora - marca : 0;
}

}  // extern "C"
