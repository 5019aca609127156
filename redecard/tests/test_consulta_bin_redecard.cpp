// The BIN query (code 21): the formats by the PDV's version word, the refusals, the capture
// blocks and control lists of the credit and debit replies, the key items and the prompt list.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../basico/tests/audit_modulo_teste.h"
#include "bancada_bin_teste.h"
#include "identidade_modulo.h"
#include "rot_arqs.h"
#include "consulta_bin_redecard.h"
#include "itens_bin_redecard.h"
#include "prodmorvo.h"

using namespace redecard;
using bancada_bin::Resultado;
using redecard_teste::Issuer;
using redecard_teste::Range;

namespace {

constexpr char kTrilhaCredito[] = "4111111111111234=30121010000000000000";
constexpr char kTrilhaDebito[] = "5500000000005678=30121010000000000000";
constexpr char kDigitado[] = "4111111111119876";

class ConsultaBin : public bancada_bin::Bancada {
 protected:
  void SetUp() override {
    ranges_ = {Range("4111110000000000", "4111119999999999", "01"),
               Range("5500000000000000", "5599999999999999", "02"),
               Range("3600000000000000", "3699999999999999", "03")};
    issuers_ = {Issuer("01", "VISA", {{26, '1'}, {27, '1'}, {43, '1'}, {47, '0'}, {48, '1'}, {46, '1'}, {49, '1'}}),
                Issuer("02", "MAESTRO", {{26, '1'}, {44, '1'}, {49, '1'}, {50, '1'}, {57, '0'}}),
                Issuer("03", "DINERS CLUB INTL", {{26, '1'}, {43, '1'}})};
    Bancada::SetUp();
    T(41, '1');  // debit
    T(44, '1');  // credit
    // Local credit block: fee flag and rate, minimum and maximum instalments.
    char *c = config_.paramCreditoLocal;
    c[11] = '1';
    memcpy(c + 12, "0250", 4);
    memcpy(c + PCL_MAX_PARCELAS_SEM_JUROS, "06", 2);
    memcpy(c + PCL_MIN_PARCELAS_SEM_JUROS, "03", 2);
    memcpy(c + PCL_MAX_PARCELAS_COM_JUROS, "12", 2);
    memcpy(c + PCL_MIN_PARCELAS_COM_JUROS, "02", 2);
  }
  Resultado Bin(const std::vector<std::string> &campos, uint16_t versao = 0x300, int respostas = 1) {
    return Pede(21, campos, versao, respostas);
  }
};

TEST_F(ConsultaBin, TheCaptureItemAndTheFormatFollowTheVersionWord) {
  struct Caso {
    uint16_t versao;
    const char *tipo;
    const char *trilha;
    size_t item1, item2;
    const char *inicio;  // first characters of item '1'
  } casos[] = {
      {0x2FF, "0", kTrilhaCredito, 25, 8, "0511"},   // old credit, 25 bytes
      {0x300, "0", kTrilhaCredito, 43, 11, "0005"},  // current credit
      {0x301, "0", kTrilhaCredito, 43, 11, "0511"},  // old credit in a 43-byte item
      {0x301, "1", kTrilhaDebito, 43, 10, "0005"},   // current debit
      {0x2FF, "1", kTrilhaDebito, 25, 10, "0515"},   // old debit
  };
  for (const Caso &c : casos) {
    const Resultado r = Bin({c.tipo, c.trilha, "", "", "VRSCLI:Cc200"}, c.versao);
    ASSERT_EQ(r.rc, 1) << c.versao << " " << r.texto;
    ASSERT_EQ(r.respostas.size(), 1u);
    EXPECT_EQ(r.respostas[0][2], 0);
    EXPECT_EQ(r.Item('1').size(), c.item1) << c.versao;
    EXPECT_EQ(r.Item('2').size(), c.item2) << c.versao;
    EXPECT_EQ(r.Item('1').substr(0, 4), c.inicio) << c.versao << " " << c.tipo;
  }
}

TEST_F(ConsultaBin, RefusalsOfVersionCardExpiryAndChip) {
  aids_ = {std::string(4, '0') + "A0000000031010" + std::string(200, '0')};
  Tabelas();
  struct Caso {
    std::vector<std::string> campos;
    const char *texto, *codigo;
  } casos[] = {
      {{"0", kTrilhaCredito, "", "", "VRSCLI:Cc093"}, "Exige versao minima", "S4"},
      {{"0", kTrilhaCredito, "", ""}, "Exige versao minima", "S4"},
      {{"0", "4111111111111234=3013", "1330", "", "VRSCLI:Cc200"}, "Data invalida", "V6"},
      {{"0", kTrilhaCredito, "", "", "A0000000049999", "3", "0", "VRSCLI:Cc200"}, "AID chip invalido", "FF"},
      {{"0", kTrilhaCredito, "", "", "", "6", "0", "VRSCLI:Cc200"}, "AID chip zerado", "FF"},
      {{"0", kTrilhaCredito, "", "", "VRSCLI:Cc200", "EMV:1"}, "Func.chip inativa.Passe o cartao", "FF"},
      {{"0", "", "", "", "VRSCLI:Cc200"}, "Cartao invalido", "S4"},
      {{"0", "6011000000000000=3012", "", "", "VRSCLI:Cc200"}, "Rede nao habilitada", "FF"},
  };
  for (const Caso &c : casos) {
    const Resultado r = Bin(c.campos, 0x300, 0);
    EXPECT_EQ(r.rc, 0) << c.texto;
    EXPECT_EQ(r.texto, c.texto);
    EXPECT_EQ(r.codigo, c.codigo) << c.texto;
  }
  // A version above "Cc093" passes the check, and so does "Cc093" with AmbienteRecargaPOS; a
  // typed card needs no version at all.
  EXPECT_EQ(Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc094"}).rc, 1);
  e_->ambienteRecargaPos = 1;
  EXPECT_EQ(Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc093"}).rc, 1);
  EXPECT_EQ(Bin({"0", kDigitado, "1230", ""}).rc, 1);
}

TEST_F(ConsultaBin, ADinersIssuerReportsBrandThreeWhateverFollowsInItsName) {
  const Resultado r = Bin({"0", "3600000000001111=3012101", "", "", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('1').substr(4, 5), "00003");
}

TEST_F(ConsultaBin, CurrentCreditBlockPositionsFromIssuerAndLocalParameters) {
  struct Caso {
    const char *nome;
    std::vector<std::string> campos;
    size_t posicao;
    std::string esperado;
  } casos[] = {
      {"network", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"}, 0, "0005"},
      {"last four of a track", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"}, 9, "11234"},
      {"no last four for query type 2", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200", "TRN:2"}, 9, "00000"},
      {"PIN for query type 6", {"0", kDigitado, "", "", "TRN:6"}, 14, "1"},
      {"fee flag, smaller minimum, larger maximum, rate", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"}, 15, "1021"
                                                                                                             "20250"},
      {"minimum 00 for query type 9", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200", "TRN:9"}, 16, "00"},
      {"security code of a swiped card", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"}, 40, "1"},
      {"security code of a typed card", {"0", kDigitado, "", ""}, 40, "1"},
      {"no chip", {"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"}, 42, "0"},
  };
  for (const Caso &c : casos) {
    const Resultado r = Bin(c.campos);
    ASSERT_EQ(r.rc, 1) << c.nome << ": " << r.texto;
    EXPECT_EQ(r.Item('1').substr(c.posicao, c.esperado.size()), c.esperado) << c.nome;
  }
}

TEST_F(ConsultaBin, CreditControlListOfAChipQueryAndOfATypedCard) {
  issuers_[0][50] = '1';  // the chip function is on
  Tabelas();
  m_.raiz.Grava("config/confemv.ini", "[Geral]\r\nDesabilitaFallback=1\r\n");
  T(50, '1');
  // A chip query: no security code once the chip was read, so no capture map either.
  Resultado r = Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc093x", "EMV:1", "TRN:5"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('5'), "DPCHIP:1;GETCARD:111110000110010000;FALL:0;CPRE:1000;TRAT:2;CAPTPPRE:1");
  EXPECT_EQ(r.Item('4'), "90;107");
  EXPECT_EQ(r.Item('1')[42], '1');
  EXPECT_FALSE(r.Tem('Q'));
  // Swiped without chip: the security code and the credit capture map.
  r = Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('5'), "CSEG:2;TRAT:2;CAPTPPRE:1");
  EXPECT_EQ(r.Item('Q'), "031046MAPACAP:0<#>049MAPACAP:0<#>048MAPACAP:0");

  r = Bin({"0", kDigitado, "", "", "TRN:5"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('5'), "CSEG:2;EMBDIG:9876;TRAT:2;PERIFERICO:1;XVENC:1;CAPTPPRE:1");

  // A query whose chip AID was checked gets no capture map.
  aids_ = {std::string(4, '0') + "A0000000031010" + std::string(200, '0')};
  Tabelas();
  r = Bin({"0", kTrilhaCredito, "", "", "A000000003", "3", "0", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_FALSE(r.Tem('Q'));
}

TEST_F(ConsultaBin, DebitReplyPreDatedItemLimitDateAndCashBackRecord) {
  T(70, '1');  // pre-dated debit
  T(45, '1');  // instalments
  T(57, '1');
  issuers_[1][38] = '1';
  Tabelas();
  Resultado r = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('4'), "90;23;58");
  const std::string lista = r.Item('5');
  EXPECT_NE(lista.find("TRAT:2;DATAPRE:"), std::string::npos) << lista;
  EXPECT_EQ(lista.substr(lista.find("DATAPRE:") + 8).size(), 8u) << lista;
  // The terminal's cash-back flag off: no withdrawal in item '4'.
  T(57, '0');
  r = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200"});
  EXPECT_EQ(r.Item('4'), "90;58");
}

TEST_F(ConsultaBin, OldCreditItemTakesTheCardsNetworkAndATypedCardNoLastDigitsOrPin) {
  struct Caso {
    const char *cartao;
    const char *esperado;  // first 8 characters of the 17
  } casos[] = {
      {kTrilhaCredito, "05112341"},      // '4': the network; last four and PIN of a track
      {"3600000000001111=3012101", "03000000"},
      {kDigitado, "05000000"},          // typed: neither
  };
  issuers_[0][36] = '1';
  issuers_[2][49] = '0';
  Tabelas();
  for (const Caso &c : casos) {
    const Resultado r = Bin({"0", c.cartao, "", "", "VRSCLI:Cc200"}, 0x2FF);
    ASSERT_EQ(r.rc, 1) << c.cartao << " " << r.texto;
    EXPECT_EQ(r.Item('1').substr(0, 7), std::string(c.esperado).substr(0, 7)) << c.cartao;
    EXPECT_EQ(r.Item('1').substr(7, 1), std::string(c.esperado).substr(7, 1)) << c.cartao;
    EXPECT_EQ(r.Item('1').substr(9, 2), "01");
  }
}

TEST_F(ConsultaBin, KeyItemsOfACompanyWithoutKeysAndWithGroupBOnly) {
  // No key: item '3' "99" and eighteen '0'; item '6' begins '0'.
  Resultado r = Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc100"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('3'), "99" + std::string(18, '0'));
  EXPECT_EQ(r.Item('6').size(), 53u);
  EXPECT_EQ(r.Item('6')[0], '0');

  // Group B only, L0500 client: the 'X' "Q023" records all begin '2'; the collected document
  // mark follows.
  snprintf(e_->chavesB.tdes.indice, 3, "07");
  snprintf(e_->chavesB.tdes.chave, 33, "%s", "0123456789ABCDEF0123456789ABCDEF");
  e_->chavesB.tdes.tipo = 1;
  snprintf(e_->chavesB.des.indice, 3, "08");
  snprintf(e_->chavesB.des.chave, 17, "%s", "FEDCBA9876543210");
  e_->chavesB.des.tipo = 1;
  config_.coletaDocCarne = 1;
  r = Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  const std::string x = r.Item('X');
  ASSERT_EQ(x.substr(0, 4), "Q023");
  EXPECT_EQ(x.substr(4), "2351070123456789ABCDEF0123456789ABCDEF" "2190" "08FEDCBA9876543210");
  EXPECT_FALSE(r.Tem('3'));
  EXPECT_NE(r.Item('Q').find("107DOCPAG:1"), std::string::npos);

  int grupoB = -1;
  memset(&e_->chavesB, 0, sizeof e_->chavesB);
  EXPECT_EQ(MontaItemChavesEmpresa(m_.ctx, 30, &grupoB), 30u);
  EXPECT_EQ(grupoB, 0);
}

TEST_F(ConsultaBin, TheReplyAuditHoldsNoKeyDigits) {
  snprintf(e_->chavesA.des.indice, 3, "02");
  snprintf(e_->chavesA.des.chave, 17, "%s", "1357924680ABCDEF");
  e_->chavesA.des.tipo = 1;
  snprintf(e_->chavesB.tdes.indice, 3, "07");
  snprintf(e_->chavesB.tdes.chave, 33, "%s", "0123456789ABCDEF0123456789ABCDEF");
  e_->chavesB.tdes.tipo = 1;
  m_.raiz.Grava("config/audit.ini", "[Geral]\nDiretorioAudit=" + (m_.raiz / "audit") + "\n");
  DefineNumeroModulo(5);
  FechaAudit();
  const Resultado r = Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc100"});
  FechaAudit();
  ASSERT_EQ(r.rc, 1) << r.texto;
  ASSERT_NE(r.Item('3').find("1357924680ABCDEF"), std::string::npos);
  ASSERT_NE(r.Item('6').find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos);
  std::string resposta;
  for (const audit_teste::RegistroAudit &a : audit_teste::LeAudit(m_.raiz / "audit"))
    if (a.tipo == PDV_AUDIT_RESPOSTA) resposta = a.payload;
  ASSERT_GT(resposta.size(), 100u);
  EXPECT_EQ(resposta.find("1357924680ABCDEF"), std::string::npos);
  EXPECT_EQ(resposta.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(resposta.find("TRAT:2"), std::string::npos);
}

TEST_F(ConsultaBin, PromptListTakesWholeElementsAndNoneWithoutGroups) {
  m_.ctx->issuerAtual = IssuerTabela(&e_->tabelas.issuers, 0);
  char lista[600] = "TRAT:2";
  MontaPromptsCnfp(m_.ctx, lista, sizeof lista);
  EXPECT_STREQ(lista, "TRAT:2");  // the issuer has no group

  grupos_ = {"G101"};
  std::vector<std::string> prompts;
  for (int i = 0; i < 20; ++i) {
    char p[32];
    snprintf(p, sizeof p, "G1%02dPERGUNTA %02d     08NA", i, i);
    prompts.push_back(p);
  }
  prompts_ = prompts;
  Tabelas();
  MontaPromptsCnfp(m_.ctx, lista, sizeof lista);
  const std::string s = lista;
  ASSERT_EQ(s.compare(0, 16, "TRAT:2;CNFP001:["), 0) << s;
  EXPECT_EQ(s.substr(15, 24), "[000PERGUNTA 00,08,AN][0");
  const std::string cnfp = s.substr(7);
  EXPECT_LE(cnfp.size(), 256u);
  EXPECT_EQ(cnfp.back(), ']');
  EXPECT_GT(cnfp.size(), 256u - 22u);  // one more element would not fit

  // An answer length of 0 ends the list: nothing is appended.
  prompts_[0].replace(20, 2, "00");
  Tabelas();
  strcpy(lista, "");
  MontaPromptsCnfp(m_.ctx, lista, sizeof lista);
  EXPECT_STREQ(lista, "");
}

}  // namespace

namespace {

// Through the dispatcher: an answered query is the reply the PDV gets; a refused one comes
// back with result 255, its text and code.
TEST_F(ConsultaBin, TheDispatcherSendsTheReplyOrTheRefusal) {
  std::vector<std::string> r;
  r = fake_tilbex::RespostasGerente(5, 2, [&] {
    for (const char *versao : {"VRSCLI:Cc200", "VRSCLI:Cc050"}) {
      m_.Requisicao(redecard_teste::RequisicaoPdv(21, bancada_bin::kEmpresa, "TERM0001",
                                                  {"0", kTrilhaCredito, "", "", versao}, 0x300));
      TrataRequisicaoPdv(m_.ctx);
    }
  });
  FinalizaComunicacaoPdv();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][2], 0);
  EXPECT_EQ(redecard_teste::Itens(r[0]).at(0).first, '1');
  EXPECT_EQ(static_cast<uint8_t>(r[1][2]), 255);
  EXPECT_EQ(redecard_teste::Itens(r[1]).at(0), std::make_pair('D', std::string("Exige versao minima")));
}

}  // namespace

namespace {

// The same queries on both host layouts: the L0503 column holds what that layout answers where
// it has no cash-back query, no contactless capture and no bill payment by card sale.
class ConsultaBinLayout : public redecard_teste::SobreLayouts<ConsultaBin> {
 protected:
  // Every 'Q' item of the reply, in order.
  static std::vector<std::string> ItensQ(const Resultado &r) {
    std::vector<std::string> q;
    for (const auto &i : r.Itens())
      if (i.first == 'Q') q.push_back(i.second);
    return q;
  }
};

TEST_P(ConsultaBinLayout, TheDebitCodeListTakesTheBookletCodeAsTheLayoutReadsItsSwitch) {
  T(70, '1');  // pre-dated debit
  T(57, '1');
  issuers_[1][38] = '1';  // the issuer allows withdrawal too: both product flags
  Tabelas();
  struct Caso {
    int pagamentoCarne;
    const char *estabelecimento;
    const char *l0601, *l0503;
  } casos[] = {
      {1, "123456789012345", "90;23;58", "90;23;58"},
      {0, "123456789012345", "90;23;58", "90;23"},
      {1, "", "90;23;58", "90;23"},
  };
  for (const Caso &c : casos) {
    config_.pagamentoCarne = c.pagamentoCarne;
    snprintf(config_.estabelecimentoCarne, sizeof config_.estabelecimentoCarne, "%s", c.estabelecimento);
    const Resultado r = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200"});
    ASSERT_EQ(r.rc, 1) << r.texto;
    EXPECT_EQ(r.Item('4'), L0503() ? c.l0503 : c.l0601) << c.pagamentoCarne << " '" << c.estabelecimento << "'";
  }
}

TEST_P(ConsultaBinLayout, ACurrentCreditQueryHasNoBillCodeNorPrePaymentCaptureInL0503) {
  // Group-B keys and a company that collects the document: L0601 marks it in the 'Q' text.
  snprintf(e_->chavesB.des.indice, 3, "08");
  snprintf(e_->chavesB.des.chave, 17, "%s", "FEDCBA9876543210");
  e_->chavesB.des.tipo = 1;
  config_.coletaDocCarne = 1;
  const Resultado r = Bin({"0", kTrilhaCredito, "", "", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('4'), L0503() ? "90" : "90;107");
  EXPECT_EQ(r.Item('5'), L0503() ? "CSEG:2;TRAT:2" : "CSEG:2;TRAT:2;CAPTPPRE:1");
  EXPECT_EQ(r.Item('Q'), L0503() ? "031046MAPACAP:0<#>049MAPACAP:0<#>048MAPACAP:0"
                                 : "031046MAPACAP:0<#>049MAPACAP:0<#>048MAPACAP:0<#>107DOCPAG:1");
}

TEST_P(ConsultaBinLayout, ADebitCardWithPromptsGetsThePromptMarkJoinedOrAsASecondQItem) {
  grupos_ = {"G102"};
  prompts_ = {"G101PERGUNTA UM     08NA"};
  Tabelas();
  const Resultado r = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_NE(r.Item('5').find("CNFP001:[001PERGUNTA UM,08,AN]"), std::string::npos) << r.Item('5');
  const std::vector<std::string> q = ItensQ(r);
  if (L0503()) {
    EXPECT_EQ(q, (std::vector<std::string>{"031060MAPACAP:0", "031099XCNFP:1"}));
    // The two 'Q' items close the reply, after the capability list.
    const auto itens = r.Itens();
    ASSERT_GE(itens.size(), 3u);
    EXPECT_EQ(itens[itens.size() - 3].first, '5');
  } else {
    EXPECT_EQ(q, (std::vector<std::string>{"031060MAPACAP:0<#>099XCNFP:1"}));
  }
  // An amount below the issuer's limit asks for no prompt.
  issuers_[1].replace(54, 4, "9999");
  Tabelas();
  const Resultado abaixo = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200"});
  EXPECT_EQ(ItensQ(abaixo), (std::vector<std::string>{"031060MAPACAP:0"}));
  EXPECT_EQ(abaixo.Item('5').find("CNFP001:"), std::string::npos);
}

TEST_P(ConsultaBinLayout, QueryTypeThreeFillsTheDebitCaptureBlockOnlyInL0503) {
  issuers_[1][48] = '1';  // security code of a swiped card
  Tabelas();
  const Resultado r = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200", "TRN:3"});
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('1').substr(9, 5), L0503() ? "15678" : "00000");
  EXPECT_EQ(r.Item('1')[40], L0503() ? '1' : '0');
  // Query type 2 leaves them out in both.
  const Resultado tipo2 = Bin({"1", kTrilhaDebito, "", "", "VRSCLI:Cc200", "TRN:2"});
  EXPECT_EQ(tipo2.Item('1').substr(9, 5), "00000");
}

TEST_P(ConsultaBinLayout, CardKindTenAndCaptureKindSixByLayout) {
  // Kind 10: the cash-back credit query of L0601 needs the issuer's flag; a plain credit query
  // in L0503.
  Resultado r = Bin({"10", kTrilhaCredito, "", "", "VRSCLI:Cc200"}, 0x300, L0503() ? 1 : 0);
  if (L0503()) {
    ASSERT_EQ(r.rc, 1) << r.texto;
    EXPECT_EQ(r.Item('4'), "90");
  } else {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.texto, "Operacao nao permitida");
  }
  // Capture kind 6 with no AID: refused where it is the contactless chip, passed over in L0503.
  r = Bin({"0", kTrilhaCredito, "", "", "", "6", "0", "VRSCLI:Cc200"}, 0x300, L0503() ? 1 : 0);
  if (L0503()) {
    EXPECT_EQ(r.rc, 1) << r.texto;
  } else {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.texto, "AID chip zerado");
  }
}

// The product base names one service code, 10029, for three card families the L0601 host tells
// apart by their BIN: a multi-brand company reports each family's own number there, and 10029
// for all of them in L0503.
TEST_P(ConsultaBinLayout, DebitProductNumberOfTheSharedCodeFollowsTheCardFamily) {
  redecard_teste::MakeDirs(m_.raiz.root.path(), "config/prods");
  std::string sql = basico_test::ReadBytes(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql");
  // Debit issuer "02" of the bench gives product code "102".
  sql += "INSERT INTO Bandeira (Id_Bandeira, Nome, Criado_pelo_usuario) VALUES (10, 'B10', 0);"
         "INSERT INTO Tipo_Subtipo_Prod VALUES (31, 3, 1);"
         "INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome, criado_pelo_usuario)"
         "  VALUES (10, 29, 31, 'Debito', 0);"
         "INSERT INTO IF_ISSUER_COD_PROD VALUES (5, '102', 10, 29);"
         "INSERT INTO CODPROD_SERVICO1 VALUES (10, 29, 10029);";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((m_.raiz / "config/prods/prods.db").c_str(), &db), SQLITE_OK);
  char *erro = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro), SQLITE_OK) << (erro ? erro : "");
  sqlite3_free(erro);
  sqlite3_close(db);
  InicializaProdutoMorvo(5);
  e_->multiBandeira = 1;
  ranges_.push_back(Range("6000000000000000", "6099999999999999", "02"));
  Tabelas();
  struct Caso {
    const char *trilha, *produto, *l0503;
  } casos[] = {
      {"6060681234567890=30121010000000000000", "10030", "10029"},
      {"6060691234567890=30121010000000000000", "10031", "10029"},
      {"6008181234567890=30121010000000000000", "10033", "10029"},
      {"6011001234567890=30121010000000000000", "10029", "10029"},
  };
  for (const Caso &c : casos) {
    const Resultado r = Bin({"1", c.trilha, "", "", "VRSCLI:Cc200"});
    ASSERT_EQ(r.rc, 1) << c.trilha << " " << r.texto;
    EXPECT_EQ(r.Item('1').substr(4, 5), L0503() ? c.l0503 : c.produto) << c.trilha;
  }
  InicializaProdutoMorvo(0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConsultaBinLayout, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
