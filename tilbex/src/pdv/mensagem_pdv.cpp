// The PDV message on the manager's side: header tests, field walker, reply items and the old
// 22-byte header.

#include "mensagem_pdv.h"

#include <string.h>

#include <algorithm>

#include "campos_decimais.h"
#include "memoria.h"
#include "qd_byteorder.h"

namespace {

// Plain ASCII range tests, so the result does not depend on the locale, and accented or other
// bytes above 0x7F fail.
bool LetraOuDigito(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool TodosLetraOuDigito(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!LetraOuDigito(p[i])) return false;
  return true;
}

// Blanks are skipped here before LeDecimalPrefixo reads the digits. With at most 8 bytes the value
// stays within 99,999,999, so the cast to int32_t loses nothing.
int32_t ValorDecimal(const char *p, size_t n) {
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  uint64_t v = 0;
  LeDecimalPrefixo(p + i, static_cast<uint32_t>(n - i), &v);  // n <= 8: never overflows
  return static_cast<int32_t>(v);
}

// The 'H' data bytes an old-layout PDV gets back in its confirmations.
struct Trecho {
  size_t de, n;
};
// Offsets count from 0 within the item's data. The lengths add up to 18, the size of campos_h, so
// a change here must change that array too.
constexpr Trecho kTrechosH[] = {{2, 4}, {6, 6}, {77, 6}, {83, 2}};

// Writes one item whose data is `tam1` bytes of `dados1` followed by `tam2` bytes of `dados2`,
// in the form EscreveItemPdv describes; the bytes written, or 0 (nothing written).
size_t EscreveItemPartes(uint8_t *destino, size_t espaco, uint8_t tipo, const void *dados1,
                         size_t tam1, const void *dados2, size_t tam2) {
  size_t total = ItemPdvTamanho(tipo, tam1 + tam2);
  if (destino == nullptr || total == 0 || total > espaco || (tam1 > 0 && dados1 == nullptr) ||
      (tam2 > 0 && dados2 == nullptr))
    return 0;
  size_t p;
  // The form is deduced from the size ItemPdvTamanho gave, so the size checked against `espaco`
  // and the form written cannot disagree.
  if (total == ITEMPDV_TAM_CURTO + tam1 + tam2) {
    // The length byte counts the type as well as the data: 254 data bytes give 255, the most it
    // can hold.
    destino[0] = static_cast<uint8_t>(tam1 + tam2 + 1);
    destino[1] = tipo;
    p = ITEMPDV_TAM_CURTO;
  } else {
    destino[0] = 1;
    destino[1] = ITEMPDV_TIPO_LONGO;
    // This length covers all that follows the long head, including the real type byte when there
    // is one: 300 data bytes of type 'H' give 301.
    QD_PutUInt16Le(destino + 2, static_cast<uint16_t>(total - ITEMPDV_TAM_LONGO));
    p = ITEMPDV_TAM_LONGO;
    if (tipo != ITEMPDV_TIPO_LONGO) destino[p++] = tipo;
  }
  if (tam1) memcpy(destino + p, dados1, tam1);
  if (tam2) memcpy(destino + p + tam1, dados2, tam2);
  return total;
}

}  // namespace

extern "C" {

int VersaoPdvRecusada(const HeaderPdv *h) {
  return (h != nullptr && PdvVersaoComSinal(h) >= PDV_VERSAO_LIMITE) ? 1 : 0;
}

int TemCampoCartao(const HeaderPdv *h) {
  if (h == nullptr || (h->tipo_msg != 1 && h->tipo_msg != 2)) return 0;
  switch (h->Codigo_trn >> 4) {
    case 0x0: case 0x4: case 0x5: case 0x6: case 0xF: return 0;
    default: return 1;
  }
}

uint16_t CorrigeTamanhoDados(uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 0;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  int32_t presentes = tamanho - static_cast<int32_t>(PDV_TAM_HEADER);
  // The cast cannot truncate: `presentes` is stored only when it is below the 16-bit length
  // already there. With 50 bytes received and 100 declared, 20 is stored.
  if (PdvTamDados(h) > presentes) PdvDefineTamDados(h, static_cast<uint16_t>(presentes));
  return PdvTamDados(h);
}

// Applies the same limit as CorrigeTamanhoDados but leaves the header as it is, so it also serves
// read-only messages.
size_t TamanhoDadosPresentes(const uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return 0;
  size_t presentes = static_cast<size_t>(tamanho) - PDV_TAM_HEADER;
  size_t declarados = PdvTamDados(reinterpret_cast<const HeaderPdv *>(msg));
  return declarados < presentes ? declarados : presentes;
}

int32_t ValorInteiroPdv(const char *texto, size_t tamanho) {
  size_t i = 0;
  while (i < tamanho && (texto[i] == ' ' || texto[i] == '\t')) ++i;
  bool negativo = false;
  if (i < tamanho && (texto[i] == '-' || texto[i] == '+')) negativo = texto[i++] == '-';
  while (i < tamanho && texto[i] == '0') ++i;  // leading zeros add nothing
  uint64_t v = 0;
  // Nine digits reach at most 999,999,999, which fits int32_t with either sign. "-0001234567890"
  // loses its zeros, is cut to 123456789 and returns -123456789.
  LeDecimalPrefixo(texto + i, static_cast<uint32_t>(std::min<size_t>(tamanho - i, 9)), &v);
  const int32_t valor = static_cast<int32_t>(v);
  return negativo ? -valor : valor;
}

int32_t NumeroPdvTerminal(const char terminal[PDV_TAM_TERMINAL]) {
  if (terminal == nullptr) return 0;
  int32_t v = ValorDecimal(terminal, PDV_TAM_TERMINAL);
  // The second try also covers a code whose leading digits are only zeros: "0A000123" gives 0 at
  // first, then 123 from "000123".
  if (v == 0) v = ValorDecimal(terminal + 2, PDV_TAM_TERMINAL - 2);
  return v;
}

// The field points into `dados` and is not copied. Two NULs in a row give an empty field, but a
// NUL ending the data adds none: "A", NUL, NUL, "B" gives "A", "" and "B", with *pos going to 2, 3
// and 4.
int ProximoCampoPdv(const uint8_t *dados, size_t tam, size_t *pos, CampoPdv *campo) {
  if (dados == nullptr || pos == nullptr || *pos >= tam) return 0;
  const uint8_t *inicio = dados + *pos;
  size_t resta = tam - *pos;
  const void *nul = memchr(inicio, 0, resta);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - inicio) : resta;
  if (campo != nullptr) {
    campo->texto = reinterpret_cast<const char *>(inicio);
    campo->tamanho = n;
  }
  *pos += nul ? n + 1 : n;
  return 1;
}

