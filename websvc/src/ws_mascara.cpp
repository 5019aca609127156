// Masking of sensitive values before a text reaches the trace. Every occurrence of a listed
// name is masked, not only the first: a document may carry a card number twice, and a name
// may also occur inside a longer one (MaskedPAN) before the element that matters.

#include "ws_mascara.h"

#include <string.h>

#include <string_view>

#include "ws_buffer.h"
#include "ws_trace.h"

namespace {

// Characters that can belong to a parameter name. One of them just before a match means that a
// longer name was hit: "token=" inside "xtoken=" is left alone.
bool letra_de_nome(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Masks texto[inicio, fim) beyond its first `legiveis` characters.
void cobre(char *texto, size_t inicio, size_t fim, int legiveis) {
  size_t primeiro = inicio + (legiveis > 0 ? static_cast<size_t>(legiveis) : 0);
  for (size_t i = primeiro; i < fim; ++i) texto[i] = '*';
}

// Every position where `nome` followed by `depois` starts, with the name not glued to a longer
// name on its left (the character before satisfies `antes_ok`). f(position after the match)
// returns false to stop with a failure.
template <typename AntesOk, typename Fn>
bool cada_ocorrencia(std::string_view texto, std::string_view nome, char depois, AntesOk antes_ok,
                     Fn f) {
  size_t de = 0;
  while (de < texto.size()) {
    size_t p = texto.find(nome, de);
    if (p == std::string_view::npos) return true;
    size_t apos = p + nome.size();
    // The search resumes one character after the start of this match, not after its end, so an
    // overlapping occurrence is still found. It also guarantees progress when a match is rejected
    // below.
    de = p + 1;
    if (apos >= texto.size() || texto[apos] != depois) continue;
    // At the start of the text there is no character before, so the test gets a NUL and a flag,
    // and each format decides whether that position counts.
    if (!antes_ok(p == 0 ? '\0' : texto[p - 1], p == 0)) continue;
    if (!f(apos + 1)) return false;
  }
  return true;
}

bool mascara_xml_um(char *texto, size_t tamanho, const WS_MASCARA &m) {
  std::string_view t(texto, tamanho);
  return cada_ocorrencia(
      t, m.nome, '>', [](char c, bool) { return c == '<' || c == ':'; },
      [&](size_t valor) {
        size_t fim = t.find('<', valor);
        // A value with no following '<' has no known end. The failure makes trace_mascarado
        // withhold the whole text.
        if (fim == std::string_view::npos) return false;
        cobre(texto, valor, fim, m.legiveis);
        return true;
      });
}

size_t pula_brancos(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  return i;
}

bool mascara_json_um(char *texto, size_t tamanho, const WS_MASCARA &m) {
  std::string_view t(texto, tamanho);
  // The name in quotes: search for `name"` preceded by a quote.
  return cada_ocorrencia(
      t, m.nome, '"', [](char c, bool inicio) { return !inicio && c == '"'; },
      [&](size_t depoisNome) {
        size_t i = pula_brancos(t, depoisNome);
        if (i >= t.size() || t[i] != ':') return true;  // a value, not a key
        i = pula_brancos(t, i + 1);
        // A key whose text ends before a value fails, as does a string without its closing quote
        // just below, so a document cut short is not traced.
        if (i >= t.size()) return false;
        if (t[i] == '"') {
          size_t fim = i + 1;
          while (fim < t.size() && !(t[fim] == '"' && t[fim - 1] != '\\')) ++fim;
          if (fim >= t.size()) return false;
          cobre(texto, i + 1, fim, m.legiveis);
          return true;
        }
        size_t fim = i;
        if (fim < t.size() && t[fim] == '-') ++fim;
        while (fim < t.size() && t[fim] >= '0' && t[fim] <= '9') ++fim;
        cobre(texto, i, fim, m.legiveis);
        return true;
      });
}

// Unlike the XML and JSON tests, this one accepts a name at the very start of the text, as in a
// form body that begins with it.
bool antes_de_parametro(char c, bool inicio) { return inicio || !letra_de_nome(c); }

// Masks up to the next '&' or the end: with `legiveis` 1, "token=abc&x=1" becomes "token=a**&x=1".
// With `paraNoBranco` a space or line break also ends the value, so what follows a URL on its line
// stays readable; a form value runs on over them.
void mascara_igual(char *texto, size_t tamanho, const WS_MASCARA &m, bool paraNoBranco) {
  std::string_view t(texto, tamanho);
  cada_ocorrencia(t, m.nome, '=', antes_de_parametro, [&](size_t valor) {
    size_t fim = valor;
    while (fim < t.size() && t[fim] != '&' && !(paraNoBranco && (t[fim] == ' ' || t[fim] == '\r' ||
                                                                  t[fim] == '\n')))
      ++fim;
    cobre(texto, valor, fim, m.legiveis);
    return true;
  });
}

// Handles "name: value" lines. Blanks after the colon are skipped first so that `legiveis` counts
// from the value itself, and the mask runs to the end of the line.
void mascara_dois_pontos(char *texto, size_t tamanho, const WS_MASCARA &m) {
  std::string_view t(texto, tamanho);
  cada_ocorrencia(t, m.nome, ':', antes_de_parametro, [&](size_t valor) {
    while (valor < t.size() && (t[valor] == ' ' || t[valor] == '\t')) ++valor;
    size_t fim = valor;
    while (fim < t.size() && t[fim] != '\n' && t[fim] != '\r') ++fim;
    cobre(texto, valor, fim, m.legiveis);
    return true;
  });
}

using Mascarador = int (*)(char *, size_t, const WS_MASCARA *);

// Cut points of a masked text handed to the sink in pieces: the end of the next piece that
// starts at `de`, at most WS_TRACE_PEDACO bytes on.
size_t fim_do_pedaco_xml(std::string_view t, size_t de) {
  if (t.size() - de <= WS_TRACE_PEDACO) return t.size();
  // Cuts before the last '<' in reach, so a tag starts the next piece. A '<' at `de` itself
  // doesn't count: it would give an empty piece and the caller's loop would not advance. Without a
  // usable '<' the cut falls at the full piece size.
  size_t p = t.rfind('<', de + WS_TRACE_PEDACO);
  return p != std::string_view::npos && p > de ? p : de + WS_TRACE_PEDACO;
}

size_t fim_do_pedaco_json(std::string_view t, size_t de) {
  if (t.size() - de <= WS_TRACE_PEDACO) return t.size();
  // Here the comma stays at the end of its piece, hence the search one byte shorter and the p + 1.
  // A comma at `de` is usable, since the piece then still holds one byte.
  size_t p = t.rfind(',', de + WS_TRACE_PEDACO - 1);
  return p != std::string_view::npos && p >= de ? p + 1 : de + WS_TRACE_PEDACO;
}

size_t fim_inteiro(std::string_view t, size_t) { return t.size(); }

void trace_mascarado(int nivel, const char *categoria, const char *texto, size_t tamanho,
                     const WS_MASCARA *mascaras, Mascarador mascarador, const char *falha,
                     size_t (*fim_do_pedaco)(std::string_view, size_t)) {
  // Tested first so that an inactive level costs no copy.
  if (!WS_TraceAtivo(nivel) || texto == nullptr) return;
  WS_BUFFER copia;
  WS_BufferInicia(&copia, 0, tamanho + 1);
  std::string_view t(texto, tamanho);
  if (mascaras != nullptr) {
    // The caller's text is const, so masking works on a copy. It covers the whole text before any
    // cutting, because a name and its value could fall into different pieces. If the copy or the
    // masking fails, only the message and the size are traced, not the partly masked text.
    if (WS_BufferAcrescenta(&copia, texto, tamanho) != 0 ||
        mascarador(copia.dados, tamanho, mascaras) != 0) {
      WS_BufferLibera(&copia);
      WS_Trace(nivel, categoria, "%s - [%zu]", falha, tamanho);
      return;
    }
    t = std::string_view(copia.dados, tamanho);
  }
  for (size_t de = 0; de < t.size();) {
    size_t ate = fim_do_pedaco(t, de);
    WS_TraceTexto(nivel, categoria, t.data() + de, ate - de);
    de = ate;
  }
  // Released only now, as the pieces are views into this copy.
  WS_BufferLibera(&copia);
}

template <typename Fn>
int para_cada_mascara(const WS_MASCARA *mascaras, Fn f) {
  for (const WS_MASCARA *m = mascaras; m && m->nome; ++m) {
    // An empty name would be found at every position of the text.
    if (m->nome[0] == '\0') continue;
    if (!f(*m)) return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int WS_MascaraXml(char *texto, size_t tamanho, const WS_MASCARA *mascaras) {
  return para_cada_mascara(mascaras,
                           [&](const WS_MASCARA &m) { return mascara_xml_um(texto, tamanho, m); });
}

int WS_MascaraJson(char *texto, size_t tamanho, const WS_MASCARA *mascaras) {
  return para_cada_mascara(
      mascaras, [&](const WS_MASCARA &m) { return mascara_json_um(texto, tamanho, m); });
}

// Applies both forms of each name, "name=value" and "name: value", so a text that holds a URL
// together with header lines is covered in one call. Neither form reports a failure, so the answer
// is 0.
int WS_MascaraUrl(char *texto, size_t tamanho, const WS_MASCARA *mascaras) {
  return para_cada_mascara(mascaras, [&](const WS_MASCARA &m) {
    mascara_igual(texto, tamanho, m, true);
    mascara_dois_pontos(texto, tamanho, m);
    return true;
  });
}

int WS_MascaraForm(char *texto, size_t tamanho, const WS_MASCARA *mascaras) {
  return para_cada_mascara(mascaras, [&](const WS_MASCARA &m) {
    mascara_igual(texto, tamanho, m, false);
    return true;
  });
}

void WS_TraceXml(int nivel, const char *categoria, const char *texto, size_t tamanho,
                 const WS_MASCARA *mascaras) {
  trace_mascarado(nivel, categoria, texto, tamanho, mascaras, WS_MascaraXml,
                  "Erro mascarando o XML", fim_do_pedaco_xml);
}

void WS_TraceJson(int nivel, const char *categoria, const char *texto, size_t tamanho,
                  const WS_MASCARA *mascaras) {
  trace_mascarado(nivel, categoria, texto, tamanho, mascaras, WS_MascaraJson,
                  "Erro mascarando o JSON", fim_do_pedaco_json);
}

void WS_TraceUrl(int nivel, const char *categoria, const char *texto, size_t tamanho,
                 const WS_MASCARA *mascaras) {
  trace_mascarado(nivel, categoria, texto, tamanho, mascaras, WS_MascaraUrl,
                  "Erro mascarando a URL", fim_inteiro);
}

}  // extern "C"
