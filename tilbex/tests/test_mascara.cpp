// Card data masked in the audit copy of a PDV request, and the track scan of texts.
#include "mascara.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// A request: the 30-byte header (version, type, code, terminal, card-field offset, merchant,
// data length) and the fields, each ended by a NUL.
std::string Requisicao(uint16_t versao, uint8_t tipo, uint8_t codigo,
                       const std::vector<std::string> &campos, uint16_t offset_cartao = 0) {
  std::string dados;
  for (const std::string &c : campos) {
    dados += c;
    dados.push_back('\0');
  }
  std::string m(30, '\0');
  m[0] = static_cast<char>(versao & 0xFF);
  m[1] = static_cast<char>(versao >> 8);
  m[2] = static_cast<char>(tipo);
  m[3] = static_cast<char>(codigo);
  memcpy(&m[4], "00000001", 8);
  memcpy(&m[12], "001", 3);
  m[18] = static_cast<char>(offset_cartao & 0xFF);
  m[19] = static_cast<char>(offset_cartao >> 8);
  memcpy(&m[20], "12345678", 8);
  m[28] = static_cast<char>(dados.size() & 0xFF);
  m[29] = static_cast<char>(dados.size() >> 8);
  return m + dados;
}

std::vector<std::string> Campos(const std::string &m) {
  std::vector<std::string> campos;
  std::string atual;
  for (size_t i = 30; i < m.size(); ++i) {
    if (m[i] == '\0') {
      campos.push_back(atual);
      atual.clear();
    } else {
      atual.push_back(m[i]);
    }
  }
  if (!atual.empty()) campos.push_back(atual);
  return campos;
}

std::vector<std::string> Mascara(uint16_t versao, uint8_t tipo, uint8_t codigo,
                                 const std::vector<std::string> &campos,
                                 uint16_t offset_cartao = 0) {
  std::string m = Requisicao(versao, tipo, codigo, campos, offset_cartao);
  std::string cabecalho = m.substr(0, 30);
  MascaraDadosCartao(m.data(), static_cast<int32_t>(m.size()));
  EXPECT_EQ(m.substr(0, 30), cabecalho);  // the header is never touched
  return Campos(m);
}

const std::string kPan = "4111111111111111";
const std::string kPanMascarado = "411111********11";
const std::string kTrilha2 = "4111111111111111=25121010000012345678";

TEST(Mascara, FieldRules) {
  struct Caso {
    std::string campo;
    std::string esperado;
  } pan[] = {
      {kPan, kPanMascarado},
      {"4111111111111", "411111*******"},           // 13 digits: the first 6 stay
      {"41111111111111", "411111******11"},         // 14: the last 2 stay too
      {"123456", "123456"},
      {"4111111111111111\x04" "5555555555554444", "411111********11\x04" "555555********44"},
  };
  for (const Caso &c : pan) {
    std::string t = c.campo;
    MascaraPan(t.data(), static_cast<int32_t>(t.size()));
    EXPECT_EQ(t, c.esperado);
  }
  std::string cseg = "cseg:123456";
  EXPECT_EQ(MascaraCampoCseg(cseg.data(), static_cast<int32_t>(cseg.size())), 1);
  EXPECT_EQ(cseg, "cseg:******");
  std::string curto = "CSEG:";
  EXPECT_EQ(MascaraCampoCseg(curto.data(), 5), 0);
  std::string outro = "CSEX:123";
  EXPECT_EQ(MascaraCampoCseg(outro.data(), 8), 0);
  EXPECT_EQ(outro, "CSEX:123");
}

TEST(Mascara, TransactionTable) {
  // Credit purchase 0x20 of version 0x0200: field 2 account number, field 3 whole.
  EXPECT_EQ(Mascara(0x0200, 1, 0x20, {"000000001000", kPan, "123", "CSEG:123456", "outro"}),
            (std::vector<std::string>{"000000001000", kPanMascarado, "***", "CSEG:******", "outro"}));
  // Version 3: the two leading fields are skipped; the fourth data field is the card.
  EXPECT_EQ(Mascara(0x0300, 1, 0x20, {"125", "X", "000000001000", kPan, "999"}),
            (std::vector<std::string>{"125", "X", "000000001000", kPanMascarado, "***"}));
  // Undo (type 2) follows the same table; code 18 masks field 5 whole.
  EXPECT_EQ(Mascara(0x0200, 2, 18, {"a", kPan, "c", "d", "segredo"}),
            (std::vector<std::string>{"a", kPanMascarado, "c", "d", "*******"}));
  // A code without a row: only the CSEG: rule.
  EXPECT_EQ(Mascara(0x0200, 1, 0x01, {kPan, "CSEG:123456"}),
            (std::vector<std::string>{kPan, "CSEG:******"}));
  // The card-field offset naming the account-number field.
  EXPECT_EQ(Mascara(0x0200, 1, 0x20, {"000000001000", kPan}, 13),
            (std::vector<std::string>{"000000001000", kPanMascarado}));
  // Other message types: no field rule. (Version 4: see StructureThatDoesNotCheckOut.)
  EXPECT_EQ(Mascara(0x0200, 128, 0x20, {"x", kPan}), (std::vector<std::string>{"x", kPan}));
}

