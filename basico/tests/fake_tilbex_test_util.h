// Helpers of the tests that drive prog_fake_tilbex, the PDV interface manager's stand-in: the
// hexadecimal its script and its output carry messages in, and the messages it printed.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

namespace fake_tilbex {

inline std::string Hex(const std::string &bytes) {
  static const char kHexa[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += kHexa[c >> 4];
    s += kHexa[c & 15];
  }
  return s;
}

// The bytes of a hexadecimal text; a trailing odd digit is ignored.
inline std::string DeHex(const std::string &hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const char par[3] = {hex[i], hex[i + 1], 0};
    b += static_cast<char>(strtoul(par, nullptr, 16));
  }
  return b;
}

// The hexadecimal of every message the stand-in printed ("MSG <hex>" lines), in order.
inline std::vector<std::string> Mensagens(const std::string &saida) {
  std::vector<std::string> msgs;
  size_t i = 0;
  while ((i = saida.find("MSG ", i)) != std::string::npos) {
    const size_t f = saida.find('\n', i);
    msgs.push_back(saida.substr(i + 4, f - i - 4));
    i = f;
  }
  return msgs;
}

}  // namespace fake_tilbex
