/* bm_iniseg: protected ini files, deciphered into memory and read with the ini rules. */
#include "bm_iniseg.h"

#include <string.h>

#include "bm_trace.h"
#include "handle_util.h"
#include "plat_path.h"
#include "qd_file.h"
#include "qd_fileutil.h"
#include "qd_inifile_lexer.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_pathstr.h"
#include "qd_string.h"

namespace {

// Serves values from ini files kept under a chained byte cipher, and produces such files from
// plain ones. Opening reads the whole file, deciphers it in place and runs the ini lexer over it,
// whose line callback copies sections and values into the handle. Lookups then search those tables
// and never go back to the file, until closing frees them. Protecting a file shares the whole-file
// read and the key rule, and applies the inverse cipher before writing.
constexpr const char *kCategory = "biblmorvo/iniseg";
constexpr uint32_t kMagic = 0x47455349u; /* "ISEG": a handle of this unit */
// Takes the place of the previous cipher byte for the first byte. Both directions share this
// value, the mask and the offset, and changing one makes existing files unreadable.
constexpr uint8_t kChainStart = 13;
constexpr uint8_t kMask = 0x53;
constexpr uint8_t kOffset = 53;

/* A value: offsets of its texts in the arena (each terminated). */
struct Entry {
  uint32_t section; /* index into the sections */
  // Offsets, not pointers, because the arena may move when it grows.
  uint32_t key;
  uint32_t keyLength;
  uint32_t value;
};

// Entries refer to a section by its index, which stays right because sections are only appended.
struct Section {
  uint32_t name;
  uint32_t nameLength;
};

}  // namespace

/* The handle's record: the values of the file as read, in one arena of texts. */
struct BM_INISEG {
  uint32_t magic;
  char *arena;
  uint32_t arenaUsed;
  uint32_t arenaSize;
  Entry *entries;
  uint32_t entryCount;
  uint32_t entryCapacity;
  Section *sections;
  uint32_t sectionCount;
  uint32_t sectionCapacity;
};

