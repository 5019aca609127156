// Module-wide and company configuration: defaults, the "A, else B" fall-backs, the currency
// from the environment, the booklet merchant code and the special-BIN list of bit 48.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "config_redecard.h"
#include "config_terminal_redecard.h"
#include "qd_byteorder.h"
#include "layout_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "redecard_teste.h"

using namespace redecard;

namespace {

// The cases below spell this code out as the ini section [00000001] and as a directory under
// config/empresas, so changing it means changing their texts too.
constexpr char kEmpresa[] = "00000001";

struct Arquivo {
  std::string caminho, conteudo;
};

// The files must be written before the load, which reads them during the call. Apart from the
// communication type the module-wide configuration is all zero. The caller owns the result and
// releases it with QD_MemFree.
ConfigEmpresaRedecard *Carrega(redecard_teste::Raiz &raiz, const std::vector<Arquivo> &arquivos,
                               int32_t tipoComunicacao = 0) {
  for (const Arquivo &a : arquivos) raiz.Grava(a.caminho, a.conteudo);
  ConfigGeralRedecard geral{};
  geral.tipoComunicacao = tipoComunicacao;
  return CarregaConfigEmpresa(&LAYOUT_L0601, &geral, kEmpresa);
}

TEST(ConfigEmpresa, PadroesEAlternativas) {
  struct Caso {
    const char *nome;
    std::vector<Arquivo> arquivos;
    const char *moeda;  // MORVOMOEDA, null: unset
    int32_t tipoComunicacao;
    // Each case checks just the fields its files or environment are meant to move; the first one
    // pins the defaults that the others depart from.
    std::function<void(const ConfigEmpresaRedecard &)> confere;
  } casos[] = {
      {"sem arquivos", {}, nullptr, 0,
       [](const ConfigEmpresaRedecard &c) {
         EXPECT_EQ(c.codigoMoeda, 0);
         EXPECT_EQ(c.loopDesfazimento, 1);
         EXPECT_EQ(c.coletaDocCarne, 1);
         EXPECT_EQ(c.consisteLimiteTaxaEmbarque, 1);
         EXPECT_EQ(c.tipoTermDigitado, '0');
         EXPECT_EQ(c.bloqueiaCbTcpIp, 0);
       }},
      {"MORVOMOEDA=dolar", {}, "dolar", 0, [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.codigoMoeda, 1); }},
      {"MORVOMOEDA=real", {}, "real", 0, [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.codigoMoeda, 0); }},
      {"[Geral] CodigoMoeda antes do ambiente", {{"config/redecard.ini", "[Geral]\r\nCodigoMoeda=3\r\n"}}, "dolar", 0,
       [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.codigoMoeda, 3); }},
      {"[Credito] antes de [Geral]",
       {{"config/redecard.ini", "[Credito]\r\nCodigoMoeda=2\r\n[Geral]\r\nCodigoMoeda=3\r\n"}}, nullptr, 0,
       [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.codigoMoeda, 2); }},
      {"redecard.ini da empresa substitui o geral",
       {{"config/redecard.ini", "[Geral]\r\nLoopDesfazimento=7\r\nModoBilingue=1\r\n"},
        {"config/empresas/00000001/redecard.ini", "[Geral]\r\nCompraViaInternet=1\r\n"}},
       nullptr, 0,
       [](const ConfigEmpresaRedecard &c) {
         // The general file sets 7 and 1 here, yet both fields are back at their defaults: a
         // company's own redecard.ini replaces the general file as a whole and is not merged with
         // it key by key.
         EXPECT_EQ(c.loopDesfazimento, 1);
         EXPECT_EQ(c.modoBilingue, 0);
         EXPECT_EQ(c.compraViaInternet, 1);
       }},
      {"EstabelecimentoCarne zera ColetaDocCarne",
       {{"config/extraredecard.ini",
         "[00000001]\r\nEstabelecimentoCarne=123456789012345\r\nColetaDocCarne=1\r\n[Geral]\r\nColetaDocCarne=1\r\n"}},
       nullptr, 0,
       [](const ConfigEmpresaRedecard &c) {
         // Both sections ask for 1, but a configured EstabelecimentoCarne forces the field to 0.
         EXPECT_EQ(c.coletaDocCarne, 0);
         EXPECT_STREQ(c.estabelecimentoCarne, "123456789012345");
         char empresa[9];
         // Loading the configuration also registers the booklet merchant code, so the company can
         // then be found from it.
         EXPECT_EQ(ObtemEmpresaViaEstab(empresa, "123456789012345"), 1);
         EXPECT_STREQ(empresa, "00000001");
       }},
      {"ColetaDocCarne da secao da empresa, senao [Geral]",
       {{"config/extraredecard.ini", "[Geral]\r\nColetaDocCarne=0\r\nColetaCodigoVoucher=1\r\n"}}, nullptr, 0,
       [](const ConfigEmpresaRedecard &c) {
         // There is no company section here, so the 0 comes from [Geral] and overrides the default
         // of 1.
         EXPECT_EQ(c.coletaDocCarne, 0);
         EXPECT_EQ(c.coletaCodigoVoucher, 1);
       }},
      {"TipoTermDigitado Televenda", {{"config/extraredecard.ini", "[00000001]\r\nTipoTermDigitado=Televenda\r\n"}},
       nullptr, 0, [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.tipoTermDigitado, '2'); }},
      {"TipoTermDigitado internet em [Geral]", {{"config/extraredecard.ini", "[Geral]\r\nTipoTermDigitado=internet\r\n"}},
       nullptr, 0, [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.tipoTermDigitado, '1'); }},
      {"TipoTermDigitado outro", {{"config/extraredecard.ini", "[Geral]\r\nTipoTermDigitado=Balcao\r\n"}}, nullptr, 0,
       [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.tipoTermDigitado, '0'); }},
      {"BloqueiaCBTCPIP com comunicacao tipo 1", {}, nullptr, 1,
       [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.bloqueiaCbTcpIp, 1); }},
      {"BloqueiaCBTCPIP com comunicacao tipo 2", {{"config/extraredecard.ini", "[Geral]\r\nBloqueiaCBTCPIP=1\r\n"}},
       nullptr, 2, [](const ConfigEmpresaRedecard &c) { EXPECT_EQ(c.bloqueiaCbTcpIp, 0); }},
      {"ticket reduzido da secao da empresa, senao [Config]",
       {{"config/morvocfg.ini", "[Config]\r\nHabilitaTicketReduzido=1\r\nLinhasTicketReduzido=9\r\n[00000001]\r\nLinhasTicketReduzido=4\r\n"}},
       nullptr, 0,
       [](const ConfigEmpresaRedecard &c) {
         // The fall-back works key by key in this file: the company section has no
         // HabilitaTicketReduzido, so the 1 comes from [Config], while its own 4 lines win over
         // the 9 there.
         EXPECT_EQ(c.habilitaTicketReduzido, 1);
         EXPECT_EQ(c.linhasTicketReduzido, 4);
       }},
  };
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.nome);
    // The root is built anew inside the loop, so that a case starts without the files of the one
    // before it.
    redecard_teste::Raiz raiz;
    // The variable outlives a case, so a case without a currency has to unset it. Otherwise the
    // "dolar" of an earlier case would make codigoMoeda 1 where the default 0 is expected.
    if (k.moeda != nullptr)
      setenv("MORVOMOEDA", k.moeda, 1);
    else
      unsetenv("MORVOMOEDA");
    ConfigEmpresaRedecard *c = Carrega(raiz, k.arquivos, k.tipoComunicacao);
    // A null result must end the test here, because the next line dereferences it.
    ASSERT_NE(c, nullptr);
    k.confere(*c);
    QD_MemFree(c);
  }
  unsetenv("MORVOMOEDA");
}

