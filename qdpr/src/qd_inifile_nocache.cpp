// qd_inifile_nocache: the uncached ini back end over the ini parser and editor.
#include "qd_inifile_nocache.h"

#include <string.h>

#include "qd_inifile_internal.h"
#include "qd_string.h"

namespace {

// The wanted names as counted texts, and what the walk over the file found.
struct Request {
  // Never null once MakeRequest has run. The empty name stands for the lines before the first
  // header.
  const char* section;
  size_t sectionLength;
  const char* key;  // null: the section (write: section removal)
  size_t keyLength;
  const char* value;  // null: key removal
  size_t valueLength;
  char* buffer;
  uint32_t size;
  // For a value, the characters copied; for a list, the offset where the next entry starts. The
  // terminating NUL sits at this offset in both cases, so callers report fill + 1.
  uint32_t fill;
  bool found;
  // Used by the write walk only. Reads compare the header name that comes with each line instead.
  bool inSection;
  // The wanted key has been written, so later lines with the same key are dropped rather than
  // written again.
  bool done;
  bool cut;
  bool sawEmptyKey;  // a line without '=' in the wanted section (the key listing ends after it)
};

// Borrows the three texts, which must outlive the walk. Whatever is not set here stays zero or
// false: reads still have to set buffer and size, and a write sets inSection.
Request MakeRequest(const char* section, const char* key, const char* value) {
  Request r;
  memset(&r, 0, sizeof r);
  r.section = section != nullptr ? section : "";
  r.sectionLength = strlen(r.section);
  r.key = key;
  r.keyLength = key != nullptr ? strlen(key) : 0;
  r.value = value;
  r.valueLength = value != nullptr ? strlen(value) : 0;
  return r;
}

// Comparing lengths first keeps a prefix from matching: "Port" equals "PORT" but not "Ports". Two
// empty names match without looking at the pointer.
bool SpanIs(const QD_INIFILE_SPAN& span, const char* text, size_t length) {
  return span.length == length && (length == 0 || QD_MemICmp(span.ptr, text, length) == 0);
}

bool InWantedSection(const QD_INIFILE_LINE* line, const Request* r) {
  return SpanIs(line->header, r->section, r->sectionLength);
}

// Tells "=x", whose empty key lies inside the line, from a line without '=', whose key span points
// elsewhere. The length is 0 in both cases.
bool HasKey(const QD_INIFILE_LINE* line) { return QD_InifileSpanInLine(line, &line->key) != 0; }

// ---- Reads -----------------------------------------------------------------------------------

QD_STATUS ValueLine(const QD_INIFILE_LINE* line, void* user) {
  auto* r = static_cast<Request*>(user);
  // The end record has another kind, so it returns 0 here. A wanted key of "" also matches a line
  // without '=' and then yields an empty value.
  if (line->kind != QD_INIFILE_LINE_KEY || !InWantedSection(line, r) ||
      !SpanIs(line->key, r->key, r->keyLength)) {
    return 0;
  }
  uint32_t length = line->value.length;
  // The caller has refused size 0, so size - 1 cannot wrap. With size 4 and the value "hello",
  // "hel" and a NUL are stored, fill is 3 and the caller reports length 4 with QD_ERANGE.
  if (length > r->size - 1) {
    length = r->size - 1;
    r->cut = true;
  }
  memcpy(r->buffer, line->value.ptr, length);
  r->buffer[length] = '\0';
  r->fill = length;
  r->found = true;
  return QD_FINISHED;  // the first line of the key is its value
}

bool Append(Request* r, const char* a, size_t la, const char* b, size_t lb, const char* c,
            size_t lc) {
  return qd_inifile_internal::AppendListEntry(r->buffer, r->size, &r->fill, a, la, b, lb, c, lc);
}

enum class ListKind { kSections, kKeys, kPairs };

struct ListRequest {
  Request request;
  ListKind kind;
};

QD_STATUS ListLine(const QD_INIFILE_LINE* line, void* user) {
  auto* l = static_cast<ListRequest*>(user);
  Request* r = &l->request;
  if (l->kind == ListKind::kSections) {
    // A malformed header still carries the previous section's name. Without the span test that
    // section would be listed a second time.
    if (line->kind != QD_INIFILE_LINE_HEADER || !QD_InifileSpanInLine(line, &line->header)) {
      return 0;
    }
    if (!Append(r, line->header.ptr, line->header.length, "", 0, "", 0)) r->cut = true;
    // Stops at the first entry that does not fit, so a shorter one further on cannot slip in
    // behind the gap.
    return r->cut ? QD_FINISHED : 0;
  }
  if (line->kind != QD_INIFILE_LINE_KEY) return 0;
  if (!InWantedSection(line, r)) {
    // After an empty key the listing ends at the first key line outside the section, so a later
    // repetition of the section is not reached.
    return r->sawEmptyKey ? QD_FINISHED : 0;
  }
  // Tests the length, so "=x" is skipped like a line without '='. In a key list an empty entry
  // would read as the end of the list.
  if (line->key.length == 0) {
    r->sawEmptyKey = true;
    return 0;
  }
  bool fits = l->kind == ListKind::kKeys
                  ? Append(r, line->key.ptr, line->key.length, "", 0, "", 0)
                  : Append(r, line->key.ptr, line->key.length, "=", 1, line->value.ptr,
                           line->value.length);
  if (!fits) r->cut = true;
  return r->cut ? QD_FINISHED : 0;
}

QD_STATUS GetList(ListKind kind, const char* path, const char* section, char* buffer,
                  uint32_t* outLength, uint32_t size) {
  qd_inifile_internal::TraceFrame frame("QD_InifileCacheGetList", __FILE__, __LINE__);
  if (outLength != nullptr) *outLength = 0;
  if (path == nullptr || buffer == nullptr || outLength == nullptr ||
      (kind != ListKind::kSections && section == nullptr)) {
    return QD_EINVAL;
  }
  if (size < 2) return QD_ENOSPC;
  // The empty list is in place before the parse. A section that is absent therefore gives status 0
  // and length 1, not QD_ENOENT as a value read does.
  buffer[0] = buffer[1] = '\0';
  ListRequest l{MakeRequest(section, nullptr, nullptr), kind};
  l.request.buffer = buffer;
  l.request.size = size;
  QD_STATUS status = QD_InifileParse(ListLine, &l, path, 0);
  if (status != 0) return status;
  *outLength = l.request.fill + 1;
  // The length is set for a cut list too. For the sections "a" and "bc" fill ends at 5 and the
  // length is 6: two bytes, three bytes and the final NUL.
  return l.request.cut ? QD_ERANGE : 0;
}

// ---- Write -----------------------------------------------------------------------------------

QD_STATUS WriteWantedKey(Request* r, QD_INIFILE_STYLE* style) {
  r->done = true;
  return QD_InifileStyleWriteKey(style, r->key, r->keyLength, r->value, r->valueLength);
}

QD_STATUS EditHeader(Request* r, const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style) {
  // Returns before inSection is touched, so the lines below still count as part of the section
  // before it.
  if (!QD_InifileSpanInLine(line, &line->header)) {
    return QD_InifileStyleWriteLine(style, line);  // names no section: kept as it is
  }
  QD_STATUS status = QD_InifileStyleHeader(style, line);
  if (status != 0) return status;
  // The end of the wanted section: a key it lacked goes there.
  if (r->inSection && !r->done && r->key != nullptr && r->value != nullptr) {
    // Must go out before the new header line, or the key would land in the next section.
    status = WriteWantedKey(r, style);
    if (status != 0) return status;
  }
  // Updated only now because the test above needs to know which section has just ended.
  r->inSection = InWantedSection(line, r);
  if (r->inSection && (r->key == nullptr || r->done)) return 0;
  return QD_InifileStyleWriteLine(style, line);
}

QD_STATUS EditKey(Request* r, const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style) {
  QD_STATUS status = QD_InifileStyleKey(style, line);
  if (status != 0) return status;
  if (!r->inSection) return QD_InifileStyleWriteLine(style, line);
  if (r->key == nullptr) return 0;  // the section is removed with its lines
  // Without HasKey, a wanted key of "" would also match lines that have no '='.
  if (!HasKey(line) || !SpanIs(line->key, r->key, r->keyLength)) {
    return QD_InifileStyleWriteLine(style, line);
  }
  // Setting k to 9 over "k=1" and "k=2" turns the first line into k=9 and drops the second. For a
  // removal every matching line is dropped.
  if (r->value == nullptr || r->done) return 0;  // removed, or a repeated line of the key
  return WriteWantedKey(r, style);                 // in the layout of the line it replaces
}

QD_STATUS EditEnd(Request* r, QD_INIFILE_STYLE* style) {
  // Still to be written only if no line held the key and no later header closed the section. If
  // the wanted section is the last one, the key follows its lines directly; otherwise a new header
  // comes first.
  if (r->key != nullptr && r->value != nullptr && !r->done) {
    if (!r->inSection && r->sectionLength > 0) {
      QD_STATUS status = QD_InifileStyleWriteHeader(style, r->section, r->sectionLength);
      if (status != 0) return status;
    }
    QD_STATUS status = WriteWantedKey(r, style);
    if (status != 0) return status;
  }
  return QD_InifileStyleFlush(style);
}

QD_STATUS EditLine(const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style, void* user) {
  auto* r = static_cast<Request*>(user);
  // Comes before the dispatch, so the style knows the line end before anything is written for this
  // record, the end record included.
  QD_STATUS status = QD_InifileStyleLineEnd(style, line);
  if (status != 0) return status;
  switch (line->kind) {
    case QD_INIFILE_LINE_HEADER:
      return EditHeader(r, line, style);
    case QD_INIFILE_LINE_KEY:
      return EditKey(r, line, style);
    case QD_INIFILE_LINE_END:
      return EditEnd(r, style);
    default:
      // This holds inside a removed section as well: only its header and key lines go.
      return QD_InifileStyleWriteLine(style, line);  // comments and blank lines stay
  }
}

// ---- Table adapters --------------------------------------------------------------------------

QD_STATUS NoCacheClear(void) { return 0; }

// Each write has already reached the file when it returns, so no path or type can leave anything
// to flush.
QD_STATUS NoCacheFlush(const char*, int32_t) { return 0; }

// Nothing to set: only the requests that ask for what this back end always does succeed.
QD_STATUS NoCacheConfigure(const char* path, int32_t option, int32_t value) {
  // Only the setting for all files is accepted; a request for a particular path is refused.
  if (path != nullptr && path[0] != '\0') return QD_EINVAL;
  option &= ~QD_INIFILE_OPT_PREFIX;
  if (option == QD_INIFILE_OPT_WRITEMODE &&
      (value == QD_INIFILE_WRITETHROUGH || value == QD_INIFILE_OPTION_DROP)) {
    return 0;
  }
  if (option == QD_INIFILE_OPT_STAMPCHECK && value == QD_INIFILE_OPTION_DROP) return 0;
  return QD_EINVAL;
}

// The path is ignored because the answer is the same for each file. Options other than the write
// mode give 0 with QD_EINVAL.
QD_STATUS NoCacheGetOption(int32_t* value, const char*, int32_t option) {
  if (value == nullptr) return QD_EINVAL;
  if (option == QD_INIFILE_OPT_WRITEMODE) {
    *value = QD_INIFILE_WRITETHROUGH;
    return 0;
  }
  *value = 0;
  return QD_EINVAL;
}

}  // namespace

