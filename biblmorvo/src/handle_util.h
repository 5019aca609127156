/* Tagged handles: heap blocks carrying an 8-byte tag in front of the record, so that a library
 * function can tell a genuine handle of its own from a stray pointer before using it.
 *
 * Block: the 32-bit words 0xC0CAC01A and 0x0000BEBA (little-endian), then the record; the
 * handle is the address of the record. */
#ifndef HANDLE_UTIL_H
#define HANDLE_UTIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HANDLEUTIL_TAG1 0xC0CAC01Au
#define HANDLEUTIL_TAG2 0x0000BEBAu
#define HANDLEUTIL_TAGSIZE 8

/* A zero-filled record of n bytes behind the tag; null without memory. */
void *HANDLEUTIL_Aloca(size_t n);
/* 1 when the 8 bytes before the handle are the tag, else 0. A value below 8 is never
 * dereferenced and is traced ("Erro na checagem de handle"). */
int32_t HANDLEUTIL_Checa(const void *handle);
/* Frees a genuine handle (tag cleared first); anything else is traced ("Erro no free de
 * handle") and left alone. Always 0. */
int32_t HANDLEUTIL_Desaloca(void *handle);

#ifdef __cplusplus
}
#endif

#endif
