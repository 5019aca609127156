// qd_file: file objects. A QD_FILE carries an operations table chosen at open among four
// back-ends: the plain descriptor (the default), the same descriptor seen as a C run-time
// descriptor, a C library stream over it, and the runtime's own buffered stream over either of
// the first two. The two buffering back-ends are layers: they keep the table below them and
// call it. Every operation returns a QD_STATUS; every failing system or C library call is
// traced at level 30 in "qdpr/file" with the call's name before its errno becomes the status.
// Paths go through the platform resolver (plat_path.h); descriptors are close-on-exec.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qd_path.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_FILE_TAG 0x0AEF00FEu

struct QD_FILE_OPS;

typedef struct QD_FILE {
  uint32_t tag;                   // QD_FILE_TAG while open, 0 otherwise
  int32_t descriptor;             // C run-time descriptor, -1 when none was asked for
  void* layer;                    // stdio or buffered layer record, null when none
  const struct QD_FILE_OPS* ops;  // table in use
  int32_t handle;                 // the open file's descriptor
} QD_FILE;

// Operations table. Counts and read/write sizes are 32-bit, offsets and sizes of the file
// 64-bit.
typedef struct QD_FILE_OPS {
  QD_STATUS (*close)(QD_FILE* file);
  // bit 0 empties a layer's buffer, bit 1 commits to disk; 0 means both.
  QD_STATUS (*flush)(QD_FILE* file, uint32_t mode);
  // A count of 0 means end of file.
  QD_STATUS (*read)(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size);
  QD_STATUS (*readAt)(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                      int64_t offset);
  // origin 0 start, 1 current, 2 end; position may be null.
  QD_STATUS (*seek)(QD_FILE* file, int64_t* position, int64_t offset, int origin);
  QD_STATUS (*getSize)(QD_FILE* file, int64_t* size);
  QD_STATUS (*truncate)(QD_FILE* file, int64_t size);
  QD_STATUS (*write)(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size);
  QD_STATUS (*writeAt)(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size,
                       int64_t offset);
  // Keeps the line end; 301 (QD_FINISHED) when no byte could be read.
  QD_STATUS (*readLine)(QD_FILE* file, char* buffer, uint32_t size);
  QD_STATUS (*dup)(QD_FILE* file, QD_FILE* out);
} QD_FILE_OPS;

// The four back-ends.
extern const QD_FILE_OPS QD_FileOpsHandle;      // plain descriptor
extern const QD_FILE_OPS QD_FileOpsDescriptor;  // C run-time descriptor
extern const QD_FILE_OPS QD_FileOpsStdio;       // C library stream layer
extern const QD_FILE_OPS QD_FileOpsBuffered;    // own buffered stream layer

// ---- Open attributes -------------------------------------------------------------------------

#define QD_FILEHINT_SEQUENTIAL 0x8000000u
#define QD_FILEHINT_RANDOM 0x10000000u

#define QD_FILEFLAG_WRITETHROUGH 0x001u
#define QD_FILEFLAG_LAYER_NONE 0x010u
#define QD_FILEFLAG_LAYER_STDIO 0x020u  // silently none without a C descriptor
#define QD_FILEFLAG_LAYER_BUFFERED 0x040u
#define QD_FILEFLAG_LAYER_MASK 0x0F0u   // 0: the same as STDIO
#define QD_FILEFLAG_SIZE_FILE 0x100u    // buffer size = the file's size
#define QD_FILEFLAG_SIZE_WORD 0x200u    // buffer size = the buffer-size word
#define QD_FILEFLAG_SIZE_MASK 0xF00u    // 0: 512 bytes

#define QD_FILE_BUFFER_DEFAULT 512u
#define QD_FILE_BUFFER_MAX 0x40000u

// Share modes: checked (22 for others) but not enforced by Linux.
#define QD_FILESHARE_ALL 0u
#define QD_FILESHARE_WRITE_DELETE 2u
#define QD_FILESHARE_READ_DELETE 4u
#define QD_FILESHARE_DELETE 6u
#define QD_FILESHARE_ALL2 8u

typedef struct QD_FILE_ATTR {
  uint32_t bufferSize;  // with QD_FILEFLAG_SIZE_WORD
  uint32_t accessHint;  // QD_FILEHINT_*, anything else none
  uint32_t flags;       // QD_FILEFLAG_*
  uint32_t share;       // QD_FILESHARE_*
  uint32_t descriptor;  // 1: a C run-time descriptor is wanted
} QD_FILE_ATTR;

