// The bill payments of code 242 through the dispatcher's parameter step: the payment data and
// its refusals, the cash and card payments with their kind, means, template and processing
// code, and the bar-code query a host answers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "construtores_teste.h"
#include "registros_redecard.h"
#include "trace_redecard.h"

using namespace redecard;
using redecard_teste::kTrilhaCredito;
using redecard_teste::kTrilhaDebito;

namespace {

// Bills with their check digits right: a bank bill of bank 001 and of bank 341 (each as a reader
// gives it and as its typed line, amount 123.45), and a utility bill (amount 50.00).
constexpr char kBanco001[] = "00198100000000123459876543210987654321098765";
// Behind the three checked fields stand the general digit 8, the factor 1000 and the amount
// 0000012345. The first 32 digits therefore hold no amount, and the tests cut and alter the line
// around that point.
constexpr char kLinha001[] = "00199876504321098765743210987657810000000012345";
// This bill exists here in its read form alone, which is what the bar-code query sends: bank 341,
// check digit 5, factor 1000, amount 0000012345.
constexpr char kBanco341[] = "34195100000000123451234567890123456789012345";
constexpr char kConcessionaria[] = "82600000000500000012222222222222222222222222";
constexpr char kLinhaConcessionaria[] = "826000000008500000012228222222222226222222222226";

// Fixture that assembles the fields of a code 242 payment from two parts, the bill and what
// follows it, so that cash and card payments can share the same bill data.
class PagamentoContas : public redecard_teste::ConstrutoresTeste {
 protected:
  // Sub-service, then the payment data from field 3 on, then what follows it.
  Resultado Pagamento(const char *subServico, const std::vector<std::string> &dados,
                      const std::vector<std::string> &depois = {}) {
    // The empty field 3 is added here, so dados[0], the amount, is field 4. The seven values from
    // Conta end at field 10, and depois starts at field 11.
    std::vector<std::string> campos = {"", subServico, ""};
    campos.insert(campos.end(), dados.begin(), dados.end());
    campos.insert(campos.end(), depois.begin(), depois.end());
    return Parametro(242, campos);
  }
  // Amount, additional amount, second and third values, entry mode, bar code, due date.
  static std::vector<std::string> Conta(const std::string &modo, const std::string &codigo,
                                        const std::string &segundo = "") {
    // The position in this list decides the field: the second value is field 6, the entry mode 8,
    // the bar code 9 and the due date 10.
    return {"5000", "", segundo, "", modo, codigo, "20261220"};
  }
};

TEST_F(PagamentoContas, PaymentDataIsCheckedFieldByFieldAndEveryRefusalIsS4) {
  // In the typed line, index 9 is the first field's check digit and index 31 the third's, so each
  // altered line breaks one field. A second value of 1500 is refused when no VLRADD element
  // explains it, and also when the element names code 648 without an amount. A zero amount counts
  // as invalid in this layout.
  struct Caso {
    std::vector<std::string> dados, depois;
    const char *texto;
  } casos[] = {
      {{"0", "", "", "", "0", kBanco001, ""}, {}, "Valor Invalido"},
      {{"5000", "1234567890123", "", "", "0", kBanco001, ""}, {}, "Valor Invalido"},
      {{"5000", "", "", "1234567890123", "0", kBanco001, ""}, {}, "Valor Invalido"},
      {Conta("2", kBanco001), {}, "Modo Entrada Inv."},
      {Conta("0", std::string(kBanco001).substr(0, 43)), {}, "Codigo Barras Inv."},
      {Conta("0", std::string(kLinha001).substr(0, 32)), {}, "Codigo Barras Inv."},
      {Conta("1", std::string(kLinha001).substr(0, 31) + "6" + std::string(kLinha001).substr(32)), {}, "Codigo Barras Inv."},
      {Conta("1", std::string(kLinha001).substr(0, 9) + "8" + std::string(kLinha001).substr(10)), {}, "Codigo Barras Inv."},
      {{"5000", "", "", "", "0", kBanco001, "123456789"}, {}, "Data Venc. Inv."},
      {Conta("0", kBanco001, "1500"), {}, "Valor Acres. Inv."},
      {Conta("0", kBanco001, "1500"), {"VLRADD:648"}, "Valor Acres. Inv."},
  };
  for (const Caso &c : casos) {
    const auto r = Pagamento("16", c.dados, c.depois);
    EXPECT_EQ(r.ok, 0) << c.texto;
    // Indexes 5 and 6 are the bar code and the due date, which tell apart rows that share a text.
    EXPECT_EQ(r.texto, c.texto) << c.dados[5] << " " << c.dados[6];
    EXPECT_EQ(r.codigo, "S4") << c.texto;
  }
}

TEST_F(PagamentoContas, AdditionalValuesAreKeptByTheirCodesAndABadElementIsLogged) {
  // The trace capture must exist before the payments run, because the audit line is counted
  // afterwards.
  redecard_teste::Canais canais;
  // The list holds code=amount pairs split by semicolons. Codes 648 and 2047 have a place of their
  // own, and the unknown 999 is passed over without a refusal.
  auto r = Pagamento("16", Conta("1", kLinha001, "1500"), {"VLRADD:648=1000;999=7;2047=500"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().valorAcrescimo648, "1000");
  EXPECT_STREQ(Dados().valorAcrescimo2047, "500");
  EXPECT_STREQ(Dados().segundoValorPagamento, "1500");
  EXPECT_STREQ(Dados().dataVencimento, "20261220");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "VLRADD de formato invalido"), 0);
  // One element without its amount refuses the whole list, even though 648=1000 before it is well
  // formed and no second value was sent.
  r = Pagamento("16", Conta("1", kLinha001), {"VLRADD:648=1000;2047"});
  EXPECT_EQ(r.texto, "Valor Acres. Inv.");
  // The count covers both calls, so 1 means that the bad list was logged once and the good one not
  // at all.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "VLRADD de formato invalido"), 1);
}

