// Stored-data cipher: key files, the cipher's construction and inverse, the key-file race, and
// the table signature.
#include "cifraregistro.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "morvo_test_child.h"
#include "morvo_test_files.h"
#include "plat_fault.h"

using namespace morvo_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Repeatable test data: the same size and seed give the same bytes on each run, since the
// generator's sequence is fixed by the C++ standard.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

Bytes Md5(const std::string& data) {
  Bytes out(16);
  mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

// Deciphers a single 16-byte block. Neither size is checked here, so key and block must each hold
// at least 16 bytes; a shorter key file would be read past its end.
Bytes AesEcbDecipher(const Bytes& key, const std::string& block) {
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  mbedtls_aes_setkey_dec(&ctx, key.data(), 128);
  Bytes out(16);
  mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_DECRYPT,
                        reinterpret_cast<const unsigned char*>(block.data()), out.data());
  mbedtls_aes_free(&ctx);
  return out;
}

// The enciphering direction, which Reference uses to get a bare keystream block from the IV.
Bytes AesEcbEncipher(const Bytes& key, const Bytes& block) {
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  mbedtls_aes_setkey_enc(&ctx, key.data(), 128);
  Bytes out(16);
  mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, block.data(), out.data());
  mbedtls_aes_free(&ctx);
  return out;
}

// Takes the digits in pairs and ignores an odd last one; std::stoi throws when a pair does not
// start with a hex digit. The result may hold zero bytes ("00112233aabb" starts with one), so its
// size counts, not a NUL.
std::string Hex2Bin(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The record key of the installation, rebuilt from its two key files: the first unwrapped with
// the MD5 of the two file names and the build constant, the second with the first.
Bytes RecordKey(const std::string& etc, unsigned number, const std::string& constantHex) {
  char name[32];
  const std::string c = Hex2Bin(constantHex);
  // The "%03u" is hashed as literal text, not filled in with the number, so the wrap key depends
  // only on the constant and is the same for all key-file numbers.
  const Bytes wrap = Md5("/Morvo/etc/K1.%03u.bin" + c + "/Morvo/etc/K2.%03u.bin" + c);
  snprintf(name, sizeof name, "/K1.%03u.bin", number);
  // The order matters: K1 deciphered with the wrap key gives the key that opens K2, and K2
  // deciphered gives the record key.
  const Bytes first = AesEcbDecipher(wrap, ReadFile(etc + name));
  snprintf(name, sizeof name, "/K2.%03u.bin", number);
  return AesEcbDecipher(first, ReadFile(etc + name));
}

// The record cipher built again step by step, over mbed TLS's own OFB: what the unit must match.
Bytes Reference(const Bytes& key, const std::string& id1, const std::string& id2, unsigned number,
                uint8_t variant, const Bytes& in) {
  // The IV is the MD5 of up to eight lower-cased characters of each identifier, then the number's
  // low byte, three zero bytes and the variant. Two eight-character identifiers give 21 bytes, and
  // number 261 (0x105) contributes 5.
  std::string ivText;
  for (char ch : id1.substr(0, 8)) ivText.push_back(static_cast<char>(tolower(ch)));
  for (char ch : id2.substr(0, 8)) ivText.push_back(static_cast<char>(tolower(ch)));
  ivText += std::string{static_cast<char>(number & 0xFF), 0, 0, 0, static_cast<char>(variant)};
  const Bytes iv = Md5(ivText);
  const size_t L = in.size();
  // OFB covers the entire record up to 16 bytes, and beyond that only the whole blocks: 15 stays
  // 15, 40 becomes 32.
  const size_t whole = L <= 16 ? L : L / 16 * 16;
  Bytes out = in;
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  mbedtls_aes_setkey_enc(&ctx, key.data(), 128);
  size_t off = 0;
  // The OFB call advances its IV buffer in place, so it works on a copy; the original IV is needed
  // again for the tail.
  Bytes ivc = iv;
  mbedtls_aes_crypt_ofb(&ctx, whole, &off, ivc.data(), in.data(), out.data());
  // The leftover tail is covered by XORing the record's last 16 bytes with the enciphered IV. For
  // 40 bytes that is 24 to 39: 24 to 31 have already been through OFB and are changed twice, 32 to
  // 39 only here.
  if (L > 16 && L % 16 != 0) {
    const Bytes ks = AesEcbEncipher(key, iv);
    for (size_t i = 0; i < 16; ++i) out[L - 16 + i] ^= ks[i];
  }
  mbedtls_aes_free(&ctx);
  return out;
}

// Gives each test its own scratch root with an empty etc directory. The key root is process-wide
// state in the unit, so it has to be set before a test enciphers and reset afterwards.
class CifraRegistroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_ / "etc");
    ASSERT_EQ(0, DefineRaizChaves(root_.path().c_str()));
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so a write fault still armed by a test cannot leak
    // into the next one.
    PLAT_FaultClear(-1);
    DefineRaizChaves(nullptr);
  }
  std::string Etc(const std::string& name) const { return root_ / ("etc/" + name); }
  ScratchRoot root_;
};

