// The L0503 bill-payment service of code 242: its bar-code routines, the sub-service dispatch
// and refusals, the answers it gives the PDV at once (read by the manager's stand-in) and the
// host requests its payments lead to.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../basico/tests/respostas_gerente_teste.h"
#include "codigo_barras_l0503_redecard.h"
#include "construtores_teste.h"
#include "data_redecard.h"
#include "log_redecard.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_redecard.h"
#include "morvo_test_time.h"
#include "registros_redecard.h"

using namespace redecard;
using redecard_teste::kTrilhaDebito;

namespace {

// 12 December 2026, noon UTC.
constexpr int64_t kDozeDezembro2026 = 1797076800;

// A bank bill of bank 001 (due-date factor 0000, amount 123.45) as read and as typed, the same
// line typed without the 7 leading zeros of its factor and amount, and a utility bill (third
// digit 6) with its typed line.
constexpr char kBanco[] = "00195000000000123459876543210987654321098765";
// The 47 digits are three fields of 9, 10 and 10 digits, each followed by its own check digit,
// then the bar code's general digit and 14 digits of factor and amount. Here that is 001998765+0,
// 4321098765+7, 4321098765+7, 5 and 00000000012345. The bar code's last 25 digits are spread over
// the three fields: 98765, 4321098765 and 4321098765.
constexpr char kLinhaBanco[] = "00199876504321098765743210987657500000000012345";
// This form has 40 digits: the same first 33, then 0012345 in place of 00000000012345.
constexpr char kLinhaBancoCurta[] = "0019987650432109876574321098765750012345";
constexpr char kConcessionaria[] = "82600000000500000012222222222222222222222222";
// The 44 digits are cut into four blocks of 11, each followed by its check digit: 82600000000+8,
// 50000001222+8, 22222222222+6 and 22222222222+6. For the first block, doubling alternate digits
// from the right and adding the digits of each product gives 7+2+3=12, and 8 more reach the next
// ten.
constexpr char kLinhaConcessionaria[] = "826000000008500000012228222222222226222222222226";

TEST(CodigoBarrasL0503, TypedLinesBecomeTheirBarCodeWhenEveryBlockChecks) {
  struct Caso {
    std::string linha;
    const char *codigo;  // null: refused
  } casos[] = {
      {kLinhaBanco, kBanco},
      {kLinhaBancoCurta, kBanco},
      {kLinhaConcessionaria, kConcessionaria},
      // The second utility block's digit wrong; a bank field digit wrong; a letter; too long.
      {std::string(kLinhaConcessionaria).replace(23, 1, "9"), nullptr},
      {std::string(kLinhaBanco).replace(20, 1, "8"), nullptr},
      {std::string(kLinhaBanco).replace(40, 1, "A"), nullptr},
      {std::string(kLinhaConcessionaria) + "0", nullptr},
      {std::string(kLinhaBanco).substr(0, 45), nullptr},
  };
  for (const Caso &c : casos) {
    // The buffer holds 44 digits and a terminator. It starts as "x" so that a refusal is seen to
    // clear it and not merely to leave it alone.
    char codigo[45] = "x";
    EXPECT_EQ(ConverteLinhaDigitavel(c.linha.c_str(), codigo), c.codigo != nullptr) << c.linha;
    EXPECT_STREQ(codigo, c.codigo != nullptr ? c.codigo : "") << c.linha;
  }
  EXPECT_EQ(ConsisteDigitoCodigoBarras(kBanco), 1);
  EXPECT_EQ(ConsisteDigitoCodigoBarras(kConcessionaria), 1);
  // Index 4 holds the general check digit of a bank bill, so 5 becoming 6 spoils the code and
  // nothing else.
  EXPECT_EQ(ConsisteDigitoCodigoBarras(std::string(kBanco).replace(4, 1, "6").c_str()), 0);
  EXPECT_EQ(ConsisteDigitoCodigoBarras(std::string(kBanco).substr(0, 43).c_str()), 0);
  // The first 44 digits are right here, so it is the length of 45 that must cause the refusal.
  EXPECT_EQ(ConsisteDigitoCodigoBarras((std::string(kBanco) + "1").c_str()), 0);
}

TEST(CodigoBarrasL0503, AFactorFromOneThousandResolvesToTheDateNearestToday) {
  // The answer depends on today's date, so the clock is fixed for the whole test.
  morvo_test::FakeClock relogio(kDozeDezembro2026);
  // Factors run from 1000 to 9999 and then start again, so one factor names dates 9000 days apart.
  // In December 2026, 1000 is 22 February 2025 and 1663 is 663 days later, 17 December 2026, while
  // 9999 is nearest as the last day of the old cycle. Factors below 1000 belong to the first cycle
  // alone: 0500 is 500 days after 7 October 1997. A refused factor gives eight zeros, not an
  // untouched buffer.
  struct Caso {
    const char *fator, *data;
    int ok;
  } casos[] = {{"1663", "20261217", 1}, {"9999", "20250221", 1}, {"1000", "20250222", 1},
               {"0500", "19990219", 1}, {"0000", "00000000", 0}, {"12a4", "00000000", 0},
               {"123", "00000000", 0}};
  for (const Caso &c : casos) {
    char data[9] = {};
    EXPECT_EQ(ConverteFatorVencimento(c.fator, data), c.ok) << c.fator;
    EXPECT_STREQ(data, c.data) << c.fator;
  }
  // Twenty years on the same factor names the next cycle.
  morvo_test::FakeClock::Set(kDozeDezembro2026 + 20LL * 365 * 86400);
  char data[9] = {};
  ConverteFatorVencimento("1000", data);
  // The clock now stands in December 2046. For factor 1000, 2025 lies almost 22 years back, while
  // 9000 days after 22 February 2025 is 14 October 2049, less than three years ahead.
  EXPECT_STREQ(data, "20491014");
}

TEST(CodigoBarrasL0503, ADueDateMustBeARealDayOfSixOrEightDigits) {
  // Six digits are read as a two-digit year, month and day; seven are refused. The years 1900 and
  // 2100 fall outside the accepted range even with a real day. An empty date is refused here, yet
  // the debit payments below go through with none, so the payment must not pass an empty date to
  // this check.
  struct Caso {
    const char *data;
    int ok;
  } casos[] = {{"20261231", 1}, {"20240229", 1}, {"20230229", 0}, {"20260230", 0},
               {"20260431", 0}, {"20261200", 0}, {"20261301", 0}, {"19000101", 0},
               {"21000101", 0}, {"261231", 1},   {"2026123", 0},  {"2026a231", 0},
               {"", 0}};
  for (const Caso &c : casos) EXPECT_EQ(ValidaDataVencimentoBoleto(c.data), c.ok) << c.data;
}

// Fixture that runs the dispatcher's parameter step under the L0503 layout. Its helpers place
// payment values in their numbered fields, and Mensagem builds the host request from the state the
// last call left behind, so it must follow an accepted service.
class PagamentoContasL0503 : public redecard_teste::ConstrutoresTeste {
 protected:
  void SetUp() override {
    ConstrutoresTeste::SetUp();
    // The layout is chosen before the environment and tables are read and before any service runs,
    // since the same code 242 behaves differently under another layout.
    m_.ctx->layout = &LAYOUT_L0503;
    LeAmbienteConstrutoresRedecard();
    // The cash limits up to 500.00, the debit card's up to 1000.00.
    Terminal(523, "000000000001000000050000");
    // Each entry is two 12-digit amounts in cents, the least and the greatest accepted. For cash
    // these are 1 and 50000, so the tests use 0 and 50001 to fall just outside.
    Terminal(499, "000000000001000000100000");
    Carrega();
    // The merchant's settings the host requests carry.
    conf_.assign(688, ' ');
    conf_.replace(100 + 16 * 5, 15, "012345678901234");
    // The company record points into the string's own buffer, so conf_ must stay a member and must
    // not be resized or reassigned after this.
    empresa_.confEmpresa = reinterpret_cast<uint8_t *>(conf_.data());
  }
  void TearDown() override {
    ConstrutoresTeste::TearDown();
  }
  // Fields from 3 on; fields 1 and 2 are "" and the sub-service.
  Resultado Servico(const char *subServico, const std::vector<std::string> &dados = {}) {
    // With two fields placed here, dados[0] is field 3 and dados[i] is field i+3.
    std::vector<std::string> campos = {"", subServico};
    campos.insert(campos.end(), dados.begin(), dados.end());
    return Parametro(242, campos);
  }
  // A cash payment: amount (field 4), entry mode (8), bar code (9), due date (10).
  Resultado Dinheiro(const char *valor, const char *modo, const std::string &codigo,
                     const char *vencimento = "20261220") {
    return Servico("16", {"", valor, "", "", "", modo, codigo, vencimento});
  }
  // A debit-card payment: the cash fields, the sale code (11), the track (13), the PIN block (14).
  Resultado Debito(const char *codigoVenda, const std::string &codigo = kBanco) {
    // The due date (field 10) and the PIN block are left empty, which the payment accepts.
    return Servico("18", {"", "5000", "", "", "", "0", codigo, "", codigoVenda, "", kTrilhaDebito, ""});
  }
  // The host request the dispatcher would build now.
  std::string Mensagem() {
    ContextoMontaRedecard monta{};
    monta.modulo = m_.ctx;
    char saida[2048] = {};
    const uint8_t nii[3] = {0, 0x01, 0x23};
    // A template code set by the service wins over the transaction code; zero means that none was
    // set.
    uint8_t codigo = Dados().codigoTemplate != 0 ? Dados().codigoTemplate : Dados().codigoTrn;
    // A template named by its message type comes before both codes, so the search kind has to
    // change with the key.
    const int st = Dados().mtiTemplate[0] != '\0'
                       ? monta_msg_host(&monta, BUSCA_POR_MTI, Dados().mtiTemplate, saida, sizeof saida, nii)
                       : monta_msg_host(&monta, BUSCA_POR_CODIGO, &codigo, saida, sizeof saida, nii);
    // The card data held for building is wiped on success and failure alike, before the result is
    // looked at.
    ApagaCartaoMontagem(&monta);
    // An ASSERT would return without a value, which a function returning a string cannot do; a
    // failure is recorded here and an empty string follows.
    EXPECT_EQ(st, 0);
    // The text is taken by its built length and not up to a zero byte.
    return st == 0 ? std::string(saida, monta.tamanho) : "";
  }
  std::string conf_;
};

TEST_F(PagamentoContasL0503, SubServicesOfTheOtherLayoutAndUnknownOnesAreRefused) {
  // Codes 19, 48 and 51 belong to the other layout's services. Unknown, non-numeric and empty
  // codes get the same answer as those.
  for (const char *s : {"19", "48", "51", "17", "x", ""}) {
    const auto r = Servico(s);
    EXPECT_EQ(r.ok, 0) << s;
    EXPECT_EQ(r.texto, "Trans. invalida") << s;
    EXPECT_EQ(r.codigo, "S2") << s;
  }
}

TEST_F(PagamentoContasL0503, ACashPaymentIsCheckedFieldByField) {
  // Index 23 is the last digit of the second 12-digit block, its check digit; changing 8 to 9
  // spoils that block alone.
  const std::string segundoBlocoErrado = std::string(kLinhaConcessionaria).replace(23, 1, "9");
  // Malformed fields answer S4, while a well-formed amount outside the terminal's limits answers
  // S2. Mode 0 expects the 44-digit code as read, so a correct typed line sent with that mode is
  // refused. An amount of 0 is reported here as out of limits, not as invalid.
  struct Caso {
    const char *valor, *modo;
    std::string codigo;
    const char *vencimento, *texto, *codigoResposta;
  } casos[] = {
      {"1234567890123", "0", kBanco, "", "Valor Invalido", "S4"},
      {"5000", "2", kBanco, "", "Modo entrada inv.", "S4"},
      {"5000", "0", std::string(kBanco).substr(0, 32), "", "Codigo barras inv.", "S4"},
      {"5000", "0", kBanco, "20260230", "Data venc.invalida", "S4"},
      {"5000", "0", kBanco, "20261200", "Data venc.invalida", "S4"},
      {"5000", "1", segundoBlocoErrado, "", "Codigo barras inv.", "S4"},
      {"5000", "0", kLinhaBanco, "", "Codigo barras inv.", "S4"},
      {"5000", "0", std::string(kBanco).replace(4, 1, "6"), "", "Codigo barras inv.", "S4"},
      {"50001", "0", kBanco, "", "Valor fora do limite", "S2"},
      {"0", "0", kBanco, "", "Valor fora do limite", "S2"},
  };
  for (const Caso &c : casos) {
    const auto r = Dinheiro(c.valor, c.modo, c.codigo, c.vencimento);
    EXPECT_EQ(r.ok, 0) << c.texto;
    EXPECT_EQ(r.texto, c.texto) << c.codigo;
    EXPECT_EQ(r.codigo, c.codigoResposta) << c.texto;
  }
  // Seven characters are taken as they are.
  const auto r = Dinheiro("5000", "1", kLinhaConcessionaria, "2026022");
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().dataVencimento, "2026022");
}