TEST_F(PagamentoContas, ACashPaymentTakesItsProcessingCodeFromTheKindOfBill) {
  // The processing code follows the kind of bill, not the way it was entered: the utility bill
  // gives 932900 both read and typed, and the bank bill gives 933910.
  struct Caso {
    const char *modo, *codigo, *linha, *processamento;
  } casos[] = {{"0", kConcessionaria, kLinhaConcessionaria, "932900"},
               {"1", kLinhaConcessionaria, kLinhaConcessionaria, "932900"},
               {"0", kBanco001, kLinha001, "933910"}};
  for (const Caso &c : casos) {
    const auto r = Pagamento("16", {"5000", "250", "", "", c.modo, c.codigo, "20261220"});
    ASSERT_EQ(r.ok, 1) << c.codigo << ": " << r.texto;
    EXPECT_EQ(Dados().codigoTrn, 'G');
    EXPECT_EQ(Dados().codigoTemplate, 193);
    EXPECT_STREQ(Dados().codigoProcessamento, c.processamento);
    EXPECT_EQ(Dados().meioPagamento, '1');
    EXPECT_EQ(m_.ctx->areas.regLog.bytes[RLR_MEIO_PAGAMENTO], '1');
    // A read code travels as its typed line; the bill as entered is kept packed.
    EXPECT_STREQ(Dados().codigoBarras, c.linha);
    EXPECT_EQ(m_.ctx->areas.complemento.bytes[CLR_MARCA_TRILHA], MARCA_TRILHA_COMPACTADA);
    // The additional amount of 250 is kept as text with its ending zero byte, without padding.
    EXPECT_EQ(Log(RLR_VALOR_ADICIONAL, 4), std::string("250") + '\0');
  }
}

