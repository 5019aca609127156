/*
 * Checks the calendar functions: shifting text stamps by seconds, parsing and formatting by
 * pattern or by format number, and converting between second counts, struct tm and the record
 * type. The tests share one piece of process-wide state, the TZ variable, which the fixture sets
 * before each test and puts back afterwards. Expected values are fixed wherever the input is
 * fixed; the tests of the current time instead compare several reads taken within one second. A
 * test that needs another zone switches it midway, and teardown still restores the value saved at
 * the start.
 */
#include "qd_datetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "morvo_test_time.h"

namespace {

// Every test runs under a fixed POSIX time-zone rule, so no zone files are needed.
class QdDateTime : public ::testing::Test {
 protected:
  // In POSIX notation the number counts hours west of Greenwich, so BRT3 is UTC minus three hours,
  // and with no second name it has no summer time. The three-hour differences expected below rest
  // on this.
  void SetUp() override { UseZone("BRT3"); }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_.c_str(), 1);
    // The C library keeps its own copy of the zone, so without this call later code in the process
    // could go on using the test's rule.
    tzset();
  }
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  // Read while the fixture object is built, before SetUp overwrites TZ. It is copied into a string
  // because the pointer from getenv may not survive a later setenv.
  std::string saved_ = getenv("TZ") ? getenv("TZ") : "";
};

using morvo_test::LocalTm;

// The fourth argument is a format number: 8 is the 14-digit year-to-second stamp, and the shorter
// forms carry only some of the fields. The return value is 1 on success.
TEST_F(QdDateTime, AddSecondsCrossesYearAndDayBoundaries) {
  char out[QD_TIME_STR_SIZE];
  EXPECT_EQ(QD_TimeAddSeconds("20171231235959", out, sizeof out, 8, 1), 1);
  EXPECT_STREQ(out, "20180101000000");
  EXPECT_EQ(QD_TimeAddSeconds("20171231235959", out, sizeof out, 8, -86400), 1);
  EXPECT_STREQ(out, "20171230235959");
  EXPECT_EQ(QD_TimeAddSeconds("20200228120000", out, sizeof out, 8, 86400), 1);
  EXPECT_STREQ(out, "20200229120000");  // leap day
  // 7300 days from 2000-01-01 would reach 2020-01-01 if no year were leap. The leap days of 2000,
  // 2004, 2008, 2012 and 2016 use up five of them, which leaves 2019-12-27.
  EXPECT_EQ(QD_TimeAddSeconds("20000101000000", out, sizeof out, 8, 20LL * 365 * 86400), 1);
  EXPECT_STREQ(out, "20191227000000");  // five leap days in between
  // The day is the last pair in this format: one day more turns 1006 into 1007, where a day-first
  // reading would give 1106.
  EXPECT_EQ(QD_TimeAddSeconds("1006", out, sizeof out, 1, 86400), 1);
  EXPECT_STREQ(out, "1007");
  EXPECT_EQ(QD_TimeAddSeconds("31/12/2017", out, sizeof out, 13, 86400), 1);
  EXPECT_STREQ(out, "01/01/2018");
  // Only the time of day is in the text, so the carry into the next day is lost: 23:59:59 plus 2
  // seconds reads 00:00:01.
  EXPECT_EQ(QD_TimeAddSeconds("235959", out, sizeof out, 11, 2), 1);
  EXPECT_STREQ(out, "000001");
}

TEST_F(QdDateTime, AddSecondsRefusesWhatItCannotRoundTrip) {
  char out[QD_TIME_STR_SIZE];
  EXPECT_EQ(QD_TimeAddSeconds("2017123123595", out, sizeof out, 8, 1), 0);    // short
  EXPECT_EQ(QD_TimeAddSeconds("20171231235959x", out, sizeof out, 8, 1), 0);  // left over
  // The stamp has 14 characters and needs a 15th byte for its terminator, so a size of 14 is one
  // short.
  EXPECT_EQ(QD_TimeAddSeconds("20171231235959", out, 14, 8, 1), 0);           // no room
  // Format numbers run from 1 to 15; 0 and 16 are the nearest values outside.
  EXPECT_EQ(QD_TimeAddSeconds("1006", out, sizeof out, 0, 1), 0);
  EXPECT_EQ(QD_TimeAddSeconds("1006", out, sizeof out, 16, 1), 0);
  EXPECT_EQ(QD_TimeAddSeconds("Oct 06 10:00:00", out, sizeof out, 15, 1), 0);  // %b unparsed
}

