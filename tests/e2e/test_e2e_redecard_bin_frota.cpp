// Redecard L0601 end to end through the manager, the module, the driver and a fake host: a BIN
// query answered from the company's parameter file, whose reply carries the working keys; a sale
// whose 0210 carries the card number in its chip data (bit 55, tag 5A); a fleet sale with the
// PDV's fleet answers. Afterwards no file under the root (the audit of the received frame and of
// the reply among them) holds the key digits or the card's hidden digits.
#include <gtest/gtest.h>

#include "e2e_redecard.h"
#include "modulo_teste.h"

namespace {

using e2e_redecard::Instalacao;

// Working keys no other table of the parameter file holds, so that a find means a key.
const std::string kChaveA = "0123456789ABCDEFFEDCBA9876543210", kChaveB = "13579BDF02468ACE";

// The installation's parameter file replaced by `p`, signed again.
void GravaParametros(Instalacao &s, const redecard_teste::Parametros &p) {
  std::string texto;
  {
    redecard_teste::Raiz assinatura;  // points the root at itself while it lives
    p.Grava(assinatura, "p.ini");
    texto = assinatura.Le("p.ini");
  }
  setenv("MORVO_DIR", s.a.raiz.c_str(), 1);
  DefineDiretorioRaiz(nullptr);
  morvo_test::WriteFile(s.a.Caminho(std::string("config/redecard/") + e2e_redecard::kEmpresa + "/redecard0601.ini"), texto);
}

// The keys above in the crypto table.
void ChavesProprias(Instalacao &s) {
  redecard_teste::Parametros p = e2e_redecard::Parametros();
  p.SemTabela("NumeroTabCripto", "Tabela_");
  p.Tabela("NumeroTabCripto", "Tabela_%02d",
           {redecard_teste::Cripto("01", "10000", "32", kChaveA), redecard_teste::Cripto("02", "00100", "16", kChaveB, '1')});
  GravaParametros(s, p);
}

bool TemChave(const std::string &texto) {
  return texto.find(kChaveA) != std::string::npos || texto.find(kChaveB) != std::string::npos;
}

TEST(E2eRedecardBinFrota, ConsultaBinRespondidaSemChavesNosArquivos) {
  Instalacao s;
  ChavesProprias(s);
  ASSERT_TRUE(s.IniciaTudo({})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const std::string consulta = e2e_redecard::Requisicao(
      1, 21, {"0", e2e_redecard::kTrilha, "", "", "VRSCLI:Cc200"}, 3, "00000001");
  const e2e::Resposta r = pdv.Troca(consulta, 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  // The current credit format: a 43-byte capture block naming the network.
  EXPECT_EQ(r.Item('1').size(), 43u) << ::testing::PrintToString(r.itens);
  EXPECT_EQ(r.Item('1').substr(0, 4), "0005");
  EXPECT_EQ(r.Item('4'), "90;107");
  EXPECT_NE(r.Item('5').find("TRAT:2"), std::string::npos) << r.Item('5');
  // The keys reach the PDV in clear, as it speaks...
  EXPECT_TRUE(TemChave(r.msg)) << ::testing::PrintToString(r.itens);
  // ...and the query never reached the host (the company's logon did).
  for (const auto &e : s.Host()) {
    if (e.tipo == 'R') {
      EXPECT_EQ(e.msg.mti, "0800");
    }
  }
  s.Para();
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(s.a.raiz, &arquivos);
  for (const std::string &f : arquivos) {
    const std::string nome = f.substr(s.a.raiz.size() + 1);
    // The parameter file holds the keys by design; the host's files are its own.
    if (nome.rfind("host.", 0) == 0 || nome.find("redecard0601.ini") != std::string::npos) continue;
    const std::string c = morvo_test::ReadFile(f);
    bool achou = TemChave(c);
    if (nome.rfind("audit/", 0) == 0) {
      bool inteiro = false;
      for (const auto &reg : e2e::LeArquivoAudit(c, &inteiro)) achou = achou || TemChave(reg.dados);
    }
    EXPECT_FALSE(achou) << nome;
  }
}

// The answer's chip data names the card: the audit of the received frame masks it.
TEST(E2eRedecardBinFrota, CartaoNoBit55DaRespostaNaoFicaNaRaiz) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova 55=5A084111111111111111"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(e2e_redecard::VendaCredito(), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  EXPECT_EQ(r.Item('D'), "Transacao Aprov.");
  s.Para();
  // The received 0210 was audited.
  bool auditada = false;
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(s.a.raiz, &arquivos);
  for (const std::string &f : arquivos) {
    if (f.substr(s.a.raiz.size() + 1).rfind("audit/", 0) != 0) continue;
    bool inteiro = false;
    for (const auto &reg : e2e::LeArquivoAudit(morvo_test::ReadFile(f), &inteiro))
      auditada = auditada || (reg.tipo == 52 && reg.dados.find("0210") != std::string::npos &&
                              reg.dados.find("5A08") != std::string::npos);
  }
  EXPECT_TRUE(auditada);
  EXPECT_TRUE(s.ArquivosComCartao().empty()) << ::testing::PrintToString(s.ArquivosComCartao());
}

// A fleet card's range and issuer beside the test card's, the terminal's voucher and debit on
// with a wide voucher amount limit, and the fuel products of the installation.
TEST(E2eRedecardBinFrota, VendaFrotaComRespostasChegaAoHostEAoPdv) {
  Instalacao s;
  redecard_teste::Parametros p = e2e_redecard::Parametros();
  std::string &terminal = p.valores[0].valor;
  terminal[41] = '1';
  terminal[42] = '1';
  terminal.replace(427, 24, "000000000001999999999999");
  p.SemTabela("NumeroRanges", "Range_");
  p.SemTabela("NumeroIssuers", "Issuer_");
  p.Tabela("NumeroRanges", "Range_%03d",
           {redecard_teste::Range("4111110000000000", "4111119999999999", "01"),
            redecard_teste::Range("6062820000000000", "6062829999999999", "07")});
  p.Tabela("NumeroIssuers", "Issuer_%02d",
           {redecard_teste::Issuer("01", "VISA", {{redecard::ISSUER_CREDITO, '1'}, {redecard::ISSUER_DEBITO, '1'},
                                                  {redecard::ISSUER_DIGITADO, '1'}, {redecard::ISSUER_CAP_TRILHA2, '1'}}),
            redecard_teste::Issuer("07", "FROTA", {{redecard::ISSUER_CAP_TRILHA2, '1'}, {redecard::ISSUER_FROTA, '1'},
                                                   {redecard::ISSUER_4ULT_DIG, '1'}})});
  GravaParametros(s, p);
  s.a.Arquivo("config/fuel-ctrl.ini",
              "[FUEL-CTRL]\r\n0015=GASOL\r\n[rede_5]\r\nGASOL=0101\r\n[Produtos]\r\nGASOL=Gasolina comum\r\n");
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const std::string venda = e2e_redecard::Requisicao(
      1, 32,
      {"1000", "6062820000001111=3012101", "", "",
       "PRODX:Id=15,q=40,Res[0].id=1112,Res[0]=12345,Res[1].id=1111,Res[1]=ABC12", "FUELCTRL:1"},
      3, "00000001");
  const e2e::Resposta r = pdv.Troca(venda, 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  EXPECT_EQ(r.Item('D'), "Transacao Aprov.");
  const auto vendas = s.Recebidas("0200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  EXPECT_EQ(vendas[0].Campo(3), "182000");
  const std::string b48 = vendas[0].Campo(48);
  EXPECT_EQ(b48.size(), 61u) << b48;
  EXPECT_EQ(b48.substr(0, 2), "VF") << b48;
}

}  // namespace
