// areas_safra: the module's shared work areas (see areas_safra.h).
#include "areas_safra.h"

#include <string.h>

#include "qd_mem.h"
#include "tabempresa.h"

namespace safra {

// Holds the storage through which the module's handlers pass one message's data to each other,
// plus the two wipes that reset it. LimpaAreasRequisicao ends a whole PDV request and also forgets
// the current company, while LimpaAreasMsgHost clears what one host answer used and leaves the
// request, its context and its log record in place.
uint8_t g_requisicaoSafra[SAFRA_TAM_REQUISICAO];
uint16_t g_tamRequisicaoSafra;
uint8_t g_respostaSafra[SAFRA_TAM_RESPOSTA];
uint8_t g_msgHostSafra[SAFRA_TAM_MSG_HOST];
DadosTrnSafra g_dadosTrnSafra;
RegLogSafra g_regLogSafra, g_regLogPreEnvio, g_regDesfazimento, g_regReferenciado;
ComplementoLogSafra g_complementoSafra;
RegEmpresa *g_empresaAtual;

RegEmpresa *g_tabEmpresas;
int g_numEmpresas;
int g_capEmpresas;

void InicializaTabelaEmpresasSafra(void) {
  // A repeated call keeps the table already there, so loaded entries and pointers into them
  // survive it.
  if (g_tabEmpresas != nullptr) return;
  g_tabEmpresas = static_cast<RegEmpresa *>(
      InicializaTabEmpresas(&g_numEmpresas, &g_capEmpresas, sizeof(RegEmpresa)));
}

void LimpaAreasRequisicao(void) {
  QD_MemWipe(g_requisicaoSafra, sizeof g_requisicaoSafra);
  g_tamRequisicaoSafra = 0;
  QD_MemWipe(g_respostaSafra, sizeof g_respostaSafra);
  QD_MemWipe(g_msgHostSafra, sizeof g_msgHostSafra);
  QD_MemWipe(&g_dadosTrnSafra, sizeof g_dadosTrnSafra);
  QD_MemWipe(&g_regLogSafra, sizeof g_regLogSafra);
  QD_MemWipe(&g_complementoSafra, sizeof g_complementoSafra);
  QD_MemWipe(&g_regDesfazimento, sizeof g_regDesfazimento);
  QD_MemWipe(&g_regReferenciado, sizeof g_regReferenciado);
  // Only the pointer is dropped; the company's entry stays in the table.
  g_empresaAtual = nullptr;
}

void LimpaAreasMsgHost(void) {
  QD_MemWipe(g_respostaSafra, sizeof g_respostaSafra);
  QD_MemWipe(g_msgHostSafra, sizeof g_msgHostSafra);
  QD_MemWipe(&g_regLogPreEnvio, sizeof g_regLogPreEnvio);
}

}  // namespace safra
