// The TCP/IP driver's configuration: the confcom.ini lookup chain, the table load, connection
// counts and ports, sub-networks and the manual gateway settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "confcom.h"
#include "main.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"
#include "tabredes.h"

using namespace morvo_test;

// Drops the first 8 bytes of a message file and returns the text up to the first NUL, because the
// c_str() constructor stops there. A file under 9 bytes has no text and gives an empty string.
std::string Texto(const std::string &arquivo) { return arquivo.size() < 9 ? "" : std::string(arquivo.c_str() + 8); }

namespace {

// Each test writes a comunic.cnf and perhaps a confcom.ini under raiz_, loads them through Carrega
// and then checks the global ConfigTcpIp.
class Confcom : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(raiz_ / "config");
    // Saved before DefineDiretorioRaiz runs, so TearDown can put the process back in this
    // directory.
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  }
  void TearDown() override {
    chdir(anterior_);
    QD_InifileCacheClear();
  }
  // Loads network n from the records and the confcom.ini text (none when empty).
  int Carrega(int rede, const std::vector<std::string> &registros, const std::string &ini) {
    EXPECT_TRUE(WriteFile(raiz_ / "config/comunic.cnf", ComunicCnf({}, registros)));
    // Removes the file an earlier call in the same test left, so that an empty ini really means no
    // confcom.ini. The result is ignored because on the first call there is nothing to remove.
    unlink((raiz_ / "config/confcom.ini").c_str());
    if (!ini.empty()) { EXPECT_TRUE(WriteFile(raiz_ / "config/confcom.ini", ini)); }
    // The path stays the same while its content changes between loads, so the cache is emptied
    // after the write and before the load reads it.
    QD_InifileCacheClear();
    // The table must be read before NomeRedeTabela and the load below use it. This step is
    // expected to give 0 even for the bad records of TableChecks: those are refused by
    // CarregaTabelaRedesTcpIp. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    EXPECT_EQ(LeTabelaRedes(), 0);
    RedeLinkor = rede;
    SecaoRedeLinkor = NomeRedeTabela(rede);
    return CarregaTabelaRedesTcpIp(rede);
  }
  // Network 9 (ACSP) on a channel of the type, its gateway at port 4000, IF code ifCode.
  int CarregaAcsp(const std::string &ini, int16_t tipo = 5, int16_t ifCode = 509) {
    // The network record points to channel 1, so tipo decides the driver mode, and the route ties
    // ifCode to network 9, which makes [509] a section the lookup can use.
    return Carrega(9, {ComunicChannel(1, tipo), ComunicNetwork(9, 1, "10.0.0.1", 4000),
                       ComunicRoute(ifCode, 9)},
                   ini);
  }
  ScratchRoot raiz_;
  char anterior_[4096] = "";
};

TEST_F(Confcom, GeralSectionOnlyForItsThreeKeys) {
  ASSERT_EQ(CarregaAcsp("[geral]\r\nTempoParaDesconexaoPorInatividade=5\r\n"
                        "AtivaConexaoAposInatividade=1\r\nkeepalive=0\r\nCodigoRedeGateway=42\r\n"
                        "PortaPrimario=77\r\n"),
            0);
  // The key is in minutes and the field in seconds: 5 * 60 = 300.
  EXPECT_EQ(ConfigTcpIp.conexao[0].tempoInatividade, 300);
  EXPECT_EQ(ConfigTcpIp.conexao[0].atvConDesc, 1);
  EXPECT_EQ(ConfigTcpIp.keepalive, 0);
  // The 42 and the 77 given in [geral] are not taken: these two fields keep the values they have
  // without the keys.
  EXPECT_EQ(ConfigTcpIp.conexao[0].codigoRedeGateway, 10);  // network 9's default
  EXPECT_EQ(ConfigTcpIp.conexao[0].portaPrimario, 0);
}

TEST_F(Confcom, ChainOrderIfCodeThenNetworkName) {
  // Each section gives a different count, so the loaded number tells which one answered: 2 for
  // [509], 4 for [0], 3 for [ACSP].
  const std::string ini = "[509]\r\nNumeroConexoes=2\r\n[0]\r\nNumeroConexoes=4\r\n"
                          "[ACSP]\r\nNumeroConexoes=3\r\nHostNamePrimario=h\r\n";
  ASSERT_EQ(CarregaAcsp(ini), 0);
  EXPECT_EQ(ConfigTcpIp.conexoes, 2);
  // The chain works key by key: [509] gave the count but has no host name, so this one comes from
  // [ACSP].
  EXPECT_STREQ(ConfigTcpIp.conexao[0].hostNamePrimario, "h");
  // IF code 0 skips its section: the network name's section answers.
  ASSERT_EQ(CarregaAcsp(ini, 5, 0), 0);
  EXPECT_EQ(ConfigTcpIp.conexoes, 3);
}

