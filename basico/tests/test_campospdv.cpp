// Tests of the request field readers, the reply item writers and the debug output.
#include "campospdv.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "pdv_layout.h"
#include "basico_test_util.h"
#include "morvo_test_time.h"

// Some readers drop operator messages (the slow-processing alert): keep them in a product
// root of this program's own, never in the default one.
static basico_test::ScratchRoot g_raizTeste;

namespace {

// A request buffer: header, the fields (each NUL-terminated), then `folga` zero bytes; the
// header's data length counts the fields unless `tamDeclarado` says otherwise.
std::vector<char> Requisicao(const std::vector<std::string> &campos, int tamDeclarado = -1,
                             size_t folga = 1) {
  // The NUL after a field counts as data: "X:1" and "Y:2" make 8 bytes, so a declared length of 4
  // ends exactly after the first field.
  std::string dados;
  for (const std::string &c : campos) dados += c + std::string(1, '\0');
  std::vector<char> m(PDV_TAM_HEADER + dados.size() + folga, '\0');
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  // A negative value means that no length was given, which leaves 0 usable as a declared length.
  PdvDefineTamDados(h, static_cast<uint16_t>(tamDeclarado >= 0 ? tamDeclarado : dados.size()));
  memcpy(m.data() + PDV_TAM_HEADER, dados.data(), dados.size());
  return m;
}

// Building a std::string from a null pointer is undefined, so a failed search is turned into text
// that can be compared and printed.
std::string Str(const char *p) { return p != nullptr ? p : "<null>"; }

// A local calendar time for the fixed test clock.
int64_t Local(int ano, int mes, int dia) {
  return morvo_test::LocalEpoch(ano, mes, dia, 12);
}

// For tests whose result depends on the current time. The clock starts at 0, so a test sets it
// before calling code that needs a real date.
class RelogioFixo : public ::testing::Test {
 protected:
  morvo_test::FakeClock relogio_{0};
};

// ---- Field search ---------------------------------------------------------------------------

TEST(BuscaCampoPdv, TagsIgnoreCaseAndStayInsideTheDataArea) {
  std::vector<char> m = Requisicao({"A", "Nome:Jose", "nome:Maria", "TRAT:1"});
  EXPECT_EQ(Str(BuscaCampoPdv("NOME:", m.data())), "Jose");
  EXPECT_EQ(Str(BuscaCampoPdv("trat:", m.data())), "1");
  EXPECT_EQ(Str(BuscaCampoPdv("AB", m.data())), "<null>");  // a field shorter than the tag
  // The search returns a pointer to the value, not to the tag. Adding 5 skips "Jose" and its NUL
  // and lands on the start of "nome:Maria".
  const char *segundo = BuscaCampoPdv("nome:", m.data()) + 5;  // the walk resumes after it
  EXPECT_EQ(Str(BuscaParametroPdv("NOME:", segundo, m.data())), "Maria");
  EXPECT_EQ(BuscaParametroPdv("A", m.data(), m.data()), nullptr);  // start inside the header

  // A field past the data length is not seen, even though it is in the buffer.
  std::vector<char> curta = Requisicao({"X:1", "Y:2"}, 4);
  EXPECT_EQ(Str(BuscaCampoPdv("X:", curta.data())), "1");
  EXPECT_EQ(BuscaCampoPdv("Y:", curta.data()), nullptr);
}

TEST(BuscaCampoPdv, ItemsAndTrat) {
  struct Caso {
    std::vector<std::string> campos;
    const char *tag;
    const char *item;
    const char *sep;
    int esperado;
  };
  // Items are compared with tokens split at the separator. The eleven-character token is reduced
  // to "0123456789" before the comparison, so the full text no longer matches it while its first
  // ten characters do.
  const Caso casos[] = {
      {{"LISTA:12;5"}, "LISTA:", "1", ";", 1},   // a token that begins with the item
      {{"LISTA:12;5"}, "LISTA:", "5", ";", 1},
      {{"LISTA:12;5"}, "LISTA:", "6", ";", 0},
      {{"LISTA:0123456789X"}, "LISTA:", "0123456789X", ";", 0},  // tokens cut to 10
      {{"LISTA:0123456789X"}, "LISTA:", "0123456789", ";", 1},
      {{"LISTA:a,b"}, "LISTA:", "b", ",", 1},
      {{"OUTRO:1"}, "LISTA:", "1", ";", 0},
  };
  for (const Caso &c : casos) {
    std::vector<char> m = Requisicao(c.campos);
    EXPECT_EQ(CampoPdvContemItem(c.tag, c.item, m.data(), c.sep), c.esperado) << c.item;
  }
  std::vector<char> trat = Requisicao({"trat:1;2"});
  EXPECT_EQ(VerificaTrat(trat.data(), "2"), 1);
  EXPECT_EQ(VerificaTrat(trat.data(), "3"), 0);
  // The first field with the tag is empty and the item stands in the second, so the search must
  // not stop at the first.
  std::vector<char> tratAntigo = Requisicao({"TRAT:", "TRAT:7"});
  EXPECT_EQ(VerificaTrat(tratAntigo.data(), "7"), 1);
}

// Requests whose header claims more data than the buffer holds, once the receiver lowered the
// length to what arrived (as the PDV link does): every reader stays inside the buffer, which
// here ends right after the data (the sanitizer build sees any read past it).
TEST(BuscaCampoPdv, HeaderClaimingMoreDataThanSentAfterTheReceiverRule) {
  const std::vector<std::vector<std::string>> casos = {
      {"PERG:1,abc"},        {"PRODC:12,nome,1"}, {"VRSCLI:M1.0.3"},
      {"TRAT:1;2;3;4;5;6"},  {"DPCHIP:AB009xy"},  {"TimeStamp:12"}};
  for (const auto &campos : casos) {
    // No spare bytes are asked for, so that dropping the last NUL leaves a buffer ending on the
    // last character of the field. A reader that relied on finding a terminator would run off the
    // heap block.
    std::vector<char> base = Requisicao(campos, -1, 0);
    size_t dados = base.size() - PDV_TAM_HEADER - 1;  // the last NUL did not arrive
    std::vector<char> m(base.begin(), base.end() - 1);
    PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(m.data()), static_cast<uint16_t>(dados));
    EntradaPerg perg[4];
    EntradaProdc prodc[4];
    // Starting from 9 makes sure that the 0 expected below was written by the call.
    uint8_t versao = 9;
    EXPECT_EQ(BuscaCampoPdv("NADA:", m.data()), nullptr);
    // The PERG case has two of its three parts and the PRODC case three of its four, so both count
    // as incomplete and give no entry.
    EXPECT_EQ(LeCamposPerg(m.data(), perg, 4), 0) << campos[0];
    EXPECT_EQ(LeCamposProdc(m.data(), prodc, 4), 0) << campos[0];
    VerificaVersaoCliente(nullptr, &versao, m.data());
    EXPECT_EQ(versao, 0) << campos[0];
    EXPECT_EQ(CampoPdvContemItem("TRAT:", "9", m.data(), ";"), 0);
    VerificaTempoMsg(0, m.data());  // reads the stamp inside the buffer only
  }
}

