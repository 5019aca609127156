// The private-profile calls: see plat_profile.h.
#include "plat_profile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "plat_fault.h"
#include "plat_lock.h"
#include "plat_path.h"

namespace {

constexpr int kLockTries = 50;       // tries to get the file's lock ...
constexpr long kLockPauseMs = 100;   // ... this far apart (about 5 s in all)

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

void PauseMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// One line of the file as the reads see it.
enum class Kind { kOther, kSection, kKey };

struct Line {
  size_t begin = 0;  // first byte of the line
  size_t next = 0;   // first byte after its terminator
  bool terminated = false;
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name
  std::string_view value;  // key value
};

std::vector<Line> ParseLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    Line line;
    line.begin = pos;
    size_t lf = text.find('\n', pos);
    size_t end = (lf == std::string_view::npos) ? text.size() : lf;
    line.next = (lf == std::string_view::npos) ? text.size() : lf + 1;
    line.terminated = lf != std::string_view::npos;
    std::string_view content = text.substr(pos, end - pos);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    std::string_view t = Trim(content);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.find(']');
      std::string_view inner = t.substr(1, close == std::string_view::npos ? t.size() - 1
                                                                            : close - 1);
      line.kind = Kind::kSection;
      line.name = Trim(inner);
    } else if (!t.empty() && t.front() != ';') {
      size_t eq = t.find('=');
      if (eq != std::string_view::npos) {
        line.kind = Kind::kKey;
        line.name = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
      }
    }
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

// Index of the first header of the section, or -1.
long FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Kind::kSection && SameName(lines[i].name, section)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// The line after the section's last line (the next header, or the end).
size_t SectionEnd(const std::vector<Line>& lines, long header) {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < lines.size() && lines[i].kind != Kind::kSection) ++i;
  return i;
}

long FindKey(const std::vector<Line>& lines, long header, std::string_view key) {
  size_t end = SectionEnd(lines, header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (lines[i].kind == Kind::kKey && SameName(lines[i].name, key)) return static_cast<long>(i);
  }
  return -1;
}

// An open descriptor with its flock, released and closed on scope exit.
struct LockedFile {
  int fd = -1;
  ~LockedFile() {
    if (fd >= 0) close(fd);  // closing the last descriptor drops the lock
  }
};

// Takes the lock (PLAT_LOCK_SHARED or 0 for exclusive), retrying while another holder has it.
int TakeLock(int fd, unsigned how) {
  for (int attempt = 1;; ++attempt) {
    if (int injected = PLAT_FaultCheck(PLAT_FAULT_LOCK)) return injected;
    int error = PLAT_LockWholeFile(fd, how);
    if (error == 0) return 0;
    if (error != EAGAIN || attempt >= kLockTries) return error;
    PauseMs(kLockPauseMs);
  }
}

int ReadAll(int fd, std::string& out) {
  out.clear();
  struct stat st;
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_STAT)) return injected;
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_size > static_cast<off_t>(PLAT_PROFILE_FILE_MAX)) return EFBIG;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= PLAT_PROFILE_FILE_MAX) return EFBIG;
      out.resize(out.size() + 4096);  // the file grew since fstat
    }
    if (int injected = PLAT_FaultCheck(PLAT_FAULT_READ)) return injected;
    ssize_t n = read(fd, &out[got], out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return 0;
}

// Reads the file under a shared lock; ENOENT and the like when it cannot be had.
int LoadForReading(const char* file, std::string& text) {
  LockedFile f;
  int error = PLAT_PathOpen(file, O_RDONLY, 0, &f.fd);
  if (error != 0) return error;
  error = TakeLock(f.fd, PLAT_LOCK_SHARED);
  if (error != 0) return error;
  return ReadAll(f.fd, text);
}

