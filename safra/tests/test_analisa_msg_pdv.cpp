// Tests of the PDV request parser: every refusal text, the fields that hold, chip entry modes,
// key serial numbers and the fields the PDV interface manager adds.
#include "analisa_msg_pdv.h"

#include <gtest/gtest.h>

#include "areas_safra.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;

namespace {

const std::string kCartao = "4111111111111111";

// The fixture makes one company current through g_empresaAtual and sends each request through the
// module's global buffer, so a test sees its result in three places: the return code, the text and
// the global g_dadosTrnSafra. That last one holds what the latest parse left there, so read it
// before the next call to Analisa.
class Analise : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before the fields are filled: it also clears the ranges table that is
    // assigned below and leaves zeros after the codes, which are copied without a terminator.
    memset(&empresa_, 0, sizeof empresa_);
    memcpy(empresa_.codigo, "00000001", 8);
    memcpy(empresa_.posDataCode, "51010XXXX34C101", 15);
    // The first and third ranges cover the same cards and differ in kind, so the group code found
    // tells which kind the parser looked up: a credit sale must give 00000001. The 522222 range
    // carries two extra '1' flags, and a plain Credito() sale on it is refused with "Cod. seg.
    // inval.".
    empresa_.ranges = Tabela(SAFRA_TAM_RANGE, {Range("1000", "00000001", "411111000", "411111999"),
                                               Range("1000", "00000002", "522222000", "522222999", '1', '1'),
                                               Range("2000", "00000003", "411111000", "411111999")});
    g_empresaAtual = &empresa_;
  }
  void TearDown() override {
    // SetUp builds a new table for each test, so this one is released here, while empresa_ still
    // exists.
    LiberaTabelaSafra(&empresa_.ranges);
    g_empresaAtual = nullptr;
  }
  // Parses the request: the result, the builder code and the text.
  int Analisa(uint8_t codigo, const std::vector<std::string> &campos, std::string *texto = nullptr,
              uint16_t versao = 0x0205) {
    std::string req = Requisicao(1, codigo, "00000001", campos, "TERM0001", versao);
    // The whole buffer is cleared because requests differ in length: without this, the tail of a
    // longer earlier request would follow a shorter one. The copy below has no bound check, so a
    // request must fit the global buffer.
    memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
    memcpy(g_requisicaoSafra, req.data(), req.size());
    // The text starts as "x" and not empty, so a refusal that forgot to write its text would fail
    // the comparison.
    char t[ANALISA_TAM_TEXTO] = "x";
    int rc = analisa_msg_pdv(g_requisicaoSafra, &montagem_, t);
    if (texto != nullptr) *texto = t;
    return rc;
  }
  Raiz raiz_;
  RegEmpresa empresa_;
  uint8_t montagem_ = 0;
};

// Builds the fields of a code 56 request in the order the parser reads them, with the PIN last.
// The defaults make an accepted sale of 1500 in one instalment, so each refusal case spoils a
// single argument. Optional fields such as DPIN or DPCHIP are appended after the PIN by the tests.
std::vector<std::string> Credito(const std::string &cartao, const std::string &valor = "1500",
                                 const std::string &parcelas = "1", char financiamento = '1',
                                 const std::string &pin = "0123456789ABCDEF") {
  return {"1", std::string(1, financiamento), cartao, valor, parcelas, "", "", "", pin};
}

