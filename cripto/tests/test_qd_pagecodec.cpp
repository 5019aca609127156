// Page codec: the page layout and its checks on the codec itself, then keyed databases through
// the VFS shim in rollback-journal and WAL mode, rekeying (also one that fails half-way), and
// a spy VFS under the codec that looks for a marker text in every byte written to any file.
#include <gtest/gtest.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hmac_drbg.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qd_pagecodec.h"
#include "qd_pagecodec_core.h"

namespace fs = std::filesystem;

namespace {

// Goes into the text of the test rows. Finding it in a file or in a write means that plain content
// got out.
const char kMarker[] = "MARCADOR-7f3a9c-SEGREDO";
const char kKey[] = "chave de teste";
const char kOtherKey[] = "outra chave";

// ---- codec proper -------------------------------------------------------------------------

struct CodecHolder {
  QD_PAGECODEC *codec = nullptr;
  // Runs also when a failed ASSERT leaves the test early.
  ~CodecHolder() { QD_PageCodecFree(codec); }
};

// Derives the key once into the write set and copies it to the read set, so both directions share
// one key. The page size comes last and sets the layout. The function returns void because
// ASSERT_EQ needs that.
void make_codec(CodecHolder &h, const char *key, int pageSize = 4096, int reserve = 96) {
  ASSERT_EQ(0, QD_PageCodecCreate(nullptr, &h.codec));
  ASSERT_EQ(0, QD_PageCodecDeriveKey(h.codec, QD_PAGECODEC_SET_WRITE, key, static_cast<int>(strlen(key))));
  ASSERT_EQ(0, QD_PageCodecCopySet(h.codec, QD_PAGECODEC_SET_READ, QD_PAGECODEC_SET_WRITE));
  ASSERT_EQ(0, QD_PageCodecSizeChange(h.codec, pageSize, reserve));
}

// Builds a page that looks like page 1 of a database: a byte pattern that depends on seed, the
// header text, and the page size and reserve at their header offsets.
std::vector<unsigned char> plain_page(int size, int reserve, unsigned char seed) {
  std::vector<unsigned char> p(static_cast<size_t>(size));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
  // 16 bytes: the 15 characters and the closing NUL, which belongs to the SQLite header.
  memcpy(p.data(), "SQLite format 3", 16);
  // The header holds the size in two big-endian bytes, and 65536 is stored as 1. So 4096 gives
  // 0x10, 0x00, and 65536 gives 0x00, 0x01; the two shifts cover both cases.
  p[16] = static_cast<unsigned char>(size >> 8);
  p[17] = static_cast<unsigned char>(size >> 16);
  p[20] = static_cast<unsigned char>(reserve);
  // The reserve is zero because the tests expect it back as zeros after deciphering.
  memset(p.data() + size - reserve, 0, static_cast<size_t>(reserve));
  return p;
}

// Writes page 1 in several sizes, checks what may be readable in the stored form, and reads it
// back to the same bytes.
TEST(PageCodecCore, LayoutRoundTripAndClearHeaderBytes) {
  struct Case {
    int pageSize, reserve;
  } cases[] = {{4096, 96}, {512, 96}, {65536, 96}, {4096, 100}, {1024, 80}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.pageSize);
    SCOPED_TRACE(k.reserve);
    CodecHolder h;
    make_codec(h, kKey, k.pageSize, k.reserve);
    QD_PAGECODEC *c = h.codec;
    // Fills the enciphered part up to a multiple of 16. With 4096 and 100, 3996 leaves 12 over, so
    // the padding is 4 and the IV area 100 - 48 - 4 = 48. The outer % 16 turns a padding of 16
    // into 0.
    const int padding = (16 - (k.pageSize - k.reserve) % 16) % 16;
    EXPECT_EQ(padding, c->padding);
    EXPECT_EQ(k.reserve - 48 - padding, c->ivArea);
    // The MAC takes the last 48 bytes of the page.
    EXPECT_EQ(k.pageSize - 48, c->macOffset);
    std::vector<unsigned char> plain = plain_page(k.pageSize, k.reserve, 3);
    auto *out = static_cast<unsigned char *>(QD_PageCodecPage(c, plain.data(), 1, QD_PAGECODEC_OP_WRITE_DB));
    ASSERT_NE(nullptr, out);
    std::vector<unsigned char> stored(out, out + k.pageSize);
    // Page size and reserve readable in the stored page; the content is not.
    EXPECT_EQ(plain[16], stored[16]);
    EXPECT_EQ(plain[17], stored[17]);
    EXPECT_EQ(plain[20], stored[20]);
    // Looks for 40 bytes of the plain content anywhere in the stored page, not just at their old
    // offset.
    EXPECT_EQ(std::search(stored.begin(), stored.end(), plain.begin() + 100, plain.begin() + 140),
              stored.end());
    std::vector<unsigned char> back = stored;
    // Reading works in place: the pointer that comes back is the buffer that went in.
    ASSERT_EQ(back.data(), QD_PageCodecPage(c, back.data(), 1, QD_PAGECODEC_OP_READ3));
    EXPECT_EQ(plain, back);
  }
}

