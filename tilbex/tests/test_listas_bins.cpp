// Fixed BIN lists: ini lists, voucher and forbidden lists, blocked Redecard BINs, TabBinsCnf
// images and the start-up load.

#include "listas_bins.h"

#include <gtest/gtest.h>

#include "ambiente_bins.h"
#include "bandeira.h"

using namespace ambiente_bins;

namespace {

// Reinicia runs before each test, but RemoveRaiz runs only once, after the suite's last test, so
// it does not separate one test from the next.
class ListasBins : public ::testing::Test {
 protected:
  void SetUp() override { Reinicia(); }
  static void TearDownTestSuite() { RemoveRaiz(); }
};

// Takes each length from TamanhoPadraoBin instead of looking for a NUL, which a pattern cut at 16
// characters need not have. Slots past quantidade are left out, so the tests check those directly.
std::vector<std::string> Padroes(const ListaBins &l) {
  std::vector<std::string> r;
  for (int i = 0; i < l.quantidade; ++i) r.emplace_back(l.bins[i], TamanhoPadraoBin(&l, i));
  return r;
}

TEST_F(ListasBins, ListaCortaEDescartaEntradas) {
  // 25 patterns, one beginning with '-' and one empty: 20 of the 23 others stay.
  std::string valor;
  // Ends up as 4000 to 4019 with entry 7 replaced by the cut long pattern; 4020 to 4022 find the
  // list full.
  std::vector<std::string> esperado;
  for (int i = 0; i < 23; ++i) {
    std::string p = std::to_string(4000 + i);
    // The dropped "-4012" does not cancel the plain 4012 that comes later, at i = 12, which is
    // still expected in the list.
    if (i == 2) valor += "-4012;";
    // The previous pattern already ended in a semicolon, so this one makes an empty entry, which
    // must not use up one of the 20 places.
    if (i == 5) valor += ";";
    if (i == 7) p = "12345678901234567890";  // cut to 16
    valor += p + ";";
    if (esperado.size() < 20) esperado.push_back(p.substr(0, 16));
  }
  Grava("config/vr.ini", "[Geral]\nBins=" + valor + "\nOutra=1x2;3-4\n");
  ListaBins l;
  // Filled with non-zero bytes so that the count and the NUL after "4019" can only come from the
  // loader.
  memset(&l, 0x55, sizeof l);
  CarregaBins("../config/vr.ini", &l);
  EXPECT_EQ(l.quantidade, 20);
  EXPECT_EQ(Padroes(l), esperado);
  EXPECT_EQ(std::string(l.bins[7], 16), "1234567890123456");
  EXPECT_EQ(l.bins[19][4], '\0');

  // The same list is loaded again under another key. A '-' inside a pattern is kept, unlike a
  // leading one, and slot 2, which held 4002, must come back empty.
  CarregaListaBins("../config/vr.ini", &l, "Outra");
  EXPECT_EQ(Padroes(l), (std::vector<std::string>{"1x2", "3-4"}));
  EXPECT_EQ(l.bins[2][0], '\0');
  // A missing file empties the list instead of leaving the two patterns of the previous load.
  CarregaListaBins("../config/nao_existe.ini", &l, "Bins");
  EXPECT_EQ(l.quantidade, 0);
}

TEST_F(ListasBins, VoucherEProibidosCortamEm15) {
  // The [Geral] value 9 must not show up, as these lists come from [Voucher]. The empty entry is
  // skipped and "abc" stays, so patterns need not be digits.
  Grava("config/redecard.ini", "[Voucher]\nBins=6062;;1234567890123456789;abc\n[Geral]\nBins=9\n");
  Grava("config/binsproibidostas.ini", "[Voucher]\nBins=5067\n");
  CarregaBinsVoucherRedecard();
  CarregaBinsProibidos();
  EXPECT_EQ(Padroes(ListaBinsVoucherRedecard),
            (std::vector<std::string>{"6062", "123456789012345", "abc"}));
  EXPECT_EQ(ListaBinsVoucherRedecard.bins[1][15], '\0');
  EXPECT_EQ(Padroes(ListaBinsProibidos), (std::vector<std::string>{"5067"}));
}

TEST_F(ListasBins, BinsBloqueados) {
  // Only lines with '*' followed by digits count: the second and fourth give nothing, text after
  // the digits is ignored, and digits past the eighth are cut.
  Grava("config/BloqueioBins.005",
        "*4567\r\n"
        "4568\n"
        "*1234567899\n"
        "*\n"
        "*0012 comentario\n"
        "*" + std::string(90, '9') + "\n");
  // The file is already there, but without the ini switch the load must leave no ranges.
  CarregaBloqueioBins();  // switched off
  EXPECT_EQ(nBinsBloqueadosRedecard, 0);
  Grava("config/tilbex.ini", "[BloqueioBins]\nHabilitaBloqueioBins=1\n");
  CarregaBloqueioBins();
  ASSERT_EQ(nBinsBloqueadosRedecard, 4);
  EXPECT_EQ(nMaxBinsBloqueadosRedecard, 1024);
  // A short prefix is widened to eight digits with zeros and nines: 4567 becomes 45670000 to
  // 45679999, and 0012 becomes 120000 to 129999. The ranges are in ascending order, not in file
  // order.
  const std::pair<uint32_t, uint32_t> esperado[] = {
      {120000u, 129999u}, {12345678u, 12345678u}, {45670000u, 45679999u}, {99999999u, 99999999u}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(BinsBloqueadosRedecard[i].inicial, esperado[i].first) << i;
    EXPECT_EQ(BinsBloqueadosRedecard[i].final, esperado[i].second) << i;
  }
  // Each range is written as two eight-digit numbers with leading zeros, so the four ranges make
  // one text of 64 characters.
  PreparaBinsBloqueados();
  std::vector<std::string> textos;
  for (const Registro &r : Eventos(0)) textos.push_back(r.dados);
  EXPECT_EQ(textos, (std::vector<std::string>{
                        "nBinsBloqueadosRedecard= 4", "nMaxBinsBloqueadosRedecard= 1024",
                        "0012000000129999123456781234567845670000456799999999999999999999"}));
  EXPECT_TRUE(TemMensagem("Tratando 4 bins bloqueados"));

  // More ranges than one line holds: 1,024 pairs a record.
  std::string muitos;
  // Eight-digit patterns give ranges of a single value. The 1,100 of them pass the first capacity
  // of 1,024 and split into records of 1,024 and 76 pairs, after the two count records.
  for (int i = 0; i < 1100; ++i) muitos += "*" + std::to_string(10000000 + i) + "\n";
  Grava("config/BloqueioBins.005", muitos);
  CarregaBloqueioBins();
  ASSERT_EQ(nBinsBloqueadosRedecard, 1100);
  EXPECT_EQ(nMaxBinsBloqueadosRedecard, 2048);
  Audit().clear();
  PreparaBinsBloqueados();
  auto e = Eventos(0);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2].dados.size(), 1024u * 16u);
  EXPECT_EQ(e[3].dados.size(), 76u * 16u);

  Apaga("config/BloqueioBins.005");
  CarregaBloqueioBins();
  EXPECT_EQ(nBinsBloqueadosRedecard, 0);
  // Both logs are emptied so that the checks see only what an empty table produces: the zero
  // count, with no capacity, ranges or operator message.
  Audit().clear();
  Operador().clear();
  PreparaBinsBloqueados();
  ASSERT_EQ(Eventos(0).size(), 1u);
  EXPECT_EQ(Eventos(0)[0].dados, "nBinsBloqueadosRedecard= 0");
  EXPECT_TRUE(Operador().empty());
}

