// EftSec key files for tests: a known working key wrapped as the key file's writer does, and
// the helpers to write and check it.
#pragma once

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "eftsec.h"
#include "qd_md5.h"

namespace eftsec_teste {

inline std::string Hex(const std::string &h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return s;
}

inline const uint8_t *U(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
inline uint8_t *U(std::string &s) { return reinterpret_cast<uint8_t *>(&s[0]); }

inline std::string Base64(const std::string &b) {
  unsigned char out[512];
  size_t n = 0;
  EXPECT_EQ(mbedtls_base64_encode(out, sizeof out, &n, U(b), b.size()), 0);
  return std::string(reinterpret_cast<char *>(out), n);
}

inline const std::string kChave = Hex("0123456789ABCDEFFEDCBA9876543210");
inline const std::string kFrase = "frase de teste";

// The check value of a working key: its first 3 enciphered zero bytes.
inline std::string CheckValue(const std::string &chave) {
  std::string zeros(8, '\0');
  CifraTripleDes(U(zeros), U(chave));
  return zeros.substr(0, 3);
}

// Wraps the key as the key file's writer does: each half enciphered under MD5 of the phrase,
// moved by the check bytes.
inline std::string Embrulha(const std::string &chave, const std::string &frase) {
  const std::string c = CheckValue(chave);
  uint8_t d[16];
  QD_MD5_CONTEXT md5;
  QD_Md5Init(&md5);
  QD_Md5Update(&md5, frase.data(), frase.size());
  QD_Md5Final(d, &md5);
  std::string w = chave;
  for (int i = 0; i < 3; ++i) d[4 * i] = (uint8_t)(d[4 * i] + (uint8_t)c[i]);
  CifraTripleDes(U(w), d);
  for (int i = 0; i < 3; ++i) d[4 * i + 2] = (uint8_t)(d[4 * i + 2] - (uint8_t)c[i]);
  CifraTripleDes(U(w) + 8, d);
  return w;
}

inline std::string HexDe(const std::string &b, bool maiusculas) {
  std::string s;
  char t[3];
  for (unsigned char c : b) {
    std::snprintf(t, sizeof t, maiusculas ? "%02X" : "%02x", c);
    s += t;
  }
  return s;
}

// The key file's text for the known key.
inline std::string TextoArquivoEftSec() {
  return "[EFTSec]\r\nKinEftSec=7\r\nChaveEftSec=" + Base64(Embrulha(kChave, kFrase)) +
         "\r\nChkValueEftSec=" + HexDe(CheckValue(kChave), true) +
         "\r\nFraseEftSec=" + Base64(kFrase) + "\r\n";
}

}  // namespace eftsec_teste
