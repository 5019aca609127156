// File objects and their four back-ends: see qd_file.h.
#include "qd_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "plat_fault.h"
#include "plat_path.h"
#include "qd_mem.h"
#include "qd_path_internal.h"
#include "qd_process.h"
#include "qd_readfile.h"

namespace {

// ---- Process default attributes --------------------------------------------------------------

std::mutex g_defaultLock;
QD_FILE_ATTR g_defaultAttr;  // all zeros: plain descriptor, no layer, share everything

// Returns a copy made under g_defaultLock, so an open keeps one consistent set of attributes even
// when QD_FileAttrSetDefault replaces the defaults on another thread meanwhile.
QD_FILE_ATTR DefaultAttr() {
  std::lock_guard<std::mutex> guard(g_defaultLock);
  return g_defaultAttr;
}

// An object counts as open when both marks are present: the tag and the operations table.
// QD_FileObjOpen clears both before it can fail and QD_FileObjClose clears both afterwards, so a
// failed or closed object is rejected before its table is used.
bool IsOpen(const QD_FILE* file) {
  return file != nullptr && file->tag == QD_FILE_TAG && file->ops != nullptr;
}

// A null handle becomes a null file, which IsOpen rejects. The handle versions of the operations
// can therefore pass the result straight on and still answer QD_EINVAL.
QD_FILE* FromHandle(QD_FILE** handle) { return handle != nullptr ? *handle : nullptr; }

// ---- Plain descriptor back-end (also the C run-time descriptor back-end) ---------------------

QD_STATUS FdSeek(QD_FILE* file, int64_t* position, int64_t offset, int origin) {
  // An origin outside 0 to 2 becomes -1, which lseek itself refuses, so a bad origin comes back as
  // an ordinary traced seek error.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  // A nonzero answer from PLAT_FaultCheck is returned as if the system call had failed, before the
  // call is made. The other operations use the same pattern, except the two close functions, which
  // still close.
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_SEEK)) return QD_TRACE_FILE_ERR("lseek", injected);
  off_t result = lseek(file->handle, static_cast<off_t>(offset), whence);
  if (result < 0) return QD_TRACE_FILE_ERRNO("lseek");
  if (position != nullptr) *position = result;
  return 0;
}

// The injected error is only fetched before the close and reported after it, so a simulated
// failure does not leak the descriptor. When both exist, the injected error wins over the real
// one.
QD_STATUS FdClose(QD_FILE* file) {
  int injected = PLAT_FaultCheck(PLAT_FAULT_CLOSE);
  // close is never repeated: Linux releases the descriptor even when it reports an error.
  int result = close(file->handle);
  // errno is saved at once, and both descriptor fields are cleared whatever the result, because
  // the number may already belong to another file.
  int error = result != 0 ? errno : 0;
  file->handle = -1;
  file->descriptor = -1;
  if (injected != 0) return QD_TRACE_FILE_ERR("close", injected);
  if (error != 0) return QD_TRACE_FILE_ERR("close", error);
  return 0;
}

// Mode 0 and any mode with bit 1 or 2 set reach fdatasync; a mode such as 4 has neither bit and
// succeeds without doing anything. There is no buffer at this level, so bit 1 has no cheaper
// meaning here. The layers above strip that bit before they pass the mode down.
QD_STATUS FdFlush(QD_FILE* file, uint32_t mode) {
  if (mode != 0 && (mode & 3u) == 0) return 0;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_FSYNC)) return QD_TRACE_FILE_ERR("fsync", injected);
  // The data and what reading it back needs (its size) reach the disk; a rewrite in place does
  // not also wait for the write of the file's times.
  if (fdatasync(file->handle) != 0) return QD_TRACE_FILE_ERRNO("fdatasync");
  return 0;
}

// Makes one successful read at most, so the count may be smaller than size, for example on a pipe.
// Status 0 with count 0 for a nonzero size means end of file.
QD_STATUS FdRead(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size) {
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_READ)) return QD_TRACE_FILE_ERR("read", injected);
  ssize_t n;
  // EINTR means a signal arrived before any byte was transferred, so repeating the same read loses
  // nothing.
  do {
    n = read(file->handle, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return QD_TRACE_FILE_ERRNO("read");
  *count = static_cast<uint32_t>(n);
  return 0;
}

// Repeats partial writes until all bytes are taken. If 60 of 100 bytes go out and the next call
// fails, the caller gets the error together with count 60. A write that takes 0 bytes ends the
// loop with status 0, so the count has to be compared with size.
QD_STATUS FdWrite(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size) {
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_WRITE)) return QD_TRACE_FILE_ERR("write", injected);
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t written = 0;
  while (written < size) {
    ssize_t n = write(file->handle, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *count = written;
      return QD_TRACE_FILE_ERRNO("write");
    }
    if (n == 0) break;
    written += static_cast<uint32_t>(n);
  }
  *count = written;
  return 0;
}

// Read or write at an offset through a table's seek, then its read or write.
QD_STATUS GenericReadAt(QD_FILE* file, const QD_FILE_OPS* ops, uint32_t* count, void* buffer,
                        uint32_t size, int64_t offset) {
  // The count is cleared before the seek, because a failing seek returns without reaching the read
  // that would set it. A null count is left for the read function to reject. On success the file
  // position ends up after the bytes read, not where it was before.
  if (count != nullptr) *count = 0;
  QD_STATUS status = ops->seek(file, nullptr, offset, 0);
  return status != 0 ? status : ops->read(file, count, buffer, size);
}

QD_STATUS GenericWriteAt(QD_FILE* file, const QD_FILE_OPS* ops, uint32_t* count,
                         const void* buffer, uint32_t size, int64_t offset) {
  if (count != nullptr) *count = 0;
  QD_STATUS status = ops->seek(file, nullptr, offset, 0);
  return status != 0 ? status : ops->write(file, count, buffer, size);
}

// The handle and descriptor tables share FdSeek, FdRead and FdWrite.
QD_STATUS FdReadAt(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size, int64_t offset) {
  return GenericReadAt(file, &QD_FileOpsHandle, count, buffer, size, offset);
}

QD_STATUS FdWriteAt(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size,
                    int64_t offset) {
  return GenericWriteAt(file, &QD_FileOpsHandle, count, buffer, size, offset);
}

// Size through a table's seek: remember the position, seek to the end, seek back.
QD_STATUS GenericGetSize(QD_FILE* file, const QD_FILE_OPS* ops, int64_t* size) {
  // With the position at 10 in a file of 100 bytes, the three seeks give 10, then 100, then go
  // back to 10. The size is stored only when the way back worked too. For the layered tables the
  // first seek also pushes out pending writes, so the end found includes them.
  if (size == nullptr) return QD_EINVAL;
  int64_t current = 0;
  int64_t end = 0;
  QD_STATUS status = ops->seek(file, &current, 0, 1);
  if (status == 0) status = ops->seek(file, &end, 0, 2);
  if (status == 0) status = ops->seek(file, nullptr, current, 0);
  if (status == 0) *size = end;
  return status;
}