namespace {

// Folds only A to Z, whatever the locale, so accented letters in names must match exactly.
char LowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualAZ(const char *a, size_t la, const char *b, size_t lb) {
  if (la != lb) return false;
  for (size_t i = 0; i < la; ++i) {
    if (LowerAZ(a[i]) != LowerAZ(b[i])) return false;
  }
  return true;
}

// The cipher indexes the key modulo this length, so a shorter key would be read past its end. The
// scan stops one character beyond the length, enough to tell a longer key.
bool KeyValid(const char *key) {
  if (key != nullptr && QD_StrNLen(key, BM_INISEG_KEY_LENGTH + 1) == BM_INISEG_KEY_LENGTH) {
    return true;
  }
  BM_REGISTRA_TRACE(QD_TRACE_LEVEL_CALLFAIL, kCategory, "protected file key must have 8 characters");
  return false;
}

/* Grows a block (the old one is wiped by the allocator); false without memory. */
template <typename T>
bool Grow(T **block, uint32_t *capacity, uint32_t needed) {
  if (needed <= *capacity) return true;
  // Doubles from 16: a need of 100 in an empty block goes 16, 32, 64, 128.
  uint32_t wanted = *capacity < 16 ? 16 : *capacity;
  while (wanted < needed) {
    // Stops before the doubling can wrap to 0, which would loop for ever.
    if (wanted > 0x7FFFFFFFu / 2) return false;
    wanted *= 2;
  }
  // Multiplied in 64 bits because the allocator's size is cast to 32.
  if (static_cast<uint64_t>(wanted) * sizeof(T) > 0xFFFFFFF0u) return false;
  T *grown = static_cast<T *>(QD_REALLOC(*block, static_cast<uint32_t>(wanted * sizeof(T))));
  // On failure the old block and capacity stay as they were, so Clear can still free them.
  if (grown == nullptr) return false;
  *block = grown;
  *capacity = wanted;
  return true;
}

/* Copies a text into the arena; its offset, or false without memory. */
bool Store(BM_INISEG *h, const char *text, uint32_t length, uint32_t *offset) {
  // One more byte than the text, for the terminator: in an empty arena "" takes offset 0, and a
  // following "Host" takes offset 1 and leaves arenaUsed at 6.
  if (length > BM_INISEG_MAX_SIZE || !Grow(&h->arena, &h->arenaSize, h->arenaUsed + length + 1)) {
    return false;
  }
  *offset = h->arenaUsed;
  memcpy(h->arena + h->arenaUsed, text, length);
  h->arena[h->arenaUsed + length] = '\0';
  h->arenaUsed += length + 1;
  return true;
}

// Leaves the magic alone, so a cleared handle is still valid and simply holds no values.
void Clear(BM_INISEG *h) {
  QD_FREE(h->arena); /* wiped before release by the allocator's default */
  QD_FREE(h->entries);
  QD_FREE(h->sections);
  h->arena = nullptr;
  h->entries = nullptr;
  h->sections = nullptr;
  h->arenaUsed = h->arenaSize = 0;
  h->entryCount = h->entryCapacity = 0;
  h->sectionCount = h->sectionCapacity = 0;
}

/* The index of the section of that name, or -1. */
int64_t FindSection(const BM_INISEG *h, const char *name, size_t length) {
  for (uint32_t i = 0; i < h->sectionCount; ++i) {
    const Section &s = h->sections[i];
    if (EqualAZ(h->arena + s.name, s.nameLength, name, length)) return i;
  }
  return -1;
}

// The pointer is into the entries block and must not be kept across a Grow of it.
const Entry *FindEntry(const BM_INISEG *h, uint32_t section, const char *key, size_t length) {
  for (uint32_t i = 0; i < h->entryCount; ++i) {
    const Entry &e = h->entries[i];
    if (e.section == section && EqualAZ(h->arena + e.key, e.keyLength, key, length)) return &e;
  }
  return nullptr;
}

// The count goes up last, so a failure leaves no half-made section in view.
bool AddSection(BM_INISEG *h, const char *name, uint32_t length) {
  if (!Grow(&h->sections, &h->sectionCapacity, h->sectionCount + 1)) return false;
  Section s{0, length};
  if (!Store(h, name, length, &s.name)) return false;
  h->sections[h->sectionCount++] = s;
  return true;
}

/* The state of the parse: the current section, or none inside an ignored one. */
struct ParseState {
  BM_INISEG *handle;
  int64_t current;
};

// The first occurrence wins, for sections and for keys. Lines without effect return 0 so that the
// parse goes on; only lack of memory is reported.
QD_STATUS ParseLine(const QD_INIFILE_LINE *line, void *user) {
  auto *state = static_cast<ParseState *>(user);
  BM_INISEG *h = state->handle;
  if (line->kind == QD_INIFILE_LINE_HEADER) {
    /* A malformed header, or a repeated one, hides the key lines under it. */
    state->current = -1;
    if (!QD_InifileSpanInLine(line, &line->header)) return 0;
    // Case is ignored: after [Rede], a later [REDE] is a repeat, and its keys are skipped, not
    // merged into the first.
    if (FindSection(h, line->header.ptr, line->header.length) >= 0) return 0;
    if (!AddSection(h, line->header.ptr, line->header.length)) return QD_ENOMEM;
    state->current = h->sectionCount - 1;
    return 0;
  }
  // Keys above the first header are kept, since the parse starts in section 0, the unnamed one.
  if (line->kind != QD_INIFILE_LINE_KEY || state->current < 0) return 0;
  uint32_t section = static_cast<uint32_t>(state->current);
  if (FindEntry(h, section, line->key.ptr, line->key.length) != nullptr) return 0;
  if (!Grow(&h->entries, &h->entryCapacity, h->entryCount + 1)) return QD_ENOMEM;
  Entry e{section, 0, line->key.length, 0};
  // The entry is counted only once both texts are stored; a failure in between costs just some
  // unused arena bytes.
  if (!Store(h, line->key.ptr, line->key.length, &e.key) ||
      !Store(h, line->value.ptr, line->value.length, &e.value)) {
    return QD_ENOMEM;
  }
  h->entries[h->entryCount++] = e;
  return 0;
}

/* Reads the whole file into a new block (size 0 gives the allocator's empty block). */
QD_STATUS ReadWhole(const char *path, char **out, uint32_t *size) {
  *out = nullptr;
  *size = 0;
  QD_FILE_ATTR attr;
  memset(&attr, 0, sizeof attr);
  attr.flags = QD_FILEFLAG_LAYER_NONE;
  QD_FILE_ATTR *attrHandle = &attr;
  QD_FILE file;
  QD_STATUS status =
      QD_FileObjOpen(&file, path, QD_FILEMODE_READ | QD_FILEMODE_OPEN_EXISTING, &attrHandle);
  if (status != 0) return status;
  int64_t length = 0;
  status = QD_FileObjGetSize(&file, &length);
  // Refused before the length is narrowed to 32 bits for the allocation and the reads.
  if (status == 0 && (length < 0 || length > BM_INISEG_MAX_SIZE)) status = QD_EFBIG;
  char *block = nullptr;
  if (status == 0) {
    block = static_cast<char *>(QD_MALLOC(static_cast<uint32_t>(length)));
    if (block == nullptr) status = QD_ENOMEM;
  }
  uint32_t total = 0;
  // A read may give fewer bytes than asked for, so it is repeated until the size is reached.
  while (status == 0 && total < static_cast<uint32_t>(length)) {
    uint32_t count = 0;
    status = QD_FileObjRead(&file, &count, block + total, static_cast<uint32_t>(length) - total);
    // Without this a file that shrank after its size was taken would keep the loop running for
    // ever.
    if (status == 0 && count == 0) status = QD_EIO; /* shorter than its size */
    total += count;
  }
  // Closed on every path; its status counts only if nothing failed earlier.
  QD_STATUS closed = QD_FileObjClose(&file);
  if (status == 0) status = closed;
  if (status != 0) {
    // When a file is being protected, these bytes are its plain text.
    if (block != nullptr) QD_MemWipe(block, total);
    QD_FREE(block);
    return status;
  }
  *out = block;
  *size = static_cast<uint32_t>(length);
  return 0;
}

/* Deletes the plain copies of the current directory that older versions left behind. */
void DeleteLeftovers() {
  QD_DIR *dir = nullptr;
  if (QD_DirOpen(&dir, ".") != 0) return;
  if (QD_DirSetFilter(&dir, QD_DIRFILTER_WILDCARD, BM_INISEG_LEFTOVER_PREFIX "*") == 0) {
    while (QD_DirRead(&dir) == 0) {
      char path[PLAT_PATH_MAX];
      // A path that does not fit is skipped, since a cut one could name another file.
      if (QD_Snprintf(path, sizeof path, "./%s", dir->entry) < sizeof path) QD_FileDelete(path);
    }
  }
  QD_DirClose(&dir);
}

bool HandleValid(const BM_INISEG *h) {
  // The order matters: the magic is read only once the pointer has passed the null test and
  // HANDLEUTIL_Checa.
  return h != nullptr && HANDLEUTIL_Checa(h) == 1 && h->magic == kMagic;
}

}  // namespace

