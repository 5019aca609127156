// The manual X.25 gateway's packets: the word 0x4000 | length in front, the packed address in
// its 8-byte field, the user data with a lone last digit as a high nibble, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "gatewayx25.h"
#include "qd_byteorder.h"

namespace {

std::string Hex(const uint8_t *b, uint32_t n) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (uint32_t i = 0; i < n; ++i) r += std::string{d[b[i] >> 4], d[b[i] & 15]};
  return r;
}

TEST(GatewayX25, CallPacketBytes) {
  const struct {
    int link;
    const char *endereco, *dados;
    const char *esperado;  // the whole packet
  } casos[] = {
      // Odd address and odd user data: F after the last digit, the lone digit high.
      {1, "12345", "ABC", "400e" "010000" "ffffffffff12345f" "02" "abc0"},
      {2, "1234", "", "400c" "010001" "ffffffffffff1234" "00"},
      {1, "7", "0", "400d" "010000" "ffffffffffffff7f" "01" "00"},
      {1, "1234567890123456", "0123456789abcdef",
       "4014" "010000" "1234567890123456" "08" "0123456789abcdef"},
      {2, "123456789012345", "a1b2c3d4e5f6a7b",
       "4014" "010001" "123456789012345f" "08" "a1b2c3d4e5f6a7b0"},
  };
  for (const auto &c : casos) {
    uint8_t p[GWX25_TAM_MAXIMO];
    const uint32_t n = MontaChamadaGatewayX25(c.link, c.endereco, c.dados, p, sizeof p);
    EXPECT_EQ(Hex(p, n), c.esperado) << c.endereco << " " << c.dados;
    // The word counts the payload only.
    ASSERT_GE(n, 2u);
    EXPECT_EQ(QD_LoadUInt16Be(p) & 0x3FFF, static_cast<int>(n - 2));
  }
}

TEST(GatewayX25, CallPacketRefusals) {
  const struct {
    const char *nome;
    int link;
    const char *endereco, *dados;
    uint32_t espaco;
  } casos[] = {
      {"link 0", 0, "123", "", GWX25_TAM_MAXIMO},
      {"link 3", 3, "123", "", GWX25_TAM_MAXIMO},
      {"endereco vazio", 1, "", "", GWX25_TAM_MAXIMO},
      {"17 digitos", 1, "12345678901234567", "", GWX25_TAM_MAXIMO},
      {"endereco nao decimal", 1, "12A4", "", GWX25_TAM_MAXIMO},
      {"dados nao hexadecimais", 1, "1234", "0G", GWX25_TAM_MAXIMO},
      {"17 digitos de dados", 1, "1234", "0123456789abcdef0", GWX25_TAM_MAXIMO},
      {"sem espaco", 1, "1234", "ab", 14},
  };
  for (const auto &c : casos) {
    uint8_t p[GWX25_TAM_MAXIMO] = {};
    EXPECT_EQ(MontaChamadaGatewayX25(c.link, c.endereco, c.dados, p, c.espaco), 0u) << c.nome;
  }
  uint8_t p[GWX25_TAM_MAXIMO];
  EXPECT_EQ(MontaChamadaGatewayX25(1, "1234", "ab", p, 15), 15u);
}

TEST(GatewayX25, StartPacket) {
  uint8_t p[3];
  ASSERT_EQ(MontaInicioGatewayX25(p, sizeof p), 3u);
  EXPECT_EQ(Hex(p, 3), "400102");
  EXPECT_EQ(MontaInicioGatewayX25(p, 2), 0u);
}

}  // namespace