TEST_F(Confcom, ConnectionCountsAndPorts) {
  // Ports count up from the table's 4000, so three connections get 4000 to 4002 unless
  // MantemMesmaPorta holds them. Transmission and reception counts add up, 1 + 1 = 2, but 20 + 20
  // is not accepted and leaves one connection. Gateway communication also leaves one, whatever
  // NumeroConexoes says.
  const struct {
    std::string ini;
    int conexoes;
    std::vector<int> portas;
  } casos[] = {
      {"[ACSP]\r\nNumeroConexoesTransmissao=20\r\nNumeroConexoesRecepcao=20\r\n", 1, {4000}},
      {"[ACSP]\r\nNumeroConexoes=3\r\n", 3, {4000, 4001, 4002}},
      {"[ACSP]\r\nNumeroConexoes=3\r\nMantemMesmaPorta=1\r\n", 3, {4000, 4000, 4000}},
      {"[ACSP]\r\nNumeroConexoesTransmissao=1\r\nNumeroConexoesRecepcao=1\r\n", 2, {4000, 4001}},
      {"[ACSP]\r\nNumeroConexoes=2\r\nTipoComunicacao=Gateway\r\n", 1, {4000}},
  };
  for (const auto &c : casos) {
    ASSERT_EQ(CarregaAcsp(c.ini), 0) << c.ini;
    // Stops at a wrong count, before the loop looks at connections the load did not set up.
    ASSERT_EQ(ConfigTcpIp.conexoes, c.conexoes) << c.ini;
    for (int i = 0; i < c.conexoes; ++i)
      EXPECT_EQ(ConfigTcpIp.conexao[i].rota.sckGtw, c.portas[i]) << c.ini << " " << i;
  }
}

TEST_F(Confcom, DirectModeTlsAndHostOnConnectionZeroOnly) {
  ASSERT_EQ(CarregaAcsp("[ACSP]\r\nNumeroConexoes=2\r\nHostNamePrimario=h\r\n"
                        "TempoParaDesconexaoPorInatividade=2\r\n",
                        0),
            0);
  // Direct mode comes from the channel type 0 passed above, not from the ini text.
  EXPECT_EQ(ConfigTcpIp.modoPrimario, MODO_TCPIP_DIRETO);
  EXPECT_EQ(ConfigTcpIp.conexao[0].tls, 1);
  EXPECT_EQ(ConfigTcpIp.conexao[1].tls, 0);
  EXPECT_EQ(ConfigTcpIp.conexao[0].tempoInatividade, 120);
  // Connection 0 gets 2 * 60 = 120 seconds; connection 1 does not inherit it and holds -1.
  EXPECT_EQ(ConfigTcpIp.conexao[1].tempoInatividade, -1);
  EXPECT_STREQ(ConfigTcpIp.conexao[1].hostNamePrimario, "");
}

TEST_F(Confcom, ManualGateway) {
  // The accepted case has to stay last, because the checks after the loop read the configuration
  // it leaves. VC=1 and Link=3 are refused even with a good address.
  const struct {
    std::string ini;
    int resultado;
  } casos[] = {
      {"[ACSP]\r\nModo=Manual\r\nVC=1\r\nEnderecoX25=1234\r\n", 8},
      {"[ACSP]\r\nModo=Manual\r\nLink=3\r\nEnderecoX25=1234\r\n", 8},
      {"[ACSP]\r\nModo=Manual\r\n", 8},
      {"[ACSP]\r\nModo=Manual\r\nEnderecoX25=12-4\r\n", 8},
      {"[ACSP]\r\nModo=Manual\r\nEnderecoX25=1234\r\nUserData=0G\r\n", 8},
      {"[ACSP]\r\nModo=Manual\r\nEnderecoX25=1234\r\nPorta=5000\r\n", 0},
  };
  for (const auto &c : casos) EXPECT_EQ(CarregaAcsp(c.ini, 3), c.resultado) << c.ini;
  EXPECT_EQ(ConfigTcpIp.manualX25, 1);
  // Porta from the ini replaces the 4000 of the network record.
  EXPECT_EQ(ConfigTcpIp.conexao[0].rota.sckGtw, 5000);
  // Outside the router modes the setting does nothing.
  EXPECT_EQ(CarregaAcsp("[ACSP]\r\nModo=Manual\r\nVC=1\r\n", 5), 0);
}

