// Status codes: names, conversions and error sources.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "qd_status.h"

namespace {

// Each number is looked up with QD_ErrorName and compared as text. Numbers without a name of their
// own, such as 41, 300 or -1, must still give the string QD_ERROR_UNKNOWN rather than a null
// pointer.
TEST(QdStatus, Names) {
  const struct {
    QD_STATUS code;
    const char *name;
  } cases[] = {
      {0, "QD_SUCCESS"},          {1, "QD_EPERM"},           {22, "QD_EINVAL"},
      {104, "QD_ECONNRESET"},     {122, "QD_EDQUOT"},        {42, "QD_ENOMSG"},
      {59, "QD_EBFONT"},          {301, "QD_FINISHED"},      {302, "QD_ERROR_BUFFER_POSITION"},
      {307, "QD_EINTEGRITY"},     {401, "QD_ABANDONED"},     {402, "QD_ERROR_SHARING_VIOLATION"},
      {403, "QD_WSANOTINITIALISED"}, {500, "QD_EAI_GENERIC"}, {509, "QD_EAI_ADDRFAMILY"},
      {512, "QD_EAI_OVERFLOW"},   {1000, "QD_ERROR_GENERIC_SOCKET"},
      {1001, "QD_ERROR_GENERIC"},
      // Unnamed and unassigned values, other units' ranges.
      {41, "QD_ERROR_UNKNOWN"},   {58, "QD_ERROR_UNKNOWN"},  {123, "QD_ERROR_UNKNOWN"},
      {510, "QD_ERROR_UNKNOWN"},  {511, "QD_ERROR_UNKNOWN"}, {-1, "QD_ERROR_UNKNOWN"},
      {1401, "QD_ERROR_UNKNOWN"}, {-101, "QD_ERROR_UNKNOWN"}, {300, "QD_ERROR_UNKNOWN"},
  };
  for (const auto &c : cases) EXPECT_STREQ(QD_ErrorName(c.code), c.name) << c.code;
}

TEST(QdStatus, NamesFollowTheLinuxErrnoTable) {
  // The names of group 1 are the Linux errno names with the prefix.
  const struct {
    int err;
    const char *name;
  } cases[] = {{ENOENT, "QD_ENOENT"}, {EDEADLK, "QD_EDEADLK"}, {ENOSYS, "QD_ENOSYS"},
               {EILSEQ, "QD_EILSEQ"}, {EOPNOTSUPP, "QD_EOPNOTSUPP"},
               {ETIMEDOUT, "QD_ETIMEDOUT"}, {EALREADY, "QD_EALREADY"}, {EDQUOT, "QD_EDQUOT"}};
  // The constants come from the platform's errno.h and go through QD_ErrorFromErrno before they
  // are named, so both steps must agree on the numbering. On Linux ENOSYS is 38, it stays 38, and
  // 38 must be named QD_ENOSYS.
  for (const auto &c : cases) EXPECT_STREQ(QD_ErrorName(QD_ErrorFromErrno(c.err)), c.name);
}

// Several Win32 codes fold onto one status: 2, 3 and 206 become 2. Code 32 keeps a status apart,
// 402, instead of joining the 13 group. Code 10054 is not found here although the Winsock
// conversion turns it into 104, so a caller must pick the function by where the code came from.
TEST(QdStatus, FromWin32) {
  const struct {
    uint32_t win32;
    QD_STATUS status;
  } cases[] = {
      {0, 0},      {1, 22},     {12, 22},    {13, 22},   {87, 22},    {131, 22},
      {2, 2},      {3, 2},      {206, 2},    {4, 24},    {5, 13},     {19, 13},
      {31, 13},    {33, 13},    {36, 13},    {167, 13},  {6, 9},      {130, 9},
      {7, 12},     {9, 12},     {1816, 12},  {10, 7},    {11, 8},     {188, 8},
      {202, 8},    {17, 18},    {32, 402},   {80, 17},   {183, 17},   {89, 11},
      {215, 11},   {104, 4},    {109, 32},   {112, 28},  {121, 110},  {258, 110},
      {1460, 110}, {122, 105},  {128, 10},   {129, 10},  {145, 39},   {998, 14},
      // Not in the table.
      {14, 1001},  {37, 1001},  {187, 1001}, {203, 1001}, {10054, 1001}, {0xFFFFFFFFu, 1001},
  };
  for (const auto &c : cases) EXPECT_EQ(QD_ErrorFromWin32(c.win32), c.status) << c.win32;
}

// Two fallbacks must stay distinct: 1000 for listed socket codes without a closer status, such as
// 10067 or 11001, and 1001 for codes not listed. 10110 and 10111 check a gap inside the table,
// between the listed 10109 and 10112.
TEST(QdStatus, FromWinsock) {
  const struct {
    int32_t wsa;
    QD_STATUS status;
  } cases[] = {
      {0, 0},         {10004, 4},     {10009, 9},     {10013, 13},    {10014, 14},
      {10022, 22},    {10024, 24},    {10035, 11},    {10036, 115},   {10037, 114},
      {10062, 40},    {10063, 36},    {10064, 112},   {10065, 113},   {10066, 39},
      {10067, 1000},  {10068, 87},    {10069, 122},   {10070, 116},   {10071, 66},
      {10093, 403},   {10101, 1000},  {10105, 1000},  {10109, 1000},  {10112, 1000},
      {11001, 1000},  {11002, 1000},  {11003, 1000},  {11004, 1000},
      // Not in the table, or above it.
      {10110, 1001},  {10111, 1001},  {10113, 1001},  {10072, 1001},  {10092, 1001},
      {10100, 1001},  {10003, 1001},  {11000, 1001},  {11005, 1001},  {20000, 1001},
      {1, 1001},      {-1, 1001},
  };
  for (const auto &c : cases) EXPECT_EQ(QD_ErrorFromWinsock(c.wsa), c.status) << c.wsa;
  // 10038 to 10061 run parallel to the errno numbers 88 to 111.
  for (int32_t i = 0; i <= 23; ++i) EXPECT_EQ(QD_ErrorFromWinsock(10038 + i), 88 + i) << i;
}

// The sampled CRT numbers equal the status up to 34 and then drift apart: 36 becomes 35, 38
// becomes 36 and 42 becomes 84. Gaps such as 15 or 35 must give 1001 and not the number itself.
TEST(QdStatus, FromCrtErrno) {
  const struct {
    int crt;
    QD_STATUS status;
  } cases[] = {{0, 0},     {14, 14},     {16, 16},   {25, 25},   {27, 27},  {34, 34},
               {36, 35},   {38, 36},     {39, 37},   {40, 38},   {41, 39},  {42, 84},
               {15, 1001}, {26, 1001},   {35, 1001}, {37, 1001}, {43, 1001}, {-1, 1001}};
  for (const auto &c : cases) EXPECT_EQ(QD_ErrorFromCrtErrno(c.crt), c.status) << c.crt;
}

// The number is kept from 0 up to 122, the last one accepted; 123 and above become 1001. A negated
// errno is not turned positive, so -5 is also 1001.
TEST(QdStatus, FromErrno) {
  EXPECT_EQ(QD_ErrorFromErrno(ENOSYS), 38);
  EXPECT_EQ(QD_ErrorFromErrno(0), 0);
  EXPECT_EQ(QD_ErrorFromErrno(1), 1);
  EXPECT_EQ(QD_ErrorFromErrno(122), 122);
  EXPECT_EQ(QD_ErrorFromErrno(123), 1001);
  EXPECT_EQ(QD_ErrorFromErrno(125), 1001);
  EXPECT_EQ(QD_ErrorFromErrno(-5), 1001);
}

TEST(QdStatus, SystemText) {
  char buf[128];
  EXPECT_EQ(QD_ErrorSystemText(ENOENT, buf, sizeof buf), 0);
  // Comparing with strerror keeps the test independent of the wording and language of the C
  // library.
  EXPECT_STREQ(buf, strerror(ENOENT));
  // Five bytes leave room for four characters and the NUL. A cut text still counts as success, so
  // the caller gets no sign that it was shortened.
  char small[5];
  EXPECT_EQ(QD_ErrorSystemText(ENOENT, small, sizeof small), 0);
  EXPECT_EQ(std::string(small), std::string(strerror(ENOENT)).substr(0, 4));
  EXPECT_EQ(QD_ErrorSystemText(ENOENT, nullptr, 10), QD_EINVAL);
}

// Stand-alone error source for QD_ErrorSourceSet2. Either output may be null and is then skipped.
// The size check comes first, so a value buffer that is not 4 bytes leaves both outputs unwritten.
QD_STATUS Reader(void *value, uint32_t valuesize, char *text, uint32_t textsize) {
  if (value != nullptr && valuesize != 4) return QD_EINVAL;
  if (value != nullptr) *static_cast<int32_t *>(value) = 10054;
  if (text != nullptr && textsize > 0) snprintf(text, textsize, "%s", "conexao reiniciada");
  return 0;
}

// The installed reader is kept between calls, so the test clears source 2 before its first query
// and again at the end; otherwise a later query would still reach Reader.
TEST(QdStatus, ErrorSources) {
  // The 77 and the text are markers: a refused call must leave both as they are, which the checks
  // after QD_ENOSYS and QD_EINVAL rely on.
  int32_t value = 77;
  char text[64] = "untouched";
  // Source 2 without a reader: 38 and nothing written.
  QD_ErrorSourceSet2(nullptr);
  EXPECT_EQ(QD_ErrorSourceGet(2, &value, 4, text, sizeof text), QD_ENOSYS);
  EXPECT_EQ(value, 77);
  EXPECT_STREQ(text, "untouched");
  QD_ErrorSourceSet3(nullptr);
  EXPECT_EQ(QD_ErrorSourceGet(3, &value, 4, text, sizeof text), QD_ENOSYS);
  EXPECT_EQ(QD_ErrorSourceGet(4, &value, 4, text, sizeof text), QD_ENOSYS);
  EXPECT_EQ(QD_ErrorSourceGet(-1, &value, 4, text, sizeof text), QD_ENOSYS);

  // Source 0 with a value buffer of size 8: 22 before anything is written.
  int64_t wide = 5;
  errno = EACCES;
  EXPECT_EQ(QD_ErrorSourceGet(0, &wide, 8, text, sizeof text), QD_EINVAL);
  EXPECT_EQ(wide, 5);
  EXPECT_STREQ(text, "untouched");

  // Sources 0 and 1 report errno of the calling thread, and leave it as it was.
  errno = EACCES;
  EXPECT_EQ(QD_ErrorSourceGet(0, &value, 4, text, sizeof text), 0);
  EXPECT_EQ(value, EACCES);
  EXPECT_STREQ(text, strerror(EACCES));
  EXPECT_EQ(errno, EACCES);
  // errno is set again right before the call because the calls and checks in between may change
  // it.
  errno = ENOENT;
  EXPECT_EQ(QD_ErrorSourceGet(1, &value, 4, text, sizeof text), 0);
  EXPECT_EQ(value, ENOENT);
  EXPECT_STREQ(text, strerror(ENOENT));
  errno = ENOENT;
  // With no value buffer the size 0 is accepted; the rule that the size must be 4 applies once a
  // value pointer is given.
  EXPECT_EQ(QD_ErrorSourceGet(0, nullptr, 0, nullptr, 0), 0);

  // An installed reader answers; removing it brings back 38.
  QD_ErrorSourceSet2(Reader);
  EXPECT_EQ(QD_ErrorSourceGet(2, &value, 4, text, sizeof text), 0);
  EXPECT_EQ(value, 10054);
  EXPECT_STREQ(text, "conexao reiniciada");
  QD_ErrorSourceSet2(nullptr);
  EXPECT_EQ(QD_ErrorSourceGet(2, &value, 4, text, sizeof text), QD_ENOSYS);
}

}  // namespace
