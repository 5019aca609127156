// GWP session of a host connection on loopback: legacy framing in mode 0x60, the gateway
// handshake of mode 0x62 with the GWPC1 cipher, control traffic, duplicates and send retries.
#include "sessaogwp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <future>
#include <thread>

#include "conexao_teste.h"
#include "cripqd.h"
#include "duplicados.h"
#include "morvo_test_time.h"
#include "qd_socket_set.h"

using namespace conexao_teste;

namespace {

// Builds the bytes expected on the wire with the same encoder the session uses. It encodes in
// place and the result is longer than the text, so 13 spare bytes are added first, the length of
// the "[CripQd-1.00]" mark, and the string is then cut to the size returned.
std::string Envelope(const std::string &msg) {
  std::string b = msg + std::string(13, '\0');
  const uint32_t n = CripQdCodifica(reinterpret_cast<uint8_t *>(&b[0]), (uint32_t)msg.size(), 1);
  b.resize(n);
  return b;
}

// When a failure is expected, the status check is the point of the call and callers ignore the
// returned text.
std::string Recebe(ConexaoHost *c, QD_STATUS esperado = 0) {
  char buf[2048];
  uint32_t n = 0;
  EXPECT_EQ(RecebeHost(c, buf, sizeof buf, &n), esperado);
  return Texto(buf, n);
}

// The count reported must be that of the caller's message, even when the envelope or the cipher
// puts more bytes on the wire. The status is returned unchecked because some tests expect a
// refusal.
QD_STATUS Envia(ConexaoHost *c, const std::string &msg) {
  uint32_t n = 0;
  QD_STATUS st = EnviaHost(c, msg.data(), (uint32_t)msg.size(), &n);
  if (st == 0) {
    EXPECT_EQ(n, msg.size());
  }
  return st;
}

const std::string kLonga = "mensagem do host com bem mais de trinta e dois bytes";

TEST(SessaoGwp, LegacyFramesRoundTripWithAndWithoutTheEnvelope) {
  for (int32_t envelope : {0, 1}) {
    Opcoes o;
    o.envelope = envelope;
    Ligacao l(o);
    EXPECT_TRUE(Visto().Tem(&Registro::trace, "Nao GWP"));
    ASSERT_EQ(Envia(&l.c, kLonga), 0);
    std::string fio = LeTipo0(&l.par);
    EXPECT_EQ(fio, envelope ? Envelope(kLonga) : kLonga);
    // The expected text above comes from the encoder itself, so this separate look at the mark
    // makes sure the envelope is really there when asked for, and absent otherwise.
    EXPECT_EQ(fio.rfind("[CripQd-1.00]", 0) == 0, envelope == 1);
    EscreveTudo(&l.par, Tipo0(envelope ? Envelope("resposta " + kLonga) : "resposta " + kLonga));
    EXPECT_EQ(Recebe(&l.c), "resposta " + kLonga);
  }
}

// Without a length header whatever one read brings is the message: the first read of a fresh
// connection must offer room for a whole one.
TEST(SessaoGwp, HeaderlessBurstOnAFreshConnectionIsOneMessage) {
  Opcoes o;
  o.tipo = CABECALHO_NENHUM;
  Ligacao l(o);
  const std::string rajada = "rajada de quarenta bytes sem cabecalho!!";
  ASSERT_EQ(rajada.size(), 40u);
  // The whole burst is written before the receive starts, so a first read sized for a mere header
  // would hand over a shortened message.
  EscreveTudo(&l.par, rajada);
  EXPECT_EQ(Recebe(&l.c), rajada);
}

TEST(SessaoGwp, ControlMessagesAreNotDeliveredAndConsoleTextsAreCut) {
  Ligacao l;
  GWP_Buffer controle, console;
  GWP_MetaInit(&controle);
  GWP_MetaInit(&console);
  GWP_MetaAdd(&controle, "tipo.msg", GWP_LEN_NUL, "controle", GWP_LEN_NUL);
  const std::string texto(200, 'c');
  GWP_MetaAdd(&console, "msg.console", GWP_LEN_NUL, texto.data(), (uint32_t)texto.size());
  std::string quase = SESSAO_PEDIDO_UPGRADE;
  // One changed character near the end makes this a near miss of the upgrade request: it must be
  // delivered like ordinary text and must not start the upgrade.
  quase[quase.size() - 2] = '1';
  EscreveTudo(&l.par, QuadroGwp("nunca", &controle) + QuadroGwp("com texto", &console) +
                          Tipo0(quase) + Tipo0("fim"));
  // "nunca" came first but its frame carries a control type, so the receive consumes it and goes
  // on to the next frame. The 200-character console text reaches the operator cut at 128, while
  // the message beside it is delivered.
  EXPECT_EQ(Recebe(&l.c), "com texto");
  EXPECT_EQ(Visto().Copia(&Registro::operador), std::vector<std::string>{std::string(128, 'c')});
  EXPECT_EQ(Recebe(&l.c), quase);
  EXPECT_EQ(Recebe(&l.c), "fim");
  EXPECT_FALSE(Visto().Tem(&Registro::trace, "Upando a conexao GWP"));
  GWP_MetaFree(&controle);
  GWP_MetaFree(&console);
}

TEST(SessaoGwp, UpgradeRequestIsAnsweredWithTheOffer) {
  Ligacao l;
  EscreveTudo(&l.par, Tipo0(SESSAO_PEDIDO_UPGRADE) + Tipo0("depois"));
  // The upgrade request is answered inside this receive, which does not return for it but goes on
  // to the next message.
  EXPECT_EQ(Recebe(&l.c), "depois");
  EXPECT_TRUE(Visto().Tem(&Registro::auditoria, "Upando a conexao GWP"));
  const std::string oferta = LeQuadroGwp(&l.par);
  EXPECT_EQ(ItemDe(oferta, "handshake"), "0");
  EXPECT_EQ(ItemDe(ItemDe(oferta, "proto"), "GWP"), "");
  // ItemDe gives "(ausente)" for a missing item and an empty string for one present without a
  // value. The difference matters here: GWP is offered, while the legacy entry must not be there
  // at all.
  EXPECT_EQ(ItemDe(ItemDe(oferta, "proto"), "mimfalalegado"), "(ausente)");
  EXPECT_EQ(ItemDe(oferta, GWPC1_ITEM_CHAVE).size(), 32u);
}

TEST(SessaoGwp, QueueAndControlBitsOfChainedHeaders) {
  Opcoes o;
  o.tipo = CABECALHO_ALG;
  Ligacao l(o);
  // The header is a 16-bit word, high byte first, with flags in the top two bits and the length
  // below them: " comando" with 0x4000 gives 40 08. Test texts must therefore stay shorter than
  // 0x4000 bytes.
  auto quadro = [](uint16_t bits, const std::string &m) {
    const uint16_t w = (uint16_t)(bits | m.size());
    return std::string(1, (char)(w >> 8)) + std::string(1, (char)(w & 0xFF)) + m;
  };
  // Bit 0x8000 drops the message with an audit line, and 0x4000 sends it to the control handler.
  // The last one also has the control bit, but it begins with "0" instead of a space and makes the
  // receive fail with QD_EBADMSG.
  EscreveTudo(&l.par, quadro(0x8000, "descartada") + quadro(0x4000, " comando") +
                          quadro(0, "valida") + quadro(0x4000, "0 ruim"));
  EXPECT_EQ(Recebe(&l.c), "valida");
  EXPECT_TRUE(Visto().Tem(&Registro::auditoria, "Mensagem desprezada pelo BitQ"));
  EXPECT_EQ(Visto().Copia(&Registro::controle), std::vector<std::string>{" comando"});
  Recebe(&l.c, QD_EBADMSG);
}

// Mode 0x62 against a peer that takes the offer but never answers.
TEST(SessaoGwp, GatewayOfferIsOneMetaFrameAndASilentPeerFails) {
  Escuta escuta;
  IniciaRelogioSessao();
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);
  Opcoes o;
  o.criptoGateway = o.gwpPrtl = 1;
  ASSERT_EQ(Prepara(&c, o), 0);
  // The start waits for the peer's answer, so it runs on its own thread while this one plays the
  // peer.
  auto inicio = std::async(std::launch::async, [&] { return IniciaConexaoHost(&c, "127.0.0.1", escuta.porta); });
  QD_SOCKET par = escuta.Aceita();
  const std::string primeiro = LeQuadroGwp(&par);
  ASSERT_FALSE(primeiro.empty());
  EXPECT_EQ(ItemDe(primeiro, "m"), "(ausente)");
  const std::string meta = primeiro;  // the body holds only control items
  EXPECT_EQ(ItemDe(meta, "handshake"), "0");
  EXPECT_EQ(ItemDe(ItemDe(meta, "proto"), "GWP"), "");
  EXPECT_EQ(ItemDe(ItemDe(meta, "proto"), "mimfalalegado"), "");
  EXPECT_EQ(ItemDe(meta, GWPC1_ITEM_CHAVE).size(), 32u);
  EXPECT_EQ(ItemDe(ItemDe(meta, "msgcripto"), GWPC1_NOME), "");
  // The peer's socket stays open until the end of the test, so this failure comes from the silence
  // and not from a lost connection.
  EXPECT_EQ(inicio.get(), CONEXAO_ERRO);
  EXPECT_EQ(LeExato(&par, 1), "");  // closed
  EXPECT_EQ(c.conectada, 0);
  FinalizaConexaoHost(&c);
  QD_SocketClose(&par);
}

