// The path resolver and the path-taking system calls: see plat_path.h.
#include "plat_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plat_fault.h"

static_assert(PLAT_PATH_MAX == PATH_MAX, "the resolver's buffers follow the system's limit");

namespace {

thread_local const char* t_failedCall = "";

int Fail(const char* call, int error) {
  t_failedCall = call;
  return error;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// A path taken apart: leading separator, components without "." and empty ones, and whether a
// separator ended it.
struct Parts {
  bool absolute = false;
  bool trailing = false;
  std::vector<std::string_view> names;
};

Parts Split(std::string_view path) {
  Parts parts;
  parts.absolute = !path.empty() && IsSep(path.front());
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSep(path[i])) ++i;
    std::string_view name = path.substr(start, i - start);
    if (!name.empty() && name != ".") parts.names.push_back(name);
  }
  parts.trailing = !path.empty() && IsSep(path.back()) && !parts.names.empty();
  return parts;
}

std::string Join(const Parts& parts, size_t from) {
  std::string out;
  if (parts.absolute) out = "/";
  for (size_t i = from; i < parts.names.size(); ++i) {
    if (i > from) out += '/';
    out += parts.names[i];
  }
  if (out.empty()) out = ".";
  if (parts.trailing && out.back() != '/') out += '/';
  return out;
}

// The product root as an absolute, normalised path ("" stands for "/"). A relative MORVO_DIR is
// made absolute against the current directory when that value is first seen, so that a later
// change of the current directory (the start-up makes the root current) does not move it.
std::mutex g_rootLock;
std::string g_rootSeen;      // MORVO_DIR value the cache was built from
std::string g_rootAbsolute;  // its normalised absolute form

int ProductRoot(std::string& root) {
  const char* env = getenv("MORVO_DIR");
  if (env == nullptr || *env == '\0') env = PLAT_DEFAULT_ROOT;
  size_t length = strlen(env);
  // The root must leave room for at least one component below it.
  if (length + 3 > PLAT_PATH_MAX) return Fail("MORVO_DIR", ENAMETOOLONG);

  std::lock_guard<std::mutex> guard(g_rootLock);
  if (g_rootSeen != env) {
    std::string text = env;
    if (!IsSep(text.front())) {
      char cwd[PLAT_PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return Fail("getcwd", errno);
      text = std::string(cwd) + "/" + text;
    }
    Parts parts = Split(text);
    parts.trailing = false;
    std::string normal = Join(parts, 0);
    if (normal == "/") normal.clear();
    if (normal.size() + 3 > PLAT_PATH_MAX) return Fail("MORVO_DIR", ENAMETOOLONG);
    g_rootSeen = env;
    g_rootAbsolute = normal;
  }
  root = g_rootAbsolute;
  return 0;
}

// Steps 1 and 2: separators, "." components, product root.
int Rebase(std::string& out, const char* path) {
  Parts parts = Split(path);
  if (parts.absolute && !parts.names.empty() && EqualNoCase(parts.names[0], "morvo")) {
    std::string root;
    int error = ProductRoot(root);
    if (error != 0) return error;
    Parts rootParts = Split(root);
    bool underRoot = parts.names.size() >= rootParts.names.size();
    for (size_t i = 0; underRoot && i < rootParts.names.size(); ++i) {
      underRoot = EqualNoCase(parts.names[i], rootParts.names[i]);
    }
    if (!underRoot) {
      out = root;
      for (size_t i = 1; i < parts.names.size(); ++i) {
        out += '/';
        out += parts.names[i];
      }
      if (out.empty()) out = "/";
      if (parts.trailing && out.back() != '/') out += '/';
      return 0;
    }
  }
  out = Join(parts, 0);
  if (*path == '\0') out.clear();  // an empty path stays empty: the call reports ENOENT
  return 0;
}

// Looks for `name` in `directory` ignoring ASCII case; the first match in byte order wins.
bool FindNoCase(const std::string& directory, std::string_view name, std::string& found) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (!EqualNoCase(candidate, name)) continue;
    if (!any || candidate < std::string_view(found)) {
      found.assign(candidate);
      any = true;
    }
  }
  closedir(dir);
  return any;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Step 3: when the path does not exist, match each missing component ignoring case.
void MatchCase(std::string& path) {
  if (path.empty()) return;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;

  Parts parts = Split(path);
  std::string out = parts.absolute ? "/" : "";
  bool missing = false;
  for (size_t i = 0; i < parts.names.size(); ++i) {
    std::string_view name = parts.names[i];
    std::string directory = out;
    if (!out.empty() && out.back() != '/') out += '/';
    if (missing || name == "..") {
      out += name;
      continue;
    }
    std::string exact = out + std::string(name);
    if (Exists(exact)) {
      out = std::move(exact);
      continue;
    }
    int error = errno;
    std::string found;
    if (error == ENOENT && FindNoCase(directory, name, found)) {
      out += found;
    } else {
      // Nothing matches (or the directory cannot be read): the name stays as given and the
      // rest of the path cannot exist either.
      out += name;
      missing = true;
    }
  }
  if (out.empty()) out = ".";
  if (parts.trailing && out.back() != '/') out += '/';
  path = std::move(out);
}

