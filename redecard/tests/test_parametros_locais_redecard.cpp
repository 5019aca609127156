// A company's local parameters of redecard.ini: the credit and debit blocks, the pre-dated
// dates, their application to the terminal record, and the re-read when the file changes.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config_redecard.h"
#include "layout_redecard.h"
#include "morvo_test_time.h"
#include "parametros_locais_redecard.h"
#include "qd_inifile.h"
#include "qd_mem.h"
#include "redecard_teste.h"

using namespace redecard;

namespace {

constexpr char kLocal[] = "config/empresas/00000001/redecard.ini";

// DDMMYYYY of the fake clock's day plus n days, on the local calendar.
std::string Dia(int dias) {
  time_t t = static_cast<time_t>(morvo_test::FakeClock::Seconds());
  struct tm d;
  localtime_r(&t, &d);
  d.tm_hour = 12;
  d.tm_mday += dias;
  d.tm_isdst = -1;
  mktime(&d);
  char s[40];
  snprintf(s, sizeof s, "%02d%02d%04d", d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
  return s;
}

struct LocaisTeste : ::testing::Test {
  morvo_test::FakeClock relogio;
  redecard_teste::Raiz raiz;
  ContextoRedecard *ctx = CriaContextoRedecard(&LAYOUT_L0601);
  EmpresaRedecard *e = nullptr;
  std::string terminal = std::string(TAM_REG_TERMINAL - 1, '0');

  void SetUp() override {
    e = &ctx->empresas[0];
    memcpy(e->codigo, "00000001", 8);
    ctx->numEmpresas = 1;
    e->config = static_cast<ConfigEmpresaRedecard *>(QD_MemMallocZero(sizeof(ConfigEmpresaRedecard)));
    terminal.replace(547, 4, "0510");  // pre-dated day counts: 5 and 10
    terminal.replace(557, 6, "070707");
    e->tabelas.terminal = static_cast<char *>(QD_MemMallocZero(TAM_REG_TERMINAL));
    memcpy(e->tabelas.terminal, terminal.data(), terminal.size());
    ctx->geral.habilitaConfigLocal = 1;
    ctx->geral.intervaloConfigLocal = 24 * 3600;
  }
  void TearDown() override { DestroiContextoRedecard(&ctx); }
  std::string Credito() const { return std::string(e->config->paramCreditoLocal, TAM_PARAM_CREDITO_LOCAL); }
  std::string Debito() const { return std::string(e->config->paramDebitoLocal, TAM_PARAM_DEBITO_LOCAL); }
  char T(size_t p) const { return e->tabelas.terminal[p]; }
};

TEST_F(LocaisTeste, FlagsAreOnForSimInAnyCaseOrOne) {
  struct Caso {
    const char *valor;
    char flag;
  } casos[] = {{"SIM", '1'}, {"sim", '1'}, {"Sim", '1'}, {"1", '1'}, {"S", '0'}, {"0", '0'}, {"", '0'}};
  for (const Caso &c : casos) {
    raiz.Grava(kLocal, std::string("[Credito]\r\nCreditoVista=") + c.valor + "\r\n[Debito]\r\nDebitoVista=" +
                           c.valor + "\r\nVoucher=" + c.valor + "\r\n");
    CarregaConfigRedecardIni(ctx, e);
    EXPECT_EQ(Credito()[0], c.flag) << c.valor;
    EXPECT_EQ(Debito()[0], c.flag) << c.valor;
    EXPECT_EQ(Debito()[10], c.flag) << c.valor;
  }
  // Voucher and CompreSaque are on when not given.
  raiz.Grava(kLocal, "[Debito]\r\n");
  CarregaConfigRedecardIni(ctx, e);
  EXPECT_EQ(Debito()[10], '1');
  EXPECT_EQ(Debito()[PDL_COMPRE_SAQUE], '1');
}

TEST_F(LocaisTeste, NumeroParcelasSetsBothRangesAndLeavesAmountsAndBoardingFeeUnset) {
  raiz.Grava(kLocal,
             "[Credito]\r\nNumeroParcelas=0\r\nMaximoParcelasSemJuros=12\r\nValorMaximoCreditoParcComJuros=5000\r\n"
             "PercentualTaxaEmbarque=15\r\n");
  CarregaConfigRedecardIni(ctx, e);
  const std::string c = Credito();
  EXPECT_EQ(c.substr(16, 8), "01010101");
  for (size_t p : {PCL_MAX_VALOR_COM_JUROS, PCL_MAX_VALOR_SEM_JUROS, PCL_MIN_VALOR_COM_JUROS,
                   PCL_MIN_VALOR_SEM_JUROS, PCL_TAXA_EMBARQUE})
    EXPECT_EQ(c[p], '\0') << p;
  // The terminal record keeps its own boarding-fee percentages.
  EXPECT_EQ(std::string(e->tabelas.terminal + 557, 6), "070707");
}

TEST_F(LocaisTeste, DetailedCreditLimitsWithoutNumeroParcelas) {
  raiz.Grava(kLocal,
             "[Credito]\r\nMaximoParcelasSemJuros=12\r\nMinimoParcelasComJuros=0\r\n"
             "ValorMaximoCreditoParcComJuros=5000\r\nValorMinimoCreditoParcSemJuros=1234567890123\r\n"
             "PercentualTaxaEmbarque=5\r\nCapturaTaxaDeServico=1\r\nTaxaServico=25\r\n"
             "[PrivateLabel]\r\nCodPlanoComJuros=7\r\n");
  CarregaConfigRedecardIni(ctx, e);
  const std::string c = Credito();
  EXPECT_EQ(c.substr(16, 8), "12019901");
  EXPECT_EQ(c.substr(PCL_MAX_VALOR_COM_JUROS, 13), std::string("000000005000\0", 13));
  EXPECT_EQ(c[PCL_MIN_VALOR_SEM_JUROS], '\0');  // 13 digits are not an amount
  EXPECT_EQ(c.substr(PCL_TAXA_EMBARQUE, 3), std::string("05\0", 3));
  EXPECT_EQ(c.substr(11, 5), "10025");
  EXPECT_EQ(c[PCL_CAPTURA_TAXA], '1');
  EXPECT_EQ(c.substr(PCL_MAX_PARCELAS_PRIVATE, 3), std::string("99\0", 3));
  EXPECT_EQ(c.substr(PCL_MAX_VALOR_PRIVATE, 13), std::string("999999999999\0", 13));
  EXPECT_EQ(c.substr(PCL_PLANO_COM_JUROS, 3), std::string("07\0", 3));
  EXPECT_EQ(c.substr(PCL_DATA_PRIM_PARCELA, 8), Dia(0));
  int32_t limite = 0;
  memcpy(&limite, c.data() + PCL_LIMITE_TAXA_EMBARQUE, 4);
  EXPECT_EQ(limite, 1);
  EXPECT_EQ(std::string(e->tabelas.terminal + 557, 6), "050505");
}

TEST_F(LocaisTeste, PreDatedDates) {
  struct Caso {
    const char *chave, *valor;
    size_t posicao;
    std::string esperado;
  } casos[] = {
      {"DataPreDatado", "30", PDL_DATA_PRE, Dia(30)},
      {"DataPreDatado", "01012000", PDL_DATA_PRE, Dia(0)},
      {"DataPreDatado", "", PDL_DATA_PRE, Dia(5)},
      {"DataPreDatado", "31122099", PDL_DATA_PRE, "31122099"},
      {"DataLimitePreDatado", "01012000", PDL_DATA_LIMITE_PRE, Dia(10)},
      {"DataLimitePreDatado", "31122099", PDL_DATA_LIMITE_PRE, "31122099"},
      {"DataLimitePreDatado", "7", PDL_DATA_LIMITE_PRE, Dia(7)},
      {"DataLimitePrimParcela", "01012000", PDL_DATA_PRIM_PARCELA, Dia(10)},
      {"DataLimitePrimParcela", "2", PDL_DATA_PRIM_PARCELA, Dia(2)},
  };
  for (const Caso &c : casos) {
    raiz.Grava(kLocal, std::string("[Debito]\r\n") + c.chave + "=" + c.valor + "\r\n");
    CarregaConfigRedecardIni(ctx, e);
    EXPECT_EQ(Debito().substr(c.posicao, 8), c.esperado) << c.chave << "=" << c.valor;
  }
}

TEST_F(LocaisTeste, LocalValuesOverwriteTheTerminalRecord) {
  raiz.Grava("config/redecard.ini",
             "[Credito]\r\nCreditoVista=1\r\nPreAutorizacao=1\r\nConsultaAvs=1\r\nCancelamento=1\r\n"
             "ValorMinimoCreditoParcComJuros=100\r\n"
             "[Debito]\r\nDebitoVista=1\r\nPreDatado=1\r\nDebitoCDC=1\r\nCompreSaque=nao\r\n"
             "Cancelamento=1\r\nValorMaximoCDC=999\r\n");
  CarregaConfigRedecardIni(ctx, e);
  const std::pair<size_t, char> flags[] = {{44, '1'}, {50, '1'}, {54, '1'}, {49, '1'}, {41, '1'},
                                           {70, '1'}, {45, '1'}, {57, '0'}, {42, '1'}, {47, '0'}};
  for (const auto &f : flags) EXPECT_EQ(T(f.first), f.second) << f.first;
  EXPECT_EQ(std::string(e->tabelas.terminal + 235, 12), "000000000100");
  EXPECT_EQ(std::string(e->tabelas.terminal + 463, 12), "000000000999");
  EXPECT_EQ(std::string(e->tabelas.terminal + 247, 12), std::string(12, '0'));  // not given
}

TEST_F(LocaisTeste, WithoutALocalFileTheBlocksComeFromTheTerminalRecord) {
  char *t = e->tabelas.terminal;
  t[44] = '1';
  t[41] = '1';
  t[45] = '1';
  e->tabelas.ranges.quantidade = e->tabelas.acquirers.quantidade = e->tabelas.aids.quantidade = 1;
  e->tabelas.iccs.quantidade = e->tabelas.issuers.quantidade = 1;
  CarregaConfigRedecardIni(ctx, e);
  e->tabelas.ranges.quantidade = e->tabelas.acquirers.quantidade = e->tabelas.aids.quantidade = 0;
  e->tabelas.iccs.quantidade = e->tabelas.issuers.quantidade = 0;
  EXPECT_EQ(Credito()[0], '1');
  EXPECT_EQ(Debito()[0], '1');
  EXPECT_EQ(Debito()[5], '1');
  EXPECT_EQ(Debito().substr(PDL_DATA_PRE, 8), Dia(5));
  EXPECT_EQ(Debito().substr(PDL_DATA_LIMITE_PRE, 8), Dia(10));
}

TEST_F(LocaisTeste, AChangedFileIsReadAgainOnlyAfterTheInterval) {
  raiz.Grava(kLocal, "[Credito]\r\nCreditoVista=0\r\n");
  CarregaConfigRedecardIni(ctx, e);
  morvo_test::FakeClock::Advance(25 * 3600);
  VerificaConfigLocal(ctx, e);  // a check: nothing changed
  raiz.Grava(kLocal, "[Credito]\r\nCreditoVista=1\r\nConsultaAvs=1\r\n");
  VerificaConfigLocal(ctx, e);  // within the interval of the last check
  EXPECT_EQ(Credito()[0], '0');
  morvo_test::FakeClock::Advance(24 * 3600 + 1);
  redecard_teste::Canais canais;
  VerificaConfigLocal(ctx, e);
  EXPECT_EQ(Credito()[0], '1');
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "leu config:"), 1);
}

}  // namespace