// Our connection in mode 0x62, the peer a host connection answering as a gateway.
std::mutex g_gravadoMu;
// Filled by the write hook and read by the tests. Both ends may record here, so a test that wants
// one side's frames empties it first; g_gravadoMu guards it.
std::string g_gravado;
// Appends the *n bytes actually taken, not the len offered, so the rest of a partial write is not
// recorded twice when it is tried again.
QD_STATUS EscreveGravando(GWP_Handle *h, void *u, uint32_t *n, const void *b, uint32_t len) {
  QD_STATUS st = EscreveSocketConexao(h, u, n, b, len);
  std::lock_guard<std::mutex> g(g_gravadoMu);
  g_gravado.append(static_cast<const char *>(b), *n);
  return st;
}

// Holds both ends of a session in one process: c is the connection under test, and gw answers it
// as a gateway. The constructor returns once the handshake is over, so tests start with a session
// ready for messages.
struct Gateway {
  Escuta escuta;
  ConexaoHost c, gw;
  LeituraQuadro lq;
  explicit Gateway(uint32_t modoGateway = GWP_MODE_MIXED_LEGACY) {
    IniciaRelogioSessao();
    Visto().Limpa();
    IniciaConexaoHostVazia(&c);
    IniciaConexaoHostVazia(&gw);
    IniciaLeituraQuadro(&lq, 10);
    Opcoes o;
    o.criptoGateway = o.gwpPrtl = 1;
    EXPECT_EQ(Prepara(&c, o), 0);
    // The start cannot finish before gw answers, and gw can only be set up from the accepted
    // socket, so the two have to overlap.
    auto inicio = std::async(std::launch::async, [&] { return IniciaConexaoHost(&c, "127.0.0.1", escuta.porta); });
    Opcoes og;  // the legacy gateway shows the envelope as it is
    og.criptoGateway = modoGateway == GWP_MODE_LEGACY_PEER ? 0 : 1;
    og.gwpPrtl = og.criptoGateway;
    PreparaPar(&gw, og, escuta.Aceita(), modoGateway, GWP_ROLE_RESPONDER);
    // The hook is set before the start, so the gateway's handshake frames are recorded too; tests
    // that look for message frames clear the record afterwards.
    EXPECT_EQ(GWP_SetWriteHook(&gw.gwp, EscreveGravando), 0);
    QD_STATUS stGw = GWP_Start(&gw.gwp, &lq, 0);
    EXPECT_EQ(stGw, 0);
    if (modoGateway == GWP_MODE_LEGACY_PEER) {
      // The legacy peer answers the offer when it reads it.
      std::thread t([&] {
        // This read has no room for a message: it is there only so that the peer takes in the
        // offer and answers it. The thread is joined before the constructor ends because it uses
        // gw and lq, which the tests read with next.
        uint32_t n = 0;
        char buf[8];
        GWP_Read(&gw.gwp, &lq, &n, buf, 0, nullptr, GWP_READ_NOCTRL);
      });
      EXPECT_EQ(inicio.get(), 0);
      t.join();
    } else {
      EXPECT_EQ(inicio.get(), 0);
    }
  }
  ~Gateway() {
    FinalizaConexaoHost(&c);
    FinalizaConexaoHost(&gw);
  }
  // When asked for, meta is replaced by the items that came with the message, so an empty string
  // means the message brought none.
  std::string LeNoGateway(std::string *meta = nullptr) {
    char buf[2048];
    uint32_t n = 0;
    GWP_Buffer m;
    GWP_MetaInit(&m);
    EXPECT_EQ(GWP_Read(&gw.gwp, &lq, &n, buf, sizeof buf, &m, 0), 0);
    if (meta) meta->assign(reinterpret_cast<const char *>(GWP_BufferData(&m)), GWP_BufferDataLen(&m));
    GWP_MetaFree(&m);
    return Texto(buf, n);
  }
  void EscreveNoGateway(const std::string &msg) {
    EXPECT_EQ(GWP_Write(&gw.gwp, nullptr, nullptr, msg.data(), (uint32_t)msg.size(), nullptr, 0), 0);
  }
};

