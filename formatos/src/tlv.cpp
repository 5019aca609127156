// tlv: BER-TLV helpers (see tlv.h). One parser serves both forms: a view reads one byte at a
// unit position, a unit being a byte in binary form and a character in hex form (two units
// per byte).
#include "tlv.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "qd_byteorder.h"

namespace {

// ---- EMV data dictionary ---------------------------------------------------------------------

struct FaixaTag {
  // Both ends are inclusive; a single tag is written with the same value twice.
  uint16_t de, ate;
  // A length in bytes in kTamanhos, a class number in kClasses.
  int8_t valor;
};

// Fixed value lengths in bytes. {0x9F07, 0x9F09, 2} gives 9F07, 9F08 and 9F09 two bytes; a tag
// left out has no fixed length and is answered with -1.
constexpr FaixaTag kTamanhos[] = {
    {0x87, 0x88, 1},     {0x8F, 0x8F, 1},     {0x9C, 0x9C, 1},     {0x5F34, 0x5F34, 1},
    {0x5F36, 0x5F36, 1}, {0x9F11, 0x9F11, 1}, {0x9F14, 0x9F14, 1}, {0x9F17, 0x9F17, 1},
    {0x9F22, 0x9F23, 1}, {0x9F27, 0x9F27, 1}, {0x9F35, 0x9F35, 1}, {0x9F39, 0x9F39, 1},
    {0x9F3D, 0x9F3D, 1}, {0x9F44, 0x9F44, 1}, {0x9F53, 0x9F53, 1},
    {0x82, 0x82, 2},     {0x8A, 0x8A, 2},     {0x9B, 0x9B, 2},     {0x5F28, 0x5F28, 2},
    {0x5F2A, 0x5F2A, 2}, {0x5F30, 0x5F30, 2}, {0x5F55, 0x5F55, 2}, {0x9F07, 0x9F09, 2},
    {0x9F13, 0x9F13, 2}, {0x9F15, 0x9F15, 2}, {0x9F1A, 0x9F1A, 2}, {0x9F36, 0x9F36, 2},
    {0x9F3C, 0x9F3C, 2}, {0x9F42, 0x9F42, 2}, {0x9F45, 0x9F45, 2},
    {0x9A, 0x9A, 3},     {0x5F24, 0x5F25, 3}, {0x5F42, 0x5F42, 3}, {0x5F56, 0x5F56, 3},
    {0x9F21, 0x9F21, 3}, {0x9F33, 0x9F34, 3},
    {0x81, 0x81, 4},     {0x9F04, 0x9F04, 4}, {0x9F18, 0x9F18, 4}, {0x9F1B, 0x9F1B, 4},
    {0x9F37, 0x9F37, 4}, {0x9F3A, 0x9F3A, 4},
    {0x95, 0x95, 5},     {0x9F0D, 0x9F0F, 5}, {0x9F40, 0x9F40, 5},
    {0x89, 0x89, 6},     {0x9F01, 0x9F03, 6},
    {0x9F1C, 0x9F1C, 8}, {0x9F1E, 0x9F1E, 8}, {0x9F26, 0x9F26, 8},
    {0x9F16, 0x9F16, 15},
    {0x98, 0x98, 20},
};

// Group 5 also steers the walks: whether a value is entered is decided by this table and not by
// the constructed bit of the tag. 73 has that bit set but is in group 6, so its content is not
// searched; moving a tag into or out of group 5 changes what the searches find.
constexpr FaixaTag kClasses[] = {
    // 1: text
    {0x50, 0x50, 1}, {0x89, 0x8A, 1}, {0x5F20, 0x5F20, 1}, {0x5F2D, 0x5F2D, 1},
    {0x5F55, 0x5F56, 1}, {0x9F0B, 0x9F0B, 1}, {0x9F12, 0x9F12, 1}, {0x9F16, 0x9F16, 1},
    {0x9F1C, 0x9F1C, 1}, {0x9F1E, 0x9F1F, 1}, {0x9F53, 0x9F53, 1},
    // 2: binary
    {0x4F, 0x4F, 2}, {0x52, 0x52, 2}, {0x57, 0x57, 2}, {0x81, 0x84, 2}, {0x86, 0x88, 2},
    {0x8C, 0x8E, 2}, {0x90, 0x93, 2}, {0x95, 0x95, 2}, {0x97, 0x99, 2}, {0x9B, 0x9B, 2},
    {0x9D, 0x9D, 2}, {0x9F04, 0x9F09, 2}, {0x9F0D, 0x9F10, 2}, {0x9F13, 0x9F14, 2},
    {0x9F17, 0x9F18, 2}, {0x9F1B, 0x9F1B, 2}, {0x9F1D, 0x9F1D, 2}, {0x9F22, 0x9F23, 2},
    {0x9F26, 0x9F27, 2}, {0x9F2D, 0x9F2F, 2}, {0x9F32, 0x9F34, 2}, {0x9F36, 0x9F38, 2},
    {0x9F3A, 0x9F3A, 2}, {0x9F40, 0x9F40, 2}, {0x9F45, 0x9F4C, 2}, {0x9F4F, 0x9F4F, 2},
    // 3: numeric
    {0x42, 0x42, 3}, {0x8F, 0x8F, 3}, {0x9A, 0x9A, 3}, {0x9C, 0x9C, 3}, {0x5F24, 0x5F25, 3},
    {0x5F28, 0x5F28, 3}, {0x5F2A, 0x5F2A, 3}, {0x5F30, 0x5F30, 3}, {0x5F34, 0x5F34, 3},
    {0x5F36, 0x5F36, 3}, {0x9F01, 0x9F03, 3}, {0x9F11, 0x9F11, 3}, {0x9F15, 0x9F15, 3},
    {0x9F1A, 0x9F1A, 3}, {0x9F21, 0x9F21, 3}, {0x9F35, 0x9F35, 3}, {0x9F39, 0x9F39, 3},
    {0x9F3B, 0x9F3D, 3}, {0x9F41, 0x9F44, 3},
    // 4: compressed numeric
    {0x5A, 0x5A, 4}, {0x9F20, 0x9F20, 4},
    // 5: templates
    {0x61, 0x61, 5}, {0x6F, 0x72, 5}, {0x77, 0x77, 5}, {0x80, 0x80, 5}, {0xA5, 0xA5, 5},
    {0xBF0C, 0xBF0C, 5},
    // 6: hex
    {0x73, 0x73, 6}, {0x94, 0x94, 6},
};

// The tables are written grouped by value; lookups run for every element of every walk, so they
// read a direct table built at compile time: one page of 256 entries for the one-byte tags and
// one for each first byte that starts a range of two-byte tags. The ranges may not overlap.
constexpr size_t kMaxPaginas = 8;

// A lookup takes at most two array reads: the first byte of the tag picks a page, the second byte
// picks the entry. Page 0 is indexed by the one-byte tag itself.
struct Dicionario {
  int8_t paginaDoByte[256];  // page of a two-byte tag's first byte; -1 when no range has it
  int8_t valores[kMaxPaginas][256];
};

// Runs in constant evaluation for the two tables below, where reaching a throw is a compile error.
// A bad table row therefore stops the build and costs nothing at run time.
template <size_t N>
constexpr Dicionario MontaDicionario(const FaixaTag (&tabela)[N], int8_t padrao) {
  Dicionario d{};
  // Page 0 is a real page, so "no page" needs the value -1 and not the zero left by the
  // initialisation.
  for (int8_t &p : d.paginaDoByte) p = -1;
  size_t paginas = 1;  // page 0: the one-byte tags
  for (auto &pagina : d.valores)
    for (int8_t &v : pagina) v = padrao;
  for (const FaixaTag &f : tabela) {
    if (f.de > f.ate || f.de >> 8 != f.ate >> 8) throw "a range must lie within one first byte";
    // BuscaDicionario answers the default from C000 up without reading the pages, so a row there
    // would have no effect.
    if (f.de >= 0xC000) throw "tags from C000 take the default";
    size_t pagina = 0;
    if (f.de > 0xFF) {
      // The first range with a given first byte opens its page. In kClasses 5F gets page 1, 9F
      // page 2 and BF page 3, which leaves four of the eight pages free.
      if (d.paginaDoByte[f.de >> 8] < 0) {
        if (paginas == kMaxPaginas) throw "too many first bytes";
        d.paginaDoByte[f.de >> 8] = static_cast<int8_t>(paginas++);
      }
      pagina = static_cast<size_t>(d.paginaDoByte[f.de >> 8]);
    }
    for (uint32_t tag = f.de; tag <= f.ate; ++tag) {
      // An entry that no longer holds the default was already filled by an earlier row. The test
      // relies on rows not using the default itself as their value.
      if (d.valores[pagina][tag & 0xFF] != padrao) throw "overlapping tag ranges";
      d.valores[pagina][tag & 0xFF] = f.valor;
    }
  }
  return d;
}

constexpr Dicionario kDicionarioTamanhos = MontaDicionario(kTamanhos, -1);
constexpr Dicionario kDicionarioClasses = MontaDicionario(kClasses, 0);

// padrao must be the default the dictionary was built with, because a tag that has a page but no
// row gets the built-in one. Example for lengths: 9F26 finds page 2 through byte 9F, and entry 26
// of that page holds 8.
inline int BuscaDicionario(const Dicionario &d, uint32_t tag, int padrao) {
  if (tag <= 0xFF) return d.valores[0][tag];
  // This also keeps the index in range: past this test the tag is at most BFFF, so tag >> 8 fits
  // the 256 entries whatever 32-bit value the caller passed.
  if (tag >= 0xC000) return padrao;
  const int pagina = d.paginaDoByte[tag >> 8];
  return pagina < 0 ? padrao : d.valores[pagina][tag & 0xFF];
}

// ---- Views ------------------------------------------------------------------------------------

// The value of a hexadecimal digit; 0 for any other character.
constexpr std::array<uint8_t, 256> kValorHex = [] {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}();

// The cast matters where char is signed: a character above 7F would otherwise index before the
// table.
inline int ValorHex(char c) { return kValorHex[static_cast<unsigned char>(c)]; }

// A view checks no bounds; the readers below compare the position with their limit before they
// call Byte. U is the number of units one byte takes, and positions and lengths are counted in
// those units.
struct VistaBin {
  static constexpr uint32_t U = 1;
  const uint8_t *p;
  uint8_t Byte(uint32_t pos) const { return p[pos]; }
};

struct VistaHex {
  static constexpr uint32_t U = 2;
  const char *p;
  uint8_t Byte(uint32_t pos) const {
    // "9F" gives 9 * 16 + 15 = 159, that is 9F. A character that is no hex digit counts as 0, so
    // "G1" reads as 01 and raises no error.
    return static_cast<uint8_t>(ValorHex(p[pos]) * 16 + ValorHex(p[pos + 1]));
  }
};

// Reads the tag at *pos within limite: false when no whole tag is there.
template <class V>
inline bool LeTag(const V &v, uint32_t *pos, uint32_t limite, uint32_t *tag) {
  // On failure *tag is not written, but *pos may already stand after the first byte; callers reset
  // or abandon the position.
  if (*pos + V::U > limite) return false;
  uint32_t t = v.Byte(*pos);
  *pos += V::U;
  // Five low bits set announce a second tag byte: 9F 26 becomes 9F26, while 5A has 1A in those
  // bits and stands alone. One further byte at most is read, so a tag is one or two bytes long
  // here.
  if ((t & 0x1F) == 0x1F) {
    if (*pos + V::U > limite) return false;
    t = t * 256 + v.Byte(*pos);
    *pos += V::U;
  }
  *tag = t;
  return true;
}

// Reads the length field at *pos; the value's length in units. False when the field is cut.
template <class V>
inline bool LeTamanho(const V &v, uint32_t *pos, uint32_t limite, uint32_t *tamanho) {
  if (*pos + V::U > limite) return false;
  uint32_t b = v.Byte(*pos);
  *pos += V::U;
  // Stays 0 for a first byte of 80 or from 83 up; those consume just that one byte.
  uint32_t n = 0;
  if (b < 0x80) {
    n = b;
  } else if (b == 0x81) {
    if (*pos + V::U > limite) return false;
    n = v.Byte(*pos);
    *pos += V::U;
  } else if (b == 0x82) {
    if (*pos + 2 * V::U > limite) return false;
    // High byte first: 82 01 2C gives 1 * 256 + 44 = 300 bytes, which the last step turns into 600
    // units in hex form.
    n = v.Byte(*pos) * 256u + v.Byte(*pos + V::U);
    *pos += 2 * V::U;
  }
  *tamanho = n * V::U;
  return true;
}

// The ends of the levels a walk is inside: on the stack for the usual few levels, so a walk
// allocates nothing; deeper input spills to the heap.
class PilhaLimites {
 public:
  // n_ counts the levels in both stores. The first 16 live in local_ and later ones in extra_, so
  // the level count alone tells where the top one is.
  void push_back(uint32_t limite) {
    if (n_ < kLocal)
      local_[n_] = limite;
    else
      extra_.push_back(limite);
    ++n_;
  }
  // The stack must not be empty: with n_ at 0 the index would wrap.
  uint32_t back() const { return n_ <= kLocal ? local_[n_ - 1] : extra_.back(); }
  void pop_back() {
    // Tested before n_ goes down: with 17 levels the top one is in extra_, with 16 it is in local_
    // and needs no removal.
    if (n_ > kLocal) extra_.pop_back();
    --n_;
  }
  bool empty() const { return n_ == 0; }

