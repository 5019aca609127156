// bandeira_cartao: card brands, PIN requirement, Redecard vouchers, network codes.
#include "bandeira_cartao.h"

#include <string.h>

#include "bandeira.h"
#include "listas_bins.h"
#include "seleciona_rede.h"
#include "verifica_cartao.h"

namespace {

constexpr const char *kNomesBandeira[BANDEIRA_INDICE_COM_NOME] = {
    "Outros",   "Visa",         "Mastercard", "Diners",   "Amex",
    "Sollo",    "SideCard",     "PrivateLabel", "Redeshop", "Pao_de_Acucar"};

constexpr int32_t kRedeRedecard = 5;
constexpr int32_t kMaiorCodigoRede = 100 + 26 * 36 - 1;  // "ZZ"

// A card shorter than the prefix does not match, since strncmp stops at its terminator.
bool Comeca(const char *cartao, const char *prefixo) {
  return strncmp(cartao, prefixo, strlen(prefixo)) == 0;
}

}  // namespace

extern "C" {

// The first match wins, so the order is part of the result: a card starting with '5' gets 5 only
// after the Mastercard and Diners test has refused it, and the private-label lists see only what
// is left. Their indexes 12, 14 and 15 have no name in NomeIndiceBandeira.
int IndiceBandeira(const char *cartao) {
  if (cartao == nullptr) return 0;
  if (Comeca(cartao, "6001")) return 6;
  if (Comeca(cartao, "6002")) return 7;
  if (Comeca(cartao, "6003")) return 8;
  if (VerificaMastercardDiners(cartao)) return cartao[0] == '5' ? 2 : 3;
  if (VerificaVisa(cartao)) return 1;
  if (VerificaAmex(cartao)) return 4;
  if (cartao[0] == '5') return 5;
  if (BinNaLista(cartao, &ListaBinsLosango)) return 14;
  if (BinNaLista(cartao, &ListaBinsHipercard)) return 12;
  if (BinNaLista(cartao, &ListaBinsSorocred)) return 15;
  return 0;
}

const char *NomeIndiceBandeira(int indice) {
  return indice >= 0 && indice < BANDEIRA_INDICE_COM_NOME ? kNomesBandeira[indice] : nullptr;
}

int CodigoBandeiraCredito(const char *cartao) {
  if (cartao == nullptr) return 0;
  int codigo = ObtemBandeiraPorBin(BANDEIRA_CREDITO, cartao);
  // A negative code means the table gave no answer; 0 is a valid code and does not fall back.
  return codigo >= 0 ? codigo : IndiceBandeira(cartao);
}

int CodigoBandeiraDebito(const char *cartao, int32_t rede) {
  if (cartao == nullptr) return 0;
  int codigo = ObtemBandeiraPorBin(BANDEIRA_DEBITO, cartao);
  if (codigo >= 0) return codigo;
  return BinVoucherRedecard(cartao, rede);
}

int ExigeSenha(const char *codigo_servico, int debito) {
  // Fewer than three characters never ask for the PIN, and the bounded length avoids reading past
  // the third.
  if (codigo_servico == nullptr || strnlen(codigo_servico, 3) < 3) return 0;
  if (debito && (strncmp(codigo_servico, "101", 3) == 0 || strncmp(codigo_servico, "501", 3) == 0))
    return 1;
  // For example "101" ends in '1', so it gives 1 for debit and 0 for credit, while "120" gives 1
  // for both.
  const char terceiro = codigo_servico[2];
  return (terceiro == '0' || terceiro == '5' || terceiro == '6' || terceiro == '7') ? 1 : 0;
}

int BinVoucherRedecard(const char *cartao, int32_t rede) {
  return rede == kRedeRedecard && BinNaLista(cartao, &ListaBinsVoucherRedecard) ? 1 : 0;
}

int FormataCodigoRede(int32_t rede, char saida[2]) {
  if (saida == nullptr || rede < 0 || rede > kMaiorCodigoRede) return 0;
  if (rede < 100) {
    saida[0] = static_cast<char>('0' + rede / 10);
    saida[1] = static_cast<char>('0' + rede % 10);
    return 1;
  }
  // Each letter covers 36 networks, digits before letters: 110 leaves 10 and gives "AA", and 1035
  // gives 935 / 36 = 25 with 35 left, "ZZ".
  const int32_t resto = (rede - 100) % 36;
  saida[0] = static_cast<char>('A' + (rede - 100) / 36);
  saida[1] = static_cast<char>(resto < 10 ? '0' + resto : 'A' + (resto - 10));
  return 1;
}

}  // extern "C"
