// Unique files, copies and attributes: see qd_fileutil.h.
#include "qd_fileutil.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_fault.h"
#include "plat_path.h"
#include "qd_mem.h"
#include "qd_path_internal.h"
#include "qd_pathstr.h"

namespace {

// Also the size of the heap block CopyBytes reads into; it must fit the 32-bit size of the read
// and write operations.
constexpr uint32_t kCopyChunk = 64 * 1024;

// An inode number is unique only within one file system, so the device numbers must match as well.
bool SameFile(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
         a.stx_dev_minor == b.stx_dev_minor;
}

// Copies the bytes of one open file into another.
QD_STATUS CopyBytes(QD_FILE* from, QD_FILE* to) {
  // The block goes back with the same flag it was allocated with, and every way out of the loop
  // reaches that free.
  void* buffer = QD_MemMallocEx(kCopyChunk, QD_MEM_WIPE, 0);
  if (buffer == nullptr) return QD_ENOMEM;
  QD_STATUS status = 0;
  for (;;) {
    uint32_t got = 0;
    status = QD_FileObjRead(from, &got, buffer, kCopyChunk);
    // A count of 0 with status 0 is the end of the file, so the loop leaves with success. With
    // full reads, 150000 bytes go as 65536, 65536 and 18928, then a read of 0.
    if (status != 0 || got == 0) break;
    uint32_t put = 0;
    status = QD_FileObjWrite(to, &put, buffer, got);
    // A short write that reports no error becomes QD_EIO; going on would leave a gap in the copy.
    if (status == 0 && put != got) status = QD_EIO;
    if (status != 0) break;
  }
  QD_MemFreeEx(buffer, QD_MEM_WIPE, 0);
  return status;
}

// The directory with one trailing '/'.
bool WithSeparator(char* out, size_t size, const char* directory) {
  size_t length = strlen(directory);
  bool has = length > 0 && QD_PathIsSeparator(directory[length - 1]);
  // A path that already ends in a separator needs one more byte for the terminator, any other
  // needs two. "ab" therefore takes 4 bytes: "ab/" and the zero.
  if (length + (has ? 1 : 2) > size) return false;
  memcpy(out, directory, length);
  if (!has) out[length++] = '/';
  out[length] = '\0';
  return true;
}

}  // namespace

