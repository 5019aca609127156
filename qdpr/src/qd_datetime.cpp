// qd_datetime: calendar time records, numbered formats, a strict parser and date arithmetic.
#include "qd_datetime.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "qd_string.h"

namespace {

// Turns clock readings into calendar records and into text laid out by numbered strftime formats,
// and parses such text back, with struct tm as the common form. Conversions from a time value to
// fields go through QD_TimeToTm, which refreshes the zone before a local one. QD_TimeParse stores
// only the fields its format names, so the caller supplies the rest; QD_TimeAddSeconds fills them
// from the current time, then lets mktime normalise the sum. The last zone refresh is remembered
// in two atomics shared by all threads.
constexpr const char* kFormats[] = {
    "",                        // 0: no format
    "%m%d",                    // 1
    "%m%d%y",                  // 2
    "%m/%d/%y",                // 3
    "%m%d%Y",                  // 4
    "%m%d%H%M%S",              // 5
    "%y%m%d",                  // 6
    "%y%m%d%H%M%S",            // 7
    "%Y%m%d%H%M%S",            // 8
    "%Y%m%d",                  // 9
    "%d%m%Y",                  // 10
    "%H%M%S",                  // 11
    "%H:%M:%S",                // 12
    "%d/%m/%Y",                // 13
    "%a %b %d %H:%M:%S %Y\n",  // 14
    "%b %d %H:%M:%S",          // 15
};
// The position in the table is the number callers pass, so an entry can be appended but not moved.
// With 16 entries the highest number is 15.
constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// The row is the result of QD_IsLeapYear, the column the month less 1.
constexpr int kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the system clock as calendar fields: mode 0 local time, 1 UTC.
QD_STATUS SystemTimeNow(QD_SYSTEMTIME* out, int mode) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return QD_EINVAL;
  struct tm tm;
  if (QD_TimeToTm(&tm, static_cast<int64_t>(ts.tv_sec), mode) == nullptr) return QD_EOVERFLOW;
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  out->second = static_cast<uint16_t>(tm.tm_sec);
  // Truncates, so 999999999 ns gives 999 and never 1000.
  out->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return 0;
}

// The same clock as SystemTimeNow: time() may read a coarser clock that lags it by a tick, and
// two "now" readings of the runtime must never go backwards against each other.
bool CurrentTm(struct tm* out, int mode) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  return QD_TimeToTm(out, static_cast<int64_t>(ts.tv_sec), mode) != nullptr;
}

// Clamps instead of casting, because a plain cast can flip the sign: a difference of 3000000000
// would turn negative in a 32-bit int.
int Sign64(int64_t d) {
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

}  // namespace

