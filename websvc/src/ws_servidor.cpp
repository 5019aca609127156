// Listening and accepting for the server side. The accepted socket comes back apart from the
// status: a socket numbered 10 must not read as a time-out.

#include "ws_servidor.h"

#include "tcp_lib.h"
#include "ws_erros.h"
#include "ws_trace.h"

extern "C" {

int WS_Escuta(const char *endereco, unsigned short porta) {
  int s = TCP_AcceptConnection(endereco, porta);
  if (s < 0)
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_SRV, "Falha escutando em <%s:%u> - rc: %d",
             endereco ? endereco : "", porta, s);
  return s;
}

int WS_AguardaConexao(int escuta, int timeoutSeconds, int *socket) {
  *socket = -1;
  uint32_t endereco = 0;
  int indice = 0;
  int s = TCP_WaitMultipleConnectionEx(&escuta, 1, &endereco, &indice, timeoutSeconds);
  if (s == TCP_ERR_TIMEOUT) return WS_ERRO_TIMEOUT;
  if (s < 0) return s;
  *socket = s;
  return WS_OK;
}

}  // extern "C"
