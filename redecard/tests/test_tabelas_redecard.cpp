// A company's parameter tables: loading a signed file, the hash check and its generations, the
// older file, missing tables, working keys, private BINs and the look-ups.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "caminhos_redecard.h"
#include "layout_redecard.h"
#include "parametros_teste.h"
#include "redecard_teste.h"
#include "registros_tabela_redecard.h"
#include "tabelas_redecard.h"

using namespace redecard;
using redecard_teste::Parametros;
using redecard_teste::Issuer;
using redecard_teste::Preenche;

namespace {

// Writes signed parameter files under a temporary root, loads them with CarregaTabelaControle and
// checks the tables, keys and look-ups left in the company. Parametros builds and signs a set, so
// a set changed before Grava still loads, while a value changed in the file afterwards breaks the
// hash and must leave the company without tables. Direct edits through QD_InifileWriteString are
// followed by QD_InifileClear before the file is read again. The first group of tests runs on one
// layout; a second group repeats the same steps for both layouts, where file names, widths and the
// AID form differ. Reloading on the same company is deliberate in several tests, since a load must
// also remove what the previous one left.
constexpr char kEmpresa[] = "00000001";
const std::string kDir = "config/redecard/00000001/";

// A context of the layout whose one company, open and current, is kEmpresa; null without memory.
ContextoRedecard *ContextoComEmpresa(const LayoutRedecard *layout) {
  ContextoRedecard *ctx = CriaContextoRedecard(layout);
  if (ctx == nullptr) return nullptr;
  EmpresaRedecard *empresa = &ctx->empresas[0];
  snprintf(empresa->codigo, sizeof empresa->codigo, "%s", kEmpresa);
  empresa->estado = EMPRESA_ABERTA;
  ctx->numEmpresas = 1;
  // Points into the context's own company list, so it must not be used once the context is
  // destroyed.
  ctx->empresaAtual = empresa;
  return ctx;
}

// Each test gets a fresh root and a context with one open company on layout L0601, with no tables
// until Carrega is called.
class TabelasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ContextoComEmpresa(&LAYOUT_L0601);
    ASSERT_NE(ctx_, nullptr);
    empresa_ = ctx_->empresaAtual;
  }
  void TearDown() override { DestroiContextoRedecard(&ctx_); }

  // Does not check that the load worked, because some callers expect it to fail; a test that needs
  // the tables asserts it itself.
  void Carrega(const Parametros &p, const std::string &arquivo = "redecard0601.ini") {
    p.Grava(raiz_, kDir + arquivo);
    CarregaTabelaControle(ctx_, empresa_);
  }

  redecard_teste::Raiz raiz_;
  ContextoRedecard *ctx_ = nullptr;
  EmpresaRedecard *empresa_ = nullptr;
};

TEST_F(TabelasTest, ArquivoAssinadoCarregaTodasAsTabelas) {
  Carrega(Parametros::Completo());
  const TabelasRedecard &t = empresa_->tabelas;
  ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  EXPECT_EQ(t.acquirers.quantidade, 1u);
  EXPECT_EQ(t.ranges.quantidade, 2u);
  EXPECT_EQ(t.issuers.quantidade, 2u);
  EXPECT_EQ(t.iccs.quantidade, 1u);
  EXPECT_EQ(t.aids.quantidade, 1u);
  EXPECT_EQ(t.caKeys.quantidade, 1u);
  EXPECT_EQ(t.binsEspeciais.quantidade, 2u);
  // These BINs are kept end to end with no terminator between them: two entries of six digits read
  // as one string of twelve.
  EXPECT_EQ(std::string(t.binsEspeciais.registros), "518759518760");
  EXPECT_EQ(t.prompts.quantidade, 6u);
  EXPECT_EQ(t.grupos.quantidade, 2u);
  EXPECT_EQ(t.cripto.quantidade, 2u);
  EXPECT_EQ(strlen(t.terminal), 603u);
  // A range is two bounds of 16 digits followed by the two-digit issuer code, 34 characters in
  // all.
  EXPECT_EQ(std::string(RegistroTabela(&t.ranges, 1), 34), "55000000000000005599999999999999" "02");
  // ICC entries are '0'-filled to 137 characters.
  EXPECT_EQ(std::string(RegistroTabela(&t.iccs, 0)), "ICC01" + std::string(132, '0'));
  // The AID in its fixed form: the two parts in slots of 999, the tail at 2178.
  const char *aid = RegistroTabela(&t.aids, 0);
  // The first slot starts at 174 and takes 3 length digits plus 999 characters, which puts the
  // second at 174 + 1002 = 1176 and the tail at 1176 + 1002 = 2178. What a part does not use is
  // filled with '0', as seen right after XYZ.
  EXPECT_EQ(std::string(aid + 174, 6), "003XYZ");
  EXPECT_EQ(std::string(aid + 180, 3), "000");
  EXPECT_EQ(std::string(aid + 1176, 5), "002QR");
  EXPECT_EQ(std::string(aid + 2178), std::string(29, 'T'));
  EXPECT_EQ(std::string(t.flagsIssuer, 3), "101");
  EXPECT_STREQ(empresa_->versaoTabela, "0000000042");
  // The date is held as a number in year, month, day order.
  EXPECT_EQ(empresa_->dataUltimaInicializacao, 20261214);
  // Look-ups on the loaded tables.
  EXPECT_EQ(std::string(BuscaIssuer(ctx_, "02")->texto, 8), "02MASTER");
  EXPECT_EQ(BuscaIssuer(ctx_, "03"), nullptr);
  char ids[4][3];
  ASSERT_EQ(BuscaGruposIssuer(ctx_, "02", ids), 1);
  EXPECT_STREQ(ids[0], "G2");
  // Starts at a value that is not a valid answer, so that the 0 below must come from the look-up.
  // The index pointer may also be null, and an unknown company is reported as EMPRESA_LIVRE.
  uint16_t indice = 99;
  EXPECT_EQ(ProcuraEmpresa(ctx_, kEmpresa, &indice), EMPRESA_ABERTA);
  EXPECT_EQ(indice, 0);
  EXPECT_EQ(ProcuraEmpresa(ctx_, "00000002", nullptr), EMPRESA_LIVRE);
}

