// The page codec proper: key derivation, the per-page IV generator and the page layout.

#include "qd_pagecodec_core.h"

// constant_time.h of mbed TLS 2.28 has no C++ guard of its own.
extern "C" {
#include <mbedtls/constant_time.h>
}
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <string.h>

#include <atomic>

#include "qd_byteorder.h"
#include "qd_cripto_trace.h"

namespace {

// Texts that define the stored format: never change them.
const unsigned char kSalt[] = "zuruzuro";           // with its NUL: 9 bytes
// This text enters only the seed of the IV generator, so it shapes the IVs written but is not
// needed to read a stored page.
const unsigned char kPersonalisation[] = "lol entropy"; // 12 bytes
const unsigned char kCipherLabel[] = "SQLite";      // 7 bytes
const unsigned char kHmacLabel[] = "mbed TLS";      // 9 bytes
// sizeof counts the closing NUL, and that NUL is hashed along with the text. Passing one byte
// fewer for the salt or a label would derive other keys, and existing databases could no longer be
// read.
static_assert(sizeof kSalt == 9 && sizeof kPersonalisation == 12 && sizeof kCipherLabel == 7 &&
              sizeof kHmacLabel == 9);
constexpr int kIterations = 1000;
constexpr int kBlock = 16;

// Read once by each QD_PageCodecCreate, so a change reaches codecs made later and not those
// already made.
std::atomic<QD_PAGECODEC_ENTROPY_SOURCE> g_testSource{nullptr};

void report(QD_PAGECODEC *codec, int status) {
  QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "encryption error: %d", status);
  (void)codec;
}

// Sets the sticky status (the first error stays) and returns the status in force.
int fail(QD_PAGECODEC *codec, int status) {
  // The first error wins: with 25601 in force, fail(codec, 25603) traces nothing and returns
  // 25601. QD_PageCodecDeriveKey replaces the status.
  if (codec->status == 0) {
    codec->status = status;
    report(codec, status);
  }
  return codec->status;
}

