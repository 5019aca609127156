// The manager under a 1,024-descriptor limit with more idle connections than that: the PDVs are
// not locked out. The listener stays open, a new PDV is refused at once instead of left waiting,
// the operator is told why, and the next purchase after the idle connections go is approved.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "e2e_ambiente.h"

namespace {

// The inode of the socket listening on the loopback-or-any TCP port, from /proc/net/tcp; 0
// when none listens.
unsigned long InodeEscuta(int porta) {
  std::ifstream tcp("/proc/net/tcp");
  std::string linha;
  std::getline(tcp, linha);  // headings
  while (std::getline(tcp, linha)) {
    std::istringstream campos(linha);
    std::string sl, local, remoto, estado, filas, timer, retrans, uid, timeout;
    unsigned long inode = 0;
    campos >> sl >> local >> remoto >> estado >> filas >> timer >> retrans >> uid >> timeout >>
        inode;
    size_t doispontos = local.find(':');
    if (doispontos == std::string::npos || estado != "0A") continue;  // 0A: listening
    if (std::stoi(local.substr(doispontos + 1), nullptr, 16) == porta) return inode;
  }
  return 0;
}

size_t DescritoresAbertos(pid_t pid) {
  return morvo_test::List("/proc/" + std::to_string(pid) + "/fd").size();
}

// Whether the manager refused the connection: it reset it (the first read says so, later
// ones read the end) instead of keeping it open.
bool Recusada(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

int ConectaOciosa(int porta) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

TEST(E2eDescritores, IdleConnectionsBeyondTheLimitLockNoPdvOut) {
  constexpr int kOciosas = 1100;
  struct rlimit proprio;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &proprio), 0);
  if (proprio.rlim_cur < 2048 && proprio.rlim_max >= 2048) {
    proprio.rlim_cur = proprio.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &proprio), 0);
  }
  ASSERT_GE(proprio.rlim_cur, 2048u) << "this test opens 1,100 connections of its own";

  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  const struct rlimit limite = {1024, 1024};
  ASSERT_EQ(prlimit(a.tilbex.pid, RLIMIT_NOFILE, &limite, nullptr), 0);
  const unsigned long escuta = InodeEscuta(a.porta);
  ASSERT_NE(escuta, 0u);
  const std::string compra = e2e::Compra(265);
  {
    // The merchant's first request waits for its table load: out of the way first.
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_EQ(pdv.Troca(compra, 30000).rc, 0) << a.SaidaTilbex();
  }

  std::vector<int> ociosas;
  for (int i = 0; i < kOciosas; ++i) {
    int fd = ConectaOciosa(a.porta);
    ASSERT_GE(fd, 0) << i;
    ociosas.push_back(fd);
  }

  // A purchase on a new connection is refused at once: the connection is reset, not kept.
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_TRUE(pdv.conectado());
    e2e::Resposta r = pdv.Troca(compra, 20000);
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.rc, 110) << "the refused PDV was left waiting";
  }
  EXPECT_GE(a.EsperaMensagem("Erro no accept (Tilbex)", 5000), 0);
  EXPECT_GE(a.EsperaMensagem("Sem descritores livres no processo (erro 24): conexao de 127.0.0.1 "
                             "encerrada",
                             5000),
            0);
  EXPECT_EQ(InodeEscuta(a.porta), escuta) << "the listener was closed\n" << a.SaidaTilbex();
  // Every idle connection was taken or refused before the PDV's, which came after them all.
  int recusadas = 0;
  for (int fd : ociosas) recusadas += Recusada(fd) ? 1 : 0;
  ASSERT_GE(recusadas, 2) << "the limit was not reached";

  for (int fd : ociosas) close(fd);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return DescritoresAbertos(a.tilbex.pid) < 200; },
                                    10000))
      << DescritoresAbertos(a.tilbex.pid);
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
    e2e::Resposta r = pdv.Troca(compra, 5000);
    ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
    EXPECT_EQ(r.Item('D'), "APROVADA");
  }
  EXPECT_GE(a.EsperaMensagem("Recepcao re-estabelecida", 5000), 0);
  EXPECT_EQ(InodeEscuta(a.porta), escuta);

  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
  int registros = 0;
  for (const auto &x : a.Audit())
    if (x.dados.find("Resultado do ACCEPT 24 \n") != std::string::npos) ++registros;
  // One record for a run of refusals, not one per refused connection. A descriptor another
  // thread gives back for a moment lets the listener take a connection in the middle, which
  // ends the run, so a busy manager may make a second one.
  std::string mensagens;
  for (const auto &m : a.MensagensOperador()) mensagens += m + "\n";
  EXPECT_GE(registros, 1) << mensagens;
  EXPECT_LT(registros, recusadas) << mensagens;
}

}  // namespace
