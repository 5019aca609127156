// The program is linked as morvostone is (whole TCP library, version script): its dynamic
// symbol table holds the 24 TCP functions by name and hides everything else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tcp_lib.h"

namespace {

// Defined names of the dynamic symbol table of this very program, read with nm -D.
std::set<std::string> dynamic_symbols() {
  std::set<std::string> names;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return names;
  self[n] = '\0';
  std::string cmd = std::string("nm -D --defined-only '") + self + "' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string a, b, c;
    in >> a >> b >> c;
    std::string name = c.empty() ? b : c;  // "addr type name" or "type name"
    // Versioned names are a shared library's objects copied into the program (copy
    // relocations), not the program's own exports.
    if (!name.empty() && name.find('@') == std::string::npos) names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(TcpExports, TableHasOrdinalsOneToTwentyFourInOrder) {
  std::set<std::string> names;
  for (int i = 0; i < TCP_EXPORT_COUNT; ++i) {
    EXPECT_EQ(TCP_EXPORT_TABLE[i].ordinal, i + 1);
    names.insert(TCP_EXPORT_TABLE[i].name);
  }
  EXPECT_EQ(names.size(), 24u);
  EXPECT_STREQ(TCP_EXPORT_TABLE[0].name, "TCP_AcceptConnection");
  EXPECT_STREQ(TCP_EXPORT_TABLE[23].name, "TCP_WaitMultipleMessage");
}

TEST(TcpExports, VersionScriptListsExactlyTheTable) {
  std::ifstream map(MORVO_SOURCE_DIR "/tcp/tcp_exports.map");
  ASSERT_TRUE(map.good());
  std::set<std::string> listed;
  std::string line;
  while (std::getline(map, line)) {
    auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line.compare(b, 4, "TCP_") != 0) continue;
    listed.insert(line.substr(b, line.find(';', b) - b));
  }
  std::set<std::string> table;
  for (const auto &e : TCP_EXPORT_TABLE) table.insert(e.name);
  EXPECT_EQ(listed, table);
}

TEST(TcpExports, DynamicSymbolTableHoldsTheTwentyFourNamesAndNoOtherOfOurs) {
  auto syms = dynamic_symbols();
  ASSERT_FALSE(syms.empty()) << "nm -D gave nothing";
  // operator new and delete (_Znw, _Zna, _Zdl, _Zda) are the C++ runtime's: a sanitizer
  // runtime linked into the program replaces and must export them.
  auto alocacao = [](const std::string &s) {
    return s.rfind("_Znw", 0) == 0 || s.rfind("_Zna", 0) == 0 || s.rfind("_Zdl", 0) == 0 ||
           s.rfind("_Zda", 0) == 0;
  };
  std::set<std::string> tcp;
  for (const auto &s : syms)
    if (s.rfind("TCP_", 0) == 0 || s.rfind("QD_", 0) == 0 || (s.rfind("_Z", 0) == 0 && !alocacao(s)))
      tcp.insert(s);
  std::set<std::string> table;
  for (const auto &e : TCP_EXPORT_TABLE) table.insert(e.name);
  // Only the table's names: no unexported helper (TCP_Dle*), no runtime or C++ symbol.
  EXPECT_EQ(tcp, table);
}

TEST(TcpExports, NamesResolveToTheLibraryFunctions) {
#define CHECK_EXPORT(ord, fn) \
  EXPECT_EQ(dlsym(RTLD_DEFAULT, #fn), reinterpret_cast<void *>(&fn)) << #fn;
  TCP_EXPORTS(CHECK_EXPORT)
#undef CHECK_EXPORT
  // A helper of the library that is linked in (whole archive) stays local.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "TCP_DleFrame"), nullptr);
}

}  // namespace