int ObtemCampoPdv(const uint8_t *msg, int32_t tamanho, int n, CampoPdv *campo) {
  if (n < 1) return 0;
  size_t tam = TamanhoDadosPresentes(msg, tamanho);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  size_t pos = 0;
  // Fields are read into a local, so the caller's *campo stays untouched when the data ends before
  // field n.
  CampoPdv c{};
  for (int i = 1; i <= n; ++i)
    if (!ProximoCampoPdv(dados, tam, &pos, &c)) return 0;
  if (campo != nullptr) *campo = c;
  return 1;
}

size_t EscreveItemPdv(uint8_t *destino, size_t espaco, uint8_t tipo, const void *dados,
                      size_t tam) {
  return EscreveItemPartes(destino, espaco, tipo, dados, tam, nullptr, 0);
}

int ProcuraItemPdv(const uint8_t *dados, size_t tam, uint8_t tipo, ItemPdvInfo *info) {
  ItemPdvInfo it;
  // Each step advances by the whole item, head included. The offsets handed back in *info are
  // relative to `dados`.
  for (size_t pos = 0; ItemPdvLe(dados, tam, pos, &it); pos += it.tamanho) {
    if (it.tipo == tipo) {
      if (info != nullptr) *info = it;
      return 1;
    }
  }
  return 0;
}

size_t IncluiItemPdv(uint8_t **buffer, uint32_t *total, size_t capacidade, uint8_t tipo,
                     const void *dados, size_t tam) {
  return IncluiItemPdvPartes(buffer, total, capacidade, tipo, dados, tam, nullptr, 0);
}

// The caller must keep both the returned capacity and the new *buffer, since pointers into the old
// block die when the reply moves. A refusal also returns `capacidade`, so only an unchanged *total
// tells it from an append without a move. `dados1` and `dados2` must lie outside *buffer, because
// the old block is freed before they are read.
size_t IncluiItemPdvPartes(uint8_t **buffer, uint32_t *total, size_t capacidade, uint8_t tipo,
                           const void *dados1, size_t tam1, const void *dados2, size_t tam2) {
  if (buffer == nullptr || *buffer == nullptr || total == nullptr) return capacidade;
  const size_t cabeca = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
  if (*total < cabeca || *total > capacidade) return capacidade;
  size_t tam_item = ItemPdvTamanho(tipo, tam1 + tam2);
  if (tam_item == 0 || (tam1 > 0 && dados1 == nullptr) || (tam2 > 0 && dados2 == nullptr))
    return capacidade;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(*buffer + PDV_TAM_PREFIXO_ELEMENTO);
  // The item is placed at *total while the data length grows from the header's own value, so the
  // two must already agree on entry.
  size_t novo_dados = static_cast<size_t>(PdvTamDados(h)) + tam_item;
  size_t novo_total = *total + tam_item;
  // The data length and the leading word are 16-bit.
  if (novo_dados > 0xFFFFu || novo_total - PDV_TAM_PREFIXO_ELEMENTO > 0xFFFFu) return capacidade;
  if (novo_total > capacidade) {
    // The extra 128 bytes let later small items fit without another move. With capacity 500, total
    // 490 and an item of 20, the new block has 648 bytes.
    size_t nova_cap = capacidade + tam_item + 128;
    uint8_t *novo = static_cast<uint8_t *>(AlocaMemoria(nova_cap));
    if (novo == nullptr) return capacidade;
    memcpy(novo, *buffer, *total);
    LiberaMemoria(*buffer);
    *buffer = novo;
    capacidade = nova_cap;
    // `h` still pointed into the block just freed.
    h = reinterpret_cast<HeaderPdv *>(*buffer + PDV_TAM_PREFIXO_ELEMENTO);
  }
  // The result needs no test: size, pointers and room were all checked above.
  EscreveItemPartes(*buffer + *total, capacidade - *total, tipo, dados1, tam1, dados2, tam2);
  PdvDefineTamDados(h, static_cast<uint16_t>(novo_dados));
  *total = static_cast<uint32_t>(novo_total);
  QD_PutUInt16Le(*buffer, static_cast<uint16_t>(novo_total - PDV_TAM_PREFIXO_ELEMENTO));
  return capacidade;
}

