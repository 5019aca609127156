// TLS sessions of the web-service client over the TCP library's sockets.
//
// The transport callbacks wait at most the session's time-out both ways, and never past the
// deadline of the exchange the session serves: a peer that falls silent, stops reading what is
// sent, or trickles a record a byte at a time ends the exchange with 10 instead of holding the
// request (and the PDV behind it) for ever. The transport's own error is kept in the session,
// since mbed TLS only sees its generic network codes.

#include "ws_tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/debug.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <string.h>

#include "qd_cabundle.h"
#include "qd_mbedmutex.h"
#include "qd_mem.h"
#include "tcp_lib.h"
#include "ws_erros.h"
#include "ws_trace.h"

struct WS_SESSAO_TLS {
  int timeout;         // seconds each transport wait may last
  int erroTransporte;  // 10, 11 or the TCP code of the last transport failure
  uint64_t prazoMs;    // the exchange's deadline (process clock milliseconds), 0 = none
  int socket;
  int servidor;
  mbedtls_ssl_config configuracao;
  mbedtls_ssl_context contexto;
  mbedtls_ctr_drbg_context gerador;
  mbedtls_entropy_context entropia;
  QD_CA_BUNDLE *bundle;  // the system chain the session verifies against, when used
};

namespace {

// mbed TLS's debug threshold is process-wide: messages above level 2 would dump records.
constexpr int kLimiarDebug = 2;
volatile int g_limiarDefinido = 0;
void define_limiar() { mbedtls_debug_set_threshold(kLimiarDebug); }

constexpr int kTamRecepcao = 0x7FFF;

int recebe_transporte(void *ctx, unsigned char *buf, size_t len) {
  auto *s = static_cast<WS_SESSAO_TLS *>(ctx);
  int espera = 0;
  if (!WS_EsperaPrazo(s->prazoMs, s->timeout, &espera) || TCP_WaitMessage(s->socket, espera) == 0) {
    s->erroTransporte = WS_ERRO_TIMEOUT;
    return MBEDTLS_ERR_NET_RECV_FAILED;
  }
  unsigned short n = 0;
  int rc = TCP_ReceiveMessage(s->socket, buf, len > kTamRecepcao ? kTamRecepcao : static_cast<int>(len),
                              &n, TCP_HEADER_NONE);
  if (rc < 0) {
    s->erroTransporte = rc == TCP_ERR_PEER_CLOSED ? WS_ERRO_FECHADA : rc;
    return MBEDTLS_ERR_NET_RECV_FAILED;
  }
  return rc;
}

int envia_transporte(void *ctx, const unsigned char *buf, size_t len) {
  auto *s = static_cast<WS_SESSAO_TLS *>(ctx);
  int espera = 0;
  if (!WS_EsperaPrazo(s->prazoMs, s->timeout, &espera)) {
    s->erroTransporte = WS_ERRO_TIMEOUT;
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  int rc = TCP_SendMessageEx(s->socket, buf, static_cast<int>(len), TCP_HEADER_NONE, espera);
  if (rc < 0) {
    s->erroTransporte = rc == TCP_ERR_SEND_TIMEOUT ? WS_ERRO_TIMEOUT : rc;
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  return rc;
}

void debug_tls(void *, int nivel, const char *, int, const char *texto) {
  if (nivel == 1 && (strstr(texto, "returned -76") || strstr(texto, "returned -78") ||
                     strstr(texto, "returned -30672")))
    nivel = 2;  // the transport's own failures, already reported by the caller
  size_t n = strlen(texto);
  while (n > 0 && (texto[n - 1] == '\n' || texto[n - 1] == '\r')) --n;
  WS_Trace(nivel == 1 ? WS_NIVEL_INICIO : WS_NIVEL_DETALHE, WS_CAT_MBEDSSL, "%.*s",
           static_cast<int>(n), texto);
}

// A TLS library result as the client's code: the transport's own error when the transport
// failed underneath, else the TLS code - 1000.
int codigo(const WS_SESSAO_TLS *s, int rc) {
  if ((rc == MBEDTLS_ERR_NET_RECV_FAILED || rc == MBEDTLS_ERR_NET_SEND_FAILED) &&
      s->erroTransporte != 0)
    return s->erroTransporte;
  return rc + WS_BASE_TLS;
}

void libera(WS_SESSAO_TLS *s) {
  mbedtls_ssl_free(&s->contexto);
  mbedtls_ssl_config_free(&s->configuracao);
  mbedtls_ctr_drbg_free(&s->gerador);
  mbedtls_entropy_free(&s->entropia);
  QD_CriptoCaBundleLibera(s->bundle);
  QD_FREE(s);
}

// Chain, own certificate and authentication mode of each side: 0 or a TLS code.
int configura_cliente(WS_SESSAO_TLS *s, const WS_CERTIFICADO *confiavel,
                      const WS_CHAVE_PROPRIA *propria, const char *host) {
  mbedtls_x509_crt *cadeia = nullptr;
  if (confiavel != nullptr) {
    cadeia = const_cast<mbedtls_x509_crt *>(&confiavel->cadeia);
  } else {
    int rc = QD_CriptoCaBundleObtem(&s->bundle);
    if (rc != 0) {
      WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_CLI,
               "Falha no SSL <%s> - cadeia de certificados do sistema indisponivel (%d)",
               host ? host : "", rc);
      return rc;
    }
    cadeia = QD_CriptoCaBundleCadeia(s->bundle);
  }
  mbedtls_ssl_conf_authmode(&s->configuracao, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(&s->configuracao, cadeia, nullptr);
  if (propria != nullptr) {
    int rc = mbedtls_ssl_conf_own_cert(
        &s->configuracao, const_cast<mbedtls_x509_crt *>(&propria->certificado),
        const_cast<mbedtls_pk_context *>(&propria->chave));
    if (rc != 0) return rc;
  }
  return 0;
}

int configura_servidor(WS_SESSAO_TLS *s, const WS_CREDENCIAIS *credenciais) {
  if (credenciais == nullptr || credenciais->propria == nullptr)
    return MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
  if (credenciais->cadeia != nullptr) {
    mbedtls_ssl_conf_authmode(&s->configuracao, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&s->configuracao,
                              const_cast<mbedtls_x509_crt *>(&credenciais->cadeia->cadeia), nullptr);
  } else {
    mbedtls_ssl_conf_authmode(&s->configuracao, MBEDTLS_SSL_VERIFY_NONE);
  }
  return mbedtls_ssl_conf_own_cert(
      &s->configuracao, const_cast<mbedtls_x509_crt *>(&credenciais->propria->certificado),
      const_cast<mbedtls_pk_context *>(&credenciais->propria->chave));
}

void trace_falha(WS_SESSAO_TLS *s, const char *host, int rc) {
  const char *categoria = s->servidor ? WS_CAT_HTTP_SRV : WS_CAT_HTTP_CLI;
  uint32_t resultado = mbedtls_ssl_get_verify_result(&s->contexto);
  if (resultado != 0 && resultado != 0xFFFFFFFFu) {
    char texto[512];
    if (mbedtls_x509_crt_verify_info(texto, sizeof texto, "", resultado) < 0) texto[0] = '\0';
    for (char *c = texto; *c; ++c)
      if (*c == '\n') *c = ' ';
    WS_Trace(WS_NIVEL_ERRO, categoria, "Falha no SSL <%s> - erro=<%u - %s>", host ? host : "",
             resultado, texto);
  } else {
    char texto[128];
    mbedtls_strerror(rc, texto, sizeof texto);
    WS_Trace(WS_NIVEL_ERRO, categoria, "Falha no SSL <%s> - rc=<%d - %s>", host ? host : "", rc,
             texto);
  }
}

}  // namespace

extern "C" {

int WS_TlsInicia(WS_CONEXAO *conexao, int timeoutSeconds, int servidor,
                 const WS_CREDENCIAIS *credenciais, const WS_CERTIFICADO *confiavel,
                 const WS_CHAVE_PROPRIA *propria, const char *host, const int *menorMinimo) {
  // A client without a host name would accept any certificate of a trusted chain.
  if (conexao == nullptr || conexao->socket < 0 || conexao->tls != nullptr ||
      (!servidor && (host == nullptr || host[0] == '\0')))
    return MBEDTLS_ERR_SSL_BAD_INPUT_DATA + WS_BASE_TLS;
  QD_CriptoRunOnce(define_limiar, &g_limiarDefinido);
  auto *s = static_cast<WS_SESSAO_TLS *>(QD_MALLOC_EX(sizeof(WS_SESSAO_TLS), QD_MEM_ZERO));
  if (s == nullptr) return WS_ERRO_MEMORIA;
  s->timeout = timeoutSeconds;
  s->prazoMs = conexao->prazoMs;
  s->socket = conexao->socket;
  // A handshake is a run of small records, each waiting on the peer's answer: with Nagle's
  // delay the second record of a flight waits for a delayed acknowledgement, tens of
  // milliseconds per flight.
  TCP_SetTcpNoDelay(conexao->socket, 1);
  s->servidor = servidor;
  mbedtls_ssl_config_init(&s->configuracao);
  mbedtls_ssl_init(&s->contexto);
  mbedtls_ctr_drbg_init(&s->gerador);
  mbedtls_entropy_init(&s->entropia);

  int menor = menorMinimo && *menorMinimo > WS_TLS_MENOR_MINIMO ? *menorMinimo : WS_TLS_MENOR_MINIMO;
  int rc = mbedtls_ssl_config_defaults(&s->configuracao,
                                       servidor ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                       MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
  if (rc == 0) {
    mbedtls_ssl_conf_min_version(&s->configuracao, MBEDTLS_SSL_MAJOR_VERSION_3, menor);
    mbedtls_ssl_conf_dbg(&s->configuracao, debug_tls, nullptr);
    mbedtls_ssl_conf_rng(&s->configuracao, mbedtls_ctr_drbg_random, &s->gerador);
    rc = mbedtls_ctr_drbg_seed(&s->gerador, mbedtls_entropy_func, &s->entropia, nullptr, 0);
  }
  if (rc == 0)
    rc = servidor ? configura_servidor(s, credenciais) : configura_cliente(s, confiavel, propria, host);
  if (rc == 0) rc = mbedtls_ssl_setup(&s->contexto, &s->configuracao);
  if (rc == 0 && !servidor) rc = mbedtls_ssl_set_hostname(&s->contexto, host);
  if (rc == 0) {
    mbedtls_ssl_set_bio(&s->contexto, s, envia_transporte, recebe_transporte, nullptr);
    do {
      rc = mbedtls_ssl_handshake(&s->contexto);
    } while (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE);
  }
  if (rc != 0) {
    trace_falha(s, host, rc);
    int resultado = codigo(s, rc);
    libera(s);
    return resultado;
  }
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_SRV, "Conexao segura efetuada - %s - %s",
           mbedtls_ssl_get_version(&s->contexto), mbedtls_ssl_get_ciphersuite(&s->contexto));
  conexao->tls = s;
  return WS_OK;
}

int WS_TlsEnvia(WS_SESSAO_TLS *s, const void *dados, size_t length) {
  const auto *p = static_cast<const unsigned char *>(dados);
  s->erroTransporte = 0;
  while (length > 0) {
    int rc = mbedtls_ssl_write(&s->contexto, p, length);
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (rc < 0) return codigo(s, rc);
    p += rc;
    length -= static_cast<size_t>(rc);
  }
  return WS_OK;
}

int WS_TlsRecebe(WS_SESSAO_TLS *s, void *buffer, size_t length, int timeoutSeconds,
                 size_t *recebido) {
  *recebido = 0;
  s->timeout = timeoutSeconds;
  s->erroTransporte = 0;
  for (;;) {
    int rc = mbedtls_ssl_read(&s->contexto, static_cast<unsigned char *>(buffer), length);
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return WS_ERRO_FECHADA;
    if (rc < 0) return codigo(s, rc);
    *recebido = static_cast<size_t>(rc);
    return WS_OK;
  }
}

void WS_TlsDefinePrazo(WS_SESSAO_TLS *s, uint64_t prazoMs) {
  if (s != nullptr) s->prazoMs = prazoMs;
}

void WS_TlsFecha(WS_SESSAO_TLS *s) {
  if (s == nullptr) return;
  if (s->erroTransporte == 0) mbedtls_ssl_close_notify(&s->contexto);
  libera(s);
}

}  // extern "C"
