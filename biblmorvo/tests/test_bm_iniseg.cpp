/*
 * Checks that enciphered ini files can be made, opened and read through a handle, and that no
 * plain text of them turns up on disk meanwhile. The fixture builds a scratch product root, points
 * MORVO_DIR at it and makes its work directory the current one. Tests encipher a text into the
 * root's files directory, open it with its key, read values with a default to fall back on, and
 * close the handle. The cipher is also tested alone on memory, against fixed bytes and by round
 * trips. The ini cache is cleared around each fixture test, since the root changes from one to the
 * next.
 */
#include "bm_iniseg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bm_arquivos_iniseg.h"
#include "handle_util.h"
#include "morvo_test_files.h"
#include "qd_inifile_radixtree.h"

namespace {

using morvo_test::List;
using morvo_test::ReadFile;
using morvo_test::RemoveTree;
using morvo_test::WriteFile;

// Every regular file under the directory whose content holds the text.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& name : List(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    // An entry that cannot be examined is passed over, so the search covers what is readable at
    // that moment.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& inner : FilesHolding(path, text)) out.push_back(inner);
    } else if (ReadFile(path).find(text) != std::string::npos) {
      out.push_back(path);
    }
  }
  return out;
}

// Each oddity here has its expectation in OpenReadsTheValuesWithTheIniRules: a key before any
// header, a key repeated in other case, a semicolon inside a value, a repeated header, both kinds
// of quotes, and a header without its closing bracket. Change the two together.
const char kPlain[] =
    "; protected configuration\r\n"
    "top=unnamed\r\n"
    "[Geral]\r\n"
    "Nome = \"Loja Um Secreta\"\r\n"
    "nome = segunda\r\n"
    "Porta=4001 ; x\r\n"
    "[geral]\r\n"
    "Extra=ignored\r\n"
    "[Outra]\r\n"
    "k='q'\r\n"
    "[Quebrada\r\n"
    "escondida=1\r\n";

// A product root (MORVO_DIR) holding the protected files, and a working directory of its own
// as the current directory.
class BmIniSeg : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/bm_iniseg_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    ASSERT_EQ(mkdir((root_ + "/work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/files").c_str(), 0755), 0);
    setenv("MORVO_DIR", root_.c_str(), 1);
    // Saved before the chdir, because TearDown has to leave the scratch tree before removing it.
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
    ASSERT_EQ(chdir((root_ + "/work").c_str()), 0);
    QD_InifileCacheClear();
  }
  void TearDown() override {
    QD_InifileCacheClear();
    ASSERT_EQ(chdir(savedCwd_), 0);
    RemoveTree(root_);
    unsetenv("MORVO_DIR");
  }
  std::string Files() const { return root_ + "/files"; }
  std::string Work() const { return root_ + "/work"; }
  // Enciphers the text into files/<name> with the key.
  void Protect(const std::string& text, const std::string& name, const char* key) {
    // The plain copy is removed again because tests search the whole root for plain text and count
    // the files in this directory. A failed ASSERT here ends only this helper, not the calling
    // test.
    std::string plain = Files() + "/plain.tmp.txt";
    ASSERT_TRUE(WriteFile(plain, text));
    ASSERT_EQ(BM_IniSegCifra(plain.c_str(), (Files() + "/" + name).c_str(), key), 1);
    ASSERT_EQ(unlink(plain.c_str()), 0);
  }
  std::string Read(BM_INISEG* h, const char* section, const char* key, uint32_t size = 64) {
    // Filled with '#' and one byte longer than the size passed on, so the returned text ends where
    // BM_IniSegLeString put its zero and not at one that happened to be there.
    std::vector<char> buf(size + 1, '#');
    BM_IniSegLeString(section, key, "<default>", buf.data(), size, h);
    return buf.data();
  }

  std::string root_;
  char savedCwd_[4096];
};

