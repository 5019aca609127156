// mascara: card data masked in the audit copy of a PDV request (see mascara.h). The rules are
// tables by transaction code and service; the track scan that follows them runs on every
// request.

#include "mascara.h"

#include <string.h>

#include <algorithm>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"

namespace {

constexpr int32_t kTamCabecalho = PDV_TAM_HEADER;
// No data field starts before the old header's length; an envelope puts its marker, lead and
// check words there.
constexpr int32_t kInicioSemEstrutura = PDV_TAM_HEADER_ANTIGO;
constexpr int kMaxCampos = 512;
constexpr uint16_t kVersao3 = 0x0300;
constexpr uint16_t kVersaoLimite = 0x0400;

// A data field of the copy: its first byte and its length (without the NUL).
struct Campo {
  char *p;
  int32_t tamanho;
};

// The data fields: NUL-terminated texts from byte 30 on. The last one may end with the data
// instead of a NUL; it is bounded by the data, so masking it never writes outside.
int SeparaCampos(char *msg, int32_t tamanho, Campo *campos) {
  int n = 0;
  int32_t i = kTamCabecalho;
  while (i < tamanho && n < kMaxCampos) {
    int32_t inicio = i;
    while (i < tamanho && msg[i] != '\0') ++i;
    campos[n++] = Campo{msg + inicio, i - inicio};
    ++i;  // past the NUL
  }
  return n;
}

// The leading decimal number of a field (0 when it has none).
int ValorCampo(const Campo &c) {
  int32_t i = 0;
  while (i < c.tamanho && c.p[i] == ' ') ++i;
  while (i < c.tamanho && c.p[i] == '0') ++i;  // leading zeros add nothing
  // Kept small: the digits count up to the first six significant ones.
  uint64_t v = 0;
  LeDecimalPrefixo(c.p + i, static_cast<uint32_t>(std::min(c.tamanho - i, 6)), &v);
  return static_cast<int>(v);
}

// Masking modes of a field.
enum Modo { kConta = 0, kInteiro = 1, kCsegOuMeio = 2, kCseg = 3, kNada = 4 };

// Where the header's card-field offset points (null when it names no field), and whether the
// account-number rule reached a field starting there.
struct Cartao {
  const char *campo;
  bool mascarado;
};

// The account-number rule on `tamanho` bytes from `p`, inside the field that starts at `campo`.
void AplicaConta(char *p, int32_t tamanho, const char *campo, Cartao *cartao) {
  MascaraPan(p, tamanho);
  if (campo == cartao->campo) cartao->mascarado = true;
}

void Aplica(const Campo &c, Modo modo, Cartao *cartao) {
  switch (modo) {
    case kConta: AplicaConta(c.p, c.tamanho, c.p, cartao); break;
    case kInteiro: MascaraCampoInteiro(c.p, c.tamanho); break;
    case kCseg: MascaraCampoCseg(c.p, c.tamanho); break;
    case kCsegOuMeio:
      if (!MascaraCampoCseg(c.p, c.tamanho)) {
        // All but the first and last characters; all but the first below 7 characters.
        int32_t fim = c.tamanho >= 7 ? c.tamanho - 1 : c.tamanho;
        for (int32_t i = 1; i < fim; ++i) c.p[i] = '*';
      }
      break;
    case kNada: break;
  }
}

// Table A: transaction codes (decimal) with the account-number field and the field masked whole
// (0: none).
struct LinhaA {
  uint8_t codigo;
  uint8_t conta;
  uint8_t inteiro;
};
constexpr LinhaA kTabelaA[] = {
    {18, 2, 5}, {21, 2, 0}, {22, 1, 0}, {29, 1, 2}, {32, 2, 3}, {34, 3, 4}, {35, 1, 0},
    {36, 2, 3}, {38, 2, 3}, {39, 2, 3}, {40, 2, 3}, {41, 1, 2}, {42, 3, 4}, {48, 2, 0},
    {50, 1, 0}, {54, 1, 0}, {55, 1, 0}, {56, 3, 10}, {63, 3, 6}, {64, 4, 0}, {65, 4, 0},
    {73, 1, 3}, {74, 2, 0}, {77, 1, 3},
};

// Table B: services 0xF0 and 0xF7 by first data field (-1 any) and service (third data field);
// field numbers count from the fourth data field. `repeticoes` names the field holding the
// count of groups of `grupo` fields (0: no repetition).
struct LinhaB {
  uint8_t codigo;
  int16_t primeiro;
  int16_t servico;
  uint8_t conta;
  uint8_t inteiro;
  uint8_t repeticoes;
  uint8_t grupo;
};
constexpr LinhaB kTabelaB[] = {
    {0xF0, 304, 1, 2, 6, 0, 0}, {0xF0, -1, 1, 3, 4, 0, 0},  {0xF0, -1, 2, 3, 5, 0, 0},
    {0xF0, -1, 4, 2, 5, 0, 0},  {0xF0, 54, 20, 2, 3, 0, 0}, {0xF0, -1, 41, 2, 0, 0, 0},
    {0xF7, -1, 1, 2, 5, 0, 0},  {0xF7, -1, 3, 2, 5, 0, 0},  {0xF7, -1, 4, 2, 0, 0, 0},
    {0xF7, -1, 5, 2, 0, 0, 0},  {0xF7, -1, 7, 2, 0, 2, 8},  {0xF7, -1, 11, 3, 0, 0, 0},
    {0xF7, -1, 14, 2, 0, 0, 0},
};

// Table C: service 0xF2 (third data field 7) by sub-service (fourth data field). Each step
// names the field to mask counted from the field after the previous one (from the fifth data
// field for the first), and its mode.
struct PassoC {
  uint8_t salto;
  uint8_t modo;
};
struct LinhaC {
  uint8_t subservico;
  uint8_t quantidade;
  PassoC passos[4];
};
constexpr LinhaC kTabelaC[] = {
    {10, 1, {{1, 2}}},
    {11, 2, {{3, 0}, {1, 1}}},
    {12, 2, {{1, 0}, {1, 1}}},
    {13, 2, {{1, 0}, {1, 1}}},
    {14, 2, {{3, 0}, {1, 2}}},
    {15, 2, {{3, 0}, {1, 2}}},
    {16, 4, {{3, 0}, {2, 0}, {1, 1}, {2, 2}}},
    {17, 4, {{3, 0}, {2, 0}, {1, 1}, {2, 2}}},
};

// PIN-pad data (0xF0 with first data field 125).
void MascaraDadosPinPad(Campo *campos, int n, Cartao *cartao) {
  for (int i = 3; i < n && i < 5; ++i) Aplica(campos[i], kConta, cartao);
  for (int i = 5; i < n; ++i) {
    Campo &c = campos[i];
    int32_t desde = -1;
    switch (ValorCampo(c)) {
      case 4:
      case 7:
        MascaraCampoInteiro(c.p + (c.tamanho > 2 ? 2 : c.tamanho), c.tamanho > 2 ? c.tamanho - 2 : 0);
        break;
      case 9: desde = 2; break;
      case 37: desde = 3; break;
      case 38:
        MascaraCampoInteiro(c.p + (c.tamanho > 3 ? 3 : c.tamanho), c.tamanho > 3 ? c.tamanho - 3 : 0);
        break;
      default: break;
    }
    if (desde >= 0 && desde < c.tamanho) AplicaConta(c.p + desde, c.tamanho - desde, c.p, cartao);
  }
}

// Table B for the code; fields from the fourth data field on.
void MascaraServicoB(uint8_t codigo, Campo *campos, int n, Cartao *cartao) {
  const LinhaB *linha = nullptr;
  if (n >= 3) {
    const int primeiro = ValorCampo(campos[0]);
    const int servico = ValorCampo(campos[2]);
    for (const LinhaB &l : kTabelaB) {
      if (l.codigo == codigo && (l.primeiro < 0 || l.primeiro == primeiro) &&
          l.servico == servico) {
        linha = &l;
        break;
      }
    }
  }
  const int base = 3;  // index of the fourth data field: field number 1
  if (linha == nullptr) {
    for (int i = base; i < n; ++i) Aplica(campos[i], kCseg, cartao);
    return;
  }
  auto modo = [&](int k) {
    if (k == linha->conta) return kConta;
    if (linha->inteiro != 0 && k == linha->inteiro) return kInteiro;
    return kCseg;
  };
  if (linha->repeticoes == 0) {
    for (int i = base; i < n; ++i) Aplica(campos[i], modo(i - base + 1), cartao);
    return;
  }
  // Repetitions: the fields up to the count, the groups, then the rest.
  const int indiceContagem = base + linha->repeticoes - 1;
  for (int i = base; i < n && i < indiceContagem; ++i) Aplica(campos[i], kCseg, cartao);
  if (indiceContagem >= n) return;
  int grupos = ValorCampo(campos[indiceContagem]);
  int i = indiceContagem + 1;
  for (int g = 0; g < grupos && i < n; ++g) {
    for (int j = 1; j <= linha->grupo && i < n; ++j, ++i) {
      Aplica(campos[i], j == linha->conta ? kConta : kCseg, cartao);
    }
  }
  for (int k = 1; i < n; ++i, ++k) {
    Aplica(campos[i], linha->inteiro != 0 && k == linha->inteiro ? kInteiro : kCseg, cartao);
  }
}

// Table C for 0xF2.
void MascaraServicoC(Campo *campos, int n, Cartao *cartao) {
  if (n < 4 || ValorCampo(campos[2]) != 7) return;
  const int sub = ValorCampo(campos[3]);
  for (const LinhaC &l : kTabelaC) {
    if (l.subservico != sub) continue;
    int proximo = 4;  // the fifth data field
    for (int p = 0; p < l.quantidade; ++p) {
      int alvo = proximo + l.passos[p].salto - 1;
      if (alvo >= n) return;
      Aplica(campos[alvo], static_cast<Modo>(l.passos[p].modo), cartao);
      proximo = alvo + 1;
    }
    return;
  }
}

// Table A; fields count from `base`. False when the code's row names an account-number field
// that the request does not have.
bool MascaraTransacaoA(uint8_t codigo, Campo *campos, int n, int base, Cartao *cartao) {
  const LinhaA *linha = nullptr;
  for (const LinhaA &l : kTabelaA) {
    if (l.codigo == codigo) {
      linha = &l;
      break;
    }
  }
  for (int i = base; i < n; ++i) {
    const int k = i - base + 1;
    Modo m = kCseg;
    if (linha != nullptr && k == linha->conta) m = kConta;
    else if (linha != nullptr && linha->inteiro != 0 && k == linha->inteiro) m = kInteiro;
    Aplica(campos[i], m, cartao);
  }
  return linha == nullptr || base + linha->conta <= n;
}

// Masks the data fields by the rules of the request's type, code and service, and tells whether
// the structure those rules read checked out: a version word below 0x0400, a data length equal
// to what follows the header, the account-number field of a transaction code present, and a
// card-field offset that is 0 or names a field the account-number rule reached. One changed
// byte in the header or at a field separator moves the card out of the field the rules mask;
// such a copy must not be trusted to its fields.
bool MascaraPelaEstrutura(char *msg, int32_t tamanho) {
  const uint8_t *h = reinterpret_cast<const uint8_t *>(msg);
  const uint16_t versao = QD_LoadUInt16Le(h + PDV_POS_VERSAO);
  const uint8_t tipo = h[PDV_POS_TIPO_MSG];
  const uint8_t codigo = h[PDV_POS_CODIGO_TRN];
  const int32_t dados = tamanho - kTamCabecalho;
  const int16_t offset = static_cast<int16_t>(QD_LoadUInt16Le(h + PDV_POS_OFFSET_CARTAO));
  if (versao >= kVersaoLimite || QD_LoadUInt16Le(h + PDV_POS_TAM_DADOS) != dados) return false;
  if (offset < 0 || offset >= dados) return false;
  // Other message types carry no field the rules mask: they must name no card field either.
  if (tipo != 1 && tipo != 2) return offset == 0;

  Cartao cartao{offset != 0 ? msg + kTamCabecalho + offset : nullptr, false};
  Campo campos[kMaxCampos];
  const int n = SeparaCampos(msg, tamanho, campos);
  const bool v3 = versao >= kVersao3;
  bool achou = true;
  if (codigo == 0xF0 && v3 && n > 0 && ValorCampo(campos[0]) == 125) {
    MascaraDadosPinPad(campos, n, &cartao);
  } else if (v3 && (codigo == 0xF7 || codigo == 0xF0)) {
    MascaraServicoB(codigo, campos, n, &cartao);
  } else if (v3 && codigo == 0xF2) {
    MascaraServicoC(campos, n, &cartao);
  } else {
    achou = MascaraTransacaoA(codigo, campos, n, v3 ? 2 : 0, &cartao);
  }
  return achou && (offset == 0 || cartao.mascarado);
}

}  // namespace

