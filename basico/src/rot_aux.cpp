// rot_aux: small shared services of the framework (see rot_aux.h).
#include "rot_aux.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "inicializa_modulo.h"
#include "qd_datetime.h"
#include "qd_env.h"
#include "qd_file.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "qd_trace.h"
#include "tracebasico.h"

namespace {

// ---- Stop flag --------------------------------------------------------------------------------

std::atomic<int32_t> g_parada{0};

// ---- Masking regions -------------------------------------------------------------------------

RegiaoMascara g_regioes[BASICO_MAX_REGIOES_MASCARA];
// Number of valid entries at the start of g_regioes; whatever lies beyond it is left over from
// earlier messages.
uint32_t g_quantidadeRegioes = 0;

// Length of a counted or NUL-terminated source (null counts as empty).
uint32_t TamanhoOrigem(const char *origem, uint32_t tamanho) {
  if (origem == nullptr) return 0;
  // A length above QD_STR_MAXLEN is the callers' way of saying that the text is NUL-terminated and
  // must be measured.
  if (tamanho > QD_STR_MAXLEN) return static_cast<uint32_t>(strlen(origem));
  return tamanho;
}

// The four fillers share one body: alignment and which end of a long source is kept.
void Preenche(char *destino, uint32_t campo, const char *origem, uint32_t tamOrigem, char fill,
              bool direita, bool manterFim) {
  // With a field of 5, "123" and fill '0' give "00123" aligned right and "12300" aligned left. No
  // terminator is written, and source and destination must not overlap, since the fill may be
  // written before the source is read.
  if (destino == nullptr || campo == 0) return;
  uint32_t n = TamanhoOrigem(origem, tamOrigem);
  // With a field of 5, "1234567" becomes "12345", or "34567" when the end is kept. A null source
  // cannot get here: its length is 0 and the field is at least 1.
  if (n >= campo) {
    memcpy(destino, origem + (manterFim ? n - campo : 0), campo);
    return;
  }
  if (direita) {
    memset(destino, fill, campo - n);
    if (n > 0) memcpy(destino + (campo - n), origem, n);
  } else {
    // The test keeps a null source, whose length is 0, away from memcpy.
    if (n > 0) memcpy(destino, origem, n);
    memset(destino + n, fill, campo - n);
  }
}

void PreencheStr(char *destino, uint32_t tamBuffer, const char *origem, uint32_t tamOrigem,
                 char fill, bool direita, bool manterFim) {
  if (destino == nullptr || tamBuffer == 0) return;
  // The buffer size includes the terminator, so 6 bytes hold a field of 5. A buffer of 1 byte
  // receives just the empty text.
  Preenche(destino, tamBuffer - 1, origem, tamOrigem, fill, direita, manterFim);
  destino[tamBuffer - 1] = '\0';
}

// ---- Character classes -------------------------------------------------------------------------

using Classe = bool (*)(unsigned char);

bool EhDigito(unsigned char c) { return c >= '0' && c <= '9'; }
// Compared by ASCII range and not by locale, so accented letters do not count.
bool EhLetra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool EhHexa(unsigned char c) {
  return EhDigito(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool EhImprimivel(unsigned char c) { return c >= 32 && c <= 126; }

// Counts the leading bytes that belong to the class and requires the count to reach the size. A
// size of 0 therefore passes, even with a null pointer, while null with any other size fails.
int SoClasse(const void *bytes, uint32_t tamanho, Classe classe) {
  uint32_t conta = 0;
  if (bytes != nullptr) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (conta < tamanho && classe(p[conta])) ++conta;
  }
  return conta == tamanho ? 1 : 0;
}

// Differs from the counted form on null, which fails here; an empty text still passes.
int SoClasseTexto(const char *texto, Classe classe) {
  if (texto == nullptr) return 0;
  return SoClasse(texto, static_cast<uint32_t>(strlen(texto)), classe);
}

// ---- Traces of this unit ------------------------------------------------------------------------

constexpr const char kCategoria[] = "basico";

}  // namespace

// ==== Console and trace ==========================================================================

extern "C" void env_lin_status(const char *texto) {
  const char *t = texto != nullptr ? texto : "";
  // The console part depends on the environment switch; the trace at the end is written in either
  // case.
  if (TraceConsoleLigado()) {
    char brancos[81];
    // Eighty blanks wipe the screen line, so that a shorter message leaves no remains of a longer
    // one.
    memset(brancos, ' ', 80);
    brancos[80] = '\0';
    printf("\033[%u;%uH%s", 22u, 0u, brancos);
    printf("\033[%u;%uH>> ERRO: %s. Digite Enter.", 22u, 1u, t);
    fflush(stdout);
    printf("\033[%u;%uH%s", 22u, 0u, brancos);
    fflush(stdout);
  }
  TraceEscreveMensagem("", "env_lin_status", __FILE__, __LINE__, t);
}

extern "C" int TraceConsoleLigado(void) {
  char valor[9];
  // Read from the environment on each call, with no cached value. Only the exact text "ON" enables
  // the console; "on" or "1" do not.
  if (QD_EnvGet(valor, sizeof valor, "MORVOTRACE") != 0) return 0;
  return strcmp(valor, "ON") == 0 ? 1 : 0;
}

extern "C" void RegistraMensagemAuditLog(const char *categoria, const char *funcao,
                                         const char *arquivo, int32_t linha, const char *texto) {
  // The origin type makes the audit writer add the source location after the text. Mind the
  // argument order: the text comes second here and last in the trace call below.
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, categoria, funcao, arquivo, linha);
  TraceEscreveMensagem(categoria, funcao, arquivo, linha, texto);
}

