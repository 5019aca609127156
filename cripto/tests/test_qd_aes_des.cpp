// AES (FIPS-197 and SP 800-38A known answers, the three modes' properties) and single DES.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qd_aes.h"
#include "qd_des.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Two digits make one byte, so "0011" gives 00 11. An odd last digit is dropped, and text that is
// no hex number makes std::stoi throw.
Bytes unhex(const std::string &h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Counts up from 0: seq(16) is 00 01 ... 0f, the form of the FIPS-197 example keys and of the SP
// 800-38A IV.
Bytes seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

// The output starts as 0xCC, so bytes the cipher never wrote can be told apart from results. An
// empty iv is passed as a null pointer, which ECB accepts and the CBC case below expects to be
// refused.
Bytes aes(int decipher, int mode, const Bytes &in, const Bytes &key, const Bytes &iv) {
  Bytes out(in.size(), 0xCC);
  QD_AesCrypt(decipher, mode, in.data(), in.size(), key.data(), static_cast<int>(key.size()),
              iv.empty() ? nullptr : iv.data(), out.data());
  return out;
}

TEST(QdAes, Fips197VectorsBothWaysAndInPlace) {
  const Bytes plain = unhex("00112233445566778899aabbccddeeff");
  const struct {
    size_t keyBytes;
    const char *cipher;
  } cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
               {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
               {32, "8ea2b7ca516745bfeafc49904b496089"}};
  // One plaintext under the 128, 192 and 256 bit keys. The trace names the key size, since the
  // assertions look alike for all three.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keyBytes);
    const Bytes key = seq(c.keyBytes);
    EXPECT_EQ(aes(0, QD_AES_MODE_ECB, plain, key, {}), unhex(c.cipher));
    EXPECT_EQ(aes(1, QD_AES_MODE_ECB, unhex(c.cipher), key, {}), plain);
    // Input and output are the same buffer here, so a cipher that wrote its output before it had
    // read the whole block would fail.
    Bytes buf = plain;
    QD_AesCrypt(0, QD_AES_MODE_ECB, buf.data(), 16, key.data(), static_cast<int>(key.size()),
                nullptr, buf.data());
    EXPECT_EQ(buf, unhex(c.cipher));
  }
}

TEST(QdAes, CbcAndOfbKnownAnswers) {
  // SP 800-38A F.2.1 (CBC-AES128) and F.4.1 (OFB-AES128), two blocks each.
  const Bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = seq(16);
  const Bytes plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const Bytes cbc = unhex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  const Bytes ofb = unhex("3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825");
  // Two blocks are needed to test the chaining: the first depends on the IV alone, the second also
  // on what came before it.
  EXPECT_EQ(aes(0, QD_AES_MODE_CBC, plain, key, iv), cbc);
  EXPECT_EQ(aes(1, QD_AES_MODE_CBC, cbc, key, iv), plain);
  EXPECT_EQ(aes(0, QD_AES_MODE_OFB, plain, key, iv), ofb);
  EXPECT_EQ(aes(1, QD_AES_MODE_OFB, ofb, key, iv), plain);  // the same operation both ways
  // CBC deciphering in place, the IV left as it was.
  Bytes buf = cbc;
  // A copy, so that a change to the caller's IV would show in the comparison below.
  Bytes ivCopy = iv;
  QD_AesCrypt(1, QD_AES_MODE_CBC, buf.data(), buf.size(), key.data(), 16, ivCopy.data(),
              buf.data());
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(ivCopy, iv);
}

TEST(QdAes, EqualBlocksDifferInCbcNotInEcb) {
  const Bytes key = seq(16);
  const Bytes iv(16, 0x5A);
  // Two equal blocks of 0x41: ECB must map them to the same ciphertext, while CBC mixes the first
  // result into the second block.
  const Bytes two(32, 0x41);
  const Bytes ecb = aes(0, QD_AES_MODE_ECB, two, key, {});
  const Bytes cbc = aes(0, QD_AES_MODE_CBC, two, key, iv);
  EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 16, ecb.begin() + 16));
  EXPECT_FALSE(std::equal(cbc.begin(), cbc.begin() + 16, cbc.begin() + 16));
  // Guards against a cipher that merely copies its input, which would pass the ECB comparison too.
  EXPECT_NE(Bytes(ecb.begin(), ecb.begin() + 16), Bytes(two.begin(), two.begin() + 16));
}