extern "C" {

// Works in place and keeps the length. Each byte is chained to the cipher byte before it: with key
// byte 0x31, a first byte 0x41 gives 0x41 ^ 0x53 ^ 0x31 ^ 0x0D = 0x2E, plus 53 is 0x63, and 0x63
// enters the next byte. The sum wraps at 256.
void BM_IniSegCifraMem(void *data, size_t length, const char *key) {
  uint8_t *p = static_cast<uint8_t *>(data);
  uint8_t previous = kChainStart;
  for (size_t i = 0; i < length; ++i) {
    uint8_t k = static_cast<uint8_t>(key[i % BM_INISEG_KEY_LENGTH]);
    uint8_t c = static_cast<uint8_t>((p[i] ^ kMask ^ k ^ previous) + kOffset);
    p[i] = c;
    previous = c;
  }
}

// Undoes the steps in reverse: 0x63 less 53 is 0x2E, and the same three XORs give back 0x41.
void BM_IniSegDecifraMem(void *data, size_t length, const char *key) {
  uint8_t *p = static_cast<uint8_t *>(data);
  uint8_t previous = kChainStart;
  for (size_t i = 0; i < length; ++i) {
    uint8_t k = static_cast<uint8_t>(key[i % BM_INISEG_KEY_LENGTH]);
    // Saved before it is overwritten, because the next byte chains on the cipher byte, not on the
    // plain one.
    uint8_t c = p[i];
    p[i] = static_cast<uint8_t>(previous ^ k ^ static_cast<uint8_t>(c - kOffset) ^ kMask);
    previous = c;
  }
}

// Gives 1 with a handle the caller must close, or 0 with *handle null. A file that cannot be read
// gives 0, while one whose text the lexer rejects gives 1 and an empty handle.
int32_t BM_IniSegAbre(const char *directory, const char *name, const char *key,
                      BM_INISEG **handle) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  if (directory == nullptr || name == nullptr || !KeyValid(key)) return 0;
  DeleteLeftovers();
  char *path = QD_PathJoinAlloc(directory, name);
  if (path == nullptr) return 0;
  char *text = nullptr;
  uint32_t size = 0;
  QD_STATUS status = ReadWhole(path, &text, &size);
  QD_FREE(path);
  if (status != 0) return 0;
  BM_IniSegDecifraMem(text, size, key);

  auto *h = static_cast<BM_INISEG *>(HANDLEUTIL_Aloca(sizeof(BM_INISEG)));
  if (h != nullptr) {
    // Grow and Clear rely on null blocks and zero capacities at the start.
    memset(h, 0, sizeof *h);
    h->magic = kMagic;
    // Section 0 is the unnamed one added next, so it must be the first.
    ParseState state{h, 0};
    if (!AddSection(h, "", 0)) { /* the unnamed section */
      status = QD_ENOMEM;
    } else {
      QD_INIFILE_MEM_READER reader;
      QD_InifileMemReaderInit(&reader, text, size);
      status = QD_IniLexRun(&reader.base, ParseLine, &state, name, 0);
    }
    if (status != 0 && status != QD_ENOMEM) {
      /* A text the ini rules cannot load (a line too long) reads as defaults. */
      BM_REGISTRA_TRACE(QD_TRACE_LEVEL_CALLFAIL, kCategory, "protected file cannot be read as ini");
      // Values stored before the bad line go too, so that reads give defaults throughout and not a
      // mixture.
      Clear(h);
      status = 0;
    }
    if (status != 0) {
      Clear(h);
      h->magic = 0;
      HANDLEUTIL_Desaloca(h);
      h = nullptr;
    }
  }
  // The deciphered text is wiped whether or not the open worked; the handle has its own copies.
  QD_MemWipe(text, size);
  QD_FREE(text);
  if (h == nullptr) return 0;
  *handle = h;
  return 1;
}

