// Helpers of the Stone tests: PDV requests made of fields.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "pdv_layout.h"

namespace stone_teste {

// A request: header (PDV "007", terminal "TERM0001", company "00000001") then the fields, each
// ended by a NUL.
inline std::string Requisicao(const std::vector<std::string> &campos, uint8_t tipo = 1,
                              uint8_t codigo = 0x30) {
  std::string dados;
  for (const std::string &c : campos) dados += c + std::string(1, '\0');
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, 0x0205);
  h.tipo_msg = tipo;
  h.Codigo_trn = codigo;
  memcpy(h.terminal, "TERM0001", 8);
  memcpy(h.num_pdv, "007", 3);
  memcpy(h.empresa, "00000001", 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados.size()));
  return std::string(reinterpret_cast<const char *>(&h), sizeof h) + dados;
}

}  // namespace stone_teste
