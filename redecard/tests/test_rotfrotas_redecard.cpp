// Fleet and fuel control: the product table from its two sources, the fleet BIN query with its
// prompts and product list, the product consultation (code 23), the PDV's fleet answers and the
// fleet block of bit 48.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bancada_bin_teste.h"
#include "montamsg_campos_teste.h"
#include "parametro_frota_redecard.h"
#include "rotfrotas_redecard.h"

using namespace redecard;
using bancada_bin::Resultado;
using redecard_teste::Issuer;
using redecard_teste::Range;

namespace {

constexpr char kTrilhaFrota[] = "6062820000001111=3012101";

class Frota : public bancada_bin::Bancada {
 protected:
  // Range and issuer are filled in before the base SetUp so that it can use them. Position 42 must
  // be '1' for the fleet operations to be allowed, as the refusal tests show with '0'.
  void SetUp() override {
    ranges_ = {Range("6062820000000000", "6062829999999999", "07")};
    issuers_ = {Issuer("07", "FROTA", {{26, '1'}, {45, '1'}, {49, '1'}})};
    Bancada::SetUp();
    T(42, '1');
    T(41, '1');
    // The product table outlives a single test. Releasing it here and in TearDown makes the next
    // query read the configuration files again.
    LiberaProdutosCombustivel();
  }
  void TearDown() override {
    LiberaProdutosCombustivel();
    Bancada::TearDown();
  }
  // Three sections are chained: 0015 leads to identifier GASOL, GASOL to network code 0101 under
  // [rede_5], and GASOL again to its description under [Produtos].
  void Fonte1() {
    m_.raiz.Grava("config/fuel-ctrl.ini",
                  "[FUEL-CTRL]\r\n0015=GASOL\r\n0016=DIESEL7\r\n0017=ETANOL\r\n0018=GNV\r\n"
                  "[rede_5]\r\nGASOL=0101\r\nDIESEL7=0201\r\nETANOL=0202\r\nGNV=0301\r\n"
                  "[Produtos]\r\nGASOL=Gasolina comum\r\nETANOL=Etanol\r\nGNV=Gas natural\r\n");
  }
  // Copies the entries, so the result stays usable after the table is released; a null table
  // becomes an empty vector.
  std::vector<RegProdutoCombustivel> Tabela() {
    uint32_t n = 0;
    const RegProdutoCombustivel *p = ProdutosCombustivel(m_.ctx, e_, &n);
    return p != nullptr ? std::vector<RegProdutoCombustivel>(p, p + n) : std::vector<RegProdutoCombustivel>{};
  }
  // The fleet answers of a request carrying the "PRODX:" text.
  int Respostas(const std::string &prodx, std::string *texto) {
    m_.Requisicao(redecard_teste::RequisicaoPdv(32, bancada_bin::kEmpresa, "TERM0001", {"100", kTrilhaFrota, "", "", "PRODX:" + prodx}));
    // Clearing first keeps answers of an earlier request from passing as those of this one.
    // Nothing is cleared afterwards, so a test can inspect the data left by the last call.
    LimpaDadosFrota();
    char t[41] = {};
    const int rc = BuscaParametroFrota(m_.ctx, t);
    *texto = t;
    return rc;
  }
};

TEST_F(Frota, FirstSourceTakesShortIdentifiersAndDropsLeadingZeros) {
  Fonte1();
  const auto t = Tabela();
  ASSERT_EQ(t.size(), 3u);  // the 7-character identifier is ignored
  char descricao[21] = {}, rede[5] = {};
  EXPECT_EQ(BuscaProdutoCombustivel(m_.ctx, "15", descricao, rede), 1);
  EXPECT_STREQ(descricao, "Gasolina comum");
  EXPECT_STREQ(rede, "0101");
  EXPECT_EQ(BuscaProdutoCombustivel(m_.ctx, "17", descricao, rede), 1);
  EXPECT_STREQ(descricao, "Etanol");
  EXPECT_STREQ(rede, "0202");
  // The stored number has lost its zeros and this search compares it as given, so "0015" misses
  // where "15" is found.
  EXPECT_EQ(BuscaProdutoCombustivel(m_.ctx, "0015", nullptr, nullptr), 0);
}

TEST_F(Frota, ACompanyFileAloneGivesNoTableAndTheSecondSourceJoinsItsThreeFiles) {
  m_.raiz.Grava(std::string("config/empresas/") + bancada_bin::kEmpresa + "/fuel-ctrl.ini",
                "[FUEL-CTRL]\r\n15=GASOL\r\n[rede_5]\r\nGASOL=0101\r\n");
  EXPECT_TRUE(Tabela().empty());

  // No release is needed before switching source, because the empty result above was not kept as a
  // table.
  e_->fuelCtrl = 1;
  m_.raiz.Grava("config/combustivel/basefuelctrl.ini", "[Redecard]\r\n0101=Gasolina\r\n0301=GNV\r\n");
  // This file links product number to network code. The code must have a description in the base
  // file and the number must be listed in prodcomb.ini, so 21 alone passes both checks.
  m_.raiz.Grava("config/combustivel/fuel-ctrl2.ini", "[Redecard]\r\n21=0101\r\n22=0301\r\n23=0999\r\n");
  m_.raiz.Grava("config/combustivel/prodcomb.ini", "[Geral]\r\n21=1\r\n23=1\r\n");
  const auto t = Tabela();
  ASSERT_EQ(t.size(), 1u);  // 22 is not in prodcomb, 23 not in the base
  EXPECT_STREQ(t[0].codigo, "21");
  EXPECT_STREQ(t[0].codigoRede, "0101");
  EXPECT_STREQ(t[0].descricao, "Gasolina");
}

TEST_F(Frota, FleetQueryOffersConfiguredProductsWithTheirPrompts) {
  Fonte1();
  // An entry is a product number and, in its third place, a quantity. "015" is matched as 15, the
  // unknown 99 is dropped, and 18 has no quantity and therefore no "q=" in the answer. Product 18,
  // with network code 0301, is also not asked for prompt 003, the mileage.
  const Resultado r = Pede(21, {"7", kTrilhaFrota, "", "", "VRSCLI:Cc100", "PRODC:015,x,30;99,x,10;18,x,"}, 0x300, 1);
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_EQ(r.Item('1').substr(0, 9), "000500001");
  EXPECT_EQ(r.Item('2'), "1000000000");
  EXPECT_EQ(r.Item('Q'), "038001,1111,Cod.Veiculo,0,0,8,N#002,1110,Cod.Condutor:,0,0,8,N#"
                         "003,1112,Kilometragem,0,1,10,N#");
  const auto itens = r.Itens();
  ASSERT_FALSE(itens.empty());
  EXPECT_EQ(itens.back().first, 'X');
  EXPECT_EQ(itens.back().second, "5PRODX:Id=15,d=Gasolina comum,q=30,TC=1,p[0]=001,p[1]=002,p[2]=003<#>"
                                 "Id=18,d=Gas natural,TC=1,p[0]=001,p[1]=002<#>");
  EXPECT_NE(r.Item('5').find("FUELCTRL:1;TCARTAO:6;PRODQ:1;"), std::string::npos);

  // Only unknown products: refused.
  const Resultado n = Pede(21, {"7", kTrilhaFrota, "", "", "VRSCLI:Cc100", "PRODC:99,x,1"}, 0x300, 0);
  EXPECT_EQ(n.rc, 0);
  EXPECT_EQ(n.texto, "Produto frota inexistente");
}

TEST_F(Frota, FleetQueryRefusals) {
  Fonte1();
  struct Caso {
    char t42;
    char frota;
    bool produtos;
    const char *texto;
  } casos[] = {
      {'0', '1', true, "Operacao nao permitida"},
      {'1', '1', false, "Falta config. produtos"},
  };
  for (const Caso &c : casos) {
    T(42, c.t42);
    if (!c.produtos) m_.raiz.Grava("config/fuel-ctrl.ini", "[FUEL-CTRL]\r\n");
    // The release must follow the rewriting of the file, or the query would still find the
    // products read earlier.
    LiberaProdutosCombustivel();
    const Resultado r = Pede(21, {"7", kTrilhaFrota, "", "", "VRSCLI:Cc100"}, 0x300, 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.texto, c.texto);
    EXPECT_EQ(r.codigo, "FF");
  }
}

TEST_F(Frota, ProductConsultationNeedsFuelctrlAndListsEveryProduct) {
  Fonte1();
  Resultado r = Pede(23, {"X"}, 0x300, 0);
  // Without "FUELCTRL:1" in the request the consultation is refused, even though the products are
  // configured.
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.texto, "Dados invalidos");
  r = Pede(23, {"FUELCTRL:1"}, 0x300, 1);
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.respostas[0][2], 0);
  EXPECT_EQ(r.Item('D'), "Transacao Ok");
  EXPECT_EQ(r.Item('5'), "PRODQ:1");
  // In the order the product file lists its identifiers.
  EXPECT_EQ(r.Item('X'), "5PRODX:Id=17,d=Etanol<#>Id=15,d=Gasolina comum<#>Id=18,d=Gas natural<#>");
}

