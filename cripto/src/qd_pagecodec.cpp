// The page codec as a VFS shim. SQLite's pager hands this VFS plain pages; the shim decides
// which file range is a page and passes it through the codec of the database it belongs to:
//  - the database file: page k at (k-1)*P, P bytes;
//  - the rollback journal: records of a 4-byte page number, the P-byte page image and a 4-byte
//    checksum after a header of one sector; a P-byte access at an offset of 4 modulo 8 is a
//    page image (headers and record words sit at multiples of 8);
//  - the WAL: a 32-byte header, then frames of a 24-byte header and the P-byte page.
// Headers, page numbers and SQLite's own checksums stay as SQLite wrote them (checksums are
// computed over the plain pages). Temporary files opened while a keyed database is open are
// enciphered with AES-CTR under a key that lives only in this process.

#include "qd_pagecodec.h"

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "qd_byteorder.h"
#include "qd_cripto_trace.h"
#include "qd_criptorandom.h"
#include "qd_pagecodec_core.h"
#include "qd_status.h"

namespace {

// Private file-control opcode through which the key functions reach the open file.
constexpr int kFcntlPageCodec = 0x51440001;
constexpr int kWalHeader = 32;
constexpr int kWalFrameHeader = 24;

enum Kind { kPlain, kMain, kJournal, kWal, kTemp };

// A set of page numbers (bits), grown on demand.
struct PageSet {
  std::vector<uint8_t> bits;
  bool has(uint32_t pgno) const {
    size_t i = pgno / 8;
    return i < bits.size() && (bits[i] & (1u << (pgno % 8))) != 0;
  }
  bool add(uint32_t pgno) {
    size_t i = pgno / 8;
    try {
      if (i >= bits.size()) bits.resize(i + 1 + i / 2, 0);
    } catch (const std::bad_alloc &) {
      return false;
    }
    bits[i] = static_cast<uint8_t>(bits[i] | (1u << (pgno % 8)));
    return true;
  }
  void remove(uint32_t pgno) {
    size_t i = pgno / 8;
    if (i < bits.size()) bits[i] = static_cast<uint8_t>(bits[i] & ~(1u << (pgno % 8)));
  }
  bool any_below(uint32_t limit) const {
    for (uint32_t p = 1; p < limit && p / 8 < bits.size(); ++p)
      if (has(p)) return true;
    return false;
  }
  void clear() { std::vector<uint8_t>().swap(bits); }
};

struct TempCipher {
  mbedtls_aes_context aes;
  unsigned char nonce[8];
};

struct CodecFile {
  sqlite3_file base;            // pMethods: ours
  sqlite3_file *real = nullptr; // the underlying VFS's file, right after this record
  int kind = kPlain;
  CodecFile *mainFile = nullptr; // journal and WAL: the database's file
  // Database file.
  QD_PAGECODEC *codec = nullptr;
  int requestedReserve = QD_PAGECODEC_RESERVE;
  bool verified = false; // a page of this file passed its MAC with the read set
  bool rekeying = false;
  PageSet rewritten; // stored with the write set during a rekey
  PageSet restoring; // journal image read back during a rekey: goes back with the read set
  // Journal and WAL: the last 4-byte word written or read (a journal record's page number).
  sqlite3_int64 wordOffset = -1;
  uint32_t word = 0;
  // WAL: a page written in pieces (only when SQLite splits a write at a sync point).
  std::vector<unsigned char> pending;
  sqlite3_int64 pendingStart = -1;
  int pendingFilled = 0;
  // Temporary files.
  TempCipher *temp = nullptr;
  std::vector<unsigned char> scratch;
};

constexpr int kFileRecord = (static_cast<int>(sizeof(CodecFile)) + 7) & ~7;

sqlite3_vfs g_vfs;
sqlite3_vfs *g_base = nullptr;
bool g_registered = false;
std::mutex g_registerMutex;
std::atomic<int> g_openFiles{0};
std::atomic<int> g_keyedFiles{0};
sqlite3_io_methods g_methods[3]; // by version 1, 2, 3

CodecFile *as_codec(sqlite3_file *f) { return reinterpret_cast<CodecFile *>(f); }
const sqlite3_io_methods *real_methods(CodecFile *f) { return f->real->pMethods; }

bool page_sized(int n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

// The page size that page 1 records at bytes 16-17: big-endian, with 1 standing for 65536.
int recorded_page_size(const unsigned char *page1) {
  const int p = QD_LoadUInt16Be(page1 + 16);
  return p == 1 ? 65536 : p;
}

// SQLite status for a codec status.
int sqlite_code(int status, bool write) {
  if (status == QD_PAGECODEC_ERR_MAC) return QD_PAGECODEC_ERR_MAC; // SQLite lets it through
  if (status == QD_PAGECODEC_ERR_PAGE_NOMEM || status == QD_PAGECODEC_ERR_CODEC_NOMEM)
    return SQLITE_IOERR_NOMEM;
  return write ? SQLITE_IOERR_WRITE : SQLITE_IOERR_READ;
}

int real_read(CodecFile *f, void *buf, int amt, sqlite3_int64 off) {
  return real_methods(f)->xRead(f->real, buf, amt, off);
}
int real_write(CodecFile *f, const void *buf, int amt, sqlite3_int64 off) {
  return real_methods(f)->xWrite(f->real, buf, amt, off);
}

unsigned char *scratch(CodecFile *f, size_t n) {
  try {
    if (f->scratch.size() < n) f->scratch.resize(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return f->scratch.data();
}

// ---- geometry -------------------------------------------------------------------------------

// Page size and reserve from the stored page 1 (bytes 16, 17 and 20 are in clear in both the
// plain and the keyed format). 0 when the file holds no page 1.
int stored_header(CodecFile *main, int *pageSize, int *reserve) {
  unsigned char h[24];
  int rc = real_read(main, h, sizeof h, 0);
  if (rc != SQLITE_OK) return rc;
  int p = recorded_page_size(h);
  if (!page_sized(p)) return SQLITE_NOTFOUND;
  *pageSize = p;
  *reserve = h[20];
  return SQLITE_OK;
}

// Makes sure the codec knows P and R: from the stored page 1 when the file is keyed, else
// from the size of the page being accessed and the reserve asked at attach time.
int ensure_geometry(CodecFile *main, int amt) {
  QD_PAGECODEC *c = main->codec;
  if (c->pageSize != 0) return 0;
  int p = 0, r = 0;
  if (c->sets[QD_PAGECODEC_SET_READ].valid && stored_header(main, &p, &r) == SQLITE_OK)
    return QD_PageCodecSizeChange(c, p, r);
  if (page_sized(amt)) return QD_PageCodecSizeChange(c, amt, main->requestedReserve);
  return -1;
}

// ---- database file --------------------------------------------------------------------------

int read_set_for(CodecFile *f, uint32_t pgno) {
  return f->rekeying && f->rewritten.has(pgno) ? QD_PAGECODEC_SET_WRITE : QD_PAGECODEC_SET_READ;
}

// Reads stored page pgno into page (P bytes) and deciphers it.
int main_read_page(CodecFile *f, unsigned char *page, uint32_t pgno) {
  QD_PAGECODEC *c = f->codec;
  const int P = c->pageSize;
  sqlite3_int64 off = static_cast<sqlite3_int64>(pgno - 1) * P;
  int rc = real_read(f, page, P, off);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    if (real_methods(f)->xFileSize(f->real, &size) == SQLITE_OK && size <= off)
      return SQLITE_IOERR_SHORT_READ; // beyond the end: SQLite takes it as a zeroed page
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  int which = read_set_for(f, pgno);
  if (!c->sets[which].valid) return rc;
  if (pgno == 1) {
    // The clear header bytes tell the reserve of the stored file.
    int p = recorded_page_size(page), r = page[20];
    if (p != P) return sqlite_code(QD_PAGECODEC_ERR_MAC, false);
    if (r != c->reserve && QD_PageCodecSizeChange(c, P, r) != 0)
      return sqlite_code(c->status, false);
  }
  int st = QD_PageCodecDecode(c, which, page, 1);
  if (st != 0) return sqlite_code(st, false);
  if (which == QD_PAGECODEC_SET_READ) f->verified = true;
  return SQLITE_OK;
}

int main_read(CodecFile *f, void *buf, int amt, sqlite3_int64 off) {
  QD_PAGECODEC *c = f->codec;
  if (c == nullptr) return real_read(f, buf, amt, off);
  if (c->status != 0) return sqlite_code(c->status, false);
  if (!c->sets[QD_PAGECODEC_SET_READ].valid && !(f->rekeying && c->sets[QD_PAGECODEC_SET_WRITE].valid))
    return real_read(f, buf, amt, off);
  if (ensure_geometry(f, amt) != 0 || c->pageSize == 0) {
    if (c->status != 0) return sqlite_code(c->status, false);
    // Nothing stored yet: nothing to decipher.
    sqlite3_int64 size = 0;
    int rc = real_methods(f)->xFileSize(f->real, &size);
    if (rc != SQLITE_OK) return rc;
    if (size <= off) return real_read(f, buf, amt, off);
    return SQLITE_IOERR_READ;
  }
  const int P = c->pageSize;
  if (amt == P && off % P == 0)
    return main_read_page(f, static_cast<unsigned char *>(buf), static_cast<uint32_t>(off / P + 1));
  // A part of a page (the header of page 1): the whole page is checked and deciphered.
  auto *out = static_cast<unsigned char *>(buf);
  sqlite3_int64 pos = off, end = off + amt;
  int result = SQLITE_OK;
  while (pos < end) {
    uint32_t pgno = static_cast<uint32_t>(pos / P + 1);
    sqlite3_int64 start = static_cast<sqlite3_int64>(pgno - 1) * P;
    int n = static_cast<int>(std::min<sqlite3_int64>(end, start + P) - pos);
    unsigned char *page = scratch(f, static_cast<size_t>(P));
    if (page == nullptr) return SQLITE_IOERR_NOMEM;
    int rc = main_read_page(f, page, pgno);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      memset(page, 0, static_cast<size_t>(P));
      result = rc;
    } else if (rc != SQLITE_OK) {
      return rc;
    }
    memcpy(out + (pos - off), page + (pos - start), static_cast<size_t>(n));
    pos += n;
  }
  return result;
}

int main_write(CodecFile *f, const void *buf, int amt, sqlite3_int64 off) {
  QD_PAGECODEC *c = f->codec;
  if (c == nullptr) return real_write(f, buf, amt, off);
  if (c->status != 0) return sqlite_code(c->status, true);
  if (!page_sized(amt) || off % amt != 0) {
    if (!c->sets[0].valid && !c->sets[1].valid) return real_write(f, buf, amt, off);
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                   "page codec: write of %d bytes at %lld is not a page", amt,
                   static_cast<long long>(off));
    return SQLITE_IOERR_WRITE;
  }
  const auto *plain = static_cast<const unsigned char *>(buf);
  const uint32_t pgno = static_cast<uint32_t>(off / amt + 1);
  int which = QD_PAGECODEC_SET_WRITE;
  if (f->rekeying && f->restoring.has(pgno)) which = QD_PAGECODEC_SET_READ; // a rollback
  if (c->sets[which].valid) {
    if (pgno == 1) {
      int p = recorded_page_size(plain), r = plain[20];
      if (p != amt) return sqlite_code(QD_PAGECODEC_ERR_RESERVE, true);
      if ((p != c->pageSize || r != c->reserve) && QD_PageCodecSizeChange(c, p, r) != 0)
        return sqlite_code(c->status, true);
    } else if (c->pageSize == 0) {
      if (QD_PageCodecSizeChange(c, amt, f->requestedReserve) != 0)
        return sqlite_code(c->status, true);
    } else if (amt != c->pageSize) {
      QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                     "page codec: page of %d bytes in a database of %d-byte pages", amt,
                     c->pageSize);
      return SQLITE_IOERR_WRITE;
    }
  }
  const unsigned char *out = nullptr;
  int st = QD_PageCodecEncode(c, which, buf, pgno, &out);
  if (st != 0) return sqlite_code(st, true);
  int rc = real_write(f, out, amt, off);
  if (rc == SQLITE_OK && f->rekeying) {
    if (which == QD_PAGECODEC_SET_WRITE) {
      if (!f->rewritten.add(pgno)) return SQLITE_IOERR_NOMEM;
    } else {
      f->rewritten.remove(pgno);
      f->restoring.remove(pgno);
    }
  }
  return rc;
}

// ---- rollback journal -----------------------------------------------------------------------

QD_PAGECODEC *main_codec(CodecFile *f) { return f->mainFile ? f->mainFile->codec : nullptr; }

bool journal_page(CodecFile *f, int amt, sqlite3_int64 off) {
  QD_PAGECODEC *c = main_codec(f);
  if (c == nullptr || off % 8 != 4 || !page_sized(amt)) return false;
  if (c->pageSize == 0 && ensure_geometry(f->mainFile, amt) != 0) return false;
  return amt == c->pageSize;
}

// The page number stored in front of the page image at off.
int journal_pgno(CodecFile *f, sqlite3_int64 off, uint32_t *pgno) {
  if (f->wordOffset == off - 4) {
    *pgno = f->word;
    return SQLITE_OK;
  }
  unsigned char w[4];
  int rc = real_read(f, w, 4, off - 4);
  if (rc == SQLITE_OK) *pgno = QD_LoadUInt32Be(w);
  return rc;
}

int journal_read(CodecFile *f, void *buf, int amt, sqlite3_int64 off) {
  int rc = real_read(f, buf, amt, off);
  if (amt == 4 && rc == SQLITE_OK) {
    f->wordOffset = off;
    f->word = QD_LoadUInt32Be(buf);
  }
  if (!journal_page(f, amt, off)) return rc;
  QD_PAGECODEC *c = main_codec(f);
  if (c->status != 0) return sqlite_code(c->status, false);
  if (rc != SQLITE_OK) return rc; // a short read ends the journal
  if (!c->sets[QD_PAGECODEC_SET_READ].valid) return rc;
  int st = QD_PageCodecDecode(c, QD_PAGECODEC_SET_READ, buf, 1);
  if (st != 0) return sqlite_code(st, false);
  CodecFile *main = f->mainFile;
  if (main->rekeying) {
    // The pager reads journal images back only to roll back: the page goes back to the
    // database in the key it had before the rekey.
    uint32_t pgno = 0;
    if (journal_pgno(f, off, &pgno) != SQLITE_OK || !main->restoring.add(pgno))
      return SQLITE_IOERR_READ;
  }
  return SQLITE_OK;
}

int journal_write(CodecFile *f, const void *buf, int amt, sqlite3_int64 off) {
  if (amt == 4) {
    f->wordOffset = off;
    f->word = QD_LoadUInt32Be(buf);
  }
  if (!journal_page(f, amt, off)) return real_write(f, buf, amt, off);
  QD_PAGECODEC *c = main_codec(f);
  if (c->status != 0) return sqlite_code(c->status, true);
  if (!c->sets[QD_PAGECODEC_SET_READ].valid) return real_write(f, buf, amt, off);
  uint32_t pgno = 0;
  int rc = journal_pgno(f, off, &pgno);
  if (rc != SQLITE_OK) return rc;
  const unsigned char *out = nullptr;
  int st = QD_PageCodecEncode(c, QD_PAGECODEC_SET_READ, buf, pgno, &out);
  if (st != 0) return sqlite_code(st, true);
  return real_write(f, out, amt, off);
}

// ---- WAL ------------------------------------------------------------------------------------

// Walks [off, off+amt) of a WAL file as segments: header bytes (page = false) or a piece of
// the page area of one frame (page = true, with the page's file offset).
template <typename Fn>
int wal_segments(int P, int amt, sqlite3_int64 off, Fn fn) {
  const sqlite3_int64 frame = kWalFrameHeader + P;
  sqlite3_int64 pos = off, end = off + amt;
  while (pos < end) {
    sqlite3_int64 segEnd;
    bool page = false;
    sqlite3_int64 pageStart = 0;
    if (pos < kWalHeader) {
      segEnd = kWalHeader;
    } else {
      sqlite3_int64 k = (pos - kWalHeader) / frame;
      sqlite3_int64 frameStart = kWalHeader + k * frame;
      pageStart = frameStart + kWalFrameHeader;
      if (pos < pageStart) {
        segEnd = pageStart;
      } else {
        segEnd = pageStart + P;
        page = true;
      }
    }
    segEnd = std::min(segEnd, end);
    int rc = fn(pos, static_cast<int>(segEnd - pos), page, pageStart);
    if (rc != SQLITE_OK) return rc;
    pos = segEnd;
  }
  return SQLITE_OK;
}

int wal_pgno(CodecFile *f, sqlite3_int64 pageStart, uint32_t *pgno) {
  if (f->wordOffset == pageStart - kWalFrameHeader) {
    *pgno = f->word;
    return SQLITE_OK;
  }
  unsigned char w[4];
  int rc = real_read(f, w, 4, pageStart - kWalFrameHeader);
  if (rc == SQLITE_OK) *pgno = QD_LoadUInt32Be(w);
  return rc;
}

int wal_write_page(CodecFile *f, const unsigned char *page, sqlite3_int64 pageStart) {
  QD_PAGECODEC *c = main_codec(f);
  uint32_t pgno = 0;
  int rc = wal_pgno(f, pageStart, &pgno);
  if (rc != SQLITE_OK) return rc;
  const unsigned char *out = nullptr;
  int st = QD_PageCodecEncode(c, QD_PAGECODEC_SET_WRITE, page, pgno, &out);
  if (st != 0) return sqlite_code(st, true);
  return real_write(f, out, c->pageSize, pageStart);
}

int wal_write(CodecFile *f, const void *buf, int amt, sqlite3_int64 off) {
  QD_PAGECODEC *c = main_codec(f);
  if (c == nullptr) return real_write(f, buf, amt, off);
  if (c->status != 0) return sqlite_code(c->status, true);
  if (!c->sets[QD_PAGECODEC_SET_WRITE].valid) return real_write(f, buf, amt, off);
  if (c->pageSize == 0 && ensure_geometry(f->mainFile, 0) != 0) return SQLITE_IOERR_WRITE;
  const int P = c->pageSize;
  const auto *in = static_cast<const unsigned char *>(buf);
  return wal_segments(P, amt, off, [&](sqlite3_int64 pos, int n, bool page, sqlite3_int64 pageStart) {
    const unsigned char *src = in + (pos - off);
    if (!page) {
      if (n == kWalFrameHeader && pos >= kWalHeader) {
        f->wordOffset = pos; // the frame's page number, for the page that follows
        f->word = QD_LoadUInt32Be(src);
      }
      return real_write(f, src, n, pos);
    }
    if (n == P) return wal_write_page(f, src, pageStart);
    // SQLite split the page at a sync point: gather the pieces, write the page once whole.
    if (f->pendingStart != pageStart) {
      if (pos != pageStart) return SQLITE_IOERR_WRITE;
      try {
        f->pending.assign(static_cast<size_t>(P), 0);
      } catch (const std::bad_alloc &) {
        return SQLITE_IOERR_NOMEM;
      }
      f->pendingStart = pageStart;
      f->pendingFilled = 0;
    }
    if (pos != pageStart + f->pendingFilled) return SQLITE_IOERR_WRITE;
    memcpy(f->pending.data() + f->pendingFilled, src, static_cast<size_t>(n));
    f->pendingFilled += n;
    if (f->pendingFilled < P) return SQLITE_OK;
    f->pendingStart = -1;
    return wal_write_page(f, f->pending.data(), pageStart);
  });
}

int wal_read(CodecFile *f, void *buf, int amt, sqlite3_int64 off) {
  QD_PAGECODEC *c = main_codec(f);
  if (c == nullptr) return real_read(f, buf, amt, off);
  if (c->status != 0) return sqlite_code(c->status, false);
  if (!c->sets[QD_PAGECODEC_SET_READ].valid) return real_read(f, buf, amt, off);
  if (c->pageSize == 0 && ensure_geometry(f->mainFile, 0) != 0) return SQLITE_IOERR_READ;
  const int P = c->pageSize;
  int rc = real_read(f, buf, amt, off);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  sqlite3_int64 size = -1;
  if (rc == SQLITE_IOERR_SHORT_READ && real_methods(f)->xFileSize(f->real, &size) != SQLITE_OK)
    return SQLITE_IOERR_READ;
  // A whole frame is read when SQLite rebuilds its index from the log: a frame that fails its
  // check there may be a torn write after the last commit, which SQLite's own checksum then
  // rejects, so it is handed back as stored. Elsewhere a failed check is an error.
  const bool frameRead = amt == kWalFrameHeader + P;
  auto *out = static_cast<unsigned char *>(buf);
  int result = wal_segments(P, amt, off, [&](sqlite3_int64 pos, int n, bool page, sqlite3_int64 pageStart) {
    if (!page) return SQLITE_OK;
    if (size >= 0 && size <= pageStart) return SQLITE_OK; // not stored: stays zeroed
    unsigned char *tmp = scratch(f, static_cast<size_t>(P));
    if (tmp == nullptr) return SQLITE_IOERR_NOMEM;
    if (pos == pageStart && n == P) {
      memcpy(tmp, out + (pos - off), static_cast<size_t>(P));
    } else {
      int r = real_read(f, tmp, P, pageStart);
      if (r != SQLITE_OK && r != SQLITE_IOERR_SHORT_READ) return r;
    }
    int st = QD_PageCodecDecode(c, QD_PAGECODEC_SET_READ, tmp, frameRead ? 0 : 1);
    if (st == 0) {
      f->mainFile->verified = true;
      memcpy(out + (pos - off), tmp + (pos - pageStart), static_cast<size_t>(n));
      return SQLITE_OK;
    }
    if (!frameRead || st != QD_PAGECODEC_ERR_MAC) return sqlite_code(st, false);
    // Torn or left over from an earlier generation of the log: SQLite rejects it by its salts
    // or checksum. But while no page of this database has passed its check, a failure of a
    // frame of the current log means the wrong key: refusing keeps SQLite from taking the log
    // for empty and dropping it on close.
    if (f->mainFile->verified || pageStart - kWalFrameHeader < off) return SQLITE_OK;
    unsigned char hdr[kWalHeader];
    const unsigned char *frameHdr = out + (pageStart - kWalFrameHeader - off);
    if (real_read(f, hdr, kWalHeader, 0) != SQLITE_OK || memcmp(hdr + 16, frameHdr + 8, 8) != 0)
      return SQLITE_OK;
    c->status = QD_PAGECODEC_ERR_MAC;
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "encryption error: %d",
                   QD_PAGECODEC_ERR_MAC);
    return static_cast<int>(QD_PAGECODEC_ERR_MAC);
  });
  return result != SQLITE_OK ? result : rc;
}

