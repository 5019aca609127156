// qd_inifile: the ini file interface of every program on the runtime. Every call takes the file
// path; values are read with a default, lists come as double-NUL lists, writes answer non-zero
// on success. The calls go through the current back end's table of operations: the process-wide
// cache of qd_inifile_radixtree.h (the default), which keeps files parsed, or the uncached back
// end of qd_inifile_nocache.h, which reads the file at every call; both write changes back by
// rewriting the whole file through a temporary file moved over it in one step.
//
// Syntax as read: lines end in CR LF, LF or CR; a line whose first non-blank character (space,
// tab, 0x1A) is ';' is a comment ('#' is not); "[name]" starts a section, the name running to
// the last ']' of the line; "key = value" with blanks around key and value dropped, a ';' in a
// value belonging to it and one pair of enclosing quotes ("" or '') removed. Key lines before
// the first header belong to the unnamed section (empty name). Names and keys compare without
// regard to the case of A-Z; the first header of a name and the first line of a key win, later
// ones are ignored (and dropped at the next rewrite). A missing file reads as empty; writing
// creates it (its directory must exist).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qd_datetime.h"
#include "qd_file.h"
#include "qd_inifile_lexer.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_INIFILE_CATEGORY "qdpr/inifile"

// ---- Reads ---------------------------------------------------------------------------------
// All return a count of characters. A null path or default counts as the empty text.

// Copies the value (at most size-1 characters, always terminated) and returns its length
// (size-1 when it was cut). A missing file, section or key, a removed one, or a cache failure
// copies the default the same way. A null section lists the section names, a null key the keys
// of the section (as the list readers below). Size 0: 0, nothing written.
uint32_t QD_InifileGetString(const char* section, const char* key, const char* dflt, char* buffer,
                             uint32_t size, const char* path);
// The same with a lookup mode that the cached back end ignores (exact lookup).
uint32_t QD_InifileGetAproxString(const char* section, const char* mode, const char* key,
                                  const char* dflt, char* buffer, uint32_t size, const char* path);
// The value as a signed 32-bit decimal number (optional sign, the whole text); the default when
// it is absent, empty, longer than 19 characters, not wholly a number or out of range.
int32_t QD_InifileGetInt(const char* section, const char* key, int32_t dflt, const char* path);
int32_t QD_InifileGetAproxInt(const char* section, const char* mode, const char* key, int32_t dflt,
                              const char* path);
// QD_InifileGetString on the unnamed section.
uint32_t QD_InifileReadParamString(const char* key, const char* dflt, char* buffer, uint32_t size,
                                   const char* path);

// Double-NUL lists (each entry terminated, one more NUL at the end), names and keys as written in
// the file, in ascending order of their lower-cased bytes. Size 1 gets one NUL, size 0 nothing:
// both answer 0. A list that fits answers its length without the final NUL (0 for an empty
// list, which holds two NULs); one that does not fit holds the entries that fitted, double-NUL
// terminated, and answers size-2. A missing file or section answers 0 with an empty list.
// Every key of the section as "key=value" entries.
uint32_t QD_InifileGetSection(const char* section, char* buffer, uint32_t size, const char* path);
// The section names (neither the unnamed section nor removed ones).
uint32_t QD_InifileGetSectionNames(char* buffer, uint32_t size, const char* path);
// The keys of the section.
uint32_t QD_InifileGetKeys(const char* section, char* buffer, uint32_t size, const char* path);

// The list-reader helpers of every back end: sets the buffer to two NULs and answers 1 when size
// is 2 or more (one NUL and 0 for size 1, 0 for size 0); then turns a back end's list status into
// the count above (outLength-1 on success, size-2 for 34, else 0).
int32_t QD_InifileListInit(char* buffer, uint32_t size);
uint32_t QD_InifileListCount(QD_STATUS status, uint32_t outLength, uint32_t size);

// ---- Writes --------------------------------------------------------------------------------
// All answer non-zero on success and 0 on failure. In write-through mode (the default) the file
// is rewritten before the call returns; in deferred mode only the cache changes until a flush,
// a clear or a reload. A change that could not be written stays in the cache. Section names,
// keys and values that could not be read back as written (a line end in any of them; a key
// with '=', beginning with a blank, '[' or ';', or ending with a blank) are refused.

// Sets the value; a null value removes the key, a null key removes the section; a null section
// fails.
int32_t QD_InifileWriteString(const char* section, const char* key, const char* value,
                              const char* path);
// Writes the number in decimal.
int32_t QD_InifileWriteInt(const char* section, const char* key, int32_t value, const char* path);
int32_t QD_InifileRemoveKey(const char* section, const char* key, const char* path);
int32_t QD_InifileRemoveSection(const char* section, const char* path);
// Writes (a null value removes) a key of the unnamed section.
int32_t QD_InifileWriteParamString(const char* key, const char* value, const char* path);

// 0 when the section, key and value (each may be null) would read back as written, else 22
// (traced, without the texts).
QD_STATUS QD_InifileCheckWrite(const char* section, const char* key, const char* value);

