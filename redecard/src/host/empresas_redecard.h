// empresas_redecard: the module's companies. A company enters the table on its first request
// (abre_pdv, in abertura_redecard): its .cnf and configuration values are read first, and only a company that passes
// is counted and gets its transmission directory, offline queue, EMV send table, parameter
// tables and redecard.emv; then its terminal opening (0800) is asked for. Everything here runs
// under the transaction mutex, except TabEstab.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "pdv_layout.h"

namespace redecard {

// The company's voucher and debit blocks, from config/bloqueioredecard.ini when
// config/BloqueioRedecard.ini enables them (both 0 otherwise).
void LeBloqueiosEmpresa(EmpresaRedecard *e);
// The company `codigo` (8 characters) from the table, or added and loaded as its first request
// does (its .cnf and configuration first, then its files, tables and pushes), made the current
// one; no terminal opening is asked. 1 with its index; 0 when it cannot be loaded.
int CarregaEmpresaRedecard(ContextoRedecard *ctx, const char *codigo, uint16_t *indice);
// Reads (again) the company's .cnf and configuration values: 1 valid, 0 not (then nothing of
// the record changed but what the read itself replaces). A changed merchant identifier of
// network 5 frees the company's tables and puts it back to state 5.
int CarregaCnfEmpresa(ContextoRedecard *ctx, EmpresaRedecard *empresa);
// CarregaTabelaControle, then, when the company has its tables, its product base, its product
// tables pushed to the PDV interface manager and its local configuration.
void CarregaTabelasEmpresa(ContextoRedecard *ctx, EmpresaRedecard *empresa);
// Replaces the company's card ranges in the product base.
void AtualizaProdutosBin(ContextoRedecard *ctx, EmpresaRedecard *empresa);
// 1 when the company's second fuel-control source applies (its or the installation's
// combustivel/fuel-ctrl2.ini with a key in [Redecard]).
int TemFuelCtrl2(const char *empresa);

// The framework's release of a company record (the compaction's callback).
void LiberaEmpresaRedecard(void *empresa);
// Drops every company (end of the process, tests).
void LiberaTodasEmpresas(ContextoRedecard *ctx);

// The start-up pass over "config/*.cnf" that registers each company's merchant code; the
// argument is unused. TabEstabConcluida: 1 once it finished.
int32_t TabEstab(void *argumento);
int TabEstabConcluida();

// The company's table-load state (EmpresaRedecard::estadoCarga) as the load answers set it.
constexpr uint8_t CARGA_NENHUMA = 0;
constexpr uint8_t CARGA_CONCLUIDA = 1;    // loaded, or nothing to load
constexpr uint8_t CARGA_INICIO = 2;       // the first block is wanted
constexpr uint8_t CARGA_BLOCO = 3;        // a block arrived and more follow
constexpr uint8_t CARGA_ULTIMO_BLOCO = 4; // the last block arrived

// The state of a company's table load (0800/0810): block sequence, table counters.
constexpr int QUANTIDADE_TABELAS_CARGA = 11;
struct CargaTabelasRedecard {
  char sequencia[3 + 1];
  uint32_t contadores[QUANTIDADE_TABELAS_CARGA];
};
// Prepares a new load of the current company: sequence "000", counters zero, the load's .tmp
// file deleted and the company's signature accumulator started again.
void ReiniciaCargaTabelas(ContextoRedecard *ctx);
CargaTabelasRedecard *EstadoCargaTabelas();

}  // namespace redecard
