// datas_horas: dates and times of day (see datas_horas.h).
#include "datas_horas.h"

#include <stdio.h>
#include <string.h>

#include "classes_caracteres.h"
#include "qd_relogio.h"
#include "qd_string.h"

extern "C" int ValidaDataAAAAMMDD(struct tm *out, const char *texto) {
  // The length test comes first, so SoDigitos has 8 bytes to read.
  if (texto == nullptr || strlen(texto) != 8 || !SoDigitos(texto, 8)) return 0;
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = static_cast<int>(QD_StrAtollN(texto, 4)) - 1900;
  t.tm_mon = static_cast<int>(QD_StrAtollN(texto + 4, 2)) - 1;
  t.tm_mday = static_cast<int>(QD_StrAtollN(texto + 6, 2));
  // Lets mktime find out whether daylight saving time applies on that day.
  t.tm_isdst = -1;
  struct tm normal = t;
  // mktime moves impossible dates on to real ones, and the comparison below catches the move:
  // "20230230" becomes 2 March, so the month differs and the date is refused.
  mktime(&normal);
  if (normal.tm_year != t.tm_year || normal.tm_mon != t.tm_mon || normal.tm_mday != t.tm_mday)
    return 0;
  // The normalised copy is handed out, with weekday and day of the year filled in; on a refusal
  // `out` is left untouched.
  if (out != nullptr) *out = normal;
  return 1;
}

extern "C" QD_STATUS DataMMDDParaTm(struct tm *out, const char *texto,
                                    const struct tm *referencia) {
  if (out == nullptr || texto == nullptr) return QD_EINVAL;
  // Makes sure that the four characters exist before the fixed offsets below are read.
  if (strnlen(texto, 4) < 4) return QD_EINVAL;
  int32_t mes = 0, dia = 0;
  QD_STATUS s = QD_StrToInt32(&mes, texto, 2, 10);
  if (s == 0 && (texto[0] < '0' || texto[0] > '9')) s = QD_EILSEQ;  // no sign accepted
  if (s != 0) return s;
  s = QD_StrToInt32(&dia, texto + 2, 2, 10);
  if (s == 0 && (texto[2] < '0' || texto[2] > '9')) s = QD_EILSEQ;
  if (s != 0) return s;
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return QD_EINVAL;
  struct tm ref;
  if (referencia != nullptr) {
    ref = *referencia;
  } else if (QD_RelogioLocal(&ref) == nullptr) {
    return QD_EINVAL;
  }
  // Only year, month and day are replaced; the time of day, weekday and day of the year stay those
  // of the reference.
  struct tm r = ref;
  int mesRef = ref.tm_mon + 1;
  // The text has no year, so the month picks it. With a December 2024 reference, "0105" falls in
  // 2025; with March 2024, "1120" falls in 2023. A later day of the reference's own month stays in
  // the same year.
  if (mes == 1 && mesRef == 12)
    r.tm_year = ref.tm_year + 1;
  else if (mes > mesRef)
    r.tm_year = ref.tm_year - 1;
  r.tm_mon = mes - 1;
  r.tm_mday = dia;
  *out = r;
  return 0;
}

extern "C" QD_STATUS DataMMDDParaAAAAMMDD(char *saida, const char *texto,
                                          const struct tm *referencia) {
  if (saida == nullptr) return QD_EINVAL;
  struct tm t;
  QD_STATUS s = DataMMDDParaTm(&t, texto, referencia);
  if (s != 0) {
    // Writes 9 bytes with the NUL, so the caller's buffer must hold them on failure too.
    memcpy(saida, "00000000", 9);
    return s;
  }
  QD_Snprintf(saida, 9, "%04d%02d%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1, t.tm_mday);
  return 0;
}

extern "C" void SegundosParaHora(uint32_t segundos, char *saida) {
  if (saida == nullptr) return;
  // Hours are not wrapped at 24: the largest input gives "1193046:28:15", which fits the 16 bytes
  // the caller must provide. 3661 gives "01:01:01".
  snprintf(saida, 16, "%02u:%02u:%02u", segundos / 3600, (segundos / 60) % 60, segundos % 60);
}

extern "C" QD_STATUS HoraParaSegundos(uint32_t *segundos, const char *texto) {
  if (segundos == nullptr) return QD_EINVAL;
  *segundos = 0;
  unsigned h = 0, m = 0, s = 0;
  // Fields may have one digit and text after the seconds is not looked at: "1:2:3" gives 3723. On
  // failure the result stays 0.
  if (texto == nullptr || sscanf(texto, "%2u:%2u:%2u", &h, &m, &s) != 3) return QD_EINVAL;
  *segundos = h * 3600 + m * 60 + s;
  return 0;
}

// Year, month, day and time run from the most to the least significant digit, so comparing the
// bytes of equally long digit strings compares the moments. An equal moment counts as reached.
extern "C" int GravadoAteMomento(const void *ano4, const void *mmdd, const void *hhmmss,
                                 const char *momento14) {
  if (mmdd == nullptr || hhmmss == nullptr || momento14 == nullptr) return 0;
  char quando[14];
  // A missing or non-numeric year is no failure: the comparison then leaves the year out on both
  // sides.
  const bool comAno = ano4 != nullptr && SoDigitos(ano4, 4);
  size_t n = 0;
  if (comAno) {
    memcpy(quando, ano4, 4);
    n = 4;
  }
  memcpy(quando + n, mmdd, 4);
  memcpy(quando + n + 4, hhmmss, 6);
  n += 10;
  // Without the year, the first four digits of the moment are skipped: "0105120000" is compared
  // with "0106000000" of "20240106000000" and answers 1.
  const char *momento = comAno ? momento14 : momento14 + 4;
  return SoDigitos(quando, static_cast<uint32_t>(n)) && memcmp(quando, momento, n) <= 0 ? 1 : 0;
}
