/*
 * Exercises the cached ini back end, partly through the public calls and partly through the
 * cache's own functions. The tests observe it from outside: ListOf and QD_InifileCacheCount tell
 * where a file sits in the cache, ReadFile shows what has reached the disk, and the fault layer's
 * counters tell how many renames or opens took place. A child process plays the foreign writer.
 * Options and cached files outlive a single test, so the fixture resets the cache before and after
 * each one.
 */
#include "qd_inifile_radixtree.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "inifile_test_util.h"
#include "plat_fault.h"

namespace {

using ini_test::Get;
using ini_test::ReadFile;
using ini_test::WriteFile;

// Starts the cache, gives each test its own directory and removes leftover state on both sides of
// the test.
class QdInifileCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(QD_InifileCacheStartup(), 0);
    ini_test::ResetCache();
  }
  void TearDown() override {
    // Faults are cleared before the cache is reset, so a failure armed by a test cannot hit file
    // work done during the reset.
    PLAT_FaultClear(-1);
    ini_test::ResetCache();
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // Tells where the cache keeps a file. The start value -2 would show up if the call succeeded
  // without setting the list, so it stays distinct from the -9 for a failed lookup.
  int32_t ListOf(const std::string& path) {
    int32_t list = -2;
    return QD_InifileCacheListOf(path.c_str(), &list) == 0 ? list : -9;  // -9: not cached
  }
  // A file with two keys.
  std::string MakeFile(const std::string& name) {
    std::string path = Path(name);
    // A non-fatal check, because the fatal form works only in functions that return void.
    EXPECT_TRUE(WriteFile(path, "[S]\r\na=1\r\nb=2\r\n"));
    return path;
  }

  ini_test::ScratchDir dir_;
};

TEST_F(QdInifileCache, ConfigureAcceptsOnlyItsOptionsAndValues) {
  // The public entry takes 1, 2 and 255; the back end also the identity switches 3 and 4.
  struct Case {
    int32_t option;
    int32_t value;
    QD_STATUS expected;
    QD_STATUS expectedByBackEnd;
  } cases[] = {{1, 1, 0, 0},          {1, 2, 0, 0},          {2, 1, 0, 0},
               {2, 2, 0, 0},          {3, 1, QD_EINVAL, QD_EINVAL}, {1, 3, QD_EINVAL, QD_EINVAL},
               {2, 0, QD_EINVAL, QD_EINVAL}, {0, 1, QD_EINVAL, QD_EINVAL}, {2, 255, 0, 0},
               {1, 255, 0, 0},        {2, 3, QD_EINVAL, 0},  {2, 4, QD_EINVAL, 0}};
  // Each row goes through both entries. They disagree on the last two rows alone, where the public
  // call refuses values 3 and 4 for option 2 and the back end takes them.
  for (const Case& c : cases) {
    EXPECT_EQ(QD_InifileConfigure(c.option, c.value), c.expected) << c.option << "," << c.value;
    EXPECT_EQ(QD_InifileCacheConfigure("", c.option, c.value), c.expectedByBackEnd);
  }
  // A refused value leaves the setting as it was.
  ASSERT_EQ(QD_InifileConfigure(1, 2), 0);
  EXPECT_EQ(QD_InifileConfigure(1, 7), QD_EINVAL);
  // Discarding is refused in write-through mode, as DeferredWritesWaitForAFlush shows, so success
  // here means that the deferred mode set above survived the refused 7.
  EXPECT_EQ(QD_InifileCacheFlushEx(Path("x.ini").c_str(), QD_INIFILE_FLUSH_DISCARD), 0);
}