// ---- temporary files ------------------------------------------------------------------------

// XORs the key stream of the temporary file's cipher at offset off into data.
void temp_crypt(TempCipher *t, unsigned char *data, size_t n, sqlite3_int64 off) {
  unsigned char counter[16], stream[16];
  size_t done = 0;
  while (done < n) {
    uint64_t block = static_cast<uint64_t>(off + static_cast<sqlite3_int64>(done)) / 16;
    size_t skip = static_cast<size_t>((off + static_cast<sqlite3_int64>(done)) % 16);
    memcpy(counter, t->nonce, 8);
    for (int i = 0; i < 8; ++i) counter[8 + i] = static_cast<unsigned char>(block >> (56 - 8 * i));
    mbedtls_aes_crypt_ecb(&t->aes, MBEDTLS_AES_ENCRYPT, counter, stream);
    size_t take = std::min(n - done, 16 - skip);
    for (size_t i = 0; i < take; ++i) data[done + i] ^= stream[skip + i];
    done += take;
  }
  mbedtls_platform_zeroize(stream, sizeof stream);
}

int temp_read(CodecFile *f, void *buf, int amt, sqlite3_int64 off) {
  int rc = real_read(f, buf, amt, off);
  size_t n = static_cast<size_t>(amt);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Only the bytes the file holds are deciphered; the rest stays zeroed.
    sqlite3_int64 size = 0;
    if (real_methods(f)->xFileSize(f->real, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
    n = size <= off ? 0 : static_cast<size_t>(std::min<sqlite3_int64>(amt, size - off));
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  temp_crypt(f->temp, static_cast<unsigned char *>(buf), n, off);
  return rc;
}

int temp_write(CodecFile *f, const void *buf, int amt, sqlite3_int64 off) {
  unsigned char *tmp = scratch(f, static_cast<size_t>(amt));
  if (tmp == nullptr) return SQLITE_IOERR_NOMEM;
  memcpy(tmp, buf, static_cast<size_t>(amt));
  temp_crypt(f->temp, tmp, static_cast<size_t>(amt), off);
  int rc = real_write(f, tmp, amt, off);
  mbedtls_platform_zeroize(tmp, static_cast<size_t>(amt));
  return rc;
}

// ---- io methods -----------------------------------------------------------------------------

void detach_codec(CodecFile *f) {
  if (f->codec == nullptr) return;
  QD_PageCodecFree(f->codec);
  f->codec = nullptr;
  f->verified = false;
  g_keyedFiles.fetch_sub(1);
}

int x_close(sqlite3_file *pFile) {
  CodecFile *f = as_codec(pFile);
  int rc = real_methods(f)->xClose(f->real);
  detach_codec(f);
  if (f->temp != nullptr) {
    mbedtls_aes_free(&f->temp->aes);
    mbedtls_platform_zeroize(f->temp, sizeof *f->temp);
    delete f->temp;
  }
  if (!f->scratch.empty()) mbedtls_platform_zeroize(f->scratch.data(), f->scratch.size());
  if (!f->pending.empty()) mbedtls_platform_zeroize(f->pending.data(), f->pending.size());
  f->~CodecFile();
  pFile->pMethods = nullptr;
  g_openFiles.fetch_sub(1);
  return rc;
}

int x_read(sqlite3_file *pFile, void *buf, int amt, sqlite3_int64 off) {
  CodecFile *f = as_codec(pFile);
  switch (f->kind) {
    case kMain: return main_read(f, buf, amt, off);
    case kJournal: return journal_read(f, buf, amt, off);
    case kWal: return wal_read(f, buf, amt, off);
    case kTemp: return temp_read(f, buf, amt, off);
    default: return real_read(f, buf, amt, off);
  }
}

int x_write(sqlite3_file *pFile, const void *buf, int amt, sqlite3_int64 off) {
  CodecFile *f = as_codec(pFile);
  switch (f->kind) {
    case kMain: return main_write(f, buf, amt, off);
    case kJournal: return journal_write(f, buf, amt, off);
    case kWal: return wal_write(f, buf, amt, off);
    case kTemp: return temp_write(f, buf, amt, off);
    default: return real_write(f, buf, amt, off);
  }
}

int x_truncate(sqlite3_file *p, sqlite3_int64 size) {
  CodecFile *f = as_codec(p);
  if (f->kind == kWal && f->pendingStart >= size) f->pendingStart = -1;
  return real_methods(f)->xTruncate(f->real, size);
}
int x_sync(sqlite3_file *p, int flags) { return real_methods(as_codec(p))->xSync(as_codec(p)->real, flags); }
int x_file_size(sqlite3_file *p, sqlite3_int64 *size) {
  return real_methods(as_codec(p))->xFileSize(as_codec(p)->real, size);
}
int x_lock(sqlite3_file *p, int level) { return real_methods(as_codec(p))->xLock(as_codec(p)->real, level); }
int x_unlock(sqlite3_file *p, int level) {
  return real_methods(as_codec(p))->xUnlock(as_codec(p)->real, level);
}
int x_check_reserved(sqlite3_file *p, int *out) {
  return real_methods(as_codec(p))->xCheckReservedLock(as_codec(p)->real, out);
}
int x_file_control(sqlite3_file *p, int op, void *arg) {
  CodecFile *f = as_codec(p);
  if (op == kFcntlPageCodec) {
    if (f->kind != kMain) return SQLITE_NOTFOUND;
    *static_cast<CodecFile **>(arg) = f;
    return SQLITE_OK;
  }
  return real_methods(f)->xFileControl(f->real, op, arg);
}
int x_sector_size(sqlite3_file *p) { return real_methods(as_codec(p))->xSectorSize(as_codec(p)->real); }
int x_device(sqlite3_file *p) {
  return real_methods(as_codec(p))->xDeviceCharacteristics(as_codec(p)->real);
}
int x_shm_map(sqlite3_file *p, int pg, int sz, int extend, void volatile **pp) {
  return real_methods(as_codec(p))->xShmMap(as_codec(p)->real, pg, sz, extend, pp);
}
int x_shm_lock(sqlite3_file *p, int offset, int n, int flags) {
  return real_methods(as_codec(p))->xShmLock(as_codec(p)->real, offset, n, flags);
}
void x_shm_barrier(sqlite3_file *p) { real_methods(as_codec(p))->xShmBarrier(as_codec(p)->real); }
int x_shm_unmap(sqlite3_file *p, int del) {
  return real_methods(as_codec(p))->xShmUnmap(as_codec(p)->real, del);
}
int x_fetch(sqlite3_file *p, sqlite3_int64 off, int amt, void **pp) {
  CodecFile *f = as_codec(p);
  // Mapped pages would bypass the codec: SQLite falls back to xRead.
  bool coded = f->kind == kTemp || (f->kind == kMain && f->codec != nullptr) ||
               ((f->kind == kJournal || f->kind == kWal) && main_codec(f) != nullptr);
  if (coded) {
    *pp = nullptr;
    return SQLITE_OK;
  }
  return real_methods(f)->xFetch(f->real, off, amt, pp);
}
int x_unfetch(sqlite3_file *p, sqlite3_int64 off, void *ptr) {
  return real_methods(as_codec(p))->xUnfetch(as_codec(p)->real, off, ptr);
}

void init_methods() {
  for (int v = 0; v < 3; ++v) {
    sqlite3_io_methods &m = g_methods[v];
    m = sqlite3_io_methods{};
    m.iVersion = v + 1;
    m.xClose = x_close;
    m.xRead = x_read;
    m.xWrite = x_write;
    m.xTruncate = x_truncate;
    m.xSync = x_sync;
    m.xFileSize = x_file_size;
    m.xLock = x_lock;
    m.xUnlock = x_unlock;
    m.xCheckReservedLock = x_check_reserved;
    m.xFileControl = x_file_control;
    m.xSectorSize = x_sector_size;
    m.xDeviceCharacteristics = x_device;
    if (v >= 1) {
      m.xShmMap = x_shm_map;
      m.xShmLock = x_shm_lock;
      m.xShmBarrier = x_shm_barrier;
      m.xShmUnmap = x_shm_unmap;
    }
    if (v >= 2) {
      m.xFetch = x_fetch;
      m.xUnfetch = x_unfetch;
    }
  }
}

// ---- the VFS --------------------------------------------------------------------------------

int x_open(sqlite3_vfs *, sqlite3_filename zName, sqlite3_file *pFile, int flags, int *pOutFlags) {
  CodecFile *f = new (pFile) CodecFile();
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(pFile) + kFileRecord);
  f->real->pMethods = nullptr;
  const int tempFlags =
      SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
  if (flags & SQLITE_OPEN_MAIN_DB) {
    f->kind = kMain;
  } else if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) {
    f->kind = (flags & SQLITE_OPEN_WAL) ? kWal : kJournal;
    sqlite3_file *db = zName ? sqlite3_database_file_object(zName) : nullptr;
    if (db != nullptr && db->pMethods >= &g_methods[0] && db->pMethods <= &g_methods[2])
      f->mainFile = as_codec(db);
  } else if (((flags & tempFlags) != 0 || zName == nullptr) && g_keyedFiles.load() > 0) {
    f->kind = kTemp;
    f->temp = new (std::nothrow) TempCipher;
    if (f->temp == nullptr) {
      f->~CodecFile();
      return SQLITE_NOMEM;
    }
    unsigned char key[32];
    mbedtls_aes_init(&f->temp->aes);
    QD_CriptoRandomBytes(key, sizeof key);
    QD_CriptoRandomBytes(f->temp->nonce, sizeof f->temp->nonce);
    mbedtls_aes_setkey_enc(&f->temp->aes, key, 256);
    mbedtls_platform_zeroize(key, sizeof key);
  }
  int rc = g_base->xOpen(g_base, zName, f->real, flags, pOutFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    if (f->temp != nullptr) {
      mbedtls_aes_free(&f->temp->aes);
      delete f->temp;
    }
    f->~CodecFile();
    pFile->pMethods = nullptr;
    return rc;
  }
  int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
  f->base.pMethods = &g_methods[version - 1];
  g_openFiles.fetch_add(1);
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs *, const char *z, int sync) { return g_base->xDelete(g_base, z, sync); }
int x_access(sqlite3_vfs *, const char *z, int flags, int *out) {
  return g_base->xAccess(g_base, z, flags, out);
}
int x_full_pathname(sqlite3_vfs *, const char *z, int n, char *out) {
  return g_base->xFullPathname(g_base, z, n, out);
}
void *x_dl_open(sqlite3_vfs *, const char *z) { return g_base->xDlOpen(g_base, z); }
void x_dl_error(sqlite3_vfs *, int n, char *z) { g_base->xDlError(g_base, n, z); }
void (*x_dl_sym(sqlite3_vfs *, void *h, const char *z))(void) { return g_base->xDlSym(g_base, h, z); }
void x_dl_close(sqlite3_vfs *, void *h) { g_base->xDlClose(g_base, h); }
int x_randomness(sqlite3_vfs *, int n, char *out) { return g_base->xRandomness(g_base, n, out); }
int x_sleep(sqlite3_vfs *, int us) { return g_base->xSleep(g_base, us); }
int x_current_time(sqlite3_vfs *, double *t) { return g_base->xCurrentTime(g_base, t); }
int x_last_error(sqlite3_vfs *, int n, char *z) {
  return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, z) : 0;
}
int x_current_time64(sqlite3_vfs *, sqlite3_int64 *t) {
  return g_base->xCurrentTimeInt64(g_base, t);
}
int x_set_syscall(sqlite3_vfs *, const char *z, sqlite3_syscall_ptr p) {
  return g_base->xSetSystemCall(g_base, z, p);
}
sqlite3_syscall_ptr x_get_syscall(sqlite3_vfs *, const char *z) { return g_base->xGetSystemCall(g_base, z); }
const char *x_next_syscall(sqlite3_vfs *, const char *z) { return g_base->xNextSystemCall(g_base, z); }