// The last GWP frame our side wrote, for its items.
std::string UltimoQuadroEscrito(const std::string &bytes) {
  // Walks the recorded bytes frame by frame, keeping the body of the latest one. It stops where no
  // whole frame is recognised, so a cut tail leaves the last complete frame as the result, and an
  // empty record gives an empty string.
  std::string corpo;
  size_t pos = 0;
  while (pos < bytes.size()) {
    GWP_FrameInfo fi;
    std::memset(&fi, 0, sizeof fi);
    if (GWP_FrameDetect(nullptr, nullptr, &fi, reinterpret_cast<const uint8_t *>(bytes.data()) + pos,
                        (uint32_t)(bytes.size() - pos)))
      break;
    corpo = bytes.substr(pos + fi.msgoffset, fi.msgsize);
    pos += fi.framesize;
  }
  return corpo;
}

TEST(SessaoGwp, GatewaySessionEnciphersAndAnnouncesTheInstallationOnce) {
  Gateway g;
  EXPECT_TRUE(Visto().Tem(&Registro::trace, "Falando GWP"));
  EXPECT_TRUE(Visto().Tem(&Registro::auditoria, "Falando GWP"));
  // The gateway's end already writes to the same record. It is emptied here, after the handshake,
  // and read before the gateway sends its answer, so the last frame found is the one that carried
  // "primeira".
  EXPECT_EQ(GWP_SetWriteHook(&g.c.gwp, EscreveGravando), 0);
  {
    std::lock_guard<std::mutex> lk(g_gravadoMu);
    g_gravado.clear();
  }
  ASSERT_EQ(Envia(&g.c, "primeira"), 0);
  std::string meta;
  EXPECT_EQ(g.LeNoGateway(&meta), "primeira");
  const std::string ie = ItemDe(meta, "ie");
  ASSERT_EQ(ie.size(), 40u);
  for (char ch : ie) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'A' && ch <= 'F'));
  EXPECT_EQ(ItemDe(meta, "ih").size(), 40u);
  EXPECT_EQ(ItemDe(meta, "codif"), "42");
  EXPECT_EQ(ItemDe(meta, "lic.id"), "");
  EXPECT_EQ(ItemDe(meta, "cnpj"), "");
  std::string quadro;
  {
    // meta above is what the gateway saw after deciphering; this is the same message as it crossed
    // the wire. It shows an IV and a 16-byte MAC, no plain "m" item, and the text nowhere in it.
    std::lock_guard<std::mutex> lk(g_gravadoMu);
    quadro = UltimoQuadroEscrito(g_gravado);
  }
  EXPECT_EQ(ItemDe(quadro, "IV"), std::string(1, '\x01'));
  EXPECT_EQ(ItemDe(quadro, "MAC").size(), 16u);
  EXPECT_EQ(ItemDe(quadro, "m"), "(ausente)");
  EXPECT_EQ(quadro.find("primeira"), std::string::npos);

  ASSERT_EQ(Envia(&g.c, "segunda"), 0);
  EXPECT_EQ(g.LeNoGateway(&meta), "segunda");
  // The installation's items went with the first message only.
  EXPECT_EQ(meta, "");
  g.EscreveNoGateway("resposta");
  EXPECT_EQ(Recebe(&g.c), "resposta");
}