// At midnight on 5 November the clock jumps to 01:00, so 86400 elapsed seconds after noon on the
// 4th would read 13:00. The expected 12:00 means the seconds are counted on the calendar and wall
// clock, not on elapsed time.
TEST_F(QdDateTime, AddSecondsHonoursDaylightSaving) {
  // Southern-hemisphere rule with summer time from the first Sunday of November.
  UseZone("BRT3BRST,M11.1.0/0,M2.3.0/0");
  char out[QD_TIME_STR_SIZE];
  // 2017-11-05 00:00 local does not exist; one day after 2017-11-04 12:00 is 12:00 again.
  EXPECT_EQ(QD_TimeAddSeconds("20171104120000", out, sizeof out, 8, 86400), 1);
  EXPECT_STREQ(out, "20171105120000");
}

// The result is the number of characters taken from the text, or -1. The flags choose the checks:
// 31/02/2017 passes with 0 and fails with 1, and a yearless 02/29 passes with 2. Second 60 is
// accepted even with 1, as a leap second needs.
TEST_F(QdDateTime, ParseTable) {
  struct Case {
    const char *text, *format;
    unsigned flags;
    int result;
  } cases[] = {
      {"31/02/2017", "%d/%m/%Y", 1, -1},
      {"31/02/2017", "%d/%m/%Y", 0, 10},
      {"290220", "%d%m%y", 2, 6},
      {"290221", "%d%m%y", 2, -1},
      {"02/29", "%m/%d", 2, 5},  // no year yet: February may have 29 days
      {"02/30", "%m/%d", 2, -1},
      {"30/02", "%d/%m", 2, -1},  // day first, then month
      {"2017 11 05", "%Y %m %d", 1, 10},
      {"2017  11\t05", "%Y %m %d", 1, 11},
      {"20171105", "%Y %m %d", 1, 8},  // white space in the format matches none too
      {"24:00:00", "%H:%M:%S", 1, -1},
      {"23:59:60", "%H:%M:%S", 1, 8},
      {"23:60:00", "%H:%M:%S", 1, -1},
      {"24:00:00", "%H:%M:%S", 0, 8},
      {"00/01/2017", "%d/%m/%Y", 1, -1},
      {"01/13/2017", "%d/%m/%Y", 1, -1},
      {"01/13/2017", "%d/%m/%Y", 2, -1},  // no month length to check against
      {"01/00/0000", "%d/%m/%Y", 1, -1},
      {"10%", "%d%%", 0, 3},
      {"10x", "%d%%", 0, -1},
      {"1", "%d", 0, -1},
      {"1a", "%d", 0, -1},
      {"12", "%j", 0, -1},
      {"12", "%", 0, -1},
      {"12345", "%d", 0, 2},  // text left over is no error here
      {"+5", "%d", 0, 2},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh 1999-01-01, so no row sees fields left by the one before. It
    // also shows that 02/29 is not checked against the year already in the structure, since 1999
    // is not a leap year.
    struct tm tm = LocalTm(1999, 1, 1);
    EXPECT_EQ(QD_TimeParse(c.text, QD_STR_NUL, c.format, &tm, c.flags), c.result)
        << c.text << " " << c.format << " flags " << c.flags;
  }
}

TEST_F(QdDateTime, ParseStoresFieldsAndKeepsTheOthers) {
  // The starting time of day, 08:07:06, is there to be kept: a date-only pattern must store its
  // three fields and leave hour, minute and second as they were.
  struct tm tm = LocalTm(1999, 7, 9, 8, 7, 6);
  EXPECT_EQ(QD_TimeParse("31/02/2017", QD_STR_NUL, "%d/%m/%Y", &tm, 0), 10);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_year, 117);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 7);
  EXPECT_EQ(tm.tm_sec, 6);

  // Two-digit years turn over between 68 and 69: 00 to 68 fall in the 2000s, 69 and up in the
  // 1900s.
  EXPECT_EQ(QD_TimeParse("68", QD_STR_NUL, "%y", &tm, 1), 2);
  EXPECT_EQ(tm.tm_year + 1900, 2068);
  EXPECT_EQ(QD_TimeParse("69", QD_STR_NUL, "%y", &tm, 1), 2);
  EXPECT_EQ(tm.tm_year + 1900, 1969);
  EXPECT_EQ(QD_TimeParse("00", QD_STR_NUL, "%y", &tm, 1), 2);
  EXPECT_EQ(tm.tm_year + 1900, 2000);

  // The given length bounds the text.
  EXPECT_EQ(QD_TimeParse("123456", 4, "%H%M%S", &tm, 0), -1);
  // With a length of 4 only "1234" is visible. The pattern above needs six digits and fails, while
  // this one uses exactly the four and never reaches "56".
  EXPECT_EQ(QD_TimeParse("123456", 4, "%H%M", &tm, 0), 4);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 34);

  const char text[] = "2017-11-05 rest";
  // This form returns the position after the last character used, here the 10 of the date, so a
  // caller can go on from there. A mismatch gives null.
  EXPECT_EQ(QD_TimeParseText(text, "%Y-%m-%d", &tm), text + 10);
  EXPECT_EQ(QD_TimeParseText("2017/11", "%Y-%m", &tm), nullptr);
}

