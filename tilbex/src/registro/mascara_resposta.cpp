// Secret items of a reply masked for the audit trail: see mascara_resposta.h.
#include "mascara_resposta.h"

#include <string.h>

#include "pdv_layout.h"

namespace {

constexpr char kTagBlocoChave[] = "Q014";
constexpr size_t kTamTag = sizeof kTagBlocoChave - 1;

bool TipoSigiloso(uint8_t tipo) { return tipo == '#' || tipo == '3'; }

bool ComecaCom(const uint8_t *conteudo, size_t n, const char *texto, size_t tam) {
  return n >= tam && memcmp(conteudo, texto, tam) == 0;
}

// How many leading bytes of the item's content stay readable, or -1 when the item is no
// secret. A long item's content is its type byte, then its data; a short 'Q' item holds the
// tag's digits after its type byte.
long Preservados(const ItemPdvInfo &item, const uint8_t *conteudo) {
  const size_t n = item.tam_conteudo;
  if (item.tipo == ITEMPDV_TIPO_LONGO) {
    if (ComecaCom(conteudo, n, kTagBlocoChave, kTamTag)) return kTamTag;
    return n >= 1 && TipoSigiloso(conteudo[0]) ? 1 : -1;
  }
  if (TipoSigiloso(item.tipo)) return 0;
  if (item.tipo == 'Q' && ComecaCom(conteudo, n, kTagBlocoChave + 1, kTamTag - 1))
    return kTamTag - 1;
  return -1;
}

}  // namespace

extern "C" void MascaraItensSigilososResposta(uint8_t *resposta, int32_t tamanho) {
  if (resposta == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(resposta);
  size_t tam = static_cast<size_t>(tamanho) - PDV_TAM_HEADER;
  if (PdvTamDados(h) < tam) tam = PdvTamDados(h);
  uint8_t *dados = resposta + PDV_TAM_HEADER;
  ItemPdvInfo item;
  for (size_t pos = 0; ItemPdvLe(dados, tam, pos, &item); pos += item.tamanho) {
    uint8_t *conteudo = dados + item.conteudo;
    const long guardar = Preservados(item, conteudo);
    if (guardar >= 0)
      memset(conteudo + guardar, '*', item.tam_conteudo - static_cast<size_t>(guardar));
  }
}
