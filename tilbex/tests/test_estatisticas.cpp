// The operators' records: the statistics line and its file, the switch and the retention, the
// IP-in-use ini files, the all-IPs log by code, and the slot-table event every 300 s.
#include "estatisticas.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "despacha.h"
#include "ini_tilbex.h"
#include "morvo_test_time.h"
#include "relato_test_util.h"
#include "requisicao_teste.h"
#include "tab_pdvs.h"

namespace {

using relato_test::Existe;
using relato_test::Grava;
using relato_test::Le;
using requisicao_teste::Bytes;
using requisicao_teste::Monta;
using requisicao_teste::Requisicao;
using requisicao_teste::Tam;

// Feeds hand-built terminal requests to the functions that keep the operators' records, then
// checks the files they leave under the test root. The clock stands at 13 December 2026, 01:05:09,
// and is moved by hand, because file names, retention, the re-reading of settings and the slot
// event all depend on it. SetUp resets the statistics state, so a setting or a day's clean-up
// remembered from one test does not reach the next. Grava261 returns 1 when the line was written
// and 0 when the switch is off.
const std::string kEstatisticas = "Estatisticas/DadosEstatisticos.20261213.csv";

// The result is in network byte order, as inet_pton leaves it.
uint32_t Ip(const char *texto) {
  in_addr a{};
  inet_pton(AF_INET, texto, &a);
  return a.s_addr;
}

std::string Pedido(const std::vector<std::string> &campos, uint8_t codigo = 0x30,
                   const std::string &empresa = "12345678") {
  Requisicao r;
  r.codigo = codigo;
  r.empresa = empresa;
  r.terminal = "00000007";
  r.campos = campos;
  return Monta(r);
}

class EstatisticasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is set before the clock, since LocalEpoch works in local time; with UTC the
    // expected stamps do not depend on the machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    FinalizaAudit();
    AuditHabilitado = 1;
    relogio_.emplace(morvo_test::LocalEpoch(2026, 12, 13, 1, 5, 9));
    relato_test::CriaDir(raiz / "config");
    ReiniciaEstatisticas();
  }
  void TearDown() override { FinalizaAudit(); }
  int Grava261(const std::vector<std::string> &campos) {
    std::string msg = Pedido(campos);
    return GravaEstatistica(Bytes(msg), Tam(msg));
  }
  relato_test::Raiz raiz;
  std::optional<morvo_test::FakeClock> relogio_;
};

// The leading 261 is not written as a column. An empty field becomes --- without quotes, a quote
// inside a field is doubled, and CR and LF each become a question mark, so one request stays one
// line.
TEST_F(EstatisticasTest, LineOfColumns) {
  EXPECT_EQ(Grava261({"261", "A", "", "B"}), 1);
  EXPECT_EQ(Grava261({"261", "x\"y", "a\rb\nc"}), 1);
  EXPECT_EQ(Le(raiz / kEstatisticas),
            "20261213010509;\"12345678\";\"00000007\";\"A\";---;\"B\";\r\n"
            "20261213010509;\"12345678\";\"00000007\";\"x\"\"y\";\"a?b?c\";\r\n");
}

mode_t Modo(const std::string &caminho) {
  struct stat st = {};
  EXPECT_EQ(stat(caminho.c_str(), &st), 0) << caminho;
  return st.st_mode & 0777;
}

// Sixteen digits keep the first six and last two, with eight asterisks between, also inside other
// text. The 19-digit run keeps seven and two around ten asterisks, so lengths never change. Twelve
// digits are left as they are.
TEST_F(EstatisticasTest, CardsMaskedInAPrivateFile) {
  const std::vector<std::string> campos = {
      "261", "ADM", "000000001000", "4532015112830366", "CARTAO 4532015112830366 FIM",
      "1245320151128303669", ""};
  const std::string linha =
      "20261213010509;\"12345678\";\"00000007\";\"ADM\";\"000000001000\";\"453201********66\";"
      "\"CARTAO 453201********66 FIM\";\"1245320**********69\";---;\r\n";
  EXPECT_EQ(Grava261(campos), 1);
  EXPECT_EQ(Le(raiz / kEstatisticas), linha);
  EXPECT_EQ(Modo(raiz / kEstatisticas), 0600u);
  // A day's file left readable by every user is narrowed when it is next written.
  ASSERT_EQ(chmod((raiz / kEstatisticas).c_str(), 0644), 0);
  EXPECT_EQ(Grava261(campos), 1);
  EXPECT_EQ(Modo(raiz / kEstatisticas), 0600u);
  EXPECT_EQ(Le(raiz / kEstatisticas), linha + linha);
}