int Resolve(char* out, size_t size, const char* path) {
  if (out == nullptr || size == 0 || path == nullptr) return Fail("PLAT_PathResolve", EINVAL);
  out[0] = '\0';
  if (strnlen(path, PLAT_PATH_MAX) >= PLAT_PATH_MAX) {
    return Fail("PLAT_PathResolve", ENAMETOOLONG);
  }
  std::string resolved;
  int error = Rebase(resolved, path);
  if (error != 0) return error;
  MatchCase(resolved);
  if (resolved.size() >= size || resolved.size() >= PLAT_PATH_MAX) {
    return Fail("PLAT_PathResolve", ENAMETOOLONG);
  }
  memcpy(out, resolved.c_str(), resolved.size() + 1);
  return 0;
}

// One resolved path on the stack of the calling wrapper.
struct Resolved {
  char path[PLAT_PATH_MAX];
  int error;
  explicit Resolved(const char* given) { error = Resolve(path, sizeof path, given); }
};

}  // namespace

extern "C" {

const char* PLAT_PathFailedCall(void) { return t_failedCall; }

int PLAT_PathGetRoot(char* out, size_t size) {
  if (out == nullptr || size == 0) return Fail("PLAT_PathGetRoot", EINVAL);
  out[0] = '\0';
  std::string root;
  int error = ProductRoot(root);
  if (error != 0) return error;
  if (root.empty()) root = "/";
  if (root.size() >= size) return Fail("PLAT_PathGetRoot", ENAMETOOLONG);
  memcpy(out, root.c_str(), root.size() + 1);
  return 0;
}

int PLAT_PathResolve(char* out, size_t size, const char* path) {
  return Resolve(out, size, path);
}

int PLAT_PathOpen(const char* path, int flags, unsigned mode, int* fd) {
  if (fd == nullptr) return Fail("open", EINVAL);
  *fd = -1;
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_OPEN)) return Fail("open", injected);
  int result;
  do {
    result = open(r.path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return Fail("open", errno);
  *fd = result;
  return 0;
}

int PLAT_PathStatx(const char* path, unsigned mask, struct statx* out) {
  if (out == nullptr) return Fail("statx", EINVAL);
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_STAT)) return Fail("statx", injected);
  if (statx(AT_FDCWD, r.path, AT_STATX_SYNC_AS_STAT, mask, out) != 0) {
    return Fail("statx", errno);
  }
  return 0;
}

int PLAT_PathExists(const char* path) {
  Resolved r(path);
  if (r.error != 0) return 0;
  if (PLAT_FaultCheck(PLAT_FAULT_STAT) != 0) return 0;
  struct stat st;
  return stat(r.path, &st) == 0 ? 1 : 0;
}

int PLAT_PathOpenDir(const char* path, DIR** dir) {
  if (dir == nullptr) return Fail("opendir", EINVAL);
  *dir = nullptr;
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_OPENDIR)) return Fail("opendir", injected);
  DIR* result = opendir(r.path);
  if (result == nullptr) return Fail("opendir", errno);
  *dir = result;
  return 0;
}

int PLAT_PathRename(const char* from, const char* to, int flags) {
  Resolved source(from);
  if (source.error != 0) return source.error;
  Resolved target(to);
  if (target.error != 0) return target.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_RENAME)) {
    return Fail(flags == PLAT_RENAME_NOREPLACE ? "renameat2" : "rename", injected);
  }
  if (flags != PLAT_RENAME_NOREPLACE) {
    if (rename(source.path, target.path) != 0) return Fail("rename", errno);
    return 0;
  }
  if (renameat2(AT_FDCWD, source.path, AT_FDCWD, target.path, RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return Fail("renameat2", error);
  // A file system without the no-replace rename: check, then rename (not atomic, but such
  // file systems are not where the product keeps its files).
  struct stat st;
  if (lstat(target.path, &st) == 0) return Fail("renameat2", EEXIST);
  if (rename(source.path, target.path) != 0) return Fail("rename", errno);
  return 0;
}

int PLAT_PathUnlink(const char* path) {
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_UNLINK)) return Fail("unlink", injected);
  if (unlink(r.path) != 0) return Fail("unlink", errno);
  return 0;
}

int PLAT_PathMkdir(const char* path, unsigned mode) {
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_MKDIR)) return Fail("mkdir", injected);
  if (mkdir(r.path, static_cast<mode_t>(mode)) != 0) return Fail("mkdir", errno);
  return 0;
}

int PLAT_PathRmdir(const char* path) {
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_RMDIR)) return Fail("rmdir", injected);
  if (rmdir(r.path) != 0) return Fail("rmdir", errno);
  return 0;
}

int PLAT_PathChdir(const char* path) {
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_CHDIR)) return Fail("chdir", injected);
  if (chdir(r.path) != 0) return Fail("chdir", errno);
  return 0;
}

int PLAT_PathAddMode(const char* path, unsigned bits) {
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_CHMOD)) return Fail("chmod", injected);
  struct stat st;
  if (stat(r.path, &st) != 0) return Fail("stat", errno);
  mode_t mode = (st.st_mode & 07777) | static_cast<mode_t>(bits & 07777);
  if (chmod(r.path, mode) != 0) return Fail("chmod", errno);
  return 0;
}

int PLAT_PathSetMode(const char* path, unsigned mode) {
  Resolved r(path);
  if (r.error != 0) return r.error;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_CHMOD)) return Fail("chmod", injected);
  if (chmod(r.path, static_cast<mode_t>(mode & 07777)) != 0) return Fail("chmod", errno);
  return 0;
}

}  // extern "C"
