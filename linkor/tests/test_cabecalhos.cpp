// The length headers on buffers and under the GWP engine over an in-memory pipe: the wire form
// of every type, malformed and oversized headers, chains, the envelope, and the choice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cabecalhos.h"
#include "gwp_pipe_teste.h"

namespace {

using morvo_test::Pipe;

// Each pair of digits becomes one raw byte, so "2C01" gives 0x2C 0x01. A trailing odd digit is
// dropped without notice, and a pair that does not start as a number makes std::stoi throw.
std::string Hex(const std::string &h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return s;
}

// The letter at a position depends on the position alone, so a lost or swapped piece shows up in a
// comparison, and a shorter body is the beginning of a longer one.
std::string Corpo(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + i % 26);
  return s;
}

// Global because the callbacks are plain function pointers that receive only the text. Nothing
// empties these lists between tests, so a test that compares their content clears them first.
std::vector<std::string> g_operador, g_auditoria;
void Operador(const char *t) { g_operador.push_back(t); }
void Auditoria(const char *t) { g_auditoria.push_back(t); }

// The cases fill this by position, so the order of the fields matters: {CABECALHO_DECIMAL, 0, 4}
// is a four-digit length that does not count itself. Fields left out are 0.
struct Ajuste {
  uint8_t tipo;
  int32_t inclui = 0;
  int32_t largura = 0;
  int32_t envelope = 0;
};

void Configura(InicioConexaoHost *c, const Ajuste &a) {
  c->callbacks.tag = CALLBACKS_CONEXAO_TAG;
  c->callbacks.incluiCabecalho = a.inclui;
  c->callbacks.largura = a.largura;
  c->callbacks.envelope = a.envelope;
  c->callbacks.mensagemOperador = Operador;
  c->callbacks.auditoria = Auditoria;
}

// The hooks called on buffers, as the engine calls them.
struct Codec {
  // No GWP_Init is done here: the hooks run on a value-initialised handle and get their settings
  // from the callbacks that Configura fills in.
  InicioConexaoHost con{};
  // One reading state serves detection and extraction and outlives both calls, which lets a test
  // look at the flags of the last header.
  LeituraQuadro lq;
  GWP_FrameDetectHook detecta = nullptr;
  GWP_FrameWrapHook envolve = nullptr;
  explicit Codec(const Ajuste &a) {
    Configura(&con, a);
    IniciaLeituraQuadro(&lq, 0);
    EXPECT_EQ(HooksCabecalho(a.tipo, &detecta, &envolve), 0);
  }
  // The tests expect 0 for a whole frame, 11 when more bytes are needed and another status for a
  // refusal. The frame info is reset first, so nothing from an earlier call is mistaken for a
  // result.
  QD_STATUS Detecta(const std::string &b, GWP_FrameInfo *fi) {
    *fi = GWP_FrameInfo{};
    return detecta(&con.gwp, &lq, fi, reinterpret_cast<const uint8_t *>(b.data()),
                   (uint32_t)b.size());
  }
  // Detects, then extracts the message as the engine would.
  QD_STATUS Le(const std::string &b, std::string *msg) {
    GWP_FrameInfo fi;
    QD_STATUS st = Detecta(b, &fi);
    // Without a whole frame the caller's message stays untouched and only the status tells what
    // happened.
    if (st) return st;
    std::string dst(fi.msgsize + 64, '\0');
    GWP_Buffer d;
    // Attached with a data length of 0, so the length read back afterwards is exactly what the
    // extraction wrote.
    GWP_BufferAttach(&d, &dst[0], (uint32_t)dst.size(), 0, GWP_ATTACH_FIXED);
    // The extraction gets the same frame info and reading state that detection has just filled, so
    // the two calls belong together in this order.
    st = ExtraiMsgCabecalho(&con.gwp, &lq, &d, nullptr, nullptr, &fi,
                            reinterpret_cast<const uint8_t *>(b.data()));
    *msg = dst.substr(0, GWP_BufferDataLen(&d));
    return st;
  }
  QD_STATUS Envolve(const std::string &m, std::string *quadro) {
    GWP_Buffer corpo, out{};
    // Unlike the buffer in Le, this one is attached as already full: its data length is the size
    // of the message. The const_cast is there because the attach call takes a plain pointer.
    GWP_BufferAttach(&corpo, const_cast<char *>(m.data()), (uint32_t)m.size(), (uint32_t)m.size(),
                     GWP_ATTACH_FIXED | GWP_ATTACH_NOWIPE);
    GWP_FrameInfo fi{};
    // The output is copied whatever the status, so a test can check that a refused message
    // produced no bytes. The copy has to come before the buffer is freed.
    QD_STATUS st = envolve(&con.gwp, nullptr, &fi, &out, &corpo);
    *quadro = std::string(reinterpret_cast<char *>(GWP_BufferData(&out)), GWP_BufferDataLen(&out));
    GWP_BufferFree(&out);
    return st;
  }
};

