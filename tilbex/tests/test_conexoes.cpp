// The PDV connection registry over real loopback connections.
#include "conexoes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "morvo_test_time.h"
#include "quadro_pdv.h"
#include "soquete.h"

namespace {

uint16_t PortaDe(int s) {
  struct sockaddr_in a;
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}

int Conecta(uint16_t porta) {
  int c = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(c);
    return -1;
  }
  return c;
}

// Bytes readable on `s` within `ms` milliseconds (reads until the peer is quiet).
std::string LeDisponivel(int s, int ms) {
  std::string r;
  for (;;) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return r;
    char b[4096];
    ssize_t n = recv(s, b, sizeof b, 0);
    if (n <= 0) return r;
    r.append(b, static_cast<size_t>(n));
  }
}

class Conexoes : public ::testing::Test {
 protected:
  void SetUp() override {
    char erro[TLX_TAM_TEXTO_SOCKET];
    escuta_ = CriaSocketEscuta(0, erro, sizeof erro);
    ASSERT_GE(escuta_, 0) << erro;
  }
  void TearDown() override {
    for (int c : clientes_) close(c);
    FechaSocket(escuta_);
  }
  // A new accepted connection: server side returned, client side kept.
  int Aceita(int *cliente) {
    *cliente = Conecta(PortaDe(escuta_));
    clientes_.push_back(*cliente);
    char texto[TLX_TAM_TEXTO_SOCKET];
    uint32_t ip;
    return AceitaConexao(escuta_, texto, sizeof texto, &ip);
  }
  int escuta_ = -1;
  std::vector<int> clientes_;
};

TEST_F(Conexoes, LateReplyForAClosedConnectionReachesNobodyOnAReusedDescriptor) {
  int c1;
  int s = Aceita(&c1);
  ASSERT_GE(s, 0);
  ASSERT_EQ(RegistraConexaoPdv(s, 1), 0);
  EXPECT_EQ(RegistraConexaoPdv(s, 7), EEXIST);
  EXPECT_EQ(EnviaConexaoPdv(s, 1, "um", 2), 2);
  EXPECT_EQ(LeDisponivel(c1, 200), "um");
  // The next PDV connects while the first connection still stands (so its client socket does
  // not take the number); it is accepted once the first is closed.
  int c2 = Conecta(PortaDe(escuta_));
  clientes_.push_back(c2);
  EXPECT_EQ(FechaConexaoPdv(s, 1), 0);
  EXPECT_EQ(FechaConexaoPdv(s, 1), ENOENT);  // closed once only

  char texto[TLX_TAM_TEXTO_SOCKET];
  uint32_t ip;
  int s2 = AceitaConexao(escuta_, texto, sizeof texto, &ip);
  ASSERT_EQ(s2, s) << "the system did not reuse the descriptor; the case is not exercised";
  ASSERT_EQ(RegistraConexaoPdv(s2, 2), 0);
  EXPECT_EQ(EnviaConexaoPdv(s, 1, "tarde", 5), 0);  // the old sequence matches nothing
  EXPECT_EQ(ConexaoPdvViva(s, 1), 0);
  EXPECT_EQ(EnviaConexaoPdv(s, 2, "novo", 4), 4);
  EXPECT_EQ(LeDisponivel(c2, 200), "novo");
  EXPECT_EQ(FechaConexaoPdv(s2, 2), 0);
}