// The same content under the same page number must not give the same stored page, or a reader of
// the file could see that a page did not change.
TEST(PageCodecCore, TwoWritesOfOnePageDifferInTheirIvArea) {
  CodecHolder h;
  make_codec(h, kKey);
  std::vector<unsigned char> plain = plain_page(4096, 96, 9);
  auto *a = static_cast<unsigned char *>(QD_PageCodecPage(h.codec, plain.data(), 5, QD_PAGECODEC_OP_WRITE_DB));
  ASSERT_NE(nullptr, a);
  // Copied before the next write, so the comparison does not depend on how long the returned
  // buffer keeps its content.
  std::vector<unsigned char> first(a, a + 4096);
  auto *b = static_cast<unsigned char *>(QD_PageCodecPage(h.codec, plain.data(), 5, QD_PAGECODEC_OP_WRITE_DB));
  ASSERT_NE(nullptr, b);
  EXPECT_NE(0, memcmp(first.data(), b, 48));
  // With a reserve of 96 the page is 48 bytes of IV area, 4000 of ciphertext and 48 of MAC; this
  // compares the middle part.
  EXPECT_NE(0, memcmp(first.data() + 48, b + 48, 4096 - 96));
}

// After one failed check the codec refuses even good pages, and writes as well, until a key is
// derived again. A fresh codec for each offset keeps one failure from hiding the next.
TEST(PageCodecCore, MacMismatchIsStickyUntilANewKey) {
  CodecHolder h;
  make_codec(h, kKey);
  std::vector<unsigned char> plain = plain_page(4096, 96, 1);
  auto *out = static_cast<unsigned char *>(QD_PageCodecPage(h.codec, plain.data(), 2, QD_PAGECODEC_OP_WRITE_DB));
  ASSERT_NE(nullptr, out);
  std::vector<unsigned char> good(out, out + 4096);
  // Every region of the stored page is covered: IV area, ciphertext, MAC.
  for (int at : {3, 48, 2000, 4095}) {
    CodecHolder r;
    make_codec(r, kKey);
    std::vector<unsigned char> bad = good;
    // Flips a single bit, the smallest change the MAC has to notice.
    bad[static_cast<size_t>(at)] ^= 1;
    EXPECT_EQ(nullptr, QD_PageCodecPage(r.codec, bad.data(), 2, QD_PAGECODEC_OP_READ0)) << at;
    EXPECT_EQ(QD_PAGECODEC_ERR_MAC, r.codec->status);
    std::vector<unsigned char> ok = good;
    // The page is intact, so the refusal comes from the kept error. The call must also leave the
    // buffer alone, since the same bytes are deciphered below.
    EXPECT_EQ(nullptr, QD_PageCodecPage(r.codec, ok.data(), 2, QD_PAGECODEC_OP_READ0));
    EXPECT_EQ(nullptr, QD_PageCodecPage(r.codec, plain.data(), 2, QD_PAGECODEC_OP_WRITE_DB));
    ASSERT_EQ(0, QD_PageCodecDeriveKey(r.codec, QD_PAGECODEC_SET_READ, kKey, static_cast<int>(strlen(kKey))));
    EXPECT_EQ(ok.data(), QD_PageCodecPage(r.codec, ok.data(), 2, QD_PAGECODEC_OP_READ0));
    EXPECT_EQ(plain, ok);
  }
  // Another key fails the check.
  CodecHolder other;
  make_codec(other, kOtherKey);
  std::vector<unsigned char> copy = good;
  EXPECT_EQ(nullptr, QD_PageCodecPage(other.codec, copy.data(), 2, QD_PAGECODEC_OP_READ2));
  EXPECT_EQ(QD_PAGECODEC_ERR_MAC, other.codec->status);
}

// The smallest reserve is 80: 48 bytes of MAC and, without padding, 32 of IV area. 79 is refused,
// and the error stays in the status.
TEST(PageCodecCore, ReserveBelowMinimumAndSetsWithoutKey) {
  CodecHolder h;
  make_codec(h, kKey);
  EXPECT_EQ(80, QD_PageCodecMinReserve(h.codec));
  EXPECT_EQ(QD_PAGECODEC_ERR_RESERVE, QD_PageCodecSizeChange(h.codec, 4096, 79));
  EXPECT_EQ(QD_PAGECODEC_ERR_RESERVE, h.codec->status);

  // A set without a key enciphers and deciphers nothing; ops 1, 4, 5 never touch the page.
  CodecHolder p;
  make_codec(p, kKey);
  QD_PageCodecClearSet(p.codec, QD_PAGECODEC_SET_WRITE);
  QD_PageCodecClearSet(p.codec, QD_PAGECODEC_SET_READ);
  std::vector<unsigned char> plain = plain_page(4096, 96, 5);
  // With both sets empty, each operation must return the very pointer it was given; the check
  // after the loop covers the content.
  for (int op : {0, 1, 2, 3, 4, 5, 6, 7})
    EXPECT_EQ(plain.data(), QD_PageCodecPage(p.codec, plain.data(), 3, op)) << op;
  EXPECT_EQ(plain_page(4096, 96, 5), plain);
}

