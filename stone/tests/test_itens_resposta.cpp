// Tests of the reply header and items of host answers, the reason-code conversion and the
// amount format.
#include "itens_resposta.h"

#include <gtest/gtest.h>

#include <string>

#include "pdv_layout.h"

using namespace stone;

namespace {

// Builds the string from an explicit length, so zero bytes inside a message are kept and compared.
// In calls such as Bytes(b, MontaItemResultado(b, &r)) the item is written before this body runs,
// since its size is an argument.
std::string Bytes(const uint8_t *b, uint32_t n) { return std::string(reinterpret_cast<const char *>(b), n); }

// Zeroing first makes each text field not set here an empty string, which the builders see as
// absent. The terminal, company and PDV number are copied with memcpy: fixed width, no NUL.
RegistroLogStone Registro() {
  RegistroLogStone r;
  memset(&r, 0, sizeof r);
  strcpy(r.nsu, "000123");
  strcpy(r.data, "0305");
  strcpy(r.hora, "101010");
  memcpy(r.terminal, "TERM0001", 8);
  memcpy(r.empresa, "00000001", 8);
  memcpy(r.num_pdv, "007", 3);
  r.versao[1] = 0x02;
  r.Codigo_trn[0] = 0x30;
  strcpy(r.codigoResposta, "00");
  strcpy(r.autorizacao, "A1B2C3");
  strcpy(r.descricaoBandeira, "MASTERCARD CREDITO 1");
  strcpy(r.referenciaHost, "REF0001");
  strcpy(r.codigoEstabelecimento, "00000000000000000000000012345678");
  return r;
}

// A code outside the known ones, the empty one included, falls to "06".
TEST(ConverteCodigoResposta, Table) {
  const char *casos[][2] = {{"0000", "00"}, {"1000", "05"}, {"1017", "55"}, {"9999", "06"}, {"", "06"}};
  for (auto &c : casos) {
    char codigo[3];
    ConverteCodigoResposta(c[0], codigo);
    EXPECT_STREQ(codigo, c[1]) << c[0];
  }
}

// The input is a count of cents: "7" is padded to 0,07, and 123456789 gets its last two digits
// after the comma and a dot at each thousand. Empty input counts as zero and succeeds; a non-digit
// is an error.
TEST(FormataValorMoeda, Table) {
  const char *casos[][2] = {{"", "0,00"}, {"7", "0,07"}, {"123456789", "1.234.567,89"}, {"100", "1,00"}};
  for (auto &c : casos) {
    char saida[32];
    EXPECT_EQ(FormataValorMoeda(c[0], saida, sizeof saida), 0);
    EXPECT_STREQ(saida, c[1]) << c[0];
  }
  char saida[32];
  EXPECT_NE(FormataValorMoeda("12a", saida, sizeof saida), 0);
}

TEST(MontaCabecalhoResposta, ResultFromTheRecordsCode) {
  RegistroLogStone r = Registro();
  r.byte15 = 4;
  struct Caso {
    const char *codigo;
    // Expected result byte: the two-digit code as a number, so "55" gives 55, or 255 when the code
    // is not two digits ("VZ", "5").
    uint8_t byte2;
  } casos[] = {{"55", 55}, {"00", 0}, {"VZ", 255}, {"5", 255}};
  for (const Caso &c : casos) {
    strcpy(r.codigoResposta, c.codigo);
    uint8_t b[30];
    // The 0xEE fill exposes any byte the builder leaves unwritten, above all the ones expected to
    // be zero.
    memset(b, 0xEE, sizeof b);
    MontaCabecalhoResposta(b, 97, &r);
    // The sequence number 97 is 'a' followed by a zero, low byte first, at offsets 28 and 29.
    // byte15 lands at offset 15, after 2+1+1+8+3 bytes.
    std::string esperado = std::string("\x00\x02", 2) + static_cast<char>(c.byte2) + "\x30" +
                           "TERM0001" + "007" + "\x04" + std::string(4, '\0') + "00000001" + "a" +
                           std::string(1, '\0');
    EXPECT_EQ(Bytes(b, 30), esperado) << c.codigo;
  }
}

TEST(ItensResposta, BytesOfEachItem) {
  RegistroLogStone r = Registro();
  uint8_t b[600];
  // 'H' of a sale answered at 14:30:15 on 5 March.
  strcpy(r.dataResposta, "0305");
  strcpy(r.horaResposta, "143015");
  // The first byte counts all that follows it, letter included: 0x56 is 86, 'H' plus 85
  // characters. The brand is cut to 16 characters.
  std::string h = std::string("\x56H") + "00" + "0305" + "143015" + std::string(24, '0') + "A1B2C3" +
                  std::string(19, '0') + "MASTERCARD CREDI" + "000123" + "EL";
  EXPECT_EQ(Bytes(b, MontaItemResultado(b, &r)), h);
  // A cancellation without answer date: the record's own date and the original transaction.
  RegistroLogStone c = Registro();
  c.tipo[0] = '6';
  strcpy(c.codigoResposta, "05");
  c.autorizacao[0] = '\0';
  strcpy(c.nsuOriginal, "000042");
  memcpy(c.diaOriginal, "04", 2);
  memcpy(c.mesOriginal, "03", 2);
  strcpy(c.horaOriginal, "091500");
  strcpy(c.descricaoBandeira, "VISA");
  // The 19 characters that are zeros in a sale now carry the original NSU padded to nine, its
  // month and day, and its time. The missing authorization becomes six more zeros, making 30.
  h = std::string("\x56H") + "05" + "0305" + "101010" + std::string(30, '0') + "000000042" + "0304" +
      "091500" + "VISA" + std::string(12, ' ') + "000123" + "EL";
  EXPECT_EQ(Bytes(b, MontaItemResultado(b, &c)), h);

  EXPECT_EQ(Bytes(b, MontaItemAprovacao(b, &r)), std::string("\x0DZ") + "0305" + "000123" + "EL");
  EXPECT_EQ(Bytes(b, MontaItemReferenciaHost(b, &r)), std::string("\x0BQ") + "043REF0001");
  r.referenciaHost[0] = '\0';
  EXPECT_EQ(MontaItemReferenciaHost(b, &r), 0u);
  EXPECT_EQ(Bytes(b, MontaItemReferenciaVenda(b, "VENDA9")), std::string("\x0AQ") + "049VENDA9");
  // An empty sale reference still produces an item holding just "049", unlike the empty host
  // reference, which produces none.
  EXPECT_EQ(Bytes(b, MontaItemReferenciaVenda(b, "")), std::string("\x04Q") + "049");
  EXPECT_EQ(Bytes(b, MontaItemEstabelecimento(b, &r)),
            std::string("\x24Q") + "050" + "00000000000000000000000012345678");
  // The literal is split because D is a hex digit and would be taken into the \x09 escape.
  EXPECT_EQ(Bytes(b, MontaItemTextoResposta(b, "APROVADA")), std::string("\x09" "D") + "APROVADA");
  EXPECT_EQ(MontaItemTextoResposta(b, ""), 0u);

  DadosTransacaoStone d;
  memset(&d, 0, sizeof d);
  strcpy(d.dadosLeitura, "030");
  d.senhaPresente = 1;
  strcpy(d.textoCvm, "420300");
  EXPECT_EQ(Bytes(b, MontaItemCvm(b, &r, &d, 0)), std::string("\x10Q") + "0291322:000123;");
  // With the last argument 1, three more fields follow. Empty 4080 and 4082 are left out, but 4081
  // is written even when it is 0.
  std::string cvm = "0291322:000123;4080:030;4081:1;4082:420300;";
  EXPECT_EQ(Bytes(b, MontaItemCvm(b, &r, &d, 1)), std::string(1, static_cast<char>(cvm.size() + 1)) + "Q" + cvm);
  d.dadosLeitura[0] = d.textoCvm[0] = '\0';
  d.senhaPresente = 0;
  EXPECT_EQ(Bytes(b, MontaItemCvm(b, &r, &d, 1)), std::string("\x17Q") + "0291322:000123;4081:0;");

  // Here the first byte counts only the 'X'; the size of the data, 29, follows in two bytes, low
  // byte first. "008" is the length of 910A1234.
  std::string dados = std::string("R") + "1100" + "00" + "008" + "910A1234" + "000" + "9F269F27";
  EXPECT_EQ(Bytes(b, MontaItemChipResposta(b, &r, "910A1234", "9F269F27")),
            std::string("\x01X", 2) + static_cast<char>(dados.size()) + '\0' + dados);
}

}  // namespace
