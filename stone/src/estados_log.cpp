// estados_log: record kinds and the in-place rewrite.
#include "estados_log.h"

#include <string.h>

#include "log_stone.h"

namespace stone {

namespace {

// The second byte must be 0, so a two-character kind never matches on its first letter. The first
// byte is tested apart because strchr also finds the NUL that ends the list, and an empty kind
// would then match.
bool TipoEntre(const RegistroLogStone *r, const char *tipos) {
  return r != nullptr && r->tipo[0] != 0 && r->tipo[1] == 0 &&
         strchr(tipos, static_cast<char>(r->tipo[0])) != nullptr;
}

}  // namespace

int RegistroEhVenda(const RegistroLogStone *registro) {
  return TipoEntre(registro, " 0289") ? 1 : 0;
}

int RegistroEhCancelamento(const RegistroLogStone *registro) {
  return TipoEntre(registro, "67#") ? 1 : 0;
}

int RegistroConfirmavel(const RegistroLogStone *registro) {
  return registro != nullptr && (registro->estado == ESTADO_LOG_APROVADA ||
                                 registro->estado == ESTADO_LOG_CONSULTADA)
             ? 1
             : 0;
}

void EmpresaDoRegistroLog(char codigo[9], const RegistroLogStone *registro) {
  // A full 8-character field need not hold a NUL; the ninth zeroed byte ends the copy.
  memset(codigo, 0, 9);
  if (registro != nullptr) memcpy(codigo, registro->empresa, strnlen(registro->empresa, 8));
}

void DataDoRegistroLog(char mmdd[5], const RegistroLogStone *registro) {
  memset(mmdd, 0, 5);
  if (registro != nullptr) memcpy(mmdd, registro->data, strnlen(registro->data, 4));
}

int RegravaRegistroLog(RegistroLogStone *registro, ComplementoLogStone *complemento) {
  if (registro == nullptr) return -1;
  char empresa[9];
  char mmdd[5];
  EmpresaDoRegistroLog(empresa, registro);
  DataDoRegistroLog(mmdd, registro);
  // The company and date come from the record's own fields, and the record goes in twice: as the
  // data and as the fourth argument.
  return GravaLogStone(empresa, registro, complemento, registro, mmdd);
}

}  // namespace stone