// Twenty bytes: one lead byte, the length as four EBCDIC digits (F0 F0 F2 F5 is 0025) and fifteen
// fixed bytes.
const std::string kEbcdic25 = Hex("C5F0F0F2F5D8A489939396958199C485A7A39996");

TEST(Cabecalhos, EveryTypeWritesItsHeaderAndReadsItBack) {
  struct Caso {
    Ajuste a;
    size_t tamanho;
    std::string quadro;  // the whole frame with the message written as "<msg>"
  };
  const std::string m300 = Corpo(300), m57 = Corpo(57), m1234 = Corpo(1234), m10 = Corpo(10);
  const std::string m5 = Corpo(5), m25 = Corpo(25), m1500 = Corpo(1500), m1501 = Corpo(1501);
  // Worked lengths: 300 is 0x012C, written 2C 01 with the low byte first, and 302 = 0x012E when
  // the two header bytes count too. The TPDU length covers its five extra bytes, so 10 becomes 15
  // = 0x000F. BCD packs 1234 into two bytes.
  const Caso casos[] = {
      {{CABECALHO_BINARIO_LSB}, 300, Hex("2C01") + m300},
      {{CABECALHO_SEM_ROTEADOR}, 300, Hex("2C01") + m300},
      {{CABECALHO_BINARIO_MSB}, 300, Hex("012C") + m300},
      {{CABECALHO_BINARIO_MSB, 1}, 300, Hex("012E") + m300},
      {{CABECALHO_DECIMAL, 0, 4}, 57, "0057" + m57},
      {{CABECALHO_BCD, 0, 2}, 1234, Hex("1234") + m1234},
      {{CABECALHO_TPDU}, 10, Hex("000F6000030001") + m10},
      {{CABECALHO_RBP}, 5, Hex("D74A00050000") + m5},
      {{CABECALHO_ALG}, 5, Hex("0005") + m5},
      {{CABECALHO_RT}, 1500, Hex("05DC") + m1500},
      {{CABECALHO_EBCDIC}, 25, kEbcdic25 + m25},
      {{CABECALHO_NENHUM}, 300, m300},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(testing::Message() << "type " << (int)c.a.tipo << " inclui " << c.a.inclui);
    Codec k(c.a);
    std::string quadro, msg;
    // The exact bytes are compared before the frame is read back, since a wrap and a detection
    // that shared the same mistake would still agree with each other.
    ASSERT_EQ(k.Envolve(Corpo(c.tamanho), &quadro), 0);
    EXPECT_EQ(quadro, c.quadro);
    ASSERT_EQ(k.Le(quadro, &msg), 0);
    EXPECT_EQ(msg, Corpo(c.tamanho));
  }
  // Type 7 cuts a longer message into pieces of 1498 bytes, each behind its own length.
  Codec rt({CABECALHO_RT});
  std::string quadro;
  // 1501 is the first length that gets cut: 1498 (0x05DA) plus 3. The 1500 of the table above
  // still goes out behind a single header.
  ASSERT_EQ(rt.Envolve(m1501, &quadro), 0);
  EXPECT_EQ(quadro, Hex("05DA") + m1501.substr(0, 1498) + Hex("0003") + m1501.substr(1498));
  // 3000 = 1498 + 1498 + 4, hence three headers of two bytes. The third one stands after two full
  // pieces, at offset 2 * 1500 = 3000.
  ASSERT_EQ(rt.Envolve(Corpo(3000), &quadro), 0);
  EXPECT_EQ(quadro.size(), 3000u + 3 * 2);
  EXPECT_EQ(quadro.substr(2 * (2 + 1498), 2), Hex("0004"));
}

