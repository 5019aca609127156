// classes_caracteres: character-class tests and the check of codes in paths (see
// classes_caracteres.h).
#include "classes_caracteres.h"

#include <string.h>

#include "qd_string.h"
#include "qd_trace.h"
#include "vinculo_tracebasico.h"

// The tests below split in two: most run SoClasse with a predicate, while the two digit tests call
// the runtime, and the path check walks its own loop because it also has to spot a code made only
// of blanks.
VINCULA_TRACEBASICO;

namespace {

using Classe = bool (*)(unsigned char);

bool EhDigito(unsigned char c) { return c >= '0' && c <= '9'; }
// Plain range comparisons keep this to ASCII whatever the locale, so accented letters fail.
bool EhLetra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool EhHexa(unsigned char c) {
  return EhDigito(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Blank (32) is the lowest accepted byte and tilde (126) the highest, so tabs, line ends, DEL and
// bytes from 128 up fail.
bool EhImprimivel(unsigned char c) { return c >= 32 && c <= 126; }

// Stops at the first byte outside the class, so a field passes only when the count reaches the
// length: "12a4" with digits stops at 2, and 2 is not 4.
int SoClasse(const void *bytes, uint32_t tamanho, Classe classe) {
  uint32_t conta = 0;
  if (bytes != nullptr) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (conta < tamanho && classe(p[conta])) ++conta;
  }
  return conta == tamanho ? 1 : 0;
}

int SoClasseTexto(const char *texto, Classe classe) {
  // Needed before strlen; an empty text goes on and answers 1, since 0 bytes counted equals length
  // 0.
  if (texto == nullptr) return 0;
  return SoClasse(texto, static_cast<uint32_t>(strlen(texto)), classe);
}

constexpr const char kCategoria[] = "basico";

}  // namespace

extern "C" uint32_t ContaPrefixoConjunto(const void *bytes, uint32_t tamanho,
                                         const char *conjunto) {
  if (bytes == nullptr || conjunto == nullptr) return 0;
  bool membro[256] = {};
  // The set is read as unsigned bytes so that values above 127 index the table upward instead of
  // becoming negative. Its NUL ends the loop, so byte 0 is never a member and stops the count
  // below.
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(conjunto); *c; ++c)
    membro[*c] = true;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  uint32_t conta = 0;
  while (conta < tamanho && membro[p[conta]]) ++conta;
  return conta;
}

extern "C" int SoConjunto(const void *bytes, uint32_t tamanho, const char *conjunto) {
  return ContaPrefixoConjunto(bytes, tamanho, conjunto) == tamanho ? 1 : 0;
}
extern "C" int SoConjuntoTexto(const char *texto, const char *conjunto) {
  if (texto == nullptr) return 0;
  return SoConjunto(texto, static_cast<uint32_t>(strlen(texto)), conjunto);
}
// The digits check lives in the runtime so that the libraries below this one share it.
extern "C" int SoDigitos(const void *b, uint32_t n) { return QD_StrAllDigits(b, n); }
extern "C" int SoDigitosTexto(const char *t) { return QD_StrAllDigitsText(t); }
// Signs are accepted in any position and number: "1-2+" passes, so a 1 does not mean the field is
// a well-formed number.
extern "C" int SoDigitosSinal(const void *b, uint32_t n) {
  return SoClasse(b, n, [](unsigned char c) { return EhDigito(c) || c == '+' || c == '-'; });
}
extern "C" int SoHexa(const void *b, uint32_t n) { return SoClasse(b, n, EhHexa); }
extern "C" int SoHexaTexto(const char *t) { return SoClasseTexto(t, EhHexa); }
extern "C" int SoLetras(const void *b, uint32_t n) { return SoClasse(b, n, EhLetra); }
extern "C" int SoLetrasTexto(const char *t) { return SoClasseTexto(t, EhLetra); }
extern "C" int SoLetrasEspaco(const void *b, uint32_t n) {
  return SoClasse(b, n, [](unsigned char c) { return EhLetra(c) || c == ' '; });
}
extern "C" int SoAlfanumericos(const void *b, uint32_t n) {
  return SoClasse(b, n, [](unsigned char c) { return EhLetra(c) || EhDigito(c); });
}
extern "C" int SoAlfanumericosTexto(const char *t) {
  return SoClasseTexto(t, [](unsigned char c) { return EhLetra(c) || EhDigito(c); });
}
extern "C" int SoAlfanumericosEspacoSinal(const void *b, uint32_t n) {
  return SoClasse(b, n, [](unsigned char c) {
    return EhLetra(c) || EhDigito(c) || c == ' ' || c == '+' || c == '-';
  });
}
extern "C" int SoImprimiveis(const void *b, uint32_t n) { return SoClasse(b, n, EhImprimivel); }
extern "C" int SoImprimiveisTexto(const char *t) { return SoClasseTexto(t, EhImprimivel); }
extern "C" int SoImprimiveisLinha(const void *b, uint32_t n) {
  return SoClasse(b, n,
                  [](unsigned char c) { return EhImprimivel(c) || c == '\r' || c == '\n'; });
}

extern "C" QD_STATUS ValidaCodigoCaminho(const char *codigo, size_t tamanho) {
  // strnlen lets a fixed field come without a terminator. A null code counts 0 characters and is
  // refused by the length test below.
  size_t n = codigo != nullptr ? strnlen(codigo, tamanho) : 0;
  // Only the first `tamanho` characters are judged: with 8, a longer text passes on its first 8,
  // so the caller must build the path from those alone. With a larger limit, 9 characters are
  // refused.
  bool valido = n >= 1 && n <= 8;
  bool soBrancos = true;
  for (size_t i = 0; valido && i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(codigo[i]);
    if (c != ' ') soBrancos = false;
    // Dots and slashes fail here, so an accepted code can neither add a directory level nor climb
    // out of one; "../x" stops at its first character.
    valido = EhDigito(c) || EhLetra(c) || c == ' ';
  }
  if (valido && !soBrancos) return 0;
  // The code itself stays out of the trace: it is outside input of unknown content.
  QD_TRACE_TEXTF(QD_TRACE_LEVEL_EVENT, kCategoria,
                 "Codigo recusado para caminho de arquivo (%zu caracteres)", n);
  return QD_EINVAL;
}