// ---- key functions --------------------------------------------------------------------------

void raise_error(sqlite3_context *ctx, int, sqlite3_value **argv) {
  sqlite3_result_error(ctx, reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), -1);
}

// Makes msg the connection's error message (SQLITE_ERROR): SQLite offers no call for it, so a
// one-row statement of a private function raises it.
void set_error(sqlite3 *db, const char *msg) {
  static const char kSql[] = "SELECT qd_pagecodec_erro(?1)";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_create_function_v2(db, "qd_pagecodec_erro", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                               raise_error, nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) != SQLITE_OK) return;
  }
  sqlite3_bind_text(st, 1, msg, -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

int encryption_error(sqlite3 *db, int status) {
  char msg[64];
  sqlite3_snprintf(sizeof msg, msg, "encryption error: %d", status);
  set_error(db, msg);
  return SQLITE_ERROR;
}

// The codec file of database zDbName of db, or an error status (with a message).
int find_file(sqlite3 *db, const char *zDbName, CodecFile **out) {
  *out = nullptr;
  int rc = sqlite3_file_control(db, zDbName, kFcntlPageCodec, out);
  if (rc == SQLITE_OK && *out != nullptr) return SQLITE_OK;
  *out = nullptr;
  if (rc == SQLITE_NOTFOUND || rc == SQLITE_OK) {
    set_error(db, "database not opened through the page codec");
    return SQLITE_ERROR;
  }
  return rc;
}

void install_codec(CodecFile *f, QD_PAGECODEC *codec) {
  bool had = f->codec != nullptr;
  if (had) QD_PageCodecFree(f->codec);
  f->codec = codec;
  f->verified = false;
  if (!had) g_keyedFiles.fetch_add(1);
}

// The reserve the database asks for, raised to the codec's when smaller.
int raise_reserve(sqlite3 *db, const char *zDbName) {
  int current = -1;
  sqlite3_file_control(db, zDbName, SQLITE_FCNTL_RESERVE_BYTES, &current);
  if (current < QD_PAGECODEC_RESERVE) {
    int wanted = QD_PAGECODEC_RESERVE;
    sqlite3_file_control(db, zDbName, SQLITE_FCNTL_RESERVE_BYTES, &wanted);
    current = QD_PAGECODEC_RESERVE;
  }
  return current;
}

// A positive check of the key against the stored page 1 (a failure is left to the first read).
void verify_page1(CodecFile *f) {
  QD_PAGECODEC *c = f->codec;
  if (c->pageSize == 0 || !c->sets[QD_PAGECODEC_SET_READ].valid) return;
  std::vector<unsigned char> page;
  try {
    page.resize(static_cast<size_t>(c->pageSize));
  } catch (const std::bad_alloc &) {
    return;
  }
  if (real_read(f, page.data(), c->pageSize, 0) == SQLITE_OK &&
      QD_PageCodecDecode(c, QD_PAGECODEC_SET_READ, page.data(), 0) == 0)
    f->verified = true;
  mbedtls_platform_zeroize(page.data(), page.size());
}

int key_locked(sqlite3 *db, const char *zDbName, const void *pKey, int nKey) {
  CodecFile *f = nullptr;
  int rc = find_file(db, zDbName, &f);
  if (rc != SQLITE_OK) return rc;
  if (pKey == nullptr || nKey <= 0) {
    detach_codec(f);
    return SQLITE_OK;
  }
  QD_PAGECODEC *codec = nullptr;
  int st = QD_PageCodecCreate(db, &codec);
  if (st == 0) st = QD_PageCodecDeriveKey(codec, QD_PAGECODEC_SET_WRITE, pKey, nKey);
  if (st == 0) st = QD_PageCodecCopySet(codec, QD_PAGECODEC_SET_READ, QD_PAGECODEC_SET_WRITE);
  if (st != 0) {
    QD_PageCodecFree(codec);
    return encryption_error(db, st);
  }
  int reserve = raise_reserve(db, zDbName);
  install_codec(f, codec);
  f->requestedReserve = reserve;
  int p = 0, r = 0;
  if (stored_header(f, &p, &r) == SQLITE_OK) {
    // A stored database keeps its geometry; one whose reserve is too small fails its reads.
    QD_PageCodecSizeChange(codec, p, r);
    verify_page1(f);
  }
  return SQLITE_OK;
}

// Runs one SQL text; SQLite's status (its message stays on the connection).
int exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The journal mode of the database, or an empty text.
void journal_mode(sqlite3 *db, const char *zDbName, char *out, size_t n, const char *set) {
  out[0] = 0;
  char *sql = set ? sqlite3_mprintf("PRAGMA \"%w\".journal_mode=%s", zDbName, set)
                  : sqlite3_mprintf("PRAGMA \"%w\".journal_mode", zDbName);
  if (sql == nullptr) return;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char *t = sqlite3_column_text(st, 0);
    if (t != nullptr) sqlite3_snprintf(static_cast<int>(n), out, "%s", t);
  }
  sqlite3_finalize(st);
  sqlite3_free(sql);
}

