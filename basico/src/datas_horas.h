/* datas_horas: calendar dates from texts (YYYYMMDD, and MMDD completed with a year) and times of
 * day as "HH:MM:SS". Truth-value functions answer 1 or 0; the others a QD_STATUS. */
#ifndef BASICO_DATAS_HORAS_H
#define BASICO_DATAS_HORAS_H

#include <stdint.h>
#include <time.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the text is exactly 8 digits forming a real calendar date YYYYMMDD (the broken-down
 * date in *out, time 00:00:00), else 0. */
int ValidaDataAAAAMMDD(struct tm *out, const char *texto);
/* Month and day from the first four characters ("MMDD"), completed with a year from the
 * reference (the current local date when null): a January date seen in December belongs to
 * the next year, a month after the reference month to the previous one, any other month to
 * the reference year; the other fields come from the reference. 0; the parse status of a bad
 * digit; 22 for a month outside 1..12 or a day outside 1..31. */
QD_STATUS DataMMDDParaTm(struct tm *out, const char *texto, const struct tm *referencia);
/* That date as "%Y%m%d" into 9 bytes; "00000000" and the status when refused. */
QD_STATUS DataMMDDParaAAAAMMDD(char *saida, const char *texto, const struct tm *referencia);
/* "%02u:%02u:%02u" of hours, minutes and seconds into at least 16 bytes. */
void SegundosParaHora(uint32_t segundos, char *saida);
/* Reads "HH:MM:SS" (each up to two digits): 0 and the seconds; 22 (out 0) when the text does
 * not have the three numbers. */
QD_STATUS HoraParaSegundos(uint32_t *segundos, const char *texto);
/* 1 when a record stamped with a year (4 bytes: used when they are digits, left out of the
 * comparison when not or when null), "MMDD" and "hhmmss" was written at or before the moment
 * "YYYYMMDDhhmmss"; 0 when after it, or when the date or time is not all digits. */
int GravadoAteMomento(const void *ano4, const void *mmdd, const void *hhmmss,
                      const char *momento14);

#ifdef __cplusplus
}
#endif

#endif