 private:
  static constexpr size_t kLocal = 16;
  uint32_t local_[kLocal];
  std::vector<uint32_t> extra_;
  size_t n_ = 0;
};

// Walks the elements in order, entering templates; calls visita(tag, element, template) for every
// element whose value fits (templates included, before their content). visita answers true to
// stop.
// Iterative, so that deeply nested input cannot exhaust the stack.
template <class V, class F>
bool Percorre(const V &v, uint32_t tamanho, F visita) {
  // Holds the end position of each open level, innermost on top. Every turn of the loop either
  // moves pos forward or closes a level, so the walk ends on any input.
  PilhaLimites limites;
  limites.push_back(tamanho);
  uint32_t pos = 0;
  while (!limites.empty()) {
    uint32_t limite = limites.back();
    // The level is used up. pos then stands just after the template's value, which is where the
    // enclosing level goes on.
    if (pos >= limite) {
      pos = limite;
      limites.pop_back();
      continue;
    }
    uint32_t inicio = pos, tag = 0, tam = 0;
    if (!LeTag(v, &pos, limite, &tag) || pos >= limite || !LeTamanho(v, &pos, limite, &tam)) {
      // Skips to the end of this level alone; the next turn closes it and the outer level
      // continues after the template, so a damaged template does not end the whole walk.
      pos = limite;  // nothing usable left at this level
      continue;
    }
    // pos is not past limite here, so the subtraction cannot wrap, whereas pos + tam could. pos
    // already stands after the length field, so the supposed value is parsed next at the same
    // level and the element is not visited.
    if (tam > limite - pos) continue;  // the value overflows: read it as further elements
    // Element size, value size, element start, value start, all in units. For 9F 36 02 00 1C at
    // position 0 this is {5, 2, 0, 3} in binary form and {10, 4, 0, 6} in hex form.
    ElementoTlv e{pos + tam - inicio, tam, inicio, pos};
    const bool molde = BuscaDicionario(kDicionarioClasses, tag, 0) == TLV_CLASSE_TEMPLATE;
    if (visita(tag, e, molde)) return true;
    // pos stays at the start of the value, so the content is read next under the new limit. In 70
    // 05 9F 36 02 00 1C the limit pushed is 7, and 9F36 is read from position 2. An empty template
    // was visited but opens no level.
    if (molde && tam > 0) {
      limites.push_back(pos + tam);  // the value's elements come next; then after it
    } else {
      pos += tam;
    }
  }
  return false;
}

template <class V>
int Localiza(const V &v, uint32_t tamanho, uint32_t tag, ElementoTlv *saida) {
  // Empty input answers -1 and leaves *saida alone; a tag that is not found answers -2 and zeroes
  // it.
  if (tamanho == 0) return -1;
  ElementoTlv achado{};
  // Stops at the first match in reading order, at whatever depth; a template can itself be the tag
  // searched for.
  bool ok = Percorre(v, tamanho, [&](uint32_t t, const ElementoTlv &e, bool) {
    if (t != tag) return false;
    achado = e;
    return true;
  });
  if (saida != nullptr) *saida = achado;
  return ok ? 0 : -2;
}

uint32_t TamanhoTag(uint32_t tag) { return tag > 0xFF ? 2u : 1u; }

// ---- Tag lists --------------------------------------------------------------------------------

template <class V>
std::vector<uint32_t> LeLista(const V &v, uint32_t tamanho) {
  // Reading stops at a cut last tag, such as a lone 9F, which is not returned. A list written back
  // from this vector therefore loses that remainder.
  std::vector<uint32_t> tags;
  uint32_t pos = 0, tag = 0;
  while (LeTag(v, &pos, tamanho, &tag)) tags.push_back(tag);
  return tags;
}

// Whether the list holds the tag, read in place: lookups run per message and per tag.
template <class V>
int TemTag(const V &v, uint32_t tamanho, uint32_t procurado) {
  uint32_t pos = 0, tag = 0;
  while (LeTag(v, &pos, tamanho, &tag))
    if (tag == procurado) return 1;
  return 0;
}

// Writes high byte first, the order LeTag reads, and leaves *pos after the tag. The caller
// provides the room, one or two bytes.
void EscreveTagBin(uint8_t *p, uint32_t tag, uint32_t *pos) {
  if (tag > 0xFF)
    *pos += QD_PutUInt16Be(p + *pos, static_cast<uint16_t>(tag));
  else
    p[(*pos)++] = static_cast<uint8_t>(tag);
}

// Also writes a terminator, so it needs room for five characters and must not be aimed directly at
// the middle of a text.
void EscreveTagHex(char *p, uint32_t tag) {
  // "%*.*X" with width 2 below 256, else 4 (two-byte tags only).
  sprintf(p, tag > 0xFF ? "%04X" : "%02X", tag & 0xFFFF);
}

// Writes the list back in the given form; returns its size in units.
uint32_t EscreveListaBin(uint8_t *p, const std::vector<uint32_t> &tags) {
  // The callers write over the buffer the list was read from. That works because the tags are
  // already held in the vector and the shortened list takes no more room than the old one.
  uint32_t pos = 0;
  for (uint32_t t : tags) EscreveTagBin(p, t, &pos);
  return pos;
}

void EscreveListaHex(char *p, const std::vector<uint32_t> &tags) {
  char *q = p;
  *q = '\0';
  for (uint32_t t : tags) {
    EscreveTagHex(q, t);
    q += strlen(q);
  }
}

uint32_t TamTexto(const char *t) { return static_cast<uint32_t>(strlen(t)); }

}  // namespace

