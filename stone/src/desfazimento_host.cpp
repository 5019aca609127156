// desfazimento_host: the reversal of a sale at the host (operation 99).
#include "desfazimento_host.h"

#include <string.h>
#include <strings.h>

#include "comunicstone.h"
#include "estados_log.h"
#include "mensagens_acceptor.h"
#include "nivel_audit.h"
#include "retry_stone.h"
#include "tabempr.h"

namespace stone {

// Sends the reversal of a logged sale to the host and, when the host does not accept it, leaves it
// to the retry store. The company named by the record is looked up first, and opened if it is
// still waiting for that; its copy is released at the end. A null record or an unknown company
// ends the work with nothing sent.
void DesfazTransacaoHost(RegistroLogStone *registro, ComplementoLogStone *complemento) {
  if (registro == nullptr) return;
  char codigo[9];
  EmpresaDoRegistroLog(codigo, registro);
  RegEmpresaStone empresa;
  memset(&empresa, 0, sizeof empresa);
  if (!ObtemEmpresa(codigo, &empresa)) return;
  if (empresa.estado == ESTADO_EMPRESA_A_ABRIR)
    VerificaAberturaEmpresa(&empresa, registro, complemento, nullptr, nullptr);
  if (RegistroEhVenda(registro)) {
    char texto[TAM_TEXTO_HOST];
    memset(texto, 0, sizeof texto);
    const int rc = EnviaRecebeMsgHost(OPERACAO_HOST_DESFAZIMENTO, &empresa, registro, complemento,
                                      nullptr, texto);
    // Accepted means all of it at once: return 0, a text that is neither TECH nor DECL in any
    // letter case, and a response code starting with 00. A return of 0 with code 05 still goes to
    // retry.
    if (rc != 0 || strcasecmp(texto, "TECH") == 0 || strcasecmp(texto, "DECL") == 0 ||
        strncmp(registro->codigoResposta, "00", 2) != 0) {
      // Not taken by the host: the retry store sends it again later.
      char nsu[7];
      char mmdd[5];
      memset(nsu, 0, sizeof nsu);
      // The zeroed seventh byte ends the string even when the NSU fills all six positions.
      memcpy(nsu, registro->nsu, strnlen(registro->nsu, 6));
      DataDoRegistroLog(mmdd, registro);
      RegistraAudit("Desfazimento nao aceito pelo host (%d, %.4s, %.2s): empresa %s NSU %s data %s",
                    rc, texto, registro->codigoResposta, codigo, nsu, mmdd);
      GravaDesfazimentoRetry(&empresa, registro);
    }
  }
  LiberaCopiaEmpresa(&empresa);
}

}  // namespace stone
