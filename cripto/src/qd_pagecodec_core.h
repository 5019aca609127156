/* The page codec proper (internal to the codec units and their tests): one codec per keyed
 * database file, its two key sets and the page function that enciphers a page on its way to
 * the disk and deciphers it on its way back. The VFS shim (qd_pagecodec.cpp) decides which
 * file range is a page and which key set applies. */
#ifndef QD_PAGECODEC_CORE_H
#define QD_PAGECODEC_CORE_H

#include <mbedtls/cipher.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <sqlite3.h>
#include <stdint.h>

#include "qd_pagecodec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_PAGECODEC_KEY_BYTES 32

/* One key set: 65 bytes of key material and its cipher contexts. */
typedef struct QD_PAGECODEC_KEYSET {
  unsigned char cipherKey[QD_PAGECODEC_KEY_BYTES]; /* AES-256 key */
  unsigned char hmacKey[QD_PAGECODEC_KEY_BYTES];   /* HMAC-SHA-384 key */
  unsigned char valid;                             /* 1 when both keys were derived */
  mbedtls_cipher_context_t encipher;               /* keyed with cipherKey when valid */
  mbedtls_cipher_context_t decipher;
} QD_PAGECODEC_KEYSET;

enum { QD_PAGECODEC_SET_WRITE = 0, QD_PAGECODEC_SET_READ = 1 };

/* Operation codes of the page function. */
enum {
  QD_PAGECODEC_OP_READ0 = 0, /* 0, 2 and 3: a page was read */
  QD_PAGECODEC_OP_NOP1 = 1,  /* 1, 4 and 5: the page is returned unchanged */
  QD_PAGECODEC_OP_READ2 = 2,
  QD_PAGECODEC_OP_READ3 = 3,
  QD_PAGECODEC_OP_NOP4 = 4,
  QD_PAGECODEC_OP_NOP5 = 5,
  QD_PAGECODEC_OP_WRITE_DB = 6,     /* enciphered with the write set */
  QD_PAGECODEC_OP_WRITE_JOURNAL = 7 /* enciphered with the read set */
};

typedef struct QD_PAGECODEC {
  mbedtls_entropy_context entropy;
  mbedtls_hmac_drbg_context drbg; /* the IV generator; belongs to this codec */
  sqlite3 *db;                    /* the connection, for error messages */
  mbedtls_cipher_type_t cipherType;
  mbedtls_md_type_t mdType;
  int macLen;    /* M */
  int ivLen;     /* V */
  int pageSize;  /* P; 0 until known */
  int reserve;   /* R */
  int padding;   /* E */
  int ivArea;    /* R - M - E */
  int cipherLen; /* P - R + E */
  int macOffset; /* P - M */
  QD_PAGECODEC_KEYSET sets[2]; /* QD_PAGECODEC_SET_WRITE, QD_PAGECODEC_SET_READ */
  int status;                  /* sticky: 0 or the first error */
  unsigned char *pageBuffer;   /* P bytes: enciphered output, and scratch for reads */
} QD_PAGECODEC;

/* Makes a codec: the entropy pool seeds the HMAC_DRBG. 0, or the failing status with *out
 * null (QD_PAGECODEC_ERR_CODEC_NOMEM, an mbed TLS error of the seeding). */
int QD_PageCodecCreate(sqlite3 *db, QD_PAGECODEC **out);
/* Wipes and frees a codec (NULL is ignored). */
void QD_PageCodecFree(QD_PAGECODEC *codec);

/* Derives key set `which` from key (n > 0 bytes): PBKDF2-HMAC-SHA-512 then the two HMACs.
 * Sets and returns the codec's status (0 clears an earlier error). n <= 0 or a null key
 * clears the set and returns 0. */
int QD_PageCodecDeriveKey(QD_PAGECODEC *codec, int which, const void *key, int n);
/* Copies key set `from` into `to` (keys, validity and cipher contexts). 0 or mbed TLS error. */
int QD_PageCodecCopySet(QD_PAGECODEC *codec, int to, int from);
/* Wipes key set `which` (it becomes invalid). */
void QD_PageCodecClearSet(QD_PAGECODEC *codec, int which);

/* The minimum reserve for the codec's cipher and digest (80). */
int QD_PageCodecMinReserve(const QD_PAGECODEC *codec);
/* The pager's size change: page size P and reserve R. 0, QD_PAGECODEC_ERR_PAGE_NOMEM, or
 * QD_PAGECODEC_ERR_RESERVE (also made the sticky status). */
int QD_PageCodecSizeChange(QD_PAGECODEC *codec, int pageSize, int reserve);

/* Enciphers the P-byte plain page `page` (number pgno) with key set `which` into the codec's
 * page buffer. *out receives the page to store: the buffer, or page itself when the set is
 * not valid. 0 or the (sticky) status. */
int QD_PageCodecEncode(QD_PAGECODEC *codec, int which, const void *page, uint32_t pgno,
                       const unsigned char **out);
/* Checks and deciphers the stored P-byte page in place with key set `which` (nothing is done
 * when the set is not valid). 0, QD_PAGECODEC_ERR_MAC (the page has been deciphered all the
 * same), or the sticky status. With sticky = 0 a MAC mismatch is answered without becoming
 * the codec's status (used for WAL frames that may be torn). */
int QD_PageCodecDecode(QD_PAGECODEC *codec, int which, void *page, int sticky);

/* The page function of the pager's codec interface: op 0, 2, 3 decipher page in place with
 * the read set; op 6 (write set) and 7 (read set) encipher it; 1, 4, 5 do nothing. Returns
 * the page to use, or NULL on error (the status is in codec->status and is traced as
 * "encryption error: %d"). */
void *QD_PageCodecPage(QD_PAGECODEC *codec, void *page, uint32_t pgno, int op);

#ifdef __cplusplus
}
#endif

#endif /* QD_PAGECODEC_CORE_H */