TEST_F(CifraRegistroTest, DecipherRestoresEveryLength) {
  for (uint32_t L = 1; L <= 100; ++L) {
    const Bytes plain = Random(L, L);
    Bytes enc(L), dec(L);
    ASSERT_EQ(0, CifraRegistro(enc.data(), plain.data(), L, "Empresa1", "00001234", 265, 7));
    // Below four bytes a correct cipher can return the plaintext by chance (1 in 256 for a single
    // byte), so the difference is required only from length 4 on.
    if (L >= 4) {
      EXPECT_NE(plain, enc) << L;
    }
    ASSERT_EQ(0, DecifraRegistro(dec.data(), enc.data(), L, "Empresa1", "00001234", 265, 7));
    EXPECT_EQ(plain, dec) << L;
    // Enciphering in place must give exactly the bytes of the two-buffer call, which would fail if
    // the tail step read input already overwritten.
    Bytes inPlace = plain;  // the same buffer in and out
    ASSERT_EQ(0, CifraRegistro(inPlace.data(), inPlace.data(), L, "Empresa1", "00001234", 265, 7));
    EXPECT_EQ(enc, inPlace) << L;
  }
}

TEST_F(CifraRegistroTest, MatchesTheCipherBuiltStepByStep) {
  // 261 has the low byte 5: the IV takes that byte, the key files their own number.
  for (uint32_t L : {1u, 15u, 16u, 17u, 31u, 32u, 40u, 100u}) {
    // The lengths sit around the block edges: below, at and just above 16 and 32, plus 40 and 100,
    // whose tails are 8 and 4 bytes.
    const Bytes plain = Random(L, 100 + L);
    Bytes enc(L);
    ASSERT_EQ(0, CifraRegistro(enc.data(), plain.data(), L, "EmPrEsA9", "ABCdef12", 261, 0xA5));
    // The key can be rebuilt only after the first CifraRegistro call, because that call creates
    // the key files read here.
    const Bytes key = RecordKey(root_ / "etc", 261, CIFRA_CONSTANTE_PADRAO);
    EXPECT_EQ(Reference(key, "empresa9", "abcdef12", 5, 0xA5, plain), enc) << L;
  }
}

TEST_F(CifraRegistroTest, IdentifierCaseAndLowByteOfNumber) {
  const Bytes plain = Random(40, 1);
  Bytes a(40), b(40), c5(40), c261(40);
  ASSERT_EQ(0, CifraRegistro(a.data(), plain.data(), 40, "ABCDEFGH", "XY123456", 265, 1));
  ASSERT_EQ(0, CifraRegistro(b.data(), plain.data(), 40, "abcdefgh", "xy123456", 265, 1));
  EXPECT_EQ(a, b);
  // Numbers 5 and 261: the same IV, different key files, so different records.
  ASSERT_EQ(0, CifraRegistro(c5.data(), plain.data(), 40, "abcdefgh", "xy123456", 5, 1));
  ASSERT_EQ(0, CifraRegistro(c261.data(), plain.data(), 40, "abcdefgh", "xy123456", 261, 1));
  EXPECT_NE(c5, c261);
  EXPECT_TRUE(Exists(Etc("K1.005.bin")));
  EXPECT_TRUE(Exists(Etc("K1.261.bin")));
  // Both references use 5 for the IV and differ only in the key files, which pins the difference
  // between the two records to the key.
  EXPECT_EQ(Reference(RecordKey(root_ / "etc", 5, CIFRA_CONSTANTE_PADRAO), "abcdefgh", "xy123456",
                      5, 1, plain),
            c5);
  EXPECT_EQ(Reference(RecordKey(root_ / "etc", 261, CIFRA_CONSTANTE_PADRAO), "abcdefgh",
                      "xy123456", 5, 1, plain),
            c261);
  // A variant byte or an identifier of its own changes the record.
  Bytes d(40);
  ASSERT_EQ(0, CifraRegistro(d.data(), plain.data(), 40, "abcdefgh", "xy123456", 265, 2));
  EXPECT_NE(a, d);
}