// Product 15 has network code 0101 and needs both mileage (answer 1112) and quantity; product 18,
// with 0301, passes with neither. Unknown products and unknown answer numbers are refused. Keys
// are matched without regard to case, and "015" counts as 15.
TEST_F(Frota, FleetAnswersAreCheckedByTheProductsNetworkCode) {
  Fonte1();
  struct Caso {
    const char *prodx;
    int rc;
    const char *texto;
  } casos[] = {
      {"Id=15,q=40,Res[0].id=1111,Res[0]=ABC1234", 0, "Exige quilometragem"},
      {"Id=15,Res[0].id=1112,Res[0]=12345", 0, "Exige litragem"},
      {"Id=99,q=1", 0, "Produto frota invalido"},
      {"q=1", 0, "Produto frota invalido"},
      {"Id=15,q=1,Res[0].id=9999,Res[0]=1", 0, "Produto frota invalido"},
      {"id=015,Q=40,res[0].id=1112,Res[0]=12345,Res[1].id=1110,Res[1]=77<#>", 1, ""},
      {"Id=18,Res[0].id=1111,Res[0]=XYZ", 1, ""},  // network code "03": no quantity needed
  };
  for (const Caso &c : casos) {
    std::string texto;
    EXPECT_EQ(Respostas(c.prodx, &texto), c.rc) << c.prodx;
    EXPECT_EQ(texto, c.texto) << c.prodx;
  }
  // The data is that of the last case in the loop. The same pointer is read again after the next
  // request, so it refers to shared storage that is filled anew and not to a snapshot.
  const DadosFrota *f = DadosFrotaAtual();
  EXPECT_STREQ(f->veiculo, "XYZ");
  EXPECT_STREQ(f->codigoRede, "0301");
  std::string texto;
  ASSERT_EQ(Respostas("id=015,Q=40,res[0].id=1112,Res[0]=12345,Res[1].id=1110,Res[1]=77<#>", &texto), 1);
  EXPECT_STREQ(f->quantidade, "40");
  EXPECT_STREQ(f->quilometragem, "12345");
  EXPECT_STREQ(f->condutor, "77");
}


