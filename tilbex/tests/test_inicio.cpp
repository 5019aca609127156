// The start-up and the stop of the program itself, run as a child process on a scratch root:
// its first operator messages, a listener that takes connections, the stop on SIGTERM with the
// audit trail complete on disk, and the refusal of a network table of a wrong size.
// ctest: run serial (each run binds a port and waits out the start-up pause)
#include "inicio.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "link_test_util.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_time.h"

namespace {

using link_test::RaizLink;

bool Conecta(uint16_t porta) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

class Inicio : public ::testing::Test {
 protected:
  void Prepara(const std::string &comunic, int porta) {
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/comunic.cnf", comunic));
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/tilbex.ini", morvo_test::TilbexIni(porta)));
  }
  morvo_test::Child Executa() {
    return morvo_test::Start({MORVO_TILBEX_BIN}, {"MORVO_DIR=" + raiz_.caminho(),
                                                  "MORVO_IPC_DIR=" + raiz_.ipc(), "MORVOTRACE="});
  }
  RaizLink raiz_;
};

TEST_F(Inicio, StartsServesAndStopsOnSigterm) {
  uint16_t porta = static_cast<uint16_t>(morvo_test::FreePort());
  ASSERT_NE(porta, 0);
  Prepara(morvo_test::ComunicCnf({5}), porta);
  morvo_test::Child filho = Executa();
  ASSERT_GT(filho.pid, 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return raiz_.Mensagens().size() >= 2; }, 15000));
  std::vector<std::string> msgs = raiz_.Mensagens();
  EXPECT_EQ(msgs[0], "Versao 5.0.0.37/TcpIp ativado corretamente...");
  EXPECT_EQ(msgs[1], "Comunicacao por evento");
  std::string arquivo = morvo_test::ReadFile(raiz_ / "tmp/arq_0000.msg");
  EXPECT_EQ(arquivo.size(), 264u);
  EXPECT_EQ(arquivo.substr(0, 6), "Tilbex");
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return Conecta(porta); }, 5000));
  // The module link of the configured network waits for its module.
  EXPECT_TRUE(morvo_test::Exists(raiz_.ipc() + "/mailslot/morvo/queues/pdvrd.5"));

  ASSERT_EQ(kill(filho.pid, SIGTERM), 0);
  std::string saida;
  int status = morvo_test::Finish(filho, &saida);
  EXPECT_EQ(morvo_test::ExitCode(status), 0);
  EXPECT_NE(saida.find("Finalizando Gerenciador dos PDV's"), std::string::npos);
  EXPECT_FALSE(Conecta(porta));

  // The audit trail holds whole records only, up to its last byte.
  std::vector<std::string> audit = morvo_test::List(raiz_ / "audit");
  ASSERT_EQ(audit.size(), 1u);
  std::string bytes = morvo_test::ReadFile(raiz_ / ("audit/" + audit[0]));
  size_t pos = 0;
  int registros = 0;
  while (pos + 2 <= bytes.size()) {
    size_t resto = static_cast<uint8_t>(bytes[pos]) | (static_cast<uint8_t>(bytes[pos + 1]) << 8);
    ASSERT_GE(resto, 9u);
    pos += 2 + resto;
    ++registros;
  }
  EXPECT_EQ(pos, bytes.size());
  EXPECT_GE(registros, 2);  // the identification text and the settings that differ
}

TEST_F(Inicio, ComunicCnfOfWrongSizeEndsTheStart) {
  // 133 bytes: the marker and 131 more.
  Prepara(morvo_test::ComunicCnf({}) + std::string(131, '\0'), morvo_test::FreePort());
  morvo_test::Child filho = Executa();
  int status = morvo_test::Finish(filho);
  EXPECT_EQ(morvo_test::ExitCode(status), 1);
  EXPECT_EQ(raiz_.Mensagens(), std::vector<std::string>{"Sem configuracao para trabalhar"});
}

}  // namespace
