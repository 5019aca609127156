// Text, number, code, date and file helpers of the framework.
#include "auxtexto.h"

#include <gtest/gtest.h>

#include <string>

#include "basico_test_util.h"
#include "morvo_test_time.h"

using namespace basico_test;

namespace {

// ---- Text ------------------------------------------------------------------------------------

TEST(AuxTexto, CopiaAteSeparador) {
  // The return value counts the source text consumed, not the text copied. "abc::d" gives 3
  // characters plus 2 for the separator, so 5. "abcdef,g" with size 3 stores "ab" and its
  // terminator, yet still returns 7, so a caller can step to the next field after a cut. With no
  // separator found, or an empty one, the whole length is returned and text plus return lands on
  // the terminator.
  struct Case {
    const char *text, *sep;
    uint32_t size;
    const char* copied;
    uint32_t advance;
  } cases[] = {
      {"a,b", ",", 10, "a", 2},        {"abc", ",", 10, "abc", 3},
      {"abc::d", "::", 10, "abc", 5},  {"abcdef,g", ",", 3, "ab", 7},
      {",x", ",", 10, "", 1},          {"abc", "", 10, "abc", 3},
  };
  for (const Case& c : cases) {
    char out[16];
    EXPECT_EQ(c.advance, CopiaAteSeparador(c.text, out, c.size, c.sep)) << c.text;
    EXPECT_STREQ(c.copied, out) << c.text;
  }
}

TEST(AuxTexto, TrimAndAccents) {
  char a[] = "  a b  ";
  // The result is checked through the returned pointer, not through the array, so the test does
  // not fix where in the array the trimmed text starts.
  EXPECT_STREQ("a b", TrimBrancos(a));
  char b[] = "  a  ";
  EXPECT_STREQ("  a", TrimDireita(b));
  // Nine Latin-1 bytes must give nine characters, so field offsets survive. E3, C7, FC and E9
  // become a, C, u and e, while AA, 7F and C5 have no plain letter here and become blanks.
  char c[] = "\xE3\xC7\xAA!~\x7F\xC5\xFC\xE9";
  EXPECT_STREQ("aC !~  ue", RemoveAcentos(c));
}

TEST(AuxTexto, SmallTextHelpers) {
  char out[16];
  // The literal is split because a hex escape takes as many hex digits as follow it; joined,
  // "\x01cd" would be read as one escape.
  CopiaImprimiveis("ab\x01" "cd", out, 10);
  EXPECT_STREQ("ab", out);
  // The limit counts characters without the terminator: 3 stores "abc" and a zero, so the buffer
  // needs limit plus one. CopiaAteSeparador counts the terminator in its size.
  CopiaImprimiveis("abcdef", out, 3);
  EXPECT_STREQ("abc", out);
  // A byte above 0x7F ends the copy just as a control character does; the "b" after it is not
  // picked up again.
  CopiaImprimiveis("a\x80" "b", out, 10);
  EXPECT_STREQ("a", out);

  // The length decides, not the terminator: the first four bytes are '0', and the fifth is 'x'.
  EXPECT_EQ(1, TodosIguais("0000x", 4, '0'));
  EXPECT_EQ(0, TodosIguais("0000x", 5, '0'));

  const char area[] = "abcabd";
  // The first try matches "ab" at offset 0 and fails on the third byte; the search must go on and
  // find the match at 3.
  EXPECT_EQ(area + 3, BuscaMemoria(area, "abd", 6, 3));
  EXPECT_EQ(nullptr, BuscaMemoria(area, "abx", 6, 3));
  // The pattern agrees with all 6 bytes of the area but is 7 long, so the search must not read the
  // seventh byte of the area as part of it.
  EXPECT_EQ(nullptr, BuscaMemoria(area, "abcabdz", 6, 7));

  char mask[] = "99/99/9999";
  EXPECT_EQ(10u, FormataComMascara(mask, "01012024"));
  EXPECT_STREQ("01/01/2024", mask);
  // The parentheses take data like any 9 does: "(999)" receives 12345, the blank stays, 6 and 7
  // follow, and the untouched "9-99" ends the mask. The return is the mask length, 12, even when
  // the data is short.
  char mask2[] = "(999) 999-99";
  EXPECT_EQ(12u, FormataComMascara(mask2, "1234567"));  // data runs out: the rest stays
  EXPECT_STREQ("12345 679-99", mask2);  // only . / - : and blank are kept
}

TEST(AuxTexto, AlinhaTexto) {
  // Side 1 puts the fill on the left; 0 and 2 put it on the right. A fill of 0 or 0xE0 is replaced
  // by a blank. Text longer than the width is left whole and reported with 0, while text of
  // exactly the width returns the width.
  struct Case {
    const char* text;
    uint32_t width;
    char fill;
    int32_t side;
    const char* result;
    uint32_t ret;
  } cases[] = {
      {"ab", 5, '*', 1, "***ab", 5}, {"ab", 5, '*', 0, "ab***", 5},
      {"ab", 4, 0, 1, "  ab", 4},    {"ab", 4, static_cast<char>(0xE0), 2, "ab  ", 4},
      {"abc", 3, '0', 1, "abc", 3},  {"abcdef", 3, '0', 1, "abcdef", 0},
  };
  for (const Case& c : cases) {
    char buf[300] = {};
    strcpy(buf, c.text);
    memset(buf + strlen(c.text) + 1, '#', 20);  // nothing may be written past the width
    EXPECT_EQ(c.ret, AlinhaTexto(buf, c.width, c.fill, c.side)) << c.text;
    EXPECT_STREQ(c.result, buf) << c.text;
    // The index skips the terminator: for "ab" at width 5 the result ends at 5, so byte 6 must
    // still hold '#'.
    EXPECT_EQ('#', buf[std::max<size_t>(c.width, strlen(c.text)) + 1]) << c.text;
  }
  char wide[300] = "x";
  // 257 is the largest width accepted. One more is refused with 0 and leaves the text as it was.
  EXPECT_EQ(0u, AlinhaTexto(wide, 258, ' ', 1));
  EXPECT_STREQ("x", wide);
  EXPECT_EQ(257u, AlinhaTexto(wide, 257, ' ', 1));
  EXPECT_EQ(257u, strlen(wide));
}

TEST(AuxTexto, CentralizaTextoCampo) {
  char out[16];
  CentralizaTextoCampo(out, "  ab  ", 6);
  EXPECT_STREQ("  ab  ", out);
  // Three spare blanks cannot be split evenly, so the odd one goes to the right: one before, two
  // after.
  CentralizaTextoCampo(out, "abc", 6);
  EXPECT_STREQ(" abc  ", out);
  // Text too long for the field keeps its first characters, with no error reported.
  CentralizaTextoCampo(out, "abcdefgh", 4);
  EXPECT_STREQ("abcd", out);
}

// ---- Numbers and codes ----------------------------------------------------------------------

TEST(AuxTexto, Numbers) {
  EXPECT_EQ(123, ConverteCampoInteiro("00123xyz", 5));
  // The length cuts the field before conversion: four characters are "0012", so 12. Fields
  // therefore need no terminator of their own.
  EXPECT_EQ(12, ConverteCampoInteiro("00123xyz", 4));
  // Of the fourteen digits the first ten are used, which still fits 32 bits here.
  EXPECT_EQ(1234567890, ConverteCampoInteiro("12345678901234", 14));
  EXPECT_EQ(-42, ConverteCampoInteiro(" -42", 4));

  char out[40];
  // n is both input and output: the field length going in, the digits left coming out. The result
  // is compared by length, so no terminator is relied on. A field of zeros leaves length 0, not a
  // single "0".
  uint32_t n = 6;
  RemoveZerosEsquerda("000120", out, &n);
  EXPECT_EQ(3u, n);
  EXPECT_EQ("120", std::string(out, 3));
  n = 4;
  RemoveZerosEsquerda("0000", out, &n);
  EXPECT_EQ(0u, n);

  // Zeros go in front of the sign, so -7 at width 3 is "0-7". A value that does not fit gives an
  // empty string and 0 rather than cut digits.
  struct Case {
    int32_t value;
    uint32_t width;
    const char* text;
    uint32_t ret;
  } numbers[] = {{42, 5, "00042", 5}, {0, 1, "0", 1}, {-7, 3, "0-7", 3},
                 {123456, 3, "", 0},  {5, 0, "", 0}};
  for (const Case& c : numbers) {
    memset(out, '#', sizeof out);
    EXPECT_EQ(c.ret, NumeroComZeros(c.value, c.width, out)) << c.value;
    EXPECT_STREQ(c.text, out) << c.value;
    EXPECT_EQ('#', out[c.width + 1]);
  }
  // A width of 40 is lowered to 30, which with the terminator stays inside the 40-byte buffer.
  EXPECT_EQ(30u, NumeroComZeros(9, 40, out));
  EXPECT_EQ(std::string(29, '0') + "9", out);

  // Blanks on both sides are dropped before padding, so "  12 " becomes "12" and then "0012".
  EXPECT_EQ(4u, CompletaZerosTexto("  12 ", 4, out));
  EXPECT_STREQ("0012", out);
  EXPECT_EQ(0u, CompletaZerosTexto("12345", 4, out));
  EXPECT_STREQ("", out);

  // The last two digits are dropped and round up from 51: 12350 stays at 123, and 12351 becomes
  // 124.
  EXPECT_EQ(123, ArredondaDoisDigitos("12350"));
  EXPECT_EQ(124, ArredondaDoisDigitos("12351"));
  EXPECT_EQ(0, ArredondaDoisDigitos("50"));
}

TEST(AuxTexto, MontaCodigoM) {
  // Values 1 to 9 map to digits and 10 to 35 to letters, so 10 is A and 35 is Z. Anything outside
  // gives the code "99" together with 0.
  struct Case {
    int32_t v;
    const char* code;
    int ret;
  } cases[] = {{1, "M1", 1}, {9, "M9", 1}, {10, "MA", 1}, {35, "MZ", 1},
               {0, "99", 0}, {36, "99", 0}, {-1, "99", 0}};
  for (const Case& c : cases) {
    char out[3] = {0, 0, 0};
    EXPECT_EQ(c.ret, MontaCodigoM(c.v, out)) << c.v;
    EXPECT_STREQ(c.code, out) << c.v;
  }
}

TEST(AuxTexto, HexAndBcd) {
  // An odd digit count fills the last low half with F, so the lone 3 becomes 3F. The 0xEE marker
  // shows that the fourth byte is not written. Success is 0 here.
  uint8_t bytes[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(0, HexTextoParaBytes("12AB3", 5, bytes));
  EXPECT_EQ(0x12, bytes[0]);
  EXPECT_EQ(0xAB, bytes[1]);
  EXPECT_EQ(0x3F, bytes[2]);
  EXPECT_EQ(0xEE, bytes[3]);
  EXPECT_NE(0, HexTextoParaBytes("1G", 2, bytes));

  char text[8];
  memset(text, '#', sizeof text);
  const uint8_t ab[] = {0x0A, 0xFF};
  BytesParaHexTexto(ab, 2, text);
  // The fifth character must still be '#': two bytes write four digits and no terminator.
  EXPECT_EQ(std::string("0AFF#"), std::string(text, 5));

  // A length of 0 or -1 means up to the terminator, with at most eight digits used. Length 2 stops
  // before the "x", whereas a bad digit inside the range makes the whole result 0.
  EXPECT_EQ(0x1AFu, HexTextoParaInteiro("1aF", 0));
  EXPECT_EQ(0x12345678u, HexTextoParaInteiro("123456789", -1));
  EXPECT_EQ(0u, HexTextoParaInteiro("12G4", 0));
  EXPECT_EQ(0xFFu, HexTextoParaInteiro("FFx", 2));
  EXPECT_EQ(0u, HexTextoParaInteiro("", 0));

  uint8_t bcd[3] = {0, 0, 0xEE};
  EXPECT_EQ(2u, AsciiParaBcd("123", 3, bcd));
  EXPECT_EQ(0x12, bcd[0]);
  EXPECT_EQ(0x3F, bcd[1]);
  EXPECT_EQ(0xEE, bcd[2]);
  const uint8_t b1[] = {0x12, 0x3F};
  // The F half added by AsciiParaBcd is read back as padding, so 12 3F yields three digits, not
  // four.
  EXPECT_EQ(3u, BcdParaAscii(b1, 2, text));
  EXPECT_STREQ("123", text);
  const uint8_t b2[] = {0x12, 0x34};
  EXPECT_EQ(4u, BcdParaAscii(b2, 2, text));
  EXPECT_STREQ("1234", text);
}

TEST(AuxTexto, HexFieldAtByte18) {
  const std::string pad(18, 'x');
  EXPECT_EQ(0xFFu, ExtraiByteHex18((pad + "0001FE00").c_str()));
  EXPECT_EQ(0x7Cu, Extrai7BitsHex18((pad + "0FE00000").c_str()));
  // The field is the eight digits after the 18 leading characters; "rest" is not read. The shift
  // binds before the mask: 0x12345678 >> 9 is 0x91A2B, and its low byte is 0x2B.
  EXPECT_EQ(0x12345678u >> 9 & 0xFF, ExtraiByteHex18((pad + "12345678rest").c_str()));
  EXPECT_EQ(39u, ExtraiByteHex18((pad + "0001FE0Z").c_str()));
  EXPECT_EQ(16u, Extrai7BitsHex18((pad + "g0000000").c_str()));
}

TEST(AuxTexto, DecifraBlocoOuClaroWithoutSessionKey) {
  // No session key in this process: the translation fails with -2.
  const uint8_t rec[64] = {};
  const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A result of 0 needs four dotted parts, a slash, a capital R and a Q of either case. The parts
  // need not be numbers, and digits may follow the Q but another letter may not.
  struct Case {
    const char* address;
    int ret;
  } cases[] = {{"10.1.2.3/RQ01", 0},   {"10.1.2.3/Rq", 0},  {"a.b.c.d/RQ", 0},
               {"10.1.2.3/RQQ", -2},   {"10.1.2/RQ", -2},   {"10.1.2.3/RX", -2},
               {"10.1.2.3/rQ", -2},    {"10.1.2.3RQ", -2},  {nullptr, -2}};
  for (const Case& c : cases) {
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(c.ret, DecifraBlocoOuClaro(rec, block, out, c.address))
        << (c.address ? c.address : "null");
    // With 0 the block comes out unchanged; with -2 the output must still hold the nines set
    // before the call.
    EXPECT_EQ(0, memcmp(out, c.ret == 0 ? block : (const uint8_t*)"\x09\x09\x09\x09\x09\x09\x09\x09", 8));
  }
}

TEST(AuxTexto, VerificaCodigoBarras) {
  const std::string valid[] = {
      "00193373700000001000500940144816060680935031",  // bank, modulus 11
      "00191373700000001000500940144816060680935002",  // bank, result 10 counts as 1
      "81660000001234500011234567890123456789012345",  // '8', position 2 '6': modulus 10
      "81880000001234500011234567890123456789012345",  // '8', position 2 '8': modulus 11
      "81810000001234500011234567890123456789012004",  // remainder 10 gives 1
      "81800000001234500011234567890123456789012005",  // remainder 0 or 1 gives 0
  };
  for (const std::string& code : valid) {
    EXPECT_EQ(1, VerificaCodigoBarras(code.c_str())) << code;
    // The check digit sits at index 3 in codes starting with '8' and at index 4 in the others.
    const size_t dv = code[0] == '8' ? 3 : 4;
    std::string badDv = code;
    // Adding 5 modulo 10 gives a different digit whatever the start: 3 becomes 8, and 9 becomes 4.
    badDv[dv] = static_cast<char>('0' + (code[dv] - '0' + 5) % 10);
    EXPECT_EQ(0, VerificaCodigoBarras(badDv.c_str())) << badDv;
  }
  // One changed digit elsewhere, for each kind.
  EXPECT_EQ(0, VerificaCodigoBarras("00193373700000001000500940144816060680935032"));
  EXPECT_EQ(0, VerificaCodigoBarras("81660000001234500011234567890123456789012346"));
  EXPECT_EQ(0, VerificaCodigoBarras("81880000001234500011234567890123456789012346"));
  // Form.
  EXPECT_EQ(0, VerificaCodigoBarras("001933737000000010005009401448160606809350310"));  // 45
  // The letter is in the last place, so the digit check has to reach the end of the code.
  EXPECT_EQ(0, VerificaCodigoBarras("0019337370000000100050094014481606068093503a"));
  EXPECT_EQ(0, VerificaCodigoBarras(""));
  EXPECT_EQ(0, VerificaCodigoBarras("8166"));
  EXPECT_EQ(0, VerificaCodigoBarras(nullptr));
}

TEST(AuxTexto, SomasPesosModulos) {
  // These are raw weighted sums taken from the right, before any remainder. In the last row,
  // modulus 10 counts 9 x 2 = 18 as 1 + 8, so ten nines give 90. For modulus 11 the weights run
  // from 2 to 9 and start again at 2, giving 9 x 49 = 441.
  const struct {
    const char* digitos;
    size_t pulo;
    uint32_t modulo10, modulo11;
  } cases[] = {
      {"5", AUXTEXTO_SEM_PULO, 1, 10},        // 5 x 2 = 10 counts 1 + 0
      {"0", AUXTEXTO_SEM_PULO, 0, 0},
      {"123", AUXTEXTO_SEM_PULO, 10, 16},     // 3x2 + 2x1 + 1x2; 3x2 + 2x3 + 1x4
      {"1x23", 1, 10, 16},                    // the skipped position takes no weight
      {"9999999999", AUXTEXTO_SEM_PULO, 90, 9 * (2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 2 + 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.modulo10, SomaPesosModulo10(c.digitos, strlen(c.digitos), c.pulo)) << c.digitos;
    EXPECT_EQ(c.modulo11, SomaPesosModulo11(c.digitos, strlen(c.digitos), c.pulo)) << c.digitos;
  }
  EXPECT_EQ(0u, SomaPesosModulo10(nullptr, 3, AUXTEXTO_SEM_PULO));
}

// ---- Dates ------------------------------------------------------------------------------------

int64_t LocalNoon(int year, int month, int day) {
  // Noon keeps the date steady: an hour gained or lost at a daylight-saving change cannot push the
  // time into another day.
  return morvo_test::LocalEpoch(year, month, day, 12);
}

// The date helpers take no "today" argument, so these tests set it through the fake clock before
// calling them.
class DatasTest : public ::testing::Test {
 protected:
  morvo_test::FakeClock clock_{0};
};

TEST_F(DatasTest, SomaDiasHoje) {
  char out[8];
  // 2024 is a leap year, so two days after 28 February is 1 March, while in 2023 one day is
  // enough. Negative counts go back.
  struct Case {
    int y, m, d, days;
    const char* text;
  } cases[] = {{2024, 12, 31, 0, "311224"}, {2024, 12, 31, 1, "010125"},
               {2024, 2, 28, 1, "290224"},  {2024, 2, 28, 2, "010324"},
               {2023, 2, 28, 1, "010323"},  {2024, 3, 1, -1, "290224"}};
  for (const Case& c : cases) {
    clock_.Set(LocalNoon(c.y, c.m, c.d));
    SomaDiasHoje(c.days, out);
    EXPECT_STREQ(c.text, out) << c.y << "-" << c.m << "-" << c.d << "+" << c.days;
  }
}

TEST_F(DatasTest, CompletaAnoMMDD) {
  char out[16];
  clock_.Set(LocalNoon(2024, 12, 31));
  CompletaAnoMMDD("0101", out);
  EXPECT_STREQ("20250101", out);
  CompletaAnoMMDD("1231", out);
  EXPECT_STREQ("20241231", out);
  clock_.Set(LocalNoon(2025, 1, 1));
  // On 1 January, "1231" is completed to the end of the current year, not to the day just gone.
  CompletaAnoMMDD("1231", out);
  EXPECT_STREQ("20251231", out);
  CompletaAnoMMDD("0101", out);
  EXPECT_STREQ("20250101", out);
}

TEST_F(DatasTest, SomaDiasDataCompleta) {
  char out[16];
  clock_.Set(LocalNoon(2024, 12, 31));
  // 28 December keeps 2024 although that day has passed: 28 + 5 is 33, two days past the 31st.
  SomaDiasDataCompleta(5, "28122024", out);
  EXPECT_STREQ("02012025", out);
  SomaDiasDataCompleta(5, "281224", out);
  EXPECT_STREQ("02012025", out);
  // With no date the count starts today: 31 December plus 5.
  SomaDiasDataCompleta(5, nullptr, out);
  EXPECT_STREQ("05012025", out);
  SomaDiasDataCompleta(0, "15061999", out);  // the year comes from the completion rule
  EXPECT_STREQ("15062025", out);
  SomaDiasDataCompleta(1, "28022024", out);
  EXPECT_STREQ("29022025", out);
  // A date with a non-digit gives eight zeros, so the field keeps its width.
  SomaDiasDataCompleta(1, "3x122024", out);
  EXPECT_STREQ("00000000", out);
}

TEST_F(DatasTest, DataDoDiaDoAno) {
  char out[16];
  clock_.Set(LocalNoon(2024, 12, 31));
  DataDoDiaDoAno(1, out);
  EXPECT_STREQ("01/01/2024", out);
  // Day 60 is 31 + 29 in a leap year, so 29 February; in 2023 January and February make 59, and
  // day 60 is 1 March. Day 367 runs past the 366 days of 2024 into the next year.
  DataDoDiaDoAno(60, out);
  EXPECT_STREQ("29/02/2024", out);
  DataDoDiaDoAno(367, out);
  EXPECT_STREQ("01/01/2025", out);
  clock_.Set(LocalNoon(2023, 6, 1));
  DataDoDiaDoAno(60, out);
  EXPECT_STREQ("01/03/2023", out);
}

// ---- Files ------------------------------------------------------------------------------------

TEST(AuxTextoArquivos, Files) {
  ScratchRoot root;
  EXPECT_EQ(1, DiretorioGravavel(root.path().c_str()));
  // The writability check must leave nothing behind in the directory.
  EXPECT_TRUE(List(root.path()).empty());
  EXPECT_EQ(0, DiretorioGravavel((root / "nao_existe").c_str()));

  const std::string file = root / "dados.bin";
  ASSERT_TRUE(WriteBytes(file, std::string(1234, 'z')));
  EXPECT_EQ(1, ArquivoExiste(file.c_str()));
  EXPECT_EQ(1234u, TamanhoArquivo(file.c_str()));
  EXPECT_EQ(0u, TamanhoArquivo((root / "nada").c_str()));
  // On POSIX systems removing a file depends on the directory's permissions, not the file's own
  // mode, so a read-only file still goes.
  chmod(file.c_str(), 0444);
  EXPECT_EQ(0, ApagaArquivo(file.c_str()));
  EXPECT_EQ(0, ArquivoExiste(file.c_str()));
  // A second removal returns the error code itself, not 0, so callers can tell "already gone" from
  // "removed now".
  EXPECT_EQ(QD_ENOENT, ApagaArquivo(file.c_str()));
}

}  // namespace
