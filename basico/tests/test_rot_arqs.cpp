// Tests of the audit trail writer, driven by a fake clock: file names, record layout, the
// re-open interval, the switch, the change of day, flushes, whole records from many threads,
// and the source text of audit records.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "identidade_modulo.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "qd_inifile.h"
#include "rot_arqs.h"
#include "tracebasico.h"

using namespace basico_test;

namespace {

using morvo_test::LocalEpoch;

const char kIni[] = "/morvo/./config/audit.ini";

// One record as read back: the time as HH:MM:SS, the type byte as a number and the payload already
// unscrambled.
struct Record {
  std::string time;
  uint8_t type;
  std::string payload;
};

// Splits an audit file into records; false when the file does not end on a record boundary.
bool Parse(const std::string &bytes, std::vector<Record> *records) {
  size_t pos = 0;
  while (pos + 2 <= bytes.size()) {
    // The length is two bytes, low byte first, and does not count itself. It covers 8 bytes of
    // time, 1 of type and the payload, so less than 9 is invalid. A payload of "AB" gives 11, and
    // the next record starts 13 bytes on.
    size_t rest = static_cast<uint8_t>(bytes[pos]) | (static_cast<uint8_t>(bytes[pos + 1]) << 8);
    if (rest < 9 || pos + 2 + rest > bytes.size()) return false;
    Record r;
    r.time = bytes.substr(pos + 2, 8);
    r.type = static_cast<uint8_t>(bytes[pos + 10]);
    r.payload = bytes.substr(pos + 11, rest - 9);
    // Works in place and needs the time of the same record, so the time must be cut out first.
    DesembaralhaRegistroAudit(r.payload.data(), static_cast<uint32_t>(r.payload.size()),
                              r.time.c_str());
    records->push_back(r);
    pos += 2 + rest;
  }
  // A single byte left over ends the loop too, and shows here as a broken file.
  return pos == bytes.size();
}

// The directory, clock and day are static because the writer's open file, settings and retry
// interval outlast a single test. The fake clock drives file names, intervals and flushes, so no
// test waits.
class AuditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ScratchRoot();
    MakeDir(*root_ / "config");
    clock_ = new morvo_test::FakeClock(0);
    DefineNumeroModulo(265);
  }
  static void TearDownTestSuite() {
    // The audit file is closed while the clock and the directory it uses still exist.
    FechaAudit();
    delete clock_;
    delete root_;
  }
  // The day moves by two because the midnight test also writes on the day after its own. Closing
  // comes last, so the next write opens a file under the settings just made, free of any waiting
  // interval left by the previous test.
  void SetUp() override {
    // Every test starts on a day of its own, with a closed file and the default settings.
    day_ += 2;
    // The writer keeps the directory it last used when the setting goes: set it every time.
    Set("Geral", "DiretorioAudit", (*root_ / "audit").c_str());
    Set("Geral", "EstadoPadraoAudit", nullptr);
    Set("ControleAudit", "265", nullptr);
    FechaAudit();
  }
  static void Set(const char *section, const char *key, const char *value) {
    QD_InifileWriteString(section, key, value, kIni);
  }
  // Local time on this test's day (in March, to keep clear of the year's end).
  int64_t At(int hour, int minute, int second) {
    return LocalEpoch(2026, 3, day_, hour, minute, second);
  }
  // Month, day, hour and minute of the opening, with the module number as extension: day 4 at
  // 10:10 gives audit/03041010.265. Seconds are not in the name.
  std::string FileAt(int hour, int minute) {
    char name[32];
    snprintf(name, sizeof name, "audit/03%02d%02d%02d.265", day_, hour, minute);
    return *root_ / name;
  }
  static QD_STATUS Write(uint8_t type, const std::string &data) {
    return GravaRegistroAudit(type, data.data(), static_cast<uint32_t>(data.size()), nullptr, 0,
                              nullptr);
  }

  static ScratchRoot *root_;
  static morvo_test::FakeClock *clock_;
  static int day_;
};
ScratchRoot *AuditTest::root_ = nullptr;
morvo_test::FakeClock *AuditTest::clock_ = nullptr;
int AuditTest::day_ = 0;

