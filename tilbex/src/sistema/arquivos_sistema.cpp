// Plain file access for the units above the system layer: see arquivos_sistema.h.
#include "arquivos_sistema.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "plat_path.h"
#include "qd_readfile.h"

extern "C" {

int LeInicioArquivo(const char *caminho, int flags, int so_regular, void *buffer, size_t maximo,
                    size_t *lidos) {
  *lidos = 0;
  // Stays -1 until the open succeeds, so the early return on a failed open has no descriptor to
  // close.
  int fd = -1;
  int erro = PLAT_PathOpen(caminho, O_RDONLY | flags, 0, &fd);
  if (erro != 0) return erro;
  // The type is checked on the open descriptor, not on the path, so the file examined is the very
  // one read even if the name is replaced meanwhile.
  if (so_regular) {
    struct stat estado;
    erro = EstadoArquivoAberto(fd, &estado);
    if (erro == 0 && !S_ISREG(estado.st_mode)) erro = EINVAL;
  }
  // Runs only when no earlier step failed; a refused file still falls through to the close, with
  // *lidos left at 0.
  if (erro == 0) erro = QD_ReadFileFirst(fd, buffer, maximo, lidos);
  close(fd);
  return erro;
}

int EstadoArquivoAberto(int fd, struct stat *estado) {
  return fstat(fd, estado) == 0 ? 0 : errno;
}

int EscreveTudoArquivo(int fd, const void *dados, size_t tamanho, size_t *escritos) {
  const char *p = static_cast<const char *>(dados);
  size_t feito = 0;
  int erro = 0;
  while (feito < tamanho) {
    ssize_t n = write(fd, p + feito, tamanho - feito);
    // An interrupted write took nothing, so the same position is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, hence the fixed EIO; without leaving here the loop could spin
      // forever.
      erro = n < 0 ? errno : EIO;
      break;
    }
    feito += static_cast<size_t>(n);
  }
  if (escritos != nullptr) *escritos = feito;
  return erro;
}

int FechaArquivoAberto(int fd) { return close(fd) == 0 ? 0 : errno; }

int EstadoCaminhoExato(const char *caminho, unsigned mascara, struct statx *estado) {
  if (caminho == nullptr || estado == nullptr) return EINVAL;
  return statx(AT_FDCWD, caminho, AT_STATX_SYNC_AS_STAT, mascara, estado) == 0 ? 0 : errno;
}

int AcessoCaminhoExato(const char *caminho, int modo) {
  if (caminho == nullptr) return EINVAL;
  return faccessat(AT_FDCWD, caminho, modo, AT_EACCESS) == 0 ? 0 : errno;
}

int AbreDiretorioExato(const char *caminho, DIR **dir) {
  if (caminho == nullptr || dir == nullptr) return EINVAL;
  *dir = opendir(caminho);
  return *dir != nullptr ? 0 : errno;
}

}  // extern "C"