TEST_F(Frota, FleetSaleRefusalsAndAGoodSaleWithItsFleetBlock) {
  Fonte1();
  terminal_.replace(427, 24, "000000000001000000100000");
  // The terminal record was changed after SetUp, so the tables are built again to take it in. The
  // replacement has the same 24 characters, which keeps later offsets in place.
  Tabelas();
  const std::string bom = "PRODX:Id=15,q=40,Res[0].id=1112,Res[0]=12345,Res[1].id=1111,Res[1]=ABC12";
  struct Caso {
    char t42;
    const char *cartao, *prodx, *texto, *codigo;
  } casos[] = {
      {'1', "4111111111111111=3012101", bom.c_str(), "Rede nao habilitada", "FF"},
      {'0', kTrilhaFrota, bom.c_str(), "Operacao nao permitida", "FF"},
      {'1', kTrilhaFrota, "PRODX:Id=15,q=40,Res[0].id=1111,Res[0]=ABC12", "Produto frota invalido", "S2"},
  };
  // The first card lies outside the fleet range. The third case lacks the mileage; the sale
  // answers that with the general product text and code S2, where BuscaParametroFrota by itself
  // reports "Exige quilometragem". The trace channels are new in each round, so the audit count
  // covers one case.
  for (const Caso &c : casos) {
    T(42, c.t42);
    redecard_teste::Canais canais;
    const Resultado r = Pede(32, {"1000", c.cartao, "", "", c.prodx, "FUELCTRL:1"}, 0x300, 0);
    EXPECT_EQ(r.rc, 0) << c.texto;
    EXPECT_EQ(r.texto, c.texto);
    EXPECT_EQ(r.codigo, c.codigo) << c.texto;
    EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Frota nao habilitada"), c.t42 == '0' ? 1 : 0);
  }
  // Without "FUELCTRL:1" code 32 is no fleet sale.
  T(42, '1');
  Pede(32, {"1000", kTrilhaFrota, "", "", bom}, 0x300, 0);
  EXPECT_STRNE(m_.ctx->dados.codigoProcessamento, "182000");

  const Resultado r = Pede(32, {"1000", kTrilhaFrota, "", "", bom, "FUELCTRL:1"}, 0x300, 0);
  ASSERT_EQ(r.rc, 1) << r.texto;
  EXPECT_STREQ(m_.ctx->dados.codigoProcessamento, "182000");
  EXPECT_STREQ(CampoRegLog(&m_.ctx->areas.regLog, RLR_MODO_ENTRADA), "021");
  const DadosFrota *f = DadosFrotaAtual();
  EXPECT_STREQ(f->veiculo, "ABC12");
  EXPECT_STREQ(f->quilometragem, "12345");
  EXPECT_STREQ(f->codigoRede, "0101");
}