TEST(BmIniSegCipher, KnownBytesAndRoundTripOfEveryByte) {
  unsigned char two[] = {'A', 'B'};
  // Works in place and keeps the length. The expected bytes pin the cipher down: if it changed,
  // round trips would still pass but files already enciphered would no longer read.
  BM_IniSegCifraMem(two, 2, "40596172");
  EXPECT_EQ(two[0], 0x60);
  EXPECT_EQ(two[1], 0x76);
  std::string text = "Morvo ini text!";
  const unsigned char expected[] = {0x5C, 0x85, 0xC6, 0x0F, 0x3A, 0xAD, 0xD5, 0x0F,
                                    0x36, 0xAA, 0xED, 0x17, 0x3F, 0x5E, 0x50};
  BM_IniSegCifraMem(text.data(), text.size(), "40596172");
  EXPECT_EQ(memcmp(text.data(), expected, sizeof expected), 0);
  BM_IniSegDecifraMem(text.data(), text.size(), "40596172");
  EXPECT_EQ(text, "Morvo ini text!");

  // 768 bytes, every byte value three times, zero included, so the length passed must govern and
  // not a terminator.
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  }
  std::string enciphered = all;
  BM_IniSegCifraMem(enciphered.data(), enciphered.size(), "29031846");
  EXPECT_NE(enciphered, all);
  // The keys differ in the last digit alone, which must be enough to change the result.
  std::string other = all;
  BM_IniSegCifraMem(other.data(), other.size(), "29031847");
  EXPECT_NE(other, enciphered);
  BM_IniSegDecifraMem(enciphered.data(), enciphered.size(), "29031846");
  EXPECT_EQ(enciphered, all);
}

