// The TCP/IP driver's message path: module frames to host messages by mode and network, host
// messages back to the module of their route, reassembly by network kind, and the drops.
#include "driver_teste.h"
#include "eftsec_teste.h"
#include "morvo_test_files.h"

using namespace driver_teste;

namespace {

using Roteamento = Driver;

// The argument is taken by value because the scrambling works in place: the caller's text stays
// readable, and the test can compare both forms.
std::string Embaralhado(std::string s) {
  EmbaralhaMsgHost(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}

// Route 20 claims messages that begin with "AB", and route 21, without a preamble, takes the
// others. A bare "AB" has nothing left after its preamble and is dropped rather than passed to
// route 21, while "A" is too short to match and goes there whole.
TEST_F(Roteamento, PreambleRoutingOfHostMessages) {
  Rota(20, 9, "AB");
  Rota(21, 9);
  Inicia(9);
  const struct {
    std::string msg;
    int codigoIF;  // -1: nothing delivered
    std::string entregue;
  } casos[] = {
      {"ABxyz", 20, "xyz"},
      {"Zq", 21, "Zq"},
      {"AB", -1, ""},
      {"A", 21, "A"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.msg);
    canal.paraModulo.clear();
    // Routing takes a writable buffer, so it gets a copy and the case's own text stays as it was.
    std::string m = c.msg;
    RoteiaMsgHost(9, reinterpret_cast<uint8_t *>(m.data()), static_cast<uint32_t>(m.size()), 0);
    if (c.codigoIF < 0) {
      EXPECT_TRUE(canal.paraModulo[20].empty() && canal.paraModulo[21].empty());
    } else {
      ASSERT_EQ(ParaModulo(c.codigoIF).size(), 1u);
      // A delivered frame is one type byte, an eight-character id and the payload. The literal is
      // split after \x7f because the hexadecimal escape would otherwise swallow the zeros that
      // follow.
      EXPECT_EQ(ParaModulo(c.codigoIF)[0], std::string("\x7f" "00000000", 9) + c.entregue);
    }
  }
  EXPECT_TRUE(TemMensagem("Mensagem <= Preambulo"));
}

TEST_F(Roteamento, EachRouteSendsBehindItsOwnPreambleAndGetsItsAnswers) {
  Rota(30, 9, "AB");
  Rota(31, 9, "CD");
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(30, Quadro("x1"));
  PassoTcpIp();
  DoModulo(31, Quadro("y1"));
  PassoTcpIp();
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"ABx1", "CDy1"}));
  // The answers come in the opposite order to the requests, so a delivery by last sender or by
  // arrival order would fail; only the preamble leads each to its route.
  DoHost(0, "CDr2");
  DoHost(0, "ABr1");
  EXPECT_EQ(Entregues(30, 1), std::vector<std::string>{"r1"});
  EXPECT_EQ(Entregues(31, 1), std::vector<std::string>{"r2"});
}

TEST_F(Roteamento, EmptyAndOversizedFramesSendNothing) {
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(9, Quadro(""));
  PassoTcpIp();
  // The limit is inclusive: 16385 bytes are dropped with a message to the operator, and exactly
  // 16384 go out whole below.
  DoModulo(9, Quadro(std::string(TCPIP_TAM_PAYLOAD + 1, 'x')));
  PassoTcpIp();
  EXPECT_TRUE(Enviados(0).empty());
  EXPECT_TRUE(TemMensagem("Mensagem do modulo 9 com 16385 bytes descartada"));
  DoModulo(9, Quadro(std::string(TCPIP_TAM_PAYLOAD, 'y')));
  PassoTcpIp();
  ASSERT_EQ(Enviados(0).size(), 1u);
  EXPECT_EQ(Enviados(0)[0].size(), TCPIP_TAM_PAYLOAD);
}

TEST_F(Roteamento, AScrambledSubNetworkFrameTakesItsConnectionAndItsAnswersComeScrambled) {
  ConfigTcpIp.conexoes = ConfigTcpIp.transmissao = 2;
  ConfigTcpIp.modoSubRede = 1;
  ConfigTcpIp.conexao[0].subRede = 1;
  ConfigTcpIp.conexao[1].subRede = 2;
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  ASSERT_TRUE(AteEstado(1, ESTADO_OPERANDO));
  while (ConexaoAtualTcpIp() != 0) PassoTcpIp();
  // Connection 0 is the current one at this point, so the frame's arrival on connection 1 comes
  // from the sub-network choice and not from the turn of the loop. The host gets plain "hello":
  // the scrambling is undone before sending.
  DoModulo(9, Quadro(Embaralhado("hello"), 0x85, "00000002"));
  PassoTcpIp();
  EXPECT_TRUE(Enviados(0).empty());
  EXPECT_EQ(Enviados(1), std::vector<std::string>{"hello"});
  DoHost(1, "resp");
  ASSERT_EQ(Entregues(9, 1).size(), 1u);
  // ParaModulo gives the raw frame, header included. Its type is the 0x7f of a plain answer with
  // the high bit set, and its id is that of the request.
  const std::string quadro = ParaModulo(9)[0];
  EXPECT_EQ(quadro.substr(0, 9), std::string("\xff" "00000002", 9));
  EXPECT_EQ(quadro.substr(9), Embaralhado("resp"));
}

