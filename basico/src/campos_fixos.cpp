// campos_fixos: fixed-width fields (see campos_fixos.h).
#include "campos_fixos.h"

#include <string.h>

#include "qd_string.h"
#include "vinculo_tracebasico.h"

// Fills fixed-width fields and shifts texts in place. The eight exported fillers only choose the
// alignment and which end of a long source survives; one shared body does the copying, and the Str
// variants reach it through a step that keeps the last byte for the NUL. No state is kept between
// calls.
VINCULA_TRACEBASICO;

namespace {

// Length of a counted or NUL-terminated source (null counts as empty).
uint32_t TamanhoOrigem(const char *origem, uint32_t tamanho) {
  if (origem == nullptr) return 0;
  if (tamanho > QD_STR_MAXLEN) return static_cast<uint32_t>(strlen(origem));
  return tamanho;
}

// The four fillers share one body: alignment and which end of a long source is kept.
void Preenche(char *destino, uint32_t campo, const char *origem, uint32_t tamOrigem, char fill,
              bool direita, bool manterFim) {
  if (destino == nullptr || campo == 0) return;
  uint32_t n = TamanhoOrigem(origem, tamOrigem);
  // "12345" in a field of 3 copies from offset 0 ("123") or from 5 - 3 = 2 ("345"). At n == campo
  // both choices copy the whole source and no fill is due.
  if (n >= campo) {
    memcpy(destino, origem + (manterFim ? n - campo : 0), campo);
    return;
  }
  if (direita) {
    memset(destino, fill, campo - n);
    // A null source has n == 0 and must not reach memcpy, which may not take a null pointer even
    // for zero bytes.
    if (n > 0) memcpy(destino + (campo - n), origem, n);
  } else {
    if (n > 0) memcpy(destino, origem, n);
    memset(destino + n, fill, campo - n);
  }
}

void PreencheStr(char *destino, uint32_t tamBuffer, const char *origem, uint32_t tamOrigem,
                 char fill, bool direita, bool manterFim) {
  // The zero test also keeps tamBuffer - 1 from wrapping; a size of 1 gives an empty field and
  // just the NUL.
  if (destino == nullptr || tamBuffer == 0) return;
  Preenche(destino, tamBuffer - 1, origem, tamOrigem, fill, direita, manterFim);
  destino[tamBuffer - 1] = '\0';
}

}  // namespace

extern "C" void PreencheCampoDireita(char *d, uint32_t c, const char *o, uint32_t t, char f) {
  Preenche(d, c, o, t, f, true, false);
}
extern "C" void PreencheCampoDireitaFim(char *d, uint32_t c, const char *o, uint32_t t, char f) {
  Preenche(d, c, o, t, f, true, true);
}
extern "C" void PreencheCampoEsquerda(char *d, uint32_t c, const char *o, uint32_t t, char f) {
  Preenche(d, c, o, t, f, false, false);
}
extern "C" void PreencheCampoEsquerdaFim(char *d, uint32_t c, const char *o, uint32_t t, char f) {
  Preenche(d, c, o, t, f, false, true);
}
extern "C" void PreencheCampoDireitaStr(char *d, uint32_t s, const char *o, uint32_t t, char f) {
  PreencheStr(d, s, o, t, f, true, false);
}
extern "C" void PreencheCampoDireitaFimStr(char *d, uint32_t s, const char *o, uint32_t t,
                                           char f) {
  PreencheStr(d, s, o, t, f, true, true);
}
extern "C" void PreencheCampoEsquerdaStr(char *d, uint32_t s, const char *o, uint32_t t, char f) {
  PreencheStr(d, s, o, t, f, false, false);
}
extern "C" void PreencheCampoEsquerdaFimStr(char *d, uint32_t s, const char *o, uint32_t t,
                                            char f) {
  PreencheStr(d, s, o, t, f, false, true);
}

extern "C" void AlinhaDireitaNoLugar(char *texto, uint32_t largura, char preenche) {
  if (texto == nullptr) return;
  size_t n = strlen(texto);
  if (n >= largura) return;
  size_t desloca = largura - n;
  // The two ranges can overlap, hence memmove. The NUL moves too, so the buffer needs largura + 1
  // bytes: "42" at width 5 moves by 3 and, filled with '0', becomes "00042".
  memmove(texto + desloca, texto, n + 1);
  memset(texto, preenche, desloca);
}
