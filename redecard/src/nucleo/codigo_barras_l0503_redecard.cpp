/*
 * Rebuilds a bar code from a typed bill line and converts or checks due dates, doing the date
 * arithmetic on day counts. ConverteLinhaDigitavel works on a local copy that is expanded, then
 * validated, then rearranged, and the order matters because the fixed offsets hold only for a
 * validated line. ConverteFatorVencimento turns the factor into days, moves it to the cycle
 * nearest today and formats the result.
 */
#include "codigo_barras_l0503_redecard.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "auxtexto.h"
#include "boleto_redecard.h"
#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "linha_digitavel_redecard.h"
#include "qd_relogio.h"

namespace redecard {

namespace {

constexpr int kFatorReinicio = 1000;
// The factors 1000 to 9999 make one cycle of 9000 days.
constexpr int64_t kCicloFator = 9000;

int64_t Dias(int ano, unsigned mes, unsigned dia) {
  using namespace std::chrono;
  return sys_days{year{ano} / month{mes} / day{dia}}.time_since_epoch().count();
}

// Writes 9 bytes; the remainders keep each part at its fixed width, so the text is exactly 8
// digits.
void EscreveData(int64_t dias, char *data) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{dias}}};
  char texto[16];
  snprintf(texto, sizeof texto, "%04u%02u%02u", static_cast<unsigned>(static_cast<int>(ymd.year())) % 10000u,
           static_cast<unsigned>(ymd.month()) % 100u, static_cast<unsigned>(ymd.day()) % 100u);
  memcpy(data, texto, 8);
  data[8] = '\0';
}

int64_t DiasHoje() {
  struct tm t;
  // If the clock fails, today becomes day 0 (1970) and ConverteFatorVencimento stays in its first
  // cycle.
  if (QD_RelogioLocal(&t) == nullptr) return 0;
  return Dias(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
}

// Unreadable text gives 0, like a real zero, so callers test for digits first.
int LeDigitos(const char *texto, size_t n) {
  uint64_t valor = 0;
  return LeDecimalFixo(texto, static_cast<uint32_t>(n), &valor) ? static_cast<int>(valor) : 0;
}

}  // namespace

int ConverteLinhaDigitavel(const char *linha, char *codigoBarras) {
  if (codigoBarras == nullptr) return 0;
  codigoBarras[0] = '\0';
  if (linha == nullptr) return 0;
  char copia[REDECARD_TAM_LINHA_CONCESSIONARIA + 1] = {};
  const size_t n = strnlen(linha, REDECARD_TAM_LINHA_CONCESSIONARIA + 1);
  if (n > REDECARD_TAM_LINHA_CONCESSIONARIA) return 0;
  memcpy(copia, linha, n);
  ExpandeLinhaDigitavel(copia, sizeof copia);
  if (!ConsisteLinhaDigitavel(copia)) return 0;
  char *c = codigoBarras;
  if (copia[0] == '8') {
    // The last character of each 12-character block is its check digit and is left out, giving 4 x
    // 11 = 44.
    for (size_t bloco = 0; bloco < 4; ++bloco) memcpy(c + 11 * bloco, copia + 12 * bloco, 11);
  } else {
    // Characters 9, 20 and 31, the check digits of the line's fields, are skipped; 4 + 1 + 14 + 5
    // + 10 + 10 make 44.
    memcpy(c, copia, 4);
    c[4] = copia[32];
    memcpy(c + 5, copia + 33, 14);
    memcpy(c + 19, copia + 4, 5);
    memcpy(c + 24, copia + 10, 10);
    memcpy(c + 34, copia + 21, 10);
  }
  c[REDECARD_TAM_CODIGO_BARRAS] = '\0';
  return 1;
}

int ConsisteDigitoCodigoBarras(const char *codigoBarras) {
  if (codigoBarras == nullptr ||
      strnlen(codigoBarras, REDECARD_TAM_CODIGO_BARRAS + 1) != REDECARD_TAM_CODIGO_BARRAS)
    return 0;
  return VerificaCodigoBarras(codigoBarras);
}

int ConverteFatorVencimento(const char *fator, char *data) {
  if (data == nullptr) return 0;
  // Written first, terminator included, so every later return of 0 leaves the zero date.
  memcpy(data, "00000000", 9);
  if (fator == nullptr || strnlen(fator, 4) != 4 || !SoDigitos(fator, 4)) return 0;
  const int f = LeDigitos(fator, 4);
  if (f == 0) return 0;
  if (f < kFatorReinicio) {
    EscreveData(Dias(1997, 10, 7) + f, data);
    return 1;
  }
  const int64_t hoje = DiasHoje();
  // A date 5000 days past moves on, as the next one is only 4000 days ahead; at exactly 4500 the
  // two tie and the earlier one stays.
  int64_t dias = Dias(2000, 7, 3) + (f - kFatorReinicio);
  // The next cycle's date is taken while it lies nearer today than this one.
  while (dias + kCicloFator - hoje < hoje - dias) dias += kCicloFator;
  EscreveData(dias, data);
  return 1;
}

int ValidaDataVencimentoBoleto(const char *data) {
  if (data == nullptr) return 0;
  const size_t n = strnlen(data, 9);
  if ((n != 6 && n != 8) || !SoDigitos(data, n)) return 0;
  const size_t tamAno = n - 4;
  const int ano = LeDigitos(data, tamAno) + (n == 6 ? 2000 : 0);
  const int mes = LeDigitos(data + tamAno, 2), dia = LeDigitos(data + tamAno + 2, 2);
  if (ano < 1901 || ano > 2099 || mes < 1 || mes > 12 || dia < 1) return 0;
  static const int kDiasMes[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Division by 4 is enough because 2000, the only century year from 1901 to 2099, is a leap year.
  const int limite = mes == 2 && ano % 4 == 0 ? 29 : kDiasMes[mes - 1];
  return dia <= limite ? 1 : 0;
}

}  // namespace redecard
