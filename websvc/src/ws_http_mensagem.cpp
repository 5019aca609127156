// Reading an HTTP message off a connection: the header into the work buffer, its lines into
// the parsed header record, and the body (by length, chunked, or up to the close) into the
// answer buffer. Announced sizes are checked against the answer limit before anything is
// allocated or read, so a peer cannot make the client reserve memory it never sends.

#include <charconv>
#include <string.h>

#include <string>
#include <vector>

#include "qd_string.h"
#include "ws_erros.h"
#include "ws_http_interno.h"
#include "ws_trace.h"

namespace {

// One receive with the reader's flow traces: into destino, at most maximo bytes. It waits at
// most the answer time-out and never past the exchange's deadline (the trace shows the wait).
int recebe(WS_CONEXAO *c, char *destino, size_t maximo, size_t *recebido) {
  int espera = 0;
  WS_EsperaPrazo(c->prazoMs, c->timeoutResposta, &espera);
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_RX,
           "RecebeTCP - Tamanho: %zu - TamRecebe: %zu - _BufSaida->TamAlocado: %zu - "
           "_BufSaida->Tamanho: %zu - Timeout: %d",
           c->tamTrabalho, maximo, c->resposta.alocado, c->resposta.tamanho, espera);
  int rc = WS_Recebe(c, destino, maximo, c->timeoutResposta, recebido);
  if (rc != WS_OK) {
    WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_RX, "FimRecebeTCP - rc: %d", rc);
    return rc;
  }
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_RX, "RecebeTCP - Recebido: %zu", *recebido);
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_RX,
           "FimRecebeTCP - Tamanho: %zu - TamRecebe: %zu - _BufSaida->TamAlocado: %zu - "
           "_BufSaida->Tamanho: %zu",
           c->tamTrabalho, *recebido, c->resposta.alocado, c->resposta.tamanho);
  return WS_OK;
}

// More bytes at the end of the work buffer: 0, 9 when it is full, or the receive's code.
int recebe_no_trabalho(WS_CONEXAO *c) {
  if (c->tamTrabalho >= WS_TAM_TRABALHO) return WS_ERRO_CABECALHO;
  size_t n = 0;
  int rc = recebe(c, c->trabalho + c->tamTrabalho, WS_TAM_TRABALHO - c->tamTrabalho, &n);
  if (rc == WS_OK) c->tamTrabalho += n;
  c->trabalho[c->tamTrabalho] = '\0';
  return rc;
}

// At most `maximo` more body bytes straight into the answer buffer.
int recebe_na_resposta(WS_CONEXAO *c, size_t maximo) {
  int rc = WS_BufferReserva(&c->resposta, maximo);
  if (rc != WS_OK) return rc;
  size_t n = 0;
  rc = recebe(c, c->resposta.dados + c->resposta.tamanho, maximo, &n);
  if (rc == WS_OK) c->resposta.tamanho += n;
  c->resposta.dados[c->resposta.tamanho] = '\0';
  return rc;
}

std::string_view apara(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

bool igual_sem_caixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && QD_MemICmp(a.data(), b.data(), a.size()) == 0;
}

// Copies a header value into a fixed field; false when it does not fit.
bool copia_valor(char *destino, size_t capacidade, std::string_view valor) {
  if (valor.size() >= capacidade) return false;
  memcpy(destino, valor.data(), valor.size());
  destino[valor.size()] = '\0';
  return true;
}

// A decimal Content-Length: 0, 9 not a number, 13 past the answer limit.
int le_tamanho(std::string_view v, int64_t *tamanho) {
  if (v.empty()) return WS_ERRO_CABECALHO;
  uint64_t valor = 0;
  const auto lido = std::from_chars(v.data(), v.data() + v.size(), valor);
  if (lido.ptr != v.data() + v.size()) return WS_ERRO_CABECALHO;  // not all digits
  if (lido.ec != std::errc() || valor > static_cast<uint64_t>(WS_RESPOSTA_MAXIMA))
    return WS_ERRO_GRANDE;
  *tamanho = static_cast<int64_t>(valor);
  return WS_OK;
}

int analisa_linha(std::string_view linha, WS_CABECALHO *h, bool servidor) {
  size_t doisPontos = linha.find(':');
  if (doisPontos == std::string_view::npos) return WS_ERRO_CABECALHO;
  std::string_view nome = apara(linha.substr(0, doisPontos));
  std::string_view valor = apara(linha.substr(doisPontos + 1));
  if (igual_sem_caixa(nome, "Transfer-Encoding")) {
    if (igual_sem_caixa(valor, "chunked")) h->chunked = 1;
  } else if (igual_sem_caixa(nome, "Content-Length")) {
    return le_tamanho(valor, &h->contentLength);
  } else if (igual_sem_caixa(nome, "Connection")) {
    h->keepAlive = igual_sem_caixa(valor, "keep-alive") ? 1 : 0;
  } else if (servidor && igual_sem_caixa(nome, "If-None-Match")) {
    if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"')
      valor = valor.substr(1, valor.size() - 2);
    if (!copia_valor(h->ifNoneMatch, sizeof h->ifNoneMatch, valor)) return WS_ERRO_CABECALHO;
  } else if (servidor && igual_sem_caixa(nome, "Authorization")) {
    if (!copia_valor(h->autorizacao, sizeof h->autorizacao, valor)) return WS_ERRO_CABECALHO;
  } else if (servidor && igual_sem_caixa(nome, "SoapAction")) {
    if (!copia_valor(h->soapAction, sizeof h->soapAction, valor)) return WS_ERRO_CABECALHO;
  }
  return WS_OK;
}

