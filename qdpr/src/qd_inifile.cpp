// qd_inifile: the public ini calls over the back-end table, the writer style, and the load and
// rewrite procedures the back ends use.
#include "qd_inifile.h"

#include <string.h>

#include "qd_fileutil.h"
#include "qd_inifile_internal.h"
#include "qd_inifile_nocache.h"
#include "qd_inifile_radixtree.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_string.h"
#include "qd_trace.h"
#include "plat_path.h"

namespace {

// The back end every public call uses.
const QD_INIFILE_BACKEND* g_backend = &QD_InifileBackendCached;

// Every path the public calls hand to a back end goes through here, so a back end never gets a
// null path from them.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Copies at most size-1 characters of text and terminates; the number copied.
uint32_t CopyCut(char* buffer, uint32_t size, const char* text) {
  // Size 0 has to leave here, since size - 1 below would wrap to the largest value and lift the
  // limit. With size 4 the text "hello" becomes "hel" and the answer is 3.
  if (buffer == nullptr || size == 0) return 0;
  size_t length = strlen(OrEmpty(text));
  if (length > size - 1) length = size - 1;
  memcpy(buffer, OrEmpty(text), length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

// The buffer is made a valid empty list first, so a back end that fails without writing still
// leaves the caller something that can be walked.
uint32_t ListSections(char* buffer, uint32_t size, const char* path) {
  if (!QD_InifileListInit(buffer, size)) return 0;
  uint32_t outLength = 0;
  QD_STATUS status = g_backend->getSections(OrEmpty(path), buffer, &outLength, size);
  return QD_InifileListCount(status, outLength, size);
}

uint32_t ListKeys(const char* section, char* buffer, uint32_t size, const char* path) {
  if (!QD_InifileListInit(buffer, size)) return 0;
  // This check comes after the buffer is set up, so a null section also leaves an empty list
  // behind.
  if (section == nullptr) return 0;
  uint32_t outLength = 0;
  QD_STATUS status = g_backend->getKeys(OrEmpty(path), section, buffer, &outLength, size);
  return QD_InifileListCount(status, outLength, size);
}

// The value, its cut form (*cut set), or the default.
uint32_t GetStringCore(const char* section, const char* mode, const char* key, const char* dflt,
                       char* buffer, uint32_t size, const char* path, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (buffer == nullptr || size == 0) return 0;
  // A null section asks for the section names and a null key for the key names. Both answers are
  // lists of NUL-terminated entries rather than one text, and the default plays no part in them.
  if (section == nullptr) return ListSections(buffer, size, path);
  if (key == nullptr) return ListKeys(section, buffer, size, path);
  uint32_t outLength = 0;
  QD_STATUS status =
      g_backend->getValue(OrEmpty(path), section, mode, key, buffer, &outLength, size);
  // The back end's length is taken to include the terminator: a value "abc" reported as 4 gives 3.
  // A reported length of 0 counts as no value and falls through to the default.
  if (status == 0 && outLength > 0) return outLength - 1;
  // A value too long for the buffer is answered in its cut form, not replaced by the default. The
  // terminator is set here, and size - 1 is returned, which alone does not tell a cut value from
  // one that fits exactly; that is what the cut flag is for.
  if (status == QD_ERANGE) {
    buffer[size - 1] = '\0';
    if (cut != nullptr) *cut = true;
    return size - 1;
  }
  return CopyCut(buffer, size, dflt);
}

int32_t GetIntCore(const char* section, const char* mode, const char* key, int32_t dflt,
                   const char* path) {
  // Null names must not go further: GetStringCore would take them as a request for a list, and the
  // list text would then be parsed as a number.
  if (section == nullptr || key == nullptr) return dflt;
  // The longest 32-bit number, "-2147483648", has 11 characters, so 20 bytes hold any such value
  // with room to spare.
  char text[20];
  bool cut = false;
  uint32_t length = GetStringCore(section, mode, key, "", text, sizeof text, path, &cut);
  // A cut value would parse as another number.
  if (length == 0 || cut) return dflt;
  int32_t value = 0;
  // Text that does not convert gives the default too, so a caller cannot tell a malformed number
  // from an absent one.
  if (QD_StrToInt32(&value, text, length, 10) != 0) return dflt;
  return value;
}

// Turns the back end's status into the public 1 or 0. A null value means removing the key, and a
// null key removing the whole section; callers that do not want the latter must check the key
// first.
int32_t Write(const char* section, const char* key, const char* value, const char* path) {
  if (section == nullptr) return 0;
  return g_backend->write(OrEmpty(path), section, "", key, value) == 0 ? 1 : 0;
}

// ---- Style -----------------------------------------------------------------------------------

QD_STATUS TokenSet(QD_INIFILE_TOKEN* token, const char* text, size_t length) {
  // The limit keeps the rounded capacity below within 32 bits: 0xFFFFFFF0 + 8 still fits, while a
  // length close to 0xFFFFFFFF would wrap to a tiny block.
  if (length > 0xFFFFFFF0u) return QD_EINVAL;
  if (length < QD_INIFILE_TOKEN_INLINE) {
    // The text is moved before the heap block is released, since it may lie inside this very
    // token. The block must then go, because QD_InifileTokenText prefers the heap text whenever
    // there is one and would keep showing the old text.
    memmove(token->inlineText, text, length);
    token->inlineText[length] = '\0';
    if (token->heap != nullptr) {
      QD_MemFree(token->heap);
      token->heap = nullptr;
      token->capacity = 0;
    }
    token->length = static_cast<uint32_t>(length);
    return 0;
  }
  if (token->heap == nullptr || token->capacity < length + 1) {
    // Room for the text and its NUL, rounded up to a multiple of 8: a length of 20 needs 21 bytes
    // and gets 24. Later texts of up to 23 characters then reuse the block.
    uint32_t capacity = static_cast<uint32_t>((length + 1 + 7) & ~static_cast<size_t>(7));
    char* block = static_cast<char*>(QD_MALLOC(capacity));
    // The token is still untouched at this point, so running out of memory leaves its former text
    // in place.
    if (block == nullptr) return QD_ENOMEM;
    memcpy(block, text, length);
    // Freed after the copy, as the new text may point into the old block.
    QD_MemFree(token->heap);
    token->heap = block;
    token->capacity = capacity;
  } else {
    memmove(token->heap, text, length);
  }
  token->heap[length] = '\0';
  token->length = static_cast<uint32_t>(length);
  return 0;
}

// The fields are set by hand first because TokenSet reads heap and capacity; on raw memory it
// would free or fill a stray pointer.
void TokenInit(QD_INIFILE_TOKEN* token, const char* text) {
  token->heap = nullptr;
  token->capacity = 0;
  token->length = 0;
  token->inlineText[0] = '\0';
  TokenSet(token, text, strlen(text));  // defaults are short: never fails
}

// Leaves an empty inline token, so freeing it twice or setting it again is harmless.
void TokenFree(QD_INIFILE_TOKEN* token) {
  QD_MemFree(token->heap);
  token->heap = nullptr;
  token->capacity = 0;
  token->length = 0;
  token->inlineText[0] = '\0';
}

// A style without an output swallows everything and reports success. This lets one callback serve
// both a plain load and a rewrite without asking which of the two is running.
QD_STATUS Put(QD_INIFILE_STYLE* style, const char* data, size_t length) {
  if (style->output == nullptr || length == 0) return 0;
  if (length > 0xFFFFFFFFu) return QD_EINVAL;
  uint32_t count = 0;
  QD_STATUS status =
      QD_FileObjWrite(style->output, &count, data, static_cast<uint32_t>(length));
  if (status != 0) return status;
  // A write that ends short without an error is turned into one; otherwise a rewrite could put a
  // truncated file over the target.
  return count == length ? 0 : QD_EIO;
}

QD_STATUS PutToken(QD_INIFILE_STYLE* style, const QD_INIFILE_TOKEN* token) {
  return Put(style, QD_InifileTokenText(token), token->length);
}

bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }

// ---- Load ------------------------------------------------------------------------------------

QD_STATUS OpenRead(QD_FILE* file, const char* path) {
  QD_FILE_ATTR attr;
  memset(&attr, 0, sizeof attr);
  attr.flags = QD_FILEFLAG_LAYER_NONE;
  QD_FILE_ATTR* handle = &attr;
  return QD_FileObjOpen(file, path, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, &handle);
}

// The lexer passes a single user pointer to its line callback. This carries the edit callback,
// that callback's own pointer and the style through it, and LoadLine unpacks them again. It lives
// on the stack of QD_InifileLoad for the length of one run.
struct LoadContext {
  QD_INIFILE_EDIT_FN callback;
  void* user;
  QD_INIFILE_STYLE* style;
};

QD_STATUS LoadLine(const QD_INIFILE_LINE* line, void* user) {
  auto* ctx = static_cast<LoadContext*>(user);
  return ctx->callback(line, ctx->style, ctx->user);
}

// Fields the system did not deliver stay zero, so two stamps that both lack a time still compare
// equal on it. The identity has its own flag instead, because zero could not be told from a real
// identity.
void StampFill(QD_INIFILE_STAMP* stamp, const QD_STAT& st) {
  memset(stamp, 0, sizeof *stamp);
  if (st.valid & QD_STAT_CTIME) stamp->created = st.created;
  if (st.valid & QD_STAT_MTIME) stamp->modified = st.modified;
  if (st.valid & QD_STAT_IDENTITY) {
    stamp->identity = st.identity;
    stamp->identityPresent = 1;
  }
  stamp->size = static_cast<int64_t>(st.size);
  stamp->state = QD_INIFILE_STAMP_VALID;
}

constexpr uint32_t kStampRequest = QD_STAT_FRESH | QD_STAT_IDENTITY | QD_STAT_SIZE |
                                   QD_STAT_CTIME | QD_STAT_MTIME | QD_STAT_UTC;
// Stamps taken with this request carry no identity, and QD_InifileStampEqual then judges by size
// and times.
constexpr uint32_t kStampRequestNoIdentity = kStampRequest & ~QD_STAT_IDENTITY;

// Characters that a key may not begin with. Written out, such a key would not read back as the
// same key: a leading blank is trimmed, and '[' or ';' opens a header or a comment.
bool BadKeyStart(char c) { return c == ' ' || c == '\t' || c == '\x1a' || c == '[' || c == ';'; }

bool HasLineEnd(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

}  // namespace

extern "C" {

static_assert(sizeof(QD_INIFILE_STAMP) == 48, "the stamp is 48 bytes");

// ---- Reads ---------------------------------------------------------------------------------

uint32_t QD_InifileGetString(const char* section, const char* key, const char* dflt, char* buffer,
                             uint32_t size, const char* path) {
  QD_INIFILE_FRAME();
  return GetStringCore(section, nullptr, key, dflt, buffer, size, path, nullptr);
}

// The mode is handed to the back end's getValue as it is; QD_InifileGetString makes the same call
// with a null mode.
uint32_t QD_InifileGetAproxString(const char* section, const char* mode, const char* key,
                                  const char* dflt, char* buffer, uint32_t size,
                                  const char* path) {
  QD_INIFILE_FRAME();
  return GetStringCore(section, mode, key, dflt, buffer, size, path, nullptr);
}

int32_t QD_InifileGetInt(const char* section, const char* key, int32_t dflt, const char* path) {
  return GetIntCore(section, nullptr, key, dflt, path);
}

int32_t QD_InifileGetAproxInt(const char* section, const char* mode, const char* key, int32_t dflt,
                              const char* path) {
  return GetIntCore(section, mode, key, dflt, path);
}

// The section is passed as an empty name, not as null, which would list the sections. A null key
// still lists the keys of that section.
uint32_t QD_InifileReadParamString(const char* key, const char* dflt, char* buffer, uint32_t size,
                                   const char* path) {
  QD_INIFILE_FRAME();
  return GetStringCore("", nullptr, key, dflt, buffer, size, path, nullptr);
}

uint32_t QD_InifileGetSection(const char* section, char* buffer, uint32_t size, const char* path) {
  if (!QD_InifileListInit(buffer, size)) return 0;
  if (section == nullptr) return 0;
  uint32_t outLength = 0;
  QD_STATUS status = g_backend->getKeyValues(OrEmpty(path), section, buffer, &outLength, size);
  return QD_InifileListCount(status, outLength, size);
}

uint32_t QD_InifileGetSectionNames(char* buffer, uint32_t size, const char* path) {
  return ListSections(buffer, size, path);
}

uint32_t QD_InifileGetKeys(const char* section, char* buffer, uint32_t size, const char* path) {
  return ListKeys(section, buffer, size, path);
}

// An empty list is two NULs: the end of an entry and the end of the list. A buffer of one byte
// cannot hold that, so it gets a single NUL and the answer 0, at which the callers stop without
// asking the back end.
int32_t QD_InifileListInit(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (size == 1) return 0;
  buffer[1] = '\0';
  return 1;
}

// Turns a back end's result into the count the list calls return, which leaves out the closing
// NUL. The list "a\0bc\0\0" reported as 6 bytes gives 5. When the buffer was too small the answer
// is size - 2, so a buffer of 10 gives 8, and any other failure gives 0.
uint32_t QD_InifileListCount(QD_STATUS status, uint32_t outLength, uint32_t size) {
  if (status == 0) return outLength > 0 ? outLength - 1 : 0;
  if (status == QD_ERANGE) return size >= 2 ? size - 2 : 0;
  return 0;
}

// ---- Writes --------------------------------------------------------------------------------

int32_t QD_InifileWriteString(const char* section, const char* key, const char* value,
                              const char* path) {
  QD_INIFILE_FRAME();
  return Write(section, key, value, path);
}

int32_t QD_InifileWriteInt(const char* section, const char* key, int32_t value, const char* path) {
  // Room for exactly the longest case: the 11 characters of "-2147483648" and the NUL.
  char text[12];
  if (QD_Int32ToStr(text, sizeof text, value, 10) != 0) return 0;
  QD_INIFILE_FRAME();
  return Write(section, key, text, path);
}

int32_t QD_InifileRemoveKey(const char* section, const char* key, const char* path) {
  QD_INIFILE_FRAME();
  if (key == nullptr) return 0;  // would remove the whole section
  return Write(section, key, nullptr, path);
}

// A null key together with a null value is the request to drop the section with all its keys.
int32_t QD_InifileRemoveSection(const char* section, const char* path) {
  QD_INIFILE_FRAME();
  return Write(section, nullptr, nullptr, path);
}

int32_t QD_InifileWriteParamString(const char* key, const char* value, const char* path) {
  QD_INIFILE_FRAME();
  if (key == nullptr) return 0;  // would remove the unnamed section
  return Write("", key, value, path);
}

// Refuses names and values that would change the structure of the file once written. A value
// "1\n[other]", for example, would come back as a value of 1 followed by a new section, and a key
// "a=b" would split at its '='. Null arguments pass, since removals use them. The first problem
// found is traced and the status is QD_EINVAL.
QD_STATUS QD_InifileCheckWrite(const char* section, const char* key, const char* value) {
  const char* what = nullptr;
  if (section != nullptr && HasLineEnd(section)) {
    what = "section name with a line end refused";
  } else if (key != nullptr && (HasLineEnd(key) || strchr(key, '=') != nullptr)) {
    what = "key with a line end or '=' refused";
  } else if (key != nullptr && key[0] != '\0' &&
             (BadKeyStart(key[0]) || IsSpaceTab(key[strlen(key) - 1]))) {
    what = "key with leading or trailing blanks, or beginning with '[' or ';', refused";
  } else if (value != nullptr && HasLineEnd(value)) {
    what = "value with a line end refused";
  }
  if (what == nullptr) return 0;
  QD_TRACE_TEXT(QD_TRACE_LEVEL_CALLFAIL, QD_INIFILE_CATEGORY, what);
  return QD_EINVAL;
}

// ---- Control -------------------------------------------------------------------------------

QD_STATUS QD_InifileConfigurePath(const char* path, int32_t option, int32_t value) {
  QD_INIFILE_FRAME();
  // The prefix bit is taken off just to recognise the option; the back end receives the option
  // with the bit still in it.
  int32_t plain = option & ~QD_INIFILE_OPT_PREFIX;
  bool emptyPath = path == nullptr || path[0] == '\0';
  if (plain == QD_INIFILE_OPT_BACKEND) {
    // The back end is chosen once, before files are used; the pointer is a plain variable.
    if (!emptyPath) return QD_EINVAL;
    // Only the pointer changes. Nothing the former back end holds is flushed or handed over, so
    // the choice has to come before the first use of a file.
    if (value == QD_INIFILE_BACKEND_UNCACHED) {
      g_backend = &QD_InifileBackendUncached;
    } else if (value == QD_INIFILE_BACKEND_CACHED) {
      g_backend = &QD_InifileBackendCached;
    } else {
      return QD_EINVAL;
    }
    return 0;
  }
  if (plain != QD_INIFILE_OPT_WRITEMODE && plain != QD_INIFILE_OPT_STAMPCHECK) return QD_EINVAL;
  // Both options share the same values, checked here so that a back end's configure sees nothing
  // else from this call.
  if (value != 1 && value != 2 && value != QD_INIFILE_OPTION_DROP) return QD_EINVAL;
  return g_backend->configure(OrEmpty(path), option, value);
}

QD_STATUS QD_InifileConfigure(int32_t option, int32_t value) {
  return QD_InifileConfigurePath("", option, value);
}

// The answer starts as -1, which is what the caller finds when the back end fails without storing
// a value. The back end option is answered here, since it belongs to the whole process and not to
// a path.
QD_STATUS QD_InifileGetOption(int32_t* value, const char* path, int32_t option) {
  if (value == nullptr) return QD_EINVAL;
  *value = -1;
  if (option == QD_INIFILE_OPT_BACKEND) {
    *value = g_backend->id;
    return 0;
  }
  return g_backend->getOption(value, OrEmpty(path), option);
}

QD_STATUS QD_InifileFlushEx(const char* path, int32_t type) {
  if (type < 0 || type > QD_INIFILE_FLUSH_DISCARD) return QD_EINVAL;
  return g_backend->flush(OrEmpty(path), type);
}

QD_STATUS QD_InifileCacheFlush(const char* path) {
  return g_backend->flush(OrEmpty(path), QD_INIFILE_FLUSH_WRITE);
}

QD_STATUS QD_InifileClear(void) { return g_backend->clear(); }

// Runs the lexer over the file with the caller's own flags, without a style or a cache. Unlike
// QD_InifileLoad, a file that cannot be opened because it is missing is an error here.
QD_STATUS QD_InifileParse(QD_INIFILE_LINE_FN callback, void* user, const char* path,
                          uint32_t flags) {
  if (callback == nullptr || path == nullptr) return QD_EINVAL;
  QD_FILE file;
  QD_STATUS status = OpenRead(&file, path);
  if (status != 0) return status;
  QD_INIFILE_FILE_READER reader;
  QD_InifileFileReaderInit(&reader, &file);
  status = QD_IniLexRun(&reader.base, callback, user, path, flags);
  // The file is closed whatever the lexer answered, and the lexer's failure takes precedence over
  // one from closing.
  QD_STATUS closed = QD_FileObjClose(&file);
  return status != 0 ? status : closed;
}

int32_t QD_InifileExists(const char* path) {
  return path != nullptr && QD_PathExists(path) ? 1 : 0;
}

const QD_INIFILE_BACKEND* QD_InifileBackendCurrent(void) { return g_backend; }

// ---- Stamps --------------------------------------------------------------------------------

void QD_InifileStampMissing(QD_INIFILE_STAMP* stamp) {
  // Size -1 marks the absence: no real file has it, so this stamp differs even from that of an
  // empty file with size 0. The state is still valid, because "not there" is a known result that
  // can be compared later.
  memset(stamp, 0, sizeof *stamp);
  stamp->size = -1;
  stamp->state = QD_INIFILE_STAMP_VALID;
}

// The identity counts when both stamps have one; if either lacks it, size and the two times
// decide. A file replaced by another of equal size and times is therefore noticed only through
// identities on both sides.
int32_t QD_InifileStampEqual(const QD_INIFILE_STAMP* a, const QD_INIFILE_STAMP* b) {
  bool sameIdentity =
      !a->identityPresent || !b->identityPresent || a->identity == b->identity;
  return sameIdentity && a->size == b->size &&
                 QD_DateTimeCompare(&a->created, &b->created) == 0 &&
                 QD_DateTimeCompare(&a->modified, &b->modified) == 0
             ? 1
             : 0;
}

QD_STATUS QD_InifileStampOfPath(QD_INIFILE_STAMP* stamp, const char* path) {
  return qd_inifile_internal::StampOfPath(stamp, path, true, true);
}

// Asks the open file, not its name, so the stamp belongs to the content read or written through
// this handle even if the name has since come to mean another file.
QD_STATUS QD_InifileStampOfFile(QD_INIFILE_STAMP* stamp, QD_FILE* file) {
  if (stamp == nullptr || file == nullptr) return QD_EINVAL;
  QD_STAT st;
  memset(&st, 0, sizeof st);
  QD_STATUS status = QD_FileObjStat(file, &st, kStampRequest);
  if (status != 0) return status;
  StampFill(stamp, st);
  return 0;
}

// ---- Style ---------------------------------------------------------------------------------

void QD_InifileStyleInit(QD_INIFILE_STYLE* style, QD_FILE* output) {
  style->output = output;
  TokenInit(&style->headerPrefix, "[");
  TokenInit(&style->headerSuffix, "]");
  TokenInit(&style->keyIndent, "  ");
  TokenInit(&style->separator, "=");
  TokenInit(&style->valueTrailer, "");
  TokenInit(&style->lineEnd, "\r\n");
  style->quote = '"';
}

void QD_InifileStyleFree(QD_INIFILE_STYLE* style) {
  TokenFree(&style->headerPrefix);
  TokenFree(&style->headerSuffix);
  TokenFree(&style->keyIndent);
  TokenFree(&style->separator);
  TokenFree(&style->valueTrailer);
  TokenFree(&style->lineEnd);
}

const char* QD_InifileTokenText(const QD_INIFILE_TOKEN* token) {
  return token->heap != nullptr ? token->heap : token->inlineText;
}

QD_STATUS QD_InifileStyleLineEnd(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line) {
  // A line that brings no line end leaves the one already known in place.
  if (line->lineEnd == nullptr) return 0;
  return TokenSet(&style->lineEnd, line->lineEnd, line->lineEndLength);
}

// Learns the text around a section name, so that new headers look like those in the file. For the
// line "  [main]" with the name "main" the prefix becomes "  [" and the suffix "]".
QD_STATUS QD_InifileStyleHeader(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line) {
  if (line->kind != QD_INIFILE_LINE_HEADER || line->header.length == 0 ||
      !QD_InifileSpanInLine(line, &line->header)) {
    return 0;  // a malformed header teaches nothing
  }
  const char* lineEnd = line->line.ptr + line->line.length;
  const char* nameEnd = line->header.ptr + line->header.length;
  QD_STATUS status = TokenSet(&style->headerPrefix, line->line.ptr,
                              static_cast<size_t>(line->header.ptr - line->line.ptr));
  if (status == 0) {
    status = TokenSet(&style->headerSuffix, nameEnd, static_cast<size_t>(lineEnd - nameEnd));
  }
  return status;
}

// Learns the layout of a key line. With a tab, "name = 5" and one trailing blank, the indent is
// the tab, the separator " = " and the trailer the blank. New keys then take the form of the last
// key line learned.
QD_STATUS QD_InifileStyleKey(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line) {
  if (line->kind != QD_INIFILE_LINE_KEY || !QD_InifileSpanInLine(line, &line->key)) return 0;
  const char* lineEnd = line->line.ptr + line->line.length;
  const char* keyEnd = line->key.ptr + line->key.length;
  const char* valueEnd = line->value.ptr + line->value.length;
  // A value span that starts before the key's end or runs past the line teaches nothing. Without
  // this test the differences below could be negative and turn into huge lengths.
  if (line->value.ptr < keyEnd || valueEnd > lineEnd) return 0;
  QD_STATUS status = TokenSet(&style->keyIndent, line->line.ptr,
                              static_cast<size_t>(line->key.ptr - line->line.ptr));
  if (status == 0) {
    status = TokenSet(&style->separator, keyEnd, static_cast<size_t>(line->value.ptr - keyEnd));
  }
  if (status == 0) {
    status = TokenSet(&style->valueTrailer, valueEnd, static_cast<size_t>(lineEnd - valueEnd));
  }
  // The quotes are visible here because QD_InifileLoad has the lexer keep them. Two characters are
  // needed so that a lone quote does not count as both the opening and the closing one.
  if (status == 0 && line->value.length >= 2) {
    char first = line->value.ptr[0];
    if ((first == '"' || first == '\'') && line->value.ptr[line->value.length - 1] == first) {
      style->quote = first;
    }
  }
  return status;
}

// Stops at the first failing write, which may leave part of a line in the output.
// QD_InifileRewrite can accept that, since it discards its temporary file on failure.
QD_STATUS QD_InifileStyleWriteHeader(QD_INIFILE_STYLE* style, const char* name, size_t length) {
  QD_STATUS status = PutToken(style, &style->headerPrefix);
  if (status == 0) status = Put(style, name, length);
  if (status == 0) status = PutToken(style, &style->headerSuffix);
  if (status == 0) status = PutToken(style, &style->lineEnd);
  return status;
}

QD_STATUS QD_InifileStyleWriteKey(QD_INIFILE_STYLE* style, const char* key, size_t keyLength,
                                  const char* value, size_t valueLength) {
  // Blanks at either end would be trimmed when read, and a value enclosed in quotes would lose
  // them: such values are written in quotes so that they read back as they are.
  bool quote = false;
  // A value " a" is written as "\" a\"", and a value that already has quotes around it gets a
  // second pair, of which reading removes the outer one. The length test comes first, as an empty
  // value has no first or last character.
  if (valueLength >= 1 && (IsSpaceTab(value[0]) || IsSpaceTab(value[valueLength - 1]))) {
    quote = true;
  } else if (valueLength >= 2 && (value[0] == '"' || value[0] == '\'') &&
             value[valueLength - 1] == value[0]) {
    quote = true;
  }
  QD_STATUS status = PutToken(style, &style->keyIndent);
  if (status == 0) status = Put(style, key, keyLength);
  if (status == 0) status = PutToken(style, &style->separator);
  if (status == 0 && quote) status = Put(style, &style->quote, 1);
  if (status == 0) status = Put(style, value, valueLength);
  if (status == 0 && quote) status = Put(style, &style->quote, 1);
  if (status == 0) status = PutToken(style, &style->valueTrailer);
  if (status == 0) status = PutToken(style, &style->lineEnd);
  return status;
}

// Copies a line's text unchanged but ends it with the style's line end, not its own. A callback
// that wants to keep the original ending calls QD_InifileStyleLineEnd for the line first.
QD_STATUS QD_InifileStyleWriteLine(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line) {
  QD_STATUS status = Put(style, line->line.ptr, line->line.length);
  if (status == 0) status = PutToken(style, &style->lineEnd);
  return status;
}

QD_STATUS QD_InifileStyleFlush(QD_INIFILE_STYLE* style) {
  if (style->output == nullptr) return 0;
  return QD_FileObjFlush(style->output, 1);  // the buffer only: the rewrite syncs the file
}

// ---- Load and rewrite ----------------------------------------------------------------------

QD_STATUS QD_InifileLoad(QD_INIFILE_STAMP* stamp, const char* path, QD_INIFILE_EDIT_FN callback,
                         void* user, QD_FILE* output) {
  if (path == nullptr || callback == nullptr) return QD_EINVAL;
  QD_INIFILE_STYLE style;
  QD_InifileStyleInit(&style, output);
  LoadContext ctx{callback, user, &style};
  QD_STATUS status = 0;
  // A missing file is run through the lexer as an empty one instead of being reported, so a
  // rewrite can create a file that did not exist.
  bool missing = !QD_PathExists(path);
  QD_FILE file;
  if (!missing) {
    status = OpenRead(&file, path);
    if (status == QD_ENOENT) {
      missing = true;  // removed since the look
    } else if (status != 0) {
      // The file is not open on this path, so the style is all there is to release.
      QD_InifileStyleFree(&style);
      return status;
    }
  }
  if (missing) {
    QD_INIFILE_READER empty;
    QD_InifileEmptyReaderInit(&empty);
    status = QD_IniLexRun(&empty, LoadLine, &ctx, path,
                          QD_INIFILE_ALL_LINES | QD_INIFILE_KEEP_QUOTES);
    // With an output the old file's stamp would be of no use, as that file is about to be
    // replaced; QD_InifileRewrite takes the stamp of the new one itself.
    if (stamp != nullptr && output == nullptr) QD_InifileStampMissing(stamp);
  } else {
    QD_INIFILE_FILE_READER reader;
    QD_InifileFileReaderInit(&reader, &file);
    status = QD_IniLexRun(&reader.base, LoadLine, &ctx, path,
                          QD_INIFILE_ALL_LINES | QD_INIFILE_KEEP_QUOTES);
    if (status == 0 && stamp != nullptr && output == nullptr) {
      // Taken before the close, while the handle still refers to the file that was read.
      status = QD_InifileStampOfFile(stamp, &file);
    }
    QD_STATUS closed = QD_FileObjClose(&file);
    if (status == 0) status = closed;
  }
  QD_InifileStyleFree(&style);
  return status;
}

// Writes the edited content to a temporary file next to the target and renames it over the target.
// The callback sees each old line and writes what should remain through the style. Until the
// rename succeeds the target is untouched.
QD_STATUS QD_InifileRewrite(QD_INIFILE_STAMP* stamp, const char* path,
                            QD_INIFILE_EDIT_FN callback, void* user) {
  if (path == nullptr || callback == nullptr) return QD_EINVAL;
  QD_FILE_ATTR attr;
  memset(&attr, 0, sizeof attr);
  attr.bufferSize = 4096;
  attr.flags = QD_FILEFLAG_LAYER_BUFFERED | QD_FILEFLAG_SIZE_WORD;
  QD_FILE_ATTR* attrHandle = &attr;
  char name[PLAT_PATH_MAX];
  QD_FILE output;
  // The path serves as the reference, so the temporary file lands in the same directory. A rename
  // replaces a file in one step only within one file system.
  QD_STATUS status = QD_FileObjCreateTemp(&output, &attrHandle, name, sizeof name, nullptr, path,
                                          "ini", 6, ".tmp");
  if (status != 0) return status;
  status = QD_InifileLoad(nullptr, path, callback, user, &output);
  // The new content reaches the disk before it replaces the old one, so a crash leaves either.
  if (status == 0) status = QD_FileObjFlush(&output, 0);
  bool moved = false;
  if (status == 0) {
    status = QD_FileRenameEx(name, path, QD_RENAME_REPLACE);
    moved = status == 0;
  }
  // The stamp is taken after the rename, so any change the rename makes to the file's times is
  // already in it. The handle still refers to the new content under its final name.
  if (status == 0 && stamp != nullptr) status = QD_InifileStampOfFile(stamp, &output);
  QD_STATUS closed = QD_FileObjClose(&output);
  if (status == 0) status = closed;
  // The moved flag decides, not the status: once renamed, the temporary name is no longer ours to
  // delete. A failure from the stamp or the close is still returned, although the target already
  // has the new content.
  if (!moved) QD_FileDelete(name);
  return status;
}

// One callback serves both ways: with changes the file is rewritten, without them it is just read,
// and whatever the callback writes through the style goes nowhere.
QD_STATUS QD_InifileEdit(QD_INIFILE_STAMP* stamp, const char* path, int32_t changed,
                         QD_INIFILE_EDIT_FN callback, void* user) {
  if (changed) return QD_InifileRewrite(stamp, path, callback, user);
  return QD_InifileLoad(stamp, path, callback, user, nullptr);
}

}  // extern "C"

// A file that does not exist is a result, not an error: the answer is 0 with the missing stamp.
// With lookFirst a plain existence check settles that case before the file's details are asked
// for.
QD_STATUS qd_inifile_internal::StampOfPath(QD_INIFILE_STAMP* stamp, const char* path,
                                           bool lookFirst, bool identity) {
  if (stamp == nullptr || path == nullptr) return QD_EINVAL;
  if (lookFirst && !QD_PathExists(path)) {
    QD_InifileStampMissing(stamp);
    return 0;
  }
  QD_STAT st;
  memset(&st, 0, sizeof st);
  QD_STATUS status =
      QD_PathStat(&st, path, identity ? kStampRequest : kStampRequestNoIdentity);
  // Covers a file removed between the look and this call, and a path whose parent is not a
  // directory, where no file can exist. Other errors are returned and leave the stamp as it was.
  if (status == QD_ENOENT || status == QD_ENOTDIR) {
    QD_InifileStampMissing(stamp);
    return 0;
  }
  if (status != 0) return status;
  StampFill(stamp, st);
  return 0;
}

bool qd_inifile_internal::AppendListEntry(char* buffer, uint32_t size, uint32_t* pos,
                                          const char* a, size_t la, const char* b, size_t lb,
                                          const char* c, size_t lc) {
  // Two more bytes: one NUL for the entry and one that closes the list. In a buffer of 10, "key"
  // "=" "v" needs 7 and moves the position to 6; "ab" then needs 4 and just fits, moving it to 9;
  // after that nothing more fits.
  size_t need = la + lb + lc + 2;
  // The position is compared first because size - *pos would wrap if it were beyond the end. A
  // refused entry changes nothing, so the list built so far stays closed.
  if (*pos > size || need > size - *pos) return false;
  char* p = buffer + *pos;
  memcpy(p, a, la);
  memcpy(p + la, b, lb);
  memcpy(p + la + lb, c, lc);
  *pos += static_cast<uint32_t>(la + lb + lc);
  // The position ends on the closing NUL, not after it, so the next entry overwrites that NUL and
  // the list stays in one piece.
  buffer[(*pos)++] = '\0';
  buffer[*pos] = '\0';
  return true;
}
