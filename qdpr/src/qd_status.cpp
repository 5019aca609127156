// Status codes: names, conversions from the Win32, Windows C run-time and Linux errno
// numberings, system message texts, and the error sources.
#include "qd_status.h"

#include <atomic>
#include <errno.h>
#include <string.h>

namespace {

// Names of group 1, indexed by the errno number; 41 and 58 have none.
constexpr const char *kErrnoNames[123] = {
    "QD_SUCCESS", "QD_EPERM", "QD_ENOENT", "QD_ESRCH", "QD_EINTR", "QD_EIO", "QD_ENXIO",
    "QD_E2BIG", "QD_ENOEXEC", "QD_EBADF", "QD_ECHILD", "QD_EAGAIN", "QD_ENOMEM", "QD_EACCES",
    "QD_EFAULT", "QD_ENOTBLK", "QD_EBUSY", "QD_EEXIST", "QD_EXDEV", "QD_ENODEV", "QD_ENOTDIR",
    "QD_EISDIR", "QD_EINVAL", "QD_ENFILE", "QD_EMFILE", "QD_ENOTTY", "QD_ETXTBSY", "QD_EFBIG",
    "QD_ENOSPC", "QD_ESPIPE", "QD_EROFS", "QD_EMLINK", "QD_EPIPE", "QD_EDOM", "QD_ERANGE",
    "QD_EDEADLK", "QD_ENAMETOOLONG", "QD_ENOLCK", "QD_ENOSYS", "QD_ENOTEMPTY", "QD_ELOOP",
    nullptr, "QD_ENOMSG", "QD_EIDRM", "QD_ECHRNG", "QD_EL2NSYNC", "QD_EL3HLT", "QD_EL3RST",
    "QD_ELNRNG", "QD_EUNATCH", "QD_ENOCSI", "QD_EL2HLT", "QD_EBADE", "QD_EBADR", "QD_EXFULL",
    "QD_ENOANO", "QD_EBADRQC", "QD_EBADSLT", nullptr, "QD_EBFONT", "QD_ENOSTR", "QD_ENODATA",
    "QD_ETIME", "QD_ENOSR", "QD_ENONET", "QD_ENOPKG", "QD_EREMOTE", "QD_ENOLINK", "QD_EADV",
    "QD_ESRMNT", "QD_ECOMM", "QD_EPROTO", "QD_EMULTIHOP", "QD_EDOTDOT", "QD_EBADMSG",
    "QD_EOVERFLOW", "QD_ENOTUNIQ", "QD_EBADFD", "QD_EREMCHG", "QD_ELIBACC", "QD_ELIBBAD",
    "QD_ELIBSCN", "QD_ELIBMAX", "QD_ELIBEXEC", "QD_EILSEQ", "QD_ERESTART", "QD_ESTRPIPE",
    "QD_EUSERS", "QD_ENOTSOCK", "QD_EDESTADDRREQ", "QD_EMSGSIZE", "QD_EPROTOTYPE",
    "QD_ENOPROTOOPT", "QD_EPROTONOSUPPORT", "QD_ESOCKTNOSUPPORT", "QD_EOPNOTSUPP",
    "QD_EPFNOSUPPORT", "QD_EAFNOSUPPORT", "QD_EADDRINUSE", "QD_EADDRNOTAVAIL", "QD_ENETDOWN",
    "QD_ENETUNREACH", "QD_ENETRESET", "QD_ECONNABORTED", "QD_ECONNRESET", "QD_ENOBUFS",
    "QD_EISCONN", "QD_ENOTCONN", "QD_ESHUTDOWN", "QD_ETOOMANYREFS", "QD_ETIMEDOUT",
    "QD_ECONNREFUSED", "QD_EHOSTDOWN", "QD_EHOSTUNREACH", "QD_EALREADY", "QD_EINPROGRESS",
    "QD_ESTALE", "QD_EUCLEAN", "QD_ENOTNAM", "QD_ENAVAIL", "QD_EISNAM", "QD_EREMOTEIO",
    "QD_EDQUOT"};

// Pairs a status outside the errno range with its name. These codes run from 301 to 1001 with wide
// gaps, so QD_ErrorName scans the pairs instead of indexing by status.
struct NamedCode {
  QD_STATUS code;
  const char *name;
};

// The codes are distinct, so the order of rows does not matter. A status without a row here is
// reported as "QD_ERROR_UNKNOWN", so a new status of this kind needs a row as well as its define.
constexpr NamedCode kOwnNames[] = {
    {QD_FINISHED, "QD_FINISHED"},
    {QD_ERROR_BUFFER_POSITION, "QD_ERROR_BUFFER_POSITION"},
    {QD_CONTINUE, "QD_CONTINUE"},
    {QD_NOTFOUND, "QD_NOTFOUND"},
    {QD_NEGREQUEST, "QD_NEGREQUEST"},
    {QD_ECOSMIC, "QD_ECOSMIC"},
    {QD_EINTEGRITY, "QD_EINTEGRITY"},
    {QD_ABANDONED, "QD_ABANDONED"},
    {QD_ERROR_SHARING_VIOLATION, "QD_ERROR_SHARING_VIOLATION"},
    {QD_WSANOTINITIALISED, "QD_WSANOTINITIALISED"},
    {QD_EAI_GENERIC, "QD_EAI_GENERIC"},
    {QD_EAI_BADFLAGS, "QD_EAI_BADFLAGS"},
    {QD_EAI_NONAME, "QD_EAI_NONAME"},
    {QD_EAI_AGAIN, "QD_EAI_AGAIN"},
    {QD_EAI_FAIL, "QD_EAI_FAIL"},
    {QD_EAI_NODATA, "QD_EAI_NODATA"},
    {QD_EAI_FAMILY, "QD_EAI_FAMILY"},
    {QD_EAI_SOCKTYPE, "QD_EAI_SOCKTYPE"},
    {QD_EAI_SERVICE, "QD_EAI_SERVICE"},
    {QD_EAI_ADDRFAMILY, "QD_EAI_ADDRFAMILY"},
    {QD_EAI_OVERFLOW, "QD_EAI_OVERFLOW"},
    {QD_ERROR_GENERIC_SOCKET, "QD_ERROR_GENERIC_SOCKET"},
    {QD_ERROR_GENERIC, "QD_ERROR_GENERIC"},
};

// Win32 error numbers with a status other than 1001; ranges are inclusive.
struct Win32Range {
  // Both ends belong to the range; a single number has first equal to last.
  uint32_t first, last;
  QD_STATUS status;
};

// Rows are grouped by status, not sorted by number, so a binary search would not work. The ranges
// do not overlap: 32 has its own status and therefore splits its neighbours into 19 to 31 and 33
// to 36. The row for 0 keeps success from ending up as 1001.
constexpr Win32Range kWin32[] = {
    {0, 0, 0},
    {1, 1, QD_EINVAL}, {12, 13, QD_EINVAL}, {87, 87, QD_EINVAL}, {131, 131, QD_EINVAL},
    {2, 3, QD_ENOENT}, {15, 15, QD_ENOENT}, {18, 18, QD_ENOENT}, {53, 53, QD_ENOENT},
    {67, 67, QD_ENOENT}, {161, 161, QD_ENOENT}, {206, 206, QD_ENOENT},
    {4, 4, QD_EMFILE},
    {5, 5, QD_EACCES}, {16, 16, QD_EACCES}, {19, 31, QD_EACCES}, {33, 36, QD_EACCES},
    {65, 65, QD_EACCES}, {82, 83, QD_EACCES}, {108, 108, QD_EACCES}, {132, 132, QD_EACCES},
    {158, 158, QD_EACCES}, {167, 167, QD_EACCES},
    {6, 6, QD_EBADF}, {114, 114, QD_EBADF}, {130, 130, QD_EBADF},
    {7, 9, QD_ENOMEM}, {1816, 1816, QD_ENOMEM},
    {10, 10, QD_E2BIG},
    {11, 11, QD_ENOEXEC}, {188, 202, QD_ENOEXEC},
    {17, 17, QD_EXDEV},
    {32, 32, QD_ERROR_SHARING_VIOLATION},
    {80, 80, QD_EEXIST}, {183, 183, QD_EEXIST},
    {89, 89, QD_EAGAIN}, {164, 164, QD_EAGAIN}, {215, 215, QD_EAGAIN},
    {104, 104, QD_EINTR},
    {109, 109, QD_EPIPE},
    {112, 112, QD_ENOSPC},
    {121, 121, QD_ETIMEDOUT}, {258, 258, QD_ETIMEDOUT}, {1460, 1460, QD_ETIMEDOUT},
    {122, 122, QD_ENOBUFS},
    {128, 129, QD_ECHILD},
    {145, 145, QD_ENOTEMPTY},
    {998, 998, QD_EFAULT},
};

// Winsock error numbers with a status other than 1001; ranges are inclusive. 10038 to 10061
// run parallel to errno 88 to 111, so that range is one entry with an offset.
struct WinsockCode {
  // One Winsock number and its status. The parallel run 10038 to 10061 has no row;
  // QD_ErrorFromWinsock computes it before it scans the table.
  int32_t code;
  QD_STATUS status;
};

// No offset works for these: 10035, 10036 and 10037 become 11, 115 and 114, so each number needs
// its own row.
constexpr WinsockCode kWinsock[] = {
    {10004, QD_EINTR},       {10009, QD_EBADF},          {10013, QD_EACCES},
    {10014, QD_EFAULT},      {10022, QD_EINVAL},         {10024, QD_EMFILE},
    {10035, QD_EAGAIN},      {10036, QD_EINPROGRESS},    {10037, QD_EALREADY},
    {10062, QD_ELOOP},       {10063, QD_ENAMETOOLONG},   {10064, QD_EHOSTDOWN},
    {10065, QD_EHOSTUNREACH}, {10066, QD_ENOTEMPTY},     {10067, QD_ERROR_GENERIC_SOCKET},
    {10068, QD_EUSERS},      {10069, QD_EDQUOT},         {10070, QD_ESTALE},
    {10071, QD_EREMOTE},     {10093, QD_WSANOTINITIALISED},
};

// Null means that no reader is installed. The pointers are atomic so that installing a reader on
// one thread and fetching it on another is no data race.
std::atomic<QD_ERROR_READER> g_reader2{nullptr};
std::atomic<QD_ERROR_READER> g_reader3{nullptr};

// Copies text into buffer, cut to size (always terminated when size > 0).
void copy_cut(char *buffer, uint32_t size, const char *text) {
  // Without this test a size of 0 would make size - 1 below wrap to a huge length.
  if (buffer == nullptr || size == 0) return;
  size_t n = strlen(text);
  // One byte stays reserved for the terminator: a text of 20 characters into a size of 8 keeps 7.
  if (n >= size) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The run-time's message for an errno value, cut to the buffer.
void crt_text(int err, char *buffer, uint32_t size) {
  // This form of strerror_r returns the message pointer, which may be a constant string of the
  // library instead of local. Only the returned pointer may be used.
  char local[256];
  copy_cut(buffer, size, strerror_r(err, local, sizeof local));
}

// Reader of sources 0 and 1: both read errno on Linux; they differ only in the text service.
QD_STATUS errno_source(bool system_text, void *value, uint32_t valuesize, char *text,
                       uint32_t textsize) {
  int err = errno;  // read first: nothing below may change what is reported
  // The size matters only when a value is wanted, so a caller after the text alone may pass any
  // valuesize. On a mismatch neither output is written.
  if (value != nullptr && valuesize != sizeof(int32_t)) return QD_EINVAL;
  if (value != nullptr) {
    int32_t v = err;
    memcpy(value, &v, sizeof v);
  }
  if (text != nullptr && textsize != 0) {
    if (system_text)
      QD_ErrorSystemText(err, text, textsize);
    else
      crt_text(err, text, textsize);
  }
  // Producing the text may itself set errno. Restoring it lets a second read report the same
  // error.
  errno = err;
  return 0;
}

}  // namespace

// The first range that contains the number decides: 25 lies in 19 to 31 and gives QD_EACCES.
extern "C" QD_STATUS QD_ErrorFromWin32(uint32_t win32error) {
  for (const Win32Range &r : kWin32)
    if (win32error >= r.first && win32error <= r.last) return r.status;
  return QD_ERROR_GENERIC;
}

extern "C" QD_STATUS QD_ErrorFromCrtErrno(int crterrno) {
  // In these ranges the run-time's numbers equal the Linux ones and pass unchanged. The gaps at
  // 15, 26, 35 and 37 have no case below either, so they become 1001.
  if ((crterrno >= 0 && crterrno <= 14) || (crterrno >= 16 && crterrno <= 25) ||
      (crterrno >= 27 && crterrno <= 34))
    return crterrno;
  // From here the numberings part: 36 is a deadlock in the run-time's table but a name that is too
  // long on Linux. Passing these through would report a different error.
  switch (crterrno) {
    case 36: return QD_EDEADLK;
    case 38: return QD_ENAMETOOLONG;
    case 39: return QD_ENOLCK;
    case 40: return QD_ENOSYS;
    case 41: return QD_ENOTEMPTY;
    case 42: return QD_EILSEQ;
    default: return QD_ERROR_GENERIC;
  }
}

extern "C" QD_STATUS QD_ErrorFromWinsock(int32_t wsaerror) {
  if (wsaerror == 0) return 0;
  // Example: 10054 is 16 past 10038, and 88 + 16 = 104, QD_ECONNRESET.
  if (wsaerror >= 10038 && wsaerror <= 10061) return QD_ENOTSOCK + (wsaerror - 10038);
  // Resolver and service-provider failures: no errno counterpart.
  if ((wsaerror >= 10101 && wsaerror <= 10109) || wsaerror == 10112 ||
      (wsaerror >= 11001 && wsaerror <= 11004))
    return QD_ERROR_GENERIC_SOCKET;
  for (const WinsockCode &c : kWinsock)
    if (c.code == wsaerror) return c.status;
  return QD_ERROR_GENERIC;
}

extern "C" QD_STATUS QD_ErrorFromErrno(int err) {
  // Negative values become 1001 too. 41 and 58 pass through although QD_ErrorName has no name for
  // them.
  return err >= 0 && err <= 122 ? err : QD_ERROR_GENERIC;
}

extern "C" const char *QD_ErrorName(QD_STATUS status) {
  // The bounds match the 123 entries of the array and must be tested before indexing. The names
  // returned are string constants: the caller never frees them.
  if (status >= 0 && status <= 122) {
    const char *name = kErrnoNames[status];
    return name ? name : "QD_ERROR_UNKNOWN";
  }
  for (const NamedCode &n : kOwnNames)
    if (n.code == status) return n.name;
  return "QD_ERROR_UNKNOWN";
}

extern "C" QD_STATUS QD_ErrorSystemText(int syserror, char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return QD_EINVAL;
  crt_text(syserror, buffer, size);
  // A system message may end in CR LF: end the text at the CR.
  size_t n = strlen(buffer);
  // Only the last but one character is examined: "ab\r\n" has length 4, the CR is at index 2, and
  // the text ends there as "ab".
  if (n >= 2 && buffer[n - 2] == '\r') buffer[n - 2] = '\0';
  return 0;
}

extern "C" QD_STATUS QD_ErrorSourceGet(QD_ERRSOURCE source, void *value, uint32_t valuesize,
                                       char *text, uint32_t textsize) {
  switch (source) {
    case QD_ERRSOURCE_CRT:
      return errno_source(false, value, valuesize, text, textsize);
    case QD_ERRSOURCE_SYSTEM:
      return errno_source(true, value, valuesize, text, textsize);
    case QD_ERRSOURCE_READER2:
    case QD_ERRSOURCE_READER3: {
      // The pointer is loaded once into a local, so the null test and the call use the same reader
      // even if another thread replaces it in between.
      QD_ERROR_READER reader = source == QD_ERRSOURCE_READER2 ? g_reader2.load() : g_reader3.load();
      if (reader == nullptr) return QD_ENOSYS;
      return reader(value, valuesize, text, textsize);
    }
    default:
      return QD_ENOSYS;
  }
}

extern "C" void QD_ErrorSourceSet2(QD_ERROR_READER reader) { g_reader2.store(reader); }
extern "C" void QD_ErrorSourceSet3(QD_ERROR_READER reader) { g_reader3.store(reader); }
