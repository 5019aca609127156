// leitor_campos_redecard: the data fields of a PDV request, read in order from the module's
// request area without ever passing the request's data.
#pragma once

#include "layout_redecard.h"

namespace redecard {

// The data fields of the request in the module's request area, read in order.
struct LeitorCampos {
  const char *proximo;
  const char *fim;
};
void IniciaLeitorCampos(const ContextoRedecard *ctx, LeitorCampos *leitor);
// The next field; "" once the fields are over (never a pointer past the request's data).
const char *ProximoCampo(LeitorCampos *leitor);
// Where the next field begins, the start of the tagged items read "after" the fields read so
// far; null once the fields are over.
const char *PosicaoLeitor(const LeitorCampos *leitor);

}  // namespace redecard
