/*
 * Turns a scanned bar code into its typed line, checks typed lines, cuts out their amount and lays
 * out the bill record. The first digit picks the layout: '8' means four blocks of 11 digits, each
 * with its own check digit; anything else is the bank layout with three checked fields. Conversion
 * and checking share the same block digit helpers, so both follow one modulus rule.
 */
#include "boleto_redecard.h"

#include <string.h>

#include "auxtexto.h"
#include "classes_caracteres.h"
#include "digitos_redecard.h"

namespace redecard {

namespace {

// Position 2 of a utility code or line names the modulus of its block digits.
bool BlocosModulo11(const char *texto) { return texto[2] == '8' || texto[2] == '9'; }

char DigitoBloco(const char *digitos, size_t n, bool modulo11) {
  return modulo11 ? DigitoModulo11(digitos, n) : DigitoModulo10(n, digitos);
}

// The given check digit is compared by its low four bits, as the digits are counted.
bool DigitoConfere(char dado, char calculado) {
  // A digit's low four bits are its value: '7' is 0x37 and gives 7, which is compared with the
  // calculated character less '0'.
  return (static_cast<unsigned char>(dado) & 0x0F) == static_cast<unsigned char>(calculado - '0');
}

}  // namespace

int ConsisteCodigoBarras(char *texto) {
  if (texto == nullptr || strnlen(texto, REDECARD_TAM_CODIGO_BARRAS + 1) != REDECARD_TAM_CODIGO_BARRAS)
    return 0;
  if (!VerificaCodigoBarras(texto)) return 0;
  char linha[REDECARD_TAM_LINHA_CONCESSIONARIA + 1];
  size_t n = 0;
  if (texto[0] == '8') {
    const bool modulo11 = BlocosModulo11(texto);
    // Each block of 11 grows to 12 with its digit, so 44 digits become 48.
    for (size_t bloco = 0; bloco < 4; ++bloco) {
      memcpy(linha + n, texto + 11 * bloco, 11);
      linha[n + 11] = DigitoBloco(texto + 11 * bloco, 11, modulo11);
      n += 12;
    }
  } else {
    // The bank line reorders the code: positions 0-3 and 19-43 fill the three checked fields, then
    // come the general digit (position 4) and the 14 digits from position 5.
    memcpy(linha, texto, 4);
    memcpy(linha + 4, texto + 19, 5);
    linha[9] = DigitoModulo10(9, linha);
    memcpy(linha + 10, texto + 24, 10);
    linha[20] = DigitoModulo10(10, linha + 10);
    memcpy(linha + 21, texto + 34, 10);
    linha[31] = DigitoModulo10(10, linha + 21);
    linha[32] = texto[4];
    memcpy(linha + 33, texto + 5, 14);
    n = REDECARD_TAM_LINHA_BANCO;
  }
  linha[n] = '\0';
  // The line is built apart and copied back last, because the steps above still read the original
  // digits.
  memcpy(texto, linha, n + 1);
  return 1;
}

int ConsisteLinhaDigitavel(const char *linha) {
  if (linha == nullptr) return 0;
  // Counting stops at 49, which stands for "too long" and fails both length tests below.
  const size_t n = strnlen(linha, REDECARD_TAM_LINHA_CONCESSIONARIA + 1);
  if (!SoDigitos(linha, static_cast<uint32_t>(n))) return 0;
  if (linha[0] == '8') {
    if (n != REDECARD_TAM_LINHA_CONCESSIONARIA) return 0;
    const bool modulo11 = BlocosModulo11(linha);
    for (size_t bloco = 0; bloco < 4; ++bloco) {
      const char *b = linha + 12 * bloco;
      if (!DigitoConfere(b[11], DigitoBloco(b, 11, modulo11))) return 0;
    }
    return 1;
  }
  if (n != REDECARD_TAM_LINHA_BANCO) return 0;
  return DigitoConfere(linha[9], DigitoModulo10(9, linha)) &&
                 DigitoConfere(linha[20], DigitoModulo10(10, linha + 10)) &&
                 DigitoConfere(linha[31], DigitoModulo10(10, linha + 21))
             ? 1
             : 0;
}

int ValorCodigoBarras(const char *linha, char *saida) {
  if (saida == nullptr) return 0;
  saida[0] = '\0';
  if (linha == nullptr) return 0;
  const size_t n = strnlen(linha, REDECARD_TAM_LINHA_CONCESSIONARIA + 1);
  char digitos[12];
  uint32_t quantidade;
  if (linha[0] == '8' && n == REDECARD_TAM_LINHA_CONCESSIONARIA) {
    // Position 11 is the first block's check digit, so the amount is taken in two pieces around
    // it.
    memcpy(digitos, linha + 4, 7);
    memcpy(digitos + 7, linha + 12, 4);
    quantidade = 11;
  } else if (linha[0] != '8' && n == REDECARD_TAM_LINHA_BANCO) {
    memcpy(digitos, linha + 37, 10);
    quantidade = 10;
  } else {
    return 0;
  }
  // digitos has no terminator; quantidade carries the length in and the shortened length out.
  RemoveZerosEsquerda(digitos, saida, &quantidade);
  saida[quantidade] = '\0';
  return 1;
}

void MontaRegistro0132(char *saida, const char *digitos, size_t quantidade,
                       const char flagsPagamento[3]) {
  if (saida == nullptr) return;
  memset(saida, '0', REDECARD_TAM_REGISTRO_0132);
  saida[REDECARD_TAM_REGISTRO_0132] = '\0';
  memcpy(saida, "0132", 4);
  if (digitos != nullptr) {
    // The count shrinks to the text's real length, since a terminator may come before it.
    quantidade = strnlen(digitos, quantidade);
    if (quantidade > 12) {
      digitos += quantidade - 12;
      quantidade = 12;
    }
    // Five digits, for example, start at position 11 and end at 15; positions 4 to 10 keep their
    // '0'.
    memcpy(saida + 16 - quantidade, digitos, quantidade);
  }
  const char f1 = flagsPagamento != nullptr ? flagsPagamento[0] : '0';
  const char f2 = flagsPagamento != nullptr ? flagsPagamento[1] : '0';
  const char f3 = flagsPagamento != nullptr ? flagsPagamento[2] : '0';
  saida[16] = f1 == '1' ? '1' : '2';
  saida[17] = '2';
  saida[18] = f3 == '1' ? '1' : '2';
  saida[19] = f2 == '1' ? '1' : '2';
  memset(saida + 20, ' ', 40);
  saida[60] = '2';
  saida[61] = '2';
}

}  // namespace redecard
