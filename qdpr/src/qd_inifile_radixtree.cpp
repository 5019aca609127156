// qd_inifile_radixtree: the process-wide ini cache and the merge that writes changes back.
#include "qd_inifile_radixtree.h"

#include <string.h>

#include "qd_clock.h"
#include "qd_inifile_internal.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_radixtree.h"

namespace {

constexpr int32_t kListCount = 4;
constexpr uint8_t kUseCap = 10;

// A value of a section: key and value texts follow the record in the same allocation
// (lower-cased key, key as written, value; each terminated).
struct Value {
  Value* next;  // the section's values, for release
  Value* prev;
  uint8_t use;  // reads, capped at 10
  uint8_t changed;
  uint8_t removed;
  uint32_t keyLength;
  uint32_t valueLength;
  const char* LowerKey() const { return reinterpret_cast<const char*>(this + 1); }
  const char* Key() const { return LowerKey() + keyLength + 1; }
  char* Text() { return reinterpret_cast<char*>(this + 1) + 2 * (keyLength + 1); }
  const char* Text() const { return reinterpret_cast<const char*>(this + 1) + 2 * (keyLength + 1); }
};

// Section flags: bit 0 removed; 2 or more: has changes.
constexpr uint32_t kSectionRemoved = 1;
constexpr uint32_t kSectionChanged = 2;

// A section: lower-cased name and name as written follow the record.
struct Section {
  Section* next;  // the tree's sections, for release
  Section* prev;
  QD_RADIXTREE values;
  Value* head;
  uint32_t flags;
  uint32_t nameLength;
  const char* LowerName() const { return reinterpret_cast<const char*>(this + 1); }
  const char* Name() const { return LowerName() + nameLength + 1; }
};

struct Tree {
  QD_RADIXTREE sections;
  Section* head;
  int32_t changed;
};

// A cached file: lower-cased path (the tree key) and path as given follow the record.
struct CacheFile {
  CacheFile* next;  // LRU ring; a file on no list points at itself
  CacheFile* prev;
  Tree tree;
  QD_INIFILE_STAMP stamp;  // its state word is the load state
  QD_CLOCK lastAccess;
  int32_t lastAccessValid;
  int32_t refs;
  int32_t highestUse;
  int32_t reads;
  int32_t list;  // -1 while referenced
  uint32_t pathLength;
  const char* LowerPath() const { return reinterpret_cast<const char*>(this + 1); }
  const char* Path() const { return LowerPath() + pathLength + 1; }
};

struct Ring {
  CacheFile* newest;  // null when empty; newest->prev is the oldest
  uint32_t count;
};

// Process-wide state; all zero before the first use, which is valid for the mutex (made on its
// first lock) and the condition (made on its first wait).
struct Cache {
  QD_MUTEX mutex;
  QD_COND cond;
  QD_RADIXTREE files;
  Ring lists[kListCount];
  QD_CLOCK latest;  // the latest recorded access to any file
  QD_RADIXTREE options;  // OptionRecord by lower-cased path (a file's with its NUL)
};

Cache g;

char LowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// A text lower-cased for A-Z: on the stack when short, else on the heap.
class Lowered {
 public:
  Lowered(const char* text, size_t length) : size_(length) {
    if (length < sizeof stack_) {
      data_ = stack_;
    } else if (length < 0xFFFFFFF0u) {
      heap_ = static_cast<char*>(QD_MemMallocEx(static_cast<uint32_t>(length + 1), QD_MEM_NOWIPE, 0));
      data_ = heap_;
    }
    if (data_ == nullptr) return;
    for (size_t i = 0; i < length; ++i) data_[i] = LowerAZ(text[i]);
    data_[length] = '\0';
  }
  explicit Lowered(const char* text) : Lowered(text, strlen(text)) {}
  ~Lowered() {
    if (heap_ != nullptr) QD_MemFreeEx(heap_, QD_MEM_NOWIPE, 0);
  }
  Lowered(const Lowered&) = delete;
  Lowered& operator=(const Lowered&) = delete;
  bool ok() const { return data_ != nullptr; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char stack_[24];
  char* heap_ = nullptr;
  char* data_ = nullptr;
  size_t size_;
};

// ---- Options per path ------------------------------------------------------------------------

struct Options {
  int32_t checking;  // compare the file's status with its stamp before use
  int32_t identity;  // the status includes the file identity
  int32_t deferred;  // writes wait for a flush
};

constexpr Options kDefaultOptions = {1, 1, 0};

// A record of the options tree: its key (lower-cased path, with the NUL for a file record)
// follows it.
struct OptionRecord {
  Options options;
  uint32_t keyLength;
  const char* Key() const { return reinterpret_cast<const char*>(this + 1); }
};

void OptionKey(QD_RADIX_SPAN* out, const void* record, void*) {
  const OptionRecord* r = static_cast<const OptionRecord*>(record);
  out->ptr = r->Key();
  out->len = r->keyLength;
}

// ---- Lock ------------------------------------------------------------------------------------

class CacheLock {
 public:
  CacheLock() { QD_MutexObjLock(&g.mutex); }
  ~CacheLock() { QD_MutexObjUnlock(&g.mutex); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
};

// Disk work runs with the mutex released.
class CacheUnlock {
 public:
  CacheUnlock() { QD_MutexObjUnlock(&g.mutex); }
  ~CacheUnlock() { QD_MutexObjLock(&g.mutex); }
  CacheUnlock(const CacheUnlock&) = delete;
  CacheUnlock& operator=(const CacheUnlock&) = delete;
};

// ---- Trees -----------------------------------------------------------------------------------

void ValueKey(QD_RADIX_SPAN* out, const void* record, void*) {
  const Value* v = static_cast<const Value*>(record);
  out->ptr = v->LowerKey();
  out->len = v->keyLength;
}

void SectionKey(QD_RADIX_SPAN* out, const void* record, void*) {
  const Section* s = static_cast<const Section*>(record);
  out->ptr = s->LowerName();
  out->len = s->nameLength;
}

void FileKey(QD_RADIX_SPAN* out, const void* record, void*) {
  const CacheFile* f = static_cast<const CacheFile*>(record);
  out->ptr = f->LowerPath();
  out->len = f->pathLength;
}

Value* NewValue(const char* key, size_t keyLength, const char* text, size_t textLength) {
  size_t total = sizeof(Value) + 2 * (keyLength + 1) + textLength + 1;
  if (keyLength > 0xFFFFFFu || textLength > 0x7FFFFFFFu || total > 0xFFFFFFF0u) return nullptr;
  Value* v = static_cast<Value*>(QD_MALLOC(static_cast<uint32_t>(total)));
  if (v == nullptr) return nullptr;
  v->next = v->prev = nullptr;
  v->use = v->changed = v->removed = 0;
  v->keyLength = static_cast<uint32_t>(keyLength);
  v->valueLength = static_cast<uint32_t>(textLength);
  char* lower = reinterpret_cast<char*>(v + 1);
  for (size_t i = 0; i < keyLength; ++i) lower[i] = LowerAZ(key[i]);
  lower[keyLength] = '\0';
  memcpy(lower + keyLength + 1, key, keyLength);
  lower[2 * keyLength + 1] = '\0';
  memcpy(v->Text(), text, textLength);
  v->Text()[textLength] = '\0';
  return v;
}

void LinkValue(Section* s, Value* v) {
  v->prev = nullptr;
  v->next = s->head;
  if (s->head != nullptr) s->head->prev = v;
  s->head = v;
}

void UnlinkValue(Section* s, Value* v) {
  if (v->prev != nullptr) v->prev->next = v->next; else s->head = v->next;
  if (v->next != nullptr) v->next->prev = v->prev;
  v->next = v->prev = nullptr;
}

Value* FindValue(Section* s, const char* lower, size_t length) {
  return static_cast<Value*>(QD_RadixFind(&s->values, lower, length, nullptr));
}

// Adds a new value; 12 without memory.
QD_STATUS AddValue(Section* s, const char* key, size_t keyLength, const char* text,
                   size_t textLength, Value** out) {
  Value* v = NewValue(key, keyLength, text, textLength);
  if (v == nullptr) return QD_ENOMEM;
  QD_STATUS status = QD_RadixInsert(&s->values, v);
  if (status != 0) {
    QD_MemFree(v);
    return status;
  }
  LinkValue(s, v);
  if (out != nullptr) *out = v;
  return 0;
}

// Puts a new entry in the place of an old one of the same lower-cased key.
QD_STATUS ReplaceValue(Section* s, Value* old, Value* fresh) {
  void* removed = nullptr;
  QD_STATUS status = QD_RadixRemove(&s->values, old->LowerKey(), old->keyLength, &removed);
  if (status != 0) return status;
  status = QD_RadixInsert(&s->values, fresh);
  if (status != 0) {
    QD_RadixInsert(&s->values, old);  // best effort: the old entry stays in use
    return status;
  }
  UnlinkValue(s, old);
  LinkValue(s, fresh);
  QD_MemFree(old);
  return 0;
}

Section* FindSection(Tree* t, const char* lower, size_t length) {
  return static_cast<Section*>(QD_RadixFind(&t->sections, lower, length, nullptr));
}

void FreeSection(Section* s) {
  for (Value* v = s->head; v != nullptr;) {
    Value* next = v->next;
    QD_MemFree(v);
    v = next;
  }
  QD_RadixDestroy(&s->values);
  QD_MemFree(s);
}

QD_STATUS AddSection(Tree* t, const char* name, size_t length, Section** out) {
  size_t total = sizeof(Section) + 2 * (length + 1);
  if (length > 0xFFFFFFu) return QD_EINVAL;
  Section* s = static_cast<Section*>(QD_MALLOC(static_cast<uint32_t>(total)));
  if (s == nullptr) return QD_ENOMEM;
  s->next = s->prev = nullptr;
  s->head = nullptr;
  s->flags = 0;
  s->nameLength = static_cast<uint32_t>(length);
  char* lower = reinterpret_cast<char*>(s + 1);
  for (size_t i = 0; i < length; ++i) lower[i] = LowerAZ(name[i]);
  lower[length] = '\0';
  memcpy(lower + length + 1, name, length);
  lower[2 * length + 1] = '\0';
  s->values.root = nullptr;
  QD_STATUS status = QD_RadixInit(&s->values, ValueKey, nullptr);
  if (status == 0) status = QD_RadixInsert(&t->sections, s);
  if (status != 0) {
    QD_RadixDestroy(&s->values);
    QD_MemFree(s);
    return status;
  }
  s->next = t->head;
  if (t->head != nullptr) t->head->prev = s;
  t->head = s;
  if (out != nullptr) *out = s;
  return 0;
}

void TreeFree(Tree* t) {
  for (Section* s = t->head; s != nullptr;) {
    Section* next = s->next;
    FreeSection(s);
    s = next;
  }
  t->head = nullptr;
  if (t->sections.root != nullptr) QD_RadixDestroy(&t->sections);
  t->changed = 0;
}

// An empty tree holding the unnamed section.
QD_STATUS TreeInit(Tree* t) {
  t->head = nullptr;
  t->changed = 0;
  t->sections.root = nullptr;
  QD_STATUS status = QD_RadixInit(&t->sections, SectionKey, nullptr);
  if (status == 0) status = AddSection(t, "", 0, nullptr);
  if (status != 0) TreeFree(t);
  return status;
}

// ---- LRU rings -------------------------------------------------------------------------------

void RingPushFront(int32_t list, CacheFile* f) {
  Ring& r = g.lists[list];
  if (r.newest == nullptr) {
    f->next = f->prev = f;
  } else {
    CacheFile* oldest = r.newest->prev;
    f->next = r.newest;
    f->prev = oldest;
    oldest->next = f;
    r.newest->prev = f;
  }
  r.newest = f;
  ++r.count;
  f->list = list;
}

void RingRemove(CacheFile* f) {
  if (f->list < 0) return;
  Ring& r = g.lists[f->list];
  if (f->next == f) {
    r.newest = nullptr;
  } else {
    f->prev->next = f->next;
    f->next->prev = f->prev;
    if (r.newest == f) r.newest = f->next;
  }
  f->next = f->prev = f;
  --r.count;
  f->list = -1;
}

CacheFile* RingOldest(int32_t list) {
  Ring& r = g.lists[list];
  return r.newest != nullptr ? r.newest->prev : nullptr;
}

// ---- Files -----------------------------------------------------------------------------------

QD_STATUS EnsureReady() {
  if (g.options.root == nullptr) {
    QD_STATUS status = QD_RadixInit(&g.options, OptionKey, nullptr);
    if (status != 0) return status;
  }
  if (g.files.root != nullptr) return 0;
  return QD_RadixInit(&g.files, FileKey, nullptr);
}

// The options of a file: the record with the longest key beginning its lower-cased path
// followed by its NUL, else the defaults.
Options OptionsOf(const char* path) {
  if (g.options.root == nullptr) return kDefaultOptions;
  Lowered lower(path);
  if (!lower.ok()) return kDefaultOptions;
  const auto* r = static_cast<const OptionRecord*>(
      QD_RadixFindPrefix(&g.options, lower.data(), lower.size() + 1, nullptr));
  return r != nullptr ? r->options : kDefaultOptions;
}

void FreeFile(CacheFile* f) {
  TreeFree(&f->tree);
  QD_MemFree(f);
}

// Takes a file off its list and out of the cache and frees it.
void DropFile(CacheFile* f) {
  RingRemove(f);
  void* removed = nullptr;
  QD_RadixRemove(&g.files, f->LowerPath(), f->pathLength, &removed);
  FreeFile(f);
}

QD_STATUS NewFile(const char* path, size_t length, CacheFile** out) {
  size_t total = sizeof(CacheFile) + 2 * (length + 1);
  if (total > 0xFFFFFFF0u) return QD_ENAMETOOLONG;
  CacheFile* f = static_cast<CacheFile*>(QD_MALLOC(static_cast<uint32_t>(total)));
  if (f == nullptr) return QD_ENOMEM;
  memset(f, 0, sizeof *f);
  f->next = f->prev = f;
  f->list = -1;
  f->refs = 1;
  f->pathLength = static_cast<uint32_t>(length);
  char* lower = reinterpret_cast<char*>(f + 1);
  for (size_t i = 0; i < length; ++i) lower[i] = LowerAZ(path[i]);
  lower[length] = '\0';
  memcpy(lower + length + 1, path, length);
  lower[2 * length + 1] = '\0';
  QD_STATUS status = TreeInit(&f->tree);
  if (status == 0) status = QD_RadixInsert(&g.files, f);
  if (status != 0) {
    TreeFree(&f->tree);
    QD_MemFree(f);
    return status;
  }
  *out = f;
  return 0;
}

CacheFile* FindFile(const char* path) {
  Lowered lower(path);
  if (!lower.ok()) return nullptr;
  return static_cast<CacheFile*>(QD_RadixFind(&g.files, lower.data(), lower.size(), nullptr));
}

void Reference(CacheFile* f) {
  RingRemove(f);
  ++f->refs;
}

// Moves hot files that were not read for a while to the warm list, then trims the lists.
void AgeAndTrim() {
  for (int i = 0; i < 3; ++i) {
    CacheFile* f = RingOldest(QD_INIFILE_LIST_HOT);
    if (f == nullptr) break;
    if (f->lastAccessValid &&
        QD_ClockElapsed(f->lastAccess, g.latest, QD_CLOCK_MS) < QD_INIFILE_HOT_AGE_MS) {
      break;
    }
    RingRemove(f);
    RingPushFront(QD_INIFILE_LIST_WARM, f);
  }
  while (g.lists[QD_INIFILE_LIST_HOT].count > QD_INIFILE_LIST_HOT_MAX) {
    CacheFile* f = RingOldest(QD_INIFILE_LIST_HOT);
    RingRemove(f);
    RingPushFront(QD_INIFILE_LIST_WARM, f);
  }
  while (g.lists[QD_INIFILE_LIST_WARM].count > QD_INIFILE_LIST_WARM_MAX) {
    CacheFile* f = RingOldest(QD_INIFILE_LIST_WARM);
    RingRemove(f);
    RingPushFront(QD_INIFILE_LIST_COLD, f);
  }
  while (g.lists[QD_INIFILE_LIST_COLD].count > QD_INIFILE_LIST_COLD_MAX) {
    DropFile(RingOldest(QD_INIFILE_LIST_COLD));
  }
}

// Drops a reference; the last one puts the file on the list its use selects.
void Release(CacheFile* f) {
  if (--f->refs > 0) return;
  int32_t list;
  if (f->tree.changed) {
    list = QD_INIFILE_LIST_CHANGED;
  } else if (f->highestUse == 1) {
    list = f->reads != 0 ? QD_INIFILE_LIST_WARM : QD_INIFILE_LIST_COLD;
  } else if (f->lastAccessValid) {
    list = QD_INIFILE_LIST_HOT;
  } else {
    list = QD_INIFILE_LIST_COLD;
  }
  RingPushFront(list, f);
  AgeAndTrim();
}

// Drops the reference of an operation that could not open the file: a record nobody uses and
// that holds no changes is freed.
void Abandon(CacheFile* f) {
  if (f->refs == 1 && !f->tree.changed) {
    --f->refs;
    void* removed = nullptr;
    QD_RadixRemove(&g.files, f->LowerPath(), f->pathLength, &removed);
    FreeFile(f);
    return;
  }
  Release(f);
}

// ---- Merge -----------------------------------------------------------------------------------

// The state of one load: the cached tree (with its changes) and the tree being built.
struct Merge {
  Tree* old;
  Tree* fresh;
  Section* oldSection;  // current section of each tree, null inside a dropped section
  Section* newSection;
  bool verbatim;  // inside the lines of a malformed header: kept as they are
};

struct PendingContext {
  Section* target;
  QD_INIFILE_STYLE* style;
};

int32_t WritePendingOne(void* record, void* user, void*) {
  Value* v = static_cast<Value*>(record);
  auto* ctx = static_cast<PendingContext*>(user);
  if (!v->changed || v->removed) return 0;
  if (FindValue(ctx->target, v->LowerKey(), v->keyLength) != nullptr) return 0;
  QD_STATUS status = AddValue(ctx->target, v->Key(), v->keyLength, v->Text(), v->valueLength,
                              nullptr);
  if (status == 0) {
    status = QD_InifileStyleWriteKey(ctx->style, v->Key(), v->keyLength, v->Text(),
                                     v->valueLength);
  }
  return status;
}

// Writes the changed keys of an old section that its counterpart does not hold yet.
QD_STATUS WritePending(Section* old, Section* target, QD_INIFILE_STYLE* style) {
  if (old == nullptr || target == nullptr || old->flags < kSectionChanged) return 0;
  PendingContext ctx{target, style};
  return QD_RadixWalkPrefix(&old->values, nullptr, 0, 0, WritePendingOne, &ctx);
}

struct EndContext {
  Merge* merge;
  QD_INIFILE_STYLE* style;
};

// New sections with changes, at the end of the file.
int32_t WriteNewSection(void* record, void* user, void*) {
  Section* s = static_cast<Section*>(record);
  auto* ctx = static_cast<EndContext*>(user);
  if (s->flags < kSectionChanged || (s->flags & kSectionRemoved)) return 0;
  if (FindSection(ctx->merge->fresh, s->LowerName(), s->nameLength) != nullptr) {
    return 0;  // in the file: its pending keys went at the end of its lines
  }
  Section* target = nullptr;
  QD_STATUS status = AddSection(ctx->merge->fresh, s->Name(), s->nameLength, &target);
  if (status == 0 && s->nameLength > 0) {
    status = QD_InifileStyleWriteHeader(ctx->style, s->Name(), s->nameLength);
  }
  if (status == 0) status = WritePending(s, target, ctx->style);
  return status;
}

QD_STATUS MergeHeader(Merge* m, const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style) {
  QD_STATUS status = QD_InifileStyleHeader(style, line);
  if (status == 0) status = WritePending(m->oldSection, m->newSection, style);
  if (status != 0) return status;
  if (!QD_InifileSpanInLine(line, &line->header)) {
    // A header without its closing bracket (or with an empty name) names no section: it and
    // the lines under it are kept as they are and read as nothing.
    m->oldSection = m->newSection = nullptr;
    m->verbatim = true;
    return QD_InifileStyleWriteLine(style, line);
  }
  m->verbatim = false;
  Lowered name(line->header.ptr, line->header.length);
  if (!name.ok()) return QD_ENOMEM;
  Section* old = FindSection(m->old, name.data(), name.size());
  if (old != nullptr && (old->flags & kSectionRemoved)) {
    m->oldSection = m->newSection = nullptr;  // removed: header and keys dropped
    return 0;
  }
  if (FindSection(m->fresh, name.data(), name.size()) != nullptr) {
    m->oldSection = m->newSection = nullptr;  // a repeated header: dropped with its keys
    return 0;
  }
  Section* fresh = nullptr;
  status = AddSection(m->fresh, line->header.ptr, line->header.length, &fresh);
  if (status != 0) return status;
  m->newSection = fresh;
  m->oldSection = old;
  return QD_InifileStyleWriteHeader(style, line->header.ptr, line->header.length);
}

QD_STATUS MergeKey(Merge* m, const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style) {
  if (!QD_InifileSpanInLine(line, &line->key)) {
    // A line without '=': read as an empty key with an empty value (unless the cache holds a
    // change of the empty key), always kept as it is.
    if (m->newSection != nullptr && !m->verbatim &&
        FindValue(m->newSection, "", 0) == nullptr) {
      Value* old = m->oldSection != nullptr ? FindValue(m->oldSection, "", 0) : nullptr;
      if (old == nullptr || (!old->changed && !old->removed)) {
        QD_STATUS status = AddValue(m->newSection, "", 0, "", 0, nullptr);
        if (status != 0) return status;
      }
    }
    return QD_InifileStyleWriteLine(style, line);
  }
  QD_STATUS status = QD_InifileStyleKey(style, line);
  if (status != 0) return status;
  if (m->verbatim) return QD_InifileStyleWriteLine(style, line);
  if (m->newSection == nullptr) return 0;  // inside a dropped section
  Lowered key(line->key.ptr, line->key.length);
  if (!key.ok()) return QD_ENOMEM;
  Value* old = m->oldSection != nullptr ? FindValue(m->oldSection, key.data(), key.size()) : nullptr;
  bool present = FindValue(m->newSection, key.data(), key.size()) != nullptr;
  if (old != nullptr && old->removed) return 0;
  if (old != nullptr && old->changed) {
    if (present) return 0;
    status = AddValue(m->newSection, old->Key(), old->keyLength, old->Text(), old->valueLength,
                      nullptr);
    if (status != 0) return status;
    // The changed value takes the layout of the line it replaces.
    return QD_InifileStyleWriteKey(style, old->Key(), old->keyLength, old->Text(),
                                   old->valueLength);
  }
  if (present) return 0;  // a repeated key
  const char* text = line->value.ptr;
  size_t length = line->value.length;
  if (length >= 2 && (text[0] == '"' || text[0] == '\'') && text[length - 1] == text[0]) {
    ++text;
    length -= 2;
  }
  status = AddValue(m->newSection, line->key.ptr, line->key.length, text, length, nullptr);
  if (status != 0) return status;
  return QD_InifileStyleWriteLine(style, line);
}

QD_STATUS MergeLine(const QD_INIFILE_LINE* line, QD_INIFILE_STYLE* style, void* user) {
  Merge* m = static_cast<Merge*>(user);
  QD_STATUS status = QD_InifileStyleLineEnd(style, line);
  if (status != 0) return status;
  switch (line->kind) {
    case QD_INIFILE_LINE_HEADER:
      return MergeHeader(m, line, style);
    case QD_INIFILE_LINE_KEY:
      return MergeKey(m, line, style);
    case QD_INIFILE_LINE_END: {
      status = WritePending(m->oldSection, m->newSection, style);
      if (status != 0) return status;
      EndContext ctx{m, style};
      status = QD_RadixWalkPrefix(&m->old->sections, nullptr, 0, 0, WriteNewSection, &ctx);
      if (status != 0) return status;
      return QD_InifileStyleFlush(style);
    }
    default:
      return QD_InifileStyleWriteLine(style, line);  // comments and blank lines stay
  }
}

// ---- Loading ---------------------------------------------------------------------------------

QD_STATUS WaitLoad(CacheFile* f, bool* waited) {
  *waited = false;
  while (f->stamp.state == QD_INIFILE_STAMP_LOADING) {
    QD_STATUS status = QD_CondObjWait(&g.cond, &g.mutex, -1);
    if (status != 0) return status;
    *waited = true;
  }
  return 0;
}

// Loads the file, rewriting it first when the cached tree has changes (*rewrote set). One
// loader per file: a thread that finds a load running waits for it and uses its result.
QD_STATUS Load(CacheFile* f, bool* rewrote) {
  if (rewrote != nullptr) *rewrote = false;
  bool waited = false;
  QD_STATUS status = WaitLoad(f, &waited);
  if (status != 0) return status;
  if (waited && f->stamp.state == QD_INIFILE_STAMP_VALID) return 0;
  int32_t changed = f->tree.changed;
  Tree fresh;
  status = TreeInit(&fresh);
  if (status != 0) return status;
  f->stamp.state = QD_INIFILE_STAMP_LOADING;
  Merge merge{&f->tree, &fresh, FindSection(&f->tree, "", 0), FindSection(&fresh, "", 0), false};
  QD_INIFILE_STAMP stamp;
  memset(&stamp, 0, sizeof stamp);
  {
    CacheUnlock unlocked;
    status = QD_InifileEdit(&stamp, f->Path(), changed, MergeLine, &merge);
  }
  if (status == 0) {
    TreeFree(&f->tree);
    f->tree = fresh;
    f->highestUse = 0;
    f->reads = 0;
    f->stamp = stamp;
    f->stamp.state = QD_INIFILE_STAMP_VALID;
  } else {
    TreeFree(&fresh);
    f->stamp.state = QD_INIFILE_STAMP_NONE;  // the next access tries again
  }
  QD_CondObjBroadcast(&g.cond);
  if (rewrote != nullptr) *rewrote = changed != 0;
  return status;
}

// Makes the cached content current (loading or reloading it when needed).
QD_STATUS MakeCurrent(CacheFile* f) {
  if (f->stamp.state == QD_INIFILE_STAMP_VALID) {
    Options options = OptionsOf(f->Path());
    if (!options.checking) return 0;
    QD_INIFILE_STAMP now;
    QD_STATUS status;
    {
      CacheUnlock unlocked;
      status = qd_inifile_internal::StampOfPath(&now, f->Path(), f->stamp.size < 0,
                                                options.identity != 0);
    }
    if (status == 0 && f->stamp.state == QD_INIFILE_STAMP_VALID &&
        QD_InifileStampEqual(&now, &f->stamp)) {
      return 0;
    }
  }
  bool rewrote = false;
  QD_STATUS status = Load(f, &rewrote);
  // When the changes could not be written, the cached tree still holds the file as last read
  // plus the changes: the caller works on it (and the next access tries to write again)
  // rather than losing sight of every value of the file.
  if (status != 0 && rewrote) return 0;
  return status;
}

// Finds or creates the file's record, references it and makes it current.
QD_STATUS OpenFile(const char* path, CacheFile** out) {
  *out = nullptr;
  QD_STATUS status = EnsureReady();
  if (status != 0) return status;
  size_t length = strlen(path);
  CacheFile* f = FindFile(path);
  if (f == nullptr) {
    status = NewFile(path, length, &f);
    if (status != 0) return status;
  } else {
    Reference(f);
  }
  status = MakeCurrent(f);
  if (status != 0) {
    Abandon(f);
    return status;
  }
  *out = f;
  return 0;
}

// Writes the file's changes back (flush type 1) for a referenced file.
QD_STATUS WriteBack(CacheFile* f) {
  if (!f->tree.changed) {
    // A load of another thread may hold them: wait for it and look again.
    bool waited = false;
    QD_STATUS status = WaitLoad(f, &waited);
    if (status != 0 || !f->tree.changed) return status;
  }
  return Load(f, nullptr);
}

void RecordAccess(CacheFile* f) {
  if (f->highestUse == 1) return;
  QD_CLOCK now;
  if (QD_ClockNow(&now) != 0) return;
  f->lastAccess = now;
  f->lastAccessValid = 1;
  g.latest = now;
}

// ---- Lists -----------------------------------------------------------------------------------

struct ListContext {
  char* buffer;
  uint32_t size;
  uint32_t pos;  // where the next entry goes; the final NUL sits there
  CacheFile* file;
  uint32_t listed;
};

bool Append(ListContext* ctx, const char* a, size_t la, const char* b, size_t lb, const char* c,
            size_t lc) {
  return qd_inifile_internal::AppendListEntry(ctx->buffer, ctx->size, &ctx->pos, a, la, b, lb,
                                              c, lc);
}

int32_t ListSection(void* record, void* user, void*) {
  Section* s = static_cast<Section*>(record);
  auto* ctx = static_cast<ListContext*>(user);
  if (s->nameLength == 0 || (s->flags & kSectionRemoved)) return 0;
  return Append(ctx, s->Name(), s->nameLength, "", 0, "", 0) ? 0 : QD_ERANGE;
}

int32_t ListKey(void* record, void* user, void*) {
  Value* v = static_cast<Value*>(record);
  auto* ctx = static_cast<ListContext*>(user);
  if (v->removed) return 0;
  return Append(ctx, v->Key(), v->keyLength, "", 0, "", 0) ? 0 : QD_ERANGE;
}

int32_t ListPair(void* record, void* user, void*) {
  Value* v = static_cast<Value*>(record);
  auto* ctx = static_cast<ListContext*>(user);
  if (v->removed) return 0;
  if (!Append(ctx, v->Key(), v->keyLength, "=", 1, v->Text(), v->valueLength)) return QD_ERANGE;
  if (v->use < kUseCap) ++v->use;
  if (v->use > ctx->file->highestUse) ctx->file->highestUse = v->use;
  ++ctx->listed;
  return 0;
}

enum class ListKind { kSections, kKeys, kPairs };

QD_STATUS GetList(ListKind kind, const char* path, const char* section, char* buffer,
                  uint32_t* outLength, uint32_t size) {
  if (outLength != nullptr) *outLength = 0;
  if (path == nullptr || buffer == nullptr || outLength == nullptr ||
      (kind != ListKind::kSections && section == nullptr)) {
    return QD_EINVAL;
  }
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    return QD_ERANGE;
  }
  buffer[0] = buffer[1] = '\0';
  CacheLock lock;
  CacheFile* f = nullptr;
  QD_STATUS status = OpenFile(path, &f);
  if (status != 0) return status;
  ListContext ctx{buffer, size, 0, f, 0};
  if (kind == ListKind::kSections) {
    status = QD_RadixWalkPrefix(&f->tree.sections, nullptr, 0, 0, ListSection, &ctx);
  } else {
    Lowered name(section);
    Section* s = name.ok() ? FindSection(&f->tree, name.data(), name.size()) : nullptr;
    if (!name.ok()) {
      status = QD_ENOMEM;
    } else if (s == nullptr || (s->flags & kSectionRemoved)) {
      status = QD_ENOENT;
    } else {
      status = QD_RadixWalkPrefix(&s->values, nullptr, 0, 0,
                                  kind == ListKind::kKeys ? ListKey : ListPair, &ctx);
      if (kind == ListKind::kPairs) f->reads = static_cast<int32_t>(ctx.listed);
    }
  }
  if (status == 0 || status == QD_ERANGE) *outLength = ctx.pos + 1;
  Release(f);
  return status;
}

// ---- Back-end adapters -----------------------------------------------------------------------

QD_STATUS BackendWrite(const char* path, const char* section, const char* subsection,
                       const char* key, const char* value) {
  if (subsection != nullptr && subsection[0] != '\0') return QD_EINVAL;
  return QD_InifileCacheUpdate(path, section, key, value);
}

QD_STATUS BackendGetOption(int32_t* value, const char* path, int32_t option) {
  if (value == nullptr) return QD_EINVAL;
  *value = -1;
  CacheLock lock;
  Options options = OptionsOf(path != nullptr ? path : "");
  if (option == QD_INIFILE_OPT_WRITEMODE) {
    *value = options.deferred ? QD_INIFILE_DEFERRED : QD_INIFILE_WRITETHROUGH;
  } else if (option == QD_INIFILE_OPT_STAMPCHECK) {
    *value = options.checking ? QD_INIFILE_CHECK_ON : QD_INIFILE_CHECK_OFF;
  } else {
    return QD_EINVAL;
  }
  return 0;
}

// The record of exactly that key, created with the defaults when there is none.
QD_STATUS FindOrAddOptions(const char* key, size_t length, OptionRecord** out) {
  auto* r = static_cast<OptionRecord*>(QD_RadixFind(&g.options, key, length, nullptr));
  if (r == nullptr) {
    if (length > 0xFFFFu) return QD_ENAMETOOLONG;
    r = static_cast<OptionRecord*>(
        QD_MemMallocEx(static_cast<uint32_t>(sizeof(OptionRecord) + length), QD_MEM_NOWIPE, 0));
    if (r == nullptr) return QD_ENOMEM;
    r->options = kDefaultOptions;
    r->keyLength = static_cast<uint32_t>(length);
    memcpy(reinterpret_cast<char*>(r + 1), key, length);
    QD_STATUS status = QD_RadixInsert(&g.options, r);
    if (status != 0) {
      QD_MemFreeEx(r, QD_MEM_NOWIPE, 0);
      return status;
    }
  }
  *out = r;
  return 0;
}

}  // namespace

extern "C" {

const QD_INIFILE_BACKEND QD_InifileBackendCached = {
    QD_InifileCacheGetSections, QD_InifileCacheGetKeys, QD_InifileCacheGetKeyValues,
    QD_InifileCacheGetValue,    BackendWrite,           QD_InifileCacheClear,
    QD_InifileCacheFlushEx,     QD_InifileCacheConfigure, BackendGetOption,
    QD_INIFILE_BACKEND_CACHED};

QD_STATUS QD_InifileCacheStartup(void) {
  CacheLock lock;
  return EnsureReady();
}

QD_STATUS QD_InifileCacheGetValue(const char* path, const char* section, const char* mode,
                                  const char* key, char* buffer, uint32_t* outLength,
                                  uint32_t size) {
  (void)mode;  // lookups are exact
  QD_INIFILE_FRAME();
  if (outLength != nullptr) *outLength = 0;
  if (path == nullptr || section == nullptr || key == nullptr || buffer == nullptr ||
      outLength == nullptr || size == 0) {
    return QD_EINVAL;
  }
  Lowered lowerSection(section);
  Lowered lowerKey(key);
  if (!lowerSection.ok() || !lowerKey.ok()) return QD_ENOMEM;
  CacheLock lock;
  CacheFile* f = nullptr;
  QD_STATUS status = OpenFile(path, &f);
  if (status != 0) return status;
  Section* s = FindSection(&f->tree, lowerSection.data(), lowerSection.size());
  Value* v = (s != nullptr && !(s->flags & kSectionRemoved))
                 ? FindValue(s, lowerKey.data(), lowerKey.size())
                 : nullptr;
  if (v == nullptr || v->removed) {
    Release(f);
    return QD_ENOENT;
  }
  uint32_t copied = v->valueLength;
  status = 0;
  if (copied > size - 1) {
    copied = size - 1;
    status = QD_ERANGE;
  }
  memcpy(buffer, v->Text(), copied);
  buffer[copied] = '\0';
  *outLength = copied + 1;
  if (v->use < kUseCap) ++v->use;
  if (v->use > f->highestUse) f->highestUse = v->use;
  if (status == 0) ++f->reads;
  RecordAccess(f);
  Release(f);
  return status;
}

QD_STATUS QD_InifileCacheGetSections(const char* path, char* buffer, uint32_t* outLength,
                                     uint32_t size) {
  QD_INIFILE_FRAME();
  return GetList(ListKind::kSections, path, nullptr, buffer, outLength, size);
}

QD_STATUS QD_InifileCacheGetKeyValues(const char* path, const char* section, char* buffer,
                                      uint32_t* outLength, uint32_t size) {
  QD_INIFILE_FRAME();
  return GetList(ListKind::kPairs, path, section, buffer, outLength, size);
}

QD_STATUS QD_InifileCacheGetKeys(const char* path, const char* section, char* buffer,
                                 uint32_t* outLength, uint32_t size) {
  QD_INIFILE_FRAME();
  return GetList(ListKind::kKeys, path, section, buffer, outLength, size);
}

QD_STATUS QD_InifileCacheUpdate(const char* path, const char* section, const char* key,
                                const char* value) {
  QD_INIFILE_FRAME();
  if (path == nullptr || section == nullptr) return QD_EINVAL;
  QD_STATUS status = QD_InifileCheckWrite(section, key, value);
  if (status != 0) return status;
  Lowered lowerSection(section);
  if (!lowerSection.ok()) return QD_ENOMEM;
  CacheLock lock;
  CacheFile* f = nullptr;
  status = OpenFile(path, &f);
  if (status != 0) return status;
  Tree* t = &f->tree;
  Section* s = FindSection(t, lowerSection.data(), lowerSection.size());
  if (s == nullptr) status = AddSection(t, section, strlen(section), &s);
  bool changed = false;
  if (status == 0 && key == nullptr) {
    uint32_t count = 0;
    for (Value* v = s->head; v != nullptr; v = v->next, ++count) v->removed = 1;
    s->flags = kSectionRemoved | (count << 1);
    changed = true;
  } else if (status == 0) {
    Lowered lowerKey(key);
    if (!lowerKey.ok()) status = QD_ENOMEM;
    Value* v = status == 0 ? FindValue(s, lowerKey.data(), lowerKey.size()) : nullptr;
    bool removal = value == nullptr;
    const char* text = removal ? "" : value;
    size_t length = strlen(text);
    if (status != 0) {
      // nothing
    } else if (v == nullptr) {
      status = AddValue(s, key, strlen(key), text, length, &v);
      if (status == 0) {
        v->removed = removal ? 1 : 0;
        changed = !removal;  // removing a key that does not exist changes nothing
      }
    } else if (removal) {
      if (!v->removed) {
        v->removed = 1;
        changed = true;
      }
    } else if (!v->removed && v->valueLength == length && memcmp(v->Text(), text, length) == 0) {
      // the same value: nothing to write
    } else if (v->valueLength == length) {
      memcpy(v->Text(), text, length);  // in place; the stored key text stays
      v->removed = 0;
      changed = true;
    } else {
      Value* fresh = NewValue(key, strlen(key), text, length);
      if (fresh == nullptr) {
        status = QD_ENOMEM;
      } else {
        fresh->use = v->use;
        status = ReplaceValue(s, v, fresh);
        if (status != 0) {
          QD_MemFree(fresh);
        } else {
          v = fresh;
          changed = true;
        }
      }
    }
    if (status == 0 && !removal) s->flags &= ~kSectionRemoved;
    if (status == 0 && changed) {
      v->changed = 1;
      s->flags = (s->flags & kSectionRemoved) + kSectionChanged;
    }
  }
  if (status == 0 && changed) t->changed = 1;
  if (status == 0 && !OptionsOf(path).deferred) status = WriteBack(f);
  Release(f);
  return status;
}

QD_STATUS QD_InifileCacheFlushEx(const char* path, int32_t type) {
  QD_INIFILE_FRAME();
  if (type == 0) type = QD_INIFILE_FLUSH_WRITE;
  if (path == nullptr || (type != QD_INIFILE_FLUSH_WRITE && type != QD_INIFILE_FLUSH_DISCARD)) {
    return QD_EINVAL;
  }
  CacheLock lock;
  if (g.files.root == nullptr) return 0;
  CacheFile* f = FindFile(path);
  if (f == nullptr) return 0;
  // Only a deferred file's changes may be dropped: a write-through file has none pending.
  if (type == QD_INIFILE_FLUSH_DISCARD && !OptionsOf(path).deferred) return QD_EINVAL;
  Reference(f);
  QD_STATUS status = 0;
  if (type == QD_INIFILE_FLUSH_WRITE) {
    status = WriteBack(f);
  } else {
    bool waited = false;
    status = WaitLoad(f, &waited);
    Tree empty;
    if (status == 0) status = TreeInit(&empty);
    if (status == 0) {
      TreeFree(&f->tree);
      f->tree = empty;
      f->stamp.state = QD_INIFILE_STAMP_NONE;
      QD_CondObjBroadcast(&g.cond);
    }
  }
  Release(f);
  return status;
}

QD_STATUS QD_InifileCacheClear(void) {
  QD_INIFILE_FRAME();
  CacheLock lock;
  if (g.files.root == nullptr) return 0;
  QD_STATUS first = 0;
  for (uint32_t n = g.lists[QD_INIFILE_LIST_CHANGED].count; n > 0; --n) {
    CacheFile* f = RingOldest(QD_INIFILE_LIST_CHANGED);
    if (f == nullptr) break;
    Reference(f);
    QD_STATUS status = WriteBack(f);
    if (first == 0) first = status;
    Release(f);
  }
  for (int32_t list = QD_INIFILE_LIST_COLD; list <= QD_INIFILE_LIST_HOT; ++list) {
    while (CacheFile* f = RingOldest(list)) DropFile(f);
  }
  return first;
}

QD_STATUS QD_InifileCacheConfigure(const char* path, int32_t option, int32_t value) {
  QD_INIFILE_FRAME();
  if (path == nullptr) path = "";
  bool prefix = path[0] == '\0' || (option & QD_INIFILE_OPT_PREFIX) != 0;
  option &= ~QD_INIFILE_OPT_PREFIX;
  size_t length = strlen(path);
  Lowered lower(path, length);
  if (!lower.ok()) return QD_ENOMEM;
  CacheLock lock;
  QD_STATUS status = EnsureReady();
  OptionRecord* r = nullptr;
  // A file record's key holds the path's NUL, so that it is not a prefix of a longer path.
  if (status == 0) status = FindOrAddOptions(lower.data(), prefix ? length : length + 1, &r);
  if (status != 0) return status;
  Options& o = r->options;
  bool drop = false;
  if (option == QD_INIFILE_OPT_WRITEMODE && value == QD_INIFILE_WRITETHROUGH) {
    o.deferred = 0;
  } else if (option == QD_INIFILE_OPT_WRITEMODE && value == QD_INIFILE_DEFERRED) {
    o.deferred = 1;
  } else if (option == QD_INIFILE_OPT_WRITEMODE && value == QD_INIFILE_OPTION_DROP) {
    o.deferred = 0;
    drop = true;
  } else if (option == QD_INIFILE_OPT_STAMPCHECK && value == QD_INIFILE_CHECK_OFF) {
    o.checking = 0;
  } else if (option == QD_INIFILE_OPT_STAMPCHECK && value == QD_INIFILE_CHECK_ON) {
    o.checking = 1;
  } else if (option == QD_INIFILE_OPT_STAMPCHECK && value == QD_INIFILE_IDENTITY_ON) {
    o.identity = 1;
  } else if (option == QD_INIFILE_OPT_STAMPCHECK && value == QD_INIFILE_IDENTITY_OFF) {
    o.identity = 0;
  } else if (option == QD_INIFILE_OPT_STAMPCHECK && value == QD_INIFILE_OPTION_DROP) {
    o.checking = 1;
    o.identity = 1;
    drop = true;
  } else {
    return QD_EINVAL;
  }
  if (drop && o.checking && !o.deferred) {
    void* removed = nullptr;
    QD_RadixRemove(&g.options, r->Key(), r->keyLength, &removed);
    QD_MemFreeEx(r, QD_MEM_NOWIPE, 0);
  }
  return 0;
}

QD_STATUS QD_InifileCacheForget(const char* path) {
  QD_INIFILE_FRAME();
  if (path == nullptr) return QD_EINVAL;
  CacheLock lock;
  if (g.files.root == nullptr) return 0;
  CacheFile* f = FindFile(path);
  if (f == nullptr) return 0;
  if (f->refs > 0 || f->tree.changed) return QD_EBUSY;
  DropFile(f);
  return 0;
}

QD_STATUS QD_InifileCacheListOf(const char* path, int32_t* list) {
  if (path == nullptr || list == nullptr) return QD_EINVAL;
  CacheLock lock;
  CacheFile* f = g.files.root != nullptr ? FindFile(path) : nullptr;
  if (f == nullptr) return QD_ENOENT;
  *list = f->list;
  return 0;
}

uint32_t QD_InifileCacheCount(int32_t list) {
  CacheLock lock;
  if (list >= 0 && list < kListCount) return g.lists[list].count;
  if (list != -1 || g.files.root == nullptr) return 0;
  uint32_t count = 0;
  QD_RadixWalkPrefix(
      &g.files, nullptr, 0, 0,
      [](void*, void* user, void*) -> int32_t {
        ++*static_cast<uint32_t*>(user);
        return 0;
      },
      &count);
  return count;
}

}  // extern "C"
