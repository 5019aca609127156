// HMAC-MD5 against RFC 2202, whole and in uneven pieces, and the wipe of the context.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "qd_hmacmd5.h"

namespace {

// Turns each pair of digits into one byte; an odd last digit is dropped.
std::vector<unsigned char> Hex(const std::string &hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// High half of the byte first, so 0x9c becomes "9c". The digits are lower case like those in the
// table, because the comparison is by text.
std::string ToHex(const unsigned char *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::vector<unsigned char> Bytes(const std::string &s) { return {s.begin(), s.end()}; }
std::vector<unsigned char> Repeat(unsigned char b, size_t n) { return std::vector<unsigned char>(n, b); }

// One vector: key, data and the expected MAC as 32 hex digits.
struct Caso {
  std::vector<unsigned char> chave;
  std::vector<unsigned char> dados;
  const char *mac;
};

// The 80-byte keys are longer than the 64-byte block of MD5, so HMAC hashes them first; the other
// keys are used as they are. The truncation case is compared at the full 16 bytes.
std::vector<Caso> Rfc2202() {
  return {
      {Repeat(0x0b, 16), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {Repeat(0xaa, 16), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
       "697eaf0aca3a3aea3a75164746ffaa79"},
      {Repeat(0x0c, 16), Bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {Repeat(0xaa, 80), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Repeat(0xaa, 80),
       Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
}

TEST(HmacMd5Test, Rfc2202InOneCall) {
  int n = 1;
  for (const Caso &c : Rfc2202()) {
    unsigned char mac[HMAC_MD5_TAMANHO];
    ASSERT_EQ(0, HmacMd5(mac, c.chave.data(), c.chave.size(), c.dados.data(), c.dados.size()));
    EXPECT_EQ(c.mac, ToHex(mac, sizeof mac)) << "test case " << n++;
  }
}

// The same vectors through start, update and finish. The MAC must not depend on where the data is
// cut, and finishing must leave no key material in the context.
TEST(HmacMd5Test, Rfc2202InUnevenPiecesAndTheContextIsWiped) {
  const size_t pedacos[] = {1, 7, 0, 13, 64, 3};
  int n = 1;
  for (const Caso &c : Rfc2202()) {
    HMAC_MD5_CONTEXTO ctx;
    ASSERT_EQ(0, HmacMd5Inicia(&ctx, c.chave.data(), c.chave.size()));
    size_t pos = 0;
    for (size_t i = 0; pos < c.dados.size(); i++) {
      // The last piece is cut to what is left: 73 bytes go in as 1, 7, 0, 13 and 52. The empty
      // piece does not move pos, but the others do, so the loop ends. This n hides the outer one
      // inside the loop.
      size_t n = std::min(pedacos[i % 6], c.dados.size() - pos);
      ASSERT_EQ(0, HmacMd5Atualiza(&ctx, c.dados.data() + pos, n));
      pos += n;
    }
    unsigned char mac[HMAC_MD5_TAMANHO];
    ASSERT_EQ(0, HmacMd5Finaliza(mac, &ctx));
    EXPECT_EQ(c.mac, ToHex(mac, sizeof mac)) << "test case " << n++;
    HMAC_MD5_CONTEXTO zero;
    memset(&zero, 0, sizeof zero);
    // Compares the whole structure with one filled by memset, so padding bytes count as well.
    EXPECT_EQ(0, memcmp(&ctx, &zero, sizeof ctx)) << "context wiped";
  }
}

// A null pointer is refused when its length is not 0, while a null key of length 0 is accepted as
// an empty key.
TEST(HmacMd5Test, NullArgumentsAreRefused) {
  HMAC_MD5_CONTEXTO ctx;
  unsigned char mac[HMAC_MD5_TAMANHO];
  EXPECT_EQ(QD_EINVAL, HmacMd5Inicia(nullptr, "k", 1));
  EXPECT_EQ(QD_EINVAL, HmacMd5Inicia(&ctx, nullptr, 1));
  // Gives the next two calls a started context, so the null pointer is the reason for their
  // refusal.
  ASSERT_EQ(0, HmacMd5Inicia(&ctx, nullptr, 0));
  EXPECT_EQ(QD_EINVAL, HmacMd5Atualiza(&ctx, nullptr, 4));
  EXPECT_EQ(QD_EINVAL, HmacMd5Finaliza(nullptr, &ctx));
  EXPECT_EQ(QD_EINVAL, HmacMd5(mac, "k", 1, nullptr, 3));
}

}  // namespace