// The company code becomes part of a file path and the name of an ini section, so its characters
// matter as well as its length: the second code has eight characters and is still refused for its
// space and bracket.
TEST(ConfigEmpresa, CodigoRecusadoNaoTemConfiguracao) {
  redecard_teste::Raiz raiz;
  ConfigGeralRedecard geral{};
  EXPECT_EQ(CarregaConfigEmpresa(&LAYOUT_L0601, &geral, "../x"), nullptr);
  EXPECT_EQ(CarregaConfigEmpresa(&LAYOUT_L0601, &geral, "0000 00]"), nullptr);
}

TEST(ConfigGeral, PadroesEListaDeBinsDoBit48) {
  std::string cem;
  // The list holds a hundred distinct BINs, 100000 to 100099, and 602651 is not among them.
  for (int i = 0; i < 100; ++i) cem += std::to_string(100000 + i) + ";";
  struct Caso {
    const char *nome;
    std::string lista;  // [TabBinsEspeciaisBit48] BinsEspeciais, empty: no file
    unsigned quantidade;
    bool tem602651;
  } casos[] = {
      {"sem lista", "", 1, true},
      {"lista sem o bin", "111111;222222", 3, true},
      {"lista que ja o tem", "111111;602651", 2, true},
      {"lista de 100", cem, 100, false},
  };
  // The load adds 602651 to the configured list: no list gives 1 entry and two other BINs give 3.
  // A list that already has it stays at 2, with no duplicate. A list of 100 stays at 100 and goes
  // without it, so the lookup then fails.
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.nome);
    redecard_teste::Raiz raiz;
    if (!k.lista.empty()) raiz.Grava("config/Redecard.ini", "[TabBinsEspeciaisBit48]\r\nBinsEspeciais=" + k.lista + "\r\n");
    ConfigGeralRedecard geral{};
    EXPECT_EQ(CarregaConfigGeral(&LAYOUT_L0601, &geral), 1);
    EXPECT_EQ(geral.binsBit48.quantidade, k.quantidade);
    // The lookup takes a whole card number and compares its leading digits with the list.
    EXPECT_EQ(ProcuraBinLista("6026510000000000", &geral.binsBit48), k.tem602651 ? 1 : 0);
    EXPECT_STREQ(geral.horaTransicao, "060000");
    EXPECT_EQ(geral.diasArqEmv, 7);
    EXPECT_EQ(geral.intervaloConfigLocal, 24 * 3600);
    EXPECT_EQ(geral.binsCashBack.quantidade, 14);
    EXPECT_TRUE(raiz.Existe("estatist"));
  }
}

