// qd_datetime: calendar time of the runtime. The broken-down record QD_DATETIME, the
// numbered date formats used in file names, keys and messages, formatting of the current
// time, a strict parser for the texts the system writes, and adding seconds to such a text.
// Calendar time values are 64-bit seconds since 1970; local conversions honour the process
// TZ setting. Interval timing belongs to the high-resolution clock (qd_clock).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "qd_status.h"
#include "qd_string.h"  // QD_STR_NUL for QD_TimeParse

#ifdef __cplusplus
extern "C" {
#endif

// Broken-down date and time (12 bytes).
typedef struct QD_DATETIME {
  uint16_t year;        // e.g. 2017
  uint8_t month;        // 1-12
  uint8_t day;          // 1-31
  uint8_t weekday;      // 1-7, 1 = Sunday
  uint8_t hour;         // 0-23
  uint8_t minute;       // 0-59
  uint8_t second;       // 0-60
  uint32_t nanoseconds;
} QD_DATETIME;

// The system clock read as calendar fields with milliseconds (the form the clock offers).
typedef struct QD_SYSTEMTIME {
  uint16_t year;
  uint16_t month;        // 1-12
  uint16_t dayOfWeek;    // 0-6, 0 = Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
} QD_SYSTEMTIME;

// Numbered formats (QD_TimeFormatString); any other number is the empty format.
typedef int QD_TIME_FORMAT;
#define QD_TIME_FMT_MMDD 1            // "%m%d"
#define QD_TIME_FMT_MMDDYY 2          // "%m%d%y"
#define QD_TIME_FMT_MM_DD_YY 3        // "%m/%d/%y"
#define QD_TIME_FMT_MMDDYYYY 4        // "%m%d%Y"
#define QD_TIME_FMT_MMDDHHMMSS 5      // "%m%d%H%M%S"
#define QD_TIME_FMT_YYMMDD 6          // "%y%m%d"
#define QD_TIME_FMT_YYMMDDHHMMSS 7    // "%y%m%d%H%M%S"
#define QD_TIME_FMT_YYYYMMDDHHMMSS 8  // "%Y%m%d%H%M%S"
#define QD_TIME_FMT_YYYYMMDD 9        // "%Y%m%d"
#define QD_TIME_FMT_DDMMYYYY 10       // "%d%m%Y"
#define QD_TIME_FMT_HHMMSS 11         // "%H%M%S"
#define QD_TIME_FMT_HH_MM_SS 12       // "%H:%M:%S"
#define QD_TIME_FMT_DD_MM_YYYY 13     // "%d/%m/%Y"
#define QD_TIME_FMT_ASCTIME 14        // "%a %b %d %H:%M:%S %Y\n"
#define QD_TIME_FMT_SYSLOG 15         // "%b %d %H:%M:%S"

// Size the out buffer of QD_TimeNowStr and its siblings must have.
#define QD_TIME_STR_SIZE 30

// Parser flags.
#define QD_TIMEPARSE_RANGES 0x1u  // check field ranges (and day against month)
#define QD_TIMEPARSE_MDAYS 0x2u   // check the day against the month's length only

// ---- Records ---------------------------------------------------------------------------

// Mode 0 local time, 1 UTC, else 22 (record untouched). Milliseconds become nanoseconds.
QD_STATUS QD_DateTimeNow(QD_DATETIME* out, int mode);
void QD_DateTimeFromTm(QD_DATETIME* out, const struct tm* tm);
// Inverse of QD_DateTimeFromTm; tm_yday and tm_isdst are set to 0 and -1 (not known).
void QD_DateTimeToTm(struct tm* out, const QD_DATETIME* record);
void QD_DateTimeFromSystemTime(QD_DATETIME* out, const QD_SYSTEMTIME* st);
// Difference of the first differing field of year, month, day, hour, minute, second,
// nanoseconds (weekday not compared); 0 when equal.
int QD_DateTimeCompare(const QD_DATETIME* a, const QD_DATETIME* b);
// 1 when every field (weekday included) is equal.
int QD_DateTimeEqual(const QD_DATETIME* a, const QD_DATETIME* b);
// 1 for a leap year, given as years since 1900.
int QD_IsLeapYear(int yearsSince1900);

// ---- Conversions of 64-bit calendar time -----------------------------------------------

// Mode 0 local time (TZ refreshed first), any other mode UTC; returns out, or null when the
// time cannot be converted.
struct tm* QD_TimeToTm(struct tm* out, int64_t time, int mode);
struct tm* QD_LocalTime(int64_t time, struct tm* out);
struct tm* QD_GmTime(int64_t time, struct tm* out);
// Mode 0 local, 1 UTC, else 22; 75 (QD_EOVERFLOW) when the time cannot be converted; else 0.
QD_STATUS QD_TimeToTmEx(int64_t time, struct tm* out, int mode);

// ---- Formatting ------------------------------------------------------------------------

// The strftime format of a numbered format ("" for an unknown number).
const char* QD_TimeFormatString(QD_TIME_FORMAT number);
// Current time (mode 0 local, 1 UTC) with strftime: 1 on success (also for size 0 or an
// empty format); 0 with an empty out when strftime produced nothing; 0 with out untouched
// for another mode.
int QD_TimeFormatNow(char* out, size_t size, int mode, const char* format);
// Current time in a numbered format into out (QD_TIME_STR_SIZE bytes); 0 for an unknown
// number (out emptied), else as QD_TimeFormatNow.
int QD_TimeNowStr(char* out, QD_TIME_FORMAT number);
int QD_TimeNowStrUtc(char* out, QD_TIME_FORMAT number);
int QD_TimeNowStrEx(char* out, QD_TIME_FORMAT number, int utc);
// strftime of tm, or of the current local time when tm is null; empty out when strftime
// fails; null for size 0; else out.
char* QD_TimeFormat(char* out, size_t size, const char* format, const struct tm* tm);
// Today's local date "%m/%d/%y" / local time "%H:%M:%S" into 9 bytes; return out.
char* QD_StrDate(char* out);
char* QD_StrTime(char* out);

// ---- Parsing and arithmetic ------------------------------------------------------------

// Strict parser for %H %M %S %d %m %Y %y %% (fixed widths), literal characters and white
// space. Returns the characters consumed or -1. length > 0x7FFFFFFE: NUL-terminated text.
// Fields the format does not name keep the caller's values.
int QD_TimeParse(const char* text, size_t length, const char* format, struct tm* tm,
                 unsigned flags);
// QD_TimeParse without flags on a NUL-terminated text; the position after the parsed text,
// or null.
const char* QD_TimeParseText(const char* text, const char* format, struct tm* tm);
// Parses text in a numbered format (missing fields from the current local time), adds
// seconds (negative subtracts), writes the result in the same format; 1 on success, else 0.
int QD_TimeAddSeconds(const char* text, char* out, size_t outSize, QD_TIME_FORMAT number,
                      int64_t seconds);

#ifdef __cplusplus
}
#endif
