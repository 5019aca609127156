// The allocator: shared empty block, zero-fill, wipe on free, wiping resize, failure traces.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qd_mem.h"
#include "qd_trace.h"

namespace {

bool AllZero(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(QdMem, ZeroSizeGivesTheSharedEmptyBlock) {
  void *a = QD_MemMalloc(0);
  void *b = QD_MemMallocEx(0, 4, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(QD_MemSize(a), 0u);
  EXPECT_EQ(QD_MemSize(nullptr), 0u);
  void *blk = QD_MemMalloc(40);
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(QD_MemRealloc(blk, 0), a);  // frees blk
  // Freeing the empty block any number of times is harmless; resizing it allocates anew.
  QD_MemFree(a);
  QD_MemFree(a);
  QD_MemFreeEx(a, 4, 0);
  void *grown = QD_MemRealloc(a, 16);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, a);
  EXPECT_GE(QD_MemSize(grown), 16u);
  QD_MemFree(grown);
}

TEST(QdMem, DefaultBlocksAreZeroFilled) {
  EXPECT_EQ(QD_MemDefaultFlags, 0xBu);
  EXPECT_EQ(QD_MemFlags(0, 0), 0xBu);
  EXPECT_EQ(QD_MemFlags(2, 0), 0xBu);
  EXPECT_EQ(QD_MemFlags(4, 1), 0xEu);
  EXPECT_EQ(QD_MemFlags(0, 0xB), 0u);
  for (int round = 0; round < 4; ++round) {
    // Dirty some memory of the same size first, so zero-fill is not an accident.
    void *dirty = QD_MemMallocEx(200, 4, 0);
    memset(dirty, 0x5A, 200);
    QD_MemFreeEx(dirty, 4, 0);
    unsigned char *p = static_cast<unsigned char *>(QD_MemMalloc(200));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, QD_MemSize(p)));
    QD_MemFree(p);
    p = static_cast<unsigned char *>(QD_MemMallocZero(200));
    EXPECT_TRUE(AllZero(p, 200));
    QD_MemFree(p);
  }
}

TEST(QdMem, AProgramMayOverrideTheDefaultWord) {
  // The library's word is a weak constant: a program's own definition wins at link time, and
  // so does the 0xA object library linked into a program (this test program links neither and
  // keeps 0xB, checked above).
  for (const char *prog : {"prog_memword", "prog_memsemzero"}) {
    SCOPED_TRACE(prog);
    std::string cmd = std::string(MORVO_TEST_BIN_DIR "/") + prog;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[32] = {};
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    EXPECT_STREQ(out, "a\n");
    EXPECT_EQ(pclose(p), 0);
  }
}

TEST(QdMem, SkipDoesNothing) {
  EXPECT_EQ(QD_MemMallocEx(10, 0xB, 1), nullptr);
  void *p = QD_MemMalloc(10);
  memset(p, 0x77, 10);
  QD_MemFreeEx(p, 0xB, 1);  // not freed: still ours
  EXPECT_EQ(static_cast<unsigned char *>(p)[9], 0x77);
  EXPECT_EQ(QD_MemReallocEx(p, 20, 0xB, 1), nullptr);
  // A resize to 0 with skip still answers the empty block and leaves p allocated.
  EXPECT_EQ(QD_MemReallocEx(p, 0, 0xB, 1), QD_MemMalloc(0));
  EXPECT_EQ(static_cast<unsigned char *>(p)[0], 0x77);
  QD_MemFree(p);
}

// Watches writes into a block's pages: the pages are made read-only, and the SIGSEGV handler
// marks each page written and opens it again. So the wipe before release can be seen without
// reading the block after it went back to the heap.
struct PageWatch {
  uintptr_t first = 0, last = 0;  // whole pages inside the block
  std::vector<int> written;
};
PageWatch *g_watch;
struct sigaction g_old_segv;

void WatchHandler(int sig, siginfo_t *si, void *) {
  uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
  long page = sysconf(_SC_PAGESIZE);
  if (g_watch != nullptr && a >= g_watch->first && a < g_watch->last) {
    uintptr_t p = a & ~uintptr_t(page - 1);
    g_watch->written[(p - g_watch->first) / page] = 1;
    mprotect(reinterpret_cast<void *>(p), page, PROT_READ | PROT_WRITE);
    return;
  }
  sigaction(sig, &g_old_segv, nullptr);
}

