// estatistica_redecard: the statistics lines of the host exchange, one per answered, timed-out,
// reversed or confirmed request, when the operator has enabled them.
//
// The day's file estatist/YYYYMMDD.005 (local date of the write) is only appended to: the
// module never creates it, and without it nothing is written. A line is
// "%4s;%6s;%5s;%8s;%5s;%8s;%1s;\n": MTI, NSU, request date "DD/MM" and time "hh:mm:ss", answer
// date and time, status.
#pragma once

#include <stdint.h>

namespace redecard {

// Appends the line when `habilitada` (morvocfg.ini [Redecard] HabilitaGravacaoTrace) is not 0:
// the request date "MMDD" and time "hhmmss" as given (empty: blanks); the answer date and time
// now, except for an MTI whose fourth character is '2' (blank answer) and for "0420", whose
// request date and time become now and whose answer is blank. 0, or the file's status (also
// when statistics are off or the day has no file: nothing written).
int GravaEstatistica(int32_t habilitada, const char *mti, const char *nsu, const char *data,
                     const char *hora, const char *status);

}  // namespace redecard