TEST(Cabecalhos, ReceivedHeadersAreJudged) {
  struct Caso {
    Ajuste a;
    std::string bytes;
    QD_STATUS status;
    std::string msg;      // with status 0
    uint32_t falta = 0;   // with status 11
  };
  // Both parts carry the "more follows" byte 01, so the chain is still open after its 17 bytes and
  // the next 6-byte header is wanted.
  std::string chainMais = Hex("D74A00030100") + "abc" + Hex("D74A00020100") + "de";
  // With the header counted, length 2 is an empty message and length 1 is impossible; a TPDU
  // length below 5 is refused likewise. `falta` counts the missing bytes for a single header (4 of
  // 20 present gives 16), but the total from the first byte for a chain: 17 + 6 = 23, or 8 + 1 =
  // 9.
  const Caso casos[] = {
      {{CABECALHO_BINARIO_MSB, 1}, Hex("0002"), 0, ""},
      {{CABECALHO_BINARIO_MSB, 1}, Hex("0001"), 74, ""},
      {{CABECALHO_BINARIO_MSB}, Hex("00"), 11, "", 1},
      {{CABECALHO_DECIMAL, 0, 4}, "00A7" + Corpo(167), 74, ""},
      {{CABECALHO_DECIMAL, 0, 4}, "0003abc", 0, "abc"},
      {{CABECALHO_BCD, 0, 2}, Hex("0003") + "abc", 0, "abc"},
      {{CABECALHO_TPDU}, Hex("00046000030001"), 74, ""},
      {{CABECALHO_TPDU}, Hex("00086000030001") + "abc", 0, "abc"},
      {{CABECALHO_EBCDIC}, Hex("C5F0F0F3"), 11, "", 16},
      {{CABECALHO_EBCDIC}, Hex("C5F0F0F3F0D8A489939396958199C485A7A39996") + Corpo(30), 0,
       Corpo(30)},
      {{CABECALHO_EBCDIC}, Hex("C5F0C1F3F0D8A489939396958199C485A7A39996") + Corpo(30), 74, ""},
      {{CABECALHO_RBP}, Hex("D74A00030100") + "abc" + Hex("D74A00020000") + "de", 0, "abcde"},
      {{CABECALHO_RBP}, chainMais, 11, "", (uint32_t)chainMais.size() + 6},
      {{CABECALHO_RBP}, Hex("D74B00030000") + "abc", 74, ""},
      {{CABECALHO_ALG}, Hex("2003") + "abc" + Hex("0002") + "de", 0, "abcde"},
      {{CABECALHO_RT}, Hex("2003") + "abc" + Hex("0002") + "d", 11, "", 9},
      {{CABECALHO_NENHUM}, Corpo(40), 0, Corpo(40)},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(testing::Message() << "type " << (int)c.a.tipo << " bytes " << c.bytes.size());
    Codec k(c.a);
    std::string msg;
    GWP_FrameInfo fi;
    ASSERT_EQ(k.Le(c.bytes, &msg), c.status);
    if (c.status == 0) {
      EXPECT_EQ(msg, c.msg);
    }
    if (c.status == 11) {
      // Le keeps its frame info to itself, so detection is run again on the same bytes to see how
      // many it asks for.
      k.Detecta(c.bytes, &fi);
      EXPECT_EQ(fi.needed, c.falta);
    }
  }
  // The Q flag of the last header read is kept for the receive loop.
  Codec alg({CABECALHO_ALG});
  std::string msg;
  ASSERT_EQ(alg.Le(Hex("8005") + "abcde", &msg), 0);
  EXPECT_EQ(msg, "abcde");
  // 0x8005 is the top bit plus length 5: the bit must end up in the reading state and not in the
  // length.
  EXPECT_EQ(alg.lq.flagQ, 1);
  EXPECT_EQ(alg.lq.flagControle, 0);
}

