// The credit and debit sale builders through the dispatcher's parameter step: processing codes
// and kinds by instalments and plan type, the fields each reads, the limits and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "comuns_redecard.h"
#include "construtores_teste.h"
#include "isoteste.h"
#include "montamsg_campos_redecard.h"
#include "montamsg_redecard.h"
#include "registros_redecard.h"
#include "texto_redecard.h"

using namespace redecard;
using redecard_teste::kTrilhaCredito;
using redecard_teste::kTrilhaDebito;
using redecard_teste::kTrilhaVoucher;

namespace {

class VendasRedecard : public redecard_teste::ConstrutoresTeste {};

TEST_F(VendasRedecard, SalesTakeTheirKindProcessingCodeAndTemplateByTheirRules) {
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    uint8_t kind, modelo;
    const char *processamento;
    const char *modoEntrada;
  } casos[] = {
      {48, {"1000", kTrilhaCredito, "02", "", ""}, 48, 48, "003010", "021"},
      {48, {"1000", kTrilhaCredito, "01", "", ""}, 48, 48, "003000", "021"},
      {50, {"4111111111111111", "1000", "1230", "02", ""}, 50, 50, "003010", "011"},
      // Plan '6', typed card: 3 instalments and 1.
      {56, {"2", "6", "4111111111111111", "1000", "3", "", "1230", "", "", ""}, 60, 56, "003900", "011"},
      {56, {"2", "6", "4111111111111111", "1000", "1", "", "1230", "", "", ""}, 51, 56, "003009", "011"},
      {56, {"1", "1", kTrilhaCredito, "1000", "2", "", "", "", "", ""}, 56, 56, "003800", "021"},
      {56, {"1", "2", kTrilhaCredito, "1000", "5", "", "", "", "", ""}, 48, 56, "003000", "021"},
      {32, {"1000", kTrilhaDebito, "", ""}, 32, 32, "002000", "021"},
      {32, {"1000", kTrilhaVoucher, "", ""}, 32, 32, "183000", "021"},
  };
  for (const Caso &c : casos) {
    const auto r = Parametro(c.codigo, c.campos);
    const std::string id = std::to_string(c.codigo) + " " + c.campos[1];
    ASSERT_EQ(r.ok, 1) << id << ": " << r.texto;
    EXPECT_EQ(Dados().codigoTrn, c.kind) << id;
    EXPECT_EQ(Dados().codigoTemplate, c.modelo) << id;
    EXPECT_STREQ(Dados().codigoProcessamento, c.processamento) << id;
    EXPECT_EQ(Log(RLR_MODO_ENTRADA, 3), c.modoEntrada) << id;
    EXPECT_STREQ(Dados().valor, "1000") << id;
  }
  // The swiped sale keeps its processing code in the log record too.
  Parametro(48, {"1000", kTrilhaCredito, "02", "", ""});
  EXPECT_EQ(Log(RLR_PROCESSAMENTO, 6), "003010");
}

