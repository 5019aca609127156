// The client's answer reader: status line and header, interim 100 answers skipped, then the
// body the header announces.

#include <charconv>

#include "qd_string.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_http_interno.h"
#include "ws_trace.h"

namespace {

// "HTTP/1.1" or "HTTP/1.0" (any case), blanks, the three-digit status, then a blank or the end.
int le_status(std::string_view linha, int *status) {
  // The length test comes first so that the 8-byte comparisons stay inside the view.
  if (linha.size() < 8 || (QD_MemICmp(linha.data(), "HTTP/1.1", 8) != 0 &&
                           QD_MemICmp(linha.data(), "HTTP/1.0", 8) != 0))
    return WS_ERRO_CABECALHO;
  size_t i = 8;
  if (i >= linha.size() || linha[i] != ' ') return WS_ERRO_CABECALHO;
  while (i < linha.size() && linha[i] == ' ') ++i;
  if (linha.size() - i < 3) return WS_ERRO_CABECALHO;
  unsigned valor = 0;
  const char *digitos = linha.data() + i;
  // from_chars stops at the first non-digit, so lido.ptr must reach digitos + 3: "20x" is refused.
  // In "HTTP/1.1 200 OK" the digits start at 9 and the blank at 12 passes the last test.
  const auto lido = std::from_chars(digitos, digitos + 3, valor);
  i += 3;
  if (lido.ec != std::errc() || lido.ptr != digitos + 3 || (i < linha.size() && linha[i] != ' '))
    return WS_ERRO_CABECALHO;
  *status = static_cast<int>(valor);
  return WS_OK;
}

bool sem_corpo(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

extern "C" {

// Returns WS_OK for 200 and 201 and WS_BASE_HTTP plus the status for the rest, so 404 gives
// WS_BASE_HTTP + 404 with its body still read into resposta.
int WS_HttpLeResposta(WS_CONEXAO *conexao, int metodo) {
  WS_CABECALHO *h = &conexao->cabecalho;
  WS_BufferLimpa(&conexao->resposta);
  size_t fim = 0;
  for (;;) {
    int rc = WSI_LeCabecalho(conexao, &fim);
    if (rc != WS_OK) return rc;
    std::string_view primeira;
    rc = WSI_AnalisaCabecalho(conexao->trabalho, fim, h, false, &primeira);
    if (rc == WS_OK) rc = le_status(primeira, &h->status);
    if (rc != WS_OK) {
      WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_RX, "Header Http invalido - rc: %d", rc);
      return rc;
    }
    if (h->status != 100) break;
    // The interim header must leave the work buffer, or the next turn would parse it again.
    WSI_ConsomeTrabalho(conexao, fim);
  }
  const int resultado = h->status == 200 || h->status == 201 ? WS_OK : WS_BASE_HTTP + h->status;
  // A successful CONNECT and the statuses of sem_corpo end at the header, so no body is waited
  // for.
  if ((metodo == WS_METODO_CONNECT && resultado == WS_OK) || sem_corpo(h->status)) {
    WSI_ConsomeTrabalho(conexao, fim);
    int rc = WS_BufferReserva(&conexao->resposta, 0);
    return rc != WS_OK ? rc : resultado;
  }
  int rc = WSI_LeCorpo(conexao, fim);
  // A failure while reading the body takes precedence over the HTTP status.
  return rc != WS_OK ? rc : resultado;
}

}  // extern "C"
