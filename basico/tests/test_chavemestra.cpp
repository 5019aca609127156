// Master key and session key, PIN-block translation, check letters, value and field
// scrambling, hex converters.
#include "chavemestra.h"

#include <gtest/gtest.h>
#include <mbedtls/des.h>

#include <random>
#include <string>
#include <vector>

#include "basico_test_util.h"
#include "cifraregistro.h"
#include "tracebasico.h"

using namespace basico_test;

namespace {

using Bytes = std::vector<uint8_t>;

// One DES block in ECB mode; key and input must each hold at least 8 bytes. The direction lives in
// the key schedule, so the crypt call below is the same for enciphering and deciphering.
Bytes Des(const Bytes& key, const Bytes& in, bool decipher) {
  mbedtls_des_context ctx;
  mbedtls_des_init(&ctx);
  if (decipher)
    mbedtls_des_setkey_dec(&ctx, key.data());
  else
    mbedtls_des_setkey_enc(&ctx, key.data());
  Bytes out(8);
  mbedtls_des_crypt_ecb(&ctx, in.data(), out.data());
  mbedtls_des_free(&ctx);
  return out;
}

// Two-key triple DES of one block: encipher with k1, decipher with k2, encipher with k1 again. It
// computes the expected translated PIN block apart from the code under test, so swapping k1 and k2
// here would break every translation check.
Bytes TripleDes2(const Bytes& k1, const Bytes& k2, const Bytes& in) {
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  Bytes key = k1;
  key.insert(key.end(), k2.begin(), k2.end());
  mbedtls_des3_set2key_enc(&ctx, key.data());
  Bytes out(8);
  mbedtls_des3_crypt_ecb(&ctx, in.data(), out.data());
  mbedtls_des3_free(&ctx);
  return out;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char t[3];
  for (uint8_t x : b) {
    snprintf(t, sizeof t, "%02X", x);
    s += t;
  }
  return s;
}

Bytes FromHex(const std::string& h) {
  Bytes b;
  // The bound i + 1 drops an unpaired last digit instead of reading past the end; a character that
  // is no hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

const Bytes kMaster = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const Bytes kOther = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// WriteKeyFile stores this as the last eight clear bytes of the key file, and a start for network
// 55 must give it back as the session key.
const Bytes kFixed55 = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
const Bytes kK1 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kK2 = {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x10};

// Records the operator-channel texts and every other trace text.
class Channel {
 public:
  // The handler is a static function and finds its recorder through self_, so only one Channel may
  // exist at a time; a test that needs a second one ends the scope of the first.
  Channel() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "chavemestra_test", QD_TRACE_HMODE_INSERT | QD_TRACE_HMODE_FRONT);
  }
  // The handler is removed before self_ is cleared and the object goes away, since the trace
  // system holds a pointer to handler_ inside it.
  ~Channel() {
    QD_TraceHandlerConfigure(&handler_, "chavemestra_test", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  std::vector<std::string> operatorTexts, allTexts;

 private:
  static QD_STATUS Handle(QD_TRACEMSG* record, QD_TRACE_HANDLER*) {
    if (self_ == nullptr) return 0;
    // A text for the operator travels in a record extension and goes into both lists; other
    // records add only their plain text, when they have one. Tests can so count operator messages
    // and still search everything that was traced.
    if (auto* ext = QD_TraceExtFind(record, TRACE_ESCREVEMENSAGEM)) {
      const char* t = reinterpret_cast<TRACE_EXT_ESCREVEMENSAGEM*>(ext)->texto;
      self_->operatorTexts.push_back(t);
      self_->allTexts.push_back(t);
    } else if (record->text != nullptr) {
      self_->allTexts.push_back(record->text);
    }
    return 0;
  }
  static inline Channel* self_ = nullptr;
  QD_TRACE_HANDLER handler_{Handle};
};

class ChaveMestraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_ / "etc");
    ASSERT_EQ(0, DefineRaizChaves(root_.path().c_str()));
  }
  // Drops the key root before root_ is destroyed, so that no later test looks for keys in a
  // removed directory.
  void TearDown() override { DefineRaizChaves(nullptr); }

  // Writes etc/chavemestra.bin as the installation tool does.
  void WriteKeyFile(const Bytes& master, const Bytes& standardCheck, const Bytes& altCheck,
                    size_t size = CHAVEMESTRA_TAMANHO) {
    // Clear layout: 8 bytes of master key, 3 of the standard check value, 3 of the alternative
    // one, 8 of the fixed session key, 22 in all. A size of 21 cuts off the last key byte and 23
    // appends one 0x5A, which gives well-enciphered files of the wrong length.
    Bytes clear = master;
    clear.insert(clear.end(), standardCheck.begin(), standardCheck.begin() + 3);
    clear.insert(clear.end(), altCheck.begin(), altCheck.begin() + 3);
    clear.insert(clear.end(), kFixed55.begin(), kFixed55.end());
    clear.resize(size, 0x5A);
    Bytes enc(clear.size());
    ASSERT_EQ(0, CifraRegistro(enc.data(), clear.data(), static_cast<uint32_t>(clear.size()),
                               CHAVEMESTRA_IDENT1, CHAVEMESTRA_IDENT2, CHAVEMESTRA_ARQUIVO_CHAVE,
                               CHAVEMESTRA_VARIANTE));
    ASSERT_TRUE(WriteBytes(root_ / "etc/chavemestra.bin", std::string(enc.begin(), enc.end())));
    chmod((root_ / "etc/chavemestra.bin").c_str(), 0600);
  }
  // Check value of a key: eight zero bytes enciphered under it. WriteKeyFile keeps the first three
  // bytes, so a test chooses which slot recognises the master key by passing Check(kMaster) or
  // Check(kOther).
  static Bytes Check(const Bytes& key) { return Des(key, Bytes(8, 0), false); }

  // The session key, recovered from its enciphered text with the master key.
  static Bytes SessionKey(const Bytes& master) {
    char text[17], letters[3];
    EXPECT_EQ(1, ObtemChaveSessao(text, letters));
    EXPECT_EQ(16u, strlen(text));
    // There is no room for a terminator here, hence the explicit length 2 in the comparison. The
    // letters are computed over the enciphered hex text, not over the clear key.
    char computed[2] = {0, 0};
    CalculaVerificadorChave(text, computed);
    EXPECT_EQ(std::string(computed, 2), letters);
    return Des(master, FromHex(text), true);
  }

  static Bytes WorkingKeyRecord() {
    // The 0xEE filler makes a key read from a wrong position give a wrong translation.
    Bytes rec(REGISTRO_CHAVE_TRABALHO, 0xEE);
    std::copy(kK1.begin(), kK1.end(), rec.begin() + REGISTRO_CHAVE_POS_K1);
    std::copy(kK2.begin(), kK2.end(), rec.begin() + REGISTRO_CHAVE_POS_K2);
    return rec;
  }

  ScratchRoot root_;
};

