// resultado_emv_redecard: the EMV result record of a chip transaction (second GENERATE AC data
// and issuer-script results), stored in the company's daily control file until it reaches the
// host.
//
// Record (529 bytes, zeros where nothing is written): NSU (6 digits, NUL); the 18-byte EMV
// context (host NSU right-aligned in 12 '0'-filled characters, a 4-character date, 2 digits of
// the year); at 25 the ISR length in hexadecimal digits (16-bit little-endian) and the ISR
// packed two digits a byte; then the EMV data length and the EMV data packed the same way.
// Both together keep at most 1000 digits.
#pragma once

#include <stdint.h>

#include "registros_redecard.h"

namespace redecard {

constexpr uint32_t TAM_CONTEXTO_EMV = 18;
constexpr int32_t MAX_DIGITOS_RESULTADO_EMV = 1000;
// A stored ISR length at or above this reads as no data at all.
constexpr int32_t LIMITE_LEITURA_RESULTADO_EMV = 900;

// The 18-byte context of the log record and its complement: with the transaction's date equal
// to the complement's control date, the date's halves exchanged ("DDMM") and the year's last
// two digits; otherwise "MMDD" and the year's last two digits, one lower for a December
// transaction in a January file and one higher for a January transaction in a December file.
void MontaContextoEmv(const RegLogRedecard *regLog, const ComplementoLogRedecard *complemento,
                      char contexto[TAM_CONTEXTO_EMV]);

// Builds the record and appends it to the company's control file of the complement's control
// date; the record number goes into the complement and the context to `contexto`. Over-long
// ISR (above 1000) or EMV data (above 1000 minus the ISR) is cut, with an audit line each.
// 1 stored, else 0.
int InsereRegResultEmv(const RegLogRedecard *regLog, ComplementoLogRedecard *complemento,
                       int32_t tamEmv, const char *emv, int32_t tamIsr, const char *isr,
                       char contexto[TAM_CONTEXTO_EMV]);

// Reads a record: the lengths in digits and the data as upper-case hexadecimal text with a NUL
// (buffers of at least 1001 bytes). A stored ISR length of 900 or more gives both lengths 0.
void LeRegResultEmv(const uint8_t *registro, int32_t *tamEmv, char *emv, int32_t *tamIsr,
                    char *isr);

}  // namespace redecard