// ---- Dictionary -------------------------------------------------------------------------------

extern "C" int TamanhoFixoTagEmv(uint32_t tag) {
  // In bytes: 3 for 9A, and -1 for 5A, which has no fixed length.
  return BuscaDicionario(kDicionarioTamanhos, tag, -1);
}

extern "C" int FormatoTagEmv(uint32_t tag) {
  return BuscaDicionario(kDicionarioClasses, tag, 0);
}

extern "C" uint32_t LeTagTlv(const uint8_t *dados, uint32_t tamanho, uint32_t *tamanhoTag) {
  uint32_t pos = 0, tag = 0;
  // A lone 9F fails after its first byte was consumed, so pos is put back to 0. LeTag leaves tag
  // at 0 on failure; a size of 0 is what marks "no tag".
  if (dados == nullptr || !LeTag(VistaBin{dados}, &pos, tamanho, &tag)) pos = 0;
  if (tamanhoTag != nullptr) *tamanhoTag = pos;
  return tag;
}

extern "C" int FormataTamanhoTlv(char *saida, uint32_t tamanho) {
  if (saida == nullptr) return 0;
  // Appends to the text already in saida, which must therefore be terminated on entry. The result
  // is the number of characters added: 127 adds "7F", 200 adds "81C8", 300 adds "82012C", and
  // above 65535 nothing is added.
  char *fim = saida + strlen(saida);
  if (tamanho < 128) return sprintf(fim, "%2.2X", tamanho);
  if (tamanho < 256) return sprintf(fim, "81%2.2X", tamanho);
  if (tamanho <= 65535) return sprintf(fim, "82%4.4X", tamanho);
  return 0;
}