extern "C" {

// ---- Records ---------------------------------------------------------------------------

QD_STATUS QD_DateTimeNow(QD_DATETIME* out, int mode) {
  if (out == nullptr || (mode != 0 && mode != 1)) return QD_EINVAL;
  QD_SYSTEMTIME st;
  const QD_STATUS status = SystemTimeNow(&st, mode);
  if (status != 0) return status;
  // Going through milliseconds limits the precision: 123456789 ns ends up as 123000000.
  QD_DateTimeFromSystemTime(out, &st);
  return 0;
}

// struct tm counts years from 1900 and both months and weekdays from 0, while the record holds the
// full year and counts from 1: tm_year 124, tm_mon 0, tm_wday 0 become 2024, January as 1 and
// Sunday as 1.
void QD_DateTimeFromTm(QD_DATETIME* out, const struct tm* tm) {
  out->year = static_cast<uint16_t>(tm->tm_year + 1900);
  out->month = static_cast<uint8_t>(tm->tm_mon + 1);
  out->day = static_cast<uint8_t>(tm->tm_mday);
  out->weekday = static_cast<uint8_t>(tm->tm_wday + 1);
  out->hour = static_cast<uint8_t>(tm->tm_hour);
  out->minute = static_cast<uint8_t>(tm->tm_min);
  out->second = static_cast<uint8_t>(tm->tm_sec);
  out->nanoseconds = 0;
}

void QD_DateTimeToTm(struct tm* out, const QD_DATETIME* record) {
  // tm_yday and the platform's extra fields have no source in the record, so they are left at 0
  // and not indeterminate.
  memset(out, 0, sizeof *out);
  out->tm_year = record->year - 1900;
  out->tm_mon = record->month - 1;
  out->tm_mday = record->day;
  out->tm_wday = record->weekday - 1;
  out->tm_hour = record->hour;
  out->tm_min = record->minute;
  out->tm_sec = record->second;
  out->tm_isdst = -1;  // not known: mktime decides
}

void QD_DateTimeFromSystemTime(QD_DATETIME* out, const QD_SYSTEMTIME* st) {
  out->year = st->year;
  out->month = static_cast<uint8_t>(st->month);
  out->day = static_cast<uint8_t>(st->day);
  out->weekday = static_cast<uint8_t>(st->dayOfWeek + 1);
  out->hour = static_cast<uint8_t>(st->hour);
  out->minute = static_cast<uint8_t>(st->minute);
  out->second = static_cast<uint8_t>(st->second);
  out->nanoseconds = static_cast<uint32_t>(st->milliseconds) * 1000000u;
}

// The first differing field, from year down, decides the sign. The weekday is left out, whereas
// QD_DateTimeEqual includes it, so two records can compare as 0 and still not be equal.
int QD_DateTimeCompare(const QD_DATETIME* a, const QD_DATETIME* b) {
  if (a->year != b->year) return a->year - b->year;
  if (a->month != b->month) return a->month - b->month;
  if (a->day != b->day) return a->day - b->day;
  if (a->hour != b->hour) return a->hour - b->hour;
  if (a->minute != b->minute) return a->minute - b->minute;
  if (a->second != b->second) return a->second - b->second;
  return Sign64(static_cast<int64_t>(a->nanoseconds) - static_cast<int64_t>(b->nanoseconds));
}

int QD_DateTimeEqual(const QD_DATETIME* a, const QD_DATETIME* b) {
  return a->year == b->year && a->month == b->month && a->day == b->day &&
                 a->weekday == b->weekday && a->hour == b->hour && a->minute == b->minute &&
                 a->second == b->second && a->nanoseconds == b->nanoseconds
             ? 1
             : 0;
}

int QD_IsLeapYear(int yearsSince1900) {
  // The argument has the form of tm_year: 0 (1900) is not a leap year, 100 (2000) and 124 (2024)
  // are.
  const long y = static_cast<long>(yearsSince1900) + 1900;
  return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0;
}

// ---- Conversions -----------------------------------------------------------------------

namespace {

// The second (monotonic) of the last refresh of the zone, and whether TZ was set then.
std::atomic<int64_t> g_segundoZona{-1};
// Remembered so that removing TZ from the environment causes another refresh even within the same
// second.
std::atomic<bool> g_tzNaZona{false};

// Picks up a changed time-zone setting before a local conversion. A change of TZ is seen at
// once (with TZ set the refresh reads no file). Without TZ the refresh looks at the system's
// zone file, a file-status call on every conversion; that look is made at most once a second,
// so a new zone file is seen within a second.
void AtualizaZona() {
  const bool tzDefinido = getenv("TZ") != nullptr;
  struct timespec agora;
  // The coarse clock is cheap to read, and only whole seconds are compared.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &agora);
  const int64_t segundo = static_cast<int64_t>(agora.tv_sec);
  if (!tzDefinido && !g_tzNaZona.load(std::memory_order_acquire) &&
      g_segundoZona.load(std::memory_order_acquire) == segundo)
    return;
  // Needed because POSIX does not require localtime_r to look at the time-zone setting itself.
  tzset();
  g_tzNaZona.store(tzDefinido, std::memory_order_release);
  g_segundoZona.store(segundo, std::memory_order_release);
}

}  // namespace

// Any mode other than 0 means UTC here; QD_TimeToTmEx is the variant that rejects modes beyond 0
// and 1. The conversion goes into a local result first, so a failure leaves *out as it was.
struct tm* QD_TimeToTm(struct tm* out, int64_t time, int mode) {
  if (out == nullptr) return nullptr;
  const time_t t = static_cast<time_t>(time);
  struct tm result;
  if (mode == 0) {
    AtualizaZona();
    if (localtime_r(&t, &result) == nullptr) return nullptr;
  } else {
    if (gmtime_r(&t, &result) == nullptr) return nullptr;
  }
  *out = result;
  return out;
}

struct tm* QD_LocalTime(int64_t time, struct tm* out) { return QD_TimeToTm(out, time, 0); }

struct tm* QD_GmTime(int64_t time, struct tm* out) { return QD_TimeToTm(out, time, 1); }

QD_STATUS QD_TimeToTmEx(int64_t time, struct tm* out, int mode) {
  if (out == nullptr || (mode != 0 && mode != 1)) return QD_EINVAL;
  return QD_TimeToTm(out, time, mode) != nullptr ? 0 : QD_EOVERFLOW;
}

// ---- Formatting ------------------------------------------------------------------------

const char* QD_TimeFormatString(QD_TIME_FORMAT number) {
  // Zero, negative and too large numbers all give the empty string, which callers test for as "no
  // format".
  return (number > 0 && number < kFormatCount) ? kFormats[number] : kFormats[0];
}

int QD_TimeFormatNow(char* out, size_t size, int mode, const char* format) {
  if (mode != 0 && mode != 1) return 0;
  // A missing buffer and an empty format both count as success; 0 is kept for a bad mode, a failed
  // clock conversion or text that does not fit.
  if (size == 0 || out == nullptr) return 1;
  if (format == nullptr || format[0] == '\0') {
    out[0] = '\0';
    return 1;
  }
  struct tm tm;
  // strftime returns 0 when the text and its NUL do not fit and leaves the buffer's contents
  // unspecified, so the buffer is then set to the empty string.
  if (!CurrentTm(&tm, mode) || strftime(out, size, format, &tm) == 0) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int QD_TimeNowStrEx(char* out, QD_TIME_FORMAT number, int utc) {
  if (out == nullptr) return 0;
  const char* format = QD_TimeFormatString(number);
  // Caught here because QD_TimeFormatNow would report an empty format as success, while an unknown
  // number must give 0.
  if (format[0] == '\0') {
    out[0] = '\0';
    return 0;
  }
  // No size is passed in, so the caller's buffer must hold QD_TIME_STR_SIZE bytes.
  return QD_TimeFormatNow(out, QD_TIME_STR_SIZE, utc ? 1 : 0, format);
}

int QD_TimeNowStr(char* out, QD_TIME_FORMAT number) { return QD_TimeNowStrEx(out, number, 0); }

int QD_TimeNowStrUtc(char* out, QD_TIME_FORMAT number) { return QD_TimeNowStrEx(out, number, 1); }

char* QD_TimeFormat(char* out, size_t size, const char* format, const struct tm* tm) {
  if (out == nullptr || size == 0) return nullptr;
  struct tm now;
  // A null tm stands for the current local time. Failures show only as an empty string, since out
  // is returned either way.
  if (tm == nullptr) {
    if (!CurrentTm(&now, 0)) {
      out[0] = '\0';
      return out;
    }
    tm = &now;
  }
  if (format == nullptr || strftime(out, size, format, tm) == 0) out[0] = '\0';
  return out;
}

// The buffer needs 9 bytes: eight characters and the NUL.
char* QD_StrDate(char* out) { return QD_TimeFormat(out, 9, "%m/%d/%y", nullptr); }

char* QD_StrTime(char* out) { return QD_TimeFormat(out, 9, "%H:%M:%S", nullptr); }

// ---- Parsing and arithmetic ------------------------------------------------------------

int QD_TimeParse(const char* text, size_t length, const char* format, struct tm* tm,
                 unsigned flags) {
  if (text == nullptr || format == nullptr || tm == nullptr) return -1;
  // A length above QD_STR_MAXLEN means the text ends at its NUL, which is how QD_TimeParseText
  // calls this.
  if (length > QD_STR_MAXLEN) length = strlen(text);
  const bool checkRanges = (flags & QD_TIMEPARSE_RANGES) != 0;
  const bool checkDays = (flags & (QD_TIMEPARSE_RANGES | QD_TIMEPARSE_MDAYS)) != 0;
  bool haveDay = false, haveMonth = false, haveYear = false;
  int day = 0, month = 0, year = 0;  // month 1-12, year in full
  size_t pos = 0;

  // The day against its month's length, once day and month are known; February counts 29
  // days until a year has been seen.
  auto dayFits = [&]() {
    if (!checkDays || !haveDay || !haveMonth) return true;
    if (month < 1 || month > 12) return false;  // no length to check against
    const int leap = haveYear ? QD_IsLeapYear(year - 1900) : 1;
    return day <= kMonthDays[leap][month - 1];
  };

  // Fields are stored as they are read, so after a return of -1 tm may already hold some of the
  // new values.
  for (const char* f = format;; ++f) {
    const char c = *f;
    // Reaching the end of the format is success even with text left over; the count lets the
    // caller notice, as QD_TimeAddSeconds does.
    if (c == '\0') return static_cast<int>(pos);
    // White space in the format matches any run of it in the text, including none.
    if (IsSpace(c)) {
      while (pos < length && IsSpace(text[pos])) ++pos;
      continue;
    }
    if (c != '%') {
      if (pos >= length || text[pos] != c) return -1;
      ++pos;
      continue;
    }
    const char directive = *++f;
    if (directive == '%') {
      if (pos >= length || text[pos] != '%') return -1;
      ++pos;
      continue;
    }
    size_t width;
    int low, high;
    switch (directive) {
      case 'H': width = 2; low = 0; high = 23; break;
      case 'M': width = 2; low = 0; high = 59; break;
      case 'S': width = 2; low = 0; high = 60; break;
      case 'd': width = 2; low = 1; high = 31; break;
      case 'm': width = 2; low = 1; high = 12; break;
      case 'Y': width = 4; low = 1; high = 9999; break;
      case 'y': width = 2; low = 0; high = 99; break;
      default: return -1;  // also a lone '%' at the end of the format
    }
    // pos never passes length, so the subtraction cannot wrap. Fields have a fixed width: a
    // one-digit hour at the end of the text fails.
    if (length - pos < width) return -1;
    int32_t value = 0;
    if (QD_StrToInt32(&value, text + pos, width, 10) != 0) return -1;
    pos += width;
    // Without QD_TIMEPARSE_RANGES an out-of-range number is stored as it is: month 13 gives tm_mon
    // 12.
    if (checkRanges && (value < low || value > high)) return -1;
    switch (directive) {
      case 'H': tm->tm_hour = value; break;
      case 'M': tm->tm_min = value; break;
      case 'S': tm->tm_sec = value; break;
      case 'd':
        tm->tm_mday = value;
        day = value;
        haveDay = true;
        break;
      case 'm':
        tm->tm_mon = value - 1;
        month = value;
        haveMonth = true;
        break;
      case 'Y':
        tm->tm_year = value - 1900;
        year = value;
        haveYear = true;
        break;
      case 'y':
        // Two-digit years split at 69: 68 becomes 2068 and 69 becomes 1969.
        year = value < 69 ? 2000 + value : 1900 + value;
        tm->tm_year = year - 1900;
        haveYear = true;
        break;
    }
    // Repeated after every number because day, month and year come in any order. With "%m%d%Y" and
    // day checks on, 02292023 passes after the day, as February still has 29 days, and fails once
    // 2023 is read.
    if (!dayFits()) return -1;
  }
}

// Returns the first character not consumed, or null on a mismatch; no range or day checks are
// made.
const char* QD_TimeParseText(const char* text, const char* format, struct tm* tm) {
  const int n = QD_TimeParse(text, QD_STR_NUL, format, tm, 0);
  return n < 0 ? nullptr : text + n;
}

int QD_TimeAddSeconds(const char* text, char* out, size_t outSize, QD_TIME_FORMAT number,
                      int64_t seconds) {
  if (text == nullptr || out == nullptr) return 0;
  const char* format = QD_TimeFormatString(number);
  if (format[0] == '\0') return 0;
  struct tm tm;
  if (!CurrentTm(&tm, 0)) return 0;  // supplies the fields the format lacks
  const size_t length = strlen(text);
  const int consumed = QD_TimeParse(text, length, format, &tm, 0);
  // The whole text must match the format, and out must have room for a text of the same length,
  // before any arithmetic is done.
  if (consumed < 0 || static_cast<size_t>(consumed) != length || length >= outSize) return 0;
  // Whole days go to the day field so that any 64-bit amount that mktime can represent
  // is added without overflowing the int fields; mktime normalises both the same way.
  const int64_t days = seconds / 86400;
  // Division truncates toward zero, so both parts carry the sign of seconds: 90000 is 1 day and
  // 3600, -90000 is -1 day and -3600.
  const int64_t rest = seconds % 86400;
  // Half the int range leaves room for the day of the month already in the field.
  if (days > INT_MAX / 2 || days < INT_MIN / 2) return 0;
  tm.tm_mday += static_cast<int>(days);
  tm.tm_sec += static_cast<int>(rest);
  // The flag from CurrentTm describes today; -1 makes mktime find out whether daylight time
  // applies on the resulting date.
  tm.tm_isdst = -1;
  // -1 is also the proper result for the last second before 1970 UTC, so errno, cleared
  // beforehand, tells that from a failure.
  errno = 0;
  if (mktime(&tm) == static_cast<time_t>(-1) && errno != 0) return 0;
  if (strftime(out, outSize, format, &tm) == 0) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

}  // extern "C"