extern "C" void ImprimeErroConsistencia(const char *titulo, uint32_t tamanho, const void *bytes) {
  printf("Erro Consistencia: %s\n", titulo != nullptr ? titulo : "");
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Bytes 0A and FF print as "0a  ff  ". Null bytes print the title and an empty line, whatever
  // the size.
  for (uint32_t i = 0; p != nullptr && i < tamanho; ++i) printf("%02x  ", p[i]);
  printf("\n");
  fflush(stdout);
}

extern "C" void EsperaTeclaEnter(void) {
  // A closed input ends the wait too, or the loop would never return.
  for (;;) {
    // Kept as int: in a char, EOF could not be told from the byte 0xFF.
    int c = getchar();
    if (c == '\r' || c == '\n' || c == EOF) break;
  }
  putchar('\a');
  fflush(stdout);
}

// ==== Stop and sleep ============================================================================

extern "C" int EsperaOuParada(int32_t ms) {
  int comando = EsperaDespertar(ms);
  // Commands 3 and 4 both mean stop. They raise the flag and are reported as 1; other results of
  // the wait go back to the caller unchanged. Nothing in this unit lowers the flag, so a stop
  // lasts until the process ends.
  if (comando == 3 || comando == 4) {
    g_parada.exchange(1);
    return 1;
  }
  return comando;
}

extern "C" int ParadaSolicitada(void) {
  // When the flag is 0 the exchange fails and stores that 0 in esperado; when it is 1 the exchange
  // succeeds and esperado stays 1. Either way esperado ends up holding the flag's value.
  int32_t esperado = 1;
  // A compare-exchange that leaves the value as it is: a full-barrier read.
  g_parada.compare_exchange_strong(esperado, 1);
  return esperado == 1 ? 1 : 0;
}

extern "C" QD_STATUS CriaPipeParadaSemNome(void) { return CriaPipeDespertar(nullptr); }

// ==== Files and directories =====================================================================

