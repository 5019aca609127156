// data_redecard: the module's calendar of log days: today's "MMDD" and two-digit year from the
// process clock (qd_relogio), and one day back on the two-digit-year calendar. No state.
#pragma once

namespace redecard {

// One day back on the calendar of two-digit years (a multiple of 4, 00 included, is a leap
// year; before 1 January of 00 comes 31 December of 99).
void DecrementaData(int *dia, int *mes, int *ano);
// Today's date "MMDD" and two-digit year, from the process clock.
void DataHojeRedecard(char mmdd[5], int *ano);

}  // namespace redecard
