// The manager serving request files instead of TCP (exchange mode 1 with SERVIDOR_DUAL, and
// mode 2), and the administration tool's request and answer files, with fake modules answering.
// ctest: run serial (it measures how soon a stray temporary answer is renamed).
#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_ambiente.h"

namespace {

long long AgoraMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// comunic.cnf with the networks' slots and one exchange record.
std::string ComunicTroca(const std::vector<int> &redes, int16_t modo, const char *requisicao,
                         const char *resposta) {
  std::string reg = morvo_test::ComunicRecord(3, {modo});
  memcpy(&reg[4], requisicao, strlen(requisicao));
  memcpy(&reg[55], resposta, strlen(resposta));
  return morvo_test::ComunicCnf(redes) + reg;
}

std::string ComPalavra(const std::string &msg) {
  return std::string{static_cast<char>(msg.size() & 0xFF), static_cast<char>(msg.size() >> 8)} +
         msg;
}

class E2eTroca : public ::testing::Test {
 protected:
  // Configures exchange mode `modo` and starts module 265 and the manager (with SERVIDOR_DUAL
  // when `dual`); true once the manager announced its version line.
  bool Inicia(int16_t modo, bool dual, const std::vector<int> &modulos = {265}) {
    a_.Configura({265, 5});
    a_.Arquivo("config/comunic.cnf",
               ComunicTroca({265, 5}, modo, modo == 1 ? "\\morvo\\troca\\req" : "",
                            modo == 1 ? "\\morvo\\resp\\req" : ""));
    for (const char *d : {"troca", "troca/secundar", "resp", "resp/secundar"})
      morvo_test::MakeDir(a_.Caminho(d));
    for (int rede : modulos) a_.IniciaModulo(rede);
    std::vector<std::string> env = a_.Variaveis();
    if (dual) env.push_back("SERVIDOR_DUAL=1");
    a_.tilbex = e2e::Lanca({MORVO_TILBEX_BIN}, env, a_.Caminho("bin"), a_.Caminho("tilbex.out"));
    const char *linha = modo == 1 ? "Versao 5.0.0.37/Arq" : "Versao 5.0.0.37/OutrosArq";
    return a_.EsperaMensagem(linha, 20000) >= 0;
  }

  // Drops a request file whole: written aside, then renamed into place.
  void Deposita(const std::string &relativo, const std::string &conteudo) {
    std::string caminho = a_.Caminho(relativo);
    ASSERT_TRUE(morvo_test::WriteFile(a_.Caminho("deposito.tmp"), conteudo));
    ASSERT_EQ(0, rename(a_.Caminho("deposito.tmp").c_str(), caminho.c_str()));
  }

  // Waits for a file; its content, or "<missing>".
  std::string Espera(const std::string &relativo, int ms) {
    morvo_test::WaitUntil(
        [&] {
          if (morvo_test::Exists(a_.Caminho(relativo))) return true;
          usleep(10000);
          return false;
        },
        ms);
    return morvo_test::ReadFile(a_.Caminho(relativo));
  }

  // How long a stray temporary answer takes to get its final name, in ms (-1: never within 3 s).
  long long TempoRenomeia(const std::string &temporario, const std::string &final) {
    Deposita(temporario, "resposta perdida");
    long long inicio = AgoraMs();
    while (!morvo_test::Exists(a_.Caminho(final))) {
      if (AgoraMs() - inicio > 3000) return -1;
      usleep(2000);
    }
    long long demora = AgoraMs() - inicio;
    EXPECT_EQ("resposta perdida", morvo_test::ReadFile(a_.Caminho(final)));
    unlink(a_.Caminho(final).c_str());
    return demora;
  }

