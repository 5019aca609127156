// trocas_host: one exchange with the Stone host: the document written, posted to its base URL
// set and path, and the answer read.
#include <string.h>

#include <string>

#include "mensagens_acceptor.h"
#include "qd_trace.h"
#include "regaudit.h"
#include "tracebasico.h"
#include "ws_conexao.h"
#include "ws_ligacao.h"
#include "ws_requisicao.h"

namespace stone {

namespace {

// The one door to the web-service client: the document goes out as "text/xml" to the set's
// URLs (its contingency set, else its plain base URL) followed by the path.
int PostaDocumento(const OpcoesTrocaHost *opcoes, int conjunto, const char *caminho,
                   const char *texto, int32_t tamanho, char **resposta, int32_t *tamanhoResposta) {
  *resposta = nullptr;
  *tamanhoResposta = 0;
  if (opcoes->posta != nullptr)
    return opcoes->posta(opcoes->contexto, conjunto, caminho, texto, tamanho, resposta,
                         tamanhoResposta);
  OpcoesRequisicao requisicao = opcoes->requisicao;
  requisicao.contingencia = opcoes->contingencia[conjunto];
  std::string url = caminho;
  if (requisicao.contingencia == nullptr) {
    if (opcoes->urlBase[conjunto] == nullptr) return TROCA_HOST_FALHA;
    url = opcoes->urlBase[conjunto] + url;
  }
  const WS_CORPO corpo = {texto, static_cast<size_t>(tamanho), "text/xml", nullptr, 0};
  WS_RESPOSTA r = {};
  const int rc = WS_Executa(WS_METODO_POST, url.c_str(), &corpo, &r, &requisicao);
  // The client never hands over more than WS_RESPOSTA_MAXIMA bytes, so the length fits.
  *resposta = r.corpo;
  *tamanhoResposta = static_cast<int32_t>(r.tamanho);
  r.corpo = nullptr;
  WS_LiberaResposta(&r);
  return rc;
}

// An answer goes back the way it came: to the stand-in, or to the web-service client.
void LiberaResposta(const OpcoesTrocaHost *opcoes, char *texto) {
  if (texto == nullptr) return;
  if (opcoes->posta == nullptr) {
    WS_RESPOSTA r = {};
    r.corpo = texto;
    WS_LiberaResposta(&r);
  } else if (opcoes->liberaResposta != nullptr) {
    opcoes->liberaResposta(opcoes->contexto, texto);
  }
}

// An approval naming another amount or account type is not this request's: it is audited
// with both sides' values (no card data) and read as no answer at all, so the caller refuses
// the PDV and reverses the sale as for an answer it cannot read.
int RecusaRespostaDivergente(int operacao, const DadosMsgHost *msg, RespostaHost *resposta) {
  TraceGravaAuditFormatado("stone/trocas", "TrocaMensagemHost", "trocas_host", __LINE__,
                           REGAUDIT_TIPO_ORIGEM,
                           "Resposta da operacao %d nao confere com o pedido [%s]: valor pedido "
                           "[%s] respondido [%s], conta pedida [%s] respondida [%s], id host [%s]",
                           operacao, msg->referenciaTransacao, msg->valorTotal, resposta->valor,
                           msg->tipoConta, resposta->tipoConta, resposta->idTransacaoHost);
  memset(resposta, 0, sizeof *resposta);
  return TROCA_HOST_FALHA;
}

}  // namespace

int TrocaMensagemHost(int operacao, const OpcoesTrocaHost *opcoes, DadosMsgHost *msg,
                      RespostaHost *resposta, RegEmpresaStone *empresa) {
  if (opcoes == nullptr || msg == nullptr || resposta == nullptr) return TROCA_HOST_FALHA;
  memset(resposta, 0, sizeof *resposta);
  operacao &= 0xFF;
  int conjunto = 0;
  const char *caminho = CaminhoOperacaoHost(operacao, &conjunto);
  if (caminho == nullptr) return TROCA_HOST_FALHA;

  char *documento = nullptr;
  int32_t tamanhoDocumento = 0;
  int rc = MontaDocumentoHost(operacao, msg, empresa, &documento, &tamanhoDocumento);
  if (rc != 0) return rc;
  char *texto = nullptr;
  int32_t tamanho = 0;
  rc = PostaDocumento(opcoes, conjunto, caminho, documento, tamanhoDocumento, &texto, &tamanho);
  // The document carries the card data: wiped before it is released.
  memset(documento, 0, static_cast<size_t>(tamanhoDocumento));
  WS_LiberaTexto(documento);
  if (rc == WEBSVC_RESULTADO_TIMEOUT) return TROCA_HOST_TIMEOUT;
  if (rc != 0) {
    QD_TraceTextF(QD_TRACE_LEVEL_EVENT, "stone/trocas", __FILE__, __LINE__,
                  "[Lib - WebSvc] retornou o erro %d", rc);
    LiberaResposta(opcoes, texto);
    return TROCA_HOST_FALHA;
  }
  rc = LeRespostaHost(operacao, texto, tamanho, resposta, &opcoes->tabelas, empresa);
  LiberaResposta(opcoes, texto);
  if (rc == TROCA_HOST_OK && !RespostaConfereComPedido(operacao, msg, resposta))
    return RecusaRespostaDivergente(operacao, msg, resposta);
  return rc;
}

}  // namespace stone
