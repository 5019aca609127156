// comunicacao_driver: the module side's opening of the driver link (see the header).
#include "comunicacao_driver.h"

#include "libcomdrivers.h"

extern "C" int32_t IniciaComunicacao(int16_t rede, uint32_t flags, int legado) {
  if (legado) return IniciaComunicacao_interna_NAO_USAR(rede, flags, 1);
  return IniciaComunicacao_interna_NAO_USAR(rede, flags | COMDRIVERS_SEM_ARQUIVO, 0);
}