// Copies text into buffer, at most size - 1 characters, terminated; the count copied.
uint32_t CopyCut(std::string_view text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Writes names as a list of NUL-terminated texts ended by a second NUL.
uint32_t CopyList(const std::vector<std::string_view>& names, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  memset(buffer, 0, size);
  size_t room = size - 2;  // bytes available before the two closing NULs of a cut list
  size_t pos = 0;
  for (std::string_view name : names) {
    if (pos + name.size() + 1 + 1 > size) {
      size_t part = pos < room ? room - pos : 0;
      if (part > name.size()) part = name.size();
      memcpy(buffer + pos, name.data(), part);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return static_cast<uint32_t>(size - 2);
    }
    memcpy(buffer + pos, name.data(), name.size());
    pos += name.size() + 1;  // its NUL is already there
  }
  return static_cast<uint32_t>(pos);
}

// The value of the key, or false when the file, the section or the key is missing.
bool LookUp(const char* section, const char* key, const char* file, std::string& text,
            std::string_view& value) {
  if (section == nullptr || key == nullptr || file == nullptr) return false;
  if (LoadForReading(file, text) != 0) return false;
  std::vector<Line> lines = ParseLines(text);
  long header = FindSection(lines, section);
  if (header < 0) return false;
  long at = FindKey(lines, header, key);
  if (at < 0) return false;
  value = lines[static_cast<size_t>(at)].value;
  return true;
}

int WriteAllFd(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    if (int injected = PLAT_FaultCheck(PLAT_FAULT_WRITE)) return injected;
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Puts `text` in place of the file at the resolved path `target`: temporary file in the same
// directory, flushed, given the old file's permissions, renamed over the target.
int ReplaceFile(const std::string& target, std::string_view text, mode_t mode) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                                               : target.substr(0, slash == 0 ? 1 : slash);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (unsigned char& b : random) b = static_cast<unsigned char>(rand());
    }
    temp = dir + (dir == "/" ? "ini" : "/ini");
    for (unsigned char b : random) temp += kAlphabet[b % (sizeof kAlphabet - 1)];
    temp += ".tmp";
    int error = PLAT_PathOpen(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666, &fd);
    if (error != 0 && error != EEXIST) return error;
  }
  if (fd < 0) return EEXIST;
  int error = WriteAllFd(fd, text);
  if (error == 0) {
    if (int injected = PLAT_FaultCheck(PLAT_FAULT_CHMOD)) {
      error = injected;
    } else if (fchmod(fd, mode & 07777) != 0) {
      error = errno;
    }
  }
  if (error == 0) {
    if (int injected = PLAT_FaultCheck(PLAT_FAULT_FSYNC)) {
      error = injected;
    } else if (fsync(fd) != 0) {
      error = errno;
    }
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = PLAT_PathRename(temp.c_str(), target.c_str(), PLAT_RENAME_REPLACE);
  if (error != 0) PLAT_PathUnlink(temp.c_str());
  return error;
}

// The new text of the file, or false when nothing changes.
bool Edit(const std::string& text, const char* section, const char* key, const char* value,
          std::string& out) {
  std::vector<Line> lines = ParseLines(text);
  long header = FindSection(lines, section);
  auto piece = [&](size_t from, size_t to) {  // lines [from, to) as they were
    size_t a = from < lines.size() ? lines[from].begin : text.size();
    size_t b = to < lines.size() ? lines[to].begin : text.size();
    return std::string_view(text).substr(a, b - a);
  };
  if (key == nullptr) {  // delete the section
    if (header < 0) return false;
    size_t end = SectionEnd(lines, header);
    out.assign(piece(0, static_cast<size_t>(header)));
    out.append(piece(end, lines.size()));
    return true;
  }
  if (value == nullptr) {  // delete the key
    if (header < 0) return false;
    long at = FindKey(lines, header, key);
    if (at < 0) return false;
    out.assign(piece(0, static_cast<size_t>(at)));
    out.append(piece(static_cast<size_t>(at) + 1, lines.size()));
    return true;
  }
  auto endLine = [](std::string& s) {  // the line before gets its terminator
    if (!s.empty() && s.back() != '\n') s += "\r\n";
  };
  if (header < 0) {
    out = text;
    endLine(out);
    out += "[";
    out += section;
    out += "]\r\n";
    out += key;
    out += "=";
    out += value;
    out += "\r\n";
    return true;
  }
  long at = FindKey(lines, header, key);
  if (at >= 0) {
    const Line& line = lines[static_cast<size_t>(at)];
    out.assign(piece(0, static_cast<size_t>(at)));
    out.append(line.name);
    out += "=";
    out += value;
    if (line.terminated) {
      bool crlf = line.next >= 2 && text[line.next - 2] == '\r';
      out += crlf ? "\r\n" : "\n";
    }
    out.append(piece(static_cast<size_t>(at) + 1, lines.size()));
    return true;
  }
  // A new key goes after the section's last line that holds something, so that blank lines
  // before the next header stay where they are.
  size_t end = SectionEnd(lines, header);
  size_t after = static_cast<size_t>(header) + 1;
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    size_t stop = lines[i].terminated ? lines[i].next - 1 : lines[i].next;
    std::string_view content = std::string_view(text).substr(lines[i].begin,
                                                             stop - lines[i].begin);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (!Trim(content).empty()) after = i + 1;
  }
  out.assign(piece(0, after));
  endLine(out);
  out += key;
  out += "=";
  out += value;
  out += "\r\n";
  out.append(piece(after, lines.size()));
  return true;
}

}  // namespace

