// layout_redecard: what the two Redecard host layouts (L0601 and L0503) differ in, as one
// constant descriptor each, and the module context that every routine of the library works on.
//
// Code asks the descriptor, never the program: a routine that behaves differently for L0503
// reads a flag, a width or a routine of the descriptor. The context holds the descriptor, the
// links, the work areas, the company table and the module-wide tables; it is created once at
// start and passed by pointer. Time is read through the runtime's one clock (qd_relogio), so
// the context has none of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas_redecard.h"
#include "config_redecard.h"
#include "qd_random.h"
#include "qd_status.h"

namespace redecard {

struct LayoutRedecard {
  // Identity.
  int32_t identidade;           // module identity number
  const char *versao;           // "6.1.3.24"
  const char *descricao;        // "Modulo Morvo - Redecard L0601"
  const char *revisao;
  const char *dataCompilacao;
  const char *etiqueta;         // "L0601"
  // File stems of the company parameter file: the current one and the older one that is read
  // when the current one is missing (copied once to the current name, or read where it is).
  const char *radicalArquivo;   // "redecard0601"
  const char *radicalAnterior;  // "redecard0600"
  int copiaArquivoAnterior;     // 1: the older file is copied to the current name first;
                                // 0: the load reads the older file in place and says so
  // Record and table-slot widths.
  uint32_t tamRegLog;
  uint32_t tamComplemento;
  uint32_t tamAcquirer;
  uint32_t tamIcc;
  uint32_t tamAid;
  int preencheIcc;              // 1: ICC entries filled with '0' to their width; 0: as read
  int expandeAid;               // 1: AID entries expanded to the fixed 2208-character form;
                                // 0: only the second tag list moved to its fixed place
  // Features.
  int temSemContato;            // contactless capture
  int temBinTrilhaCifrada;      // BIN substitution of encrypted tracks ("666")
  int temPagamentoViaVenda;     // bill payment through card sales
  int temConsultaBinCashBack;
  int temFlagsIssuer;           // the three issuer-derived company flags
  int leDodirHub;               // [Redecard] HabilitaDodirHUB read
  int leComunicCnf;             // communication type from comunic.cnf
  uint32_t chavesExtra;         // keys of extraredecard.ini read (ChaveExtraRedecard bits)
  // Host messages.
  const char *textoBit123;      // bit 123 of every request: "L0601QD"
  // Request preparation and BIN replies.
  const char *const *textosPdv;  // the fixed PDV display texts the layout has
  uint32_t quantidadeTextosPdv;
  int leComplementoCliente;      // "CPLCLI:" appended to the client version
  int limpaTextoPinpad;          // blanks removed from the fourth "DPIN:" sub-field
  int leParcelasPreAutorizacao;  // "NPARC:" of the pre-authorisation sub-handler
  int saqueSoComValor;           // "T:" makes a withdrawal only with 1-12 characters and a
                                 // non-zero value; otherwise the sale is a plain debit sale
  int recusaOfflineServicos;     // offline and advice requests of codes 64-79 refused
  int binCaptPpre;               // "CAPTPPRE:1" in the current credit capability list
  int binRegraCartao4;           // card kind '4' clears position 2 of the current credit flags
  int binRemapeiaProduto;        // debit product 10029 told apart by BIN (10030, 10031, 10033)
  int binCapturaServico3;        // query type 3 gets the last digits, PIN and security-code
                                 // positions of the current debit block
  int binItensQSeparados;        // capture map and prompt mark as two 'Q' items, not one
};

// The descriptors of the two layouts.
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
