// The machine identifier: the first line of the identifier file, as a NUL-terminated text.
#include "plat_machineid.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// Writes each case's text to a temporary file and checks the result code, text and length that
// come back. The length counts the closing NUL, and a failure leaves an empty text and length 0.
struct Caso {
  const char *conteudo; // null: no file
  uint32_t espaco;
  int32_t esperado;
  const char *texto;
};

TEST(PlatMachineId, FirstLineOrAClearError) {
  // With 5 bytes of space, "abcd" and its NUL fit exactly, while "abcde" would need 6 and gives
  // EMSGSIZE. An empty first line is ENODATA even when text follows.
  const Caso casos[] = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", 64, 0, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"abc\r\nsegunda\n", 64, 0, "abc"},
      {"sem-fim-de-linha", 64, 0, "sem-fim-de-linha"},
      {"abcd\n", 5, 0, "abcd"},
      {"abcde\n", 5, EMSGSIZE, ""},
      {"\nabc\n", 64, ENODATA, ""},
      {"", 64, ENODATA, ""},
      {nullptr, 64, ENOENT, ""},
  };
  for (const Caso &k : casos) {
    char modelo[] = "/tmp/machineidXXXXXX";
    int fd = mkstemp(modelo);
    ASSERT_GE(fd, 0);
    if (k.conteudo) {
      const std::string c = k.conteudo;
      ASSERT_EQ(write(fd, c.data(), c.size()), (ssize_t)c.size());
    }
    close(fd);
    if (!k.conteudo) unlink(modelo);
    char out[64] = "lixo";
    uint32_t len = 99;
    EXPECT_EQ(PLAT_MachineIdLe(modelo, out, k.espaco, &len), k.esperado) << k.texto;
    EXPECT_STREQ(out, k.texto);
    EXPECT_EQ(len, k.esperado ? 0u : std::string(k.texto).size() + 1);
    unlink(modelo);
  }
}

}  // namespace
