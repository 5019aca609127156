// troca_nome: acquirer names exchanged in receipt lines.
#include "troca_nome.h"

#include <stddef.h>
#include <string.h>

#include <string_view>

#include "mensagem_pdv.h"
#include "servicos.h"

namespace {

struct TrocaNome {
  char classe;  // first character of the merchant code
  int32_t rede;
  std::string_view procurado;
  std::string_view substituto;
  size_t tamanho;
};

// Grouped by class, then by network: the rows of one class and network follow each other.
constexpr TrocaNome kTabTrocaNomeRede[] = {
    {'1', 5, "REDECARD", "   CIELO", 8},
    {'1', 5, " REDE", "CIELO", 5},
    {'1', 82, "REDE GETNET", "   CIELO   ", 11},
    {'1', 82, "GETNET", " CIELO", 6},
    {'1', 181, "REDE GETNET", "   CIELO   ", 11},
    {'1', 181, "GETNET", "CIELO ", 6},
    {'2', 125, "CIELO", "REDE ", 5},
    {'2', 82, "REDE GETNET", "    REDE   ", 11},
    {'2', 82, "GETNET", " REDE ", 6},
    {'2', 181, "REDE GETNET", "    REDE   ", 11},
    {'2', 181, "GETNET", "REDE  ", 6},
    {'3', 125, " CIELO", "GETNET", 6},
    {'3', 5, "REDECARD", " GETNET ", 8},
    {'3', 5, "  REDE", "GETNET", 6},
};

// A row whose texts differ in length would move the bytes of a receipt line.
constexpr bool TabelaConsistente() {
  for (const TrocaNome &t : kTabTrocaNomeRede)
    if (t.procurado.size() != t.tamanho || t.substituto.size() != t.tamanho) return false;
  return true;
}
static_assert(TabelaConsistente(), "every rename row keeps the length of the text it replaces");

constexpr std::string_view kMarca = "(Morvo)";
constexpr std::string_view kSantander = "SANTANDER";

char Maiuscula(uint8_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

// Overwrites the first occurrence of `procurado` in `dados` (letters compared without regard to
// case) with `substituto`, of the same length.
void TrocaPrimeira(uint8_t *dados, size_t tam, std::string_view procurado,
                   std::string_view substituto) {
  const size_t n = procurado.size();
  for (size_t i = 0; n > 0 && i + n <= tam; ++i) {
    size_t k = 0;
    while (k < n && Maiuscula(dados[i + k]) == Maiuscula(static_cast<uint8_t>(procurado[k]))) ++k;
    if (k == n) {
      memcpy(dados + i, substituto.data(), n);
      return;
    }
  }
}

// Calls f(data, length) for the data of every receipt-line item: a short 'I' item, or a long
// item whose inner type is 'I'.
template <typename F>
void ParaCadaLinhaCupom(uint8_t *dados, size_t tam, F f) {
  ItemPdvInfo it;
  for (size_t pos = 0; ItemPdvLe(dados, tam, pos, &it); pos += it.tamanho) {
    if (it.tipo == 'I') {
      f(dados + it.conteudo, it.tam_conteudo);
    } else if (it.tipo == ITEMPDV_TIPO_LONGO && it.tam_conteudo > 0 && dados[it.conteudo] == 'I') {
      f(dados + it.conteudo + 1, it.tam_conteudo - 1);
    }
  }
}

}  // namespace

extern "C" {

void TrocaNomeRede(uint8_t *elemento, uint32_t total, int32_t rede) {
  if (elemento == nullptr || total < PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER) return;
  uint8_t *msg = elemento + PDV_TAM_PREFIXO_ELEMENTO;
  const int32_t tam_msg = static_cast<int32_t>(total - PDV_TAM_PREFIXO_ELEMENTO);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(msg);
  if (h->Codigo_trn == 0xFF) return;
  const char classe = h->empresa[0];
  bool tem_classe = false;
  for (const TrocaNome &t : kTabTrocaNomeRede) tem_classe = tem_classe || t.classe == classe;
  if (!tem_classe) return;

  uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = TamanhoDadosPresentes(msg, tam_msg);
  for (const TrocaNome &t : kTabTrocaNomeRede) {
    if (t.classe != classe || t.rede != rede) continue;
    ParaCadaLinhaCupom(dados, tam, [&](uint8_t *linha, size_t n) {
      TrocaPrimeira(linha, n, t.procurado, t.substituto);
    });
  }
  const bool tira_santander = rede == 82 || rede == 181;
  ParaCadaLinhaCupom(dados, tam, [&](uint8_t *linha, size_t n) {
    TrocaPrimeira(linha, n, kMarca, "       ");
    if (tira_santander) TrocaPrimeira(linha, n, kSantander, "         ");
  });
}

void InstalaTrocaNomeRede(void) { ServicosTilbex.TrocaNomeRede = TrocaNomeRede; }

}  // extern "C"