// After the key, a frame that is not enciphered, or a replay of an enciphered one, ends the
// receive loop with 1601.
TEST(SessaoGwp, PlainLegacyAndReplayedFramesAfterTheKeyAreRefused) {
  enum { kLegado, kPlano, kRepetido };
  for (int caso : {kLegado, kPlano, kRepetido}) {
    Gateway g;
    {
      std::lock_guard<std::mutex> lk(g_gravadoMu);
      g_gravado.clear();
    }
    // This valid message proves that the session works before the bad frame comes, and it leaves
    // in the record the enciphered frame that the replay case sends again.
    g.EscreveNoGateway("valida");
    EXPECT_EQ(Recebe(&g.c), "valida");
    std::string bytes;
    if (caso == kLegado) bytes = Tipo0("legado");
    if (caso == kPlano) bytes = QuadroGwp("plano", nullptr);
    if (caso == kRepetido) {
      std::lock_guard<std::mutex> lk(g_gravadoMu);
      // Only the frame's body comes back from the record, so it is wrapped again below to be a
      // well-formed frame; the refusal is then due to the repetition and not to broken framing.
      const std::string corpo = UltimoQuadroEscrito(g_gravado);
      GWP_Buffer b, q;
      GWP_BufferInit(&b);
      GWP_BufferInit(&q);
      GWP_BufferAppend(&b, corpo.data(), (uint32_t)corpo.size());
      GWP_FrameWrap(nullptr, nullptr, nullptr, &q, &b);
      bytes.assign(reinterpret_cast<const char *>(GWP_BufferData(&q)), GWP_BufferDataLen(&q));
      GWP_BufferFree(&b);
      GWP_BufferFree(&q);
    }
    // Written straight to the gateway's socket, below its GWP session, which would otherwise
    // encipher the bytes itself.
    EscreveTudo(&g.gw.socket, bytes);
    Recebe(&g.c, GWPC1_EMAC);
    EXPECT_TRUE(Visto().Tem(&Registro::auditoria, "Erro RX [1601]...")) << caso;
  }
}