TEST_F(AuditTest, FileNameAndRecordBytes) {
  clock_->Set(LocalEpoch(2026, 12, 31, 14, 5, 0));
  ASSERT_EQ(Write('x', "AB"), 0);
  // The length 0x0b is 11: 8 for the time, 1 for the type, 2 for the data. Its zero byte would end
  // a C string, hence the explicit size of 2. The last two bytes are "AB" scrambled with the time.
  const std::string expected = std::string("\x0b\x00", 2) + "14:05:00" + "x" + "\x2c\x45";
  EXPECT_EQ(ReadBytes(*root_ / "audit/12311405.265"), expected);
  FechaAudit();
}

TEST_F(AuditTest, ReopenOnlyEvery300SecondsAfterAFailure) {
  // A plain file stands where the path needs a directory, so every opening fails the same way.
  ASSERT_TRUE(WriteBytes(*root_ / "afile", "x"));
  const std::string bad = *root_ / "afile/audit";  // cannot become a directory
  Set("Geral", "DiretorioAudit", bad.c_str());
  clock_->Set(At(10, 0, 0));
  QD_STATUS first = Write('x', "1");
  EXPECT_NE(first, 0);
  // The first failure must differ from QD_ETIMEDOUT, which is how a write refused during the
  // interval is told from a real attempt.
  EXPECT_NE(first, QD_ETIMEDOUT);
  clock_->Set(At(10, 0, 1));
  EXPECT_EQ(Write('x', "2"), QD_ETIMEDOUT);
  clock_->Set(At(10, 4, 59));
  EXPECT_EQ(Write('x', "3"), QD_ETIMEDOUT);
  clock_->Set(At(10, 5, 0));  // 300 s: a new attempt
  EXPECT_EQ(Write('x', "4"), first);
  Set("Geral", "DiretorioAudit", (*root_ / "audit").c_str());
  // Correcting the directory does not shorten the wait: the last attempt was at 10:05:00, so
  // 10:09:59 is 299 seconds and still too early.
  clock_->Set(At(10, 9, 59));
  EXPECT_EQ(Write('x', "5"), QD_ETIMEDOUT);
  clock_->Set(At(10, 10, 0));
  EXPECT_EQ(Write('x', "6"), 0);
  std::vector<Record> records;
  ASSERT_TRUE(Parse(ReadBytes(FileAt(10, 10)), &records));
  ASSERT_EQ(records.size(), 1u);
  // Records refused during the wait are lost, not kept for later: the file holds only "6".
  EXPECT_EQ(records[0].payload, "6");
}

TEST_F(AuditTest, SwitchedOffByDefaultCreatesNothing) {
  Set("Geral", "EstadoPadraoAudit", "0");
  clock_->Set(At(9, 0, 0));
  // Reading the switch counts as an attempt: QD_EACCES when it is read, QD_ETIMEDOUT for the next
  // 300 seconds. The write at 9:05 reads it again.
  EXPECT_EQ(Write('x', "a"), QD_EACCES);
  clock_->Set(At(9, 1, 0));
  EXPECT_EQ(Write('x', "b"), QD_ETIMEDOUT);
  clock_->Set(At(9, 5, 0));
  EXPECT_EQ(Write('x', "c"), QD_EACCES);
  EXPECT_FALSE(Exists(FileAt(9, 0)));
  EXPECT_FALSE(Exists(FileAt(9, 5)));
  // The module's own entry wins over the default.
  Set("ControleAudit", "265", "1");
  clock_->Set(At(9, 10, 0));
  EXPECT_EQ(Write('x', "d"), 0);
  EXPECT_TRUE(Exists(FileAt(9, 10)));
}

TEST_F(AuditTest, SwitchReadAgainEvery1000Records) {
  clock_->Set(At(11, 0, 0));
  ASSERT_EQ(Write('x', "r"), 0);
  Set("ControleAudit", "265", "0");
  // The first write and these 998 make 999 records accepted with the switch already off, as the
  // setting is not looked at in between.
  for (int i = 2; i < 1000; ++i) ASSERT_EQ(Write('x', "r"), 0) << i;
  EXPECT_EQ(Write('x', "r"), QD_EACCES);  // the 1000th record reads the switch
  // The refusal closed the trail and began a new interval, so this write does not even read the
  // switch.
  EXPECT_EQ(Write('x', "r"), QD_ETIMEDOUT);
  std::vector<Record> records;
  ASSERT_TRUE(Parse(ReadBytes(FileAt(11, 0)), &records));
  EXPECT_EQ(records.size(), 999u);
}