// Truncate through a table's seek; the position afterwards is the new end.
QD_STATUS GenericTruncate(QD_FILE* file, const QD_FILE_OPS* ops, int64_t size) {
  // The first seek makes a file that cannot be positioned, such as a pipe, fail before its length
  // is touched. A size beyond the present end extends the file with zero bytes, as ftruncate does.
  if (size < 0) return QD_EINVAL;
  QD_STATUS status = ops->seek(file, nullptr, size, 0);
  if (status != 0) return status;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_TRUNCATE)) {
    return QD_TRACE_FILE_ERR("ftruncate", injected);
  }
  int result;
  do {
    result = ftruncate(file->handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return QD_TRACE_FILE_ERRNO("ftruncate");
  return ops->seek(file, nullptr, size, 0);
}

// One read of size-1 bytes; the line ends after a run of CRs with one optional LF, or after a
// lone LF; the file moves back to just after the terminator.
QD_STATUS GenericReadLine(QD_FILE* file, const QD_FILE_OPS* ops, char* buffer, uint32_t size) {
  // Size must leave room for one character and the terminating zero. With size 16 and the text
  // "ab", CR, LF, "cd", the read brings 6 bytes, the line ends at 4, and the file moves back by 2,
  // so the next call starts at "cd". The file must therefore be seekable whenever bytes follow the
  // terminator. A line longer than size - 1 comes back in pieces over several calls.
  if (buffer == nullptr || size < 2) return QD_EINVAL;
  buffer[0] = '\0';
  uint32_t n = 0;
  QD_STATUS status = ops->read(file, &n, buffer, size - 1);
  if (status != 0) return status;
  if (n == 0) return QD_FINISHED;
  uint32_t end = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (buffer[i] == '\n') {
      end = i + 1;
      break;
    }
    if (buffer[i] == '\r') {
      uint32_t j = i;
      while (j < n && buffer[j] == '\r') ++j;
      if (j < n && buffer[j] == '\n') ++j;
      end = j;
      break;
    }
  }
  // Wipes the bytes that belong to the next line and terminates this one. As end is at most size -
  // 1, at least one zero is written.
  memset(buffer + end, 0, size - end);
  if (end < n) {
    status = ops->seek(file, nullptr, -static_cast<int64_t>(n - end), 1);
    if (status != 0) return status;
  }
  return 0;
}

// The result is first put into the closed state, with no tag and no table, so every failure below
// leaves an object that IsOpen rejects. On success both objects have their own descriptor but
// share one file position, as duplicated descriptors do, so a seek or read through one moves the
// other.
QD_STATUS FdDup(QD_FILE* file, QD_FILE* out) {
  memset(out, 0, sizeof *out);
  out->descriptor = -1;
  out->handle = -1;
  if (file->layer != nullptr) return QD_ENOSYS;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_DUP)) return QD_TRACE_FILE_ERR("fcntl", injected);
  // F_DUPFD_CLOEXEC sets close-on-exec together with the duplication, so no program started in
  // between can inherit the new descriptor.
  int fd = fcntl(file->handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return QD_TRACE_FILE_ERRNO("fcntl");
  out->handle = fd;
  // The copy shows a descriptor only when the source did; a file opened in handle form stays in
  // handle form.
  out->descriptor = file->descriptor >= 0 ? fd : -1;
  out->ops = file->ops;
  out->layer = nullptr;
  out->tag = QD_FILE_TAG;
  return 0;
}

// A plain descriptor has no buffered bytes, so a regular file's size is the file's own: one
// status call gives what the generic three seeks give, and leaves the position alone as they
// do. Anything else (a pipe, a device) keeps the generic answer.
QD_STATUS FdGetSize(QD_FILE* file, const QD_FILE_OPS* ops, int64_t* size) {
  if (size == nullptr) return QD_EINVAL;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_STAT)) return QD_TRACE_FILE_ERR("fstat", injected);
  struct stat st;
  if (fstat(file->handle, &st) != 0) return QD_TRACE_FILE_ERRNO("fstat");
  if (!S_ISREG(st.st_mode)) return GenericGetSize(file, ops, size);
  *size = static_cast<int64_t>(st.st_size);
  return 0;
}

// The functions in a table have no parameter for the table itself, so these small wrappers bind
// the shared code to the handle table, and the Descriptor ones below to theirs.
QD_STATUS HandleGetSize(QD_FILE* f, int64_t* size) {
  return FdGetSize(f, &QD_FileOpsHandle, size);
}
QD_STATUS HandleTruncate(QD_FILE* f, int64_t size) {
  return GenericTruncate(f, &QD_FileOpsHandle, size);
}
QD_STATUS HandleReadLine(QD_FILE* f, char* buffer, uint32_t size) {
  return GenericReadLine(f, &QD_FileOpsHandle, buffer, size);
}
QD_STATUS DescriptorGetSize(QD_FILE* f, int64_t* size) {
  return FdGetSize(f, &QD_FileOpsDescriptor, size);
}
QD_STATUS DescriptorTruncate(QD_FILE* f, int64_t size) {
  return GenericTruncate(f, &QD_FileOpsDescriptor, size);
}
QD_STATUS DescriptorReadLine(QD_FILE* f, char* buffer, uint32_t size) {
  return GenericReadLine(f, &QD_FileOpsDescriptor, buffer, size);
}

// ---- C library stream layer ------------------------------------------------------------------

QD_FILE_STDIO_LAYER* StdioOf(QD_FILE* file) {
  // Valid only while the file's table is QD_FileOpsStdio; the layer pointer has no type of its own
  // and the cast is not checked.
  return static_cast<QD_FILE_STDIO_LAYER*>(file->layer);
}

// The C library needs a positioning call between a write and a read; a failure of it is only
// traced.
void StdioDirection(QD_FILE_STDIO_LAYER* layer, int32_t direction) {
  // Direction is 0 after opening or a seek, 1 after reading and 2 after writing. A write followed
  // by a read goes from 2 to 1, and the fseeko by 0 bytes in between writes out the pending output
  // without moving the position. From 0 no such call is needed.
  if (layer->direction != 0 && layer->direction != direction) {
    if (fseeko(layer->stream, 0, SEEK_CUR) != 0) QD_TRACE_FILE_ERRNO("fseeko");
  }
  layer->direction = direction;
}

// fclose writes the remaining buffered bytes and closes the descriptor, so the close function of
// the table below must not be called as well: it would close the same number a second time.
QD_STATUS StdioClose(QD_FILE* file) {
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  QD_STATUS status = 0;
  int injected = PLAT_FaultCheck(PLAT_FAULT_CLOSE);
  if (fclose(layer->stream) != 0) status = QD_TRACE_FILE_ERRNO("fclose");  // closes the descriptor
  if (injected != 0 && status == 0) status = QD_TRACE_FILE_ERR("fclose", injected);
  // The stream's buffer lies in the same block as the layer, so the block may be freed only after
  // fclose has finished with it.
  QD_MemFree(layer);
  file->layer = nullptr;
  file->handle = -1;
  file->descriptor = -1;
  return status;
}

// Bit 1 empties the stream buffer and the remaining bits go to the table below. Mode 0 stands for
// 3: fflush first, then a flush with 2, which syncs to disk. The order matters, because a sync
// before fflush would miss the buffered bytes. Mode 1 alone stops after fflush.
QD_STATUS StdioFlush(QD_FILE* file, uint32_t mode) {
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  if (mode == 0) mode = 3;
  if (mode & 1u) {
    if (fflush(layer->stream) != 0) return QD_TRACE_FILE_ERRNO("fflush");
  }
  uint32_t rest = mode & ~1u;
  return rest != 0 ? layer->below->flush(file, rest) : 0;
}

QD_STATUS StdioRead(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size) {
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  StdioDirection(layer, 1);
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_READ)) return QD_TRACE_FILE_ERR("fread", injected);
  size_t n = fread(buffer, 1, size, layer->stream);
  // A short count means an error only when the stream's error flag is set; otherwise it is the end
  // of the file and the call succeeds. errno is saved before clearerr, and the bytes that did
  // arrive are still reported in the count.
  if (n < size && ferror(layer->stream)) {
    int error = errno;
    clearerr(layer->stream);
    *count = static_cast<uint32_t>(n);
    return QD_TRACE_FILE_ERR("fread", error);
  }
  clearerr(layer->stream);  // end of file is not sticky: the file may grow
  *count = static_cast<uint32_t>(n);
  return 0;
}