TEST(SessaoGwp, LegacyGatewayAnswerKeepsLegacyFramesWithTheEnvelope) {
  Gateway g(GWP_MODE_LEGACY_PEER);
  EXPECT_TRUE(Visto().Tem(&Registro::trace, "MimFalaLegado"));
  ASSERT_EQ(Envia(&g.c, kLonga), 0);
  // This gateway was set up without the cipher option, so it shows the envelope as received
  // instead of opening it.
  const std::string fio = g.LeNoGateway();
  EXPECT_EQ(fio, Envelope(kLonga));
}

// The peer offers in mode 0x60 and sends a legacy frame before it reads our answer.
TEST(SessaoGwp, LegacyFrameOfAnOfferingPeerBeforeOurAnswerIsDelivered) {
  Ligacao l;
  ConexaoHost par;
  IniciaConexaoHostVazia(&par);
  PreparaPar(&par, Opcoes(), l.par, GWP_MODE_MIXED, GWP_ROLE_INITIATOR);
  l.par.socket = -1;  // owned by the peer now
  LeituraQuadro lq;
  IniciaLeituraQuadro(&lq, 10);
  ASSERT_EQ(GWP_Start(&par.gwp, &lq, 0), 0);
  ASSERT_EQ(GWP_Start(&par.gwp, &lq, GWP_START_OFFER), 0);
  ASSERT_EQ(GWP_Write(&par.gwp, nullptr, nullptr, "antes", 5, nullptr, 0), 0);
  EXPECT_EQ(Recebe(&l.c), "antes");
  // This read takes in our answer to the offer and then keeps waiting for a message, so it needs
  // its own thread; it returns only once "ok" is sent below.
  auto leitura = std::async(std::launch::async, [&] {
    char buf[64];
    uint32_t n = 0;
    GWP_Read(&par.gwp, &lq, &n, buf, sizeof buf, nullptr, 0);
    return Texto(buf, n);
  });
  // The peer can encipher only after the reading thread has handled our answer. Without this wait
  // "cifrada" might still go out as a legacy frame.
  ASSERT_TRUE(morvo_test::WaitUntil([&] {
    int32_t cifra = 0;
    return GWP_WillEncrypt(&par.gwp, &cifra) == 0 && cifra == 1;
  }, 10000));
  ASSERT_EQ(GWP_Write(&par.gwp, nullptr, nullptr, "cifrada", 7, nullptr, 0), 0);
  EXPECT_EQ(Recebe(&l.c), "cifrada");
  ASSERT_EQ(Envia(&l.c, "ok"), 0);
  EXPECT_EQ(leitura.get(), "ok");
  EscreveTudo(&par.socket, Tipo0("depois"));
  // The same kind of frame was accepted as "antes" before the key was agreed; after it, a legacy
  // frame ends the receive.
  Recebe(&l.c, GWPC1_EMAC);
  FinalizaConexaoHost(&par);
}

