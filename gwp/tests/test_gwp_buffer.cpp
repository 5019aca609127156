// GWP_Buffer: growth, attachment of caller memory, erasing, and wiping of what it leaves.

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <string>

#include "gwp_buffer.h"
#include "qd_mem.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro and Clang through __has_feature, so both
// are asked. Either one compiles out the free hook and the test that depends on it.
#define GWP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GWP_TEST_SANITIZED 1
#endif
#endif

#ifndef GWP_TEST_SANITIZED
// Watches one heap block on its way back to the C heap and records whether every byte of it was
// zero at that moment (the sanitizers replace free, so this runs in plain builds only).
namespace {
// One-shot: the hook clears it after a match, so a test must set it again for the next block it
// wants to follow.
std::atomic<void *> g_watch{nullptr};
std::atomic<int> g_watch_result{-1};  // -1 not seen, 1 all zero, 0 some byte left
}  // namespace
extern "C" void __libc_free(void *);
// Takes the place of the C library's free for the whole test program and forwards to glibc's own
// entry point. The match is by exact address, so a watched block is seen when the pointer a test
// stored is the one handed to free.
extern "C" void free(void *p) {
  if (p && p == g_watch.load()) {
    // The usable size can exceed what was requested, so a result of 1 means the slack behind the
    // block is zero as well. The scan has to come before the release, because the heap may write
    // its own links into a freed block.
    const size_t n = malloc_usable_size(p);
    const unsigned char *c = static_cast<const unsigned char *>(p);
    int zero = 1;
    for (size_t i = 0; i < n; ++i)
      if (c[i]) zero = 0;
    g_watch_result = zero;
    // The heap can hand out the same address again. Left armed, the hook would overwrite the
    // result when that later block is freed.
    g_watch = nullptr;
  }
  __libc_free(p);
}
#endif