TEST_F(PagamentoContasL0503, ACashPaymentGoesOutAsA9200WithItsTypedLineExpanded) {
  const auto r = Dinheiro("5000", "1", kLinhaBancoCurta);
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 64);
  EXPECT_EQ(Dados().subServicoConta, 16);
  EXPECT_EQ(Dados().meioPagamento, '1');
  EXPECT_EQ(Log(RLR_MEIO_PAGAMENTO, 1), "1");
  EXPECT_EQ(Log(RLR_MODO_ENTRADA, 3), "021");
  // The log keeps the amount as text without leading zeros, ended by a zero byte; the comparison
  // includes that byte so that longer contents would fail.
  EXPECT_EQ(Log(RLR_VALOR, 5), std::string("5000") + '\0');
  // The typed line is kept as typed; the request carries it expanded to 47.
  EXPECT_STREQ(Dados().codigoBarras, kLinhaBancoCurta);
  const std::string msg = Mensagem();
  ASSERT_NE(msg.find("9200"), std::string::npos);
  // After PC come the entry mode and the length of the code: 1 and 47 for this typed line, 0 and
  // 44 for the read code of the debit payment below.
  EXPECT_NE(msg.find(std::string("PC147") + kLinhaBanco), std::string::npos) << msg;
}

TEST_F(PagamentoContasL0503, ADebitPaymentSendsTheCardBlockBeforeTheBill) {
  // Code 33 is refused as the sale inside a debit payment, while 32 is accepted below.
  auto r = Debito("33");
  EXPECT_EQ(r.texto, "Transacao invalida");
  EXPECT_EQ(r.codigo, "S4");
  // A code of the wrong length and one with a wrong check digit have different texts here; the
  // cash payment uses one text for both.
  r = Debito("32", std::string(kBanco).substr(0, 20));
  EXPECT_EQ(r.texto, "Cod.barras inv.");
  r = Debito("32", std::string(kBanco).replace(4, 1, "6"));
  EXPECT_EQ(r.texto, "Codigo barras inv.");
  r = Debito("32");
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 64);
  EXPECT_EQ(Dados().subServicoConta, 18);
  // An empty message type makes Mensagem look the template up by code.
  EXPECT_EQ(Dados().mtiTemplate[0], '\0');
  EXPECT_EQ(Log(RLR_MEIO_PAGAMENTO, 1), "0");
  const std::string msg = Mensagem();
  // The message type is read at offset 3, behind the three bytes that open the request.
  ASSERT_EQ(msg.compare(3, 4, "0200"), 0) << msg;
  EXPECT_NE(msg.find("002800"), std::string::npos);
  const size_t cartao = msg.find("CP"), conta = msg.find(std::string("PC044") + kBanco);
  ASSERT_NE(cartao, std::string::npos);
  ASSERT_NE(conta, std::string::npos) << msg;
  // The bill block starts 31 characters after the card block does, so a change in the card block's
  // length shows up here as well as a swapped order.
  EXPECT_EQ(conta - cartao, 31u);
}