TEST_F(AuditTest, NewFileAfterMidnight) {
  clock_->Set(At(23, 59, 59));
  ASSERT_EQ(Write('x', "before"), 0);
  // Six seconds later but on another date: the change of day alone makes the writer open a new
  // file, without a close.
  clock_->Set(LocalEpoch(2026, 3, day_ + 1, 0, 0, 5));
  ASSERT_EQ(Write('x', "after"), 0);
  std::vector<Record> before, after;
  ASSERT_TRUE(Parse(ReadBytes(FileAt(23, 59)), &before));
  char name[32];
  snprintf(name, sizeof name, "audit/03%02d0000.265", day_ + 1);
  ASSERT_TRUE(Parse(ReadBytes(*root_ / name), &after));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].payload, "after");
  EXPECT_EQ(after[0].time, "00:00:05");
}

TEST_F(AuditTest, FlushedAtMostEveryTenSeconds) {
  clock_->Set(At(12, 0, 0));
  // Starts the count of flushes from zero; the first write of the file then flushes at once.
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  ASSERT_EQ(Write('x', "1"), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 1u);
  for (int s = 1; s <= 9; ++s) {
    clock_->Set(At(12, 0, s));
    ASSERT_EQ(Write('x', "n"), 0);
  }
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 1u);
  clock_->Set(At(12, 0, 10));
  ASSERT_EQ(Write('x', "n"), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 2u);
  // Five seconds before the last flush. A clock set back flushes right away; otherwise flushes
  // would stop until the clock caught up again.
  clock_->Set(At(12, 0, 5));  // the clock went back
  ASSERT_EQ(Write('x', "n"), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 3u);
}

TEST_F(AuditTest, ThreadsLeaveOnlyWholeRecords) {
  // The clock stands still, so all 8000 records go to one file and no change of name hides a
  // mixed-up write.
  clock_->Set(At(13, 0, 0));
  constexpr int kThreads = 8, kRecords = 1000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRecords; ++i) {
        std::string data = "thread " + std::to_string(t) + " record " + std::to_string(i) +
                           std::string(static_cast<size_t>(i % 50), '.');
        // Failures are only counted here and checked after the join.
        if (Write('x', data) != 0) ++failures;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<Record> records;
  ASSERT_TRUE(Parse(ReadBytes(FileAt(13, 0)), &records));
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
  std::map<int, int> next;  // per thread, records arrive in the order each thread wrote them
  for (const Record &r : records) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(r.payload.c_str(), "thread %d record %d", &t, &i), 2) << r.payload;
    EXPECT_EQ(i, next[t]++);
    // sscanf does not look at the dots at the end; the length check catches a payload that was cut
    // or joined to another.
    EXPECT_EQ(r.payload.size(), ("thread " + std::to_string(t) + " record " + std::to_string(i))
                                        .size() +
                                    static_cast<size_t>(i % 50));
  }
}

TEST_F(AuditTest, ChannelRecordsAreMaskedAndCarryTheirSource) {
  clock_->Set(At(14, 0, 0));
  // The card number keeps its first 6 and last 4 digits. Of the 19 digits after "=", the first 7
  // and last 6 stay and the 6 between are starred. The text around the track is unchanged.
  const std::string track = "PDVMSG0001;4111111111111111=2512101000012345678?FIM";
  EXPECT_EQ(TraceGravaAudit('2', track.data(), static_cast<uint32_t>(track.size()), nullptr, 0,
                            "", "recebe_pdv", "interpdv", 10),
            0);
  EXPECT_EQ(TraceGravaAuditTexto(0, "texto", "CAT", "Funcao", "fonte.c", 12), 0);
  EXPECT_EQ(TraceGravaAuditFormatado("CAT", "F", "f.c", 1, 'F', "%s-%d", "v", 7), 0);
  std::string longo(600, 'z');
  // The formatted text is cut at 512 characters; the record is still written and the result is 0.
  EXPECT_EQ(TraceGravaAuditSimples('S', "%s", longo.c_str()), 0);
  // A region given by the caller hides bytes 0 to 2, turning "secret" into "***ret" with the
  // length unchanged.
  const RegiaoMascara region = {0, 3};
  EXPECT_EQ(TraceGravaAudit('x', "secret", 6, &region, 1, "", "f", "g", 1), 0);
  std::vector<Record> records;
  ASSERT_TRUE(Parse(ReadBytes(FileAt(14, 0)), &records));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].type, '2');
  EXPECT_EQ(records[0].payload, "PDVMSG0001;411111******1111=2512101******345678?FIM");
  EXPECT_EQ(records[1].type, 0);
  EXPECT_EQ(records[1].payload, "texto @c:CAT,s:fonte.c,f:Funcao,l:12");
  EXPECT_EQ(records[2].payload, "v-7");
  EXPECT_EQ(records[3].payload, std::string(512, 'z'));
  EXPECT_EQ(records[4].payload, "***ret");
}

