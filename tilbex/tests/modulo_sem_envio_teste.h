// modulo_sem_envio_teste: the module link of a dispatcher test that sends nothing to a module.
// Both writes fail at once, as with no module running; the write made outside the slot table
// returns, like the real one, with the slot-table semaphore let go. For programs linked with
// -Wl,--wrap=envia_msg_morvo -Wl,--wrap=EnviaMsgMorvoForaDaTabela; include it in one file only.
#ifndef MODULO_SEM_ENVIO_TESTE_H
#define MODULO_SEM_ENVIO_TESTE_H

#include <stdint.h>

#include "reg_pdv.h"
#include "tab_pdvs.h"

extern "C" int __wrap_envia_msg_morvo(int32_t, uint8_t *, int32_t, int32_t, RegPdv *, int) {
  return 0;
}

extern "C" int __wrap_EnviaMsgMorvoForaDaTabela(int32_t, uint8_t *, int32_t, int32_t, RegPdv *) {
  LiberaSemaforoTabPdvs();
  return 0;
}

#endif
