// emv_pendente_redecard: the chip results waiting to reach the host (see the header).
#include "emv_pendente_redecard.h"

#include <string.h>

#include "controle_redecard.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "resultado_emv_redecard.h"

namespace redecard {

// Walks the table from the start and returns the first usable waiting entry without changing its
// state; the caller marks it once the message is sent. The entry and index point into the live
// table, so they hold only while the table is not rearranged.
int ObtemRegEnvioEmvPendente(EmpresaRedecard *empresa, int32_t *tamEmv, char *emv, int32_t *tamIsr,
                             char *isr, EntradaTabEnvioEmv **entrada, uint32_t *indice) {
  uint32_t i = 0;
  while (i < empresa->numEnvioEmv) {
    EntradaTabEnvioEmv *e = &empresa->tabEnvioEmv[i];
    if (e->estado != ENVIO_EMV_AGUARDANDO) {
      ++i;
      continue;
    }
    // The fifth byte stays NUL and terminates the entry's four date characters, which carry no
    // terminator of their own in this copy.
    char data[5] = {};
    memcpy(data, e->data, 4);
    uint8_t registro[TAM_REG_CONTROLE];
    if (LeRegistroControle(empresa->codigo, registro, QD_LoadUInt32Le(e->registro), data) != 0) {
      char chave[TAM_CHAVE_ENVIO_EMV];
      // The key is the first bytes of the entry. It is copied out so that the removal does not
      // work from a key lying in the table it is changing.
      memcpy(chave, e, TAM_CHAVE_ENVIO_EMV);
      RetiraTabelaEnvioEmv(empresa, chave);
      // The index is not advanced: after a removal the same place is examined again, against the
      // current count, so an entry moved into it is not skipped.
      continue;
    }
    LeRegResultEmv(registro, tamEmv, emv, tamIsr, isr);
    QD_MemWipe(registro, sizeof registro);
    *entrada = e;
    *indice = i;
    return 1;
  }
  return 0;
}

int ProcuraEnvioEmvPendente(EmpresaRedecard *empresa, EnvioEmvPendente *pendente) {
  *pendente = EnvioEmvPendente{};
  if (empresa == nullptr || empresa->tabEnvioEmv == nullptr) return 0;
  // The builders read the result from its control record again; only the entry is kept here.
  char emv[1001], isr[1001];
  int32_t tamEmv = 0, tamIsr = 0;
  const int achou = ObtemRegEnvioEmvPendente(empresa, &tamEmv, emv, &tamIsr, isr,
                                             &pendente->entrada, &pendente->indice);
  // Both texts are wiped before the result is tested, so a search that finds nothing clears them
  // too.
  QD_MemWipe(emv, sizeof emv);
  QD_MemWipe(isr, sizeof isr);
  if (!achou) {
    // The null entry is what the mark and unmark routines test to know that the message carried no
    // result.
    pendente->entrada = nullptr;
    return 0;
  }
  // The key is kept by value, so the entry can still be recognised after the table has changed.
  memcpy(pendente->chave, pendente->entrada, TAM_CHAVE_ENVIO_EMV);
  return 1;
}

void MarcaEnvioEmvEnviado(EmpresaRedecard *empresa, const EnvioEmvPendente *pendente) {
  if (empresa == nullptr || pendente->entrada == nullptr || pendente->indice >= empresa->numEnvioEmv)
    return;
  empresa->tabEnvioEmv[pendente->indice].estado = ENVIO_EMV_ENVIADO;
}

void DesmarcaEnvioEmvEnviado(EmpresaRedecard *empresa, const EnvioEmvPendente *pendente) {
  if (empresa == nullptr || pendente->entrada == nullptr || pendente->indice >= empresa->numEnvioEmv)
    return;
  EntradaTabEnvioEmv *e = &empresa->tabEnvioEmv[pendente->indice];
  // If entries were removed meanwhile, this index may hold another result, which the key
  // comparison reveals. The state test leaves alone an entry that is no longer marked as sent.
  if (e->estado == ENVIO_EMV_ENVIADO && memcmp(e, pendente->chave, TAM_CHAVE_ENVIO_EMV) == 0)
    e->estado = ENVIO_EMV_AGUARDANDO;
}

}  // namespace redecard