// ---- Composite fields ---------------------------------------------------------------------

TEST(LeCamposPerg, GroupsInOrderUntilOneBreaksItsBounds) {
  // Entries are collected across fields: two from the first PERG, one from the third field, with
  // "X:1" skipped. The 41-character text then ends the reading, so the well-formed PERG:5 after it
  // is not returned and the count is 3.
  std::vector<char> m = Requisicao(
      {"PERG:1,Primeira,10;PERG:22,Segunda,20;", "X:1", "PERG:333,Terceira,12345;",
       "PERG:4444," + std::string(41, 't') + ",1;", "PERG:5,Quinta,1;"});
  EntradaPerg e[8];
  ASSERT_EQ(LeCamposPerg(m.data(), e, 8), 3);
  EXPECT_STREQ(e[0].codigo, "1");
  EXPECT_STREQ(e[0].texto, "Primeira");
  EXPECT_STREQ(e[0].valor, "10");
  EXPECT_STREQ(e[1].codigo, "22");
  EXPECT_STREQ(e[2].texto, "Terceira");
  EXPECT_STREQ(e[2].valor, "12345");
  EXPECT_EQ(LeCamposPerg(m.data(), e, 2), 2);  // the maximum
  std::vector<char> ruim = Requisicao({"PERG:12345,a,1;"});
  EXPECT_EQ(LeCamposPerg(ruim.data(), e, 8), 0);
}

