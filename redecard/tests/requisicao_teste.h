// A PDV request for the readers' tests: the 30-byte header, then the NUL-terminated fields, and
// a NUL after them as the PDV link leaves it.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "pdv_layout.h"

namespace redecard_teste {

inline std::vector<char> Requisicao(const std::vector<std::string> &campos) {
  std::string dados;
  for (const std::string &c : campos) dados += c + std::string(1, '\0');
  std::vector<char> m(PDV_TAM_HEADER + dados.size() + 1, '\0');
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(m.data()), static_cast<uint16_t>(dados.size()));
  memcpy(m.data() + PDV_TAM_HEADER, dados.data(), dados.size());
  return m;
}

}  // namespace redecard_teste