// A heap copy of the process default (12 without memory).
QD_STATUS QD_FileAttrCreate(QD_FILE_ATTR** handle);
QD_STATUS QD_FileAttrDestroy(QD_FILE_ATTR** handle);
// Copies the attributes into the process default; null resets it to zeros; a handle that holds
// null gives 22.
QD_STATUS QD_FileAttrSetDefault(QD_FILE_ATTR** handle);
QD_STATUS QD_FileAttrSetBufferSize(QD_FILE_ATTR** handle, uint32_t size);
QD_STATUS QD_FileAttrSetAccessHint(QD_FILE_ATTR** handle, uint32_t hint);
QD_STATUS QD_FileAttrSetFlags(QD_FILE_ATTR** handle, uint32_t flags);
QD_STATUS QD_FileAttrSetShare(QD_FILE_ATTR** handle, uint32_t share);
QD_STATUS QD_FileAttrSetDescriptor(QD_FILE_ATTR** handle, uint32_t wanted);

// ---- Open modes --------------------------------------------------------------------------------

#define QD_FILEMODE_READ 0x02u
#define QD_FILEMODE_WRITE 0x04u
#define QD_FILEMODE_READWRITE 0x06u
#define QD_FILEMODE_CREATE_NEW 0x30u     // fail when it exists
#define QD_FILEMODE_CREATE_ALWAYS 0x50u  // create or truncate
#define QD_FILEMODE_OPEN_EXISTING 0x60u
#define QD_FILEMODE_OPEN_ALWAYS 0x90u    // open, create when missing

// ---- Opening and closing -----------------------------------------------------------------------

// Bad mode, disposition, share mode, layer choice or size mode: 22 before any system call.
QD_STATUS QD_FileObjOpen(QD_FILE* file, const char* path, uint32_t mode, QD_FILE_ATTR** attr);
QD_STATUS QD_FileOpen(QD_FILE** handle, const char* path, uint32_t mode, QD_FILE_ATTR** attr);
QD_STATUS QD_FileObjClose(QD_FILE* file);
// Only for an open file; frees the record and clears the handle.
QD_STATUS QD_FileClose(QD_FILE** handle);
int QD_FileObjIsValid(const QD_FILE* file);
int QD_FileIsValid(QD_FILE** handle);
// Opens with 0x94 and closes, creating an empty file when none exists.
QD_STATUS QD_FileTouch(const char* path);

// ---- Operations (record form and handle form) -------------------------------------------------

QD_STATUS QD_FileObjFlush(QD_FILE* file, uint32_t mode);
QD_STATUS QD_FileFlushEx(QD_FILE** handle, uint32_t mode);
QD_STATUS QD_FileObjFlushAll(QD_FILE* file);
QD_STATUS QD_FileFlush(QD_FILE** handle);
QD_STATUS QD_FileObjRead(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size);
QD_STATUS QD_FileRead(QD_FILE** handle, uint32_t* count, void* buffer, uint32_t size);
QD_STATUS QD_FileObjReadAt(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                           int64_t offset);
QD_STATUS QD_FileReadAt(QD_FILE** handle, uint32_t* count, void* buffer, uint32_t size,
                        int64_t offset);
QD_STATUS QD_FileObjSeek(QD_FILE* file, int64_t* position, int64_t offset, int origin);
QD_STATUS QD_FileSeek(QD_FILE** handle, int64_t* position, int64_t offset, int origin);
QD_STATUS QD_FileObjTell(QD_FILE* file, int64_t* position);
QD_STATUS QD_FileTell(QD_FILE** handle, int64_t* position);
QD_STATUS QD_FileObjGetSize(QD_FILE* file, int64_t* size);
QD_STATUS QD_FileGetSize(QD_FILE** handle, int64_t* size);
QD_STATUS QD_FileObjTruncate(QD_FILE* file, int64_t size);
QD_STATUS QD_FileTruncate(QD_FILE** handle, int64_t size);
QD_STATUS QD_FileObjWrite(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size);
QD_STATUS QD_FileWrite(QD_FILE** handle, uint32_t* count, const void* buffer, uint32_t size);
QD_STATUS QD_FileObjWriteAt(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size,
                            int64_t offset);
QD_STATUS QD_FileWriteAt(QD_FILE** handle, uint32_t* count, const void* buffer, uint32_t size,
                         int64_t offset);
