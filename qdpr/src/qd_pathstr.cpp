// Pure path-string helpers: see qd_pathstr.h.
#include "qd_pathstr.h"

#include <string.h>

#include "qd_mem.h"

namespace {

// Handles paths purely as text: it normalises separators, joins two parts and splits off the last
// component. The allocating variants work out a size, take a heap block and pass it to the buffer
// function, so the joining and copying rules live in one place. Joining reduces each part to a
// pointer and a length and checks the room before it copies. Splitting first picks the two ranges
// and copies only once both are known to fit.
constexpr size_t kMaxLength = 0x7FFFFFFE;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Null text counts as empty whatever length is given, so a join accepts null for either part.
// QD_PathJoin passes kMaxLength + 1 to ask for strlen.
size_t Length(const char* text, size_t given) {
  if (text == nullptr) return 0;
  return given > kMaxLength ? strlen(text) : given;
}

}  // namespace

extern "C" {

int QD_PathIsSeparator(int c) { return (c == '/' || c == '\\') ? 1 : 0; }

char* QD_PathSetSeparators(char* out, const char* path, int separator) {
  if (out == nullptr || path == nullptr) return out;
  char sep = separator == 0 ? '/' : static_cast<char>(separator);
  size_t i = 0;
  // The character is read before the same index is written, which is what lets out be path itself.
  for (; path[i] != '\0'; ++i) out[i] = IsSep(path[i]) ? sep : path[i];
  out[i] = '\0';
  return out;
}

char* QD_PathSetSeparatorsAlloc(const char* path, int separator) {
  if (path == nullptr) return nullptr;
  size_t length = strlen(path);
  // The allocator takes a 32-bit size, and length + 1 must still fit in it.
  if (length >= 0xFFFFFFFFu) return nullptr;
  char* copy = static_cast<char*>(QD_MemMalloc(static_cast<uint32_t>(length + 1)));
  if (copy == nullptr) return nullptr;
  return QD_PathSetSeparators(copy, path, separator);
}

// Joining "a/" (2) and "/b" (2) trims both lengths to 1, writes "a/b" and returns 4. Only one
// separator goes from each side, so "a//" and "b" give "a//b".
size_t QD_PathJoinN(char* buffer, size_t size, const char* directory, size_t directoryLength,
                    const char* name, size_t nameLength) {
  if (size == 0 || buffer == nullptr) return 0;
  buffer[size - 1] = '\0';
  size_t dirLength = Length(directory, directoryLength);
  size_t baseLength = Length(name, nameLength);
  // The separator goes in whenever a directory was given, so "/" and "x" stay absolute.
  bool withSeparator = dirLength > 0;
  if (dirLength > 0 && IsSep(directory[dirLength - 1])) --dirLength;
  if (baseLength > 0 && IsSep(name[0])) {
    ++name;
    --baseLength;
  }
  // Room for directory, one separator (counted even without a directory), name and NUL.
  if (dirLength + 1 + baseLength + 1 > size) return 1;
  size_t used = 0;
  if (dirLength > 0) memmove(buffer, directory, dirLength);
  used += dirLength;
  if (withSeparator) buffer[used++] = '/';
  if (baseLength > 0) memmove(buffer + used, name, baseLength);
  used += baseLength;
  buffer[used] = '\0';
  return used + 1;
}

size_t QD_PathJoin(char* buffer, size_t size, const char* directory, const char* name) {
  return QD_PathJoinN(buffer, size, directory, kMaxLength + 1, name, kMaxLength + 1);
}

char* QD_PathJoinAlloc(const char* directory, const char* name) {
  size_t size = Length(directory, kMaxLength + 1) + Length(name, kMaxLength + 1) + 2;
  if (size >= 0xFFFFFFFFu) return nullptr;
  char* text = static_cast<char*>(QD_MemMalloc(static_cast<uint32_t>(size)));
  if (text == nullptr) return nullptr;
  if (QD_PathJoin(text, size, directory, name) < 2) {
    QD_MemFree(text);
    return nullptr;
  }
  return text;
}

QD_STATUS QD_PathSplit(char* directory, size_t directorySize, char* base, size_t baseSize,
                       const char* path) {
  if (path == nullptr) return QD_EINVAL;
  // The outputs are emptied before path is read, so neither buffer may overlap path.
  if (directory != nullptr && directorySize > 0) directory[0] = '\0';
  if (base != nullptr && baseSize > 0) base[0] = '\0';

  size_t length = strlen(path);
  size_t end = length;
  while (end > 0 && IsSep(path[end - 1])) --end;

  const char* dirText;
  size_t dirLength;
  const char* baseText;
  size_t baseLength;
  if (length == 0) {
    dirText = ".";
    dirLength = 1;
    baseText = "";
    baseLength = 0;
  } else if (end == 0) {
    dirText = "/";
    dirLength = 1;
    baseText = "/";
    baseLength = 1;
  } else {
    // For "a/b//" end is 3 and start is 2, so the base is "b"; stepping back over the separator
    // leaves the directory "a".
    size_t start = end;
    while (start > 0 && !IsSep(path[start - 1])) --start;
    baseText = path + start;
    baseLength = end - start;
    if (start == 0) {
      dirText = ".";
      dirLength = 1;
    } else {
      size_t dirEnd = start;
      while (dirEnd > 0 && IsSep(path[dirEnd - 1])) --dirEnd;
      if (dirEnd == 0) {
        dirText = "/";
        dirLength = 1;
      } else {
        dirText = path;
        dirLength = dirEnd;
      }
    }
  }

  // Both parts are checked before either is copied, so on 36 no buffer holds half of the answer.
  if (directory != nullptr && dirLength + 1 > directorySize) return QD_ENAMETOOLONG;
  if (base != nullptr && baseLength + 1 > baseSize) return QD_ENAMETOOLONG;
  if (directory != nullptr) {
    memcpy(directory, dirText, dirLength);
    directory[dirLength] = '\0';
  }
  if (base != nullptr) {
    memcpy(base, baseText, baseLength);
    base[baseLength] = '\0';
  }
  return 0;
}

}  // extern "C"