// Starts from loaded tables so that the failed reload has something to remove: pointers, counts
// and version must all go, not just stay unchanged.
TEST_F(TabelasTest, ValorAlteradoDeixaSemTabelasEGuardaGeracoes) {
  Carrega(Parametros::Completo());
  ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  // Fills all ten generations, .000 to .009, each with its own text, so the later shift can be
  // followed file by file.
  for (int g = 0; g < 10; ++g) raiz_.Grava(kDir + "redecard0601.00" + std::to_string(g), "g" + std::to_string(g));
  Parametros::Completo().Grava(raiz_, kDir + "redecard0601.ini");
  // Only the issuer code at the end of the range changes, from 02 to 03, after the file was
  // signed; the value is still well formed and just the hash can tell.
  QD_InifileWriteString("DadosDoEstabelecimento", "Range_002", "5500000000000000559999999999999903",
                        (raiz_ / (kDir + "redecard0601.ini")).c_str());
  QD_InifileClear();
  const std::string alterado = raiz_.Le(kDir + "redecard0601.ini");
  redecard_teste::Canais canais;
  CarregaTabelaControle(ctx_, empresa_);

  EXPECT_FALSE(TabelasEmpresaCarregadas(empresa_));
  EXPECT_EQ(empresa_->tabelas.ranges.registros, nullptr);
  EXPECT_EQ(empresa_->tabelas.issuers.quantidade, 0u);
  EXPECT_STREQ(empresa_->versaoTabela, "          ");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Hash da Tabela nao confere!"), 1);
  EXPECT_FALSE(raiz_.Existe(kDir + "redecard0601.ini"));
  // The refused file is kept as the newest generation and no longer stands as the parameter file.
  // The others move up by one: g0 goes to .001, g8 to .009, and g9 is dropped.
  EXPECT_EQ(raiz_.Le(kDir + "redecard0601.000"), alterado);
  for (int g = 1; g < 10; ++g) EXPECT_EQ(raiz_.Le(kDir + "redecard0601.00" + std::to_string(g)), "g" + std::to_string(g - 1));
}

// Traces are watched through one good load and one refused load, since both paths handle the keys
// and the hash.
TEST_F(TabelasTest, ChavesEAssinaturaNaoVaoAoTrace) {
  redecard_teste::Canais canais;
  Carrega(Parametros::Completo());
  ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  const std::string ht = [&] {
    char texto[TAM_HASH_TABELA];
    FonteTabelas fonte = {&LAYOUT_L0601, kEmpresa, 0, nullptr};
    LeHashTabela(&fonte, texto);
    // The hash text is cut at its first space so that padding does not enter the search.
    return std::string(texto, strcspn(texto, " "));
  }();
  // An empty text would make the last search below meaningless.
  ASSERT_FALSE(ht.empty());
  QD_InifileWriteString("DadosDoEstabelecimento", "Grupo_01", "G909", (raiz_ / (kDir + "redecard0601.ini")).c_str());
  QD_InifileClear();
  CarregaTabelaControle(ctx_, empresa_);
  ASSERT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Hash da Tabela nao confere!"), 1);
  // Searching for 16 characters also catches a longer key written only in part.
  EXPECT_FALSE(canais.AlgumContem(std::string(16, 'A')));
  EXPECT_FALSE(canais.AlgumContem(std::string(16, 'B')));
  EXPECT_FALSE(canais.AlgumContem(ht.substr(0, 16)));
}

