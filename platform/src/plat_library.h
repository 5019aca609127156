/* plat_library: shared objects loaded at run time (customer plug-ins, vendor libraries).
 *
 * A name is handed to the dynamic loader as it is: this unit adds no search path of its own, so
 * a name without '/' is found only where the loader itself looks (LD_LIBRARY_PATH, the system
 * directories). Every object is loaded with every symbol bound at once (RTLD_NOW) and kept
 * private to its handle (RTLD_LOCAL).
 *
 * Besides a name, an object can be loaded from a descriptor already open, or from bytes held in
 * memory: the bytes are copied into a sealed anonymous file (memfd with its write, grow and
 * shrink seals set) and that file is loaded through "/proc/self/fd/N". The bytes a caller
 * checked are then the bytes that run, whatever happens to the file on disk meanwhile.
 *
 * PLAT_LibraryOpenTrustedFile opens a file a plug-in is to be read from, refusing what another
 * user could have put or changed there.
 *
 * The loader knows an object loaded through a descriptor by the name "/proc/self/fd/N" and
 * would hand back the object already known under a name instead of loading a new one; so the
 * descriptor an object came through stays open, owned by its handle, until the object is
 * unloaded, and a number whose name the loader still knows is never used for a load.
 *
 * All functions return 0 or a Linux errno number. After a failure PLAT_LibraryError gives the
 * calling thread a text that says why (the loader's own message for a load or a symbol). */
#ifndef PLAT_LIBRARY_H
#define PLAT_LIBRARY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded object. */
typedef struct PLAT_LIBRARY PLAT_LIBRARY;

/* Loads `name`. EINVAL for a null or empty name; ELIBBAD when the loader refuses it. */
int PLAT_LibraryOpen(const char *name, PLAT_LIBRARY **library);

/* Loads the object open on `fd`, through a copy of the descriptor that the handle keeps (`fd`
 * stays the caller's). EBADF for a negative or closed one; ELIBBAD when the loader refuses it. */
int PLAT_LibraryOpenFd(int fd, PLAT_LIBRARY **library);

/* Loads `size` bytes as an object through a sealed anonymous file named `label` (shown in
 * /proc/self/maps). EINVAL for a null argument or no bytes; the errno of the memfd calls;
 * ELIBBAD when the loader refuses it. The anonymous file lives as long as the handle. */
int PLAT_LibraryOpenImage(const void *bytes, size_t size, const char *label,
                          PLAT_LIBRARY **library);

/* The address of `symbol` in the library: 0, or ENOENT when it does not export it (EINVAL for a
 * null argument). */
int PLAT_LibrarySymbol(PLAT_LIBRARY *library, const char *symbol, void **address);

/* Unloads the library and frees its handle; null is ignored. */
void PLAT_LibraryClose(PLAT_LIBRARY *library);

/* Opens an already resolved path for reading a plug-in from it (read-only, no symbolic link as
 * the last component, close-on-exec), and keeps it only when it is a regular file owned by root
 * or by this process's effective user and neither group- nor other-writable. 0 with *fd open;
 * EINVAL for a path that is not absolute, ELOOP for a symbolic link, EISDIR/EINVAL for what is
 * not a regular file, EPERM for an untrusted owner or mode, else the errno of the open or stat.
 * PLAT_LibraryError names the reason. */
int PLAT_LibraryOpenTrustedFile(const char *path, int *fd);

/* The reason of the calling thread's last failure above ("" when none). */
const char *PLAT_LibraryError(void);

#ifdef __cplusplus
}
#endif

#endif
