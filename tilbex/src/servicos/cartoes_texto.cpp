// cartoes_texto: card numbers masked in a free text field (see cartoes_texto.h).

#include "cartoes_texto.h"

#include "classes_caracteres.h"
#include "mascara.h"
#include "seleciona_rede.h"

namespace {

constexpr int32_t kMenorCartao = 13;
constexpr int32_t kMaiorCartao = 19;
// The account-number rule masks from the 7th digit of a window to at most its 17th, so the
// mask of a window that starts at s never reaches position s + kAlcanceMascara.
constexpr int32_t kAlcanceMascara = kMaiorCartao - 2;

// The windows of 13 to 19 digits at the start of `texto` (`tamanho` bytes) that pass the Luhn
// check: bit n - 13 set for a window of n digits.
uint32_t CartoesNoInicio(const char *texto, int32_t tamanho) {
  const int32_t limite = tamanho < kMaiorCartao ? tamanho : kMaiorCartao;
  const int32_t digitos = static_cast<int32_t>(
      ContaPrefixoConjunto(texto, static_cast<uint32_t>(limite), "0123456789"));
  uint32_t janelas = 0;
  for (int32_t n = kMenorCartao; n <= digitos; ++n)
    if (VerificaLuhn(texto, static_cast<size_t>(n))) janelas |= 1u << (n - kMenorCartao);
  return janelas;
}

}  // namespace

extern "C" {

// A card number may sit inside a longer run of digits (glued to an amount, a date, a code), and
// nothing in the run says where it begins or ends, so the run is not judged as a whole: every
// window of 13 to 19 digits, from every position, is checked, and each one that passes Luhn is
// masked with the account-number rule. The windows are checked on the text as it came (a mask is
// written only once the scan has gone past every byte it covers), so a card is masked at least
// as the audit masks it whatever its neighbours' windows did; and as each mask covers the 7th
// digit of its window, no window that passed is left whole. Long runs of digits that are no
// card (a bar code) come out partly masked: a window of them passes Luhn one time in ten.
void MascaraCartoesTexto(char *texto, int32_t tamanho) {
  if (texto == nullptr) return;
  // Slot s % kAlcanceMascara: the windows found at start s, not masked yet.
  uint32_t achados[kAlcanceMascara] = {};
  for (int32_t i = 0; i < tamanho + kAlcanceMascara; ++i) {
    uint32_t &achado = achados[i % kAlcanceMascara];
    for (int32_t n = kMenorCartao; achado != 0; ++n, achado >>= 1)
      if (achado & 1u) MascaraPan(texto + i - kAlcanceMascara, n);
    achado = i < tamanho ? CartoesNoInicio(texto + i, tamanho - i) : 0;
  }
}

}  // extern "C"