TEST_F(Confcom, TableChecks) {
  const std::string canal = ComunicChannel(1, 5);
  const std::string rede = ComunicNetwork(9, 1, "10.0.0.1", 4000);
  // One bad record fails the whole load with 3, even beside the good 509 route: a route code of
  // 1000 or -1, a network of -3 or 400, a repeated network, or a missing channel. The last case
  // has sound records but no route to network 9, which gives 5.
  const struct {
    std::vector<std::string> registros;
    int resultado;
  } casos[] = {
      {{canal, rede, ComunicRoute(509, 9), ComunicRoute(1000, 4)}, 3},
      {{canal, rede, ComunicRoute(509, 9), ComunicRoute(-1, 4)}, 3},
      {{canal, rede, ComunicRoute(509, 9), ComunicRoute(5, -3)}, 3},
      {{canal, rede, ComunicRoute(509, 9), ComunicRoute(5, 400)}, 3},
      {{canal, rede, rede, ComunicRoute(509, 9)}, 3},
      {{rede, ComunicRoute(509, 9)}, 3},
      {{canal, rede, ComunicRoute(509, 8)}, 5},
  };
  for (const auto &c : casos) EXPECT_EQ(Carrega(9, c.registros, ""), c.resultado);
  // A network whose channel record is the 9th: every channel record is kept.
  std::vector<std::string> registros;
  // Eight channels numbered 10 to 17 go first, so channel 1, which network 9 needs, is the ninth.
  // If it were lost, the load would fail like the case without a channel.
  for (int16_t i = 0; i < 8; ++i) registros.push_back(ComunicChannel(i + 10, 2));
  registros.push_back(ComunicChannel(1, 7));
  registros.push_back(rede);
  registros.push_back(ComunicRoute(509, 9, "AB"));
  ASSERT_EQ(Carrega(9, registros, ""), 0);
  EXPECT_EQ(ConfigTcpIp.modoPrimario, MODO_ROTEADOR_ALG);
  EXPECT_TRUE(RotaExiste(509));
  EXPECT_STREQ(TabelaRotas[509].preambulo, "AB");
}

TEST_F(Confcom, GatewayNetworkCodes) {
  const struct {
    int rede;
    bool tecBan;
    int codigo;
  } casos[] = {{0, false, 3}, {0, true, 4},   {2, false, 0},  {3, false, 2},  {4, false, 1},
               {5, false, 5}, {7, false, 7},  {9, false, 10}, {17, false, 11}, {18, false, 18},
               {20, false, 13}, {33, false, 13}, {26, false, 12}, {34, false, 19},
               {39, false, 16}, {54, false, -1}};
  for (const auto &c : casos) {
    std::vector<std::string> registros = {ComunicChannel(1, 5),
                                          ComunicNetwork(static_cast<int16_t>(c.rede), 1),
                                          ComunicRoute(600, static_cast<int16_t>(c.rede))};
    // This extra record is all that differs between the two network 0 cases, and it moves the code
    // from 3 to 4.
    if (c.tecBan) registros.push_back(ComunicRecord(7, {1}));
    ASSERT_EQ(Carrega(c.rede, registros, ""), 0);
    EXPECT_EQ(ConfigTcpIp.conexao[0].codigoRedeGateway, c.codigo) << c.rede;
  }
}