namespace {

// The length is passed explicitly, so zero bytes inside the data survive, and the copy stays
// usable after the buffer changes.
std::string data_of(const GWP_Buffer &b) {
  return std::string(reinterpret_cast<const char *>(GWP_BufferData(&b)), GWP_BufferDataLen(&b));
}

// True when every byte of the block outside [start, end) is zero.
bool outside_is_zero(const GWP_Buffer &b) {
  // A buffer without a block has size 0, so the loop never reads its null data pointer.
  for (uint32_t i = 0; i < b.size; ++i)
    if ((i < b.start || i >= b.end) && b.data[i] != 0) return false;
  return true;
}

// Frees the buffer on scope exit, also when a failed ASSERT returns from the test early. The
// zeroed struct is a valid empty buffer in wiping mode, since no flag is set.
struct Buf {
  GWP_Buffer b{};
  ~Buf() { GWP_BufferFree(&b); }
};

TEST(GwpBuffer, EmptyBufferShowsValidEmptyText) {
  Buf x;
  uint8_t *p = GWP_BufferData(&x.b);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(GWP_BufferDataLen(&x.b), 0u);
  ASSERT_NE(GWP_BufferTail(&x.b), nullptr);
  // The tail pointer is not null even here, but with no room nothing may be written through it.
  EXPECT_EQ(GWP_BufferTailRoom(&x.b), 0u);
}

TEST(GwpBuffer, NineBytesIntoEmptyBufferGiveSixteenByteBlock) {
  Buf x;
  ASSERT_EQ(GWP_BufferAppend(&x.b, "123456789", 9), 0);
  // With no tail room yet, the need of 9 wins over 0 + 0/8 and is rounded up to the next multiple
  // of 8.
  EXPECT_EQ(x.b.size, 16u);
  EXPECT_EQ(data_of(x.b), "123456789");
  // The block comes from the runtime allocator.
  EXPECT_GE(QD_MemSize(x.b.data), 16u);
}

TEST(GwpBuffer, GrowthFollowsTheEighthRule) {
  // grow(current, needed) = max(current + current/8, needed) rounded up to 8, applied to the
  // tail room.
  Buf a;
  // Sixteen is already a multiple of 8, so the block is exactly full and the next single byte must
  // grow it.
  ASSERT_EQ(GWP_BufferAppend(&a.b, "0123456789abcdef", 16), 0);
  EXPECT_EQ(a.b.size, 16u);
  ASSERT_EQ(GWP_BufferAppend(&a.b, "x", 1), 0);
  EXPECT_EQ(a.b.size, 24u);  // 16 + grow(0, 1) = 16 + 8
  std::string big(100, 'y');
  ASSERT_EQ(GWP_BufferAppend(&a.b, big.data(), 100), 0);
  // tail room 7 < 100: extra = grow(7, 100) = 104, block = 0 + 17 + 104.
  EXPECT_EQ(a.b.size, 121u);
  EXPECT_EQ(data_of(a.b), "0123456789abcdefx" + big);
  // Front room: Ensure(front 5) on start 0 gives new start grow(0, 5) = 8.
  ASSERT_EQ(GWP_BufferEnsure(&a.b, 5, 0), 0);
  EXPECT_GE(a.b.start, 5u);
  EXPECT_EQ(data_of(a.b), "0123456789abcdefx" + big);
}

TEST(GwpBuffer, AttachTranslatesFlags) {
  uint8_t mem[10] = {};
  GWP_Buffer b{};
  ASSERT_EQ(GWP_BufferAttach(&b, mem, 10, 4, GWP_ATTACH_FIXED), 0);
  EXPECT_EQ(b.flags, GWP_BUF_FIXED | GWP_BUF_NOTOWNED);
  EXPECT_EQ(b.start, 0u);
  EXPECT_EQ(b.end, 4u);
  // Attaching again replaces the flags instead of adding to them: FIXED from the first call is
  // gone.
  ASSERT_EQ(GWP_BufferAttach(&b, mem, 10, 0, GWP_ATTACH_NOWIPE), 0);
  EXPECT_EQ(b.flags, GWP_BUF_NOWIPE | GWP_BUF_NOTOWNED);
  ASSERT_EQ(GWP_BufferAttach(&b, nullptr, 0, 0, GWP_ATTACH_FIXED), 0);
  // With null and size 0 there is no caller memory, so NOTOWNED is not set.
  EXPECT_EQ(b.flags, GWP_BUF_FIXED);
  EXPECT_EQ(GWP_BufferAttach(&b, mem, 10, 11, 0), QD_EINVAL);
  EXPECT_EQ(GWP_BufferAttach(&b, mem, 10, 0, 1), QD_EINVAL);
  EXPECT_EQ(GWP_BufferAttach(&b, nullptr, 10, 0, 0), QD_EINVAL);
}

TEST(GwpBuffer, FixedAttachedArrayRefusesToGrowAndStaysUntouched) {
  uint8_t mem[10];
  std::memset(mem, 'q', sizeof mem);
  GWP_Buffer b{};
  ASSERT_EQ(GWP_BufferAttach(&b, mem, 10, 0, GWP_ATTACH_FIXED), 0);
  // A plain struct copy, so the later memcmp covers the block pointer, offsets, size and flags,
  // but not the bytes pointed to.
  const GWP_Buffer before = b;
  EXPECT_EQ(GWP_BufferEnsure(&b, 0, 11), QD_ENOBUFS);
  EXPECT_EQ(GWP_BufferAppend(&b, "0123456789A", 11), QD_ENOBUFS);
  EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0);
  for (uint8_t c : mem) EXPECT_EQ(c, 'q');
  // Ten bytes fit.
  EXPECT_EQ(GWP_BufferAppend(&b, "0123456789", 10), 0);
  EXPECT_EQ(std::memcmp(mem, "0123456789", 10), 0);
}

TEST(GwpBuffer, FreeOfAttachedBufferChangesNothing) {
  uint8_t mem[10];
  std::memcpy(mem, "abcdefghij", 10);
  GWP_Buffer b{};
  ASSERT_EQ(GWP_BufferAttach(&b, mem, 10, 6, GWP_ATTACH_FIXED), 0);
  const GWP_Buffer before = b;
  // Freeing memory the buffer does not own succeeds without wiping it or resetting the fields,
  // unlike an owned block, whose pointer and size are cleared.
  EXPECT_EQ(GWP_BufferFree(&b), 0);
  EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0);
  EXPECT_EQ(std::memcmp(mem, "abcdefghij", 10), 0);
}

TEST(GwpBuffer, EraseOutsideTheDataChangesNothing) {
  Buf x;
  ASSERT_EQ(GWP_BufferAppend(&x.b, "abcdef", 6), 0);
  const GWP_Buffer before = x.b;
  // 3 + 5 = 8 runs past the 6 data bytes. The request is refused whole, not trimmed to the 3 bytes
  // that exist.
  EXPECT_EQ(GWP_BufferErase(&x.b, 3, 5), QD_EINVAL);
  EXPECT_EQ(std::memcmp(&x.b, &before, sizeof x.b), 0);
  EXPECT_EQ(data_of(x.b), "abcdef");
}

