// textos: text helpers (see textos.h).
#include "textos.h"

#include <string.h>

#include <string>

#include "classes_caracteres.h"
#include "qd_string.h"
#include "qd_trace.h"
#include "vinculo_tracebasico.h"

// Cuts, replaces and formats C strings in buffers the caller supplies. The functions keep no state
// between calls: whoever takes tokens holds the cursor or offset, and ExtraiTokenPosicao is a
// layer over ExtraiToken. SubstituiOcorrencias and FormataValor build their result in a
// std::string and copy it out only when it fits.
VINCULA_TRACEBASICO;

namespace {

constexpr const char kCategoria[] = "basico";

}  // namespace

extern "C" int ExtraiToken(char *saida, uint32_t tamSaida, const char **cursor,
                           const char *delimitador) {
  if (saida != nullptr && tamSaida > 0) memset(saida, 0, tamSaida);
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return 0;
  const char *inicio = *cursor;
  size_t tamDelim = delimitador != nullptr ? strlen(delimitador) : 0;
  // The delimiter is matched as a whole text. "a;;b" with ";" gives "a", an empty token that still
  // answers 1, then "b"; a null or empty delimiter takes all the rest as one token.
  const char *fim = tamDelim > 0 ? strstr(inicio, delimitador) : nullptr;
  size_t n = fim != nullptr ? static_cast<size_t>(fim - inicio) : strlen(inicio);
  if (saida != nullptr && tamSaida > 0) {
    size_t copia = n < tamSaida - 1 ? n : tamSaida - 1;
    memcpy(saida, inicio, copia);
    saida[copia] = '\0';
  }
  *cursor = fim != nullptr ? fim + tamDelim : inicio + n;
  return 1;
}

extern "C" int ExtraiTokenPosicao(char *saida, uint32_t tamSaida, const char *texto,
                                  const char *delimitador, uint32_t *posicao) {
  if (texto == nullptr || posicao == nullptr) {
    if (saida != nullptr && tamSaida > 0) memset(saida, 0, tamSaida);
    return 0;
  }
  size_t total = strlen(texto);
  // An offset beyond the end is brought back to it, which yields 0 rather than a read past the
  // text.
  const char *cursor = texto + (*posicao < total ? *posicao : total);
  int r = ExtraiToken(saida, tamSaida, &cursor, delimitador);
  *posicao = static_cast<uint32_t>(cursor - texto);
  return r;
}

extern "C" QD_STATUS SubstituiOcorrencias(char *texto, size_t tamanho, const char *antigo,
                                          const char *novo) {
  if (texto == nullptr || antigo == nullptr || novo == nullptr) return QD_EINVAL;
  if (antigo[0] == '\0' || strcmp(antigo, novo) == 0) return 0;
  // A new text holding the old one would be found again after every replacement.
  if (strstr(novo, antigo) != nullptr) {
    QD_TRACE_TEXT(QD_TRACE_LEVEL_EVENT, kCategoria,
                  "SubstituiOcorrencias: novo texto contem o antigo");
    return QD_EINVAL;
  }
  // Work on a copy: the caller's text changes only when the whole result fits.
  std::string t(texto, strnlen(texto, tamanho));
  const size_t tamAntigo = strlen(antigo);
  const std::string n(novo);
  // Each pass restarts from the beginning; a text that keeps changing without growing past
  // the buffer is bounded by the number of passes.
  for (uint32_t passos = 0;; ++passos) {
    // Searching from the start catches matches formed by earlier replacements: "aa" to "a" turns
    // "aaaa" into "aaa", "aa" and then "a".
    size_t p = t.find(antigo);
    if (p == std::string::npos) break;
    if (passos >= 1000000) return QD_ELOOP;
    t.replace(p, tamAntigo, n);
    if (t.size() + 1 > tamanho) return QD_ERANGE;
  }
  memcpy(texto, t.c_str(), t.size() + 1);
  return 0;
}

extern "C" void TrocaControlesPorPonto(char *saida, const char *texto, uint32_t tamanho) {
  if (saida == nullptr || texto == nullptr) return;
  // In the fixed-length case a NUL inside the text becomes '.' and no terminator is written.
  bool terminado = tamanho > QD_STR_MAXLEN;
  size_t n = terminado ? strlen(texto) : tamanho;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(texto[i]);
    saida[i] = (c < 32 || c == 127) ? '.' : static_cast<char>(c);
  }
  if (terminado) saida[n] = '\0';
}

// "000120" with 6 gives "120", and "0000" with 4 gives an empty text. The output needs room for
// the size plus 1; memmove lets it be the input buffer itself.
extern "C" void CopiaSemZerosEsquerda(const char *texto, char *saida, uint32_t tamanho) {
  if (saida == nullptr) return;
  if (texto == nullptr) {
    saida[0] = '\0';
    return;
  }
  uint32_t i = 0;
  while (i < tamanho && texto[i] == '0') ++i;
  uint32_t n = tamanho - i;
  memmove(saida, texto + i, n);
  saida[n] = '\0';
}

extern "C" QD_STATUS FormataValor(const char *valor, char *saida, size_t tamSaida) {
  if (valor == nullptr || saida == nullptr || tamSaida == 0) return QD_EINVAL;
  // Emptied before the amount is read, so later failures leave an empty text and the two buffers
  // must be different.
  saida[0] = '\0';
  const char *p = valor;
  while (*p == '0') ++p;
  std::string digitos(p);
  if (!SoDigitosTexto(digitos.c_str())) return QD_EINVAL;
  while (digitos.size() < 3) digitos.insert(digitos.begin(), '0');
  std::string inteiro = digitos.substr(0, digitos.size() - 2);
  std::string resultado;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    // A dot goes in wherever a multiple of three digits remains: "1234567" has the whole part
    // "12345", gets its dot at i = 2 and ends as "12.345,67".
    if (i > 0 && (inteiro.size() - i) % 3 == 0) resultado += '.';
    resultado += inteiro[i];
  }
  resultado += ',';
  resultado += digitos.substr(digitos.size() - 2);
  if (resultado.size() + 1 > tamSaida) return QD_ERANGE;
  memcpy(saida, resultado.c_str(), resultado.size() + 1);
  return 0;
}