TEST_F(Conexoes, CloseFromAnotherThreadStopsSendsAndWakesTheOwnersReceive) {
  int c;
  int s = Aceita(&c);
  ASSERT_GE(s, 0);
  ASSERT_EQ(RegistraConexaoPdv(s, 10), 0);
  std::atomic<int> recebido{99};
  std::thread dono([&] {
    char b[2];
    recebido = RecebeSocket(s, b, 2, 0);  // blocks: the client sends nothing
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(EncerraConexaoPdv(s, 11), ENOENT);  // another sequence: not this connection
  EXPECT_EQ(ConexaoPdvViva(s, 10), 1);
  EXPECT_EQ(EncerraConexaoPdv(s, 10), 0);
  dono.join();
  EXPECT_EQ(recebido.load(), TLX_SOCKET_FECHADO);
  EXPECT_EQ(ConexaoPdvViva(s, 10), 0);
  EXPECT_EQ(EnviaConexaoPdv(s, 10, "x", 1), 0);
  EXPECT_EQ(QuantidadeConexoesPdv(), 1);  // still the owner's to close
  EXPECT_EQ(FechaConexaoPdv(s, 10), 0);
  EXPECT_EQ(QuantidadeConexoesPdv(), 0);
}

TEST_F(Conexoes, OwnerClosesOnlyAfterTheSenderHoldingTheConnectionIsDone) {
  int c;
  int s = Aceita(&c);
  ASSERT_GE(s, 0);
  ASSERT_EQ(RegistraConexaoPdv(s, 3), 0);
  EnvioConexao *envio = nullptr;
  ASSERT_EQ(AbreEnvioConexao(s, 3, &envio), 0);
  std::atomic<bool> fechou{false};
  std::thread dono([&] {
    FechaConexaoPdv(s, 3);
    fechou = true;
  });
  // The owner has shut the connection down (it is no longer listed) and waits for the sender.
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return ConexaoPdvViva(s, 3) == 0; }, 10000));
  EXPECT_FALSE(fechou.load());
  // The piece no longer goes out.
  EXPECT_EQ(EnviaPedacoConexao(envio, "x", 1), 0);
  FechaEnvioConexao(envio);
  dono.join();
  EXPECT_TRUE(fechou.load());
  EXPECT_EQ(AbreEnvioConexao(s, 3, &envio), ENOTCONN);
  EXPECT_EQ(envio, nullptr);
}

TEST_F(Conexoes, RepliesOfEightThreadsInPiecesNeverInterleave) {
  int c;
  int s = Aceita(&c);
  ASSERT_GE(s, 0);
  ASSERT_EQ(RegistraConexaoPdv(s, 5), 0);
  constexpr int kThreads = 8, kRespostas = 40, kTamanho = 1000, kPedaco = 100;
  std::string recebido;
  std::thread leitor([&] {
    size_t esperado = static_cast<size_t>(kThreads) * kRespostas * kTamanho;
    while (recebido.size() < esperado) {
      struct pollfd p = {c, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char b[8192];
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) break;
      recebido.append(b, static_cast<size_t>(n));
    }
  });
  std::vector<std::thread> emissores;
  for (int t = 0; t < kThreads; t++) {
    emissores.emplace_back([&, t] {
      std::string resposta(kTamanho, static_cast<char>('A' + t));
      for (int i = 0; i < kRespostas; i++) {
        EnvioConexao *envio = nullptr;
        ASSERT_EQ(AbreEnvioConexao(s, 5, &envio), 0);
        for (int p = 0; p < kTamanho; p += kPedaco) {
          ASSERT_EQ(EnviaPedacoConexao(envio, resposta.data() + p, kPedaco), kPedaco);
          if (p == kPedaco) std::this_thread::yield();  // invite another sender in
        }
        FechaEnvioConexao(envio);
      }
    });
  }
  for (auto &e : emissores) e.join();
  leitor.join();
  ASSERT_EQ(recebido.size(), static_cast<size_t>(kThreads) * kRespostas * kTamanho);
  std::vector<int> por_thread(kThreads, 0);
  for (size_t i = 0; i < recebido.size(); i += kTamanho) {
    char x = recebido[i];
    ASSERT_GE(x, 'A');
    ASSERT_LT(x, 'A' + kThreads);
    ASSERT_EQ(recebido.substr(i, kTamanho), std::string(kTamanho, x)) << "at " << i;
    por_thread[x - 'A']++;
  }
  for (int n : por_thread) EXPECT_EQ(n, kRespostas);
  EXPECT_EQ(FechaConexaoPdv(s, 5), 0);
}