TEST(Cabecalhos, OversizedMessagesAndLongChainsAreRefused) {
  for (uint8_t tipo : {CABECALHO_BINARIO_MSB, CABECALHO_BINARIO_LSB, CABECALHO_DECIMAL,
                       CABECALHO_BCD, CABECALHO_TPDU}) {
    SCOPED_TRACE((int)tipo);
    Codec k({tipo, 0, 5});
    std::string quadro;
    // Wrapping accepts this size because the header can still express it; the message limit is
    // applied on the receiving side, by detection.
    ASSERT_EQ(k.Envolve(Corpo(QUADRO_MAX_MSG + 1), &quadro), 0);
    g_operador.clear();
    g_auditoria.clear();
    GWP_FrameInfo fi;
    EXPECT_EQ(k.Detecta(quadro, &fi), 74);
    // Comparing whole lists also proves that each text was reported once and that nothing else
    // was.
    EXPECT_EQ(g_operador, std::vector<std::string>{"Msg maior que esperada"});
    EXPECT_EQ(g_auditoria, std::vector<std::string>{"Msg maior que esperada"});
  }
  std::string alg, rbp;
  // Builds 81 one-byte parts: the first 80 announce another and the last one closes the chain, so
  // only the number of parts can be the reason for the refusal.
  for (int i = 0; i < 81; ++i) {
    alg += Hex(i < 80 ? "2001" : "0001") + "x";
    rbp += Hex(i < 80 ? "D74A00010100" : "D74A00010000") + "x";
  }
  for (uint8_t tipo : {CABECALHO_ALG, CABECALHO_RT}) {
    Codec k({tipo});
    g_auditoria.clear();
    GWP_FrameInfo fi;
    EXPECT_EQ(k.Detecta(alg, &fi), 1403);
    EXPECT_EQ(g_auditoria, std::vector<std::string>{"Muitos frames"});
    // 80 parts are a message.
    EXPECT_EQ(k.Detecta(alg.substr(3) , &fi), 0);
    EXPECT_EQ(fi.msgsize, 80u);
  }
  Codec k4({CABECALHO_RBP});
  GWP_FrameInfo fi;
  // The same 81 parts give 74 with this type, not the 1403 of the other two chained types.
  EXPECT_EQ(k4.Detecta(rbp, &fi), 74);
}

TEST(Cabecalhos, LengthsTheHeaderCannotExpressAreNotSent) {
  // `maior` is the first length refused and `cabe` the last one accepted. Two decimal digits reach
  // 99, but only 97 when they count themselves, as 97 + 2 = 99. One BCD byte also holds two
  // digits, and the ALG length has 12 bits.
  struct Caso {
    Ajuste a;
    size_t maior, cabe;
  } casos[] = {
      {{CABECALHO_DECIMAL, 0, 2}, 100, 99},    {{CABECALHO_DECIMAL, 1, 2}, 98, 97},
      {{CABECALHO_BCD, 0, 1}, 100, 99},        {{CABECALHO_ALG}, 4096, 4095},
      {{CABECALHO_EBCDIC}, 10000, 9999},       {{CABECALHO_BINARIO_MSB}, 65536, 65535},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE((int)c.a.tipo);
    Codec k(c.a);
    std::string quadro;
    EXPECT_EQ(k.Envolve(Corpo(c.maior), &quadro), QD_EMSGSIZE);
    EXPECT_TRUE(quadro.empty());
    EXPECT_EQ(k.Envolve(Corpo(c.cabe), &quadro), 0);
  }
}

// ---- Under the engine ------------------------------------------------------------------------

using Ponta = morvo_test::GwpPeer<InicioConexaoHost>;

// The settings and all four hooks are in place before GWP_Start. A failed ASSERT here leaves only
// this helper, and the calling test goes on.
void Instala(Ponta *p, const Ajuste &a) {
  Configura(&p->head, a);
  GWP_FrameDetectHook d;
  GWP_FrameWrapHook w;
  ASSERT_EQ(HooksCabecalho(a.tipo, &d, &w), 0);
  ASSERT_EQ(GWP_SetFrameDetectHook(&p->h, d), 0);
  ASSERT_EQ(GWP_SetFrameWrapHook(&p->h, w), 0);
  ASSERT_EQ(GWP_SetFrameExtractHook(&p->h, ExtraiMsgCabecalho), 0);
  ASSERT_EQ(GWP_SetMessageBuildHook(&p->h, MontaMsgCabecalho), 0);
  ASSERT_EQ(GWP_Start(&p->h, nullptr, 0), 0);
}