TEST(ConfigGeral, ChavesDoMorvocfgEAlternativas) {
  redecard_teste::Raiz raiz;
  // HoraTransicao has seven digits on purpose: the first six are kept, giving 033000. The interval
  // is written in hours and held in seconds, so 2 becomes 7200. HabilitaDodirHUB stands under
  // [Config] here and is still found, while a later test sets it under [Redecard].
  raiz.Grava("config/morvocfg.ini",
             "[Redecard]\r\nHoraTransicao=0330001\r\nIntervaloConfigLocal=2\r\nTabBinsEspeciaisBit48=1\r\n"
             "HabilitaReimpressao=1\r\nDiasReimpressao=5\r\n[Config]\r\nHabilitaDodirHUB=1\r\n");
  raiz.Grava("config/BloqueioRedecard.ini", "[Geral]\r\nHabilitaBloqueio=1\r\n");
  // The capture has to exist before the load, because the audit lines counted below are written
  // during it.
  redecard_teste::Canais canais;
  ConfigGeralRedecard geral{};
  CarregaConfigGeral(&LAYOUT_L0601, &geral);
  EXPECT_STREQ(geral.horaTransicao, "033000");
  EXPECT_EQ(geral.intervaloConfigLocal, 7200);
  EXPECT_EQ(geral.trataBinsBit48, 1);
  EXPECT_EQ(geral.habilitaDodirHub, 1);
  EXPECT_EQ(geral.habilitaBloqueio, 1);
  EXPECT_EQ(geral.diasReimpressao, 5);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Reimpressao habilitada, 5 dias"), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Modo DODIR HUB ativado."), 1);
}