// ---- Search -----------------------------------------------------------------------------------

extern "C" int LocalizaTagTlv(const uint8_t *dados, uint32_t tamanho, uint32_t tag,
                              ElementoTlv *elemento) {
  if (dados == nullptr) return -1;
  return Localiza(VistaBin{dados}, tamanho, tag, elemento);
}

extern "C" int LocalizaTagTlvHex(const char *texto, uint32_t tag, ElementoTlv *elemento) {
  if (texto == nullptr) return -1;
  return Localiza(VistaHex{texto}, TamTexto(texto), tag, elemento);
}

extern "C" uint8_t *BuscaTagTlv(uint8_t *dados, uint32_t tamanho, uint32_t tag,
                                uint32_t *tamanhoValor) {
  ElementoTlv e{};
  int rc = LocalizaTagTlv(dados, tamanho, tag, &e);
  // The size is set to 0 on failure as well, so the caller does not read a stale one.
  if (tamanhoValor != nullptr) *tamanhoValor = rc == 0 ? e.tamanhoValor : 0;
  // Points into the caller's own buffer; nothing is copied, and a later change to the buffer can
  // move the value.
  return rc == 0 ? dados + e.inicioValor : nullptr;
}

extern "C" char *BuscaTagTlvHexTamanho(char *texto, uint32_t tamanho, uint32_t tag,
                                       uint32_t *tamanhoValor) {
  ElementoTlv e{};
  // The null test has to be here because Localiza reads the text without one. The size handed back
  // counts characters, twice the bytes of the value, and the value has no terminator of its own.
  const int rc = texto == nullptr ? -1 : Localiza(VistaHex{texto}, tamanho, tag, &e);
  if (tamanhoValor != nullptr) *tamanhoValor = rc == 0 ? e.tamanhoValor : 0;
  return rc == 0 ? texto + e.inicioValor : nullptr;
}

extern "C" char *BuscaTagTlvHex(char *texto, uint32_t tag, uint32_t *tamanhoValor) {
  return BuscaTagTlvHexTamanho(texto, texto == nullptr ? 0 : TamTexto(texto), tag, tamanhoValor);
}

extern "C" uint8_t *ProcuraElementoTlv(uint8_t *dados, uint32_t tamanho, uint32_t tag,
                                       uint32_t *tamanhoElemento) {
  ElementoTlv e{};
  int rc = LocalizaTagTlv(dados, tamanho, tag, &e);
  if (tamanhoElemento != nullptr) *tamanhoElemento = rc == 0 ? e.tamanhoElemento : 0;
  // Unlike BuscaTagTlv this points at the tag, and the size covers tag, length field and value: 5
  // for 9F 36 02 00 1C, where the value alone has 2.
  return rc == 0 ? dados + e.inicioElemento : nullptr;
}

// ---- Changes ----------------------------------------------------------------------------------

