// Safra's host messages: byte-exact goldens of every writer and confirmation row, worked out by
// hand from the message layout and the builders' rules, each read back by the independent
// codec of tools/isoteste and field by field by the module's own reader; the bitmaps; the
// failures and their PDV texts; the prefix; the log-insert stamps.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cifraregistro.h"
#include "isoteste.h"
#include "montamsg.h"
#include "montamsg_campos.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "qd_inifile.h"
#include "safra_fixture.h"
#include "traduz_erro_montamsg.h"
#include "vigia_ini.h"

using namespace safra;

using namespace safra_teste;

namespace {

std::string Junta(std::initializer_list<std::string> partes) {
  std::string s;
  for (const std::string &p : partes) s += p;
  return s;
}

// The explicit length keeps NUL bytes in the text. Converting "\xF0\x00\x6B\x00\x01" straight to
// std::string would stop at the second byte and leave one character.
std::string B(const char *bytes, size_t n) { return std::string(bytes, n); }

// The bit-48 key-value texts of the fixtures.
const std::string kCheckOut = "212CHECK_OUT_ID1800000001";
// These texts are pairs of key and value, each preceded by its length, and each length by one
// digit saying how many digits it has. Here "1" "9" announces the nine characters BR_TAX_ID and
// "2" "14" the fourteen digits that follow. Changing a key or a value means changing its length,
// and also the totals written in front of the whole bit-48 field.
const std::string kCnpj = "19BR_TAX_ID21412345678000199";
const std::string kSerieTarja = "222TERMINAL_SERIAL_NUMBER15PP123";
// The value has two length digits here, "2" "15", followed by fifteen zeros. It is 11 characters
// longer than the serial of the stripe fixture, which accounts for much of the difference between
// the bit-48 totals below.
const std::string kSerieNenhuma = "222TERMINAL_SERIAL_NUMBER215000000000000000";
const std::string kCvvTarja = "17CVV2_BR13123";
const std::string kCvvDigitado = "17CVV2_BR144567";
// The prefix 28 counts the 16 card digits, the '=' and the 11 characters after it.
const std::string kTrilha2 = "28" "4111111111111111=25121011234";
// Bits 7, 11 and 12 as a build leaves them: 10, 6 and 12 zeros that hold the place of the values
// stamped at the log insert. The widths must stay, because stamping overwrites them in place.
const std::string kZeros7a12 = "0000000000" "000000" "000000000000";
const std::string kCartao = "16" "4111111111111111";
// Bits 41 and 42 have fixed widths, 8 and 15 characters, so neither carries a length prefix.
const std::string kTerminalEstab = "TL000001" "000000012345678";

// Holds everything a build reads or fills, with ctx_ pointing at the members. A test therefore
// assigns to trn_ or log_ and the next build sees the change without any rewiring. Builds also
// write back into trn_, log_ and ctx_.montagem, so a test that needs a pristine input has to
// assign it again before each build.
class MontaMsgTest : public ::testing::Test {
 protected:
  // The key root has to be defined before any test enciphers or deciphers a card, and it points
  // into the scratch directory so that no real directory is touched. The context is wired last,
  // from a zeroed value: the pointers not set here stay null until a test sets them.
  void SetUp() override {
    morvo_test::MakeDir(raiz_ / "etc");
    ASSERT_EQ(DefineRaizChaves(raiz_.path().c_str()), 0);
    empresa_ = Empresa();
    referenciado_ = Referenciado();
    log_ = RegLogSafra{};
    GravaCampoRegLog(&log_, RLS_TERMINAL, 8, "PDV00001");
    ctx_ = ContextoMontaSafra{};
    ctx_.trn = &trn_;
    ctx_.log = &log_;
    ctx_.complemento = &complemento_;
    ctx_.referenciado = &referenciado_;
    ctx_.empresa = &empresa_;
  }
  // Runs while raiz_ still exists, since gtest destroys the fixture's members only after TearDown.
  void TearDown() override { DefineRaizChaves(nullptr); }

  // The reversal record and its complement, the hidden digits enciphered as the log keeps them.
  void PreparaDesfazimento() {
    desfazimento_ = Desfazimento();
    complementoDesfazimento_ = ComplementoLogSafra{};
    // The six digits missing from the masked card: 4111111111111111 without its first six and last
    // four. The buffer has the full width of the enciphered field, NULs behind the digits, and it
    // is enciphered whole.
    char claro[CLS_CARTAO_CIFRADO_TAM] = "111111";
    ASSERT_EQ(CifraRegistro(complementoDesfazimento_.bytes, claro, sizeof claro, "EMP00001",
                            "PDV00001", REDE_SAFRA, '1'),
              0);
    memcpy(complementoDesfazimento_.bytes + CLS_CNPJ, "12345678000199", 14);
    ctx_.desfazimento = &desfazimento_;
    ctx_.complementoDesfazimento = &complementoDesfazimento_;
    // The reversal has to be built from the logged record and its complement alone. With these
    // pointers null and trn_ emptied, a builder that took a value from the current sale could not
    // give the golden.
    ctx_.empresa = nullptr;
    ctx_.log = nullptr;
    ctx_.complemento = nullptr;
    trn_ = DadosTrnSafra{};
  }

