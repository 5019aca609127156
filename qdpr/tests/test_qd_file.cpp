// File objects: open checks, the four back-ends, line readers, the buffered layer, truncation,
// duplication and descriptor inheritance.
#include "qd_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_test_util.h"
#include "plat_fault.h"

namespace {

using file_test::Child;
using file_test::Exists;
using file_test::ReadFile;
using file_test::ScratchRoot;
using file_test::WriteFile;

// The values index kBackendNames, so both lists must keep the same order and length.
enum Backend { kHandle, kDescriptor, kStdio, kBuffered };
const char* const kBackendNames[] = {"handle", "descriptor", "stdio", "buffered"};

// Attributes that select one back-end.
class Attr {
 public:
  // Starts from default attributes and changes only what selects the back-end. A descriptor
  // request alone ends in the stdio table; adding QD_FILEFLAG_LAYER_NONE keeps it at the bare
  // descriptor table. kHandle changes nothing, and bufferSize counts for kBuffered alone.
  explicit Attr(Backend backend, uint32_t bufferSize = 4096) {
    // The setters need an existing record: given a pointer to a null one they answer QD_EINVAL, as
    // DefaultAttributesAndTouch checks.
    QD_FileAttrCreate(&attr_);
    switch (backend) {
      case kHandle: break;
      case kDescriptor:
        QD_FileAttrSetDescriptor(&attr_, 1);
        QD_FileAttrSetFlags(&attr_, QD_FILEFLAG_LAYER_NONE);
        break;
      case kStdio: QD_FileAttrSetDescriptor(&attr_, 1); break;
      case kBuffered:
        QD_FileAttrSetFlags(&attr_, QD_FILEFLAG_LAYER_BUFFERED | QD_FILEFLAG_SIZE_WORD);
        QD_FileAttrSetBufferSize(&attr_, bufferSize);
        break;
    }
  }
  // The attributes matter only while a file is being opened. StartedProgramsInheritNoDescriptor
  // destroys them on each pass of its loop and goes on using the files.
  ~Attr() { QD_FileAttrDestroy(&attr_); }
  QD_FILE_ATTR** get() { return &attr_; }

 private:
  QD_FILE_ATTR* attr_ = nullptr;
};

// Maps a back-end to the operation table an open file must carry, so a test can prove that the
// attributes led to the intended implementation. The null after the switch is reached only by a
// value outside the enum.
const QD_FILE_OPS* ExpectedOps(Backend backend) {
  switch (backend) {
    case kHandle: return &QD_FileOpsHandle;
    case kDescriptor: return &QD_FileOpsDescriptor;
    case kStdio: return &QD_FileOpsStdio;
    case kBuffered: return &QD_FileOpsBuffered;
  }
  return nullptr;
}

// googletest builds a new fixture for each test, so each one gets its own scratch directory.
// Injected faults and their call counters outlive a test, which is why they are cleared both
// before and after.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works on an empty root
    // path.
    ASSERT_FALSE(root_.path().empty());
    PLAT_FaultClear(-1);
  }
  void TearDown() override { PLAT_FaultClear(-1); }
  std::string Path(const char* name) { return root_ / name; }
  ScratchRoot root_;
};