TEST_F(BmIniSeg, OpenReadsTheValuesWithTheIniRules) {
  Protect(kPlain, "conf.bin", "12345678");
  std::string stored = ReadFile(Files() + "/conf.bin");
  // The stored file has the size of the plain one: the cipher adds no header or padding.
  EXPECT_EQ(stored.size(), strlen(kPlain));
  EXPECT_EQ(stored.find("Loja"), std::string::npos);

  BM_INISEG* h = nullptr;
  ASSERT_EQ(BM_IniSegAbre(Files().c_str(), "conf.bin", "12345678", &h), 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Read(h, "GERAL", "NOME"), "Loja Um Secreta");  // quotes gone, first line wins
  // The semicolon does not start a comment here; the rest of the line belongs to the value.
  EXPECT_EQ(Read(h, "geral", "porta"), "4001 ; x");
  EXPECT_EQ(Read(h, "Geral", "Extra"), "<default>");  // under a repeated header
  EXPECT_EQ(Read(h, "Outra", "k"), "q");
  // An empty section name reaches the keys before the first header, whereas a null one, tried
  // below, gives the default.
  EXPECT_EQ(Read(h, "", "TOP"), "unnamed");
  EXPECT_EQ(Read(h, "Quebrada", "escondida"), "<default>");
  // The broken header still ends the section before it: its key belongs neither to the broken name
  // nor to Outra.
  EXPECT_EQ(Read(h, "Outra", "escondida"), "<default>");
  // The size includes the terminator, so 5 leaves room for four characters of the value.
  EXPECT_EQ(Read(h, "Geral", "Nome", 5), "Loja");
  EXPECT_EQ(Read(h, nullptr, "Nome"), "<default>");

  // No plain copy anywhere while the handle is open, nor after it is closed.
  EXPECT_TRUE(FilesHolding(root_, "Loja Um").empty());
  EXPECT_TRUE(List(Work()).empty());
  BM_IniSegFecha(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(FilesHolding(root_, "Loja Um").empty());
  EXPECT_TRUE(List(Work()).empty());
  EXPECT_EQ(Read(h, "Geral", "Nome"), "<default>");
}

TEST_F(BmIniSeg, DecipheringRestoresAnyBytes) {
  // Holds zero, CR and LF among the rest, so any text handling of the file on its way through
  // BM_IniSegCifra would show.
  std::string bytes;
  for (int b = 255; b >= 0; --b) bytes.push_back(static_cast<char>(b));
  Protect(bytes, "raw.bin", "87654321");
  std::string stored = ReadFile(Files() + "/raw.bin");
  ASSERT_EQ(stored.size(), 256u);
  EXPECT_NE(stored, bytes);
  // The memory function undoes what the file function wrote, so both use one cipher, starting at
  // the file's first byte.
  BM_IniSegDecifraMem(stored.data(), stored.size(), "87654321");
  EXPECT_EQ(stored, bytes);
}

TEST_F(BmIniSeg, AMissingFileGivesNoHandleAndLeavesNothing) {
  // Starts as a valid address of something else, so the null check proves that a failed opening
  // clears the handle.
  BM_INISEG* h = reinterpret_cast<BM_INISEG*>(&root_);
  EXPECT_EQ(BM_IniSegAbre(Files().c_str(), "absent.bin", "12345678", &h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(List(Work()).empty());
  EXPECT_TRUE(List(Files()).empty());
  EXPECT_EQ(BM_IniSegAbre(nullptr, "absent.bin", "12345678", &h), 0);
  EXPECT_EQ(BM_IniSegAbre(Files().c_str(), "absent.bin", "12345678", nullptr), 0);
}

TEST_F(BmIniSeg, OpeningDeletesPlainCopiesLeftByOlderVersions) {
  Protect("[S]\r\nk=v\r\n", "conf.bin", "12345678");
  // Different values for one key tell the sources apart: reading v below shows that the protected
  // file was used and not this leftover.
  ASSERT_TRUE(WriteFile(Work() + "/bm_iniseg_1_Ab3xZ9", "[S]\r\nk=leaked\r\n"));
  ASSERT_TRUE(WriteFile(Work() + "/bm_iniseg_1_q", "x"));
  ASSERT_TRUE(WriteFile(Work() + "/other.ini", "keep"));
  BM_INISEG* h = nullptr;
  ASSERT_EQ(BM_IniSegAbre(Files().c_str(), "conf.bin", "12345678", &h), 1);
  // The cleaning goes by name in the current directory: both bm_iniseg_1_ files are gone, and
  // other.ini, without that prefix, is kept.
  EXPECT_EQ(List(Work()), std::vector<std::string>{"other.ini"});
  EXPECT_EQ(Read(h, "S", "k"), "v");
  BM_IniSegFecha(&h);
}

TEST_F(BmIniSeg, InvalidHandlesReadTheDefault) {
  char buf[16];
  BM_IniSegLeString("S", "k", "dflt", buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "dflt");
  // A null default counts as an empty string.
  BM_IniSegLeString("S", "k", nullptr, buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "");
  BM_IniSegLeString("S", "k", "long default", buf, 5, nullptr);
  EXPECT_STREQ(buf, "long");
  memset(buf, '#', sizeof buf);
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  BM_IniSegLeString("S", "k", "dflt", buf, 0, nullptr);
  EXPECT_EQ(buf[0], '#');

  // A tagged handle of another unit is not taken for one of these.
  void* foreign = HANDLEUTIL_Aloca(128);
  ASSERT_NE(foreign, nullptr);
  BM_INISEG* h = static_cast<BM_INISEG*>(foreign);
  BM_IniSegLeString("S", "k", "dflt", buf, sizeof buf, h);
  EXPECT_STREQ(buf, "dflt");
  // The caller's pointer is cleared even for a handle that is refused, but the block behind it is
  // not released.
  BM_IniSegFecha(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(HANDLEUTIL_Checa(foreign), 1);  // left to its owner
  HANDLEUTIL_Desaloca(foreign);

  BM_INISEG* none = nullptr;
  // Closing a null handle, or passing no handle pointer at all, does nothing.
  BM_IniSegFecha(&none);
  BM_IniSegFecha(nullptr);
}

TEST_F(BmIniSeg, KeysMustHaveEightCharacters) {
  std::string plain = Files() + "/p.txt";
  ASSERT_TRUE(WriteFile(plain, "[S]\r\nk=v\r\n"));
  std::string target = Files() + "/p.bin";
  EXPECT_EQ(BM_IniSegCifra(plain.c_str(), target.c_str(), "1234567"), 0);
  EXPECT_EQ(BM_IniSegCifra(plain.c_str(), target.c_str(), "123456789"), 0);
  EXPECT_EQ(BM_IniSegCifra(plain.c_str(), target.c_str(), nullptr), 0);
  // "<missing>" is what ReadFile gives for a file that does not exist: a refused key must not
  // leave even an empty target.
  EXPECT_EQ(ReadFile(target), "<missing>");
  EXPECT_EQ(BM_IniSegCifra((Files() + "/none.txt").c_str(), target.c_str(), "12345678"), 0);
  EXPECT_EQ(ReadFile(target), "<missing>");
  ASSERT_EQ(BM_IniSegCifra(plain.c_str(), target.c_str(), "12345678"), 1);
  BM_INISEG* h = nullptr;
  // The opening applies the same length rule to its key, although the file itself is good.
  EXPECT_EQ(BM_IniSegAbre(Files().c_str(), "p.bin", "1234", &h), 0);
  EXPECT_EQ(h, nullptr);
  // Just p.txt and p.bin.
  EXPECT_EQ(List(Files()).size(), 2u);  // no temporary left by the failed calls
}

TEST_F(BmIniSeg, EmptyAndUnloadableFilesReadAsDefaults) {
  Protect("", "empty.bin", "12345678");
  BM_INISEG* h = nullptr;
  // An empty file is a valid one with no keys, so the opening succeeds.
  ASSERT_EQ(BM_IniSegAbre(Files().c_str(), "empty.bin", "12345678", &h), 1);
  EXPECT_EQ(Read(h, "S", "k"), "<default>");
  BM_IniSegFecha(&h);

  // One line of over 5000 characters keeps the whole file from loading: even k, on an earlier
  // line, reads as the default. The opening still returns 1, so its result does not tell a caller
  // that the content was usable.
  Protect("[S]\r\nk=v\r\nlong=" + std::string(5000, 'x') + "\r\n", "long.bin", "12345678");
  ASSERT_EQ(BM_IniSegAbre(Files().c_str(), "long.bin", "12345678", &h), 1);
  EXPECT_EQ(Read(h, "S", "k"), "<default>");
  BM_IniSegFecha(&h);
}

TEST_F(BmIniSeg, InstalledFilesOpenWithTheirKeySettings) {
  ASSERT_EQ(mkdir((root_ + "/aplic.win").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/config").c_str(), 0755), 0);
  std::string plain = Files() + "/plain.txt";
  ASSERT_TRUE(WriteFile(plain, "[Comunic]\r\nRotulo=modulo1\r\n"));
  ASSERT_EQ(BM_IniSegCifra(plain.c_str(), (root_ + "/aplic.win/comuniccnf.bin").c_str(),
                           BM_INISEG_COMUNICCNF_KEY_DEFAULT),
            1);
  BM_INISEG* h = nullptr;
  // With null as first argument the file is looked for under MORVO_DIR, in aplic.win for this one
  // and in config for the other below.
  ASSERT_EQ(BM_IniSegAbreComunicCnf(nullptr, &h), 1);
  EXPECT_EQ(Read(h, "comunic", "rotulo"), "modulo1");
  BM_IniSegFecha(&h);

  // A key configured in the product settings replaces the built-in one.
  ASSERT_TRUE(WriteFile(plain, "[Produtos]\r\n01=Credito\r\n"));
  ASSERT_EQ(BM_IniSegCifra(plain.c_str(), (root_ + "/config/de_para_prodmorvo.bin").c_str(),
                           "55443322"),
            1);
  // The value must be the key the file was enciphered with just above. With any other, the opening
  // would not give back the text.
  ASSERT_TRUE(WriteFile(root_ + "/config/morvo.ini", "[Criptografia]\r\nChaveDeParaProd=55443322\r\n"));
  ASSERT_EQ(BM_IniSegAbreDeParaProd(nullptr, &h), 1);
  EXPECT_EQ(Read(h, "Produtos", "01"), "Credito");
  BM_IniSegFecha(&h);

  ASSERT_EQ(unlink((root_ + "/aplic.win/comuniccnf.bin").c_str()), 0);
  h = reinterpret_cast<BM_INISEG*>(&root_);
  EXPECT_EQ(BM_IniSegAbreComunicCnf(nullptr, &h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(List(Work()).empty());
}

}  // namespace
