// comunicstone_audit: the web-service client's trace sink. Its records carry the host
// documents, so card data is masked before they reach the audit trail: card numbers and tracks
// after their first 6 characters, expiry, name, security code and PIN block whole, and the card
// tags of the chip data. A record the client cut inside a value is masked to its end, and one
// that begins inside a value is masked up to that value's closing tag.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "comunicstone.h"
#include "tlv.h"
#include "tracebasico.h"

namespace stone {

namespace {

// How much of an element's value stays readable: a count of characters, or the card tags of
// chip data.
constexpr int kTagsChip = -1;

struct ElementoMascarado {
  const char *nome;
  int legiveis;
};

constexpr ElementoMascarado kElementos[] = {
    {"PAN", 6},    {"TrckVal", 6},    {"XpryDt", 0},           {"Nm", 0},
    {"CSCVal", 0}, {"NcrptdData", 0}, {"ICCRltdData", kTagsChip},
};

constexpr uint32_t kTagsCartao[] = {0x57, 0x5A, 0x5F20, 0x5F24, 0x9F1F, 0x9F20};

std::atomic<int> g_nivelAudit{5};

struct Regioes {
  std::vector<RegiaoMascara> lista;
  void Adiciona(size_t de, size_t ate) {
    // Audit texts stay far below 64 KiB (the client cuts them at 8192 bytes), so the offsets fit.
    if (ate <= de || ate > 0xFFFF) return;
    lista.push_back({static_cast<uint16_t>(de), static_cast<uint16_t>(ate - de)});
  }
};

struct WalkChip {
  const char *base;
  size_t deslocamento;  // of the value in the text
  size_t coberto;       // characters of the value the walk got through
  Regioes *regioes;
};

int MarcaTagCartao(void *usuario, uint32_t tag, uint32_t tamanho, const void *valor) {
  auto *w = static_cast<WalkChip *>(usuario);
  const size_t inicio = static_cast<size_t>(static_cast<const char *>(valor) - w->base);
  w->coberto = std::max(w->coberto, inicio + tamanho);
  if (std::find(std::begin(kTagsCartao), std::end(kTagsCartao), tag) != std::end(kTagsCartao))
    w->regioes->Adiciona(w->deslocamento + inicio, w->deslocamento + inicio + tamanho);
  return 0;
}

// The card tags inside a chip-data value; what the walk could not get through (a cut or
// malformed value) is masked whole from there.
void MascaraChip(std::string_view texto, size_t de, size_t ate, Regioes *r) {
  const std::string valor(texto.substr(de, ate - de));
  WalkChip w = {valor.c_str(), de, 0, r};
  PercorreTlvHex(valor.c_str(), MarcaTagCartao, &w);
  if (w.coberto < valor.size()) r->Adiciona(de + w.coberto, ate);
}

// What the walk knows of one masked element so far.
struct EstadoElemento {
  bool abriu = false;   // an opening tag was seen
  bool fechou = false;  // a closing tag was seen
  size_t proximo = 0;   // an opening tag before this lies inside a value already masked
};

// The masked element a tag names exactly ("<PAN>", "</PAN>"), or -1.
int ElementoDaTag(std::string_view nome) {
  for (size_t i = 0; i < std::size(kElementos); ++i)
    if (nome == kElementos[i].nome) return static_cast<int>(i);
  return -1;
}

// Where the value that begins at `valor` ends: at the element's closing tag, or at the end of a
// record cut inside it.
size_t FimDoValor(std::string_view texto, size_t valor, std::string_view nome) {
  for (size_t p = texto.find("</", valor); p != std::string_view::npos; p = texto.find("</", p + 1)) {
    const size_t fim = p + 2 + nome.size();
    if (fim < texto.size() && texto[fim] == '>' && texto.substr(p + 2, nome.size()) == nome)
      return p;
  }
  return texto.size();
}

// One walk over the tags of the text from `inicio`. For each element: a record that begins
// inside its value (a closing tag before any opening one) is masked up to that tag; each value
// after an opening tag is masked up to its closing tag, or to the end of a record cut inside it.
void MascaraElementos(std::string_view texto, size_t inicio, Regioes *r) {
  EstadoElemento estado[std::size(kElementos)];
  // The next '>' is searched again only once the walk passed it, so that a text of many '<'
  // and few '>' (a host's reply is traced too) costs one pass, not one per '<'.
  size_t fimTag = 0;
  for (size_t p = texto.find('<', inicio), seguinte; p != std::string_view::npos; p = seguinte) {
    seguinte = texto.find('<', p + 1);
    if (fimTag <= p) fimTag = texto.find('>', p + 1);
    if (fimTag == std::string_view::npos) break;
    if (seguinte < fimTag) continue;  // a '<' before the '>': no tag begins here
    const bool fecha = texto[p + 1] == '/';
    const size_t de = p + (fecha ? 2 : 1);
    const int i = ElementoDaTag(texto.substr(de, fimTag - de));
    if (i < 0) continue;
    EstadoElemento &e = estado[i];
    const ElementoMascarado &el = kElementos[i];
    if (fecha) {
      if (!e.abriu && !e.fechou) r->Adiciona(inicio, p);
      e.fechou = true;
      continue;
    }
    e.abriu = true;
    if (p < e.proximo) continue;
    const size_t valor = fimTag + 1;
    const size_t fim = FimDoValor(texto, valor, el.nome);
    if (el.legiveis == kTagsChip)
      MascaraChip(texto, valor, fim, r);
    else
      r->Adiciona(valor + static_cast<size_t>(el.legiveis), fim);
    e.proximo = fim;
  }
}

}  // namespace

int NivelTraceWebService(void) { return g_nivelAudit.load(); }

void DefineNivelTraceWebService(int nivel) { g_nivelAudit.store(nivel < 5 ? 5 : nivel); }

void AuditWebService(int nivel, const char *categoria, size_t tamanho,
                     const char *dados) {
  if ((nivel & 0xFF) > NivelTraceWebService()) return;
  if (dados == nullptr) tamanho = 0;
  char prefixo[128];
  const int n = snprintf(prefixo, sizeof prefixo, "[Lib - WebSvc]  Thread[%p]>>%.16s>>Nivel: %d",
                         reinterpret_cast<void *>(pthread_self()),
                         categoria != nullptr ? categoria : "", nivel & 0xFF);
  if (n < 0) return;
  std::string texto(prefixo, std::min(static_cast<size_t>(n), sizeof prefixo - 1));
  const size_t inicio = texto.size();
  // The audit record's length is 16-bit: a longer text would be cut anyway.
  texto.append(dados != nullptr ? dados : "", std::min<size_t>(tamanho, 0xFFFF - inicio - 256));

  Regioes regioes;
  MascaraElementos(texto, inicio, &regioes);
  TraceGravaAudit(REGAUDIT_TIPO_ORIGEM, texto.data(), static_cast<uint32_t>(texto.size()),
                  regioes.lista.data(), static_cast<uint32_t>(regioes.lista.size()),
                  "stone/websvc", "AuditWebService", "comunicstone", __LINE__);
  std::fill(texto.begin(), texto.end(), '\0');
}

}  // namespace stone