// The added "@" makes 536 bytes on the wire for a 535-byte message.
TEST_F(Roteamento, Network3InRouterModeWithTheGatewayHeaderEndsA535ByteMessageWithAnAt) {
  Modo(MODO_ROTEADOR_RT);
  Rota(3, 3);
  Inicia(3);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(3, Quadro(std::string(535, '5')));
  PassoTcpIp();
  ASSERT_EQ(Enviados(0).size(), 1u);
  EXPECT_EQ(Enviados(0)[0], std::string(535, '5') + "@");
}

TEST_F(Roteamento, GatewayHeaderModeSendsTheStoreCodeAndGatewayNetworkCode) {
  Modo(0);
  // Five bytes are copied so that the terminating zero goes along with the four digits.
  memcpy(ConfigTcpIp.codigoLoja, "1234", 5);
  ConfigTcpIp.conexao[0].codigoRedeGateway = 0x0102;
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(9, Quadro("abc"));
  PassoTcpIp();
  // The header is eight bytes: four of store code, two zeros, and 0x0102 with its low byte first.
  // With "abc" that makes 11. The explicit length keeps the zeros, and the split literal stops
  // \x01 from taking the "a" as a further digit.
  EXPECT_EQ(Enviados(0), std::vector<std::string>{std::string("1234\0\0\x02\x01" "abc", 11)});
  // From the gateway: the header comes off before routing.
  DoHost(0, std::string("1234\0\0\x02\x01" "resp", 12));
  EXPECT_EQ(Entregues(9, 1), std::vector<std::string>{"resp"});
}

TEST_F(Roteamento, ReassemblyByNetworkKind) {
  // Turns ASCII digits into EBCDIC ones, '2' into 0xF2; it is right for digits only.
  auto ebcdic = [](std::string s) {
    for (char &ch : s) ch = static_cast<char>(0xF0 + (ch - '0'));
    return s;
  };
  // Network 69 has four ASCII digits of length, 117 two binary bytes with the high one first, and
  // 72 ends messages with a carriage return. Network 17 has a 20-byte header with its length in
  // EBCDIC digits, and its body C1 C2 is delivered as ASCII "AB". The parts split messages midway,
  // and the last "00" and "\0" are unfinished prefixes that must deliver nothing.
  const struct {
    int rede;
    int modo;
    int codigoIF;
    std::vector<std::string> partes;
    std::vector<std::string> entregues;
  } casos[] = {
      {69, MODO_ROTEADOR_RT, 569, {"0005hel", "lo0002ab", "00"}, {"hello", "ab"}},
      {117, MODO_ROTEADOR_RBP, 617, {std::string("\0\x05hel", 5), std::string("lo\0", 3)}, {"hello"}},
      {72, MODO_ROTEADOR_ALG, 75, {"abc\rde", "f\r"}, {"abc", "def"}},
      {17, MODO_TCPIP_DIRETO, 517,
       {"\x01" + ebcdic("0002") + std::string(15, ' '), "\xC1\xC2"}, {"AB"}},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.rede);
    // The cases share one fixture, so the previous case's route is removed before the next network
    // starts.
    LimpaTabelaRotas();
    Rota(c.codigoIF, c.rede);
    Modo(c.modo);
    ConfigTcpIp.habilitaInclusaoHeaderTcpIp = c.rede == 17;
    Inicia(c.rede);
    for (const std::string &p : c.partes)
      EXPECT_EQ(RoteiaMsgHostBuffer(c.rede, reinterpret_cast<const uint8_t *>(p.data()),
                                    static_cast<uint32_t>(p.size()), 0),
                0);
    EXPECT_EQ(Entregues(c.codigoIF, c.entregues.size()), c.entregues);
  }
}