TEST_F(FileTest, OpenRefusals) {
  const std::string existing = Path("existing");
  ASSERT_TRUE(WriteFile(existing, "data"));
  QD_FILE* file = nullptr;

  // The counter is cumulative, so the checks compare it with a value taken just before the call
  // under test.
  unsigned long opens = PLAT_FaultCalls(PLAT_FAULT_OPEN);
  // Mode 0x62 does not create a file that is absent, and the handle must stay null after the
  // failure.
  EXPECT_EQ(QD_FileOpen(&file, Path("missing").c_str(), 0x62, nullptr), QD_ENOENT);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), opens + 1);  // one attempt only
  EXPECT_EQ(file, nullptr);
  // Mode 0x34 refuses a name that exists. The content check below shows that the refusal comes
  // before any truncation.
  EXPECT_EQ(QD_FileOpen(&file, existing.c_str(), 0x34, nullptr), QD_EEXIST);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(ReadFile(existing), "data");
  EXPECT_EQ(QD_FileOpen(&file, root_.path().c_str(), 0x62, nullptr), QD_EISDIR);

  // Bad words: 22 before any system call and nothing created.
  struct Case {
    uint32_t mode;
    uint32_t flags;
    uint32_t share;
  };
  // The first six rows vary only the mode. The others keep 0x34, which got as far as QD_EEXIST
  // above and so is a valid mode, and spoil either the share value (1, 3, 10) or the flags, so
  // each row has one reason to fail.
  const Case cases[] = {
      {0x31, 0, 0},      {0x38, 0, 0},     {0x30, 0, 0},     {0x14, 0, 0},     {0x74, 0, 0},
      {0x134, 0, 0},     {0x34, 0, 1},     {0x34, 0, 3},     {0x34, 0, 10},    {0x34, 0x340, 0},
      {0x34, 0x440, 0},  {0x34, 0x030, 0}, {0x34, 0x080, 0},
  };
  for (const Case& c : cases) {
    QD_FILE_ATTR* attr = nullptr;
    ASSERT_EQ(QD_FileAttrCreate(&attr), 0);
    QD_FileAttrSetFlags(&attr, c.flags);
    QD_FileAttrSetShare(&attr, c.share);
    // Taken again for each row, right before the open, so that the difference must be exactly
    // zero.
    opens = PLAT_FaultCalls(PLAT_FAULT_OPEN);
    EXPECT_EQ(QD_FileOpen(&file, Path("new").c_str(), c.mode, &attr), QD_EINVAL)
        << std::hex << c.mode << " " << c.flags << " " << c.share;
    EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), opens);
    // The name is never created beforehand, so a row that slipped through the checks with a
    // creating mode would leave a file behind here.
    EXPECT_FALSE(Exists(Path("new")));
    QD_FileAttrDestroy(&attr);
  }
  // Every valid share mode is accepted (Linux cannot enforce them).
  for (uint32_t share : {0u, 2u, 4u, 6u, 8u}) {
    QD_FILE_ATTR* attr = nullptr;
    ASSERT_EQ(QD_FileAttrCreate(&attr), 0);
    QD_FileAttrSetShare(&attr, share);
    EXPECT_EQ(QD_FileOpen(&file, existing.c_str(), 0x62, &attr), 0) << share;
    // Closing also sets the handle to null, so the same variable can serve the next open.
    EXPECT_EQ(QD_FileClose(&file), 0);
    QD_FileAttrDestroy(&attr);
  }
}

