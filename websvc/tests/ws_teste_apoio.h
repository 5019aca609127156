// Test support of the web-service client: a loopback peer that reads one request and plays a
// scripted answer, over plain TCP or TLS (any version range, any certificate), a trace
// recorder, and the client's side of one exchange.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcp_lib.h"
#include "testcert.h"
#include "ws_conexao.h"
#include "ws_trace.h"

namespace ws_teste {

// Every trace line of the client, in order.
struct Traces {
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &linhas() {
    static std::vector<std::string> v;
    return v;
  }
  static void sink(int, const char *categoria, size_t tamanho, const char *texto) {
    std::lock_guard<std::mutex> l(mutex());
    linhas().push_back(std::string(categoria) + "|" + std::string(texto, tamanho));
  }
  static void inicia() {
    WS_TraceRegistraSink(sink);
    std::lock_guard<std::mutex> l(mutex());
    linhas().clear();
  }
  // The first line holding the text, or "".
  static std::string procura(const std::string &parte) {
    std::lock_guard<std::mutex> l(mutex());
    for (const std::string &s : linhas())
      if (s.find(parte) != std::string::npos) return s;
    return "";
  }
};

// What the peer does with the one connection it accepts.
struct Roteiro {
  std::string resposta;         // sent after the request was read
  bool lePedido = true;         // read the request (header and Content-Length body) first
  bool silencioso = false;      // answer nothing, hold the connection until the end
  bool tls = false;
  std::string certificado, chave;  // the peer's own, PEM (TLS)
  int versaoMaxima = 0;         // highest minor version offered (0 = library default)
  bool semHandshake = false;    // TLS peer that never answers the client's hello
  int gotejaMs = 0;             // the answer goes out a byte (over TLS a record) every gotejaMs
  bool gotejaHandshake = false; // so does its side of the handshake (a byte every gotejaMs)
};

// A peer that reads the request and sends this answer, then closes.
inline Roteiro Responde(std::string resposta) {
  Roteiro r;
  r.resposta = std::move(resposta);
  return r;
}

class Servidor {
 public:
  explicit Servidor(Roteiro r) : r_(std::move(r)) {
    escuta_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!r_.lePedido) {
      int pequeno = 16384;  // a peer that stops reading fills up soon
      setsockopt(escuta_, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(escuta_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(escuta_, 4);
    socklen_t n = sizeof a;
    getsockname(escuta_, reinterpret_cast<sockaddr *>(&a), &n);
    porta_ = ntohs(a.sin_port);
    if (pipe2(parar_, O_CLOEXEC) != 0) parar_[0] = parar_[1] = -1;
    thread_ = std::thread([this] { roda(); });
  }
  ~Servidor() {
    if (write(parar_[1], "x", 1) < 0) {}
    thread_.join();
    close(escuta_);
    close(parar_[0]);
    close(parar_[1]);
  }
  unsigned short porta() const { return porta_; }
  // The request bytes the peer read (complete once the exchange is over).
  std::string pedido() {
    std::lock_guard<std::mutex> l(m_);
    return pedido_;
  }
  bool handshakeOk() const { return handshakeOk_; }

 private:
  // Waits for the socket or the stop pipe; false when stopped.
  bool espera(int fd, short eventos) {
    pollfd p[2] = {{fd, eventos, 0}, {parar_[0], POLLIN, 0}};
    while (poll(p, 2, 20000) < 0) {}
    return p[1].revents == 0 && p[0].revents != 0;
  }
  // A trickling peer's pause between bytes; false when the peer is stopped meanwhile.
  bool pausa() {
    pollfd p = {parar_[0], POLLIN, 0};
    return poll(&p, 1, r_.gotejaMs) == 0;
  }
  static int envia_cb(void *ctx, const unsigned char *b, size_t n) {
    auto *self = static_cast<Servidor *>(ctx);
    const bool goteja = self->r_.gotejaHandshake && !self->handshakeOk_;
    ssize_t w = send(self->fd_, b, goteja ? 1 : n, MSG_NOSIGNAL);
    if (w > 0 && goteja && !self->pausa()) return MBEDTLS_ERR_NET_SEND_FAILED;
    return w < 0 ? MBEDTLS_ERR_NET_SEND_FAILED : static_cast<int>(w);
  }
  static int recebe_cb(void *ctx, unsigned char *b, size_t n) {
    auto *self = static_cast<Servidor *>(ctx);
    if (!self->espera(self->fd_, POLLIN)) return MBEDTLS_ERR_NET_RECV_FAILED;
    ssize_t r = recv(self->fd_, b, n, 0);
    return r < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : static_cast<int>(r);
  }
  int le(char *b, size_t n) {
    if (r_.tls) {
      int rc;
      do rc = mbedtls_ssl_read(&ssl_, reinterpret_cast<unsigned char *>(b), n);
      while (rc == MBEDTLS_ERR_SSL_WANT_READ);
      return rc;
    }
    if (!espera(fd_, POLLIN)) return -1;
    return static_cast<int>(recv(fd_, b, n, 0));
  }
  void escreve(const std::string &s) {
    const size_t passo = r_.gotejaMs > 0 ? 1 : s.size();
    for (size_t feito = 0; feito < s.size();) {
      const size_t n = std::min(passo, s.size() - feito);
      int w = r_.tls ? mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char *>(s.data() + feito), n)
                     : static_cast<int>(send(fd_, s.data() + feito, n, MSG_NOSIGNAL));
      if (w <= 0) return;
      feito += static_cast<size_t>(w);
      if (r_.gotejaMs > 0 && !pausa()) return;
    }
  }
  void le_pedido() {
    std::string tudo;
    char b[65536];
    size_t fim = std::string::npos;
    long long tamanho = 0;
    for (;;) {
      if (fim == std::string::npos) {
        fim = tudo.find("\r\n\r\n");
        if (fim != std::string::npos) {
          fim += 4;
          size_t p = tudo.find("Content-Length: ");
          if (p != std::string::npos && p < fim) tamanho = atoll(tudo.c_str() + p + 16);
        }
      }
      if (fim != std::string::npos && tudo.size() >= fim + static_cast<size_t>(tamanho)) break;
      int n = le(b, sizeof b);
      if (n <= 0) break;
      tudo.append(b, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> l(m_);
    pedido_ = tudo;
  }
  void roda() {
    if (!espera(escuta_, POLLIN)) return;
    fd_ = accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return;
    bool ok = true;
    if (r_.tls) iniciaTls();
    if (r_.tls) ok = !r_.semHandshake && handshake();
    if (ok && r_.lePedido) le_pedido();
    if (ok && !r_.silencioso && r_.lePedido) escreve(r_.resposta);
    if (!ok || r_.silencioso || !r_.lePedido) espera(parar_[0], POLLIN);
    if (r_.tls) liberaTls();
    close(fd_);
  }
  void iniciaTls() {
    mbedtls_ssl_init(&ssl_);
    mbedtls_ssl_config_init(&conf_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_entropy_init(&entropia_);
    mbedtls_x509_crt_init(&crt_);
    mbedtls_pk_init(&pk_);
  }
  bool handshake() {
    if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropia_, nullptr, 0) != 0) return false;
    if (mbedtls_x509_crt_parse(&crt_, reinterpret_cast<const unsigned char *>(r_.certificado.c_str()),
                               r_.certificado.size() + 1) != 0)
      return false;
    if (mbedtls_pk_parse_key(&pk_, reinterpret_cast<const unsigned char *>(r_.chave.c_str()),
                             r_.chave.size() + 1, nullptr, 0) != 0)
      return false;
    mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
    mbedtls_ssl_conf_min_version(&conf_, 3, 1);
    if (r_.versaoMaxima) mbedtls_ssl_conf_max_version(&conf_, 3, r_.versaoMaxima);
    mbedtls_ssl_conf_own_cert(&conf_, &crt_, &pk_);
    mbedtls_ssl_setup(&ssl_, &conf_);
    mbedtls_ssl_set_bio(&ssl_, this, envia_cb, recebe_cb, nullptr);
    int rc;
    do rc = mbedtls_ssl_handshake(&ssl_);
    while (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE);
    handshakeOk_ = rc == 0;
    return rc == 0;
  }
  void liberaTls() {
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&conf_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropia_);
    mbedtls_x509_crt_free(&crt_);
    mbedtls_pk_free(&pk_);
  }

  Roteiro r_;
  int escuta_ = -1, fd_ = -1;
  int parar_[2] = {-1, -1};
  unsigned short porta_ = 0;
  std::mutex m_;
  std::string pedido_;
  std::atomic<bool> handshakeOk_{false};
  std::thread thread_;
  mbedtls_ssl_context ssl_;
  mbedtls_ssl_config conf_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_entropy_context entropia_;
  mbedtls_x509_crt crt_;
  mbedtls_pk_context pk_;
};

// A connection over a socket, closed at the end.
struct Conexao {
  std::unique_ptr<WS_CONEXAO> c{new WS_CONEXAO};
  Conexao(int socket, int timeout) { WS_ConexaoInicia(c.get(), socket, timeout); }
  ~Conexao() { WS_ConexaoFecha(c.get()); }
  WS_CONEXAO *operator->() { return c.get(); }
  WS_CONEXAO *get() { return c.get(); }
};

// A client connection to the peer on loopback.
struct Cliente : Conexao {
  Cliente(unsigned short porta, int timeout)
      : Conexao(TCP_ConnectEx("127.0.0.1", porta, 5), timeout) {}
};

// A test CA and a certificate it signs for one DNS name (and 127.0.0.1).
inline TC_PAR Assinado(const TC_PAR &ac, const char *dns, int diasInicio = -1, int diasFim = 30) {
  const char *nomes[] = {dns};
  const uint32_t ip[] = {0x7F000001};
  TC_PEDIDO p = {dns, nomes, 1, ip, 1, diasInicio, diasFim, TC_CHAVE_EC};
  TC_PAR saida;
  if (TC_CriaCertificado(&ac, &p, &saida) != 0) saida.certificado[0] = saida.chave[0] = '\0';
  return saida;
}

}  // namespace ws_teste
