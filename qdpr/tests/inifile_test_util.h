// Helpers of the ini tests: a scratch directory, whole-file reads and writes, listings, file
// identity, and a child program run to its end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"

extern char** environ;

namespace ini_test {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// A fresh directory, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/qd_inifile_test_XXXXXX";
    if (mkdtemp(templ) != nullptr) path_ = templ;
  }
  ~ScratchDir() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The whole file; "<missing>" when it cannot be opened.
inline std::string ReadText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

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
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Puts the process-wide cache back to its defaults and empty.
inline void ResetCache() {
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
