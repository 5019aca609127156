// Shared objects loaded by name, from an open descriptor and from bytes through a sealed
// anonymous file, and the open of a plug-in file that refuses what others could have changed.
#include "plat_library.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "morvo_test_files.h"

namespace {

// Loads two builds of one small shared object, which answer 41 and 42, by path, by descriptor and
// from bytes in memory. Value turns a loaded library into its number, so a test can tell which
// build it really holds. Failures are checked by their error code and, in most cases, by what the
// output argument is left holding. The last test opens files in a fresh temporary directory and
// loads nothing.
typedef int (*SampleFn)(void);

// A failed lookup gives -1, which matches neither build, so the test fails on a comparison instead
// of calling through a null pointer.
int Value(PLAT_LIBRARY *library) {
  void *address = nullptr;
  if (PLAT_LibrarySymbol(library, "plat_sample_value", &address) != 0) return -1;
  return reinterpret_cast<SampleFn>(address)();
}

TEST(PlatLibrary, LoadsByNameAndFindsOnlyWhatItExports) {
  PLAT_LIBRARY *library = nullptr;
  ASSERT_EQ(PLAT_LibraryOpen(PLAT_SAMPLE_41, &library), 0) << PLAT_LibraryError();
  EXPECT_EQ(Value(library), 41);
  // Starts non-null, so the null check below proves that a failed lookup clears it.
  void *address = &library;
  EXPECT_EQ(PLAT_LibrarySymbol(library, "plat_sample_absent", &address), ENOENT);
  EXPECT_EQ(address, nullptr);
  EXPECT_NE(std::string(PLAT_LibraryError()).find("plat_sample_absent"), std::string::npos);
  PLAT_LibraryClose(library);

  // The variable still holds the closed handle here, so the null check shows that a failed open
  // overwrites it.
  EXPECT_EQ(PLAT_LibraryOpen("/nonexistent/lib.so", &library), ELIBBAD);
  EXPECT_EQ(library, nullptr);
  EXPECT_STRNE(PLAT_LibraryError(), "");
  EXPECT_EQ(PLAT_LibraryOpen("", &library), EINVAL);
}

TEST(PlatLibrary, LoadsFromDescriptorAndFromBytes) {
  int fd = open(PLAT_SAMPLE_41, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PLAT_LIBRARY *by_fd = nullptr;
  ASSERT_EQ(PLAT_LibraryOpenFd(fd, &by_fd), 0) << PLAT_LibraryError();
  // Closed before the first call into the library: a loaded object must not depend on the caller's
  // descriptor staying open.
  close(fd);
  EXPECT_EQ(Value(by_fd), 41);

  // The bytes of the other build, loaded while the first is loaded: two objects, two answers.
  const std::string bytes = morvo_test::ReadFile(PLAT_SAMPLE_42);
  PLAT_LIBRARY *by_bytes = nullptr;
  ASSERT_EQ(PLAT_LibraryOpenImage(bytes.data(), bytes.size(), "amostra", &by_bytes), 0)
      << PLAT_LibraryError();
  EXPECT_EQ(Value(by_bytes), 42);
  EXPECT_EQ(Value(by_fd), 41);
  PLAT_LibraryClose(by_bytes);
  PLAT_LibraryClose(by_fd);

  // One after the other, each closed before the next: a descriptor number used again never
  // hands back the object loaded before.
  const std::string bytes41 = morvo_test::ReadFile(PLAT_SAMPLE_41);
  for (const std::string *b : {&bytes41, &bytes, &bytes41}) {
    PLAT_LIBRARY *one = nullptr;
    ASSERT_EQ(PLAT_LibraryOpenImage(b->data(), b->size(), "vez", &one), 0);
    // Comparing pointers picks the expected answer, so the three passes want 41, 42 and 41.
    EXPECT_EQ(Value(one), b == &bytes ? 42 : 41);
    PLAT_LibraryClose(one);
  }

  const std::string garbage(4096, 'x');
  PLAT_LIBRARY *none = nullptr;
  EXPECT_EQ(PLAT_LibraryOpenImage(garbage.data(), garbage.size(), "lixo", &none), ELIBBAD);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(PLAT_LibraryOpenImage(garbage.data(), 0, "vazio", &none), EINVAL);
  EXPECT_EQ(PLAT_LibraryOpenFd(-1, &none), EBADF);
}

TEST(PlatLibrary, TrustedFileRefusesWhatOthersCouldChange) {
  char model[] = "/tmp/plat_library_XXXXXX";
  ASSERT_NE(mkdtemp(model), nullptr);
  const std::string dir = model;
  const std::string file = dir + "/plugin.so";
  ASSERT_TRUE(morvo_test::WriteFile(file, "bytes"));
  // The link points at the very file that the first case accepts, so ELOOP can come only from the
  // link itself.
  ASSERT_EQ(symlink(file.c_str(), (dir + "/link.so").c_str()), 0);
  ASSERT_TRUE(morvo_test::WriteFile(dir + "/grupo.so", "bytes"));
  // Set by chmod because the umask could strip these bits at creation. 0664 adds only the group's
  // write bit and 0646 only that of others, and either one must be enough for a refusal.
  ASSERT_EQ(chmod((dir + "/grupo.so").c_str(), 0664), 0);
  ASSERT_TRUE(morvo_test::WriteFile(dir + "/outros.so", "bytes"));
  ASSERT_EQ(chmod((dir + "/outros.so").c_str(), 0646), 0);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  mkdir((dir + "/pasta.so").c_str(), 0755);

  struct Case {
    std::string path;
    int status;
    const char *reason;
  };
  const Case cases[] = {
      {file, 0, ""},
      {"plugin.so", EINVAL, "not absolute"},
      {dir + "/link.so", ELOOP, "symbolic link"},
      {dir + "/grupo.so", EPERM, "writable by group or others"},
      {dir + "/outros.so", EPERM, "writable by group or others"},
      {dir + "/pasta.so", EISDIR, "a directory"},
      {dir + "/ausente.so", ENOENT, "open"},
  };
  for (const Case &c : cases) {
    int fd = 123;
    EXPECT_EQ(PLAT_LibraryOpenTrustedFile(c.path.c_str(), &fd), c.status) << c.path;
    // The accepted case has an empty reason, which is found in any text, so this check constrains
    // only the refusals.
    EXPECT_NE(std::string(PLAT_LibraryError()).find(c.reason), std::string::npos)
        << c.path << ": " << PLAT_LibraryError();
    if (c.status == 0) {
      EXPECT_GE(fd, 0);
      char buf[8] = {};
      // All five bytes are still there to read, so the descriptor comes back positioned at the
      // start of the file.
      EXPECT_EQ(read(fd, buf, sizeof buf), 5);
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.path;
    }
  }
  morvo_test::RemoveTree(dir);
}

}  // namespace