TEST_F(Confcom, SubNetworks) {
  auto carrega = [&](int16_t rede, const std::string &ini) {
    return Carrega(rede, {ComunicChannel(1, 5), ComunicNetwork(rede, 1, "10.0.0.1", 4000),
                          ComunicRoute(600, rede)},
                   ini);
  };
  // Number 03 is left out on purpose: the sections are read in sequence and the gap ends them, so
  // 04 is not loaded and two connections remain.
  ASSERT_EQ(carrega(54, "[CCC]\r\nHabilitaSubRede=1\r\n"
                        "[CCC:SubRede_01]\r\nEndereco=10.1.1.1\r\nPorta=7001\r\n"
                        "[CCC:SubRede_02]\r\nEndereco=10.1.1.2\r\nPorta=7002\r\nFormatoCabecalho=ASC4\r\n"
                        "[CCC:SubRede_04]\r\nEndereco=10.1.1.4\r\nPorta=7004\r\n"),
            0);
  EXPECT_EQ(ConfigTcpIp.conexoes, 2);
  EXPECT_EQ(ConfigTcpIp.transmissao, 2);
  EXPECT_EQ(ConfigTcpIp.recepcao, 0);
  EXPECT_EQ(ConfigTcpIp.conexao[0].subRede, 1);
  EXPECT_EQ(ConfigTcpIp.conexao[1].subRede, 2);
  EXPECT_STREQ(ConfigTcpIp.conexao[1].rota.endGtw, "10.1.1.2");
  // FormatoCabecalho=ASC4 is split into type 2 and a length of 4.
  EXPECT_EQ(ConfigTcpIp.conexao[1].rota.tipoCampTam, 2);
  EXPECT_EQ(ConfigTcpIp.conexao[1].rota.tamCampTam, 4);
  // The key form, when the sections give nothing.
  ASSERT_EQ(carrega(104, "[Tuvel]\r\nHabilitaSubRede=1\r\nSubRede_01=10.2.2.2:80;10.3.3.3:81;LH;\r\n"),
            0);
  EXPECT_EQ(ConfigTcpIp.conexoes, 1);
  EXPECT_STREQ(ConfigTcpIp.conexao[0].rota.endGtwAlt, "10.3.3.3");
  EXPECT_EQ(ConfigTcpIp.conexao[0].rota.tipoCampTam, 1);
  // Network 17 may not have sub-networks.
  ASSERT_EQ(carrega(17, "[Vero]\r\nHabilitaSubRede=1\r\nSubRede_01=10.2.2.2:80\r\n"), 0);
  // The load still returns 0: the sub-network setting is dropped and the refusal shows only in the
  // message file.
  EXPECT_EQ(ConfigTcpIp.modoSubRede, 0);
  EXPECT_EQ(Texto(ReadFile(raiz_ / "tmp/arq_0000.msg")),
            "Configuracao de subredes nao permitida");
}

TEST(SubRedeTexto, Forms) {
  // A bad primary address or port refuses the text and leaves the route untouched. A bad
  // alternate, such as a 16-character address or port 0, is only dropped and the primary stands.
  // 65536 is one past the highest TCP port.
  const struct {
    const char *texto;
    int ok;
    const char *endereco;
    int porta;
    const char *alternativo;
    int portaAlt;
    int tipo;
  } casos[] = {
      {"1.2.3.4:80", 1, "1.2.3.4", 80, "", 0, 9},
      {"1.2.3.4:80;5.6.7.8:81", 1, "1.2.3.4", 80, "5.6.7.8", 81, 9},
      {"1.2.3.4:80;5.6.7.8:81;HL;", 1, "1.2.3.4", 80, "5.6.7.8", 81, 0},
      {"1.2.3.4:80;LH;", 1, "1.2.3.4", 80, "", 0, 1},
      {"1.2.3.4:80;1234567890123456:81", 1, "1.2.3.4", 80, "", 0, 9},
      {"1.2.3.4:80;5.6.7.8:0", 1, "1.2.3.4", 80, "", 0, 9},
      {"1.2.3.4:65536", 0, "", 0, "", 0, 9},
      {"1234567890123456:80", 0, "", 0, "", 0, 9},
      {":80", 0, "", 0, "", 0, 9},
      {"1.2.3.4", 0, "", 0, "", 0, 9},
      {"", 0, "", 0, "", 0, 9},
  };
  for (const auto &c : casos) {
    ROTA_REDE rota{};
    // HL stores 0, so a zeroed field could not show whether the format was written; 9 marks it as
    // left alone.
    rota.tipoCampTam = 9;
    ASSERT_EQ(InterpretaSubRede(c.texto, &rota), c.ok) << c.texto;
    EXPECT_STREQ(rota.endGtw, c.endereco) << c.texto;
    EXPECT_EQ(rota.sckGtw, c.porta) << c.texto;
    EXPECT_STREQ(rota.endGtwAlt, c.alternativo) << c.texto;
    EXPECT_EQ(rota.sckGtwAlt, c.portaAlt) << c.texto;
    EXPECT_EQ(rota.tipoCampTam, c.tipo) << c.texto;
  }
}

}  // namespace
