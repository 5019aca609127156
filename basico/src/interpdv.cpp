// interpdv: the module side of the PDV link (request queue, reply queue, announces, retries and
// reopening, audit copies of the traffic).
#include "interpdv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "campos_decimais.h"
#include "consolebasico.h"
#include "msgqueue.h"
#include "parada.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "recibo_pdv.h"
#include "qd_string.h"
#include "regaudit.h"
#include "regioes_mascara.h"
#include "tracebasico.h"

namespace {

// The source name the link's reports and broken invariants carry.
constexpr const char *kFonte = "basico\\interpdv";

struct EstadoLink {
  char nomeRequisicao[PDV_TAM_NOME_FILA];
  char nomeResposta[PDV_TAM_NOME_FILA];
  QD_i_MSGQUEUE *leitura = nullptr;
  QD_i_MSGQUEUE *escrita = nullptr;
  uint32_t modoLeitura = QD_MSGQUEUE_CHUNK;
  uint32_t modoEscrita = QD_MSGQUEUE_CHUNK;
  QD_MUTEX *mutex = nullptr;
  // 1 after a failed write until the reply queue was opened again. Touched under the mutex.
  int reabrir = 1;
  int traceCompleto = 0;
  int traceConsole = 0;
  // Set once the reader was asked to end: every later read answers 0 at once.
  std::atomic<int> interrompido{0};
};

EstadoLink g_link;

// A broken invariant: the expression text to the standard error and the operator channel,
// then the process stops.
[[noreturn]] void Falha(const char *funcao, const char *expressao, int linha) {
  char texto[256];
  snprintf(texto, sizeof texto, "Assertion failed: %s, file %s, line %d", expressao, kFonte,
           linha);
  fprintf(stderr, "%s\n", texto);
  fflush(stderr);
  TraceEscreveMensagem("", funcao, kFonte, linha, texto);
  abort();
}

// The card field of a request (at the offset of header bytes 18-19 inside the data area) keeps
// at most its first 6 and last 4 characters in the audit copy. Fills one region; 0 when there
// is nothing to hide.
uint32_t RegiaoCartao(const uint8_t *msg, uint32_t tamanho, RegiaoMascara *regiao) {
  if (tamanho <= PDV_TAM_HEADER) return 0;
  int16_t offset = PdvOffsetCartao(reinterpret_cast<const HeaderPdv *>(msg));
  if (offset <= 0) return 0;
  uint32_t inicio = PDV_TAM_HEADER + static_cast<uint32_t>(offset);
  if (inicio >= tamanho) return 0;
  const void *nul = memchr(msg + inicio, 0, tamanho - inicio);
  uint32_t fim = nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - msg)
                                : tamanho;
  uint32_t tamCampo = fim - inicio;
  if (tamCampo <= 10) return 0;
  regiao->offset = static_cast<uint16_t>(inicio + 6);
  regiao->tamanho = static_cast<uint16_t>(tamCampo - 10);
  return 1;
}

}  // namespace

extern "C" QD_STATUS MontaNomeFilaPdv(char *buffer, size_t tamanho, const char *prefixo,
                                      int32_t modulo) {
  if (buffer == nullptr || prefixo == nullptr) return QD_EINVAL;
  if (tamanho > 0) buffer[0] = '\0';
  char numero[PDV_TAM_NUMERO_FILA];
  if (modulo < 0 || QD_Int32ToStr(numero, sizeof numero, modulo, 36) != 0) return QD_EINVAL;
  size_t tamPrefixo = strlen(prefixo);
  if (tamPrefixo + strlen(numero) + 1 > tamanho) return QD_ENAMETOOLONG;
  memcpy(buffer, prefixo, tamPrefixo);
  strcpy(buffer + tamPrefixo, numero);
  return 0;
}