TEST(ConfigGeral, ComunicCnfAusenteDaTipoZero) {
  redecard_teste::Raiz raiz;
  // Starting from 9 shows that the 0 is really stored when the file is absent, although the call
  // also reports a failure.
  int32_t tipo = 9;
  EXPECT_NE(ObtemTipoComunicacao(&tipo), 0);
  EXPECT_EQ(tipo, 0);
}

TEST(ConfigLocal, PadraoDoRegistroTerminal) {
  EmpresaRedecard empresa{};
  // The terminal record is read by position. It starts as all '0' and only the positions this test
  // follows are changed, so each marked character can be recognised in the output.
  std::string terminal(603, '0');
  terminal[44] = 'a';
  terminal[47] = 'b';
  terminal[48] = 'c';
  terminal[49] = 'd';
  terminal[50] = 'e';
  // The pairs are compared across two groups: 12 at 183 with 06 at 191 gives 06, and 01 at 185
  // with 02 at 193 gives 01. They come out as the last two pairs of "00000106".
  terminal.replace(183, 2, "12");
  terminal.replace(191, 2, "06");
  terminal.replace(185, 2, "01");
  terminal.replace(193, 2, "02");
  // Six two-digit values, 09 08 07 03 04 05, and on the next line five, 11 10 09 08 12. The
  // smallest is neither first nor last in either group, so the expected 03 and 08 are found only
  // by going through the values.
  terminal.replace(551, 12, "090807030405");
  terminal.replace(563, 10, "1110090812");
  // The company points into the string's own buffer, so the string must outlive the calls below
  // and must not be resized.
  empresa.tabelas.terminal = terminal.data();
  ConfigEmpresaRedecard c{};
  c.consisteLimiteTaxaEmbarque = 1;
  MontaConfigLocalPadrao(&empresa, &c);
  const std::string b(c.paramCreditoLocal, 103);
  // The letters show where each position lands: 44, 47 and 48 become the first three characters,
  // and 49 and 50 the sixth and seventh.
  EXPECT_EQ(b.substr(0, 8), "abc00de1");
  EXPECT_EQ(b.substr(16, 8), "00000106");  // the smaller of each pair, 16-17 to 22-23
  EXPECT_EQ(b.substr(88, 2), "99");
  EXPECT_EQ(b.substr(91, 12), std::string(12, '9'));
  // The text part ends at byte 103, and the seven bytes after it stay zero bytes, not the
  // character '0'.
  EXPECT_EQ(std::string(c.paramCreditoLocal + 103, 7), std::string(7, '\0'));
  int32_t limite;
  // The limit flag is kept in the block as a four-byte integer, not as a digit. It is copied out
  // because its offset need not be aligned for an int32_t.
  memcpy(&limite, c.paramCreditoLocal + PCL_LIMITE_TAXA_EMBARQUE, 4);
  EXPECT_EQ(limite, 1);
  char menor[3];
  MenorPrazoTerminal1(&empresa, menor);
  EXPECT_STREQ(menor, "03");
  MenorPrazoTerminal2(&empresa, menor);
  EXPECT_STREQ(menor, "08");
}

}  // namespace