TEST(Mascara, ServiceTables) {
  // 0xF0, first field 304, service 1: account number field 2 and whole field 6 from the fourth.
  EXPECT_EQ(Mascara(0x0300, 1, 0xF0, {"304", "x", "1", "a", kPan, "c", "d", "e", "senha"}),
            (std::vector<std::string>{"304", "x", "1", "a", kPanMascarado, "c", "d", "e", "*****"}));
  // 0xF0, any first field, service 1: account number field 3, whole field 4.
  EXPECT_EQ(Mascara(0x0300, 1, 0xF0, {"57", "x", "1", "a", "b", kPan, "1234"}),
            (std::vector<std::string>{"57", "x", "1", "a", "b", kPanMascarado, "****"}));
  // 0xF7 service 7: count in field 2, groups of 8 with the card second in each group.
  std::vector<std::string> f7 = {"1", "x", "7", "a", "2"};
  for (int g = 0; g < 2; ++g) {
    f7.push_back("g");
    f7.push_back(kPan);
    for (int j = 0; j < 6; ++j) f7.push_back(j == 0 ? "CSEG:9999" : "v");
  }
  f7.push_back("CSEG:1234");
  f7.push_back(kPan);  // after the groups: not an account-number field
  std::vector<std::string> e7 = {"1", "x", "7", "a", "2"};
  for (int g = 0; g < 2; ++g) {
    e7.push_back("g");
    e7.push_back(kPanMascarado);
    for (int j = 0; j < 6; ++j) e7.push_back(j == 0 ? "CSEG:****" : "v");
  }
  e7.push_back("CSEG:****");
  e7.push_back(kPan);
  EXPECT_EQ(Mascara(0x0300, 1, 0xF7, f7), e7);
  // 0xF2 service 7, sub-service 11: the third field after the fourth gets the account rule,
  // the next one is masked whole.
  EXPECT_EQ(Mascara(0x0300, 1, 0xF2, {"1", "x", "7", "11", "a", "b", kPan, "999", "z"}),
            (std::vector<std::string>{"1", "x", "7", "11", "a", "b", kPanMascarado, "***", "z"}));
  // Sub-service 10, mode 2 without CSEG: all but the first and last characters, or all but the
  // first for fields under 7 characters.
  EXPECT_EQ(Mascara(0x0300, 1, 0xF2, {"1", "x", "7", "10", "ABCDEFGH"}),
            (std::vector<std::string>{"1", "x", "7", "10", "A******H"}));
  EXPECT_EQ(Mascara(0x0300, 1, 0xF2, {"1", "x", "7", "10", "ABCDEF"}),
            (std::vector<std::string>{"1", "x", "7", "10", "A*****"}));
  // 0xF2 with another third field: nothing, not even CSEG.
  EXPECT_EQ(Mascara(0x0300, 1, 0xF2, {"1", "x", "8", "11", "CSEG:123456"}),
            (std::vector<std::string>{"1", "x", "8", "11", "CSEG:123456"}));
  // PIN-pad data: fields 4 and 5 account rule, then by leading number.
  EXPECT_EQ(Mascara(0x0300, 1, 0xF0,
                    {"125", "x", "y", kPan, kPan, "4:ABCD", "7:XY", "9:" + kPan, "37:" + kPan,
                     "38:XYZW", "5:" + kPan}),
            (std::vector<std::string>{"125", "x", "y", kPanMascarado, kPanMascarado, "4:****",
                                      "7:**", "9:" + kPanMascarado, "37:" + kPanMascarado,
                                      "38:****", "5:" + kPan}));
}

TEST(Mascara, TrackScanRunsOnEveryRequest) {
  // Track 2 in a field of a code without a row (a version-4 request has no digit left at all).
  std::vector<std::string> r2 = Mascara(0x0200, 1, 0x01, {"abc", kTrilha2, "fim-da-mensagem"});
  EXPECT_EQ(r2[1], "411111******1111=2512101******2345678");
  // Track 1: digits before '^' masked, half of the name as 'n', discretionary data as '@'.
  std::string t1 = "B4111111111111111^SILVA/JOAO MARIA       ^2512101000001234567";
  std::vector<std::string> r = Mascara(0x0200, 1, 0x01, {"abcdefghijk", t1, "fim"});
  EXPECT_EQ(r[1], "B411111******1111^SILVA/JOnnnnnnnnnnn    ^2512101@@@@@@234567");
}

