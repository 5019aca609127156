// fakehost_iso as the tests meet it, started as a program and written to on loopback, and the
// script's verdict on a request (roteiro_iso::Responde): a silent line stays silent beside a
// standing answer, which serves only the requests no script line serves; a frame that reaches
// the host in two reads is answered once whole, on the same connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakehost_iso_log.h"
#include "isoteste.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "roteiro_iso.h"

namespace {

const std::string kPrefixoSafra("\x60\x00\x00\x00\x00\x41", 6);

isoteste::Mensagem Venda(const std::string &nsu) {
  return {"1200", {{11, nsu}, {12, "251214113000"}, {42, "000000001234567"}}};
}

// A fake Safra host on a free loopback port with its script, ended with SIGKILL.
class Host {
 public:
  explicit Host(const std::string &roteiro) {
    morvo_test::WriteFile(raiz_ / "host.rot", roteiro);
    porta_ = morvo_test::FreePort();
    filho_ = morvo_test::Start({MORVO_FAKEHOST_ISO_BIN, "--porta", std::to_string(porta_),
                                "--registro", raiz_ / "host.reg", "--roteiro", raiz_ / "host.rot"});
    pronto_ = EsperaPronto();
  }
  ~Host() {
    if (filho_.pid <= 0) return;
    kill(filho_.pid, SIGKILL);
    waitpid(filho_.pid, nullptr, 0);
    close(filho_.out);
    if (fd_ >= 0) close(fd_);
  }
  bool pronto() const { return pronto_; }
  // Sends the message framed as the driver frames it on TCP; whether it was written whole.
  bool Envia(const isoteste::Mensagem &m) { return Escreve(Quadro(m)); }
  // Writes the bytes as they are, in one write: whether they were written whole.
  bool Escreve(const std::string &bytes) {
    if (fd_ < 0) fd_ = Conecta();
    return fd_ >= 0 && !bytes.empty() &&
           write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The requests received and the answers sent, in the host's order.
  std::vector<fakehost_iso::Evento> Mensagens() const { return Eventos("RE"); }
  // The log's events of the given types, in the host's order.
  std::vector<fakehost_iso::Evento> Eventos(const std::string &tipos) const {
    std::vector<fakehost_iso::Evento> r;
    for (const auto &e : fakehost_iso::LeLog(morvo_test::ReadFile(raiz_ / "host.reg")))
      if (tipos.find(e.tipo) != std::string::npos) r.push_back(e);
    return r;
  }
  // The message as the driver frames it on TCP (empty when it cannot be encoded).
  static std::string Quadro(const isoteste::Mensagem &m) {
    std::string texto, erro;
    if (!isoteste::Codifica(isoteste::FormatoSafra(), m, &texto, &erro)) return std::string();
    const std::string payload = kPrefixoSafra + texto;
    std::string quadro(1, static_cast<char>(payload.size() >> 8));
    quadro += static_cast<char>(payload.size() & 0xFF);
    quadro += payload;
    return quadro;
  }

 private:
  // Whether the host said "pronto" (it listens) within 20 s.
  bool EsperaPronto() {
    std::string saida;
    const uint64_t fim = morvo_test::NowMs() + 20000;
    while (saida.find("pronto") == std::string::npos && morvo_test::NowMs() < fim) {
      pollfd p{filho_.out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[256];
      const ssize_t n = read(filho_.out, b, sizeof b);
      if (n <= 0) return false;
      saida.append(b, static_cast<size_t>(n));
    }
    return saida.find("pronto") != std::string::npos;
  }
  int Conecta() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  morvo_test::ScratchRoot raiz_{false};
  int porta_ = 0;
  int fd_ = -1;
  morvo_test::Child filho_;
  bool pronto_ = false;
};

// The host reads one connection's messages in order, so the second sale's answer is logged
// after whatever the first sale got: once it is there, the first got nothing.
TEST(FakeHostIso, ASilentLineStaysSilentBesideTheStandingAnswer) {
  Host host("para 1200 silencio\npadrao aprova\n");
  ASSERT_TRUE(host.pronto());
  ASSERT_TRUE(host.Envia(Venda("000001")));
  ASSERT_TRUE(host.Envia(Venda("000002")));
  std::vector<fakehost_iso::Evento> m;
  morvo_test::WaitUntil(
      [&] {
        m = host.Mensagens();
        return !m.empty() && m.back().tipo == 'E' && m.back().Campo(11) == "000002";
      },
      20000, 20);
  std::string ordem;
  for (const auto &e : m)
    ordem += std::string(1, e.tipo) + " " + e.msg.mti + " " + e.Campo(11) + "\n";
  EXPECT_EQ(ordem,
            "R 1200 000001\n"
            "R 1200 000002\n"
            "E 1210 000002\n");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2].Campo(39), "000");
}

// Whether the host answered the sale of this NSU within 20 s.
bool Respondeu(const Host &host, const std::string &nsu) {
  return morvo_test::WaitUntil(
      [&] {
        for (const auto &e : host.Mensagens())
          if (e.tipo == 'E' && e.Campo(11) == nsu) return true;
        return false;
      },
      20000, 20);
}

// A read that ends inside a frame (many frames in flight, or one split by the network) leaves
// the rest to come: the frame is answered once whole, and the connection stays.
TEST(FakeHostIso, AFrameSplitAcrossReadsIsAnsweredOnceWhole) {
  Host host("padrao aprova\n");
  ASSERT_TRUE(host.pronto());
  const std::string primeiro = Host::Quadro(Venda("000001"));
  const std::string segundo = Host::Quadro(Venda("000002"));
  ASSERT_FALSE(primeiro.empty());
  ASSERT_GT(segundo.size(), 10u);
  // One write: a whole frame, then the second's header and the start of its message.
  const size_t corte = segundo.size() / 2;
  ASSERT_TRUE(host.Escreve(primeiro + segundo.substr(0, corte)));
  ASSERT_TRUE(Respondeu(host, "000001"));
  ASSERT_TRUE(host.Escreve(segundo.substr(corte)));
  EXPECT_TRUE(Respondeu(host, "000002"));
  EXPECT_TRUE(host.Eventos("F").empty()) << "the host closed the connection";
}

struct CasoDesfecho {
  const char *rede;
  std::vector<std::string> roteiro;
  const char *mti;
  roteiro_iso::Desfecho esperado;
  size_t linhasQueRestam;  // the lines a further request of the MTI still finds
};

TEST(RoteiroIso, WhatARequestGetsAndTheLinesItSpends) {
  using namespace roteiro_iso;
  const CasoDesfecho casos[] = {
      {"safra", {"aprova"}, "1200", DESFECHO_RESPOSTA, 0},
      {"safra", {"silencio", "aprova"}, "1200", DESFECHO_SILENCIO, 1},
      {"safra", {"para 1200 silencio"}, "1200", DESFECHO_SILENCIO, 0},
      {"safra", {"nega"}, "1200", DESFECHO_SILENCIO, 0},  // a bad line (no code) is spent
      {"safra", {}, "1200", DESFECHO_SEM_LINHA, 0},
      {"safra", {"para 1420 aprova"}, "1200", DESFECHO_SEM_LINHA, 0},
      // A confirmation, which neither network answers, spends no line.
      {"redecard", {"silencio", "aprova"}, "0202", DESFECHO_SILENCIO, 2},
      {"safra", {"aprova"}, "1202", DESFECHO_SILENCIO, 1},
      {"safra", {"aprova"}, "1222", DESFECHO_SILENCIO, 1},
      {"safra", {"para 1402 aprova"}, "1402", DESFECHO_SILENCIO, 1},
  };
  for (const CasoDesfecho &c : casos) {
    const std::string nome = std::string(c.rede) + " " + c.mti + " " +
                             ::testing::PrintToString(c.roteiro);
    const RedeIso *rede = ProcuraRedeIso(c.rede);
    ASSERT_NE(rede, nullptr);
    Roteiro roteiro;
    for (const std::string &l : c.roteiro) roteiro.Acrescenta(l);
    isoteste::Mensagem resposta;
    EXPECT_EQ(Responde(*rede, &roteiro, {c.mti, {{11, "000001"}}}, &resposta), c.esperado) << nome;
    size_t restam = 0;
    for (std::vector<std::string> p; roteiro.ProximaLinha(c.mti, &p);) ++restam;
    EXPECT_EQ(restam, c.linhasQueRestam) << nome;
  }
}

}  // namespace