// Success means that the C library took the bytes, perhaps only into its buffer. A disk error can
// therefore first show up in a later flush, seek or close.
QD_STATUS StdioWrite(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size) {
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  StdioDirection(layer, 2);
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_WRITE)) return QD_TRACE_FILE_ERR("fwrite", injected);
  size_t n = fwrite(buffer, 1, size, layer->stream);
  *count = static_cast<uint32_t>(n);
  if (n < size) {
    int error = errno;
    clearerr(layer->stream);
    // EIO stands in when errno is 0, so a short write is not reported with error number 0.
    return QD_TRACE_FILE_ERR("fwrite", error != 0 ? error : EIO);
  }
  return 0;
}

QD_STATUS StdioSeek(QD_FILE* file, int64_t* position, int64_t offset, int origin) {
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  // A seek satisfies the C library's rule for changing between reading and writing, so after it
  // either direction may follow without an extra positioning call.
  layer->direction = 0;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_SEEK)) return QD_TRACE_FILE_ERR("fseeko", injected);
  if (fseeko(layer->stream, static_cast<off_t>(offset), whence) != 0) {
    return QD_TRACE_FILE_ERRNO("fseeko");
  }
  // fseeko reports only success or failure, so the resulting position has to be asked for
  // separately, even when the caller passed no place for it.
  off_t result = ftello(layer->stream);
  if (result < 0) return QD_TRACE_FILE_ERRNO("ftello");
  if (position != nullptr) *position = result;
  return 0;
}

QD_STATUS StdioReadAt(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                      int64_t offset) {
  return GenericReadAt(file, &QD_FileOpsStdio, count, buffer, size, offset);
}

QD_STATUS StdioWriteAt(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size,
                       int64_t offset) {
  return GenericWriteAt(file, &QD_FileOpsStdio, count, buffer, size, offset);
}

QD_STATUS StdioGetSize(QD_FILE* file, int64_t* size) {
  return GenericGetSize(file, &QD_FileOpsStdio, size);
}

// Buffered output has to reach the file before the cut. If it stayed in the stream, a later flush
// would write it after the truncation and could make the file longer again.
QD_STATUS StdioTruncate(QD_FILE* file, int64_t size) {
  if (size < 0) return QD_EINVAL;
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  if (fflush(layer->stream) != 0) return QD_TRACE_FILE_ERRNO("fflush");
  QD_STATUS status = layer->below->truncate(file, size);
  if (status != 0) return status;
  // The stream's idea of the position must follow the descriptor's.
  return StdioSeek(file, nullptr, size, 0);
}

// Here fgets decides where a line ends: only LF ends it and is kept, and a CR stays in the text as
// an ordinary character. The other back-ends also end a line at a CR.
QD_STATUS StdioReadLine(QD_FILE* file, char* buffer, uint32_t size) {
  if (buffer == nullptr || size < 2) return QD_EINVAL;
  buffer[0] = '\0';
  QD_FILE_STDIO_LAYER* layer = StdioOf(file);
  StdioDirection(layer, 1);
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_READ)) return QD_TRACE_FILE_ERR("fgets", injected);
  // fgets takes its size as an int, so larger buffers are used only up to 0x7FFFFFFF bytes.
  int length = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
  // A null result means either an error or the end of the file with nothing read. The buffer is
  // emptied again because its contents are not defined after an error, and the error flag then
  // tells the two cases apart.
  if (fgets(buffer, length, layer->stream) == nullptr) {
    buffer[0] = '\0';
    if (ferror(layer->stream)) {
      int error = errno;
      clearerr(layer->stream);
      return QD_TRACE_FILE_ERR("fgets", error);
    }
    clearerr(layer->stream);
    return QD_FINISHED;
  }
  if (buffer[0] == '\0') return QD_FINISHED;
  return 0;
}

// Shared by both layered tables: a file with a layer cannot be duplicated. The output object is
// still put into the closed state, so the caller may test it or try to close it.
QD_STATUS LayerDup(QD_FILE* /*file*/, QD_FILE* out) {
  memset(out, 0, sizeof *out);
  out->descriptor = -1;
  out->handle = -1;
  return QD_ENOSYS;
}

// ---- Own buffered stream layer ----------------------------------------------------------------

QD_FILE_BUFFERED_LAYER* BufferedOf(QD_FILE* file) {
  return static_cast<QD_FILE_BUFFERED_LAYER*>(file->layer);
}

// Connects the stream with the table below the layer. The owner is the QD_FILE given to
// QD_StreamInit in SetUpLayer, so the layer is looked up again through the file on each call.
QD_STATUS BufferedLowerRead(void* owner, uint32_t* count, void* buffer, uint32_t size) {
  QD_FILE* file = static_cast<QD_FILE*>(owner);
  return BufferedOf(file)->below->read(file, count, buffer, size);
}

QD_STATUS BufferedLowerWrite(void* owner, uint32_t* count, const void* buffer, uint32_t size) {
  QD_FILE* file = static_cast<QD_FILE*>(owner);
  return BufferedOf(file)->below->write(file, count, buffer, size);
}

// The lower file is closed even when the flush failed, so the descriptor does not leak. The flush
// error is the one reported, since it means that data did not arrive. The layer is freed last,
// because both steps still use it.
QD_STATUS BufferedClose(QD_FILE* file) {
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  QD_STATUS status = QD_StreamFlush(&layer->stream);
  QD_STATUS closed = layer->below->close(file);
  if (status == 0) status = closed;
  QD_MemFree(layer);
  file->layer = nullptr;
  return status;
}

QD_STATUS BufferedFlush(QD_FILE* file, uint32_t mode) {
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  if (mode == 0) mode = 3;
  if (mode & 1u) {
    // When the buffer cannot be written out, the lower flush is skipped: a sync that reported
    // success would hide the bytes still waiting here.
    QD_STATUS status = QD_StreamFlush(&layer->stream);
    if (status != 0) return status;
  }
  uint32_t rest = mode & ~1u;
  return rest != 0 ? layer->below->flush(file, rest) : 0;
}

QD_STATUS BufferedRead(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size) {
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  uint32_t total = 0;
  QD_STATUS status = 0;
  // QD_StreamRead may return only what is left in its buffer, so the loop asks again until the
  // request is met, the file ends or an error occurs. With 10 bytes buffered and 25 wanted, the
  // first round gives 10 and the next asks for 15. Bytes from the earlier rounds count in both the
  // position and the result even if a later round fails.
  while (total < size) {
    uint32_t n = 0;
    status = QD_StreamRead(&layer->stream, &n, static_cast<char*>(buffer) + total, size - total);
    if (status != 0 || n == 0) break;
    total += n;
  }
  layer->position += total;
  *count = total;
  return status;
}

QD_STATUS BufferedSeek(QD_FILE* file, int64_t* position, int64_t offset, int origin) {
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  QD_STATUS status = QD_StreamFlush(&layer->stream);
  if (status != 0) return status;
  QD_StreamReset(&layer->stream);  // drop the read-ahead: the logical position says where we are
  // The descriptor may be ahead of the caller by the read-ahead, so a relative seek is turned into
  // an absolute one. After 10 bytes were read through a 4096-byte buffer from a large file, the
  // descriptor stands at 4096 and the logical position is 10; a seek by +5 must go to 15, not
  // 4101.
  if (origin == 1) {
    origin = 0;
    offset += layer->position;
  }
  int64_t result = 0;
  status = layer->below->seek(file, &result, offset, origin);
  if (status != 0) return status;
  layer->position = result;
  if (position != nullptr) *position = result;
  return 0;
}

