// retry_stone_recuperacao: the reversals a stop left due, sent again after the start's recovery.
#include <string.h>

#include "desfazimento_host.h"
#include "log_stone.h"
#include "retry_stone.h"

namespace stone {

int RetomaDesfazimento(const char *empresa, const char *nsu, const char *data) {
  if (empresa == nullptr || nsu == nullptr || data == nullptr) return 0;
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  // Read again: the worker rewrites a record before it retires the record's file.
  if (LeLogStone(empresa, &registro, &complemento, nsu, data) != 0) return 0;
  if (registro.estado != 89 && registro.estado != 90 && registro.estado != 91) return 0;
  if (ExisteRetry(empresa, nsu, data)) return 0;
  // A repeat that reaches a host which took the first is harmless: it names the same sale.
  DesfazTransacaoHost(&registro, &complemento);
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  return 1;
}

}  // namespace stone
