// Test support of the executor: a loopback HTTP server over the library's own server side
// (keep-alive, any number of connections, TLS with a test certificate), answering each request
// with a function of it, and a fake proxy (absolute-URL requests answered itself, CONNECT
// tunnels relayed or refused).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morvo_test_files.h"
#include "tcp_lib.h"
#include "testcert.h"
#include "ws_certificado.h"
#include "ws_conexao.h"
#include "ws_http.h"
#include "ws_servidor.h"
#include "ws_teste_apoio.h"
#include "ws_tls.h"

namespace ws_teste {

inline unsigned short PortaDe(int socket) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(socket, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}

// A test CA, a "localhost" certificate it signs, both on disk and loaded.
struct PkiLocal {
  morvo_test::ScratchRoot raiz{false};
  TC_PAR ac, localhost;
  WS_CERTIFICADO *confiavel = nullptr;
  WS_CHAVE_PROPRIA *propria = nullptr;
  PkiLocal() {
    TC_CriaAc("Morvo Test CA", TC_CHAVE_EC, &ac);
    localhost = Assinado(ac, "localhost");
    TC_Grava((raiz / "ac.pem").c_str(), ac.certificado);
    TC_Grava((raiz / "srv.pem").c_str(), localhost.certificado);
    TC_Grava((raiz / "srv.key").c_str(), localhost.chave);
    WS_CarregaConfiavel((raiz / "ac.pem").c_str(), &confiavel);
    WS_CarregaPropria((raiz / "srv.pem").c_str(), (raiz / "srv.key").c_str(), nullptr, 1, &propria);
  }
  ~PkiLocal() {
    WS_LiberaConfiavel(confiavel);
    WS_LiberaPropria(propria);
  }
};

inline PkiLocal &Pki() {
  static PkiLocal p;
  return p;
}

// One request as the server read it.
struct Recebido {
  int metodo;
  std::string caminho, consulta, cabecalho, corpo;
};

using Atende = std::function<std::string(const Recebido &)>;

inline std::string Http(int status, const std::string &corpo, const std::string &extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(corpo.size()) + "\r\n" + extra + "\r\n" + corpo;
}

class ServidorHttp {
 public:
  // With `fechaAposResponder` the server closes each connection after its first answer without
  // saying so (a keep-alive answer), as a host does when its idle time-out ends a kept one.
  explicit ServidorHttp(Atende responde, bool tls = false, bool fechaAposResponder = false)
      : responde_(std::move(responde)), tls_(tls), fechaAposResponder_(fechaAposResponder) {
    escuta_ = WS_Escuta("127.0.0.1", 0);
    porta_ = PortaDe(escuta_);
    aceita_ = std::thread([this] { aceita(); });
  }
  ~ServidorHttp() {
    parar_ = true;
    aceita_.join();
    for (std::thread &t : conexoes_) t.join();
    TCP_Disconnect(escuta_);
  }
  unsigned short porta() const { return porta_; }
  std::string url(const std::string &caminho = "") const {
    return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(porta_) +
           caminho;
  }
  int conexoes() const { return aceitas_; }
  // Connections this side has closed.
  int fechadas() const { return fechadas_; }
  std::vector<Recebido> pedidos() {
    std::lock_guard<std::mutex> l(m_);
    return pedidos_;
  }

