// layout_redecard: the module context that every routine of the library works on, and the
// descriptors of the two Redecard host layouts (L0601 and L0503).
//
// Code asks the descriptor, never the program: a routine that behaves differently for L0503
// reads a flag, a width or a routine of the descriptor (its type: descritor_layout_redecard.h).
// The context holds the descriptor, the links, the work areas, the company table and the
// module-wide tables; it is created once at start and passed by pointer. Time is read through
// the runtime's one clock (qd_relogio), so the context has none of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "config_redecard.h"
#include "descritor_layout_redecard.h"
#include "qd_random.h"
#include "qd_status.h"

namespace redecard {

// The descriptors of the two layouts, each defined beside its program by the layout's own
// library (redecard_l0601, redecard_l0503): a program links the one it runs, and this library
// names neither.
extern const LayoutRedecard LAYOUT_L0601;
extern const LayoutRedecard LAYOUT_L0503;

struct ContextoRedecard {
  const LayoutRedecard *layout;
  // Link to the communication driver (index of the driver link; negative while closed).
  int32_t linkDriver;
  // Work areas and the transaction data of the request being handled.
  AreasRedecard areas;
  DadosTrnPdv dados;
  // Company table (the framework's array) and the company of the request being handled.
  EmpresaRedecard *empresas;
  int numEmpresas;
  int capEmpresas;
  EmpresaRedecard *empresaAtual;
  // Card range and issuer chosen for the current transaction.
  const RegRange *rangeAtual;
  const RegIssuer *issuerAtual;
  // Module-wide settings.
  ConfigGeralRedecard geral;
  // Pseudo-random draws (prompt selection): one generator, seeded once.
  QD_RANDOM aleatorio;
};

// A context for the layout: areas cleared, no company, driver link closed, generator seeded.
// Null without memory. Free it with DestroiContextoRedecard (which frees the companies' tables).
ContextoRedecard *CriaContextoRedecard(const LayoutRedecard *layout);
void DestroiContextoRedecard(ContextoRedecard **contexto);

}  // namespace redecard
