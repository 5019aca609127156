// qd_inifile_lexer: line records from ini text, parsed in one fixed buffer.
#include "qd_inifile_lexer.h"
#include "qd_mem.h"

#include <string.h>

namespace {

constexpr uint32_t kData = QD_INIFILE_LEX_DATA;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\x1a'; }
bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }

QD_INIFILE_SPAN EmptySpan(QD_INIFILE_LEXER* lx) { return {0, lx->buffer + kData}; }

QD_INIFILE_SPAN MakeSpan(QD_INIFILE_LEXER* lx, uint32_t begin, uint32_t end) {
  return {end - begin, lx->buffer + begin};
}

// Copies a name that an earlier line defined to buffer[*front] (its bytes and the byte after
// them) and re-points it there.
void KeepName(QD_INIFILE_LEXER* lx, QD_INIFILE_SPAN* span, uint32_t* front) {
  if (span->length == 0) {
    *span = EmptySpan(lx);
    return;
  }
  char* target = lx->buffer + *front;
  memmove(target, span->ptr, span->length + 1);
  span->ptr = target;
  *front += span->length + 1;
}

// Makes room for more input: keeps the header names, moves the unfinished current line behind
// them and asks the reader for the free space. Positions inside the line stay valid relative
// to lineStart.
QD_STATUS Refill(QD_INIFILE_LEXER* lx) {
  if (lx->stop) return QD_ENODATA;
  uint32_t front = 0;
  // The header name always precedes the brace name in the buffer (a brace header follows the
  // header it subdivides), so copying them in this order never overwrites a source.
  KeepName(lx, &lx->record.header, &front);
  KeepName(lx, &lx->record.brace, &front);
  uint32_t lineLength = lx->end - lx->lineStart;
  if (lineLength > 0) memmove(lx->buffer + front, lx->buffer + lx->lineStart, lineLength);
  lx->pos = front + (lx->pos - lx->lineStart);
  lx->lineStart = front;
  lx->end = front + lineLength;
  lx->buffer[lx->end] = '\0';
  if (lx->end >= kData) return QD_EILSEQ;  // the line does not fit
  if (!lx->endOfInput) {
    uint32_t room = kData - lx->end;
    uint32_t count = 0;
    QD_STATUS status = lx->reader->read(lx->reader, &count, lx->buffer + lx->end, room);
    if (status == QD_FINISHED) {
      lx->endOfInput = 1;
    } else if (status != 0) {
      return status;
    }
    if (count > room) count = room;
    // A reader that stops short without saying so has reached the end all the same.
    if (count < room) lx->endOfInput = 1;
    lx->end += count;
    lx->buffer[lx->end] = '\0';
  }
  return 0;
}

// Finds the end of the line that starts at lineStart, refilling as needed. On success
// *contentEnd is the offset of its line end and *term the line end's length (0 for a last line
// without one). *none is set when no line is left.
QD_STATUS FindLine(QD_INIFILE_LEXER* lx, uint32_t* contentEnd, uint32_t* term, bool* none) {
  *none = false;
  if (lx->nulSeen) {
    *none = true;
    return 0;
  }
  uint32_t scanned = lx->pos - lx->lineStart;  // bytes of the line already looked at
  for (;;) {
    uint32_t i = lx->lineStart + scanned;
    while (i < lx->end) {
      char c = lx->buffer[i];
      if (c == '\n' || c == '\0') break;
      if (c == '\r') break;
      ++i;
    }
    if (i < lx->end) {
      char c = lx->buffer[i];
      if (c == '\0') {
        // A NUL byte ends the input: what follows it is never parsed.
        lx->nulSeen = 1;
        if (i == lx->lineStart) {
          *none = true;
          return 0;
        }
        *contentEnd = i;
        *term = 0;
        return 0;
      }
      if (c == '\n') {
        *contentEnd = i;
        *term = 1;
        return 0;
      }
      // CR: a following LF belongs to the same line end.
      if (i + 1 < lx->end) {
        *contentEnd = i;
        *term = lx->buffer[i + 1] == '\n' ? 2 : 1;
        return 0;
      }
      if (lx->end < kData || lx->endOfInput) {
        *contentEnd = i;
        *term = 1;
        return 0;
      }
      scanned = i - lx->lineStart;  // look at the CR again after the refill
    } else {
      if (lx->end < kData || lx->endOfInput) {
        if (i == lx->lineStart) {
          *none = true;
          return 0;
        }
        *contentEnd = i;
        *term = 0;
        return 0;
      }
      scanned = i - lx->lineStart;
    }
    lx->pos = lx->lineStart + scanned;
    QD_STATUS status = Refill(lx);
    if (status == QD_ENODATA) {  // stopped: the unfinished line is not delivered
      *none = true;
      return 0;
    }
    if (status != 0) return status;
  }
}