// What counts is how a file's keys were used, not how often the file was read. A second read of
// the same key makes the file hot.
TEST_F(QdInifileCache, ReleaseChoosesTheListByUse) {
  std::string twice = MakeFile("twice.ini");
  EXPECT_EQ(Get("S", "a", twice), "1");
  EXPECT_EQ(ListOf(twice), QD_INIFILE_LIST_WARM);
  EXPECT_EQ(Get("S", "a", twice), "1");
  EXPECT_EQ(ListOf(twice), QD_INIFILE_LIST_HOT);

  // Two reads again, but of two different keys, so neither was read twice and the file stays warm.
  std::string each = MakeFile("each.ini");
  EXPECT_EQ(Get("S", "a", each), "1");
  EXPECT_EQ(Get("S", "b", each), "2");
  EXPECT_EQ(ListOf(each), QD_INIFILE_LIST_WARM);

  // A lookup that finds nothing does not count as use, and the file goes to the cold list.
  std::string misses = MakeFile("misses.ini");
  EXPECT_EQ(Get("S", "zz", misses), "<default>");
  EXPECT_EQ(ListOf(misses), QD_INIFILE_LIST_COLD);

  // In deferred mode the write stays in memory, which moves the file to the list of changed files
  // whatever its earlier use.
  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), 0);
  EXPECT_NE(QD_InifileWriteString("S", "a", "9", each.c_str()), 0);
  EXPECT_EQ(ListOf(each), QD_INIFILE_LIST_CHANGED);
  EXPECT_EQ(ListOf(Path("never.ini")), -9);
}

// The lists hold 8 hot, 4 warm and 2 cold files. A file pushed off one list goes to the next
// colder one, and off the cold list it leaves the cache. The test follows hot0 all the way down.
TEST_F(QdInifileCache, ListsHaveFixedLengths) {
  std::vector<std::string> hot;
  for (int i = 0; i < 9; ++i) {
    hot.push_back(MakeFile("hot" + std::to_string(i) + ".ini"));
    Get("S", "a", hot.back());
    Get("S", "a", hot.back());
    // The ninth file is left out of this check, because its second read is what moves hot0 away.
    if (i < 8) {
      EXPECT_EQ(ListOf(hot[0]), QD_INIFILE_LIST_HOT) << i;
    }
  }
  // The ninth hot file pushes the oldest one to the warm list.
  EXPECT_EQ(ListOf(hot[0]), QD_INIFILE_LIST_WARM);
  EXPECT_EQ(ListOf(hot[1]), QD_INIFILE_LIST_HOT);
  EXPECT_EQ(QD_InifileCacheCount(QD_INIFILE_LIST_HOT), 8u);

  // Four more warm files: the fifth on the list pushes the oldest (hot0) to the cold list.
  for (int i = 0; i < 4; ++i) {
    std::string warm = MakeFile("warm" + std::to_string(i) + ".ini");
    Get("S", "a", warm);
    EXPECT_EQ(ListOf(warm), QD_INIFILE_LIST_WARM);
  }
  EXPECT_EQ(ListOf(hot[0]), QD_INIFILE_LIST_COLD);
  EXPECT_EQ(QD_InifileCacheCount(QD_INIFILE_LIST_WARM), 4u);

  // Two cold files more: the third on the cold list frees the oldest.
  std::string cold0 = MakeFile("cold0.ini");
  Get("S", "none", cold0);
  // The cold list now holds hot0 and cold0 and is full, so nothing has been freed yet.
  EXPECT_EQ(ListOf(hot[0]), QD_INIFILE_LIST_COLD);
  std::string cold1 = MakeFile("cold1.ini");
  Get("S", "none", cold1);
  EXPECT_EQ(ListOf(hot[0]), -9);
  EXPECT_EQ(ListOf(cold0), QD_INIFILE_LIST_COLD);
  EXPECT_EQ(ListOf(cold1), QD_INIFILE_LIST_COLD);
  // 8 + 4 + 2 = 14, with -1 counting over the lists together. Fifteen files were read and hot0 was
  // freed.
  EXPECT_EQ(QD_InifileCacheCount(-1), 14u);
  // A freed file is simply loaded again.
  EXPECT_EQ(Get("S", "b", hot[0]), "2");
}

