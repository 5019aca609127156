/* operacoes_arquivo: zeroing and secure erasure of files, and the simple directory creation. */
#ifndef BASICO_OPERACOES_ARQUIVO_H
#define BASICO_OPERACOES_ARQUIVO_H

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Overwrites an existing file's whole content with zero bytes in place (it keeps its size):
 * blocks of 4096 bytes from the start, a 10 ms pause after each (the disk work of a housekeeping
 * thread must not crowd out request handling), then the remainder; a failed or short block
 * write ends the blocks, the remainder is still written at the position reached. Flushed to
 * disk before it is closed. 0, or the first failing status (a missing file gives its open's). */
QD_STATUS ZeraArquivo(const char *caminho);
/* Overwrites the file with zeros (4096-byte blocks), flushes it to disk, truncates it and
 * deletes it (the delete runs also when the open failed). The first failing status, else 0. */
QD_STATUS ApagaArquivoSeguro(const char *caminho);
/* 1 when the directory was created (parents must exist), else 0. */
int CriaDiretorioSimples(const char *caminho);

#ifdef __cplusplus
}
#endif

#endif
