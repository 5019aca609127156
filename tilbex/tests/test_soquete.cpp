// Tilbex's socket layer over real loopback connections.
// ctest: run serial (deadlines and wake-up delays are measured)
#include "soquete.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A connected pair over loopback TCP: `servidor` from AceitaConexao, `cliente` plain.
struct Par {
  int escuta = -1;
  int servidor = -1;
  int cliente = -1;
  char texto[TLX_TAM_TEXTO_SOCKET] = {};
  uint32_t endereco = 1;
  ~Par() {
    for (int s : {escuta, servidor, cliente}) {
      if (s >= 0) close(s);
    }
  }
};

uint16_t PortaDe(int s) {
  struct sockaddr_in a;
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

void Conecta(Par& p, int buffer = 0) {
  char erro[TLX_TAM_TEXTO_SOCKET];
  p.escuta = CriaSocketEscuta(0, erro, sizeof erro);
  ASSERT_GE(p.escuta, 0) << erro;
  EXPECT_STREQ(erro, "");
  p.cliente = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(p.cliente, 0);
  if (buffer > 0) {
    setsockopt(p.cliente, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(p.cliente, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  }
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(PortaDe(p.escuta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(p.cliente, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  p.servidor = AceitaConexao(p.escuta, p.texto, sizeof p.texto, &p.endereco);
  ASSERT_GE(p.servidor, 0);
  if (buffer > 0) {
    setsockopt(p.servidor, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(p.servidor, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
}

TEST(Soquete, InitialisationAndConversions) {
  char erro[TLX_TAM_TEXTO_SOCKET] = "lixo";
  EXPECT_EQ(InicializaSockets(erro, sizeof erro), 0);
  EXPECT_STREQ(erro, "");
  EXPECT_EQ(FinalizaSockets(), 0);
  EXPECT_EQ(ConverteOrdemPorta(0x1234), 0x3412);
  EXPECT_EQ(ConverteOrdemPorta(4096), htons(4096));
  struct Case {
    const char* texto;
    uint32_t esperado;
  } cases[] = {
      {"255.255.255.255", 0xFFFFFFFFu},
      {"1.2.3.999", 0},
      {"x", 0},
      {"", 0},
      {"1.2.3.4", htonl(0x01020304)},
      {"127.0.0.1", htonl(INADDR_LOOPBACK)},
      {"0.0.0.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ConverteEnderecoIp(c.texto), c.esperado) << c.texto;
  EXPECT_EQ(ConverteEnderecoIp(nullptr), 0u);
}

TEST(Soquete, ListenAcceptAndAddress) {
  testing::internal::CaptureStdout();
  Par p;
  Conecta(p);
  std::string saida = testing::internal::GetCapturedStdout();
  EXPECT_EQ(saida, "SOMAXCONN= 2147483647\n");
  EXPECT_STREQ(p.texto, "127.0.0.1");
  EXPECT_EQ(p.endereco, htonl(INADDR_LOOPBACK));
  struct linger l = {};
  socklen_t n = sizeof l;
  ASSERT_EQ(getsockopt(p.servidor, SOL_SOCKET, SO_LINGER, &l, &n), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);

  // The port is taken: bind fails and says why.
  char erro[TLX_TAM_TEXTO_SOCKET];
  testing::internal::CaptureStdout();
  EXPECT_EQ(CriaSocketEscuta(PortaDe(p.escuta), erro, sizeof erro), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(erro), "Erro n# " + std::to_string(EADDRINUSE));

  // A failed accept: negative, address 0, empty text.
  char texto[TLX_TAM_TEXTO_SOCKET] = "lixo";
  uint32_t endereco = 5;
  EXPECT_LT(AceitaConexao(-1, texto, sizeof texto, &endereco), 0);
  EXPECT_EQ(endereco, 0u);
  EXPECT_STREQ(texto, "");
}

TEST(Soquete, ClosingAcceptedSocketResetsButFechaSocketEndsCleanly) {
  {
    Par p;
    Conecta(p);
    close(p.servidor);  // linger 0 from the accept: a reset
    p.servidor = -1;
    char c;
    errno = 0;
    EXPECT_EQ(recv(p.cliente, &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
  }
  {
    Par p;
    Conecta(p);
    ASSERT_EQ(send(p.servidor, "fim", 3, 0), 3);
    EXPECT_EQ(FechaSocket(p.servidor), 0);  // linger off, shutdown, close: data then EOF
    EXPECT_EQ(fcntl(p.servidor, F_GETFD), -1);
    p.servidor = -1;
    char buf[8];
    EXPECT_EQ(RecebeSocket(p.cliente, buf, 3, 2), 3);
    EXPECT_EQ(recv(p.cliente, buf, 1, 0), 0);
  }
  EXPECT_EQ(FechaSocket(-1), 0);
}

TEST(Soquete, ReceiveExactCountsTimeoutsAndClosedPeers) {
  Par p;
  Conecta(p);
  char buf[64];
  // Pieces that arrive apart are gathered into one count.
  std::thread writer([&] {
    send(p.cliente, "abc", 3, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    send(p.cliente, "defgh", 5, 0);
  });
  EXPECT_EQ(RecebeSocket(p.servidor, buf, 8, 2), 8);
  writer.join();
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");

  // Nothing arrives: -3 after the time-out.
  auto t0 = Clock::now();
  EXPECT_EQ(RecebeSocket(p.servidor, buf, 4, 1), TLX_SOCKET_TEMPO);
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // Time-out 0 waits without limit in the receive.
  t0 = Clock::now();
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send(p.cliente, "tardio", 6, 0);
  });
  EXPECT_EQ(RecebeSocket(p.servidor, buf, 6, 0), 6);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
  late.join();

  // One receive call: what is there.
  send(p.cliente, "xyz", 3, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RecebeSocketParcial(p.servidor, buf, sizeof buf), 3);

  // Without waiting: nothing there is 0, not an end; what is there, up to the count asked.
  EXPECT_EQ(RecebeSocketSemEspera(p.servidor, buf, sizeof buf), 0);
  send(p.cliente, "uvw", 3, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RecebeSocketSemEspera(p.servidor, buf, 2), 2);
  EXPECT_EQ(RecebeSocketSemEspera(p.servidor, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'w');

  // The peer closes in the middle of a message: -1, not the partial count.
  send(p.cliente, "12345", 5, 0);
  close(p.cliente);
  p.cliente = -1;
  EXPECT_EQ(RecebeSocket(p.servidor, buf, 10, 2), TLX_SOCKET_FECHADO);
  EXPECT_EQ(RecebeSocketParcial(p.servidor, buf, sizeof buf), -1);
  EXPECT_EQ(RecebeSocketSemEspera(p.servidor, buf, sizeof buf), TLX_SOCKET_FECHADO);
}

// Interrupts the sending thread again and again, so that its sends come back short.
void Nada(int) {}

TEST(Soquete, LargeSendToSlowReaderArrivesIntact) {
  struct sigaction sa = {};
  sa.sa_handler = Nada;  // no SA_RESTART: an interrupted send returns what it moved
  ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

  Par p;
  Conecta(p, 4096);
  const int kTamanho = 1 << 20;
  std::vector<unsigned char> dados(kTamanho);
  for (int i = 0; i < kTamanho; ++i) dados[i] = static_cast<unsigned char>((i * 131) ^ (i >> 9));

  std::vector<unsigned char> recebidos;
  std::thread reader([&] {
    unsigned char buf[4096];
    while (recebidos.size() < static_cast<size_t>(kTamanho)) {
      ssize_t n = recv(p.cliente, buf, sizeof buf, 0);
      if (n <= 0) break;
      recebidos.insert(recebidos.end(), buf, buf + n);
      if (recebidos.size() % (64 * 1024) < 4096) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow reader
      }
    }
  });
  std::atomic<bool> done{false};
  std::atomic<pthread_t> sender_id{};
  std::atomic<bool> started{false};
  std::thread nagger([&] {
    while (!started.load()) std::this_thread::yield();
    while (!done.load()) {
      pthread_kill(sender_id.load(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  sender_id.store(pthread_self());
  started.store(true);
  int r = EnviaSocket(p.servidor, dados.data(), kTamanho);
  done.store(true);
  nagger.join();
  shutdown(p.servidor, SHUT_WR);  // the reader stops at the end, whatever was sent
  reader.join();
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(r, kTamanho);
  ASSERT_EQ(recebidos.size(), dados.size());
  EXPECT_TRUE(recebidos == dados);
}

TEST(Soquete, SendToClosedPeerFailsWithoutSignal) {
  Par p;
  Conecta(p);
  close(p.cliente);
  p.cliente = -1;
  std::vector<char> dados(256 * 1024, 'a');
  // The first send may still be taken by the kernel; a later one sees the reset (and no
  // SIGPIPE ends the test program).
  int r = EnviaSocket(p.servidor, dados.data(), static_cast<int>(dados.size()));
  if (r != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = EnviaSocket(p.servidor, dados.data(), static_cast<int>(dados.size()));
  }
  EXPECT_EQ(r, 0);
}

TEST(Soquete, SimulatorFragmentation) {
  Par p;
  Conecta(p);
  std::string msg(100, 'm');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>('a' + i % 26);
  DefineFragmentacaoEnvio(1);
  testing::internal::CaptureStdout();
  int r = EnviaSocket(p.servidor, msg.data(), static_cast<int>(msg.size()));
  std::string saida = testing::internal::GetCapturedStdout();
  DefineFragmentacaoEnvio(0);
  EXPECT_EQ(r, 100);
  char buf[100];
  ASSERT_EQ(RecebeSocket(p.cliente, buf, 100, 5), 100);
  EXPECT_EQ(std::string(buf, 100), msg);
  int pedaco = 0;
  int total = 0;
  ASSERT_EQ(sscanf(saida.c_str(), "TamMaxPacoteTx= %d, TamMsgTx= %d\n", &pedaco, &total), 2)
      << saida;
  EXPECT_EQ(total, 100);
  EXPECT_GE(pedaco, 50);
  EXPECT_LE(pedaco, 299);
  std::string esperado = "TamMaxPacoteTx= " + std::to_string(pedaco) + ", TamMsgTx= 100\n";
  if (pedaco < 100) esperado += "TamBytesEnviados= " + std::to_string(pedaco) + "\n";
  EXPECT_EQ(saida, esperado);
}

TEST(Soquete, WaitServesHighNumberedSockets) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 1300) {
    rlim_t wanted = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= 1300 ? 1300 : lim.rlim_max;
    lim.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  ASSERT_GE(lim.rlim_cur, 1300u) << "the test needs descriptors above 1,100";
  std::vector<std::pair<int, int>> pares;  // (high descriptor, its peer)
  ConjuntoSockets conjunto;
  LimpaConjuntoSockets(&conjunto);
  for (int i = 0; i < 5; ++i) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int alto = 1101 + 37 * i;
    ASSERT_EQ(dup2(sv[0], alto), alto);
    close(sv[0]);
    pares.emplace_back(alto, sv[1]);
    ASSERT_EQ(IncluiSocketConjunto(&conjunto, alto), 1);
  }
  EXPECT_EQ(IncluiSocketConjunto(&conjunto, pares[0].first), 1);  // already there
  EXPECT_EQ(conjunto.quantidade, 5u);
  EXPECT_EQ(AguardaSockets(&conjunto, 20), 0);  // nothing to read yet
  ASSERT_EQ(write(pares[1].second, "a", 1), 1);
  ASSERT_EQ(write(pares[4].second, "b", 1), 1);
  EXPECT_EQ(AguardaSockets(&conjunto, 1000), 2);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(SocketProntoConjunto(&conjunto, pares[i].first), (i == 1 || i == 4) ? 1 : 0) << i;
  }
  // A peer that hangs up counts as readable (the receive then tells).
  close(pares[2].second);
  pares[2].second = -1;
  EXPECT_EQ(AguardaSockets(&conjunto, 1000), 3);
  EXPECT_EQ(SocketProntoConjunto(&conjunto, pares[2].first), 1);
  // A descriptor that is no longer open makes the wait fail.
  close(pares[3].first);
  EXPECT_EQ(AguardaSockets(&conjunto, 100), -1);
  for (auto& [alto, par] : pares) {
    if (alto != pares[3].first) close(alto);
    if (par >= 0) close(par);
  }
  // The set is bounded.
  LimpaConjuntoSockets(&conjunto);
  for (int i = 0; i < TLX_MAX_CONJUNTO_SOCKETS; ++i) {
    EXPECT_EQ(IncluiSocketConjunto(&conjunto, 3000 + i), 1);
  }
  EXPECT_EQ(IncluiSocketConjunto(&conjunto, 5000), 0);
  EXPECT_EQ(IncluiSocketConjunto(&conjunto, -1), 0);
}

}  // namespace
