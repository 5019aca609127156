/*
 * Loads shared objects by name, through a descriptor or from bytes in memory, and looks up their
 * symbols. All three ways of loading end in Load, which calls dlopen and builds the handle; the
 * descriptor and memory ways first pass through LoadOwnedFd, which loads by a /proc/self/fd name
 * and gives the descriptor to the handle. PLAT_LibraryOpenTrustedFile loads nothing: it opens and
 * checks a file, and the descriptor it returns can be passed to PLAT_LibraryOpenFd. A failure
 * leaves its text in a buffer of the calling thread, read through PLAT_LibraryError.
 */
#include "plat_library.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_path.h"

// Allocated by Load and released by PLAT_LibraryClose, which also closes fd when there is one.
struct PLAT_LIBRARY {
  void *handle;
  int fd;  // the descriptor it was loaded through, or -1 for a load by name
};

namespace {

// Names the loader still knows are skipped; a few tries are plenty.
constexpr int kMaxTries = 16;

thread_local char t_error[256];

// The text is copied, because a message from dlerror belongs to the loader and a later dl call may
// replace it.
int Fail(int status, const char *text) {
  snprintf(t_error, sizeof t_error, "%s", text != nullptr ? text : "");
  return status;
}

int FailErrno(int status, const char *call) {
  snprintf(t_error, sizeof t_error, "%s: %s", call, strerror(status));
  return status;
}

int Load(const char *name, int fd, PLAT_LIBRARY **library) {
  PLAT_LIBRARY *made = static_cast<PLAT_LIBRARY *>(malloc(sizeof(PLAT_LIBRARY)));
  if (made == nullptr) return Fail(ENOMEM, "no memory");
  // Drops any message still pending from an earlier call, so the one read below belongs to this
  // dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the object's symbols from resolving references in objects loaded later.
  made->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (made->handle == nullptr) {
    const char *why = dlerror();
    // Only the record is freed; fd is left to LoadOwnedFd, which closes it when this fails.
    free(made);
    return Fail(ELIBBAD, why != nullptr ? why : "dlopen failed");
  }
  made->fd = fd;
  *library = made;
  t_error[0] = '\0';
  return 0;
}

// Loads through `fd`, which the handle then owns (closed here on failure). A descriptor number
// whose name the loader still knows would give back the object known under it: the
// descriptor moves to another number first.
int LoadOwnedFd(int fd, PLAT_LIBRARY **library) {
  char name[40];
  for (int tries = 0;; ++tries) {
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    // RTLD_NOLOAD loads nothing: it gives a handle only when the name is already known. That
    // handle counts as a reference, so it is dropped at once.
    void *known = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (known == nullptr) break;
    dlclose(known);
    // The duplicate gets a number above the old one, so each try tests a new name: if 5 is known,
    // the next is 6 or higher. After 16 moves the load is given up with EBUSY.
    int moved = tries < kMaxTries ? fcntl(fd, F_DUPFD_CLOEXEC, fd + 1) : -1;
    // Kept before close, which may change errno.
    int status = errno;
    close(fd);
    if (moved < 0 && tries < kMaxTries) return FailErrno(status, "F_DUPFD");
    if (moved < 0) return Fail(EBUSY, "descriptor names a loaded object");
    fd = moved;
  }
  int status = Load(name, fd, library);
  if (status != 0) close(fd);
  return status;
}

int WriteAll(int fd, const unsigned char *bytes, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

extern "C" {

int PLAT_LibraryOpen(const char *name, PLAT_LIBRARY **library) {
  if (library == nullptr || name == nullptr || name[0] == '\0')
    return Fail(EINVAL, "no library name");
  *library = nullptr;
  return Load(name, -1, library);
}

int PLAT_LibraryOpenFd(int fd, PLAT_LIBRARY **library) {
  if (library == nullptr) return Fail(EINVAL, "no handle");
  *library = nullptr;
  if (fd < 0) return Fail(EBADF, "no descriptor");
  // The handle gets a duplicate of its own; the caller's descriptor stays open and remains the
  // caller's to close.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return FailErrno(errno, "F_DUPFD");
  return LoadOwnedFd(own, library);
}

int PLAT_LibraryOpenImage(const void *bytes, size_t size, const char *label,
                          PLAT_LIBRARY **library) {
  if (library == nullptr || bytes == nullptr || size == 0 || label == nullptr)
    return Fail(EINVAL, "no library bytes");
  *library = nullptr;
  // Without MFD_ALLOW_SEALING the file would start out sealed against further seals, and
  // F_ADD_SEALS below would fail.
  int fd = memfd_create(label, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return FailErrno(errno, "memfd_create");
  int status = WriteAll(fd, static_cast<const unsigned char *>(bytes), size);
  if (status != 0) {
    close(fd);
    return FailErrno(status, "write");
  }
  // Sealed before the load: from here on nobody, this process included, can change the bytes.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    status = errno;
    close(fd);
    return FailErrno(status, "F_ADD_SEALS");
  }
  return LoadOwnedFd(fd, library);
}

int PLAT_LibrarySymbol(PLAT_LIBRARY *library, const char *symbol, void **address) {
  if (library == nullptr || symbol == nullptr || address == nullptr)
    return Fail(EINVAL, "no library or symbol");
  // Cleared first, since a null from dlsym alone does not tell a missing symbol from one whose
  // value is null. Both are refused here, but with different texts.
  dlerror();
  *address = dlsym(library->handle, symbol);
  const char *why = dlerror();
  if (why != nullptr || *address == nullptr) {
    *address = nullptr;
    return Fail(ENOENT, why != nullptr ? why : "symbol is null");
  }
  t_error[0] = '\0';
  return 0;
}

void PLAT_LibraryClose(PLAT_LIBRARY *library) {
  if (library == nullptr) return;
  // The object is unloaded before its descriptor is closed, so its number, and with it the
  // /proc/self/fd name, is not free for another file while this handle still holds the object.
  dlclose(library->handle);
  if (library->fd >= 0) close(library->fd);
  free(library);
}

int PLAT_LibraryOpenTrustedFile(const char *path, int *fd) {
  if (fd == nullptr || path == nullptr) return Fail(EINVAL, "no path");
  *fd = -1;
  if (path[0] != '/') return Fail(EINVAL, "path is not absolute");
  int opened = -1;
  int status = PLAT_PathOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, &opened);
  if (status == ELOOP) return Fail(ELOOP, "symbolic link");
  if (status != 0) return FailErrno(status, "open");
  struct stat st;
  // The checks read the opened descriptor and not the path, so they describe the very file the
  // caller receives, even if the path is replaced meanwhile.
  if (fstat(opened, &st) != 0) {
    status = errno;
    close(opened);
    return FailErrno(status, "fstat");
  }
  // The first test that matches sets the status and text. Root and the effective user are accepted
  // as owners; mode 0755 passes, while 0775 has the group write bit 020 and is refused.
  const char *refusal = nullptr;
  if (S_ISDIR(st.st_mode)) {
    status = EISDIR;
    refusal = "a directory";
  } else if (!S_ISREG(st.st_mode)) {
    status = EINVAL;
    refusal = "not a regular file";
  } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
    status = EPERM;
    refusal = "owned by another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    status = EPERM;
    refusal = "writable by group or others";
  }
  if (refusal != nullptr) {
    close(opened);
    return Fail(status, refusal);
  }
  *fd = opened;
  t_error[0] = '\0';
  return 0;
}

const char *PLAT_LibraryError(void) { return t_error; }

}  // extern "C"
