// campospdv: request field readers, reply item writers and the console debug output of the
// module side of the PDV link.
#include "campospdv.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "mascara_cartao.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "tracebasico.h"

namespace {

// Reads tagged, NUL-separated fields from the data area behind a PDV message header, builds the
// length-prefixed items of the reply, and prints debug text with card numbers masked. The readers
// go through one search that returns a pointer into the message and the value's length; the
// composite ones then cut that value into tokens without copying it first. PRODX, DPCHIP and Adm
// texts are instead parsed from a plain text given by the caller. The item writers append at a
// given place and return the bytes written, 0 meaning nothing usable was produced. The debug
// switch and the slow-processing alert are process-wide atomics.
constexpr const char *kFonte = "basico/campospdv";

std::atomic<int> g_debug{0};
// One-shot latch: VerificaTempoMsg clears it when it raises the alert and sets it again only when
// called with habilita on.
std::atomic<int> g_alertaLento{1};

// The data area of a request: [inicio, fim).
struct Area {
  const char *inicio;
  const char *fim;
};

// The end comes from the length in the header, so the message must be non-null and hold that many
// bytes after the header.
Area AreaDados(const void *mensagem) {
  const char *base = static_cast<const char *>(mensagem);
  const HeaderPdv *h = static_cast<const HeaderPdv *>(mensagem);
  return Area{base + PDV_TAM_HEADER, base + PDV_TAM_HEADER + PdvTamDados(h)};
}

// Compared as integers because the caller's pointer may belong to another object, where an
// ordinary pointer comparison has no defined order. The end itself counts as inside.
bool Dentro(const char *p, const Area &a) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return v >= reinterpret_cast<uintptr_t>(a.inicio) && v <= reinterpret_cast<uintptr_t>(a.fim);
}

// The end of the field that starts at p: its NUL or the end of the data area.
const char *FimCampo(const char *p, const char *fim) {
  const void *nul = memchr(p, 0, static_cast<size_t>(fim - p));
  return nul != nullptr ? static_cast<const char *>(nul) : fim;
}

// The value of the first field at or after `inicio` beginning with the tag (ASCII case
// ignored), with its length inside the data area.
const char *BuscaValor(const char *tag, const char *inicio, const void *mensagem, size_t *tam) {
  // A start in the middle of a field is allowed: the remainder up to the NUL is then treated as a
  // field of its own. LeCamposPerg relies on this to read several groups from one field.
  if (tag == nullptr || mensagem == nullptr) return nullptr;
  Area a = AreaDados(mensagem);
  const char *p = inicio != nullptr ? inicio : a.inicio;
  if (!Dentro(p, a)) return nullptr;
  size_t tamTag = strlen(tag);
  while (p < a.fim) {
    const char *fimCampo = FimCampo(p, a.fim);
    size_t tamCampo = static_cast<size_t>(fimCampo - p);
    // The length test comes first so that the comparison never runs past the field's end into the
    // next one.
    if (tamCampo >= tamTag && QD_MemICmp(p, tag, tamTag) == 0) {
      if (tam != nullptr) *tam = tamCampo - tamTag;
      return p + tamTag;
    }
    p = fimCampo + 1;
  }
  return nullptr;
}

// Copies at most `maximo` characters and a NUL.
void CopiaTexto(char *saida, std::string_view texto, size_t maximo) {
  // The destination needs maximo + 1 bytes, since the NUL goes after the copied characters.
  size_t n = texto.size() < maximo ? texto.size() : maximo;
  memcpy(saida, texto.data(), n);
  saida[n] = '\0';
}

// The token from `cursor` up to the separator (not included); false when the separator does
// not come before `fim` (unless the end may close it).
bool Token(const char *&cursor, const char *fim, char separador, bool aceitaFim,
           std::string_view *token) {
  // On success the cursor stands after the separator, or at the end when the end closed the token;
  // on failure it does not move. The token points into the message and may be empty, so callers
  // check the sizes themselves.
  const void *s = memchr(cursor, separador, static_cast<size_t>(fim - cursor));
  if (s == nullptr) {
    if (!aceitaFim) return false;
    *token = std::string_view(cursor, static_cast<size_t>(fim - cursor));
    cursor = fim;
    return true;
  }
  const char *sep = static_cast<const char *>(s);
  *token = std::string_view(cursor, static_cast<size_t>(sep - cursor));
  cursor = sep + 1;
  return true;
}

std::string_view Apara(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && QD_MemICmp(a.data(), b.data(), a.size()) == 0;
}

int ValorHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 16 hex characters into 8 bytes; false at a NUL or any other character.
bool LeMapa(const char *texto, uint8_t *mapa) {
  // The first character of a pair is the high half: "B2" gives 0xB0 | 0x02 = 0xB2. The halves are
  // ORed in, so the caller must pass zeroed bytes. Stopping at the first non-hex character also
  // keeps the read from passing a NUL.
  for (int i = 0; i < 16; ++i) {
    int v = ValorHexa(texto[i]);
    if (v < 0) return false;
    mapa[i / 2] = static_cast<uint8_t>(mapa[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  return true;
}

}  // namespace

// ---- Field search -------------------------------------------------------------------------

extern "C" const char *BuscaParametroPdv(const char *tag, const char *inicio, const void *mensagem) {
  return BuscaValor(tag, inicio, mensagem, nullptr);
}

extern "C" const char *BuscaCampoPdv(const char *tag, const void *mensagem) {
  return BuscaValor(tag, nullptr, mensagem, nullptr);
}

// Looks for a token that begins with the item, so item "12" is found in "7;123". Only the first 10
// characters of a token take part, so a longer item never matches. The item is compared with case,
// unlike the tag. Each character of separador is a separator by itself; null or empty means ";".
extern "C" int CampoPdvContemItemPosicao(const char *tag, const char *item, const char *inicio,
                                         const void *mensagem, const char *separador) {
  if (item == nullptr) return 0;
  size_t tam = 0;
  const char *valor = BuscaValor(tag, inicio, mensagem, &tam);
  if (valor == nullptr) return 0;
  const char *seps = (separador != nullptr && *separador != '\0') ? separador : ";";
  size_t tamItem = strlen(item);
  size_t i = 0;
  while (i < tam) {
    while (i < tam && strchr(seps, valor[i]) != nullptr) ++i;  // empty tokens are skipped
    size_t inicioToken = i;
    while (i < tam && strchr(seps, valor[i]) == nullptr) ++i;
    if (i == inicioToken) break;
    size_t tamToken = i - inicioToken;
    if (tamToken > 10) tamToken = 10;
    if (tamItem <= tamToken && memcmp(valor + inicioToken, item, tamItem) == 0) return 1;
  }
  return 0;
}

extern "C" int CampoPdvContemItem(const char *tag, const char *item, const void *mensagem,
                                  const char *separador) {
  return CampoPdvContemItemPosicao(tag, item, nullptr, mensagem, separador);
}

// Accepts the item in a TRAT list, or as the start of the text right after "TRAT:". The second
// search ignores case and is not bound by the 10-character limit of the token comparison, but uses
// at most 64 characters of the item.
extern "C" int VerificaTrat(const void *mensagem, const char *item) {
  if (item == nullptr) return 0;
  if (CampoPdvContemItem("TRAT:", item, mensagem, ";")) return 1;
  char tag[80];
  snprintf(tag, sizeof tag, "TRAT:%.64s", item);
  return BuscaCampoPdv(tag, mensagem) != nullptr ? 1 : 0;
}

// ---- Composite fields -----------------------------------------------------------------------

extern "C" int LeCamposPerg(const void *mensagem, EntradaPerg *entradas, int maximo) {
  if (mensagem == nullptr || entradas == nullptr) return 0;
  // Groups have the form "codigo,texto,valor;" and the last may lack its ';'. A group with a
  // missing, empty or too long part stops the reading, and the entries read before it are kept and
  // counted.
  int lidos = 0;
  const char *posicao = nullptr;
  while (lidos < maximo) {
    size_t tam = 0;
    const char *valor = BuscaValor("PERG:", posicao, mensagem, &tam);
    if (valor == nullptr) break;
    const char *cursor = valor;
    const char *fim = valor + tam;
    std::string_view codigo, texto, terceiro;
    if (!Token(cursor, fim, ',', false, &codigo) || codigo.empty() || codigo.size() > 4) break;
    if (!Token(cursor, fim, ',', false, &texto) || texto.empty() || texto.size() > 40) break;
    if (!Token(cursor, fim, ';', true, &terceiro) || terceiro.empty() || terceiro.size() > 5)
      break;
    // The entry is claimed only after all three parts passed, so a bad group never leaves a
    // half-filled one in the count.
    EntradaPerg *e = &entradas[lidos++];
    memset(e, 0, sizeof *e);
    CopiaTexto(e->codigo, codigo, 4);
    CopiaTexto(e->texto, texto, 40);
    CopiaTexto(e->valor, terceiro, 5);
    // The next "PERG:" may follow this group inside the same field.
    posicao = cursor;
  }
  return lidos;
}

extern "C" int LeCamposProdc(const void *mensagem, EntradaProdc *entradas, int maximo) {
  if (mensagem == nullptr || entradas == nullptr) return 0;
  size_t tam = 0;
  const char *valor = BuscaValor("PRODC:", nullptr, mensagem, &tam);
  if (valor == nullptr) return 0;
  const char *cursor = valor;
  const char *fim = valor + tam;
  // One field holds all groups, "codigo,nome,v1,v2;" one after another, unlike PERG where the tag
  // is repeated. An overlong code or value stops the loop, while an overlong name is just cut to
  // 20; name and values may be empty.
  int lidos = 0;
  while (lidos < maximo && cursor < fim) {
    std::string_view codigo, nome, v1, v2;
    if (!Token(cursor, fim, ',', false, &codigo) || codigo.empty() || codigo.size() > 6) break;
    if (!Token(cursor, fim, ',', false, &nome)) break;
    if (!Token(cursor, fim, ',', false, &v1) || v1.size() > 12) break;
    if (!Token(cursor, fim, ';', true, &v2) || v2.size() > 12) break;
    char numero[8];
    CopiaTexto(numero, codigo, 6);
    EntradaProdc *e = &entradas[lidos++];
    memset(e, 0, sizeof *e);
    // Going through a number drops leading zeros: "000123" is stored as "123". The code has at
    // most 6 characters, so it fits an int.
    snprintf(e->codigo, sizeof e->codigo, "%d", static_cast<int>(strtol(numero, nullptr, 10)));
    CopiaTexto(e->nome, nome, 20);
    CopiaTexto(e->valor1, v1, 12);
    CopiaTexto(e->valor2, v2, 12);
  }
  return lidos;
}

// Splits "Adm:data;hora;terceira;(skipped);quinta;sexta" from left to right and stops at the first
// part that is missing or has a wrong size. The outputs get no NUL and stay untouched for parts
// not reached, so the caller must clear them beforehand. It returns 1 once one part was accepted,
// which does not mean that all were.
extern "C" int SeparaCampoAdm(const char *texto, uint32_t tamanho, char *data, char *hora,
                              char *terceira, char *quinta, char *sexta) {
  if (texto == nullptr || tamanho < 11 || QD_MemICmp(texto, "Adm:", 4) != 0) return 0;
  const char *cursor = texto + 4;
  const char *fim = texto + tamanho;
  int copiou = 0;
  // The sizes are the limits of the destinations: exactly 8 and 6 characters for the first two, up
  // to 20 for the others. Only the last part may be closed by the end of the text instead of a
  // ';'.
  struct Parte {
    size_t minimo, maximo;
    bool aceitaFim;
    char *destino;
    bool pula;
  };
  const Parte partes[] = {
      {8, 8, false, data, false},   {6, 6, false, hora, false},
      {0, 20, false, terceira, false}, {0, SIZE_MAX, false, nullptr, true},
      {0, 20, false, quinta, false}, {1, 20, true, sexta, false},
  };
  for (const Parte &p : partes) {
    if (cursor >= fim) break;
    std::string_view t;
    if (!Token(cursor, fim, ';', p.aceitaFim, &t)) break;
    if (t.size() < p.minimo || t.size() > p.maximo) break;
    if (p.pula) continue;
    if (p.destino != nullptr) memcpy(p.destino, t.data(), t.size());
    copiou = 1;
  }
  return copiou;
}

extern "C" int BuscaParametroProdx(const char *texto, int grupo, const char *chave,
                                   const char *padrao, char *saida, uint32_t tamSaida) {
  if (saida == nullptr || tamSaida <= 1) return 0;
  std::string_view chaveAparada = Apara(chave != nullptr ? chave : "");
  // The default goes in first, so each later return that finds no value leaves it in the output. A
  // return of 0 before this point writes nothing.
  CopiaTexto(saida, padrao != nullptr ? padrao : "", tamSaida - 1);
  if (texto == nullptr) return 0;
  const char *inicio = strstr(texto, "PRODX:");
  if (inicio == nullptr) return 0;
  std::string_view lista(inicio + 6);
  if (lista.empty()) return 0;
  if (grupo < 1) grupo = 1;
  // Group number `grupo` of the list separated by "<#>".
  std::string_view g;
  // Groups count from 1: in "PRODX:A=1<#>B=2" group 2 is "B=2". An empty group ahead of the wanted
  // one ends the list, as does running out of separators.
  for (int n = 1;; ++n) {
    size_t sep = lista.find("<#>");
    g = lista.substr(0, sep);
    if (n == grupo) break;
    if (g.empty() || sep == std::string_view::npos) return 0;
    lista.remove_prefix(sep + 3);
  }
  while (true) {
    size_t virgula = g.find(',');
    // The pair is copied because control characters and ';' are turned into spaces in it, which
    // lets the trimming remove them at the ends. The views taken below point into this copy and
    // die with the iteration.
    std::string par(g.substr(0, virgula));
    for (char &c : par)
      if (c == '\r' || c == '\n' || c == '\t' || c == 0x1A || c == ';') c = ' ';
    std::string_view p = Apara(par);
    size_t igual = p.find('=');
    if (igual != std::string_view::npos && IguaisSemCaixa(Apara(p.substr(0, igual)), chaveAparada)) {
      std::string_view v = Apara(p.substr(igual + 1));
      // A value in quotes loses its first and last character, and a lone quote becomes empty.
      // Pairs were already split at commas, so quotes do not protect a comma.
      if (!v.empty() && v.front() == '"') v = v.size() >= 2 ? v.substr(1, v.size() - 2) : "";
      // A value that does not fit is still written, cut to the buffer, but answered with 0; a
      // return of 0 therefore does not prove that the default is in the output.
      if (v.size() >= tamSaida) {
        CopiaTexto(saida, v, tamSaida - 1);
        return 0;
      }
      CopiaTexto(saida, v, v.size());
      return 1;
    }
    if (virgula == std::string_view::npos) return 0;
    g.remove_prefix(virgula + 1);
  }
}

// Sets 1 when the client's version reaches the threshold of its numbering scheme, chosen by the
// first letter. 'C' and the remaining versions compare as text, character by character, while 'M'
// versions compare as four numbers. A missing field gives 0.
extern "C" void VerificaVersaoCliente(const char *inicio, uint8_t *resultado, const void *mensagem) {
  if (resultado == nullptr) return;
  *resultado = 0;
  size_t tam = 0;
  const char *valor = BuscaValor("VRSCLI:", inicio, mensagem, &tam);
  if (valor == nullptr) return;
  std::string_view v(valor, tam);
  if (!v.empty() && v.front() == 'C') {
    std::string baixa(v);
    for (char &c : baixa) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    *resultado = baixa.compare("c088") >= 0 ? 1 : 0;
  } else if (!v.empty() && v.front() == 'M') {
    std::string_view t = v.substr(0, v.find(';'));
    // An 'M' version of 7 characters or fewer, the letter included, keeps the result 0.
    if (t.size() <= 7) return;
    long n[4] = {0, 0, 0, 0};
    size_t i = 1;
    for (int k = 0; k < 4 && i <= t.size(); ++k) {
      // Each part only compares with small numbers: a larger one counts as 100000.
      uint64_t parte = 0;
      const uint32_t lidos =
          LeDecimalPrefixo(t.data() + i, static_cast<uint32_t>(t.size() - i), &parte);
      // Nothing read although a digit stands there is taken as a number too large to read, and so
      // as newer than the threshold rather than as 0.
      const bool excede = lidos == 0 && i < t.size() && isdigit(static_cast<unsigned char>(t[i]));
      n[k] = excede ? 100000 : static_cast<long>(std::min<uint64_t>(parte, 100000));
      i += lidos;
      while (i < t.size() && t[i] != '.') ++i;
      ++i;
    }
    bool novo = n[0] > 1 || (n[0] == 1 && n[1] > 0) || (n[0] == 1 && n[1] == 0 && n[2] > 37) ||
                (n[0] == 1 && n[1] == 0 && n[2] == 37 && n[3] > 3);
    *resultado = novo ? 1 : 0;
  } else {
    *resultado = v.compare("Q01.00") >= 0 ? 1 : 0;
  }
}

// Copies up to 19 characters, after an optional ';', until '=', a 0x04 byte or the NUL, so saida
// needs 20 bytes. The return is 1 only when '=' follows directly; the copied text stays in saida
// either way. The characters are not checked to be digits.
extern "C" int ExtraiPanTrilha2(const char *trilha, char *saida) {
  if (saida == nullptr) return 0;
  saida[0] = '\0';
  if (trilha == nullptr) return 0;
  const char *p = trilha;
  if (*p == ';') ++p;
  int n = 0;
  while (n < 19 && p[n] != '\0' && p[n] != '=' && p[n] != 0x04) {
    saida[n] = p[n];
    ++n;
  }
  saida[n] = '\0';
  return p[n] == '=' ? 1 : 0;
}

// Reads one entry: a 2-character tag, 3 decimal digits of length, the data and an optional ';'. In
// "AB003xyz;" the data starts at 5 and the cursor moves by 5 + 3 + 1 = 9. As the length rules, the
// data may itself contain ';'. On 0 the cursor and the outputs are unchanged, and the returned
// pointers refer to the caller's text.
extern "C" int LeEntradaDpchip(const char **cursor, const char *fim, const char **tag,
                               const char **dados, uint32_t *tamanho) {
  if (cursor == nullptr || *cursor == nullptr || fim == nullptr || fim < *cursor) return 0;
  const char *p = *cursor;
  if (fim - p < 5) return 0;
  uint64_t n = 0;
  if (!LeDecimalFixo(p + 2, 3, &n)) return 0;
  // An entry whose length runs past the field ends the walk.
  if (n > static_cast<uint32_t>(fim - (p + 5))) return 0;
  if (tag != nullptr) *tag = p;
  if (dados != nullptr) *dados = p + 5;
  if (tamanho != nullptr) *tamanho = static_cast<uint32_t>(n);
  p += 5 + n;
  if (p < fim && *p == ';') ++p;
  *cursor = p;
  return 1;
}

// Copies the data of the first entry whose two-character tag matches, cut to maximo and without a
// NUL. A result of 0 stands for not found as well as for an entry without data.
extern "C" uint32_t BuscaDadoDpchip(const char *texto, const char *tag, void *saida,
                                    uint32_t maximo) {
  if (texto == nullptr || tag == nullptr || saida == nullptr || strlen(tag) < 2) return 0;
  const char *p = strstr(texto, "DPCHIP:");
  if (p == nullptr) return 0;
  p += 7;
  const char *fim = p + strlen(p);
  const char *t, *dados;
  uint32_t n;
  while (LeEntradaDpchip(&p, fim, &t, &dados, &n)) {
    if (t[0] == tag[0] && t[1] == tag[1]) {
      // An entry larger than the buffer is cut, and the return value is the copied size, not the
      // entry's own.
      uint32_t copia = n < maximo ? n : maximo;
      memcpy(saida, dados, copia);
      return copia;
    }
  }
  return 0;
}

// ---- Time check ----------------------------------------------------------------------------

extern "C" int VerificaTempoMsg(int habilita, const void *mensagem) {
  // With habilita on, the call only re-arms the alert and does not look at the message.
  if (habilita) {
    g_alertaLento = 1;
    return 1;
  }
  size_t tam = 0;
  const char *valor = BuscaValor("TimeStamp:", nullptr, mensagem, &tam);
  if (valor == nullptr) return 1;
  uint64_t lido = 0;  // at most 18 digits: never overflows
  if (LeDecimalPrefixo(valor, static_cast<uint32_t>(std::min<size_t>(tam, 18)), &lido) == 0)
    return 1;
  const int64_t carimbo = static_cast<int64_t>(lido);  // no number: no stamp to judge by
  // With a stamp of 1000 the alert comes from clock second 1010 on, not at 1009. Once given, later
  // slow messages return 1 until the alert is armed again, so 0 marks just the message that raised
  // it.
  if (g_alertaLento && QD_RelogioSegundos() >= carimbo + 10) {
    const char *texto = "ALERTA: Processamento lento.";
    TraceEscreveMensagem("", "VerificaTempoMsg", kFonte, __LINE__, texto);
    ImprimeDebug("%s", texto);
    g_alertaLento = 0;
    return 0;
  }
  return 1;
}

// ---- Reply items -----------------------------------------------------------------------------

extern "C" uint32_t AdicionaCampoPdv(uint8_t *saida, uint8_t tipo, const void *dados,
                                     uint32_t tamanho) {
  // The output has no size parameter: the caller must have room for the data plus up to 5 bytes of
  // framing.
  if (saida == nullptr || (dados == nullptr && tamanho > 0)) return 0;
  if (tipo != ITEMPDV_TIPO_LONGO && tamanho <= ITEMPDV_MAX_DADOS_CURTO) {
    // The length byte counts the type but not itself: 3 data bytes give a length of 4 and an item
    // of 5 bytes.
    saida[0] = static_cast<uint8_t>(tamanho + 1);
    saida[1] = tipo;
    if (tamanho > 0) memcpy(saida + 2, dados, tamanho);
    return tamanho + 2;
  }
  if (tipo == ITEMPDV_TIPO_LONGO) {
    if (tamanho > ITEMPDV_MAX_LONGO) return 0;
    // For the long type the data is already the complete payload, so no inner type byte is added.
    saida[0] = 1;
    saida[1] = ITEMPDV_TIPO_LONGO;
    QD_PutUInt16Le(saida + 2, static_cast<uint16_t>(tamanho));
    if (tamanho > 0) memcpy(saida + 4, dados, tamanho);
    return tamanho + 4;
  }
  if (tamanho + 1 > ITEMPDV_MAX_LONGO) return 0;
  saida[0] = 1;
  saida[1] = ITEMPDV_TIPO_LONGO;
  // Data too long for a short item is wrapped in a long one, with its real type as the first
  // payload byte. The 16-bit length counts that byte: 300 data bytes give 301, and the item takes
  // 305.
  QD_PutUInt16Le(saida + 2, static_cast<uint16_t>(tamanho + 1));
  saida[4] = tipo;
  memcpy(saida + 5, dados, tamanho);
  return tamanho + 5;
}

extern "C" void MontaCampoAberturaTerminal(uint8_t *registro, uint8_t *saida, uint32_t *tamanho) {
  if (registro == nullptr || saida == nullptr) return;
  char mmdd[5] = {0, 0, 0, 0, 0};
  // Byte 91 tells the two forms apart: four characters are a ready month and day, fewer are a
  // count of days.
  if (registro[91] != 0) {
    memcpy(mmdd, registro + 88, 4);
  } else {
    // A count of days from today (at most three digits: byte 91 is its terminator).
    uint64_t dias = 0;
    LeDecimalPrefixo(reinterpret_cast<const char *>(registro) + 88, 3, &dias);
    char ddmmaa[7];
    SomaDiasHoje(static_cast<int32_t>(dias), ddmmaa);
    // SomaDiasHoje delivers day, month, year; the pairs are swapped to month and day, so "050325"
    // yields "0305".
    mmdd[0] = ddmmaa[2];
    mmdd[1] = ddmmaa[3];
    mmdd[2] = ddmmaa[0];
    mmdd[3] = ddmmaa[1];
  }
  char aaaammdd[9];
  CompletaAnoMMDD(mmdd, aaaammdd);
  // This changes the caller's record, and must come before the block copy below: offset 48 lies
  // within the 72 bytes taken from offset 28, so the full date travels along at offset 20 of the
  // data.
  memcpy(registro + 48, aaaammdd, 8);
  uint8_t *d = saida + 2;
  memcpy(d, registro + 28, 72);
  // Offset 60 is where the record's byte 88 landed, so this replaces a possible day count by the
  // resolved month and day.
  memcpy(d + 60, mmdd, 4);
  memcpy(d + 72, registro + 16, 2);
  memcpy(d + 74, registro + 512, 2);
  memcpy(d + 76, registro + 514, 2);
  d[78] = registro[516];
  d[79] = registro[517];
  d[80] = registro[518];
  // The data fills offsets 0 to 80, which is 81 bytes, and the type makes 82. The record must be
  // readable up to byte 518.
  saida[0] = 82;
  saida[1] = 'C';
  if (tamanho != nullptr) *tamanho = TAM_CAMPO_ABERTURA_TERMINAL;
}

namespace {

// Items 'I' for the '@'-separated lines (at most 99 characters each) of the text.
uint32_t GravaLinhas(uint8_t *saida, const char *texto, uint32_t tam) {
  uint32_t escrito = 0;
  if (texto == nullptr) return 0;
  // The text ends at its NUL or at the given length, whichever comes first.
  size_t fim = strnlen(texto, tam);
  size_t inicio = 0;
  while (inicio < fim) {
    const void *arroba = memchr(texto + inicio, '@', fim - inicio);
    size_t fimLinha = arroba != nullptr ? static_cast<size_t>(static_cast<const char *>(arroba) - texto)
                                        : fim;
    size_t n = fimLinha - inicio;
    if (n > 99) n = 99;
    // "AB@CD" becomes two items of length 3, 8 bytes in all. An empty line between two '@' still
    // yields an item with only its type, while an '@' at the very end adds none.
    saida[escrito] = static_cast<uint8_t>(n + 1);
    saida[escrito + 1] = 'I';
    memcpy(saida + escrito + 2, texto + inicio, n);
    escrito += static_cast<uint32_t>(n + 2);
    inicio = fimLinha + 1;
  }
  return escrito;
}

}  // namespace

extern "C" uint32_t MontaCamposLinhas(uint8_t *saida, uint32_t posicao, const char *texto1,
                                      uint32_t tam1, const char *texto2, uint32_t tam2) {
  if (saida == nullptr) return 0;
  uint8_t *p = saida + posicao;
  uint32_t n = GravaLinhas(p, texto1, tam1);
  // The '/' item, which has a type and no data, separates the two texts and is written only when
  // both were given with a length above 0. The return value counts from posicao, not from the
  // start of saida.
  bool ambos = texto1 != nullptr && tam1 > 0 && texto2 != nullptr && tam2 > 0;
  if (ambos) {
    p[n] = 1;
    p[n + 1] = '/';
    n += 2;
  }
  n += GravaLinhas(p + n, texto2, tam2);
  return n;
}

extern "C" uint32_t EscreveSubCampoCupom(uint8_t *saida, size_t livre, const char *nome,
                                        const void *valor, uint32_t tamanho) {
  if (saida == nullptr || nome == nullptr || (valor == nullptr && tamanho > 0)) return 0;
  // The sub-item's length covers the 2-character name and the value, hence the 2 taken from the
  // limit; the 4 adds the length field as well. A success returns at least 4, so 0 is free to mean
  // failure.
  if (tamanho > ITEMPDV_MAX_LONGO - 2 || livre < static_cast<size_t>(tamanho) + 4) return 0;
  QD_PutUInt16Le(saida, static_cast<uint16_t>(tamanho + 2));
  memcpy(saida + 2, nome, 2);
  if (tamanho > 0) memcpy(saida + 4, valor, tamanho);
  return tamanho + 4;
}

extern "C" uint32_t ObtemColunasCupom(const char *palavraParametros) {
  if (palavraParametros == nullptr) return 0;
  // Takes bits 9 to 16 of the word: a value of 0x5000 gives 0x5000 >> 9 = 40 columns.
  return (HexTextoParaInteiro(palavraParametros, 8) >> 9) & 0xFFu;
}

extern "C" uint32_t MontaCampoCupom(uint8_t *buffer, uint32_t posicao, int nc, const char *cc,
                                    uint32_t tamCc, const char *rc, uint32_t tamRc, int nl,
                                    const char *ll, uint32_t tamLl, const char *rl,
                                    uint32_t tamRl, int nu, const char *uu, uint32_t tamUu,
                                    const char *ru, uint32_t tamRu) {
  if (buffer == nullptr) return 0;
  // The item's 16-bit length must describe it (and each sub-item's its own).
  std::vector<uint8_t> s(ITEMPDV_MAX_LONGO);
  memcpy(s.data(), "Q018", 4);
  size_t n = 4;
  bool cabe = true;
  auto sub = [&](const char *nome, const void *v, uint32_t tam) -> uint8_t * {
    uint32_t escrito = EscreveSubCampoCupom(s.data() + n, s.size() - n, nome, v, tam);
    if (escrito == 0) {
      // Later parts may still be added after one failed, but this flag is never set back, so the
      // item as a whole is refused.
      cabe = false;
      return nullptr;
    }
    n += escrito;
    // Points at the value just written inside the work area. The vector never grows, so the
    // pointer stays good for the '@' replacement at the end, which thus leaves the caller's text
    // unchanged.
    return s.data() + n - tam;
  };
  auto digito = [&](const char *nome, int v) {
    // Yields one decimal digit only for v from 1 to 9; a 0 makes the callers below leave the
    // sub-item out.
    char c = static_cast<char>('0' + v);
    sub(nome, &c, 1);
  };
  auto texto = [&](const char *nome, const char *v, uint32_t tam) -> uint8_t * {
    return v != nullptr && tam > 0 ? sub(nome, v, tam) : nullptr;
  };
  if (nc != 0) digito("nc", nc);
  texto("cc", cc, tamCc);
  texto("rc", rc, tamRc);
  if (nl != 0) digito("nl", nl);
  texto("ll", ll, tamLl);
  texto("rl", rl, tamRl);
  if (nu != 0) digito("nu", nu);
  texto("uu", uu, tamUu);
  if (uint8_t *v = texto("ru", ru, tamRu))
    for (uint32_t i = 0; i < tamRu; ++i)
      if (v[i] == '@') v[i] = '\n';
  if (!cabe) return 0;
  // The buffer needs n + 4 bytes from posicao on: the 4 bytes of framing are not part of the
  // stored length.
  uint8_t *p = buffer + posicao;
  p[0] = 1;
  p[1] = ITEMPDV_TIPO_LONGO;
  QD_PutUInt16Le(p + 2, static_cast<uint16_t>(n));
  memcpy(p + 4, s.data(), n);
  return static_cast<uint32_t>(n + 4);
}

extern "C" uint32_t MontaCampoCupomBasico(uint8_t *buffer, uint32_t posicao, int nc,
                                          const char *cc, uint32_t tamCc, int nl, const char *ll,
                                          uint32_t tamLl) {
  return MontaCampoCupom(buffer, posicao, nc, cc, tamCc, nullptr, 0, nl, ll, tamLl, nullptr, 0, 0,
                         nullptr, 0, nullptr, 0);
}

// ---- Checks and debug output ---------------------------------------------------------------

extern "C" int VerificaCamposMensagem(const char *mensagem, const CampoTabelaMensagem *tabela,
                                      int quantidade) {
  // The text holds 4 type characters, 16 hex characters of field map and, when the map's first bit
  // is set, 16 more. Returning 0 means the text or its type could not be checked; a field expected
  // by the table but absent is only reported through ImprimeDebug and the answer is still 1.
  if (mensagem == nullptr || tabela == nullptr) return 0;
  for (int i = 0; i < 4; ++i)
    if (mensagem[i] == '\0') return 0;
  uint8_t mapa[16] = {0};
  if (!LeMapa(mensagem + 4, mapa)) return 0;
  if ((mapa[0] & 0x80) != 0 && !LeMapa(mensagem + 20, mapa + 8)) return 0;
  const CampoTabelaMensagem *e = nullptr;
  for (int i = 0; i < quantidade; ++i)
    if (memcmp(tabela[i].tipo, mensagem, 4) == 0) {
      e = &tabela[i];
      break;
    }
  if (e == nullptr) return 0;
  // The table's count is limited to the size of its array, so a wrong count cannot lead the loop
  // outside it.
  int campos = e->quantidade < 0 ? 0 : (e->quantidade > CAMPOS_TABELA_MAX ? CAMPOS_TABELA_MAX
                                                                          : e->quantidade);
  for (int i = 0; i < campos; ++i) {
    int k = e->campos[i].campo;
    // Field 1 is the top bit of byte 0; field 11 is byte 10 / 8 = 1, mask 0x80 >> 2 = 0x20.
    // Without a second map bytes 8 to 15 are zero, so fields 65 to 128 count as absent.
    bool presente = k >= 1 && k <= 128 && (mapa[(k - 1) / 8] & (0x80 >> ((k - 1) % 8))) != 0;
    if (!presente)
      ImprimeDebug("%s: Campo %.3d inexistente na %.4s.",
                   e->campos[i].tratador != nullptr ? "Alerta" : "ALERTA", k, mensagem);
  }
  return 1;
}

extern "C" void HabilitaDebug(int ligado) {
  g_debug = ligado;
  if (ligado != 0) fprintf(stderr, "DEBUG %s\n", "ON");
}

extern "C" void ImprimeDebug(const char *formato, ...) {
  // Returns before touching the arguments when debug is off. The format is printf's and needs no
  // line end, since one is added.
  if (g_debug == 0 || formato == nullptr) return;
  va_list args;
  va_start(args, formato);
  vfprintf(stderr, formato, args);
  va_end(args);
  fputc('\n', stderr);
}

extern "C" void ImprimeHexDebug(const void *dados, uint32_t tamanho, const char *titulo) {
  if (g_debug == 0 || tamanho == 0 || dados == nullptr) return;
  static const char kHexa[] = "0123456789abcdef";
  const uint8_t *b = static_cast<const uint8_t *>(dados);
  if (titulo != nullptr) fprintf(stderr, "%s - tam:%u\n", titulo, tamanho);
  for (uint32_t base = 0; base < tamanho; base += 16) {
    // Each row has 16 hex pairs in steps of 3 columns, a '-' in column 23 between the eighth and
    // ninth byte, and the characters from column 60 on. Starting from spaces keeps a short last
    // row aligned.
    char linha[80];
    memset(linha, ' ', 79);
    linha[79] = '\0';
    linha[23] = '-';
    for (uint32_t i = 0; i < 16 && base + i < tamanho; ++i) {
      uint8_t c = b[base + i];
      linha[i * 3] = kHexa[c >> 4];
      linha[i * 3 + 1] = kHexa[c & 0x0F];
      linha[60 + i] = (c >= 32 && c <= 125) ? static_cast<char>(c) : '.';
    }
    fprintf(stderr, "%s\n", linha);
  }
}

extern "C" const char *MascaraCartao(const char *cartao) {
  // One buffer per thread: two threads masking at once never see each other's card.
  static thread_local char mascarado[20];
  if (cartao == nullptr) return cartao;
  size_t n = strlen(cartao);
  // Up to 9 characters come back as the caller's own pointer. A longer number comes back in the
  // thread's buffer, valid until this thread's next call, and always 19 characters long: 6, nine
  // '*' and 4.
  if (n <= 9) return cartao;
  memcpy(mascarado, cartao, 6);
  memcpy(mascarado + 15, cartao + n - 4, 4);
  mascarado[19] = '\0';
  MascaraTrechoCartao(mascarado, 19, 6, 4);  // nine '*' whatever the number's length
  return mascarado;
}

int MascaraCartao(char *saida, size_t tamanho, const char *cartao) {
  if (saida == nullptr || tamanho == 0 || cartao == nullptr || cartao[0] == '\0') return 22;
  size_t n = strlen(cartao);
  // The number is masked in a work copy that is wiped afterwards.
  char pilha[64];
  char *copia = pilha;
  // The limit keeps n + 1 within the 32-bit size that QD_MALLOC is given.
  if (n > 0xFFFFFF00u) return 12;
  if (n >= sizeof pilha) {
    copia = static_cast<char *>(QD_MALLOC(static_cast<uint32_t>(n + 1)));
    if (copia == nullptr) return 12;
  }
  memcpy(copia, cartao, n + 1);
  // 16 or more: the first 6 and the last 4 stay; 10 to 15: the last 4; fewer: none.
  MascaraTrechoCartao(copia, n, n >= 16 ? 6 : 0, n >= 10 ? 4 : 0);
  // The text is cut to the output size only after masking, so a small buffer receives the masked
  // number's beginning.
  snprintf(saida, tamanho, "%s", copia);
  // The wipe must come before the release, and covers the stack copy as well as the heap one.
  QD_MemWipe(copia, n + 1);
  if (copia != pilha) QD_MemFree(copia);
  return 0;
}

extern "C" const char *MascaraCartaoEstatico(const char *cartao) {
  // One buffer serves the whole process: the result must be used before the next call from any
  // thread. It holds 19 characters, and a null or empty number gives an empty text.
  static char mascarado[20];
  if (MascaraCartao(mascarado, sizeof mascarado, cartao) != 0) mascarado[0] = '\0';
  return mascarado;
}
