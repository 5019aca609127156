// qd_inifile_lexer: turns the text of an ini file into one line record per line and hands each
// to a callback. Input comes in pieces through a reader, so a file of any length is parsed in
// one fixed buffer on the caller's stack; the current header name is kept valid across refills,
// so every key line arrives together with the header it belongs to. Nothing is allocated and no
// state outlives one parse. Values are not interpreted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qd_file.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The lexer buffer: a data area, one NUL after it and seven sentinel bytes 0xA5.
#define QD_INIFILE_LEX_BUFFER 4096u
#define QD_INIFILE_LEX_DATA 4088u

// Bytes of the lexer buffer: (length, pointer). An empty span has length 0 and points at the end
// of the data area; a span is valid only while the callback runs.
typedef struct QD_INIFILE_SPAN {
  uint32_t length;
  const char* ptr;
} QD_INIFILE_SPAN;

// Record kinds.
#define QD_INIFILE_LINE_HEADER 0
#define QD_INIFILE_LINE_KEY 1
#define QD_INIFILE_LINE_OTHER 2  // blank line or comment
#define QD_INIFILE_LINE_END 3    // end of the input: the last record of a parse

// Parse flags.
#define QD_INIFILE_BRACES 0x01u          // lines opening with '{' are headers closed by '}'
#define QD_INIFILE_DRAIN_ON_STOP 0x02u   // after a stop, lines already buffered are delivered
#define QD_INIFILE_IGNORE_STOP 0x04u     // a callback's 301 is ignored
#define QD_INIFILE_ALL_LINES 0x08u       // deliver blank lines and comments too
#define QD_INIFILE_KEEP_QUOTES 0x10u     // do not strip enclosing quotes from values

// The record handed to the line callback.
//  header: the name of the current header in square brackets (empty before the first one);
//  brace:  the name of the current header in braces (QD_INIFILE_BRACES only);
//  key, value: of a key line, without the blanks around them (both empty for a line without
//          '='); value without one pair of enclosing quotes unless QD_INIFILE_KEEP_QUOTES;
//  line:   the whole line without its line end, leading blanks included;
//  lineEnd: the first line end of the input ("\r\n" until one is met).
// A header line without its closing bracket, or with nothing between the brackets, keeps the
// previous names: its header span then does not lie inside its line span. A key line without
// '=' has empty key and value spans that do not lie inside the line either.
typedef struct QD_INIFILE_LINE {
  const char* filename;  // as given to the parse
  QD_INIFILE_SPAN header;
  QD_INIFILE_SPAN brace;
  QD_INIFILE_SPAN key;
  QD_INIFILE_SPAN value;
  QD_INIFILE_SPAN line;
  uint32_t lineEndLength;
  const char* lineEnd;
  int32_t kind;  // QD_INIFILE_LINE_*, -1 before the first line
} QD_INIFILE_LINE;

// A reader: the first member of a record of the caller's. The function fills buffer with up to
// size bytes (all of them unless the input ends first) and reports their number in *count. It
// returns 0, 301 (QD_FINISHED) when the input has ended (the count given with it still counts),
// or another status for a read error.
typedef struct QD_INIFILE_READER QD_INIFILE_READER;
typedef QD_STATUS (*QD_INIFILE_READ_FN)(QD_INIFILE_READER* reader, uint32_t* count, char* buffer,
                                        uint32_t size);
struct QD_INIFILE_READER {
  QD_INIFILE_READ_FN read;
};

// Reads an open file object.
typedef struct QD_INIFILE_FILE_READER {
  QD_INIFILE_READER base;
  QD_FILE* file;
} QD_INIFILE_FILE_READER;

// Reads bytes held in memory (the caller keeps them alive during the parse).
typedef struct QD_INIFILE_MEM_READER {
  QD_INIFILE_READER base;
  const char* data;
  size_t length;
  size_t offset;
} QD_INIFILE_MEM_READER;

void QD_InifileFileReaderInit(QD_INIFILE_FILE_READER* reader, QD_FILE* file);
void QD_InifileMemReaderInit(QD_INIFILE_MEM_READER* reader, const void* data, size_t length);
// A reader that places nothing and ends at once (a file that does not exist).
void QD_InifileEmptyReaderInit(QD_INIFILE_READER* reader);

// The line callback. 0, 61 (QD_ENODATA) and 84 (QD_EILSEQ) go on with the next line; 301
// (QD_FINISHED) asks to stop (see the flags); any other status ends the parse with it.
typedef QD_STATUS (*QD_INIFILE_LINE_FN)(const QD_INIFILE_LINE* line, void* user);

// The state of one parse.
typedef struct QD_INIFILE_LEXER {
  char buffer[QD_INIFILE_LEX_BUFFER];
  uint32_t pos;        // read position
  uint32_t end;        // end of the valid data
  uint32_t lineStart;  // start of the current line
  uint32_t lines;      // one per line end
  QD_INIFILE_READER* reader;
  QD_INIFILE_LINE record;
  int32_t lineEndKnown;
  int32_t endOfInput;  // the reader has finished
  int32_t stop;        // a callback asked to stop: no more input is read
  int32_t nulSeen;     // a NUL byte ended the input
} QD_INIFILE_LEXER;

// Parses the whole input. Calls callback(record, user) per line record, then once with the end
// record (kind 3), whose result is the result of the parse. A reader error, a line that does not
// fit the data area (84, after the records before it), or a callback status other than those
// listed above ends the parse with that status and no end record.
QD_STATUS QD_IniLexRun(QD_INIFILE_READER* reader, QD_INIFILE_LINE_FN callback, void* user,
                       const char* filename, uint32_t flags);

// 1 when the span lies inside the record's line span and starts before its end (a header name or
// a key, even an empty one before '=', that its own line defines), else 0.
int QD_InifileSpanInLine(const QD_INIFILE_LINE* line, const QD_INIFILE_SPAN* span);

#ifdef __cplusplus
}
#endif