namespace {

TEST(ConfEmpresaCnf, CopiaEEstabelecimentoDaRede5) {
  struct Caso {
    size_t tamanho;
    uint16_t versao;
    bool valido;
    const char *estab;  // the merchant table lives for the process: one code per case
  } casos[] = {{688, 272, true, "000000987654321"}, {687, 272, false, "000000987654322"},
               {688, 271, false, "000000987654323"}};
  // Size and version are each enough to refuse the file: one byte short of 688 fails, and so does
  // version 271 at the right size.
  for (const Caso &k : casos) {
    redecard_teste::Raiz raiz;
    std::string cnf(k.tamanho, '\0');
    // The version is the first field of the file, stored low byte first whatever the machine: 272
    // is written as the bytes 10 01 in hex.
    QD_PutUInt16Le(&cnf[0], static_cast<uint16_t>(k.versao));
    // Merchant codes sit in 16-byte entries from offset 100, so entry 5 starts at 180: 15 digits
    // and the zero byte already there.
    cnf.replace(100 + 16 * 5, 15, k.estab);
    raiz.Grava("config/00000002.cnf", cnf);
    uint8_t *copia = LeConfEmpresaCnf("00000002");
    EXPECT_EQ(copia != nullptr, k.valido) << k.tamanho << "/" << k.versao;
    if (copia != nullptr) {
      EXPECT_EQ(0, memcmp(copia, cnf.data(), 688));
    }
    QD_MemFree(copia);
    // A refused file registers nothing, so its merchant code must stay unknown in the lookup
    // below.
    EXPECT_EQ(RegistraEstabelecimentoEmpresa("00000002"), k.valido ? 1 : 0);
    char empresa[9];
    EXPECT_EQ(ObtemEmpresaViaEstab(empresa, k.estab), k.valido ? 1 : 0);
  }
  // This code has the full eight characters, so it is refused for what it contains and not for its
  // length.
  EXPECT_EQ(LeConfEmpresaCnf("../00001"), nullptr);
}

}  // namespace

// ---- The keys each layout reads ------------------------------------------------------------------

