// emv_pendente_redecard: the chip results of earlier transactions still waiting to reach the
// host (the company's EMV send table, state 1), as the next financial request or reversal
// carries one: looked up before the message is built, marked sent once it went out, and put
// back when the message never left. Under the module's transaction mutex.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "tabenvio_redecard.h"

namespace redecard {

// The company's first EMV result waiting to reach the host (send-table state 1): 1 with its
// data as hexadecimal text (emv and isr, 1001 bytes each) and lengths, its entry and index; an
// entry whose control record cannot be read is dropped from the table and the next one taken.
// 0 when none waits.
int ObtemRegEnvioEmvPendente(EmpresaRedecard *empresa, int32_t *tamEmv, char *emv, int32_t *tamIsr,
                             char *isr, EntradaTabEnvioEmv **entrada, uint32_t *indice);
// The company's first chip result waiting to reach the host, as the next request or reversal
// carries it: the entry (null when none), its index and its 14-byte key.
struct EnvioEmvPendente {
  EntradaTabEnvioEmv *entrada;
  uint32_t indice;
  char chave[TAM_CHAVE_ENVIO_EMV];
};
// Looks it up (ObtemRegEnvioEmvPendente); 1 when one waits.
int ProcuraEnvioEmvPendente(EmpresaRedecard *empresa, EnvioEmvPendente *pendente);
// Once the message that carries it went out: the entry, when still in the table, is sent (its
// answer or the message's time-out decides what follows).
void MarcaEnvioEmvEnviado(EmpresaRedecard *empresa, const EnvioEmvPendente *pendente);
// A message that never left (its record's commit failed): the entry it carried, when still the
// same one at its place, waits again for the next message.
void DesmarcaEnvioEmvEnviado(EmpresaRedecard *empresa, const EnvioEmvPendente *pendente);

}  // namespace redecard
