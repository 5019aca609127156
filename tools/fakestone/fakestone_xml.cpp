// fakestone_xml: requests read by element name through expat, independent of the module's
// binding tables, and the escaping of the texts echoed in answers.
#include <expat.h>
#include <string.h>

#include "fakestone.h"

namespace fakestone {

namespace {

struct Leitura {
  Documento *documento = nullptr;
  int profundidade = 0;        // elements open, "Document" the first
  std::string caminho;         // names from the root element down
  std::vector<size_t> inicios;  // where each open element's name starts in `caminho`
  std::string texto;
  bool temFilho = false;
};

const char *SemPrefixo(const char *nome) {
  const char *p = strchr(nome, ':');
  return p == nullptr ? nome : p + 1;
}

void XMLCALL Abre(void *dados, const XML_Char *nome, const XML_Char **) {
  auto *l = static_cast<Leitura *>(dados);
  // The path starts at the root element: "Document" (the wrapper) is left out.
  const char *simples = SemPrefixo(nome);
  l->inicios.push_back(l->caminho.size());
  if (++l->profundidade > 1) {
    if (l->profundidade > 2) l->caminho += '/';
    l->caminho += simples;
  }
  if (l->profundidade == 2) l->documento->raiz = simples;
  l->texto.clear();
  l->temFilho = false;
}

void XMLCALL Fecha(void *dados, const XML_Char *) {
  auto *l = static_cast<Leitura *>(dados);
  if (!l->temFilho && l->profundidade > 1) l->documento->textos.emplace_back(l->caminho, l->texto);
  l->caminho.resize(l->inicios.back());
  l->inicios.pop_back();
  --l->profundidade;
  l->texto.clear();
  l->temFilho = true;  // the parent has had a child
}

void XMLCALL Texto(void *dados, const XML_Char *s, int n) {
  static_cast<Leitura *>(dados)->texto.append(s, static_cast<size_t>(n));
}

// A parser per serving thread, reset for each document: its buffers and tables are made once.
struct ParserDaThread {
  XML_Parser parser = XML_ParserCreate(nullptr);
  ~ParserDaThread() {
    if (parser != nullptr) XML_ParserFree(parser);
  }
};

}  // namespace

std::string Documento::Primeiro(const std::string &caminho) const {
  for (const auto &t : textos)
    if (t.first == caminho) return t.second;
  return "";
}

std::vector<std::string> Documento::Todos(const std::string &caminho) const {
  std::vector<std::string> r;
  for (const auto &t : textos)
    if (t.first == caminho) r.push_back(t.second);
  return r;
}

bool LeDocumento(const char *corpo, size_t tamanho, Documento *documento) {
  *documento = Documento();
  thread_local ParserDaThread proprio;
  XML_Parser parser = proprio.parser;
  if (parser == nullptr || !XML_ParserReset(parser, nullptr)) return false;
  Leitura l;
  l.documento = documento;
  XML_SetUserData(parser, &l);
  XML_SetElementHandler(parser, Abre, Fecha);
  XML_SetCharacterDataHandler(parser, Texto);
  bool ok = XML_Parse(parser, corpo, static_cast<int>(tamanho), 1) == XML_STATUS_OK;
  // Nothing of this document stays with the parser for the next one.
  XML_SetUserData(parser, nullptr);
  if (!ok) *documento = Documento();
  return ok;
}

std::string EscapaXml(const std::string &texto) {
  std::string r;
  for (char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default: r += c;
    }
  }
  return r;
}

}  // namespace fakestone
