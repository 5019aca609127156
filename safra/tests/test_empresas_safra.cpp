// Tests of the company table: which company files and settings open a company, the merchant
// code kept unique, a failing re-read, the merchant codes recorded at start-up and the
// busy-company queue.
#include "empresas_safra.h"

#include <gtest/gtest.h>

#include "areas_safra.h"
#include "nbibllog.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;

namespace {

class Empresas : public ::testing::Test {
 protected:
  void SetUp() override { InicializaTabelaEmpresasSafra(); }
  void TearDown() override { LiberaTodasEmpresas(); }
  // abre_pdv on a request of the company (and terminal).
  int Abre(const std::string &empresa, int *indice, const std::string &terminal = "TERM0001") {
    Coloca(Requisicao(1, 56, empresa, {"1"}, terminal));
    return abre_pdv(indice);
  }
  void Coloca(const std::string &req) {
    memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
    memcpy(g_requisicaoSafra, req.data(), req.size());
    g_tamRequisicaoSafra = static_cast<uint16_t>(req.size());
  }
  Raiz raiz_;
};

TEST_F(Empresas, CompanyFilesAndSettingsThatOpen) {
  raiz_.Empresa("00000001", "123");
  raiz_.Grava("config/00000002.cnf", Cnf(687));
  raiz_.Grava("config/empresas/00000002/safra.ini", "[geral]\r\ncodigoestabelecimento=2\r\nterminallogico=T\r\n");
  raiz_.Grava("config/00000003.cnf", Cnf(688, 271));
  raiz_.Grava("config/empresas/00000003/safra.ini", "[geral]\r\ncodigoestabelecimento=3\r\nterminallogico=T\r\n");
  // The logical terminal only under bit41 of the other file; none at all.
  raiz_.Grava("config/00000004.cnf", Cnf());
  raiz_.Grava("config/safra/00000004/safra.ini", "[geral]\r\ncodigoestabelecimento=4\r\nbit41=L4\r\n");
  raiz_.Grava("config/00000005.cnf", Cnf());
  raiz_.Grava("config/safra/00000005/safra.ini", "[geral]\r\ncodigoestabelecimento=5\r\n");
  Canais canais;
  int i = -1;
  ASSERT_EQ(Abre("00000001", &i), 1);
  EXPECT_STREQ(g_tabEmpresas[i].conf.codigoEstabelecimento, "123000000000000");
  EXPECT_STREQ(g_tabEmpresas[i].conf.terminalLogico, "TL000001");
  // No parameter files: the company waits for its tables.
  EXPECT_EQ(g_tabEmpresas[i].estado, EMPRESA_CARREGANDO);
  EXPECT_EQ(Abre("00000002", &i), 0);
  EXPECT_EQ(Abre("00000003", &i), 0);
  ASSERT_EQ(Abre("00000004", &i), 1);
  EXPECT_STREQ(g_tabEmpresas[i].conf.terminalLogico, "L4000000");
  EXPECT_EQ(Abre("00000005", &i), 0);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Terminal Logico nao configurado"), 1);
  EXPECT_EQ(g_numEmpresas, 2);
}

TEST_F(Empresas, DuplicateMerchantCodeIsRefused) {
  raiz_.Empresa("00000001", "777");
  raiz_.Empresa("00000002", "777");
  int i = -1;
  ASSERT_EQ(Abre("00000001", &i), 1);
  Canais canais;
  EXPECT_EQ(Abre("00000002", &i), 0);
  EXPECT_EQ(g_numEmpresas, 1);
  for (const char *canal : {TRACE_GRAVAAUDIT, TRACE_ESCREVEMENSAGEM}) {
    EXPECT_EQ(canais.Conta(canal, "Cod. estab. 777000000000000 da empresa 00000001 usado em outra empresa"), 1);
    EXPECT_EQ(canais.Conta(canal, "Cod. estab. 777000000000000 da empresa 00000002 usado em outra empresa"), 1);
  }
}

TEST_F(Empresas, FailingReReadKeepsTheCompany) {
  raiz_.Empresa("00000001", "123");
  int i = -1;
  ASSERT_EQ(Abre("00000001", &i), 1);
  uint8_t *imagem = g_tabEmpresas[i].imagemConf;
  ASSERT_NE(imagem, nullptr);
  raiz_.Grava("config/00000001.cnf", Cnf(687));
  int j = -1;
  EXPECT_EQ(Abre("00000001", &j), 0);
  EXPECT_EQ(g_numEmpresas, 1);
  EXPECT_EQ(g_tabEmpresas[i].imagemConf, imagem);
  EXPECT_EQ(imagem[0], 272 & 0xFF);
  EXPECT_STREQ(g_tabEmpresas[i].conf.codigoEstabelecimento, "123000000000000");
  // A settings file that lost its merchant code is no better.
  raiz_.Grava("config/00000001.cnf", Cnf());
  raiz_.Grava("config/empresas/00000001/safra.ini", "[geral]\r\nterminallogico=T\r\n");
  EXPECT_EQ(Abre("00000001", &j), 0);
  EXPECT_STREQ(g_tabEmpresas[i].conf.codigoEstabelecimento, "123000000000000");
}

TEST_F(Empresas, UnsafeCompanyCodesOpenNothing) {
  raiz_.Empresa("00000001");
  std::vector<std::string> antes = basico_test::List(raiz_ / "config");
  for (std::string codigo : {std::string("../../x"), std::string("12/45678"), std::string("1234567\x01", 8)}) {
    int i = -1;
    EXPECT_EQ(Abre(codigo, &i), 0) << codigo;
  }
  EXPECT_EQ(basico_test::List(raiz_ / "config"), antes);
  EXPECT_EQ(g_numEmpresas, 0);
}

TEST_F(Empresas, StartUpRecordsMerchantCodes) {
  raiz_.Grava("config/00000001.cnf", Cnf());
  raiz_.Grava("config/safra/00000001/safra.ini", "[geral]\r\ncodigoestabelecimento=123\r\n");
  raiz_.Grava("config/00000002.cnf", Cnf());  // no safra.ini: nothing recorded
  raiz_.Grava("config/x.cnf", Cnf());          // not a company file name
  // The settings file's code wins over the table file's, as when the company is opened.
  raiz_.Grava("config/00000003.cnf", Cnf());
  raiz_.Grava("config/empresas/00000003/safra.ini", "[geral]\r\ncodigoestabelecimento=456\r\n");
  raiz_.Grava("config/safra/00000003/safra.ini", "[geral]\r\ncodigoestabelecimento=789\r\n");
  TabEstab(nullptr);
  EXPECT_EQ(TabEstabConcluida(), 1);
  // Recorded in the form the module sends in bit 42 (the host's probe names the merchant so).
  char empresa[9] = {};
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, "123000000000000"), 1);
  EXPECT_STREQ(empresa, "00000001");
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, "456000000000000"), 1);
  EXPECT_STREQ(empresa, "00000003");
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, "789000000000000"), 0);
  ConfModuloSafra conf;
  ASSERT_EQ(LeArqConfModulo("00000003", &conf), 0);  // no logical terminal
  raiz_.Grava("config/empresas/00000003/safra.ini",
              "[geral]\r\ncodigoestabelecimento=456\r\nterminallogico=TL000003\r\n");
  ASSERT_EQ(LeArqConfModulo("00000003", &conf), 1);
  EXPECT_STREQ(conf.codigoEstabelecimento, "456000000000000");
}

TEST_F(Empresas, BusyCompanyQueueHoldsAtMost199) {
  raiz_.Empresa("00000001");
  int i = -1;
  ASSERT_EQ(Abre("00000001", &i), 1);
  char terminal[9];
  for (int n = 0; n < SAFRA_MAX_FILA_ESPERA; ++n) {
    snprintf(terminal, sizeof terminal, "T%07d", n);
    Coloca(Requisicao(1, 56, "00000001", {"1", std::to_string(n)}, terminal));
    ASSERT_EQ(InserePedidoEspera(), 1);
  }
  Coloca(Requisicao(1, 56, "00000001", {"1"}, "OUTRO001"));
  EXPECT_EQ(InserePedidoEspera(), 0);
  // A second request of a waiting terminal takes the place of its first.
  Coloca(Requisicao(1, 56, "00000001", {"2", "segunda"}, "T0000005"));
  EXPECT_EQ(InserePedidoEspera(), 1);
  EXPECT_EQ(QuantidadePedidosEspera(), SAFRA_MAX_FILA_ESPERA);
  int p = -1;
  ASSERT_EQ(ProcuraPedidoEspera("00000001", "T0000005", &p), 1);
  EXPECT_EQ(p, 5);
}

}  // namespace
