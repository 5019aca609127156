/*
 * Converts host text between ASCII and EBCDIC in place; the message functions pick the start from
 * the first byte, then hand the rest to the buffer functions.
 */
#include "ebcdic.h"

#include "qd_string.h"

namespace {

constexpr uint8_t kAsciiEspecial = 0x9F;
constexpr uint8_t kEbcdicEspecial = 0x86;
constexpr uint32_t kPrefixoMsg = 3;

// Where the conversion of a message starts.
uint32_t InicioConversao(bool comecaComDigito, uint32_t length) {
  if (comecaComDigito) return 0;
  // Capped so that the callers' length - inicio cannot wrap: a 2-byte message gives 2 and converts
  // nothing.
  return length < kPrefixoMsg ? length : kPrefixoMsg;
}

}  // namespace

extern "C" void ConverteParaEbcdic(uint8_t *buffer, uint32_t length) {
  uint32_t inicio = 0;
  // The extra turn at i == length flushes the last run: 41 9F 42 converts one byte at 0 and one at
  // 2.
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && buffer[i] != kAsciiEspecial) continue;
    QD_MemAsciiToEbcdic(buffer + inicio, i - inicio);
    if (i < length) buffer[i] = kEbcdicEspecial;
    inicio = i + 1;
  }
}

extern "C" void ConverteDeEbcdic(uint8_t *buffer, uint32_t length) {
  QD_MemEbcdicToAscii(buffer, length);
}

extern "C" void ConverteMsgParaEbcdic(uint8_t *msg, uint32_t length) {
  const uint32_t inicio = InicioConversao(length > 0 && msg[0] >= '0' && msg[0] <= '9', length);
  ConverteParaEbcdic(msg + inicio, length - inicio);
}

extern "C" void ConverteMsgParaAscii(uint8_t *msg, uint32_t length) {
  // The digit test reads the byte before conversion, hence the EBCDIC range.
  const uint32_t inicio = InicioConversao(length > 0 && msg[0] >= 0xF0 && msg[0] <= 0xF9, length);
  ConverteDeEbcdic(msg + inicio, length - inicio);
}
