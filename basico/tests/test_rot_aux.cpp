// Tests of the framework utilities: fields, classes, texts, currency, dates, secure erase,
// path codes, stop flag without wake-up, console switch and the fatal-error exit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "basico_test_util.h"
#include "plat_fault.h"
#include "rot_arqs.h"
#include "rot_aux.h"

using namespace basico_test;

namespace {

using Preenche = void (*)(char *, uint32_t, const char *, uint32_t, char);

// All the fillers share one signature, so one loop can drive them. The Direita forms put the fill
// in front of the text and the Esquerda forms put it behind. The Fim forms differ when the source
// is longer than the field: 1234567 in a field of 5 gives 12345 in the plain form and 34567 in the
// Fim form.
TEST(RotAuxFields, FillersAlignAndCut) {
  struct Case {
    const char *name;
    Preenche fn;
    uint32_t field;
    const char *src;
    uint32_t srclen;
    char fill;
    const char *expected;
  };
  // This length makes the source run to its terminator. A smaller count wins over the terminator:
  // "12345" with a count of 2 becomes 00012.
  const uint32_t kNul = 0xFFFFFFFFu;
  const Case cases[] = {
      {"right", PreencheCampoDireita, 5, "123", kNul, '0', "00123"},
      {"right long keeps first", PreencheCampoDireita, 5, "1234567", kNul, '0', "12345"},
      {"right-end long keeps last", PreencheCampoDireitaFim, 5, "1234567", kNul, '0', "34567"},
      {"right-end short", PreencheCampoDireitaFim, 5, "12", kNul, ' ', "   12"},
      {"left", PreencheCampoEsquerda, 5, "ab", kNul, ' ', "ab   "},
      {"left long keeps first", PreencheCampoEsquerda, 3, "abcdef", kNul, ' ', "abc"},
      {"left-end long keeps last", PreencheCampoEsquerdaFim, 3, "abcdef", kNul, ' ', "def"},
      {"counted source", PreencheCampoDireita, 5, "12345", 2, '0', "00012"},
      {"null source is empty", PreencheCampoEsquerda, 4, nullptr, 3, '*', "****"},
      {"exact fit", PreencheCampoDireita, 3, "abc", kNul, '0', "abc"},
  };
  for (const Case &c : cases) {
    char out[16];
    // The background shows stray writes. These fillers add no terminator, so the byte right after
    // the field must still be '#'.
    memset(out, '#', sizeof out);
    c.fn(out, c.field, c.src, c.srclen, c.fill);
    EXPECT_EQ(std::string(out, c.field), c.expected) << c.name;
    EXPECT_EQ(out[c.field], '#') << c.name << ": wrote past the field";
  }
}

// Here the size counts the terminator, so 6 leaves room for five characters and 1 leaves room for
// the terminator alone, which gives an empty text.
TEST(RotAuxFields, StrFormsTerminateWithinTheBuffer) {
  struct Case {
    Preenche fn;
    uint32_t size;
    const char *src;
    const char *expected;
  };
  const Case cases[] = {
      {PreencheCampoDireitaStr, 6, "123", "00123"},
      {PreencheCampoDireitaFimStr, 4, "123456", "456"},
      {PreencheCampoEsquerdaStr, 6, "ab", "ab000"},
      {PreencheCampoEsquerdaFimStr, 3, "abcd", "cd"},
      {PreencheCampoDireitaStr, 1, "abc", ""},
  };
  for (const Case &c : cases) {
    char out[16];
    memset(out, '#', sizeof out);
    c.fn(out, c.size, c.src, 0xFFFFFFFFu, '0');
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(out[c.size], '#');
  }
  // With a size of 0 not even a terminator fits, so the buffer must stay as it was.
  char untouched[2] = {'#', '#'};
  PreencheCampoDireitaStr(untouched, 0, "abc", 0xFFFFFFFFu, '0');
  EXPECT_EQ(untouched[0], '#');
}

// The width is that of the text without its terminator, so the buffer needs at least one byte
// more. A text already longer than the width stays whole, unlike in the fillers, which cut. The
// null call has no result to compare; it only has to return.
TEST(RotAuxFields, AlignRightInPlace) {
  char text[16] = "ab";
  AlinhaDireitaNoLugar(text, 5, '0');
  EXPECT_STREQ(text, "000ab");
  char longer[16] = "abcdef";
  AlinhaDireitaNoLugar(longer, 5, '0');
  EXPECT_STREQ(longer, "abcdef");
  AlinhaDireitaNoLugar(nullptr, 5, '0');
}

// The counted forms look at no byte past the length, so "12ab" with length 2 counts as digits.
// Length 0 is accepted because no byte breaks the rule, while a null pointer is refused whatever
// the length.
TEST(RotAuxClasses, CountedAndTextForms) {
  struct Case {
    const char *name;
    int (*fn)(const void *, uint32_t);
    const char *bytes;
    uint32_t length;
    int expected;
  };
  // The sign class takes + and - at any place, so "+12-3" passes: it tests characters, not whether
  // the text is a number. Printable runs from the blank to '~', and the line form adds carriage
  // return and line feed but not the tab.
  const Case cases[] = {
      {"digits", SoDigitos, "0123456789", 10, 1},
      {"digits with letter", SoDigitos, "12a4", 4, 0},
      {"digits length 0", SoDigitos, "x", 0, 1},
      {"digits null", SoDigitos, nullptr, 3, 0},
      {"digits counted prefix only", SoDigitos, "12ab", 2, 1},
      {"sign", SoDigitosSinal, "+12-3", 5, 1},
      {"sign blank", SoDigitosSinal, "+1 2", 4, 0},
      {"hex", SoHexa, "09afAF", 6, 1},
      {"hex g", SoHexa, "0g", 2, 0},
      {"letters", SoLetras, "abcXYZ", 6, 1},
      {"letters blank", SoLetras, "ab c", 4, 0},
      {"letters and blank", SoLetrasEspaco, "ab c", 4, 1},
      {"letters and blank digit", SoLetrasEspaco, "ab1", 3, 0},
      {"alnum", SoAlfanumericos, "ab12", 4, 1},
      {"alnum blank", SoAlfanumericos, "ab 12", 5, 0},
      {"alnum blank sign", SoAlfanumericosEspacoSinal, "a b+1-", 6, 1},
      {"alnum blank sign dot", SoAlfanumericosEspacoSinal, "a.b", 3, 0},
      {"printable", SoImprimiveis, " ~az", 4, 1},
      {"printable tab", SoImprimiveis, "a\tb", 3, 0},
      {"printable DEL", SoImprimiveis, "a\x7f", 2, 0},
      {"printable line", SoImprimiveisLinha, "a\r\nb", 4, 1},
      {"printable line tab", SoImprimiveisLinha, "a\t", 2, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.fn(c.bytes, c.length), c.expected) << c.name;

  // The text forms take their length from the terminator and refuse null as the counted forms do.
  EXPECT_EQ(SoDigitosTexto("2024"), 1);
  EXPECT_EQ(SoDigitosTexto("20 24"), 0);
  EXPECT_EQ(SoDigitosTexto(nullptr), 0);
  EXPECT_EQ(SoHexaTexto("DEADbeef"), 1);
  EXPECT_EQ(SoLetrasTexto("Morvo"), 1);
  EXPECT_EQ(SoAlfanumericosTexto("Morvo7"), 1);
  EXPECT_EQ(SoImprimiveisTexto("a\x01"), 0);
  // The set is a plain list of allowed characters: repeats and order in the text do not matter,
  // and a null set refuses the text.
  EXPECT_EQ(SoConjunto("abcab", 5, "abc"), 1);
  EXPECT_EQ(SoConjunto("abcd", 4, "abc"), 0);
  EXPECT_EQ(SoConjunto("abc", 3, nullptr), 0);
  EXPECT_EQ(SoConjuntoTexto("1.5", "0123456789."), 1);
  // The count stops at the first byte outside the set, so "aab" with the set "a" gives 2. The next
  // case uses bytes above 0x7F, which must match by value even where char is signed.
  EXPECT_EQ(ContaPrefixoConjunto("aab", 3, "a"), 2u);
  EXPECT_EQ(ContaPrefixoConjunto("\xff\xfe", 2, "\xff"), 1u);
  EXPECT_EQ(ContaPrefixoConjunto(nullptr, 3, "a"), 0u);
}

// The input is an amount in cents, written as digits. Leading zeros are dropped and short values
// are filled up to three digits, so 5 becomes 0,05. The last two digits follow the comma and the
// rest is grouped in threes: 123456789 becomes 1.234.567,89. An empty input counts as zero.
TEST(RotAuxTexts, FormataValorTable) {
  struct Case {
    const char *in;
    const char *out;
  };
  const Case cases[] = {
      {"5", "0,05"},         {"45", "0,45"},        {"0", "0,00"},
      {"", "0,00"},          {"1000", "10,00"},     {"100000", "1.000,00"},
      {"00012345", "123,45"}, {"123456789", "1.234.567,89"}, {"000000000100", "1,00"},
  };
  for (const Case &c : cases) {
    char out[32];
    ASSERT_EQ(FormataValor(c.in, out, sizeof out), 0) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[8];
  EXPECT_EQ(FormataValor("12a", out, sizeof out), QD_EINVAL);
  EXPECT_EQ(FormataValor("100000", out, sizeof out), QD_ERANGE);  // "1.000,00" needs 9 bytes
  // When the result does not fit, the output is left empty instead of holding a cut amount that
  // could be read as a smaller value.
  EXPECT_STREQ(out, "");
  char exact[9];
  EXPECT_EQ(FormataValor("100000", exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "1.000,00");
}

// A new text that contains the old one would bring it back at each search, so it is refused: "..."
// contains ".". An equal pair also contains itself, yet it is accepted with nothing to do, as is
// an empty old text.
TEST(RotAuxTexts, SubstituiOcorrencias) {
  struct Case {
    const char *text;
    size_t size;
    const char *old;
    const char *fresh;
    QD_STATUS status;
    const char *result;
  };
  const Case cases[] = {
      {"a-b-c", 32, "-", "+", 0, "a+b+c"},
      {"xaby", 32, "ab", "", 0, "xy"},
      {"aabb", 32, "ab", "", 0, ""},  // searched again from the start after each replacement
      {"a.b", 32, ".", "::", 0, "a::b"},
      {"abc", 32, "b", "bb", QD_EINVAL, "abc"},  // would never end
      {"abc", 32, "", "x", 0, "abc"},
      {"abc", 32, "b", "b", 0, "abc"},
      {"a.b.c", 8, ".", "...", QD_EINVAL, "a.b.c"},
      {"a,b,c", 8, ",", "<->", QD_ERANGE, "a,b,c"},  // 9 characters do not fit 8 bytes
      {"a,b", 8, ",", "<->", 0, "a<->b"},
  };
  for (const Case &c : cases) {
    // The real buffer is larger than any size in the table, so the size passed in is the limit
    // under test. With size 8, "a<->b" and its terminator take 6 bytes and fit.
    char buffer[64];
    strcpy(buffer, c.text);
    EXPECT_EQ(SubstituiOcorrencias(buffer, c.size, c.old, c.fresh), c.status) << c.text;
    // A refused replacement must leave the text exactly as it was, with no part of it replaced.
    EXPECT_STREQ(buffer, c.result) << c.text;
  }
}

// Each call copies one token and moves the cursor past its separator. The separator at the end of
// the text yields no extra empty token: the third call returns 0 and empties the output.
TEST(RotAuxTexts, TokensControlsAndZeros) {
  const char *cursor = "a;;bc;;";
  char out[8];
  EXPECT_EQ(ExtraiToken(out, sizeof out, &cursor, ";;"), 1);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(ExtraiToken(out, sizeof out, &cursor, ";;"), 1);
  EXPECT_STREQ(out, "bc");
  EXPECT_EQ(ExtraiToken(out, sizeof out, &cursor, ";;"), 0);
  EXPECT_STREQ(out, "");
  const char *longo = "abcdefghij|x";
  // A buffer of 4 keeps three characters of the token. The cursor still moves past the whole token
  // and its separator, so the lost tail does not turn up as the next token.
  char small[4];
  EXPECT_EQ(ExtraiToken(small, sizeof small, &longo, "|"), 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_STREQ(longo, "x");
  // This form leaves the source pointer alone and keeps the place in an offset, which must start
  // at 0. After "12" and the comma it is 3, and once the text is used up the call returns 0.
  uint32_t pos = 0;
  EXPECT_EQ(ExtraiTokenPosicao(out, sizeof out, "12,34", ",", &pos), 1);
  EXPECT_STREQ(out, "12");
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(ExtraiTokenPosicao(out, sizeof out, "12,34", ",", &pos), 1);
  EXPECT_STREQ(out, "34");
  EXPECT_EQ(ExtraiTokenPosicao(out, sizeof out, "12,34", ",", &pos), 0);

  char dots[8];
  TrocaControlesPorPonto(dots, "a\x01\x7f\tb", 0xFFFFFFFFu);
  EXPECT_STREQ(dots, "a...b");
  memset(dots, '#', sizeof dots);
  // With an explicit count exactly that many bytes are written and no terminator follows, so the
  // third byte is still '#'.
  TrocaControlesPorPonto(dots, "x\ny", 2);
  EXPECT_EQ(std::string(dots, 3), "x.#");

  char zeros[16];
  // Only zeros in front go, so 000120 keeps its last zero. A text of zeros alone becomes empty,
  // not "0", and a caller that needs a digit has to allow for that.
  CopiaSemZerosEsquerda("000120", zeros, 6);
  EXPECT_STREQ(zeros, "120");
  CopiaSemZerosEsquerda("0000", zeros, 4);
  EXPECT_STREQ(zeros, "");
}

// The text must be exactly eight digits and name a real day: 29 February passes in 2016 and fails
// in 2017, and month or day 00 fails.
TEST(RotAuxDates, ValidaDataAAAAMMDD) {
  struct Case {
    const char *text;
    int valid;
  };
  const Case cases[] = {{"20160229", 1}, {"20170229", 0}, {"2017022", 0},  {"201702281", 0},
                        {"20171231", 1}, {"20171301", 0}, {"20170431", 0}, {"2017123a", 0},
                        {"20170000", 0}, {"", 0}};
  for (const Case &c : cases) {
    struct tm t;
    EXPECT_EQ(ValidaDataAAAAMMDD(&t, c.text), c.valid) << c.text;
  }
  struct tm t;
  ASSERT_EQ(ValidaDataAAAAMMDD(&t, "20160229"), 1);
  // The filled structure follows the C library: years count from 1900 and months from 0, so 2016
  // is 116 and February is 1.
  EXPECT_EQ(t.tm_year, 116);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 29);
}

// The year is chosen by comparing months only. The same or an earlier month takes the reference
// year, and a later month the year before, so 0715 seen in June 2018 is 2017. The reference day
// plays no part: 0615 seen on 10 June stays in 2018.
TEST(RotAuxDates, MonthDayCompletedWithAYear) {
  struct Case {
    const char *text;
    int refYear, refMonth;
    QD_STATUS status;
    const char *ymd;
  };
  const Case cases[] = {
      {"0101", 2017, 12, 0, "20180101"},  // January seen in December: next year
      {"1231", 2018, 1, 0, "20171231"},   // a later month: previous year
      {"0615", 2018, 6, 0, "20180615"},
      {"0715", 2018, 6, 0, "20170715"},
      {"0301", 2018, 6, 0, "20180301"},
      {"1301", 2018, 6, QD_EINVAL, "00000000"},
      {"0132", 2018, 6, QD_EINVAL, "00000000"},
      {"0100", 2018, 6, QD_EINVAL, "00000000"},
  };
  for (const Case &c : cases) {
    struct tm ref;
    memset(&ref, 0, sizeof ref);
    ref.tm_year = c.refYear - 1900;
    ref.tm_mon = c.refMonth - 1;
    ref.tm_mday = 10;
    ref.tm_hour = 7;
    // Eight digits and the terminator. A refused date still fills the buffer, with eight zeros.
    char out[9];
    EXPECT_EQ(DataMMDDParaAAAAMMDD(out, c.text, &ref), c.status) << c.text;
    EXPECT_STREQ(out, c.ymd) << c.text;
  }
  struct tm ref;
  memset(&ref, 0, sizeof ref);
  ref.tm_year = 118;
  ref.tm_mon = 5;
  ref.tm_hour = 7;
  struct tm out;
  ASSERT_EQ(DataMMDDParaTm(&out, "0203", &ref), 0);
  EXPECT_EQ(out.tm_hour, 7);  // other fields from the reference
  char bad[9];
  EXPECT_NE(DataMMDDParaAAAAMMDD(bad, "0x01", &ref), 0);
  EXPECT_STREQ(bad, "00000000");
}

TEST(RotAuxDates, HoursAndBytes) {
  char text[16];
  SegundosParaHora(3661, text);
  EXPECT_STREQ(text, "01:01:01");
  SegundosParaHora(0, text);
  EXPECT_STREQ(text, "00:00:00");
  // The starting value differs from both expected results, so each check proves that the output
  // was written. A refused text sets it to 0 and does not keep the earlier result.
  uint32_t seconds = 99;
  EXPECT_EQ(HoraParaSegundos(&seconds, "10:20:30"), 0);
  // 10 * 3600 + 20 * 60 + 30 = 37230.
  EXPECT_EQ(seconds, 37230u);
  EXPECT_EQ(HoraParaSegundos(&seconds, "10:20"), QD_EINVAL);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(TrocaBytes16(0x1234), 0x3412);
}

TEST(RotAuxFiles, SecureEraseOverwritesAndDeletes) {
  ScratchRoot root;
  const std::string path = root / "card.dat";
  ASSERT_TRUE(WriteBytes(path, std::string(5000, 'x')));
  // Clearing the counter after the file is made leaves only the writes of the erase to be counted.
  // 5000 bytes are more than one block, hence two writes.
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(ApagaArquivoSeguro(path.c_str()), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_WRITE), 2u);  // two 4096-byte blocks
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ApagaArquivoSeguro((root / "missing.dat").c_str()), QD_ENOENT);

  // A failing write is reported, and the file still goes.
  ASSERT_TRUE(WriteBytes(path, std::string(100, 'y')));
  PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 1);
  EXPECT_EQ(ApagaArquivoSeguro(path.c_str()), QD_EIO);
  // The fault setting outlives the call, so it is cleared before it can reach later writes.
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_FALSE(Exists(path));

  // The result is 1 only when the directory was made by this call. An existing directory and a
  // failure both give 0, so 0 does not tell them apart.
  EXPECT_EQ(CriaDiretorioSimples((root / "d").c_str()), 1);
  EXPECT_EQ(CriaDiretorioSimples((root / "d").c_str()), 0);
  EXPECT_EQ(CriaDiretorioSimples((root / "x/y").c_str()), 0);  // no parents
}

// Separators, dots, wildcards, controls and bytes above 0x7F are refused, and so is a code made of
// blanks alone. At most eight characters are allowed, and none past the given length is looked at:
// "123456789" fails when read in full but passes with length 8.
TEST(RotAuxPathCodes, OnlyShortCodesOfLettersDigitsAndBlanks) {
  struct Case {
    const char *code;
    size_t length;
    QD_STATUS status;
  };
  const size_t kAll = 64;
  const Case cases[] = {
      {"12345678", kAll, 0},   {"1", kAll, 0},           {"AB 12", kAll, 0},
      {"  00123 ", kAll, 0},   {"        ", kAll, QD_EINVAL}, {"", kAll, QD_EINVAL},
      {"123456789", kAll, QD_EINVAL}, {"123456789", 8, 0},  {"12/4", kAll, QD_EINVAL},
      {"..", kAll, QD_EINVAL}, {"a\\b", kAll, QD_EINVAL}, {"ab\xc3\xa9", kAll, QD_EINVAL},
      {"12*", kAll, QD_EINVAL}, {"1\t2", kAll, QD_EINVAL}, {nullptr, kAll, QD_EINVAL},
  };
  for (const Case &c : cases) {
    // A new recorder for each case counts that case alone: one trace for a refusal, none for an
    // accepted code.
    TraceRecorder recorder;
    EXPECT_EQ(ValidaCodigoCaminho(c.code, c.length), c.status) << (c.code ? c.code : "(null)");
    EXPECT_EQ(recorder.texts.size(), c.status == 0 ? 0u : 1u);
  }
}

TEST(RotAuxStop, SleepsWithoutWakeUp) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EsperaOuParada(200), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                .count();
  // The lower limit allows for a timer that fires slightly early, and the wide upper one for a
  // busy machine.
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(ParadaSolicitada(), 0);
  EXPECT_EQ(CriaPipeParadaSemNome(), 0);
}