TEST(GwpBuffer, TakeLeavesTheRestInOrder) {
  Buf x;
  ASSERT_EQ(GWP_BufferAppend(&x.b, "abcdef", 6), 0);
  char out[8] = {};
  uint32_t n = 0;
  ASSERT_EQ(GWP_BufferTake(&x.b, &n, out, 4), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(data_of(x.b), "ef");
  // Peek leaves the data.
  ASSERT_EQ(GWP_BufferPeek(&x.b, &n, out, 8), 0);
  // Asking for more than is there is not an error: 8 were requested, 2 remained, and the count
  // reports 2.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(data_of(x.b), "ef");
}

TEST(GwpBuffer, EraseKeepsOrderAndWipesWhatItLeaves) {
  // Covers the front, the end, a middle range nearer the front, one nearer the end, and the whole
  // data. Which side gets moved to close a gap is left open, since just the remaining text and the
  // zeroed surroundings are checked.
  struct Case {
    uint32_t pos, n;
    const char *left;
  } cases[] = {
      {0, 3, "defghij"}, {7, 3, "abcdefg"}, {2, 3, "abfghij"}, {6, 2, "abcdefij"}, {0, 10, ""},
  };
  for (const Case &c : cases) {
    Buf x;
    ASSERT_EQ(GWP_BufferAppend(&x.b, "abcdefghij", 10), 0);
    ASSERT_EQ(GWP_BufferErase(&x.b, c.pos, c.n), 0);
    EXPECT_EQ(data_of(x.b), c.left) << c.pos << "," << c.n;
    // Ten bytes give a 16-byte block, so after erasing 3 the nine bytes outside the data must be
    // zero, including six the append never filled.
    EXPECT_TRUE(outside_is_zero(x.b)) << c.pos << "," << c.n;
  }
}

TEST(GwpBuffer, CompactionWipesVacatedBytesOnlyWhenWiping) {
  for (bool wipe : {true, false}) {
    Buf x;
    // Set while the buffer is still empty, so the first block is already created in this mode.
    if (!wipe) x.b.flags = GWP_BUF_NOWIPE;
    ASSERT_EQ(GWP_BufferAppend(&x.b, "0123456789ABCDEF", 16), 0);
    ASSERT_EQ(x.b.size, 16u);
    // Consume the front without touching the bytes (as a reader that advanced start).
    x.b.start = 6;
    // 6 bytes of tail room are asked: the block holds 10 + 6, so the data moves to offset 0.
    ASSERT_EQ(GWP_BufferReserve(&x.b, 0, 0, 6, 6), 0);
    EXPECT_EQ(x.b.size, 16u);
    EXPECT_EQ(x.b.start, 0u);
    EXPECT_EQ(data_of(x.b), "6789ABCDEF");
    if (wipe) {
      EXPECT_TRUE(outside_is_zero(x.b));
    } else {
      // The ten bytes move from offsets 6..15 to 0..9. Offsets 10..15 are not overwritten by that
      // move, so without wiping they still hold the old end of the text.
      EXPECT_EQ(std::string(reinterpret_cast<char *>(x.b.data) + 10, 6), "ABCDEF");
    }
  }
}

TEST(GwpBuffer, ReserveRefusesNegativeArgumentsAndFixedGrowth) {
  Buf x;
  ASSERT_EQ(GWP_BufferAppend(&x.b, "abc", 3), 0);
  EXPECT_EQ(GWP_BufferReserve(&x.b, -1, 0, 100, 100), QD_ENOMEM);
  EXPECT_EQ(data_of(x.b), "abc");
  // Set directly on an owned block, so the refusal comes from FIXED alone and not from attached
  // memory.
  x.b.flags |= GWP_BUF_FIXED;
  EXPECT_EQ(GWP_BufferReserve(&x.b, 0, 0, 100, 100), QD_ENOBUFS);
  EXPECT_EQ(data_of(x.b), "abc");
}

TEST(GwpBuffer, GrowingAttachedMemoryMakesAnOwnedCopyAndWipesTheCallersRange) {
  uint8_t mem[8];
  std::memcpy(mem, "abcdWXYZ", 8);
  GWP_Buffer b{};
  ASSERT_EQ(GWP_BufferAttach(&b, mem, 8, 4, 0), 0);
  // Four of the 8 bytes are data, which leaves room for 4. Ten do not fit, and without FIXED the
  // buffer may move to a block of its own.
  ASSERT_EQ(GWP_BufferAppend(&b, "0123456789", 10), 0);
  EXPECT_EQ(data_of(b), "abcd0123456789");
  EXPECT_EQ(b.flags & GWP_BUF_NOTOWNED, 0u);
  EXPECT_NE(b.data, mem);
  // The data range of the caller's memory was wiped; the rest was never the buffer's data.
  EXPECT_EQ(std::memcmp(mem, "\0\0\0\0WXYZ", 8), 0);
  GWP_BufferFree(&b);
}

TEST(GwpBuffer, SetWipeMovesDataToABlockOfTheRequestedMode) {
  uint8_t mem[8];
  std::memcpy(mem, "secret!!", 8);
  GWP_Buffer b{};
  ASSERT_EQ(GWP_BufferAttach(&b, mem, 8, 6, GWP_ATTACH_NOWIPE), 0);
  ASSERT_EQ(GWP_BufferSetWipe(&b, 1), 0);
  EXPECT_EQ(data_of(b), "secret");
  EXPECT_EQ(b.flags & (GWP_BUF_NOWIPE | GWP_BUF_NOTOWNED), 0u);
  // The six data bytes left behind are zeroed although the buffer was attached with NOWIPE. The
  // last two were outside the data and stay.
  EXPECT_EQ(std::memcmp(mem, "\0\0\0\0\0\0!!", 8), 0);
  // A buffer without a block only changes the flag.
  Buf e;
  ASSERT_EQ(GWP_BufferSetWipe(&e.b, 0), 0);
  EXPECT_EQ(e.b.flags, GWP_BUF_NOWIPE);
  GWP_BufferFree(&b);
}

TEST(GwpBuffer, CommitPastTheBlockIsRefused) {
  Buf x;
  ASSERT_EQ(GWP_BufferEnsure(&x.b, 0, 8), 0);
  const uint32_t room = GWP_BufferTailRoom(&x.b);
  // The tail pointer is fetched after Ensure, which may move the block. Bytes written there become
  // data once Commit advances the end.
  std::memcpy(GWP_BufferTail(&x.b), "abc", 3);
  EXPECT_EQ(GWP_BufferCommit(&x.b, room + 1), QD_ENOBUFS);
  EXPECT_EQ(GWP_BufferCommit(&x.b, 3), 0);
  EXPECT_EQ(data_of(x.b), "abc");
}

TEST(GwpBuffer, AppendPiecesAndSwap) {
  Buf x, y;
  // A null piece is accepted when its length is 0 and adds nothing.
  const GWP_BufferPiece pieces[3] = {{"ab", 2}, {nullptr, 0}, {"cde", 3}};
  ASSERT_EQ(GWP_BufferAppendPieces(&x.b, pieces, 3), 0);
  ASSERT_EQ(GWP_BufferAppend2(&y.b, "1", 1, "2", 1), 0);
  // The blocks change places along with the data, and each destructor then frees whichever block
  // its buffer ends up with.
  ASSERT_EQ(GWP_BufferSwap(&x.b, &y.b), 0);
  EXPECT_EQ(data_of(x.b), "12");
  EXPECT_EQ(data_of(y.b), "abcde");
  ASSERT_EQ(GWP_BufferClear(&y.b), 0);
  EXPECT_EQ(GWP_BufferDataLen(&y.b), 0u);
  EXPECT_TRUE(outside_is_zero(y.b));
}

#ifndef GWP_TEST_SANITIZED
TEST(GwpBuffer, OwnedBlocksAreWipedWhenReleased) {
  for (bool wipe : {true, false}) {
    GWP_Buffer b{};
    if (!wipe) b.flags = GWP_BUF_NOWIPE;
    ASSERT_EQ(GWP_BufferAppend(&b, "4111111111111111", 16), 0);
    // Reset before arming, so a result from an earlier round cannot pass for this one. If the
    // block never reaches free, the -1 fails the check.
    g_watch_result = -1;
    g_watch = b.data;
    ASSERT_EQ(GWP_BufferFree(&b), 0);
    EXPECT_EQ(g_watch_result.load(), wipe ? 1 : 0) << "wipe " << wipe;
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
  }
  // A block replaced by growth is wiped too.
  GWP_Buffer b{};
  ASSERT_EQ(GWP_BufferAppend(&b, "4111111111111111", 16), 0);
  g_watch_result = -1;
  g_watch = b.data;
  std::string more(200, '5');
  ASSERT_EQ(GWP_BufferAppend(&b, more.data(), 200), 0);
  // Read before the final free, so the result belongs to the 16-byte block that the 200-byte
  // append replaced.
  EXPECT_EQ(g_watch_result.load(), 1);
  GWP_BufferFree(&b);
}
#endif

TEST(GwpBufferDeathTest, BrokenInvariantEndsTheProcessWithTheAssertionText) {
  // This style runs the test binary afresh for the child process instead of continuing from a bare
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        uint8_t mem[4] = {};
        GWP_Buffer b{};
        GWP_BufferAttach(&b, mem, 4, 2, 0);
        b.end = 5;  // past the block
        GWP_BufferDataLen(&b);
      },
      "\\(b\\)->start <= \\(b\\)->end && \\(b\\)->end <= \\(b\\)->size");
}

}  // namespace