namespace {

// Each test of this fixture runs once per layout. The layout is recognised by its address, so the
// parameters must be the global layout objects themselves and not copies.
class ConfigLayoutTest : public ::testing::TestWithParam<const LayoutRedecard *> {
 protected:
  bool L0503() const { return GetParam() == &LAYOUT_L0503; }
};

// The same file is loaded under each layout, and the two expected values differ where a layout
// ignores a key or has another default. PagamentoCarne counts only under l0503, where the
// company's 1 wins over the 0 of [Geral]. ColetaDocCarne defaults to 1 under l0601 and to 0 under
// l0503. With communication type 1, BloqueiaCBTCPIP ends as 1 only under l0601.
TEST_P(ConfigLayoutTest, ChavesDoExtraredecardPorLayout) {
  using Campo = int32_t (*)(const ConfigEmpresaRedecard &);
  struct Caso {
    const char *nome;
    std::string extra;        // config/extraredecard.ini
    int32_t tipoComunicacao;
    // A plain function pointer is enough because the lambdas capture nothing. Reading a field as
    // int32_t lets one table cover numbers and the character tipoTermDigitado, whose expected
    // value is therefore '1' and not 1.
    Campo campo;
    int32_t l0601, l0503;     // the value of each layout
  } casos[] = {
      {"ColetaCodigoVoucher de [Geral]", "[Geral]\r\nColetaCodigoVoucher=1\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return c.coletaCodigoVoucher; }, 1, 1},
      {"TipoTermDigitado da empresa", "[00000001]\r\nTipoTermDigitado=Internet\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return static_cast<int32_t>(c.tipoTermDigitado); }, '1', '1'},
      {"MBHabilitada da empresa", "[00000001]\r\nMBHabilitada=1\r\n[Geral]\r\nMBHabilitada=0\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return c.mbHabilitada; }, 1, 1},
      {"PagamentoCarne da empresa antes de [Geral]", "[00000001]\r\nPagamentoCarne=1\r\n[Geral]\r\nPagamentoCarne=0\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return c.pagamentoCarne; }, 0, 1},
      {"PagamentoCarne de [Geral] sem EstabelecimentoCarne", "[Geral]\r\nPagamentoCarne=1\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return c.pagamentoCarne; }, 0, 1},
      {"ColetaDocCarne padrao", "", 0, [](const ConfigEmpresaRedecard &c) { return c.coletaDocCarne; }, 1, 0},
      {"ColetaDocCarne com EstabelecimentoCarne",
       "[00000001]\r\nEstabelecimentoCarne=000000000000777\r\nColetaDocCarne=1\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return c.coletaDocCarne; }, 0, 0},
      {"ConsisteLimiteTaxaEmbarque de [Geral]", "[Geral]\r\nConsisteLimiteTaxaEmbarque=0\r\n", 0,
       [](const ConfigEmpresaRedecard &c) { return c.consisteLimiteTaxaEmbarque; }, 0, 0},
      {"BloqueiaCBTCPIP com comunicacao tipo 1", "[Geral]\r\nBloqueiaCBTCPIP=1\r\n", 1,
       [](const ConfigEmpresaRedecard &c) { return c.bloqueiaCbTcpIp; }, 1, 0},
  };
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.nome);
    redecard_teste::Raiz raiz;
    // Empty text stands for no file at all, which is how the default of ColetaDocCarne is reached.
    if (!k.extra.empty()) raiz.Grava("config/extraredecard.ini", k.extra);
    ConfigGeralRedecard geral{};
    geral.tipoComunicacao = k.tipoComunicacao;
    ConfigEmpresaRedecard *c = CarregaConfigEmpresa(GetParam(), &geral, kEmpresa);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(k.campo(*c), L0503() ? k.l0503 : k.l0601);
    QD_MemFree(c);
  }
}

// The two layouts differ in how they use the booklet keys, but both keep the merchant code and
// register it for the lookup by merchant.
TEST_P(ConfigLayoutTest, EstabelecimentoCarneRegistradoPorAmbos) {
  redecard_teste::Raiz raiz;
  // The merchant table lives for the process: one code per layout.
  const std::string estab = L0503() ? "000000000000503" : "000000000000601";
  raiz.Grava("config/extraredecard.ini", "[00000001]\r\nEstabelecimentoCarne=" + estab + "\r\n");
  ConfigGeralRedecard geral{};
  ConfigEmpresaRedecard *c = CarregaConfigEmpresa(GetParam(), &geral, kEmpresa);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->estabelecimentoCarne), estab);
  char empresa[9];
  EXPECT_EQ(ObtemEmpresaViaEstab(empresa, estab.c_str()), 1);
  EXPECT_STREQ(empresa, kEmpresa);
  QD_MemFree(c);
}

// Under l0601 the answer is 1 whatever the file says. Under l0503 it takes both keys, the merchant
// code and PagamentoCarne=1: either one alone gives 0.
TEST_P(ConfigLayoutTest, CodigoCarneDaConsultaDebito) {
  struct Caso {
    const char *extra;
    int l0601, l0503;
  } casos[] = {
      {"", 1, 0},
      {"[Geral]\r\nPagamentoCarne=1\r\n", 1, 0},
      {"[00000001]\r\nEstabelecimentoCarne=000000000000888\r\n", 1, 0},
      {"[00000001]\r\nEstabelecimentoCarne=000000000000889\r\nPagamentoCarne=1\r\n", 1, 1},
  };
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.extra);
    redecard_teste::Raiz raiz;
    // Here the empty first case does write a file, so it covers an ini with no sections, not a
    // missing one.
    raiz.Grava("config/extraredecard.ini", k.extra);
    ConfigGeralRedecard geral{};
    ConfigEmpresaRedecard *c = CarregaConfigEmpresa(GetParam(), &geral, kEmpresa);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(CodigoCarneConsultaDebito(GetParam(), c), L0503() ? k.l0503 : k.l0601);
    QD_MemFree(c);
  }
}

// The key is present for both layouts. Under l0503 the load still succeeds, but the field stays 0
// and the audit line is not written, so the key has no effect there.
TEST_P(ConfigLayoutTest, DodirHubSoNoLayoutQueOLe) {
  redecard_teste::Raiz raiz;
  raiz.Grava("config/morvocfg.ini", "[Redecard]\r\nHabilitaDodirHUB=1\r\n");
  redecard_teste::Canais canais;
  ConfigGeralRedecard geral{};
  EXPECT_EQ(CarregaConfigGeral(GetParam(), &geral), 1);
  EXPECT_EQ(geral.habilitaDodirHub, L0503() ? 0 : 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Modo DODIR HUB ativado."), L0503() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConfigLayoutTest, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           // The label becomes part of the test's name, and GoogleTest accepts
                           // only letters, digits and underscores there and needs each name to be
                           // unique.
                           return std::string(i.param->etiqueta);
                         });

}  // namespace
