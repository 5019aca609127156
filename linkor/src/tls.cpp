// TLS client sessions of host connections over mbed TLS, and the adapter to the runtime's
// sockets.

#include "tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "conexaohost.h"
#include "qd_cabundle.h"

struct SessaoTls {
  std::mutex trava;
  bool aberta = false;  // the library's contexts exist
  QD_SOCKET *socket = nullptr;
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_context entropia;
  mbedtls_x509_crt cadeia;
  QD_CA_BUNDLE *sistema = nullptr;  // the system's CAs, held while the session lives
  bool porIp = false;               // the host was given as an IPv4 address
  uint8_t ip[4] = {0, 0, 0, 0};
  char endereco[256] = {0};
};

namespace {

constexpr uint8_t kTagIpAddress = MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7;
constexpr uint8_t kTagDnsName = MBEDTLS_ASN1_CONTEXT_SPECIFIC | 2;

bool Igual(const mbedtls_x509_buf &b, const char *texto) {
  const size_t n = std::strlen(texto);
  return b.len == n && strncasecmp(reinterpret_cast<const char *>(b.p), texto, n) == 0;
}

// The leaf names the address: an iPAddress entry with its 4 bytes, or a dNSName or the common
// name written as the address text.
bool CertificadoNomeiaIp(const SessaoTls *s, const mbedtls_x509_crt *crt) {
  for (const mbedtls_x509_sequence *san = &crt->subject_alt_names; san; san = san->next) {
    if (san->buf.tag == kTagIpAddress && san->buf.len == 4 &&
        std::memcmp(san->buf.p, s->ip, 4) == 0)
      return true;
    if (san->buf.tag == kTagDnsName && Igual(san->buf, s->endereco)) return true;
  }
  for (const mbedtls_x509_name *n = &crt->subject; n; n = n->next) {
    if (n->oid.p && MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &n->oid) == 0 && Igual(n->val, s->endereco))
      return true;
  }
  return false;
}

int VerificaIp(void *ctx, mbedtls_x509_crt *crt, int profundidade, uint32_t *flags) {
  const SessaoTls *s = static_cast<const SessaoTls *>(ctx);
  if (profundidade == 0 && !CertificadoNomeiaIp(s, crt)) *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  return 0;
}

void LiberaContextos(SessaoTls *s) {
  if (!s->aberta) return;
  mbedtls_ssl_free(&s->ssl);
  mbedtls_ssl_config_free(&s->conf);
  mbedtls_ctr_drbg_free(&s->drbg);
  mbedtls_entropy_free(&s->entropia);
  mbedtls_x509_crt_free(&s->cadeia);
  QD_CriptoCaBundleLibera(s->sistema);
  s->sistema = nullptr;
  s->aberta = false;
}

// A failure after the connect: the session goes, the socket is closed, the status reported.
int32_t Falha(SessaoTls *s, QD_SOCKET *sock, const ParametrosTls *p, const char *texto, int r) {
  LiberaContextos(s);
  delete s;
  if (QD_SocketIsValid(sock)) {
    QD_SocketShutdown(sock, QD_SHUT_BOTH);
    QD_SocketClose(sock);
  }
  QD_SocketInit(sock);
  if (p->status) p->status(p->porta, p->endereco, texto, r);
  return 1;
}

void TraceVersao(const ParametrosTls *p, int maior, int menor) {
  if (!p->trace) return;
  char texto[64];
  if (maior == 3 && menor >= 1 && menor <= 3)
    std::snprintf(texto, sizeof texto, "Utilizando TLS v1.%d", menor - 1);
  else
    std::snprintf(texto, sizeof texto, "Utilizando SSL v%i.%i", maior, menor);
  p->trace(texto);
}

QD_STATUS Espera(QD_SOCKET *sock, bool escrita, int32_t limiteMs) {
  return QD_SocketWait(sock, escrita ? 4u : 1u, limiteMs);
}

}  // namespace

