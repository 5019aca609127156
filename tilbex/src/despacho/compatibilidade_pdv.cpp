// The two request checks of the dispatcher: card data against the protection it came with, and
// the MORVO_NDIG switch.

#include "compatibilidade_pdv.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <array>
#include <cstddef>

#include "mensagem_pdv.h"

namespace {

const HeaderPdv *Header(const uint8_t *msg) { return reinterpret_cast<const HeaderPdv *>(msg); }

// Decimal value of a field as atoi reads it (leading blanks, sign, digits), kept small.
int32_t ValorCampo(const CampoPdv &c) { return ValorInteiroPdv(c.texto, c.tamanho); }

bool ComecaCom(const CampoPdv &c, const char *prefixo, bool sem_caixa) {
  const size_t n = strlen(prefixo);
  if (c.tamanho < n) return false;
  return sem_caixa ? strncasecmp(c.texto, prefixo, n) == 0 : memcmp(c.texto, prefixo, n) == 0;
}

bool Igual(const CampoPdv &c, const char *texto) {
  return c.tamanho == strlen(texto) && memcmp(c.texto, texto, c.tamanho) == 0;
}

// Field (counted from 1, after the version-3 leading fields) that holds the card, per
// transaction code of the classes 0x1_ to 0x3_; 0 where the code carries no card to check.
constexpr std::array<uint8_t, 0x40> kCampoCartao = [] {
  std::array<uint8_t, 0x40> t{};
  for (uint8_t c : {0x16, 0x1D, 0x23, 0x29, 0x32, 0x36, 0x37}) t[c] = 1;
  for (uint8_t c : {0x12, 0x15, 0x20, 0x24, 0x26, 0x27, 0x28, 0x30}) t[c] = 2;
  for (uint8_t c : {0x22, 0x2A, 0x38, 0x3F}) t[c] = 3;
  return t;
}();

constexpr size_t kMaximoCartaoAberto = 19;  // longest field that is a card number by length
constexpr int32_t kRedePinPad = 125;

int ClassificaCartao(const CampoPdv &c) {
  if (c.tamanho <= kMaximoCartaoAberto) return CAMPO_CARTAO_ABERTO;
  if (memchr(c.texto, '=', c.tamanho) != nullptr || memchr(c.texto, 0x04, c.tamanho) != nullptr)
    return CAMPO_CARTAO_TRILHA;
  if (ComecaCom(c, PREFIXO_CARTAO_CIFRADO, true)) return CAMPO_CARTAO_CIFRADO;
  return CAMPO_CARTAO_ABERTO;
}

// The PIN-pad requests of network 125 (code 0xF0, sub-functions 42 to 46) carry card data in
// their two fields after the sub-function and a security code in a later "37:" field.
int ClassificaPinPad(const uint8_t *dados, size_t tam, size_t pos) {
  CampoPdv c{};
  if (!ProximoCampoPdv(dados, tam, &pos, &c)) return CAMPO_CARTAO_NADA;
  const int32_t sub = ValorCampo(c);
  if (sub < 42 || sub > 46) return CAMPO_CARTAO_NADA;
  for (int i = 0; i < 2; ++i)
    if (ProximoCampoPdv(dados, tam, &pos, &c) && c.tamanho > 0) return CAMPO_CARTAO_TRILHA;
  while (ProximoCampoPdv(dados, tam, &pos, &c))
    if (ComecaCom(c, "37:", false) || ComecaCom(c, "037:", false)) return CAMPO_CARTAO_ABERTO;
  return CAMPO_CARTAO_NADA;
}

}  // namespace

extern "C" int ClassificaCampoCartao(const uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) return CAMPO_CARTAO_NADA;
  const HeaderPdv *h = Header(msg);
  const uint8_t *dados = msg + PDV_TAM_HEADER;
  const size_t tam = TamanhoDadosPresentes(msg, tamanho);
  size_t pos = 0;
  CampoPdv c{};
  int32_t rede = -1;
  if (PdvVersao(h) == PDV_VERSAO_3) {
    if (ProximoCampoPdv(dados, tam, &pos, &c)) rede = ValorCampo(c);
    ProximoCampoPdv(dados, tam, &pos, &c);
  }
  const uint8_t codigo = h->Codigo_trn;
  if (codigo == 0xF0)
    return rede == kRedePinPad ? ClassificaPinPad(dados, tam, pos) : CAMPO_CARTAO_NADA;
  if (codigo < 0x10 || codigo >= kCampoCartao.size()) return CAMPO_CARTAO_NADA;
  const int k = kCampoCartao[codigo];
  if (k == 0) return CAMPO_CARTAO_NADA;
  for (int i = 1; i <= k; ++i)
    if (!ProximoCampoPdv(dados, tam, &pos, &c)) return CAMPO_CARTAO_NADA;
  return ClassificaCartao(c);
}

extern "C" int VerificaMensagemCompativel(const uint8_t *msg, int32_t tamanho, uint32_t *flags) {
  if (msg == nullptr || flags == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER))
    return 0;
  const HeaderPdv *h = Header(msg);
  const uint32_t esquema = *flags & 0x0Fu;
  if ((*flags & 0x80u) != 0 && esquema >= 2) return 1;
  if (h->tipo_msg != 1) return 1;
  const uint8_t codigo = h->Codigo_trn;
  const uint8_t classe = codigo & 0xF0;
  if (codigo < 0x10 || classe == 0x50 || classe == 0xE0 || codigo == 245 || codigo == 246 ||
      codigo == 253)
    return 1;
  if (codigo == 21 && *flags == 1) {
    const uint8_t *dados = msg + PDV_TAM_HEADER;
    const size_t tam = TamanhoDadosPresentes(msg, tamanho);
    size_t pos = 0;
    CampoPdv c{};
    while (ProximoCampoPdv(dados, tam, &pos, &c))
      if (Igual(c, CAMPO_TPTERM_7)) {
        *flags = COMPAT_FLAGS_ELEVADOS;
        return 1;
      }
  }
  switch (ClassificaCampoCartao(msg, tamanho)) {
    case CAMPO_CARTAO_ABERTO: return esquema != 0 ? 1 : 0;
    case CAMPO_CARTAO_TRILHA: return 0;
    default: return 1;
  }
}

extern "C" int VerificaMorvoNdig(const uint8_t *msg, int32_t tamanho) {
  if (msg == nullptr || tamanho < static_cast<int32_t>(PDV_POS_CODIGO_TRN + 1)) return 1;
  if (msg[PDV_POS_TIPO_MSG] != 1) return 1;
  const uint8_t codigo = msg[PDV_POS_CODIGO_TRN];
  if (codigo != 50 && codigo != 57) return 1;
  const char *valor = getenv(MORVO_NDIG_VARIAVEL);
  return (valor != nullptr && strcasecmp(valor, "OK") == 0) ? 0 : 1;
}