// Runs one script against the four tables. The expected numbers are the same for each of them, so
// a caller need not know which back-end it holds; a change to one implementation has to keep them.
TEST_F(FileTest, EveryBackendReadsWritesSeeksAndTruncates) {
  for (Backend backend : {kHandle, kDescriptor, kStdio, kBuffered}) {
    SCOPED_TRACE(kBackendNames[backend]);
    const std::string path = Path("rw");
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x56, attr.get()), 0);
    EXPECT_EQ(file->ops, ExpectedOps(backend));
    EXPECT_EQ(QD_FileIsValid(&file), 1);

    // The byte at offset i is the last digit of i, so the text read back tells where it came from:
    // five bytes at offset 42 are "23456".
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    uint32_t count = 0;
    ASSERT_EQ(QD_FileWrite(&file, &count, hundred.data(), 100), 0);
    EXPECT_EQ(count, 100u);
    int64_t size = 0;
    // The size must already be 100 here although nothing was flushed, so the layered back-ends
    // have to count what they still hold.
    ASSERT_EQ(QD_FileGetSize(&file, &size), 0);
    EXPECT_EQ(size, 100);
    int64_t position = -1;
    ASSERT_EQ(QD_FileTell(&file, &position), 0);
    EXPECT_EQ(position, 100);

    char buffer[16] = {0};
    ASSERT_EQ(QD_FileReadAt(&file, &count, buffer, 5, 42), 0);
    EXPECT_EQ(std::string(buffer, count), "23456");
    // Reading past the end is a success with a count of 0, not an error, so callers must look at
    // the count.
    ASSERT_EQ(QD_FileReadAt(&file, &count, buffer, 5, 1000), 0);  // past the end
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(QD_FileWriteAt(&file, &count, "XY", 2, 10), 0);
    // QD_FileWriteAt moves the position to the end of what it wrote: 10 + 2 = 12, and 3 back from
    // there is 9. The third argument is the distance and the fourth its base: 0 the start, 1 the
    // position, 2 the end.
    ASSERT_EQ(QD_FileSeek(&file, &position, -3, 1), 0);
    EXPECT_EQ(position, 9);
    // Offset 9 holds '9', offsets 10 and 11 the new "XY", and offset 12 still its old '2'.
    ASSERT_EQ(QD_FileRead(&file, &count, buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, count), "9XY2");
    ASSERT_EQ(QD_FileSeek(&file, &position, -1, 2), 0);
    EXPECT_EQ(position, 99);

    // Truncating 100 bytes to 10 leaves the position at 10.
    ASSERT_EQ(QD_FileTruncate(&file, 10), 0);
    ASSERT_EQ(QD_FileTell(&file, &position), 0);
    EXPECT_EQ(position, 10);
    ASSERT_EQ(QD_FileGetSize(&file, &size), 0);
    EXPECT_EQ(size, 10);
    // These three calls must fail without side effects; the content check after the close would
    // show a file cut or changed by them.
    EXPECT_EQ(QD_FileTruncate(&file, -1), QD_EINVAL);
    EXPECT_EQ(QD_FileSeek(&file, &position, 0, 3), QD_EINVAL);
    EXPECT_EQ(QD_FileSeek(&file, &position, -1, 0), QD_EINVAL);
    EXPECT_EQ(QD_FileFlush(&file), 0);
    ASSERT_EQ(QD_FileClose(&file), 0);
    EXPECT_EQ(file, nullptr);
    // The "XY" written at offset 10 lay just behind the new end, so the truncation removed it.
    EXPECT_EQ(ReadFile(path), "0123456789");
    // Removed so that the next back-end starts without a file.
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// A read or write at an offset for a caller that keeps no position: on a file without a layer
// the position stays where it was; a layered file gives the same bytes through its own slots.
TEST_F(FileTest, ReadAndWriteAtFixoLeaveThePositionOfAPlainFile) {
  for (Backend backend : {kHandle, kDescriptor, kStdio, kBuffered}) {
    SCOPED_TRACE(kBackendNames[backend]);
    const std::string path = Path("fixo");
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x56, attr.get()), 0);
    uint32_t count = 0;
    ASSERT_EQ(QD_FileWrite(&file, &count, "0123456789", 10), 0);
    int64_t position = -1;
    // Position 3 differs from where the calls below would leave it if they moved it: 15 after the
    // write, 8 after the first read.
    ASSERT_EQ(QD_FileSeek(&file, &position, 3, 0), 0);
    const bool plain = backend == kHandle || backend == kDescriptor;

    ASSERT_EQ(QD_FileObjWriteAtFixo(file, &count, "XYZ", 3, 12), 0);  // past the end: a hole
    EXPECT_EQ(count, 3u);
    char buffer[16] = {0};
    // For the layered back-ends the ten digits may still be pending, so the read has to see data
    // that was never flushed.
    ASSERT_EQ(QD_FileObjReadAtFixo(file, &count, buffer, 4, 4), 0);
    EXPECT_EQ(std::string(buffer, count), "4567");
    ASSERT_EQ(QD_FileObjReadAtFixo(file, &count, buffer, 4, 100), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QD_FileObjReadAtFixo(file, &count, buffer, 4, -1), QD_EINVAL);
    EXPECT_EQ(QD_FileObjWriteAtFixo(file, &count, "A", 1, -1), QD_EINVAL);
    // The position is checked only without a layer; for stdio and buffered files no promise is
    // made about it, so callers must seek before they mix these calls with plain reads.
    if (plain) {
      ASSERT_EQ(QD_FileTell(&file, &position), 0);
      EXPECT_EQ(position, 3);
    }
    ASSERT_EQ(QD_FileClose(&file), 0);
    // The length is given because the expected text holds two zero bytes: 10 digits, a hole of 2
    // and "XYZ" make 15. Without it the string would stop after the digits.
    EXPECT_EQ(ReadFile(path), std::string("0123456789\0\0XYZ", 15));
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  QD_FILE closed;
  // An all-zero record counts as closed, since its tag is 0. The QD_FileObj functions take the
  // record itself rather than the address of a handle, so a caller may keep it on the stack.
  memset(&closed, 0, sizeof closed);
  uint32_t count = 0;
  char b = 0;
  EXPECT_EQ(QD_FileObjReadAtFixo(&closed, &count, &b, 1, 0), QD_EINVAL);
  EXPECT_EQ(QD_FileObjWriteAtFixo(nullptr, &count, &b, 1, 0), QD_EINVAL);
}