extern "C" int TrocaTagTlv(uint8_t *dados, uint32_t tamanho, uint32_t tagAntiga,
                           uint32_t tagNova, uint32_t *novoTamanho) {
  if (novoTamanho != nullptr) *novoTamanho = tamanho;
  // Tags of different classes are refused before the data is touched. Otherwise a template could
  // become a plain element, or the reverse, and its content would be walked differently.
  if (FormatoTagEmv(tagAntiga) != FormatoTagEmv(tagNova)) return -3;
  ElementoTlv e{};
  int rc = LocalizaTagTlv(dados, tamanho, tagAntiga, &e);
  if (rc != 0) return rc;
  uint32_t velho = TamanhoTag(tagAntiga), novo = TamanhoTag(tagNova);
  uint32_t resto = e.inicioElemento + velho;
  // The rest starts at the length field and must move before the new tag is written, since a
  // longer tag would overwrite it. 9F 26 01 AA changed to tag 95 moves two bytes down by one and
  // ends as 95 01 AA, size 4 - 2 + 1 = 3. A longer tag needs one spare byte in the buffer.
  memmove(dados + e.inicioElemento + novo, dados + resto, tamanho - resto);
  uint32_t pos = e.inicioElemento;
  EscreveTagBin(dados, tagNova, &pos);
  if (novoTamanho != nullptr) *novoTamanho = tamanho - velho + novo;
  return 0;
}

extern "C" int TrocaTagTlvHex(char *texto, uint32_t tagAntiga, uint32_t tagNova) {
  if (FormatoTagEmv(tagAntiga) != FormatoTagEmv(tagNova)) return -3;
  ElementoTlv e{};
  // A null text is caught inside this call, which answers -1 before the strlen below is reached.
  int rc = LocalizaTagTlvHex(texto, tagAntiga, &e);
  if (rc != 0) return rc;
  uint32_t tamanho = TamTexto(texto);
  uint32_t velho = 2 * TamanhoTag(tagAntiga), novo = 2 * TamanhoTag(tagNova);
  uint32_t resto = e.inicioElemento + velho;
  // The rest with its NUL moves by the difference.
  memmove(texto + e.inicioElemento + novo, texto + resto, tamanho - resto + 1);
  // The tag goes through a buffer of its own because EscreveTagHex adds a terminator, which would
  // wipe the first character of the length field. The memcpy takes just the 2 or 4 digits.
  char tagTexto[8];
  EscreveTagHex(tagTexto, tagNova);
  memcpy(texto + e.inicioElemento, tagTexto, novo);
  return 0;
}

extern "C" int RemoveTagTlv(uint8_t *dados, uint32_t tamanho, uint32_t tag,
                            uint32_t *novoTamanho) {
  // Set first so that on an error return the caller still has the right size, as the data is then
  // unchanged.
  if (novoTamanho != nullptr) *novoTamanho = tamanho;
  ElementoTlv e{};
  int rc = LocalizaTagTlv(dados, tamanho, tag, &e);
  if (rc != 0) return rc;
  uint32_t fim = e.inicioElemento + e.tamanhoElemento;
  // Closes the gap over the first match only; with the element at the very end there are zero
  // bytes to move.
  memmove(dados + e.inicioElemento, dados + fim, tamanho - fim);
  if (novoTamanho != nullptr) *novoTamanho = tamanho - e.tamanhoElemento;
  return 0;
}

extern "C" int RemoveTagTlvHex(char *texto, uint32_t tag) {
  ElementoTlv e{};
  int rc = LocalizaTagTlvHex(texto, tag, &e);
  if (rc != 0) return rc;
  uint32_t tamanho = TamTexto(texto);
  uint32_t fim = e.inicioElemento + e.tamanhoElemento;
  // The extra 1 carries the terminator along, so the text stays ended at its new length.
  memmove(texto + e.inicioElemento, texto + fim, tamanho - fim + 1);
  return 0;
}

namespace {

// One pass over the outer level: elements with an empty value are dropped, everything else
// (also the units of a field read as further elements) is kept. Returns the new size.
template <class V, class T>
uint32_t CompactaVazios(const V &v, T *p, uint32_t tamanho) {
  // v and p look at the same buffer. escrito does not pass the start of the element being read, so
  // copying down cannot overwrite units still to be parsed.
  uint32_t pos = 0, escrito = 0;
  while (pos < tamanho) {
    uint32_t inicio = pos, tag = 0, tam = 0;
    // A tail that cannot be parsed is kept as it stands, from the start of its tag to the end of
    // the data.
    if (!LeTag(v, &pos, tamanho, &tag) || pos >= tamanho ||
        !LeTamanho(v, &pos, tamanho, &tam)) {
      pos = tamanho;
      memmove(p + escrito, p + inicio, pos - inicio);
      escrito += pos - inicio;
      break;
    }
    uint32_t fim = pos;
    // pos is already past the length field, so skipping the copy is enough. In 5A 00 95 01 AA the
    // first element is dropped, 95 01 AA moves to position 0 and the result is 3.
    if (tam == 0) continue;                 // empty: dropped
    // An element that fits is copied whole, so empty elements inside a template stay. One that
    // does not fit has just its tag and length field copied, and parsing goes on with the first
    // unit after them.
    if (tam <= tamanho - pos) fim += tam;   // else the value is read as further elements
    memmove(p + escrito, p + inicio, fim - inicio);
    escrito += fim - inicio;
    pos = fim;
  }
  return escrito;
}

}  // namespace

extern "C" int RemoveTagsVaziosTlv(uint8_t *dados, uint32_t tamanho, uint32_t *novoTamanho) {
  if (novoTamanho != nullptr) *novoTamanho = tamanho;
  if (dados == nullptr || tamanho == 0) return -1;
  uint32_t n = CompactaVazios(VistaBin{dados}, dados, tamanho);
  if (novoTamanho != nullptr) *novoTamanho = n;
  return 0;
}

extern "C" int RemoveTagsVaziosTlvHex(char *texto) {
  if (texto == nullptr || texto[0] == '\0') return -1;
  uint32_t tamanho = TamTexto(texto);
  uint32_t n = CompactaVazios(VistaHex{texto}, texto, tamanho);
  // The text can only have become shorter or stayed equal, so the new end lies inside the old
  // text.
  texto[n] = '\0';
  return 0;
}

// ---- Tag lists --------------------------------------------------------------------------------

extern "C" int ExisteTagLista(const uint8_t *lista, uint32_t tamanho, uint32_t tag) {
  if (lista == nullptr) return 0;
  return TemTag(VistaBin{lista}, tamanho, tag);
}

