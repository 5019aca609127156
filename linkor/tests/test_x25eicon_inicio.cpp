// The Eicon X.25 driver's start-up: the network table's checks and their exit texts, and the
// settings taken from the network record and confcom.ini.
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
#include "x25eicon.h"

using namespace morvo_test;

namespace {

// Every load starts from files: Carrega writes comunic.cnf and, when it gets text for it,
// confcom.ini under a scratch root, reads the network table and hands the network number to
// CarregaTabelaX25Eicon. A load that passes fills registro_ and codigoIF_, and LeConfigX25Eicon
// needs both, so the settings test loads before it reads. The network globals, route table and ini
// cache outlive a test, which is why TearDown clears the last two.
std::string RedeX25(int16_t rede, int16_t canal = 1) {
  ComunicX25 x;
  x.network = rede;
  x.channel = canal;
  x.card = 0;
  x.called = "1111";
  x.userData = "\x01";
  return ComunicX25Network(x);
}

class X25EiconInicio : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(raiz_ / "config");
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  }
  void TearDown() override {
    QD_InifileCacheClear();
    LimpaTabelaRotas();
  }
  // Loads the records for network `rede`: the check's result.
  int Carrega(int rede, const std::vector<std::string> &registros, const std::string &ini = "") {
    EXPECT_TRUE(WriteFile(raiz_ / "config/comunic.cnf", ComunicCnf({}, registros)));
    // The last load's confcom.ini would otherwise still be there, and a case that passes no ini
    // text would run with its settings.
    unlink((raiz_ / "config/confcom.ini").c_str());
    if (!ini.empty()) {
      EXPECT_TRUE(WriteFile(raiz_ / "config/confcom.ini", ini));
    }
    // The file is rewritten under the same path, so a cached copy from the previous load has to go
    // before anything reads it.
    QD_InifileCacheClear();
    EXPECT_EQ(LeTabelaRedes(), 0);
    RedeLinkor = rede;
    SecaoRedeLinkor = NomeRedeTabela(rede);
    return CarregaTabelaX25Eicon(rede, &registro_, &codigoIF_);
  }
  ScratchRoot raiz_;
  // Set by CarregaTabelaX25Eicon and not freed here; the fixture only borrows it.
  const uint8_t *registro_ = nullptr;
  int codigoIF_ = -1;
};

TEST_F(X25EiconInicio, NetworkTableChecksGiveTheirExitTexts) {
  const struct {
    const char *nome;
    int rede;
    std::vector<std::string> registros;
    // 0 accepts the table, 4 means no network record and 5 no route to the network. The other
    // faults share 3: duplicates, numbers out of range and a missing channel. The "no channel
    // record" case does hold a channel, 2, but the network record names channel 1.
    int esperado;
  } casos[] = {
      {"ok", 117, {ComunicChannel(1, 1), RedeX25(117), ComunicRoute(217, 117), ComunicRoute(218, 5)}, 0},
      {"two network records", 117,
       {ComunicChannel(1, 1), RedeX25(117), RedeX25(117), ComunicRoute(217, 117)}, 3},
      {"no network record", 117, {ComunicChannel(1, 1), ComunicRoute(217, 117)}, 4},
      {"no channel record", 117, {ComunicChannel(2, 1), RedeX25(117), ComunicRoute(217, 117)}, 3},
      {"two channel records", 117,
       {ComunicChannel(1, 1), ComunicChannel(1, 1), RedeX25(117), ComunicRoute(217, 117)}, 3},
      {"network above 399", 400, {ComunicChannel(1, 1), RedeX25(400), ComunicRoute(217, 400)}, 3},
      {"IF code above 999", 117,
       {ComunicChannel(1, 1), RedeX25(117), ComunicRoute(217, 117), ComunicRoute(1000, 117)}, 3},
      {"no route", 117, {ComunicChannel(1, 1), RedeX25(117), ComunicRoute(217, 5)}, 5},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(Carrega(c.rede, c.registros), c.esperado) << c.nome;
    if (c.esperado != 0) continue;
    // Only route 217 leads to network 117, so it gives the IF code; 218 leads to network 5 and
    // must not be registered.
    EXPECT_EQ(codigoIF_, 217);
    EXPECT_TRUE(RotaExiste(217));
    EXPECT_FALSE(RotaExiste(218));
    EXPECT_EQ(registro_[0], 1);
  }
  EXPECT_STREQ(TextoErroLinkor(4), "Falta definir rede autorizadora");
}