  // Without a status pointer a nonzero result fails the test here; with one, the caller judges it.
  // The text is cut by montagem.tamanho and not at a NUL, since bit 48 carries NUL bytes. The
  // buffer lives only during this call, so a test that needs positions inside the message must
  // call monta_msg_iso with a buffer of its own.
  std::string Monta(int modo, const std::string &codigo, uint32_t capacidade = 4096,
                    int *status = nullptr) {
    std::vector<char> buffer(capacidade);
    const int st = monta_msg_iso(&ctx_, modo, codigo.c_str(), buffer.data(), capacidade);
    if (status != nullptr) *status = st;
    EXPECT_TRUE(status != nullptr || st == 0) << st;
    return st == 0 ? std::string(buffer.data(), ctx_.montagem.tamanho) : "";
  }

  // Unlike Monta, a failure without a status pointer is not reported here: it shows only as an
  // empty string, which the caller's comparison has to catch.
  std::string Confirma(uint8_t codigo, int *status = nullptr) {
    char buffer[4096];
    const int st = monta_confirmacao(&ctx_, codigo, buffer, sizeof buffer);
    if (status != nullptr) *status = st;
    return st == 0 ? std::string(buffer, ctx_.montagem.tamanho) : "";
  }

  morvo_test::ScratchRoot raiz_;
  // Fixes the time at 13 December 2026, 10:20:30, the same moment the reversal golden carries in
  // bit 12 as 261213102030.
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 12, 13, 10, 20, 30)};
  RegEmpresa empresa_;
  DadosTrnSafra trn_{};
  RegLogSafra log_{};
  ComplementoLogSafra complemento_{};
  RegLogSafra referenciado_{};
  RegLogSafra desfazimento_{};
  ComplementoLogSafra complementoDesfazimento_{};
  ContextoMontaSafra ctx_{};
};

// The golden read back by the independent codec, and by the module's reader field by field.
void ConfereLeitura(const std::string &mensagem) {
  isoteste::Mensagem lida;
  std::string erro;
  ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), mensagem, &lida, &erro)) << erro;
  IsoLeitura leitura;
  ASSERT_EQ(IsoLeMensagem(LayoutSafra(), mensagem.data(), static_cast<uint32_t>(mensagem.size()),
                          &leitura),
            0);
  // Starts at 2 because bit 1 announces the second bitmap and is no field. Going through the
  // absent bits too means that a field the module's reader finds and the codec does not is also a
  // failure.
  for (int bit = 2; bit <= 128; ++bit) {
    const auto it = lida.campos.find(bit);
    const IsoCampoLido &campo = leitura.campos[bit];
    if (it == lida.campos.end()) {
      EXPECT_EQ(campo.dados, nullptr) << bit;
    } else {
      // ASSERT leaves this helper at once, so no string is built from a null pointer; the calling
      // test goes on after it.
      ASSERT_NE(campo.dados, nullptr) << bit;
      EXPECT_EQ(std::string(campo.dados, campo.tamanho), it->second) << bit;
    }
  }
}

struct Golden {
  const char *nome;
  std::function<void(MontaMsgTest *)> prepara;
  std::string esperado;
};

