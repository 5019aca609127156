// Dates from texts (YYYYMMDD, MMDD completed with a year) and times of day.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include "datas_horas.h"

namespace {

TEST(DatasHoras, ValidaDataAAAAMMDD) {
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
  EXPECT_EQ(t.tm_year, 116);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 29);
}

TEST(DatasHoras, MonthDayCompletedWithAYear) {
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

TEST(DatasHoras, SecondsAndTimeOfDay) {
  char text[16];
  SegundosParaHora(3661, text);
  EXPECT_STREQ(text, "01:01:01");
  SegundosParaHora(0, text);
  EXPECT_STREQ(text, "00:00:00");
  uint32_t seconds = 99;
  EXPECT_EQ(HoraParaSegundos(&seconds, "10:20:30"), 0);
  EXPECT_EQ(seconds, 37230u);
  EXPECT_EQ(HoraParaSegundos(&seconds, "10:20"), QD_EINVAL);
  EXPECT_EQ(seconds, 0u);
}

}  // namespace

// A record is an earlier one when its stamp is at or before the moment; the year counts only
// when the record keeps one in digits, and a stamp not in digits is never earlier.
TEST(DatasHoras, WrittenAtOrBeforeAMoment) {
  const char momento[] = "20261215103000";
  struct Caso {
    const char *ano;
    const char *mmdd;
    const char *hhmmss;
    int esperado;
  } casos[] = {
      {"2026", "1215", "103000", 1},  // the moment itself
      {"2026", "1215", "103001", 0},
      {"2025", "1231", "235959", 1},  // last year's December
      {"2027", "0101", "000000", 0},
      {nullptr, "1215", "102959", 1},  // no year kept: month, day and time alone
      {"    ", "1216", "000000", 0},   // blanks where the year goes: left out
      {"2026", "12a5", "103000", 0},
      {"2026", "1215", "10:300", 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.mmdd) + c.hhmmss);
    EXPECT_EQ(GravadoAteMomento(c.ano, c.mmdd, c.hhmmss, momento), c.esperado);
  }
  EXPECT_EQ(GravadoAteMomento("2026", nullptr, "103000", momento), 0);
}
