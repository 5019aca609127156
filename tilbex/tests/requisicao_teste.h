// Builds PDV requests for the tests of the dispatcher's services: a 30-byte header and
// NUL-terminated fields.
#ifndef TILBEX_TESTS_REQUISICAO_TESTE_H
#define TILBEX_TESTS_REQUISICAO_TESTE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pdv_layout.h"

namespace requisicao_teste {

// Turns a few chosen values into the bytes of a whole PDV message, so that a test states only what
// matters to it. Monta joins the fields with Dados first, because Header needs the length of that
// data area for the fixed part it writes in front. The card offset is not worked out on the way: a
// test that needs it sets offset_cartao itself, from OffsetCampo over the same campos.
struct Requisicao {
  uint8_t tipo = 1;
  uint8_t codigo = 0x30;
  uint16_t versao = 0x0205;
  std::vector<std::string> campos;
  std::string terminal = "00000001";
  std::string empresa = "00000001";
  int16_t offset_cartao = 0;
};

// The data area: every field followed by its NUL.
inline std::string Dados(const std::vector<std::string> &campos) {
  std::string d;
  for (const std::string &c : campos) {
    d += c;
    d += '\0';
  }
  return d;
}

// Offset in the data area of field n (from 0).
inline int16_t OffsetCampo(const std::vector<std::string> &campos, size_t n) {
  size_t pos = 0;
  // With the fields "0" and "ABC", field 1 starts at 2: one character plus its NUL. An n past the
  // last field gives the size of the whole data area.
  for (size_t i = 0; i < n && i < campos.size(); ++i) pos += campos[i].size() + 1;
  return static_cast<int16_t>(pos);
}

inline std::string Header(const Requisicao &r, size_t tam_dados) {
  std::string h(PDV_TAM_HEADER, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&h[0]);
  QD_PutUInt16Le(p + PDV_POS_VERSAO, r.versao);
  p[PDV_POS_TIPO_MSG] = r.tipo;
  p[PDV_POS_CODIGO_TRN] = r.codigo;
  // At most 8 bytes go in and no NUL is added; a shorter name keeps the zeros that h was filled
  // with.
  memcpy(p + PDV_POS_TERMINAL, r.terminal.data(), std::min<size_t>(r.terminal.size(), 8));
  memcpy(p + PDV_POS_NUM_PDV, "001", 3);
  QD_PutUInt16Le(p + PDV_POS_OFFSET_CARTAO, static_cast<uint16_t>(r.offset_cartao));
  memcpy(p + PDV_POS_EMPRESA, r.empresa.data(), std::min<size_t>(r.empresa.size(), 8));
  QD_PutUInt16Le(p + PDV_POS_TAM_DADOS, static_cast<uint16_t>(tam_dados));
  return h;
}

inline std::string Monta(const Requisicao &r) {
  const std::string d = Dados(r.campos);
  return Header(r, d.size()) + d;
}

inline uint8_t *Bytes(std::string &s) { return reinterpret_cast<uint8_t *>(&s[0]); }
inline const uint8_t *Bytes(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}
inline int32_t Tam(const std::string &s) { return static_cast<int32_t>(s.size()); }

inline uint16_t TamDados(const std::string &msg) {
  return QD_LoadUInt16Le(Bytes(msg) + PDV_POS_TAM_DADOS);
}

}  // namespace requisicao_teste

#endif
