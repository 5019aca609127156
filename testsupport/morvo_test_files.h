// Test support shared by the libraries' tests: a scratch product root and whole-file reads and
// writes. Header-only; nothing here is linked into a library.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvo_test {

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

// Removes a directory with everything below it (links are removed, not followed).
inline void RemoveTree(const std::string &path) {
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory under /tmp, removed with its content at the end; with `setRoot`,
// MORVO_DIR points at it for the life of the object.
class ScratchRoot {
 public:
  explicit ScratchRoot(bool setRoot = true) : setRoot_(setRoot) {
    char templ[] = "/tmp/morvo_test_XXXXXX";
    if (mkdtemp(templ) != nullptr) path_ = templ;
    if (setRoot_) setenv("MORVO_DIR", path_.c_str(), 1);
  }
  ~ScratchRoot() {
    RemoveTree(path_);
    if (setRoot_) unsetenv("MORVO_DIR");
  }
  ScratchRoot(const ScratchRoot &) = delete;
  ScratchRoot &operator=(const ScratchRoot &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool setRoot_;
};

// Writes the whole file (created 0644 or truncated); whether every byte was written.
inline bool WriteFile(const std::string &path, const std::string &bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

// The whole file; "<missing>" when it cannot be opened.
inline std::string ReadFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string text;
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Whether anything (a link too) stands at the path.
inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void MakeDir(const std::string &path) { mkdir(path.c_str(), 0755); }

// The names in a directory, without "." and "..", sorted.
inline std::vector<std::string> List(const std::string &directory) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(directory.c_str())) {
    while (struct dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morvo_test
