// Reply elements for the item-writer tests: [16-bit word][30-byte header][items] in a heap block
// of the services (the writers may move it), and the items read back.
#ifndef TILBEX_TESTS_ELEMENTO_TESTE_H
#define TILBEX_TESTS_ELEMENTO_TESTE_H

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "memoria.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"

namespace elemento_teste {

// An element with no items for the merchant and terminal; its block holds `capacidade` bytes.
struct Elemento {
  uint8_t *buffer = nullptr;
  uint32_t total = 0;
  size_t capacidade = 0;
  Elemento(const std::string &empresa, const std::string &terminal, size_t cap = 64) {
    capacidade = cap;
    buffer = static_cast<uint8_t *>(AlocaMemoria(capacidade));
    HeaderPdv *h = reinterpret_cast<HeaderPdv *>(buffer + 2);
    memcpy(h->terminal, terminal.data(), std::min<size_t>(terminal.size(), 8));
    memcpy(h->empresa, empresa.data(), std::min<size_t>(empresa.size(), 8));
    total = 2 + PDV_TAM_HEADER;
    QD_PutUInt16Le(buffer, PDV_TAM_HEADER);
  }
  ~Elemento() { LiberaMemoria(buffer); }
  Elemento(const Elemento &) = delete;
  Elemento &operator=(const Elemento &) = delete;

  // The raw item bytes and the items as (type, data); a long item gives its inner type.
  std::string Bruto() const {
    return std::string(reinterpret_cast<const char *>(buffer) + 2 + PDV_TAM_HEADER,
                       total - 2 - PDV_TAM_HEADER);
  }
  std::vector<std::pair<char, std::string>> Itens() const {
    std::vector<std::pair<char, std::string>> r;
    const std::string b = Bruto();
    ItemPdvInfo i;
    for (size_t p = 0; ItemPdvLe(reinterpret_cast<const uint8_t *>(b.data()), b.size(), p, &i);
         p += i.tamanho) {
      std::string c = b.substr(i.conteudo, i.tam_conteudo);
      if (i.tipo == 'X')
        r.emplace_back(c[0], c.substr(1));
      else
        r.emplace_back(static_cast<char>(i.tipo), c);
    }
    return r;
  }
};

}  // namespace elemento_teste

#endif