QD_STATUS BufferedWrite(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size) {
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  QD_STATUS status = QD_StreamWrite(&layer->stream, count, buffer, size);
  // For example, after 10 bytes of a 100-byte file were read through a larger buffer, the
  // descriptor stands at 100 and 90 bytes are unread. The seek by -90 puts it back at 10, where
  // the caller expects the write to land. The buffer is dropped only after that seek worked, so a
  // failure keeps the read-ahead usable.
  if (status == QD_ERROR_BUFFER_POSITION) {
    // Read-ahead is buffered: move the file back over the unread bytes and write from there.
    uint32_t unread = layer->stream.count;
    status = layer->below->seek(file, nullptr, -static_cast<int64_t>(unread), 1);
    if (status != 0) return status;
    QD_StreamReset(&layer->stream);
    status = QD_StreamWrite(&layer->stream, count, buffer, size);
  }
  // Accepted bytes move the logical position even when the call ends with an error; otherwise a
  // later relative seek would start from the wrong place.
  layer->position += *count;
  return status;
}

QD_STATUS BufferedReadAt(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                         int64_t offset) {
  return GenericReadAt(file, &QD_FileOpsBuffered, count, buffer, size, offset);
}

QD_STATUS BufferedWriteAt(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size,
                          int64_t offset) {
  return GenericWriteAt(file, &QD_FileOpsBuffered, count, buffer, size, offset);
}

QD_STATUS BufferedGetSize(QD_FILE* file, int64_t* size) {
  return GenericGetSize(file, &QD_FileOpsBuffered, size);
}

QD_STATUS BufferedTruncate(QD_FILE* file, int64_t size) {
  if (size < 0) return QD_EINVAL;
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  // Pending writes go out before the cut, for the same reason as in StdioTruncate, and the
  // read-ahead is dropped because it may hold bytes that no longer exist.
  QD_STATUS status = QD_StreamFlush(&layer->stream);
  if (status != 0) return status;
  QD_StreamReset(&layer->stream);
  status = layer->below->truncate(file, size);
  if (status != 0) return status;
  // The truncate of the table below leaves the descriptor at the new end, so the logical position
  // is set to match it.
  layer->position = size;
  return 0;
}

QD_STATUS BufferedReadLine(QD_FILE* file, char* buffer, uint32_t size) {
  QD_FILE_BUFFERED_LAYER* layer = BufferedOf(file);
  uint32_t consumed = 0;
  QD_STATUS status = QD_StreamReadLine(&layer->stream, &consumed, buffer, size);
  // The position advances by the characters taken, line terminator included, and not by what was
  // read ahead into the buffer.
  layer->position += consumed;
  return status;
}

// ---- Stream helpers ---------------------------------------------------------------------------

QD_STATUS CallRead(QD_FILE_STREAM* stream, uint32_t* count, void* buffer, uint32_t size) {
  QD_STATUS status;
  do {
    status = stream->read(stream->owner, count, buffer, size);
  } while (status == QD_EINTR);
  return status;
}

// Writes all of [buffer, buffer+size), repeating partial writes; *done = bytes written.
QD_STATUS WriteAll(QD_FILE_STREAM* stream, const uint8_t* buffer, uint32_t size, uint32_t* done) {
  *done = 0;
  while (*done < size) {
    uint32_t n = 0;
    QD_STATUS status;
    do {
      status = stream->write(stream->owner, &n, buffer + *done, size - *done);
    } while (status == QD_EINTR);
    *done += n;
    // The bytes of the failing call are already counted in *done, so QD_StreamFlush can keep
    // exactly the part that did not go out.
    if (status != 0) return status;
    if (n == 0) return QD_EIO;  // no progress: the lower layer took nothing
  }
  return 0;
}

// One buffer serves both directions, and position tells them apart. With capacity 8, three
// unwritten bytes lie at 0 to 2 with position 8 and count 3; three unread bytes lie at 5 to 7 with
// position 5 and count 3. Position 8 with count 0 is the empty state. While reading, position +
// count equals capacity, so taking the last byte leads to the empty state by itself.
bool WritePending(const QD_FILE_STREAM* stream) {
  return stream->position == stream->capacity && stream->count > 0;
}

// Empty state: fill the buffer, the bytes ending at the capacity. 0 bytes at the end of file.
QD_STATUS Refill(QD_FILE_STREAM* stream, uint32_t* got) {
  uint32_t n = 0;
  // In the empty state position equals capacity, so this asks for a whole buffer. Calling it with
  // unread or unwritten bytes would overwrite them.
  QD_STATUS status = CallRead(stream, &n, stream->buffer, stream->position);
  *got = n;
  if (status != 0 || n == 0) return status;
  // A short read is moved to the end of the buffer: 3 bytes with capacity 8 go to 5 to 7. Source
  // and target may overlap, hence memmove.
  memmove(stream->buffer + stream->capacity - n, stream->buffer, n);
  stream->position = stream->capacity - n;
  stream->count = n;
  return 0;
}

// ---- Layer set-up -----------------------------------------------------------------------------

QD_STATUS ValidateOpen(uint32_t mode, const QD_FILE_ATTR& attr, int* flags) {
  // The low four bits of the mode choose the access and all higher bits together the disposition.
  // Each must match a listed value exactly, so an unknown extra bit gives QD_EINVAL instead of
  // being ignored.
  int access;
  switch (mode & 0x0Fu) {
    case QD_FILEMODE_READ: access = O_RDONLY; break;
    case QD_FILEMODE_WRITE: access = O_WRONLY; break;
    case QD_FILEMODE_READWRITE: access = O_RDWR; break;
    default: return QD_EINVAL;
  }
  int disposition;
  switch (mode & ~0x0Fu) {
    case QD_FILEMODE_CREATE_NEW: disposition = O_CREAT | O_EXCL; break;
    case QD_FILEMODE_CREATE_ALWAYS: disposition = O_CREAT | O_TRUNC; break;
    case QD_FILEMODE_OPEN_EXISTING: disposition = 0; break;
    case QD_FILEMODE_OPEN_ALWAYS: disposition = O_CREAT; break;
    default: return QD_EINVAL;
  }
  // The share value is only checked here; it adds nothing to the open flags.
  switch (attr.share) {
    case 0: case 2: case 4: case 6: case 8: break;
    default: return QD_EINVAL;
  }
  if (attr.flags != 0) {
    switch (attr.flags & QD_FILEFLAG_LAYER_MASK) {
      case 0: case QD_FILEFLAG_LAYER_NONE: case QD_FILEFLAG_LAYER_STDIO:
      case QD_FILEFLAG_LAYER_BUFFERED: break;
      default: return QD_EINVAL;
    }
    switch (attr.flags & QD_FILEFLAG_SIZE_MASK) {
      case 0: case QD_FILEFLAG_SIZE_FILE: case QD_FILEFLAG_SIZE_WORD: break;
      default: return QD_EINVAL;
    }
  }
  *flags = access | disposition;
  // With O_DSYNC each write returns only after its data has been handed to the storage, so no
  // separate flush is needed for the data at descriptor level.
  if (attr.flags & QD_FILEFLAG_WRITETHROUGH) *flags |= O_DSYNC;
  return 0;
}