// Rewrites every page in one write transaction: the pages are copied into memory and copied
// back with the backup API, which fetches each page of the database (read with the read set),
// marks it writable (its old form goes to the journal) and commits in two phases.
int rewrite_pages(sqlite3 *db, const char *zDbName) {
  sqlite3 *mem = nullptr;
  int rc = sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup *b = sqlite3_backup_init(mem, "main", db, zDbName);
    if (b == nullptr) {
      rc = sqlite3_errcode(mem);
    } else {
      rc = sqlite3_backup_step(b, -1);
      int fin = sqlite3_backup_finish(b);
      rc = rc == SQLITE_DONE ? fin : rc;
    }
  }
  if (rc == SQLITE_OK) {
    sqlite3_backup *b = sqlite3_backup_init(db, zDbName, mem, "main");
    if (b == nullptr) {
      rc = sqlite3_errcode(db);
    } else {
      rc = sqlite3_backup_step(b, -1);
      int fin = sqlite3_backup_finish(b);
      rc = rc == SQLITE_DONE ? fin : rc;
    }
  } else if (rc != SQLITE_OK && mem != nullptr) {
    set_error(db, sqlite3_errmsg(mem));
  }
  sqlite3_close(mem);
  return rc;
}

// Switches the database to rollback-journal mode for a rekey when it runs in another mode:
// the journal keeps every page in its old key until the commit, and a rollback can tell the
// pages it restores. *previous receives the mode to restore (empty: none).
int enter_rollback_mode(sqlite3 *db, const char *zDbName, char *previous, size_t n) {
  previous[0] = 0;
  char mode[32];
  journal_mode(db, zDbName, mode, sizeof mode, nullptr);
  if (sqlite3_stricmp(mode, "delete") == 0 || sqlite3_stricmp(mode, "truncate") == 0 ||
      sqlite3_stricmp(mode, "persist") == 0)
    return SQLITE_OK;
  char now[32];
  journal_mode(db, zDbName, now, sizeof now, "DELETE");
  if (sqlite3_stricmp(now, "delete") != 0) {
    set_error(db, "cannot leave the journal mode for the rekey (database in use)");
    return SQLITE_BUSY;
  }
  sqlite3_snprintf(static_cast<int>(n), previous, "%s", mode);
  return SQLITE_OK;
}