extern "C" int ExisteTagListaHex(const char *lista, uint32_t tag) {
  if (lista == nullptr) return 0;
  return TemTag(VistaHex{lista}, TamTexto(lista), tag);
}

extern "C" int IncluiTagLista(uint8_t *lista, uint32_t tamanho, uint32_t tag,
                              int permiteRepetido, uint32_t *novoTamanho) {
  if (novoTamanho != nullptr) *novoTamanho = tamanho;
  if (lista == nullptr) return -1;
  // A null list and a refused repetition both answer -1; in neither case does the size change.
  if (!permiteRepetido && ExisteTagLista(lista, tamanho, tag)) return -1;
  // The tag goes right after the list, so the buffer needs one or two bytes beyond tamanho.
  uint32_t pos = tamanho;
  EscreveTagBin(lista, tag, &pos);
  if (novoTamanho != nullptr) *novoTamanho = pos;
  return 0;
}

extern "C" int IncluiTagListaHex(char *lista, uint32_t tag, int permiteRepetido) {
  if (lista == nullptr) return -1;
  if (!permiteRepetido && ExisteTagListaHex(lista, tag)) return -1;
  // Overwrites the old terminator and sets a new one; the buffer needs up to four more characters.
  EscreveTagHex(lista + strlen(lista), tag);
  return 0;
}

namespace {

// Keeps the first occurrence of a tag and the order of the list. Each tag is compared with those
// already kept, so the cost grows with the square of the list's length.
std::vector<uint32_t> SemRepetidos(const std::vector<uint32_t> &tags) {
  std::vector<uint32_t> saida;
  for (uint32_t t : tags) {
    bool visto = false;
    for (uint32_t s : saida) visto = visto || s == t;
    if (!visto) saida.push_back(t);
  }
  return saida;
}

// Drops every occurrence of the tag, not just the first.
std::vector<uint32_t> Sem(const std::vector<uint32_t> &tags, uint32_t tag) {
  std::vector<uint32_t> saida;
  for (uint32_t t : tags)
    if (t != tag) saida.push_back(t);
  return saida;
}

}  // namespace

extern "C" int RemoveTagsRepetidosLista(uint8_t *lista, uint32_t tamanho,
                                        uint32_t *novoTamanho) {
  if (novoTamanho != nullptr) *novoTamanho = tamanho;
  if (lista == nullptr || tamanho == 0) return 0;
  std::vector<uint32_t> tags = LeLista(VistaBin{lista}, tamanho);
  std::vector<uint32_t> unicos = SemRepetidos(tags);
  // Without repetitions the list is not rewritten at all. Otherwise the result is the number of
  // tags removed: 95 9A 95 becomes 95 9A, new size 2, result 1.
  if (unicos.size() == tags.size()) return 0;
  uint32_t n = EscreveListaBin(lista, unicos);
  if (novoTamanho != nullptr) *novoTamanho = n;
  return static_cast<int>(tags.size() - unicos.size());
}

extern "C" int RemoveTagsRepetidosListaHex(char *lista) {
  if (lista == nullptr || lista[0] == '\0') return 0;
  std::vector<uint32_t> tags = LeLista(VistaHex{lista}, TamTexto(lista));
  std::vector<uint32_t> unicos = SemRepetidos(tags);
  if (unicos.size() == tags.size()) return 0;
  EscreveListaHex(lista, unicos);
  return static_cast<int>(tags.size() - unicos.size());
}

extern "C" int RemoveTagLista(uint8_t *lista, uint32_t tamanho, uint32_t tag,
                              uint32_t *novoTamanho) {
  if (novoTamanho != nullptr) *novoTamanho = tamanho;
  if (lista == nullptr || tamanho == 0) return -1;
  std::vector<uint32_t> tags = LeLista(VistaBin{lista}, tamanho);
  std::vector<uint32_t> resto = Sem(tags, tag);
  // An unchanged count means the tag was not in the list: -2, with list and size as they were.
  if (resto.size() == tags.size()) return -2;
  uint32_t n = EscreveListaBin(lista, resto);
  if (novoTamanho != nullptr) *novoTamanho = n;
  return 0;
}

extern "C" int RemoveTagListaHex(char *lista, uint32_t tag) {
  if (lista == nullptr || lista[0] == '\0') return -1;
  std::vector<uint32_t> tags = LeLista(VistaHex{lista}, TamTexto(lista));
  std::vector<uint32_t> resto = Sem(tags, tag);
  if (resto.size() == tags.size()) return -2;
  EscreveListaHex(lista, resto);
  return 0;
}

// ---- Walk -------------------------------------------------------------------------------------

