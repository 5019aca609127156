// The Eicon X.25 driver against the stand-in library and the fake X.25 host: loading, call
// placement with its facilities, refusals, sends, and the received bytes reaching the modules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "fakex25.h"
#include "main.h"
#include "morvo_test_files.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"
#include "roteamento.h"
#include "morvo_test_time.h"
#include "qd_relogio.h"
#include "tabredes.h"
#include "x25eicon.h"
#include "x25_teste.h"

namespace {

using namespace x25_teste;

// Joins the driver to the fake host and to the recorders of messages and module frames. Tests call
// Inicia themselves, since the loading test must run with no library loaded and some tests need
// another network.
class X25Eicon : public X25Teste {
 protected:
  void SetUp() override {
    X25Teste::SetUp();
    // Link 7 serves network 117, so what the host sends on that network is expected as frames for
    // 7.
    Rota(7, 117);
    AmbienteX25Eicon amb = {Mensagem, EnviaModulo, &kCanal};
    DefineAmbienteX25Eicon(&amb);
  }
  // The driver is stopped only if Inicia got through, then the library is unloaded. The callbacks
  // are taken away last, after the base fixture has finished.
  void TearDown() override {
    if (iniciado_) EncerraX25Eicon();
    DescarregaX25Eicon();
    X25Teste::TearDown();
    DefineAmbienteX25Eicon(nullptr);
  }
  void Inicia(int rede) {
    RedeLinkor = rede;  // the routing unit finds the frames of the process's network
    ASSERT_EQ(CarregaX25Eicon(MORVO_TEST_BIN_DIR "/x25/Ex25.dll"), 0);
    ASSERT_EQ(IniciaX25Eicon(rede), 0);
    // Set only after both ASSERTs pass, so a failed load or start is not followed by
    // EncerraX25Eicon.
    iniciado_ = true;
  }
  // One end of a call on board 0, with calling number 4321 and the user data bytes 01 AB. The
  // tests find these values again in the call the host records.
  static X25EiconLado Lado(const char *chamado) {
    X25EiconLado l = {};
    l.placa = 0;
    snprintf(l.chamado, sizeof l.chamado, "%s", chamado);
    snprintf(l.chamador, sizeof l.chamador, "%s", "4321");
    l.temChamador = 1;
    l.dadosUsuario.tamanho = 2;
    l.dadosUsuario.bytes[0] = 0x01;
    l.dadosUsuario.bytes[1] = 0xAB;
    return l;
  }
};

TEST_F(X25Eicon, MissingLibraryOrEntryPointIsReported) {
  EXPECT_EQ(CarregaX25Eicon("./nao-existe/Ex25.dll"), 1);
  // This library exists but lacks x25hangup. Loading fails with the same result of 1, and the
  // message names the absent function.
  EXPECT_EQ(CarregaX25Eicon(MORVO_TEST_BIN_DIR "/x25/incompleta/Ex25.dll"), 1);
  EXPECT_EQ(Copia(g_mensagens), (std::vector<std::string>{"Dll Ex25.dll nao encontrada",
                                                          "x25hangup nao definida em Ex25.dll"}));
}

TEST_F(X25Eicon, CallCarriesSettingsAndPasswordAndDataFlowsBothWays) {
  Inicia(117);
  X25EiconLado primario = Lado("5551234");
  DefineLadosX25Eicon(&primario, nullptr);
  DefineSenhaNilX25Eicon(1, "abc");
  // The two arguments are the results for success and failure: (2, 0) gives 2 when the call is up,
  // and (5, 4) gives 4 when it is refused.
  ASSERT_EQ(ChamaX25Eicon(2, 0), 2);
  ASSERT_TRUE(ChamadaAtivaX25Eicon());
  auto chamadas = DoHost('C');
  ASSERT_EQ(chamadas.size(), 1u);
  // Four fields, each behind a two-byte length: called number (7), calling number (4), facilities
  // (5: C6, 03, "abc") and user data (2), 26 bytes in all. The explicit size keeps the embedded
  // zeros, and the split literals stop digits or "abc" from being read as part of a hex escape.
  EXPECT_EQ(chamadas[0].corpo, std::string("\0\x07" "5551234" "\0\x04" "4321" "\0\x05\xC6\x03" "abc"
                                     "\0\x02\x01\xAB", 26));
  EXPECT_EQ(Copia(g_mensagens), std::vector<std::string>{"Rede Ativa"});

  ASSERT_EQ(DefinePendenteX25Eicon((const uint8_t *)"\0\x03" "abc", 5), 0);
  EXPECT_EQ(EnviaX25Eicon(2, 6), 2);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  EXPECT_EQ(DoHost('D')[0].corpo, std::string("\0\x03" "abc", 5));

  // The 16 bytes hold two whole messages and the start of a third that announces 9 bytes and
  // brings 3. Only the two whole ones may reach the module.
  FakeX25Envia(host_, (const uint8_t *)"\0\x05hello\0\x02ok\0\x09par", 16);
  ASSERT_TRUE(Ate([] { return Copia(g_quadros).size() == 2; }));
  auto quadros = Copia(g_quadros);
  EXPECT_EQ(quadros[0], std::make_pair(7, Frame("hello")));
  EXPECT_EQ(quadros[1], std::make_pair(7, Frame("ok")));

  FinalizaConexao();
  EXPECT_FALSE(ChamadaAtivaX25Eicon());
  // The host records the clear on its own thread, so the test waits for it.
  ASSERT_TRUE(Ate([] { return DoHost('L').size() == 1; }));
}

TEST_F(X25Eicon, HostClearEndsTheCallAndANewCallIsPlaced) {
  Inicia(117);
  X25EiconLado primario = Lado("5551234");
  DefineLadosX25Eicon(&primario, nullptr);
  DefineSenhaNilX25Eicon(0, "abc");
  ASSERT_EQ(ChamaX25Eicon(2, 0), 2);
  // The facilities length sits at offset 15, after 2 + 7 and 2 + 4 bytes. It is zero although a
  // password was given, because the first argument of DefineSenhaNilX25Eicon is 0.
  EXPECT_EQ(DoHost('C')[0].corpo.substr(15, 2), std::string("\0\0", 2));  // no facilities
  ASSERT_EQ(FakeX25Limpa(host_, 0, 0), 1);
  // The clear arrives while the test runs on, so the second call has to wait until the first is
  // seen as down.
  ASSERT_TRUE(Ate([] { return !ChamadaAtivaX25Eicon(); }));
  ASSERT_EQ(ChamaX25Eicon(2, 0), 2);
  EXPECT_EQ(FakeX25ChamadasAbertas(host_), 1);
}

TEST_F(X25Eicon, BusyRefusalHoldsFramesFor60Seconds) {
  Inicia(117);
  X25EiconLado primario = Lado("5551234");
  DefineLadosX25Eicon(&primario, nullptr);
  DefineSenhaNilX25Eicon(0, "");
  FakeX25Recusa(host_, 1, 0x11, 0x31);
  // Read before the call, so antes + 59 falls inside the 60 seconds even if the clock ticks during
  // the refusal. The later check reads the clock afresh and adds 61, which falls outside for the
  // same reason.
  const int64_t antes = QD_RelogioSegundos();
  EXPECT_EQ(ChamaX25Eicon(5, 4), 4);
  EXPECT_FALSE(ChamadaAtivaX25Eicon());
  // The last two numbers are the refusal's cause and diagnostic in hex, as given to FakeX25Recusa.
  EXPECT_EQ(Copia(g_mensagens), std::vector<std::string>{"Erro de Comunicacao (12/11/31)"});
  EXPECT_TRUE(RecusaOcupadoX25Eicon(antes + 59));
  EXPECT_FALSE(RecusaOcupadoX25Eicon(QD_RelogioSegundos() + 61));
}

TEST_F(X25Eicon, FailedCallsAlternatePrimaryAndSecondary) {
  Inicia(117);
  X25EiconLado primario = Lado("1111"), secundario = Lado("2222");
  DefineLadosX25Eicon(&primario, &secundario);
  DefineSenhaNilX25Eicon(0, "");
  // Two refusals: the first call fails on the primary, the second on the secondary, and the third
  // is back on the primary and succeeds.
  FakeX25Recusa(host_, 2, 0x05, 0x00);
  EXPECT_EQ(ChamaX25Eicon(2, 3), 3);
  EXPECT_EQ(ChamaX25Eicon(2, 3), 3);
  EXPECT_EQ(ChamaX25Eicon(2, 3), 2);
  std::vector<std::string> chamados;
  // Skips the two-byte length to get the four digits of the called number.
  for (auto &c : DoHost('C')) chamados.push_back(c.corpo.substr(2, 4));
  EXPECT_EQ(chamados, (std::vector<std::string>{"1111", "2222", "1111"}));
  // Three calls leave two messages: the failure on the secondary adds none.
  EXPECT_EQ(Copia(g_mensagens),
            (std::vector<std::string>{"Erro de Comunicacao (12/05/00)  '---> (Conexao Primaria)",
                                      "Rede Ativa  '---> (Conexao Primaria)"}));
}

TEST_F(X25Eicon, MessageLongerThanTheSendBufferIsDropped) {
  Inicia(117);
  std::string grande(5000, 'x');
  EXPECT_EQ(DefinePendenteX25Eicon((const uint8_t *)grande.data(), 5000), 1);
  EXPECT_EQ(Copia(g_mensagens).size(), 1u);
  // With the long message dropped nothing is pending, so the send still answers with its success
  // value and the host gets no data.
  EXPECT_EQ(EnviaX25Eicon(2, 6), 2);
  EXPECT_TRUE(DoHost('D').empty());
}

// The strings in recebidos are fed in turn to one area, as separate receives. resta is the number
// of bytes left waiting there for the rest of a message.
struct CasoArea {
  int rede;
  std::vector<std::string> recebidos;
  std::vector<std::string> entregues;
  uint32_t resta;
  size_t mensagens;
};

TEST_F(X25Eicon, ReassemblyByNetwork) {
  Rota(9, 69);
  Rota(11, 50);
  const std::string grande = std::string("\x10\x00", 2) + "x";
  // Network 117 puts a two-byte binary length before a message and 69 four decimal digits: "0010"
  // takes "abcdefghij" and leaves "0003x", 5 bytes. On 50 each receive is a message by itself. A
  // length with a letter in it, or one of 4096 (10 00), empties the area with one message and
  // delivers nothing.
  const CasoArea casos[] = {
      {117, {std::string("\0\x05hello\0\x02ok\0\x04p", 14)}, {"hello", "ok"}, 3, 0},
      {117, {std::string("\0\x05hel", 5), "lo"}, {"hello"}, 0, 0},
      {69, {"0010abcdefghij0003x"}, {"abcdefghij"}, 5, 0},
      {69, {"00a0xyz"}, {}, 0, 1},
      {117, {grande}, {}, 0, 1},
      {50, {"qualquer"}, {"qualquer"}, 0, 0},
  };
  for (const CasoArea &caso : casos) {
    SCOPED_TRACE(caso.rede);
    {
      std::lock_guard<std::mutex> t(g_trava);
      g_quadros.clear();
      g_mensagens.clear();
    }
    AreaX25 area = {};
    for (const std::string &r : caso.recebidos)
      DespachaAreaX25(caso.rede, &area, (const uint8_t *)r.data(), (uint32_t)r.size());
    std::vector<std::string> entregues;
    // A module frame starts with a type byte and an eight-character id, so the text begins at
    // offset 9.
    for (auto &q : Copia(g_quadros)) entregues.push_back(q.second.substr(9));
    EXPECT_EQ(entregues, caso.entregues);
    EXPECT_EQ(area.cheio, caso.resta);
    EXPECT_EQ(Copia(g_mensagens).size(), caso.mensagens);
  }
  AreaX25 cheia = {};
  // One byte short of full, the area cannot take two more, and what it held is discarded together
  // with the new bytes.
  cheia.cheio = X25EICON_TAM_AREA - 1;
  DespachaAreaX25(117, &cheia, (const uint8_t *)"ab", 2);
  EXPECT_EQ(cheia.cheio, 0u);
}

// On the shared channel (network 260) a module's message goes out behind the channel's header
// with its IF code's code and number, and a host message reaches the IF code its header names,
// header removed.
TEST_F(X25Eicon, SharedChannelHeaderBothWays) {
  morvo_test::ScratchRoot raiz;
  morvo_test::MakeDir(raiz / "config");
  ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  ASSERT_TRUE(morvo_test::WriteFile(raiz / "config/confcom.ini",
                                    "[CompartilhaCanalQD_260]\r\nifs=217;208\r\n"
                                    "[CompartilhaCanalQD]\r\n217=4321\r\n"));
  // The settings are cached, so the cache is cleared to make this file count, and again at the end
  // so that later tests do not see it.
  QD_InifileCacheClear();
  char erro[64];
  ASSERT_EQ(LeConfigCanalCompartilhado(nullptr, 260, erro, sizeof erro), 0);
  Rota(217, 117);
  Rota(208, 123);
  Inicia(260);
  X25EiconLado primario = Lado("5551234");
  DefineLadosX25Eicon(&primario, nullptr);
  DefineSenhaNilX25Eicon(0, "");
  ASSERT_EQ(ChamaX25Eicon(X25E_CONECTADO, X25E_OCIOSO), X25E_CONECTADO);
  // The call was placed directly, not by the state table, so the state is set by hand before
  // PassoX25Eicon can send.
  DefineEstadoX25Eicon(X25E_CONECTADO);
  Poe(217, 0, "pedido");
  PassoX25Eicon();
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  // The header is 32 bytes. Counting from 0, bytes 17 to 20 hold 4321, the code configured for
  // 217, and bytes 21 to 24 hold 0217.
  EXPECT_EQ(DoHost('D')[0].corpo, "[QD-X25]03201000043210217" "0000000" "pedido");
  // A received header names its IF code in bytes 13 to 16.
  const std::string resposta = "[QD-X25]03201020800010208" "0000000" "resp";
  FakeX25Envia(host_, (const uint8_t *)resposta.data(), resposta.size());
  ASSERT_TRUE(Ate([] { return Copia(g_quadros).size() == 1; }));
  EXPECT_EQ(Copia(g_quadros)[0], std::make_pair(208, Frame("resp")));
  LiberaCanalCompartilhado();
  QD_InifileCacheClear();
}

// A network whose driver also serves another network's IF code sends a host message to that IF
// code by the message's first bytes.
TEST_F(X25Eicon, TreatmentsSendHostMessagesByTheirFirstBytes) {
  Rota(23, 123);
  Rota(4, 2);
  Rota(13, 9);
  // In each pair the same network and treatment give two different links, so only the message can
  // decide. A 0x9F as sixth byte leads to 208, for example, while "abcdefgh" goes to 23, the
  // network's own link.
  const struct {
    int rede;
    int tratamento;
    std::string msg;
    int link;
  } casos[] = {
      {123, TRATA_CTF, std::string("\0\0\0\0\0\x9F" "ctf", 9), 208},
      {123, TRATA_CTF, "abcdefgh", 23},
      {2, TRATA_CIELO41, "cielo", 125},
      {2, TRATA_CIELO41, "\xD9visa", 4},
      {9, TRATA_ACCRED, "1acc", 144},
      {9, TRATA_ACCRED, "9acsp", 13},
  };
  for (const auto &c : casos) {
    {
      std::lock_guard<std::mutex> t(g_trava);
      g_quadros.clear();
    }
    IniciaRoteamento(c.tratamento);
    AreaX25 area = {};
    DespachaAreaX25(c.rede, &area, (const uint8_t *)c.msg.data(), (uint32_t)c.msg.size());
    const auto quadros = Copia(g_quadros);
    ASSERT_EQ(quadros.size(), 1u) << c.msg;
    EXPECT_EQ(quadros[0], std::make_pair(c.link, Frame(c.msg))) << c.msg;
  }
  // The treatment is shared state and would otherwise stay in force for the next test.
  IniciaRoteamento(0);
}

// The state table, on fake time: frames from the modules' links drive the calls.
class X25EiconLaco : public X25Eicon {
 protected:
  // Leaves the driver loaded and idle with no call placed. From here only frames and steps move
  // it.
  void SetUp() override {
    X25Eicon::SetUp();
    Inicia(117);
    X25EiconLado primario = Lado("5551234");
    DefineLadosX25Eicon(&primario, nullptr);
    DefineSenhaNilX25Eicon(0, "");
    DefineTemposX25Eicon(1, 2, -1, 0);
    DefineEstadoX25Eicon(X25E_OCIOSO);
  }
  // The step counts in these tests matter: placing a call and sending a request, for instance,
  // take one step each.
  void Passos(int n) {
    for (int i = 0; i < n; ++i) PassoX25Eicon();
  }
  // As a member it exists before SetUp and until after TearDown, so the driver runs its whole life
  // on this clock.
  morvo_test::FakeClock relogio_;
};

TEST_F(X25EiconLaco, FramesAfterABusyRefusalAreDroppedFor60Seconds) {
  FakeX25Recusa(host_, 1, 0x11, 0x31);
  Poe(7, 2, "");
  Passos(1);
  EXPECT_EQ(EstadoX25Eicon(), X25E_OCIOSO);
  // A request inside the busy period is taken off the link and lost, and no second call goes out.
  // After 61 seconds a new one gets its call in the first step and is sent in the second.
  Poe(7, 0, "pedido");
  Passos(1);
  EXPECT_EQ(Quantidade(7), 0);
  EXPECT_EQ(DoHost('C').size(), 1u);
  relogio_.Advance(61);
  Poe(7, 0, "pedido");
  Passos(2);
  EXPECT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  EXPECT_EQ(DoHost('D')[0].corpo, std::string("\0\x06pedido", 8));
}

TEST_F(X25EiconLaco, Type3ClearsAndType2PlacesTheCallAgain) {
  Poe(7, 2, "");
  Passos(1);
  ASSERT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  Poe(7, 3, "");
  // Two steps bring the driver from the type 3 frame back to idle with the call cleared.
  Passos(2);
  EXPECT_EQ(EstadoX25Eicon(), X25E_OCIOSO);
  ASSERT_TRUE(Ate([] { return DoHost('L').size() == 1; }));
  Poe(7, 2, "");
  Passos(1);
  EXPECT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  EXPECT_EQ(FakeX25ChamadasAbertas(host_), 1);
}

TEST_F(X25EiconLaco, NotificationModeWritesCallUpAndDownWithTheLastId) {
  // Type 4 turns notification on. Its id is then replaced by that of the type 2 frame, which is
  // why both notices carry IJKLMNOP: 02 for call up, 01 for call down.
  Poe(7, 4, "", "ABCDEFGH");
  Passos(1);
  EXPECT_TRUE(NotificacaoX25Eicon());
  Poe(7, 2, "", "IJKLMNOP");
  Passos(1);
  ASSERT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  FakeX25Limpa(host_, 0, 0);
  ASSERT_TRUE(Ate([] { return Copia(g_quadros).size() == 2; }));
  auto quadros = Copia(g_quadros);
  EXPECT_EQ(quadros[0], std::make_pair(7, std::string("\x02IJKLMNOP")));
  EXPECT_EQ(quadros[1], std::make_pair(7, std::string("\x01IJKLMNOP")));
}

TEST_F(X25EiconLaco, MissedAnswersRenewTheCall) {
  Poe(7, 2, "");
  Passos(1);
  // Each round sends one request and lets 31 seconds pass with no answer. The second miss in a row
  // moves the driver to renewal, and two more steps bring up a new call.
  for (int i = 0; i < 2; ++i) {
    Poe(7, 0, "pedido");
    Passos(1);
    relogio_.Advance(31);
    Passos(1);
  }
  EXPECT_EQ(EstadoX25Eicon(), X25E_RENOVA);
  EXPECT_EQ(Copia(g_mensagens).back(), "Re-conectando...");
  Passos(2);
  EXPECT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  EXPECT_EQ(DoHost('C').size(), 2u);
  // The clear reaches the host on its own connection's thread.
  EXPECT_TRUE(Ate([] { return DoHost('L').size() == 1u; }));
}

// What the link took at the start (the frames a module left in its files while the driver was
// away) meets the start's drain: the request is dropped, the confirmation held (its receipt
// given once it is on disk) and sent once the call is up.
TEST_F(X25EiconLaco, AtTheStartTheDrainDropsRequestsAndAConfirmationGoesOnceTheCallIsUp) {
  AbreRetidosTeste(117);
  Poe(7, 0, "pedido velho");
  Poe(7, 1, "confirmacao", "00000001");
  // Routing starts after the frames were put on the link, so they count as left over from before
  // the start.
  IniciaRoteamento(0);
  DescartaQuadrosX25Eicon();
  EXPECT_EQ(Quantidade(7), 0);
  DefineEstadoX25Eicon(X25E_CHAMA);
  Passos(2);
  EXPECT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  // The length 0x0B is 11, the letters of "confirmacao". The literal is split because its first
  // letter, c, is also a hex digit.
  EXPECT_EQ(DoHost('D')[0].corpo, std::string("\0\x0b" "confirmacao", 13));
  // The only receipt is for the confirmation, made from the whole frame with its type and id. The
  // dropped request gets none.
  EXPECT_EQ(Recibos(7), std::vector<std::string>{Digesto(QuadroModulo(1, "confirmacao", "00000001"))});
  // Further steps must not send it again: once sent, it is no longer held.
  Passos(2);
  EXPECT_EQ(DoHost('D').size(), 1u);
}

// While a busy refusal keeps requests away, a confirmation is held, not dropped: it goes with
// the first call after the busy period.
TEST_F(X25EiconLaco, AConfirmationMetDuringABusyRefusalIsHeldAndGoesAfterIt) {
  AbreRetidosTeste(117);
  FakeX25Recusa(host_, 1, 0x11, 0x31);
  Poe(7, 2, "");
  Passos(1);
  Poe(7, 1, "confirmacao", "00000001");
  Passos(1);
  // The link is empty because the confirmation has moved to the held ones, and no call was tried
  // for it during the busy period.
  EXPECT_EQ(Quantidade(7), 0);
  EXPECT_EQ(DoHost('C').size(), 1u);
  relogio_.Advance(61);
  // No new frame is put on the link after the wait: the held confirmation alone makes the driver
  // place the call.
  Passos(3);
  ASSERT_EQ(EstadoX25Eicon(), X25E_CONECTADO);
  ASSERT_TRUE(Ate([] { return DoHost('D').size() == 1; }));
  EXPECT_EQ(DoHost('D')[0].corpo, std::string("\0\x0b" "confirmacao", 13));
}

}  // namespace