struct LineCase {
  const char* content;
  std::vector<std::string> lines;  // in order, then 301
};

// Reads each expected line with a buffer of the given size, then requires QD_FINISHED. The size
// includes the terminating zero, so a piece has at most size - 1 characters. Line ends stay in the
// text and are part of the comparison.
void ExpectLines(QD_FILE** file, const std::vector<std::string>& lines, uint32_t size) {
  for (const std::string& expected : lines) {
    // Filled with 'z' rather than zeros, so that a reader which forgets the terminating zero is
    // not helped by the buffer.
    std::vector<char> buffer(size, 'z');
    ASSERT_EQ(QD_FileReadLine(file, buffer.data(), size), 0) << expected;
    EXPECT_EQ(std::string(buffer.data()), expected);
  }
  std::vector<char> buffer(size);
  EXPECT_EQ(QD_FileReadLine(file, buffer.data(), size), QD_FINISHED);
}

TEST_F(FileTest, LineReadersKeepTheirTerminators) {
  struct Case {
    Backend backend;
    const char* content;
    std::vector<std::string> lines;
  };
  // The same bytes split differently by back-end. For "\r\r\n" the handle reader returns one line
  // end, while the buffered reader ends a line at the first CR and returns "\r\n" as a line of its
  // own.
  const Case cases[] = {
      // A run of CRs with one optional LF, or a lone LF; the next read starts after it.
      {kHandle, "ab\r\r\nc", {"ab\r\r\n", "c"}},
      {kHandle, "a\rb\n\nc\r", {"a\r", "b\n", "\n", "c\r"}},
      {kDescriptor, "ab\r\r\nc", {"ab\r\r\n", "c"}},
      // The stream reader ends lines at LF only.
      {kStdio, "a\r\nb\rc", {"a\r\n", "b\rc"}},
      // The buffered reader ends them at LF, CR, or CR LF.
      {kBuffered, "a\rb", {"a\r", "b"}},
      {kBuffered, "a\r\nb", {"a\r\n", "b"}},
      {kBuffered, "a\r\r\nb\n", {"a\r", "\r\n", "b\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kBackendNames[c.backend]) + " " + c.content);
    const std::string path = Path("lines");
    ASSERT_TRUE(WriteFile(path, c.content));
    Attr attr(c.backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x62, attr.get()), 0);
    // 64 bytes exceed each content above, so no line is cut here; cutting has its own test.
    ExpectLines(&file, c.lines, 64);
    QD_FileClose(&file);
  }
}

TEST_F(FileTest, LineReadersCutLongLines) {
  const std::string path = Path("long");
  ASSERT_TRUE(WriteFile(path, "abcdefg\nh"));
  for (Backend backend : {kHandle, kStdio, kBuffered}) {
    SCOPED_TRACE(kBackendNames[backend]);
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x62, attr.get()), 0);
    // A size of 5 leaves room for four characters. "abcdefg\n" therefore comes as "abcd" and
    // "efg\n": the rest of a long line is returned by the next call, not dropped.
    ExpectLines(&file, {"abcd", "efg\n", "h"}, 5);
    char tiny[1];
    // One byte holds only the terminating zero, so no progress would be possible. The file is
    // already at its end, yet the answer is QD_EINVAL and not QD_FINISHED: the size is checked
    // first.
    EXPECT_EQ(QD_FileReadLine(&file, tiny, 1), QD_EINVAL);
    QD_FileClose(&file);
  }
}

