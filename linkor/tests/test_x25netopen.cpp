// The NetOpen X.25 driver against the stand-in library and the fake X.25 host: loading, the
// sub-network settings, one call per connection with frames addressed by id, the networks'
// prefixes, the 15 s answer rule on fake time, a clear followed at once by a new call, and the
// shutdown clearing every call.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "confcom.h"
#include "drivertcpip.h"
#include "fakex25.h"
#include "main.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"
#include "tabredes.h"
#include "x25mensagem.h"
#include "x25netopen.h"
#include "x25_teste.h"

namespace {

using namespace x25_teste;

std::multiset<std::pair<int, std::string>> PorChamada(const std::vector<Unidade> &unidades) {
  std::multiset<std::pair<int, std::string>> r;
  for (const Unidade &u : unidades) r.insert({u.conexao, u.corpo});
  return r;
}
std::string Frame(const std::string &msg) { return std::string(9, '\0') + msg; }
// The called address and the user data of a call unit.
std::pair<std::string, std::string> Chamado(const std::string &corpo) {
  size_t p = 0;
  std::string campos[4];
  for (std::string &campo : campos) {
    const size_t n = (uint8_t)corpo[p] << 8 | (uint8_t)corpo[p + 1];
    campo = corpo.substr(p + 2, n);
    p += 2 + n;
  }
  return {campos[0], campos[3]};
}

X25NetOpenCfg Cfg(const char *chamado, const std::string &dados, int subRede = 0) {
  X25NetOpenCfg c = {};
  snprintf(c.x.chamado, sizeof c.x.chamado, "%s", chamado);
  memcpy(c.x.dados, dados.data(), dados.size());
  c.x.tamDados = (int)dados.size();
  c.subRede = subRede;
  return c;
}

class X25NetOpen : public X25Teste {
 protected:
  void SetUp() override {
    X25Teste::SetUp();
    AmbienteTcpIp amb = {};
    amb.canal = &kCanal;
    DefineAmbienteTcpIp(&amb);
    DefineMensagemX25NetOpen(Mensagem);
  }
  void TearDown() override {
    if (iniciado_) EncerraX25NetOpen();
    DescarregaX25NetOpen();
    X25Teste::TearDown();
    DefineMensagemX25NetOpen(nullptr);
    DefineAmbienteTcpIp(nullptr);
  }
  void Carrega() { ASSERT_EQ(CarregaX25NetOpen(MORVO_TEST_BIN_DIR "/x25/X25NTDM.DLL"), 0); }
  // Loads the library and starts network rede with these connections, the first in state 1.
  void Inicia(int rede, const std::vector<X25NetOpenCfg> &conexoes, int temporizacao = 0) {
    RedeLinkor = rede;
    Rota(7, rede);
    Carrega();
    DefineConexoesX25NetOpen(conexoes.data(), (int)conexoes.size(), conexoes.size() > 1);
    DefineTemporizacaoX25NetOpen(temporizacao, 0);
    ASSERT_EQ(IniciaX25NetOpen(rede), 0);
    iniciado_ = true;
  }
  void Passos(int n) {
    for (int i = 0; i < n; ++i) PassoX25NetOpen();
  }
};

TEST_F(X25NetOpen, MissingLibraryOrEntryPointIsReported) {
  EXPECT_EQ(CarregaX25NetOpen("./nao-existe/X25NTDM.DLL"), 1);
  // The other card's library exports x25xcall, not x25call.
  EXPECT_EQ(CarregaX25NetOpen(MORVO_TEST_BIN_DIR "/x25/Ex25.dll"), 1);
  EXPECT_EQ(Copia(g_mensagens), (std::vector<std::string>{"Dll X25NTDM.dll nao encontrada",
                                                          "x25call nao definida em X25NTDM.dll"}));
}

TEST_F(X25NetOpen, SubNetworkValues) {
  Carrega();
  const X25NetOpenCfg rede = [] {
    X25NetOpenCfg c = Cfg("9999", "\x01");
    snprintf(c.x.chamador, sizeof c.x.chamador, "4321");
    c.x.temChamador = 1;
    c.x.placa = 2;
    return c;
  }();
  struct Caso {
    const char *valor;
    int valido;
    const char *chamado;
    std::string dados;
  } casos[] = {
      {"5551234:01AB;", 1, "5551234", "\x01\xAB"},
      {"123456789012345:c0ffee", 1, "123456789012345", "\xC0\xFF\xEE"},
      {"7777:", 1, "7777", ""},
      {"5551234;01AB", 0, "", ""},                   // no ":"
      {"5551234:01A", 0, "", ""},                    // odd digits
      {"1234567890123456:01", 0, "", ""},            // address of 16 characters
      {"5551234:zz", 0, "", ""},                     // not hexadecimal
      {"5551234:000102030405060708090a0b0c0d0e0f10", 0, "", ""},  // 17 bytes
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.valor);
    X25NetOpenCfg c = {};
    ASSERT_EQ(InterpretaSubRedeX25NetOpen(caso.valor, &rede, &c), caso.valido);
    if (!caso.valido) continue;
    EXPECT_STREQ(c.x.chamado, caso.chamado);
    EXPECT_EQ(std::string((const char *)c.x.dados, c.x.tamDados), caso.dados);
    EXPECT_EQ(c.x.temChamador, 0);  // a sub-network's calling address is cleared
    EXPECT_EQ(c.x.placa, 2);        // the rest comes from the network's settings
  }
}