TEST_F(TabelasTest, SemHashNaoCarrega) {
  Parametros::Completo().Grava(raiz_, kDir + "redecard0601.ini");
  // The null value leaves the file without its HT entry. A missing hash is treated as a failed
  // check, not as a check to skip.
  QD_InifileWriteString("Geral", "HT", nullptr, (raiz_ / (kDir + "redecard0601.ini")).c_str());
  QD_InifileClear();
  CarregaTabelaControle(ctx_, empresa_);
  EXPECT_FALSE(TabelasEmpresaCarregadas(empresa_));
}

// The copy must be identical byte by byte, as the hash is checked on it like on any other file,
// and the older file stays where it was.
TEST_F(TabelasTest, SoOArquivoAntigoECopiadoIgual) {
  Parametros::Completo().Grava(raiz_, kDir + "redecard0600.ini");
  const std::string antigo = raiz_.Le(kDir + "redecard0600.ini");
  CarregaTabelaControle(ctx_, empresa_);
  EXPECT_EQ(raiz_.Le(kDir + "redecard0601.ini"), antigo);
  EXPECT_TRUE(raiz_.Existe(kDir + "redecard0600.ini"));
  EXPECT_TRUE(TabelasEmpresaCarregadas(empresa_));
}

TEST_F(TabelasTest, FaltaDeTabelaObrigatoriaDeixaSemTabelas) {
  const std::pair<const char *, const char *> casos[] = {
      {"NumeroAcquirer", "Acquirer_"}, {"NumeroRanges", "Range_"}, {"NumeroIssuers", "Issuer_"},
      {"NumeroIcc", "Icc_"},           {"NumeroAid", "Aid_"}};
  for (const auto &c : casos) {
    // Loads a complete set in each round, so the incomplete one that follows has tables to clear.
    Carrega(Parametros::Completo());
    ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_)) << c.first;
    Parametros p = Parametros::Completo();
    p.SemTabela(c.first, c.second);
    // Empties the file first, so that no key of the complete set can remain and supply the table
    // that this round leaves out.
    raiz_.Grava(kDir + "redecard0601.ini", "");
    Carrega(p);
    EXPECT_FALSE(TabelasEmpresaCarregadas(empresa_)) << c.first;
    EXPECT_EQ(empresa_->tabelas.terminal, nullptr) << c.first;
    // One missing table discards the whole set; tables that were present in the file are not kept
    // either.
    EXPECT_EQ(empresa_->tabelas.ranges.quantidade + empresa_->tabelas.acquirers.quantidade, 0u) << c.first;
  }
}

TEST_F(TabelasTest, BloqueioDeCvvZeraAsPosicoesDoIssuer) {
  // The switch lives outside the signed file and is written before the load. It turns the two CVV
  // positions to '0' while the credit position keeps its '1'.
  raiz_.Grava("config/extraredecard.ini", "[Geral]\r\nBloqueiaColetaCvv=1\r\n");
  Carrega(Parametros::Completo());
  const RegIssuer *visa = BuscaIssuer(ctx_, "01");
  ASSERT_NE(visa, nullptr);
  EXPECT_EQ(PosicaoIssuer(visa, ISSUER_CVV_DIGITADO), '0');
  EXPECT_EQ(PosicaoIssuer(visa, ISSUER_CAP_CVC2), '0');
  EXPECT_EQ(PosicaoIssuer(visa, ISSUER_CREDITO), '1');
}

