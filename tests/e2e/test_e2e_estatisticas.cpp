// The operators' records through the running manager: the statistics service of network 261
// (answer and file line, the switch, card numbers masked in a file of the user's own), the
// IP-in-use record of a terminal opening whose merchant
// came from tabip.ini, and the all-IPs log by code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <regex>
#include <string>

#include "e2e_ambiente.h"
#include "maths.h"

namespace {

// Local date as YYYYMMDD. The tests build the names of the day's files with it and compare it with
// the first eight digits of a statistics line, so it follows the local time zone, not UTC.
std::string Hoje() {
  time_t agora = time(nullptr);
  struct tm t;
  localtime_r(&agora, &t);
  char texto[16];
  strftime(texto, sizeof texto, "%Y%m%d", &t);
  return texto;
}

// The first field is the network, "261" in these tests. The fields after it become the columns of
// the line, after the time stamp, merchant and terminal.
std::string Estatistica(const std::vector<std::string> &campos) {
  return e2e::MontaRequisicao(0x0300, 1, 0xF0, "00000001", "12345678", campos, 0);
}

TEST(E2eEstatisticas, LinhaRespostaEDesabilitada) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a));
  const std::string arquivo = a.Caminho("Estatisticas/DadosEstatisticos." + Hoje() + ".csv");
  {
    e2e::Pdv pdv(a.porta);
    ASSERT_TRUE(pdv.conectado());
    e2e::Resposta r = pdv.Troca(Estatistica({"261", "A", "", "B"}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.resultado(), 0);
    EXPECT_EQ(r.Item('D'), "Estatisticas Gravadas");
    r = pdv.Troca(Estatistica({"261", "x\"y\r\n"}));
    EXPECT_EQ(r.Item('D'), "Estatisticas Gravadas");
  }
  const std::string linhas = morvo_test::ReadFile(arquivo);
  EXPECT_TRUE(std::regex_match(linhas, std::regex("[0-9]{14};\"12345678\";\"00000001\";\"A\";---;"
                                                  "\"B\";\r\n[0-9]{14};\"12345678\";\"00000001\";"
                                                  "\"x\"\"y\\?\\?\";\r\n")))
      << linhas;
  EXPECT_EQ(linhas.substr(0, 8), Hoje());

  // Switched off: read again within 60 s of the last reading, so a new manager is started.
  e2e::Encerra(a.tilbex);
  // The first manager's file has to go, or the last check could not tell that the new manager
  // wrote nothing.
  remove(arquivo.c_str());
  a.Arquivo("config/ExportaEstatistica.ini", "[Geral]\r\nNaoExportaEstatistica=1\r\n");
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000));
  e2e::Pdv pdv(a.porta);
  e2e::Resposta r = pdv.Troca(Estatistica({"261", "A"}));
  // Switched off is still a success for the PDV: the result stays 0 and only the text differs.
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(r.Item('D'), "Estatistica Desabilitada");
  EXPECT_FALSE(morvo_test::Exists(arquivo));
}

// Whether some 13 to 19 consecutive digits of the text pass the Luhn check.
bool TemCartao(const std::string &t) {
  // Tries each start with each length, so a card inside a longer run of digits is found too. For
  // 4532015112830366, n is 16: the check digit worked out from the first 15 digits is 6, equal to
  // the last one.
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t n = 13; n <= 19 && i + n <= t.size(); ++n)
      if (t.find_first_not_of("0123456789", i) >= i + n &&
          DigitoLuhn(t.data() + i, static_cast<uint32_t>(n - 1)) == t[i + n - 1])
        return true;
  return false;
}

// The same card comes alone, inside text and within a run of 19 digits, where it starts at the
// third. Masking keeps the lengths: 6 + 8 + 2 characters for the card, 7 + 10 + 2 for the long
// run.
TEST(E2eEstatisticas, CartaoMascaradoEmArquivoPrivado) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a));
  {
    e2e::Pdv pdv(a.porta);
    ASSERT_TRUE(pdv.conectado());
    e2e::Resposta r = pdv.Troca(Estatistica({"261", "ADM", "000000001000", "4532015112830366",
                                             "CARTAO 4532015112830366 FIM",
                                             "1245320151128303669"}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.Item('D'), "Estatisticas Gravadas");
  }
  const std::string arquivo = a.Caminho("Estatisticas/DadosEstatisticos." + Hoje() + ".csv");
  const std::string linha = morvo_test::ReadFile(arquivo);
  EXPECT_TRUE(std::regex_match(linha, std::regex("[0-9]{14};\"12345678\";\"00000001\";\"ADM\";"
                                                 "\"000000001000\";\"453201\\*{8}66\";"
                                                 "\"CARTAO 453201\\*{8}66 FIM\";"
                                                 "\"1245320\\*{10}69\";\r\n")))
      << linha;
  // The time stamp is the time, whatever digits it has; the columns are what came.
  EXPECT_FALSE(TemCartao(linha.substr(14))) << linha;
  struct stat st = {};
  ASSERT_EQ(stat(arquivo.c_str(), &st), 0);
  // No permission bit for group or others.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(E2eEstatisticas, IpsEmUsoETodosIps) {
  e2e::Ambiente a;
  a.Arquivo("config/tabip.ini",
            "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=3\n"
            "MascaraSubRedeEmpresa=255.255.255.0\n[TabSubRedeEmpresa]\n127.0.0.0=12345678\n");
  ASSERT_TRUE(e2e::IniciaPadrao(a, "SalvaIpEmpresaTerminal=1\r\nSalvaTodosIps=2\r\n"));
  e2e::Pdv pdv(a.porta);
  ASSERT_TRUE(pdv.conectado());
  // Of the three codes only 01 and F1 may appear in the log, in the order sent; F2 must leave no
  // line. Replies are not checked, as the files are what is tested.
  for (uint8_t codigo : {0x01, 0xF1, 0xF2}) {
    pdv.Envia(e2e::MontaRequisicao(0x0300, 1, codigo, "00000001", "?0000000", {"5"}, 0));
    pdv.Recebe(5000);
  }
  const std::string todos = a.Caminho("SalvaIps/12345678/TodosIps." + Hoje() + ".csv");
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return morvo_test::Exists(todos); }, 5000));
  EXPECT_TRUE(std::regex_match(morvo_test::ReadFile(todos),
                               std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2};01;00000001;127\\.0\\.0\\.1\r\n"
                                          "[0-9]{2}:[0-9]{2}:[0-9]{2};F1;00000001;127\\.0\\.0\\.1\r\n")))
      << morvo_test::ReadFile(todos);
  const std::string ips = morvo_test::ReadFile(a.Caminho("audit/ips.em.uso.txt"));
  EXPECT_NE(ips.find("127.0.0.1=12345678/00000001 <-- ?0000000/00000001"), std::string::npos)
      << ips;
  const std::string subrede = morvo_test::ReadFile(a.Caminho("audit/subrede.em.uso.txt"));
  EXPECT_NE(subrede.find("127.0.0.0=12345678"), std::string::npos) << subrede;
}

}  // namespace