int ConverteRequisicaoFormatoAntigo(uint8_t *msg, int32_t *tamanho, uint16_t *versao_recebida) {
  if (msg == nullptr || tamanho == nullptr) return 0;
  int32_t tam = *tamanho;
  uint16_t versao = tam >= 2 ? QD_LoadUInt16Le(msg) : 0;
  // Stored before any of the layout tests, so the caller gets the version word even when nothing
  // is converted.
  if (versao_recebida != nullptr) *versao_recebida = versao;
  if (tam < static_cast<int32_t>(PDV_TAM_HEADER_ANTIGO)) return 0;
  if (!TodosLetraOuDigito(msg + PDV_POS_TERMINAL, PDV_TAM_TERMINAL)) return 0;
  if (versao == PDV_VERSAO_TILBEX || versao == PDV_VERSAO_3) return 0;
  if (tam >= static_cast<int32_t>(PDV_TAM_HEADER)) {
    // From 30 bytes on the message could have either layout. In the current one these bytes are
    // the merchant; in the old one they are the data length and the first data bytes.
    const uint8_t *emp = msg + PDV_POS_EMPRESA;
    if (TodosLetraOuDigito(emp, PDV_TAM_EMPRESA) || memcmp(emp, "********", 8) == 0) return 0;
  }
  // Must be read before the merchant is written, which covers bytes 20-27. A 50-byte message then
  // moves its 28 data bytes to 30-57 and ends with 58.
  uint16_t tam_dados = QD_LoadUInt16Le(msg + PDV_POS_TAM_DADOS_ANTIGO);
  memmove(msg + PDV_TAM_HEADER, msg + PDV_TAM_HEADER_ANTIGO,
          static_cast<size_t>(tam) - PDV_TAM_HEADER_ANTIGO);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(msg);
  // Being all digits, this merchant makes a second call take the message for the current layout
  // and leave it alone.
  memcpy(h->empresa, "00000000", PDV_TAM_EMPRESA);
  PdvDefineTamDados(h, tam_dados);
  PdvDefineVersao(h, versao == 0x0105u ? 0x0205u : 0x0200u);
  *tamanho = tam + static_cast<int32_t>(PDV_TAM_HEADER - PDV_TAM_HEADER_ANTIGO);
  return 1;
}

void ConverteRespostaFormatoAntigo(uint8_t *resposta, int32_t *tamanho, FormatoAntigoPdv *slot) {
  if (resposta == nullptr || tamanho == nullptr || slot == nullptr ||
      *tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return;
  int32_t tam = *tamanho;
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(resposta);
  const uint8_t *dados = resposta + PDV_TAM_HEADER;
  ItemPdvInfo it;
  // The item is sought before the data moves, while its offsets still hold. A reply without an 'H'
  // item leaves campos_h with what an earlier reply put there.
  if (ProcuraItemPdv(dados, TamanhoDadosPresentes(resposta, tam), 'H', &it)) {
    memset(slot->campos_h, 0, sizeof slot->campos_h);
    size_t destino = 0;
    for (const Trecho &t : kTrechosH) {
      for (size_t i = 0; i < t.n; ++i) {
        if (t.de + i < it.tam_conteudo) slot->campos_h[destino] = dados[it.conteudo + t.de + i];
        // Advances even for bytes the item lacks, so each range keeps its fixed place. An item of
        // 10 data bytes fills campos_h 0-7 and leaves the rest 0.
        ++destino;
      }
    }
  }
  // Saved first because the data moved down to byte 22 can overwrite the current header's length
  // field.
  uint16_t tam_dados = PdvTamDados(h);
  memmove(resposta + PDV_TAM_HEADER_ANTIGO, resposta + PDV_TAM_HEADER,
          static_cast<size_t>(tam) - PDV_TAM_HEADER);
  QD_PutUInt16Le(resposta + PDV_POS_TAM_DADOS_ANTIGO, tam_dados);
  PdvDefineVersao(h, slot->versao_recebida);
  *tamanho = tam - static_cast<int32_t>(PDV_TAM_HEADER - PDV_TAM_HEADER_ANTIGO);
}

}  // extern "C"
