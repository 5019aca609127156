// The request executor: connect (pooled, direct or through a proxy), send, read the answer,
// hand it over, then keep the connection in the pool or close it. One exchange has one
// deadline, the answer time-out from its start: the connect, the proxy's tunnel, the TLS
// handshake, the request and the whole answer each wait at most what is left of it.

#include "ws_requisicao.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "qd_mem.h"
#include "tcp_lib.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_pool.h"
#include "ws_requisicao_interno.h"
#include "ws_tls.h"
#include "ws_trace.h"

namespace {

constexpr int kTimeoutConexaoPadrao = 5;
constexpr int kTimeoutRespostaPadrao = 15;
constexpr unsigned short kPortaProxyPadrao = 8080;

bool metodo_valido(int metodo) {
  return metodo == WS_METODO_GET || metodo == WS_METODO_POST || metodo == WS_METODO_PUT ||
         metodo == WS_METODO_DELETE || metodo == WS_METODO_PRONTO;
}

const char *ou_null(const char *texto) { return texto ? texto : "(null)"; }

// "host" or "host:port" of the proxy text: 0, or 8 for a text that names no usable proxy.
int separa_proxy(const char *texto, char *host, size_t tamHost, unsigned short *porta) {
  const char *doisPontos = strrchr(texto, ':');
  size_t n = doisPontos ? static_cast<size_t>(doisPontos - texto) : strlen(texto);
  *porta = kPortaProxyPadrao;
  if (doisPontos != nullptr) {
    char *fim = nullptr;
    long valor = strtol(doisPontos + 1, &fim, 10);
    if (fim == doisPontos + 1 || *fim != '\0' || valor < 1 || valor > 65535) return WS_ERRO_URL;
    *porta = static_cast<unsigned short>(valor);
  }
  if (n == 0 || n >= tamHost) return WS_ERRO_URL;
  memcpy(host, texto, n);
  host[n] = '\0';
  return WS_OK;
}

// Where a connection leads, for the pool: a connection is only reused for the same place.
std::string destino_de(const WS_URL &url, const char *proxy) {
  std::string d = url.tls ? "https://" : "http://";
  d += url.host;
  d += ':' + std::to_string(url.porta);
  if (proxy) (d += '|') += proxy;
  return d;
}

// A connected socket within the connect time-out and the exchange's deadline: 0 or the code
// (-116 when either runs out).
int conecta_tcp(WS_CONEXAO *c, const char *host, unsigned short porta, const OpcoesRequisicao *o) {
  int espera = 0;
  if (!WS_EsperaPrazo(c->prazoMs, o->timeoutConexao, &espera)) return TCP_ERR_CONNECT_TIMEOUT;
  int s = TCP_ConnectEx(host, porta, espera);
  if (s < 0) return s;
  c->socket = s;
  return WS_OK;
}

// A socket to the host, or to the proxy with the tunnel open for HTTPS: 0 or the code.
int abre_socket(WS_CONEXAO *c, const WS_URL &url, const OpcoesRequisicao *o) {
  const bool viaProxy = o->proxy != nullptr && o->proxy[0] != '\0';
  if (!viaProxy) return conecta_tcp(c, url.host, static_cast<unsigned short>(url.porta), o);
  char host[256];
  unsigned short porta = 0;
  int rc = separa_proxy(o->proxy, host, sizeof host, &porta);
  if (rc != WS_OK) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_TX, "Proxy invalido: %s", o->proxy);
    return rc;
  }
  rc = conecta_tcp(c, host, porta, o);
  if (rc != WS_OK || !url.tls) return rc;
  WS_PEDIDO_HTTP tunel{};
  tunel.metodo = WS_METODO_CONNECT;
  tunel.host = url.host;
  tunel.porta = url.porta;
  tunel.agente = o->agente;
  rc = WS_HttpEnviaPedido(c, &tunel);
  if (rc == WS_OK) rc = WS_HttpLeResposta(c, WS_METODO_CONNECT);
  if (rc != WS_OK)
    WS_Trace(WS_NIVEL_DADOS, WS_CAT_HTTP_RX, "Proxy %s recusou o tunel para %s:%d - RC: %d",
             o->proxy, url.host, url.porta, rc);
  return rc;
}

