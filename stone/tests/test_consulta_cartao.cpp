// The card query: answered from the company's settings and the tables the fake Stone host
// gave at the opening (with a brand of type 3 added), never asking the host or writing the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consulta_cartao.h"
#include "transacoes_teste.h"

using namespace stone;

namespace {

using namespace transacoes_teste;

const std::string kAid = "A0000000031010";
// Service code 201: a chip card; the range 60xx belongs to the brand of type 3 only.
const std::string kTrilhaTipo3 = "6011000000000004=26012011234";

std::string Tabelas() {
  std::string xml = morvo_test::ReadFile(MORVO_SOURCE_DIR "/tools/fakestone/tabelas.xml");
  xml.replace(xml.find("</BinRngTbl>"), 0,
              "<BinRng><MinRange>6000000000</MinRange><MaxRange>6099999999</MaxRange>"
              "<TefBrandId>003</TefBrandId><DataSetVersion>1</DataSetVersion></BinRng>");
  xml.replace(xml.find("</CrdBrdTbl>"), 0,
              "<CrdBrd><Id>003</Id><Description>DEBITO TIPO 3</Description>"
              "<BrandType>3</BrandType></CrdBrd>");
  return xml;
}

class ConsultaCartaoTest : public TransacoesBase {
 protected:
  void SetUp() override {
    TransacoesBase::SetUp();
    if (HasFatalFailure()) return;
    const std::string arquivo = Raiz("tabelas_tipo3.xml");
    ASSERT_TRUE(morvo_test::WriteFile(arquivo, Tabelas()));
    ASSERT_TRUE(Comanda("tabelas " + arquivo));
    AbreEmpresa();
  }
  static std::string Consulta(const std::string &modo, const std::string &cartao,
                              const std::string &aid, const std::string &captura,
                              const std::string &extra = "") {
    std::vector<std::string> campos = {modo, S + cartao, "", "", aid, "", captura, "0"};
    if (!extra.empty()) campos.push_back(extra);
    return Requisicao(21, campos);
  }
};

TEST_F(ConsultaCartaoTest, AnswersFromTheCompanyTables) {
  const std::string antes(UltimoRegistro().nsu);

  // Debit, the card known only under a brand of type 3, read from its chip.
  Resposta r = Uma(Consulta("1", kTrilhaTipo3, kAid, "3"));
  ASSERT_EQ(0, r.Resultado());
  EXPECT_EQ((std::vector<std::string>{"1", "2", "Q023", "5", "X"}), r.Rotulos());
  std::string perfil = r.Dado('1');
  ASSERT_EQ(43u, perfil.size());
  EXPECT_EQ("0265", perfil.substr(0, 4));
  EXPECT_EQ('1', perfil[14]);
  EXPECT_EQ("0000", perfil.substr(16, 4));
  EXPECT_EQ('1', perfil[42]);
  EXPECT_EQ("1000000010", r.Dado('2'));
  EXPECT_EQ("DPCHIP:2;SADQ:1;CONFPAN:1;FLAGCHIP:1;AID:1;", r.Dado('5'));
  const std::string chip = r.Dado('R');
  EXPECT_EQ("21" "000" "0013" "16" + std::string(32, '0') + "1" + std::string(8, '0') + "00" +
                std::string(8, '0') + "00" "000" + ListaTagsEmvBandeira('3') + "000",
            chip);
  EXPECT_NE(std::string(ListaTagsEmvBandeira('3')), ListaTagsEmvBandeira('1'));

  // Credit, typed: no track, no PIN by service code, no chip.
  r = Uma(Consulta("0", kCartaoCredito, "", "2"));
  ASSERT_EQ(0, r.Resultado());
  EXPECT_EQ((std::vector<std::string>{"1", "2", "5"}), r.Rotulos());
  perfil = r.Dado('1');
  EXPECT_EQ('0', perfil[14]);
  EXPECT_EQ("0199", perfil.substr(16, 4));
  EXPECT_EQ('0', perfil[42]);
  EXPECT_EQ("11100100000", r.Dado('2'));
  EXPECT_EQ("DPCHIP:2;SADQ:1;CONFPAN:1;FLAGCHIP:1;", r.Dado('5'));

  struct Caso {
    std::string req;
    int resultado;
    const char *texto;
    const char *codigo;
  };
  const Caso casos[] = {
      {Consulta("1", kTrilhaTipo3, "A0000009999999", "3"), 255, "Aplic. chip invalida", "S4"},
      {Consulta("1", kTrilhaTipo3, "A0000009999999", "2"), 0, "", ""},
      {Consulta("0", kTrilhaCredito, "", "2", "TPTERM:5"), 255, "Modo operacao invalido", "S1"},
      {Consulta("0", kTrilhaCredito, "", "2", "TPTERM:4"), 0, "", ""},
      {Consulta("2", kTrilhaCredito, "", "2"), 255, "Modo invalido", "S4"},
      {Consulta("0", kTrilhaTipo3, "", "2"), 255, "Cartao Invalido", "S4"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.req.substr(PDV_TAM_HEADER));
    r = Uma(c.req);
    EXPECT_EQ(c.resultado, r.Resultado());
    EXPECT_EQ(c.texto, r.Dado('D'));
    EXPECT_EQ(c.codigo, r.Dado('H').substr(0, std::string(c.codigo).size()));
  }
  // Nothing was logged and the host was not asked.
  EXPECT_EQ(antes, std::string(UltimoRegistro().nsu));
  EXPECT_EQ(0, Chamadas("/Authorize"));
}

}  // namespace
