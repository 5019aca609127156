/* Protected ini files: ini texts stored enciphered byte by byte with an 8-character key,
 * chained through the previous enciphered byte:
 *   c(i) = ((p(i) ^ 0x53 ^ k(i mod 8) ^ c(i-1)) + 53) mod 256,   c(-1) = 13
 *   p(i) = c(i-1) ^ k(i mod 8) ^ ((c(i) - 53) mod 256) ^ 0x53
 *
 * Opening deciphers the file into memory only: the handle (a tagged handle) holds the text as
 * read by the ini rules (sections and keys compared without regard to the case of A-Z, the
 * first header of a name and the first line of a key win, one pair of enclosing quotes
 * removed); no plain copy ever reaches the disk. The deciphered bytes are wiped before their
 * memory is released. Neither keys nor plain text are traced. */
#ifndef BM_INISEG_H
#define BM_INISEG_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BM_INISEG_KEY_LENGTH 8
/* Plain temporary copies that older versions left in the current directory; every opening
 * deletes those it finds. */
#define BM_INISEG_LEFTOVER_PREFIX "bm_iniseg_1_"
/* Largest protected file accepted (bytes). */
#define BM_INISEG_MAX_SIZE (16u * 1024u * 1024u)

typedef struct BM_INISEG BM_INISEG;

/* Joins directory and name, reads that protected file and deciphers it with the key (exactly 8
 * characters). 1 with the handle on success; 0 with a null handle when the file is missing or
 * unreadable, the key is not 8 characters long, or memory runs out. An empty file gives a
 * handle without values. */
int32_t BM_IniSegAbre(const char *directory, const char *name, const char *key,
                      BM_INISEG **handle);

/* Copies the value (bounded by size, always terminated) when the handle is valid and holds it;
 * otherwise the default (null counts as empty). Nothing for a null buffer or size 0. */
void BM_IniSegLeString(const char *section, const char *key, const char *dflt, char *buffer,
                       uint32_t size, BM_INISEG *handle);

/* Wipes and frees the handle's content and the handle, and clears it; a null handle is only
 * cleared. */
void BM_IniSegFecha(BM_INISEG **handle);

/* Reads the plain file whole, enciphers it and puts it at the protected path (written beside it
 * under a temporary name and moved over it). 1 on success, 0 on any failure (the protected path
 * then stays as it was). */
int32_t BM_IniSegCifra(const char *plainPath, const char *protectedPath, const char *key);

/* The cipher in place over memory; the key must hold 8 characters. */
void BM_IniSegCifraMem(void *data, size_t length, const char *key);
void BM_IniSegDecifraMem(void *data, size_t length, const char *key);

#ifdef __cplusplus
}
#endif

#endif
