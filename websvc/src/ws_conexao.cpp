// The byte transport of a connection: plain TCP through the TCP library, or the TLS session
// when one is attached. Every wait is bounded by the connection's answer time-out and, while
// the connection serves an exchange, by what is left of that exchange's deadline: a peer that
// sends or reads a byte at a time never stretches an exchange past it.

#include "ws_conexao.h"

#include <string.h>

#include "qd_relogio.h"
#include "tcp_lib.h"
#include "ws_erros.h"
#include "ws_tls.h"

namespace {

constexpr int kTimeoutPadrao = 15;
constexpr int kTamRecepcao = 0x7FFF;
// A plain send goes out in pieces of this size, each under the deadline's time left, so a peer
// that reads slowly holds at most one piece's waits.
constexpr size_t kPedacoEnvio = 16384;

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

void WS_ConexaoDefinePrazo(WS_CONEXAO *conexao, int segundos) {
  conexao->prazoMs =
      segundos > 0 ? QD_RelogioMilissegundos() + static_cast<uint64_t>(segundos) * 1000u : 0;
  if (conexao->tls != nullptr) WS_TlsDefinePrazo(conexao->tls, conexao->prazoMs);
}

int WS_EsperaPrazo(uint64_t prazoMs, int segundos, int *espera) {
  *espera = segundos;
  if (prazoMs == 0) return 1;
  const uint64_t agora = QD_RelogioMilissegundos();
  if (agora >= prazoMs) {
    *espera = 0;
    return 0;
  }
  const uint64_t restantes = (prazoMs - agora + 999) / 1000;
  if (segundos <= 0 || restantes < static_cast<uint64_t>(segundos))
    *espera = static_cast<int>(restantes);
  return 1;
}

int WS_Envia(WS_CONEXAO *conexao, const void *dados, size_t length) {
  if (conexao->socket < 0) return TCP_ERR_SEND;
  int rc = WS_OK;
  if (conexao->tls != nullptr) {
    WS_TlsDefinePrazo(conexao->tls, conexao->prazoMs);
    rc = WS_TlsEnvia(conexao->tls, dados, length);
  } else {
    const auto *p = static_cast<const char *>(dados);
    for (size_t falta = length; falta > 0 && rc == WS_OK;) {
      int espera = 0;
      if (!WS_EsperaPrazo(conexao->prazoMs, conexao->timeoutResposta, &espera)) {
        rc = WS_ERRO_TIMEOUT;
        break;
      }
      const size_t n = falta < kPedacoEnvio ? falta : kPedacoEnvio;
      int r = TCP_SendMessageEx(conexao->socket, p, static_cast<int>(n), TCP_HEADER_NONE, espera);
      if (r < 0) {
        rc = r == TCP_ERR_SEND_TIMEOUT ? WS_ERRO_TIMEOUT : r;
      } else {
        p += n;
        falta -= n;
      }
    }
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
  int espera = 0;
  if (!WS_EsperaPrazo(conexao->prazoMs, timeoutSeconds, &espera)) {
    rc = WS_ERRO_TIMEOUT;
  } else if (conexao->tls != nullptr) {
    // The session applies the deadline to each of its own waits: a record may take several.
    WS_TlsDefinePrazo(conexao->tls, conexao->prazoMs);
    rc = WS_TlsRecebe(conexao->tls, buffer, length, timeoutSeconds, recebido);
  } else if (TCP_WaitMessage(conexao->socket, espera) == 0) {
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