// A valid image is one count byte plus whole 353-byte records, from none to 150: 1 + 150 x 353 =
// 52951. An empty file lacks even the count byte.
TEST_F(ListasBins, TabBinsCnfValidaTamanho) {
  EXPECT_EQ(TamanhoTabBinsCnfValido(0), 0);
  EXPECT_EQ(TamanhoTabBinsCnfValido(1), 1);
  EXPECT_EQ(TamanhoTabBinsCnfValido(354), 1);
  EXPECT_EQ(TamanhoTabBinsCnfValido(355), 0);
  EXPECT_EQ(TamanhoTabBinsCnfValido(52951), 1);
  EXPECT_EQ(TamanhoTabBinsCnfValido(52951 + 353), 0);

  // The record starts at byte 1, after the count, which puts codigo at byte 32 and the first
  // pattern at byte 34.
  std::string um(354, '\0');
  um[0] = 1;
  memcpy(&um[1], "Registro", 8);
  um[32] = 7;
  um[33] = 1;
  memcpy(&um[34], "6011", 4);
  Grava("config/tbins.cnf", um);
  CarregaTabBinsCnf();
  const RegBinsCnf *r = RegistroTabBinsCnf(TabBinsCnf, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r->nome, 8), "Registro");
  EXPECT_EQ(r->codigo, 7);
  EXPECT_STREQ(r->bins[0], "6011");
  EXPECT_EQ(RegistroTabBinsCnf(TabBinsCnf, 1), nullptr);

  // Both sizes are refused and the built-in table of three records takes over. Were the 355-byte
  // image accepted, its count would read 1, not 3.
  for (size_t tamanho : {size_t{355}, size_t{0}}) {
    SCOPED_TRACE(tamanho);
    Grava("config/tbins.cnf", std::string(tamanho, '\x01'));
    CarregaTabBinsCnf();
    EXPECT_EQ(TabBinsCnf[0], 3);
    const RegBinsCnf *a = RegistroTabBinsCnf(TabBinsCnf, 0);
    const RegBinsCnf *b = RegistroTabBinsCnf(TabBinsCnf, 1);
    const RegBinsCnf *c = RegistroTabBinsCnf(TabBinsCnf, 2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->codigo, 255);
    EXPECT_EQ(a->quantidade, 1);
    EXPECT_STREQ(a->bins[0], "4341");
    EXPECT_EQ(b->codigo, 255);
    EXPECT_EQ(b->quantidade, 2);
    EXPECT_STREQ(b->bins[0], "4237");
    EXPECT_STREQ(b->bins[1], "5237");
    EXPECT_EQ(c->codigo, 255);
    EXPECT_EQ(c->quantidade, 0);
    EXPECT_EQ(RegistroTabBinsCnf(TabBinsCnf, 3), nullptr);
  }
  Apaga("config/tbins.cnf");
  CarregaTabBinsCnf();
  EXPECT_EQ(TabBinsCnf[0], 3);

  // tcred.cnf is taken as it is, and its count byte cannot lead a reader past the image.
  std::string cred(500, '\x02');
  // The 500 bytes would fail the size rule above, yet they are loaded. Readers stop at the table's
  // 150 records, whatever the count of 200 says, so index 149 is the last one served.
  cred[0] = static_cast<char>(200);
  Grava("config/tcred.cnf", cred);
  CarregaTabCredCnf();
  EXPECT_EQ(TabCredCnf[0], 200);
  EXPECT_EQ(TabCredCnf[499], 2);
  EXPECT_EQ(TabCredCnf[500], 0);
  EXPECT_NE(RegistroTabBinsCnf(TabCredCnf, 149), nullptr);
  EXPECT_EQ(RegistroTabBinsCnf(TabCredCnf, 150), nullptr);
  // Unlike TabBinsCnf, this table has no built-in records to fall back on: without its file the
  // count is 0.
  Apaga("config/tcred.cnf");
  CarregaTabCredCnf();
  EXPECT_EQ(TabCredCnf[0], 0);
}

