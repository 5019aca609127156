// fakestone_xml: requests read by element name through expat, independent of the module's
// binding tables, and the escaping of the texts echoed in answers.
#include <expat.h>

#include "fakestone.h"

namespace fakestone {

namespace {

struct Leitura {
  Documento *documento;
  std::vector<std::string> pilha;  // names from "Document" down
  std::string texto;
  bool temFilho = false;
};

std::string SemPrefixo(const char *nome) {
  std::string n = nome;
  size_t p = n.find(':');
  return p == std::string::npos ? n : n.substr(p + 1);
}

std::string CaminhoAtual(const Leitura &l) {
  // The path starts at the root element: "Document" (the wrapper) is left out.
  std::string c;
  for (size_t i = 1; i < l.pilha.size(); ++i) {
    if (!c.empty()) c += '/';
    c += l.pilha[i];
  }
  return c;
}

void XMLCALL Abre(void *dados, const XML_Char *nome, const XML_Char **) {
  auto *l = static_cast<Leitura *>(dados);
  l->pilha.push_back(SemPrefixo(nome));
  if (l->pilha.size() == 2) l->documento->raiz = l->pilha[1];
  l->texto.clear();
  l->temFilho = false;
}

void XMLCALL Fecha(void *dados, const XML_Char *) {
  auto *l = static_cast<Leitura *>(dados);
  if (!l->temFilho && l->pilha.size() > 1)
    l->documento->textos.emplace_back(CaminhoAtual(*l), l->texto);
  l->pilha.pop_back();
  l->texto.clear();
  l->temFilho = true;  // the parent has had a child
}

void XMLCALL Texto(void *dados, const XML_Char *s, int n) {
  static_cast<Leitura *>(dados)->texto.append(s, static_cast<size_t>(n));
}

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
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  Leitura l{documento, {}, {}, false};
  XML_SetUserData(parser, &l);
  XML_SetElementHandler(parser, Abre, Fecha);
  XML_SetCharacterDataHandler(parser, Texto);
  bool ok = XML_Parse(parser, corpo, static_cast<int>(tamanho), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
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
