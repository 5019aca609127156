// auxtexto: text, number, date and file helpers of the framework.
#include "auxtexto.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <array>

#include "campos_decimais.h"
#include "chavemestra.h"
#include "classes_caracteres.h"
#include "qd_fileutil.h"
#include "qd_mem.h"
#include "qd_path.h"
#include "qd_relogio.h"
#include "qd_string.h"

namespace {

// Accented Latin-1 letters to their bare letter, printable ASCII to itself, the rest to a blank.
constexpr std::array<char, 256> MontaTabelaAcentos() {
  std::array<char, 256> t{};
  // This base fill must come first, because the ranges below overwrite part of it. A high byte
  // outside the ranges, such as 0xC5, keeps the blank, while 0xE3 ends up as 'a'.
  for (int i = 0; i < 256; ++i) t[i] = (i >= 0x20 && i <= 0x7E) ? static_cast<char>(i) : ' ';
  const auto faixa = [&t](int de, int ate, char letra) {
    for (int i = de; i <= ate; ++i) t[i] = letra;
  };
  faixa(0xC0, 0xC4, 'A');
  faixa(0xC7, 0xC7, 'C');
  faixa(0xC8, 0xCB, 'E');
  faixa(0xCC, 0xCF, 'I');
  faixa(0xD1, 0xD1, 'N');
  faixa(0xD2, 0xD6, 'O');
  faixa(0xD9, 0xDC, 'U');
  faixa(0xE0, 0xE4, 'a');
  faixa(0xE7, 0xE7, 'c');
  faixa(0xE8, 0xEB, 'e');
  faixa(0xEC, 0xEF, 'i');
  faixa(0xF1, 0xF1, 'n');
  faixa(0xF2, 0xF6, 'o');
  faixa(0xF9, 0xFC, 'u');
  return t;
}
// Computed at compile time, so it is ready before any start-up code runs. The index must be an
// unsigned byte.
constexpr std::array<char, 256> kAcentos = MontaTabelaAcentos();

constexpr char kHex[] = "0123456789ABCDEF";

// Takes both letter cases. The -1 is outside the digit range 0 to 15, so callers test for a
// negative result before they shift the digit in.
int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}


// Reads 8 hex digits; false when one is not hexadecimal.
bool Hex8(const char* p, uint32_t* valor) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = ValorHex(p[i]);
    if (d < 0) return false;
    // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *valor = v;
  return true;
}

// Right-aligns the text in min(width, 30) characters with '0's; 0 and empty when too long.
uint32_t ZerosAEsquerda(const char* texto, size_t tamanho, uint32_t largura, char* saida) {
  // The output needs w + 1 bytes, at most 31. "42" with width 5 gives "00042"; a text longer than
  // w is refused instead of cut, since losing digits would change the number.
  const uint32_t w = std::min<uint32_t>(largura, 30);
  if (tamanho > w) {
    saida[0] = '\0';
    return 0;
  }
  memset(saida, '0', w - tamanho);
  memcpy(saida + (w - tamanho), texto, tamanho);
  saida[w] = '\0';
  return w;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DiasDeData(int64_t ano, int64_t mes, int64_t dia) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the counted year.
  ano -= mes <= 2;
  // An era is 400 years. The 399 makes the division round down for negative years too, so yoe
  // stays within 0 to 399.
  const int64_t era = (ano >= 0 ? ano : ano - 399) / 400;
  const int64_t yoe = ano - era * 400;
  // Day of a year that begins on 1 March, counted from 0. The 153 / 5 term reproduces the 31 and
  // 30 day months: 1 April has month index 1, (153 + 2) / 5 = 31, so it is day 31.
  const int64_t doy = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make 400 years, and 719468 moves day 0 from 1 March of year 0 to 1970-01-01. For
  // that date era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Undoes DiasDeData step by step: era, day of era, year of era, day of the March-based year, then
// month and day. Both must keep the same constants, or a date would not survive the round trip.
void DataDeDias(int64_t z, int* ano, int* mes, int* dia) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365; otherwise the last days of an era would
  // fall into a year too many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0: 0 to 9 are March to December, 10 and 11 are January and February,
  // for which the year is raised by one again below.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *ano = static_cast<int>(yoe + era * 400 + (m <= 2));
  *mes = static_cast<int>(m);
  *dia = static_cast<int>(d);
}

bool Hoje(struct tm* t) { return QD_RelogioLocal(t) != nullptr; }