extern "C" {

// ---- Copies --------------------------------------------------------------------------------

QD_STATUS QD_FileCopy(const char* source, const char* target, int failIfExists) {
  // Copies content, permission bits and modification time. The source is opened and its status
  // taken before the target is touched, so a missing source leaves the target as it was.
  if (source == nullptr || target == nullptr) return QD_EINVAL;
  QD_FILE from;
  QD_STATUS status = QD_FileObjOpen(&from, source, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_READ,
                                    nullptr);
  if (status != 0) return status;
  struct statx sourceStat;
  if (statx(from.handle, "", AT_EMPTY_PATH, STATX_MODE | STATX_MTIME | STATX_INO, &sourceStat) != 0) {
    status = QD_TRACE_FILE_ERRNO("statx");
    QD_FileObjClose(&from);
    return status;
  }
  // Must be asked before the open below creates the target: the cleanup at the end deletes only a
  // target that was not there before.
  bool existed = PLAT_PathExists(target) != 0;
  if (existed && !failIfExists) {
    // Copying a file onto itself would truncate it before reading it.
    struct statx targetStat;
    if (PLAT_PathStatx(target, STATX_INO, &targetStat) == 0 && SameFile(sourceStat, targetStat)) {
      QD_FileObjClose(&from);
      return QD_TRACE_FILE_ERR("copy", EINVAL);
    }
  }
  QD_FILE to;
  // With failIfExists the open itself refuses an existing target, so one that appears after the
  // check above is still not overwritten.
  uint32_t mode = (failIfExists ? QD_FILEMODE_CREATE_NEW : QD_FILEMODE_CREATE_ALWAYS) |
                  QD_FILEMODE_WRITE;
  status = QD_FileObjOpen(&to, target, mode, nullptr);
  if (status != 0) {
    QD_FileObjClose(&from);
    return status;
  }
  status = CopyBytes(&from, &to);
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  if (status == 0 && fchmod(to.handle, sourceStat.stx_mode & 07777) != 0) {
    status = QD_TRACE_FILE_ERRNO("fchmod");
  }
  // Comes after the bytes are copied, since a write would move the modification time again.
  // UTIME_OMIT leaves the target's access time alone.
  if (status == 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = sourceStat.stx_mtime.tv_sec;
    times[1].tv_nsec = sourceStat.stx_mtime.tv_nsec;
    if (futimens(to.handle, times) != 0) status = QD_TRACE_FILE_ERRNO("futimens");
  }
  // The close status counts when nothing failed earlier, so an error that shows up only at close
  // still fails the copy and triggers the cleanup.
  QD_STATUS closed = QD_FileObjClose(&to);
  if (status == 0) status = closed;
  QD_FileObjClose(&from);
  if (status != 0 && !existed) QD_FileDelete(target);  // no half copy under the target's name
  return status;
}

QD_STATUS QD_FileCopyEx(const char* source, const char* target, uint32_t flags) {
  QD_STATUS status = QD_FileCopy(source, target, (flags & QD_COPY_FAIL_IF_EXISTS) ? 1 : 0);
  // The source goes only after a copy that fully succeeded, close included.
  if (status == 0 && (flags & QD_COPY_DELETE_SOURCE)) QD_FileDelete(source);
  return status;
}

// Copies a tree by calling itself for subdirectories; gives 1 on success and 0 on the first
// failure, leaving what was copied so far in place. Each level keeps two path buffers on the stack
// and a directory open.
int QD_DirCopy(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return 0;
  char from[PLAT_PATH_MAX];
  char to[PLAT_PATH_MAX];
  if (!WithSeparator(from, sizeof from, source) || !WithSeparator(to, sizeof to, target)) return 0;
  QD_DirCreate(to, 1);  // its status is not needed: the copies below fail when it is missing
  QD_DIR* dir = nullptr;
  if (QD_DirOpen(&dir, from) != 0) return 0;
  // Stays 0 on every early break; only reaching the end of the listing sets 1.
  int result = 0;
  size_t fromLength = strlen(from);
  size_t toLength = strlen(to);
  for (;;) {
    QD_STATUS status = QD_DirRead(&dir);
    if (status == QD_FINISHED) {
      result = 1;
      break;
    }
    if (status != 0) break;
    QD_STAT st;
    memset(&st, 0, sizeof st);
    if (QD_DirStat(&dir, &st, QD_STAT_FRESH | QD_STAT_TYPE | QD_STAT_NAME) != 0) break;
    // Following these two entries would recurse into the same directory or its parent without end.
    if (strcmp(st.name, ".") == 0 || strcmp(st.name, "..") == 0) continue;
    size_t nameLength = strlen(st.name);
    // Both paths are checked before either is changed. The 1 is for the terminator: "/src/" and
    // "a.txt" need 11 bytes.
    if (fromLength + nameLength + 1 > sizeof from || toLength + nameLength + 1 > sizeof to) break;
    memcpy(from + fromLength, st.name, nameLength + 1);
    memcpy(to + toLength, st.name, nameLength + 1);
    // Files are copied with fail-if-exists, so a name already present in the target stops the
    // whole copy instead of being replaced.
    bool ok = st.type == QD_FILETYPE_DIRECTORY
                  ? QD_DirCopy(from, to) == 1
                  : QD_FileCopyEx(from, to, QD_COPY_FAIL_IF_EXISTS) == 0;
    from[fromLength] = '\0';
    to[toLength] = '\0';
    if (!ok) break;
  }
  QD_DirClose(&dir);
  return result;
}

// Asks for the owner's write bit to be added. The error is only traced; the caller sees 0.
int QD_FileClearAttributes(const char* path) {
  if (path == nullptr) return 0;
  int error = PLAT_PathAddMode(path, S_IWUSR);
  if (error != 0) {
    QD_TRACE_PLAT(error);
    return 0;
  }
  return 1;
}

// ---- Files written whole --------------------------------------------------------------------

QD_STATUS QD_FileWriteTemp(char* path, size_t pathSize, const char* directory, const char* prefix,
                           const void* data, uint32_t size, uint32_t flags) {
  // On success the file is closed and path holds its name, for the caller to rename or delete. On
  // failure after the argument check, path is emptied.
  if (path == nullptr || (data == nullptr && size > 0)) return QD_EINVAL;
  QD_FILE file;
  memset(&file, 0, sizeof file);
  QD_STATUS status = QD_FileObjCreateTemp(&file, nullptr, path, pathSize,
                                          directory != nullptr ? directory : ".", nullptr, prefix,
                                          6, nullptr);
  // A failed creation can leave the last name tried in path, so it is cleared here; a size of 0
  // leaves no byte to clear.
  if (status != 0) {
    if (pathSize > 0) path[0] = '\0';
    return status;
  }
  // Private before the first byte arrives.
  if (fchmod(file.handle, S_IRUSR | S_IWUSR) != 0) status = QD_TRACE_FILE_ERRNO("fchmod");
  uint32_t written = 0;
  if (status == 0 && size > 0) status = QD_FileObjWrite(&file, &written, data, size);
  // A short write without an error of its own is reported as a full disk.
  if (status == 0 && written != size) status = QD_TRACE_FILE_ERR("write", ENOSPC);
  // Mode 0 both empties a layer's buffer and commits to disk, and needs the file still open.
  if (status == 0 && (flags & QD_WRITE_SYNC)) status = QD_FileObjFlush(&file, 0);
  QD_STATUS closed = QD_FileObjClose(&file);
  if (status == 0) status = closed;
  if (status != 0) {
    QD_FileDelete(path);
    path[0] = '\0';
  }
  return status;
}

// Syncing a file does not by itself make its directory entry durable; after a create or rename the
// directory needs its own fsync.
QD_STATUS QD_DirSync(const char* directory) {
  if (directory == nullptr) return QD_EINVAL;
  int fd = -1;
  int error = PLAT_PathOpen(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &fd);
  if (error != 0) return QD_TRACE_FILE_ERR("open", error);
  QD_STATUS status = 0;
  // An injected fault takes the place of the real fsync, and the descriptor is still closed below.
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_FSYNC)) {
    status = QD_TRACE_FILE_ERR("fsync", injected);
  } else if (fsync(fd) != 0) {
    status = QD_TRACE_FILE_ERRNO("fsync");
  }
  close(fd);
  return status;
}

