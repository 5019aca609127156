// operacoes_arquivo: secure erasure and directory creation (see operacoes_arquivo.h).
#include "operacoes_arquivo.h"

#include <string.h>

#include "qd_file.h"
#include "qd_mem.h"
#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

extern "C" QD_STATUS ApagaArquivoSeguro(const char *caminho) {
  QD_STATUS resultado = 0;
  auto guarda = [&resultado](QD_STATUS s) {
    if (resultado == 0 && s != 0) resultado = s;
  };
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  QD_STATUS s = QD_FileObjOpen(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_WRITE,
                               nullptr);
  guarda(s);
  if (s == 0) {
    int64_t tamanho = 0;
    guarda(QD_FileObjGetSize(&arquivo, &tamanho));
    void *bloco = QD_MemMallocEx(4096, QD_MEM_ZERO, 0);
    if (bloco == nullptr) {
      guarda(QD_ENOMEM);
    } else {
      int64_t escrito = 0;
      while (escrito < tamanho) {
        uint32_t n = 0;
        QD_STATUS w = QD_FileObjWrite(&arquivo, &n, bloco, 4096);
        guarda(w);
        // A failed or empty write counts as a whole block, so that the loop ends.
        escrito += (w != 0 || n == 0) ? 4096 : n;
      }
      QD_MemFree(bloco);
    }
    guarda(QD_FileObjFlush(&arquivo, 0));
    guarda(QD_FileObjTruncate(&arquivo, 0));
    guarda(QD_FileObjClose(&arquivo));
  }
  guarda(QD_FileDelete(caminho));
  return resultado;
}

extern "C" int CriaDiretorioSimples(const char *caminho) {
  return QD_DirCreate(caminho, 0) == 0 ? 1 : 0;
}