// A pooled connection, or a new one (TLS started for HTTPS): 0 or the code.
int conecta(WS_CONEXAO *c, const WS_URL &url, const std::string &destino,
            const OpcoesRequisicao *o, bool *doPool) {
  *doPool = false;
  if (o->pool != nullptr && WS_PoolObtem(o->pool, destino.c_str(), &c->socket, &c->tls)) {
    *doPool = true;
    WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_TX, "Socket de Saida Reaproveitado = <%d>", c->socket);
    return WS_OK;
  }
  int rc = abre_socket(c, url, o);
  if (rc == WS_OK && url.tls)
    rc = WS_TlsInicia(c, c->timeoutResposta, 0, nullptr, o->confiavel, o->propria, url.host,
                      nullptr);
  if (rc != WS_OK) return rc;
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_TX, "Socket de Saida = <%d>", c->socket);
  return WS_OK;
}

// The start of the request's trace: the type, the size, the proxy and the URL (masked).
void trace_inicio(const char *url, const WS_CORPO *corpo, const OpcoesRequisicao *o) {
  if (!WS_TraceAtivo(WS_NIVEL_FLUXO)) return;
  std::string linha = "Executando requisicao HTTP - TipoDados: ";
  linha += ou_null(corpo ? corpo->tipo : nullptr);
  linha += " - TamDados: " + std::to_string(corpo ? corpo->tamanho : 0);
  linha += " - Proxy:";
  linha += ou_null(o->proxy);
  linha += " - URL:";
  linha += url;
  WS_TraceUrl(WS_NIVEL_FLUXO, WS_CAT_HTTP_TX, linha.data(), linha.size(), o->mascaras);
}

// The body of the request or answer at the payload level, masked as its type asks.
void trace_corpo(const char *categoria, const char *tipo, const char *dados, size_t tamanho,
                 const WS_MASCARA *mascaras) {
  if (dados == nullptr || tamanho == 0 || !WS_TraceAtivo(WS_NIVEL_DADOS)) return;
  if (tipo != nullptr && strstr(tipo, "json") != nullptr)
    WS_TraceJson(WS_NIVEL_DADOS, categoria, dados, tamanho, mascaras);
  else
    WS_TraceXml(WS_NIVEL_DADOS, categoria, dados, tamanho, mascaras);
}

void entrega(WS_CONEXAO *c, int metodo, WS_RESPOSTA *r) {
  if (c->resposta.dados == nullptr && WS_BufferReserva(&c->resposta, 0) != WS_OK) return;
  r->corpo = c->resposta.dados;
  r->tamanho = c->resposta.tamanho;
  c->resposta.dados = nullptr;
  c->resposta.alocado = c->resposta.tamanho = 0;
  if (metodo == WS_METODO_PRONTO && c->cabecalho.texto.dados != nullptr) {
    r->cabecalho = c->cabecalho.texto.dados;
    r->tamanhoCabecalho = c->cabecalho.texto.tamanho;
    c->cabecalho.texto.dados = nullptr;
    c->cabecalho.texto.alocado = c->cabecalho.texto.tamanho = 0;
  }
}

}  // namespace