// A lower table that counts the writes reaching it.
std::vector<uint32_t> g_lowerWrites;
// The operation table holds plain function pointers, which cannot carry a test's own state, so the
// real table and the recorded sizes live in globals.
const QD_FILE_OPS* g_realBelow = nullptr;
// Records the requested size before passing the call on, so a write that fails below would be
// counted as well.
QD_STATUS CountingWrite(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size) {
  g_lowerWrites.push_back(size);
  return g_realBelow->write(file, count, buffer, size);
}

TEST_F(FileTest, BufferedLayerHoldsSmallWritesAndPassesLargeOnes) {
  const std::string path = Path("buffered");
  Attr attr(kBuffered, 4096);
  QD_FILE* file = nullptr;
  ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x54, attr.get()), 0);
  // The layer pointer is untyped. The cast is right only because kBuffered installs this layer
  // type.
  auto* layer = static_cast<QD_FILE_BUFFERED_LAYER*>(file->layer);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->stream.capacity, 4096u);
  g_realBelow = layer->below;
  // The real table is copied and only its write entry replaced, so other operations still reach
  // the file. The copy is a local variable and must outlive the open file, because closing writes
  // through it too.
  QD_FILE_OPS counting = *layer->below;
  counting.write = CountingWrite;
  layer->below = &counting;
  g_lowerWrites.clear();

  uint32_t count = 0;
  // Three bytes fit in the 4096-byte buffer, so the call reports them as written although nothing
  // has reached the lower table.
  ASSERT_EQ(QD_FileWrite(&file, &count, "abc", 3), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(g_lowerWrites.empty());
  ASSERT_EQ(QD_FileFlushEx(&file, 1), 0);
  EXPECT_EQ(g_lowerWrites, std::vector<uint32_t>{3});

  // One write of 20,000 bytes with nothing pending: 16,384 bytes at once, in chunks of 8192,
  // and 3,616 kept for the flush.
  g_lowerWrites.clear();
  std::string big(20000, 'q');
  // 16,384 is the largest multiple of the 4096-byte capacity within 20,000. The remaining 3,616
  // bytes fit in the buffer, so they wait.
  ASSERT_EQ(QD_FileWrite(&file, &count, big.data(), 20000), 0);
  EXPECT_EQ(count, 20000u);
  EXPECT_EQ(g_lowerWrites, (std::vector<uint32_t>{8192, 8192}));
  ASSERT_EQ(QD_FileFlushEx(&file, 1), 0);
  EXPECT_EQ(g_lowerWrites, (std::vector<uint32_t>{8192, 8192, 3616}));

  // Pending data goes out on close.
  g_lowerWrites.clear();
  ASSERT_EQ(QD_FileWrite(&file, &count, "end", 3), 0);
  // The close has to flush through the replaced table before it releases the layer, which the
  // recorded size of 3 confirms.
  ASSERT_EQ(QD_FileClose(&file), 0);
  EXPECT_EQ(g_lowerWrites, std::vector<uint32_t>{3});
  EXPECT_EQ(ReadFile(path), "abc" + big + "end");
}

TEST_F(FileTest, BufferedWriteFailureKeepsThePendingData) {
  const std::string path = Path("keep");
  Attr attr(kBuffered, 512);
  QD_FILE* file = nullptr;
  ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x54, attr.get()), 0);
  uint32_t count = 0;
  ASSERT_EQ(QD_FileWrite(&file, &count, "payment", 7), 0);
  // The third argument is how many calls pass first and the fourth how many then fail with the
  // given error. Here the very next write fails, once.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, ENOSPC, 0, 1), 0);
  EXPECT_EQ(QD_FileFlushEx(&file, 1), QD_ENOSPC);
  // A successful status from QD_FileWrite only meant that the bytes were buffered. The file is
  // still empty, and the data must remain pending for a retry.
  EXPECT_EQ(ReadFile(path), "");
  // The fault is used up, so the second flush writes the same seven bytes without the caller
  // handing them over again.
  EXPECT_EQ(QD_FileFlushEx(&file, 1), 0);
  EXPECT_EQ(ReadFile(path), "payment");
  ASSERT_EQ(QD_FileClose(&file), 0);
}

