// Current directory, full names, status records, listings, directories, renames and deletes:
// see qd_path.h. Every path reaches the disk through the platform resolver.
#include "qd_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "plat_fault.h"
#include "plat_path.h"
#include "qd_mem.h"
#include "qd_path_internal.h"
#include "qd_pathstr.h"
#include "qd_process.h"
#include "qd_random.h"
#include "qd_string.h"

namespace {

// Calls of QD_PathStat, for the tests that check when a listing falls back on it.
std::atomic<unsigned long> g_pathStatCalls{0};

// Serialises changing and reading the current directory and forming full names from relative
// paths. A zero-filled mutex is valid before the start-up ran (made on first use).
QD_MUTEX g_currentDirLock;

// Holds the current-directory lock for a scope, so each early return in the functions that use it
// still unlocks. FullName itself takes no lock; the callers decide whether it runs under this
// guard.
class CurrentDirGuard {
 public:
  CurrentDirGuard() { QD_MutexObjLock(&g_currentDirLock); }
  ~CurrentDirGuard() { QD_MutexObjUnlock(&g_currentDirLock); }
  // A copied guard would unlock the same mutex a second time when it went out of scope.
  CurrentDirGuard(const CurrentDirGuard&) = delete;
  CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;
};

// The request bits that stand for fields of the record. The merge, fresh and UTC bits only change
// how a request is handled, so they are masked off before fields are compared with what a record
// already holds.
constexpr uint32_t kFieldBits = QD_STAT_TYPE | QD_STAT_TIMES | QD_STAT_SIZE | QD_STAT_NAME |
                                QD_STAT_IDENTITY | QD_STAT_ALLOCSIZE;

// Converts one statx time into the record's form. On a failed conversion the error is traced, *out
// keeps its old contents and *ok turns false, so StatFill does not mark that field valid; the
// other fields of the record are still filled.
void FillTime(QD_DATETIME* out, const struct statx_timestamp& ts, bool utc, bool* ok) {
  struct tm tm;
  if (QD_TimeToTm(&tm, ts.tv_sec, utc ? 1 : 0) == nullptr) {
    QD_TRACE_FILE_ERR(utc ? "gmtime_r" : "localtime_r", EOVERFLOW);
    *ok = false;
    return;
  }
  QD_DateTimeFromTm(out, &tm);
  // struct tm holds whole seconds only, so the fraction comes straight from the statx value, after
  // the conversion has written its part.
  out->nanoseconds = ts.tv_nsec;
  *ok = true;
}

// The last component of a resolved path, as the directory holds it.
void CopyName(QD_STAT* out, const char* resolved) {
  // Trailing slashes go first, but one character is kept so that the root survives: "/a/b//" gives
  // "b", while "/" gives "/".
  std::string_view path = resolved;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = (slash == std::string_view::npos || path.size() == 1)
                              ? path
                              : path.substr(slash + 1);
  // A name that does not fit is cut to QD_STAT_NAME_SIZE - 1 bytes, leaving room for the
  // terminator; the caller is not told.
  size_t length = name.size() < QD_STAT_NAME_SIZE - 1 ? name.size() : QD_STAT_NAME_SIZE - 1;
  memcpy(out->name, name.data(), length);
  out->name[length] = '\0';
}

// statx without trace, for the walks that expect missing names.
int StatxQuiet(const char* path, struct statx* st) {
  return PLAT_PathStatx(path, qd_file_internal::kStatxMask, st);
}

// The absolute lexical form of an already resolved path: relative paths are taken from the
// current directory, "." and ".." are removed, no link is followed.
QD_STATUS AbsoluteName(std::string& out, const char* resolved) {
  // Purely textual, apart from getcwd for a relative path. With the current directory "/a/b", the
  // path "../x" becomes "/a/b/../x" and ends as "/a/x".
  std::string text;
  if (resolved[0] != '/') {
    char cwd[PLAT_PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return QD_TRACE_FILE_ERRNO("getcwd");
    text = cwd;
    text += '/';
  }
  text += resolved;
  // The views point into text, which must therefore stay unchanged until the output has been built
  // from them.
  std::vector<std::string_view> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A ".." above the root is dropped, so "/../x" gives "/x".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  out.clear();
  for (std::string_view name : names) {
    out += '/';
    out += name;
  }
  // With no component left the path is the root, which the loop above cannot produce because it
  // writes a slash only in front of a name.
  if (out.empty()) out = "/";
  return 0;
}

// Resolves the path, makes it absolute, copies it out and only then checks that the target exists.
// When that last check fails, the error is returned with the full name already in the buffer;
// earlier failures leave an empty string.
QD_STATUS FullName(char* buffer, size_t size, const char* path) {
  if (buffer == nullptr || size == 0 || path == nullptr) return QD_EINVAL;
  buffer[0] = '\0';
  char resolved[PLAT_PATH_MAX];
  int error = PLAT_PathResolve(resolved, sizeof resolved, path);
  if (error != 0) return QD_TRACE_PLAT(error);
  std::string full;
  QD_STATUS status = AbsoluteName(full, resolved);
  if (status != 0) return status;
  // A short buffer gets the beginning of the name, terminated, along with the error: "/abc" needs
  // 5 bytes, so a size of 4 yields "/ab" and QD_ENAMETOOLONG.
  if (full.size() + 1 > size) {
    memcpy(buffer, full.data(), size - 1);
    buffer[size - 1] = '\0';
    return QD_ENAMETOOLONG;
  }
  memcpy(buffer, full.c_str(), full.size() + 1);
  struct statx st;
  error = PLAT_PathStatx(full.c_str(), STATX_TYPE, &st);
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

// Frees what the record owns but not the record itself, which may belong to the caller. The final
// memset leaves null pointers, so releasing the same record again does nothing.
void DirRelease(QD_DIR* dir) {
  if (dir->search != nullptr) {
    if (closedir(static_cast<DIR*>(dir->search)) != 0) QD_TRACE_FILE_ERRNO("closedir");
  }
  QD_MemFreeEx(dir->path, QD_MEM_NOWIPE, 0);
  QD_MemFreeEx(dir->pattern, QD_MEM_NOWIPE, 0);
  memset(dir, 0, sizeof *dir);
}

char* CopyText(const char* text) {
  size_t length = strlen(text);
  // The allocator takes 32-bit sizes. A length of 0xFFFFFFFF plus the terminator would be cast to
  // 0, and the memcpy would then write into the shared empty block.
  if (length >= 0xFFFFFFFFu) return nullptr;
  char* copy = static_cast<char*>(QD_MemMallocEx(static_cast<uint32_t>(length + 1), QD_MEM_NOWIPE, 0));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// Separates the expected end of the upward walk in QD_DirRemoveParents from a real error. The
// caller consults it only after at least one directory has been removed.
bool StopsParentRemoval(QD_STATUS status) {
  // Not empty or in use: the walk has gone as far as it can. EPERM and EBUSY are how Linux
  // refuses directories such as a sticky /tmp or a mount point.
  return status == QD_EACCES || status == QD_EEXIST || status == QD_ENOTEMPTY ||
         status == QD_ERROR_SHARING_VIOLATION || status == QD_EPERM || status == QD_EBUSY;
}

}  // namespace

namespace qd_file_internal {

// Relaxed order is enough because the counter orders no other data.
unsigned long PathStatCalls() { return g_pathStatCalls.load(std::memory_order_relaxed); }

// Works out which fields still have to be fetched and returns false when there are none, so that
// callers can skip the disk. With a merge request out->valid is read, so the record must have been
// initialised; without one it is reset. A record that already holds the size, merged with a
// request for the size alone, returns false.
bool StatPrepare(QD_STAT* out, uint32_t request, uint32_t* fields, bool* utc) {
  // Fresh wins over merge: the old fields are then discarded as if merge had not been asked for.
  if (request & QD_STAT_FRESH) request &= ~QD_STAT_MERGE;
  uint32_t wanted = request & kFieldBits;
  // Size and allocated size travel as a pair, because StatFill derives both from the same value.
  if (wanted & (QD_STAT_SIZE | QD_STAT_ALLOCSIZE)) wanted |= QD_STAT_SIZE | QD_STAT_ALLOCSIZE;
  *utc = (request & QD_STAT_UTC) != 0;
  if (request & QD_STAT_MERGE) {
    bool recordUtc = (out->valid & QD_STAT_UTC) != 0;
    // One UTC bit describes all the times of a record, so local and UTC times cannot be mixed.
    // When the zone changes, the old times are dropped and those requested count as wanted again.
    if (recordUtc != *utc) out->valid &= ~(QD_STAT_TIMES | QD_STAT_UTC);
    wanted &= ~out->valid;
  } else {
    out->valid = 0;
  }
  *fields = wanted;
  return wanted != 0;
}

// Writes the requested fields and marks as valid only those that were really filled. The name is
// left to the callers, since statx does not report one.
void StatFill(QD_STAT* out, const struct statx& st, uint32_t fields, bool utc) {
  uint32_t filled = 0;
  if (fields & QD_STAT_IDENTITY) {
    // Device and inode folded into one number: major 8, minor 1 and inode 5 give
    // 0x0080000100000005. Inode numbers above 32 bits overlap the device bits, so the value is for
    // comparing and cannot be split back into its parts.
    out->identity = (static_cast<uint64_t>(st.stx_dev_major) << 52) ^
                    (static_cast<uint64_t>(st.stx_dev_minor) << 32) ^ st.stx_ino;
    filled |= QD_STAT_IDENTITY;
  }
  if (fields & QD_STAT_TYPE) {
    // The macros decide on the mode statx returned, so a dangling link that QD_DirStat describes
    // by itself counts as QD_FILETYPE_OTHER.
    out->type = S_ISDIR(st.stx_mode)   ? QD_FILETYPE_DIRECTORY
                : S_ISREG(st.stx_mode) ? QD_FILETYPE_REGULAR
                                       : QD_FILETYPE_OTHER;
    filled |= QD_STAT_TYPE;
  }
  if (fields & (QD_STAT_SIZE | QD_STAT_ALLOCSIZE)) {
    out->size = st.stx_size;
    // The length rounded up to a multiple of 512, not the blocks in use on disk: 1000 gives 1024,
    // 512 stays 512 and 0 stays 0.
    out->allocatedSize = (st.stx_size + 511) & ~static_cast<uint64_t>(511);
    filled |= QD_STAT_SIZE | QD_STAT_ALLOCSIZE;
  }
  bool ok = false;
  bool anyTime = false;
  if (fields & QD_STAT_MTIME) {
    FillTime(&out->modified, st.stx_mtime, utc, &ok);
    if (ok) filled |= QD_STAT_MTIME, anyTime = true;
  }
  if (fields & QD_STAT_CTIME) {
    // Creation: the birth time where the file system records it, else the change time.
    const struct statx_timestamp& created =
        (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    FillTime(&out->created, created, utc, &ok);
    if (ok) filled |= QD_STAT_CTIME, anyTime = true;
  }
  if (fields & QD_STAT_ATIME) {
    FillTime(&out->accessed, st.stx_atime, utc, &ok);
    if (ok) filled |= QD_STAT_ATIME, anyTime = true;
  }
  // The UTC bit follows the times just written. If no time was requested or none could be
  // converted, the record's zone mark stays as it was.
  if (anyTime) {
    if (utc) {
      filled |= QD_STAT_UTC;
    } else {
      out->valid &= ~QD_STAT_UTC;
    }
  }
  // Added to the existing bits, not assigned, so that fields kept by a merge remain valid.
  out->valid |= filled;
}

}  // namespace qd_file_internal

extern "C" {

// Does nothing once the mutex has left its lazy state. A lock taken before start-up has already
// made it, and initialising it again could reset a mutex in use.
QD_STATUS QD_PathStartup(void) {
  if (__atomic_load_n(&g_currentDirLock.kind, __ATOMIC_ACQUIRE) != QD_MUTEX_KIND_LAZY) return 0;
  return QD_MutexObjInit(&g_currentDirLock, 0);
}

// Gives the resolver's result as it is: unlike the full-name calls, it neither makes the path
// absolute nor checks itself that the target exists.
QD_STATUS QD_PathResolve(char* buffer, size_t size, const char* path) {
  if (buffer == nullptr || size == 0 || path == nullptr) return QD_EINVAL;
  int error = PLAT_PathResolve(buffer, size, path);
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

QD_STATUS QD_PathSetCurrentDir(const char* path) {
  if (path == nullptr) return QD_EINVAL;
  // Held across the change so that no guarded reader can resolve a path against one directory and
  // complete it with another.
  CurrentDirGuard guard;
  int error = PLAT_PathChdir(path);
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

QD_STATUS QD_PathGetCurrentDir(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return QD_EINVAL;
  CurrentDirGuard guard;
  if (getcwd(buffer, size) != nullptr) return 0;
  // errno is saved before anything else can change it. getcwd leaves the buffer's contents
  // undefined on failure, hence the empty string.
  int error = errno;
  buffer[0] = '\0';
  // A buffer that is too small is an ordinary answer for the caller and is returned without a
  // trace.
  if (error == ERANGE) return QD_ENAMETOOLONG;
  return QD_TRACE_FILE_ERR("getcwd", error);
}

// Takes no lock: a relative path is completed with whatever current directory is set at the moment
// getcwd runs. Callers that need this to be stable against QD_PathSetCurrentDir use the locked
// form.
QD_STATUS QD_PathGetFullName(char* buffer, size_t size, const char* path) {
  return FullName(buffer, size, path);
}

QD_STATUS QD_PathGetFullNameLocked(char* buffer, size_t size, const char* path) {
  CurrentDirGuard guard;
  return FullName(buffer, size, path);
}

// On success the caller owns the copy and releases it through the allocator of qd_mem.h. On
// failure after the argument check *out is null.
QD_STATUS QD_PathGetFullNameAlloc(char** out, const char* path) {
  if (out == nullptr || path == nullptr) return QD_EINVAL;
  *out = nullptr;
  // FullName is called directly because QD_PathGetFullNameLocked would take the same lock again on
  // this thread.
  CurrentDirGuard guard;
  char full[PLAT_PATH_MAX];
  QD_STATUS status = FullName(full, sizeof full, path);
  if (status != 0) return status;
  char* copy = static_cast<char*>(QD_MemMalloc(static_cast<uint32_t>(strlen(full) + 1)));
  if (copy == nullptr) return QD_ENOMEM;
  memcpy(copy, full, strlen(full) + 1);
  *out = copy;
  return 0;
}

int QD_PathExists(const char* path) {
  if (path == nullptr) return 0;
  return PLAT_PathExists(path);
}

QD_STATUS QD_PathStat(QD_STAT* out, const char* path, uint32_t request) {
  // Counted before the arguments are checked, so rejected calls and calls that need no disk access
  // are included.
  g_pathStatCalls.fetch_add(1, std::memory_order_relaxed);
  if (out == nullptr || path == nullptr) return QD_EINVAL;
  uint32_t fields;
  bool utc;
  // Nothing left to fetch is a success without a look at the disk, so a fully satisfied merge
  // returns 0 even if the file has gone since.
  if (!qd_file_internal::StatPrepare(out, request, &fields, &utc)) return 0;
  char resolved[PLAT_PATH_MAX];
  int error = PLAT_PathResolve(resolved, sizeof resolved, path);
  if (error != 0) return QD_TRACE_PLAT(error);
  struct statx st;
  error = StatxQuiet(resolved, &st);
  if (error != 0) return QD_TRACE_PLAT(error);
  qd_file_internal::StatFill(out, st, fields, utc);
  // The name comes from the resolved path, after statx has succeeded; a request for the name alone
  // therefore still fails for a missing file.
  if (fields & QD_STAT_NAME) {
    CopyName(out, resolved);
    out->valid |= QD_STAT_NAME;
  }
  return 0;
}

QD_STATUS QD_PathGetSize(const char* path, uint64_t* size) {
  if (size == nullptr) return QD_EINVAL;
  QD_STAT st;
  memset(&st, 0, sizeof st);
  // A fresh request ignores anything in the record. *size is written only on success, and a null
  // path is refused by QD_PathStat.
  QD_STATUS status = QD_PathStat(&st, path, QD_STAT_FRESH | QD_STAT_SIZE);
  if (status == 0) *size = st.size;
  return status;
}

// ---- Listings ------------------------------------------------------------------------------

QD_STATUS QD_DirObjOpen(QD_DIR* dir, const char* path) {
  if (dir == nullptr || path == nullptr) return QD_EINVAL;
  memset(dir, 0, sizeof *dir);
  struct statx st;
  // Only checks that the path is a directory. The stream is opened by the first read, which leaves
  // time to set a filter but also means that opening can still fail then.
  int error = PLAT_PathStatx(path, STATX_TYPE, &st);
  if (error != 0) return QD_TRACE_PLAT(error);
  if (!S_ISDIR(st.stx_mode)) return QD_ENOTDIR;
  dir->path = CopyText(path);
  if (dir->path == nullptr) return QD_ENOMEM;
  // While this is set, QD_DirSetFilter accepts changes and QD_DirReadRaw knows that it must open
  // the stream.
  dir->notStarted = 1;
  return 0;
}

// Counterpart of QD_DirObjOpen for a record the caller holds: its contents are released, its
// memory is not. Handles from QD_DirOpen go to QD_DirClose, which frees both.
QD_STATUS QD_DirObjClose(QD_DIR* dir) {
  if (dir == nullptr) return QD_EINVAL;
  DirRelease(dir);
  return 0;
}

QD_STATUS QD_DirOpen(QD_DIR** handle, const char* path) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_DIR* dir = static_cast<QD_DIR*>(QD_MemMallocEx(sizeof(QD_DIR), QD_MEM_NOWIPE, 0));
  if (dir == nullptr) return QD_ENOMEM;
  QD_STATUS status = QD_DirObjOpen(dir, path);
  if (status != 0) {
    DirRelease(dir);
    QD_MemFreeEx(dir, QD_MEM_NOWIPE, 0);
    return status;
  }
  *handle = dir;
  return 0;
}

QD_STATUS QD_DirSetFilter(QD_DIR** handle, uint32_t flags, const char* pattern) {
  QD_DIR* dir = handle != nullptr ? *handle : nullptr;
  // The filter is fixed once the first read has opened the stream, so one listing never mixes two
  // patterns.
  if (dir == nullptr || !dir->notStarted) return QD_EINVAL;
  // Flags of 0 remove the filter. A non-empty pattern beside them is a contradiction and is
  // refused.
  if (flags == 0) {
    if (pattern != nullptr && *pattern != '\0') return QD_EINVAL;
    QD_MemFreeEx(dir->pattern, QD_MEM_NOWIPE, 0);
    dir->pattern = nullptr;
    dir->flags = 0;
    return 0;
  }
  // The pattern is matched against single entry names, so one that contains a separator is
  // rejected.
  if (!(flags & QD_DIRFILTER_WILDCARD) || pattern == nullptr || strchr(pattern, '/') != nullptr ||
      strchr(pattern, '\\') != nullptr) {
    return QD_EINVAL;
  }
  // Copied before the old pattern is freed: when memory runs out, the previous filter stays in
  // force.
  char* copy = CopyText(pattern);
  if (copy == nullptr) return QD_ENOMEM;
  QD_MemFreeEx(dir->pattern, QD_MEM_NOWIPE, 0);
  dir->pattern = copy;
  dir->flags = flags;
  return 0;
}

// Gives the next entry without filtering, "." and ".." included. The name belongs to the directory
// stream and is good only until the next read or the close.
QD_STATUS QD_DirReadRaw(QD_DIR* dir, const char** name) {
  if (dir == nullptr || dir->path == nullptr) return QD_EINVAL;
  if (dir->notStarted) {
    DIR* search = nullptr;
    int error = PLAT_PathOpenDir(dir->path, &search);
    // notStarted is still set here, so the next read tries to open the directory again.
    if (error != 0) return QD_TRACE_PLAT(error);
    dir->search = search;
    dir->notStarted = 0;
  }
  if (dir->search == nullptr) return QD_FINISHED;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_READDIR)) {
    return QD_TRACE_FILE_ERR("readdir", injected);
  }
  // readdir returns null both at the end and on error, and leaves errno alone at the end. Only a
  // zero set beforehand tells the two apart.
  errno = 0;
  struct dirent* entry = readdir(static_cast<DIR*>(dir->search));
  if (entry == nullptr) {
    // Forgets the last entry, so that QD_DirStat answers QD_ENOENT after the end instead of
    // following a stale pointer.
    dir->entry = nullptr;
    if (errno != 0) return QD_TRACE_FILE_ERRNO("readdir");
    return QD_FINISHED;
  }
  dir->entry = entry->d_name;
  if (name != nullptr) *name = dir->entry;
  return 0;
}

QD_STATUS QD_DirRead(QD_DIR** handle) {
  QD_DIR* dir = handle != nullptr ? *handle : nullptr;
  if (dir == nullptr) return QD_EINVAL;
  // Skips entries until one matches, or until the end or an error comes back from QD_DirReadRaw.
  // Without a pattern the first entry read is returned.
  for (;;) {
    const char* name = nullptr;
    QD_STATUS status = QD_DirReadRaw(dir, &name);
    if (status != 0) return status;
    if (dir->pattern == nullptr) return 0;
    if (QD_StrMatch(dir->pattern, name, (dir->flags & QD_DIRFILTER_NOCASE) ? 0 : 1)) return 0;
  }
}

QD_STATUS QD_DirStat(QD_DIR** handle, QD_STAT* out, uint32_t request) {
  QD_DIR* dir = handle != nullptr ? *handle : nullptr;
  if (dir == nullptr || out == nullptr) return QD_EINVAL;
  // No entry is current before the first successful read or after the end of the listing.
  if (dir->entry == nullptr) return QD_ENOENT;
  uint32_t fields;
  bool utc;
  if (!qd_file_internal::StatPrepare(out, request, &fields, &utc)) return 0;
  fields &= ~QD_STAT_IDENTITY;  // not available from a listing
  // A request for only the name or the identity needs no statx here; the name is already in the
  // entry.
  if (fields & ~QD_STAT_NAME) {
    if (int injected = PLAT_FaultCheck(PLAT_FAULT_STAT)) {
      return QD_TRACE_FILE_ERR("statx", injected);
    }
    int dirFd = dirfd(static_cast<DIR*>(dir->search));
    struct statx st;
    // The entry is looked up relative to the open directory, so the answer does not depend on the
    // current directory or on resolving the full path again. Links are followed at first.
    if (statx(dirFd, dir->entry, AT_STATX_SYNC_AS_STAT, qd_file_internal::kStatxMask, &st) != 0) {
      // A dangling symbolic link is listed all the same: describe the link itself.
      if (errno != ENOENT || statx(dirFd, dir->entry, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                                   qd_file_internal::kStatxMask, &st) != 0) {
        return QD_TRACE_FILE_ERRNO("statx");
      }
    }
    qd_file_internal::StatFill(out, st, fields, utc);
  }
  if (fields & QD_STAT_NAME) {
    size_t length = strnlen(dir->entry, QD_STAT_NAME_SIZE - 1);
    memcpy(out->name, dir->entry, length);
    out->name[length] = '\0';
    out->valid |= QD_STAT_NAME;
  }
  // Example: size and identity were requested. statx has filled the size, so only the identity bit
  // is left and the call goes on to QD_PathStat. A time that could not be converted also leaves
  // its bit missing and leads there.
  if ((request & kFieldBits & ~out->valid) == 0) return 0;
  // What the listing cannot tell (the identity) comes from the entry's full name, keeping the
  // fields already filled.
  std::string full;
  // Building the string can throw, and the exception is turned into a status here instead of
  // leaving through the C interface.
  try {
    full.assign(dir->path);
    if (full.empty() || full.back() != '/') full += '/';
    full += dir->entry;
  } catch (...) {
    return QD_ENOMEM;
  }
  // The fresh bit has to go because StatPrepare lets it cancel the merge, which would discard the
  // fields just filled.
  return QD_PathStat(out, full.c_str(), (request & ~QD_STAT_FRESH) | QD_STAT_MERGE);
}

QD_STATUS QD_DirOpenFilter(QD_DIR** handle, const char* path, uint32_t flags,
                           const char* pattern) {
  QD_STATUS status = QD_DirOpen(handle, path);
  if (status != 0) return status;
  status = QD_DirSetFilter(handle, flags, pattern);
  // A refused filter closes the listing again and sets *handle to null, so the caller has nothing
  // to release after a failure.
  if (status != 0) QD_DirClose(handle);
  return status;
}

QD_STATUS QD_DirReadStat(QD_DIR** handle, QD_STAT* out, uint32_t request) {
  QD_STATUS status = QD_DirRead(handle);
  if (status != 0) return status;
  // The entry is already consumed at this point: if its status fails, the next call goes on with
  // the following entry.
  return QD_DirStat(handle, out, request);
}

// Sets the handle to null, so a second close through the same variable returns QD_EINVAL instead
// of freeing twice.
QD_STATUS QD_DirClose(QD_DIR** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  DirRelease(*handle);
  QD_MemFreeEx(*handle, QD_MEM_NOWIPE, 0);
  *handle = nullptr;
  return 0;
}

// ---- Directories ---------------------------------------------------------------------------

QD_STATUS QD_DirCreateOne(const char* path) {
  if (path == nullptr) return QD_EINVAL;
  int error = PLAT_PathMkdir(path, 0777);
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

QD_STATUS QD_DirCreateParents(const char* path) {
  if (path == nullptr) return QD_EINVAL;
  // The path with every run of separators collapsed into one '/'.
  std::string copy;
  // Backslashes count as separators too, so "a\\\\b" and "a//b" both become "a/b".
  for (const char* p = path; *p != '\0'; ++p) {
    bool sep = *p == '/' || *p == '\\';
    if (sep && !copy.empty() && copy.back() == '/') continue;
    copy += sep ? '/' : *p;
  }
  if (copy.empty()) copy = "/";  // an empty path checks the root only
  size_t last = std::string::npos;
  for (size_t i = 0; i < copy.size(); ++i) {
    // Each prefix ending at a slash is checked, then the whole path. "/a/b" is walked as "/",
    // "/a/" and "/a/b"; with a trailing slash the last character meets both conditions but is
    // handled once.
    bool atEnd = i + 1 == copy.size();
    if (copy[i] != '/' && !atEnd) continue;
    if (last == i) continue;
    last = i;
    std::string prefix = copy.substr(0, i + 1);
    struct statx st;
    int error = StatxQuiet(prefix.c_str(), &st);
    // Only a missing prefix is created. Existing directories are merely checked, so they need not
    // be writable unless something is made in them.
    if (error == ENOENT) {
      QD_STATUS status = QD_DirCreateOne(prefix.c_str());
      if (status == QD_EEXIST) {
        // Made by someone else meanwhile: fine when it is a directory.
        error = StatxQuiet(prefix.c_str(), &st);
        if (error != 0) return QD_TRACE_PLAT(error);
        if (!S_ISDIR(st.stx_mode)) return QD_ENOTDIR;
      } else if (status != 0) {
        return status;
      }
    } else if (error != 0) {
      return QD_TRACE_PLAT(error);
    } else if (!S_ISDIR(st.stx_mode)) {
      return QD_ENOTDIR;
    }
  }
  return 0;
}

QD_STATUS QD_DirCreate(const char* path, int withParents) {
  // Without parents, an existing directory is an error from the platform call; with parents, it
  // counts as success.
  return withParents ? QD_DirCreateParents(path) : QD_DirCreateOne(path);
}

QD_STATUS QD_DirRemoveOne(const char* path) {
  if (path == nullptr) return QD_EINVAL;
  int error = PLAT_PathRmdir(path);
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

QD_STATUS QD_DirRemoveParents(const char* path) {
  if (path == nullptr) return QD_EINVAL;
  std::string current = path;
  int removed = 0;
  // Removes the path and then each parent: "a/b/c", "a/b", "a". The root, "." and an empty text
  // end the walk, so passing one of them removes nothing and returns 0.
  while (!(current.empty() || current == "." || current == "/" || current == "\\")) {
    QD_STATUS status = QD_DirRemoveOne(current.c_str());
    // A failure on the path itself is always reported. Further up, a parent that is not empty or
    // is refused ends the walk successfully, while other errors are still returned.
    if (status != 0) return (removed > 0 && StopsParentRemoval(status)) ? 0 : status;
    ++removed;
    std::vector<char> parent(current.size() + 2);
    // Asks only for the parent part; the last component is not wanted, hence the null buffer of
    // size 0.
    status = QD_PathSplit(parent.data(), parent.size(), nullptr, 0, current.c_str());
    if (status != 0) return status;
    current = parent.data();
  }
  return 0;
}

QD_STATUS QD_DirRemove(const char* path, int withParents) {
  return withParents ? QD_DirRemoveParents(path) : QD_DirRemoveOne(path);
}

// ---- Files by name -------------------------------------------------------------------------

QD_STATUS QD_FileRenameEx(const char* oldPath, const char* newPath, uint32_t flags) {
  if (oldPath == nullptr || newPath == nullptr) return QD_EINVAL;
  // The two modes exclude each other. With neither flag set, the rename does not replace an
  // existing target.
  if ((flags & QD_RENAME_REPLACE) && (flags & QD_RENAME_NOREPLACE)) return QD_EINVAL;
  bool replace = (flags & QD_RENAME_REPLACE) != 0;
  int error = PLAT_PathRename(oldPath, newPath, replace ? PLAT_RENAME_REPLACE : PLAT_RENAME_NOREPLACE);
  // A replacing rename that reports ENOENT is tried once without replacement, for a target that
  // does not exist yet. If the source is what is missing, this attempt fails as well.
  if (error == ENOENT && replace) {
    error = PLAT_PathRename(oldPath, newPath, PLAT_RENAME_NOREPLACE);
  }
  // Access refused may be transient (a scanner or a backup holding the file): ride it out for
  // about two seconds.
  for (int32_t delay = 16; delay <= 1024 && (error == EACCES || error == QD_ERROR_SHARING_VIOLATION);
       delay *= 2) {
    // Up to seven waits of 16, 32, 64 and so on to 1024, 2032 in total. Any result other than the
    // two access errors ends the loop at once.
    QD_Sleep(delay);
    error = PLAT_PathRename(oldPath, newPath, replace ? PLAT_RENAME_REPLACE : PLAT_RENAME_NOREPLACE);
  }
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

QD_STATUS QD_FileRename(const char* oldPath, const char* newPath) {
  // Replaces an existing target; callers that must not overwrite use QD_FileRenameEx.
  return QD_FileRenameEx(oldPath, newPath, QD_RENAME_REPLACE);
}

QD_STATUS QD_FileDeleteEx(const char* path, uint32_t /*flags*/) {
  if (path == nullptr) return QD_EINVAL;
  // unlink frees the name at once even while other processes hold the file open; they keep
  // the old data until they close it.
  int error = PLAT_PathUnlink(path);
  if (error != 0) return QD_TRACE_PLAT(error);
  return 0;
}

QD_STATUS QD_FileDelete(const char* path) { return QD_FileDeleteEx(path, 0); }

// Fills the range from begin up to but not including end and writes no terminator; an empty range
// is left alone. It does not check whether a file of that name exists, so the caller has to deal
// with a collision.
char* QD_TempNameFill(char* begin, char* end) {
  static constexpr char kAlphabet[] = QD_TEMPNAME_ALPHABET;
  // Ties the alphabet to the bound of 63 used below; the subtracted 1 is the string's terminator,
  // which must never be picked.
  static_assert(sizeof kAlphabet - 1 == 63, "the temporary-name alphabet has 63 characters");
  QD_RANDOM generator;
  QD_RandomSeed(&generator, QD_RandomSeedValue());
  for (char* p = begin; p < end; ++p) *p = kAlphabet[QD_RandomBounded(&generator, 63)];
  return end;
}

}  // extern "C"