// The five flags given to Cripto are positions 2, 3, 5, 6 and 7, in that order. Positions 2 and 3
// need a length of 32, positions 6 and 7 a length of 16, and position 5 takes just the index. An
// entry feeds one key at most, the first rule that fits, and a later entry replaces an earlier one
// of the same rule.
TEST_F(TabelasTest, ChavesDeTrabalhoSeguemAsCincoRegras) {
  using redecard_teste::Cripto;
  const std::string k32a(32, 'A'), k32b(32, 'C'), k16(16, 'D');
  struct Caso {
    const char *nome;
    std::vector<std::string> entradas;
    std::string bTdes, bDes, aIndice, aTdes, aDes;
  } casos[] = {
      {"pos2 e 32: B 3DES", {Cripto("01", "10000", "32", k32a)}, k32a, "", "", "", ""},
      {"pos2 com 16: nada", {Cripto("01", "10000", "16", k16)}, "", "", "", "", ""},
      {"pos6 e 16: B DES", {Cripto("02", "00010", "16", k16)}, "", k16, "", "", ""},
      {"pos5: A so indice", {Cripto("03", "00100", "32", k32a)}, "", "", "03", "", ""},
      {"pos3 e 32: A 3DES", {Cripto("04", "01000", "32", k32a)}, "", "", "", k32a, ""},
      {"pos7 e 16: A DES", {Cripto("05", "00001", "16", k16)}, "", "", "", "", k16},
      {"a ultima vence", {Cripto("04", "01000", "32", k32a), Cripto("06", "01000", "32", k32b)}, "", "", "", k32b, ""},
      {"a primeira regra que cabe", {Cripto("07", "11111", "32", k32a)}, k32a, "", "", "", ""},
  };
  for (const Caso &c : casos) {
    Parametros p = Parametros::Completo();
    p.SemTabela("NumeroTabCripto", "Tabela_");
    p.Tabela("NumeroTabCripto", "Tabela_%02d", c.entradas);
    raiz_.Grava(kDir + "redecard0601.ini", "");
    Carrega(p);
    ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_)) << c.nome;
    // All five places are compared in each case, empty ones included, so a key left by the
    // previous round's load would be noticed.
    EXPECT_EQ(std::string(empresa_->chavesB.tdes.chave), c.bTdes) << c.nome;
    EXPECT_EQ(std::string(empresa_->chavesB.des.chave), c.bDes) << c.nome;
    EXPECT_EQ(std::string(empresa_->chavesA.soIndice.indice), c.aIndice) << c.nome;
    EXPECT_EQ(std::string(empresa_->chavesA.tdes.chave), c.aTdes) << c.nome;
    EXPECT_EQ(std::string(empresa_->chavesA.des.chave), c.aDes) << c.nome;
  }
  // The kind: 1 when position 52 is '1', else 2.
  Parametros p = Parametros::Completo();
  p.SemTabela("NumeroTabCripto", "Tabela_");
  // The last argument of the first entry gives kind 1; the second leaves it out and gets kind 2.
  p.Tabela("NumeroTabCripto", "Tabela_%02d", {Cripto("01", "10000", "32", k32a, '1'), Cripto("02", "00010", "16", k16)});
  raiz_.Grava(kDir + "redecard0601.ini", "");
  Carrega(p);
  EXPECT_EQ(empresa_->chavesB.tdes.tipo, 1);
  EXPECT_EQ(empresa_->chavesB.des.tipo, 2);
}

// An entry counts only when a semicolon closes it, so "6055" alone gives nothing. Bounds are
// widened to 16 digits, the lower with 0 and the upper with 9: 601234-601299 becomes
// 6012340000000000 to 6012999999999999.
TEST_F(TabelasTest, BinsPrivadosSoComPontoEVirgula) {
  struct Caso {
    const char *bins;
    std::vector<std::string> entradas;
  } casos[] = {
      {"601234-601299;6055;", {"6012340000000000" "6012999999999999" "09", "6055000000000000" "6055999999999999" "09"}},
      {"601234-601299;6055", {"6012340000000000" "6012999999999999" "09"}},
      {"6055", {}},
  };
  for (const Caso &c : casos) {
    raiz_.Grava("config/privateredecard.ini", std::string("[Geral]\r\nNumeroBins=5\r\nBins=") + c.bins + "\r\n");
    TabelaRedecard t;
    // NumeroBins is 5 in all cases while at most two entries exist, so it does not fix the
    // resulting count. The result is 1 when there is at least one entry and 0 otherwise.
    EXPECT_EQ(LeBinsPrivados(kEmpresa, &t), c.entradas.empty() ? 0 : 1) << c.bins;
    ASSERT_EQ(t.quantidade, c.entradas.size()) << c.bins;
    for (size_t i = 0; i < c.entradas.size(); ++i) EXPECT_EQ(std::string(RegistroTabela(&t, i)), c.entradas[i]) << c.bins;
    // LiberaTabelas works on a whole set, so the single table is placed in an otherwise zeroed one
    // to be released.
    TabelasRedecard todas{};
    todas.binsPrivados = t;
    LiberaTabelas(&todas);
  }
  // The company's own file wins when it gives a count.
  raiz_.Grava("config/empresas/00000001/privateredecard.ini", "[Geral]\r\nNumeroBins=1\r\nBins=7777;\r\n");
  TabelaRedecard t;
  ASSERT_EQ(LeBinsPrivados(kEmpresa, &t), 1);
  EXPECT_EQ(std::string(RegistroTabela(&t, 0), 4), "7777");
  TabelasRedecard todas{};
  todas.binsPrivados = t;
  LiberaTabelas(&todas);
}

