// The private-profile calls: reads, lists, writes and deletes on real files.
#include "plat_profile.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat_fault.h"

namespace {

// Runs the profile calls on real INI-style files and compares the returned text and counts, or the
// whole file, byte for byte. Each test has a fresh directory, puts known text in Teste.ini, makes
// its calls and looks at the result. Reads ignore case and take the first match; a write puts a
// new file in place of the old one, so the tests also look at inode, mode and leftover names.
// MORVO_DIR points at the same directory, which lets a product path reach the file.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plat_profile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("MORVO_DIR", dir_.c_str(), 1);
    file_ = dir_ + "/Teste.ini";
  }
  void TearDown() override {
    PLAT_FaultClear(-1);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void Put(const std::string& text) {
    // Binary mode keeps the CR LF bytes as given. The unnamed stream is closed at the end of the
    // statement, so the text is on disk before the next call reads it.
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string Get() {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Read(const char* section, const char* key, const char* deflt = "dflt",
                   uint32_t size = 256, uint32_t* count = nullptr) {
    std::vector<char> buf(size + 1, 'Z');
    uint32_t n = PLAT_ProfileGetString(section, key, deflt, buf.data(), size, file_.c_str());
    if (count) *count = n;
    // Built from the returned count and not from the first NUL, so a wrong count shows up as wrong
    // text.
    return std::string(buf.data(), n);
  }
  // Names come in the order readdir gives them, which is enough for comparing with a single
  // expected name.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }
  std::string dir_;
  std::string file_;
};

// The repeats matter as much as the odd lines: porta comes after Porta, and [GERAL] after [Geral],
// so a reader that took the last match or merged the sections would give "second" or find Extra.
// Another section name would also change the list and the count expected in ListsEndWithDoubleNul.
const char kSample[] =
    "; comment line\r\n"
    "orphan=before any section\r\n"
    "[Geral]\r\n"
    "  Porta = 4096  \r\n"
    "Nome=abc ; not a comment\r\n"
    "  ;Escondido=1\r\n"
    "semigual\r\n"
    "Vazio=\r\n"
    "Numero=12abc\r\n"
    "Negativo=-5\r\n"
    "Hexa=0x1F\r\n"
    "Texto=abc\r\n"
    "porta=second\r\n"
    "\r\n"
    "[ outra ] trailing text\r\n"
    "Chave=valor\tcom tab\t\r\n"
    "[GERAL]\r\n"
    "Extra=from the second header\r\n";

TEST_F(ProfileTest, ReadsFollowTheFileRules) {
  Put(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Geral", "Porta", "4096"},            // trimmed both sides
      {"gERAL", "PORTA", "4096"},            // names ignore case; the first key counts
      {"Geral", "Nome", "abc ; not a comment"},
      {"Geral", "Escondido", "dflt"},        // commented out
      {"Geral", ";Escondido", "dflt"},
      {"Geral", "semigual", "dflt"},         // a line without '=' is no key
      {"Geral", "Vazio", ""},                // present and empty: not the default
      {"Geral", "Extra", "dflt"},            // the first section of a name counts
      {"Geral", "orphan", "dflt"},
      {"outra", "Chave", "valor\tcom tab"},  // header text after ']' ignored; tabs trimmed
      {"Nada", "Porta", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(ProfileTest, DefaultsAndCuts) {
  Put(kSample);
  uint32_t n = 0;
  // Size 4 leaves room for three characters and the NUL, and the count leaves the NUL out.
  EXPECT_EQ(Read("Geral", "Nome", "x", 4, &n), "abc");
  EXPECT_EQ(n, 3u);
  // Size 1 has room for the NUL alone.
  EXPECT_EQ(Read("Geral", "Porta", "x", 1, &n), "");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Read("Geral", "Falta", "padrao  \t", 256, &n), "padrao");  // trailing blanks go
  EXPECT_EQ(Read("Geral", "Falta", nullptr, 256, &n), "");
  // The default is cut to the buffer in the same way as a value from the file.
  EXPECT_EQ(Read("Geral", "Falta", "padrao", 4, &n), "pad");
  char untouched = 'Q';
  // With size 0 not even a NUL may be written.
  EXPECT_EQ(PLAT_ProfileGetString("Geral", "Porta", "d", &untouched, 0, file_.c_str()), 0u);
  EXPECT_EQ(untouched, 'Q');
  file_ = dir_ + "/missing.ini";
  // A missing file reads like a missing key: the default comes back.
  EXPECT_EQ(Read("Geral", "Porta", "padrao"), "padrao");
}

TEST_F(ProfileTest, FileNameIsResolvedIgnoringCase) {
  Put("[A]\nk=v\n");
  std::string upper = "/MORVO/TESTE.INI";  // under MORVO_DIR, any case
  char buf[16];
  EXPECT_EQ(PLAT_ProfileGetString("a", "K", "", buf, sizeof buf, upper.c_str()), 1u);
  EXPECT_STREQ(buf, "v");
}

TEST_F(ProfileTest, Integers) {
  Put(kSample);
  struct Case {
    const char* key;
    // Reading stops at the first character that does not fit, so 12abc gives 12 and abc gives 0,
    // while 0x1F is taken as hexadecimal, 31. The default 77 stands in for an empty value as well
    // as for a missing key.
    int32_t expected;
  } cases[] = {
      {"Porta", 4096}, {"Numero", 12}, {"Negativo", -5}, {"Hexa", 31},
      {"Texto", 0},    {"Vazio", 77},  {"Falta", 77},
  };
  for (const Case& c : cases) {
    // The result is unsigned, so -5 arrives as 4294967291; the cast brings the sign back for the
    // comparison.
    EXPECT_EQ(static_cast<int32_t>(PLAT_ProfileGetInt("Geral", c.key, 77, file_.c_str())),
              c.expected)
        << c.key;
  }
  EXPECT_EQ(static_cast<int32_t>(PLAT_ProfileGetInt("Geral", "Porta", -3,
                                                    (dir_ + "/none.ini").c_str())),
            -3);
}

TEST_F(ProfileTest, IntegerTooLargeSaturates) {
  // 4294967297 wrapped to 32 bits would read as 1.
  Put("[S]\nGrande=4294967297\nNegativo=-99999999999\n");
  // The two signs stop at different limits: a positive number may use the full unsigned range, a
  // negative one ends at INT32_MIN.
  EXPECT_EQ(PLAT_ProfileGetInt("S", "Grande", 0, file_.c_str()), UINT32_MAX);
  EXPECT_EQ(static_cast<int32_t>(PLAT_ProfileGetInt("S", "Negativo", 0, file_.c_str())),
            INT32_MIN);
}

TEST_F(ProfileTest, ListsEndWithDoubleNul) {
  Put(kSample);
  char buf[64];
  memset(buf, 'Z', sizeof buf);
  // A null section asks for the section names, and the key then plays no part.
  uint32_t n = PLAT_ProfileGetString(nullptr, "ignored", "d", buf, sizeof buf, file_.c_str());
  // Geral and GERAL are one section; "outra" is trimmed.
  ASSERT_EQ(n, 12u);
  // "Geral" and "outra" with a NUL each make 12. The NUL that ends the list is not counted, hence
  // n + 1 bytes, and the literal needs an explicit length because it holds NULs itself.
  EXPECT_EQ(std::string(buf, n + 1), std::string("Geral\0outra\0\0", 13));

  n = PLAT_ProfileGetString("outra", nullptr, "d", buf, sizeof buf, file_.c_str());
  EXPECT_EQ(std::string(buf, n + 1), std::string("Chave\0\0", 7));

  // Cut: size 9 leaves "Geral\0ou" -> cut to 7 bytes of names and two NULs.
  memset(buf, 'Z', sizeof buf);
  n = PLAT_ProfileGetString(nullptr, nullptr, "d", buf, 9, file_.c_str());
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::string(buf, 9), std::string("Geral\0o\0\0", 9));
  // Index 9 is the first byte past the announced size and must keep its filler.
  EXPECT_EQ(buf[9], 'Z');

  // Nothing to list: an empty list.
  n = PLAT_ProfileGetString("nada", nullptr, "d", buf, sizeof buf, file_.c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
  // The filler from before would show here if an empty list were ended by one NUL only.
  EXPECT_EQ(buf[1], '\0');
}

TEST_F(ProfileTest, WritesReplaceAddAndDelete) {
  Put("[Geral]\r\nPorta=1\r\nNome=x\r\n\r\n[Outra]\r\nA=1\r\n");
  // The steps share one file that is never put back, so each expected text is also the starting
  // point of the next step; inserting or moving a step changes those after it.
  struct Step {
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } steps[] = {
      // replace: the key keeps its spelling
      {"GERAL", "porta", "4096", "[Geral]\r\nPorta=4096\r\nNome=x\r\n\r\n[Outra]\r\nA=1\r\n"},
      // new key after the section's last line, before the blank line
      {"geral", "Novo", "v", "[Geral]\r\nPorta=4096\r\nNome=x\r\nNovo=v\r\n\r\n[Outra]\r\nA=1\r\n"},
      // new section at the end
      {"Nova", "K", "1",
       "[Geral]\r\nPorta=4096\r\nNome=x\r\nNovo=v\r\n\r\n[Outra]\r\nA=1\r\n[Nova]\r\nK=1\r\n"},
      // null value deletes the key
      {"Geral", "NOME", nullptr,
       "[Geral]\r\nPorta=4096\r\nNovo=v\r\n\r\n[Outra]\r\nA=1\r\n[Nova]\r\nK=1\r\n"},
      // null key deletes the section and its lines
      {"outra", nullptr, nullptr, "[Geral]\r\nPorta=4096\r\nNovo=v\r\n\r\n[Nova]\r\nK=1\r\n"},
      // deleting what is not there changes nothing
      {"Geral", "Falta", nullptr, "[Geral]\r\nPorta=4096\r\nNovo=v\r\n\r\n[Nova]\r\nK=1\r\n"},
      {"Falta", nullptr, nullptr, "[Geral]\r\nPorta=4096\r\nNovo=v\r\n\r\n[Nova]\r\nK=1\r\n"},
  };
  for (const Step& s : steps) {
    // Deleting a key or section that is not there counts as success too.
    EXPECT_EQ(PLAT_ProfileWriteString(s.section, s.key, s.value, file_.c_str()), 0);
    EXPECT_EQ(Get(), s.after) << s.section << "/" << (s.key ? s.key : "(null)");
  }
  // Writing needs a section name; null has a meaning only when reading, where it asks for the
  // list.
  EXPECT_EQ(PLAT_ProfileWriteString(nullptr, "k", "v", file_.c_str()), EINVAL);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Teste.ini"});  // no temporary file left
}

TEST_F(ProfileTest, WriteCreatesMissingFileButDeleteDoesNot) {
  file_ = dir_ + "/novo.ini";
  // The key is already absent when there is no file, so the delete succeeds and must not leave an
  // empty file behind.
  EXPECT_EQ(PLAT_ProfileWriteString("S", "k", nullptr, file_.c_str()), 0);
  EXPECT_EQ(access(file_.c_str(), F_OK), -1);
  EXPECT_EQ(PLAT_ProfileWriteString("S", "k", "v", file_.c_str()), 0);
  EXPECT_EQ(Get(), "[S]\r\nk=v\r\n");
  // A last line without a line end gets one before the new text.
  Put("[S]\nk=v");
  EXPECT_EQ(PLAT_ProfileWriteString("S", "j", "w", file_.c_str()), 0);
  // Added lines end in CR LF even where the file uses a bare LF; the old line end is left as it
  // was.
  EXPECT_EQ(Get(), "[S]\nk=v\r\nj=w\r\n");
}

TEST_F(ProfileTest, WriteReplacesTheFileKeepingItsMode) {
  Put("[S]\nk=v\n");
  // 0640 is neither the 0600 of a typical temporary file nor the usual 0644, so finding it
  // afterwards means the mode was carried over.
  chmod(file_.c_str(), 0640);
  struct stat before;
  ASSERT_EQ(stat(file_.c_str(), &before), 0);
  ASSERT_EQ(PLAT_ProfileWriteString("S", "k", "w", file_.c_str()), 0);
  struct stat after;
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // A replaced line keeps its own line end, here a bare LF, unlike an added one.
  EXPECT_EQ(Get(), "[S]\nk=w\n");
}

TEST_F(ProfileTest, FailedWriteLeavesFileAndNoTemporary) {
  Put("[S]\nk=v\n");
  struct Fault {
    int op;
    int error;
  } faults[] = {{PLAT_FAULT_RENAME, EIO}, {PLAT_FAULT_WRITE, ENOSPC}, {PLAT_FAULT_FSYNC, EIO},
                {PLAT_FAULT_READ, EIO},   {PLAT_FAULT_OPEN, EACCES}};
  for (const Fault& f : faults) {
    // Nothing passes first and one call fails, so each round breaks the write at its first read,
    // open, write, sync or rename. The injected error must come back unchanged.
    ASSERT_EQ(PLAT_FaultSet(f.op, f.error, 0, 1), 0);
    EXPECT_EQ(PLAT_ProfileWriteString("S", "k", "new", file_.c_str()), f.error) << f.op;
    // Cleared before the checks and the next round, so that a fault which was not used up cannot
    // carry over.
    PLAT_FaultClear(-1);
    EXPECT_EQ(Get(), "[S]\nk=v\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"Teste.ini"});
  }
}

TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  Put("[S]\n");
  constexpr int kThreads = 4;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads start; the rest can be
    // shared by reference, as the joins come before any of it goes away.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
        // Each thread counts in its own element, which needs no lock; the totals are read after
        // the joins.
        if (PLAT_ProfileWriteString("S", key.c_str(), "1", file_.c_str()) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      // A write produces the whole file anew, so two that started from the same old text would
      // lose one of the keys. All 4 * 15 = 60 must be present.
      EXPECT_EQ(PLAT_ProfileGetInt("S", key.c_str(), 0, file_.c_str()), 1u) << key;
    }
  }
}

}  // namespace
