// DES and triple DES chosen by key length: published vectors, equal halves, refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "qd_des.h"
#include "qd_deschave.h"

namespace {

// Reads two digits at a time in base 16, so "0123" gives the bytes 0x01 and 0x23. The test i + 1 <
// size drops an odd last digit and ends at once on an empty string.
std::vector<unsigned char> Hex(const std::string &hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<unsigned char> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

const std::vector<unsigned char> kChave = Hex("0123456789abcdef");
const std::vector<unsigned char> kIv = Hex("1234567890abcdef");
// 24 characters with the last space, exactly three 8-byte blocks, so CBC needs no padding.
const std::vector<unsigned char> kTexto = Bytes("Now is the time for all ");
// The CBC example of the DES modes of operation standard.
const std::vector<unsigned char> kCbc = Hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");

// Runs DesCbcChave with kIv and hands its return code back through r. The output starts as 0xEE,
// so a byte the call leaves unwritten spoils the comparison with the expected text.
std::vector<unsigned char> Cbc(int direcao, const std::vector<unsigned char> &entrada,
                               const std::vector<unsigned char> &chave, int *r) {
  std::vector<unsigned char> saida(entrada.size(), 0xEE);
  *r = DesCbcChave(direcao, entrada.data(), static_cast<int>(entrada.size()), kIv.data(), 8,
                   chave.data(), static_cast<int>(chave.size()), saida.data());
  return saida;
}

// Triple DES enciphers, deciphers and enciphers again. When the keys are equal the first two steps
// cancel out, so the 8-, 16- and 24-byte keys must all give the single DES result kCbc.
TEST(DesChaveTest, SingleDesCbcVectorAndEqualHalvesGiveTheSame) {
  std::vector<unsigned char> dupla = kChave;
  dupla.insert(dupla.end(), kChave.begin(), kChave.end());
  std::vector<unsigned char> tripla = dupla;
  tripla.insert(tripla.end(), kChave.begin(), kChave.end());
  for (const auto &chave : {kChave, dupla, tripla}) {
    int r = -9;
    EXPECT_EQ(kCbc, Cbc(0, kTexto, chave, &r)) << chave.size() << "-byte key";
    EXPECT_EQ(0, r);
    EXPECT_EQ(kTexto, Cbc(1, kCbc, chave, &r)) << chave.size() << "-byte key";
    EXPECT_EQ(0, r);
    // ECB on one block agrees with single DES under the half.
    unsigned char simples[8], bloco[8];
    QD_DesCryptBlock(0, kTexto.data(), kChave.data(), simples);
    DesCifraBlocoChave(0, kTexto.data(), chave.data(), static_cast<int>(chave.size()), bloco);
    EXPECT_EQ(0, memcmp(simples, bloco, 8)) << chave.size() << "-byte key";
    // Input and output are the same buffer here, so this also checks deciphering in place.
    DesCifraBlocoChave(1, bloco, chave.data(), static_cast<int>(chave.size()), bloco);
    EXPECT_EQ(0, memcmp(kTexto.data(), bloco, 8)) << chave.size() << "-byte key";
  }
}

// Three different 8-byte keys, so no step cancels another. Each block goes through alone in both
// directions.
TEST(DesChaveTest, ThreeKeyTripleDesVector) {
  const auto chave = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
  // The odd spelling belongs to the vector; correcting it would no longer match the ciphertext
  // below.
  const auto claro = Bytes("The qufck brown fox jump");
  const auto cifrado = Hex("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
  for (size_t i = 0; i < claro.size(); i += 8) {
    unsigned char out[8];
    DesCifraBlocoChave(0, claro.data() + i, chave.data(), 24, out);
    EXPECT_EQ(0, memcmp(cifrado.data() + i, out, 8)) << "block " << i / 8;
    DesCifraBlocoChave(1, cifrado.data() + i, chave.data(), 24, out);
    EXPECT_EQ(0, memcmp(claro.data() + i, out, 8)) << "block " << i / 8;
  }
  // The schedules the CBC helper builds are the same: a one-block CBC with a zero IV is ECB.
  unsigned char zero[8] = {0};
  unsigned char out[8];
  ASSERT_EQ(0, DesCbcChave(0, claro.data(), 8, zero, 8, chave.data(), 24, out));
  EXPECT_EQ(0, memcmp(cifrado.data(), out, 8));
}

// A length that is negative or no multiple of 8, or an IV that is not 8 bytes, gives -1; an
// unusable key length gives 1.
TEST(DesChaveTest, CbcRefusalsClearTheOutputAndTheIvStays) {
  const std::vector<unsigned char> ivAntes = kIv;
  struct Caso {
    int tamanho;
    int tamIv;
    int tamChave;
    int esperado;
  } casos[] = {
      {12, 8, 8, -1}, {16, 7, 8, -1}, {-8, 8, 8, -1}, {16, 8, 32, 1}, {16, 8, 10, 1}, {16, 8, 16, 0},
  };
  // 32 bytes, so the longest key length in the table stays inside the buffer.
  std::vector<unsigned char> chave(32, 0x5A);
  std::vector<unsigned char> entrada(16, 0x11);
  for (const Caso &c : casos) {
    std::vector<unsigned char> saida(16, 0xEE);
    int r = DesCbcChave(0, entrada.data(), c.tamanho, kIv.data(), c.tamIv, chave.data(), c.tamChave,
                        saida.data());
    EXPECT_EQ(c.esperado, r) << "length " << c.tamanho << " key " << c.tamChave;
    // Number of bytes a refusal must clear: 12 for the length 12, 16 for the short IV, 0 for the
    // length -8. On success it is 0 too, since the output then holds ciphertext.
    size_t limpos = c.esperado != 0 && c.tamanho > 0 ? static_cast<size_t>(c.tamanho) : 0;
    for (size_t i = 0; i < limpos; i++) EXPECT_EQ(0, saida[i]) << "byte " << i;
    // Past the cleared part the 0xEE fill must survive: with length 12, bytes 12 to 15.
    for (size_t i = limpos; i < saida.size() && c.esperado != 0; i++) EXPECT_EQ(0xEE, saida[i]);
    EXPECT_EQ(ivAntes, kIv);
  }
}

// The block call gives no result code here, so a refused key length shows as an output of zeros.
// The 0xEE fill proves that the call wrote them.
TEST(DesChaveTest, BlockWithAnotherKeyLengthWritesZeros) {
  std::vector<unsigned char> chave(32, 0x33);
  for (int tam : {0, 10, 32}) {
    unsigned char out[8];
    memset(out, 0xEE, sizeof out);
    DesCifraBlocoChave(0, kTexto.data(), chave.data(), tam, out);
    for (unsigned char b : out) EXPECT_EQ(0, b) << tam << "-byte key";
  }
}

// A null key and an 8-byte key for triple DES are refused. The accepted schedule must then
// encipher a block as QD_DesCryptBlock does with the same key.
TEST(DesChaveTest, KeySchedulesRefuseWhatTheyCannotUse) {
  mbedtls_des_context des;
  mbedtls_des3_context des3;
  EXPECT_EQ(QD_EINVAL, DesDefineChave(&des, 0, nullptr));
  EXPECT_EQ(QD_EINVAL, Des3DefineChave(&des3, 0, kChave.data(), 8));
  ASSERT_EQ(0, DesDefineChave(&des, 0, kChave.data()));
  unsigned char out[8], ref[8];
  mbedtls_des_crypt_ecb(&des, kTexto.data(), out);
  mbedtls_des_free(&des);
  QD_DesCryptBlock(0, kTexto.data(), kChave.data(), ref);
  EXPECT_EQ(0, memcmp(out, ref, 8));
}

}  // namespace
