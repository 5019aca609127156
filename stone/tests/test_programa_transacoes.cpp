// A purchase through the morvostone program (the legacy build, a separate process with the
// test's product root) from the PDV interface manager's stand-in to the fake Stone host and
// back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "transacoes_teste.h"

using namespace stone;

namespace {

using namespace transacoes_teste;

class ProgramaTransacoesTest : public TransacoesBase {
 protected:
  // The replies the program sends while the stand-in sends the requests (the company's
  // opening pushes its BIN list first).
  std::vector<Resposta> Roteiro(const std::vector<std::string> &reqs, int respostas) {
    morvo_test::Child programa = morvo_test::Start({MORVO_STONE_LEGADO});
    std::vector<std::string> args = {basico_test::Prog("prog_fake_tilbex"), "265", "legado",
                                     "cria", "le:300", "abre"};
    for (const std::string &r : reqs) args.push_back("req:" + empresa_teste::Hex(r));
    for (int i = 0; i < respostas; ++i) args.push_back("le:8000");
    morvo_test::Child fake = morvo_test::Start(args);
    std::string saida;
    EXPECT_EQ(0, morvo_test::ExitCode(morvo_test::Finish(fake, &saida)));
    // SIGTERM ends it with 0 within 10 s; it is killed when it does not.
    kill(programa.pid, SIGTERM);
    int estado = -1;
    const bool terminou = basico_test::WaitExit(programa, 10000, &estado);
    if (!terminou) kill(programa.pid, SIGKILL);
    morvo_test::Finish(programa);
    EXPECT_TRUE(terminou);
    EXPECT_EQ(0, morvo_test::ExitCode(estado));
    std::vector<Resposta> r;
    for (const std::string &m : fake_tilbex::Mensagens(saida)) r.push_back(RespostaDe(m));
    return r;
  }
};

TEST_F(ProgramaTransacoesTest, SwipedCreditSaleAndARefusal) {
  empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=12345678901234\r\n",
                              "AplicacaoEmv=STONE\r\n");
  const auto r = Roteiro({Credito("1", "1", kTrilhaCredito, "10000", "1"),
                          Credito("1", "5", kTrilhaCredito, "10000", "1")},
                         3);
  ASSERT_EQ(3u, r.size());
  // The BIN push of the opening, then the two replies in the order their workers ended.
  EXPECT_EQ(0xFE, static_cast<uint8_t>(r[0].bytes[3]));
  const Resposta &aprovada = r[1].Resultado() == 0 ? r[1] : r[2];
  const Resposta &recusada = r[1].Resultado() == 0 ? r[2] : r[1];
  EXPECT_EQ(0, aprovada.Resultado());
  EXPECT_EQ(56, static_cast<uint8_t>(aprovada.bytes[3]));
  EXPECT_EQ((std::vector<std::string>{"D", "H", "Q043", "Q029", "Q050", "Q018", "Z"}),
            aprovada.Rotulos());
  EXPECT_EQ(255, recusada.Resultado());
  EXPECT_EQ("Tipo parc. inval", recusada.Dado('D'));
  EXPECT_EQ("S4", recusada.Dado('H').substr(0, 2));

  const RegistroLogStone venda = UltimoRegistro();
  EXPECT_EQ(ESTADO_LOG_APROVADA, venda.estado);
  EXPECT_EQ('0', static_cast<char>(venda.tipo[0]));
  EXPECT_STREQ("411111******1111", venda.cartao);
  EXPECT_EQ(1, Chamadas("/Authorize"));
}

}  // namespace