TEST(LeCamposProdc, GroupsOfFourParts) {
  // The code loses its leading zeros, "0042" becoming "42", and a long name is shortened. A value
  // that is too long is not shortened: the 13 digits in the third group end the reading, leaving
  // two entries.
  std::vector<char> m =
      Requisicao({"PRODC:0042," + std::string(25, 'n') + ",1000,2000;7,Leite,5,6;8,x,1234567890123,1;"});
  EntradaProdc e[8];
  ASSERT_EQ(LeCamposProdc(m.data(), e, 8), 2);
  EXPECT_STREQ(e[0].codigo, "42");
  EXPECT_EQ(std::string(e[0].nome), std::string(20, 'n'));  // a longer name is cut
  EXPECT_STREQ(e[0].valor1, "1000");
  EXPECT_STREQ(e[0].valor2, "2000");
  EXPECT_STREQ(e[1].nome, "Leite");
  std::vector<char> codigoLongo = Requisicao({"PRODC:1234567,a,1,2;"});
  EXPECT_EQ(LeCamposProdc(codigoLongo.data(), e, 8), 0);
}

TEST(SeparaCampoAdm, PartsAndTheirBounds) {
  struct Caso {
    const char *texto;
    int resultado;
    const char *data, *hora, *terceira, *quinta, *sexta;
  };
  // The fourth part, "X", has no output. A bad date gives 0, but a bad time still gives 1, with
  // the date kept and the later parts left empty. Empty parts in the middle hold their place, so
  // "Z" is still the sixth.
  const Caso casos[] = {
      {"Adm:20240101;103000;ABC;X;DEF;GHI", 1, "20240101", "103000", "ABC", "DEF", "GHI"},
      {"adm:20240101;10300;ABC;X;DEF;GHI", 1, "20240101", "", "", "", ""},
      {"Adm:2024010;103000;A;X;B;C", 0, "", "", "", "", ""},
      {"Adm:20240101;103000;;;;Z;", 1, "20240101", "103000", "", "", "Z"},
      {"Adm:20240101;103000;ABC;X;DEF;", 1, "20240101", "103000", "ABC", "DEF", ""},
      {"Xdm:20240101;103000;A;X;B;C", 0, "", "", "", "", ""},
  };
  for (const Caso &c : casos) {
    // The sizes are 8, 6 and 20 characters plus a NUL. Zeroing them makes a part that was not
    // reached read as an empty string.
    char data[9] = {}, hora[7] = {}, t3[21] = {}, t5[21] = {}, t6[21] = {};
    EXPECT_EQ(SeparaCampoAdm(c.texto, static_cast<uint32_t>(strlen(c.texto)), data, hora, t3, t5, t6),
              c.resultado)
        << c.texto;
    EXPECT_STREQ(data, c.data) << c.texto;
    EXPECT_STREQ(hora, c.hora) << c.texto;
    EXPECT_STREQ(t3, c.terceira) << c.texto;
    EXPECT_STREQ(t5, c.quinta) << c.texto;
    EXPECT_STREQ(t6, c.sexta) << c.texto;
  }
  // The seven-digit date is refused before any output is written, so null outputs are harmless in
  // this case.
  EXPECT_EQ(SeparaCampoAdm("Adm:2024010", 11, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(BuscaParametroProdx, GroupsPairsAndDefaults) {
  struct Caso {
    const char *texto;
    int grupo;
    const char *chave;
    uint32_t tam;
    int resultado;
    const char *saida;
  };
  // Groups are split at "<#>" and counted from 1; with 0, "b" is found in the first group. Case
  // and blanks around names are ignored, and quotes are removed from a value. The result is 1 only
  // when the value fits whole: with 4 bytes, "123" gives 1 while "123456" gives 0 and the cut
  // text.
  const Caso casos[] = {
      {"PRODX:a=1,b=2<#>a=3", 2, "A", 16, 1, "3"},
      {"PRODX:a=1,b=2<#>a=3", 3, "A", 16, 0, "def"},
      {"PRODX:a=1,b=2<#>a=3", 0, " b ", 16, 1, "2"},
      {"PRODX:a=1<#><#>a=3", 3, "a", 16, 0, "def"},  // an empty group before it
      {"PRODX: Nome = \"Jose Silva\" ;\r\n,x=1", 1, "nome", 16, 1, "Jose Silva"},
      {"PRODX:a=123456", 1, "a", 4, 0, "123"},  // cut to the output
      {"PRODX:a=123", 1, "a", 4, 1, "123"},
      {"PRODX:a,b=2", 1, "a", 16, 0, "def"},  // a name without '=' gives nothing
      {"PRODX:", 1, "a", 16, 0, "def"},
      {"OUTRO:a=1", 1, "a", 16, 0, "def"},
  };
  for (const Caso &c : casos) {
    char saida[32];
    // The filler would show up in the comparison if the default or its NUL were not written.
    memset(saida, 'z', sizeof saida);
    EXPECT_EQ(BuscaParametroProdx(c.texto, c.grupo, c.chave, "def", saida, c.tam), c.resultado)
        << c.texto;
    EXPECT_STREQ(saida, c.tam < 4 ? "" : c.saida) << c.texto;
  }
  char um[1] = {'q'};
  EXPECT_EQ(BuscaParametroProdx("PRODX:a=1", 1, "a", "d", um, 1), 0);
}

TEST(VerificaVersaoCliente, ClientVersionRules) {
  struct Caso {
    const char *valor;
    uint8_t esperado;
  };
  const Caso casos[] = {
      {"C088", 1},      {"C087", 0},     {"C100", 1},        {"M1.0.37.4", 1},
      {"M1.0.37.3", 0}, {"M1.0.38.0", 1}, {"M1.1.0.0", 1},    {"M2.0.0.0", 1},
      {"M0.9.99.9", 0}, {"M1.0.37.4;x", 1}, {"M2.0", 0},      {"Q01.00", 1},
      {"Q00.99", 0},    {"R", 1},         {"", 0},
  };
  for (const Caso &c : casos) {
    std::vector<char> m = Requisicao({"VRSCLI:" + std::string(c.valor)});
    // Neither 0 nor 1, so a call that left the result unset would fail both kinds of case.
    uint8_t r = 7;
    VerificaVersaoCliente(nullptr, &r, m.data());
    EXPECT_EQ(r, c.esperado) << c.valor;
  }
  std::vector<char> sem = Requisicao({"X:1"});
  uint8_t r = 7;
  VerificaVersaoCliente(nullptr, &r, sem.data());
  EXPECT_EQ(r, 0);
}

TEST(ExtraiPanTrilha2, AccountNumberOfTrack2) {
  struct Caso {
    const char *trilha;
    int resultado;
    const char *pan;
  };
  // The result is 1 only when "=" directly follows at most 19 digits; otherwise the digits read so
  // far are still delivered, with 0. The literal is split after \x04 because "abc" are hex digits
  // and would become part of the escape.
  const Caso casos[] = {
      {";4111111111111111=2512101", 1, "4111111111111111"},
      {"4111111111111111", 0, "4111111111111111"},
      {"41111111\x04" "abc", 0, "41111111"},
      {"12345678901234567890123=1", 0, "1234567890123456789"},
      {"1234567890123456789=1", 1, "1234567890123456789"},
  };
  for (const Caso &c : casos) {
    // Room for 19 digits and the NUL, which is where the 23-digit case is cut.
    char pan[20];
    EXPECT_EQ(ExtraiPanTrilha2(c.trilha, pan), c.resultado) << c.trilha;
    EXPECT_STREQ(pan, c.pan);
  }
}

TEST(BuscaDadoDpchip, EntriesAndLengthsPastTheField) {
  struct Caso {
    const char *texto;
    const char *tag;
    const char *dado;
  };
  // An entry is a two-character tag, a three-digit length and that many characters; the ";"
  // between entries is optional. A bad length, as in "0x3", ends the walk, since the start of the
  // next entry can no longer be worked out.
  const Caso casos[] = {
      {"DPCHIP:AA003abc;BB002xy", "BB", "xy"},
      {"DPCHIP:AA003abcBB002xy", "BB", "xy"},
      {"DPCHIP:AA003abc;BB009xy", "BB", ""},  // runs past the field: the walk stops
      {"DPCHIP:AA0x3abc;BB002xy", "BB", ""},
      {"DPCHIP:AA003abc", "CC", ""},
      {"dpchip:AA003abc", "AA", ""},  // exact case
  };
  for (const Caso &c : casos) {
    char saida[16] = {};
    // The returned count gives the extent of the data. With a two-byte output it is 2 and both
    // bytes hold data, which leaves no place for a NUL.
    uint32_t n = BuscaDadoDpchip(c.texto, c.tag, saida, sizeof saida);
    EXPECT_EQ(std::string(saida, n), c.dado) << c.texto;
  }
  char dois[2];
  EXPECT_EQ(BuscaDadoDpchip("DPCHIP:AA005abcde", "AA", dois, 2), 2u);
  EXPECT_EQ(std::string(dois, 2), "ab");
}

TEST(LeEntradaDpchip, WalksEntriesWithinTheGivenEnd) {
  // The end cuts the second entry short: its length runs past it, so the walk stops there.
  const std::string valor = "0500201;02004ABCD";
  // The end is one short of the text, so the second entry announces 4 characters but has 3 left.
  const char *p = valor.data(), *fim = valor.data() + valor.size() - 1;
  const char *tag, *dados;
  uint32_t n;
  ASSERT_EQ(LeEntradaDpchip(&p, fim, &tag, &dados, &n), 1);
  EXPECT_EQ(std::string(tag, 2), "05");
  EXPECT_EQ(std::string(dados, n), "01");
  // The step is 8: tag 2, length 3, data 2 and the ";" after them.
  EXPECT_EQ(p, valor.data() + 8);
  EXPECT_EQ(LeEntradaDpchip(&p, fim, &tag, &dados, &n), 0);
  // A failed call leaves the pointer where it was, which is why the same entry can be read again
  // below once the end is moved.
  EXPECT_EQ(p, valor.data() + 8);
  fim = valor.data() + valor.size();
  ASSERT_EQ(LeEntradaDpchip(&p, fim, &tag, &dados, &n), 1);
  EXPECT_EQ(std::string(dados, n), "ABCD");
  EXPECT_EQ(LeEntradaDpchip(&p, fim, &tag, &dados, &n), 0);
}

// ---- Time check ---------------------------------------------------------------------------

TEST_F(RelogioFixo, SlowRequestAlertsOncePerEnabling) {
  relogio_.Set(1700000000);
  // Builds a request stamped the given number of seconds before the fixed clock. The vector is a
  // temporary that lives until the end of the full expression, so its data() stays valid during
  // the call.
  auto comCarimbo = [this](int64_t idade) {
    return Requisicao({"X:1", "TimeStamp:" + std::to_string(relogio_.Seconds() - idade)});
  };
  // A first argument of 1 arms the alert and needs no message. An age of 9 seconds passes and 10
  // returns 0, which uses up the alert: 30 then passes, until arming again lets 11 return 0. A
  // request without a stamp passes as well.
  EXPECT_EQ(VerificaTempoMsg(1, nullptr), 1);
  EXPECT_EQ(VerificaTempoMsg(0, comCarimbo(9).data()), 1);
  EXPECT_EQ(VerificaTempoMsg(0, comCarimbo(10).data()), 0);
  EXPECT_EQ(VerificaTempoMsg(0, comCarimbo(30).data()), 1);  // already alerted
  EXPECT_EQ(VerificaTempoMsg(0, Requisicao({"X:1"}).data()), 1);
  EXPECT_EQ(VerificaTempoMsg(1, nullptr), 1);
  EXPECT_EQ(VerificaTempoMsg(0, comCarimbo(11).data()), 0);
}

// ---- Reply items ------------------------------------------------------------------------------

TEST(AdicionaCampoPdv, ShortAndLongForms) {
  struct Caso {
    uint8_t tipo;
    uint32_t tam;
    uint32_t escrito;
    std::string cabeca;
  };
  // For 'D' the length includes the type byte: 254 data bytes give 255, which still fits one byte,
  // while 255 give 256 and need the long form, 01 'X' and two length bytes, low byte first. For
  // 'X' the length covers the data alone, so 65535 still fits. The split literals keep "D" out of
  // the hex escape before it.
  const Caso casos[] = {
      {'D', 254, 256, std::string("\xff" "D", 2)},
      {'D', 255, 260, std::string("\x01X\x00\x01" "D", 5)},
      {'X', 10, 14, std::string("\x01X\x0a\x00", 4)},
      {'D', 0, 2, std::string("\x01" "D", 2)},
      {'X', 65535, 65539, std::string("\x01X\xff\xff", 4)},
      {'D', 65535, 0, ""},  // 65536 does not fit the 16-bit length
  };
  for (const Caso &c : casos) {
    std::vector<uint8_t> dados(c.tam, 'a');
    // The longest head is 5 bytes, so 8 spare ones leave marked bytes after the item to reveal an
    // overrun.
    std::vector<uint8_t> saida(c.tam + 8, 0xEE);
    ASSERT_EQ(AdicionaCampoPdv(saida.data(), c.tipo, dados.data(), c.tam), c.escrito) << c.tam;
    EXPECT_EQ(std::string(saida.begin(), saida.begin() + c.cabeca.size()), c.cabeca) << c.tam;
    if (c.escrito > 0) {
      EXPECT_EQ(saida[c.escrito - 1], c.tam > 0 ? 'a' : c.tipo);
      EXPECT_EQ(saida[c.escrito], 0xEE);
    } else {
      // An item that does not fit leaves the output untouched, head included.
      EXPECT_EQ(saida[0], 0xEE);
    }
  }
}

TEST_F(RelogioFixo, TerminalOpeningItem) {
  // The expiry gets its year, or its starting day, from the current date, so the clock has to be
  // fixed.
  relogio_.Set(Local(2024, 6, 15));
  std::vector<uint8_t> r(600);
  // A changing pattern makes a copy from a wrong offset visible, which one repeated byte would
  // hide.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>('A' + i % 26);
  // Expiry given as MMDD (byte 91 not zero).
  memcpy(&r[88], "1231", 4);
  uint8_t saida[100];
  uint32_t tam = 0;
  MontaCampoAberturaTerminal(r.data(), saida, &tam);
  // 83 is the length byte, the 'C' and 81 bytes of data (72 + 2 + 7). The length byte counts the
  // 'C' but not itself, hence 82.
  ASSERT_EQ(tam, 83u);
  EXPECT_EQ(saida[0], 82);
  EXPECT_EQ(saida[1], 'C');
  // The call also writes to its input: the full date goes into bytes 48 to 55 of the record.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&r[48]), 8), "20241231");
  // Built after the call on purpose: these 72 bytes start at 28 and include the date just written
  // at 48.
  std::string esperado(reinterpret_cast<char *>(&r[28]), 72);
  esperado += std::string(reinterpret_cast<char *>(&r[16]), 2);
  esperado += std::string(reinterpret_cast<char *>(&r[512]), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida + 2), 81), esperado);

  // Expiry as a count of days from today (byte 91 zero).
  memcpy(&r[88], "10\0\0", 4);
  // Ten days after 15 June is 25 June. In the output the record's bytes start at 2, so byte 88
  // appears at 2 + 60 and byte 48 at 2 + 20. The day count itself is replaced there by "0625".
  MontaCampoAberturaTerminal(r.data(), saida, &tam);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&r[48]), 8), "20240625");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida + 2 + 60), 4), "0625");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida + 2 + 20), 8), "20240625");
}