// With a new key in the write set and the old one in the read set, a journal image must come out
// in the old key. Otherwise a rollback after a broken rekey would bring back pages that the old
// key cannot read.
TEST(PageCodecCore, JournalImagesUseTheReadSet) {
  CodecHolder h;
  make_codec(h, kKey);
  ASSERT_EQ(0, QD_PageCodecDeriveKey(h.codec, QD_PAGECODEC_SET_WRITE, kOtherKey, static_cast<int>(strlen(kOtherKey))));
  std::vector<unsigned char> plain = plain_page(4096, 96, 2);
  auto *j = static_cast<unsigned char *>(QD_PageCodecPage(h.codec, plain.data(), 4, QD_PAGECODEC_OP_WRITE_JOURNAL));
  ASSERT_NE(nullptr, j);
  std::vector<unsigned char> journal(j, j + 4096);
  CodecHolder old;
  // This codec knows just the old key, so a journal image made with the write set would fail its
  // MAC.
  make_codec(old, kKey);
  EXPECT_EQ(journal.data(), QD_PageCodecPage(old.codec, journal.data(), 4, QD_PAGECODEC_OP_READ0));
  EXPECT_EQ(plain, journal);
}

// ---- spy VFS under the codec ----------------------------------------------------------------

struct SpyFile {
  // Must stay the first member: SQLite holds a pointer to it, and the spy functions cast that
  // pointer back to SpyFile.
  sqlite3_file base;
  // The file of the unix VFS, placed directly behind this structure in the memory SQLite
  // allocates.
  sqlite3_file *real;
  // The flags of the open call; they tell database files from temporary ones in the read and write
  // hooks.
  int flags;
};

// Counts writes that contain the marker, not the markers in them. Like the other counters it is
// shared by the tests, so a test that reads it sets it to 0 first.
std::atomic<int> g_markerWrites{0};
std::atomic<long> g_tempBytes{0};
std::atomic<int> g_failMainWriteIn{0}; // > 0: the n-th next write to a database file fails
sqlite3_vfs *g_unix = nullptr;
sqlite3_vfs g_spy;
sqlite3_io_methods g_spyMethods;

sqlite3_file *real_of(sqlite3_file *f) { return reinterpret_cast<SpyFile *>(f)->real; }