namespace {

template <class V, class T>
int PercorrePrimitivos(const V &v, const T *base, uint32_t tamanho, PERCORRE_TLV_FN funcao,
                       void *usuario) {
  bool parou = Percorre(v, tamanho, [&](uint32_t tag, const ElementoTlv &e, bool molde) {
    // The template itself is not reported, but answering false lets Percorre enter it, so its
    // primitive elements are reported in their turn.
    if (molde) return false;
    // The function gets a pointer into the caller's data and a size in units, characters in hex
    // form. Any non-zero answer ends the walk, which then returns -3.
    return funcao(usuario, tag, e.tamanhoValor, base + e.inicioValor) != 0;
  });
  return parou ? -3 : 0;
}

// A few listed tags, checked first by a 64-bit filter (a bit per hash of each tag): most
// elements are not listed and cost a multiply, a shift and a bit test.
constexpr uint32_t kMaxTagsLista = 8;

struct ListaTags {
  uint32_t tags[kMaxTagsLista];
  uint32_t quantidade;
  uint64_t filtro;
  // The product wraps at 32 bits and its top 6 bits are kept, giving 0 to 63, a valid bit number
  // for the 64-bit filter.
  static unsigned Hash(uint32_t tag) { return (tag * 0x9E3779B1u) >> 26; }
  bool Tem(uint32_t tag) const {
    // A clear bit proves the tag is not listed. A set bit may come from another tag with the same
    // hash, so the exact comparison below still decides.
    if ((filtro >> Hash(tag) & 1) == 0) return false;
    for (uint32_t i = 0; i < quantidade; ++i)
      if (tags[i] == tag) return true;
    return false;
  }
};

// The value is noted as a position in the text, to be turned into a pointer when the function is
// called.
struct Achado {
  uint32_t tag, tamanhoValor, inicioValor;
};
constexpr uint32_t kMaxAchados = 16;
constexpr uint32_t kMaxNiveisColeta = 16;

// Percorre's walk with no call inside its loop (the levels on a fixed stack), noting the listed
// primitive elements in order. False when the input goes deeper or holds more of them than the
// fixed room: the caller then walks it the general way.
bool ColetaHex(const VistaHex &v, uint32_t tamanho, const ListaTags &lista, Achado *achados,
               uint32_t *quantidade) {
  // These steps must stay the same as in Percorre, or the two routes of PercorreTlvHexTags would
  // report different elements for the same text.
  uint32_t limites[kMaxNiveisColeta];
  uint32_t niveis = 1, n = 0, pos = 0;
  limites[0] = tamanho;
  while (niveis > 0) {
    const uint32_t limite = limites[niveis - 1];
    if (pos >= limite) {
      pos = limite;
      --niveis;
      continue;
    }
    uint32_t tag = 0, tam = 0;
    if (!LeTag(v, &pos, limite, &tag) || pos >= limite || !LeTamanho(v, &pos, limite, &tam)) {
      pos = limite;
      continue;
    }
    if (tam > limite - pos) continue;
    const bool molde = BuscaDicionario(kDicionarioClasses, tag, 0) == TLV_CLASSE_TEMPLATE;
    if (molde) {
      if (tam > 0) {
        // Asked for before the level is stored, so limites is not overrun. The outermost level
        // counts as one of the 16.
        if (niveis == kMaxNiveisColeta) return false;
        limites[niveis++] = pos + tam;
      }
      continue;
    }
    if (lista.Tem(tag)) {
      // The seventeenth match gives up. *quantidade is then not written and the entries already
      // noted must be ignored.
      if (n == kMaxAchados) return false;
      achados[n++] = Achado{tag, tam, pos};
    }
    pos += tam;
  }
  *quantidade = n;
  return true;
}

}  // namespace

extern "C" int PercorreTlv(const uint8_t *dados, uint32_t tamanho, PERCORRE_TLV_FN funcao,
                           void *usuario) {
  if (dados == nullptr || funcao == nullptr) return -1;
  return PercorrePrimitivos(VistaBin{dados}, dados, tamanho, funcao, usuario);
}

extern "C" int PercorreTlvHexTamanho(const char *texto, uint32_t tamanho, PERCORRE_TLV_FN funcao,
                                     void *usuario) {
  if (texto == nullptr || funcao == nullptr) return -1;
  return PercorrePrimitivos(VistaHex{texto}, texto, tamanho, funcao, usuario);
}

extern "C" int PercorreTlvHexTags(const char *texto, uint32_t tamanho, const uint32_t *tags,
                                  uint32_t quantidadeTags, PERCORRE_TLV_FN funcao, void *usuario) {
  // A null tag list is accepted when its count is 0, and then nothing is reported. More than 8
  // tags are refused with -1, since ListaTags has no room for them.
  if (texto == nullptr || funcao == nullptr || (tags == nullptr && quantidadeTags != 0) ||
      quantidadeTags > kMaxTagsLista)
    return -1;
  ListaTags lista{};
  lista.quantidade = quantidadeTags;
  for (uint32_t i = 0; i < quantidadeTags; ++i) {
    lista.tags[i] = tags[i];
    lista.filtro |= uint64_t{1} << ListaTags::Hash(tags[i]);
  }
  const VistaHex v{texto};
  Achado achados[kMaxAchados];
  uint32_t n = 0;
  if (ColetaHex(v, tamanho, lista, achados, &n)) {
    // The walk itself calls nothing, so calling afterwards, in order, is calling during it.
    for (uint32_t i = 0; i < n; ++i)
      if (funcao(usuario, achados[i].tag, achados[i].tamanhoValor,
                 texto + achados[i].inicioValor) != 0)
        return -3;
    return 0;
  }
  // ColetaHex gave up without having called the function, so starting over from the beginning
  // reports no element twice.
  const bool parou = Percorre(v, tamanho, [&](uint32_t tag, const ElementoTlv &e, bool molde) {
    if (molde || !lista.Tem(tag)) return false;
    return funcao(usuario, tag, e.tamanhoValor, texto + e.inicioValor) != 0;
  });
  return parou ? -3 : 0;
}

extern "C" int PercorreTlvHex(const char *texto, PERCORRE_TLV_FN funcao, void *usuario) {
  // A null text passes 0 here to avoid strlen and is then refused with -1 by the call.
  return PercorreTlvHexTamanho(texto, texto == nullptr ? 0 : TamTexto(texto), funcao, usuario);
}

// ---- Building ---------------------------------------------------------------------------------

extern "C" char *MontaTlv(char *saida, uint32_t tag, int classe, int fixo, const char *valor) {
  if (saida == nullptr) return nullptr;
  if (valor == nullptr) valor = "";
  std::string v;  // the value in hex
  size_t n = strlen(valor);
  static const char kHex[] = "0123456789ABCDEF";
  if (classe == TLV_CLASSE_NUMERICO) {
    // Aligned right: "1500" with fixo 6 becomes "000000001500". Of a longer value the last digits
    // are kept, so "1234567" with fixo 3 gives "234567".
    if (fixo > 0) {
      size_t largura = 2 * static_cast<size_t>(fixo);
      if (n >= largura) v.assign(valor + n - largura, largura);
      else v = std::string(largura - n, '0') + valor;
    } else {
      // Without a fixed length an odd number of digits gets one leading zero: "123" becomes
      // "0123".
      v = (n % 2 ? "0" : "") + std::string(valor);
    }
  } else if (classe == TLV_CLASSE_TEXTO) {
    std::string texto(valor);
    // Pads with spaces on the right or cuts to the fixed length, counted in characters before they
    // are turned into hex.
    if (fixo > 0) texto.resize(static_cast<size_t>(fixo), ' ');
    // unsigned char keeps c >> 4 between 0 and 15, a valid index, also for characters above 7F.
    for (unsigned char c : texto) {
      v += kHex[c >> 4];
      v += kHex[c & 15];
    }
  } else {
    v = valor;
    // In tag 57 the first '=' becomes the hex digit D. "1234=99" turns into "1234D99", gets an F
    // below to reach an even count, and the element added is "57041234D99F".
    if (tag == 0x57) {
      size_t igual = v.find('=');
      if (igual != std::string::npos) v[igual] = 'D';
    }
    for (char &c : v)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (v.size() % 2) v += 'F';
  }
  char *fim = saida + strlen(saida);
  // The tag has to be written before the length: FormataTamanhoTlv looks for the end of the text
  // itself and appends there. Appending also lets repeated calls on one buffer chain elements,
  // provided it starts terminated and has the room.
  EscreveTagHex(fim, tag);
  // The division is exact, since each branch above leaves an even number of hex digits.
  FormataTamanhoTlv(saida, static_cast<uint32_t>(v.size() / 2));
  strcat(saida, v.c_str());
  return saida;
}