QD_STATUS SetUpLayer(QD_FILE* file, uint32_t mode, const QD_FILE_ATTR& attr) {
  uint32_t choice = attr.flags & QD_FILEFLAG_LAYER_MASK;
  // Without an explicit choice the stdio layer is meant, but that layer needs a descriptor.
  // All-zero attributes therefore end with no layer, while the same flags with a descriptor
  // requested give a stdio stream. Returning here leaves the file on its plain table.
  if (choice == 0) choice = QD_FILEFLAG_LAYER_STDIO;
  if (choice == QD_FILEFLAG_LAYER_STDIO && file->descriptor < 0) choice = QD_FILEFLAG_LAYER_NONE;
  if (choice == QD_FILEFLAG_LAYER_NONE) return 0;

  int64_t size = QD_FILE_BUFFER_DEFAULT;
  switch (attr.flags & QD_FILEFLAG_SIZE_MASK) {
    case QD_FILEFLAG_SIZE_FILE: {
      QD_STAT st;
      memset(&st, 0, sizeof st);
      // The buffer is made as large as the file is now; if the status call fails, the default size
      // is used and the open goes on.
      size = QD_FileObjStat(file, &st, QD_STAT_FRESH | QD_STAT_SIZE) == 0
                 ? static_cast<int64_t>(st.size)
                 : QD_FILE_BUFFER_DEFAULT;
      break;
    }
    // The word is read as signed, so 0 and values from 0x80000000 up are not positive and leave
    // the file without a layer.
    case QD_FILEFLAG_SIZE_WORD: size = static_cast<int32_t>(attr.bufferSize); break;
    default: break;
  }
  // The limit is applied while the size is still 64 bits wide, because a large file's size would
  // lose its upper bits in the cast to capacity.
  if (size > QD_FILE_BUFFER_MAX) size = QD_FILE_BUFFER_MAX;
  if (size <= 0) return 0;  // an empty file sized by itself is not buffered
  uint32_t capacity = static_cast<uint32_t>(size);

  if (choice == QD_FILEFLAG_LAYER_STDIO) {
    // Layer and buffer are one block, with the buffer starting right behind the structure, so a
    // single QD_MemFree in the close function releases both.
    auto* layer = static_cast<QD_FILE_STDIO_LAYER*>(
        QD_MemMalloc(static_cast<uint32_t>(sizeof(QD_FILE_STDIO_LAYER) + capacity + 1)));
    if (layer == nullptr) return QD_ENOMEM;
    // fdopen does not truncate for "wb", unlike fopen; whether old contents survive was already
    // decided by the disposition at the open.
    const char* how = (mode & 0x0Fu) == QD_FILEMODE_READ    ? "rb"
                      : (mode & 0x0Fu) == QD_FILEMODE_WRITE ? "wb"
                                                            : "r+b";
    layer->stream = fdopen(file->descriptor, how);
    // On failure the descriptor stays open and file->ops still names the lower table, so
    // QD_FileObjOpen can close it in the plain way.
    if (layer->stream == nullptr) {
      QD_STATUS status = QD_TRACE_FILE_ERRNO("fdopen");
      QD_MemFree(layer);
      return status;
    }
    layer->buffer = reinterpret_cast<char*>(layer + 1);
    layer->direction = 0;
    // The buffer has to be set before the first operation on the stream. A refusal is only traced,
    // since the stream also works with the C library's own buffering.
    if (setvbuf(layer->stream, layer->buffer, _IOFBF, capacity) != 0) {
      QD_TRACE_FILE_ERRNO("setvbuf");
    }
    // The old table must be saved before file->ops is replaced: flush and truncate reach the
    // descriptor through it.
    layer->below = file->ops;
    file->layer = layer;
    file->ops = &QD_FileOpsStdio;
    return 0;
  }

  auto* layer = static_cast<QD_FILE_BUFFERED_LAYER*>(
      QD_MemMalloc(static_cast<uint32_t>(sizeof(QD_FILE_BUFFERED_LAYER) + capacity + 1)));
  if (layer == nullptr) return QD_ENOMEM;
  // The stream keeps the address of the QD_FILE as its owner. A file with this layer must
  // therefore stay at the same place in memory until it is closed; a copy of the structure would
  // still call back through the first one.
  QD_StreamInit(&layer->stream, layer + 1, capacity, BufferedLowerRead, BufferedLowerWrite, file);
  layer->position = 0;
  layer->below = file->ops;
  file->layer = layer;
  file->ops = &QD_FileOpsBuffered;
  return 0;
}

QD_STATUS AttrSet(QD_FILE_ATTR** handle, uint32_t QD_FILE_ATTR::*field, uint32_t value) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  (*handle)->*field = value;
  return 0;
}

}  // namespace