extern "C" {

void MascaraPan(char *campo, int32_t tamanho) {
  if (campo == nullptr || tamanho <= 0) return;
  const void *eot = memchr(campo, 0x04, static_cast<size_t>(tamanho));
  int32_t fim = eot != nullptr ? static_cast<int32_t>(static_cast<const char *>(eot) - campo)
                               : tamanho;
  int32_t l = fim > 13 ? fim - 2 : fim;
  for (int32_t i = 6; i < l; ++i) campo[i] = '*';
  if (eot != nullptr) MascaraPan(campo + fim + 1, tamanho - fim - 1);
}

void MascaraCampoInteiro(char *campo, int32_t tamanho) {
  if (campo == nullptr || tamanho <= 0) return;
  memset(campo, '*', static_cast<size_t>(tamanho));
}

int MascaraCampoCseg(char *campo, int32_t tamanho) {
  if (campo == nullptr || tamanho < 6) return 0;
  static const char kPrefixo[] = "CSEG:";
  for (int i = 0; i < 5; ++i) {
    char c = campo[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kPrefixo[i]) return 0;
  }
  memset(campo + 5, '*', static_cast<size_t>(tamanho - 5));
  return 1;
}

void MascaraDadosCartao(void *requisicao, int32_t tamanho) {
  if (requisicao == nullptr || tamanho <= kTamCabecalho) return;
  char *msg = static_cast<char *>(requisicao);
  // A card field found out of place shows only after the rules ran; what they masked stays
  // masked under the rule without fields.
  if (!MascaraPelaEstrutura(msg, tamanho)) {
    MascaraMensagemSemEstrutura(msg, tamanho);
    return;
  }
  // The one track scan of the manager, over the data fields.
  MascaraTrilhasTexto(msg + kTamCabecalho, tamanho - kTamCabecalho, 0);
}

void MascaraMensagemSemEstrutura(char *copia, int32_t tamanho) {
  if (copia == nullptr || tamanho <= kInicioSemEstrutura) return;
  char *resto = copia + kInicioSemEstrutura;
  const int32_t n = tamanho - kInicioSemEstrutura;
  // The track scan first: it also hides part of a track-1 name, which has no digits.
  MascaraTrilhasTexto(resto, n, 0);
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(resto[i]);
    if ((c >= '0' && c <= '9') || c < 32 || c > 126) resto[i] = '*';
  }
}