extern "C" {

int TlsRedeConecta(QD_SOCKET *sock, const char *endereco, uint16_t porta) {
  static const QD_STATUS inicio = QD_SocketStartup();
  if (inicio) return TLS_REDE_SOCKET;
  QD_SOCKADDR destino;
  if (ResolveEnderecoIpv4(&destino, endereco, porta)) return TLS_REDE_HOST;
  if (QD_SocketCreate(sock, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP)) return TLS_REDE_SOCKET;
  if (QD_SocketConnectObj(sock, &destino, -1)) {
    QD_SocketClose(sock);
    QD_SocketInit(sock);
    return TLS_REDE_CONEXAO;
  }
  return 0;
}

int TlsRedeEnvia(void *ctx, const unsigned char *data, size_t len) {
  uint32_t n = 0;
  const uint32_t pedido = len > INT_MAX ? INT_MAX : (uint32_t)len;
  QD_STATUS st = QD_SocketSend(static_cast<QD_SOCKET *>(ctx), &n, data, pedido, 0);
  if (st == 0) return (int)n;
  if (st == QD_EAGAIN || st == QD_EINTR) return TLS_QUER_ESCREVER;
  if (st == QD_EPIPE || st == QD_ECONNRESET) return TLS_REDE_RESET;
  return TLS_REDE_ENVIO;
}

int TlsRedeRecebe(void *ctx, unsigned char *buf, size_t len) {
  uint32_t n = 0;
  const uint32_t pedido = len > INT_MAX ? INT_MAX : (uint32_t)len;
  QD_STATUS st = QD_SocketRecv(static_cast<QD_SOCKET *>(ctx), &n, buf, pedido, 0);
  if (st == 0) return (int)n;
  if (st == QD_EAGAIN || st == QD_EINTR) return TLS_QUER_LER;
  if (st == QD_EPIPE || st == QD_ECONNRESET) return TLS_REDE_RESET;
  return TLS_REDE_RECEPCAO;
}

int32_t ConectaTls(SessaoTls **sessao, const ParametrosTls *p, QD_SOCKET *sock) {
  if (!sessao || !p || !p->endereco || !sock) return 1;
  *sessao = nullptr;
  SessaoTls *s = new (std::nothrow) SessaoTls;
  if (!s) return 1;
  int r = TlsRedeConecta(sock, p->endereco, p->porta);
  if (r) {
    delete s;
    if (p->status) p->status(p->porta, p->endereco, "Nao conectou SSL", r);
    return 1;
  }
  s->socket = sock;
  std::snprintf(s->endereco, sizeof s->endereco, "%s", p->endereco);
  s->porIp = QD_SockAddrTextToIp(QD_AF_INET, p->endereco, s->ip, sizeof s->ip) == 0;
  mbedtls_ssl_init(&s->ssl);
  mbedtls_ssl_config_init(&s->conf);
  mbedtls_ctr_drbg_init(&s->drbg);
  mbedtls_entropy_init(&s->entropia);
  mbedtls_x509_crt_init(&s->cadeia);
  s->aberta = true;
  r = mbedtls_ssl_config_defaults(&s->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT);
  if (r) return Falha(s, sock, p, "Parametros SSL", r);
  mbedtls_ssl_conf_min_version(&s->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);

  mbedtls_x509_crt *confiaveis = nullptr;
  if (p->arquivoCert && *p->arquivoCert) {
    r = mbedtls_x509_crt_parse_file(&s->cadeia, p->arquivoCert);
    if (r < 0) return Falha(s, sock, p, "Certificado SSL", r);
    confiaveis = &s->cadeia;
  } else {
    r = QD_CriptoCaBundleObtem(&s->sistema);
    if (r) return Falha(s, sock, p, "Certificado SSL", r);
    confiaveis = QD_CriptoCaBundleCadeia(s->sistema);
  }
  mbedtls_ssl_conf_ca_chain(&s->conf, confiaveis, nullptr);
  mbedtls_ssl_conf_authmode(&s->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  // An address has no server name to send (RFC 6066); its certificate must name the address.
  if (s->porIp) mbedtls_ssl_conf_verify(&s->conf, VerificaIp, s);

  r = mbedtls_ctr_drbg_seed(&s->drbg, mbedtls_entropy_func, &s->entropia, nullptr, 0);
  if (r) return Falha(s, sock, p, "RNG SSL", r);
  mbedtls_ssl_conf_rng(&s->conf, mbedtls_ctr_drbg_random, &s->drbg);
  r = mbedtls_ssl_setup(&s->ssl, &s->conf);
  if (r == 0 && !s->porIp) r = mbedtls_ssl_set_hostname(&s->ssl, p->endereco);
  if (r) return Falha(s, sock, p, "Parametros SSL", r);

  mbedtls_ssl_set_bio(&s->ssl, sock, TlsRedeEnvia, TlsRedeRecebe, nullptr);
  // A host that takes the TCP connection and never answers the handshake must not hold the
  // driver's main loop: each handshake read and write waits at most the limit.
  if (p->tempoHandshakeMs > 0) {
    QD_SocketSetRecvTimeout(sock, p->tempoHandshakeMs);
    QD_SocketSetSendTimeout(sock, p->tempoHandshakeMs);
  }
  do {
    r = mbedtls_ssl_handshake(&s->ssl);
  } while (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE);
  QD_SocketSetRecvTimeout(sock, 0);
  QD_SocketSetSendTimeout(sock, 0);
  if (r == 0) r = QD_SocketSetBlocking(sock, 0) ? TLS_REDE_SOCKET : 0;
  if (r) {
    if (p->trace) p->trace("Erro Handshake SSL");
    return Falha(s, sock, p, "Handshake SSL", r);
  }
  if (p->status) p->status(p->porta, p->endereco, "Conectou SSL", 0);
  TraceVersao(p, s->ssl.major_ver, s->ssl.minor_ver);
  *sessao = s;
  return 0;
}

void EncerraSessaoTls(SessaoTls *s) {
  if (!s) return;
  std::lock_guard<std::mutex> g(s->trava);
  if (!s->aberta) return;
  mbedtls_ssl_close_notify(&s->ssl);
  LiberaContextos(s);
}

void LiberaSessaoTls(SessaoTls **sessao) {
  if (!sessao || !*sessao) return;
  EncerraSessaoTls(*sessao);
  delete *sessao;
  *sessao = nullptr;
}

QD_STATUS LeTls(SessaoTls *s, uint32_t *count, void *buf, uint32_t room, int32_t limiteMs) {
  *count = 0;
  std::unique_lock<std::mutex> g(s->trava);
  bool querEscrita = false;
  for (;;) {
    if (!s->aberta) return CONEXAO_FECHADA;
    if (mbedtls_ssl_get_bytes_avail(&s->ssl) == 0) {
      // Wait for the socket without the mutex, so that the writer goes on meanwhile.
      g.unlock();
      QD_STATUS st = Espera(s->socket, querEscrita, limiteMs);
      g.lock();
      if (!s->aberta) return CONEXAO_FECHADA;
      if (st) return st;
    }
    const size_t pedido = room > INT_MAX ? INT_MAX : room;
    int r = mbedtls_ssl_read(&s->ssl, static_cast<unsigned char *>(buf), pedido);
    if (r > 0) {
      *count = (uint32_t)r;
      return 0;
    }
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
      querEscrita = r == MBEDTLS_ERR_SSL_WANT_WRITE;
      continue;
    }
    if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return CONEXAO_FECHADA;
    return r;
  }
}

QD_STATUS EscreveTls(SessaoTls *s, uint32_t *count, const void *data, uint32_t len) {
  *count = 0;
  std::unique_lock<std::mutex> g(s->trava);
  for (;;) {
    if (!s->aberta) return CONEXAO_FECHADA;
    const size_t pedido = len > INT_MAX ? INT_MAX : len;
    int r = mbedtls_ssl_write(&s->ssl, static_cast<const unsigned char *>(data), pedido);
    if (r > 0) {
      *count = (uint32_t)r;
      return (uint32_t)r < len ? QD_EAGAIN : 0;
    }
    if (r == 0) return CONEXAO_FECHADA;
    if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return r;
    g.unlock();
    QD_STATUS st = Espera(s->socket, r == MBEDTLS_ERR_SSL_WANT_WRITE, -1);
    g.lock();
    if (st) return st;
  }
}

}  // extern "C"