TEST_F(FileTest, BufferedLayerMixesReadsAndWrites) {
  for (Backend backend : {kBuffered, kStdio}) {
    SCOPED_TRACE(kBackendNames[backend]);
    const std::string path = Path("mixed");
    // Resets the content, as the previous back-end left the file changed.
    ASSERT_TRUE(WriteFile(path, "0123456789"));
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x66, attr.get()), 0);
    char buffer[8] = {0};
    uint32_t count = 0;
    // A write after a read lands right after what was read, not after the read-ahead.
    ASSERT_EQ(QD_FileRead(&file, &count, buffer, 2), 0);
    EXPECT_EQ(std::string(buffer, count), "01");
    ASSERT_EQ(QD_FileWrite(&file, &count, "XY", 2), 0);
    // A read after pending writes writes them out, then reads on.
    ASSERT_EQ(QD_FileRead(&file, &count, buffer, 3), 0);
    EXPECT_EQ(std::string(buffer, count), "456");
    int64_t position = 0;
    // Two bytes read, two written and three read give 7, whatever the layer has fetched ahead from
    // the file.
    ASSERT_EQ(QD_FileTell(&file, &position), 0);
    EXPECT_EQ(position, 7);
    // The size counts data still in the buffer.
    ASSERT_EQ(QD_FileSeek(&file, nullptr, 0, 2), 0);
    ASSERT_EQ(QD_FileWrite(&file, &count, "++", 2), 0);
    int64_t size = 0;
    // Ten bytes in the file and two pending make 12, without a flush in between.
    ASSERT_EQ(QD_FileGetSize(&file, &size), 0);
    EXPECT_EQ(size, 12);
    ASSERT_EQ(QD_FileClose(&file), 0);
    EXPECT_EQ(ReadFile(path), "01XY456789++");
  }
}

TEST_F(FileTest, BufferSizedByTheFile) {
  QD_FILE_ATTR* attr = nullptr;
  ASSERT_EQ(QD_FileAttrCreate(&attr), 0);
  // With this size flag the capacity is taken from the length of the file when it is opened: 5
  // bytes for "12345". A length of 0 would give a buffer of no use.
  QD_FileAttrSetFlags(&attr, QD_FILEFLAG_LAYER_BUFFERED | QD_FILEFLAG_SIZE_FILE);
  QD_FILE* file = nullptr;
  // An empty file is not buffered at all.
  ASSERT_TRUE(WriteFile(Path("empty"), ""));
  ASSERT_EQ(QD_FileOpen(&file, Path("empty").c_str(), 0x66, &attr), 0);
  EXPECT_EQ(file->layer, nullptr);
  EXPECT_EQ(file->ops, &QD_FileOpsHandle);
  uint32_t count = 0;
  ASSERT_EQ(QD_FileWrite(&file, &count, "x", 1), 0);
  EXPECT_EQ(ReadFile(Path("empty")), "x");  // straight to the file
  QD_FileClose(&file);
  ASSERT_TRUE(WriteFile(Path("small"), "12345"));
  ASSERT_EQ(QD_FileOpen(&file, Path("small").c_str(), 0x62, &attr), 0);
  ASSERT_NE(file->layer, nullptr);
  EXPECT_EQ(static_cast<QD_FILE_BUFFERED_LAYER*>(file->layer)->stream.capacity, 5u);
  QD_FileClose(&file);
  // Sizes above 256 KiB are capped.
  QD_FileAttrSetFlags(&attr, QD_FILEFLAG_LAYER_BUFFERED | QD_FILEFLAG_SIZE_WORD);
  // 1 << 20 is 1,048,576 bytes, cut to 0x40000 = 262,144. The same 5-byte file is used, so the
  // capacity cannot have come from its length.
  QD_FileAttrSetBufferSize(&attr, 1u << 20);
  ASSERT_EQ(QD_FileOpen(&file, Path("small").c_str(), 0x62, &attr), 0);
  EXPECT_EQ(static_cast<QD_FILE_BUFFERED_LAYER*>(file->layer)->stream.capacity, 0x40000u);
  QD_FileClose(&file);
  QD_FileAttrDestroy(&attr);
}