// The receive thread's sends: what goes at once, never a wait for another sender or for room;
// a keep-alive's echo that cannot go is left, whole or in part, for a sender that may wait.
TEST_F(Conexoes, SendWithoutWaitingTakesWhatGoesAtOnce) {
  int c;
  int s = Aceita(&c);
  ASSERT_GE(s, 0);
  int pequeno = 4096;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &pequeno, sizeof pequeno);
  setsockopt(c, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
  ASSERT_EQ(RegistraConexaoPdv(s, 4), 0);
  EXPECT_EQ(EnviaConexaoPdvSemEspera(s, 4, "ab", 2), 2);
  EXPECT_EQ(LeDisponivel(c, 200), "ab");
  EXPECT_EQ(EnviaConexaoPdvSemEspera(s, 5, "ab", 2), -1);  // another sequence: not this one

  // Another send is open: nothing goes, and the echo is left whole.
  EnvioConexao *envio = nullptr;
  ASSERT_EQ(AbreEnvioConexao(s, 4, &envio), 0);
  EXPECT_EQ(EnviaConexaoPdvSemEspera(s, 4, "ab", 2), 0);
  EXPECT_EQ(EnviaEcoKeepAliveSemEsperaPdv(s, 4), 2);
  FechaEnvioConexao(envio);

  // The peer reads nothing: each send takes a part, until the socket takes nothing more.
  const std::string grande(256 * 1024, 'g');
  const int tamanho = static_cast<int>(grande.size());
  int foram = EnviaConexaoPdvSemEspera(s, 4, grande.data(), tamanho);
  EXPECT_GT(foram, 0);
  EXPECT_LT(foram, tamanho);
  int r = foram;
  for (int i = 0; i < 1000 && r > 0; i++) {
    r = EnviaConexaoPdvSemEspera(s, 4, grande.data(), tamanho);
    if (r > 0) foram += r;
  }
  ASSERT_EQ(r, 0);
  EXPECT_EQ(EnviaEcoKeepAliveSemEsperaPdv(s, 4), 2);
  // The rest of the echo goes once the peer reads, behind what was sent.
  std::string lido;
  std::thread leitor([&] { lido = LeDisponivel(c, 500); });
  EXPECT_EQ(EnviaRestoEcoKeepAlivePdv(s, 4, 2), 2);
  leitor.join();
  EXPECT_EQ(lido, std::string(static_cast<size_t>(foram), 'g') + std::string(2, '\0'));

  // A reset connection: the send fails, and an echo has nobody left to answer.
  struct linger l = {1, 0};
  setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(c);
  clientes_.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(EnviaConexaoPdvSemEspera(s, 4, "ab", 2), -1);
  EXPECT_EQ(EnviaEcoKeepAliveSemEsperaPdv(s, 4), 0);
  EXPECT_EQ(FechaConexaoPdv(s, 4), 0);
}

TEST(ConexoesSequencia, NeverZeroAndDistinct) {
  uint16_t a = ProximaSequenciaConexao();
  uint16_t b = ProximaSequenciaConexao();
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  for (int i = 0; i < 70000; i++) ASSERT_NE(ProximaSequenciaConexao(), 0);
}

TEST(ConexoesDespacho, WithoutDispatcherTheMessageIsNotServed) {
  static int chamadas = 0;
  RecepcaoPdv r = {};
  r.socket = 5;
  DefineDespachoPdv(nullptr);
  EXPECT_EQ(EntregaMensagemPdv(r), 0);
  DefineDespachoPdv([](RecepcaoPdv x) { chamadas += x.socket; });
  EXPECT_EQ(EntregaMensagemPdv(r), 1);
  EXPECT_EQ(chamadas, 5);
  DefineDespachoPdv(nullptr);
}

}  // namespace