TEST(Cabecalhos, MessagesCrossTheEngineWholeOneByteAtATime) {
  const Ajuste ajustes[] = {
      {CABECALHO_BINARIO_MSB},    {CABECALHO_BINARIO_MSB, 1}, {CABECALHO_BINARIO_LSB},
      {CABECALHO_DECIMAL, 0, 5},  {CABECALHO_BCD, 1, 3},      {CABECALHO_RBP},
      {CABECALHO_TPDU},           {CABECALHO_ALG},            {CABECALHO_RT},
      {CABECALHO_SEM_ROTEADOR},   {CABECALHO_EBCDIC},         {CABECALHO_ALG, 0, 0, 1},
      {CABECALHO_EBCDIC, 0, 0, 1},
  };
  for (const Ajuste &a : ajustes) {
    SCOPED_TRACE(testing::Message() << "type " << (int)a.tipo << " envelope " << a.envelope);
    Pipe ab, ba;
    ab.limit = 1;
    // The ends are crossed: a peer takes the pipe it reads from first and the one it writes to
    // second.
    Ponta envia(&ba, &ab, GWP_MODE_MIXED), recebe(&ab, &ba, GWP_MODE_MIXED);
    Instala(&envia, a);
    Instala(&recebe, a);
    for (size_t n : {1u, 33u, 1500u}) {
      const std::string m = Corpo(n);
      ASSERT_EQ(envia.write(m), 0);
      if (a.envelope) {
        EXPECT_NE(ab.bytes.find("[CripQd-1.00]"), std::string::npos);
      }
      LeituraQuadro lq;
      // Each message starts with a fresh reading state, so no flag or chain is carried over from
      // the one before.
      IniciaLeituraQuadro(&lq, 0);
      std::string lida;
      ASSERT_EQ(recebe.read(&lida, 2000, 0, nullptr, nullptr, &lq), 0);
      EXPECT_EQ(lida, m);
      // An empty pipe shows that the receiver took exactly one frame, leaving no byte to be read
      // as the next header.
      EXPECT_TRUE(ab.bytes.empty());
    }
  }
}

TEST(Cabecalhos, TheEnvelopeAddsThirteenBytesToTheFrame) {
  Pipe ab, ba;
  Ponta sem(&ba, &ab, GWP_MODE_MIXED), com(&ba, &ab, GWP_MODE_MIXED);
  Instala(&sem, {CABECALHO_NENHUM});
  Instala(&com, {CABECALHO_NENHUM, 0, 0, 1});
  const std::string m = Corpo(40);
  ASSERT_EQ(sem.write(m), 0);
  // Both peers write into the same pipe, so it is emptied between the two writes to keep the
  // frames apart.
  EXPECT_EQ(ab.take_all(), m);
  ASSERT_EQ(com.write(m), 0);
  const std::string envolta = ab.take_all();
  EXPECT_EQ(envolta.size(), m.size() + 13);
  EXPECT_EQ(envolta.substr(0, 13), "[CripQd-1.00]");
  // The marker alone accounts for the 13 added bytes: what follows has the message's length but
  // not its clear bytes.
  EXPECT_NE(envolta.substr(13), m);
  // A message without the envelope reaches a receiver with the switch on unchanged.
  LeituraQuadro lq;
  IniciaLeituraQuadro(&lq, 0);
  Pipe entra, sai;
  Ponta recebe(&entra, &sai, GWP_MODE_MIXED);
  Instala(&recebe, {CABECALHO_BINARIO_MSB, 0, 0, 1});
  // The frame is made by hand with no marker: 0x0028 is 40, the length of the plain message.
  entra.put(Hex("0028") + m);
  std::string lida;
  ASSERT_EQ(recebe.read(&lida, 100, 0, nullptr, nullptr, &lq), 0);
  EXPECT_EQ(lida, m);
}

// ---- The choice --------------------------------------------------------------------------------