TEST_F(QdInifileCache, AFileRewrittenByAnotherProcessIsReloadedOnlyWithTheStampCheck) {
  std::string path = MakeFile("other.ini");
  EXPECT_EQ(Get("S", "a", path), "1");
  ASSERT_EQ(ini_test::RunChild({"write", path, "S", "a", "2"}), 0);
  EXPECT_EQ(Get("S", "a", path), "2");

  // With the check off the cache does not notice the new file and keeps answering 2. Switching it
  // back on is enough to get 3; no flush is needed.
  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_OFF), 0);
  ASSERT_EQ(ini_test::RunChild({"write", path, "S", "a", "3"}), 0);
  EXPECT_EQ(Get("S", "a", path), "2");
  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_ON), 0);
  EXPECT_EQ(Get("S", "a", path), "3");

  // A file that appears after it was read as missing is found with the check on.
  std::string late = Path("late.ini");
  // The default returned here must not stick: the absence of the file is checked again on the next
  // read, as its stamp is.
  EXPECT_EQ(Get("S", "a", late), "<default>");
  ASSERT_EQ(ini_test::RunChild({"write", late, "S", "a", "4"}), 0);
  EXPECT_EQ(Get("S", "a", late), "4");
}

TEST_F(QdInifileCache, DeferredWritesWaitForAFlush) {
  std::string path = Path("deferred.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\r\na=1\r\n"));
  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), 0);
  // Clearing resets the call counter, so renames made earlier in the process do not count. Each
  // rewrite of the file shows as one rename.
  PLAT_FaultClear(PLAT_FAULT_RENAME);
  EXPECT_NE(QD_InifileWriteString("S", "a", "2", path.c_str()), 0);
  EXPECT_NE(QD_InifileWriteString("S", "b", "3", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[S]\r\na=1\r\n");
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 0u);
  EXPECT_EQ(QD_InifileCacheFlushEx(path.c_str(), QD_INIFILE_FLUSH_WRITE), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);  // one rewrite for both
  EXPECT_EQ(ReadFile(path), "[S]\r\na=2\r\nb=3\r\n");
  EXPECT_EQ(QD_InifileCacheFlushEx(path.c_str(), 0), 0);  // nothing left: no rewrite
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);

  // Discarding drops the change; the next read sees the disk.
  EXPECT_NE(QD_InifileWriteString("S", "a", "4", path.c_str()), 0);
  // Readers in this process see the pending value although the disk still has 2.
  EXPECT_EQ(Get("S", "a", path), "4");
  EXPECT_EQ(QD_InifileCacheFlushEx(path.c_str(), QD_INIFILE_FLUSH_DISCARD), 0);
  EXPECT_EQ(ReadFile(path), "[S]\r\na=2\r\nb=3\r\n");
  EXPECT_EQ(Get("S", "a", path), "2");
  // The count is still 1, so the discard did not write anything, not even the old content.
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);

  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_WRITETHROUGH), 0);
  // With write-through there can be no pending change to drop, so asking for a discard is an
  // error. For a file that is not cached, a flush simply succeeds.
  EXPECT_EQ(QD_InifileCacheFlushEx(path.c_str(), QD_INIFILE_FLUSH_DISCARD), QD_EINVAL);
  EXPECT_EQ(QD_InifileCacheFlushEx(path.c_str(), 3), QD_EINVAL);
  EXPECT_EQ(QD_InifileCacheFlushEx(Path("uncached.ini").c_str(), 1), 0);
}