TEST_F(MontaMsgTest, EveryWriterRowMatchesItsGolden) {
  // Bit 48 states its length twice. Its pairs add up to 25 + 28 + 32 + 14 = 99, the "099"; with
  // those three digits and the five leading bytes that makes 107, written as "107" in front and as
  // 0x6B in the third byte. A changed fixture text has to move all three numbers.
  const std::string h48Tarja = "107" + B("\xF0\x00\x6B\x00\x01", 5) + "099" + kCheckOut + kCnpj +
                               kSerieTarja + kCvvTarja;
  // The same sum without a security code: 25 + 28 + 43 = 96, and 96 + 3 + 5 = 104, which is 0x68.
  const std::string h48Chip =
      "104" + B("\xF0\x00\x68\x00\x01", 5) + "096" + kCheckOut + kCnpj + kSerieNenhuma;
  const std::string h48Digitado = "119" + B("\xF0\x00\x77\x00\x01", 5) + "111" + kCheckOut +
                                  kCnpj + kSerieNenhuma + kCvvDigitado;
  // The variant with four more characters before the pairs: 5 + 4 + 3 + 111 = 123, which is 0x7B.
  // The fourth leading byte changes from 0x00 to 0x10 along with them.
  auto h48DigitadoSub = [&](const char *sub) {
    return "123" + B("\xF0\x00\x7B\x10\x01", 5) + sub + "111" + kCheckOut + kCnpj +
           kSerieNenhuma + kCvvDigitado;
  };
  // Bit 55 counts bytes, not hexadecimal characters. The tags take 4 + 4 + 10 = 18 bytes, the 0x12
  // after FF20, and those three bytes in front bring the total to 21.
  const std::string chip55 = "021" "FF2012" "5F3401019F2701805A084111111111111111";
  // Bit 56 points back to the original message: its MTI, number, date, time and eight closing
  // digits, 4 + 6 + 4 + 6 + 8 = 28 characters.
  const std::string orig1200 = "28" "1200" "000123" "1212" "101010" "00000001";

  struct Caso {
    uint8_t codigo;
    // A function and not a value, so that the request is made afresh for the case; a build changes
    // the request it is given.
    std::function<DadosTrnSafra()> trn;
    uint8_t codigoTrn;
    std::string esperado;
  };
  // The bitmaps follow from the fields listed after them. In the first case B is 1011, bits 1, 3
  // and 4; the next digits 2 and 3 give bit 7 and bits 11 and 12; the 2 that opens the second
  // bitmap is bit 67, the closing "03". A row with bit 1 sends its second bitmap even when that is
  // all zeros, as in the second case.
  const std::vector<Caso> casos = {
      {'0', [] { return Tarja(48); }, 48,
       Junta({"1200", "B230050020C99000", "2000000000000000", "003000", "000000001500",
              kZeros7a12, "51010121334C101", "200", kTrilha2, kTerminalEstab,
              "40" "B4111111111111111^SILVA/JOAO^25121011234", h48Tarja, "986",
              "0123456789ABCDEF", "03"})},
      {' ', [] { return Chip(32); }, 32,
       Junta({"1200", "B230070020C19A00", "0000000000000000", "003000", "000000001500",
              kZeros7a12, "51010151334C101", "001", "200", kTrilha2, kTerminalEstab, h48Chip,
              "986", "0123456789ABCDEF", "10" "FFFF9876543210E00001", chip55})},
      {3, [] { return Digitado(3); }, 3,
       Junta({"1100", "F234050000C18000", "2000000000000000", kCartao, "003000",
              "000000002500", kZeros7a12, "2512", "51010065434C101", "100", kTerminalEstab,
              h48Digitado, "986", "06"})},
      {'2', [] { return Digitado(50); }, 50,
       Junta({"1200", "F234050000C18000", "2000000000000000", kCartao, "003000",
              "000000002500", kZeros7a12, "2512", "51010065434C101", "200", kTerminalEstab,
              h48Digitado, "986", "06"})},
      {5, [] { return Digitado(5); }, 25,
       Junta({"1220", "F234050000C18100", "2000000000000000", kCartao, "003000",
              "000000002500", kZeros7a12, "2512", "51010065434C101", "200", kTerminalEstab,
              h48DigitadoSub("9000"), "986", "28" "1100" "000123" "1212" "101010" "00000001",
              "06"})},
      {'6', [] { return Tarja(54); }, 54,
       Junta({"1400", "B230050020C18100", "0000000000000000", "003000", "000000001500",
              kZeros7a12, "51010121334C101", "200", kTrilha2, kTerminalEstab, h48Tarja, "986",
              orig1200})},
      {26, [] { return Digitado(26); }, 26,
       Junta({"1400", "F234050000C18100", "0000000000000000", kCartao, "003000",
              "000000002500", kZeros7a12, "2512", "51010151334C101", "200", kTerminalEstab,
              h48DigitadoSub("9100"), "986", "28" "1100" "000123" "1212" "101010" "00000001"})},
      {27, [] { return Digitado(27); }, 27,
       Junta({"1400", "F234050000C18100", "0000000000000000", kCartao, "003000",
              "000000002500", kZeros7a12, "2512", "51010151334C101", "200", kTerminalEstab,
              h48DigitadoSub("9000"), "986", "28" "1220" "000123" "1212" "101010" "00000001"})},
      {'7', [] { return Digitado(55); }, 55,
       Junta({"1400", "F234050000C18100", "0000000000000000", kCartao, "003000",
              "000000002500", kZeros7a12, "2512", "51010065434C101", "200", kTerminalEstab,
              h48Digitado, "986", orig1200})},
      {35, [] { return Chip(35); }, 35,
       Junta({"1400", "B230070020C18100", "0000000000000000", "003000", "000000001500",
              kZeros7a12, "51010151334C101", "001", "200", kTrilha2, kTerminalEstab, h48Chip,
              "986", orig1200})},
      {1, [] { return DadosTrnSafra{}; }, 1,
       Junta({"1800", "A030000000C00008", "0200000000000000", "900000", "000000",
              "000000000000", kTerminalEstab, "026" "040210104TAVKMORVO6.1.0.30", "00000007"})},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE("code " + std::to_string(c.codigo));
    trn_ = c.trn();
    // The transaction code is separate from the builder code and may differ from it: builder '2'
    // runs with 50, builder 5 with 25.
    ctx_.codigoTrn = c.codigoTrn;
    // The builder code travels as a one-character string, so 3 is the byte 0x03 and '0' the digit.
    // None of the codes is zero, which c_str() would turn into an empty code.
    const std::string msg = Monta(MONTA_POR_CODIGO, std::string(1, static_cast<char>(c.codigo)));
    EXPECT_EQ(msg, c.esperado);
    ConfereLeitura(msg);
  }
}