// The keys are read from confcom.ini until the first missing or invalid one.
class X25NetOpenConfig : public X25NetOpen {
 protected:
  void SetUp() override {
    X25NetOpen::SetUp();
    morvo_test::MakeDir(raiz_ / "config");
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  }
  void TearDown() override {
    X25NetOpen::TearDown();
    chdir(anterior_);
    QD_InifileCacheClear();
  }
  int Le(const std::string &secao) {
    EXPECT_TRUE(morvo_test::WriteFile(raiz_ / "config/confcom.ini", "[Rede77]\r\n" + secao));
    QD_InifileCacheClear();
    IniciaConfigRede(0, 77, CONFCOM_ARQUIVO, "Rede77");
    const X25NetOpenCfg rede = Cfg("9999", "");
    return LeConfigX25NetOpen(&rede);
  }
  morvo_test::ScratchRoot raiz_;
  char anterior_[4096] = "";
};

TEST_F(X25NetOpenConfig, ValidKeysMakeConnectionsUntilTheFirstInvalidOne) {
  Carrega();
  ASSERT_EQ(Le("HabilitaSubRede=1\r\nSubRede_01=1111:01\r\nSubRede_02=2222:0203;\r\n"
               "SubRede_03=3333\r\nSubRede_04=4444:04\r\n"),
            2);
  EXPECT_TRUE(ModoSubRedeX25NetOpen());
  EXPECT_STREQ(ConfigConexaoX25NetOpen(0)->x.chamado, "1111");
  EXPECT_EQ(ConfigConexaoX25NetOpen(0)->subRede, 1);
  EXPECT_STREQ(ConfigConexaoX25NetOpen(1)->x.chamado, "2222");
  EXPECT_EQ(ConfigConexaoX25NetOpen(1)->subRede, 2);

  ASSERT_EQ(Le("HabilitaSubRede=1\r\nSubRede_01=1111-01\r\nSubRede_02=2222:02\r\n"), 1);
  EXPECT_FALSE(ModoSubRedeX25NetOpen());
  EXPECT_STREQ(ConfigConexaoX25NetOpen(0)->x.chamado, "9999");

  ASSERT_EQ(Le("SubRede_01=1111:01\r\n"), 1);  // HabilitaSubRede off
  EXPECT_FALSE(ModoSubRedeX25NetOpen());
}