TEST_F(EstatisticasTest, FieldWithoutItsNulIsLeftOut) {
  std::string msg = Pedido({"261", "A", "B"});
  msg.pop_back();
  // The length field counts the bytes after the first 30, so it is rewritten to agree with the
  // shortened message. The request is then consistent, and only the unterminated B is dropped.
  QD_PutUInt16Le(Bytes(msg) + PDV_POS_TAM_DADOS, static_cast<uint16_t>(msg.size() - 30));
  EXPECT_EQ(GravaEstatistica(Bytes(msg), Tam(msg)), 1);
  EXPECT_EQ(Le(raiz / kEstatisticas), "20261213010509;\"12345678\";\"00000007\";\"A\";\r\n");
}

TEST_F(EstatisticasTest, DisabledWritesNothing) {
  const std::string ini = raiz / "config/ExportaEstatistica.ini";
  ASSERT_TRUE(Grava(ini, "[Geral]\r\nNaoExportaEstatistica=1\r\n"));
  EXPECT_EQ(Grava261({"261", "A"}), 0);
  EXPECT_FALSE(Existe(raiz / "Estatisticas"));
  // Switched on again: taken after 60 s, not before.
  ASSERT_TRUE(Grava(ini, "[Geral]\r\nNaoExportaEstatistica=0\r\n"));
  // The call above, at second 0, has already read the switch as 1. At 59 s that value still holds;
  // one second later the file is read again.
  morvo_test::FakeClock::Advance(59);
  EXPECT_EQ(Grava261({"261", "A"}), 0);
  morvo_test::FakeClock::Advance(1);
  EXPECT_EQ(Grava261({"261", "A"}), 1);
}

TEST_F(EstatisticasTest, DaysAboveSixtyKeepFifteen) {
  ASSERT_TRUE(Grava(raiz / "config/ExportaEstatistica.ini",
                    "[Geral]\r\nNumeroDiasManutencaoEstatistica=90\r\n"));
  relato_test::CriaDir(raiz / "Estatisticas");
  // A setting of 90 is cut to 15 days. Counting back from 13 December, 28 November is 15 days old
  // and goes, while 29 November is 14 days old and stays. Letter case in the name does not matter,
  // but a different name is left alone, however old.
  const std::string nomes[] = {"DadosEstatisticos.20261127.csv", "dadosestatisticos.20261128.CSV",
                               "DadosEstatisticos.20261129.csv", "Outro.20261101.csv"};
  for (const std::string &n : nomes) ASSERT_TRUE(Grava(raiz / ("Estatisticas/" + n), "x"));
  EXPECT_EQ(Grava261({"261", "A"}), 1);
  EXPECT_FALSE(Existe(raiz / ("Estatisticas/" + nomes[0])));
  EXPECT_FALSE(Existe(raiz / ("Estatisticas/" + nomes[1])));
  EXPECT_TRUE(Existe(raiz / ("Estatisticas/" + nomes[2])));
  EXPECT_TRUE(Existe(raiz / ("Estatisticas/" + nomes[3])));
  // Only the day's first request cleans up.
  ASSERT_TRUE(Grava(raiz / ("Estatisticas/" + nomes[0]), "x"));
  EXPECT_EQ(Grava261({"261", "A"}), 1);
  EXPECT_TRUE(Existe(raiz / ("Estatisticas/" + nomes[0])));
}

TEST_F(EstatisticasTest, IpInUse) {
  relato_test::CriaDir(raiz / "audit");
  std::string msg = Pedido({}, 1);
  GravaIpEmUso(Bytes(msg), Ip("127.0.0.1"), "?0000000", "");
  GravaIpEmUso(Bytes(msg), Ip("10.1.2.3"), "", "");
  const char *ips = "/morvo/audit/ips.em.uso.txt";
  char valor[80];
  LeIniString("EmpresaTerminalConvertido", "127.0.0.1", "", valor, sizeof valor, ips);
  EXPECT_STREQ(valor, "12345678/00000007 <-- ?0000000/00000007");
  LeIniString("EmpresaTerminalConvertido", "10.1.2.3", "", valor, sizeof valor, ips);
  EXPECT_STREQ(valor, "12345678/00000007");
  LeIniString("TabSubRedeEmpresa", "127.0.0.0", "", valor, sizeof valor,
              "/morvo/audit/subrede.em.uso.txt");
  EXPECT_STREQ(valor, "12345678");
  // A received code with a line break stays on its line.
  GravaIpEmUso(Bytes(msg), Ip("10.1.2.4"), "ab\r\nX=1", "");
  // Written raw, the line break would start a new line and make X a key of its own.
  EXPECT_EQ(Le(raiz / "audit/ips.em.uso.txt").find("\nX=1"), std::string::npos);
}

