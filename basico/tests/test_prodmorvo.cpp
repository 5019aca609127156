// Tests of the framework's ini wrappers and of the product and service lookups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "basico_test_util.h"
#include "prodmorvo.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace basico_test;

namespace {

// Follows one ini file from its creation through reads with defaults to the removal of a key. The
// write and remove calls answer nonzero on success, and the string reads return the length of the
// text they put in the buffer.
TEST(IniWrappers, ReadWriteAndRemove) {
  ScratchRoot root;
  const std::string ini = root / "teste.ini";
  EXPECT_EQ(ExisteArquivo(ini.c_str()), 0);
  EXPECT_EQ(GravaStringIni(nullptr, "k", "v", ini.c_str()), 0);
  EXPECT_EQ(ExisteArquivo(ini.c_str()), 0);  // a null section writes nothing
  EXPECT_NE(GravaStringIni("Sec", "nome", "valor", ini.c_str()), 0);
  EXPECT_EQ(ExisteArquivo(ini.c_str()), 1);
  GravaInteiroIni("Sec", "numero", -42, ini.c_str());
  // This pair takes a name and a value but no section.
  EXPECT_NE(GravaParametroIni("solto", "p", ini.c_str()), 0);

  char buffer[32];
  EXPECT_EQ(LeStringIni("Sec", "nome", "d", buffer, sizeof buffer, ini.c_str()), 5u);
  EXPECT_STREQ(buffer, "valor");
  // When the key is missing the default is copied and its length returned, so 1 for "d".
  EXPECT_EQ(LeStringIniAprox("Sec", "", "falta", "d", buffer, sizeof buffer, ini.c_str()), 1u);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(LeInteiroIni("Sec", "numero", 0, ini.c_str()), -42);
  // The key exists but holds "valor", which is not a number, so the default 9 is the answer.
  EXPECT_EQ(LeInteiroIniAprox("Sec", "", "nome", 9, ini.c_str()), 9);
  EXPECT_EQ(LeParametroIni("solto", "", buffer, sizeof buffer, ini.c_str()), 1u);
  EXPECT_STREQ(buffer, "p");
  EXPECT_NE(RemoveChaveIni("Sec", "nome", ini.c_str()), 0);
  // The default has five characters, like the removed value, so the length proves nothing here;
  // the text compared next does.
  EXPECT_EQ(LeStringIni("Sec", "nome", "sumiu", buffer, sizeof buffer, ini.c_str()), 5u);
  EXPECT_STREQ(buffer, "sumiu");
  std::string text = ReadBytes(ini);
  EXPECT_NE(text.find("numero=-42"), std::string::npos) << text;
}

// ---- Products and services -------------------------------------------------------------------

std::string Servico(const char *produto, int *resultado) {
  // Five digits and a terminator. The x's would show up in the result if a lookup failed without
  // filling the output.
  char saida[6] = "xxxxx";
  *resultado = ObtemCodigoServicoProduto(saida, produto);
  return std::string(saida, 5);
}

// Runs SQL on a database file; the rows of a query as "a|b" texts.
std::vector<std::string> Sql(const std::string &arquivo, const std::string &sql) {
  // Runs every statement in the text, one after another, and gathers the rows of all of them in
  // one list. Failures are reported through gtest without stopping the calling test.
  std::vector<std::string> linhas;
  sqlite3 *db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  const char *resto = sql.c_str();
  while (resto != nullptr && *resto != '\0') {
    // SQLite compiles one statement per call and moves resto to the text behind it, which is what
    // drives the loop.
    if (sqlite3_prepare_v2(db, resto, -1, &s, &resto) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
      break;
    }
    // Blank text or a comment after the last statement compiles to a null statement with
    // SQLITE_OK.
    if (s == nullptr) break;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string linha;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char *t = sqlite3_column_text(s, c);
        // SQLite returns a null pointer for an SQL NULL, and a std::string must not be built from
        // that. The text is copied because the pointer is valid just until the next step or the
        // finalize.
        linha += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
      }
      linhas.push_back(linha);
    }
    // Statements have to be finalized before sqlite3_close, which refuses to close a connection
    // that still has one.
    sqlite3_finalize(s);
    s = nullptr;
  }
  sqlite3_close(db);
  return linhas;
}

// The fixture's products: network 265 knows issuers "001" (brand 1, credit), "002" (brand 2,
// made by the user, type 3 subtype 2); network 5 knows "X05" (brand 15, type 5) and "X06"
// (brand 15, type 6).
const char *const kDados = R"SQL(
INSERT INTO Bandeira (Id_Bandeira, Nome, Criado_pelo_usuario) VALUES (1, 'B1', 0), (2, 'B2', 1), (15, 'B15', 0);
INSERT INTO Tipo_Subtipo_Prod VALUES (10, 1, 0), (20, 3, 2), (50, 5, 0), (60, 6, 0);
INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome, criado_pelo_usuario)
  VALUES (1, 100, 10, 'Credito', 0), (2, 200, 20, 'Voucher', 1), (15, 5, 50, 'T5', 0), (15, 6, 60, 'T6', 0);