TEST_F(X25NetOpen, SubNetworksPlaceOneCallEachAndFramesGoByTheirId) {
  Inicia(50, {Cfg("1111", "\x01\xAB", 1), Cfg("2222", "\xC0", 2)});
  Passos(2);
  ASSERT_TRUE(ConectadaX25NetOpen(0) && ConectadaX25NetOpen(1));
  auto chamadas = DoHost('C');
  ASSERT_EQ(chamadas.size(), 2u);
  EXPECT_EQ(Chamado(chamadas[0].corpo), std::make_pair(std::string("1111"), std::string("\x01\xAB")));
  EXPECT_EQ(Chamado(chamadas[1].corpo), std::make_pair(std::string("2222"), std::string("\xC0")));
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);

  Poe(7, 5, "para2", "00000002");
  Poe(7, 6, "para1", "00000001");
  Poe(7, 0, "primeira");
  Passos(6);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 3; }));
  // The calls are independent: what each received, whatever the order between them.
  EXPECT_EQ(PorChamada(DoHost('D')),
            (std::multiset<std::pair<int, std::string>>{{chamadas[1].conexao, "para2"},
                                                       {chamadas[0].conexao, "para1"},
                                                       {chamadas[0].conexao, "primeira"}}));

  // While the second connection is down its frames are dropped and the first is still served.
  LimpaChamadaX25NetOpen(1);
  ASSERT_TRUE(Ate([] { return DoHost('L').size() == 1; }));
  FakeX25Recusa(host_, 100, 0x05, 0x00);
  Poe(7, 5, "perdida", "00000002");
  Poe(7, 0, "servida");
  Passos(4);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 4; }));
  EXPECT_EQ(DoHost('D')[3].corpo, "servida");
  EXPECT_FALSE(ConectadaX25NetOpen(1));
  EXPECT_EQ(Quantidade(7), 0);

  // The frame awaiting no answer got its receipt once sent.
  EXPECT_EQ(Recibos(7), std::vector<std::string>{Digesto(QuadroModulo(6, "para1", "00000001"))});

  // Host data on either call reaches the module.
  FakeX25Envia(host_, (const uint8_t *)"resposta", 8);
  ASSERT_TRUE(Ate([] { return QuadrosSemRecibo().size() == 1; }));
  EXPECT_EQ(QuadrosSemRecibo()[0], std::make_pair(7, Frame("resposta")));
}

TEST_F(X25NetOpen, RefusedCallShowsItsStatusAndRetriesWithTheNextFrame) {
  Inicia(50, {Cfg("1111", "")});
  FakeX25Recusa(host_, 1, 0x11, 0x31);
  Passos(1);
  EXPECT_EQ(EstadoX25NetOpen(), X25N_FALHOU);
  EXPECT_EQ(Copia(g_mensagens), std::vector<std::string>{"(c018: 017/049)Rede  inativa"});
  Passos(1);  // no frame: nothing
  EXPECT_EQ(DoHost('C').size(), 1u);
  Poe(7, 0, "pedido");
  Passos(2);
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  EXPECT_EQ(DoHost('D')[0].corpo, "pedido");
  EXPECT_EQ(Copia(g_mensagens).back(), "Rede  ativa");
}

struct CasoPrefixo {
  int rede;
  std::string enviada, noHost, doHost, noModulo;
};

TEST_F(X25NetOpen, LengthPrefixesByNetwork) {
  const CasoPrefixo casos[] = {
      {186, "pedido", "pedido", "0005hello", "0005hello"},
      {69, "pedido", "0006pedido", "0005hello", "hello"},
      {117, "pedido", std::string("\0\x06pedido", 8), std::string("\0\x05hello", 7), "hello"},
  };
  for (const CasoPrefixo &caso : casos) {
    SCOPED_TRACE(caso.rede);
    Inicia(caso.rede, {Cfg("1111", "")});
    Poe(7, 0, caso.enviada);
    Passos(2);
    ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
    EXPECT_EQ(DoHost('D')[0].corpo, caso.noHost);
    FakeX25Envia(host_, (const uint8_t *)caso.doHost.data(), caso.doHost.size());
    ASSERT_TRUE(Ate([] { return Copia(g_quadros).size() == 1; }));
    EXPECT_EQ(Copia(g_quadros)[0].second, Frame(caso.noModulo));
    EncerraX25NetOpen();
    DescarregaX25NetOpen();
    iniciado_ = false;
    std::lock_guard<std::mutex> t(g_trava);
    g_host.clear();
    g_quadros.clear();
  }
  EXPECT_EQ(LarguraPrefixoX25(186, 1), 4u);  // the Eicon driver's list holds it
  EXPECT_EQ(LarguraPrefixoX25(186, 0), 0u);
}