TEST_F(Analise, EveryRefusalGivesItsText) {
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    const char *texto;
  } casos[] = {
      {99, {"x"}, "Transacao Invalida"},
      {56, {"3", "1", kCartao, "1500"}, "Tipo Op.Inval."},
      {56, Credito(std::string(41, '4')), "Erro Cartao"},
      {56, {"2", "1", "41111111", "1500", "1", "", "1225", "", "", ""}, "Cartao invalido"},
      {56, Credito("6011000000000000"), "Bin nao encontrado"},
      {56, Credito("5222220000000000"), "Cod. seg. inval."},
      {56, Credito(kCartao, "0"), "Valor invalido"},
      {56, Credito(kCartao, "1234567890123"), "Valor invalido"},
      {56, Credito(kCartao, "1500", "123"), "Num parcelas inval."},
      {56, Credito(kCartao, "1500", "03", '9'), "Tipo Parc Inv."},
      {56, Credito(kCartao, "1500", "13", '1'), "Num parcelas invalido"},
      {56, {"2", "1", kCartao, "1500", "1", "", "125", "", "", ""}, "Data venc. invalida"},
      {56, Credito(kCartao, "1500", "1", '1', std::string(21, 'A')), "Senha invalida"},
      {32, {"1500", std::string(41, '4')}, "Cartao invalido"},
      {32, {"1500", "6011000000000000"}, "Bin nao encontrado"},
      {35, {kCartao, "1500", "", "0101"}, "Num doc. invalido"},
      {35, {kCartao, "1500", "1234567890123", "0101"}, "Num doc. invalido"},
      {35, {kCartao, "1500", "123", "010"}, "Data orig. invalida"},
      {55, {"41111111", "1500", "123", "0101"}, "Cartao invalido"},
      {18, {"1", kCartao}, "Transacao invalida"},
      {18, {"0", ";" + std::string(40, '4') + "=2512?"}, "Trilha2 invalida"},
      {18, {"0", "41111111"}, "Cartao invalido"},
      {18, {"2", kCartao, "1225", "1500", "", "010120"}, "Data orig. invalida"},
      {18, {"2", kCartao, "1225", "1500", "", "01012024", "1234567"}, "Cod autoriz. inval."},
      {18, {"3", kCartao, "1225", "1500", "", "01012024", "123456", "99", "", "9"}, "Modo parc. inval."},
      {18, {"3", kCartao, "1225", "1500", "", "01012024", "123456", "99", "", "1", "123"}, "Num parcelas inval."},
      {18, {"0", kCartao, "12", "1500"}, "Data venc. invalida"},
      {18, {"0", kCartao, "1225", "0"}, "Valor invalido"},
      {240, {"30"}, "Transacao invalida"},
  };
  // The checks in the loop are EXPECTs, so one wrong text does not hide the cases after it. The
  // code and the first field are printed because several cases share a text.
  for (const Caso &c : casos) {
    std::string texto;
    EXPECT_EQ(Analisa(c.codigo, c.campos, &texto), ANALISA_RECUSADA) << c.texto;
    EXPECT_EQ(texto, c.texto) << int(c.codigo) << " " << c.campos[0];
  }
}

TEST_F(Analise, CreditSaleFillsTheContext) {
  // The card field carries track 2 between ';' and '?', then the byte 0x04, then track 1. The
  // literal is split after \x04 because B, 4 and 1 are hex digits too and would be swallowed by
  // the escape.
  std::vector<std::string> campos = Credito(";" + kCartao + "=2512101?\x04" "B4111^SILVA/JOAO^2512", "1500", "03", '1');
  campos.push_back("DPIN:PP123;modelo");
  campos.push_back("KSNKC:1=FFFF9876543210E00001");
  ASSERT_EQ(Analisa(56, campos), ANALISA_ACEITA);
  const DadosTrnSafra &t = g_dadosTrnSafra;
  EXPECT_EQ(t.codigoInterno, 56);
  // The builder code is the character '0', not the number zero that montagem_ starts with.
  EXPECT_EQ(montagem_, '0');
  EXPECT_STREQ(t.codigoProcessamento, "003200");
  // The card keeps the '=' and what follows it in track 2, but loses the ';' and '?' around it.
  EXPECT_STREQ(t.cartao, (kCartao + "=2512101").c_str());
  EXPECT_STREQ(t.portador, "SILVA/JOAO");
  EXPECT_STREQ(t.parcelas, "03");
  EXPECT_STREQ(t.rotuloCartao, "VISA");
  EXPECT_STREQ(t.codigoGrupoBin, "00000001");
  // The serial number ends at the ';' of "PP123;modelo".
  EXPECT_STREQ(t.numeroSeriePinpad, "PP123");
  // The key serial number was sent with 20 characters and is kept with 16: the four leading F are
  // gone.
  EXPECT_STREQ(t.ksn, "9876543210E00001");
  EXPECT_STREQ(t.posDataCode, "51010XXXX34C101");
}

