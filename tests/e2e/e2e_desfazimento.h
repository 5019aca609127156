// e2e_desfazimento: what the end-to-end tests of a reversal that survives a module's end share
// on both driver roads: where the module is made to end (the modules' fault points around the
// recording of a reversal) and the cases. Header-only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace e2e {

// Where the module ends: nowhere, before anything of the reversal is written, or with the
// reversal's record written and the transaction's own state not.
enum class FimDesfazimento { kNenhum, kAntes, kGravado };

struct CasoDesfazimento {
  uint8_t tipo;  // the refusal, 129 (the PDV's) or 135 (the manager's); 0 for a host time-out
  FimDesfazimento fim;
  int vezes;     // how many times the PDV hands its refusal
  uint8_t final; // the transaction's state at the end
};

// The module's environment for the end: its fault point armed.
inline std::vector<std::string> PontoDeFalha(FimDesfazimento fim) {
  if (fim == FimDesfazimento::kAntes) return {"MORVO_FAULT_POINTS=desfazimento_antes"};
  if (fim == FimDesfazimento::kGravado) return {"MORVO_FAULT_POINTS=desfazimento_gravado"};
  return {};
}

}  // namespace e2e