// Fills the record for the line [begin, contentEnd).
void ScanLine(QD_INIFILE_LEXER* lx, uint32_t begin, uint32_t contentEnd, uint32_t flags) {
  QD_INIFILE_LINE* rec = &lx->record;
  const char* buf = lx->buffer;
  rec->line = MakeSpan(lx, begin, contentEnd);
  uint32_t p = begin;
  while (p < contentEnd && IsBlank(buf[p])) ++p;
  if (p == contentEnd || buf[p] == ';') {
    rec->kind = QD_INIFILE_LINE_OTHER;
    return;
  }
  char open = buf[p];
  if (open == '[' || (open == '{' && (flags & QD_INIFILE_BRACES))) {
    rec->kind = QD_INIFILE_LINE_HEADER;
    char close = open == '[' ? ']' : '}';
    uint32_t last = contentEnd;
    for (uint32_t i = contentEnd; i > p + 1; --i) {
      if (buf[i - 1] == close) {
        last = i - 1;
        break;
      }
    }
    // No closing bracket, or nothing between the brackets: the previous names stay.
    if (last == contentEnd || last == p + 1) return;
    if (open == '[') {
      rec->header = MakeSpan(lx, p + 1, last);
      rec->brace = EmptySpan(lx);
    } else {
      rec->brace = MakeSpan(lx, p + 1, last);
    }
    return;
  }
  rec->kind = QD_INIFILE_LINE_KEY;
  const char* eq = static_cast<const char*>(memchr(buf + p, '=', contentEnd - p));
  if (eq == nullptr) {
    rec->key = EmptySpan(lx);
    rec->value = EmptySpan(lx);
    return;
  }
  uint32_t eqPos = static_cast<uint32_t>(eq - buf);
  uint32_t keyEnd = eqPos;
  while (keyEnd > p && IsSpaceTab(buf[keyEnd - 1])) --keyEnd;
  rec->key = MakeSpan(lx, p, keyEnd);
  uint32_t vBegin = eqPos + 1;
  while (vBegin < contentEnd && IsSpaceTab(buf[vBegin])) ++vBegin;
  uint32_t vEnd = contentEnd;
  while (vEnd > vBegin && IsSpaceTab(buf[vEnd - 1])) --vEnd;
  if (!(flags & QD_INIFILE_KEEP_QUOTES) && vEnd - vBegin >= 2) {
    char q = buf[vBegin];
    if ((q == '"' || q == '\'') && buf[vEnd - 1] == q) {
      ++vBegin;
      --vEnd;
    }
  }
  rec->value = MakeSpan(lx, vBegin, vEnd);
}

void SetLineEnd(QD_INIFILE_LEXER* lx, uint32_t contentEnd, uint32_t term) {
  if (term == 0) return;
  ++lx->lines;
  if (lx->lineEndKnown) return;
  lx->lineEndKnown = 1;
  if (term == 2) {
    lx->record.lineEnd = "\r\n";
    lx->record.lineEndLength = 2;
  } else {
    lx->record.lineEnd = lx->buffer[contentEnd] == '\n' ? "\n" : "\r";
    lx->record.lineEndLength = 1;
  }
}

QD_STATUS ReadFileObject(QD_INIFILE_READER* reader, uint32_t* count, char* buffer, uint32_t size) {
  auto* r = reinterpret_cast<QD_INIFILE_FILE_READER*>(reader);
  *count = 0;
  uint32_t total = 0;
  while (total < size) {
    uint32_t got = 0;
    QD_STATUS status = QD_FileObjRead(r->file, &got, buffer + total, size - total);
    if (status != 0) {
      *count = total;
      return status;
    }
    if (got == 0) {
      *count = total;
      return QD_FINISHED;
    }
    total += got;
  }
  *count = total;
  return 0;
}

QD_STATUS ReadMem(QD_INIFILE_READER* reader, uint32_t* count, char* buffer, uint32_t size) {
  auto* r = reinterpret_cast<QD_INIFILE_MEM_READER*>(reader);
  size_t left = r->length - r->offset;
  size_t n = left < size ? left : size;
  if (n > 0) memcpy(buffer, r->data + r->offset, n);
  r->offset += n;
  *count = static_cast<uint32_t>(n);
  return r->offset == r->length ? QD_FINISHED : 0;
}