TEST(MontaCamposLinhas, LinesAndSeparator) {
  uint8_t saida[512];
  memset(saida, 0xEE, sizeof saida);
  const char *t1 = "ab@@c";
  std::string longa(120, 'L');
  // The second argument is the offset to write at, but the result counts just the bytes added, so
  // a caller has to add the two to go on. "@" ends a line, and the empty line between two of them
  // still gets an item.
  uint32_t n = MontaCamposLinhas(saida, 3, t1, 5, longa.c_str(), 120);
  // The length byte counts the 'I' and the text: 3 for "ab", and hex 64, or 100, for the long
  // line, which is cut from 120 to 99 characters.
  std::string esperado = std::string("\x03Iab\x01I\x02Ic\x01/", 11) + "\x64I" + std::string(99, 'L');
  ASSERT_EQ(n, esperado.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida + 3), n), esperado);
  EXPECT_EQ(saida[2], 0xEE);
  // One text only: no separator; the length bounds the text.
  n = MontaCamposLinhas(saida, 0, "x@yz@", 3, nullptr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(saida), n), std::string("\x02Ix\x02Iy", 6));
}

TEST(MontaCampoCupom, ReceiptLayout) {
  uint8_t b[256];
  memset(b, 0xEE, sizeof b);
  // Writes at offset 2, leaving the bytes before it alone. The null text with length 0 produces no
  // sub-field, so "nu" follows "ll" directly.
  uint32_t n = MontaCampoCupom(b, 2, 2, "CLI", 3, "RC", 2, 1, "LOJA", 4, nullptr, 0, 3, "U", 1,
                               "a@b", 3);
  // A sub-field starts with a two-byte length, low byte first, that covers the two-letter name and
  // the value but not itself. The values here are short, so the high byte stays 0.
  auto sub = [](const std::string &nome, const std::string &v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v.size() + 2);
    return s + nome + v;
  };
  // In the last value "@" has become a line break. The body adds up to 52 bytes, which fits the
  // low length byte, and the 4-byte head makes 56.
  std::string corpo = "Q018" + sub("nc", "2") + sub("cc", "CLI") + sub("rc", "RC") + sub("nl", "1") +
                      sub("ll", "LOJA") + sub("nu", "3") + sub("uu", "U") + sub("ru", "a\nb");
  std::string esperado = std::string("\x01X", 2) + static_cast<char>(corpo.size()) + '\0' + corpo;
  ASSERT_EQ(n, esperado.size());
  EXPECT_EQ(n, corpo.size() + 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 2), n), esperado);
  EXPECT_EQ(b[2 + n], 0xEE);

  // Zero numbers and the null text are left out, so one sub-field remains: 4 bytes of "Q018" and 5
  // of "cc" make the length 9, and the total is 13.
  n = MontaCampoCupomBasico(b, 0, 0, "C", 1, 0, nullptr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b), n),
            std::string("\x01X\x09\x00Q018\x03\x00" "ccC", 13));
}