// A batch's sends are framed (and traced) at once, but their bytes stay in the connection until
// they are sent together, in order; a thread that holds nothing writes at once.
TEST(SessaoGwp, HeldSendsLeaveOnlyWhenSentTogether) {
  Ligacao l;
  // Looks at the peer's socket with a zero timeout. Both a timeout status and a success with no
  // socket ready mean that nothing has arrived.
  auto nadaNoFio = [&] {
    QD_SOCKET_EVENT ev = {&l.par, 0, QD_SOCKEV_READ, 0};
    uint32_t prontos = 0;
    const QD_STATUS st = QD_SocketSetWaitOnce(&prontos, &ev, 1, 0);
    return st == QD_ETIMEDOUT || (st == 0 && prontos == 0);
  };
  ASSERT_TRUE(nadaNoFio());
  RetemEnviosConexaoHost(1);
  ASSERT_EQ(Envia(&l.c, "primeira"), 0);
  ASSERT_EQ(Envia(&l.c, kLonga), 0);
  // Ending the hold does not send what was held: the wire stays empty until EnviaRetidosHost is
  // called for this connection.
  RetemEnviosConexaoHost(0);
  EXPECT_TRUE(nadaNoFio());
  ASSERT_EQ(EnviaRetidosHost(&l.c), 0);
  EXPECT_EQ(LeTipo0(&l.par), "primeira");
  EXPECT_EQ(LeTipo0(&l.par), kLonga);
  EXPECT_EQ(EnviaRetidosHost(&l.c), 0);  // nothing held: nothing goes
  ASSERT_EQ(Envia(&l.c, "direta"), 0);
  EXPECT_EQ(LeTipo0(&l.par), "direta");
}