extern "C" {

// The entries are positional and must keep the field order of QD_INIFILE_BACKEND. The extern
// declaration in the header gives this const object external linkage, which C++ would otherwise
// not do.
const QD_INIFILE_BACKEND QD_InifileBackendUncached = {
    QD_InifileNoCacheGetSections, QD_InifileNoCacheGetKeys, QD_InifileNoCacheGetKeyValues,
    QD_InifileNoCacheGetValue,    QD_InifileNoCacheWrite,   NoCacheClear,
    NoCacheFlush,                 NoCacheConfigure,         NoCacheGetOption,
    QD_INIFILE_BACKEND_UNCACHED};

QD_STATUS QD_InifileNoCacheGetValue(const char* path, const char* section, const char* mode,
                                    const char* key, char* buffer, uint32_t* outLength,
                                    uint32_t size) {
  (void)mode;
  qd_inifile_internal::TraceFrame frame("QD_InifileCacheGetValue", __FILE__, __LINE__);
  if (outLength != nullptr) *outLength = 0;
  if (path == nullptr || section == nullptr || key == nullptr || buffer == nullptr ||
      outLength == nullptr || size == 0) {
    return QD_EINVAL;
  }
  Request r = MakeRequest(section, key, nullptr);
  r.buffer = buffer;
  r.size = size;
  QD_STATUS status = QD_InifileParse(ValueLine, &r, path, 0);
  if (status != 0) return status;
  // Nothing has been copied in this case, so the buffer is still as the caller left it.
  if (!r.found) return QD_ENOENT;
  *outLength = r.fill + 1;
  return r.cut ? QD_ERANGE : 0;
}

QD_STATUS QD_InifileNoCacheGetSections(const char* path, char* buffer, uint32_t* outLength,
                                       uint32_t size) {
  return GetList(ListKind::kSections, path, nullptr, buffer, outLength, size);
}

QD_STATUS QD_InifileNoCacheGetKeys(const char* path, const char* section, char* buffer,
                                   uint32_t* outLength, uint32_t size) {
  return GetList(ListKind::kKeys, path, section, buffer, outLength, size);
}

QD_STATUS QD_InifileNoCacheGetKeyValues(const char* path, const char* section, char* buffer,
                                        uint32_t* outLength, uint32_t size) {
  return GetList(ListKind::kPairs, path, section, buffer, outLength, size);
}

QD_STATUS QD_InifileNoCacheWrite(const char* path, const char* section, const char* subsection,
                                 const char* key, const char* value) {
  qd_inifile_internal::TraceFrame frame("QD_InifileCacheWrite", __FILE__, __LINE__);
  if (path == nullptr || section == nullptr) return QD_EINVAL;
  if (subsection != nullptr && subsection[0] != '\0') return QD_EINVAL;
  // Runs before the file is opened, so a refused text costs no disk work.
  QD_STATUS status = QD_InifileCheckWrite(section, key, value);
  if (status != 0) return status;
  Request r = MakeRequest(section, key, value);
  // Lines before the first header are the empty section's: its key goes there, before the
  // first header, not at the end of the file where it would read as a key of the last section.
  r.inSection = r.sectionLength == 0;
  // The 1 asks for the rewrite, where the cached back end passes its changed flag. The null takes
  // the place of the stamp that one has filled in, as nothing is remembered here.
  return QD_InifileEdit(nullptr, path, 1, EditLine, &r);
}

}  // extern "C"