TEST_F(MontaMsgTest, ReversalAdviceRebuildsTheCardFromTheMaskedRecord) {
  PreparaDesfazimento();
  const std::string msg = Monta(MONTA_POR_MTI, "1420");
  // Bit 2 is expected with the full card number, although the record holds it masked: the
  // deciphered 111111 goes back between the first six digits and the last four. The reference
  // number is sent with 11 digits, so 119 = 25 + 28 + 43 + 23 for the pairs and 127, or 0x7F, for
  // the whole field.
  EXPECT_EQ(msg, Junta({"1420", "F230050000C18100", "0000000000000000", kCartao, "003000",
                        "000000001500", "1213111111", "000777", "261213102030",
                        "51010121334C104", "400", kTerminalEstab,
                        "127" + B("\xF0\x00\x7F\x00\x01", 5) + "119" + kCheckOut + kCnpj +
                            kSerieNenhuma + "17ORG_NSU21100000654321",
                        "986", "28" "1200" "000555" "1213" "111111" "00000001"}));
  ConfereLeitura(msg);
}

TEST_F(MontaMsgTest, ReversalAdviceRefusesAnOverlongHiddenPart) {
  PreparaDesfazimento();
  // Fifteen digits where the mask of a 16-digit card has room for six. This replaces the
  // ciphertext that PreparaDesfazimento stored, so deciphering succeeds and it is the length that
  // has to be refused.
  char claro[CLS_CARTAO_CIFRADO_TAM] = "123456789012345";
  ASSERT_EQ(CifraRegistro(complementoDesfazimento_.bytes, claro, sizeof claro, "EMP00001",
                          "PDV00001", REDE_SAFRA, '1'),
            0);
  int st = 0;
  // The text is ignored; passing &st keeps Monta from reporting the expected failure as its own.
  Monta(MONTA_POR_MTI, "1420", 4096, &st);
  EXPECT_EQ(st, 5);
}

TEST_F(MontaMsgTest, ProbeAnswerEchoesTheProbe) {
  isoteste::Mensagem sonda{"1604",
                           {{4, "000000000000"}, {7, "1213101010"}, {24, "604"},
                            {37, "REF123456789"}, {41, "TL000001"}, {42, "000000012345678"},
                            {48, "ABC"}}};
  std::string texto, erro;
  ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), sonda, &texto, &erro)) << erro;
  IsoLeitura lida;
  ASSERT_EQ(IsoLeMensagem(LayoutSafra(), texto.data(), static_cast<uint32_t>(texto.size()), &lida),
            0);
  // The context takes a pointer, so lida must stay in scope until the build is done.
  ctx_.msg1604 = &lida;
  Copia(ctx_.respostaSonda, "000");
  const std::string msg = Monta(MONTA_POR_MTI, "1614");
  // Bits 4, 7, 37, 41, 42 and 48 come back as the probe sent them, its bit 24 is dropped, and bit
  // 39 is the answer set above. The highest bit is 48, so this row has a single bitmap, whose
  // first digit 1 is bit 4 alone.
  EXPECT_EQ(msg, Junta({"1614", "120000000AC10000", "000000000000", "1213101010", "REF123456789",
                        "000", kTerminalEstab, "003ABC"}));
  ConfereLeitura(msg);
}

TEST_F(MontaMsgTest, ConfirmationsMatchTheirGoldens) {
  log_ = Confirmado();
  Copia(trn_.documentoReferenciadoLongo, "000000999888");
  // The 12-digit reference 000000999888 goes out with 11 digits, one leading zero less, hence the
  // length "2" "11".
  const std::string pares = kCheckOut + kCnpj + kSerieNenhuma + "17ORG_NSU21100000999888";
  const std::string comum = "000000001500" "1213121314" "000321" "261213121314";
  struct Caso {
    uint8_t codigo;
    std::string esperado;
  };
  // Three shapes of confirmation. Code 25 adds bit 14, the expiry 2512, and the four extra
  // characters in bit 48, so 5 + 4 + 3 + 119 = 131, or 0x83. Code 26 carries no bit 48, and its
  // bitmap ends in C00000 instead of C10000.
  const Caso casos[] = {
      {48, Junta({"1202", "1230010000C10000", comum, "201", kTerminalEstab,
                  "127" + B("\xF0\x00\x7F\x00\x01", 5) + "119" + pares})},
      {25, Junta({"1222", "1234010000C10000", comum, "2512", "201", kTerminalEstab,
                  "131" + B("\xF0\x00\x83\x10\x01", 5) + "9000" "119" + pares})},
      {26, Junta({"1402", "1230010000C00000", comum, "201", kTerminalEstab})},
  };
  for (const Caso &c : casos) {
    ctx_.codigoTrn = c.codigo;
    const std::string msg = Confirma(c.codigo);
    EXPECT_EQ(msg, c.esperado) << int(c.codigo);
    ConfereLeitura(msg);
  }
  // The confirmation by transaction code: 57 confirms with 1202, 18 has none.
  EXPECT_EQ(Confirma(57).substr(0, 4), "1202");
  // ctx_.codigoTrn is still 26 from the loop, so both the 1202 above and the refusal here follow
  // from the argument.
  int st = 0;
  EXPECT_EQ(Confirma(18, &st), "");
  EXPECT_EQ(st, 9);
  // Room for 16 characters padded with blanks and for a two-character code, each with its NUL.
  char texto[17], codigo[3];
  TraduzErroMontaMsg(st, texto, codigo);
  EXPECT_STREQ(texto, "DOC nao existe  ");
}