  e2e::Ambiente a_;
};

constexpr long long kTolerancia = 200;

TEST_F(E2eTroca, ModeOneAnswersEachRequestFileOnItsSide) {
  ASSERT_TRUE(Inicia(1, true)) << a_.SaidaTilbex();
  const std::string req = e2e::Compra(265, "12345678", "00000012");
  ASSERT_FALSE(req.empty());
  Deposita("troca/req.000", ComPalavra(req));
  Deposita("troca/req.abc", ComPalavra(req));
  Deposita("troca/req.012", ComPalavra(req));

  std::string resposta = Espera("resp/req.012", 10000);
  ASSERT_NE("<missing>", resposta) << a_.SaidaTilbex();
  ASSERT_GE(resposta.size(), 32u);
  EXPECT_EQ(resposta.size() - 2, e2e::U16(resposta, 0));
  std::string msg = resposta.substr(2);
  EXPECT_EQ("00000012", msg.substr(4, 8));
  EXPECT_EQ(0, msg[2]) << "the module's approval";
  EXPECT_NE(std::string::npos, msg.find("APROVADA"));

  // A request of the secondary side is answered on the secondary side.
  Deposita("troca/secundar/req.034", ComPalavra(e2e::Compra(265, "12345678", "00000034")));
  std::string secundaria = Espera("resp/secundar/req.034", 10000);
  ASSERT_NE("<missing>", secundaria) << a_.SaidaTilbex();
  EXPECT_EQ("00000034", secundaria.substr(2 + 4, 8));

  // One request each reached the module; the badly named files are gone unread.
  usleep(300 * 1000);
  auto registros = a_.RegistrosModulo(265);
  for (const char *terminal : {"00000012", "00000034"})
    EXPECT_EQ(1, std::count_if(registros.begin(), registros.end(), [&](const auto &r) {
                return r.tipo == 'R' && r.bytes.substr(4, 8) == terminal;
              })) << terminal;
  EXPECT_EQ((std::vector<std::string>{"secundar"}), morvo_test::List(a_.Caminho("troca")));
  EXPECT_TRUE(morvo_test::List(a_.Caminho("troca/secundar")).empty());
  EXPECT_EQ((std::vector<std::string>{"req.012", "secundar"}), morvo_test::List(a_.Caminho("resp")));
  EXPECT_EQ((std::vector<std::string>{"req.034"}), morvo_test::List(a_.Caminho("resp/secundar")));

  // The poller serves the two sides in turn: a stray temporary answer of either side gets its
  // name within two pauses.
  long long pior = 0;
  for (int i = 0; i < 2; ++i) {
    long long s = TempoRenomeia("resp/secundar/reqtmp.BCD", "resp/secundar/req.123");
    long long p = TempoRenomeia("resp/reqtmp.CDE", "resp/req.234");
    ASSERT_GE(s, 0);
    ASSERT_GE(p, 0);
    pior = std::max({pior, s, p});
  }
  EXPECT_LE(pior, 600 + kTolerancia);
}

TEST_F(E2eTroca, ModeTwoAnswersInTheWorkingDirectoryAndLeavesOtherDotNames) {
  ASSERT_TRUE(morvo_test::WriteFile(a_.Caminho("bin/.keep"), "manter"));
  morvo_test::MakeDir(a_.Caminho("bin/.d"));
  ASSERT_TRUE(Inicia(2, false)) << a_.SaidaTilbex();
  const std::string req = e2e::Compra(265, "12345678", "00000012");
  Deposita("bin/.012", ComPalavra(req));
  // The answer takes the request's name and waits there for the PDV.
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        std::string c = morvo_test::ReadFile(a_.Caminho("bin/.012"));
        if (c.find("APROVADA") != std::string::npos) return true;
        usleep(10000);
        return false;
      },
      10000))
      << a_.SaidaTilbex();
  std::string resposta = morvo_test::ReadFile(a_.Caminho("bin/.012"));
  // Several turns of the file loop.
  usleep(1600 * 1000);
  EXPECT_EQ(resposta, morvo_test::ReadFile(a_.Caminho("bin/.012")));
  EXPECT_EQ("manter", morvo_test::ReadFile(a_.Caminho("bin/.keep")));
  EXPECT_TRUE(morvo_test::Exists(a_.Caminho("bin/.d")));
  auto registros = a_.RegistrosModulo(265);
  EXPECT_EQ(1, std::count_if(registros.begin(), registros.end(), [](const auto &r) {
              return r.tipo == 'R' && r.bytes.substr(4, 8) == "00000012";
            }));
  EXPECT_FALSE(e2e::EsperaFim(a_.tilbex, 0)) << a_.SaidaTilbex();
}

// An administration request of the current layout for the terminal "00000<tipo>".
std::string RequisicaoAdm(const char *tipo, uint8_t tipo_msg, uint8_t codigo) {
  std::string m(30, '\0');
  m[0] = 0x05;
  m[1] = 0x02;
  m[2] = static_cast<char>(tipo_msg);
  m[3] = static_cast<char>(codigo);
  memcpy(&m[4], (std::string("00000") + tipo).data(), 8);
  memcpy(&m[12], "001", 3);
  memcpy(&m[20], "12345678", 8);
  return m;
}

TEST_F(E2eTroca, AdministrationRequestReachesTheModuleAndItsAnswerTheTool) {
  a_.Configura({1, 265});
  a_.IniciaModulo(1);
  a_.IniciaTilbex();
  ASSERT_TRUE(a_.EsperaPorta(20000)) << a_.SaidaTilbex();

  const std::string req = RequisicaoAdm("999", 1, 7);
  Deposita("tmp/morvo_tx.999", ComPalavra(req));
  std::string rx = Espera("tmp/morvo_rx.999", 10000);
  ASSERT_NE("<missing>", rx) << a_.SaidaTilbex();
  EXPECT_EQ(rx.size() - 2, e2e::U16(rx, 0));
  EXPECT_EQ(0, rx[2 + 2]) << "the module's answer, not the refusal";
  EXPECT_NE(std::string::npos, rx.find("APROVADA"));
  EXPECT_FALSE(morvo_test::Exists(a_.Caminho("tmp/morvo_tx.999")));
  auto registros = a_.EsperaRegistros(
      1, [&](const auto &r) { return r.tipo == 'R' && r.bytes.substr(4, 8) == "00000999"; }, 1, 5000);
  ASSERT_EQ(1u, registros.size());

  // A detailed query while network 11 has no module: the tool is told at once.
  unlink(a_.Caminho("tmp/morvo_rx.999").c_str());
  Deposita("tmp/morvo_tx.901", ComPalavra(RequisicaoAdm("901", 1, 5)));
  std::string recusa = Espera("tmp/morvo_rx.901", 10000);
  ASSERT_EQ(49u, recusa.size()) << a_.SaidaTilbex();
  EXPECT_EQ(255, static_cast<uint8_t>(recusa[2 + 2]));
  EXPECT_EQ(std::string("\x10" "DCartao Invalido"), recusa.substr(32));
  EXPECT_EQ(0, e2e::CodigoSaida(a_.ParaTilbex())) << a_.SaidaTilbex();
}

}  // namespace