TEST_F(FileTest, DuplicateOnlyWithoutLayer) {
  ASSERT_TRUE(WriteFile(Path("dup"), "abcdef"));
  for (Backend backend : {kStdio, kBuffered}) {
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, Path("dup").c_str(), 0x62, attr.get()), 0);
    // A value that is not null shows that the refused call itself clears the result. It must not
    // be dereferenced.
    QD_FILE* copy = reinterpret_cast<QD_FILE*>(1);
    EXPECT_EQ(QD_FileDup(&file, &copy), QD_ENOSYS) << kBackendNames[backend];
    EXPECT_EQ(copy, nullptr);
    QD_FILE record;
    // The pattern makes the tag non-zero, so the check for 0 proves that a failed duplication
    // marks the record as closed.
    memset(&record, 0x55, sizeof record);
    EXPECT_EQ(QD_FileObjDup(file, &record), QD_ENOSYS);
    EXPECT_EQ(record.tag, 0u);
    QD_FileClose(&file);
  }
  for (Backend backend : {kHandle, kDescriptor}) {
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, Path("dup").c_str(), 0x62, attr.get()), 0);
    QD_FILE* copy = nullptr;
    ASSERT_EQ(QD_FileDup(&file, &copy), 0);
    EXPECT_NE(copy->handle, file->handle);
    EXPECT_EQ(copy->ops, file->ops);
    // The descriptor field is negative unless the descriptor back-end is in use; the copy has to
    // follow the original in this.
    EXPECT_EQ(copy->descriptor >= 0, backend == kDescriptor);
    // The original is closed first, so the read below works only if the copy owns a descriptor of
    // its own. Nothing was read before, so it starts at the first byte.
    ASSERT_EQ(QD_FileClose(&file), 0);
    char buffer[8];
    uint32_t count = 0;
    ASSERT_EQ(QD_FileRead(&copy, &count, buffer, sizeof buffer), 0);  // still open
    EXPECT_EQ(std::string(buffer, count), "abcdef");
    QD_FileClose(&copy);
  }
  QD_FILE closed;
  memset(&closed, 0, sizeof closed);
  QD_FILE out;
  EXPECT_EQ(QD_FileObjDup(&closed, &out), QD_EINVAL);
}

TEST_F(FileTest, StartedProgramsInheritNoDescriptor) {
  ASSERT_TRUE(WriteFile(Path("inherit"), "x"));
  std::vector<QD_FILE*> files;
  // The helper program gets the descriptor numbers as arguments and answers through its exit code:
  // 0 when it finds none of them open.
  std::vector<std::string> args = {"fds"};
  for (Backend backend : {kHandle, kDescriptor, kStdio, kBuffered}) {
    Attr attr(backend);
    QD_FILE* file = nullptr;
    ASSERT_EQ(QD_FileOpen(&file, Path("inherit").c_str(), 0x66, attr.get()), 0);
    files.push_back(file);
    args.push_back(std::to_string(file->handle));
  }
  QD_FILE* copy = nullptr;
  // The first file uses the handle back-end, which has no layer and so can be duplicated. The new
  // descriptor needs close-on-exec set anew.
  ASSERT_EQ(QD_FileDup(&files[0], &copy), 0);
  files.push_back(copy);
  args.push_back(std::to_string(copy->handle));
  {
    // The check itself works: a descriptor without close-on-exec is seen by the child.
    int leaked = dup(files[0]->handle);
    std::vector<std::string> probe = {"fds", std::to_string(leaked)};
    Child child(probe);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(), 1);
    close(leaked);
  }
  // The files must still be open when the child starts; closed ones would pass the check without
  // proving anything.
  Child child(args);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  for (QD_FILE*& file : files) QD_FileClose(&file);
}

TEST_F(FileTest, WriteThroughAndHints) {
  QD_FILE_ATTR* attr = nullptr;
  ASSERT_EQ(QD_FileAttrCreate(&attr), 0);
  QD_FileAttrSetFlags(&attr, QD_FILEFLAG_WRITETHROUGH | QD_FILEFLAG_LAYER_NONE);
  QD_FileAttrSetAccessHint(&attr, QD_FILEHINT_SEQUENTIAL);
  QD_FILE* file = nullptr;
  ASSERT_EQ(QD_FileOpen(&file, Path("sync").c_str(), 0x94, &attr), 0);
  // Read back from the kernel, since the flag has no other visible effect. On Linux O_SYNC
  // includes the O_DSYNC bit, so either would satisfy this. Of the access hint only its acceptance
  // is tested.
  EXPECT_TRUE(fcntl(file->handle, F_GETFL) & O_DSYNC);
  QD_FileClose(&file);
  QD_FileAttrDestroy(&attr);
}