TEST(EscreveSubCampoCupom, LengthNameValueAndRoom) {
  uint8_t b[16];
  memset(b, 0xEE, sizeof b);
  // Two length bytes, two for the name and three for the value make 7; the stored length is 5. If
  // the room is too small the result is 0, and an empty value still takes 4 bytes.
  EXPECT_EQ(EscreveSubCampoCupom(b, sizeof b, "cc", "AB\n", 3), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 8), std::string("\x05\x00" "ccAB\n\xEE", 8));
  EXPECT_EQ(EscreveSubCampoCupom(b, 6, "cc", "AB\n", 3), 0u);  // 7 bytes do not fit in 6
  EXPECT_EQ(EscreveSubCampoCupom(b, 4, "ic", "", 0), 4u);
}

TEST(ObtemColunasCupom, BitsNineToSixteen) {
  const struct {
    const char *palavra;
    // Bits count from 0 at the low end: hex A000 shifted right by 9 is hex 50, or 80 columns. Bits
    // 0 to 8 are ignored, so 1FF gives 0, and so does a word that is not hex.
    uint32_t colunas;
  } casos[] = {{"0000A000", 80}, {"00005000", 40}, {"00006000", 48}, {"FFFFFFFF", 255},
               {"000001FF", 0}, {"0000G000", 0}};
  for (const auto &c : casos) EXPECT_EQ(ObtemColunasCupom(c.palavra), c.colunas) << c.palavra;
}