TEST_F(VendasRedecard, APlanSaleReadsTheExpiryOnlyForATypedCard) {
  // Swiped: field 7 is passed over whatever it holds; field 8 is the interest rate.
  auto r = Parametro(56, {"1", "1", kTrilhaCredito, "1000", "1", "", "XYZ", "123", "5000", "PIN"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().taxaJuros, "123");
  EXPECT_STREQ(Dados().validade, "");
  EXPECT_STREQ(Dados().pinBlocks[0], "PIN");
  EXPECT_EQ(Log(RLR_PARCELAS, 2), "01");
  // Typed: 4 characters MMYY kept as YYMM, 3 refused.
  r = Parametro(56, {"2", "1", "4111111111111111", "1000", "1", "", "1230", "12", "", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().validade, "3012");
  r = Parametro(56, {"2", "1", "4111111111111111", "1000", "1", "", "123", "12", "", ""});
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.texto, "Data invalida");
  EXPECT_EQ(r.codigo, "S4");
}

TEST_F(VendasRedecard, MalformedFieldsAndClosedProductsAreRefusedWithTheirTexts) {
  const std::string fee13(13, '1');
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    const char *texto, *codigo2;
  } casos[] = {
      {50, {"4111111111111111", "1000", "1230", "01", fee13}, "Valor taxa invalido", "S4"},
      {48, {"1000", kTrilhaCredito, "01", fee13}, "Valor taxa invalido", "S4"},
      {48, {"", kTrilhaCredito, "01", ""}, "Valor Invalido", "S4"},
      {48, {"10a0", kTrilhaCredito, "01", ""}, "Valor Invalido", "S4"},
      {48, {"1000", "", "01", ""}, "Cartao invalido", "S4"},
      {48, {"1000", "9999999999999999=3012101", "01", ""}, "Rede nao habilitada", "FF"},
      {50, {"41111111111111111111", "1000"}, "Cartao invalido", "S4"},
      {56, {"3", "1", kTrilhaCredito, "1000", "1"}, "Tipo operacao invalida", "S4"},
      {56, {"1", "5", kTrilhaCredito, "1000", "1"}, "Transacao invalida", "S2"},
      {56, {"1", "1", kTrilhaCredito, "0", "1"}, "Valor Invalido", "S4"},
      {56, {"1", "1", kTrilhaCredito, "1000", "123"}, "Num.Parc. invalido", "S4"},
      // A credit card on the debit sale, a debit card on the credit sale.
      {32, {"1000", kTrilhaCredito, "", ""}, "Rede nao habilitada", "FF"},
      {32, {"1000", redecard_teste::kTrilhaSemProduto, "", ""}, "Operacao nao permitida", "FF"},
      {48, {"1000", kTrilhaDebito, "01", ""}, "Rede nao habilitada", "FF"},
  };
  for (const Caso &c : casos) {
    const auto r = Parametro(c.codigo, c.campos);
    EXPECT_EQ(r.ok, 0) << c.texto;
    EXPECT_EQ(r.texto, c.texto) << int(c.codigo) << " " << c.campos[0];
    EXPECT_EQ(r.codigo, c.codigo2) << c.texto;
  }
}

TEST_F(VendasRedecard, TheCompanyAndIssuerSwitchesCloseTheirSales) {
  Terminal(44, "0");
  Carrega();
  auto r = Parametro(48, {"1000", kTrilhaCredito, "01", ""});
  EXPECT_EQ(r.texto, "Trans. nao habilitada");
  EXPECT_EQ(r.codigo, "FF");
  Terminal(44, "1");
  Terminal(211, "000000005000999999999999");
  Carrega();
  r = Parametro(48, {"1000", kTrilhaCredito, "01", ""});
  EXPECT_EQ(r.texto, "Valor fora do limite");
  EXPECT_EQ(r.codigo, "S2");
  // A typed card needs the issuer's typed-card flag and the security code its rule asks.
  issuers_[0] = redecard_teste::IssuerTeste("01", {ISSUER_CREDITO, ISSUER_CVV_DIGITADO});
  Terminal(211, "000000000001999999999999");
  Carrega();
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", ""});
  EXPECT_EQ(r.texto, "Trans. nao habilitada");
  issuers_[0] = redecard_teste::IssuerTeste("01", {ISSUER_CREDITO, ISSUER_DIGITADO, ISSUER_CVV_DIGITADO});
  Carrega();
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", ""});
  EXPECT_EQ(r.texto, "Cartao exige CVC2");
  EXPECT_EQ(r.codigo, "S2");
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", "", "CVV:123", "CTAH:ABCDEFGHIJKLM"});
  EXPECT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().codigoSeguranca, "123");
  EXPECT_STREQ(Dados().ctah, "ABCDEFGHIJK");
}

// The same requests on both host layouts, with what L0503 does where it differs.
using VendasLayout = redecard_teste::SobreLayouts<VendasRedecard>;

