// data_redecard: the module's calendar of log days (see the header).
#include "data_redecard.h"

#include <stdio.h>
#include <time.h>

#include "qd_relogio.h"

namespace redecard {

void DecrementaData(int *dia, int *mes, int *ano) {
  static constexpr int kDias[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month steps back before its length is read, so the leap test sees the new month and year:
  // 1 March 24 becomes day 0, then month 2, then 29 February.
  if (--*dia >= 1) return;
  if (--*mes < 1) {
    *mes = 12;
    *ano = *ano == 0 ? 99 : *ano - 1;
  }
  *dia = *mes == 2 && *ano % 4 == 0 ? 29 : kDias[*mes];
}

void DataHojeRedecard(char mmdd[5], int *ano) {
  struct tm agora;
  QD_RelogioLocal(&agora);
  snprintf(mmdd, 5, "%02u%02u", static_cast<unsigned>(agora.tm_mon + 1) % 100u,
           static_cast<unsigned>(agora.tm_mday) % 100u);
  // `tm_year` counts from 1900, so 125 gives 25.
  if (ano != nullptr) *ano = agora.tm_year % 100;
}

}  // namespace redecard