TEST_F(PagamentoContas, ACardPaymentNamesItsInnerSaleAndIsSentAsAPayment) {
  // The fields after the bill are those of the sale inside the payment, starting with its code.
  // Sub-service 18 refuses 33 and accepts 32.
  auto r = Pagamento("18", Conta("0", kBanco001), {"33", "5000", kTrilhaDebito, "", ""});
  EXPECT_EQ(r.texto, "Funcao Inval.");
  EXPECT_EQ(r.codigo, "S4");
  r = Pagamento("18", Conta("0", kConcessionaria), {"32", "5000", kTrilhaDebito, "", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 'G');
  EXPECT_EQ(Dados().meioPagamento, '3');
  // The request uses the inner sale's template, while the transaction itself stays 'G'.
  EXPECT_EQ(Dados().codigoTemplate, 32);
  EXPECT_STREQ(Dados().codigoProcessamento, "932900");
  // The inner sale's own refusals come back as they are.
  r = Pagamento("18", Conta("0", kBanco001), {"32", "50,00", kTrilhaDebito, "", ""});
  EXPECT_EQ(r.texto, "Valor Invalido");
  // Sale code 32, accepted under sub-service 18, is refused under 19, so each card sub-service has
  // its own set of inner sales.
  r = Pagamento("19", Conta("0", kBanco001), {"32"});
  EXPECT_EQ(r.texto, "Funcao Inval.");
  // By credit card: the inner plan sale (swiped, 2 instalments) keeps its own template.
  r = Pagamento("19", Conta("0", kBanco001), {"56", "1", "1", kTrilhaCredito, "5000", "2", "", "", "", "", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 'G');
  // Both the working data and the log record must say 'G'; the inner sale's code 56 may remain as
  // the template only.
  EXPECT_EQ(m_.ctx->areas.regLog.bytes[RLR_CODIGO_TRN], 'G');
  EXPECT_EQ(Dados().meioPagamento, '2');
  EXPECT_EQ(m_.ctx->areas.regLog.bytes[RLR_MEIO_PAGAMENTO], '2');
  EXPECT_EQ(Dados().codigoTemplate, 56);
  EXPECT_STREQ(Dados().codigoProcessamento, "933910");
  // Changing just the bill shows that the processing code comes from the bill even when the inner
  // sale chooses the template.
  r = Pagamento("19", Conta("0", kConcessionaria), {"56", "1", "1", kTrilhaCredito, "5000", "2", "", "", "", "", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().codigoProcessamento, "932900");
}

TEST_F(PagamentoContas, ABarCodeQueryOfBank341GoesToTheHostAndOtherSubServicesAreRefused) {
  // In a query the entry mode is field 3 and the bar code field 4, with no amount sent.
  auto r = Parametro(242, {"", "33", "0", kBanco341});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 'L');
  EXPECT_EQ(Dados().codigoTemplate, 'L');
  EXPECT_STREQ(Dados().codigoProcessamento, "933910");
  // The amount is read out of the bar code, where it stands as 0000012345, and loses its leading
  // zeros.
  EXPECT_STREQ(Dados().valor, "12345");
  EXPECT_EQ(Log(RLR_VALOR_ADICIONAL, 6), std::string("12345") + '\0');
  EXPECT_EQ(m_.ctx->areas.complemento.bytes[CLR_MODO_CODIGO_BARRAS], '0');
  r = Parametro(242, {"", "33", "5", kBanco341});
  EXPECT_EQ(r.texto, "Modo Entrada Inv.");
  r = Parametro(242, {"", "17"});
  EXPECT_EQ(r.texto, "Trans. invalida");
  EXPECT_EQ(r.codigo, "S2");
  // A company whose configuration blocks the service.
  ConfigEmpresaRedecard config{};
  config.bloqueiaCbTcpIp = 1;
  // The configuration is a local variable, so the pointer is set for one call and cleared straight
  // after it; left in place, it would dangle once the test returns.
  empresa_.config = &config;
  r = Parametro(242, {"", "33", "0", kBanco341});
  empresa_.config = nullptr;
  EXPECT_EQ(r.texto, "Trn CB Indisponivel");
  // The blocked service answers FF, which sets it apart from an unknown sub-service and its S2.
  EXPECT_EQ(r.codigo, "FF");
}

TEST_F(PagamentoContas, ARefundNamesItsDocumentAndServiceNsu) {
  // The document is field 8, the sale code field 9 and the service NSU an NSUSERV element behind
  // them. A document of 10 digits is too long, and sale codes 36 and 35 are refused under 50 and
  // 51 respectively. The last row is well formed and fails only because no such document is
  // logged.
  struct Caso {
    std::vector<std::string> campos;
    const char *texto, *codigo;
  } casos[] = {{{"", "48", "", "", "", "", "", "1234567890", "", "NSUSERV:1"}, "Num Doc.invalido", "S3"},
               {{"", "48", "", "", "", "", "", "123456", ""}, "Falta Nsu Serv.", "S4"},
               {{"", "50", "", "", "", "", "", "123456", "36", "NSUSERV:1"}, "Funcao Inval.", "S4"},
               {{"", "51", "", "", "", "", "", "123456", "35", "NSUSERV:1"}, "Funcao Inval.", "S4"},
               {{"", "48", "", "", "", "", "", "123456", "", "NSUSERV:1"}, "DOC inexistente", "S3"}};
  for (const Caso &c : casos) {
    const auto r = Parametro(242, c.campos);
    EXPECT_EQ(r.texto, c.texto) << c.campos[1];
    EXPECT_EQ(r.codigo, c.codigo) << c.campos[1];
  }
}

}  // namespace