// A usable buffer always gets a text: the value, the default, or an empty string. A key present
// with an empty value gives that empty value, not the default. Section "" reaches the keys above
// the first header.
void BM_IniSegLeString(const char *section, const char *key, const char *dflt, char *buffer,
                       uint32_t size, BM_INISEG *handle) {
  if (buffer == nullptr || size == 0) return;
  if (HandleValid(handle) && section != nullptr && key != nullptr) {
    int64_t s = FindSection(handle, section, strlen(section));
    const Entry *e = s >= 0 ? FindEntry(handle, static_cast<uint32_t>(s), key, strlen(key)) : nullptr;
    if (e != nullptr) {
      QD_StrCopy(buffer, size, handle->arena + e->value);
      return;
    }
  }
  QD_StrCopy(buffer, size, dflt != nullptr ? dflt : "");
}

void BM_IniSegFecha(BM_INISEG **handle) {
  if (handle == nullptr) return;
  // The caller's variable is cleared first, so closing through it again does nothing.
  BM_INISEG *h = *handle;
  *handle = nullptr;
  if (!HandleValid(h)) return;
  Clear(h);
  h->magic = 0;
  HANDLEUTIL_Desaloca(h);
}

// Writes a temporary file and renames it over the target, so that a failed write leaves an
// existing protected file as it was.
int32_t BM_IniSegCifra(const char *plainPath, const char *protectedPath, const char *key) {
  if (plainPath == nullptr || protectedPath == nullptr || !KeyValid(key)) return 0;
  char *text = nullptr;
  uint32_t size = 0;
  if (ReadWhole(plainPath, &text, &size) != 0) return 0;
  BM_IniSegCifraMem(text, size, key);

  char name[PLAT_PATH_MAX];
  QD_FILE file;
  QD_STATUS status = QD_FileObjCreateTemp(&file, nullptr, name, sizeof name, nullptr,
                                          protectedPath, "iniseg", 6, ".tmp");
  if (status == 0) {
    uint32_t count = 0;
    // An empty file needs no write; count then stays 0 and equals the size.
    status = size > 0 ? QD_FileObjWrite(&file, &count, text, size) : 0;
    if (status == 0 && count != size) status = QD_EIO;
    // Flushed and closed before the rename, so the final name is not given to contents still
    // waiting to be written.
    if (status == 0) status = QD_FileObjFlush(&file, 0);
    QD_STATUS closed = QD_FileObjClose(&file);
    if (status == 0) status = closed;
    if (status == 0) status = QD_FileRenameEx(name, protectedPath, QD_RENAME_REPLACE);
    if (status != 0) QD_FileDelete(name);
  }
  QD_MemWipe(text, size);
  QD_FREE(text);
  return status == 0 ? 1 : 0;
}

}  // extern "C"