TEST_F(CifraRegistroTest, FirstUseCreatesBothKeyFilesPrivate) {
  uint8_t out[20];
  ASSERT_EQ(0, CifraRegistro(out, "01234567890123456789", 20, "empresa1", "00000001", 265, 0));
  // Comparing the full list also proves that no temporary or lock file stays beside the two key
  // files.
  EXPECT_EQ(List(root_ / "etc"), (std::vector<std::string>{"K1.265.bin", "K2.265.bin"}));
  for (const char* name : {"K1.265.bin", "K2.265.bin"}) {
    struct stat st;
    ASSERT_EQ(0, stat(Etc(name).c_str(), &st));
    EXPECT_EQ(16, st.st_size) << name;
    EXPECT_EQ(0600u, st.st_mode & 0777) << name;
  }
  // The files are kept: later calls and a reload under them give the same record.
  const std::string k1 = ReadFile(Etc("K1.265.bin"));
  uint8_t again[20];
  DefineRaizChaves((root_.path() + "/.").c_str());  // another root text forgets the loaded key
  ASSERT_EQ(0, CifraRegistro(again, "01234567890123456789", 20, "empresa1", "00000001", 265, 0));
  // The same record after the reload means the key was read back from the files, not drawn anew.
  EXPECT_EQ(0, memcmp(out, again, 20));
  EXPECT_EQ(k1, ReadFile(Etc("K1.265.bin")));
}

TEST_F(CifraRegistroTest, NumberOf1000AndRootWithoutEtcFail) {
  uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // 1000 is refused before anything is touched: the output keeps its bytes and etc stays empty.
  EXPECT_EQ(1, CifraRegistro(out, "abcdefgh", 8, "empresa1", "00000001", 1000, 0));
  EXPECT_EQ(0, memcmp(out, before, 8));
  EXPECT_TRUE(List(root_ / "etc").empty());

  ScratchRoot bare(false);
  ASSERT_EQ(0, DefineRaizChaves(bare.path().c_str()));
  EXPECT_EQ(1, CifraRegistro(out, "abcdefgh", 8, "empresa1", "00000001", 265, 0));
  EXPECT_EQ(0, memcmp(out, before, 8));
  // A missing etc directory makes the call fail; it is not created on the way.
  EXPECT_TRUE(List(bare.path()).empty());
  // The next call tries again.
  MakeDir(bare / "etc");
  // A failed load is not remembered: once etc exists, the same call under the same root draws the
  // keys and succeeds.
  EXPECT_EQ(0, CifraRegistro(out, "abcdefgh", 8, "empresa1", "00000001", 265, 0));
  EXPECT_EQ(2u, List(bare / "etc").size());
}

TEST_F(CifraRegistroTest, ShortKeyFileIsReplacedUnreadableIsNot) {
  ASSERT_TRUE(WriteFile(Etc("K1.007.bin"), "short"));
  uint8_t out[4];
  ASSERT_EQ(0, CifraRegistro(out, "abcd", 4, "empresa1", "00000001", 7, 0));
  // "short" has 5 bytes instead of 16, so the file does not count as a key and a full one takes
  // its place.
  EXPECT_EQ(16u, ReadFile(Etc("K1.007.bin")).size());
  // A key file that exists but cannot be read is never overwritten.
  MakeDir(Etc("K1.008.bin"));
  EXPECT_EQ(1, CifraRegistro(out, "abcd", 4, "empresa1", "00000001", 8, 0));
  EXPECT_FALSE(Exists(Etc("K2.008.bin")));
}

TEST_F(CifraRegistroTest, FailedKeyWriteLeavesNothing) {
  // The injected EIO makes the write of the new key file fail. The call must then return 1, leave
  // the output alone and leave no partial key file, which a later call could otherwise find.
  ASSERT_EQ(0, PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 1));
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(1, CifraRegistro(out, "abcd", 4, "empresa1", "00000001", 9, 0));
  PLAT_FaultClear(-1);
  EXPECT_EQ(9, out[0]);
  EXPECT_TRUE(List(root_ / "etc").empty());
}

