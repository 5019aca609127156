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

// Brings the normalised root up to date with MORVO_DIR; called with g_rootLock held.
int RefreshRootLocked(const char* env) {
  if (g_rootSeen == env) return 0;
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
  return 0;
}

const char* RootEnv(int* error) {
  const char* env = getenv("MORVO_DIR");
  if (env == nullptr || *env == '\0') env = PLAT_DEFAULT_ROOT;
  // The root must leave room for at least one component below it.
  *error = strlen(env) + 3 > PLAT_PATH_MAX ? Fail("MORVO_DIR", ENAMETOOLONG) : 0;
  return env;
}


// The root copied into a buffer of PLAT_PATH_MAX: resolving a path allocates nothing once the
// root was seen (the ini caches check their files' freshness on every read).
int ProductRootInto(char* root) {
  int error = 0;
  const char* env = RootEnv(&error);
  if (error != 0) return error;
  std::lock_guard<std::mutex> guard(g_rootLock);
  error = RefreshRootLocked(env);
  if (error != 0) return error;
  memcpy(root, g_rootAbsolute.c_str(), g_rootAbsolute.size() + 1);
  return 0;
}

int ProductRoot(std::string& root) {
  char buffer[PLAT_PATH_MAX];
  const int error = ProductRootInto(buffer);
  if (error == 0) root = buffer;
  return error;
}

// The next component of a path from *i on, skipping separators, empty and "." components;
// empty at the end.
std::string_view NextName(std::string_view path, size_t* i) {
  while (*i < path.size()) {
    while (*i < path.size() && IsSep(path[*i])) ++*i;
    size_t start = *i;
    while (*i < path.size() && !IsSep(path[*i])) ++*i;
    std::string_view name = path.substr(start, *i - start);
    if (!name.empty() && name != ".") return name;
  }
  return {};
}

// A text built in a fixed buffer; `full` once something did not fit.
struct PathText {
  char* data;
  size_t capacity;
  size_t length = 0;
  bool full = false;
  PathText(char* buffer, size_t size) : data(buffer), capacity(size) { data[0] = '\0'; }
  void Add(std::string_view text) {
    if (full || length + text.size() >= capacity) {
      full = true;
      return;
    }
    memcpy(data + length, text.data(), text.size());
    length += text.size();
    data[length] = '\0';
  }
  char Last() const { return length > 0 ? data[length - 1] : '\0'; }
};

// Steps 1 and 2: separators, "." components, product root.
int Rebase(PathText& out, const char* path) {
  std::string_view text(path);
  const bool absolute = !text.empty() && IsSep(text.front());
  size_t i = 0;
  const std::string_view first = NextName(text, &i);
  const bool trailing = !text.empty() && IsSep(text.back()) && !first.empty();
  if (absolute && !first.empty() && EqualNoCase(first, "morvo")) {
    char root[PLAT_PATH_MAX];
    int error = ProductRootInto(root);
    if (error != 0) return error;
    bool underRoot = true;
    size_t ip = 0, ir = 0;
    for (std::string_view r = NextName(root, &ir); underRoot && !r.empty(); r = NextName(root, &ir)) {
      std::string_view n = NextName(text, &ip);
      underRoot = !n.empty() && EqualNoCase(n, r);
    }
    if (!underRoot) {
      out.Add(root);
      size_t k = 0;
      NextName(text, &k);  // "morvo" gives way to the root
      for (std::string_view n = NextName(text, &k); !n.empty(); n = NextName(text, &k)) {
        out.Add("/");
        out.Add(n);
      }
      if (out.length == 0) out.Add("/");
      if (trailing && out.Last() != '/') out.Add("/");
      return 0;
    }
  }
  if (*path == '\0') return 0;  // an empty path stays empty: the call reports ENOENT
  if (absolute) out.Add("/");
  size_t k = 0;
  bool any = false;
  for (std::string_view n = NextName(text, &k); !n.empty(); n = NextName(text, &k)) {
    if (any) out.Add("/");
    out.Add(n);
    any = true;
  }
  if (out.length == 0) out.Add(".");
  if (trailing && out.Last() != '/') out.Add("/");
  return 0;
}

// Looks for `name` in the directory ignoring ASCII case; the first match in byte order wins
// and is written over `name` (a match has the same length).
bool FindNoCase(const char* directory, char* name, size_t length) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return false;
  char found[NAME_MAX + 1];
  bool any = false;
  const std::string_view wanted(name, length);
  while (struct dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (!EqualNoCase(candidate, wanted)) continue;
    if (!any || candidate < std::string_view(found, length)) {
      memcpy(found, candidate.data(), length);
      any = true;
    }
  }
  closedir(dir);
  if (any) memcpy(name, found, length);
  return any;
}

// Step 3: when the path does not exist, match each missing component ignoring case, in place
// in the normalised path (single '/' separators). True when the path exists as given and is no
// symbolic link: the look-up already tells what a stat of it would.
bool MatchCase(char* path, size_t length) {
  if (length == 0) return false;
  struct stat st;
  if (lstat(path, &st) == 0) return !S_ISLNK(st.st_mode);
  if (errno != ENOENT) return false;
  bool missing = false;
  size_t i = 0;
  while (i < length) {
    while (i < length && path[i] == '/') ++i;
    if (i >= length) break;
    const size_t start = i;
    while (i < length && path[i] != '/') ++i;
    const std::string_view name(path + start, i - start);
    if (missing || name == "..") continue;
    const char after = path[i];
    path[i] = '\0';
    const bool exists = lstat(path, &st) == 0;
    const int error = errno;
    path[i] = after;
    if (exists) continue;
    bool matched = false;
    if (error == ENOENT) {
      if (start == 0) {
        matched = FindNoCase(".", path, i);
      } else if (start == 1) {
        matched = FindNoCase("/", path + 1, i - 1);
      } else {
        path[start - 1] = '\0';
        matched = FindNoCase(path, path + start, i - start);
        path[start - 1] = '/';
      }
    }
    // Nothing matches (or the directory cannot be read): the name stays as given and the rest
    // of the path cannot exist either.
    if (!matched) missing = true;
  }
  return false;
}

int Resolve(char* out, size_t size, const char* path, bool* present = nullptr) {
  if (present != nullptr) *present = false;
  if (out == nullptr || size == 0 || path == nullptr) return Fail("PLAT_PathResolve", EINVAL);
  out[0] = '\0';
  if (strnlen(path, PLAT_PATH_MAX) >= PLAT_PATH_MAX) {
    return Fail("PLAT_PathResolve", ENAMETOOLONG);
  }
  char buffer[PLAT_PATH_MAX];
  PathText resolved(buffer, sizeof buffer);
  int error = Rebase(resolved, path);
  if (error != 0) return error;
  if (resolved.full) return Fail("PLAT_PathResolve", ENAMETOOLONG);
  const bool found = MatchCase(resolved.data, resolved.length);
  if (resolved.length >= size) return Fail("PLAT_PathResolve", ENAMETOOLONG);
  memcpy(out, resolved.data, resolved.length + 1);
  if (present != nullptr) *present = found;
  return 0;
}

// One resolved path on the stack of the calling wrapper.
struct Resolved {
  char path[PLAT_PATH_MAX];
  int error;
  bool present = false;  // found as given, no symbolic link (MatchCase)
  explicit Resolved(const char* given) { error = Resolve(path, sizeof path, given, &present); }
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
  if (r.present) return 1;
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