TEST_F(ListasBins, CargaDeInicio) {
  Grava("config/zezidizi.ini", "[Geral]\nBins=6370\n");
  Grava("config/clubcard.ini", "[Geral]\nBins=6060\nBinsLimiteEmpresa=6061;6062\n");
  Grava("config/getnet.ini", "[Geral]\nBinsDebito=5090\nBinsCredito=5091\n");
  Grava("config/redebase.ini", "[Geral]\nBins=6280\nBinsDebito=6281\n");
  Grava("config/leader2.ini", "[Geral]\nBins=6390\n");
  ConfiguracaoTilbex.bins_por_empresa = 1;
  // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
  std::string tabrot = std::string("\x01\x00\x01\x00", 4);
  std::string grupo(36, '\0');
  // This byte is the 12 that the range lookup below returns for a number beginning with 4571.
  grupo[31] = 12;
  grupo[33] = 1;
  grupo[34] = 1;
  std::string entrada(20, '\0');
  memcpy(&entrada[0], "4571", 4);
  Grava("config/tabrot.bin", tabrot + grupo + entrada);
  ListaBinsVr.quantidade = 9;  // replaced by the load (no vr.ini: empty)

  CarregaListasBins();
  EXPECT_EQ(Padroes(ListaBinsEdiguay), (std::vector<std::string>{"6370"}));
  EXPECT_EQ(Padroes(ListaBinsClubcardLimiteEmpresa), (std::vector<std::string>{"6061", "6062"}));
  EXPECT_EQ(Padroes(ListaBinsGetnetCredito), (std::vector<std::string>{"5091"}));
  EXPECT_EQ(Padroes(ListaBinsRedebaseDebito), (std::vector<std::string>{"6281"}));
  EXPECT_EQ(Padroes(ListaBinsLeader2), (std::vector<std::string>{"6390"}));
  EXPECT_EQ(ListaBinsVr.quantidade, 0);
  {
    Rotas r;
    EXPECT_EQ(ProcuraFaixaBin(0, 457100000u, &TabBinsRotas, "x", nullptr), 12);
  }

  // ediguay.ini wins over zezidizi.ini when it exists.
  Grava("config/ediguay.ini", "[Geral]\nBins=6371\n");
  ConfiguracaoTilbex.bins_por_empresa = 0;
  CarregaListasBins();
  EXPECT_EQ(Padroes(ListaBinsEdiguay), (std::vector<std::string>{"6371"}));
  EXPECT_EQ(TabBinsRotas.quantidade[0], 0);  // loaded again, now switched off

  // Clearing is per network: 22 empties both Redebase lists and leaves Leader2 loaded until 91 is
  // cleared.
  LimpaListasBinsRede(22);
  EXPECT_EQ(ListaBinsRedebase.quantidade, 0);
  EXPECT_EQ(ListaBinsRedebaseDebito.quantidade, 0);
  EXPECT_EQ(ListaBinsLeader2.quantidade, 1);
  LimpaListasBinsRede(91);
  EXPECT_EQ(ListaBinsLeader2.quantidade, 0);
}

TEST_F(ListasBins, TabelaDeBandeirasQuandoHabilitada) {
  // The debit entry is a range, and the lookup of 5012 below checks that its upper end is
  // included.
  Grava("config/bandeiras.ini",
        "[Geral]\nHabilitaBandeira=1\n[Credito]\n4011=00001\n[Debito]\n5011-5012=00002\n");
  CarregaListasBins();
  EXPECT_EQ(ObtemBandeiraPorBin(BANDEIRA_CREDITO, "401100001"), 1);
  EXPECT_EQ(ObtemBandeiraPorBin(BANDEIRA_DEBITO, "501200001"), 2);
  // A reload with the function switched off leaves no table behind.
  Grava("config/bandeiras.ini", "[Geral]\nHabilitaBandeira=0\n[Credito]\n4011=00001\n");
  CarregaListasBins();
  EXPECT_EQ(ObtemBandeiraPorBin(BANDEIRA_CREDITO, "401100001"), BANDEIRA_NAO_CARREGADA);
}

}  // namespace