// Replaces the target in one step: the data is written and synced under a temporary name, then
// renamed over it, then the directory is synced. The temporary sits in the target's directory
// because a rename cannot cross file systems. The target ends up with the temporary's mode 0600,
// whatever the replaced file had.
QD_STATUS QD_FileWriteWhole(const char* target, const void* data, uint32_t size) {
  if (target == nullptr || (data == nullptr && size > 0)) return QD_EINVAL;
  char directory[PLAT_PATH_MAX];
  QD_STATUS status = QD_PathSplit(directory, sizeof directory, nullptr, 0, target);
  if (status != 0) return status;
  char temporary[PLAT_PATH_MAX];
  // A hidden name that no reader's pattern for the target's kind of file picks up.
  status = QD_FileWriteTemp(temporary, sizeof temporary, directory, ".tmp-", data, size,
                            QD_WRITE_SYNC);
  if (status != 0) return status;
  status = QD_FileRenameEx(temporary, target, QD_RENAME_REPLACE);
  if (status != 0) {
    QD_FileDelete(temporary);
    return status;
  }
  // The rename has happened by now, so a failure here means the new content is in place but may
  // not survive a crash.
  return QD_DirSync(directory);
}

// ---- Unique files --------------------------------------------------------------------------

QD_STATUS QD_FileTempPreCreate(const char* /*reference*/, void* /*information*/) { return 0; }

// Called only after a successful create with a reference file; its status is not read, so it
// cannot fail the creation.
QD_STATUS QD_FileTempPostCreate(QD_FILE* /*file*/, const char* /*path*/, void* /*information*/) {
  return 0;
}

// begin and end bound the variable characters inside path, which are rewritten in place, so on
// success path names the created file.
QD_STATUS QD_FileObjOpenUnique(QD_FILE* file, char* path, char* begin, char* end,
                               QD_FILE_ATTR** attr) {
  if (file == nullptr || path == nullptr || begin == nullptr || end == nullptr || end < begin) {
    return QD_EINVAL;
  }
  for (uint32_t attempt = 0; attempt < QD_TEMPNAME_MAX_TRIES; ++attempt) {
    QD_TempNameFill(begin, end);
    // Create-new tests and creates in one step, so two callers cannot both get the same name. Only
    // QD_EEXIST leads to another try; any other status would repeat with a new name too.
    QD_STATUS status = QD_FileObjOpen(file, path, QD_FILEMODE_CREATE_NEW | QD_FILEMODE_WRITE, attr);
    if (status != QD_EEXIST) return status;
  }
  return QD_EEXIST;
}