TEST_F(QdInifileCache, DeferredFileRecordHoldsOnlyItsOwnWrites) {
  std::string a = Path("a.ini");
  std::string b = Path("b.ini");
  ASSERT_TRUE(WriteFile(a, "[S]\r\nk=1\r\n"));
  ASSERT_TRUE(WriteFile(b, "[S]\r\nk=1\r\n"));
  // Differs from a.ini in case alone. The option record, the cached file and the flush must all
  // treat both spellings as one file.
  std::string upper = Path("A.INI");
  ASSERT_EQ(QD_InifileConfigurePath(a.c_str(), QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), 0);
  int32_t value = 0;
  EXPECT_EQ(QD_InifileGetOption(&value, upper.c_str(), QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(value, QD_INIFILE_DEFERRED);

  // Written under the upper-case name and flushed further down under the lower-case one, which
  // works only if both lead to the same cached file.
  EXPECT_NE(QD_InifileWriteString("S", "k", "2", upper.c_str()), 0);
  EXPECT_EQ(ReadFile(a), "[S]\r\nk=1\r\n");
  EXPECT_NE(QD_InifileWriteString("S", "k", "2", b.c_str()), 0);  // a sibling: written at once
  EXPECT_EQ(ReadFile(b), "[S]\r\nk=2\r\n");
  EXPECT_EQ(QD_InifileCacheFlush(a.c_str()), 0);
  EXPECT_EQ(ReadFile(a), "[S]\r\nk=2\r\n");

  EXPECT_NE(QD_InifileWriteString("S", "k", "3", a.c_str()), 0);
  EXPECT_EQ(QD_InifileFlushEx(upper.c_str(), QD_INIFILE_FLUSH_DISCARD), 0);
  EXPECT_EQ(ReadFile(a), "[S]\r\nk=2\r\n");
  EXPECT_EQ(Get("S", "k", a), "2");
  // b.ini has no record and is written through, so a discard is refused for it while a.ini accepts
  // one.
  EXPECT_EQ(QD_InifileFlushEx(b.c_str(), QD_INIFILE_FLUSH_DISCARD), QD_EINVAL);
  EXPECT_EQ(QD_InifileFlushEx(a.c_str(), 3), QD_EINVAL);

  // Back to the defaults: the record goes and the file is written through again.
  ASSERT_EQ(QD_InifileConfigurePath(a.c_str(), QD_INIFILE_OPT_WRITEMODE, 255), 0);
  EXPECT_EQ(QD_InifileGetOption(&value, a.c_str(), QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(value, QD_INIFILE_WRITETHROUGH);
  EXPECT_NE(QD_InifileWriteString("S", "k", "4", a.c_str()), 0);
  EXPECT_EQ(ReadFile(a), "[S]\r\nk=4\r\n");
}

TEST_F(QdInifileCache, APrefixRecordTurnsTheCheckOffAndAFileRecordBackOn) {
  std::string path = MakeFile("checked.ini");
  std::string other = MakeFile("other.ini");
  // The prefix ends inside the directory's name: records match by text, not by component.
  std::string prefix = dir_.path().substr(0, dir_.path().size() - 1);
  constexpr int32_t kPrefixCheck = QD_INIFILE_OPT_STAMPCHECK | QD_INIFILE_OPT_PREFIX;
  ASSERT_EQ(QD_InifileConfigurePath(prefix.c_str(), kPrefixCheck, QD_INIFILE_CHECK_OFF), 0);
  EXPECT_EQ(Get("S", "a", path), "1");
  EXPECT_EQ(Get("S", "a", other), "1");
  ASSERT_EQ(ini_test::RunChild({"write", path, "S", "a", "2"}), 0);
  ASSERT_EQ(ini_test::RunChild({"write", other, "S", "a", "2"}), 0);
  // Both files have changed on disk, but the prefix record keeps the check off and the cached
  // values stand.
  EXPECT_EQ(Get("S", "a", path), "1");
  EXPECT_EQ(Get("S", "a", other), "1");

  ASSERT_EQ(QD_InifileConfigurePath(path.c_str(), QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_ON),
            0);
  // The file's own record outranks the prefix record. The sibling has none and keeps the stale
  // value.
  EXPECT_EQ(Get("S", "a", path), "2");
  EXPECT_EQ(Get("S", "a", other), "1");
  int32_t value = 0;
  EXPECT_EQ(QD_InifileGetOption(&value, other.c_str(), QD_INIFILE_OPT_STAMPCHECK), 0);
  EXPECT_EQ(value, QD_INIFILE_CHECK_OFF);

  // 255 drops the file record (left at the defaults): the prefix record rules the file again.
  ASSERT_EQ(QD_InifileConfigurePath(path.c_str(), QD_INIFILE_OPT_STAMPCHECK, 255), 0);
  EXPECT_EQ(QD_InifileGetOption(&value, path.c_str(), QD_INIFILE_OPT_STAMPCHECK), 0);
  EXPECT_EQ(value, QD_INIFILE_CHECK_OFF);
  ASSERT_EQ(QD_InifileConfigurePath(prefix.c_str(), kPrefixCheck, 255), 0);
  EXPECT_EQ(QD_InifileGetOption(&value, path.c_str(), QD_INIFILE_OPT_STAMPCHECK), 0);
  EXPECT_EQ(value, QD_INIFILE_CHECK_ON);
  // With both records gone the default applies again, so the change made by the child long before
  // is picked up now.
  EXPECT_EQ(Get("S", "a", other), "2");
}

TEST_F(QdInifileCache, TheBackEndChoiceAndTheOptionChecks) {
  int32_t value = 0;
  EXPECT_EQ(QD_InifileGetOption(&value, nullptr, QD_INIFILE_OPT_BACKEND), 0);
  EXPECT_EQ(value, QD_INIFILE_BACKEND_CACHED);
  std::string path = Path("x.ini");
  struct Case {
    const char* path;
    int32_t option;
    int32_t value;
  } refused[] = {{path.c_str(), QD_INIFILE_OPT_BACKEND, 1}, {"", QD_INIFILE_OPT_BACKEND, 3},
                 {path.c_str(), 2, 3}, {path.c_str(), 1, 0}, {"", 2, 4}, {"", 9, 1}};
  // The rows cover a back end chosen for a single path, an unknown back end, values the public
  // call does not take, and an unknown option. The queries after the loop confirm that none of
  // them changed a setting.
  for (const Case& c : refused) {
    EXPECT_EQ(QD_InifileConfigurePath(c.path, c.option, c.value), QD_EINVAL) << c.option;
  }
  EXPECT_EQ(QD_InifileGetOption(&value, "", QD_INIFILE_OPT_BACKEND), 0);
  EXPECT_EQ(value, QD_INIFILE_BACKEND_CACHED);
  EXPECT_EQ(QD_InifileGetOption(&value, path.c_str(), QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(value, QD_INIFILE_WRITETHROUGH);
  EXPECT_EQ(QD_InifileGetOption(&value, path.c_str(), QD_INIFILE_OPT_STAMPCHECK), 0);
  EXPECT_EQ(value, QD_INIFILE_CHECK_ON);

  ASSERT_EQ(QD_InifileConfigurePath("", QD_INIFILE_OPT_BACKEND, QD_INIFILE_BACKEND_UNCACHED), 0);
  EXPECT_EQ(QD_InifileGetOption(&value, "", QD_INIFILE_OPT_BACKEND), 0);
  EXPECT_EQ(value, QD_INIFILE_BACKEND_UNCACHED);
  // The choice takes effect at once: the current back end is compared by address with the two
  // known tables.
  EXPECT_EQ(QD_InifileBackendCurrent(), &QD_InifileBackendUncached);
  ASSERT_EQ(QD_InifileConfigurePath(nullptr, QD_INIFILE_OPT_BACKEND, QD_INIFILE_BACKEND_CACHED),
            0);
  EXPECT_EQ(QD_InifileBackendCurrent(), &QD_InifileBackendCached);
}

TEST(QdInifileStamp, IdentitiesCountOnlyWhenBothStampsHaveOne) {
  QD_INIFILE_STAMP a;
  // Sets the stamp to a defined state first, so that b, copied from a, differs in nothing but the
  // fields changed below.
  QD_InifileStampMissing(&a);
  a.size = 10;
  a.identity = 5;
  a.identityPresent = 1;
  QD_INIFILE_STAMP b = a;
  b.identity = 6;
  EXPECT_EQ(QD_InifileStampEqual(&a, &b), 0);
  // With an identity on one side only, 5 against 6 no longer matters and the remaining fields
  // decide. The comparison is made in both directions because it must not depend on the argument
  // order.
  b.identityPresent = 0;
  EXPECT_EQ(QD_InifileStampEqual(&a, &b), 1);
  EXPECT_EQ(QD_InifileStampEqual(&b, &a), 1);
  // Leaving out the identity does not weaken the rest: 10 against 11 bytes is still a difference.
  b.size = 11;
  EXPECT_EQ(QD_InifileStampEqual(&a, &b), 0);
}

TEST_F(QdInifileCache, ClearWritesBackAndDropsEverything) {
  std::string one = Path("one.ini");
  std::string two = Path("two.ini");
  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), 0);
  EXPECT_NE(QD_InifileWriteString("S", "k", "1", one.c_str()), 0);
  EXPECT_NE(QD_InifileWriteString("S", "k", "2", two.c_str()), 0);
  std::string plain = MakeFile("plain.ini");
  Get("S", "a", plain);
  // plain.ini was read but not changed, so it is cached without being on this list.
  EXPECT_EQ(QD_InifileCacheCount(QD_INIFILE_LIST_CHANGED), 2u);
  // Neither write has created its file yet; both exist in the cache alone until the clear.
  EXPECT_EQ(ReadFile(one), "<missing>");
  EXPECT_EQ(QD_InifileCacheClear(), 0);
  EXPECT_EQ(ReadFile(one), "[S]\r\n  k=1\r\n");
  EXPECT_EQ(ReadFile(two), "[S]\r\n  k=2\r\n");
  EXPECT_EQ(QD_InifileCacheCount(-1), 0u);

  // A file whose write-back fails stays with its changes; the failure is reported.
  EXPECT_NE(QD_InifileWriteString("S", "k", "3", one.c_str()), 0);
  // Makes renames fail with EIO, so the write-back cannot replace the file, and the clear hands
  // that same error on.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EIO, 0, 100), 0);
  EXPECT_EQ(QD_InifileCacheClear(), EIO);
  PLAT_FaultClear(PLAT_FAULT_RENAME);
  EXPECT_EQ(QD_InifileCacheCount(QD_INIFILE_LIST_CHANGED), 1u);
  // Once renames work again, a second clear writes the change that was kept.
  EXPECT_EQ(QD_InifileCacheClear(), 0);
  EXPECT_EQ(ReadFile(one), "[S]\r\n  k=3\r\n");
}

// Forgetting does not write back, so it refuses a file with pending changes with QD_EBUSY and
// leaves the change readable. A file that is not cached counts as success.
TEST_F(QdInifileCache, ForgetDropsOnlyFilesWithoutChanges) {
  std::string path = MakeFile("forget.ini");
  EXPECT_EQ(QD_InifileCacheForget(path.c_str()), 0);  // not cached
  Get("S", "a", path);
  EXPECT_EQ(QD_InifileCacheForget(path.c_str()), 0);
  EXPECT_EQ(ListOf(path), -9);
  ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), 0);
  EXPECT_NE(QD_InifileWriteString("S", "a", "5", path.c_str()), 0);
  EXPECT_EQ(QD_InifileCacheForget(path.c_str()), QD_EBUSY);
  EXPECT_EQ(Get("S", "a", path), "5");
}

TEST_F(QdInifileCache, ReadersReportCutsAndAbsence) {
  std::string path = Path("direct.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\r\nk=abcdef\r\nj=1\r\n"));
  char buf[16];
  uint32_t length = 0;
  EXPECT_EQ(QD_InifileCacheGetValue(path.c_str(), "s", nullptr, "K", buf, &length, sizeof buf), 0);
  // Counts the six characters of "abcdef" and the NUL, unlike the return value of
  // QD_InifileGetString. Section and key match in either case.
  EXPECT_EQ(length, 7u);
  // Passing "Primario" as the subdivision finds the same key as passing null. Four bytes hold
  // "abc" and the NUL, and the length reports what was stored, not what was needed.
  EXPECT_EQ(QD_InifileCacheGetValue(path.c_str(), "S", "Primario", "k", buf, &length, 4),
            QD_ERANGE);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(QD_InifileCacheGetValue(path.c_str(), "S", nullptr, "x", buf, &length, sizeof buf),
            QD_ENOENT);
  EXPECT_EQ(QD_InifileCacheGetValue(path.c_str(), "T", nullptr, "k", buf, &length, sizeof buf),
            QD_ENOENT);
  EXPECT_EQ(QD_InifileCacheGetValue(path.c_str(), "S", nullptr, "k", buf, &length, 0), QD_EINVAL);

  EXPECT_EQ(QD_InifileCacheGetKeyValues(path.c_str(), "S", buf, &length, sizeof buf), 0);
  // 4 bytes for j, 9 for k and the closing NUL. The key j comes first although the file has k
  // first, so this list does not follow the file as the uncached one does.
  EXPECT_EQ(length, 14u);  // "j=1\0k=abcdef\0\0"
  EXPECT_EQ(memcmp(buf, "j=1\0k=abcdef\0\0", 14), 0);
  // The full list needs 14 bytes, so with 10 the second entry is dropped whole, leaving 4 + 1 = 5.
  EXPECT_EQ(QD_InifileCacheGetKeyValues(path.c_str(), "S", buf, &length, 10), QD_ERANGE);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(memcmp(buf, "j=1\0\0", 5), 0);
  EXPECT_EQ(QD_InifileCacheGetKeys(path.c_str(), "none", buf, &length, sizeof buf), QD_ENOENT);
  EXPECT_EQ(QD_InifileCacheGetSections(path.c_str(), buf, &length, sizeof buf), 0);
  EXPECT_EQ(length, 3u);

  EXPECT_EQ(QD_InifileCacheUpdate(path.c_str(), "S", "k", nullptr), 0);
  EXPECT_EQ(QD_InifileCacheGetValue(path.c_str(), "S", nullptr, "k", buf, &length, sizeof buf),
            QD_ENOENT);
  // The section still had j, so the missing key list afterwards comes from removing the section,
  // not from its being empty.
  EXPECT_EQ(QD_InifileCacheUpdate(path.c_str(), "S", nullptr, nullptr), 0);
  EXPECT_EQ(QD_InifileCacheGetKeys(path.c_str(), "S", buf, &length, sizeof buf), QD_ENOENT);
}

// Eight threads ask for an uncached file at the same moment. The 4000 keys make the load last long
// enough for the requests to overlap.
TEST_F(QdInifileCache, ThreadsWaitForALoadInProgress) {
  std::string path = Path("big.ini");
  std::string text = "[S]\r\n";
  for (int i = 0; i < 4000; ++i) text += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteFile(path, text));
  PLAT_FaultClear(PLAT_FAULT_OPEN);
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop changes it while the thread may not have read it
    // yet.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::string key = "key" + std::to_string(t * 300);
      if (Get("S", key.c_str(), path) != "value " + std::to_string(t * 300)) ++wrong;
    });
  }
  // The threads spin until this flag is set, so they start reading together and not one by one as
  // they are created.
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), 1u);  // one load for all of them
}