// Frees a block of `size` bytes with `flags` and returns how many of its whole pages were
// written meanwhile, and how many whole pages it had (out).
int PagesWrittenByFree(uint32_t size, QD_MEMFLAGS flags, int *pages, bool *past_request) {
  long page = sysconf(_SC_PAGESIZE);
  unsigned char *p = static_cast<unsigned char *>(QD_MemMallocEx(size, flags, 0));
  if (p == nullptr) return -1;
  size_t usable = QD_MemSize(p);
  memset(p, 0xC3, usable);
  PageWatch w;
  w.first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~uintptr_t(page - 1);
  w.last = (reinterpret_cast<uintptr_t>(p) + usable) & ~uintptr_t(page - 1);
  *pages = int((w.last - w.first) / page);
  *past_request = w.last > reinterpret_cast<uintptr_t>(p) + size;
  w.written.assign(*pages, 0);
  g_watch = &w;
  struct sigaction sa = {};
  sa.sa_sigaction = WatchHandler;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, &g_old_segv);
  mprotect(reinterpret_cast<void *>(w.first), w.last - w.first, PROT_READ);
  QD_MemFreeEx(p, flags, 0);
  sigaction(SIGSEGV, &g_old_segv, nullptr);
  g_watch = nullptr;
  int n = 0;
  for (int x : w.written) n += x;
  return n;
}

void WipeChild() {
  int pages = 0;
  bool past = false;
  // Large enough for the heap to hand out whole pages of its own.
  int wiped = PagesWrittenByFree(1 << 20, 0xB, &pages, &past);
  if (pages < 200 || wiped != pages) {
    fprintf(stderr, "wipe: %d of %d pages\n", wiped, pages);
    _exit(1);
  }
  int kept = PagesWrittenByFree(1 << 20, 4, &pages, &past);
  if (kept != 0) {
    fprintf(stderr, "word 4: %d pages written\n", kept);
    _exit(2);
  }
  _exit(0);
}

TEST(QdMem, FreeWipesTheWholeUsableSizeAndWordFourDoesNot) {
  // In a child: pages left read-only in the heap must not outlive the test.
  EXPECT_EXIT(WipeChild(), ::testing::ExitedWithCode(0), "");
}

TEST(QdMem, WipeZeroesAndReturnsTheBuffer) {
  unsigned char buf[37];
  memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(QD_MemWipe(buf, 36), buf);
  EXPECT_TRUE(AllZero(buf, 36));
  EXPECT_EQ(buf[36], 0xEE);
  EXPECT_EQ(QD_MemWipe(nullptr, 10), nullptr);
}

TEST(QdMem, WipingResize) {
  // 10 bytes to 11: at least 12 usable, the 10 bytes kept, the rest zero.
  unsigned char *p = static_cast<unsigned char *>(QD_MemMalloc(10));
  for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i + 1);
  unsigned char *q = static_cast<unsigned char *>(QD_MemRealloc(p, 11));
  ASSERT_NE(q, nullptr);
  EXPECT_GE(QD_MemSize(q), 12u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], i + 1);
  EXPECT_TRUE(AllZero(q + 10, QD_MemSize(q) - 10));

  // The same pointer only when the size rounded up to 4 equals the usable size.
  size_t usable = QD_MemSize(q);
  if (usable % 4 == 0) {
    EXPECT_EQ(QD_MemRealloc(q, uint32_t(usable - 1)), q);
    EXPECT_EQ(QD_MemRealloc(q, uint32_t(usable)), q);
  }
  unsigned char *r = static_cast<unsigned char *>(QD_MemRealloc(q, uint32_t(usable + 1)));
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, q);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r[i], i + 1);
  // Shrinking moves too (into a block whose rounded size fits), keeping the head.
  unsigned char *s = static_cast<unsigned char *>(QD_MemRealloc(r, 5));
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], i + 1);
  QD_MemFree(s);

  // Without the wipe the heap may resize in place; the contents stay.
  unsigned char *t = static_cast<unsigned char *>(QD_MemMallocEx(8, 4, 0));
  memcpy(t, "abcdefgh", 8);
  t = static_cast<unsigned char *>(QD_MemReallocEx(t, 4000, 4, 0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(memcmp(t, "abcdefgh", 8), 0);
  QD_MemFreeEx(t, 4, 0);
}

// Records allocation failures.
struct AllocCapture {
  QD_TRACE_HANDLER base;
  int records;
  uint32_t size;
  void *old;
  uint32_t flags;
  std::string category, file, src_file;
  int line, src_line, level;
};

QD_STATUS AllocFn(QD_TRACEMSG *rec, QD_TRACE_HANDLER *h) {
  AllocCapture *c = reinterpret_cast<AllocCapture *>(h);
  QD_TRACEMSG_EXT *e = QD_TraceExtFind(rec, QD_TraceKindAlloc());
  if (e == nullptr) return 0;
  QD_TRACEMSG_ALLOC *a = reinterpret_cast<QD_TRACEMSG_ALLOC *>(e);
  ++c->records;
  c->size = a->size;
  c->old = a->old;
  c->flags = a->flags;
  c->category = rec->category;
  c->file = rec->file;
  c->line = rec->line;
  c->level = rec->level;
  if (QD_TraceKindIs(a->hdr.next, QD_TraceKindSrc())) {
    QD_TRACEMSG_SRC *s = reinterpret_cast<QD_TRACEMSG_SRC *>(a->hdr.next);
    c->src_file = s->file;
    c->src_line = s->line;
  }
  return 0;
}

class QdMemFail : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QD_TraceHandlerRegister(&cap_.base), 0); }
  void TearDown() override { QD_TraceHandlerConfigure(nullptr, nullptr, 0x5000); }
  AllocCapture cap_{{AllocFn}, 0, 0, nullptr, 0, "", "", "", 0, 0, 0};
};