TEST_F(CifraRegistroTest, WrapConstantComesFromTheSetting) {
  MakeDir(root_ / "config");
  ASSERT_TRUE(WriteFile(root_ / "config/morvo.ini", "[Criptografia]\nConstanteK1=00112233aabb\n"));
  ASSERT_EQ(0, DefineRaizChaves("/Morvo/."));  // the product root through MORVO_DIR
  const Bytes plain = Random(33, 5);
  Bytes enc(33);
  ASSERT_EQ(0, CifraRegistro(enc.data(), plain.data(), 33, "empresa1", "00000001", 300, 3));
  // The match holds only if the unit wrapped the keys with the constant from the setting, since
  // RecordKey is given that one and not the default. The IV takes 300 & 0xFF, which is 44.
  EXPECT_EQ(Reference(RecordKey(root_ / "etc", 300, "00112233aabb"), "empresa1", "00000001", 300,
                      3, plain),
            enc);
  // A malformed setting refuses to draw or read keys under a wrong wrap key.
  ASSERT_TRUE(WriteFile(root_ / "config/morvo.ini", "[Criptografia]\nConstanteK1=xyz\n"));
  // Number 301 has not been used before, so its keys must be loaded now and the malformed constant
  // is met; 300 could be answered from the key already loaded.
  EXPECT_EQ(1, CifraRegistro(enc.data(), plain.data(), 33, "empresa1", "00000001", 301, 3));
  EXPECT_FALSE(Exists(Etc("K1.301.bin")));
}