TEST_F(Roteamento, APrefixAnnouncingMoreThanTheAreaClosesTheConnection) {
  Modo(MODO_ROTEADOR_RT);
  Rota(617, 117);
  Inicia(117);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  // The prefix announces 65535 bytes and only three follow. With a length that cannot be believed
  // there is no telling where the next message starts, so the connection ends instead of the
  // message being skipped.
  DoHost(0, std::string("\xff\xff" "abc", 5));
  ASSERT_TRUE(morvo_test::WaitUntil([] { return !ConexaoConectada(0); }, 5000));
  EXPECT_TRUE(TemMensagem("Prefixo de tamanho invalido: conexao encerrada"));
  // The next connection (a router mode: on the next frame) starts with an empty area.
  ASSERT_TRUE(AteEstado(0, ESTADO_OCIOSO));
  DoModulo(617, Quadro("q"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  // If bytes of the closed connection had stayed in the area, they would be taken as the prefix
  // here, and "ok" would not come out as a two-byte message.
  DoHost(0, std::string("\0\x02ok", 4));
  EXPECT_EQ(Entregues(617, 1), std::vector<std::string>{"ok"});

}

TEST_F(Roteamento, AHostMessageCutToTheReadAreaIsDroppedAndTheLinkStays) {
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  {
    // The result is changed under the link's mutex, since the driver's reader shares it, and the
    // block ends to release the mutex before DoHost is called.
    std::lock_guard<std::mutex> t(link.m);
    link.resultadoRecebe = 1402;
    link.cv.notify_all();
  }
  DoHost(0, "depois");
  EXPECT_EQ(Entregues(9, 1), std::vector<std::string>{"depois"});
  EXPECT_TRUE(TemMensagem("Mensagem do host maior que 16384 bytes descartada"));
  EXPECT_TRUE(ConexaoConectada(0));
}

// The only route wants "AB", so nothing matches. The log gives the full length, 22, but only the
// first eight bytes, which stops after four digits of the card number.
TEST_F(Roteamento, AnUnroutedMessageShowsItsLengthAndEightBytes) {
  Rota(20, 9, "AB");
  Inicia(9);
  std::string m = "0200411111111111111199";
  RoteiaMsgHost(9, reinterpret_cast<uint8_t *>(m.data()), static_cast<uint32_t>(m.size()), 0);
  EXPECT_EQ(Mensagens().back(), "Mensagem sem rota [22]: 02004111");
}

// The table holds only the route in `rota`, yet some messages go to an IF code that is not in it.
// Network 2 decides on the first byte being 0xD9, network 123 on byte 5 being 0x9F, and network 9
// on the first byte being '9'.
TEST_F(Roteamento, TreatedIfCodes) {
  ConfigTcpIp.presente123 = ConfigTcpIp.presente205 = ConfigTcpIp.presente142 = 1;
  const struct {
    int rede;
    int rota;
    std::string msg;
    int codigoIF;
  } casos[] = {
      {2, 4, "\xD9xyz", 4},
      {2, 4, "Axyz", 125},
      {123, 125, std::string("01234\x9F", 6), 208},
      {123, 125, "1", 125},  // one byte: byte 5 is never read
      {9, 13, "9abc", 13},
      {9, 13, "8abc", 144},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.msg);
    LimpaTabelaRotas();
    canal.paraModulo.clear();
    Rota(c.rota, c.rede);
    Inicia(c.rede);
    std::string m = c.msg;
    RoteiaMsgHost(c.rede, reinterpret_cast<uint8_t *>(m.data()), static_cast<uint32_t>(m.size()),
                  0);
    EXPECT_EQ(Entregues(c.codigoIF, 1), std::vector<std::string>{c.msg});
  }
  // A treated IF code's frames go out on the network's connection.
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  // The last case left network 9 running with a route for 13 only, so 144 has no route of its own
  // here.
  DoModulo(144, Quadro("acc"));
  PassoTcpIp();
  EXPECT_EQ(Enviados(0), std::vector<std::string>{"acc"});
}

TEST_F(Roteamento, EftSecProtectsFramesAndChecksAnswers) {
  using eftsec_teste::Hex;
  morvo_test::ScratchRoot dir;
  const std::string arquivo = dir.path() + "/conf_9.ini";
  ASSERT_TRUE(morvo_test::WriteFile(arquivo, eftsec_teste::TextoArquivoEftSec()));
  char erro[256] = "";
  ASSERT_EQ(CarregaEftSec(arquivo.c_str(), "REDE9", erro, sizeof erro), 0) << erro;
  ConfigTcpIp.ativaEftSec = 1;
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(9, Quadro(Hex("6000030001") + "abcdefgh"));
  PassoTcpIp();
  ASSERT_EQ(Enviados(0).size(), 1u);
  // The leading 60 becomes 70, and the header grows from five bytes to 12, with the length 0008
  // and a one-byte checksum at its end; eight bytes of body make 20. The characters "abcdefgh" add
  // up to 804, or 0x324, whose low byte is the 0x24 seen here.
  EXPECT_EQ(Enviados(0)[0].substr(0, 12), Hex("7000030001" "0007" "0000" "0008" "24"));
  EXPECT_EQ(Enviados(0)[0].size(), 20u);
  // The bad answer goes first, so the single delivery expected below shows both that it was
  // dropped and that the link still serves the next one. The delivered frame has its five-byte
  // header with 60 back.
  DoHost(0, Hex("7000030001" "0007" "0000" "0008" "25") + "abcdefgh");  // wrong checksum
  DoHost(0, Hex("7000030001" "0007" "0000" "0008" "24") + "abcdefgh");
  EXPECT_EQ(Entregues(9, 1), std::vector<std::string>{Hex("6000030001") + "abcdefgh"});
  EXPECT_TRUE(TemMensagem("Erro checksum EFTSec"));
}

}  // namespace