extern "C" {

// The entries are matched by position, and all four tables use one order: close, flush, read,
// readAt, seek, getSize, truncate, write, writeAt, readLine, dup. A new operation has to be added
// at the same place in each of them.
const QD_FILE_OPS QD_FileOpsHandle = {FdClose,  FdFlush,        FdRead,    FdReadAt,
                                      FdSeek,   HandleGetSize,  HandleTruncate, FdWrite,
                                      FdWriteAt, HandleReadLine, FdDup};
const QD_FILE_OPS QD_FileOpsDescriptor = {FdClose,  FdFlush,           FdRead,
                                          FdReadAt, FdSeek,            DescriptorGetSize,
                                          DescriptorTruncate, FdWrite, FdWriteAt,
                                          DescriptorReadLine, FdDup};
const QD_FILE_OPS QD_FileOpsStdio = {StdioClose,   StdioFlush,    StdioRead,    StdioReadAt,
                                     StdioSeek,    StdioGetSize,  StdioTruncate, StdioWrite,
                                     StdioWriteAt, StdioReadLine, LayerDup};
const QD_FILE_OPS QD_FileOpsBuffered = {BufferedClose,   BufferedFlush,    BufferedRead,
                                        BufferedReadAt,  BufferedSeek,     BufferedGetSize,
                                        BufferedTruncate, BufferedWrite,   BufferedWriteAt,
                                        BufferedReadLine, LayerDup};

// ---- Attributes ------------------------------------------------------------------------------

QD_STATUS QD_FileAttrCreate(QD_FILE_ATTR** handle) {
  // The new object starts as a copy of the current process defaults; later changes to the defaults
  // do not reach it. When memory runs out, the handle is set to null.
  if (handle == nullptr) return QD_EINVAL;
  auto* attr = static_cast<QD_FILE_ATTR*>(QD_MemMallocEx(sizeof(QD_FILE_ATTR), QD_MEM_NOWIPE, 0));
  *handle = attr;
  if (attr == nullptr) return QD_ENOMEM;
  *attr = DefaultAttr();
  return 0;
}

QD_STATUS QD_FileAttrDestroy(QD_FILE_ATTR** handle) {
  if (handle == nullptr) return QD_EINVAL;
  QD_MemFreeEx(*handle, QD_MEM_NOWIPE, 0);
  *handle = nullptr;
  return 0;
}

// A null handle restores the all-zero defaults, while a handle holding null is an error. The
// attributes are copied, so the caller may change or destroy the object afterwards. The change
// affects later opens without attributes and later QD_FileAttrCreate calls, not files already
// open.
QD_STATUS QD_FileAttrSetDefault(QD_FILE_ATTR** handle) {
  std::lock_guard<std::mutex> guard(g_defaultLock);
  if (handle == nullptr) {
    memset(&g_defaultAttr, 0, sizeof g_defaultAttr);
    return 0;
  }
  if (*handle == nullptr) return QD_EINVAL;
  g_defaultAttr = **handle;
  return 0;
}

QD_STATUS QD_FileAttrSetBufferSize(QD_FILE_ATTR** handle, uint32_t size) {
  return AttrSet(handle, &QD_FILE_ATTR::bufferSize, size);
}
QD_STATUS QD_FileAttrSetAccessHint(QD_FILE_ATTR** handle, uint32_t hint) {
  return AttrSet(handle, &QD_FILE_ATTR::accessHint, hint);
}
QD_STATUS QD_FileAttrSetFlags(QD_FILE_ATTR** handle, uint32_t flags) {
  return AttrSet(handle, &QD_FILE_ATTR::flags, flags);
}
QD_STATUS QD_FileAttrSetShare(QD_FILE_ATTR** handle, uint32_t share) {
  return AttrSet(handle, &QD_FILE_ATTR::share, share);
}
QD_STATUS QD_FileAttrSetDescriptor(QD_FILE_ATTR** handle, uint32_t wanted) {
  return AttrSet(handle, &QD_FILE_ATTR::descriptor, wanted != 0 ? 1u : 0u);
}

// ---- Opening and closing ---------------------------------------------------------------------

QD_STATUS QD_FileObjOpen(QD_FILE* file, const char* path, uint32_t mode, QD_FILE_ATTR** attrHandle) {
  if (file == nullptr) return QD_EINVAL;
  // All fields get their closed values before the first check, so after a failure the object can
  // be passed to QD_FileObjClose, which answers QD_EINVAL. An object that is still open must not
  // be passed here, as its descriptor would be forgotten.
  file->tag = 0;
  file->layer = nullptr;
  file->ops = nullptr;
  file->descriptor = -1;
  file->handle = -1;
  if (path == nullptr) return QD_EINVAL;
  QD_FILE_ATTR attr = (attrHandle != nullptr && *attrHandle != nullptr) ? **attrHandle
                                                                       : DefaultAttr();
  int flags = 0;
  QD_STATUS status = ValidateOpen(mode, attr, &flags);
  if (status != 0) return status;

  // Linux has no sharing violations; the retry stays for a file system that reports one.
  static constexpr int32_t kShareDelays[] = {64, 128, 256, 512, 1024, 2048};
  int fd = -1;
  int error = 0;
  // Makes up to six attempts with a doubling delay after each sharing violation, 64 to 2048 and
  // 4032 in total. Any other result, success included, leaves the loop at once.
  for (int32_t delay : kShareDelays) {
    error = PLAT_PathOpen(path, flags, 0666, &fd);
    if (error != QD_ERROR_SHARING_VIOLATION) break;
    QD_Sleep(delay);
  }
  if (error == QD_ERROR_SHARING_VIOLATION) {
    QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, QD_FILE_CATEGORY, PLAT_PathFailedCall(), error,
                 __FILE__, __LINE__);
    return QD_ERROR_SHARING_VIOLATION;
  }
  if (error != 0) return QD_TRACE_PLAT(error);

  struct stat st;
  // Linux lets a directory be opened for reading, and only the later reads would fail. The check
  // turns this into EISDIR at the open. If fstat itself fails, the open goes on.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return QD_TRACE_FILE_ERR("open", EISDIR);
  }
  // The hints only advise the kernel about read-ahead; their results are ignored because a refusal
  // does not change what the file returns.
  if (attr.accessHint == QD_FILEHINT_SEQUENTIAL) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else if (attr.accessHint == QD_FILEHINT_RANDOM) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  }

  file->handle = fd;
  // Both fields may hold the same number; it is one descriptor and is closed once.
  file->descriptor = attr.descriptor ? fd : -1;
  file->ops = attr.descriptor ? &QD_FileOpsDescriptor : &QD_FileOpsHandle;
  // Tag and table must be set before SetUpLayer, because sizing a buffer by the file calls
  // QD_FileObjStat, which accepts only an open file.
  file->tag = QD_FILE_TAG;
  status = SetUpLayer(file, mode, attr);
  if (status != 0) {
    // SetUpLayer replaces the table only when it succeeds, so this is the plain close, which
    // releases the descriptor.
    file->ops->close(file);
    file->tag = 0;
    file->ops = nullptr;
    return status;
  }
  return 0;
}

QD_STATUS QD_FileOpen(QD_FILE** handle, const char* path, uint32_t mode, QD_FILE_ATTR** attr) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  auto* file = static_cast<QD_FILE*>(QD_MemMallocEx(sizeof(QD_FILE), QD_MEM_NOWIPE, 0));
  if (file == nullptr) return QD_ENOMEM;
  QD_STATUS status = QD_FileObjOpen(file, path, mode, attr);
  // The caller's handle stays null until the open has succeeded, so it does not point to a freed
  // or half-open object.
  if (status != 0) {
    QD_MemFreeEx(file, QD_MEM_NOWIPE, 0);
    return status;
  }
  *handle = file;
  return 0;
}

// The marks are cleared even when the close reports an error, because the descriptor is gone
// either way. A second close then gives QD_EINVAL and cannot hit a number that was reused in the
// meantime.
QD_STATUS QD_FileObjClose(QD_FILE* file) {
  if (!IsOpen(file)) return QD_EINVAL;
  QD_STATUS status = file->ops->close(file);
  file->tag = 0;
  file->layer = nullptr;
  file->ops = nullptr;
  return status;
}

// The object is freed and the handle cleared whatever the close returns, so an error here cannot
// be answered by closing again. An object that was not open is freed too, with QD_EINVAL.
QD_STATUS QD_FileClose(QD_FILE** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  QD_STATUS status = IsOpen(*handle) ? QD_FileObjClose(*handle) : QD_EINVAL;
  QD_MemFreeEx(*handle, QD_MEM_NOWIPE, 0);
  *handle = nullptr;
  return status;
}

int QD_FileObjIsValid(const QD_FILE* file) {
  return file != nullptr && file->tag == QD_FILE_TAG ? 1 : 0;
}

int QD_FileIsValid(QD_FILE** handle) { return QD_FileObjIsValid(FromHandle(handle)); }

// Creates an empty file when none exists. An existing one is opened without truncation and nothing
// is written, so its contents and modification time stay as they were.
QD_STATUS QD_FileTouch(const char* path) {
  QD_FILE file;
  QD_STATUS status = QD_FileObjOpen(&file, path, QD_FILEMODE_OPEN_ALWAYS | QD_FILEMODE_WRITE,
                                    nullptr);
  if (status != 0) return status;
  return QD_FileObjClose(&file);
}

// ---- Operations ------------------------------------------------------------------------------

QD_STATUS QD_FileObjFlush(QD_FILE* file, uint32_t mode) {
  // The operations from here on follow one pattern: the Obj form checks IsOpen and calls through
  // the table, and the handle form only unwraps its pointer. A null or closed file gives QD_EINVAL
  // before any back-end code runs.
  return IsOpen(file) ? file->ops->flush(file, mode) : QD_EINVAL;
}
QD_STATUS QD_FileFlushEx(QD_FILE** handle, uint32_t mode) {
  return QD_FileObjFlush(FromHandle(handle), mode);
}
QD_STATUS QD_FileObjFlushAll(QD_FILE* file) { return QD_FileObjFlush(file, 0); }
QD_STATUS QD_FileFlush(QD_FILE** handle) { return QD_FileObjFlush(FromHandle(handle), 0); }

QD_STATUS QD_FileObjRead(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size) {
  return IsOpen(file) ? file->ops->read(file, count, buffer, size) : QD_EINVAL;
}
QD_STATUS QD_FileRead(QD_FILE** handle, uint32_t* count, void* buffer, uint32_t size) {
  return QD_FileObjRead(FromHandle(handle), count, buffer, size);
}

QD_STATUS QD_FileObjReadAt(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                           int64_t offset) {
  return IsOpen(file) ? file->ops->readAt(file, count, buffer, size, offset) : QD_EINVAL;
}
QD_STATUS QD_FileReadAt(QD_FILE** handle, uint32_t* count, void* buffer, uint32_t size,
                        int64_t offset) {
  return QD_FileObjReadAt(FromHandle(handle), count, buffer, size, offset);
}