TEST_F(Analise, FieldsThatHold) {
  // Instalments "0" and "00" count as one; a typed card of 19 digits is taken.
  for (const char *parcelas : {"0", "00"}) {
    ASSERT_EQ(Analisa(56, Credito(kCartao, "1500", parcelas)), ANALISA_ACEITA);
    EXPECT_STREQ(g_dadosTrnSafra.parcelas, "1");
  }
  // The cancellations are parsed whole, then refused here by the referenced-transaction check
  // (no log holds their documents).
  std::string texto;
  ASSERT_EQ(Analisa(55, {"4111112222222222222", "1500", "123", "0101"}, &texto), ANALISA_RECUSADA);
  EXPECT_EQ(texto, "Doc nao encontrado");
  EXPECT_EQ(g_dadosTrnSafra.codigoInterno, 55);
  // An empty referenced date is today; a key of another number leaves no serial number.
  ASSERT_EQ(Analisa(35, {kCartao, "1500", "123", "", "KSNKC:2=ABC"}, &texto), ANALISA_RECUSADA);
  EXPECT_EQ(texto, "Doc nao encontrado");
  // Only the length is compared, since the value depends on the day the test runs.
  EXPECT_EQ(strlen(g_dadosTrnSafra.dataReferenciada), 4u);
  EXPECT_STREQ(g_dadosTrnSafra.ksn, "");
  ASSERT_EQ(Analisa(18, {"2", kCartao, "1225", "1500", "", "01012024", "123456", "777"}, &texto),
            ANALISA_RECUSADA);
  EXPECT_EQ(texto, "Doc nao encontrado");
  // Code 18 is split by its first field: here "2" gives the internal code 26.
  EXPECT_EQ(g_dadosTrnSafra.codigoInterno, 26);
  // The expiry is sent as month and year, 1225, and held as year and month, 2512.
  EXPECT_STREQ(g_dadosTrnSafra.validade, "2512");
  EXPECT_STREQ(g_dadosTrnSafra.codigoModoEntrada, "011");
  ASSERT_EQ(Analisa(240, {"31"}), ANALISA_ACEITA);
}

TEST_F(Analise, ChipDecisionGivesEntryMode) {
  // What follows "DPCHIP:" is a run of items, each with a two-digit type, a three-digit length and
  // its data. In 04003011 the type is 04, the length 3 and the data 011; the third case has two
  // items, each led by a ';'.
  struct {
    const char *dpchip;
    const char *modo;
  } casos[] = {{"DPCHIP:04003011", "059?11"}, {"DPCHIP:04003000", "051?00"},
               {"DPCHIP:;04003201;03003001", "801"}, {"DPCHIP:050040001", "059"}};
  for (const auto &c : casos) {
    std::vector<std::string> campos = Credito(kCartao);
    campos.push_back(c.dpchip);
    ASSERT_EQ(Analisa(56, campos), ANALISA_ACEITA) << c.dpchip;
    EXPECT_STREQ(g_dadosTrnSafra.codigoModoEntrada, c.modo) << c.dpchip;
  }
  // Chip tags: cryptogram, counter, AID and the cardholder name decoded.
  std::vector<std::string> campos = Credito(kCartao);
  // Type 01 with length 042, which is the count of the hex digits that follow: 9F26 with 8 bytes
  // takes 22, 9F36 with 2 bytes takes 10 and 5F20 with 2 bytes takes 10. The name 4142 is hex for
  // "AB". A changed tag needs a new length.
  campos.push_back("DPCHIP:01042" "9F2608112233445566778" "89F360200125F20024142");
  ASSERT_EQ(Analisa(56, campos), ANALISA_ACEITA);
  EXPECT_EQ(g_dadosTrnSafra.chip, 1);
  EXPECT_EQ(g_dadosTrnSafra.tipoDadosChip, '0');
  EXPECT_STREQ(g_dadosTrnSafra.criptograma, "1122334455667788");
  EXPECT_STREQ(g_dadosTrnSafra.contadorTransacoes, "0012");
  EXPECT_STREQ(g_dadosTrnSafra.portador, "AB");
}

TEST_F(Analise, ManagerFieldsAreSkippedFromTheirVersion) {
  // With the manager's parameters of 002042003 or later, two fields lead the request.
  std::vector<std::string> campos = {"ParmsTilbex:002042003", "TimeStamp:1"};
  for (const std::string &c : Credito(kCartao)) campos.push_back(c);
  EXPECT_EQ(Analisa(56, campos, nullptr, 0x0300), ANALISA_ACEITA);
  // One below the threshold: the two leading fields are no longer skipped, so the parser takes the
  // first of them for the operation type and refuses it.
  campos[0] = "ParmsTilbex:002042002";
  std::string texto;
  EXPECT_EQ(Analisa(56, campos, &texto, 0x0300), ANALISA_RECUSADA);
  EXPECT_EQ(texto, "Tipo Op.Inval.");
  campos[0] = "ParmsTilbex:002042003";
  // The parameter value alone is not enough: with request version 0x0205 the same fields are
  // refused, where 0x0300 accepted them.
  EXPECT_EQ(Analisa(56, campos, &texto, 0x0205), ANALISA_RECUSADA);
}

}  // namespace