// ---- Control -------------------------------------------------------------------------------

#define QD_INIFILE_OPT_WRITEMODE 1   // value 1 write-through, 2 deferred
#define QD_INIFILE_OPT_STAMPCHECK 2  // value 1 off, 2 on (3 identity on, 4 off: back end only)
#define QD_INIFILE_OPT_BACKEND 0x7FFF  // value 1 uncached, 2 cached; empty path only
#define QD_INIFILE_OPT_PREFIX 0x40000000  // option bit: the path is a prefix of file paths
#define QD_INIFILE_WRITETHROUGH 1
#define QD_INIFILE_DEFERRED 2
#define QD_INIFILE_CHECK_OFF 1
#define QD_INIFILE_CHECK_ON 2
#define QD_INIFILE_IDENTITY_ON 3
#define QD_INIFILE_IDENTITY_OFF 4
#define QD_INIFILE_OPTION_DROP 255  // back to the defaults (a record at the defaults is dropped)

// Options per path. A record applies to one file, or (an empty or null path, or the option bit
// QD_INIFILE_OPT_PREFIX) to every file whose lower-cased path begins with it; a file takes the
// record with the longest such key, else the defaults: checking on with identity, write-through.
// Option QD_INIFILE_OPT_BACKEND chooses the back end (empty path only). Options 1 and 2 take
// the values 1, 2 and 255 here. 22 for anything else (nothing changes).
QD_STATUS QD_InifileConfigurePath(const char* path, int32_t option, int32_t value);
// QD_InifileConfigurePath with the empty path (the setting of every file without a record).
QD_STATUS QD_InifileConfigure(int32_t option, int32_t value);
// *value (-1 first): for QD_INIFILE_OPT_BACKEND the current back end's identifier, else the
// back end's answer for the path (option 1: 2 deferred, else 1; option 2: 2 checking, else 1).
QD_STATUS QD_InifileGetOption(int32_t* value, const char* path, int32_t option);
// Type 0 or 1 writes the file's pending changes back, type 2 drops them with the cached
// content (deferred files only); another type 22.
QD_STATUS QD_InifileFlushEx(const char* path, int32_t type);
// Writes back every cached file with pending changes and drops what is cached.
QD_STATUS QD_InifileClear(void);
// Writes the pending changes of the file back; 0 when there are none or it is not cached.
QD_STATUS QD_InifileCacheFlush(const char* path);
// Runs the lexer over the file with the flags, calling callback(record, user) per record,
// bypassing the cache. The lexer's status, or the open failure (2 for a missing file).
QD_STATUS QD_InifileParse(QD_INIFILE_LINE_FN callback, void* user, const char* path,
                          uint32_t flags);
// 1 when the path exists, else 0.
int32_t QD_InifileExists(const char* path);

// ---- File stamps ---------------------------------------------------------------------------

#define QD_INIFILE_STAMP_NONE 0     // never loaded (or discarded)
#define QD_INIFILE_STAMP_LOADING 1  // a loader runs
#define QD_INIFILE_STAMP_VALID 2

// The identity of a file's content as last seen (48 bytes). Times are UTC.
typedef struct QD_INIFILE_STAMP {
  QD_DATETIME created;
  QD_DATETIME modified;
  uint64_t identity;
  int64_t size;  // -1 for a missing file
  int32_t state;
  int32_t identityPresent;  // 1 when identity was taken
} QD_INIFILE_STAMP;

// The stamp of a missing file: zeros, size -1, state 2.
void QD_InifileStampMissing(QD_INIFILE_STAMP* stamp);
// 1 when size and both times (weekday aside) are equal, and so are the identities unless either
// stamp has none.
int32_t QD_InifileStampEqual(const QD_INIFILE_STAMP* a, const QD_INIFILE_STAMP* b);
// The stamp of a path (the missing-file stamp when it does not exist) or of an open file.
QD_STATUS QD_InifileStampOfPath(QD_INIFILE_STAMP* stamp, const char* path);
QD_STATUS QD_InifileStampOfFile(QD_INIFILE_STAMP* stamp, QD_FILE* file);

// ---- Writer style --------------------------------------------------------------------------

#define QD_INIFILE_TOKEN_INLINE 16

// A growable text: held inline up to 15 characters, else on the heap (rounded up to 8 bytes).
typedef struct QD_INIFILE_TOKEN {
  char* heap;  // null while the inline buffer holds the text
  uint32_t length;
  uint32_t capacity;  // bytes of the heap block
  char inlineText[QD_INIFILE_TOKEN_INLINE];
} QD_INIFILE_TOKEN;

// The layout tokens with which lines are written, learned from the lines read before them.
// Defaults: "[", "]", two spaces, "=", empty, "\r\n", '"'. The record must not be copied.
typedef struct QD_INIFILE_STYLE {
  QD_FILE* output;  // null during a read-only load: every write then does nothing
  QD_INIFILE_TOKEN headerPrefix;
  QD_INIFILE_TOKEN headerSuffix;
  QD_INIFILE_TOKEN keyIndent;
  QD_INIFILE_TOKEN separator;
  QD_INIFILE_TOKEN valueTrailer;
  QD_INIFILE_TOKEN lineEnd;
  char quote;
} QD_INIFILE_STYLE;

