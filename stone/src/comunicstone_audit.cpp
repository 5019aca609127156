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
#include <string>
#include <string_view>
#include <vector>

#include "comunicstone.h"
#include "tlv.h"
#include "tracebasico.h"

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

void MascaraElemento(std::string_view texto, size_t inicio, const ElementoMascarado &e,
                     Regioes *r) {
  const std::string abre = std::string("<") + e.nome + ">";
  const std::string fecha = std::string("</") + e.nome + ">";
  // A record that begins inside a value: everything before its closing tag.
  const size_t primeiroAbre = texto.find(abre, inicio);
  const size_t primeiroFecha = texto.find(fecha, inicio);
  if (primeiroFecha != std::string_view::npos && primeiroFecha < primeiroAbre)
    r->Adiciona(inicio, primeiroFecha);
  for (size_t pos = primeiroAbre; pos != std::string_view::npos; pos = texto.find(abre, pos)) {
    const size_t valor = pos + abre.size();
    size_t fim = texto.find(fecha, valor);
    if (fim == std::string_view::npos) fim = texto.size();
    if (e.legiveis == kTagsChip)
      MascaraChip(texto, valor, fim, r);
    else
      r->Adiciona(valor + static_cast<size_t>(e.legiveis), fim);
    pos = fim;
  }
}

}  // namespace

extern "C" int NivelTraceWebService(void) { return g_nivelAudit.load(); }

extern "C" void DefineNivelTraceWebService(int nivel) { g_nivelAudit.store(nivel < 5 ? 5 : nivel); }

extern "C" void AuditWebService(int nivel, const char *categoria, size_t tamanho,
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
  for (const ElementoMascarado &e : kElementos) MascaraElemento(texto, inicio, e, &regioes);
  TraceGravaAudit(REGAUDIT_TIPO_ORIGEM, texto.data(), static_cast<uint32_t>(texto.size()),
                  regioes.lista.data(), static_cast<uint32_t>(regioes.lista.size()),
                  "stone/websvc", "AuditWebService", "comunicstone", __LINE__);
  std::fill(texto.begin(), texto.end(), '\0');
}