TEST_F(QdInifileCache, WritersOfManyThreadsLoseNothing) {
  std::string path = Path("threads.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
        QD_InifileWriteString("S", key.c_str(), "v", path.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Drops the cached copy so that the keys counted below come from the disk. It would return
  // QD_EBUSY if a write were still pending.
  ASSERT_EQ(QD_InifileCacheForget(path.c_str()), 0);
  char buf[1024];
  EXPECT_EQ(QD_InifileGetKeys("S", buf, sizeof buf, path.c_str()), 200u);  // 40 x "tNkN\0"
  EXPECT_EQ(ini_test::Entries(buf).size(), 40u);
}

// The child switches the file between a short and a long text while this process reads it without
// the library. A reader must find one of the two texts complete; a mixture, a shortened file or a
// missing one counts as torn.
TEST_F(QdInifileCache, AnotherProcessAlwaysSeesAWholeFile) {
  std::string path = Path("flip.ini");
  const std::string shortText = "[Flip]\r\n  value=short\r\n";
  const std::string longText = "[Flip]\r\n  value=a much longer value than the other one\r\n";
  ASSERT_TRUE(WriteFile(path, shortText));
  std::string prog = MORVO_TEST_BIN_DIR "/prog_inifile";
  std::string count = "150";
  // posix_spawn takes non-const pointers, and the strings behind them must stay unchanged until
  // the call returns.
  char* argv[] = {prog.data(), const_cast<char*>("flip"), path.data(), count.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  int reads = 0;
  int torn = 0;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child is still running, so the loop goes on reading. The file is
    // read after this check, so the state left by the finished child is examined as well.
    pid_t done = waitpid(pid, &status, WNOHANG);
    std::string seen = ReadFile(path);
    ++reads;
    if (seen != shortText && seen != longText) ++torn;
    if (done == pid) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0);
  // More than one read means that at least one pass found the child still running, so the two did
  // overlap.
  EXPECT_GT(reads, 1);
  EXPECT_TRUE(ini_test::Listing(dir_.path(), "ini").empty());
}

}  // namespace