TEST_F(X25EiconInicio, SettingsFromTheRecordAndConfcom) {
  const std::string ini =
      "[Geral]\r\nHabilitaTemporizacao=1\r\nNumeroTimeoutsFechaConexao=4\r\n"
      "[GeralVisanet]\r\nNaoCompartilhaCanais=1\r\n"
      "[Acesso X-25 Discado]\r\nHabilitado=1\r\nPasswordNil=abc\r\n"
      "[217]\r\nTempoParaDesconexaoPorInatividade=3\r\nHabilitaTraceDetalhado=1\r\n"
      "[Primario217]\r\nTipoComunicacao=X-25\r\nTipoPlaca=Eicon\r\nNumeroPlaca=3\r\n"
      "ConverteAsciiEbcdic=1\r\n"
      "[Secundario217]\r\nTipoComunicacao=X-25\r\nTipoPlaca=Eicon\r\nNumeroPlaca=1\r\n"
      "EnderecoRemoto=2222\r\n";
  ASSERT_EQ(Carrega(117, {ComunicChannel(1, 1), RedeX25(117), ComunicRoute(217, 117)}, ini), 0);
  CONFIG_X25EICON cfg;
  LeConfigX25Eicon(registro_, codigoIF_, &cfg);
  // Cards count from 1 in the ini and from 0 in the settings: NumeroPlaca=3 gives 2, and the
  // secondary's 1 gives 0.
  EXPECT_EQ(cfg.primario.placa, 2);
  // [Primario217] has no EnderecoRemoto, so the network record's called address stays.
  EXPECT_STREQ(cfg.primario.chamado, "1111");
  EXPECT_EQ(cfg.primario.ebcdic, 1);
  EXPECT_EQ(cfg.temSecundario, 1);
  EXPECT_EQ(cfg.secundario.placa, 0);
  EXPECT_STREQ(cfg.secundario.chamado, "2222");
  EXPECT_EQ(cfg.secundario.tamDados, 1);  // the table's user data
  EXPECT_EQ(cfg.traceDetalhado, 1);
  EXPECT_EQ(cfg.temporizacao, 1);   // from Geral
  EXPECT_EQ(cfg.numeroTimeouts, 4); // from Geral
  // The key is in minutes and the field in seconds: 3 * 60 = 180.
  EXPECT_EQ(cfg.inatividadeS, 180);
  EXPECT_EQ(cfg.discado, 1);
  EXPECT_STREQ(cfg.senhaNil, "abc");
  EXPECT_EQ(ConfigTcpIp.naoCompartilhaVisanet, 1);

  // Without the sections: the table's settings, no secondary, the defaults.
  ASSERT_EQ(Carrega(117, {ComunicChannel(1, 1), RedeX25(117), ComunicRoute(217, 117)},
                    "[Secundario217]\r\nTipoComunicacao=X-25\r\nTipoPlaca=Eicon\r\n"
                    "EnderecoRemoto=2222\r\n"),
            0);
  // cfg still holds the first load's values, so this also shows that fields such as discado are
  // written back to their defaults, not left as they were.
  LeConfigX25Eicon(registro_, codigoIF_, &cfg);
  EXPECT_EQ(cfg.primario.placa, 0);
  EXPECT_EQ(cfg.temSecundario, 0);  // a called address without a card
  EXPECT_EQ(cfg.temporizacao, 0);
  EXPECT_EQ(cfg.numeroTimeouts, 2);
  // A missing key gives -1, which differs from a configured 0.
  EXPECT_EQ(cfg.inatividadeS, -1);
  EXPECT_EQ(cfg.discado, 0);
}

}  // namespace
