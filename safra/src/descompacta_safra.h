/* descompacta_safra: the unpacking of the files a table download brought. The host names them,
 * so every name that reaches the disk passes NomeArquivoCargaValido, and what one load receives
 * and unpacks is capped: a download can write only plain files of its company's directory. A
 * file is unpacked into a temporary file renamed at the end, so a failure leaves no half file. */
#ifndef SAFRA_DESCOMPACTA_SAFRA_H
#define SAFRA_DESCOMPACTA_SAFRA_H

#include <stddef.h>
#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* Bytes one load may receive and unpack in all (far above real tables). */
#define SAFRA_MAX_BYTES_CARGA (16u << 20)
/* Entries a received zip archive may hold. */
#define SAFRA_MAX_ENTRADAS_ZIP 64

/* 1 when a name from the host may name a file of the company's directory: 1 to 19 characters
 * of letters, digits, '.', '_' and '-', neither "." nor "..", and not the table file's names
 * "safra.ini" and "safra.tmp" in any case. */
int NomeArquivoCargaValido(const char *nome, size_t tamanho);

/* 1 when the built and the runtime zlib versions differ ("Versao compilada da zlib (%s)
 * diferente da versao de runtime" traced with the built one), else 0. */
int VerificaVersaoZlib(const char *compilada, const char *runtime);

/* Extracts every entry of the zip archive `caminho` into the directory `destino`, by its name
 * without directory part (directory entries skipped). *bytes counts what was unpacked and may
 * not pass SAFRA_MAX_BYTES_CARGA. 0 done, 1 error (a refused name, an unreadable archive or
 * entry, a cap passed). */
int DescompactaZip(const char *caminho, const char *destino, uint32_t *bytes);
/* Writes the content of the gzip file `caminho` (a name ending in ".gz") to the same path
 * without ".gz"; *bytes as above. 0 done, 1 error. */
int DescompactaGz(const char *caminho, uint32_t *bytes);

/* Unpacks every received file of the company's list ("...zip..." extracted, "...gz" gunzipped,
 * others kept as they are) and empties the list: 1, or 0 at the first failure. */
int DescompactaArquivos(RegEmpresa *empresa);

}  // namespace safra

#endif