// Sets the defaults, bound to the output file (or none).
void QD_InifileStyleInit(QD_INIFILE_STYLE* style, QD_FILE* output);
// Releases heap tokens.
void QD_InifileStyleFree(QD_INIFILE_STYLE* style);
// The text of a token (always terminated).
const char* QD_InifileTokenText(const QD_INIFILE_TOKEN* token);
// Adopts the record's line end.
QD_STATUS QD_InifileStyleLineEnd(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line);
// Adopts the header layout of a header record whose name lies in its line (else nothing):
// prefix = line start to name, suffix = name end to line end.
QD_STATUS QD_InifileStyleHeader(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line);
// Adopts the key layout of a key record with '=' (else nothing): indent, separator (key end to
// value start), trailer (value end to line end), and the quote character of a quoted value.
// Expects a record of a lexer run with QD_INIFILE_KEEP_QUOTES.
QD_STATUS QD_InifileStyleKey(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line);
// prefix, name, suffix, line end.
QD_STATUS QD_InifileStyleWriteHeader(QD_INIFILE_STYLE* style, const char* name, size_t length);
// indent, key, separator, value, trailer, line end; the value is enclosed in the quote character
// when it begins or ends with a space or tab, or has two or more characters and begins and ends
// with the same quote character.
QD_STATUS QD_InifileStyleWriteKey(QD_INIFILE_STYLE* style, const char* key, size_t keyLength,
                                  const char* value, size_t valueLength);
// The record's line as read, then the style's line end.
QD_STATUS QD_InifileStyleWriteLine(QD_INIFILE_STYLE* style, const QD_INIFILE_LINE* line);
// Empties the output's buffer.
QD_STATUS QD_InifileStyleFlush(QD_INIFILE_STYLE* style);

// ---- Load and rewrite (the services of the back ends) -------------------------------------

// Called once per line record with the writer style of the load.
typedef QD_STATUS (*QD_INIFILE_EDIT_FN)(const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style,
                                        void* user);

// Parses the file (flags QD_INIFILE_ALL_LINES | QD_INIFILE_KEEP_QUOTES) calling the callback
// with a style bound to output. A missing file gives only the end record and the missing-file
// stamp. On a read-only load (null output) *stamp receives the stamp of the file read. The
// first failure of open, parse and close.
QD_STATUS QD_InifileLoad(QD_INIFILE_STAMP* stamp, const char* path, QD_INIFILE_EDIT_FN callback,
                         void* user, QD_FILE* output);
// Loads the file with a new "ini" + 6 random characters + ".tmp" file beside it as output,
// flushes that file to disk and moves it over the target; *stamp receives the new file's stamp.
// On failure the new file is deleted and the target stays as it was.
QD_STATUS QD_InifileRewrite(QD_INIFILE_STAMP* stamp, const char* path,
                            QD_INIFILE_EDIT_FN callback, void* user);
// QD_InifileRewrite when changed is non-zero, else a read-only QD_InifileLoad.
QD_STATUS QD_InifileEdit(QD_INIFILE_STAMP* stamp, const char* path, int32_t changed,
                         QD_INIFILE_EDIT_FN callback, void* user);

// ---- Back ends -----------------------------------------------------------------------------

// The operations every public call goes through. List slots answer as the cache's list readers
// (out length = bytes of the list with its final NUL; 34 when it was cut); the value slot 0 with
// out length = value length + 1, 34 cut to size-1, 2 absent.
typedef struct QD_INIFILE_BACKEND {
  QD_STATUS (*getSections)(const char* path, char* buffer, uint32_t* outLength, uint32_t size);
  QD_STATUS (*getKeys)(const char* path, const char* section, char* buffer, uint32_t* outLength,
                       uint32_t size);
  QD_STATUS (*getKeyValues)(const char* path, const char* section, char* buffer,
                            uint32_t* outLength, uint32_t size);
  QD_STATUS (*getValue)(const char* path, const char* section, const char* mode, const char* key,
                        char* buffer, uint32_t* outLength, uint32_t size);
  // Null key removes the section, null value the key. The subsection is always empty.
  QD_STATUS (*write)(const char* path, const char* section, const char* subsection,
                     const char* key, const char* value);
  QD_STATUS (*clear)(void);
  QD_STATUS (*flush)(const char* path, int32_t type);
  QD_STATUS (*configure)(const char* path, int32_t option, int32_t value);
  QD_STATUS (*getOption)(int32_t* value, const char* path, int32_t option);
  int32_t id;  // 2 cached, 1 uncached
} QD_INIFILE_BACKEND;

#define QD_INIFILE_BACKEND_UNCACHED 1
#define QD_INIFILE_BACKEND_CACHED 2

// The back end in use (the cached one unless QD_INIFILE_OPT_BACKEND chose the other).
const QD_INIFILE_BACKEND* QD_InifileBackendCurrent(void);

#ifdef __cplusplus
}
#endif