TEST_F(QdMemFail, InjectedFailureGivesNullAndOneRecord) {
  const int line = __LINE__ + 1;
  void *p = QD_MemMallocExAt(123, 0x40000000u | 0xB, 0, "fn", "caller.cpp", line);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cap_.records, 1);
  EXPECT_EQ(cap_.size, 123u);
  EXPECT_EQ(cap_.old, nullptr);
  EXPECT_EQ(cap_.flags, 0x4000000Bu);
  EXPECT_EQ(cap_.category, "qdpr/memory");
  EXPECT_EQ(cap_.level, 20);
  EXPECT_EQ(cap_.file, "caller.cpp");
  EXPECT_EQ(cap_.line, line);
  EXPECT_EQ(cap_.src_file, "caller.cpp");
  EXPECT_EQ(cap_.src_line, line);

  // The macro form carries this file and line.
  cap_.records = 0;
  const int mline = __LINE__ + 1;
  EXPECT_EQ(QD_MALLOC_EX(64, 0x40000000u), nullptr);
  EXPECT_EQ(cap_.records, 1);
  EXPECT_NE(cap_.file.find("test_qd_mem.cpp"), std::string::npos);
  EXPECT_EQ(cap_.line, mline);

  // A non-wiping resize that fails keeps the old block and names it.
  cap_.records = 0;
  void *old = QD_MemMalloc(16);
  EXPECT_EQ(QD_MemReallocEx(old, 32, 0x40000004u, 0), nullptr);
  EXPECT_EQ(cap_.records, 1);
  EXPECT_EQ(cap_.old, old);
  EXPECT_EQ(cap_.size, 32u);
  // A wiping one traces the failed allocation and the failed resize.
  cap_.records = 0;
  EXPECT_EQ(QD_MemReallocEx(old, 64, 0x4000000Bu, 0), nullptr);
  EXPECT_EQ(cap_.records, 2);
  EXPECT_EQ(cap_.old, old);
  QD_MemFree(old);  // still valid and ours

  // Zero size never fails, even with injection.
  cap_.records = 0;
  EXPECT_NE(QD_MemMallocEx(0, 0x40000000u, 0), nullptr);
  EXPECT_EQ(cap_.records, 0);
}

QD_STATUS PrintAllocFn(QD_TRACEMSG *rec, QD_TRACE_HANDLER *) {
  QD_TRACEMSG_EXT *e = QD_TraceExtFind(rec, QD_TraceKindAlloc());
  if (e != nullptr) {
    QD_TRACEMSG_ALLOC *a = reinterpret_cast<QD_TRACEMSG_ALLOC *>(e);
    fprintf(stderr, "ALLOC size=%u flags=%x at %s:%d\n", a->size, a->flags, rec->file, rec->line);
  }
  return 0;
}

void AbortChild() {
  static QD_TRACE_HANDLER h = {PrintAllocFn};
  QD_TraceHandlerRegister(&h);
  QD_MemMallocExAt(77, 0x60000000u, 0, "f", "abort.cpp", 42);
  fprintf(stderr, "still running\n");
  _exit(0);
}

TEST(QdMemAbort, FailureWithAbortEndsTheProcessAfterTheTrace) {
  EXPECT_EXIT(AbortChild(), ::testing::KilledBySignal(SIGABRT),
              "ALLOC size=77 flags=60000000 at abort.cpp:42");
}

}  // namespace