TEST_F(TabelasTest, SorteioDePromptsDaCandidatosDistintos) {
  Carrega(Parametros::Completo());
  // Issuer 01 asks 2 prompts of code 0 (I[56-57] = "02"); code 0 has five candidates.
  const RegIssuer *visa = BuscaIssuer(ctx_, "01");
  int candidatos[256];
  ASSERT_EQ(BuscaPromptsCodigo(ctx_, "00", candidatos), 5);
  // The draw is random, so one round proves little: two independent picks among five would differ
  // 4 times in 5. Twenty rounds bring the chance of missing a repeat down to about 1%.
  for (int rodada = 0; rodada < 20; ++rodada) {
    int indices[256];
    ASSERT_EQ(SorteiaPrompts(ctx_, visa, indices, 0), 2);
    EXPECT_NE(indices[0], indices[1]);
    // The results are indexes into the prompt table, not prompt codes, so each is followed back to
    // its record.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::string(RegistroTabela(&empresa_->tabelas.prompts, indices[i]), 2), "00");
  }
  // Issuer 02 asks none.
  int indices[256];
  EXPECT_EQ(SorteiaPrompts(ctx_, BuscaIssuer(ctx_, "02"), indices, 0), 0);
}

// Without multi-brand, products 35 and 36 are off and others stay on. The flag then follows the
// company's file: no file keeps it 0, and a file with just an empty section is enough for 1.
TEST_F(TabelasTest, ProdutoHabilitadoSemMultiBandeira) {
  const std::pair<const char *, int> casos[] = {{"36", 0}, {"35", 0}, {"01", 1}, {"24", 1}};
  empresa_->multiBandeira = 0;
  for (const auto &c : casos) EXPECT_EQ(ProdutoHabilitado(ctx_, c.first), c.second) << c.first;
  VerificaMultiBandeira(empresa_);
  EXPECT_EQ(empresa_->multiBandeira, 0);
  raiz_.Grava("config/empresas/00000001/multibandeira.ini", "[Bandeiras]\r\n");
  VerificaMultiBandeira(empresa_);
  EXPECT_EQ(empresa_->multiBandeira, 1);
}

// With no earlier generation there is nothing to shift: the parameter file becomes .000 and no
// .001 appears.
TEST_F(TabelasTest, GeracoesComSoOIni) {
  raiz_.Grava(kDir + "redecard0601.ini", "x");
  GuardaCopiasRedecard(&LAYOUT_L0601, kEmpresa);
  EXPECT_FALSE(raiz_.Existe(kDir + "redecard0601.ini"));
  EXPECT_EQ(raiz_.Le(kDir + "redecard0601.000"), "x");
  EXPECT_FALSE(raiz_.Existe(kDir + "redecard0601.001"));
}

