// The IPC directory and the mapping of system names onto socket paths inside it.
#include "plat_ipcdir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "plat_lock.h"
#include "plat_path.h"

namespace {

// One buffer for each thread, so a failure on another thread cannot replace the text.
// PLAT_IpcLastError returns this buffer itself, so a later call on the same thread may overwrite
// what the pointer shows; longer texts are cut to 511 characters.
thread_local char t_error[512];

// Makes every missing directory of `path` (an absolute or relative path without trailing
// separator) with mode 0700. Sets *made when the last component was created here.
int make_dirs(const std::string &path, bool *made) {
  *made = false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return 0;
  if (errno != ENOENT) return errno;
  // A prefix ends at each separator and at the end of the path; starting at 1 steps over a leading
  // '/'. For "/a/b" the calls are mkdir "/a" at i = 2 and mkdir "/a/b" at i = 4.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0700) == 0) {
      if (i == path.size()) *made = true;
      continue;
    }
    // EEXIST is normal for the parents, and also when another process made the directory after the
    // stat above. In that case *made stays false, so PLAT_IpcDir leaves the mode alone and only
    // checks it.
    if (errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

extern "C" const char *PLAT_IpcLastError(void) { return t_error; }

// Returns the error it was given, so a caller can record the text and leave in one statement.
// Callers copy errno into a variable first, since building the message may change it.
extern "C" int PLAT_IpcFail(int error, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(t_error, sizeof t_error, format, ap);
  va_end(ap);
  return error;
}

extern "C" int PLAT_IpcDir(char *out, size_t size) {
  if (out == nullptr || size == 0) return EINVAL;
  out[0] = '\0';
  // Emptied at the start, so that a success does not leave the text of an earlier failure behind.
  t_error[0] = '\0';
  std::string wanted;
  const char *env = getenv(PLAT_IPC_ENV);
  if (env != nullptr && env[0] != '\0') {
    wanted = env;
  } else {
    char root[PLAT_PATH_MAX];
    int rc = PLAT_PathGetRoot(root, sizeof root);
    if (rc != 0) return PLAT_IpcFail(rc, "product root refused (%s)", strerror(rc));
    wanted = std::string(root) + "/tmp/ipc";
  }
  char resolved[PLAT_PATH_MAX];
  int rc = PLAT_PathResolve(resolved, sizeof resolved, wanted.c_str());
  if (rc != 0) return PLAT_IpcFail(rc, "IPC directory %s: %s", wanted.c_str(), strerror(rc));
  std::string dir = resolved;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return PLAT_IpcFail(EINVAL, "IPC directory is empty");

  bool made = false;
  rc = make_dirs(dir, &made);
  if (rc != 0)
    return PLAT_IpcFail(rc, "IPC directory %s cannot be created: %s", dir.c_str(), strerror(rc));
  // mkdir's mode passes through the umask; the directory made here gets exactly 0700.
  if (made && chmod(dir.c_str(), 0700) != 0) {
    rc = errno;
    return PLAT_IpcFail(rc, "IPC directory %s: chmod: %s", dir.c_str(), strerror(rc));
  }
  // The state is read after creation, so a directory found in place and one made here go through
  // the same tests.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    rc = errno;
    return PLAT_IpcFail(rc, "IPC directory %s: stat: %s", dir.c_str(), strerror(rc));
  }
  if (!S_ISDIR(st.st_mode))
    return PLAT_IpcFail(ENOTDIR, "IPC directory %s is not a directory", dir.c_str());
  if (st.st_uid != geteuid())
    return PLAT_IpcFail(EACCES, "IPC directory %s refused: owned by user %u, not by user %u",
                        dir.c_str(), (unsigned)st.st_uid, (unsigned)geteuid());
  // Any permission bit for group or others refuses the directory: 0750 & 077 leaves 050 and fails,
  // 0700 leaves 0 and passes.
  if ((st.st_mode & 077) != 0)
    return PLAT_IpcFail(EACCES,
                        "IPC directory %s refused: mode %04o lets group or others in "
                        "(must be 0700)",
                        dir.c_str(), (unsigned)(st.st_mode & 07777));
  // The extra byte is the NUL. On this and the earlier failures out keeps the empty string set at
  // the start.
  if (dir.size() + 1 > size)
    return PLAT_IpcFail(ENAMETOOLONG, "IPC directory %s is too long", dir.c_str());
  memcpy(out, dir.c_str(), dir.size() + 1);
  return 0;
}

extern "C" int PLAT_IpcPath(const char *sysname, int create, char *out, size_t size) {
  if (out == nullptr || size == 0) return EINVAL;
  out[0] = '\0';
  t_error[0] = '\0';
  if (sysname == nullptr) return PLAT_IpcFail(EINVAL, "no system name");
  // The prefix "\\.\" in either separator.
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // The tests stop at the first character that does not match, the terminator included, so a name
  // shorter than the prefix is not read past its end.
  if (!(sep(sysname[0]) && sep(sysname[1]) && sysname[2] == '.' && sep(sysname[3])))
    return PLAT_IpcFail(EINVAL, "system name \"%s\" does not begin \"\\\\.\\\"", sysname);
  // Components after the prefix, lower-cased; none may be empty, "." or "..".
  std::string rel;
  std::string comp;
  const char *p = sysname + 4;
  // "\\.\Pipe\A" collects "pipe", then "a", and gives rel "pipe/a". The terminator closes a
  // component like a separator does, so a trailing separator, or nothing after the prefix, leaves
  // an empty component and is refused.
  for (;; ++p) {
    if (*p == '\0' || sep(*p)) {
      // Refusing ".." keeps the joined path from climbing out of the IPC directory.
      if (comp.empty() || comp == "." || comp == "..")
        return PLAT_IpcFail(EINVAL, "system name \"%s\" has an empty, \".\" or \"..\" component",
                            sysname);
      if (!rel.empty()) rel += '/';
      rel += comp;
      comp.clear();
      if (*p == '\0') break;
      continue;
    }
    char c = *p;
    // Only ASCII letters are folded, whatever the locale; other bytes pass unchanged.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    comp += c;
  }
  char dir[PLAT_PATH_MAX];
  int rc = PLAT_IpcDir(dir, sizeof dir);
  if (rc != 0) return rc;
  std::string path = std::string(dir) + "/" + rel;
  // Tested before any directory is made for the name, so a name that is too long leaves none
  // behind.
  if (path.size() > PLAT_IPC_PATH_MAX - 1 || path.size() + 1 > size)
    return PLAT_IpcFail(ENAMETOOLONG, "socket path %s passes %d bytes", path.c_str(),
                        PLAT_IPC_PATH_MAX - 1);
  if (create) {
    // The join above put in at least one '/', so rfind finds one. What follows the last is the
    // socket's own name, which must not become a directory: for "pipe/a" only "pipe" is made.
    const size_t slash = path.rfind('/');
    bool made = false;
    rc = make_dirs(path.substr(0, slash), &made);
    if (rc != 0)
      return PLAT_IpcFail(rc, "directory of %s cannot be created: %s", path.c_str(),
                          strerror(rc));
  }
  memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

extern "C" int PLAT_IpcLockTake(const char *sockpath, int *fd) {
  if (sockpath == nullptr || fd == nullptr) return EINVAL;
  *fd = -1;
  std::string lockpath = std::string(sockpath) + ".lock";
  // An existing file is opened as it is: the lock, not the presence of the file, says whether the
  // name is taken.
  int lfd = open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lfd < 0) {
    int rc = errno;
    return PLAT_IpcFail(rc, "lock file %s: open: %s", lockpath.c_str(), strerror(rc));
  }
  // The descriptor carries the lock, so on success it stays open and passes to the caller, who
  // gives the name up by closing it.
  if (int rc = PLAT_LockRange(lfd, 0, 0, 0)) {
    close(lfd);
    if (rc == EAGAIN) return PLAT_IpcFail(EEXIST, "%s already has a reader", sockpath);
    return PLAT_IpcFail(rc, "lock file %s: fcntl: %s", lockpath.c_str(), strerror(rc));
  }
  // Who holds it, for a writer that watches for the reader's end. A file left by an earlier
  // holder is written over; should the write fail, the reader works all the same, only
  // unwatched: PLAT_IpcLockOwner finds no id (a part of one lacks its newline).
  char text[24];
  const int n = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  // Truncating first means that, if the write then fails, the id of an earlier holder is not left
  // to be read as this one's.
  const bool written = ftruncate(lfd, 0) == 0 && pwrite(lfd, text, size_t(n), 0) == n;
  (void)written;
  *fd = lfd;
  return 0;
}

extern "C" int PLAT_IpcLockHeld(const char *sockpath) {
  if (sockpath == nullptr) return 0;
  std::string lockpath = std::string(sockpath) + ".lock";
  // Opened without O_CREAT: a missing lock file means no reader, and asking does not leave a file
  // behind.
  int lfd = open(lockpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (lfd < 0) return 0;
  int held = 0;
  PLAT_LockRangeHeld(lfd, 0, 0, 0, &held);  // a failed test leaves it 0
  close(lfd);
  return held;
}

extern "C" int PLAT_IpcLockOwner(const char *sockpath, int *pid) {
  if (sockpath == nullptr || pid == nullptr) return EINVAL;
  *pid = 0;
  std::string lockpath = std::string(sockpath) + ".lock";
  int lfd = open(lockpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (lfd < 0) return ENOENT;
  int held = 0;
  // Zeroed and read one byte short, so strtol finds a terminated string whatever the file holds.
  char text[24] = {};
  ssize_t n = -1;
  // The id is read only while the lock is held, since the file outlives its holder and may still
  // carry the id of a reader that ended.
  if (PLAT_LockRangeHeld(lfd, 0, 0, 0, &held) == 0 && held)
    n = pread(lfd, text, sizeof text - 1, 0);
  close(lfd);
  if (n <= 0) return ENOENT;
  char *end = nullptr;
  const long value = strtol(text, &end, 10);
  // "1234\n" is accepted as 1234; a cut-off "12" stops at the NUL instead of the newline and
  // counts as no id. The upper bound keeps the conversion to int exact.
  if (end == text || *end != '\n' || value <= 0 || value > INT32_MAX) return ENOENT;
  *pid = int(value);
  return 0;
}