TEST(QdAes, OfbTwiceRestoresAnyLength) {
  const Bytes key = seq(32);
  const Bytes iv(16, 0x33);
  // The lengths lie on both sides of the block border: 17 and 33 leave a single byte in the last
  // block, which OFB must still process.
  for (size_t n : {1u, 15u, 16u, 17u, 33u}) {
    SCOPED_TRACE(n);
    Bytes in(n);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<unsigned char>(0xA0 + i);
    const Bytes once = aes(0, QD_AES_MODE_OFB, in, key, iv);
    // For n = 1 this rests on one keystream byte being non-zero. Key and IV are fixed, so the
    // outcome does not vary between runs.
    EXPECT_NE(once, in);
    EXPECT_EQ(aes(0, QD_AES_MODE_OFB, once, key, iv), in);
    Bytes buf = in;
    QD_AesCrypt(0, QD_AES_MODE_OFB, buf.data(), n, key.data(), 32, iv.data(), buf.data());
    EXPECT_EQ(buf, once);
    // The direction flag changes from 0 to 1 here, yet the result must be the input again, as OFB
    // applies the same keystream both ways.
    QD_AesCrypt(1, QD_AES_MODE_OFB, buf.data(), n, key.data(), 32, iv.data(), buf.data());
    EXPECT_EQ(buf, in);
  }
}

TEST(QdAes, PartialBlockAndBadArgumentsLeaveTheRestUntouched) {
  const Bytes key = seq(16);
  const Bytes in = unhex("00112233445566778899aabbccddeeff0102030405");  // 21 bytes
  // 21 bytes are one whole block and 5 left over. The key is seq(16), so the first block must be
  // the FIPS-197 ciphertext.
  Bytes out = aes(0, QD_AES_MODE_ECB, in, key, {});
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), unhex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(5, 0xCC));  // whole blocks only
  const Bytes block(16, 1);
  EXPECT_EQ(aes(0, 3, block, key, {}), Bytes(16, 0xCC));                    // unknown mode
  // 20 bytes is none of the AES key sizes 16, 24 and 32. Refusal shows only in the untouched 0xCC
  // bytes, because the helper passes on no status.
  EXPECT_EQ(aes(0, QD_AES_MODE_ECB, block, seq(20), {}), Bytes(16, 0xCC));  // key size
  EXPECT_EQ(aes(0, QD_AES_MODE_CBC, block, key, {}), Bytes(16, 0xCC));      // no IV
}

TEST(QdDes, Fips46VectorBothWays) {
  // The classic worked example: key 133457799BBCDFF1, plaintext 0123456789ABCDEF.
  const Bytes key = unhex("133457799bbcdff1");
  const Bytes plain = unhex("0123456789abcdef");
  const Bytes cipher = unhex("85e813540f0ab405");
  Bytes out(8);
  QD_DesCryptBlock(0, plain.data(), key.data(), out.data());
  EXPECT_EQ(out, cipher);
  // The same 8 bytes of output are reused, so a call that wrote nothing would leave the ciphertext
  // there and fail the comparison.
  QD_DesCryptBlock(1, cipher.data(), key.data(), out.data());
  EXPECT_EQ(out, plain);
  // A non-zero first argument deciphers, whatever its value; in place works.
  Bytes buf = cipher;
  QD_DesCryptBlock(7, buf.data(), key.data(), buf.data());
  EXPECT_EQ(buf, plain);
}

TEST(QdDes, OneScheduleServesManyBlocksAndIsWipedAfter) {
  // FIPS 81's ECB example: "Now is the time for all " under 0123456789ABCDEF.
  const Bytes key = unhex("0123456789abcdef");
  const Bytes plain = unhex("4e6f77206973207468652074696d6520666f7220616c6c20");
  const Bytes cipher = unhex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  // The direction is fixed when a schedule is made, so each way needs its own; QD_DesKeyCrypt
  // takes no flag.
  QD_DES_KEY enc, dec;
  QD_DesKeyInit(&enc, 0, key.data());
  QD_DesKeyInit(&dec, 5, key.data());  // any non-zero value deciphers
  Bytes buf = plain;
  // 24 bytes make three independent blocks, so the schedule must come through each call unchanged.
  for (size_t i = 0; i < buf.size(); i += QD_DES_BLOCK_SIZE)
    QD_DesKeyCrypt(&enc, buf.data() + i, buf.data() + i);  // in place
  EXPECT_EQ(buf, cipher);
  Bytes out(buf.size());
  for (size_t i = 0; i < buf.size(); i += QD_DES_BLOCK_SIZE)
    QD_DesKeyCrypt(&dec, buf.data() + i, out.data() + i);
  EXPECT_EQ(out, plain);
  QD_DesKeyFree(&enc);
  QD_DesKeyFree(&dec);
  // The object is still in scope after QD_DesKeyFree, so its bytes may be read. The whole struct
  // must be zero, and not just the round keys.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&enc);
  EXPECT_EQ(Bytes(bytes, bytes + sizeof enc), Bytes(sizeof enc, 0));
}

}  // namespace