// A company code becomes a directory name, so one with path characters, blanks only, a line break
// or nothing at all is refused before any path is built. Reads then give the caller's default,
// here 7, and writes report an error.
TEST_F(TabelasTest, CodigoRecusadoNaoTocaArquivo) {
  const char *recusados[] = {"../../x", "0000/001", "", "        ", "0000001\n"};
  for (const char *e : recusados) {
    EXPECT_EQ(LeIntIniRedecard(&LAYOUT_L0601, e, "Geral", "NumeroRanges", 7, 0), 7) << e;
    EXPECT_NE(GravaStringArquivoRedecard(&LAYOUT_L0601, e, "Geral", "X", "1", "tmp"), 0) << e;
    char caminho[256];
    EXPECT_EQ(CaminhoArquivoRedecard(caminho, sizeof caminho, &LAYOUT_L0601, e, "ini", 0), QD_EINVAL) << e;
  }
  // Refused writes must not even have created a directory entry with a file in it.
  EXPECT_TRUE(redecard_teste::ArquivosSob(raiz_ / "config").empty());
  // A good code writes into its own directory, created on the way.
  EXPECT_EQ(GravaStringArquivoRedecard(&LAYOUT_L0601, kEmpresa, "Geral", "X", "1", "tmp"), 0);
  EXPECT_TRUE(raiz_.Existe(kDir + "redecard0601.tmp"));
  EXPECT_EQ(RenomeiaArquivoRedecard(&LAYOUT_L0601, kEmpresa, "tmp", "new"), 0);
  // Reads look at the ini file alone: the value sits in the .new file and is still unseen, so the
  // default 0 comes back until the rename puts it in place.
  EXPECT_EQ(LeIntIniRedecard(&LAYOUT_L0601, kEmpresa, "Geral", "X", 0, 0), 0);
  EXPECT_EQ(RenomeiaArquivoRedecard(&LAYOUT_L0601, kEmpresa, "new", "ini"), 0);
  EXPECT_EQ(LeIntIniRedecard(&LAYOUT_L0601, kEmpresa, "Geral", "X", 0, 0), 1);
  // Nothing to move: the parameter file stays.
  EXPECT_NE(RenomeiaArquivoRedecard(&LAYOUT_L0601, kEmpresa, "new", "ini"), 0);
  EXPECT_TRUE(raiz_.Existe(kDir + "redecard0601.ini"));
  EXPECT_EQ(GravaIntArquivoRedecard(&LAYOUT_L0601, kEmpresa, "Geral", "Y", 42, "tmp"), 0);
  EXPECT_EQ(raiz_.Le(kDir + "redecard0601.tmp").find("Y=42") != std::string::npos, true);
  ApagaArquivoRedecard(&LAYOUT_L0601, kEmpresa, "tmp");
  EXPECT_FALSE(raiz_.Existe(kDir + "redecard0601.tmp"));
  // The older file is read only when asked for.
  raiz_.Grava(kDir + "redecard0600.ini", "[Geral]\r\nX=5\r\n");
  // The last argument chooses the file: 1 reads the older one and gives 5, while 0 reads the
  // current one, which still holds 1.
  EXPECT_EQ(LeIntIniRedecard(&LAYOUT_L0601, kEmpresa, "Geral", "X", 0, 1), 5);
  char texto[8];
  LeStringIniRedecard(&LAYOUT_L0601, kEmpresa, "Geral", "X", texto, sizeof texto, "", 0);
  EXPECT_STREQ(texto, "1");
}

// The result has full length whatever the input, with '0' in place of what is missing. A part
// whose length is not three digits, or runs past the value, becomes "000", and so do the parts
// after it: "050XY" announces 50 characters but brings two.
TEST(ExpandeAid, PartesCurtasOuTruncadas) {
  char saida[TAM_REG_AID];
  const std::string base(174, 'A');
  struct Caso {
    std::string valor;
    std::string em174, em1176, em2178;
  } casos[] = {
      {base + "001X" + "000" + std::string(29, 'T'), "001X", "000", std::string(29, 'T')},
      {base + "001X" + "000", "001X", "000", std::string(29, '0')},
      {base + "9" , "000", "000", std::string(29, '0')},            // a length that is not 3 digits
      {base + "050XY", "000", "000", std::string(29, '0')},         // a length past the value
  };
  for (const Caso &c : casos) {
    ExpandeRegistroAid(c.valor.c_str(), saida);
    EXPECT_EQ(strlen(saida), TAM_REG_AID - 1);
    EXPECT_EQ(std::string(saida, 174), base);
    EXPECT_EQ(std::string(saida + 174, c.em174.size()), c.em174) << c.valor.substr(174);
    EXPECT_EQ(std::string(saida + 1176, c.em1176.size()), c.em1176) << c.valor.substr(174);
    EXPECT_EQ(std::string(saida + 2178), c.em2178) << c.valor.substr(174);
  }
}

}  // namespace

// ---- What the two layouts load differently --------------------------------------------------------

namespace {

// Compares addresses, which is enough because the tests pass the two layout objects themselves and
// no copies.
bool EhL0503(const LayoutRedecard *layout) { return layout == &LAYOUT_L0503; }

// Runs each test once per layout. Paths come from the layout's own file stem, so a test must use
// Arquivo and not a fixed name.
class TabelasLayoutTest : public ::testing::TestWithParam<const LayoutRedecard *> {
 protected:
  void SetUp() override {
    layout_ = GetParam();
    ctx_ = ContextoComEmpresa(layout_);
    ASSERT_NE(ctx_, nullptr);
    empresa_ = ctx_->empresaAtual;
  }
  void TearDown() override { DestroiContextoRedecard(&ctx_); }

  std::string Arquivo(const char *extensao, int anterior = 0) const {
    return kDir + (anterior ? layout_->radicalAnterior : layout_->radicalArquivo) + "." + extensao;
  }
  // One table of the complete set replaced by the entries given, then loaded.
  void CarregaCom(const char *contagem, const char *prefixo, const char *formato,
                  const std::vector<std::string> &entradas) {
    // The table is replaced before Grava signs the set, so the load accepts it although it differs
    // from the complete one.
    Parametros p = Parametros::Completo();
    p.SemTabela(contagem, prefixo);
    p.Tabela(contagem, formato, entradas);
    p.Grava(raiz_, Arquivo("ini"));
    CarregaTabelaControle(ctx_, empresa_);
    ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  }