 private:
  void aceita() {
    while (!parar_) {
      int s = -1;
      if (WS_AguardaConexao(escuta_, 1, &s) != 0) continue;
      ++aceitas_;
      conexoes_.emplace_back([this, s] { atende(s); });
    }
  }
  void atende(int s) {
    {
      Conexao c(s, 5);
      conversa(c);
    }
    ++fechadas_;
  }
  void conversa(Conexao &c) {
    if (tls_) {
      WS_CREDENCIAIS credenciais{Pki().propria, nullptr};
      if (WS_TlsInicia(c.get(), 5, 1, &credenciais, nullptr, nullptr, nullptr, nullptr) != 0) return;
    }
    while (!parar_ && WS_HttpLeRequisicao(c.get()) == 0) {
      const WS_CABECALHO &h = c->cabecalho;
      Recebido r{h.metodo, h.caminho, h.consulta,
                 std::string(h.texto.dados ? h.texto.dados : "", h.texto.tamanho),
                 std::string(c->resposta.dados ? c->resposta.dados : "", c->resposta.tamanho)};
      {
        std::lock_guard<std::mutex> l(m_);
        pedidos_.push_back(r);
      }
      const std::string resposta = responde_(r);
      if (WS_Envia(c.get(), resposta.data(), resposta.size()) != 0) break;
      if (fechaAposResponder_ || resposta.find("Connection: close") != std::string::npos ||
          resposta.find("Content-Length") == std::string::npos)
        break;
    }
  }

  Atende responde_;
  bool tls_;
  bool fechaAposResponder_;
  int escuta_ = -1;
  unsigned short porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> aceitas_{0};
  std::atomic<int> fechadas_{0};
  std::thread aceita_;
  std::vector<std::thread> conexoes_;
  std::mutex m_;
  std::vector<Recebido> pedidos_;
};

// The fake proxy: answers absolute-URL requests with "proxy", opens CONNECT tunnels to
// 127.0.0.1 when `recusa` is 0, else answers with that status.
class Proxy {
 public:
  explicit Proxy(int recusa = 0, unsigned short porta = 0) : recusa_(recusa) {
    escuta_ = WS_Escuta("127.0.0.1", porta);
    if (escuta_ >= 0) {
      porta_ = PortaDe(escuta_);
      t_ = std::thread([this] { roda(); });
    }
  }
  ~Proxy() {
    parar_ = true;
    if (t_.joinable()) t_.join();
    if (escuta_ >= 0) TCP_Disconnect(escuta_);
  }
  bool ativo() const { return escuta_ >= 0; }
  unsigned short porta() const { return porta_; }
  // The header of every request the proxy read, in order.
  std::vector<std::string> cabecalhos() {
    std::lock_guard<std::mutex> l(m_);
    return cabecalhos_;
  }

 private:
  static void envia(int fd, const std::string &s) {
    if (send(fd, s.data(), s.size(), MSG_NOSIGNAL) < 0) {}
  }
  // Copies bytes both ways until either side closes.
  static void encaminha(int a, int b) {
    char buf[16384];
    for (;;) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 5000) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        envia(p[1 - i].fd, std::string(buf, static_cast<size_t>(n)));
      }
    }
  }
  void roda() {
    while (!parar_) {
      int s = -1;
      if (WS_AguardaConexao(escuta_, 1, &s) != 0) continue;
      std::string cabecalho;
      char c;
      while (cabecalho.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1)
        cabecalho += c;
      {
        std::lock_guard<std::mutex> l(m_);
        cabecalhos_.push_back(cabecalho);
      }
      if (cabecalho.rfind("CONNECT ", 0) != 0) {
        size_t p = cabecalho.find("Content-Length: ");
        size_t n = p == std::string::npos ? 0 : std::stoul(cabecalho.substr(p + 16));
        for (size_t i = 0; i < n && recv(s, &c, 1, 0) == 1; ++i) {}
        envia(s, Http(200, "proxy"));
      } else if (recusa_ != 0) {
        envia(s, Http(recusa_, ""));
      } else {
        const size_t doisPontos = cabecalho.find(':');
        const auto porta = static_cast<unsigned short>(std::stoi(cabecalho.substr(doisPontos + 1)));
        int destino = TCP_ConnectEx("127.0.0.1", porta, 5);
        envia(s, "HTTP/1.1 200 Connection established\r\n\r\n");
        if (destino >= 0) encaminha(s, destino);
        TCP_Disconnect(destino);
      }
      TCP_Disconnect(s);
    }
  }

  int recusa_;
  int escuta_ = -1;
  unsigned short porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread t_;
  std::mutex m_;
  std::vector<std::string> cabecalhos_;
};

}  // namespace ws_teste
