// The byte transport of a connection: plain TCP through the TCP library, or the TLS session
// when one is attached. Every wait is bounded by the connection's answer time-out.

#include "ws_conexao.h"

#include <string.h>

#include "tcp_lib.h"
#include "ws_erros.h"
#include "ws_tls.h"

namespace {

constexpr int kTimeoutPadrao = 15;
constexpr int kTamRecepcao = 0x7FFF;

}  // namespace

extern "C" {

void WS_ConexaoInicia(WS_CONEXAO *conexao, int socket, int timeoutResposta) {
  memset(conexao, 0, sizeof *conexao);
  conexao->socket = socket;
  // No wait without limit: a host that goes silent must not hold the request for ever.
  conexao->timeoutResposta = timeoutResposta > 0 ? timeoutResposta : kTimeoutPadrao;
  WS_BufferInicia(&conexao->resposta, WS_RESPOSTA_MAXIMA, WS_BUFFER_PASSO_PADRAO);
  WS_BufferInicia(&conexao->cabecalho.texto, WS_TAM_TRABALHO, WS_TAM_TRABALHO);
  conexao->cabecalho.contentLength = -1;
  conexao->cabecalho.keepAlive = 1;
}

void WS_ConexaoFecha(WS_CONEXAO *conexao) {
  WS_TlsFecha(conexao->tls);
  conexao->tls = nullptr;
  TCP_Disconnect(conexao->socket);
  conexao->socket = -1;
  conexao->tamTrabalho = 0;
  WS_BufferLibera(&conexao->resposta);
  WS_BufferLibera(&conexao->cabecalho.texto);
}

int WS_Envia(WS_CONEXAO *conexao, const void *dados, size_t length) {
  if (conexao->socket < 0) return TCP_ERR_SEND;
  int rc = WS_OK;
  if (conexao->tls != nullptr) {
    rc = WS_TlsEnvia(conexao->tls, dados, length);
  } else {
    if (length > static_cast<size_t>(INT32_MAX)) return TCP_ERR_SEND;
    int n = TCP_SendMessageEx(conexao->socket, dados, static_cast<int>(length), TCP_HEADER_NONE,
                              conexao->timeoutResposta);
    if (n < 0) rc = n == TCP_ERR_SEND_TIMEOUT ? WS_ERRO_TIMEOUT : n;
  }
  if (rc == WS_OK) conexao->enviados += length;
  return rc;
}

int WS_Recebe(WS_CONEXAO *conexao, void *buffer, size_t length, int timeoutSeconds,
              size_t *recebido) {
  *recebido = 0;
  if (conexao->socket < 0 || length == 0) return WS_ERRO_BUFFER;
  if (length > kTamRecepcao) length = kTamRecepcao;
  int rc = WS_OK;
  if (conexao->tls != nullptr) {
    rc = WS_TlsRecebe(conexao->tls, buffer, length, timeoutSeconds, recebido);
  } else if (TCP_WaitMessage(conexao->socket, timeoutSeconds) == 0) {
    rc = WS_ERRO_TIMEOUT;
  } else {
    unsigned short n = 0;
    int r = TCP_ReceiveMessage(conexao->socket, buffer, static_cast<int>(length), &n,
                               TCP_HEADER_NONE);
    if (r < 0)
      rc = r == TCP_ERR_PEER_CLOSED ? WS_ERRO_FECHADA : r;
    else
      *recebido = static_cast<size_t>(r);
  }
  conexao->recebidos += *recebido;
  return rc;
}

}  // extern "C"