QD_STATUS QD_FileObjSeek(QD_FILE* file, int64_t* position, int64_t offset, int origin) {
  return IsOpen(file) ? file->ops->seek(file, position, offset, origin) : QD_EINVAL;
}
QD_STATUS QD_FileSeek(QD_FILE** handle, int64_t* position, int64_t offset, int origin) {
  return QD_FileObjSeek(FromHandle(handle), position, offset, origin);
}

// The position is found by seeking 0 bytes from the current place, so on the buffered layer asking
// for it also writes out pending data and drops the read-ahead.
QD_STATUS QD_FileObjTell(QD_FILE* file, int64_t* position) {
  return QD_FileObjSeek(file, position, 0, 1);
}
QD_STATUS QD_FileTell(QD_FILE** handle, int64_t* position) {
  return QD_FileObjSeek(FromHandle(handle), position, 0, 1);
}

QD_STATUS QD_FileObjGetSize(QD_FILE* file, int64_t* size) {
  return IsOpen(file) ? file->ops->getSize(file, size) : QD_EINVAL;
}
QD_STATUS QD_FileGetSize(QD_FILE** handle, int64_t* size) {
  return QD_FileObjGetSize(FromHandle(handle), size);
}

QD_STATUS QD_FileObjTruncate(QD_FILE* file, int64_t size) {
  return IsOpen(file) ? file->ops->truncate(file, size) : QD_EINVAL;
}
QD_STATUS QD_FileTruncate(QD_FILE** handle, int64_t size) {
  return QD_FileObjTruncate(FromHandle(handle), size);
}

QD_STATUS QD_FileObjWrite(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size) {
  return IsOpen(file) ? file->ops->write(file, count, buffer, size) : QD_EINVAL;
}
QD_STATUS QD_FileWrite(QD_FILE** handle, uint32_t* count, const void* buffer, uint32_t size) {
  return QD_FileObjWrite(FromHandle(handle), count, buffer, size);
}

QD_STATUS QD_FileObjWriteAt(QD_FILE* file, uint32_t* count, const void* buffer, uint32_t size,
                            int64_t offset) {
  return IsOpen(file) ? file->ops->writeAt(file, count, buffer, size, offset) : QD_EINVAL;
}
QD_STATUS QD_FileWriteAt(QD_FILE** handle, uint32_t* count, const void* buffer, uint32_t size,
                         int64_t offset) {
  return QD_FileObjWriteAt(FromHandle(handle), count, buffer, size, offset);
}

// On a file without a layer pread takes the offset directly and leaves the file position alone,
// unlike QD_FileObjReadAt. With a layer the call goes to that layer's readAt, since the descriptor
// may lack buffered writes, and there the position does move.
QD_STATUS QD_FileObjReadAtFixo(QD_FILE* file, uint32_t* count, void* buffer, uint32_t size,
                               int64_t offset) {
  if (!IsOpen(file)) return QD_EINVAL;
  if (file->layer != nullptr) return file->ops->readAt(file, count, buffer, size, offset);
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  if (offset < 0) return QD_EINVAL;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_READ)) return QD_TRACE_FILE_ERR("pread", injected);
  ssize_t n;
  do {
    n = pread(file->handle, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return QD_TRACE_FILE_ERRNO("pread");
  *count = static_cast<uint32_t>(n);
  return 0;
}

// The counterpart for writing: without a layer the file position stays unchanged, with a layer it
// moves. Partial writes are continued at offset + written, and after an error the count tells how
// many bytes went out.
QD_STATUS QD_FileObjWriteAtFixo(QD_FILE* file, uint32_t* count, const void* buffer,
                                uint32_t size, int64_t offset) {
  if (!IsOpen(file)) return QD_EINVAL;
  if (file->layer != nullptr) return file->ops->writeAt(file, count, buffer, size, offset);
  if (count == nullptr || (buffer == nullptr && size > 0)) return QD_EINVAL;
  *count = 0;
  if (offset < 0) return QD_EINVAL;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_WRITE)) {
    return QD_TRACE_FILE_ERR("pwrite", injected);
  }
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t written = 0;
  while (written < size) {
    ssize_t n = pwrite(file->handle, bytes + written, size - written,
                       static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *count = written;
      return QD_TRACE_FILE_ERRNO("pwrite");
    }
    if (n == 0) break;
    written += static_cast<uint32_t>(n);
  }
  *count = written;
  return 0;
}

QD_STATUS QD_FileObjReadLine(QD_FILE* file, char* buffer, uint32_t size) {
  return IsOpen(file) ? file->ops->readLine(file, buffer, size) : QD_EINVAL;
}
QD_STATUS QD_FileReadLine(QD_FILE** handle, char* buffer, uint32_t size) {
  return QD_FileObjReadLine(FromHandle(handle), buffer, size);
}

// The output object is overwritten without being closed, so it must not be an open file. It is put
// into the closed state when the source is not open.
QD_STATUS QD_FileObjDup(QD_FILE* file, QD_FILE* out) {
  if (out == nullptr) return QD_EINVAL;
  if (!IsOpen(file)) {
    memset(out, 0, sizeof *out);
    out->descriptor = -1;
    out->handle = -1;
    return QD_EINVAL;
  }
  return file->ops->dup(file, out);
}

QD_STATUS QD_FileDup(QD_FILE** handle, QD_FILE** out) {
  if (out == nullptr) return QD_EINVAL;
  *out = nullptr;
  QD_FILE* file = FromHandle(handle);
  if (!IsOpen(file)) return QD_EINVAL;
  auto* copy = static_cast<QD_FILE*>(QD_MemMallocEx(sizeof(QD_FILE), QD_MEM_NOWIPE, 0));
  if (copy == nullptr) return QD_ENOMEM;
  // A failing dup leaves nothing in the copy to close, so freeing its memory is enough, and the
  // caller's handle stays null.
  QD_STATUS status = file->ops->dup(file, copy);
  if (status != 0) {
    QD_MemFreeEx(copy, QD_MEM_NOWIPE, 0);
    return status;
  }
  *out = copy;
  return 0;
}

QD_STATUS QD_FileObjStat(QD_FILE* file, QD_STAT* out, uint32_t request) {
  if (!IsOpen(file) || out == nullptr) return QD_EINVAL;
  uint32_t fields;
  bool utc;
  if (!qd_file_internal::StatPrepare(out, request, &fields, &utc)) return 0;
  fields &= ~QD_STAT_NAME;  // an open file has no name to give
  if (fields == 0) return 0;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_STAT)) return QD_TRACE_FILE_ERR("statx", injected);
  struct statx st;
  // The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself, so the answer
  // still fits after the file was renamed or deleted. Nothing is flushed first: bytes still
  // waiting in a layer's buffer are not part of the size given here.
  if (statx(file->handle, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, qd_file_internal::kStatxMask,
            &st) != 0) {
    return QD_TRACE_FILE_ERRNO("statx");
  }
  qd_file_internal::StatFill(out, st, fields, utc);
  return 0;
}

QD_STATUS QD_FileStat(QD_FILE** handle, QD_STAT* out, uint32_t request) {
  return QD_FileObjStat(FromHandle(handle), out, request);
}

// ---- Buffered stream -----------------------------------------------------------------------

void QD_StreamInit(QD_FILE_STREAM* stream, void* buffer, uint32_t capacity,
                   QD_STREAM_READ_FN read, QD_STREAM_WRITE_FN write, void* owner) {
  // The stream borrows the buffer and the owner; both must outlive it. Position equal to capacity
  // with count 0 is the empty state, from which either reading or writing may start.
  stream->owner = owner;
  stream->read = read;
  stream->write = write;
  stream->buffer = static_cast<uint8_t*>(buffer);
  stream->capacity = capacity;
  stream->count = 0;
  stream->position = capacity;
}