// ---- Checks and debug output --------------------------------------------------------------

TEST(VerificaCamposMensagem, BitmapAgainstTheTable) {
  CampoTabelaMensagem tabela[2] = {};
  memcpy(tabela[0].tipo, "0200", 5);
  tabela[0].quantidade = 3;
  tabela[0].campos[0] = {2, nullptr};
  // Field 3 has a handler and field 70 has none. That shows in the output: a missing field with a
  // handler is reported as "Alerta", one without as "ALERTA".
  tabela[0].campos[1] = {3, reinterpret_cast<TRATADOR_CAMPO_FN>(&HabilitaDebug)};
  tabela[0].campos[2] = {70, nullptr};
  memcpy(tabela[1].tipo, "0800", 5);
  tabela[1].quantidade = 0;

  // Switched on before the capture starts, because switching it on prints a line of its own to the
  // same stream.
  HabilitaDebug(1);
  testing::internal::CaptureStderr();
  // Bitmap 0x40...: only field 2 present.
  EXPECT_EQ(VerificaCamposMensagem("02004000000000000000resto", tabela, 2), 1);
  std::string saida = testing::internal::GetCapturedStderr();
  EXPECT_EQ(saida, "Alerta: Campo 003 inexistente na 0200.\nALERTA: Campo 070 inexistente na 0200.\n");
  testing::internal::CaptureStderr();
  // Second bitmap: fields 2, 3 and 70 present.
  EXPECT_EQ(VerificaCamposMensagem("0200E0000000000000000400000000000000", tabela, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  HabilitaDebug(0);

  EXPECT_EQ(VerificaCamposMensagem("0210400000000000000", tabela, 2), 0);  // unknown type
  EXPECT_EQ(VerificaCamposMensagem("0200400000", tabela, 2), 0);           // NUL in the bitmap
  EXPECT_EQ(VerificaCamposMensagem("02004000000G00000000", tabela, 2), 0); // non-hex
  EXPECT_EQ(VerificaCamposMensagem("0200C000000000000000123", tabela, 2), 0);  // short 2nd map
  // Too short to hold even the four-character type, so it is refused with 0.
  EXPECT_EQ(VerificaCamposMensagem("08", tabela, 2), 0);
}

TEST(Debug, SwitchHexDumpAndMasking) {
  testing::internal::CaptureStderr();
  HabilitaDebug(0);
  ImprimeDebug("nada %d", 1);
  ImprimeHexDebug("abc", 3, "T");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  // Done inside the capture this time, so the expected text starts with "DEBUG ON".
  HabilitaDebug(1);
  ImprimeDebug("valor %d", 42);
  const char dados[] = "0123456789abcdef\x01~}";
  ImprimeHexDebug(dados, 19, "Titulo");
  // A dump of length 0 prints nothing, not even its title.
  ImprimeHexDebug(dados, 0, "vazio");
  HabilitaDebug(0);
  // A dump line shows 16 bytes with a dash after the eighth, then the text, padded to 79 columns.
  // The 19 bytes therefore take two lines, the second with three bytes and blanks for the rest.
  std::string l1 = "30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66" + std::string(13, ' ') +
                   "0123456789abcdef" + std::string(3, ' ');
  std::string l2 = "01 7e 7d" + std::string(15, ' ') + "-" + std::string(36, ' ') + "..}"  /* 126 is shown as a dot */ +
                   std::string(16, ' ');
  ASSERT_EQ(l1.size(), 79u);
  ASSERT_EQ(l2.size(), 79u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DEBUG ON\nvalor 42\nTitulo - tam:19\n" + l1 + "\n" + l2 + "\n");

  // This form puts nine asterisks between the first six and last four digits whatever the length,
  // so the result does not show how long the number was. Nine digits or fewer would leave nothing
  // to hide between them, and the nine-digit number comes back as the same pointer.
  EXPECT_STREQ(MascaraCartao("4111111111111111"), "411111*********1111");
  const char *curto = "123456789";
  EXPECT_EQ(MascaraCartao(curto), curto);
  EXPECT_STREQ(MascaraCartao("1234567890"), "123456*********7890");
}

TEST(MascaraCartaoRevisao, KeepsSixAndFourOnlyFromSixteenDigits) {
  struct Caso {
    const char *cartao;
    size_t tamanho;
    const char *esperado;
  } casos[] = {
      {"4111111111111111", 32, "411111******1111"},
      {"4111111111111111111", 32, "411111*********1111"},
      {"411111111234", 32, "********1234"},
      {"4111111112", 32, "******1112"},
      {"411111111", 32, "*********"},
      {"4111111111111111", 8, "411111*"},  // cut to the buffer
  };
  for (const Caso &c : casos) {
    char saida[32];
    ASSERT_EQ(MascaraCartao(saida, c.tamanho, c.cartao), 0) << c.cartao;
    EXPECT_STREQ(saida, c.esperado) << c.cartao;
  }
  std::string longo(80, '5');  // beyond the work copy on the stack
  char saida[96];
  ASSERT_EQ(MascaraCartao(saida, sizeof saida, longo.c_str()), 0);
  // The 80 digits keep six at the start and four at the end, with 70 asterisks between.
  EXPECT_EQ(std::string(saida), "555555" + std::string(70, '*') + "5555");
  EXPECT_EQ(MascaraCartao(saida, sizeof saida, ""), 22);
  EXPECT_EQ(MascaraCartao(saida, sizeof saida, static_cast<const char *>(nullptr)), 22);
  EXPECT_EQ(MascaraCartao(nullptr, 8, "4111111111111111"), 22);
  EXPECT_STREQ(MascaraCartaoEstatico("5500000000000004"), "550000******0004");
  // With no return code to report an empty number, this form gives an empty string where the
  // buffer form returns 22.
  EXPECT_STREQ(MascaraCartaoEstatico(""), "");
}

}  // namespace
