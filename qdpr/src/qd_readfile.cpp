// Reading a file's contents from a descriptor: see qd_readfile.h.
#include "qd_readfile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "plat_fault.h"
#include "qd_mem.h"

namespace {

constexpr uint32_t kFirstBlock = 4096;  // what data of unknown size starts with

// One read of at most `size` bytes, retried while a signal interrupts it: 0 with the count
// (0 at the end of the data), or the read's errno.
QD_STATUS ReadSome(int fd, uint8_t* to, size_t size, size_t* got) {
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_READ)) return injected;
  for (;;) {
    ssize_t n = read(fd, to, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace

extern "C" {

QD_STATUS QD_ReadFileFirst(int fd, void* buffer, size_t max, size_t* count) {
  if (count == nullptr) return QD_EINVAL;
  *count = 0;
  if (buffer == nullptr && max != 0) return QD_EINVAL;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  while (*count < max) {
    size_t n = 0;
    if (QD_STATUS rc = ReadSome(fd, to + *count, max - *count, &n)) return rc;
    if (n == 0) break;
    *count += n;
  }
  return 0;
}

QD_STATUS QD_ReadFileWhole(int fd, uint32_t max, void** data, size_t* size) {
  if (data == nullptr || size == nullptr) return QD_EINVAL;
  *data = nullptr;
  *size = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  uint32_t capacity = 0;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > max) return QD_EFBIG;
    capacity = static_cast<uint32_t>(st.st_size);
  }
  uint8_t* block = static_cast<uint8_t*>(QD_MALLOC(capacity));
  if (block == nullptr) return QD_ENOMEM;
  size_t got = 0;
  QD_STATUS rc = 0;
  for (;;) {
    size_t n = 0;
    if (got < capacity) {
      rc = ReadSome(fd, block + got, capacity - got, &n);
      if (rc != 0 || n == 0) break;
      got += n;
      continue;
    }
    // The block is full: one byte more tells the end of the data from data still coming.
    uint8_t next;
    rc = ReadSome(fd, &next, 1, &n);
    if (rc != 0 || n == 0) break;
    if (capacity == max) {
      rc = QD_EFBIG;
      break;
    }
    uint32_t larger = static_cast<uint32_t>(
        std::min<uint64_t>(max, std::max<uint64_t>(kFirstBlock, uint64_t(capacity) * 2)));
    void* moved = QD_REALLOC(block, larger);
    if (moved == nullptr) {
      rc = QD_ENOMEM;
      break;
    }
    block = static_cast<uint8_t*>(moved);
    capacity = larger;
    block[got++] = next;
  }
  if (rc != 0) {
    QD_FREE(block);
    return rc;
  }
  *data = block;
  *size = got;
  return 0;
}

}  // extern "C"