TEST_P(VendasLayout, ADebitSaleWithWithdrawalGoesThroughTheCashBackChecks) {
  // L0503 counts a withdrawal only of 1 to 12 characters that reads as a non-zero number and
  // otherwise makes a plain debit sale; L0601 takes any value and refuses what is no amount.
  struct Resposta {
    int ok;
    const char *texto;  // refusal, or the processing code of the sale
    const char *adicional;
  };
  struct Caso {
    std::string saque;
    Resposta l0601, l0503;
  } casos[] = {{"10000", {1, "090000", "10000"}, {1, "090000", "10000"}},
               {"10001", {0, "Saque fora do limite", ""}, {0, "Saque fora do limite", ""}},
               {"0", {0, "Saque fora do limite", ""}, {1, "002000", ""}},
               {"abc", {0, "Valor Saque Inv.", ""}, {1, "002000", ""}},
               {"12a", {0, "Valor Saque Inv.", ""}, {1, "090000", "12"}},
               {"1234567890123", {0, "Valor Saque Inv.", ""}, {1, "002000", ""}}};
  for (const Caso &c : casos) {
    const Resposta &e = L0503() ? c.l0503 : c.l0601;
    const auto r = Parametro(32, {"2500", kTrilhaDebito, "", "", "T:" + c.saque});
    EXPECT_EQ(r.ok, e.ok) << c.saque << " " << r.texto;
    if (e.ok) {
      EXPECT_STREQ(Dados().codigoProcessamento, e.texto) << c.saque;
      EXPECT_STREQ(Dados().valorAdicional, e.adicional) << c.saque;
      if (e.adicional[0] != '\0') {
        EXPECT_EQ(strtoull(Dados().segundoValor, nullptr, 10), 2500 + strtoull(e.adicional, nullptr, 10));
      }
    } else {
      EXPECT_EQ(r.texto, e.texto) << c.saque;
      EXPECT_EQ(r.codigo, "FF");
    }
  }
  // Without "T:" the debit limits hold; with it the purchase limits of the withdrawal; a value
  // that is not counted leaves the sale under the debit limits in L0503.
  Terminal(355, "000000005000999999999999");
  Carrega();
  EXPECT_EQ(Parametro(32, {"2500", kTrilhaDebito, "", ""}).texto, "Valor fora do limite");
  EXPECT_EQ(Parametro(32, {"2500", kTrilhaDebito, "", "", "T:100"}).ok, 1);
  if (L0503()) {
    EXPECT_EQ(Parametro(32, {"2500", kTrilhaDebito, "", "", "T:abc"}).texto, "Valor fora do limite");
  }
  // An issuer without cash-back refuses the withdrawal.
  issuers_[1] = redecard_teste::IssuerTeste("02", {ISSUER_DEBITO});
  Carrega();
  const auto r = Parametro(32, {"2500", kTrilhaDebito, "", "", "T:100"});
  EXPECT_EQ(r.texto, "Operacao nao permitida");
}