TEST_F(QdDateTime, NumberedFormats) {
  EXPECT_STREQ(QD_TimeFormatString(8), "%Y%m%d%H%M%S");
  EXPECT_STREQ(QD_TimeFormatString(14), "%a %b %d %H:%M:%S %Y\n");
  // A number out of range gives an empty string rather than null, so the result can be used as a
  // string without a check.
  EXPECT_STREQ(QD_TimeFormatString(0), "");
  EXPECT_STREQ(QD_TimeFormatString(16), "");
  EXPECT_STREQ(QD_TimeFormatString(-1), "");

  char out[QD_TIME_STR_SIZE];
  for (int n : {0, 16}) {
    // The fill makes sure that the empty string found afterwards was written by the call.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(QD_TimeNowStr(out, n), 0);
    EXPECT_STREQ(out, "");
  }
  for (int n = 1; n <= 15; ++n) {
    EXPECT_EQ(QD_TimeNowStr(out, n), 1) << n;
    EXPECT_GT(strlen(out), 3u) << n;
  }
}

// The seconds of the precise real-time clock: time() may read a coarser clock that lags it by a
// tick, so it cannot tell whether a second boundary passed during the reads.
static time_t RealSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// The four readings are only comparable if they fall in the same second. The second is therefore
// read before and after them, and an attempt in which it changed is dropped, up to five times.
TEST_F(QdDateTime, NowMatchesTheClockInEitherMode) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t before = RealSeconds();
    char local[QD_TIME_STR_SIZE], utc[QD_TIME_STR_SIZE];
    QD_DATETIME nowLocal, nowUtc;
    ASSERT_EQ(QD_TimeNowStr(local, 8), 1);
    ASSERT_EQ(QD_TimeNowStrUtc(utc, 8), 1);
    ASSERT_EQ(QD_DateTimeNow(&nowLocal, 0), 0);
    ASSERT_EQ(QD_DateTimeNow(&nowUtc, 1), 0);
    if (RealSeconds() != before) continue;  // a second boundary passed: try again
    struct tm expectLocal, expectUtc;
    ASSERT_NE(QD_LocalTime(before, &expectLocal), nullptr);
    ASSERT_NE(QD_GmTime(before, &expectUtc), nullptr);
    char buf[QD_TIME_STR_SIZE];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &expectLocal);
    EXPECT_STREQ(local, buf);
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &expectUtc);
    EXPECT_STREQ(utc, buf);
    // Adding 24 before the remainder covers UTC having passed midnight first: 1 - 22 + 24 = 3.
    EXPECT_EQ((expectUtc.tm_hour - expectLocal.tm_hour + 24) % 24, 3);
    QD_DATETIME expect;
    QD_DateTimeFromTm(&expect, &expectLocal);
    EXPECT_EQ(nowLocal.year, expect.year);
    EXPECT_EQ(nowLocal.day, expect.day);
    EXPECT_EQ(nowLocal.weekday, expect.weekday);
    EXPECT_EQ(nowLocal.hour, expect.hour);
    EXPECT_EQ(nowLocal.second, expect.second);
    EXPECT_EQ(nowLocal.nanoseconds % 1000000u, 0u);  // milliseconds of the clock
    EXPECT_LT(nowLocal.nanoseconds, 1000000000u);
    QD_DateTimeFromTm(&expect, &expectUtc);
    EXPECT_EQ(nowUtc.hour, expect.hour);
    // One undisturbed attempt is enough; the failure below is reached only when all five were
    // dropped.
    return;
  }
  FAIL() << "the clock never held still for a second";
}