// With the setting at 2, codes 01 and F1 are logged and F2 and 30 are not. The code is written as
// two hex digits.
TEST_F(EstatisticasTest, AllIpsByCode) {
  ASSERT_TRUE(Grava(raiz / "config/tilbex.ini", "[Geral]\r\nSalvaTodosIps=2\r\n"));
  for (uint8_t codigo : {0x01, 0xF1, 0xF2, 0x30}) {
    std::string msg = Pedido({}, codigo);
    GravaTodosIps(Bytes(msg), Ip("127.0.0.1"));
  }
  // Code 1 would be logged, so it is the company that stops this one: it would name the folder,
  // and it holds path parts.
  std::string msg = Pedido({}, 1, "../../x");
  GravaTodosIps(Bytes(msg), Ip("127.0.0.1"));
  EXPECT_EQ(Le(raiz / "SalvaIps/12345678/TodosIps.20261213.csv"),
            "01:05:09;01;00000007;127.0.0.1\r\n01:05:09;F1;00000007;127.0.0.1\r\n");
  EXPECT_EQ(relato_test::Lista(raiz / "SalvaIps"), std::vector<std::string>{"12345678"});
}

TEST_F(EstatisticasTest, AllIpsOffThenOldFilesDeleted) {
  ASSERT_TRUE(Grava(raiz / "config/tilbex.ini", "[Geral]\r\nSalvaTodosIps=0\r\n"));
  std::string msg = Pedido({}, 1);
  GravaTodosIps(Bytes(msg), Ip("127.0.0.1"));
  EXPECT_FALSE(Existe(raiz / "SalvaIps"));
  ASSERT_TRUE(Grava(raiz / "config/tilbex.ini", "[Geral]\r\nSalvaTodosIps=1\r\n"));
  morvo_test::FakeClock::Advance(60);
  relato_test::CriaDir(raiz / "SalvaIps/87654321");
  // On 13 December a file seven days old is deleted and one six days old stays. The clean-up
  // reaches other companies' folders too, as the request is from 12345678.
  ASSERT_TRUE(Grava(raiz / "SalvaIps/87654321/TodosIps.20261206.csv", "x"));
  ASSERT_TRUE(Grava(raiz / "SalvaIps/87654321/TodosIps.20261207.csv", "x"));
  GravaTodosIps(Bytes(msg), Ip("127.0.0.1"));
  EXPECT_FALSE(Existe(raiz / "SalvaIps/87654321/TodosIps.20261206.csv"));
  EXPECT_TRUE(Existe(raiz / "SalvaIps/87654321/TodosIps.20261207.csv"));
  EXPECT_TRUE(Existe(raiz / "SalvaIps/12345678/TodosIps.20261213.csv"));
}

// Only slot 1 has both its socket and rede_reentrada at zero, which gives one free slot of three.
// The calls come at 0, 299 and 300 s, and the middle one writes nothing, so two events remain.
TEST_F(EstatisticasTest, SlotUseEveryFiveMinutes) {
  ObtemSemaforoTabPdvs();
  const int32_t pdv_at = pdvAt;
  pdvAt = 3;
  TabPdvs[0].socket = 5;
  TabPdvs[1].socket = 0;
  TabPdvs[1].rede_reentrada = 0;
  TabPdvs[2].socket = -1;
  TabPdvs[2].rede_reentrada = 7;
  LiberaSemaforoTabPdvs();
  GravaEstatisticaPdvs();
  morvo_test::FakeClock::Advance(299);
  GravaEstatisticaPdvs();
  morvo_test::FakeClock::Advance(1);
  GravaEstatisticaPdvs();
  FinalizaAudit();
  const auto eventos = relato_test::LeAudit(relato_test::ArquivoUnico(raiz / "audit"));
  ASSERT_EQ(eventos.size(), 2u);
  for (const auto &e : eventos) {
    EXPECT_EQ(e.tipo, 84);
    EXPECT_EQ(e.payload, "pdvAt= 3        nLivres= 1");
  }
  ObtemSemaforoTabPdvs();
  // The table and pdvAt are shared by the whole process, so they are put back for the tests that
  // follow.
  for (int i = 0; i < 3; ++i) LimpaSlotPdv(&TabPdvs[i]);
  pdvAt = pdv_at;
  LiberaSemaforoTabPdvs();
}

}  // namespace