// All the children need number 265 while its key files do not exist yet, so they compete to create
// them. Whichever wins, each must end up using the same pair.
TEST_F(CifraRegistroTest, TwentyProcessesAtOnceShareOneKey) {
  MakeDir(root_ / "out");
  std::vector<Child> children;
  for (int i = 0; i < 20; ++i) {
    children.push_back(Start(
        {MORVO_TEST_BIN_DIR "/prog_cifra_corrida", root_.path(), std::to_string(i)},
        {"MORVO_DIR=" + root_.path()}));
    ASSERT_GT(children.back().pid, 0);
  }
  // The children poll for the go file every millisecond, up to 10000 times. One that starts late
  // finds the file already there and still does its work, so a slow machine weakens the overlap
  // but does not break the test.
  usleep(100000);  // let them all wait at the gate
  ASSERT_TRUE(WriteFile(root_ / "go", ""));
  for (Child& c : children) {
    int status = Finish(c);
    // A child killed by a signal has no exit code, so this comes first; after it, 2 means the
    // record could not be enciphered and 3 a usage or file error.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  EXPECT_EQ(List(root_ / "etc"), (std::vector<std::string>{"K1.265.bin", "K2.265.bin"}));
  for (int i = 0; i < 20; ++i) {
    const std::string enc = ReadFile(root_ / ("out/" + std::to_string(i)));
    ASSERT_EQ(60u, enc.size());
    char expected[61], id2[16], dec[61] = {};
    snprintf(expected, sizeof expected, "registro %02d do processo filho, sessenta bytes exatos!!",
             i);
    snprintf(id2, sizeof id2, "%08d", i);
    // The parent deciphers with the key files left on disk. A child that had used a key of its
    // own, later replaced by another's, would give a record that does not come back as its text.
    // Each index has its own id2 and variant, so each record has its own IV.
    ASSERT_EQ(0, DecifraRegistro(dec, enc.data(), 60, "empresa1", id2, 265, static_cast<uint8_t>(i)));
    EXPECT_STREQ(expected, dec) << i;
  }
}

// ---- Table signature ----------------------------------------------------------------------

std::string Base64(const Bytes& data) {
  // The longest input in these tests is 65 bytes, which gives 88 characters and a NUL, so 128 is
  // enough.
  unsigned char out[128];
  size_t n = 0;
  mbedtls_base64_encode(out, sizeof out, &n, data.data(), data.size());
  return std::string(reinterpret_cast<char*>(out), n);
}

Bytes Sha256(const Bytes& data) {
  Bytes out(32);
  // The last argument 0 selects SHA-256; 1 would give SHA-224.
  mbedtls_sha256_ret(data.data(), data.size(), out.data(), 0);
  return out;
}

TEST(AssinaturaTabela, UntouchedAccumulator) {
  uint8_t acc[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(acc);
  char text[ASSINATURA_TEXTO_MIN];
  GeraAssinaturaTabela(text, acc);
  EXPECT_EQ(44u, strlen(text));
  // An accumulator without entries is 32 bytes of 0xFF, and the signature is the Base64 of its
  // SHA-256: 32 bytes make 11 groups of 4, the 44 characters checked above.
  EXPECT_EQ(Base64(Sha256(Bytes(32, 0xFF))), text);
  EXPECT_EQ(0, VerificaAssinaturaTabela(text, acc));
}

TEST(AssinaturaTabela, OrderIndependentFoldOfEveryEntry) {
  uint8_t a[ASSINATURA_ACUMULADOR], b[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(a);
  IniciaAssinaturaTabela(b);
  AcumulaAssinaturaTabela(a, "Geral", "Versao", "0102");
  AcumulaAssinaturaTabela(a, "Aid", "01", "A0000000031010");
  AcumulaAssinaturaTabela(a, nullptr, nullptr, "solto");
  AcumulaAssinaturaTabela(b, nullptr, nullptr, "solto");
  AcumulaAssinaturaTabela(b, "AID", "01", "A0000000031010");  // section and key lowered
  AcumulaAssinaturaTabela(b, "geral", "VERSAO", "0102");
  // Entries are folded in by XOR, so the order in which a table is read does not change the
  // accumulator; here b takes the entries of a in reverse.
  EXPECT_EQ(0, memcmp(a, b, sizeof a));
  char ta[ASSINATURA_TEXTO_MIN], tb[ASSINATURA_TEXTO_MIN];
  GeraAssinaturaTabela(ta, a);
  GeraAssinaturaTabela(tb, b);
  EXPECT_STREQ(ta, tb);

  // One fold by hand: XOR of SHA-256("geral" "versao" "0102") into 0xFF.
  uint8_t c[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(c);
  AcumulaAssinaturaTabela(c, "Geral", "Versao", "0102");
  // The three parts are joined without separators, with section and key lower-cased first.
  const std::string joined = "geralversao0102";
  Bytes digest = Sha256(Bytes(joined.begin(), joined.end()));
  // The fold starts from 0xFF in each byte, so after one entry the accumulator is the digest with
  // all its bits inverted.
  for (auto& x : digest) x ^= 0xFF;
  EXPECT_EQ(digest, Bytes(c, c + 32));
  // Values are taken whole, section and key only up to 64 characters.
  uint8_t d[ASSINATURA_ACUMULADOR], e[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(d);
  IniciaAssinaturaTabela(e);
  AcumulaAssinaturaTabela(d, std::string(64, 's').c_str(), "k", "v");
  // The "extra" lies beyond the 64th character of the section and is cut, so both accumulators
  // come out equal.
  AcumulaAssinaturaTabela(e, (std::string(64, 's') + "extra").c_str(), "k", "v");
  EXPECT_EQ(0, memcmp(d, e, sizeof d));
  // d and e are equal up to here, so the difference checked below can come only from the last
  // character of the value.
  AcumulaAssinaturaTabela(e, "x", "k", "v1");
  AcumulaAssinaturaTabela(d, "x", "k", "v2");
  EXPECT_NE(0, memcmp(d, e, sizeof d));
}

// Separates the two refusals: -1 for a null text or one that does not decode into at most 64
// bytes, -2 for one that decodes but is not the signature of this accumulator.
TEST(AssinaturaTabela, VerifyResults) {
  uint8_t acc[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(acc);
  AcumulaAssinaturaTabela(acc, "s", "k", "v");
  char text[ASSINATURA_TEXTO_MIN];
  GeraAssinaturaTabela(text, acc);
  EXPECT_EQ(0, VerificaAssinaturaTabela(text, acc));
  uint8_t other[ASSINATURA_ACUMULADOR];
  IniciaAssinaturaTabela(other);
  EXPECT_EQ(-2, VerificaAssinaturaTabela(text, other));
  EXPECT_EQ(-1, VerificaAssinaturaTabela("abc$defg", acc));
  EXPECT_EQ(-1, VerificaAssinaturaTabela(Base64(Bytes(65, 1)).c_str(), acc));  // more than 64
  // 64 bytes is the largest size still decoded, so this fails only in the comparison with the
  // 32-byte digest; one byte more, as above, gives -1.
  EXPECT_EQ(-2, VerificaAssinaturaTabela(Base64(Bytes(64, 1)).c_str(), acc));
  // An empty text is not malformed: it decodes to zero bytes and simply does not match.
  EXPECT_EQ(-2, VerificaAssinaturaTabela("", acc));
  EXPECT_EQ(-1, VerificaAssinaturaTabela(nullptr, acc));
}

}  // namespace