TEST_F(MontaMsgTest, UnknownBuilderCodeAndTheTextThePdvSees) {
  int st = 0;
  EXPECT_EQ(Monta(MONTA_POR_CODIGO, "Z", 4096, &st), "");
  EXPECT_EQ(st, 2);
  // An MTI without a row gives the same status as an unknown builder code, so the PDV sees one
  // text for both.
  EXPECT_EQ(Monta(MONTA_POR_MTI, "1300", 4096, &st), "");
  EXPECT_EQ(st, 2);
  char texto[17], codigo[3];
  TraduzErroMontaMsg(st, texto, codigo);
  EXPECT_STREQ(texto, "Trn. indefinida ");
  EXPECT_STREQ(codigo, "S2");
}

TEST_F(MontaMsgTest, FieldFailuresEndTheBuild) {
  struct Caso {
    const char *nome;
    std::function<void(DadosTrnSafra &)> muda;
    int status;
  };
  // Status 5 marks contents that do not fit the field's class, status 6 a value that is too long.
  // The track is refused for the 38 digits between its ';' and '?', and three hexadecimal digits
  // of a key serial number cannot make whole bytes.
  const Caso casos[] = {
      {"amount with a letter", [](DadosTrnSafra &t) { Copia(t.valor, "15A0"); }, 5},
      {"track 1 of 77 characters",
       [](DadosTrnSafra &t) { Copia(t.trilha1, std::string(77, 'B').c_str()); }, 6},
      {"track of 38 characters",
       [](DadosTrnSafra &t) { Copia(t.cartao, (";" + std::string(38, '4') + "?").c_str()); }, 6},
      {"odd key serial number", [](DadosTrnSafra &t) { Copia(t.ksn, "FFF"); }, 5},
      {"PIN block of 17", [](DadosTrnSafra &t) { Copia(t.pinBlock, "0123456789ABCDEF0"); }, 6},
  };
  // Each round starts from a valid chip request and spoils one field, so the status can come from
  // that field alone.
  for (const Caso &c : casos) {
    trn_ = Chip(32);
    c.muda(trn_);
    int st = 0;
    Monta(MONTA_POR_CODIGO, " ", 4096, &st);
    EXPECT_EQ(st, c.status) << c.nome;
  }
}

// The builders' edge: a 16-digit card masks 6 digits after its first six, an 11-digit one 5;
// instalments 00 and 01 leave bit 67 out; no chip tag 5F34, no bit 23.
TEST_F(MontaMsgTest, BuilderEdges) {
  trn_ = Digitado(50);
  Monta(MONTA_POR_CODIGO, "2");
  EXPECT_EQ(std::string(CampoRegLogC(&log_, RLS_CARTAO)), "4111111111111111");
  EXPECT_EQ(std::string(CampoRegLogC(&log_, RLS_VALOR)), "000000002500");
  EXPECT_EQ(std::string(CampoRegLogC(&log_, RLS_MODO_ENTRADA), 3), "012");
  for (const char *parcelas : {"00", "01"}) {
    Copia(trn_.parcelas, parcelas);
    const std::string msg = Monta(MONTA_POR_CODIGO, "2");
    // The second bitmap starts at 20, after 4 characters of MTI and 16 of the first bitmap. With
    // bit 67 present it would read 2000000000000000.
    EXPECT_EQ(msg.substr(20, 16), "0000000000000000") << parcelas;
  }
  trn_ = Chip(32);
  // The chip data of the goldens without its leading 5F340101. In the bitmap the sixth digit falls
  // from 7 to 5, which clears bit 23 and keeps 22 and 24.
  Copia(trn_.dadosChip, "9F2701805A084111111111111111");
  const std::string msg = Monta(MONTA_POR_CODIGO, " ");
  EXPECT_EQ(msg.substr(4, 16), "B230050020C19A00");  // bit 23 clear
  EXPECT_EQ(trn_.pinEnviado, 1);
  EXPECT_EQ(trn_.pinBlock[0], '\0');  // wiped once sent
}

// The card number the track hook keeps in the record: the characters before the '=' and before
// any NUL, cut to the field, NULs after, for every length and every place of a NUL.
TEST_F(MontaMsgTest, TrackHookKeepsTheCardUpToANul) {
  IsoMontagem &m = ctx_.montagem;
  // The hook is called directly here, outside a build, and reaches the log record through this
  // pointer.
  m.contexto = &ctx_;
  for (size_t n = 1; n <= RLS_CARTAO_TAM + 4; ++n)
    for (size_t nul = 0; nul <= n; ++nul) {
      // With n = 5 and nul = 2 the value is "12", a NUL, "45" and "=2512", and the record must
      // keep "12". When nul equals n there is no NUL and the '=' ends the card.
      std::string valor;
      for (size_t i = 0; i < n; ++i) valor += static_cast<char>('1' + i % 9);
      if (nul < n) valor[nul] = '\0';
      valor += "=2512";
      // The filler would show through wherever the hook left the tail of the field unwritten.
      memset(CampoRegLog(&log_, RLS_CARTAO), 'x', RLS_CARTAO_TAM);
      // Fields are passed counting from zero, so 34 is bit 35, the track.
      GuardaCartaoTrilha(&m, 34, valor.data(), static_cast<uint32_t>(valor.size()));
      std::string esperado = valor.substr(0, std::min({n, nul, size_t{RLS_CARTAO_TAM}}));
      esperado.resize(RLS_CARTAO_TAM, '\0');
      EXPECT_EQ(std::string(CampoRegLogC(&log_, RLS_CARTAO), RLS_CARTAO_TAM), esperado)
          << "length " << n << " NUL at " << nul;
    }
}