// The fleet block of bit 48 in a code-32 request of processing code "182000".
class BlocoFrota : public redecard_teste::MontagemTeste {};

// The 61 characters are 4 leading ones, 20 with the "123" and the 'N', and 37 of answers: vehicle
// and driver at 8 each, network code 4, quantity 7 and mileage 10, padded with zeros on the left.
TEST_F(BlocoFrota, SixtyOneCharactersAndNoneForAThreeCharacterNetworkCode) {
  VendaCreditoTarja();
  ctx_->dados.codigoTrn = 32;
  strcpy(ctx_->dados.codigoProcessamento, "182000");
  // The code is held in both the transaction data and the log record, so the two are changed
  // together.
  ctx_->areas.regLog.bytes[RLR_CODIGO_TRN] = 32;
  LimpaDadosFrota();
  DadosFrota *f = DadosFrotaAtual();
  strcpy(f->veiculo, "ABC12");
  strcpy(f->condutor, "77");
  strcpy(f->codigoRede, "0101");
  strcpy(f->quantidade, "40");
  strcpy(f->quilometragem, "12345");
  std::string msg;
  ASSERT_EQ(Monta(32, &msg), 0);
  const isoteste::Mensagem m = Le(msg);
  ASSERT_EQ(m.campos.count(48), 1u);
  const std::string b = m.campos.at(48);
  ASSERT_EQ(b.size(), 61u) << b;
  EXPECT_EQ(b.substr(0, 2), "VF");
  EXPECT_EQ(b.substr(4, 20), "123                N");
  EXPECT_EQ(b.substr(24), "000ABC1200000077" "0101" "0000040" "0000012345");
  // A network code of three characters is not padded to four: building the message fails with 10.
  strcpy(f->codigoRede, "015");
  EXPECT_EQ(Monta(32, &msg), 10);
  // The fleet data is shared state, so it is cleared before another test can read it.
  LimpaDadosFrota();
}

}  // namespace