extern "C" void inicia_comunicacao_pdv(int legado, int32_t modulo, int32_t modoTrace) {
  g_link.traceConsole = TraceConsoleLigado();
  g_link.interrompido.store(0);
  if (MontaNomeFilaPdv(g_link.nomeRequisicao, sizeof g_link.nomeRequisicao,
                       PDV_PREFIXO_FILA_REQUISICAO, modulo) != 0 ||
      MontaNomeFilaPdv(g_link.nomeResposta, sizeof g_link.nomeResposta, PDV_PREFIXO_FILA_RESPOSTA,
                       modulo) != 0)
    Falha("inicia_comunicacao_pdv", "Rc == QD_OK", __LINE__);
  g_link.traceCompleto = (modoTrace == 5 || modoTrace == 3) ? 1 : 0;
  if (QD_MutexCreate(&g_link.mutex, 0) != 0)
    Falha("inicia_comunicacao_pdv", "Rc == QD_OK", __LINE__);
  if (legado) {
    g_link.modoEscrita = QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_SPLIT;
    g_link.modoLeitura = QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_JOIN;
  } else {
    g_link.modoEscrita = QD_MSGQUEUE_CHUNK;
    g_link.modoLeitura = QD_MSGQUEUE_CHUNK;
  }
  QD_STATUS rc = QD_MsgQueueCreate(&g_link.leitura, g_link.nomeRequisicao, g_link.modoLeitura);
  if (rc != 0) Falha("inicia_comunicacao_pdv", "Rc == QD_OK", __LINE__);
  if (g_link.traceConsole) {
    printf("DosCreateQueue WR (%s) rc %d\n", g_link.nomeRequisicao, rc);
    printf("Entrando loop DosOpenQueue RD (%s)\n", g_link.nomeResposta);
    fflush(stdout);
  }
  // The manager creates the reply queue; either program may start first.
  while ((rc = QD_MsgQueueOpen(&g_link.escrita, g_link.nomeResposta, g_link.modoEscrita)) != 0) {
    EsperaOuParada(PDV_PAUSA_ABERTURA_MS);
    if (ParadaSolicitada()) {
      // Leave no request queue behind for a manager that would write into it.
      QD_MsgQueueClose(&g_link.leitura);
      g_link.leitura = nullptr;
      exit(0);
    }
  }
  QD_MutexLock(&g_link.mutex);
  g_link.reabrir = 0;
  QD_MutexUnlock(&g_link.mutex);
  EnviaPdvQueueTentativas(nullptr, 0, PDV_CONTROLE_ANUNCIO);
  if (g_link.traceConsole) {
    printf("DosOpenQueue RD (%s) rc %d\n", g_link.nomeResposta, rc);
    fflush(stdout);
  }
}

extern "C" uint16_t recebe_pdv(void *buffer, uint16_t tamanho) {
  uint8_t *msg = static_cast<uint8_t *>(buffer);
  for (;;) {
    memset(buffer, 0, tamanho);
    if (g_link.interrompido.load()) return 0;
    uint32_t lido = 0;
    QD_STATUS rc = QD_MsgQueueRead(&g_link.leitura, buffer, tamanho, &lido);
    if (rc == 0) {
      // A header that claims more data than arrived is lowered to what was read, so that every
      // walk over the fields stays inside the message.
      if (tamanho >= PDV_TAM_HEADER) {
        HeaderPdv *h = static_cast<HeaderPdv *>(buffer);
        uint32_t dados = lido > PDV_TAM_HEADER ? lido - PDV_TAM_HEADER : 0;
        if (PdvTamDados(h) > dados) PdvDefineTamDados(h, static_cast<uint16_t>(dados));
      }
      RegiaoMascara regioes[1];
      uint32_t quantidade = 0;
      uint32_t tamAudit = lido;
      if (g_link.traceCompleto) {
        quantidade = RegiaoCartao(msg, lido, &regioes[0]);
      } else if (tamAudit > PDV_TAM_HEADER) {
        tamAudit = PDV_TAM_HEADER;
      }
      TraceGravaAudit(PDV_AUDIT_REQUISICAO, buffer, tamAudit, quantidade > 0 ? regioes : nullptr,
                      quantidade, "", "recebe_pdv", kFonte, __LINE__);
      return static_cast<uint16_t>(lido);
    }
    if (rc == QD_NEGREQUEST) {
      // The manager (re)started its side and announced it: answer and go on reading.
      EnviaPdvQueueTentativas(nullptr, 0, PDV_CONTROLE_RESPOSTA);
      continue;
    }
    if (rc == QD_EINTR && g_link.interrompido.load()) return 0;
    char texto[64];
    snprintf(texto, sizeof texto, "Erro - QD_MsgQueueRead retornou %d", rc);
    RegistraMensagemAuditLog("", "recebe_pdv", kFonte, __LINE__, texto);
    if (rc == QD_EMSGSIZE || rc == QD_EBADMSG) continue;  // that message is lost
    Falha("recebe_pdv", "Erro critico de leitura em QD_MsgQueueRead", __LINE__);
  }
}

extern "C" void InterrompeRecebePdv(void) {
  g_link.interrompido.store(1);
  if (g_link.leitura != nullptr) QD_MsgQueueInterrupt(&g_link.leitura);
}