TEST(SessaoGwp, ThousandMessagesEachWayOnACipheredSession) {
  Gateway g;
  constexpr int kTotal = 1000;
  // The number makes every text different, so none is refused as a duplicate, and the filler
  // varies the length from 0 to 199: number 5 of "ida" is "ida 0005 xxxxx".
  auto nome = [](const char *lado, int i) {
    char b[16];
    std::snprintf(b, sizeof b, " %04d ", i);
    return lado + std::string(b) + std::string(i % 200, 'x');
  };
  // The echo, the writer and the reading loop below run at the same time, so both directions carry
  // enciphered traffic at once and neither has to wait for the other to finish all its messages.
  std::thread eco([&] {
    for (int i = 0; i < kTotal; ++i) {
      const std::string m = g.LeNoGateway();
      EXPECT_EQ(m, nome("ida", i));
      // Dropping the three letters of "ida" and putting "volta" in front gives exactly the text
      // the reading loop builds for the same number.
      g.EscreveNoGateway("volta" + m.substr(3));
    }
  });
  std::thread escritor([&] {
    for (int i = 0; i < kTotal; ++i) ASSERT_EQ(Envia(&g.c, nome("ida", i)), 0);
  });
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(Recebe(&g.c), nome("volta", i));
  escritor.join();
  eco.join();
}

TEST(SessaoGwp, RepeatedMessageWithinTenSecondsOfItsLastAttemptIsRefused) {
  morvo_test::FakeClock relogio;
  Ligacao l;
  Visto().Limpa();
  const std::string msg(100, 'd');
  struct Passo {
    uint64_t avancoMs;
    // The times add up to 0, 3, 12 and 24 seconds. At 12 the message is 12 seconds past the last
    // one sent but only 9 past the refused attempt, so it is refused again: a refusal restarts the
    // count. At 24 it is 12 seconds past the last attempt and goes.
    QD_STATUS esperado;
  } passos[] = {{0, 0}, {3000, DUPLICADO}, {9000, DUPLICADO}, {12000, 0}};
  for (const Passo &p : passos) {
    relogio.AdvanceMs(p.avancoMs);
    EXPECT_EQ(Envia(&l.c, msg), p.esperado);
  }
  EXPECT_EQ(Visto().Copia(&Registro::auditoria), (std::vector<std::string>{"dupl 100", "dupl 100"}));
  ASSERT_EQ(Envia(&l.c, "fim"), 0);
  // Two copies and then "fim" directly behind them: the refused attempts left nothing on the wire.
  EXPECT_EQ(LeTipo0(&l.par), msg);
  EXPECT_EQ(LeTipo0(&l.par), msg);
  EXPECT_EQ(LeTipo0(&l.par), "fim");
}

int g_bloqueios = 0;
// For the next g_bloqueios calls it reports a full socket with no byte taken, then writes for
// real. Nothing of a blocked try reaches the peer, so a message seen twice there would have been
// sent twice by the session.
QD_STATUS EscreveBloqueando(GWP_Handle *h, void *u, uint32_t *n, const void *b, uint32_t len) {
  if (g_bloqueios > 0) {
    --g_bloqueios;
    *n = 0;
    return QD_EAGAIN;
  }
  return EscreveSocketConexao(h, u, n, b, len);
}

TEST(SessaoGwp, WritesThatWouldBlockAreRetriedWithoutSendingTwice) {
  morvo_test::FakeClock relogio;
  Ligacao l;
  ASSERT_EQ(GWP_SetWriteHook(&l.c.gwp, EscreveBloqueando), 0);
  g_bloqueios = 3;
  // Cleared so that the count below belongs to this send alone: three blocked writes, three
  // sleeps, and then the message goes.
  relogio.ResetSlept();
  ASSERT_EQ(Envia(&l.c, "uma vez"), 0);
  EXPECT_EQ(morvo_test::FakeClock::Sleeps(), 3u);
  // Five blocked writes in a row are more than the session retries, so the send gives up with
  // QD_EAGAIN, reported as 11 in the audit and trace lines, and the connection is declared down.
  g_bloqueios = 5;
  EXPECT_EQ(Envia(&l.c, "nunca sai"), QD_EAGAIN);
  EXPECT_TRUE(Visto().Tem(&Registro::auditoria, "Erro TX [11]..."));
  EXPECT_TRUE(Visto().Tem(&Registro::status, "Caiu conexao send (falha)"));
  EXPECT_TRUE(Visto().Tem(&Registro::trace, "Erro no send (9/9)-11"));
  EXPECT_EQ(LeTipo0(&l.par), "uma vez");
}

}  // namespace