extern "C" QD_STATUS ApagaArquivoSeguro(const char *caminho) {
  // Overwrites the content with zeros, empties the file and deletes it. The steps go on after a
  // failure, and the result is the first error met, so 0 means that each step worked.
  QD_STATUS resultado = 0;
  auto guarda = [&resultado](QD_STATUS s) {
    if (resultado == 0 && s != 0) resultado = s;
  };
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  // Opens only an existing file, so that a wrong path does not create one just to delete it.
  QD_STATUS s = QD_FileObjOpen(&arquivo, caminho, QD_FILEMODE_OPEN_EXISTING | QD_FILEMODE_WRITE,
                               nullptr);
  guarda(s);
  // When the open fails the overwriting is skipped, but the deletion below is still tried.
  if (s == 0) {
    int64_t tamanho = 0;
    guarda(QD_FileObjGetSize(&arquivo, &tamanho));
    void *bloco = QD_MemMallocEx(4096, QD_MEM_ZERO, 0);
    // Without memory the zeros are not written; the file is still truncated and deleted, and the
    // caller receives QD_ENOMEM unless an earlier step had already failed.
    if (bloco == nullptr) {
      guarda(QD_ENOMEM);
    } else {
      int64_t escrito = 0;
      // Writes whole blocks, so the last one may pass the end: 5000 bytes take two writes, 8192
      // bytes in all. The truncation below makes the excess irrelevant.
      while (escrito < tamanho) {
        uint32_t n = 0;
        QD_STATUS w = QD_FileObjWrite(&arquivo, &n, bloco, 4096);
        guarda(w);
        // A failed or empty write counts as a whole block, so that the loop ends.
        escrito += (w != 0 || n == 0) ? 4096 : n;
      }
      QD_MemFree(bloco);
    }
    // The flush must come before the truncation: it sends the zeros to the disk while the file
    // still owns that space. In the opposite order the system could discard them unwritten.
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

// ==== Fixed-width fields ========================================================================

extern "C" void PreencheCampoDireita(char *d, uint32_t c, const char *o, uint32_t t, char f) {
  // Right alignment with the start of a long source kept, as suits texts; the Fim form keeps the
  // last characters, as suits numbers.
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
  // In the Str forms the size is that of the whole buffer and the result is terminated. The forms
  // above write exactly the field and no terminator.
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

// The buffer must have room for largura + 1 bytes. "42" in width 5 with '0' becomes "00042"; a
// text already as long as the width is left as it is, not cut.
extern "C" void AlinhaDireitaNoLugar(char *texto, uint32_t largura, char preenche) {
  if (texto == nullptr) return;
  size_t n = strlen(texto);
  if (n >= largura) return;
  size_t desloca = largura - n;
  // Moves the terminator along with the text; the two areas may overlap, hence memmove.
  memmove(texto + desloca, texto, n + 1);
  memset(texto, preenche, desloca);
}

// ==== Character classes =========================================================================

extern "C" uint32_t ContaPrefixoConjunto(const void *bytes, uint32_t tamanho,
                                         const char *conjunto) {
  if (bytes == nullptr || conjunto == nullptr) return 0;
  // One table entry per byte value, so each byte costs a single lookup however long the set is.
  // NUL ends the set and can never be a member, so a NUL among the bytes ends the prefix.
  bool membro[256] = {};
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(conjunto); *c; ++c)
    membro[*c] = true;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  uint32_t conta = 0;
  while (conta < tamanho && membro[p[conta]]) ++conta;
  return conta;
}

extern "C" int SoConjunto(const void *bytes, uint32_t tamanho, const char *conjunto) {
  // Size 0 passes, since both counts are 0. A null pointer or a null set fails for any other size.
  return ContaPrefixoConjunto(bytes, tamanho, conjunto) == tamanho ? 1 : 0;
}
extern "C" int SoConjuntoTexto(const char *texto, const char *conjunto) {
  if (texto == nullptr) return 0;
  return SoConjunto(texto, static_cast<uint32_t>(strlen(texto)), conjunto);
}
extern "C" int SoDigitos(const void *b, uint32_t n) { return SoClasse(b, n, EhDigito); }
extern "C" int SoDigitosTexto(const char *t) { return SoClasseTexto(t, EhDigito); }
extern "C" int SoDigitosSinal(const void *b, uint32_t n) {
  // The sign is accepted in any position and any number of times: "1-2+" passes. This tests the
  // characters, not whether they form a number.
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
  // Accepts CR and LF besides the printable range, but not the tab.
  return SoClasse(b, n,
                  [](unsigned char c) { return EhImprimivel(c) || c == '\r' || c == '\n'; });
}

// ==== Texts ======================================================================================

extern "C" int ExtraiToken(char *saida, uint32_t tamSaida, const char **cursor,
                           const char *delimitador) {
  // Cleared even when no token follows, so the caller never finds the previous token in the
  // buffer.
  if (saida != nullptr && tamSaida > 0) memset(saida, 0, tamSaida);
  // The end of the text is the only stop, so "a;;b" split at ";" gives "a", an empty token and
  // "b", while "a;" gives "a" alone and no empty token after it.
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return 0;
  const char *inicio = *cursor;
  // The delimiter is matched as a whole string, not as a set of characters. Null or empty, it
  // makes the rest of the text one token.
  size_t tamDelim = delimitador != nullptr ? strlen(delimitador) : 0;
  const char *fim = tamDelim > 0 ? strstr(inicio, delimitador) : nullptr;
  size_t n = fim != nullptr ? static_cast<size_t>(fim - inicio) : strlen(inicio);
  if (saida != nullptr && tamSaida > 0) {
    // A token longer than the buffer is cut, but the cursor still moves past all of it, so the
    // next call does not return its tail.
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
  // A position past the end is brought back to it and yields no token. For "ab;cd" the position
  // goes from 0 to 3 and then to 5, where the next call returns 0.
  const char *cursor = texto + (*posicao < total ? *posicao : total);
  int r = ExtraiToken(saida, tamSaida, &cursor, delimitador);
  *posicao = static_cast<uint32_t>(cursor - texto);
  return r;
}

extern "C" QD_STATUS SubstituiOcorrencias(char *texto, size_t tamanho, const char *antigo,
                                          const char *novo) {
  if (texto == nullptr || antigo == nullptr || novo == nullptr) return QD_EINVAL;
  // An empty search text would be found at position 0 forever; equal texts leave nothing to
  // change.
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
    // Searching from the start again also catches matches that a replacement has just formed: two
    // blanks replaced by one turn a run of four into three, then two, then one.
    size_t p = t.find(antigo);
    if (p == std::string::npos) break;
    if (passos >= 1000000) return QD_ELOOP;
    t.replace(p, tamAntigo, n);
    // Tested after each replacement, terminator included, so an intermediate text that is too long
    // fails even if later passes would shorten it. The caller's text is still untouched.
    if (t.size() + 1 > tamanho) return QD_ERANGE;
  }
  memcpy(texto, t.c_str(), t.size() + 1);
  return 0;
}

extern "C" void TrocaControlesPorPonto(char *saida, const char *texto, uint32_t tamanho) {
  if (saida == nullptr || texto == nullptr) return;
  // A measured text gets a terminator; a counted one gets exactly its bytes, with nothing added
  // after them.
  bool terminado = tamanho > QD_STR_MAXLEN;
  size_t n = terminado ? strlen(texto) : tamanho;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(texto[i]);
    // One byte in, one byte out: "AB" followed by CR and LF becomes "AB..". Bytes from 128 up are
    // kept, and since each is read before its place is written, input and output may be the same
    // buffer.
    saida[i] = (c < 32 || c == 127) ? '.' : static_cast<char>(c);
  }
  if (terminado) saida[n] = '\0';
}

extern "C" void CopiaSemZerosEsquerda(const char *texto, char *saida, uint32_t tamanho) {
  if (saida == nullptr) return;
  if (texto == nullptr) {
    saida[0] = '\0';
    return;
  }
  // A field with only zeros gives the empty text, not "0"; "0042" gives "42".
  uint32_t i = 0;
  while (i < tamanho && texto[i] == '0') ++i;
  uint32_t n = tamanho - i;
  // The move tolerates stripping a field in place. The output needs up to tamanho + 1 bytes,
  // because the terminator comes on top of the copied characters.
  memmove(saida, texto + i, n);
  saida[n] = '\0';
}

// Takes an amount in cents as digits and writes it with points and a decimal comma: "1234567"
// gives "12.345,67", "5" gives "0,05" and an empty text "0,00". The output is empty after a
// refusal for a non-digit or for lack of room.
extern "C" QD_STATUS FormataValor(const char *valor, char *saida, size_t tamSaida) {
  if (valor == nullptr || saida == nullptr || tamSaida == 0) return QD_EINVAL;
  saida[0] = '\0';
  const char *p = valor;
  while (*p == '0') ++p;
  std::string digitos(p);
  for (char c : digitos)
    if (c < '0' || c > '9') return QD_EINVAL;
  while (digitos.size() < 3) digitos.insert(digitos.begin(), '0');
  std::string inteiro = digitos.substr(0, digitos.size() - 2);
  std::string resultado;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    // A point goes in wherever the digits still to come are a multiple of three: in "12345" that
    // is before the 3. The test on i prevents a leading point in "123".
    if (i > 0 && (inteiro.size() - i) % 3 == 0) resultado += '.';
    resultado += inteiro[i];
  }
  resultado += ',';
  resultado += digitos.substr(digitos.size() - 2);
  if (resultado.size() + 1 > tamSaida) return QD_ERANGE;
  memcpy(saida, resultado.c_str(), resultado.size() + 1);
  return 0;
}

