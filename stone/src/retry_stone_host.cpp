// retry_stone_host: what the module stores in the retry store (the reversal of a sale) and how
// a stored operation reaches the host again.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "comunicstone.h"
#include "log_stone.h"
#include "mensagens_acceptor.h"
#include "qd_byteorder.h"
#include "regaudit.h"
#include "retry_stone.h"
#include "tabempr.h"
#include "tracebasico.h"

namespace stone {

namespace {

// Sends stored host operations again and stores the reversal of a sale for resending.
// GravaDesfazimentoRetry turns a log record into a key with its schedule and queues a one-byte
// message; ReenviaMensagemHost later gets that message back, reads the company and the record anew
// from the key, and repeats the exchange. The message carries only the operation code, so the
// record must still be readable in the log when the resend comes.
const char kCategoria[] = "stone/retry";

// Final states of a record whose last resend failed.
const uint8_t kEstadoAdviceNaoEntregue = 148;
const uint8_t kEstadoDesfazimentoNaoEntregue = 150;

}  // namespace

int ReenviaMensagemHost(const uint8_t *mensagem, uint32_t tamanho,
                        const ChaveTextoRetry *chave, uint32_t enviosRestantes) {
  if (mensagem == nullptr || tamanho == 0 || chave == nullptr) return RETRY_REENVIO_FALHOU;
  RegEmpresaStone empresa;
  memset(&empresa, 0, sizeof empresa);
  if (ObtemEmpresa(chave->empresa, &empresa) != 1) return RETRY_REENVIO_FALHOU;
  RegistroLogStone registro;
  ComplementoLogStone complemento;
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  // The record is read again on each send, so the exchange works on its present state. From here
  // on every exit must release the company copy.
  if (LeLogStone(chave->empresa, &registro, &complemento, chave->nsu, chave->data) != 0) {
    LiberaCopiaEmpresa(&empresa);
    return RETRY_REENVIO_FALHOU;
  }
  const int operacao = mensagem[0];
  char palavra[TAM_TEXTO_HOST] = "";
  const int rc =
      EnviaRecebeMsgHost(operacao, &empresa, &registro, &complemento, nullptr, palavra);
  // enviosRestantes includes the send just made, so 1 means that none is left: with 2 sends, the
  // first failure arrives with 2 and leaves the record alone, the second with 1 and marks it.
  if (rc != 0 && enviosRestantes == 1 &&
      (operacao == OPERACAO_HOST_CONFIRMACAO || operacao == OPERACAO_HOST_DESFAZIMENTO)) {
    registro.estado = operacao == OPERACAO_HOST_CONFIRMACAO ? kEstadoAdviceNaoEntregue
                                                            : kEstadoDesfazimentoNaoEntregue;
    const RegistroLogStone chaveLog = registro;
    if (GravaLogStone(chave->empresa, &registro, &complemento, &chaveLog, chave->data) != 0)
      TraceGravaAuditFormatado(kCategoria, "ReenviaMensagemHost", "retry_stone_host", __LINE__,
                               REGAUDIT_TIPO_ORIGEM, "Erro GravaLog - %s", "Reenvio");
  }
  LiberaCopiaEmpresa(&empresa);
  memset(&registro, 0, sizeof registro);
  memset(&complemento, 0, sizeof complemento);
  if (rc != 0) return RETRY_REENVIO_FALHOU;
  // An exchange that worked still counts as failed when a reversal is answered TECH or DECL, in
  // either letter case.
  if (operacao == OPERACAO_HOST_DESFAZIMENTO &&
      (strcasecmp(palavra, "TECH") == 0 || strcasecmp(palavra, "DECL") == 0))
    return RETRY_REENVIO_FALHOU;
  return RETRY_REENVIO_FEITO;
}

int GravaDesfazimentoRetry(const RegEmpresaStone *empresa,
                           const RegistroLogStone *registro) {
  if (registro == nullptr) return RETRY_ERRO_CHAVE;
  // The company's host time-out, as the exchange itself takes it.
  uint16_t timeoutHost = TIMEOUT_HOST_PADRAO;
  // Bytes 16 and 17 are little-endian: 2D 00 gives 45 seconds. A missing image or a stored zero
  // keeps the default.
  if (empresa != nullptr && empresa->imagemConf != nullptr &&
      QD_LoadUInt16Le(empresa->imagemConf + 16) != 0)
    timeoutHost = QD_LoadUInt16Le(empresa->imagemConf + 16);
  ChaveRetry chave;
  // Clearing the key also leaves enviosPorCiclo at 0, which makes the store take that number from
  // the settings.
  memset(&chave, 0, sizeof chave);
  snprintf(chave.empresa, sizeof chave.empresa, "%.8s", registro->empresa);
  snprintf(chave.nsu, sizeof chave.nsu, "%.6s", registro->nsu);
  snprintf(chave.data, sizeof chave.data, "%.4s", registro->data);
  uint32_t intervaloCiclos = 0, zero = 0;
  ObtemParametrosRetry(&intervaloCiclos, &zero);
  chave.intervaloCiclos = static_cast<uint16_t>(intervaloCiclos);
  chave.enviosRestantes = static_cast<uint16_t>(zero);
  chave.intervaloEnvios = timeoutHost;
  const uint8_t mensagem[1] = {OPERACAO_HOST_DESFAZIMENTO};
  const int rc = GravaRetry(mensagem, sizeof mensagem, &chave, 0);
  // The record stays where it is: the next start's recovery reverses it again.
  if (rc != RETRY_OK)
    TraceGravaAuditFormatado(kCategoria, "GravaDesfazimentoRetry", "retry_stone_host", __LINE__,
                             REGAUDIT_TIPO_ORIGEM,
                             "Desfazimento nao gravado no retry: Empresa[%s] Nsu[%s] Data[%s] "
                             "err[%d]",
                             chave.empresa, chave.nsu, chave.data, rc);
  return rc;
}

}  // namespace stone