void MascaraTrilhasTexto(char *texto, int32_t tamanho, int flag) {
  if (flag != 0 || texto == nullptr || tamanho < 25) return;
  auto digito = [](char c) { return c >= '0' && c <= '9'; };
  const int32_t ultimo = tamanho - 15;

  // Track 2: account number, '=', expiry and service code, discretionary data.
  for (int32_t i = 10; i <= ultimo; ++i) {
    if (texto[i] != '=') continue;
    if (!SoDigitos(texto + i - 6, 6)) continue;
    memset(texto + i - 10, '*', 6);
    memset(texto + i + 8, '*', 6);
    break;
  }

  // Track 1: account number, '^', name, '^', expiry, service code, discretionary data.
  for (int32_t i = 10; i <= ultimo; ++i) {
    if (texto[i] != '^') continue;
    bool seis = true;
    for (int32_t j = i - 6; j < i; ++j) seis = seis && (digito(texto[j]) || texto[j] == ' ');
    if (!seis) continue;
    memset(texto + i - 10, '*', 6);
    const void *seg = memchr(texto + i + 1, '^', static_cast<size_t>(tamanho - i - 1));
    if (seg != nullptr) {
      int32_t j = static_cast<int32_t>(static_cast<const char *>(seg) - texto);
      int32_t k = j - i - 1;
      int32_t de = j - 3 * (k / 4);
      for (int32_t p = de; p < de + k / 2 && p < tamanho; ++p) texto[p] = 'n';
      for (int32_t p = j + 8; p < j + 14 && p < tamanho; ++p) texto[p] = '@';
    }
    break;
  }
}

}  // extern "C"
