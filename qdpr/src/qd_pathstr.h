// qd_pathstr: pure path-string helpers (separators, joining, splitting). No system calls, no
// locks; both '/' and '\' count as separators on input, '/' is what the helpers put.
#pragma once

#include <stddef.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 for '/' and '\', else 0.
int QD_PathIsSeparator(int c);

// Copies path into out turning every '/' and '\' into `separator` ('/' when it is 0). out may
// be path itself; it must hold strlen(path) + 1 bytes. Returns out.
char* QD_PathSetSeparators(char* out, const char* path, int separator);
// The same into a new heap text (QD_MemFree), null without memory.
char* QD_PathSetSeparatorsAlloc(const char* path, int separator);

// Joins directory and name: one trailing separator of the directory and one leading separator
// of the name are dropped and one '/' goes between them (none when the directory is empty).
// The buffer is terminated at size-1 first. Returns the bytes used with the NUL (at least 2),
// 1 when the result does not fit (room is counted for a separator even for an empty
// directory), 0 for size 0. A length above 0x7FFFFFFE means up to the NUL.
size_t QD_PathJoin(char* buffer, size_t size, const char* directory, const char* name);
size_t QD_PathJoinN(char* buffer, size_t size, const char* directory, size_t directoryLength,
                    const char* name, size_t nameLength);
// The same into a new heap text (QD_MemFree), null without memory.
char* QD_PathJoinAlloc(const char* directory, const char* name);

// Splits path into its directory and its last component; either buffer may be null. Trailing
// separators are ignored. "" gives "." and ""; separators only give "/" and "/"; a name
// without separator gives "."; a path whose only separators lead gives "/". 36
// (QD_ENAMETOOLONG) when a buffer cannot hold its part with the NUL, 22 for a null path.
QD_STATUS QD_PathSplit(char* directory, size_t directorySize, char* base, size_t baseSize,
                       const char* path);

#ifdef __cplusplus
}
#endif