TEST_F(PagamentoContasL0503, TheServiceMessageReadsNoFieldAndAValidationSendsNothing) {
  // Field 3 holds rubbish, and the service must still be accepted because it reads no field.
  auto r = Servico("70", {"lixo"});
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(Dados().codigoTrn, 100);
  EXPECT_EQ(Mensagem().compare(3, 4, "9500"), 0);
  // This sub-service has its own field order: the entry mode is field 5 and the code field 6, not
  // 8 and 9 as in a payment.
  r = Servico("65", {"", "5000", "1", kLinhaConcessionaria});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 104);
  // A zero amount is an invalid value with code FF here, unlike the cash payment, which answers it
  // with a limit refusal and S2.
  r = Servico("65", {"", "0", "1", kLinhaConcessionaria});
  EXPECT_EQ(r.texto, "Valor Invalido");
  EXPECT_EQ(r.codigo, "FF");
  r = Servico("65", {"", "5000", "0", "123"});
  EXPECT_EQ(r.texto, "Cod.barras inv.");
}

TEST_F(PagamentoContasL0503, ACancellationNamesThePaidBillByItsNsu) {
  // The sale code is field 12, the track 13, the document 15 and its date 16. Each row breaks one
  // of them in that order, and the last is well formed but names a document that the log does not
  // hold.
  struct Caso {
    std::vector<std::string> dados;
    const char *texto, *codigo;
  } casos[] = {
      {{"", "5000", "", "", "", "", "", "", "", "36", kTrilhaDebito, "", "123", ""}, "Transacao invalida", "S4"},
      {{"", "5000", "", "", "", "", "", "", "", "35", "", "", "123", ""}, "Cartao invalido", "S4"},
      {{"", "5000", "", "", "", "", "", "", "", "35", kTrilhaDebito, "", "1234567890", ""}, "Num Doc.invalido", "S3"},
      {{"", "5000", "", "", "", "", "", "", "", "35", kTrilhaDebito, "", "123", "1212"}, "DOC inexistente", "S3"},
  };
  for (const Caso &c : casos) {
    const auto r = Servico("50", c.dados);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.texto, c.texto);
    EXPECT_EQ(r.codigo, c.codigo) << c.texto;
  }
  // The transaction code is already set when a cancellation is refused.
  EXPECT_EQ(Dados().codigoTrn, 65);
}