// Keys both contexts of a set from its cipherKey. It also runs on contexts already in use, when
// QD_PageCodecSizeChange flips the padding, so each one is freed and initialised before its setup;
// setting up a live context would leak its cipher state. After an error the set is half built, and
// the callers clear it or make the status sticky.
int key_contexts(QD_PAGECODEC *codec, QD_PAGECODEC_KEYSET *set) {
  const mbedtls_cipher_info_t *info = mbedtls_cipher_info_from_type(codec->cipherType);
  if (info == nullptr) return MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE;
  mbedtls_cipher_context_t *ctx[2] = {&set->encipher, &set->decipher};
  const mbedtls_operation_t ops[2] = {MBEDTLS_ENCRYPT, MBEDTLS_DECRYPT};
  for (int i = 0; i < 2; ++i) {
    mbedtls_cipher_free(ctx[i]);
    mbedtls_cipher_init(ctx[i]);
    int rc = mbedtls_cipher_setup(ctx[i], info);
    if (rc == 0)
      rc = mbedtls_cipher_setkey(ctx[i], set->cipherKey, QD_PAGECODEC_KEY_BYTES * 8, ops[i]);
    // One-and-zeros padding adds a whole block to input that already fills its blocks. With
    // padding 0 the output would then be 16 bytes longer than cipherLen, so that case needs the
    // mode without padding.
    if (rc == 0 && codec->padding != 0)
      rc = mbedtls_cipher_set_padding_mode(ctx[i], MBEDTLS_PADDING_ONE_AND_ZEROS);
    else if (rc == 0)
      rc = mbedtls_cipher_set_padding_mode(ctx[i], MBEDTLS_PADDING_NONE);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

void QD_PageCodecTestEntropySource(QD_PAGECODEC_ENTROPY_SOURCE source) { g_testSource = source; }

int QD_PageCodecCreate(sqlite3 *db, QD_PAGECODEC **out) {
  if (out == nullptr) return MBEDTLS_ERR_CIPHER_BAD_INPUT_DATA;
  *out = nullptr;
  if (sqlite3_initialize() != SQLITE_OK) return QD_PAGECODEC_ERR_CODEC_NOMEM;
  auto *codec = static_cast<QD_PAGECODEC *>(sqlite3_malloc64(sizeof(QD_PAGECODEC)));
  if (codec == nullptr) return QD_PAGECODEC_ERR_CODEC_NOMEM;
  memset(codec, 0, sizeof *codec);
  // Everything is initialised before the first step that can fail, so that QD_PageCodecFree can
  // take down a half-made codec at the error exit below.
  mbedtls_entropy_init(&codec->entropy);
  mbedtls_hmac_drbg_init(&codec->drbg);
  for (auto &set : codec->sets) {
    mbedtls_cipher_init(&set.encipher);
    mbedtls_cipher_init(&set.decipher);
  }
  codec->db = db;
  codec->cipherType = MBEDTLS_CIPHER_AES_256_CBC;
  codec->mdType = MBEDTLS_MD_SHA384;
  static_assert(MBEDTLS_CIPHER_AES_256_CBC == 7 && MBEDTLS_MD_SHA384 == 7);

  int rc = 0;
  QD_PAGECODEC_ENTROPY_SOURCE source = g_testSource;
  if (source != nullptr)
    rc = mbedtls_entropy_add_source(&codec->entropy, source, nullptr, 32,
                                    MBEDTLS_ENTROPY_SOURCE_STRONG);
  const mbedtls_md_info_t *sha512 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
  if (rc == 0 && sha512 == nullptr) rc = QD_PAGECODEC_ERR_NO_SHA512;
  // Without entropy the IVs would be predictable: the codec is refused instead of being
  // seeded from the personalisation alone.
  if (rc == 0)
    rc = mbedtls_hmac_drbg_seed(&codec->drbg, sha512, mbedtls_entropy_func, &codec->entropy,
                                kPersonalisation, sizeof kPersonalisation);
  const mbedtls_cipher_info_t *cinfo = mbedtls_cipher_info_from_type(codec->cipherType);
  const mbedtls_md_info_t *minfo = mbedtls_md_info_from_type(codec->mdType);
  if (rc == 0 && (cinfo == nullptr || minfo == nullptr)) rc = MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE;
  if (rc != 0) {
    report(codec, rc);
    QD_PageCodecFree(codec);
    return rc;
  }
  // AES-256-CBC with SHA-384 gives macLen 48 and, on the next line, ivLen 16. The minimum reserve
  // and the page offsets are computed from these two.
  codec->macLen = cinfo->mode == MBEDTLS_MODE_GCM ? 16 : mbedtls_md_get_size(minfo);
  codec->ivLen = (cinfo->flags & MBEDTLS_CIPHER_VARIABLE_IV_LEN) ? 16 : cinfo->iv_size;
  *out = codec;
  return 0;
}

void QD_PageCodecFree(QD_PAGECODEC *codec) {
  if (codec == nullptr) return;
  for (int i = 0; i < 2; ++i) QD_PageCodecClearSet(codec, i);
  for (auto &set : codec->sets) {
    mbedtls_cipher_free(&set.encipher);
    mbedtls_cipher_free(&set.decipher);
  }
  // The generator keeps a pointer to the entropy pool for reseeding, so it is freed first. For the
  // same reason a codec must stay at the address where it was made.
  mbedtls_hmac_drbg_free(&codec->drbg);
  mbedtls_entropy_free(&codec->entropy);
  if (codec->pageBuffer != nullptr) {
    mbedtls_platform_zeroize(codec->pageBuffer, static_cast<size_t>(codec->pageSize));
    sqlite3_free(codec->pageBuffer);
  }
  // The contexts hold pointers to their own heap memory, so the wipe of the whole struct has to
  // follow their frees.
  mbedtls_platform_zeroize(codec, sizeof *codec);
  sqlite3_free(codec);
}

// Leaves the contexts empty but initialised, so that a later key_contexts or QD_PageCodecFree may
// free them again without harm.
void QD_PageCodecClearSet(QD_PAGECODEC *codec, int which) {
  QD_PAGECODEC_KEYSET *set = &codec->sets[which];
  mbedtls_platform_zeroize(set->cipherKey, sizeof set->cipherKey);
  mbedtls_platform_zeroize(set->hmacKey, sizeof set->hmacKey);
  set->valid = 0;
  mbedtls_cipher_free(&set->encipher);
  mbedtls_cipher_free(&set->decipher);
  mbedtls_cipher_init(&set->encipher);
  mbedtls_cipher_init(&set->decipher);
}

// Stretches the key into a 64-byte master, then takes the first 32 bytes of two HMACs of it as
// cipher key and HMAC key. The old set is wiped before anything else, so a failed derivation
// leaves the set without a key rather than with the previous one.
int QD_PageCodecDeriveKey(QD_PAGECODEC *codec, int which, const void *key, int n) {
  QD_PageCodecClearSet(codec, which);
  // The status is not touched on this path: an earlier sticky error survives the removal of a key.
  if (key == nullptr || n <= 0) return 0;
  QD_PAGECODEC_KEYSET *set = &codec->sets[which];
  const mbedtls_md_info_t *sha512 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
  if (sha512 == nullptr) {
    codec->status = QD_PAGECODEC_ERR_NO_SHA512;
    report(codec, codec->status);
    return codec->status;
  }
  unsigned char master[64];
  unsigned char out[64];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  int rc = mbedtls_md_setup(&md, sha512, 1);
  if (rc == 0)
    rc = mbedtls_pkcs5_pbkdf2_hmac(&md, static_cast<const unsigned char *>(key),
                                   static_cast<size_t>(n), kSalt, sizeof kSalt, kIterations,
                                   sizeof master, master);
  mbedtls_md_free(&md);
  // The label is the only input that differs between the two HMACs, and it keeps the cipher key
  // and the HMAC key distinct although both come from one master.
  if (rc == 0) rc = mbedtls_md_hmac(sha512, master, sizeof master, kCipherLabel, sizeof kCipherLabel, out);
  if (rc == 0) memcpy(set->cipherKey, out, QD_PAGECODEC_KEY_BYTES);
  if (rc == 0) rc = mbedtls_md_hmac(sha512, master, sizeof master, kHmacLabel, sizeof kHmacLabel, out);
  if (rc == 0) memcpy(set->hmacKey, out, QD_PAGECODEC_KEY_BYTES);
  if (rc == 0) rc = key_contexts(codec, set);
  mbedtls_platform_zeroize(master, sizeof master);
  mbedtls_platform_zeroize(out, sizeof out);
  if (rc != 0) {
    QD_PageCodecClearSet(codec, which);
    report(codec, rc);
  } else {
    // Set last, once the contexts are keyed as well, because Encode and Decode take a valid set as
    // ready for use.
    set->valid = 1;
  }
  // A new key ends an earlier error.
  codec->status = rc;
  return rc;
}

int QD_PageCodecCopySet(QD_PAGECODEC *codec, int to, int from) {
  // Without this test the clearing below would wipe the source itself.
  if (to == from) return 0;
  QD_PageCodecClearSet(codec, to);
  QD_PAGECODEC_KEYSET *dst = &codec->sets[to];
  const QD_PAGECODEC_KEYSET *src = &codec->sets[from];
  // Copying a set without a key leaves the target without one too, and that counts as success.
  if (!src->valid) return 0;
  memcpy(dst->cipherKey, src->cipherKey, sizeof dst->cipherKey);
  memcpy(dst->hmacKey, src->hmacKey, sizeof dst->hmacKey);
  // The contexts are built anew from the copied keys. A byte copy would share their heap pointers,
  // and both sets would free the same memory.
  int rc = key_contexts(codec, dst);
  if (rc != 0) {
    QD_PageCodecClearSet(codec, to);
    return fail(codec, rc);
  }
  dst->valid = 1;
  return 0;
}

int QD_PageCodecMinReserve(const QD_PAGECODEC *codec) {
  // For the codec's CBC and SHA-384: v = 24, min = 24 + 48 = 72, rounded up to 80.
  int v = codec->ivLen > 24 ? codec->ivLen : 24;
  int min = v + codec->macLen;
  return (min + kBlock - 1) / kBlock * kBlock;  // CBC: whole blocks
}

int QD_PageCodecSizeChange(QD_PAGECODEC *codec, int pageSize, int reserve) {
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 || reserve < 0 ||
      reserve >= pageSize)
    return fail(codec, QD_PAGECODEC_ERR_RESERVE);
  if (codec->pageBuffer == nullptr || codec->pageSize != pageSize) {
    auto *buffer = static_cast<unsigned char *>(sqlite3_malloc(pageSize));
    if (buffer == nullptr) return fail(codec, QD_PAGECODEC_ERR_PAGE_NOMEM);
    if (codec->pageBuffer != nullptr) {
      mbedtls_platform_zeroize(codec->pageBuffer, static_cast<size_t>(codec->pageSize));
      sqlite3_free(codec->pageBuffer);
    }
    codec->pageBuffer = buffer;
  }
  if (reserve < QD_PageCodecMinReserve(codec)) return fail(codec, QD_PAGECODEC_ERR_RESERVE);
  int oldPadding = codec->padding;
  codec->pageSize = pageSize;
  codec->reserve = reserve;
  // Worked with P = 1024 and R = 100: 924 % 16 = 12, so padding is 4, ivArea 100 - 48 - 4 = 48,
  // cipherLen 928 and macOffset 976, which is just where IV area and ciphertext end (48 + 928).
  // With R = 96 and a power-of-two page, padding is 0 and ivArea 48.
  codec->padding = (kBlock - (pageSize - reserve) % kBlock) % kBlock;
  codec->ivArea = reserve - codec->macLen - codec->padding;
  codec->cipherLen = pageSize - reserve + codec->padding;
  codec->macOffset = pageSize - codec->macLen;
  // The contexts know only padding or no padding, not its length, so a change from 4 to 8 needs no
  // new setup but one from 0 to 4 does.
  if ((oldPadding == 0) != (codec->padding == 0)) {
    // The padding mode of the cipher contexts follows E.
    for (auto &set : codec->sets)
      if (set.valid) {
        int rc = key_contexts(codec, &set);
        if (rc != 0) return fail(codec, rc);
      }
  }
  return 0;
}

int QD_PageCodecEncode(QD_PAGECODEC *codec, int which, const void *page, uint32_t pgno,
                       const unsigned char **out) {
  // The result lives in the codec's one page buffer, which Decode also uses as scratch, so it must
  // be stored before the next page is handled. On an error *out still names the plain page; the
  // return value has to be checked before anything is written.
  const QD_PAGECODEC_KEYSET *set = &codec->sets[which];
  *out = static_cast<const unsigned char *>(page);
  if (codec->status != 0) return codec->status;
  if (!set->valid) return 0;  // a set without a key enciphers nothing
  if (codec->pageSize == 0 || codec->pageBuffer == nullptr) return fail(codec, QD_PAGECODEC_ERR_RESERVE);
  const auto *plain = static_cast<const unsigned char *>(page);
  unsigned char *buf = codec->pageBuffer;
  const mbedtls_md_info_t *sha512 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
  const mbedtls_md_info_t *mac = mbedtls_md_info_from_type(codec->mdType);
  unsigned char number[4];
  unsigned char add[64];
  QD_PutUInt32Be(number, pgno);
  // The first 8 bytes of this keyed hash of the page number go into the generator as additional
  // input, so the IV draw also depends on key and page. Nothing of it is stored, and reading a
  // page does not need it.
  int rc = mbedtls_md_hmac(sha512, set->cipherKey, sizeof set->cipherKey, number, sizeof number, add);
  if (rc == 0)
    rc = mbedtls_hmac_drbg_random_with_add(&codec->drbg, buf, static_cast<size_t>(codec->ivArea),
                                           add, 8);
  mbedtls_platform_zeroize(add, sizeof add);
  if (rc != 0) return fail(codec, rc);
  // These bytes lie behind the 16-byte IV, so the cipher is not affected. They must be set after
  // the random fill, which would overwrite them, and before the HMAC, which covers them.
  if (pgno == 1) {
    // Page size and reserve stay readable before the key is known.
    buf[16] = plain[16];
    buf[17] = plain[17];
    buf[20] = plain[20];
  }
  size_t olen = 0;
  rc = mbedtls_cipher_crypt(const_cast<mbedtls_cipher_context_t *>(&set->encipher), buf,
                            static_cast<size_t>(codec->ivLen), plain,
                            static_cast<size_t>(codec->pageSize - codec->reserve),
                            buf + codec->ivArea, &olen);
  // A length other than cipherLen would leave a gap before the HMAC or run into it.
  if (rc == 0 && olen != static_cast<size_t>(codec->cipherLen)) rc = MBEDTLS_ERR_CIPHER_BAD_INPUT_DATA;
  if (rc == 0)
    rc = mbedtls_md_hmac(mac, set->hmacKey, sizeof set->hmacKey, buf,
                         static_cast<size_t>(codec->macOffset), buf + codec->macOffset);
  if (rc != 0) return fail(codec, rc);
  *out = buf;
  return 0;
}

int QD_PageCodecDecode(QD_PAGECODEC *codec, int which, void *page, int sticky) {
  const QD_PAGECODEC_KEYSET *set = &codec->sets[which];
  if (codec->status != 0) return codec->status;
  if (!set->valid) return 0;
  if (codec->pageSize == 0 || codec->pageBuffer == nullptr) return fail(codec, QD_PAGECODEC_ERR_RESERVE);
  auto *stored = static_cast<unsigned char *>(page);
  const mbedtls_md_info_t *mac = mbedtls_md_info_from_type(codec->mdType);
  unsigned char computed[MBEDTLS_MD_MAX_SIZE];
  // The HMAC is taken over the stored bytes, so it has to be computed before the page is
  // overwritten with plain text.
  int rc = mbedtls_md_hmac(mac, set->hmacKey, sizeof set->hmacKey, stored,
                           static_cast<size_t>(codec->macOffset), computed);
  if (rc != 0) return fail(codec, rc);
  int differs = mbedtls_ct_memcmp(computed, stored + codec->macOffset,
                                  static_cast<size_t>(codec->macLen));
  // Deciphered into the scratch buffer, then moved to the start of the page.
  size_t olen = 0;
  rc = mbedtls_cipher_crypt(const_cast<mbedtls_cipher_context_t *>(&set->decipher), stored,
                            static_cast<size_t>(codec->ivLen), stored + codec->ivArea,
                            static_cast<size_t>(codec->cipherLen), codec->pageBuffer, &olen);
  const size_t content = static_cast<size_t>(codec->pageSize - codec->reserve);
  // Only the padding can make the length differ: a wrong key may still yield a well-formed padding
  // of another length.
  if (rc == 0 && olen != content) rc = MBEDTLS_ERR_CIPHER_INVALID_PADDING;
  if (rc == 0) {
    memcpy(stored, codec->pageBuffer, content);
    // The reserve held IV, ciphertext tail and HMAC; the plain page gets zeros there.
    memset(stored + content, 0, static_cast<size_t>(codec->reserve));
  }
  mbedtls_platform_zeroize(codec->pageBuffer, content);
  // A wrong key can upset both the HMAC and the padding. The mismatch is reported first, so such a
  // page gives QD_PAGECODEC_ERR_MAC in either case.
  if (differs) return sticky ? fail(codec, QD_PAGECODEC_ERR_MAC) : QD_PAGECODEC_ERR_MAC;
  if (rc != 0) return sticky ? fail(codec, rc) : rc;
  return 0;
}

void *QD_PageCodecPage(QD_PAGECODEC *codec, void *page, uint32_t pgno, int op) {
  int rc = 0;
  switch (op) {
    case QD_PAGECODEC_OP_READ0:
    case QD_PAGECODEC_OP_READ2:
    case QD_PAGECODEC_OP_READ3:
      rc = QD_PageCodecDecode(codec, QD_PAGECODEC_SET_READ, page, 1);
      return rc == 0 ? page : nullptr;
    case QD_PAGECODEC_OP_WRITE_DB:
    case QD_PAGECODEC_OP_WRITE_JOURNAL: {
      const unsigned char *out = nullptr;
      // While the two sets hold different keys, journal pages stay under the key that reads use,
      // and only database pages move to the write key.
      rc = QD_PageCodecEncode(codec,
                              op == QD_PAGECODEC_OP_WRITE_DB ? QD_PAGECODEC_SET_WRITE
                                                             : QD_PAGECODEC_SET_READ,
                              page, pgno, &out);
      return rc == 0 ? const_cast<unsigned char *>(out) : nullptr;
    }
    // Codes outside the enum also end here and get their page back unchanged.
    default:
      return page;
  }
}

}  // extern "C"