// Read or write at an offset for a caller that never uses the file's position (it keeps a
// record per offset). A file without a layer does it in one call and its position stays where
// it was; a layered file goes through its read-at or write-at slot, whose position moves as
// theirs does. The counts and statuses are those of the slots (0 bytes read past the end).
QD_STATUS QD_FileObjReadAtFixo(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                               int64_t offset);
QD_STATUS QD_FileObjWriteAtFixo(QD_FILE* file, uint32_t* count, const void* buffer,
                                uint32_t size, int64_t offset);
QD_STATUS QD_FileObjReadLine(QD_FILE* file, char* buffer, uint32_t size);
QD_STATUS QD_FileReadLine(QD_FILE** handle, char* buffer, uint32_t size);
// 22 when the record is not open; 38 for an object with a layer (out record zeroed).
QD_STATUS QD_FileObjDup(QD_FILE* file, QD_FILE* out);
QD_STATUS QD_FileDup(QD_FILE** handle, QD_FILE** out);

// The whole file into a new block of its size + 1 (QD_MemFree), allocated without zero-fill;
// the bytes after those read are zeros, so the content is always terminated. *length gets the
// bytes read. A largest size of 0xFFFFFFFF counts as 0xFFFFFFFE; a larger file (or one of 4 GB
// and more) gives 34. Null on failure with the open, read or allocation status (12) in *status.
void* QD_FileReadAll(QD_STATUS* status, uint32_t* length, const char* path, uint32_t largest);

// Status of an open file (fields as QD_PathStat; the name is not available from an open file).
QD_STATUS QD_FileObjStat(QD_FILE* file, QD_STAT* out, uint32_t request);
QD_STATUS QD_FileStat(QD_FILE** handle, QD_STAT* out, uint32_t request);

// ---- Buffered stream -----------------------------------------------------------------------

// Read and write functions of a stream: called with the owner; they move up to size bytes.
typedef QD_STATUS (*QD_STREAM_READ_FN)(void* owner, uint32_t* count, void* buffer,
                                       uint32_t size);
typedef QD_STATUS (*QD_STREAM_WRITE_FN)(void* owner, uint32_t* count, const void* buffer,
                                        uint32_t size);

// Buffer states: empty (count 0, position = capacity); read-ahead (unread bytes from position
// to capacity, count = capacity - position); write-pending (bytes 0..count, position =
// capacity).
typedef struct QD_FILE_STREAM {
  void* owner;
  QD_STREAM_READ_FN read;
  QD_STREAM_WRITE_FN write;
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t count;
  uint32_t position;
} QD_FILE_STREAM;

void QD_StreamInit(QD_FILE_STREAM* stream, void* buffer, uint32_t capacity,
                   QD_STREAM_READ_FN read, QD_STREAM_WRITE_FN write, void* owner);
QD_STATUS QD_StreamRead(QD_FILE_STREAM* stream, uint32_t* count, void* buffer, uint32_t length);
// 302 (QD_ERROR_BUFFER_POSITION) while read-ahead is buffered.
QD_STATUS QD_StreamWrite(QD_FILE_STREAM* stream, uint32_t* count, const void* buffer,
                         uint32_t length);
// Terminators LF, CR, or CR LF, kept; *consumed = bytes taken from the stream. 301 when no
// byte could be read.
QD_STATUS QD_StreamReadLine(QD_FILE_STREAM* stream, uint32_t* consumed, char* buffer,
                            uint32_t size);
// Writes out the pending bytes.
QD_STATUS QD_StreamFlush(QD_FILE_STREAM* stream);
// Drops everything (empty state).
void QD_StreamReset(QD_FILE_STREAM* stream);

// Layer records (the buffers follow them in the same allocation).
typedef struct QD_FILE_STDIO_LAYER {
  const QD_FILE_OPS* below;
  FILE* stream;
  int32_t direction;  // 0 none or after a seek, 1 read, 2 write
  char* buffer;       // buffer size + 1 bytes
} QD_FILE_STDIO_LAYER;

typedef struct QD_FILE_BUFFERED_LAYER {
  const QD_FILE_OPS* below;  // the table the stream reads and writes through
  QD_FILE_STREAM stream;
  int64_t position;          // logical position
} QD_FILE_BUFFERED_LAYER;

#ifdef __cplusplus
}
#endif
