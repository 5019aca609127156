/* areas_safra: the module's shared work areas and tables. Every handler of the module works on
 * one request at a time under the module mutex, so these areas are process-wide, one each, and
 * are wiped after every message (they may hold card data). */
#ifndef SAFRA_AREAS_SAFRA_H
#define SAFRA_AREAS_SAFRA_H

#include <stdint.h>

#include "registros_safra.h"

namespace safra {

#define SAFRA_TAM_REQUISICAO 3000
#define SAFRA_TAM_RESPOSTA 3000
#define SAFRA_TAM_MSG_HOST 4096

extern uint8_t g_requisicaoSafra[SAFRA_TAM_REQUISICAO];
extern uint16_t g_tamRequisicaoSafra;
extern uint8_t g_respostaSafra[SAFRA_TAM_RESPOSTA];
extern uint8_t g_msgHostSafra[SAFRA_TAM_MSG_HOST];
extern DadosTrnSafra g_dadosTrnSafra;
extern RegLogSafra g_regLogSafra, g_regLogPreEnvio, g_regDesfazimento, g_regReferenciado;
extern ComplementoLogSafra g_complementoSafra;
/* The company of the request being handled (an entry of the company table), or null. */
extern RegEmpresa *g_empresaAtual;

/* The company table (framework array of RegEmpresa entries). */
extern RegEmpresa *g_tabEmpresas;
extern int g_numEmpresas;
extern int g_capEmpresas;

/* Allocates the company table (once). */
void InicializaTabelaEmpresasSafra(void);

/* Wipes the areas of one PDV request (request, reply, host message, context, the four log
 * records and the complement) and clears the current company. */
void LimpaAreasRequisicao(void);
/* Wipes the areas of one host answer (reply, host message, pre-send record). */
void LimpaAreasMsgHost(void);

}  // namespace safra

#endif
