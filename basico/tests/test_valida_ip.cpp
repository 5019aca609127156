/*
 * Runs dotted IPv4 texts through the validator and, for the accepted ones, compares the four bytes
 * it stores, first number first.
 */
#include <gtest/gtest.h>

#include "valida_ip.h"

namespace {

struct Caso {
  const char *texto;
  int valido;
  uint8_t bytes[4];
};

TEST(ValidaIp, TabelaDeCasos) {
  const Caso casos[] = {
      {"10.1.2.30", 1, {10, 1, 2, 30}},
      {"255.255.255.255", 1, {255, 255, 255, 255}},
      {"0.0.0.0", 1, {0, 0, 0, 0}},
      {"256.1.1.1", 0, {}},
      {"1.2.3", 0, {}},
      {"1.2.3.4.5", 0, {}},
      {"1..3.4", 0, {}},
      {"1.2.3.4 ", 0, {}},
      {"a.b.c.d", 0, {}},
      {"", 0, {}},
      {"0001.0002.0003.004", 0, {}},  // over 16 characters
      {nullptr, 0, {}},
  };
  for (const Caso &c : casos) {
    uint8_t saida[4] = {};
    // Streaming a null C string is not allowed, so the failure message prints a fixed text for
    // that row.
    EXPECT_EQ(ValidaIp(c.texto, saida), c.valido) << (c.texto ? c.texto : "(null)");
    if (c.valido) EXPECT_EQ(0, memcmp(saida, c.bytes, 4)) << c.texto;
  }
}

}  // namespace