  redecard_teste::Raiz raiz_;
  const LayoutRedecard *layout_ = nullptr;
  ContextoRedecard *ctx_ = nullptr;
  EmpresaRedecard *empresa_ = nullptr;
};

TEST_P(TabelasLayoutTest, SoOArquivoAnteriorECopiadoOuLidoOndeEsta) {
  Parametros::Completo().Grava(raiz_, Arquivo("ini", 1));
  const std::string antigo = raiz_.Le(Arquivo("ini", 1));
  CarregaTabelaControle(ctx_, empresa_);
  ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  EXPECT_STREQ(empresa_->versaoTabela, "0000000042");
  EXPECT_EQ(raiz_.Le(Arquivo("ini", 1)), antigo);
  // L0601 copies the older file to the current name; L0503 reads it in place and says so.
  EXPECT_EQ(raiz_.Existe(Arquivo("ini")), !EhL0503(layout_));
  EXPECT_EQ(empresa_->tabelas.arquivoAnterior, EhL0503(layout_) ? 1 : 0);
  // With the current file the older one is not read, and the flag goes back to 0.
  Parametros atual = Parametros::Completo();
  atual.versao = "0000000043";
  atual.Grava(raiz_, Arquivo("ini"));
  CarregaTabelaControle(ctx_, empresa_);
  ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  EXPECT_STREQ(empresa_->versaoTabela, "0000000043");
  EXPECT_EQ(empresa_->tabelas.arquivoAnterior, 0);
}

TEST_P(TabelasLayoutTest, HashErradoGuardaAsGeracoesDoArquivoDoLayout) {
  for (int g = 0; g < 10; ++g) raiz_.Grava(Arquivo(("00" + std::to_string(g)).c_str()), "g" + std::to_string(g));
  Parametros::Completo().Grava(raiz_, Arquivo("ini"));
  // The version is changed after signing, so the tables themselves are intact and the hash must
  // cover this field too.
  QD_InifileWriteString("Geral", "VersaoTabela", "0000000099", (raiz_ / Arquivo("ini")).c_str());
  QD_InifileClear();
  const std::string alterado = raiz_.Le(Arquivo("ini"));
  CarregaTabelaControle(ctx_, empresa_);
  EXPECT_FALSE(TabelasEmpresaCarregadas(empresa_));
  EXPECT_FALSE(raiz_.Existe(Arquivo("ini")));
  EXPECT_EQ(raiz_.Le(Arquivo("000")), alterado);
  for (int g = 1; g < 10; ++g) EXPECT_EQ(raiz_.Le(Arquivo(("00" + std::to_string(g)).c_str())), "g" + std::to_string(g - 1));
  // The other layout's files are not touched.
  const LayoutRedecard *outro = EhL0503(layout_) ? &LAYOUT_L0601 : &LAYOUT_L0503;
  // Ten generations plus the refused file would be eleven; the oldest is dropped, and ten remain
  // with no ini among them.
  EXPECT_EQ(redecard_teste::ArquivosSob(raiz_ / kDir).size(), 10u);
  EXPECT_FALSE(raiz_.Existe(kDir + outro->radicalArquivo + ".000"));
}

TEST_P(TabelasLayoutTest, LargurasDeAcquirerEIcc) {
  const std::string acquirer = Preenche("ACQ01", 148, 'x');
  // 120 characters, chosen to fall between the two widths: 17 zeros bring it to 137 in L0601, and
  // L0503 cuts it to 107.
  const std::string icc = "01" + std::string(118, 'C');
  Parametros p = Parametros::Completo();
  p.SemTabela("NumeroAcquirer", "Acquirer_");
  p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
  p.SemTabela("NumeroIcc", "Icc_");
  p.Tabela("NumeroIcc", "Icc_%03d", {icc});
  p.Grava(raiz_, Arquivo("ini"));
  CarregaTabelaControle(ctx_, empresa_);
  ASSERT_TRUE(TabelasEmpresaCarregadas(empresa_));
  // L0601: acquirer of 148, ICC '0'-filled to 137; L0503: acquirer of 142, ICC cut to 107.
  struct Esperado {
    size_t acquirer;
    std::string icc;
  } esperado = EhL0503(layout_) ? Esperado{142, icc.substr(0, 107)} : Esperado{148, icc + std::string(17, '0')};
  const TabelasRedecard &t = empresa_->tabelas;
  EXPECT_EQ(std::string(RegistroTabela(&t.acquirers, 0)), acquirer.substr(0, esperado.acquirer));
  EXPECT_EQ(std::string(RegistroTabela(&t.iccs, 0)), esperado.icc);
}

// In the file the second part follows the first directly, at 174 + 6 = 180. Both layouts move it
// to 1176, so code that reads it can use one position.
TEST_P(TabelasLayoutTest, SegundaParteDoAidNaPosicao1176) {
  const std::string base(174, 'A');
  CarregaCom("NumeroAid", "Aid_", "Aid_%03d", {base + "003XYZ" + "012" + "ABCDEFGHIJKL"});
  const TabelaRedecard &aids = empresa_->tabelas.aids;
  // L0503 ends after the second slot, 2178 characters and a terminator; L0601 adds the tail of 29,
  // giving 2208.
  EXPECT_EQ(aids.largura, EhL0503(layout_) ? 2179u : 2208u);
  const char *aid = RegistroTabela(&aids, 0);
  EXPECT_EQ(std::string(aid, 180), base + "003XYZ");
  EXPECT_EQ(std::string(aid + 1176, 15), "012ABCDEFGHIJKL");
  // L0601 fills the first part's slot with '0'; L0503 clears the second part's old place.
  EXPECT_EQ(std::string(aid + 180, 15), EhL0503(layout_) ? std::string(15, '\0') : std::string(15, '0'));
  EXPECT_EQ(aid[aids.largura - 1], '\0');
  // Both forms give the reply builders the same tag lists.
  int posicao = -1;
  EXPECT_EQ(ProcuraAidPorValor(empresa_, base.c_str(), 4, &posicao), 1);
  EXPECT_EQ(posicao, 0);
}

// In L0601 the company's flags gather the positions of its issuers: neither issuer here has all of
// them, yet the result is "111". L0503 leaves them as the characters "000", but the flag of a
// single issuer can be read in both.
TEST_P(TabelasLayoutTest, IssuerComFlagsDaEmpresaSoNoL0601) {
  CarregaCom("NumeroIssuers", "Issuer_", "Issuer_%02d",
             {Issuer("01", "VISA", {{22, '1'}, {43, '1'}}), Issuer("02", "MASTER", {{23, '1'}, {24, '1'}})});
  EXPECT_EQ(std::string(empresa_->tabelas.flagsIssuer, 3), EhL0503(layout_) ? "000" : "111");
  EXPECT_EQ(FlagIssuer(BuscaIssuer(ctx_, "01"), ISSUER_CREDITO), 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TabelasLayoutTest, ::testing::Values(&LAYOUT_L0601, &LAYOUT_L0503),
                         [](const ::testing::TestParamInfo<const LayoutRedecard *> &i) {
                           // The label becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(i.param->etiqueta);
                         });

// The slot's strlen shows where the first NUL falls. Moving a 12-character second part clears its
// old place, so the text ends at 174 + 4 = 178. An empty or unreadable part stays as read, for
// example 174 + 4 + 5 = 183, with "000" at 1176. A first part of 999 already ends at 1176, giving
// 1176 + 5 = 1181.
TEST(PosicionaAid, SegundaParteMovidaOuEntradaComoLida) {
  const std::string base(174, 'A');
  const std::string mil(999, 'M');
  struct Caso {
    const char *nome;
    std::string valor;
    std::string em1176;   // what 1176 holds
    size_t comprimento;   // strlen of the slot
  } casos[] = {
      {"segunda parte de 12", base + "001X" + "012" + "ABCDEFGHIJKL", "012ABCDEFGHIJKL", 178},
      {"segunda parte vazia", base + "001X" + "000", "000", 181},
      // The second part's old place is its new one: it is not lost when the old place is cleared.
      {"primeira parte de 999", base + "999" + mil + "002QR", "002QR", 1181},
      {"comprimento nao numerico", base + "0a1X" + "002QR", "000", 183},
      {"segunda parte alem do valor", base + "001X" + "050QR", "000", 183},
      {"valor curto", base + "9", "000", 175},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    // Fills the slot with a letter that no case contains, so that a byte left unwritten is found
    // by the last check.
    std::string saida(TAM_REG_AID_L0503, 'z');
    PosicionaRegistroAid(c.valor.c_str(), saida.data());
    EXPECT_EQ(strlen(saida.c_str()), c.comprimento);
    EXPECT_EQ(saida.substr(0, 174), base);
    EXPECT_EQ(saida.substr(1176, c.em1176.size()), c.em1176);
    EXPECT_EQ(saida[TAM_REG_AID_L0503 - 1], '\0');
    EXPECT_EQ(saida.find('z'), std::string::npos);
  }
}

}  // namespace