TEST_F(ChaveMestraTest, StandardMasterKeyTranslatesPinBlocks) {
  WriteKeyFile(kMaster, Check(kMaster), Check(kOther));
  Channel channel;
  ASSERT_EQ(1, InicializaChaveMestra(100));
  const Bytes session = SessionKey(kMaster);
  // Each byte of a drawn session key must have an even number of one bits. DES ignores the lowest
  // bit of each key byte, so this parity does not change what the key enciphers.
  for (uint8_t b : session) EXPECT_EQ(0, __builtin_popcount(b) % 2) << "parity fix-up";

  const Bytes rec = WorkingKeyRecord();
  for (uint8_t first : {4, 6, 8}) {
    const Bytes pin = {first, 0x12, 0x34, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes in = Des(session, pin, false);
    Bytes out(8, 0);
    ASSERT_EQ(0, TraduzBlocoSenha(rec.data(), in.data(), out.data()));
    EXPECT_EQ(TripleDes2(kK1, kK2, pin), out);
  }
  // 3 and 9 are the neighbours of the accepted first bytes 4 and 8. The refusal comes after
  // deciphering, as the first byte is visible only then, and must leave the output as it was.
  for (uint8_t first : {3, 9, 0}) {
    const Bytes in = Des(session, {first, 0x12, 0x34, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF}, false);
    Bytes out(8, 0x77);
    EXPECT_EQ(-8, TraduzBlocoSenha(rec.data(), in.data(), out.data()));
    EXPECT_EQ(Bytes(8, 0x77), out);
  }
  // No key or block reached a trace.
  for (const std::string& t : channel.allTexts) {
    EXPECT_EQ(std::string::npos, t.find(Hex(kMaster))) << t;
    EXPECT_EQ(std::string::npos, t.find(Hex(session))) << t;
  }
}

TEST_F(ChaveMestraTest, EveryStartDrawsAnotherSessionKey) {
  WriteKeyFile(kMaster, Check(kMaster), Check(kOther));
  ASSERT_EQ(1, InicializaChaveMestra(100));
  const Bytes first = SessionKey(kMaster);
  ASSERT_EQ(1, InicializaChaveMestra(100));
  EXPECT_NE(first, SessionKey(kMaster));
}

TEST_F(ChaveMestraTest, Network55UsesTheFixedSessionKey) {
  WriteKeyFile(kMaster, Check(kMaster), Check(kOther));
  ASSERT_EQ(1, InicializaChaveMestra(55));
  EXPECT_EQ(kFixed55, SessionKey(kMaster));
}

// The master key matches only the alternative check value. The start returns 0 as it does on
// failure, yet a session key exists and translates, so callers cannot take 0 alone as "no key".
TEST_F(ChaveMestraTest, AlternativeMasterKeyGivesZeroWithASessionKey) {
  WriteKeyFile(kMaster, Check(kOther), Check(kMaster));
  EXPECT_EQ(0, InicializaChaveMestra(100));
  const Bytes session = SessionKey(kMaster);
  const Bytes pin = {5, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF};
  Bytes out(8);
  const Bytes rec = WorkingKeyRecord();
  ASSERT_EQ(0, TraduzBlocoSenha(rec.data(), Des(session, pin, false).data(), out.data()));
  EXPECT_EQ(TripleDes2(kK1, kK2, pin), out);
}

TEST_F(ChaveMestraTest, KeyRecordHoldsTheEncipheredSessionKeyOrThePlaceholder) {
  WriteKeyFile(kMaster, Check(kOther), Check(kOther));
  EXPECT_EQ(0, InicializaChaveMestra(100));  // no session key
  char rec[REGISTRO_CHAVE_MODULO];
  EXPECT_EQ(rec, ObtemRegistroChave(rec));
  // The record is 20 characters without a terminator: "99" and 18 zeros when there is no session
  // key, otherwise "02", 16 hex digits and the two check letters.
  EXPECT_EQ("99" + std::string(18, '0'), std::string(rec, sizeof rec));

  WriteKeyFile(kMaster, Check(kMaster), Check(kOther));
  ASSERT_EQ(1, InicializaChaveMestra(55));
  char text[17], letters[3];
  ASSERT_EQ(1, ObtemChaveSessao(text, letters));
  ObtemRegistroChave(rec);
  EXPECT_EQ(std::string("02") + text + letters, std::string(rec, sizeof rec));
  EXPECT_EQ(Des(kMaster, kFixed55, false), FromHex(std::string(rec + 2, 16)));
  EXPECT_EQ(nullptr, ObtemRegistroChave(nullptr));
}

// With neither check value matching, the text handed back is emptied and translation ends with -2
// without touching the output block.
TEST_F(ChaveMestraTest, UnknownMasterKeyLeavesNoSessionKey) {
  WriteKeyFile(kMaster, Check(kOther), Check(kOther));
  EXPECT_EQ(0, InicializaChaveMestra(100));
  char text[17] = "x", letters[3] = "x";
  EXPECT_EQ(0, ObtemChaveSessao(text, letters));
  EXPECT_STREQ("", text);
  Bytes out(8, 0x33);
  const Bytes rec = WorkingKeyRecord();
  EXPECT_EQ(-2, TraduzBlocoSenha(rec.data(), Bytes(8, 1).data(), out.data()));
  EXPECT_EQ(Bytes(8, 0x33), out);
}

TEST_F(ChaveMestraTest, MissingOrWrongSizeFile) {
  const std::string expected = "Chave mestra nao encontrada: " + root_.path() + "/etc/chavemestra.bin";
  {
    Channel channel;
    EXPECT_EQ(0, InicializaChaveMestra(100));
    ASSERT_EQ(1u, channel.operatorTexts.size());
    EXPECT_EQ(expected, channel.operatorTexts[0]);
  }
  Bytes out(8, 0x44);
  const Bytes rec = WorkingKeyRecord();
  EXPECT_EQ(-2, TraduzBlocoSenha(rec.data(), Bytes(8, 1).data(), out.data()));
  EXPECT_EQ(Bytes(8, 0x44), out);
  // One byte less and one more than the 22 of a full file: both are reported with the same
  // operator message as a missing file, exactly once per start.
  for (size_t size : {21u, 23u}) {
    WriteKeyFile(kMaster, Check(kMaster), Check(kOther), size);
    Channel channel;
    EXPECT_EQ(0, InicializaChaveMestra(100)) << size;
    ASSERT_EQ(1u, channel.operatorTexts.size()) << size;
    EXPECT_EQ(expected, channel.operatorTexts[0]);
    EXPECT_EQ(0, ObtemChaveSessao(nullptr, nullptr));
  }
}

TEST_F(ChaveMestraTest, KeyFileOfAnotherUserIsRefused) {
  WriteKeyFile(kMaster, Check(kMaster), Check(kOther));
  // Only root can give a file away. The content is valid, so the owner is the one thing that can
  // make the start refuse it.
  if (geteuid() != 0) GTEST_SKIP() << "needs to hand the file to another user";
  ASSERT_EQ(0, chown((root_ / "etc/chavemestra.bin").c_str(), 12345, 12345));
  EXPECT_EQ(0, InicializaChaveMestra(100));
  EXPECT_EQ(0, ObtemChaveSessao(nullptr, nullptr));
}

// ---- Small helpers --------------------------------------------------------------------------

TEST(ChaveMestraHelpers, CheckLetters) {
  char letters[3] = "xx";
  EXPECT_EQ(0, CalculaVerificadorChave("0000000000000000", letters));
  EXPECT_STREQ("aa", letters);
  // The letters are input as well as output: the first call found "xx", returned 0 and wrote "aa";
  // this one finds them matching and returns 1.
  EXPECT_EQ(1, CalculaVerificadorChave("0000000000000000", letters));
  // "1000" then zeros: a = 87 in the first group, then 87*97 mod 256 three times.
  unsigned a = 87;
  // Worked through: 87, then 247, 151 and 55. 55 is 3 * 16 + 7, so the letters wanted are "dh".
  for (int i = 0; i < 3; ++i) a = a * 97 % 256;
  char want[3] = {static_cast<char>('a' + a / 16), static_cast<char>('a' + a % 16), 0};
  EXPECT_EQ(0, CalculaVerificadorChave("1000000000000000", letters));
  EXPECT_STREQ(want, letters);
}

TEST(ChaveMestraHelpers, ConfigValueScrambling) {
  uint8_t stored[] = {0xA0, 0x01, 0xA3};
  DecifraValorConfig(stored, 3);
  EXPECT_EQ(0, memcmp(stored, "abc", 3));
  CifraValorConfig(stored, 3);
  EXPECT_EQ(0, memcmp(stored, "\xA0\x01\xA3", 3));
  uint8_t empty[1] = {0x5A};
  DecifraValorConfig(empty, 0);
  EXPECT_EQ(0x5A, empty[0]);
  std::mt19937 gen(3);
  // Lengths 1, 38, 75 and so on up to 297, from a fixed seed so that a failure repeats. Length 1
  // demands that even a single byte changes.
  for (int n = 1; n < 300; n += 37) {
    Bytes v(n);
    for (auto& x : v) x = static_cast<uint8_t>(gen());
    Bytes w = v;
    CifraValorConfig(w.data(), n);
    EXPECT_NE(v, w);
    DecifraValorConfig(w.data(), n);
    EXPECT_EQ(v, w);
  }
}

TEST(ChaveMestraHelpers, NumericFieldScrambling) {
  char field[] = "1357924680135792";
  EmbaralhaCampoNumerico(field, 16);
  // The first digit becomes a letter counted from 'a', so 1 gives 'b' and 7 gives 'h'.
  EXPECT_EQ('b', field[0]);
  EXPECT_STRNE("1357924680135792", field);
  DesembaralhaCampoNumerico(field, 16);
  EXPECT_STREQ("1357924680135792", field);

  // The first character shows which state a field is in: scrambling leaves one that starts with
  // 'A' alone, and unscrambling leaves one that starts with a digit alone.
  char letter[] = "A123";
  EmbaralhaCampoNumerico(letter, 4);
  EXPECT_STREQ("A123", letter);
  char digit[] = "1abc";
  DesembaralhaCampoNumerico(digit, 4);
  EXPECT_STREQ("1abc", digit);

  std::mt19937 gen(9);
  for (uint32_t n = 1; n <= 40; ++n) {
    std::string f(n, '0');
    for (char& c : f) c = static_cast<char>('0' + gen() % 10);
    std::string s = f;
    EmbaralhaCampoNumerico(s.data(), n);
    EXPECT_EQ('a' + (f[0] - '0'), s[0]);
    DesembaralhaCampoNumerico(s.data(), n);
    EXPECT_EQ(f, s) << n;
  }
}

// The two converters count differently: the Texto form takes a number of bytes and terminates the
// text, the other takes a number of hex digits. The '#' filler shows how far each one wrote.
TEST(ChaveMestraHelpers, HexConverters) {
  const uint8_t bytes[] = {0x0A, 0xFF, 0x5C};
  char text[8];
  memset(text, '#', sizeof text);
  ConverteBytesHexTexto(text, bytes, 2);
  EXPECT_STREQ("0AFF", text);
  memset(text, '#', sizeof text);
  // An odd count is rounded up to whole bytes: asking for 3 digits writes 4, so the target needs
  // room for the even number.
  ConverteBytesHex(text, bytes, 3);  // (3 + 1) / 2 bytes, not terminated
  EXPECT_EQ(std::string("0AFF##"), std::string(text, 6));
  memset(text, '#', sizeof text);
  ConverteBytesHex(text, bytes, 6);
  EXPECT_EQ(std::string("0AFF5C#"), std::string(text, 7));
}

}  // namespace