INSERT INTO IF_ISSUER_COD_PROD VALUES (265, '001', 1, 100), (265, '002', 2, 200), (5, 'X05', 15, 5), (5, 'X06', 15, 6);
INSERT INTO CODPROD_SERVICO1 VALUES (1, 100, 4321);
INSERT INTO BANDEIRA_TRABALHA_GRUPO VALUES (1, 265, 1), (2, 265, 0);
INSERT INTO GRUPO_IF_HAB VALUES (265, 1);
INSERT INTO EMPRESA_IF_BIN VALUES (1, 100, '111111111', '111111119', 265, '00000001'),
  (1, 100, '222222222', '222222229', 265, '00000002');
)SQL";

// Every test starts in a scratch root with empty config directories, no rules and no database.
// Tests that need the database call CriaBase, and do so before InicializaProdutoMorvo.
class Produtos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    MakeDir(root_ / "config");
    MakeDir(root_ / "config/empresas");
    // The ini cache and the product options belong to the process, not to the fixture, so both are
    // reset to keep one test's rules and options out of the next.
    QD_InifileCacheClear();
    DefineOpcoesProduto(0);
  }
  void TearDown() override { QD_InifileCacheClear(); }
  // Builds the database from the schema in the source tree and then adds the rows of kDados, so
  // the lookups run against the product's own tables.
  void CriaBase() {
    MakeDir(root_ / "config/prods");
    std::string schema = ReadBytes(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql");
    // ReadBytes gives this text for a file it cannot find; stopping here avoids running it as SQL.
    ASSERT_NE(schema, "<missing>");
    Sql(Base(), schema);
    Sql(Base(), kDados);
  }
  std::string Base() const { return root_ / "config/prods/prods.db"; }
  // Replaces a whole rules file and clears the ini cache, so that the next lookup reads the new
  // text. The directory must already exist.
  void Regras(const std::string &arquivo, const std::string &texto) {
    ASSERT_TRUE(WriteBytes(root_ / arquivo, texto));
    QD_InifileCacheClear();
  }
  ScratchRoot root_;
};

// Codes are matched whole and per network: "0011" does not match "001", and network 7 knows no
// product. A miss fills in "00000" and answers 0.
TEST_F(Produtos, BuiltInServiceCodesWithoutDatabase) {
  struct {
    int rede;
    const char *produto;
    int resultado;
    const char *codigo;
  } casos[] = {
      {265, "001", 1, "00001"}, {265, "021", 1, "10021"}, {265, "012", 1, "10031"},
      {265, "004", 1, "20001"}, {265, "999", 0, "00000"}, {265, "", 0, "00000"},
      {265, "0011", 0, "00000"}, {5, "009", 1, "00007"}, {5, "123", 0, "00000"},
      {5, "A24", 1, "10072"},   {296, "00020002", 1, "00001"}, {7, "001", 0, "00000"},
  };
  for (const auto &c : casos) {
    // Starting another network replaces the table in use, so the rows may switch between networks
    // in any order.
    InicializaProdutoMorvo(c.rede);
    int r = -1;
    EXPECT_EQ(Servico(c.produto, &r), c.codigo) << c.rede << " " << c.produto;
    EXPECT_EQ(r, c.resultado) << c.rede << " " << c.produto;
  }
  // Without database the database-backed answers are neutral.
  InicializaProdutoMorvo(265);
  // On failure all 16 bytes must be zeroed; the x shows that the call really wrote to the buffer.
  char codigo[16] = "x";
  EXPECT_EQ(ObtemCodigoProduto(codigo, "001"), PRODMORVO_INDISPONIVEL);
  EXPECT_EQ(std::string(codigo, 16), std::string(16, '\0'));
  EXPECT_EQ(VerificaBandeiraGrupo("001"), 1);
  EXPECT_EQ(ComecaAtualizacaoBins("00000001"), 0);
}

// Network 0 is refused with a trace, and the tables of the earlier call for 265 must go on
// answering.
TEST_F(Produtos, InvalidNetworkKeepsTheTables) {
  InicializaProdutoMorvo(265);
  TraceRecorder traces;
  InicializaProdutoMorvo(0);
  bool visto = false;
  // Looks through all the texts, as other traces may be recorded as well.
  for (const std::string &t : traces.texts) visto = visto || t == "Codigo IF invalido";
  EXPECT_TRUE(visto);
  int r = 0;
  EXPECT_EQ(Servico("001", &r), "00001");
}

