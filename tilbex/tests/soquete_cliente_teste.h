// The PDV's side of a loopback link for the link tests: a scratch product root, the manager's
// listening port, a client connection to it, whole messages sent and read back with a deadline,
// a wait on a condition, what the server side has not read yet, and a process left without a
// free descriptor.
#ifndef TILBEX_TESTS_SOQUETE_CLIENTE_TESTE_H
#define TILBEX_TESTS_SOQUETE_CLIENTE_TESTE_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soquete.h"

namespace soquete_teste {

// A fresh MORVO_DIR from the mkdtemp template, with its config/, audit/ and tmp/.
inline std::string CriaRaizMorvo(const char *modelo) {
  std::string nome = modelo;
  std::string raiz = mkdtemp(&nome[0]);
  setenv("MORVO_DIR", raiz.c_str(), 1);
  for (const char *d : {"/config", "/audit", "/tmp"}) std::filesystem::create_directories(raiz + d);
  return raiz;
}

// True as soon as the condition holds, polling every 5 ms for at most ms.
inline bool Espera(const std::function<bool()> &condicao, int ms = 5000) {
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condicao();
}

// The manager's listening socket on a port the system picks; the port in *porta.
inline void EscutaPortaLivre(int *escuta, uint16_t *porta) {
  char erro[TLX_TAM_TEXTO_SOCKET];
  *escuta = CriaSocketEscuta(0, erro, sizeof erro);
  ASSERT_GE(*escuta, 0) << erro;
  struct sockaddr_in a;
  socklen_t n = sizeof a;
  getsockname(*escuta, reinterpret_cast<sockaddr *>(&a), &n);
  *porta = ntohs(a.sin_port);
}

// A client connection to the loopback port, on the socket given or a new one.
inline int ConectaLoopback(uint16_t porta, int c = -1) {
  if (c < 0) c = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  return c;
}

// Exactly n bytes from the client socket within ms; fewer when it closed or timed out.
inline std::string Le(int c, size_t n, int ms = 5000) {
  std::string r;
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (r.size() < n) {
    int resta = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     fim - std::chrono::steady_clock::now())
                                     .count());
    if (resta <= 0) break;
    struct pollfd p = {c, POLLIN, 0};
    if (poll(&p, 1, resta) <= 0) break;
    char b[4096];
    ssize_t k = recv(c, b, std::min(sizeof b, n - r.size()), 0);
    if (k <= 0) break;
    r.append(b, static_cast<size_t>(k));
  }
  return r;
}

// True when the server closed the client's connection within ms.
inline bool Fechada(int c, int ms = 5000) {
  struct pollfd p = {c, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char b[16];
  return recv(c, b, sizeof b, MSG_DONTWAIT) <= 0;
}

// The bytes the client sent that the server's side of its loopback connection has not read
// yet (that socket's receive queue in /proc/net/tcp); -1 when that side is not found. A test
// that must act once the server took what it sent waits for 0 here.
inline long NaoLidosPeloServidor(int c) {
  struct sockaddr_in proprio = {}, par = {};
  socklen_t n = sizeof proprio;
  if (getsockname(c, reinterpret_cast<sockaddr *>(&proprio), &n) != 0) return -1;
  n = sizeof par;
  if (getpeername(c, reinterpret_cast<sockaddr *>(&par), &n) != 0) return -1;
  // The server's side has the client's peer as its own address and the client as its peer.
  char enderecos[40];
  snprintf(enderecos, sizeof enderecos, "%08X:%04X %08X:%04X", par.sin_addr.s_addr,
           ntohs(par.sin_port), proprio.sin_addr.s_addr, ntohs(proprio.sin_port));
  std::ifstream tabela("/proc/net/tcp");
  std::string linha;
  while (std::getline(tabela, linha)) {
    std::istringstream campos(linha);
    std::string numero, local, remoto, estado, filas;
    if (!(campos >> numero >> local >> remoto >> estado >> filas)) continue;
    const size_t dois = filas.find(':');
    if (local + " " + remoto != enderecos || dois == std::string::npos) continue;
    return strtol(filas.c_str() + dois + 1, nullptr, 16);
  }
  return -1;
}

// The body behind its length word, low byte first (the plain PDV framing).
inline std::string MensagemPlana(const std::string &corpo) {
  std::string m(2, '\0');
  m[0] = static_cast<char>(corpo.size() & 0xFF);
  m[1] = static_cast<char>(corpo.size() >> 8);
  return m + corpo;
}

inline void Envia(int c, const std::string &bytes) {
  ASSERT_EQ(send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// While it lives the process has no descriptor left: the soft open-file limit is lowered to a
// little above the highest descriptor open and every number below it is taken (opens of
// /dev/null). Libera gives some back; the end gives all back and restores the limit. No
// SCOPED_TRACE while it lives: the undefined-behaviour sanitizer checks the type of a gtest
// message through a pipe of its own, and without one it reports a false error.
class SemDescritores {
 public:
  SemDescritores() {
    getrlimit(RLIMIT_NOFILE, &anterior_);
    int maior = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
      maior = std::max(maior, std::stoi(e.path().filename().string()));
    struct rlimit baixo = anterior_;
    baixo.rlim_cur = static_cast<rlim_t>(maior) + 8;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &baixo), 0);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) tomados_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~SemDescritores() {
    Libera(tomados_.size());
    setrlimit(RLIMIT_NOFILE, &anterior_);
  }
  SemDescritores(const SemDescritores &) = delete;
  SemDescritores &operator=(const SemDescritores &) = delete;

  void Libera(size_t quantos) {
    for (; quantos > 0 && !tomados_.empty(); --quantos) {
      close(tomados_.back());
      tomados_.pop_back();
    }
  }
  // Takes one more (the one a test just made free): whether there was one.
  bool Toma() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) tomados_.push_back(fd);
    return fd >= 0;
  }

 private:
  struct rlimit anterior_;
  std::vector<int> tomados_;
};

}  // namespace soquete_teste

#endif  // TILBEX_TESTS_SOQUETE_CLIENTE_TESTE_H