// ==== Dates and times ============================================================================

extern "C" int ValidaDataAAAAMMDD(struct tm *out, const char *texto) {
  if (texto == nullptr || strlen(texto) != 8 || !SoDigitos(texto, 8)) return 0;
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = static_cast<int>(QD_StrAtollN(texto, 4)) - 1900;
  t.tm_mon = static_cast<int>(QD_StrAtollN(texto + 4, 2)) - 1;
  t.tm_mday = static_cast<int>(QD_StrAtollN(texto + 6, 2));
  // Leaves it to mktime to find out whether summer time applies on that date.
  t.tm_isdst = -1;
  // mktime corrects impossible dates instead of refusing them, so a changed field reveals one:
  // 20230230 comes back as 2 March and is rejected. The original is kept for this comparison.
  struct tm normal = t;
  mktime(&normal);
  if (normal.tm_year != t.tm_year || normal.tm_mon != t.tm_mon || normal.tm_mday != t.tm_mday)
    return 0;
  // The caller receives the corrected copy, in which mktime has also filled the weekday and the
  // day of the year.
  if (out != nullptr) *out = normal;
  return 1;
}

extern "C" QD_STATUS DataMMDDParaTm(struct tm *out, const char *texto,
                                    const struct tm *referencia) {
  if (out == nullptr || texto == nullptr) return QD_EINVAL;
  // Only the first four characters matter; anything after them is ignored.
  if (strnlen(texto, 4) < 4) return QD_EINVAL;
  int32_t mes = 0, dia = 0;
  QD_STATUS s = QD_StrToInt32(&mes, texto, 2, 10);
  if (s == 0 && (texto[0] < '0' || texto[0] > '9')) s = QD_EILSEQ;  // no sign accepted
  if (s != 0) return s;
  s = QD_StrToInt32(&dia, texto + 2, 2, 10);
  if (s == 0 && (texto[2] < '0' || texto[2] > '9')) s = QD_EILSEQ;
  if (s != 0) return s;
  // The day is checked against 31 for whichever month, without looking at the month's length.
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return QD_EINVAL;
  struct tm ref;
  if (referencia != nullptr) {
    ref = *referencia;
  } else if (QD_RelogioLocal(&ref) == nullptr) {
    return QD_EINVAL;
  }
  // Starts from the reference, so the time of day and the fields not set below are the
  // reference's.
  struct tm r = ref;
  int mesRef = ref.tm_mon + 1;
  // The year is the one that puts the month nearest the past, except January seen from December.
  // With a reference in December 2024, "0102" falls in 2025; with one in January 2025, "1231"
  // falls in 2024. Only months are compared, so a later day of the reference's month stays in its
  // year.
  if (mes == 1 && mesRef == 12)
    r.tm_year = ref.tm_year + 1;
  else if (mes > mesRef)
    r.tm_year = ref.tm_year - 1;
  r.tm_mon = mes - 1;
  r.tm_mday = dia;
  *out = r;
  return 0;
}

