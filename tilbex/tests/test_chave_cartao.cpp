// Card-data key blocks (loading, the same block again, rejected blocks, the length limit) and
// card numbers deciphered from hex, with blocks and ciphertexts made by mbed TLS in the test.
#include "chave_cartao.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "chave_cartao_teste.h"

namespace {

const uint8_t kW[24] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67,
                        0x89, 0xAB, 0xCD, 0xEF, 0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88};
const uint8_t kOutra[24] = {0x5E, 0x11, 0x7A, 0x42, 0x9C, 0x03, 0xD8, 0x66, 0x2B, 0xF4, 0x81, 0x3D,
                            0x70, 0x0F, 0xA9, 0x5B, 0xC6, 0x24, 0x97, 0xE1, 0x38, 0x4D, 0xB2, 0x1A};

// Both buffers pass through each load, so a second Carrega works on what the first one left. The
// struct holds nothing but bytes, so a plain copy and memcmp compare its whole state.
struct Chave {
  uint8_t protegida[CHAVE_CARTAO_TAM_CHAVE] = {};
  uint8_t ultimo[CHAVE_CARTAO_TAM_BLOCO] = {};
  int Carrega(const std::string &texto, int limite = 128) {
    return CarregaChaveDadosCartao(protegida, ultimo, limite, texto.c_str());
  }
};

// Deciphers into a buffer of which only the first tamanho bytes are offered; tamanho must not
// exceed 64. The text comes back only when the call returned 0, so a failing case is expected as
// an empty string.
std::string Decifra(const Chave &c, const std::string &hex, int *rc, size_t tamanho = 30) {
  char saida[64];
  // Filled with a non-zero letter so that the zeros looked for after CHAVE_CARTAO_NAO_DIGITOS can
  // only have been written by the call.
  memset(saida, 'x', sizeof saida);
  *rc = DecifraCartaoHex(saida, tamanho, hex.c_str(), c.protegida);
  if (*rc == CHAVE_CARTAO_NAO_DIGITOS) {
    for (size_t i = 0; i < tamanho; ++i) EXPECT_EQ(saida[i], '\0') << i;
  }
  return *rc == 0 ? std::string(saida) : "";
}

TEST(ChaveCartao, BlocoCarregaUmaVezEDecifra) {
  Chave c;
  const std::string bloco = morvo_test::BlocoChaveHex(kW);
  ASSERT_EQ(c.Carrega(bloco), CHAVE_CARTAO_OK);
  // Only the protected form is kept.
  EXPECT_EQ(memmem(c.protegida, sizeof c.protegida, kW + 4, 8), nullptr);
  int rc;
  EXPECT_EQ(Decifra(c, morvo_test::CartaoCifradoHex(kW, "4111111111111111"), &rc),
            "4111111111111111");
  EXPECT_EQ(rc, 0);

  // The same block again: success, nothing touched.
  Chave antes = c;
  EXPECT_EQ(c.Carrega(bloco), CHAVE_CARTAO_OK);
  EXPECT_EQ(memcmp(&antes, &c, sizeof c), 0);
  // A block is 152 hex digits, or 76 bytes, so a limit of 75 is one byte short. It is refused even
  // though this very block is already loaded.
  EXPECT_EQ(c.Carrega(bloco, 75), CHAVE_CARTAO_LIMITE);
}

TEST(ChaveCartao, BlocoRejeitadoMantemAChave) {
  Chave c;
  ASSERT_EQ(c.Carrega(morvo_test::BlocoChaveHex(kW)), 0);
  // A block that would load by itself, made for the other key. Each case spoils it in one place,
  // so accepting it would show as a changed key.
  const std::string outro = morvo_test::BlocoChaveHex(kOutra);
  struct Caso {
    const char *nome;
    std::string texto;
  } casos[] = {
      {"an enciphered digit changed", outro.substr(0, 60) + (outro[60] == '0' ? "1" : "0") +
                                          outro.substr(61)},
      {"a clear digit of the tail changed",
       outro.substr(0, 151) + (outro[151] == '0' ? "1" : "0")},
      {"a digit of the leading digest changed", (outro[3] == 'A' ? "B" : "A") + outro.substr(1)},
      {"not a hex digit", outro.substr(0, 100) + "G" + outro.substr(101)},
      {"151 digits", outro.substr(0, 151)},
      {"empty", ""},
  };
  for (const Caso &k : casos) {
    Chave antes = c;
    EXPECT_EQ(c.Carrega(k.texto), CHAVE_CARTAO_REJEITADA) << k.nome;
    EXPECT_EQ(memcmp(&antes, &c, sizeof c), 0) << k.nome;
  }
  // After all the refusals the first key must still decipher, not merely have the same bytes.
  int rc;
  EXPECT_EQ(Decifra(c, morvo_test::CartaoCifradoHex(kW, "5555666677778888"), &rc),
            "5555666677778888");
}

TEST(ChaveCartao, DecifraCartaoHex) {
  Chave c;
  ASSERT_EQ(c.Carrega(morvo_test::BlocoChaveHex(kW)), 0);
  Chave errada;
  ASSERT_EQ(errada.Carrega(morvo_test::BlocoChaveHex(kOutra)), 0);
  // Card digits go two to a byte, so 16 of them make one 8-byte cipher block, written as 16 hex
  // digits. With 14 more the text is 30 long and leaves no room for the terminator in 30 bytes,
  // while 16 digits just fit in 17.
  const std::string dezesseis = morvo_test::CartaoCifradoHex(kW, "4111111111111111");
  struct Caso {
    const char *nome;
    const Chave *chave;
    std::string hex;
    size_t tamanho;
    int rc;
    std::string cartao;
  } casos[] = {
      {"19 digits as 20 (overlapping last block, 'F' dropped)", &c,
       morvo_test::CartaoCifradoHex(kW, "6362970000457013921"), 30, 0, "6362970000457013921"},
      {"odd length keeps its last digit", &c, dezesseis + "7", 30, 0, "41111111111111117"},
      {"fewer than 8 bytes stay as they are", &c, "123456", 30, 0, "123456"},
      {"a letter that is no hex digit", &c, dezesseis.substr(0, 5) + "G" + dezesseis.substr(6),
       30, CHAVE_CARTAO_NAO_HEX, ""},
      {"wrong key", &errada, dezesseis, 30, CHAVE_CARTAO_NAO_DIGITOS, ""},
      {"as long as the output", &c, dezesseis + dezesseis.substr(0, 14), 30, CHAVE_CARTAO_LIMITE,
       ""},
      {"one shorter than the output", &c, dezesseis, 17, 0, "4111111111111111"},
  };
  for (const Caso &k : casos) {
    int rc = -1;
    EXPECT_EQ(Decifra(*k.chave, k.hex, &rc, k.tamanho), k.cartao) << k.nome;
    EXPECT_EQ(rc, k.rc) << k.nome;
  }
}

TEST(ChaveCartao, FormaProtegidaVoltaAChave) {
  uint8_t b[24];
  for (uint8_t m11 : {0, 1, 2, 3, 4, 255}) {  // every swap step
    memcpy(b, kW, sizeof b);
    // Only this byte differs between rounds, since the swap step depends on it; 255 is the top of
    // its range.
    b[11] = m11;
    uint8_t original[24];
    memcpy(original, b, sizeof b);
    ProtegeChaveTrabalho(b);
    // Without this check, two functions that did nothing would also pass the round trip below.
    EXPECT_NE(memcmp(b, original, sizeof b), 0);
    DesprotegeChaveTrabalho(b);
    EXPECT_EQ(memcmp(b, original, sizeof b), 0) << int(m11);
  }
}

}  // namespace