int rekey_keys(CodecFile *f, sqlite3 *db, const char *zDbName, const void *pKey, int nKey,
               bool haveKey, bool hadCodec) {
  QD_PAGECODEC *c = f->codec;
  if (hadCodec) {
    int st = QD_PageCodecDeriveKey(c, QD_PAGECODEC_SET_WRITE, pKey, nKey);
    if (st != 0) {
      QD_PageCodecCopySet(c, QD_PAGECODEC_SET_WRITE, QD_PAGECODEC_SET_READ);
      return encryption_error(db, st);
    }
  } else {
    int st = QD_PageCodecCreate(db, &c);
    if (st == 0) st = QD_PageCodecDeriveKey(c, QD_PAGECODEC_SET_WRITE, pKey, nKey);
    if (st != 0) {
      QD_PageCodecFree(c);
      return encryption_error(db, st);
    }
    install_codec(f, c);
  }
  // Stored geometry: page 1's bytes 16, 17 and 20 are in clear in both formats.
  int p = 0, r = 0;
  bool stored = stored_header(f, &p, &r) == SQLITE_OK;
  bool vacuum = false;
  int rc = SQLITE_OK;
  if (haveKey) {
    int requested = raise_reserve(db, zDbName);
    f->requestedReserve = requested;
    if (stored) {
      // A reserve too small for the codec is applied by a VACUUM; the pages written from now
      // on carry the reserve the database will have.
      vacuum = r < QD_PageCodecMinReserve(c);
      if (QD_PageCodecSizeChange(c, p, vacuum ? requested : r) != 0)
        rc = encryption_error(db, c->status);
    }
  }
  if (rc == SQLITE_OK && stored) {
    f->rekeying = true;
    f->rewritten.clear();
    f->restoring.clear();
    if (vacuum) {
      char *sql = sqlite3_mprintf("VACUUM \"%w\"", zDbName);
      rc = sql ? exec(db, sql) : SQLITE_NOMEM;
      sqlite3_free(sql);
    } else {
      rc = rewrite_pages(db, zDbName);
    }
    f->rekeying = false;
    if (rc != SQLITE_OK) {
      sqlite3_int64 size = 0;
      if (c->pageSize > 0 && real_methods(f)->xFileSize(f->real, &size) == SQLITE_OK &&
          f->rewritten.any_below(static_cast<uint32_t>(size / c->pageSize) + 1))
        QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                      "page codec: rekey rolled back with pages left in the new key");
    }
    f->rewritten.clear();
    f->restoring.clear();
  }
  if (rc == SQLITE_OK) {
    if (haveKey) {
      rc = QD_PageCodecCopySet(c, QD_PAGECODEC_SET_READ, QD_PAGECODEC_SET_WRITE);
      f->verified = true;
    } else {
      detach_codec(f);
    }
  } else if (hadCodec) {
    QD_PageCodecCopySet(c, QD_PAGECODEC_SET_WRITE, QD_PAGECODEC_SET_READ);
  } else {
    detach_codec(f);
  }
  return rc;
}