TEST_F(FileTest, DefaultAttributesAndTouch) {
  QD_FILE_ATTR* attr = nullptr;
  ASSERT_EQ(QD_FileAttrCreate(&attr), 0);
  QD_FileAttrSetDescriptor(&attr, 7);
  // The field is kept as a plain switch: 7 is stored as 1.
  EXPECT_EQ(attr->descriptor, 1u);
  ASSERT_EQ(QD_FileAttrSetDefault(&attr), 0);
  QD_FILE* file = nullptr;
  ASSERT_EQ(QD_FileOpen(&file, Path("touched").c_str(), 0x94, nullptr), 0);
  EXPECT_EQ(file->ops, &QD_FileOpsStdio);  // the default now asks for a descriptor
  QD_FileClose(&file);
  // Null restores the built-in default. The default applies to the whole process, so without this
  // line later opens with null attributes would get the stdio table.
  ASSERT_EQ(QD_FileAttrSetDefault(nullptr), 0);
  ASSERT_EQ(QD_FileOpen(&file, Path("touched").c_str(), 0x62, nullptr), 0);
  EXPECT_EQ(file->ops, &QD_FileOpsHandle);
  QD_FileClose(&file);
  QD_FILE_ATTR* none = nullptr;
  // The address of a null pointer is an error, unlike the plain null above, which means a reset.
  EXPECT_EQ(QD_FileAttrSetDefault(&none), QD_EINVAL);
  EXPECT_EQ(QD_FileAttrSetFlags(&none, 0x40), QD_EINVAL);
  QD_FileAttrDestroy(&attr);
  EXPECT_EQ(attr, nullptr);

  ASSERT_TRUE(WriteFile(Path("kept"), "content"));
  EXPECT_EQ(QD_FileTouch(Path("kept").c_str()), 0);
  EXPECT_EQ(ReadFile(Path("kept")), "content");
  // A path under /morvo/ leads into the scratch root, where the next line looks for the file.
  EXPECT_EQ(QD_FileTouch("/morvo/Fresh.txt"), 0);
  EXPECT_EQ(ReadFile(Path("Fresh.txt")), "");
}

TEST_F(FileTest, ClosedObjectsAreRefused) {
  QD_FILE record;
  memset(&record, 0, sizeof record);
  uint32_t count = 0;
  char buffer[4];
  EXPECT_EQ(QD_FileObjIsValid(&record), 0);
  EXPECT_EQ(QD_FileObjRead(&record, &count, buffer, 4), QD_EINVAL);
  EXPECT_EQ(QD_FileObjClose(&record), QD_EINVAL);
  QD_FILE* handle = nullptr;
  EXPECT_EQ(QD_FileIsValid(&handle), 0);
  EXPECT_EQ(QD_FileWrite(&handle, &count, "x", 1), QD_EINVAL);
  EXPECT_EQ(QD_FileClose(&handle), QD_EINVAL);
  ASSERT_TRUE(WriteFile(Path("reopen"), "r"));
  // The record that was refused above is opened without other preparation, and again after a
  // close: closing sets the tag to 0, which leaves it ready for reuse.
  ASSERT_EQ(QD_FileObjOpen(&record, Path("reopen").c_str(), 0x62, nullptr), 0);
  ASSERT_EQ(QD_FileObjClose(&record), 0);
  EXPECT_EQ(record.tag, 0u);
  ASSERT_EQ(QD_FileObjOpen(&record, Path("reopen").c_str(), 0x62, nullptr), 0);  // again
  // Four bytes are asked of a one-byte file. A short count at the end is a success.
  ASSERT_EQ(QD_FileObjRead(&record, &count, buffer, 4), 0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(QD_FileObjClose(&record), 0);
}

}  // namespace