extern "C" {

uint32_t PLAT_ProfileGetString(const char* section, const char* key, const char* deflt,
                               char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  std::string text;
  if (section == nullptr || key == nullptr) {
    std::vector<std::string_view> names;
    if (file != nullptr && LoadForReading(file, text) == 0) {
      std::vector<Line> lines = ParseLines(text);
      if (section == nullptr) {
        for (const Line& line : lines) {
          if (line.kind != Kind::kSection) continue;
          bool seen = false;
          for (std::string_view n : names) seen = seen || SameName(n, line.name);
          if (!seen) names.push_back(line.name);
        }
      } else {
        long header = FindSection(lines, section);
        if (header >= 0) {
          size_t end = SectionEnd(lines, header);
          for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
            if (lines[i].kind == Kind::kKey) names.push_back(lines[i].name);
          }
        }
      }
    }
    return CopyList(names, buffer, size);
  }
  std::string_view value;
  if (LookUp(section, key, file, text, value)) return CopyCut(value, buffer, size);
  std::string_view fallback = deflt != nullptr ? deflt : "";
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);
  return CopyCut(fallback, buffer, size);
}

uint32_t PLAT_ProfileGetInt(const char* section, const char* key, int32_t deflt,
                            const char* file) {
  std::string text;
  std::string_view value;
  if (!LookUp(section, key, file, text, value) || value.empty()) {
    return static_cast<uint32_t>(deflt);
  }
  size_t i = 0;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') {
    negative = value[i] == '-';
    ++i;
  }
  uint32_t result = 0;
  if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    for (i += 2; i < value.size(); ++i) {
      char c = Fold(value[i]);
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (digit < 0) break;
      result = result * 16u + static_cast<uint32_t>(digit);
    }
  } else {
    // A number too large for 32 bits counts as the largest one, never as its wrapped low bits.
    const char* digits = value.data() + i;
    const auto read = std::from_chars(digits, value.data() + value.size(), result);
    if (read.ec == std::errc::result_out_of_range) result = UINT32_MAX;
    if (negative && result > 0x80000000u) result = 0x80000000u;
  }
  return negative ? 0u - result : result;
}

int PLAT_ProfileWriteString(const char* section, const char* key, const char* value,
                            const char* file) {
  if (section == nullptr || file == nullptr) return EINVAL;
  char resolved[PLAT_PATH_MAX];
  int error = PLAT_PathResolve(resolved, sizeof resolved, file);
  if (error != 0) return error;
  bool deleting = key == nullptr || value == nullptr;
  for (int round = 0; round < kLockTries; ++round) {
    LockedFile f;
    // A write creates a missing file (empty, so that its lock serialises the writers); a
    // delete leaves a missing file missing.
    int flags = deleting ? O_RDONLY : (O_RDONLY | O_CREAT);
    error = PLAT_PathOpen(resolved, flags, 0666, &f.fd);
    if (error == ENOENT && deleting) return 0;
    if (error != 0) return error;
    error = TakeLock(f.fd, 0);
    if (error != 0) return error;
    // Another writer may have renamed a new file over the name while we waited for the lock
    // of the old one: then start again on the new one.
    struct stat held;
    struct stat named;
    if (fstat(f.fd, &held) != 0) return errno;
    if (stat(resolved, &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      continue;
    }
    std::string text;
    error = ReadAll(f.fd, text);
    if (error != 0) return error;
    std::string out;
    if (!Edit(text, section, key, value, out)) return 0;
    return ReplaceFile(resolved, out, held.st_mode);
  }
  return EBUSY;
}

}  // extern "C"
