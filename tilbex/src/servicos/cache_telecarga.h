/* cache_telecarga: whether names of the download directory ("/Morvo/Telecarga") are regular
 * files, answered from a listing of the directory kept between replies, so that a reply costs
 * one status call of the directory instead of resolving each name through the path layer.
 *
 * The answers are the path layer's: a name matches an entry of its exact spelling, else the
 * first entry in byte order that differs only in ASCII case; the directory's own name is
 * matched the same way below the product root. The listing is checked on each call against the
 * directory's inode, mode, owner and modification time (with nanoseconds), and, while it is
 * missing or matched in another case, against the product root's; a change of either takes a
 * new listing. A listing is trusted only when taken CACHE_TELECARGA_JANELA_MS or more after the
 * modification time it is checked against (a change within the file system's time-stamp
 * granularity could keep that time): until then it is taken again on every call. Entries that
 * are links or of a type the listing does not give are left to the path layer. */
#ifndef TILBEX_CACHE_TELECARGA_H
#define TILBEX_CACHE_TELECARGA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CACHE_TELECARGA_JANELA_MS 50

/* For each of the `quantidade` file names (without directory), resultados[i] = 1 when it is a
 * regular file of the download directory, 0 when it is not (missing, or another kind of entry),
 * -1 when the path layer must be asked (a link, an entry of unknown type). 0, or a nonzero
 * errno when the directory could not be checked (then ask the path layer for every name).
 * Safe from any thread. */
int TelecargaRegulares(const char *const *nomes, size_t quantidade, int *resultados);

#ifdef __cplusplus
}
#endif

#endif
