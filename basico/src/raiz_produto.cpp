// raiz_produto: the product root and root-relative paths (see raiz_produto.h).
#include "raiz_produto.h"

#include <string.h>

#include <atomic>

#include "plat_path.h"
#include "qd_path.h"
#include "qd_trace.h"
#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

namespace {

std::atomic<int32_t> g_raizDefinida{0};

}  // namespace

extern "C" QD_STATUS DefineDiretorioRaiz(const char *diretorio) {
  char raiz[260];
  const char *alvo = diretorio;
  if (alvo == nullptr || alvo[0] == '\0') {
    // The same root the path resolver rebases "/morvo/..." names on.
    int erro = PLAT_PathGetRoot(raiz, sizeof raiz);
    if (erro != 0) {
      return QD_ErrorFromErrno(QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, "basico",
                                            PLAT_PathFailedCall(), erro, __FILE__, __LINE__));
    }
    alvo = raiz;
  }
  QD_STATUS s = QD_PathSetCurrentDir(alvo);
  if (s == 0) g_raizDefinida.store(1);
  return s;
}

extern "C" const char *PathRelativoRaiz(const char *caminho) {
  if (caminho == nullptr || g_raizDefinida.load() == 0) return caminho;
  // A text shorter than the prefix has no prefix to drop.
  if (strnlen(caminho, BASICO_TAM_PREFIXO_RAIZ) < BASICO_TAM_PREFIXO_RAIZ) return caminho;
  return caminho + BASICO_TAM_PREFIXO_RAIZ;
}

extern "C" int RaizDefinida(void) { return g_raizDefinida.load(); }
