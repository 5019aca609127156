// regmsgoperador: the operator message record and its drop protocol (see regmsgoperador.h).
#include "regmsgoperador.h"

#include <stdio.h>
#include <string.h>

#include "qd_file.h"
#include "qd_fileutil.h"
#include "qd_path.h"

// Fills a fixed-size message record and drops a block of bytes into a directory as a numbered
// file. The two halves are independent: a caller builds the record, then passes its bytes to
// either drop function. The shorter drop function forwards to the Ex one, where a single status
// carries the first failure from write to rename and decides whether the temporary file is renamed
// or deleted.
extern "C" void MontaRegMsgOperador(RegMsgOperador *registro, const char *origem,
                                    const char *texto) {
  if (registro == nullptr) return;
  memset(registro, 0, sizeof *registro);
  if (origem != nullptr)
    memcpy(registro->origem, origem, strnlen(origem, MSGOPERADOR_TAM_ORIGEM));
  if (texto != nullptr) memcpy(registro->texto, texto, strnlen(texto, MSGOPERADOR_TAM_TEXTO));
}

extern "C" QD_STATUS DepositaArquivoMsgOperador(const char *diretorio, const void *dados,
                                                uint32_t tamanho, int32_t *numero) {
  return DepositaArquivoMsgOperadorEx(diretorio, "arq_", ".tmp", MSGOPERADOR_MAX_ARQUIVOS, dados,
                                      tamanho, numero);
}

extern "C" QD_STATUS DepositaArquivoMsgOperadorEx(const char *diretorio, const char *prefixoTemp,
                                                  const char *sufixoTemp, int32_t maxArquivos,
                                                  const void *dados, uint32_t tamanho,
                                                  int32_t *numero) {
  if (numero != nullptr) *numero = -1;
  if (diretorio == nullptr || (dados == nullptr && tamanho > 0)) return QD_EINVAL;
  char temporario[4096];
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  // A new name every time: a temporary file is never shared with another writer.
  QD_STATUS s = QD_FileObjCreateTemp(&arquivo, nullptr, temporario, sizeof temporario, diretorio,
                                     nullptr, prefixoTemp, 6, sufixoTemp);
  if (s != 0) return s;
  uint32_t escrito = 0;
  s = tamanho > 0 ? QD_FileObjWrite(&arquivo, &escrito, dados, tamanho) : 0;
  // Closed even after a failed write, so that the delete below works on a closed file. A failed
  // close also blocks the rename, but an earlier write error keeps priority.
  QD_STATUS fechou = QD_FileObjClose(&arquivo);
  if (s == 0) s = fechou;
  // A short write that reported success becomes an error here, so a truncated message is not
  // published.
  if (s == 0 && escrito != tamanho) s = QD_EIO;
  if (s == 0) {
    // The rename refuses an existing name, so only one writer claims each number.
    char final[4096];
    // Starting from QD_EEXIST lets the loop begin, and is the answer when maxArquivos is 0 or
    // less.
    s = QD_EEXIST;
    for (int32_t n = 0; n < maxArquivos && s == QD_EEXIST; ++n) {
      if (snprintf(final, sizeof final, "%s/arq_%04d.msg", diretorio, n) >=
          static_cast<int>(sizeof final)) {
        s = QD_ENAMETOOLONG;
        break;
      }
      s = QD_FileRenameEx(temporario, final, QD_RENAME_NOREPLACE);
      if (s == 0 && numero != nullptr) *numero = n;
    }
    if (s == 0) return 0;
  }
  QD_FileDelete(temporario);
  return s;
}