TEST_F(Produtos, NetworkRulesOfTheMerchantOrCommonFile) {
  InicializaProdutoMorvo(265);
  // No rules at all: only private-label products are served.
  EXPECT_EQ(VerificaRedeProduto("00000001", "001"), 0);
  EXPECT_EQ(ObtemRedeProduto("00000001", "001"), -1);

  // A rule holds brand, a second field, type and network. The last two lines are malformed and
  // must be dropped: if the letter were taken as type 0, which accepts any type, debit product 003
  // would be served.
  Regras("config/multibandeira.ini",
         "[Bandeiras]\nr1=4;x;1;265\nr2=2;x;0;296\nruim=1;x;1\nletras=1;x;a;265\n");
  MakeDir(root_ / "config/empresas/00000001");
  Regras("config/empresas/00000001/multibandeira.ini", "[Bandeiras]\nr=1;;1;296\n");
  // The two answers differ on purpose: rede is the network of the matching rule, while serve also
  // needs it to be the network in force, 265. Product 002 matches the rule for 296, so its network
  // is known but it is not served.
  struct {
    const char *empresa;
    const char *produto;
    int serve;
    int rede;
  } casos[] = {
      {"00000002", "001", 1, 265},   // brand 4 in the rules is brand 1
      {"00000002", "003", 0, -1},    // brand 1 but debit
      {"00000002", "002", 0, 296},   // type 0 accepts any type
      {"00000002", "004", 0, 296},
      {"00000001", "001", 0, 296},   // the merchant's file wins
      {"00000001", "019", 0, -1},
      {"../../etc", "001", 0, -1},   // a code that cannot name a directory has no rules
      {"00000002", "999", 0, -1},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(VerificaRedeProduto(c.empresa, c.produto), c.serve) << c.empresa << " " << c.produto;
    EXPECT_EQ(ObtemRedeProduto(c.empresa, c.produto), c.rede) << c.empresa << " " << c.produto;
  }
  // With network 0 allowed, a product that no rule names is served.
  DefineOpcoesProduto(PRODMORVO_OPCAO_REDE_ZERO);
  EXPECT_EQ(VerificaRedeProduto("00000001", "019"), 1);
  // The option does not override a rule: 002 is still tied to 296, and the unknown product 999 is
  // still refused.
  EXPECT_EQ(VerificaRedeProduto("00000002", "002"), 0);
  EXPECT_EQ(VerificaRedeProduto("00000002", "999"), 0);
}

// No rules file exists here, yet 009 is served on network 5 while 010, which is not private label,
// is not.
TEST_F(Produtos, PrivateLabelIsServedEverywhere) {
  InicializaProdutoMorvo(5);
  EXPECT_EQ(VerificaRedeProduto("00000001", "009"), 1);
  EXPECT_EQ(VerificaRedeProduto("00000001", "010"), 0);
}

// Checks both sides of the size limit with the same valid rule at the top of the file, so the size
// alone decides the answer.
TEST_F(Produtos, RulesFileOfTenMebibytesGivesNoRule) {
  InicializaProdutoMorvo(265);
  std::string texto = "[Bandeiras]\nr1=1;x;1;265\n";
  Regras("config/multibandeira.ini", texto);
  EXPECT_EQ(VerificaRedeProduto("00000001", "001"), 1);
  // A comment line of 1024 bytes: the semicolon, 1022 letters and the line end.
  std::string linha = ";" + std::string(1022, 'c') + "\n";
  while (texto.size() + linha.size() <= PRODMORVO_MAX_REGRAS) texto += linha;
  texto += std::string(PRODMORVO_MAX_REGRAS - texto.size() - 1, ';') + "\n";
  ASSERT_EQ(texto.size(), PRODMORVO_MAX_REGRAS);
  Regras("config/multibandeira.ini", texto);
  // At the limit the file is ignored whole, including the rule that stands in its first lines.
  EXPECT_EQ(VerificaRedeProduto("00000001", "001"), 0);
  EXPECT_EQ(ObtemRedeProduto("00000001", "001"), -1);
  // Two bytes off and one line end back on leave the file one byte under the limit, and the rule
  // counts again.
  texto.resize(texto.size() - 2);
  texto += "\n";
  Regras("config/multibandeira.ini", texto);
  EXPECT_EQ(VerificaRedeProduto("00000001", "001"), 1);
}

