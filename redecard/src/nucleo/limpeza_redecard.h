// limpeza_redecard: deletion of old daily control files (the housekeeping thread's work).
//
// A control file log/controles/<company>/rsf_<MMDD>.005 is old when its day, completed with
// the year it belongs to, falls before a cut-off date. The walk pauses 100 ms after every entry
// so that its disk work does not crowd out request handling; only the closing of a file the
// control-file store holds open takes the transaction mutex.
#pragma once

#include <stdint.h>

#include "qd_process.h"

namespace redecard {

// The local date `dias` days before now (n x 86400 seconds) as "YYYYMMDD".
void DataDiasAtras(int32_t dias, char saida[9]);
// -1, 0 or 1 as the day "MMDD", in the current year (the previous one when the current month
// is before the day's month), is before, equal to or after the cut-off "YYYYMMDD".
int ComparaDataMMDD(const char *mmdd, const char *corte);
// Deletes every company's control files of a day before the cut-off: the directories of
// log/controles/ whose names have 8 characters.
void ApagaControlesAntigos(const char *corte, QD_MUTEX *mutexTransacao);
// The same for one company's directory (path ending in '/'): entries "rsf_MMDD.005" (12
// characters, a day of 4 digits) of a day before the cut-off are closed in the store when open
// (under the transaction mutex, when given) and deleted.
void ApagaControlesEmpresa(const char *empresa, const char *diretorio, const char *corte,
                           QD_MUTEX *mutexTransacao);

}  // namespace redecard
