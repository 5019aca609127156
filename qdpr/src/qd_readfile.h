// qd_readfile: reading a file's contents from an open descriptor, in one of two ways: the first
// bytes into the caller's buffer, or the whole file into a new block with an upper bound.
// Interrupted reads are retried and short reads continued; the descriptor stays open and its
// position moves past what was read. Each read consults the platform's fault hook
// (PLAT_FAULT_READ) first, as the runtime's other file back-ends do.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads until `max` bytes are in `buffer` or the end of the data. *count receives the bytes
// read, also on failure, when the bytes before the error stay in the buffer. 0, or the errno
// of the read that failed.
QD_STATUS QD_ReadFileFirst(int fd, void* buffer, size_t max, size_t* count);

// Reads to the end of the data into a new block (QD_MemMalloc) that the caller releases with
// QD_MemFree; an empty file gives the shared empty block. 27 (QD_EFBIG) when there is more than
// `max` bytes: a regular file whose size says so is refused before anything is allocated or
// read, any other data (a pipe, a file that grew) once byte max + 1 arrives, and no block is
// ever larger than `max`. On failure *data is null and *size 0; 12 when memory is short, or the
// errno of the fstat or read that failed.
QD_STATUS QD_ReadFileWhole(int fd, uint32_t max, void** data, size_t* size);

#ifdef __cplusplus
}
#endif