int64_t DiasHoje() {
  struct tm t;
  if (!Hoje(&t)) return 0;
  // struct tm counts years from 1900 and months from 0.
  return DiasDeData(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Reads a fixed-width number. Good values are not negative, so -1 marks a refused text, and the
// range tests in SomaDiasDataCompleta catch it.
int LeNumero(const char* p, int n) {
  uint64_t v = 0;
  return LeDecimalFixo(p, static_cast<uint32_t>(n), &v) ? static_cast<int>(v) : -1;
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------------

extern "C" uint32_t CopiaAteSeparador(const char* texto, char* saida, uint32_t tamSaida,
                                      const char* separador) {
  if (texto == nullptr) texto = "";
  // strstr finds an empty separator at the very start, which would give an empty field, so an
  // empty one counts as no separator.
  const char* achado =
      (separador != nullptr && separador[0] != '\0') ? strstr(texto, separador) : nullptr;
  const size_t tamanho = achado != nullptr ? static_cast<size_t>(achado - texto) : strlen(texto);
  if (saida != nullptr && tamSaida > 0) {
    const size_t n = std::min<size_t>(tamanho, tamSaida - 1);
    memcpy(saida, texto, n);
    saida[n] = '\0';
  }
  // The count is what was consumed from texto, separator included, even when the copy was cut, so
  // a caller can step through a list with it: "ab;cd" with ";" returns 3, and the remaining "cd"
  // returns 2.
  return static_cast<uint32_t>(achado != nullptr ? tamanho + strlen(separador) : tamanho);
}

extern "C" char* TrimBrancos(char* texto) {
  if (texto != nullptr) QD_StrTrim(texto, " ", " ");
  return texto;
}

extern "C" char* TrimDireita(char* texto) {
  if (texto == nullptr) return texto;
  size_t n = strlen(texto);
  while (n > 0 && texto[n - 1] == ' ') --n;
  texto[n] = '\0';
  return texto;
}

extern "C" char* RemoveAcentos(char* texto) {
  if (texto == nullptr) return texto;
  // Without the cast an accented letter would be a negative index where char is signed. Each byte
  // is replaced by one byte, so the length stays the same.
  for (char* p = texto; *p != '\0'; ++p) *p = kAcentos[static_cast<uint8_t>(*p)];
  return texto;
}

// Stops at the first byte outside 32 to 127, the NUL included, or after maximo characters. saida
// needs maximo + 1 bytes and always ends up terminated.
extern "C" void CopiaImprimiveis(const char* texto, char* saida, uint32_t maximo) {
  if (saida == nullptr) return;
  uint32_t n = 0;
  if (texto != nullptr) {
    for (; n < maximo; ++n) {
      const auto c = static_cast<uint8_t>(texto[n]);
      if (c < 32 || c > 127) break;
      saida[n] = static_cast<char>(c);
    }
  }
  saida[n] = '\0';
}

// A quantidade of 0 gives 1. A text shorter than quantidade gives 0 at its NUL, unless the NUL is
// the character looked for.
extern "C" int TodosIguais(const char* texto, uint32_t quantidade, char caractere) {
  if (texto == nullptr) return 0;
  for (uint32_t i = 0; i < quantidade; ++i)
    if (texto[i] != caractere) return 0;
  return 1;
}

// Works on raw bytes with explicit lengths, so both areas may contain NULs.
extern "C" void* BuscaMemoria(const void* area, const void* padrao, uint32_t tamArea,
                              uint32_t tamPadrao) {
  if (area == nullptr || padrao == nullptr || tamPadrao > tamArea) return nullptr;
  return memmem(area, tamArea, padrao, tamPadrao);
}

// Fills the mask in place: the characters ". / - :" and the blank stay, and any other position
// takes the next data character. "##/##/####" with "01022024" becomes "01/02/2024". When the data
// runs out the rest of the mask stays as it was; surplus data is dropped.
extern "C" uint32_t FormataComMascara(char* mascara, const char* dados) {
  if (mascara == nullptr) return 0;
  const size_t tamanho = strlen(mascara);
  if (dados == nullptr) return static_cast<uint32_t>(tamanho);
  for (size_t i = 0; i < tamanho && *dados != '\0'; ++i) {
    if (strchr("./-: ", mascara[i]) == nullptr) mascara[i] = *dados++;
  }
  return static_cast<uint32_t>(tamanho);
}

// Works in place, so texto needs room for largura + 1 bytes. A text longer than largura is left
// unchanged and gives 0.
extern "C" uint32_t AlinhaTexto(char* texto, uint32_t largura, char preenche, int32_t lado) {
  if (texto == nullptr || largura > 257) return 0;
  const size_t tamanho = strlen(texto);
  if (tamanho > largura) return 0;
  // A NUL would end the text early, so it becomes a blank, as does any byte from 0x80 up.
  const char c = static_cast<signed char>(preenche) <= 0 ? ' ' : preenche;
  if (lado == 1) {
    // The text has to move before the fill, which would otherwise overwrite it; source and target
    // may overlap, hence memmove.
    memmove(texto + (largura - tamanho), texto, tamanho);
    memset(texto, c, largura - tamanho);
  } else {
    memset(texto + tamanho, c, largura - tamanho);
  }
  texto[largura] = '\0';
  return largura;
}

extern "C" void CentralizaTextoCampo(char* saida, const char* texto, uint32_t largura) {
  if (saida == nullptr) return;
  if (texto == nullptr) texto = "";
  // Trimming happens on a copy, which keeps texto unchanged and must exist before saida is
  // blanked, in case both are the same buffer.
  char* copia = QD_StrDup(texto);
  if (copia == nullptr) {
    QD_StrCopy(saida, static_cast<size_t>(largura) + 1, texto);  // no working memory
    return;
  }
  TrimBrancos(copia);
  const size_t tamanho = std::min<size_t>(strlen(copia), largura);
  memset(saida, ' ', largura);
  // An odd remainder goes to the right: "ab" in a width of 7 gets 2 blanks before and 3 after.
  memcpy(saida + (largura - tamanho) / 2, copia, tamanho);
  saida[largura] = '\0';
  QD_MemFree(copia);
}

// ---- Numbers and codes ----------------------------------------------------------------------

extern "C" int32_t ConverteCampoInteiro(const char* campo, uint32_t tamanho) {
  if (campo == nullptr) return 0;
  // The limit of 10 covers leading blanks and the sign as well as the digits.
  const uint32_t n = std::min<uint32_t>(tamanho, 10);
  uint32_t i = 0;
  while (i < n && (campo[i] == ' ' || campo[i] == '\t')) ++i;
  bool negativo = false;
  if (i < n && (campo[i] == '-' || campo[i] == '+')) negativo = campo[i++] == '-';
  uint64_t digitos = 0;
  LeDecimalPrefixo(campo + i, n - i, &digitos);  // at most 10 digits: never overflows
  int64_t v = static_cast<int64_t>(digitos);
  if (negativo) v = -v;
  // Ten digits can exceed 32 bits: "9999999999" gives INT32_MAX instead of a wrapped value.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// quantidade is both input and output: "00120" with 5 leaves "120" and 3, and all zeros leave 0.
// No terminator is written, so the count is the only length. memmove lets saida be digitos itself.
extern "C" void RemoveZerosEsquerda(const char* digitos, char* saida, uint32_t* quantidade) {
  if (quantidade == nullptr) return;
  if (digitos == nullptr || saida == nullptr) {
    *quantidade = 0;
    return;
  }
  uint32_t i = 0;
  while (i < *quantidade && digitos[i] == '0') ++i;
  memmove(saida, digitos + i, *quantidade - i);
  *quantidade -= i;
}

extern "C" uint32_t NumeroComZeros(int32_t valor, uint32_t largura, char* saida) {
  if (saida == nullptr) return 0;
  char texto[16];
  const size_t n = QD_Snprintf(texto, sizeof texto, "%d", valor);
  // A number wider than largura comes back as 0 with an empty text: 12345 in width 4 is not cut.
  return ZerosAEsquerda(texto, n, largura, saida);
}

// Only the outer blanks are dropped before the padding. An empty, blank or null text therefore
// becomes all zeros, "0000" for a width of 4.
extern "C" uint32_t CompletaZerosTexto(const char* texto, uint32_t largura, char* saida) {
  if (saida == nullptr) return 0;
  if (texto == nullptr) texto = "";
  size_t inicio = 0, fim = strlen(texto);
  while (inicio < fim && texto[inicio] == ' ') ++inicio;
  while (fim > inicio && texto[fim - 1] == ' ') --fim;
  return ZerosAEsquerda(texto + inicio, fim - inicio, largura, saida);
}

extern "C" int64_t ArredondaDoisDigitos(const char* digitos) {
  if (digitos == nullptr) return 0;
  const int64_t v = QD_StrAtoll(digitos);
  return v / 100 + (v % 100 > 50 ? 1 : 0);
}

// Writes exactly two characters and no terminator: 9 gives "M9", 10 gives "MA", 35 gives "MZ".
// Outside 1 to 35 it writes "99" and returns 0.
extern "C" int MontaCodigoM(int32_t valor, char* saida) {
  if (saida == nullptr) return 0;
  if (valor >= 1 && valor <= 9) {
    saida[0] = 'M';
    saida[1] = static_cast<char>('0' + valor);
    return 1;
  }
  if (valor >= 10 && valor <= 35) {
    saida[0] = 'M';
    saida[1] = static_cast<char>('A' + valor - 10);
    return 1;
  }
  saida[0] = saida[1] = '9';
  return 0;
}

extern "C" QD_STATUS HexTextoParaBytes(const char* hex, uint16_t quantidade, uint8_t* saida) {
  if (hex == nullptr || saida == nullptr) return QD_EINVAL;
  // An odd count takes one more byte, 3 for 5 digits, so saida must have the rounded-up size.
  return QD_HexDecodePad(saida, (quantidade + 1u) / 2u, hex, quantidade, QD_HEX_ALIGN_RIGHT, 0xF);
}

// Writes 2 * quantidade characters and no terminator; the caller adds one if it needs a string.
extern "C" void BytesParaHexTexto(const uint8_t* bytes, uint32_t quantidade, char* saida) {
  if (bytes == nullptr || saida == nullptr) return;
  for (uint32_t i = 0; i < quantidade; ++i) {
    saida[2 * i] = kHex[bytes[i] >> 4];
    saida[2 * i + 1] = kHex[bytes[i] & 15];
  }
}

extern "C" uint32_t HexTextoParaInteiro(const char* hex, int32_t tamanho) {
  if (hex == nullptr) return 0;
  // A tamanho of 0 or less means up to the NUL; otherwise the text may lack a terminator.
  size_t n = tamanho <= 0 ? strlen(hex) : QD_StrNLen(hex, static_cast<size_t>(tamanho));
  n = std::min<size_t>(n, 8);
  if (n == 0) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = ValorHex(hex[i]);
    // One invalid digit makes the whole result 0, which callers cannot tell from a real zero. "1F"
    // gives 31.
    if (d < 0) return 0;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

extern "C" uint32_t AsciiParaBcd(const char* digitos, uint32_t quantidade, uint8_t* saida) {
  if (digitos == nullptr || saida == nullptr) return 0;
  for (uint32_t i = 0; i < quantidade; i += 2) {
    const uint8_t alto = static_cast<uint8_t>((digitos[i] - '0') & 0x0F);
    const uint8_t baixo =
        i + 1 < quantidade ? static_cast<uint8_t>((digitos[i + 1] - '0') & 0x0F) : 0x0F;
    saida[i / 2] = static_cast<uint8_t>(alto << 4 | baixo);
  }
  return (quantidade + 1) / 2;
}

extern "C" uint32_t BcdParaAscii(const uint8_t* bcd, uint32_t quantidade, char* saida) {
  if (saida == nullptr) return 0;
  uint32_t n = 0;
  if (bcd != nullptr) {
    for (uint32_t i = 0; i < quantidade; ++i) {
      saida[n++] = kHex[bcd[i] >> 4];
      const uint8_t baixo = bcd[i] & 0x0F;
      // Only a low F in the last byte is filler and ends the text. An F anywhere else is written
      // as the letter, so saida needs up to 2 * quantidade + 1 bytes.
      if (i + 1 == quantidade && baixo == 0x0F) break;
      saida[n++] = kHex[baixo];
    }
  }
  saida[n] = '\0';
  return n;
}

extern "C" uint32_t ExtraiByteHex18(const char* registro) {
  uint32_t v;
  // The digits are at positions 18 to 25, so registro must have 26 readable characters. 39 is the
  // default for a missing or non-hexadecimal field, and can also be a real value.
  if (registro == nullptr || !Hex8(registro + 18, &v)) return 39;
  // Takes bits 9 to 16, counted from the lowest as 0: "0000FE00" gives 127.
  return (v >> 9) & 0xFF;
}

extern "C" uint32_t Extrai7BitsHex18(const char* registro) {
  uint32_t v;
  if (registro == nullptr || !Hex8(registro + 18, &v)) return 16;
  // Takes bits 19 to 25 of the same field that ExtraiByteHex18 reads: "00F80000" gives 31.
  return (v >> 19) & 0x7F;
}

namespace {

// "a.b.c.d/RQ...": some "/R" with at least three dots before it and exactly one 'Q' or 'q'
// right after it.
bool EnderecoRemotoQ(const char* endereco) {
  if (endereco == nullptr) return false;
  int pontos = 0;
  for (const char* p = endereco; *p != '\0'; ++p) {
    if (*p == '.') ++pontos;
    if (p[0] == '/' && p[1] == 'R' && pontos >= 3) {
      const auto q = [](char c) { return c == 'Q' || c == 'q'; };
      if (q(p[2]) && !q(p[3])) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int DecifraBlocoOuClaro(const uint8_t* registroChave, const uint8_t bloco[8],
                                   uint8_t saida[8], const char* endereco) {
  const int r = TraduzBlocoSenha(registroChave, bloco, saida);
  if (r != 0 && bloco != nullptr && saida != nullptr && EnderecoRemotoQ(endereco)) {
    memmove(saida, bloco, 8);
    return 0;
  }
  return r;
}

// Weights 2 and 1 alternate from the right, and the two digits of a product are added: 8 * 2 = 16
// counts 7. The position in pulo, where the check digit stands, is skipped without using up a
// weight.
extern "C" uint32_t SomaPesosModulo10(const char* digitos, size_t quantidade, size_t pulo) {
  if (digitos == nullptr) return 0;
  uint32_t soma = 0, peso = 2;
  for (size_t i = quantidade; i-- > 0;) {
    if (i == pulo) continue;
    const uint32_t p = (static_cast<unsigned char>(digitos[i]) & 0x0Fu) * peso;
    soma += p / 10 + p % 10;
    peso = peso == 2 ? 1 : 2;
  }
  return soma;
}

extern "C" uint32_t SomaPesosModulo11(const char* digitos, size_t quantidade, size_t pulo) {
  if (digitos == nullptr) return 0;
  uint32_t soma = 0, peso = 2;
  for (size_t i = quantidade; i-- > 0;) {
    if (i == pulo) continue;
    soma += (static_cast<unsigned char>(digitos[i]) & 0x0Fu) * peso;
    // Weights run from 2 to 9 from the right and start again at 2, again without counting the
    // skipped position.
    peso = peso == 9 ? 2 : peso + 1;
  }
  return soma;
}

extern "C" int VerificaCodigoBarras(const char* codigo) {
  if (codigo == nullptr) return 0;
  const size_t n = strlen(codigo);
  if (n == 0 || n > 44) return 0;
  if (!SoDigitos(codigo, static_cast<uint32_t>(n))) return 0;
  // The check digit is the fourth character in codes beginning with 8 and the fifth in the others.
  // It is left out of the sum and compared at the end.
  const size_t pos = codigo[0] == '8' ? 3 : 4;
  if (n <= pos) return 0;
  int esperado;
  if (codigo[0] == '8' && codigo[2] != '8' && codigo[2] != '9') {
    // A sum of 37 asks for 3. The outer remainder turns the 10 that a sum of 40 would give into 0.
    esperado = static_cast<int>((10 - SomaPesosModulo10(codigo, n, pos) % 10) % 10);
  } else if (codigo[0] == '8') {
    const int resto = static_cast<int>(SomaPesosModulo11(codigo, n, pos) % 11);
    // 11 minus a remainder of 0 or 1 would need two digits, so both give 0; a remainder of 10
    // gives 1, and 4 gives 7.
    esperado = resto <= 1 ? 0 : (resto == 10 ? 1 : 11 - resto);
  } else {
    const int dv = 11 - static_cast<int>(SomaPesosModulo11(codigo, n, pos) % 11);
    // Here the results 10 and 11, from remainders 1 and 0, become 1, unlike the codes beginning
    // with 8, where they become 0.
    esperado = (dv == 0 || dv == 10 || dv == 11) ? 1 : dv;
  }
  return codigo[pos] - '0' == esperado ? 1 : 0;
}

// ---- Dates ------------------------------------------------------------------------------------

extern "C" void SomaDiasHoje(int32_t dias, char* saida) {
  if (saida == nullptr) return;
  int a, m, d;
  DataDeDias(DiasHoje() + dias, &a, &m, &d);
  QD_Snprintf(saida, 7, "%02d%02d%02d", d % 100, m % 100, a % 100);
}

extern "C" void CompletaAnoMMDD(const char* mmdd, char* saida) {
  if (saida == nullptr) return;
  // The zeros fill up a short input: "12" is taken as "1200".
  char dado[5] = "0000";
  if (mmdd != nullptr) memcpy(dado, mmdd, QD_StrNLen(mmdd, 4));
  struct tm t;
  if (!Hoje(&t)) {
    QD_StrCopy(saida, 9, "00000000");
    return;
  }
  char hoje[8];
  QD_Snprintf(hoje, sizeof hoje, "%02d%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100);
  // Both texts are four digits in month-day order, so comparing them as text compares the dates. A
  // day already past belongs to next year: on 15 December "0110" gets the next year, while "1231"
  // and today's own date keep this one.
  const unsigned ano = static_cast<unsigned>(t.tm_year + 1900) + (strcmp(hoje, dado) > 0 ? 1 : 0);
  QD_Snprintf(saida, 9, "%04u%s", ano % 10000, dado);
}

extern "C" void SomaDiasDataCompleta(int32_t dias, const char* data, char* saida) {
  if (saida == nullptr) return;
  int64_t base;
  if (data == nullptr) {
    base = DiasHoje();
  } else {
    // The limit of 9 makes any text longer than 8 count as 9, which is refused like every length
    // other than 6 (DDMMYY) and 8 (DDMMYYYY).
    const size_t n = QD_StrNLen(data, 9);
    const int d = n >= 6 ? LeNumero(data, 2) : -1, m = n >= 6 ? LeNumero(data + 2, 2) : -1;
    int a = n == 8 ? LeNumero(data + 4, 4) : (n == 6 ? LeNumero(data + 4, 2) : -1);
    // Two-digit years are always taken as 20xx.
    if (n == 6 && a >= 0) a += 2000;
    if (d < 1 || d > 31 || m < 1 || m > 12 || a < 0) {
      QD_StrCopy(saida, 9, "00000000");
      return;
    }
    base = DiasDeData(a, m, d);
  }
  int a, m, d;
  DataDeDias(base + dias, &a, &m, &d);
  char mmdd[8], completa[16];
  QD_Snprintf(mmdd, sizeof mmdd, "%02d%02d", m % 100, d % 100);
  CompletaAnoMMDD(mmdd, completa);  // YYYYMMDD
  QD_Snprintf(saida, 9, "%.2s%.2s%.4s", completa + 6, completa + 4, completa);
}

extern "C" void DataDoDiaDoAno(int32_t dia, char* saida) {
  if (saida == nullptr) return;
  struct tm t;
  if (!Hoje(&t)) {
    QD_StrCopy(saida, 11, "00/00/0000");
    return;
  }
  int a, m, d;
  // Day 1 is 1 January, hence the - 1. Day 60 is 29/02 in a leap year and 01/03 otherwise; numbers
  // past the end of the year run on into the next.
  DataDeDias(DiasDeData(t.tm_year + 1900, 1, 1) + dia - 1, &a, &m, &d);
  QD_Snprintf(saida, 11, "%02d/%02d/%04d", d % 100, m % 100, a % 10000);
}

// ---- Files ------------------------------------------------------------------------------------

extern "C" int DiretorioGravavel(const char* diretorio) {
  if (diretorio == nullptr) return 0;
  char caminho[4096];
  // The test is whether a temporary name can be made in the directory, not what its permissions
  // say. It is deleted at once so that the probe leaves nothing behind.
  if (QD_PathMakeTempName(caminho, sizeof caminho, diretorio, nullptr, "~qd") != 0) return 0;
  QD_FileDelete(caminho);
  return 1;
}

extern "C" int ArquivoExiste(const char* caminho) {
  return caminho != nullptr && QD_PathExists(caminho) ? 1 : 0;
}

extern "C" uint32_t TamanhoArquivo(const char* caminho) {
  uint64_t tamanho = 0;
  // A missing file and an empty one both give 0; ArquivoExiste tells them apart.
  if (caminho == nullptr || QD_PathGetSize(caminho, &tamanho) != 0) return 0;
  return static_cast<uint32_t>(tamanho);
}

extern "C" QD_STATUS ApagaArquivo(const char* caminho) {
  if (caminho == nullptr) return QD_EINVAL;
  // Done first because a read-only attribute can block deletion on some platforms. Its result is
  // ignored: the deletion alone decides what is returned.
  QD_FileClearAttributes(caminho);
  return QD_FileDelete(caminho);
}