extern "C" QD_STATUS DataMMDDParaAAAAMMDD(char *saida, const char *texto,
                                          const struct tm *referencia) {
  if (saida == nullptr) return QD_EINVAL;
  struct tm t;
  QD_STATUS s = DataMMDDParaTm(&t, texto, referencia);
  if (s != 0) {
    // Even on failure the caller gets eight digits and a terminator, so a fixed-width field
    // remains well formed.
    memcpy(saida, "00000000", 9);
    return s;
  }
  QD_Snprintf(saida, 9, "%04d%02d%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1, t.tm_mday);
  return 0;
}

extern "C" void SegundosParaHora(uint32_t segundos, char *saida) {
  if (saida == nullptr) return;
  // Hours do not wrap at 24: 90061 seconds give "25:01:01". The largest 32-bit value has seven
  // digits of hours and still fits in the 16 bytes.
  snprintf(saida, 16, "%02u:%02u:%02u", segundos / 3600, (segundos / 60) % 60, segundos % 60);
}

extern "C" QD_STATUS HoraParaSegundos(uint32_t *segundos, const char *texto) {
  if (segundos == nullptr) return QD_EINVAL;
  *segundos = 0;
  unsigned h = 0, m = 0, s = 0;
  // All three parts are required, but their ranges are not checked and what follows them is
  // ignored. "10:20:30" gives 37230; on failure the result stays 0.
  if (texto == nullptr || sscanf(texto, "%2u:%2u:%2u", &h, &m, &s) != 3) return QD_EINVAL;
  *segundos = h * 3600 + m * 60 + s;
  return 0;
}

extern "C" uint16_t TrocaBytes16(uint16_t valor) {
  // The shift is done in int, and the cast drops what passes 16 bits: 0x1234 becomes 0x3412.
  return static_cast<uint16_t>((valor << 8) | (valor >> 8));
}

// ==== Bounded-queue shortcuts ====================================================================

extern "C" QD_STATUS FilaCria(BM_Queue_st **fila, uint32_t tamItem, uint32_t capacidade,
                              uint32_t flags) {
  return BM_QueueCria(fila, tamItem, capacidade, flags);
}
extern "C" QD_STATUS FilaRedimensiona(BM_Queue_st **fila, uint32_t capacidade) {
  return BM_QueueRedimensiona(fila, capacidade);
}
// The second argument is fixed at 0 here; a caller that needs another value has to use
// BM_QueueFecha itself.
extern "C" QD_STATUS FilaFecha(BM_Queue_st **fila) { return BM_QueueFecha(fila, 0); }
extern "C" QD_STATUS FilaDestroi(BM_Queue_st **fila) { return BM_QueueDestroi(fila); }
extern "C" QD_STATUS FilaInsere(BM_Queue_st **fila, const void *item, int32_t ms) {
  return BM_QueueInsere(fila, item, ms);
}
extern "C" QD_STATUS FilaRetira(BM_Queue_st **fila, void *item, int32_t ms) {
  return BM_QueueRetira(fila, item, ms);
}

// ==== Masking regions ============================================================================

extern "C" void LimpaRegioesMascara(void) { g_quantidadeRegioes = 0; }

extern "C" void AdicionaRegiaoMascara(const void *inicioMensagem, const void *campo,
                                      uint16_t tamanho) {
  if (inicioMensagem == nullptr || campo == nullptr) return;
  // With the table full, further regions are dropped and the caller is not told.
  if (g_quantidadeRegioes >= BASICO_MAX_REGIOES_MASCARA) return;
  const char *inicio = static_cast<const char *>(inicioMensagem);
  const char *c = static_cast<const char *>(campo);
  // A field before the message start has no valid offset; the subtraction below would turn it into
  // a huge one.
  if (c < inicio) return;
  size_t offset = static_cast<size_t>(c - inicio);
  if (offset > 0xFFFF) return;  // would not fit the region's 16-bit offset
  g_regioes[g_quantidadeRegioes++] = {static_cast<uint16_t>(offset), tamanho};
}

extern "C" void DeslocaRegioesMascara(const void *inicioAntigo, const void *inicioNovo) {
  // Positive when the message now starts earlier, as after a header is put in front: a start 16
  // bytes lower turns offset 4 into 20. A start that is equal or higher changes nothing.
  intptr_t diferenca = reinterpret_cast<intptr_t>(inicioAntigo) -
                       reinterpret_cast<intptr_t>(inicioNovo);
  if (diferenca <= 0) return;
  for (uint32_t i = 0; i < g_quantidadeRegioes; ++i)
    g_regioes[i].offset = static_cast<uint16_t>(g_regioes[i].offset + diferenca);
}

extern "C" uint32_t ObtemRegioesMascara(const RegiaoMascara **regioes) {
  // Hands out the table itself, not a copy, so the next clearing or addition shows through the
  // pointer. Only the first entries, as many as the returned count, are valid.
  if (regioes != nullptr) *regioes = g_regioes;
  return g_quantidadeRegioes;
}

// ==== Codes that name files ======================================================================

extern "C" QD_STATUS ValidaCodigoCaminho(const char *codigo, size_t tamanho) {
  size_t n = codigo != nullptr ? strnlen(codigo, tamanho) : 0;
  // A null code has length 0 and is refused here along with empty ones and those over 8
  // characters.
  bool valido = n >= 1 && n <= 8;
  bool soBrancos = true;
  for (size_t i = 0; valido && i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(codigo[i]);
    if (c != ' ') soBrancos = false;
    // Letters, digits and blanks only, so a separator or a dot cannot reach the path: "AB 12"
    // passes and "../x" stops at its first character. A code made just of blanks is refused below.
    valido = EhDigito(c) || EhLetra(c) || c == ' ';
  }
  if (valido && !soBrancos) return 0;
  // The code itself stays out of the trace: it is outside input of unknown content.
  QD_TRACE_TEXTF(QD_TRACE_LEVEL_EVENT, kCategoria,
                 "Codigo recusado para caminho de arquivo (%zu caracteres)", n);
  return QD_EINVAL;
}