QD_STATUS ReadNothing(QD_INIFILE_READER*, uint32_t* count, char*, uint32_t) {
  *count = 0;
  return QD_FINISHED;
}

}  // namespace

extern "C" {

void QD_InifileFileReaderInit(QD_INIFILE_FILE_READER* reader, QD_FILE* file) {
  reader->base.read = ReadFileObject;
  reader->file = file;
}

void QD_InifileMemReaderInit(QD_INIFILE_MEM_READER* reader, const void* data, size_t length) {
  reader->base.read = ReadMem;
  reader->data = static_cast<const char*>(data);
  reader->length = data != nullptr ? length : 0;
  reader->offset = 0;
}

void QD_InifileEmptyReaderInit(QD_INIFILE_READER* reader) { reader->read = ReadNothing; }

int QD_InifileSpanInLine(const QD_INIFILE_LINE* line, const QD_INIFILE_SPAN* span) {
  if (line == nullptr || span == nullptr || span->ptr == nullptr || line->line.ptr == nullptr) {
    return 0;
  }
  const char* begin = line->line.ptr;
  const char* end = begin + line->line.length;
  if (span->ptr < begin || span->ptr >= end) return 0;
  return span->ptr + span->length <= end ? 1 : 0;
}

QD_STATUS QD_IniLexRun(QD_INIFILE_READER* reader, QD_INIFILE_LINE_FN callback, void* user,
                       const char* filename, uint32_t flags) {
  if (reader == nullptr || reader->read == nullptr || callback == nullptr) return QD_EINVAL;
  QD_INIFILE_LEXER lx;
  // Files read through here can hold key material: nothing of them stays on the stack.
  struct WipeOnExit {
    QD_INIFILE_LEXER* lexer;
    ~WipeOnExit() { QD_MemWipe(lexer->buffer, sizeof lexer->buffer); }
  } wipe{&lx};
  memset(lx.buffer + kData, 0, 1);
  memset(lx.buffer + kData + 1, 0xA5, QD_INIFILE_LEX_BUFFER - kData - 1);
  lx.pos = lx.end = lx.lineStart = kData;  // the first look triggers a refill
  lx.lines = 0;
  lx.reader = reader;
  lx.lineEndKnown = 0;
  lx.endOfInput = 0;
  lx.stop = 0;
  lx.nulSeen = 0;
  QD_INIFILE_LINE* rec = &lx.record;
  rec->filename = filename;
  rec->header = rec->brace = rec->key = rec->value = rec->line = EmptySpan(&lx);
  rec->lineEnd = "\r\n";
  rec->lineEndLength = 2;
  rec->kind = -1;

  for (;;) {
    uint32_t contentEnd = 0;
    uint32_t term = 0;
    bool none = false;
    QD_STATUS status = FindLine(&lx, &contentEnd, &term, &none);
    if (status != 0) return status;
    if (none) break;
    uint32_t begin = lx.lineStart;
    ScanLine(&lx, begin, contentEnd, flags);
    SetLineEnd(&lx, contentEnd, term);
    lx.pos = lx.lineStart = contentEnd + term;

    bool deliver = rec->kind != QD_INIFILE_LINE_OTHER || (flags & QD_INIFILE_ALL_LINES);
    if (deliver) {
      if (rec->kind == QD_INIFILE_LINE_OTHER) {
        uint32_t headerLength = rec->header.length;
        uint32_t braceLength = rec->brace.length;
        rec->header.length = 0;
        rec->brace.length = 0;
        status = callback(rec, user);
        rec->header.length = headerLength;
        rec->brace.length = braceLength;
      } else {
        status = callback(rec, user);
      }
    } else {
      status = 0;
    }
    if (rec->kind == QD_INIFILE_LINE_KEY) rec->key = rec->value = EmptySpan(&lx);

    if (status == 0 || status == QD_ENODATA || status == QD_EILSEQ) continue;
    if (status == QD_FINISHED) {
      if (flags & QD_INIFILE_IGNORE_STOP) continue;
      lx.stop = 1;
      if (flags & QD_INIFILE_DRAIN_ON_STOP) continue;
      break;
    }
    return status;
  }

  rec->header = rec->brace = rec->key = rec->value = rec->line = EmptySpan(&lx);
  rec->kind = QD_INIFILE_LINE_END;
  return callback(rec, user);
}

}  // extern "C"
