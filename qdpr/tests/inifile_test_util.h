// Helpers of the ini tests: a scratch directory, whole-file reads and writes, listings, file
// identity, and a child program run to its end.
#pragma once

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// The child program prog_inifile includes this header too, and child programs are built without
// the test-support include directory: hence the relative paths.
#include "../../testsupport/morvo_test_child.h"
#include "../../testsupport/morvo_test_files.h"
#include "qd_inifile.h"
#include "qd_inifile_nocache.h"
#include "qd_inifile_radixtree.h"

namespace ini_test {

using morvo_test::ReadFile;
using morvo_test::WriteFile;

// A fresh directory, removed with its content at the end (MORVO_DIR left alone).
class ScratchDir : public morvo_test::ScratchRoot {
 public:
  ScratchDir() : ScratchRoot(false) {}
};

// Names in the directory that begin with prefix.
inline std::vector<std::string> Listing(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
  }
  closedir(d);
  return out;
}

// Inode and modification time: what changes when a file is rewritten.
struct Identity {
  ino_t inode = 0;
  struct timespec mtime = {0, 0};
  bool operator==(const Identity& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

inline Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.inode = st.st_ino;
    id.mtime = st.st_mtim;
  }
  return id;
}

#ifdef MORVO_TEST_BIN_DIR
// Runs the test child with the arguments and waits for it; its exit status, -1 when it did not
// start or end normally.
inline int RunChild(const std::vector<std::string>& args) {
  std::vector<std::string> all = {MORVO_TEST_BIN_DIR "/prog_inifile"};
  all.insert(all.end(), args.begin(), args.end());
  return morvo_test::ExitCode(morvo_test::RunChild(all));
}
#endif

// Puts the process-wide cache back to its defaults and empty.
inline void ResetCache() {
  QD_InifileConfigurePath("", QD_INIFILE_OPT_BACKEND, QD_INIFILE_BACKEND_CACHED);
  QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_WRITETHROUGH);
  QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_ON);
  QD_InifileCacheClear();
}

inline std::string Get(const char* section, const char* key, const std::string& path,
                       const char* dflt = "<default>") {
  char buf[512];
  QD_InifileGetString(section, key, dflt, buf, sizeof buf, path.c_str());
  return buf;
}

// A double-NUL list as entries.
inline std::vector<std::string> Entries(const char* buffer) {
  std::vector<std::string> out;
  for (const char* p = buffer; *p != '\0'; p += strlen(p) + 1) out.emplace_back(p);
  return out;
}

}  // namespace ini_test
