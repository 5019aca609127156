/* Database page codec: enciphers and authenticates every page of a SQLite database that is
 * given a key.
 *
 * The codec is a VFS shim over the VFS that was the default when this unit was loaded; it
 * registers itself as the new default, so every database a program opens goes through it.
 * A file without a key passes through unchanged. Once a key is given, every page of the
 * database file, of its rollback journal and of its WAL is stored enciphered with AES-256-CBC
 * and authenticated with HMAC-SHA-384 (keys derived from the given key with PBKDF2-HMAC-
 * SHA-512), and temporary files opened while a keyed database is open are enciphered with a
 * throw-away key.
 *
 * Stored page (P bytes, R = 96 reserved bytes at the end of each plain page, M = 48):
 *   [0, R-M)   IV area: HMAC_DRBG output, the first 16 bytes are the IV. On page 1 the bytes
 *              16, 17 and 20 hold the plain header's page size and reserve, so that SQLite can
 *              read them before a key is given.
 *   [R-M, P-M) the first P-R bytes of the plain page, enciphered;
 *   [P-M, P)   HMAC of bytes 0 to P-M-1.
 */
#ifndef QD_PAGECODEC_H
#define QD_PAGECODEC_H

#include <sqlite3.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the codec (besides mbed TLS's own negative errors). */
#define QD_PAGECODEC_ERR_MAC 25601          /* a page read failed its authentication */
#define QD_PAGECODEC_ERR_RESERVE 25603      /* the database reserves too few bytes per page */
#define QD_PAGECODEC_ERR_PAGE_NOMEM 25604   /* no memory for the page buffer */
#define QD_PAGECODEC_ERR_CODEC_NOMEM -24960 /* no memory for the codec */
#define QD_PAGECODEC_ERR_NO_SHA512 -0x5100  /* SHA-512 not available */

/* The reserve the codec asks of every keyed database. */
#define QD_PAGECODEC_RESERVE 96

/* Gives the database zDbName ("main", an attached name, or NULL for "main") of an open
 * connection the key pKey of nKey bytes: from now on its pages are read and written through
 * the codec. A database still empty gets the reserve of 96 bytes at once. A key that is not
 * the database's makes its first read fail. A null key or nKey <= 0 removes the codec.
 * Returns 0; 1 (SQLITE_ERROR) with "encryption error: %d" as the connection's error message
 * when the codec cannot be made (the database keeps the codec it had, if any); SQLITE_MISUSE
 * or SQLITE_ERROR when the database is unknown or was not opened through the codec. */
int sqlite3_key_v2(sqlite3 *db, const char *zDbName, const void *pKey, int nKey);

/* Changes the key of the open database zDbName: a keyed database gets the new key, a plain
 * one gets its first key (its reserve is raised to 96 by a VACUUM), and a null or empty key
 * makes the database plain. Every page is rewritten in one write transaction; no statement
 * may be active on the connection. Returns 0 or SQLite's status of the failing step (the
 * database then keeps its old key); "encryption error: %d" and 1 when the new key cannot be
 * derived. */
int sqlite3_rekey_v2(sqlite3 *db, const char *zDbName, const void *pKey, int nKey);

/* sqlite3_key_v2 for the database of index iDb (0 = "main"). */
int sqlite3CodecAttach(sqlite3 *db, int iDb, const void *pKey, int nKey);

/* Registers the codec VFS as the default VFS over the VFS named zBase (NULL: the default VFS
 * of the moment; the codec is never stacked on itself). Done once when the program starts;
 * calling it again is allowed only while no file is open through the codec (QD_EBUSY
 * otherwise). 0, QD_ENOENT when zBase is unknown, or a SQLite status. */
int QD_PageCodecRegister(const char *zBase);

/* The name the codec VFS is registered under. */
#define QD_PAGECODEC_VFS_NAME "qd_pagecodec"

/* Test hook: while set, every codec made adds source as a strong entropy source of its pool
 * (mbed TLS's f_source shape), so a test can make the seeding fail. NULL removes it. */
typedef int (*QD_PAGECODEC_ENTROPY_SOURCE)(void *data, unsigned char *output, size_t length,
                                           size_t *olen);
void QD_PageCodecTestEntropySource(QD_PAGECODEC_ENTROPY_SOURCE source);

#ifdef __cplusplus
}
#endif

#endif /* QD_PAGECODEC_H */