TEST_F(X25NetOpen, MessageLongerThanTheSendBufferIsDropped) {
  Inicia(50, {Cfg("1111", "")});
  Passos(1);
  Poe(7, 0, std::string(5000, 'x'));
  Passos(1);
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  EXPECT_EQ(Copia(g_mensagens).back(), "Mensagem com 5000 bytes descartada (maximo 4096)");
  EXPECT_TRUE(DoHost('D').empty());
}

// A confirmation the driver can never send is named, and gets its receipt so that its module
// keeps it no longer.
TEST_F(X25NetOpen, AConfirmationLongerThanTheSendBufferIsNamedAndGetsItsReceipt) {
  Inicia(50, {Cfg("1111", "")});
  Passos(1);
  Poe(7, 1, std::string(5000, 'x'), "00000001");
  Poe(7, 1, "depois", "00000002");
  ASSERT_TRUE(Ate([] {
    PassoX25NetOpen();
    return DoHost('D').size() == 1;
  }));
  EXPECT_EQ(DoHost('D')[0].corpo, "depois");
  const std::vector<std::string> mensagens = Copia(g_mensagens);
  EXPECT_EQ(std::count(mensagens.begin(), mensagens.end(),
                       "Mensagem com 5000 bytes descartada (maximo 4096)"),
            1)
      << ::testing::PrintToString(mensagens);
  const std::vector<std::string> recibos = Recibos(7);
  ASSERT_FALSE(recibos.empty());
  EXPECT_EQ(recibos[0], Digesto(QuadroModulo(1, std::string(5000, 'x'), "00000001")));
}

// On fake time: three answers each awaited more than 15 s renew the call; an answer clears the
// count.
TEST_F(X25NetOpen, ThreeMissedAnswersRenewTheCall) {
  morvo_test::FakeClock relogio;
  Inicia(50, {Cfg("1111", "")}, 1);
  auto perdida = [&] {
    Poe(7, 0, "pedido");
    Passos(1);
    relogio.AdvanceMs(15001);
    Passos(1);
  };
  Passos(1);
  for (int i = 0; i < 2; ++i) perdida();
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  perdida();
  EXPECT_EQ(EstadoX25NetOpen(), X25N_LIMPA);
  EXPECT_EQ(Copia(g_mensagens).back(), "Re-conectando...");
  Passos(1);
  EXPECT_EQ(EstadoX25NetOpen(), X25N_OCIOSO);
  ASSERT_TRUE(Ate([] { return DoHost('L').size() == 1; }));

  Poe(7, 0, "pedido");
  Passos(2);
  ASSERT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  EXPECT_EQ(DoHost('C').size(), 2u);
  for (int i = 0; i < 2; ++i) perdida();
  FakeX25Envia(host_, (const uint8_t *)"r", 1);
  ASSERT_TRUE(Ate([] { return Copia(g_quadros).size() == 1; }));
  for (int i = 0; i < 2; ++i) perdida();
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  EXPECT_EQ(DoHost('C').size(), 2u);
}

TEST_F(X25NetOpen, ClearFollowedAtOnceByASendLeavesTheNewCallUp) {
  Inicia(50, {Cfg("1111", "")});
  Passos(1);
  Poe(7, 3, "");
  Poe(7, 0, "depois");
  Passos(3);
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  EXPECT_EQ(DoHost('C').size(), 2u);
  EXPECT_EQ(DoHost('L').size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ConectadaX25NetOpen(0));
  EXPECT_EQ(FakeX25ChamadasAbertas(host_), 1);
  FakeX25Envia(host_, (const uint8_t *)"ok", 2);
  ASSERT_TRUE(Ate([] { return Copia(g_quadros).size() == 1; }));
}

