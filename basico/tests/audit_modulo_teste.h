// The records of a module's audit files, read back unscrambled, for tests that check what an
// audit record holds (and that no card data reaches it).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "basico_test_util.h"
#include "qd_byteorder.h"
#include "regaudit.h"

namespace audit_teste {

struct RegistroAudit {
  uint8_t tipo;
  std::string payload;
};

// Every record of every audit file in the directory, unscrambled.
inline std::vector<RegistroAudit> LeAudit(const std::string &dir) {
  std::vector<RegistroAudit> registros;
  for (const std::string &nome : basico_test::List(dir)) {
    const std::string bytes = basico_test::ReadBytes(dir + "/" + nome);
    size_t pos = 0;
    while (pos + 11 <= bytes.size()) {
      const size_t resto = QD_LoadUInt16Le(&bytes[pos]);
      if (resto < 9 || pos + 2 + resto > bytes.size()) break;
      const std::string hora = bytes.substr(pos + 2, 8);
      RegistroAudit r{static_cast<uint8_t>(bytes[pos + 10]), bytes.substr(pos + 11, resto - 9)};
      DesembaralhaRegistroAudit(r.payload.data(), static_cast<uint32_t>(r.payload.size()),
                                hora.c_str());
      registros.push_back(r);
      pos += 2 + resto;
    }
  }
  return registros;
}

}  // namespace audit_teste