// Forgets the buffered bytes, unwritten ones included, so callers flush first or know that only
// read-ahead is present. The lower file is not moved; making its position fit is the caller's
// task.
void QD_StreamReset(QD_FILE_STREAM* stream) {
  stream->count = 0;
  stream->position = stream->capacity;
}

QD_STATUS QD_StreamFlush(QD_FILE_STREAM* stream) {
  // Read-ahead is not pending output, so during reading this does nothing and keeps the buffer.
  if (!WritePending(stream)) return 0;
  uint32_t done = 0;
  QD_STATUS status = WriteAll(stream, stream->buffer, stream->count, &done);
  if (status != 0) {
    // Keep what was not written, so that a later flush can still deliver it.
    memmove(stream->buffer, stream->buffer + done, stream->count - done);
    // If 40 of 100 bytes went out, the other 60 now start the buffer and count becomes 60, so the
    // next flush goes on exactly where this one stopped.
    stream->count -= done;
    return status;
  }
  stream->count = 0;
  return 0;
}

QD_STATUS QD_StreamRead(QD_FILE_STREAM* stream, uint32_t* count, void* buffer, uint32_t length) {
  *count = 0;
  if (length == 0) return 0;
  if (WritePending(stream)) {
    // Data written through this stream goes out before anything is read back.
    QD_STATUS status = QD_StreamFlush(stream);
    if (status != 0) return status;
  }
  if (stream->position == stream->capacity) {
    // A request at least as large as the buffer is read straight into the caller's memory, saving
    // a copy. With capacity 4096, 5000 bytes go direct, while 100 bytes first fill the buffer.
    if (length >= stream->position) return CallRead(stream, count, buffer, length);
    uint32_t got = 0;
    QD_STATUS status = Refill(stream, &got);
    if (status != 0 || got == 0) return status;
  }
  // Gives only what is buffered, which may be less than asked; BufferedRead loops for the rest.
  uint32_t n = std::min(length, stream->count);
  memcpy(buffer, stream->buffer + stream->position, n);
  stream->position += n;
  stream->count -= n;
  *count = n;
  return 0;
}

QD_STATUS QD_StreamWrite(QD_FILE_STREAM* stream, uint32_t* count, const void* buffer,
                         uint32_t length) {
  *count = 0;
  // Unread bytes occupy the buffer, so the lower file stands beyond the place the caller means.
  // The stream cannot seek, so it refuses with count 0 and leaves the repositioning to
  // BufferedWrite.
  if (stream->position != stream->capacity) return QD_ERROR_BUFFER_POSITION;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  // With capacity 4096, 4000 bytes pending and 10000 to write, the room of 96 is too small, so the
  // pending bytes go out first. One chunk of 8192 is then written directly, and the remaining 1808
  // go into the buffer. Flushing first keeps the bytes in order.
  if (stream->capacity - stream->count < length) {
    QD_STATUS status = QD_StreamFlush(stream);
    if (status != 0) return status;
    uint32_t chunk = std::max<uint32_t>(8192, stream->capacity);
    while (length - done > stream->capacity) {
      uint32_t n = std::min(chunk, length - done);
      uint32_t written = 0;
      status = WriteAll(stream, bytes + done, n, &written);
      done += written;
      if (status != 0) {
        *count = done;
        return status;
      }
    }
  }
  // The rest fits here: either there was room from the start, or the buffer was emptied and at
  // most capacity bytes remain. The full count is then reported although this part has not reached
  // the lower file yet.
  memcpy(stream->buffer + stream->count, bytes + done, length - done);
  stream->count += length - done;
  *count = length;
  return 0;
}

// A single CR ends a line here, while GenericReadLine takes a run of them: "a", CR, CR, LF gives
// "a" with one CR and then a line of CR LF, where the generic version returns one line.
QD_STATUS QD_StreamReadLine(QD_FILE_STREAM* stream, uint32_t* consumed, char* buffer,
                            uint32_t size) {
  *consumed = 0;
  if (buffer == nullptr || size < 2) return QD_EINVAL;
  buffer[0] = '\0';
  if (WritePending(stream)) {
    QD_STATUS status = QD_StreamFlush(stream);
    if (status != 0) return status;
  }
  uint32_t n = 0;
  QD_STATUS status = 0;
  // One place is kept for the terminating zero; a longer line is returned in pieces.
  while (n < size - 1) {
    if (stream->position == stream->capacity) {
      uint32_t got = 0;
      status = Refill(stream, &got);
      if (status != 0 || got == 0) break;
    }
    char c = static_cast<char>(stream->buffer[stream->position++]);
    --stream->count;
    buffer[n++] = c;
    if (c == '\n') break;
    if (c == '\r') {
      // A CR ends the line; an LF right after it belongs to the same terminator.
      if (n < size - 1) {
        // The value 1 stands for a byte already in the buffer; only an exhausted buffer is
        // refilled, and at the end of the file got becomes 0, which keeps the test from looking
        // past the buffer. The byte is looked at before it is taken, so anything other than LF
        // stays for the next line.
        uint32_t got = 1;
        if (stream->position == stream->capacity) status = Refill(stream, &got);
        if (status == 0 && got > 0 && stream->buffer[stream->position] == '\n') {
          ++stream->position;
          --stream->count;
          buffer[n++] = '\n';
        }
      }
      break;
    }
  }
  buffer[n] = '\0';
  *consumed = n;
  // When characters were collected before an error or the end of the file, they are returned as a
  // line with status 0. The error or QD_FINISHED is reported only when there is nothing to give.
  if (n == 0) return status != 0 ? status : QD_FINISHED;
  return 0;
}

}  // extern "C"

// Returns a heap block that the caller must free, or null with the reason in the status. Length
// gets the bytes read without the added zero and stays 0 on failure.
void* QD_FileReadAll(QD_STATUS* status, uint32_t* length, const char* path, uint32_t largest) {
  QD_STATUS ignored = 0;
  if (status == nullptr) status = &ignored;
  if (length != nullptr) *length = 0;
  QD_FILE file;
  memset(&file, 0, sizeof file);
  *status = QD_FileObjOpen(&file, path, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_READ, nullptr);
  if (*status != 0) return nullptr;
  if (largest == 0xFFFFFFFFu) largest = 0xFFFFFFFEu;  // room for the terminating zero
  int64_t size = 0;
  uint8_t* block = nullptr;
  *status = QD_FileObjGetSize(&file, &size);
  // A file larger than the limit is refused as a whole with QD_ERANGE before memory is requested;
  // it is not cut.
  if (*status == 0 && (size < 0 || size > static_cast<int64_t>(largest))) *status = QD_ERANGE;
  if (*status == 0) {
    const uint32_t bytes = static_cast<uint32_t>(size);
    block = static_cast<uint8_t*>(QD_MemMallocEx(bytes + 1, 0xA, 0));
    size_t count = 0;
    if (block == nullptr) {
      *status = QD_ENOMEM;
    } else if ((*status = QD_ReadFileFirst(file.handle, block, bytes, &count)) != 0) {
      QD_MemFree(block);
      block = nullptr;
    } else {
      // Clears everything behind the bytes read, the extra one included: with bytes 10 and count
      // 7, the four bytes 7 to 10 become zero. The block can so be used as text, and an empty file
      // still has a one-byte block for its terminator.
      memset(block + count, 0, bytes + 1 - count);
      if (length != nullptr) *length = static_cast<uint32_t>(count);
    }
  }
  // Reached on success and on each failure after the open, so the descriptor is released in both
  // cases. The close result does not change the status, since the data has already been read.
  QD_FileObjClose(&file);
  return block;
}