extern "C" char *MontaTlvEmv(char *saida, uint32_t tag, const char *valor) {
  // A length of -1 for tags without a fixed one fails the fixo > 0 tests in MontaTlv and so means
  // variable. 9F02 with "1500" is numeric with 6 bytes and adds "9F0206000000001500".
  return MontaTlv(saida, tag, FormatoTagEmv(tag), TamanhoFixoTagEmv(tag), valor);
}

// ---- Bytes and characters ---------------------------------------------------------------------

extern "C" int TestaBitMsb(const uint8_t *bytes, uint32_t tamanho, uint32_t bit, int padrao) {
  if (bytes == nullptr || bit / 8 >= tamanho) return padrao;
  // Bit 0 is the highest bit of the first byte: bit 10 is in byte 1 under mask 80 >> 2 = 20 hex.
  return (bytes[bit / 8] & (0x80u >> (bit % 8))) ? 1 : 0;
}

extern "C" int TestaBitLsb(const uint8_t *bytes, uint32_t tamanho, uint32_t bit) {
  if (bytes == nullptr || bit / 8 >= tamanho) return -1;
  // Bit 0 is the lowest bit of the first byte: bit 10 is in byte 1 under mask 04. A bit outside
  // the bytes answers -1, which a caller testing for non-zero would take as set.
  return (bytes[bit / 8] & (1u << (bit % 8))) ? 1 : 0;
}

extern "C" void BytesParaHex(char *saida, const uint8_t *bytes, uint32_t quantidade) {
  static const char kHex[] = "0123456789ABCDEF";
  if (saida == nullptr || bytes == nullptr) return;
  // Backwards, so that the output may start where the bytes do.
  for (uint32_t i = quantidade; i-- > 0;) {
    // Copied out first because, with output and input at the same address, the first digit written
    // for byte 0 replaces that byte. No terminator is written after the 2 * quantidade characters.
    uint8_t b = bytes[i];
    saida[2 * i] = kHex[b >> 4];
    saida[2 * i + 1] = kHex[b & 15];
  }
}

extern "C" void HexParaBytes(uint8_t *saida, const char *texto, uint32_t quantidade) {
  if (saida == nullptr || texto == nullptr) return;
  // Going forwards lets the bytes replace the text in place, since byte i is written at or before
  // the two digits it comes from. The text must hold 2 * quantidade characters; its length is not
  // checked.
  for (uint32_t i = 0; i < quantidade; ++i)
    saida[i] = static_cast<uint8_t>(ValorHex(texto[2 * i]) * 16 + ValorHex(texto[2 * i + 1]));
}

extern "C" int FormataNumero2Car(int numero, char *saida) {
  static const char kB36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 1035 is the last number two characters can carry: 100 values as "00" to "99", then 26 letters
  // times 36 second characters, 936 more.
  if (saida == nullptr || numero < 0 || numero > 1035) return 0;
  if (numero <= 99) {
    saida[0] = static_cast<char>('0' + numero / 10);
    saida[1] = static_cast<char>('0' + numero % 10);
  } else {
    // The shift of 260 makes 100 start at the first letter: 100 + 260 = 360 = 10 * 36 + 0 gives
    // "A0", and 1035 + 260 = 1295 = 35 * 36 + 35 gives "ZZ".
    int v = numero + 260;
    saida[0] = kB36[v / 36];
    saida[1] = kB36[v % 36];
  }
  return 1;
}

extern "C" int FormataNumero2CarTexto(int numero, char *saida) {
  int ok = FormataNumero2Car(numero, saida);
  // Needs room for three characters. A number out of range leaves an empty text.
  if (saida != nullptr) saida[ok ? 2 : 0] = '\0';
  return ok;
}

namespace {
int DigitoBase(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  // Rejects letters in base 10, where their value of 10 or more reaches the base, and passes on
  // the -1 of any other character.
  return v < base ? v : -1;
}
}  // namespace

extern "C" int LeNumero2Car(const char *texto, int *numero) {
  if (texto == nullptr || texto[0] == '\0') return 0;
  // The first character decides the form: a letter means base 36, so "1A" is read in base 10 and
  // refused for its second character.
  int base = texto[0] <= '9' ? 10 : 36;
  // A one-character text has its terminator as second character, which is no digit and is refused
  // below. Characters after the second are not looked at.
  int a = DigitoBase(texto[0], base), b = DigitoBase(texto[1], base);
  if (a < 0 || b < 0) return 0;
  int v = a * base + b;
  // Undoes the shift of FormataNumero2Car: "A0" gives 10 * 36 + 0 - 260 = 100. Lower-case letters
  // are read like upper-case ones.
  if (base == 36) v -= 260;
  if (v < 0) return 0;
  if (numero != nullptr) *numero = v;
  return 1;
}

extern "C" int EhAlfanumerico(int c) {
  // Plain comparisons do not depend on the locale and accept any int, also a negative one, for
  // which isalnum is not defined.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
}
