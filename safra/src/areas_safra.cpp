// areas_safra: the module's shared work areas (see areas_safra.h).
#include "areas_safra.h"

#include <string.h>

#include "qd_mem.h"
#include "tabempresa.h"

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

extern "C" void InicializaTabelaEmpresasSafra(void) {
  if (g_tabEmpresas != nullptr) return;
  g_tabEmpresas = static_cast<RegEmpresa *>(
      InicializaTabEmpresas(&g_numEmpresas, &g_capEmpresas, sizeof(RegEmpresa)));
}

namespace {

// A wipe the compiler may not drop as a dead store.
void Apaga(void *area, size_t tamanho) {
  volatile uint8_t *p = static_cast<volatile uint8_t *>(area);
  while (tamanho-- > 0) *p++ = 0;
}

}  // namespace

extern "C" void LimpaAreasRequisicao(void) {
  Apaga(g_requisicaoSafra, sizeof g_requisicaoSafra);
  g_tamRequisicaoSafra = 0;
  Apaga(g_respostaSafra, sizeof g_respostaSafra);
  Apaga(g_msgHostSafra, sizeof g_msgHostSafra);
  Apaga(&g_dadosTrnSafra, sizeof g_dadosTrnSafra);
  Apaga(&g_regLogSafra, sizeof g_regLogSafra);
  Apaga(&g_complementoSafra, sizeof g_complementoSafra);
  Apaga(&g_regDesfazimento, sizeof g_regDesfazimento);
  Apaga(&g_regReferenciado, sizeof g_regReferenciado);
  g_empresaAtual = nullptr;
}

extern "C" void LimpaAreasMsgHost(void) {
  Apaga(g_respostaSafra, sizeof g_respostaSafra);
  Apaga(g_msgHostSafra, sizeof g_msgHostSafra);
  Apaga(&g_regLogPreEnvio, sizeof g_regLogPreEnvio);
}