TEST_F(MontaMsgTest, BitmapsOfRowsWithAndWithoutBitOne) {
  trn_ = Tarja(48);
  const std::string pedido = Monta(MONTA_POR_CODIGO, "0");
  // B is 1011 with its highest bit set, which announces the second bitmap checked next.
  EXPECT_EQ(pedido.substr(4, 1), "B");
  EXPECT_EQ(pedido.substr(20, 16), "2000000000000000");
  log_ = Confirmado();
  for (uint8_t codigo : {48, 25, 26}) {
    const std::string c = Confirma(codigo);
    EXPECT_LT(c[4], '8') << int(codigo);  // bit 1 clear: the fields follow 16 characters
  }
}

TEST_F(MontaMsgTest, ARequestIntoTooSmallABufferWritesNothingBeyond) {
  trn_ = Tarja(48);
  // Sixty characters of filler lie beyond the 200 the build is told of. In the golden of this sale
  // track 1 ends at character 195 and bit 48 needs 110 more, so the limit falls in the middle of
  // the message.
  std::vector<char> buffer(260, '#');
  EXPECT_EQ(monta_msg_iso(&ctx_, MONTA_POR_CODIGO, "0", buffer.data(), 200), 6);
  for (size_t i = 200; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
  char texto[17], codigo[3];
  TraduzErroMontaMsg(6, texto, codigo);
  EXPECT_STREQ(codigo, "S6");
}

TEST_F(MontaMsgTest, ABuildKeepsRoomForThePrefixWithinAFrame) {
  // No row of this layout reaches 4,090 characters with valid values; the limit holds for the
  // room the build is given, whatever the caller's buffer.
  trn_ = Tarja(48);
  // The buffer is larger than a frame on purpose: the capacity checked below has to come from the
  // frame less its prefix, not from the 8192 passed in.
  std::vector<char> buffer(8192, '#');
  ASSERT_EQ(monta_msg_iso(&ctx_, MONTA_POR_CODIGO, "0", buffer.data(), 8192), 0);
  EXPECT_EQ(ctx_.montagem.capacidade, SAFRA_TAMANHO_FRAME - SAFRA_TAMANHO_PREFIXO);
  // A probe answer without its probe is refused before anything is written.
  int st = 0;
  Monta(MONTA_POR_MTI, "1614", 4096, &st);
  EXPECT_EQ(st, 10);
}

// The stamps: a stand-in for the log insert receives the positions of bits 11, 12 (date and
// time) and 7 in that order and writes the NSU, date and time there.
std::vector<int> g_ordem;
// The arguments after formato are pairs of an int type and a char pointer, closed by a type 0.
int InsereLogFalso(const char *, void *, void *, const char *formato, ...) {
  va_list ap;
  va_start(ap, formato);
  g_ordem.clear();
  for (;;) {
    const int tipo = va_arg(ap, int);
    // The closing zero has no pointer after it, so the loop must end before the next va_arg.
    if (tipo == 0) break;
    char *p = va_arg(ap, char *);
    // Noted before the null check, so a pair whose field is absent from the message still counts
    // in the order.
    g_ordem.push_back(tipo);
    if (p == nullptr) continue;
    if (tipo == 1) memcpy(p, "004321", 6);
    if (tipo == 6) memcpy(p, "261213", 7);  // with its NUL, as the insert writes it
    // Date and time are neighbours in bit 12, so the NUL written after the date lands on the first
    // digit of the time. Stamping the time afterwards repairs it; with types 6 and 9 the other way
    // round the message would keep a NUL.
    if (tipo == 9) memcpy(p, "102030", 6);
    if (tipo == 11) memcpy(p, "1213102030", 10);
  }
  va_end(ap);
  return 0;
}

TEST_F(MontaMsgTest, TheLogInsertStampsNsuDateAndTime) {
  trn_ = Tarja(48);
  const std::string antes = Monta(MONTA_POR_CODIGO, "0");
  std::vector<char> buffer(4096);
  // The first build wiped the PIN block in trn_, so the request is made again; otherwise the two
  // messages would differ in more than the stamps.
  trn_ = Tarja(48);
  // Built into a buffer of the test's own, because the insert writes through positions inside the
  // message and Monta's buffer is gone when it returns.
  ASSERT_EQ(monta_msg_iso(&ctx_, MONTA_POR_CODIGO, "0", buffer.data(), 4096), 0);
  ASSERT_EQ(InsereLogMensagemSafra(&ctx_, InsereLogFalso, "EMP00001", &log_, nullptr, nullptr), 0);
  EXPECT_EQ(g_ordem, (std::vector<int>{1, 6, 9, 11}));
  const std::string depois(buffer.data(), ctx_.montagem.tamanho);
  std::string esperado = antes;
  // Bit 7 starts at 54: 4 of MTI and 32 of bitmaps make 36, then 6 for bit 3 and 12 for bit 4. The
  // 28 characters replaced are the zeros of bits 7, 11 and 12, and the rest of the message must
  // stay as it was.
  esperado.replace(36 + 6 + 12, 10 + 6 + 12, "1213102030" "004321" "261213102030");
  EXPECT_EQ(depois, esperado);
  // A 1800 has no bit 7: its pair goes to the insert empty.
  trn_ = DadosTrnSafra{};
  ASSERT_EQ(monta_msg_iso(&ctx_, MONTA_POR_CODIGO, "\x01", buffer.data(), 4096), 0);
  EXPECT_EQ(ctx_.montagem.marcadores[MARCADOR_BIT7], nullptr);
  EXPECT_NE(ctx_.montagem.marcadores[MARCADOR_BIT11], nullptr);
}

TEST_F(MontaMsgTest, PrefixFromTheEntryElseTheIniElseTheDefaults) {
  // The message already stands at the start of the buffer and the prefix has to go in front of it,
  // so the five characters move up by six and the returned length is 11.
  auto Prefixo = [](int tipo, const char *codigo, const RegEmpresa *empresa) {
    char buffer[64] = "1200X";
    const uint32_t n = MontaPrefixoTpdu(buffer, 5, sizeof buffer, tipo, codigo, empresa);
    return std::string(buffer, n);
  };
  // The literal is split after \x41 because a hexadecimal escape takes in the digits that follow
  // it and would swallow 1200. The length 11 is given because the prefix contains NULs.
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "EMP00001", nullptr), B("\x60\x00\x2A\x00\x00\x41" "1200X", 11));
  EXPECT_EQ(Prefixo(TPDU_ADMINISTRATIVO, "", nullptr), B("\x60\x00\x7B\x00\x00\x41" "1200X", 11));
  morvo_test::MakeDir(raiz_ / "config");
  morvo_test::MakeDir(raiz_ / "config/safra");
  morvo_test::MakeDir(raiz_ / "config/safra/EMP00001");
  ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/safra/EMP00001/safra.ini",
                                    "[Geral]\nTRM_TPDU_AUT=6012340000\nTRM_TPDU_ADM=60ABCDEF0Z\n"));
  // The company's file is read on every message from the cache, without a look at the file: the
  // file made after the first read is seen once the main loop's look has found it.
  PLAT_FaultClear(PLAT_FAULT_STAT);
  PLAT_FaultClear(PLAT_FAULT_OPENDIR);
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "EMP00001", nullptr), B("\x60\x00\x2A\x00\x00\x41" "1200X", 11));
  // The file already exists by now, yet the default still comes back and neither call was made:
  // building a prefix does not look at the disk.
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_STAT), 0u);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPENDIR), 0u);
  ConfereArquivosIni();
  // The ten hexadecimal digits of the entry become five bytes, 60 12 34 00 00, and 0x41 closes the
  // prefix as it does with the defaults.
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "EMP00001", nullptr), B("\x60\x12\x34\x00\x00\x41" "1200X", 11));
  // A file replaced by a rename (as a table load replaces it, and then looks at once) is found by
  // the look; until then the copy read before stands.
  ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/safra/EMP00001/safra.tmp",
                                    "[Geral]\nTRM_TPDU_AUT=6056780000\nTRM_TPDU_ADM=60ABCDEF0Z\n"));
  ASSERT_EQ(rename((raiz_ / "config/safra/EMP00001/safra.tmp").c_str(),
                   (raiz_ / "config/safra/EMP00001/safra.ini").c_str()), 0);
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "EMP00001", nullptr), B("\x60\x12\x34\x00\x00\x41" "1200X", 11));
  ConfereArquivosIni();
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "EMP00001", nullptr), B("\x60\x56\x78\x00\x00\x41" "1200X", 11));
  // 'Z' is no hexadecimal digit: its low four bits count.
  EXPECT_EQ(Prefixo(TPDU_ADMINISTRATIVO, "EMP00001", nullptr),
            B("\x60\xAB\xCD\xEF\x0A\x41" "1200X", 11));
  RegEmpresa e = Empresa();
  // The company record comes before the file, which by now holds 6056780000 for the same type.
  Copia(e.tpduAutorizacao, "6099990000");
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "EMP00001", &e), B("\x60\x99\x99\x00\x00\x41" "1200X", 11));
  // A code that is no plain code never reaches a path: the default.
  EXPECT_EQ(Prefixo(TPDU_AUTORIZACAO, "../EMP0", nullptr), B("\x60\x00\x2A\x00\x00\x41" "1200X", 11));
  // No room for the prefix: nothing.
  char cheio[8] = "1200X";
  // Five characters and a six-byte prefix need 11 places, and the buffer has 8.
  EXPECT_EQ(MontaPrefixoTpdu(cheio, 5, 8, TPDU_AUTORIZACAO, "", nullptr), 0u);
}