TEST_F(X25NetOpen, NotificationModeAndShutdownClearingEveryCall) {
  Inicia(50, {Cfg("1111", "", 1), Cfg("2222", "", 2)});
  DefineEstadoX25NetOpen(X25N_OCIOSO);
  Poe(7, 4, "", "ABCDEFGH");
  Passos(1);
  EXPECT_TRUE(NotificacaoX25NetOpen());
  Poe(7, 2, "", "IJKLMNOP");
  Passos(2);
  ASSERT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  ASSERT_TRUE(ConectadaX25NetOpen(1));
  // Call-up frames carry the id of the last module frame.
  auto quadros = Copia(g_quadros);
  ASSERT_EQ(quadros.size(), 2u);
  EXPECT_EQ(quadros[0], std::make_pair(7, std::string("\x02" "ABCDEFGH")));
  EXPECT_EQ(quadros[1], std::make_pair(7, std::string("\x02IJKLMNOP")));
  EncerraX25NetOpen();
  iniciado_ = false;
  ASSERT_TRUE(Ate([] { return DoHost('L').size() == 2; }));
  EXPECT_EQ(FakeX25ChamadasAbertas(host_), 0);
}

// A confirmation whose call is refused is not drained away with the requests behind it: it is
// held (its receipt given once it is on disk) and, with no new frame to start a call, goes once
// the hold's 30 s retry period has passed and the call is up.
TEST_F(X25NetOpen, ARefusedCallWhileAConfirmationIsPendingSendsItOnceTheCallIsUp) {
  morvo_test::FakeClock relogio;
  Inicia(50, {Cfg("1111", "")});
  AbreRetidosTeste(50);
  DefineEstadoX25NetOpen(X25N_OCIOSO);
  FakeX25Recusa(host_, 1, 0x05, 0x00);
  Poe(7, 1, "confirmacao", "00000001");
  Poe(7, 0, "pedido");
  Passos(1);  // the confirmation read, its call refused
  EXPECT_EQ(EstadoX25NetOpen(), X25N_RECUSADO);
  Passos(1);  // the drain
  EXPECT_EQ(EstadoX25NetOpen(), X25N_FALHOU);
  EXPECT_EQ(Quantidade(7), 0);
  Passos(3);
  EXPECT_EQ(DoHost('C').size(), 1u);
  const std::string confirmacao = QuadroModulo(1, "confirmacao", "00000001");
  EXPECT_EQ(Recibos(7), std::vector<std::string>{Digesto(confirmacao)});
  relogio.Advance(30);
  Passos(3);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  EXPECT_EQ(DoHost('D')[0].corpo, "confirmacao");
  EXPECT_EQ(EstadoX25NetOpen(), X25N_CONECTADO);
  EXPECT_EQ(Recibos(7), std::vector<std::string>{Digesto(confirmacao)});
  Passos(3);
  EXPECT_EQ(DoHost('D').size(), 1u);  // the request was dropped
}

// A frame awaiting no answer for a sub-network whose call is down is held, not dropped as a
// request for it is: it goes on that sub-network's call once the recall succeeds.
TEST_F(X25NetOpen, AKeptFrameForASubNetworkWhoseCallIsDownGoesOnceItsCallIsUp) {
  Inicia(50, {Cfg("1111", "", 1), Cfg("2222", "", 2)});
  AbreRetidosTeste(50);
  Passos(2);
  ASSERT_TRUE(ConectadaX25NetOpen(0) && ConectadaX25NetOpen(1));
  const auto chamadas = DoHost('C');
  LimpaChamadaX25NetOpen(1);
  ASSERT_TRUE(Ate([] { return DoHost('L').size() == 1; }));
  FakeX25Recusa(host_, 100, 0x05, 0x00);
  Poe(7, 6, "aviso", "00000002");
  Poe(7, 5, "pedido", "00000002");
  Passos(4);
  EXPECT_EQ(Quantidade(7), 0);
  EXPECT_FALSE(ConectadaX25NetOpen(1));
  EXPECT_TRUE(DoHost('D').empty());
  FakeX25Recusa(host_, 0, 0, 0);
  for (int i = 0; i < 60 && DoHost('D').empty(); ++i) Passos(1);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  const auto dados = DoHost('D');
  EXPECT_EQ(dados[0].corpo, "aviso");
  EXPECT_NE(dados[0].conexao, chamadas[0].conexao);
  EXPECT_EQ(Recibos(7), std::vector<std::string>{Digesto(QuadroModulo(6, "aviso", "00000002"))});
  Passos(4);
  EXPECT_EQ(DoHost('D').size(), 1u);  // the request was dropped
}

}  // namespace