int rekey_locked(sqlite3 *db, const char *zDbName, const void *pKey, int nKey) {
  CodecFile *f = nullptr;
  int rc = find_file(db, zDbName, &f);
  if (rc != SQLITE_OK) return rc;
  const bool haveKey = pKey != nullptr && nKey > 0;
  const bool hadCodec = f->codec != nullptr;
  if (!hadCodec && !haveKey) return SQLITE_OK;
  if (!sqlite3_get_autocommit(db)) {
    set_error(db, "cannot change the key inside a transaction");
    return SQLITE_ERROR;
  }
  // The mode is changed while both key sets are still the same.
  char previous[32];
  rc = enter_rollback_mode(db, zDbName, previous, sizeof previous);
  if (rc != SQLITE_OK) return rc;
  rc = rekey_keys(f, db, zDbName, pKey, nKey, haveKey, hadCodec);
  if (previous[0] != 0) {
    char back[32];
    journal_mode(db, zDbName, back, sizeof back, previous);
  }
  return rc;
}

}  // namespace

extern "C" {

int QD_PageCodecRegister(const char *zBase) {
  std::lock_guard<std::mutex> lock(g_registerMutex);
  if (sqlite3_initialize() != SQLITE_OK) return SQLITE_ERROR;
  sqlite3_vfs *base = sqlite3_vfs_find(zBase);
  if (base == nullptr) return QD_ENOENT;
  if (base == &g_vfs) {
    if (zBase != nullptr) return QD_EINVAL; // never stacked on itself
    base = g_base;
  }
  if (g_registered && base == g_base) return sqlite3_vfs_register(&g_vfs, 1);
  if (g_openFiles.load() != 0) return QD_EBUSY;
  if (g_registered) sqlite3_vfs_unregister(&g_vfs);
  init_methods();
  g_base = base;
  g_vfs = sqlite3_vfs{};
  g_vfs.iVersion = std::min(base->iVersion, 3);
  g_vfs.szOsFile = kFileRecord + base->szOsFile;
  g_vfs.mxPathname = base->mxPathname;
  g_vfs.zName = QD_PAGECODEC_VFS_NAME;
  g_vfs.xOpen = x_open;
  g_vfs.xDelete = x_delete;
  g_vfs.xAccess = x_access;
  g_vfs.xFullPathname = x_full_pathname;
  g_vfs.xDlOpen = base->xDlOpen ? x_dl_open : nullptr;
  g_vfs.xDlError = base->xDlError ? x_dl_error : nullptr;
  g_vfs.xDlSym = base->xDlSym ? x_dl_sym : nullptr;
  g_vfs.xDlClose = base->xDlClose ? x_dl_close : nullptr;
  g_vfs.xRandomness = x_randomness;
  g_vfs.xSleep = x_sleep;
  g_vfs.xCurrentTime = x_current_time;
  g_vfs.xGetLastError = x_last_error;
  if (g_vfs.iVersion >= 2) g_vfs.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? x_current_time64 : nullptr;
  if (g_vfs.iVersion >= 3) {
    g_vfs.xSetSystemCall = base->xSetSystemCall ? x_set_syscall : nullptr;
    g_vfs.xGetSystemCall = base->xGetSystemCall ? x_get_syscall : nullptr;
    g_vfs.xNextSystemCall = base->xNextSystemCall ? x_next_syscall : nullptr;
  }
  int rc = sqlite3_vfs_register(&g_vfs, 1);
  g_registered = rc == SQLITE_OK;
  return rc;
}

int sqlite3_key_v2(sqlite3 *db, const char *zDbName, const void *pKey, int nKey) {
  if (db == nullptr) return SQLITE_MISUSE;
  sqlite3_mutex_enter(sqlite3_db_mutex(db));
  int rc = key_locked(db, zDbName ? zDbName : "main", pKey, nKey);
  sqlite3_mutex_leave(sqlite3_db_mutex(db));
  return rc;
}

int sqlite3_rekey_v2(sqlite3 *db, const char *zDbName, const void *pKey, int nKey) {
  if (db == nullptr) return SQLITE_MISUSE;
  sqlite3_mutex_enter(sqlite3_db_mutex(db));
  int rc = rekey_locked(db, zDbName ? zDbName : "main", pKey, nKey);
  sqlite3_mutex_leave(sqlite3_db_mutex(db));
  return rc;
}

int sqlite3CodecAttach(sqlite3 *db, int iDb, const void *pKey, int nKey) {
  if (db == nullptr) return SQLITE_MISUSE;
  const char *name = sqlite3_db_name(db, iDb);
  if (name == nullptr) return SQLITE_ERROR;
  return sqlite3_key_v2(db, name, pKey, nKey);
}

}  // extern "C"

namespace {
// Programs that link the codec open every database through it.
struct AutoRegister {
  AutoRegister() {
    if (QD_PageCodecRegister(nullptr) != SQLITE_OK)
      QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "page codec: VFS not registered");
  }
} g_autoRegister;
}  // namespace