int WSI_ExecutaUrl(int metodo, const char *url, const WS_CORPO *corpo, WS_RESPOSTA *resposta,
                   OpcoesRequisicao *o) {
  if (resposta) WS_LiberaResposta(resposta);
  auto *c = static_cast<WS_CONEXAO *>(QD_MALLOC_EX(sizeof(WS_CONEXAO), QD_MEM_ZERO));
  if (c == nullptr) return WS_ERRO_MEMORIA;
  WS_ConexaoInicia(c, -1, o->timeoutResposta);
  WS_ConexaoDefinePrazo(c, o->timeoutResposta);
  c->mascaras = o->mascaras;

  trace_inicio(url, corpo, o);
  if (!o->semCorpoNoTrace && corpo != nullptr)
    trace_corpo(WS_CAT_HTTP_TX, corpo->tipo, corpo->dados, corpo->tamanho, o->mascaras);

  WS_URL partes;
  int rc = WS_SeparaUrl(url, &partes);
  std::string caminho;
  std::string destino;
  bool doPool = false;
  if (rc == WS_OK) {
    caminho = partes.tamanhoCaminho ? std::string(partes.caminho, partes.tamanhoCaminho) : "/";
    destino = destino_de(partes, o->proxy && o->proxy[0] ? o->proxy : nullptr);
    rc = conecta(c, partes, destino, o, &doPool);
  }
  if (rc == WS_OK) {
    WS_PEDIDO_HTTP pedido{};
    pedido.metodo = metodo;
    pedido.host = partes.host;
    pedido.porta = partes.porta;
    pedido.caminho = caminho.c_str();
    pedido.viaProxy = o->proxy != nullptr && o->proxy[0] != '\0' && !partes.tls;
    if (corpo != nullptr) {
      pedido.corpo = corpo->dados;
      pedido.tamanhoCorpo = corpo->tamanho;
      pedido.tipoConteudo = corpo->tipo;
      pedido.cabecalhoPronto = corpo->cabecalho;
      pedido.tamanhoCabecalhoPronto = corpo->tamanhoCabecalho;
    }
    if (o->tipoConteudo != nullptr && pedido.tipoConteudo != nullptr)
      pedido.tipoConteudoFixo = o->tipoConteudo;
    pedido.agente = o->agente;
    pedido.linhasExtras = o->linhasExtras;
    rc = WS_HttpEnviaPedido(c, &pedido);
    if (rc == WS_OK) rc = WS_HttpLeResposta(c, metodo);
  }

  WS_Trace(rc != WS_OK ? WS_NIVEL_DADOS : WS_NIVEL_FLUXO, WS_CAT_HTTP_RX,
           "Retorno requisicao HTTP - RC: %d - TamDados: %zu", rc, c->resposta.tamanho);
  trace_corpo(WS_CAT_HTTP_RX, nullptr, c->resposta.dados, c->resposta.tamanho, o->mascaras);
  if (resposta != nullptr && (rc == WS_OK || o->guardaResposta)) entrega(c, metodo, resposta);

  o->enviados += c->enviados;
  o->recebidos += c->recebidos;
  // The exchange is over: a kept connection's next one brings its own deadline, and a close
  // notification is no part of this one.
  WS_ConexaoDefinePrazo(c, 0);
  const bool mantem = rc == WS_OK && c->cabecalho.keepAlive && !c->cabecalho.ateFechar &&
                      o->pool != nullptr &&
                      WS_PoolDevolve(o->pool, destino.c_str(), c->socket, c->tls);
  if (mantem) {
    c->socket = -1;  // the pool owns it now
    c->tls = nullptr;
  } else if (doPool) {
    WS_PoolRemove(o->pool, c->socket);
  }
  WS_ConexaoFecha(c);
  QD_FREE(c);
  return rc;
}

extern "C" {

int WS_Executa(int metodo, const char *url, const WS_CORPO *corpo, WS_RESPOSTA *resposta,
               OpcoesRequisicao *opcoes) {
  if (resposta != nullptr) memset(resposta, 0, sizeof *resposta);
  if (!metodo_valido(metodo) ||
      (metodo == WS_METODO_PRONTO &&
       (corpo == nullptr || corpo->cabecalho == nullptr || corpo->tamanhoCabecalho == 0))) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_TX, "Metodo HTTP invalido: %d", metodo);
    return WS_ERRO_METODO;
  }
  OpcoesRequisicao copia{};
  if (opcoes != nullptr) copia = *opcoes;
  copia.enviados = copia.recebidos = 0;
  if (copia.timeoutConexao <= 0) copia.timeoutConexao = kTimeoutConexaoPadrao;
  if (copia.timeoutResposta <= 0) copia.timeoutResposta = kTimeoutRespostaPadrao;
  const int rc = copia.contingencia != nullptr
                     ? WSI_ExecutaContingencia(metodo, url ? url : "", corpo, resposta, &copia)
                     : WSI_ExecutaUrl(metodo, url ? url : "", corpo, resposta, &copia);
  if (opcoes != nullptr) {
    opcoes->enviados = copia.enviados;
    opcoes->recebidos = copia.recebidos;
  }
  return rc;
}

void WS_LiberaResposta(WS_RESPOSTA *resposta) {
  if (resposta == nullptr) return;
  if (resposta->corpo) QD_FREE(resposta->corpo);
  if (resposta->cabecalho) QD_FREE(resposta->cabecalho);
  memset(resposta, 0, sizeof *resposta);
}

}  // extern "C"
