// The driver's audit trail as the tests read it back: the records of a file, unscrambled.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvo_test_files.h"
#include "qd_byteorder.h"
#include "qd_md5.h"
#include "regaudit.h"

namespace audit_teste {

struct Registro {
  std::string hora;
  uint8_t tipo;
  std::string corpo;  // MD5, data and counters, unscrambled
  // The length as stored in the file: hora, tipo and corpo, without its own two bytes.
  uint16_t tamanho;
};

inline std::vector<Registro> LeRegistros(const std::string &arquivo) {
  std::vector<Registro> r;
  const std::string b = morvo_test::ReadFile(arquivo);
  size_t pos = 0;
  while (pos + 2 <= b.size()) {
    const uint16_t tam = QD_LoadUInt16Le(b.data() + pos);
    // A record cut short or under 33 bytes stops the loop with pos still on it, so the check below
    // fails. With tam 33, corpo takes 24 bytes and the next record starts at pos + 35.
    if (pos + 2 + tam > b.size() || tam < 33) break;
    Registro reg{b.substr(pos + 2, 8), static_cast<uint8_t>(b[pos + 10]),
                 b.substr(pos + 11, tam - 9), tam};
    // Works in place, keyed by hora, which the file holds unscrambled.
    DesembaralhaRegistroAudit(reg.corpo.data(), static_cast<uint32_t>(reg.corpo.size()),
                              reg.hora.c_str());
    r.push_back(reg);
    pos += 2 + tam;
  }
  EXPECT_EQ(pos, b.size()) << "trailing bytes in " << arquivo;
  return r;
}

inline std::string Md5(const std::string &s) {
  QD_MD5_CONTEXT c;
  QD_Md5Init(&c);
  QD_Md5Update(&c, s.data(), s.size());
  unsigned char d[16];
  QD_Md5Final(d, &c);
  // Sixteen raw bytes, not hex; the explicit length keeps zero bytes.
  return std::string(reinterpret_cast<char *>(d), 16);
}

}  // namespace audit_teste