// The directory is taken from directory, else from the reference file, else ".". With a null file
// the new file is closed at once and stays behind empty, holding its name.
QD_STATUS QD_FileObjCreateTemp(QD_FILE* file, QD_FILE_ATTR** attr, char* path, size_t pathSize,
                               const char* directory, const char* reference, const char* prefix,
                               uint32_t count, const char* suffix) {
  if (path == nullptr) return QD_EINVAL;
  if (prefix == nullptr) prefix = "";
  if (suffix == nullptr) suffix = "";
  if (count == 0) count = QD_TEMPNAME_DEFAULT_COUNT;
  size_t prefixLength = strlen(prefix);
  size_t suffixLength = strlen(suffix);
  size_t nameLength = prefixLength + count + suffixLength;
  // The 3 covers at least one directory character, the '/' and the terminator. Prefix ".tmp-" with
  // count 6 gives 11, so path needs 14 bytes, just enough for "./.tmp-XXXXXX".
  if (pathSize < nameLength + 3) {
    if (pathSize > 0) path[0] = '\0';
    return QD_ENAMETOOLONG;
  }

  // The name template: prefix, count times 'X', suffix.
  char local[24];
  char* name = local;
  // Names of up to 23 characters stay on the stack.
  if (nameLength + 1 > sizeof local) {
    if (nameLength + 1 > 0xFFFFFFFFu) return QD_ENAMETOOLONG;
    name = static_cast<char*>(QD_MemMallocEx(static_cast<uint32_t>(nameLength + 1), QD_MEM_NOWIPE, 0));
    if (name == nullptr) return QD_ENOMEM;
  }
  memcpy(name, prefix, prefixLength);
  memset(name + prefixLength, 'X', count);
  memcpy(name + prefixLength + count, suffix, suffixLength + 1);

  char information[1] = {0};
  bool hooks = reference != nullptr && QD_FileTempPreCreate(reference, information) == 0;

  QD_STATUS status = 0;
  if (directory != nullptr) {
    if (QD_PathJoin(path, pathSize, directory, name) < 2) status = QD_ENAMETOOLONG;
  } else if (reference != nullptr) {
    // The reference file's directory, in the room the name leaves, then '/' and the name.
    status = QD_PathSplit(path, pathSize - nameLength - 1, nullptr, 0, reference);
    if (status == 0) {
      // The split was given pathSize - nameLength - 1 bytes, terminator included. The '/'
      // overwrites that terminator, and the name with its own fills at most the rest. The size
      // check above keeps that room at 2 bytes or more.
      size_t length = strlen(path);
      path[length] = '/';
      memcpy(path + length + 1, name, nameLength + 1);
    }
  } else if (QD_PathJoin(path, pathSize, ".", name) < 2) {
    status = QD_ENAMETOOLONG;
  }

  if (status == 0) {
    // Counted back from the end, because the length of the directory part is not known here. In
    // "./.tmp-XXXXXX" without suffix, end is at 13 and begin at 7.
    char* end = path + strlen(path) - suffixLength;
    char* begin = end - count;
    QD_FILE created;
    QD_FILE* target = file != nullptr ? file : &created;
    status = QD_FileObjOpenUnique(target, path, begin, end, attr);
    if (status == 0 && hooks) QD_FileTempPostCreate(target, path, information);
    if (status == 0 && file == nullptr) status = QD_FileObjClose(&created);
  } else if (pathSize > 0) {
    path[0] = '\0';
  }
  if (name != local) QD_MemFreeEx(name, QD_MEM_NOWIPE, 0);
  return status;
}

QD_STATUS QD_FileCreateTemp(QD_FILE** handle, QD_FILE_ATTR** attr, char* path, size_t pathSize,
                            const char* directory, const char* reference, const char* prefix,
                            uint32_t count, const char* suffix) {
  // Without a handle only the name is wanted, so no record is allocated.
  if (handle == nullptr) {
    return QD_FileObjCreateTemp(nullptr, attr, path, pathSize, directory, reference, prefix,
                                count, suffix);
  }
  *handle = nullptr;
  auto* file = static_cast<QD_FILE*>(QD_MemMallocEx(sizeof(QD_FILE), QD_MEM_NOWIPE, 0));
  if (file == nullptr) return QD_ENOMEM;
  QD_STATUS status = QD_FileObjCreateTemp(file, attr, path, pathSize, directory, reference, prefix,
                                          count, suffix);
  // The record is still owned here on failure and the caller's handle stays null; on success
  // QD_FileClose frees it.
  if (status != 0) {
    QD_MemFreeEx(file, QD_MEM_NOWIPE, 0);
    return status;
  }
  *handle = file;
  return 0;
}

// The name is reserved by really creating an empty file, which the caller has to use or delete.
QD_STATUS QD_PathMakeTempName(char* path, size_t pathSize, const char* directory,
                              const char* reference, const char* prefix) {
  return QD_FileObjCreateTemp(nullptr, nullptr, path, pathSize, directory, reference, prefix, 6,
                              nullptr);
}

}  // extern "C"
