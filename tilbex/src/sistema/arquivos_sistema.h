/* arquivos_sistema: plain file access for the units above the system layer, on descriptors in
 * ints: reading the first bytes of a file named by a path, the status of an open file, writing a
 * whole buffer, closing. Paths go through the resolver (either separator, any case, "/morvo"
 * under the product root) and descriptors are close-on-exec. Results are 0 or a Linux errno
 * number. */
#ifndef TILBEX_ARQUIVOS_SISTEMA_H
#define TILBEX_ARQUIVOS_SISTEMA_H

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the path for reading with O_RDONLY and the caller's further open flags (O_NOFOLLOW,
 * O_NONBLOCK, ...), refuses, when `so_regular` is nonzero, anything but a regular file, reads
 * up to `maximo` bytes from its start into the buffer and closes it. 0 with *lidos the bytes
 * read (fewer than `maximo` at the end of the file); the errno of the open, of the status or of
 * the read; EINVAL for a file that is not regular. *lidos receives the bytes read also when a
 * read fails (they stay in the buffer), 0 when nothing was read. */
int LeInicioArquivo(const char *caminho, int flags, int so_regular, void *buffer, size_t maximo,
                    size_t *lidos);

/* The status of an open file (fstat): 0, or the errno. */
int EstadoArquivoAberto(int fd, struct stat *estado);

/* Writes the whole buffer at the file's position, continuing after a short write and retrying
 * an interrupted one: 0 when every byte went out; the errno of the write that failed, or EIO
 * for one that took nothing. *escritos (may be null) receives the bytes written, also on
 * failure. */
int EscreveTudoArquivo(int fd, const void *dados, size_t tamanho, size_t *escritos);

/* Closes the descriptor (never retried: the descriptor is released even when close reports an
 * error): 0, or the errno of close. */
int FechaArquivoAberto(int fd);

/* The status (statx, following a final link) of a path already resolved, taken exactly as
 * given: no product root, no case matching. For a caller that resolved the path once and keeps
 * checking it cheaply. 0, or the errno. */
int EstadoCaminhoExato(const char *caminho, unsigned mascara, struct statx *estado);

/* Whether the calling process may access a path already resolved, taken exactly as given, in
 * the `modo` of access() (R_OK, W_OK, X_OK), by its effective ids: 0, or the errno. */
int AcessoCaminhoExato(const char *caminho, int modo);

/* Opens for reading the directory of a path already resolved, taken exactly as given: 0 with
 * *dir (closed with closedir), or the errno. */
int AbreDiretorioExato(const char *caminho, DIR **dir);

#ifdef __cplusplus
}
#endif

#endif
