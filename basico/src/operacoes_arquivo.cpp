// operacoes_arquivo: zeroing, secure erasure and directory creation (see operacoes_arquivo.h).
#include "operacoes_arquivo.h"

#include <string.h>

#include "qd_file.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "vinculo_tracebasico.h"

// Zero-fills files in place, and can go on to delete them. ZeraArquivo and ApagaArquivoSeguro each
// open the file and pass it to ZeraAberto, which leaves it open, so flushing and closing stay with
// them. One PrimeiraFalha per call gathers the statuses, which lets later steps run after an
// error.
VINCULA_TRACEBASICO;

namespace {

constexpr uint32_t kBloco = 4096;

// The first failing status of a sequence of calls.
struct PrimeiraFalha {
  QD_STATUS resultado = 0;
  // The earliest failure sticks: statuses 0, 5, 9 in turn leave 5.
  void operator()(QD_STATUS s) {
    if (resultado == 0 && s != 0) resultado = s;
  }
};

// Zeroes the open file from its start: whole blocks, each followed by `pausaMs` (0: none), then
// the remainder at the position the blocks reached.
void ZeraAberto(QD_FILE *arquivo, uint32_t pausaMs, PrimeiraFalha &guarda) {
  int64_t tamanho = 0;
  QD_STATUS s = QD_FileObjGetSize(arquivo, &tamanho);
  guarda(s);
  if (s != 0 || tamanho <= 0) return;
  void *bloco = QD_MemMallocEx(kBloco, QD_MEM_ZERO, 0);
  if (bloco == nullptr) {
    guarda(QD_ENOMEM);
    return;
  }
  int64_t posicao = 0;
  guarda(QD_FileObjSeek(arquivo, &posicao, 0, 0));
  // A file of 10000 bytes takes 2 blocks and a remainder of 1808.
  const int64_t blocos = tamanho / kBloco;
  for (int64_t i = 0; i < blocos; ++i) {
    uint32_t n = 0;
    QD_STATUS w = QD_FileObjWrite(arquivo, &n, bloco, kBloco);
    guarda(w);
    if (pausaMs != 0) QD_RelogioDorme(pausaMs);
    if (w != 0 || n != kBloco) break;
  }
  const uint32_t resto = static_cast<uint32_t>(tamanho % kBloco);
  if (resto > 0) {
    uint32_t n = 0;
    guarda(QD_FileObjWrite(arquivo, &n, bloco, resto));
  }
  QD_MemFree(bloco);
}

}  // namespace

extern "C" QD_STATUS ZeraArquivo(const char *caminho) {
  PrimeiraFalha guarda;
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  QD_STATUS s = QD_FileObjOpen(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_READWRITE,
                               nullptr);
  if (s != 0) return s;
  ZeraAberto(&arquivo, 10, guarda);
  guarda(QD_FileObjFlush(&arquivo, 0));
  guarda(QD_FileObjClose(&arquivo));
  return guarda.resultado;
}

extern "C" QD_STATUS ApagaArquivoSeguro(const char *caminho) {
  PrimeiraFalha guarda;
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  QD_STATUS s = QD_FileObjOpen(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_WRITE,
                               nullptr);
  guarda(s);
  if (s == 0) {
    ZeraAberto(&arquivo, 0, guarda);
    // The flush must precede the truncation: zeros still in cache could otherwise be dropped with
    // the released blocks, leaving the old content on disk.
    guarda(QD_FileObjFlush(&arquivo, 0));
    guarda(QD_FileObjTruncate(&arquivo, 0));
    guarda(QD_FileObjClose(&arquivo));
  }
  // Runs after the close, since some platforms refuse to delete an open file.
  guarda(QD_FileDelete(caminho));
  return guarda.resultado;
}

extern "C" int CriaDiretorioSimples(const char *caminho) {
  // Reverses the status convention of the two functions above: here 0 means failure.
  return QD_DirCreate(caminho, 0) == 0 ? 1 : 0;
}