// The log keeps the paid card masked (first 6 and last 4): the cancellation by the same card
// finds it; another card, or an amount that differs, does not pass.
TEST_F(PagamentoContasL0503, ACancellationOfABillPaidByCardMatchesItsMaskedCard) {
  m_.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (m_.raiz / "log") + "\r\n");
  ASSERT_EQ(DefineLog(&LAYOUT_L0503), 0);
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  // The record describes a finished, approved bill payment made by card today on this company and
  // terminal, which the cancellation must be able to find.
  RegLogRedecard pago{};
  pago.bytes[RLR_REDE] = REDE_REDECARD;
  pago.bytes[RLR_CODIGO_TRN] = 64;
  pago.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  pago.bytes[RLR_MEIO_PAGAMENTO] = '0';
  GravaCampoRegLog(&pago, RLR_EMPRESA, 8, "00000001");
  GravaCampoRegLog(&pago, RLR_TERMINAL, 8, "TERM0001");
  GravaCampoRegLog(&pago, RLR_DATA, 4, hoje);
  GravaCampoRegLog(&pago, RLR_RESPOSTA, 2, "00");
  // The log amount is padded to 12 digits while the request sends 5000, so the match must be by
  // value and not by text.
  GravaCampoRegLog(&pago, RLR_VALOR, 12, "000000005000");
  GravaCampoRegLog(&pago, RLR_NSU_HOST, 9, "123456789");
  GravaCampoRegLog(&pago, RLR_CARTAO, RLR_CARTAO_TAM, "500000******0001");
  ComplementoLogRedecard comp{};
  char *nsu = CampoRegLog(&pago, RLR_NSU);
  ASSERT_EQ(InsereLogRedecard("00000001", &pago, &comp, hoje, LOG_SAIDA_NSU_STR, nsu, 0), 0);
  const std::string documento = "123456789", mmdd(hoje, 4);  // the host NSU names it
  // Masked, this card is 500001******0001 against the logged 500000******0001. The last four
  // digits agree, so a match on those alone would wrongly pass.
  const std::string outroCartao = "5000010000000001=30121010000000000000";
  struct Caso {
    const char *valor;
    std::string trilha;
    const char *texto;
  } casos[] = {
      {"5000", kTrilhaDebito, ""},
      {"5000", outroCartao, "DOC inexistente"},
      {"4000", kTrilhaDebito, "Dados invalidos"},
  };
  // The rows share one log record. The accepted first row must leave it in place, or the third
  // could not get as far as comparing amounts.
  for (const Caso &c : casos) {
    const auto r = Servico("50", {"", c.valor, "", "", "", "", "", "", "", "35", c.trilha, "", documento, mmdd});
    EXPECT_EQ(r.texto, c.texto) << c.valor << " " << c.trilha;
    EXPECT_EQ(r.ok, c.texto[0] == '\0' ? 1 : 0) << c.texto;
  }
  // The log lives under the fixture's directory, so it is closed before the fixture is torn down.
  EncerraLog();
}