TEST_P(VendasLayout, TheRequestItemsOfTheFeaturesL0503LacksAreNotRead) {
  // A swiped debit sale with the contactless, client-complement, bill-payment and PIN-pad items.
  auto r = Parametro(32, {"1000", kTrilhaDebito, "", "", "CTLS:1", "VRSCLI:Cc107", "CPLCLI:AB",
                          "DPIN:SERIAL;P;texto;A B C ;x;1.08;dados", "DPCHIP:0300205", "TRN:58",
                          "DOCPAG:12345678901234567890"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 32);
  EXPECT_STREQ(Dados().codigoProcessamento, "002000");
  EXPECT_EQ(Dados().semContato, L0503() ? '0' : '1');
  EXPECT_STREQ(Dados().versaoCliente, L0503() ? "Cc107          " : "Cc107.AB       ");
  EXPECT_STREQ(Dados().textoPinpad2, L0503() ? "A B C " : "ABC");
  // DPCHIP entry mode "05" is the contactless chip of L0601; L0503 leaves the mode as it was.
  EXPECT_STREQ(Dados().modoEntrada, L0503() ? "" : "911");
  // A PIN pad that tells contactless by its "ESPEC:" and its texts.
  r = Parametro(32, {"1000", kTrilhaDebito, "", "", "ESPEC:L0502", "DPIN:S;P;t;ABCDEFGHIJKLMNOPQRSC;x;1.08;d"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().semContato, L0503() ? '0' : '1');
  // A typed credit sale of an enciphered "666" card with a clear "BIN:": L0601 looks the range
  // up by the clear BIN, L0503 by the typed number.
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", "", "TCRIP:666", "BIN:5000"});
  EXPECT_EQ(std::string(Dados().cartao).substr(0, 4), L0503() ? "4111" : "5000");
  if (L0503()) {
    EXPECT_EQ(r.ok, 1) << r.texto;
  }
  // The instalments of a typed pre-authorisation come from "NPARC:" in L0601 only.
  r = Parametro(18, {"0", "4111111111111111", "1230", "1000", "", "", "NPARC:05"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().parcelas, L0503() ? "" : "05");
  // A credit sale marked as a bill payment by "TRN:" is a plain credit sale in both.
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", "", "TRN:107", "DOCPAG:1234567890"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().codigoTrn, 50);
  EXPECT_EQ(Dados().codigoTemplate, 50);
}

TEST_P(VendasLayout, TheServiceCodeOfAnEncipheredCardComesFromItsTrackWhereThePdvCannotGiveIt) {
  // A swiped credit sale of a "666" card whose service code the PDV gives as "SCODE:" (the
  // track's is "101"): L0601 takes the PDV's, L0503 reads no such item.
  const auto r = Parametro(48, {"1000", kTrilhaCredito, "01", "", "", "TCRIP:666", "SCODE:206"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  char servico[4];
  ObtemCodigoServico(Dados().codigoServico, Dados().cartao, '0', servico);
  EXPECT_STREQ(servico, L0503() ? "101" : "206");
}

// The sub-element 030 of a bit 47 (tag, length and data), or "" when the bit has none.
std::string Tag030(const std::string &bit47) {
  for (size_t i = 0; i + 6 <= bit47.size();) {
    const size_t n = static_cast<size_t>(atoi(bit47.substr(i + 3, 3).c_str()));
    if (bit47.compare(i, 3, "030") == 0) return bit47.substr(i, 6 + n);
    i += 6 + n;
  }
  return "";
}

TEST_P(VendasLayout, ASwipedSaleSendsItsSecurityCodeOrIndicatorAsTheIssuerRulesSay) {
  // The request goes from the parameter step to the 0200 as the dispatcher takes it; the issuer
  // flags are the one-character indicator's (47), the swiped card's rule (48) and the code in
  // bit 47 (52).
  LeAmbienteConstrutoresRedecard();
  struct Caso {
    std::vector<std::string> itens;
    char indicador, regra, noBit47;
    const char *tag030;  // the sub-element sent, "" for none; null: refused "Cartao exige CVC2"
  } casos[] = {
      {{"CSEG:1"}, '1', '1', '1', "0300052    "},
      {{"CSEG:0"}, '1', '1', '1', "0300051    "},
      {{"CSEG:1"}, '0', '1', '1', nullptr},
      {{"CSEG:7"}, '1', '1', '1', nullptr},
      {{"CSEG:1"}, '1', '1', '0', ""},
      {{"CSEG:1"}, '0', '0', '1', ""},  // the rule clears the code
      {{"CSEG:123"}, '1', '1', '1', "030003123"},
      {{"CSEG:123"}, '0', '1', '1', "030003123"},
      {{"CSEG:123"}, '0', '1', '0', ""},
      {{"CVV:1"}, '1', '1', '1', nullptr},              // tells why there is no code
      {{"CVV:N", "CSEG:123"}, '1', '1', '1', nullptr},  // the "CVV:" indicator is found first
      {{"CVV:1"}, '1', '0', '1', ""},
      {{"CVV:4567"}, '0', '1', '1', "0300044567"},
  };
  const size_t larguraAcquirer = L0503() ? TAM_REG_ACQUIRER_L0503 : TAM_REG_ACQUIRER;
  std::string acquirer(larguraAcquirer - 1, '0');
  acquirer.replace(80, 6, "000123");  // the sales' NII
  std::string conf(688, ' ');
  conf.replace(100 + 16 * REDE_REDECARD, 15, "012345678901234");
  ConfigEmpresaRedecard config{};
  config.tipoTermDigitado = '0';
  redecard_teste::SlotsTeste slotAcquirer;
  for (const Caso &c : casos) {
    const std::string id = c.itens[0] + " I[47-48,52]=" + c.indicador + c.regra + c.noBit47;
    std::string issuer = redecard_teste::IssuerTeste("01", {ISSUER_CREDITO, ISSUER_CAP_TRILHA2});
    issuer[ISSUER_CVV_INDICADOR] = c.indicador;
    issuer[ISSUER_CAP_CVC2] = c.regra;
    issuer[52] = c.noBit47;
    issuers_[0] = issuer;
    Carrega();
    slotAcquirer.Preenche(&empresa_.tabelas.acquirers, larguraAcquirer, {acquirer});
    empresa_.confEmpresa = reinterpret_cast<uint8_t *>(conf.data());
    empresa_.config = &config;
    std::vector<std::string> campos = {"1000", kTrilhaCredito, "01", "", ""};
    campos.insert(campos.end(), c.itens.begin(), c.itens.end());
    const auto r = Parametro(48, campos);
    if (c.tag030 == nullptr) {
      EXPECT_EQ(r.ok, 0) << id;
      EXPECT_EQ(r.texto, "Cartao exige CVC2") << id;
      EXPECT_EQ(r.codigo, "S2") << id;
      continue;
    }
    EXPECT_EQ(r.ok, 1) << id << ": " << r.texto;
    if (r.ok != 1) continue;
    m_.ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = Dados().codigoTrn;
    ContextoMontaRedecard monta{};
    monta.modulo = m_.ctx;
    uint8_t modelo = Dados().codigoTemplate;
    char saida[TAM_AREA_MSG_HOST];
    ASSERT_EQ(monta_msg_host(&monta, BUSCA_POR_CODIGO, &modelo, saida, sizeof saida, nullptr), 0) << id;
    ApagaCartaoMontagem(&monta);
    isoteste::Mensagem msg;
    std::string erro;
    ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(),
                                     std::string(saida + monta.tamanhoCabecalho, monta.tamanho - monta.tamanhoCabecalho),
                                     &msg, &erro))
        << id << ": " << erro;
    EXPECT_EQ(msg.mti, "0200") << id;
    EXPECT_EQ(Tag030(msg.campos[47]), c.tag030) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VendasLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

// L0503's fixed PDV texts are L0601's in the same order without the withdrawal amount text and
// the bill-payment block text, and a refusal the layout lacks the text of finds none.
TEST(TextosPdvRedecard, L0503HasTheTextsOfL0601WithoutItsWithdrawalAndBillBlockTexts) {
  const LayoutRedecard *l0601 = &LAYOUT_L0601, *l0503 = &LAYOUT_L0503;
  std::vector<std::string> esperado;
  for (uint32_t i = 0; i < l0601->quantidadeTextosPdv; ++i)
    if (strcmp(l0601->textosPdv[i], "Valor Saque Inv.") != 0 && strcmp(l0601->textosPdv[i], "Trn CB Indisponivel") != 0)
      esperado.push_back(l0601->textosPdv[i]);
  const std::vector<std::string> textos(l0503->textosPdv, l0503->textosPdv + l0503->quantidadeTextosPdv);
  EXPECT_EQ(textos.size(), 59u);
  EXPECT_EQ(textos, esperado);
  EXPECT_STREQ(l0601->textosPdv[2], "Valor Saque Inv.");
  for (const char *t : {"Valor Saque Inv.", "Trn CB Indisponivel"}) {
    EXPECT_NE(ProcuraTextoPdv(l0601->textosPdv, l0601->quantidadeTextosPdv, t), nullptr) << t;
    EXPECT_EQ(ProcuraTextoPdv(l0503->textosPdv, l0503->quantidadeTextosPdv, t), nullptr) << t;
  }
}

TEST_F(VendasRedecard, AVoucherSaleKeepsItsBalanceCharacterUnlessTheModuleBlocksIt) {
  auto r = Parametro(32, {"1000", kTrilhaVoucher, "", "", "VLDISP:1"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().saldoDisponivel, '1');
  m_.ctx->geral.bloqueioLocalAprovaParcialVoucher = 1;
  r = Parametro(32, {"1000", kTrilhaVoucher, "", "", "VLDISP:1"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().saldoDisponivel, '\0');
  // A company without vouchers: refused, and said in the audit trail.
  redecard_teste::Canais canais;
  Terminal(42, "0");
  Carrega();
  r = Parametro(32, {"1000", kTrilhaVoucher, "", ""});
  EXPECT_EQ(r.texto, "Operacao nao permitida");
  EXPECT_EQ(r.codigo, "FF");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Voucher nao habilitada"), 1);
  r = Parametro(32, {"1000", redecard_teste::kTrilhaSemProduto, "", ""});
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Debito nao habilitada"), 1);
}

}  // namespace