// With a database present, codes come from its rows for the network in force. The same product is
// read as a text code and as a record, and both must agree.
TEST_F(Produtos, DatabaseAnswersServiceCodeAndRecord) {
  CriaBase();
  InicializaProdutoMorvo(265);
  int r = 0;
  EXPECT_EQ(Servico("001", &r), "04321");  // from the database, not the built-in "00001"
  EXPECT_EQ(r, 1);
  // Issuer "002" exists, but product 200 has no row in CODPROD_SERVICO1.
  EXPECT_EQ(Servico("002", &r), "00000");
  EXPECT_EQ(r, 0);

  char codigo[16];
  EXPECT_EQ(ObtemCodigoProduto(codigo, "002"), 0);
  // The 15 digits are brand 00002, product 0200, flags 03, type 03 and subtype 02; with the
  // terminator they fill the 16-byte buffer.
  EXPECT_STREQ(codigo, "000020200030302");
  EXPECT_EQ(ObtemCodigoProduto(codigo, "001"), 0);
  EXPECT_STREQ(codigo, "000010100000100");
  RegistroProdutoMorvo reg;
  EXPECT_EQ(ObtemDescritorProduto(&reg, "002"), 0);
  EXPECT_EQ(reg.bandeira, 2u);
  EXPECT_EQ(reg.produto, 200);
  // Brand 2 and product 200 are both marked as made by the user, which gives 3; with neither
  // marked, as for "001", the flags are 0.
  EXPECT_EQ(reg.flags, 3);
  EXPECT_EQ(reg.tipo, 3);
  EXPECT_EQ(reg.subtipo, 2);
  EXPECT_EQ(ObtemRegistroProduto(&reg, "777"), PRODMORVO_INDISPONIVEL);
  // The record still held brand 2 from the call before, so these zeros show that a failed lookup
  // clears it.
  EXPECT_EQ(reg.bandeira, 0u);
  EXPECT_EQ(reg.produto, 0);

  // Brand 1 is enabled for the group in BANDEIRA_TRABALHA_GRUPO and brand 2 is not.
  EXPECT_EQ(VerificaBandeiraGrupo("001"), 1);
  EXPECT_EQ(VerificaBandeiraGrupo("002"), 0);
}

// A rule type can cover more than the equal product type: 1 also serves type 5, 2 and 3 also serve
// type 6, and 0 serves both.
TEST_F(Produtos, DatabaseTypesAgainstRuleTypes) {
  CriaBase();
  InicializaProdutoMorvo(5);
  struct {
    const char *produto;
    int tipoRegra;
    int serve;
  } casos[] = {
      {"X05", 5, 1}, {"X05", 1, 1}, {"X05", 0, 1}, {"X05", 2, 0}, {"X05", 6, 0},
      {"X06", 6, 1}, {"X06", 2, 1}, {"X06", 3, 1}, {"X06", 0, 1}, {"X06", 1, 0}, {"X06", 5, 0},
  };
  for (const auto &c : casos) {
    // The rule names brand 15 and network 5, which fit both products, so only the type is left to
    // decide.
    Regras("config/multibandeira.ini",
           "[Bandeiras]\nr=15;x;" + std::to_string(c.tipoRegra) + ";5\n");
    EXPECT_EQ(VerificaRedeProduto("00000001", c.produto), c.serve)
        << c.produto << " rule type " << c.tipoRegra;
  }
}

// Starting a replacement removes the merchant's BIN rows of this network, the calls to AdicionaBin
// add the new ones, and the final argument keeps or discards the whole change.
TEST_F(Produtos, BinReplacementOfTheMerchant) {
  CriaBase();
  InicializaProdutoMorvo(265);
  EXPECT_EQ(ComecaAtualizacaoBins("00000001XYZ"), 1);  // the first 8 characters name it
  // Limits are filled up to nine digits, the lower with zeros and the upper with nines: 4011 to
  // 4012 becomes 401100000 to 401299999.
  AdicionaBin("4011", "4012", "001", 7, "extra");
  AdicionaBin("5", "5", "002", 0, nullptr);
  TerminaAtualizacaoBins(1);
  // The merchant's old row 111111111 is gone, while the row of merchant 00000002 on the same
  // network stays.
  EXPECT_EQ(Sql(Base(), "SELECT Id_bandeira, Id_produto, Bin_inferior, Bin_superior, Cod_Empresa "
                        "FROM EMPRESA_IF_BIN WHERE IF_Morvo = 265 ORDER BY Bin_inferior"),
            (std::vector<std::string>{"1|100|222222222|222222229|00000002",
                                      "1|100|401100000|401299999|00000001",
                                      "2|200|500000000|599999999|00000001"}));
  // A replacement that is not committed changes nothing.
  EXPECT_EQ(ComecaAtualizacaoBins("00000001"), 1);
  AdicionaBin("6", "6", "001", 0, nullptr);
  TerminaAtualizacaoBins(0);
  // The two rows are those of the first replacement: discarding brings back the removed rows as
  // well as dropping the new one.
  EXPECT_EQ(Sql(Base(), "SELECT COUNT(*) FROM EMPRESA_IF_BIN WHERE Cod_Empresa = '00000001'"),
            (std::vector<std::string>{"2"}));
}

}  // namespace