TEST_F(QdDateTime, BadModesLeaveOutputsAlone) {
  QD_DATETIME rec;
  memset(&rec, 0x5A, sizeof rec);
  // Mode 0 is local time and 1 is UTC. Any other mode must be refused before the record is
  // touched, which the byte comparison with an equally filled record checks.
  EXPECT_EQ(QD_DateTimeNow(&rec, 2), QD_EINVAL);
  QD_DATETIME untouched;
  memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(memcmp(&rec, &untouched, sizeof rec), 0);

  char out[16];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(QD_TimeFormatNow(out, sizeof out, 2, "%Y"), 0);
  EXPECT_EQ(out[0], 'Z');
  // A size of 0 counts as success but must not write even a terminator, so the Z stays.
  EXPECT_EQ(QD_TimeFormatNow(out, 0, 0, "%Y"), 1);
  EXPECT_EQ(out[0], 'Z');
  // strftime returns 0 both for an empty result and for a buffer too small. Here the two must
  // differ: an empty pattern gives 1, the four-digit year in 3 bytes gives 0, and both leave an
  // empty string.
  EXPECT_EQ(QD_TimeFormatNow(out, sizeof out, 0, ""), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(QD_TimeFormatNow(out, 3, 0, "%Y"), 0);  // four digits do not fit
  EXPECT_STREQ(out, "");

  struct tm tm;
  EXPECT_EQ(QD_TimeToTmEx(0, &tm, 2), QD_EINVAL);
  // This many seconds leads to a year that does not fit the int field tm_year. One form reports an
  // error code, the other returns null.
  EXPECT_EQ(QD_TimeToTmEx(INT64_MAX, &tm, 1), QD_EOVERFLOW);
  EXPECT_EQ(QD_TimeToTm(&tm, INT64_MAX, 0), nullptr);
}

TEST_F(QdDateTime, ConversionsOfAFixedTime) {
  const int64_t t = 1514764799;  // 2017-12-31 23:59:59 UTC
  struct tm tm;
  ASSERT_EQ(QD_TimeToTmEx(t, &tm, 1), 0);
  EXPECT_EQ(tm.tm_year, 117);
  EXPECT_EQ(tm.tm_hour, 23);
  ASSERT_EQ(QD_TimeToTmEx(t, &tm, 0), 0);
  EXPECT_EQ(tm.tm_hour, 20);  // three hours behind
  UseZone("UTC0");
  ASSERT_NE(QD_TimeToTm(&tm, t, 0), nullptr);  // the changed setting is seen at once
  EXPECT_EQ(tm.tm_hour, 23);

  char out[32];
  struct tm fixed = LocalTm(2017, 10, 6, 9, 5, 3);
  EXPECT_STREQ(QD_TimeFormat(out, sizeof out, "%d/%m/%Y %H:%M:%S", &fixed), "06/10/2017 09:05:03");
  // With no room for a terminator the result is null; with some room but too little, as in the
  // next check, the buffer comes back holding an empty string.
  EXPECT_EQ(QD_TimeFormat(out, 0, "%Y", &fixed), nullptr);
  EXPECT_STREQ(QD_TimeFormat(out, 3, "%Y", &fixed), "");
  char date[9], clock[9];
  EXPECT_EQ(strlen(QD_StrDate(date)), 8u);
  EXPECT_EQ(date[2], '/');
  EXPECT_EQ(strlen(QD_StrTime(clock)), 8u);
  EXPECT_EQ(clock[5], ':');
}

// The conversion itself picks up a changed zone, the caller refreshing nothing: each change of
// TZ, and TZ taken away (the system's zone again), is seen by the very next conversion.
TEST_F(QdDateTime, LocalConversionSeesEachZoneChangeAtOnce) {
  // The sign in a POSIX zone is reversed, so -5:30 lies east of Greenwich: 23:59 UTC plus 5:30 is
  // 05:29 on the next day.
  const int64_t t = 1514764799;  // 2017-12-31 23:59:59 UTC
  struct tm tm;
  struct Caso {
    const char* tz;  // null: TZ taken away
    int hour;        // -1: the system's zone
    int minute;
  } casos[] = {{"UTC0", 23, 59}, {"BRT3", 20, 59}, {"<+0530>-5:30", 5, 29},
               {nullptr, -1, 0},  {"<+0530>-5:30", 5, 29}, {"UTC0", 23, 59}};
  for (const Caso& c : casos) {
    if (c.tz != nullptr)
      setenv("TZ", c.tz, 1);
    else
      unsetenv("TZ");
    // No tzset() may come between the change of TZ and this call, or the test would no longer show
    // that the conversion refreshes the zone itself.
    ASSERT_NE(QD_TimeToTm(&tm, t, 0), nullptr);
    if (c.hour < 0) {
      struct tm sistema;
      // The expected value is worked out after the tested conversion, so this refresh cannot help
      // it. It is needed because localtime_r is not required to read TZ again.
      tzset();
      const time_t tt = static_cast<time_t>(t);
      ASSERT_NE(localtime_r(&tt, &sistema), nullptr);
      EXPECT_EQ(tm.tm_hour, sistema.tm_hour) << "system zone";
      EXPECT_EQ(tm.tm_min, sistema.tm_min) << "system zone";
    } else {
      EXPECT_EQ(tm.tm_hour, c.hour) << c.tz;
      EXPECT_EQ(tm.tm_min, c.minute) << c.tz;
    }
  }
}

TEST_F(QdDateTime, RecordsCompareAndConvert) {
  static_assert(sizeof(QD_DATETIME) == 12, "record layout");
  struct tm tm = LocalTm(2017, 12, 31, 23, 59, 59);
  tm.tm_wday = 0;
  QD_DATETIME a;
  QD_DateTimeFromTm(&a, &tm);
  EXPECT_EQ(a.year, 2017);
  EXPECT_EQ(a.month, 12);
  // The record counts weekdays from 1 for Sunday, while tm_wday counts from 0, so the conversions
  // add one on the way in and take it off on the way back.
  EXPECT_EQ(a.weekday, 1);  // Sunday
  EXPECT_EQ(a.nanoseconds, 0u);
  struct tm back;
  QD_DateTimeToTm(&back, &a);
  EXPECT_EQ(back.tm_year, tm.tm_year);
  EXPECT_EQ(back.tm_mon, tm.tm_mon);
  EXPECT_EQ(back.tm_mday, tm.tm_mday);
  EXPECT_EQ(back.tm_wday, 0);
  EXPECT_EQ(back.tm_sec, 59);

  QD_DATETIME b = a;
  EXPECT_EQ(QD_DateTimeCompare(&a, &b), 0);
  EXPECT_EQ(QD_DateTimeEqual(&a, &b), 1);
  b.weekday = 3;  // not compared, but equality looks at every field
  EXPECT_EQ(QD_DateTimeCompare(&a, &b), 0);
  EXPECT_EQ(QD_DateTimeEqual(&a, &b), 0);
  b = a;
  b.nanoseconds = 5;
  EXPECT_LT(QD_DateTimeCompare(&a, &b), 0);
  EXPECT_EQ(QD_DateTimeEqual(&a, &b), 0);
  b = a;
  b.year = 2016;
  b.month = 1;  // the first differing field decides
  // The result is the difference of the deciding field, not just a sign: 2017 - 2016 = 1. The
  // months, 12 against 1, would have given 11.
  EXPECT_EQ(QD_DateTimeCompare(&a, &b), 1);
  b = a;
  b.minute = 0;
  EXPECT_EQ(QD_DateTimeCompare(&a, &b), 59);

  // The third value is the weekday, counted from 0 for Sunday, and the last is milliseconds:
  // Monday goes from 1 to 2, and 250 becomes 250000000 nanoseconds.
  QD_SYSTEMTIME st = {2018, 1, 1, 1, 0, 0, 0, 250};
  QD_DateTimeFromSystemTime(&a, &st);
  EXPECT_EQ(a.weekday, 2);  // Monday
  EXPECT_EQ(a.nanoseconds, 250000000u);
}

TEST_F(QdDateTime, LeapYears) {
  struct {
    int year, leap;
  } cases[] = {{1900, 0}, {2000, 1}, {2017, 0}, {2020, 1}, {2100, 0}, {2400, 1}};
  // The function takes years since 1900, as tm_year does, so 2000 is passed as 100. 1900 and 2100
  // divide by 100 but not by 400 and are not leap years.
  for (const auto& c : cases) EXPECT_EQ(QD_IsLeapYear(c.year - 1900), c.leap) << c.year;
}

}  // namespace