TEST(Cabecalhos, TheChoiceFollowsRouterLinkAndSettings) {
  // The rows are positional, in the order listed below. They pin precedence: a router mode or
  // network 17 clears the TLS request, an absent header gives CABECALHO_NENHUM even with a length
  // field set, and the unlisted field value 9 falls back to CABECALHO_BINARIO_MSB.
  struct Caso {
    EntradaCabecalho e;
    uint8_t tipo;
    int32_t tls, inclui, gateway;
  };
  // modos, tls, gateway, rede, campo, tamanho, inclusaoHeader, incluiTotal, existe, LH, direto,
  // tpdu
  const Caso casos[] = {
      {{MODO_ROTEADOR_RBP, 1, 1, 5, 2, 4, 0, 1, 1, 0, 0, 1}, CABECALHO_RBP, 0, 0, 1},
      {{MODO_TCPIP_DIRETO, 0, 1, 5, 2, 4, 0, 1, 1, 0, 0, 1}, CABECALHO_DECIMAL, 0, 1, 1},
      {{0, 1, 0, 5, 3, 2, 0, 0, 1, 0, 0, 1}, CABECALHO_BCD, 1, 0, 0},
      {{0, 1, 0, 5, 9, 2, 0, 0, 1, 0, 0, 1}, CABECALHO_BINARIO_MSB, 1, 0, 0},
      {{MODO_TCPIP_DIRETO, 0, 0, 5, 127, 0, 0, 0, 1, 0, 0, 1}, CABECALHO_NENHUM, 0, 0, 0},
      {{0, 1, 0, 17, 1, 2, 1, 1, 1, 0, 0, 1}, CABECALHO_EBCDIC, 0, 0, 0},
      {{MODO_TCPIP_DIRETO, 0, 0, 18, 1, 2, 1, 0, 1, 0, 0, 1}, CABECALHO_BINARIO_LSB, 0, 0, 0},
      {{0, 0, 1, 5, 1, 2, 0, 1, 0, 0, 0, 1}, CABECALHO_NENHUM, 0, 0, 1},
      {{MODO_ROTEADOR_ALG, 0, 1, 5, 1, 2, 0, 1, 1, 1, 0, 1}, CABECALHO_BINARIO_LSB, 0, 0, 0},
      {{MODO_ROTEADOR_ALG, 0, 1, 5, 1, 2, 0, 0, 1, 0, 0, 1}, CABECALHO_ALG, 0, 0, 0},
      {{MODO_ROTEADOR_RT, 0, 1, 5, 1, 2, 0, 0, 1, 0, 0, 1}, CABECALHO_RT, 0, 0, 0},
      {{0, 0, 1, 5, 4, 2, 0, 0, 1, 0, 0, 1}, CABECALHO_BINARIO_LSB, 0, 0, 1},
      {{0, 0, 1, 5, 2, 2, 0, 0, 1, 0, 0, 1}, CABECALHO_SEM_ROTEADOR, 0, 0, 1},
      {{0, 0, 1, 5, 2, 2, 0, 0, 1, 0, 1, 1}, CABECALHO_TPDU, 0, 0, 0},
      {{0, 0, 1, 5, 2, 2, 0, 0, 1, 0, 1, 0}, CABECALHO_BINARIO_MSB, 0, 0, 1},
  };
  for (size_t i = 0; i < sizeof casos / sizeof casos[0]; ++i) {
    SCOPED_TRACE(i);
    const Caso &c = casos[i];
    EscolhaCabecalho s;
    EscolheCabecalho(&c.e, &s);
    EXPECT_EQ(s.tipo, c.tipo);
    EXPECT_EQ(s.tls, c.tls);
    EXPECT_EQ(s.incluiCabecalho, c.inclui);
    EXPECT_EQ(s.criptoGateway, c.gateway);
    // The envelope is expected exactly when gateway encryption is chosen, not merely requested:
    // the ALG and RT rows ask for it and get neither.
    EXPECT_EQ(s.envelope, c.gateway);
    // The width is passed on unchanged even for types whose header has a fixed size.
    EXPECT_EQ(s.largura, c.e.tamanhoCampoTamanho);
    EXPECT_EQ(s.limiteEnvio, c.tipo == CABECALHO_RT ? 1500 : 0);
  }
}

}  // namespace