TEST(Mascara, ShortRequestsAndTruncatedFields) {
  std::string vazia = Requisicao(0x0200, 1, 0x20, {});
  ASSERT_EQ(vazia.size(), 30u);
  std::string copia = vazia;
  MascaraDadosCartao(copia.data(), 30);
  EXPECT_EQ(copia, vazia);
  // A field cut by the end of the data is masked within the data only.
  std::string m = Requisicao(0x0200, 1, 0x20, {"x", kPan});
  m.pop_back();  // no NUL after the card
  --m[28];       // the data length stays that of the message
  std::string sentinela = m + "#";
  MascaraDadosCartao(sentinela.data(), static_cast<int32_t>(m.size()));
  EXPECT_EQ(sentinela.substr(32, 16), kPanMascarado);
  EXPECT_EQ(sentinela.back(), '#');
}

// Without a structure that checks out the fields cannot be trusted: the first 22 bytes stay as
// they were, and after them no digit and no byte outside 32..126 is left.
TEST(Mascara, StructureThatDoesNotCheckOut) {
  const std::vector<std::string> compra = {"000000001000", kPan, "123"};
  std::string separador = Requisicao(0x0200, 1, 0x20, compra, 13);
  separador[30 + 12] = 'Z';  // the NUL before the card
  std::string tipo = Requisicao(0x0200, 1, 0x20, compra, 13);
  tipo[2] = 0x5B;
  std::string codigo = Requisicao(0x0200, 1, 0x20, compra, 13);
  codigo[3] = 0x6A;  // a code without an account-number field
  std::string tamanho = Requisicao(0x0200, 1, 0x20, compra);
  ++tamanho[28];
  struct Caso {
    const char *nome;
    std::string msg;
  } casos[] = {
      {"version 4", Requisicao(0x0400, 1, 0x20, compra)},
      {"data length", tamanho},
      {"type", tipo},
      {"code", codigo},
      {"separator", separador},
      {"offset off the card", Requisicao(0x0200, 1, 0x20, compra, 14)},
      {"offset past the data", Requisicao(0x0200, 1, 0x20, compra, 40)},
      {"offset of another type", Requisicao(0x0200, 128, 0x20, compra, 13)},
      {"account field missing", Requisicao(0x0200, 1, 0x20, {"000000001000"})},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    std::string m = c.msg;
    MascaraDadosCartao(m.data(), static_cast<int32_t>(m.size()));
    ASSERT_EQ(m.size(), c.msg.size());
    EXPECT_EQ(m.substr(0, 22), c.msg.substr(0, 22));
    for (size_t i = 22; i < m.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(m[i]);
      EXPECT_TRUE(b >= 32 && b <= 126 && (b < '0' || b > '9')) << i;
    }
  }
  // What is neither a digit nor unprintable stays, and a track-1 name is still half hidden.
  std::string texto = std::string(22, '7') + "ab 1\x04\xff;" +
                      "B4111111111111111^SILVA/JOAO MARIA       ^2512101000001234567";
  MascaraMensagemSemEstrutura(texto.data(), static_cast<int32_t>(texto.size()));
  EXPECT_EQ(texto, std::string(22, '7') + "ab ***;" +
                       "B****************^SILVA/JOnnnnnnnnnnn    ^*******@@@@@@******");
}

TEST(Mascara, TrackScanOfAText) {
  struct Caso {
    std::string texto;
    int flag;
    std::string esperado;
  } casos[] = {
      // Track 2 in a field.
      {std::string("0123456789;4111111111111111=25121010000012345678"), 0,
       std::string("0123456789;411111******1111=2512101******2345678")},
      // Track 1.
      {std::string("xxxxxxxxxxB4111111111111111^SILVA/JOAO MARIA       ^2512101000001234567"), 0,
       std::string("xxxxxxxxxxB411111******1111^SILVA/JOnnnnnnnnnnn    ^2512101@@@@@@234567")},
      // Flag set: nothing.
      {std::string("0123456789;4111111111111111=25121010000012345678"), 1,
       std::string("0123456789;4111111111111111=25121010000012345678")},
      // '=' without 6 digits before it, then one with: only the second is masked.
      {std::string("0123456789ab=cd;4111111111111111=25121010000012345678"), 0,
       std::string("0123456789ab=cd;411111******1111=2512101******2345678")},
      // Too short for either scan.
      {std::string("4111111111111111=2512"), 0, std::string("4111111111111111=2512")},
  };
  for (const Caso &c : casos) {
    std::string t = c.texto;
    MascaraTrilhasTexto(t.data(), static_cast<int32_t>(t.size()), c.flag);
    EXPECT_EQ(t, c.esperado);
  }
}

TEST(Mascara, TrackScanWritesNothingOutsideTheText) {
  // The second '^' sits at the very end: the at signs after it would fall outside.
  std::string base = "abcdefghij1234567890^NOME DO CLIENTE^";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('#');  // sentinel right after the text
  MascaraTrilhasTexto(buf.data(), static_cast<int32_t>(base.size()), 0);
  EXPECT_EQ(buf.back(), '#');
  EXPECT_EQ(std::string(buf.data() + 10, 6), "******");
  EXPECT_NE(std::string(buf.data(), base.size()).find("nnnnnnn"), std::string::npos);
}

}  // namespace