TEST(RotAuxConsole, ConsoleTraceOnlyForExactlyON) {
  struct Case {
    const char *value;
    int on;
  };
  const Case cases[] = {{"ON", 1},  {"on", 0},  {"On", 0},        {"OFF", 0},
                        {"ON ", 0}, {"", 0},    {"ONONONONON", 0}, {nullptr, 0}};
  // The variable changes within one process, so these results need it to be read again at each
  // call rather than remembered from the first.
  for (const Case &c : cases) {
    if (c.value != nullptr)
      setenv("MORVOTRACE", c.value, 1);
    else
      unsetenv("MORVOTRACE");
    EXPECT_EQ(TraceConsoleLigado(), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("MORVOTRACE");
}

// The queue stores copies: v is reused for the second item, and the first one still comes out as
// 7. The third insert finds both places taken, and enlarging the queue keeps what is in it.
TEST(RotAuxQueue, ShortcutsPassThrough) {
  BM_Queue_st *fila = nullptr;
  ASSERT_EQ(FilaCria(&fila, sizeof(int), 2, 0), 0);
  int v = 7;
  EXPECT_EQ(FilaInsere(&fila, &v, 0), 0);
  v = 8;
  EXPECT_EQ(FilaInsere(&fila, &v, 0), 0);
  EXPECT_EQ(FilaInsere(&fila, &v, 0), QD_ENOBUFS);
  EXPECT_EQ(FilaRedimensiona(&fila, 3), 0);
  int out = 0;
  EXPECT_EQ(FilaRetira(&fila, &out, 0), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(FilaFecha(&fila), 0);
  // The 8 is still queued here, but a closed queue no longer hands out items.
  EXPECT_EQ(FilaRetira(&fila, &out, 0), QD_EINTR);
  EXPECT_EQ(FilaDestroi(&fila), 0);
  EXPECT_EQ(fila, nullptr);
}

TEST(RotAuxMasking, RegionListAddsShiftsAndClears) {
  // The region list outlives a single test, so it is emptied first and again at the end.
  LimpaRegioesMascara();
  char msg[64];
  AdicionaRegiaoMascara(msg, msg + 10, 5);
  AdicionaRegiaoMascara(msg + 4, msg, 5);  // before the start: refused
  const RegiaoMascara *regioes = nullptr;
  // The pointer obtained here shows the live list: the shifts below are seen through it without
  // asking again.
  ASSERT_EQ(ObtemRegioesMascara(&regioes), 1u);
  EXPECT_EQ(regioes[0].offset, 10);
  EXPECT_EQ(regioes[0].tamanho, 5);
  // The shift adds the old start minus the new one, so 10 + 4 = 14.
  DeslocaRegioesMascara(msg + 4, msg);  // a 4-byte header in front
  EXPECT_EQ(regioes[0].offset, 14);
  DeslocaRegioesMascara(msg, msg + 4);  // negative difference: unchanged
  EXPECT_EQ(regioes[0].offset, 14);
  // One region is already held, so these twenty would make 21. The list stops at 16 and drops the
  // rest. A null pointer asks for the count alone.
  for (int i = 0; i < 20; ++i) AdicionaRegiaoMascara(msg, msg + i, 1);
  EXPECT_EQ(ObtemRegioesMascara(nullptr), 16u);
  LimpaRegioesMascara();
  EXPECT_EQ(ObtemRegioesMascara(nullptr), 0u);
}

// The function under test ends its process, so each code runs in a child. Codes 1 to 9 become the
// exit status. 0 and 10 have no text, so the function returns and the child goes on to exit with
// 100.
TEST(RotAuxFatal, FinalizaComErroTextsAndExitCodes) {
  for (int code = 0; code <= 10; ++code) {
    // A new root for each code keeps runs apart, so the message file read below belongs to this
    // code.
    ScratchRoot root;
    std::string out;
    int status = RunChild({Prog("prog_basico"), "finaliza", std::to_string(code)},
                     {"MORVOTRACE=ON"}, &out);
    ASSERT_TRUE(WIFEXITED(status)) << code;
    const char *text = TextoFinalizaComErro(code);
    if (code < 1 || code > 9) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(WEXITSTATUS(status), 100) << "code " << code << " must return";
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(WEXITSTATUS(status), code);
    EXPECT_NE(out.find(">> ERRO: " + std::string(text) + ". Digite Enter."), std::string::npos)
        << out;
    std::string msg = ReadBytes(root / "tmp/arq_0000.msg");
    ASSERT_EQ(msg.size(), 264u) << code;
    // The text starts at byte 8 of the 264. Reading it as a C string stops at its terminator and
    // leaves out the bytes behind it.
    EXPECT_EQ(std::string(msg.c_str() + 8), text);
  }
  EXPECT_STREQ(TextoFinalizaComErro(1), "ERRO: Open do arquivo de log de transacoes");
  EXPECT_STREQ(TextoFinalizaComErro(9), "ERRO: Criacao do Semaforo");
}

TEST(RotAuxConsole, ConsistencyErrorCursorAndEnter) {
  ScratchRoot root;
  struct Case {
    const char *input;
    const char *rest;  // what the program prints after the key
  };
  // Carriage return, line feed and a closed input all end the wait.
  for (const Case &c : {Case{"abc\rdef\n", "\afim\n"}, Case{"abc\n", "\afim\n"},
                        Case{"abc", "\afim\n"}}) {
    // The input is a file, so "abc" without a line end runs into end of file, which stands for the
    // closed input.
    ASSERT_TRUE(WriteBytes(root / "input", c.input));
    Child child = Start({Prog("prog_basico"), "console"}, {}, root / "input");
    std::string out;
    int status = Finish(child, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The escape sequence puts the cursor at row 22, column 1. The typed characters do not appear
    // in the output.
    EXPECT_EQ(out, std::string("Erro Consistencia: Titulo\n01  ab  ff  \n\033[22;1H") + c.rest);
  }
}

}  // namespace