TEST_F(PagamentoContasL0503, QueriesAreAnsweredAtOnceWithoutAResultBlock) {
  // The fixed day makes the replies predictable: factor 1663 resolves to 17 December 2026.
  morvo_test::FakeClock relogio(kDozeDezembro2026);
  // This is the bank bill with factor 1663; its general check digit changes from 5 to 3 with it.
  const std::string fator1663 = "00193166300000123459876543210987654321098765";
  const auto respostas = fake_tilbex::RespostasGerente(5, 4, [&] {
    EXPECT_EQ(Servico("0").ok, 1);
    EXPECT_EQ(Servico("32", {"", "12345"}).ok, 1);
    EXPECT_EQ(Servico("33", {"0", fator1663}).ok, 1);
    EXPECT_EQ(Servico("33", {"1", kLinhaBanco}).ok, 1);
  });
  FinalizaComunicacaoPdv();
  ASSERT_EQ(respostas.size(), 4u);
  // Each reply is 46 bytes longer than its record: 40 and 86, 76 and 122, 74 and 120. The last two
  // rows show that a typed line comes back as its 44-digit bar code and that factor 0000 gives a
  // date of zeros.
  struct Caso {
    size_t tamanho;
    std::string registro;
  } casos[] = {
      {86, "01002012" + std::string(32, ' ')},
      {122, "0132000000012345" "1212" + std::string(56, ' ')},
      {120, "0133" "000000012345" "20261217" "1" "3" "1" "3" "3" "3" + fator1663},
      {120, "0133" "000000012345" "00000000" "1" "3" "1" "3" "3" "4" + std::string(kBanco)},
  };
  for (size_t i = 0; i < 4; ++i) {
    const std::string &m = respostas[i];
    EXPECT_EQ(m.size(), casos[i].tamanho) << i;
    // The size is checked first, since the byte test and the item reader below look inside the
    // reply.
    ASSERT_GE(m.size(), 30u);
    EXPECT_EQ(m[2], 0) << i;
    const auto itens = redecard_teste::Itens(m);
    // Exactly two items are allowed, the display text and the record, so an added result block
    // would fail here.
    ASSERT_EQ(itens.size(), 2u) << i;
    EXPECT_EQ(itens[0], std::make_pair('D', std::string("Transacao OK")));
    EXPECT_EQ(itens[1], std::make_pair('A', casos[i].registro)) << i;
  }
}

}  // namespace