void limpa_cabecalho(WS_CABECALHO *h) {
  h->chunked = 0;
  h->ateFechar = 0;
  h->contentLength = -1;
  h->keepAlive = 1;
  h->status = 0;
  h->metodo = 0;
  h->caminho[0] = h->consulta[0] = h->ifNoneMatch[0] = h->autorizacao[0] = h->soapAction[0] = '\0';
  WS_BufferLimpa(&h->texto);
}

// Makes sure the work buffer holds a whole line from *pos on; *fimLinha <- the offset of its
// line feed. Unread bytes move to the front when room is needed.
int garante_linha(WS_CONEXAO *c, size_t *pos, size_t *fimLinha) {
  for (;;) {
    const char *lf = static_cast<const char *>(memchr(c->trabalho + *pos, '\n', c->tamTrabalho - *pos));
    if (lf) {
      *fimLinha = static_cast<size_t>(lf - c->trabalho);
      return WS_OK;
    }
    WSI_ConsomeTrabalho(c, *pos);
    *pos = 0;
    int rc = recebe_no_trabalho(c);
    if (rc != WS_OK) return rc;
  }
}

// A chunk-size line: hexadecimal digits, then optional extensions. 0, 9, 13.
int le_tamanho_do_pedaco(std::string_view linha, size_t jaLido, size_t *tamanho) {
  size_t valor = 0, digitos = 0;
  for (char ch : linha) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else break;
    ++digitos;
    if (valor <= WS_RESPOSTA_MAXIMA) valor = valor * 16 + static_cast<size_t>(d);
  }
  std::string_view resto = apara(linha.substr(digitos));
  if (digitos == 0 || (!resto.empty() && resto.front() != ';')) return WS_ERRO_CABECALHO;
  if (valor > WS_RESPOSTA_MAXIMA - jaLido) return WS_ERRO_GRANDE;
  *tamanho = valor;
  return WS_OK;
}

// The body of `falta` bytes: first what the work buffer holds from *pos, then straight off
// the connection.
int le_bytes_do_corpo(WS_CONEXAO *c, size_t *pos, size_t falta) {
  size_t daqui = c->tamTrabalho - *pos < falta ? c->tamTrabalho - *pos : falta;
  int rc = WS_BufferAcrescenta(&c->resposta, c->trabalho + *pos, daqui);
  if (rc != WS_OK) return rc;
  *pos += daqui;
  falta -= daqui;
  while (falta > 0 && rc == WS_OK) {
    size_t antes = c->resposta.tamanho;
    rc = recebe_na_resposta(c, falta > 0x7FFF ? 0x7FFF : falta);
    falta -= c->resposta.tamanho - antes;
  }
  return rc;
}

int le_chunked(WS_CONEXAO *c, size_t pos) {
  for (;;) {
    size_t fim = 0;
    int rc = garante_linha(c, &pos, &fim);
    if (rc != WS_OK) return rc;
    size_t tamanho = 0;
    rc = le_tamanho_do_pedaco(std::string_view(c->trabalho + pos, fim - pos), c->resposta.tamanho,
                              &tamanho);
    if (rc != WS_OK) return rc;
    pos = fim + 1;
    if (tamanho == 0) break;
    rc = WS_BufferReserva(&c->resposta, tamanho);
    if (rc == WS_OK) rc = le_bytes_do_corpo(c, &pos, tamanho);
    if (rc != WS_OK) return rc;
    // The chunk's own line end.
    rc = garante_linha(c, &pos, &fim);
    if (rc != WS_OK) return rc;
    if (!apara(std::string_view(c->trabalho + pos, fim - pos)).empty()) return WS_ERRO_CABECALHO;
    pos = fim + 1;
  }
  // Trailer lines, up to the empty line that ends the message.
  for (;;) {
    size_t fim = 0;
    int rc = garante_linha(c, &pos, &fim);
    if (rc != WS_OK) return rc;
    bool vazia = apara(std::string_view(c->trabalho + pos, fim - pos)).empty();
    pos = fim + 1;
    if (vazia) break;
  }
  WSI_ConsomeTrabalho(c, pos);
  return WS_OK;
}