// The chip sale of the benchmark and a stripe sale with its security code: the message, the
// transaction record the builders fill and what the build leaves in the request, pinned byte
// for byte (the sale's audit masks are checked by the audit test).
std::string Hex(const void *dados, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // Read as unsigned: with a signed char, bytes from 0x80 up, such as the 0xF0 of bit 48, would
    // give a negative index into kHex.
    const auto b = static_cast<const unsigned char *>(dados)[i];
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

TEST_F(MontaMsgTest, SalesKeepTheirBytesRecordAndRequest) {
  const char *kChipLongo =
      "5F3401019F2701809F260811223344556677889F360200129F10120110A000032200000000000000000000"
      "00FF9A032612139C01005F2A0209869F020600000000150082025C009F3303E0F8C89F3704123456789F1A"
      "020076950500000080005A084111111111111111";
  struct Caso {
    const char *nome;
    DadosTrnSafra trn;
    std::string mensagem, registro;
  };
  DadosTrnSafra chip = Chip(48);
  Copia(chip.dadosChip, kChipLongo);
  Copia(chip.parcelas, "03");
  chip.ksn[0] = '\0';
  const Caso casos[] = {
      {"chip", chip, "3132303042323330303730303230433139323030323030303030303030303030303030303030333030303030"
         "3030303030303135303030303030303030303030303030303030303030303030303030303030353130313031"
         "3531333334433130313030313230303238343131313131313131313131313131313D32353132313031313233"
         "34544C303030303031303030303030303132333435363738303739F0004F0001303731313942525F5441585F"
         "494432313431323334353637383030303139393232325445524D494E414C5F53455249414C5F4E554D424552"
         "3231353030303030303030303030303030303938363031323334353637383941424344454631303946463230"
         "3641354633343031303139463237303138303946323630383131323233333434353536363737383839463336"
         "3032303031323946313031323031313041303030303332323030303030303030303030303030303030303030"
         "3030464639413033323631323133394330313030354632413032303938363946303230363030303030303030"
         "3135303038323032354330303946333330334530463843383946333730343132333435363738394631413032"
         "30303736393530353030303030303830303035413038343131313131313131313131313131313033", "0000000000000000000000000000000000000000000000000000000000000030303330303000000000000000"
         "0000000000000000000000000034313131313131313131313131313131000000000000000000000000000000"
         "0000544C30303030303100000000000000000000000000003030303030303030313530300000000000003033"
         "0000000000000000000000000000000000000000000000000000000000000000000000000030303030303030"
         "3132333435363738000000000000000000003035310000000000000000000000000000000000"},
      {"stripe", Tarja(48), "3132303042323330303530303230433939303030323030303030303030303030303030303030333030303030"
         "3030303030303135303030303030303030303030303030303030303030303030303030303030353130313031"
         "3231333334433130313230303238343131313131313131313131313131313D3235313231303131323334544C"
         "303030303031303030303030303132333435363738343042343131313131313131313131313131315E53494C"
         "56412F4A4F414F5E3235313231303131323334303832F000520001303734313942525F5441585F4944323134"
         "31323334353637383030303139393232325445524D494E414C5F53455249414C5F4E554D4245523135505031"
         "32333137435656325F42523133313233393836303132333435363738394142434445463033", "0000000000000000000000000000000000000000000000000000000000000030303330303000000000000000"
         "0000000000000000000000000034313131313131313131313131313131000000000000000000000000000000"
         "0000544C30303030303100000000000000000000000000003030303030303030313530300000000000003033"
         "0000000000000000000000000000000000000000000000000000000000000000000000000030303030303030"
         "3132333435363738000000000000000000003032310000000000000000000000000000000000"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    trn_ = c.trn;
    // Clears the terminal that SetUp stored and whatever the previous case left, since the record
    // is compared over its full size.
    log_ = RegLogSafra{};
    ctx_.codigoTrn = 48;
    const std::string msg = Monta(MONTA_POR_CODIGO, "0");
    EXPECT_EQ(Hex(msg.data(), msg.size()), c.mensagem);
    EXPECT_EQ(Hex(&log_, sizeof log_), c.registro);
    ConfereLeitura(msg);
    // The expected request is the one passed in with just the changes a build may make, so a
    // change to another field of trn_ fails the comparison. c.trn is still intact because the
    // build worked on a copy.
    DadosTrnSafra esperado = c.trn;
    // The whole field is cleared, not just its first character, so digits left behind a leading
    // NUL would be found.
    memset(esperado.pinBlock, 0, sizeof esperado.pinBlock);
    esperado.pinEnviado = 1;
    // The chip data opens with 5F34 01 01, tag, length and value, and the builder keeps that value
    // in the request as "01".
    if (c.trn.chip) Copia(esperado.numeroSequenciaCartao, "01");
    EXPECT_EQ(Hex(&trn_, sizeof trn_), Hex(&esperado, sizeof esperado));
  }
}

}  // namespace