// Clearing the methods marks the file as closed for SQLite. The memory is not freed here because
// SQLite owns it.
int spy_close(sqlite3_file *f) {
  int rc = real_of(f)->pMethods->xClose(real_of(f));
  f->pMethods = nullptr;
  return rc;
}
std::atomic<int> g_failMainReadIn{0}; // > 0: the n-th next page read of a database file fails
// Counts down on reads of at least 512 bytes, the smallest page size; shorter reads do not count.
// With 3 set, the third such read fails. The counter then rests at 0, and the test for > 0 lets
// later reads pass.
int spy_read(sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
  auto *s = reinterpret_cast<SpyFile *>(f);
  if ((s->flags & SQLITE_OPEN_MAIN_DB) && n >= 512 && g_failMainReadIn.load() > 0 &&
      --g_failMainReadIn == 0)
    return SQLITE_IOERR_READ;
  return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
// Looks for the marker and counts temporary bytes before it may fail, so a write made to fail is
// searched too. The failing write never reaches the real file.
int spy_write(sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
  auto *s = reinterpret_cast<SpyFile *>(f);
  const char *p = static_cast<const char *>(b);
  // Searches by length and not as a C string, because page data contains NUL bytes.
  if (std::search(p, p + n, kMarker, kMarker + strlen(kMarker)) != p + n) ++g_markerWrites;
  const int temp = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                   SQLITE_OPEN_TRANSIENT_DB;
  if (s->flags & temp) g_tempBytes += n;
  if ((s->flags & SQLITE_OPEN_MAIN_DB) && g_failMainWriteIn.load() > 0 && --g_failMainWriteIn == 0)
    return SQLITE_IOERR_WRITE;
  return s->real->pMethods->xWrite(s->real, b, n, o);
}
// This and the following functions pass the call on with the real file, since the unix methods
// expect their own structure behind the pointer.
int spy_truncate(sqlite3_file *f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
int spy_sync(sqlite3_file *f, int fl) { return real_of(f)->pMethods->xSync(real_of(f), fl); }
int spy_size(sqlite3_file *f, sqlite3_int64 *s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int spy_lock(sqlite3_file *f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int spy_unlock(sqlite3_file *f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int spy_reserved(sqlite3_file *f, int *o) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), o); }
int spy_fcntl(sqlite3_file *f, int op, void *a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int spy_sector(sqlite3_file *f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int spy_device(sqlite3_file *f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int spy_shm_map(sqlite3_file *f, int a, int b, int c, void volatile **p) {
  return real_of(f)->pMethods->xShmMap(real_of(f), a, b, c, p);
}
int spy_shm_lock(sqlite3_file *f, int a, int b, int c) { return real_of(f)->pMethods->xShmLock(real_of(f), a, b, c); }
void spy_shm_barrier(sqlite3_file *f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int spy_shm_unmap(sqlite3_file *f, int d) { return real_of(f)->pMethods->xShmUnmap(real_of(f), d); }
int spy_fetch(sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
  return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
}
int spy_unfetch(sqlite3_file *f, sqlite3_int64 o, void *p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

// Opens the real file in the space behind SpyFile, so the size given in register_spy must cover
// both. The unix open gets its own VFS and its own file.
int spy_open(sqlite3_vfs *, sqlite3_filename z, sqlite3_file *f, int flags, int *out) {
  auto *s = reinterpret_cast<SpyFile *>(f);
  s->real = reinterpret_cast<sqlite3_file *>(s + 1);
  s->flags = flags;
  // Null until the open succeeds: SQLite calls xClose on a file whose methods are set, even after
  // a failed open.
  s->base.pMethods = nullptr;
  int rc = g_unix->xOpen(g_unix, z, s->real, flags, out);
  if (rc == SQLITE_OK) s->base.pMethods = &g_spyMethods;
  return rc;
}

// Builds the spy from a copy of the unix VFS and changes what differs, so calls such as delete and
// access stay those of unix. A second call in the same process returns at once.
void register_spy() {
  if (g_unix != nullptr) return;
  g_unix = sqlite3_vfs_find("unix");
  g_spy = *g_unix;
  g_spy.zName = "spy";
  // Room for SpyFile and the unix file behind it; with less, spy_open would write past the
  // allocation.
  g_spy.szOsFile = static_cast<int>(sizeof(SpyFile)) + g_unix->szOsFile;
  g_spy.xOpen = spy_open;
  // The copied link belongs to the list of registered VFSs, which SQLite manages itself.
  g_spy.pNext = nullptr;
  // Version 3 tells SQLite that the shared memory and fetch methods are present; WAL mode needs
  // the shared memory ones.
  g_spyMethods = sqlite3_io_methods{3,           spy_close,     spy_read,      spy_write,   spy_truncate,
                                    spy_sync,    spy_size,      spy_lock,      spy_unlock,  spy_reserved,
                                    spy_fcntl,   spy_sector,    spy_device,    spy_shm_map, spy_shm_lock,
                                    spy_shm_barrier, spy_shm_unmap, spy_fetch, spy_unfetch};
  // The 0 keeps the spy from becoming the default VFS. It takes effect when the codec is
  // registered on top of it.
  ASSERT_EQ(SQLITE_OK, sqlite3_vfs_register(&g_spy, 0));
}

// ---- databases through the codec ------------------------------------------------------------

class PageCodecDb : public ::testing::Test {
 protected:
  // Gives each test a directory of its own. mkdtemp replaces the X characters in place, so the
  // template is a writable array.
  void SetUp() override {
    char tmpl[] = "/tmp/test_qd_pagecodec_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    path = dir + "/dados.db";
    // The tests open databases without naming a VFS, so they need the codec to be the default one.
    ASSERT_STREQ(QD_PAGECODEC_VFS_NAME, sqlite3_vfs_find(nullptr)->zName);
  }
  // Closes what a failed test left open, then resets the global hooks and puts the codec back on
  // the unix VFS, so the next test does not run over the spy. The directory goes last.
  void TearDown() override {
    for (sqlite3 *db : open) sqlite3_close(db);
    QD_PageCodecTestEntropySource(nullptr);
    g_failMainWriteIn = 0;
    g_failMainReadIn = 0;
    EXPECT_EQ(0, QD_PageCodecRegister("unix"));
    fs::remove_all(dir);
  }

  sqlite3 *Open(const std::string &file, const char *key, const char *vfs = nullptr, int extra = 0) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extra, vfs);
    // Listed before the check, so TearDown closes the handle even when opening failed, as SQLite
    // requires.
    open.push_back(db);
    EXPECT_EQ(SQLITE_OK, rc) << file;
    sqlite3_busy_timeout(db, 2000);
    if (key != nullptr) {
      // A wrong key is accepted here as well; it shows at the first read, when the MAC does not
      // match.
      EXPECT_EQ(SQLITE_OK, sqlite3_key_v2(db, "main", key, static_cast<int>(strlen(key))));
    }
    return db;
  }
  // Taken off the list first, or TearDown would close it a second time. SQLITE_OK also proves that
  // no statement was left unfinished, since sqlite3_close refuses then.
  void Close(sqlite3 *db) {
    open.erase(std::remove(open.begin(), open.end(), db), open.end());
    EXPECT_EQ(SQLITE_OK, sqlite3_close(db));
  }
  static int Exec(sqlite3 *db, const std::string &sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Rows of t whose text holds the marker, or -1 when the read fails.
  static int Count(sqlite3 *db) {
    sqlite3_stmt *st = nullptr;
    // Preparing has to read the schema, so a wrong key usually fails here and gives -1 before any
    // row is read.
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE v LIKE '%' || ?1 || '%'", -1, &st, nullptr) != SQLITE_OK)
      return -1;
    // No copy is needed: the marker lives as long as the program.
    sqlite3_bind_text(st, 1, kMarker, -1, SQLITE_STATIC);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
  // The first line of the integrity check ("ok" when sound), or the error that stopped it.
  static std::string IntegrityCheck(sqlite3 *db) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
      return std::string("prepare failed: ") + sqlite3_errmsg(db);
    std::string r;
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char *t = sqlite3_column_text(st, 0);
      // Copied into r before the statement is finalized, because SQLite frees the column text
      // then.
      r = t != nullptr ? reinterpret_cast<const char *>(t) : "";
    } else {
      r = std::string("step failed: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return r;
  }
  // Inserts ids from up to from + rows - 1 in one transaction. The ids are primary keys, so a
  // second call on the same table needs a range of its own.
  static void Fill(sqlite3 *db, int rows, int from = 0) {
    ASSERT_EQ(SQLITE_OK, Exec(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)"));
    ASSERT_EQ(SQLITE_OK, Exec(db, "BEGIN"));
    for (int i = from; i < from + rows; ++i)
      ASSERT_EQ(SQLITE_OK, Exec(db, "INSERT INTO t VALUES(" + std::to_string(i) + ", '" + std::string(kMarker) +
                                        " " + std::to_string(i) + " " + std::string(150, 'x') + "')"));
    ASSERT_EQ(SQLITE_OK, Exec(db, "COMMIT"));
  }
  // Reads the raw file without SQLite, so the tests see the stored form of the pages.
  static std::string Bytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool HasMarker(const std::string &file) { return Bytes(file).find(kMarker) != std::string::npos; }
  // The stock unix VFS alone cannot read it.
  void ExpectStockCannotRead(const std::string &file) {
    // Naming "unix" goes round the codec, and without a key SQLite sees the stored bytes as they
    // are.
    sqlite3 *db = Open(file, nullptr, "unix");
    EXPECT_EQ(-1, Count(db));
    Close(db);
  }

  std::string dir, path;
  std::vector<sqlite3 *> open;
};

// Writes and closes a database, looks at its raw bytes, then opens it with the right key, a wrong
// key and no codec.
TEST_F(PageCodecDb, RollbackJournalModeKeyedReopened) {
  sqlite3 *db = Open(path, kKey);
  Fill(db, 300);
  EXPECT_EQ(300, Count(db));
  Close(db);

  std::string raw = Bytes(path);
  ASSERT_GT(raw.size(), 4096u);
  EXPECT_EQ(0x10, static_cast<unsigned char>(raw[16])); // 4096 in clear
  EXPECT_EQ(0x00, static_cast<unsigned char>(raw[17]));
  EXPECT_EQ(96, static_cast<unsigned char>(raw[20])); // reserve raised at attach
  EXPECT_EQ(std::string::npos, raw.find("SQLite format 3"));
  EXPECT_FALSE(HasMarker(path));

  db = Open(path, kKey);
  EXPECT_EQ(300, Count(db));
  EXPECT_EQ("ok", IntegrityCheck(db));
  Close(db);

  db = Open(path, kOtherKey);
  EXPECT_EQ(-1, Count(db));
  // Asked before closing, while the connection still holds the error of the failed read: the
  // codec's own MAC code.
  EXPECT_EQ(QD_PAGECODEC_ERR_MAC, sqlite3_extended_errcode(db));
  Close(db);
  ExpectStockCannotRead(path);
}

// Follows the rows from the log to the database file: read by a second connection, recovered from
// a copy, and read again after the writer has closed.
TEST_F(PageCodecDb, WalModeKeyedReadFromTheLogAndAfterRecovery) {
  sqlite3 *writer = Open(path, kKey);
  ASSERT_EQ(SQLITE_OK, Exec(writer, "PRAGMA journal_mode=WAL"));
  // Without automatic checkpoints the rows stay in the log and do not move to the database file
  // during the test.
  ASSERT_EQ(SQLITE_OK, Exec(writer, "PRAGMA wal_autocheckpoint=0"));
  Fill(writer, 200);
  // The rows live in the log while the writer stays open.
  std::string wal = path + "-wal";
  // More than ten pages in the log, so the marker search below looks at real content.
  ASSERT_GT(fs::file_size(wal), 10u * 4096u);
  EXPECT_FALSE(HasMarker(wal));
  EXPECT_FALSE(HasMarker(path));

  sqlite3 *reader = Open(path, kKey);
  EXPECT_EQ(200, Count(reader));
  Close(reader);

  // A copy of database and log as a crash would leave them: SQLite rebuilds its index from
  // the log.
  std::string copy = dir + "/copia.db";
  // The shared memory index is left out, which is why SQLite has to rebuild it from the log.
  fs::copy_file(path, copy);
  fs::copy_file(wal, copy + "-wal");
  const auto walSize = fs::file_size(copy + "-wal");
  // The wrong key goes first on purpose: had it made SQLite discard the log, the right key would
  // find no 200 rows afterwards.
  sqlite3 *wrong = Open(copy, kOtherKey);
  EXPECT_EQ(-1, Count(wrong));
  Close(wrong);
  // The wrong key did not make SQLite drop the log.
  ASSERT_TRUE(fs::exists(copy + "-wal"));
  EXPECT_EQ(walSize, fs::file_size(copy + "-wal"));
  sqlite3 *recovered = Open(copy, kKey);
  EXPECT_EQ(200, Count(recovered));
  // Writing after the recovery must work too: 200 rows and 10 new ones from id 1000 make 210.
  Fill(recovered, 10, 1000);
  EXPECT_EQ(210, Count(recovered));
  Close(recovered);
  // The close before this was the last connection, so the log went into the database file and the
  // rows now come from there.
  recovered = Open(copy, kKey);
  EXPECT_EQ(210, Count(recovered));
  Close(recovered);

  // Stock SQLite cannot read it either (on a copy of its own: it takes a log whose checksums
  // it cannot verify for empty, and deletes it when it closes).
  std::string stock = dir + "/stock.db";
  fs::copy_file(path, stock);
  fs::copy_file(wal, stock + "-wal");
  ExpectStockCannotRead(stock);

  // Closing the last connection moves the log into the database file, so the checks below test the
  // file alone.
  Close(writer);
  sqlite3 *again = Open(path, kKey);
  EXPECT_EQ(200, Count(again));
  Close(again);
  ExpectStockCannotRead(path);
}

// With psow=0 SQLite fills the log up to a sector boundary at a synced commit and can split the
// write of a frame there. The codec then gets a page in parts and must still store it correctly.
TEST_F(PageCodecDb, WalSplitWritesWithoutPowersafeOverwrite) {
  std::string uri = "file:" + path + "?psow=0";
  // The "file:" name is read as a URI because of the extra flag; without it psow=0 would be part
  // of a file name.
  sqlite3 *db = Open(uri, kKey, nullptr, SQLITE_OPEN_URI);
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA journal_mode=WAL"));
  // Many small commits: 20 rounds of 3 rows with ids 0 to 2, 3 to 5 and so on up to 59, 60 rows in
  // all.
  for (int i = 0; i < 20; ++i) Fill(db, 3, i * 3);
  sqlite3 *other = Open(uri, kKey, nullptr, SQLITE_OPEN_URI);
  EXPECT_EQ(60, Count(other));
  Close(other);
  Close(db);
  db = Open(path, kKey);
  EXPECT_EQ(60, Count(db));
  Close(db);
}

// Takes one database from plain to a key, to another key and back to plain, counting the rows
// after each step on the same connection and on a new one.
TEST_F(PageCodecDb, RekeyPlainLargerThanCacheThenNewKeyThenPlain) {
  sqlite3 *db = Open(path, nullptr);
  Fill(db, 3000); // about 150 pages
  // A cache of 10 pages cannot hold the database, so rekeying has to write pages out and read them
  // back on the way.
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA cache_size=10"));
  ASSERT_EQ(SQLITE_OK, sqlite3_rekey_v2(db, "main", kKey, static_cast<int>(strlen(kKey))));
  EXPECT_EQ(3000, Count(db));
  Close(db);
  EXPECT_FALSE(HasMarker(path));
  EXPECT_EQ(96, static_cast<unsigned char>(Bytes(path)[20]));
  ExpectStockCannotRead(path);

  db = Open(path, kKey);
  EXPECT_EQ(3000, Count(db));
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA cache_size=10"));
  ASSERT_EQ(SQLITE_OK, sqlite3_rekey_v2(db, "main", kOtherKey, static_cast<int>(strlen(kOtherKey))));
  EXPECT_EQ(3000, Count(db));
  Close(db);
  // The old key must fail now; a page left in it would also break the count under the new key.
  db = Open(path, kKey);
  EXPECT_EQ(-1, Count(db));
  Close(db);
  db = Open(path, kOtherKey);
  EXPECT_EQ(3000, Count(db));
  // A key of length 0 removes the encryption. The stock VFS reading all rows below proves it for
  // the file.
  ASSERT_EQ(SQLITE_OK, sqlite3_rekey_v2(db, "main", "", 0));
  EXPECT_EQ(3000, Count(db));
  Close(db);

  db = Open(path, nullptr, "unix");
  EXPECT_EQ(3000, Count(db));
  Close(db);
}

// Rekeying rewrites the database, yet the journal mode must still be WAL afterwards, and new rows
// must go in under the new key: 500 + 10 = 510.
TEST_F(PageCodecDb, RekeyInWalModeKeepsWalMode) {
  sqlite3 *db = Open(path, kKey);
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA journal_mode=WAL"));
  Fill(db, 500);
  ASSERT_EQ(SQLITE_OK, sqlite3_rekey_v2(db, "main", kOtherKey, static_cast<int>(strlen(kOtherKey))));
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  EXPECT_STREQ("wal", reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  Fill(db, 10, 5000);
  Close(db);
  db = Open(path, kOtherKey);
  EXPECT_EQ(510, Count(db));
  Close(db);
}

// One failed write during a rekey must leave the database whole under the old key, both for this
// connection and after reopening.
TEST_F(PageCodecDb, RekeyThatFailsHalfWayKeepsTheOldKey) {
  register_spy();
  // Comes after register_spy, which makes the name known, and before Open, so that the files are
  // opened through the spy.
  ASSERT_EQ(0, QD_PageCodecRegister("spy"));
  sqlite3 *db = Open(path, kKey);
  Fill(db, 3000);
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA cache_size=10"));
  // Some pages reach the file in the new key (cache spills) before the write that fails.
  g_failMainWriteIn = 40;
  EXPECT_NE(SQLITE_OK, sqlite3_rekey_v2(db, "main", kOtherKey, static_cast<int>(strlen(kOtherKey))));
  // 0 means that the 40th write was reached. Otherwise the error above could have another cause.
  EXPECT_EQ(0, g_failMainWriteIn.load());
  EXPECT_EQ(3000, Count(db));
  // Writes after the failure must use the old key again; the reopened database then shows 3000 + 5
  // rows.
  Fill(db, 5, 9000);
  Close(db);
  db = Open(path, kKey);
  EXPECT_EQ(3005, Count(db));
  Close(db);
}

int PageCount(sqlite3 *db) {
  sqlite3_stmt *st = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int(st, 0);
  // Runs on each path; finalizing a null statement does nothing, so a failed prepare needs no case
  // of its own.
  sqlite3_finalize(st);
  return n;
}

// A read that fails while the pages are copied back makes SQLite roll back at once, in this
// process: the pages it restores from the journal go back in the old key, also those that had
// already reached the file in the new key.
TEST_F(PageCodecDb, RekeyRolledBackInProcessKeepsTheOldKey) {
  register_spy();
  ASSERT_EQ(0, QD_PageCodecRegister("spy"));
  sqlite3 *db = Open(path, kKey);
  Fill(db, 3000);
  const int pages = PageCount(db);
  // Makes sure that the database is much larger than the cache set next, so the pages must be read
  // from the file again.
  ASSERT_GT(pages, 100);
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA cache_size=10"));
  // Every page is read once to copy it out, then once more as it is copied back.
  g_failMainReadIn = pages + pages / 2;
  EXPECT_NE(SQLITE_OK, sqlite3_rekey_v2(db, "main", kOtherKey, static_cast<int>(strlen(kOtherKey))));
  // 0 proves that the planned read failed. With 150 pages it is number 225, halfway through
  // copying back.
  EXPECT_EQ(0, g_failMainReadIn.load());
  g_failMainReadIn = 0;
  EXPECT_EQ(3000, Count(db));
  Close(db);
  db = Open(path, kKey);
  EXPECT_EQ(3000, Count(db));
  // The count reads the table; the integrity check goes through the rest of the database too,
  // where a page left in the new key would fail its MAC.
  EXPECT_EQ("ok", IntegrityCheck(db));
  Close(db);
}

// Drives the ways content reaches the disk, namely database, journal, log and temporary files, and
// lets the spy search the writes for the marker.
TEST_F(PageCodecDb, NoFileEverHoldsTheMarker) {
  register_spy();
  ASSERT_EQ(0, QD_PageCodecRegister("spy"));
  g_markerWrites = 0;
  g_tempBytes = 0;
  sqlite3 *db = Open(path, kKey);
  // Temporary tables and sorts go to files instead of memory, and the small caches make them
  // spill.
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA temp_store=FILE"));
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA temp.cache_size=5"));
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA cache_size=10"));
  Fill(db, 2000);
  // Updates journal the old rows; a sort and a temporary table go to temporary files.
  ASSERT_EQ(SQLITE_OK, Exec(db, "UPDATE t SET v = v || 'y' WHERE id % 3 = 0"));
  ASSERT_EQ(SQLITE_OK, Exec(db, "CREATE TEMP TABLE tt AS SELECT * FROM t ORDER BY v DESC"));
  ASSERT_EQ(SQLITE_OK, Exec(db, "SELECT v FROM t ORDER BY substr(v, 20) LIMIT 1"));
  ASSERT_EQ(SQLITE_OK, sqlite3_rekey_v2(db, "main", kOtherKey, static_cast<int>(strlen(kOtherKey))));
  ASSERT_EQ(SQLITE_OK, Exec(db, "PRAGMA journal_mode=WAL"));
  Fill(db, 200, 10000);
  ASSERT_EQ(SQLITE_OK, sqlite3_rekey_v2(db, "main", kKey, static_cast<int>(strlen(kKey))));
  Fill(db, 200, 20000);
  EXPECT_EQ(2400, Count(db));
  // Without temporary bytes the marker check would say nothing about temporary files.
  EXPECT_GT(g_tempBytes.load(), 0);
  EXPECT_EQ(0, g_markerWrites.load());
  // Done before closing, while the log file is still there to be searched.
  for (const auto &e : fs::directory_iterator(dir)) EXPECT_FALSE(HasMarker(e.path().string())) << e.path();
  Close(db);
  // Closing moves the log into the database file, and those writes count as well.
  EXPECT_EQ(0, g_markerWrites.load());
}

TEST_F(PageCodecDb, TwoWritesOfOnePageGiveDifferentIvAreas) {
  sqlite3 *db = Open(path, kKey);
  Fill(db, 1);
  Close(db);
  std::string first = Bytes(path);
  db = Open(path, kKey);
  // Replacing x by y keeps the length of the text, so the file keeps its size and page 2 can be
  // compared at the same offset.
  ASSERT_EQ(SQLITE_OK, Exec(db, "UPDATE t SET v = replace(v, 'x', 'y')"));
  Close(db);
  std::string second = Bytes(path);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_GE(first.size(), 8192u);
  // Page 2 holds the row: rewritten with a new IV area. Page 1 keeps bytes 16, 17, 20.
  EXPECT_NE(first.substr(4096, 48), second.substr(4096, 48));
  // Page 1 is written again by the update as well, so its first 16 bytes change, while the three
  // clear bytes stay.
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
  EXPECT_EQ(first[16], second[16]);
  EXPECT_EQ(first[17], second[17]);
  EXPECT_EQ(first[20], second[20]);
}

// Stands in for the entropy source and reports failure on each call, without giving a byte.
int failing_source(void *, unsigned char *, size_t, size_t *) { return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED; }

// Without random bytes neither keying nor rekeying may go ahead, and the database must stay usable
// just as it was.
TEST_F(PageCodecDb, EntropyFailureRefusesTheKey) {
  sqlite3 *db = Open(path, nullptr);
  Fill(db, 50);
  QD_PageCodecTestEntropySource(failing_source);
  // The DRBG reports the failed seeding as its own error.
  const std::string expected =
      "encryption error: " + std::to_string(MBEDTLS_ERR_HMAC_DRBG_ENTROPY_SOURCE_FAILED);
  EXPECT_EQ(1, sqlite3_key_v2(db, "main", kKey, static_cast<int>(strlen(kKey))));
  EXPECT_EQ(expected, sqlite3_errmsg(db));
  // The refused key must leave the open connection reading plain pages.
  EXPECT_EQ(50, Count(db));
  EXPECT_EQ(1, sqlite3_rekey_v2(db, "main", kKey, static_cast<int>(strlen(kKey))));
  EXPECT_EQ(expected, sqlite3_errmsg(db));
  EXPECT_EQ(50, Count(db));
  Fill(db, 5, 100);
  Close(db);
  QD_PageCodecTestEntropySource(nullptr);
  // The stock VFS finding 50 + 5 rows proves that neither refused call enciphered a page.
  db = Open(path, nullptr, "unix");
  EXPECT_EQ(55, Count(db));
  Close(db);

  // A keyed database keeps the codec it had.
  std::string keyed = dir + "/cifrado.db";
  // Needs the working source restored above, since this key has to be accepted.
  db = Open(keyed, kKey);
  Fill(db, 20);
  QD_PageCodecTestEntropySource(failing_source);
  EXPECT_EQ(1, sqlite3_key_v2(db, "main", kOtherKey, static_cast<int>(strlen(kOtherKey))));
  EXPECT_EQ(expected, sqlite3_errmsg(db));
  QD_PageCodecTestEntropySource(nullptr);
  // The old key still reads the rows, so the failed call did not replace the codec in use.
  EXPECT_EQ(20, Count(db));
  Close(db);
}

// The key goes to the database named in the call: aux is enciphered while main stays plain.
TEST_F(PageCodecDb, AttachedDatabaseKeyedByName) {
  sqlite3 *db = Open(path, nullptr);
  std::string aux = dir + "/aux.db";
  ASSERT_EQ(SQLITE_OK, Exec(db, "ATTACH '" + aux + "' AS aux"));
  // Set before the first table is created, so the file is enciphered from its first page on.
  ASSERT_EQ(SQLITE_OK, sqlite3_key_v2(db, "aux", kKey, static_cast<int>(strlen(kKey))));
  ASSERT_EQ(SQLITE_OK, Exec(db, "CREATE TABLE aux.t(id INTEGER PRIMARY KEY, v TEXT)"));
  ASSERT_EQ(SQLITE_OK, Exec(db, "INSERT INTO aux.t VALUES(1, '" + std::string(kMarker) + "')"));
  Close(db);
  EXPECT_FALSE(HasMarker(aux));
  // Opened on its own as the main database, the file takes the same key; the name it was attached
  // under plays no part.
  db = Open(aux, kKey);
  EXPECT_EQ(1, Count(db));
  Close(db);
  db = Open(path, nullptr);
  // A schema name that is not attached is an error, not a fallback to main.
  EXPECT_EQ(SQLITE_ERROR, sqlite3_key_v2(db, "nao_existe", kKey, 3));
  Close(db);
}

}  // namespace