int le_ate_fechar(WS_CONEXAO *c) {
  for (;;) {
    size_t cabe = WS_RESPOSTA_MAXIMA - c->resposta.tamanho;
    if (cabe == 0) {
      // Full: only the close may follow.
      char um;
      size_t n = 0;
      int rc = recebe(c, &um, 1, &n);
      return rc == WS_ERRO_FECHADA ? WS_OK : rc == WS_OK ? WS_ERRO_GRANDE : rc;
    }
    int rc = recebe_na_resposta(c, cabe > 0x7FFF ? 0x7FFF : cabe);
    if (rc == WS_ERRO_FECHADA) return WS_OK;
    if (rc != WS_OK) return rc;
  }
}

}  // namespace

void WSI_ConsomeTrabalho(WS_CONEXAO *c, size_t n) {
  if (n >= c->tamTrabalho) {
    c->tamTrabalho = 0;
  } else {
    memmove(c->trabalho, c->trabalho + n, c->tamTrabalho - n);
    c->tamTrabalho -= n;
  }
  c->trabalho[c->tamTrabalho] = '\0';
}

int WSI_LeCabecalho(WS_CONEXAO *c, size_t *fim) {
  for (size_t de = 0;;) {
    // The header ends with a line feed followed by a line feed or by CR LF.
    for (size_t i = de; i < c->tamTrabalho; ++i) {
      if (c->trabalho[i] != '\n') continue;
      if (i + 1 < c->tamTrabalho && c->trabalho[i + 1] == '\n') {
        *fim = i + 2;
        return WS_OK;
      }
      if (i + 2 < c->tamTrabalho && c->trabalho[i + 1] == '\r' && c->trabalho[i + 2] == '\n') {
        *fim = i + 3;
        return WS_OK;
      }
    }
    de = c->tamTrabalho > 2 ? c->tamTrabalho - 2 : 0;
    if (c->tamTrabalho >= WS_TAM_TRABALHO) return WS_ERRO_CABECALHO_GRANDE;
    int rc = recebe_no_trabalho(c);
    if (rc != WS_OK) return rc;
  }
}

int WSI_AnalisaCabecalho(const char *texto, size_t tamanho, WS_CABECALHO *h, bool servidor,
                         std::string_view *primeira) {
  limpa_cabecalho(h);
  int rc = WS_BufferAcrescenta(&h->texto, texto, tamanho);
  if (rc != WS_OK) return rc == WS_ERRO_GRANDE ? WS_ERRO_CABECALHO_GRANDE : rc;
  std::string_view t(texto, tamanho);
  // Logical lines: a line that starts with a blank or a tab continues the one before it.
  std::vector<std::string> linhas;
  while (!t.empty()) {
    size_t lf = t.find('\n');
    if (lf == std::string_view::npos) return WS_ERRO_CABECALHO;
    std::string_view linha = t.substr(0, lf);
    t.remove_prefix(lf + 1);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (linha.empty()) break;
    if ((linha.front() == ' ' || linha.front() == '\t') && linhas.size() > 1)
      linhas.back().append(" ").append(apara(linha));
    else if (linha.front() == ' ' || linha.front() == '\t')
      return WS_ERRO_CABECALHO;
    else
      linhas.emplace_back(linha);
  }
  if (linhas.empty()) return WS_ERRO_CABECALHO;
  for (size_t i = 1; i < linhas.size(); ++i) {
    rc = analisa_linha(linhas[i], h, servidor);
    if (rc != WS_OK) return rc;
  }
  // The first line as it stands in the text (the record's copy outlives this call).
  size_t fimPrimeira = strcspn(h->texto.dados, "\r\n");
  *primeira = std::string_view(h->texto.dados, fimPrimeira);
  h->ateFechar = !h->chunked && h->contentLength < 0;
  return WS_OK;
}

int WSI_LeCorpo(WS_CONEXAO *c, size_t inicio) {
  WS_BufferLimpa(&c->resposta);
  WS_CABECALHO *h = &c->cabecalho;
  int rc;
  if (h->chunked) {
    rc = le_chunked(c, inicio);
  } else if (h->contentLength >= 0) {
    rc = WS_BufferReserva(&c->resposta, static_cast<size_t>(h->contentLength));
    if (rc == WS_OK) rc = le_bytes_do_corpo(c, &inicio, static_cast<size_t>(h->contentLength));
    WSI_ConsomeTrabalho(c, inicio);
  } else {
    rc = WS_BufferAcrescenta(&c->resposta, c->trabalho + inicio, c->tamTrabalho - inicio);
    c->tamTrabalho = 0;
    if (rc == WS_OK) rc = le_ate_fechar(c);
    h->keepAlive = 0;  // the peer has closed
  }
  if (rc == WS_OK && c->resposta.dados == nullptr) rc = WS_BufferReserva(&c->resposta, 0);
  return rc;
}
