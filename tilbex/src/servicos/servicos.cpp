#include "servicos.h"

extern "C" {

// Every entry starts as its default (the member initialisers of the record).
ServicosTilbexReg ServicosTilbex{};

void RestauraServicosTilbex(void) { ServicosTilbex = ServicosTilbexReg{}; }

}  // extern "C"