extern "C" void EnviaMensagemPdv(const void *mensagem, uint16_t tamanho) {
  const char *msg = static_cast<const char *>(mensagem);
  // The PDV number: the decimal value of bytes 12-14; a non-digit ends it.
  uint64_t numeroLido = 0;
  if (tamanho > PDV_POS_NUM_PDV) {
    const uint32_t resto = static_cast<uint32_t>(tamanho) - PDV_POS_NUM_PDV;
    LeDecimalPrefixo(msg + PDV_POS_NUM_PDV, resto < PDV_TAM_NUM_PDV ? resto : PDV_TAM_NUM_PDV,
                     &numeroLido);
  }
  const uint16_t numero = static_cast<uint16_t>(numeroLido);
  uint32_t tamElemento = static_cast<uint32_t>(tamanho) + PDV_TAM_PREFIXO_ELEMENTO;
  uint8_t *elemento = static_cast<uint8_t *>(QD_MemMalloc(tamElemento));
  if (elemento == nullptr) {
    TraceEscreveMensagem("", "EnviaMensagemPdv", kFonte, __LINE__, "Erro - QD_MemMallocEx");
    Falha("EnviaMensagemPdv", "QD_FALSE", __LINE__);
  }
  const RegiaoMascara *regioes = nullptr;
  uint32_t quantidade = ObtemRegioesMascara(&regioes);
  TraceGravaAudit(PDV_AUDIT_RESPOSTA, mensagem, tamanho, regioes, quantidade, "",
                  "EnviaMensagemPdv", kFonte, __LINE__);
  QD_PutUInt16Le(elemento, numero);
  if (tamanho > 0) memcpy(elemento + PDV_TAM_PREFIXO_ELEMENTO, mensagem, tamanho);
  // A failed send has been reported by EnviaPdvQueue.
  EnviaPdvQueueTentativas(elemento, tamElemento, 0);
  QD_MemFree(elemento);
}

extern "C" int EnviaReciboPdv(const void *mensagem, uint16_t tamanho) {
  const uint8_t *msg = static_cast<const uint8_t *>(mensagem);
  // Without a started link there is no manager that keeps the message.
  if (msg == nullptr || tamanho < PDV_TAM_HEADER || !PdvTipoComRecibo(msg[PDV_POS_TIPO_MSG]) ||
      g_link.mutex == nullptr)
    return 0;
  uint8_t recibo[PDV_TAM_RECIBO];
  const uint32_t n = MontaReciboPdv(msg, tamanho, recibo, sizeof recibo);
  if (n == 0) return 0;
  EnviaMensagemPdv(recibo, static_cast<uint16_t>(n));
  return 1;
}

extern "C" void EnviaMensagemPdvLimpa(void *mensagem, uint16_t tamanho) {
  EnviaMensagemPdv(mensagem, tamanho);
  if (mensagem != nullptr) QD_MemWipe(mensagem, tamanho);
}

extern "C" QD_STATUS EnviaPdvQueueTentativas(const void *dados, uint32_t tamanho,
                                             uint32_t controle) {
  QD_MutexLock(&g_link.mutex);
  QD_STATUS rc = 0;
  for (int tentativa = 1; tentativa <= PDV_TENTATIVAS_ENVIO; ++tentativa) {
    rc = EnviaPdvQueue(dados, tamanho, controle);
    if (rc == 0) break;
    if (tentativa < PDV_TENTATIVAS_ENVIO) QD_Sleep(PDV_PAUSA_ENVIO_MS);
  }
  QD_MutexUnlock(&g_link.mutex);
  return rc;
}

extern "C" QD_STATUS EnviaPdvQueue(const void *dados, uint32_t tamanho, uint32_t controle) {
  if (g_link.reabrir || g_link.escrita == nullptr) {
    QD_STATUS rc = QD_MsgQueueOpen(&g_link.escrita, g_link.nomeResposta, g_link.modoEscrita);
    if (rc != 0) return rc;
    g_link.reabrir = 0;
  }
  QD_STATUS rc;
  if (controle != 0) {
    rc = QD_MsgQueueWriteControl(&g_link.escrita, nullptr, 0, controle);
    if (rc == QD_ENOSYS) rc = 0;  // a legacy queue has no control messages
  } else {
    rc = QD_MsgQueueWrite(&g_link.escrita, dados, tamanho);
  }
  if (rc != 0) {
    char texto[48];
    snprintf(texto, sizeof texto, "Erro - DosWriteQueue %d", rc);
    TraceEscreveMensagem("", "EnviaPdvQueue", kFonte, __LINE__, texto);
    QD_MsgQueueClose(&g_link.escrita);
    g_link.escrita = nullptr;
    g_link.reabrir = 1;
  }
  return rc;
}

extern "C" void FinalizaComunicacaoPdv(void) {
  if (g_link.escrita != nullptr) QD_MsgQueueClose(&g_link.escrita);
  g_link.escrita = nullptr;
  if (g_link.leitura != nullptr) QD_MsgQueueClose(&g_link.leitura);
  g_link.leitura = nullptr;
  if (g_link.mutex != nullptr) QD_MutexDestroy(&g_link.mutex);
  g_link.mutex = nullptr;
  g_link.reabrir = 1;
}
