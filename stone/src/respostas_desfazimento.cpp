// respostas_desfazimento: completion-advice and reversal answers.
#include "respostas_desfazimento.h"

#include <string.h>

#include "estados_log.h"
#include "mensagens_acceptor.h"
#include "nivel_audit.h"

namespace stone {

namespace {

// Turns the host's answer to a completion advice or a reversal into the record's next state and
// saves it. RegistraRespostasDesfazimento ties each handler to its operation, after which the host
// exchange calls them. The current state tells which path the transaction came by, and so selects
// the outcome.
constexpr uint8_t kAdviceOrigem87 = 87;
constexpr uint8_t kAdviceOrigem88 = 88;

// Every answer is written back, whatever its state became.
void Regrava(RegistroLogStone *registro, ComplementoLogStone *complemento, const char *funcao) {
  if (RegravaRegistroLog(registro, complemento) != 0) RegistraAudit("Erro GravaLog - %s", funcao);
}

}  // namespace

void TrataRespostaAdvice(RegEmpresaStone *, RegistroLogStone *registro,
                         ComplementoLogStone *complemento,
                         TrabalhoRespostaHost *trabalho, DadosTransacaoStone *) {
  if (registro == nullptr) return;
  const bool recusada = trabalho != nullptr && trabalho->recusada != 0;
  // The origin is kept apart even on success: an accepted 87 ends as 4 and an accepted 88 as 132.
  // Other states pass through unchanged but are still saved.
  if (registro->estado == kAdviceOrigem87)
    registro->estado = recusada ? ESTADO_LOG_ADVICE_RECUSADA_87 : ESTADO_LOG_FINALIZADA;
  else if (registro->estado == kAdviceOrigem88)
    registro->estado = recusada ? ESTADO_LOG_ADVICE_RECUSADA_88 : ESTADO_LOG_PENDENCIA_CONFIRMADA;
  Regrava(registro, complemento, "TrataRespostaAdvice");
}

void TrataRespostaDesfazimento(RegEmpresaStone *, RegistroLogStone *registro,
                               ComplementoLogStone *complemento,
                               TrabalhoRespostaHost *trabalho, DadosTransacaoStone *) {
  if (registro == nullptr) return;
  const bool recusada = trabalho != nullptr && trabalho->recusada != 0;
  // Both signs of success are required. Otherwise the state stays, so a sale left in 89, 90 or 91
  // can still be noted by AcertaPendencia at a later start.
  if (!recusada && strncmp(registro->codigoResposta, "00", 2) == 0) {
    switch (registro->estado) {
      case ESTADO_LOG_NAO_CONFIRMADA: registro->estado = ESTADO_LOG_DESFEITA; break;
      case ESTADO_LOG_PENDENCIA_NAO_CONFIRMADA:
        registro->estado = ESTADO_LOG_PENDENCIA_DESFEITA;
        break;
      case ESTADO_LOG_A_DESFAZER: registro->estado = ESTADO_LOG_FALHA; break;
      default: break;
    }
  }
  // Saved even without a state change, so what the answer left in the record is kept.
  Regrava(registro, complemento, "TrataRespostaDesfazimento");
}

void RegistraRespostasDesfazimento(void) {
  DefineTratadorRespostaHost(OPERACAO_HOST_CONFIRMACAO, TrataRespostaAdvice);
  DefineTratadorRespostaHost(OPERACAO_HOST_DESFAZIMENTO, TrataRespostaDesfazimento);
}

}  // namespace stone