TEST_F(AuditTest, OpenedAtStartUpAndAfterEveryClose) {
  clock_->Set(At(15, 30, 0));
  // Opening creates the file before any record is written.
  ASSERT_EQ(AbreAuditPadrao(), 0);
  EXPECT_TRUE(Exists(FileAt(15, 30)));
  clock_->Set(At(15, 31, 0));
  ASSERT_EQ(FechaAudit(), 0);
  ASSERT_EQ(Write('x', "x"), 0);  // a deliberate close is not a failed attempt
  EXPECT_TRUE(Exists(FileAt(15, 31)));
  DefineNumeroModulo(1000);
  EXPECT_EQ(AbreAuditPadrao(), QD_EINVAL);
  // The number belongs to the process and the suite sets it only once, so it is put back for the
  // tests that follow.
  DefineNumeroModulo(265);
}

TEST(AuditHelpers, FieldsAndTimes) {
  char field[8];
  FormataNumeroZeros(42, field, 5);
  // The field is compared by its width, so the check does not rely on a terminator.
  EXPECT_EQ(std::string(field, 5), "00042");
  FormataNumeroZeros(0, field, 3);
  EXPECT_EQ(std::string(field, 3), "000");
  EXPECT_EQ(ContaZerosEsquerda("00120", 5), 2u);
  // A field made up wholly of zeros, or of blanks below, counts its full width.
  EXPECT_EQ(ContaZerosEsquerda("0000", 4), 4u);
  EXPECT_EQ(ContaBrancosDireita("ab  ", 4), 2u);
  EXPECT_EQ(ContaBrancosDireita("    ", 4), 4u);
  morvo_test::FakeClock clock(LocalEpoch(2026, 7, 4, 9, 8, 7));
  char text[8];
  ObtemDataAtual(text);
  EXPECT_STREQ(text, "0704");
  ObtemHoraAtual(text);
  EXPECT_STREQ(text, "090807");
}

TEST(SourceText, OnlyWhatDiffersFromThePreviousFrame) {
  QD_TRACEMSG_SRC frames[4];
  QD_TraceFrameInit(&frames[0], "A", "fn1", "f1.c", 1);
  QD_TraceFrameInit(&frames[1], "A", "fn2", "f1.c", 2);
  QD_TraceFrameInit(&frames[2], "", "fn2", "f1.c", 2);
  QD_TraceFrameInit(&frames[3], "B", "fn3", "f2.c", 0);
  for (int i = 0; i < 3; ++i) frames[i].hdr.next = &frames[i + 1].hdr;
  frames[3].hdr.next = nullptr;
  char text[128];
  MontaTextoOrigemTrace(text, sizeof text, &frames[0].hdr);
  EXPECT_STREQ(text, "@c:A,s:f1.c,f:fn1,l:1,f:fn2,l:2,c:B,s:f2.c,f:fn3");
  // The text up to "f1.c" is 11 characters and fills the buffer with its terminator; the next
  // field does not fit and is dropped whole.
  char small[12];
  MontaTextoOrigemTrace(small, sizeof small, &frames[0].hdr);
  EXPECT_STREQ(small, "@c:A,s:f1.c");
  EXPECT_EQ(MontaTextoOrigemTrace(text, sizeof text, nullptr), 0u);
  EXPECT_STREQ(text, "");
}

}  // namespace
