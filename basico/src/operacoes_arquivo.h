/* operacoes_arquivo: secure erasure of files and the simple directory creation. */
#ifndef BASICO_OPERACOES_ARQUIVO_H
#define BASICO_OPERACOES_ARQUIVO_H

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Overwrites the file with zeros (4096-byte blocks), flushes it to disk, truncates it and
 * deletes it (the delete runs also when the open failed). The first failing status, else 0. */
QD_STATUS ApagaArquivoSeguro(const char *caminho);
/* 1 when the directory was created (parents must exist), else 0. */
int CriaDiretorioSimples(const char *caminho);

#ifdef __cplusplus
}
#endif

#endif
