// Tests of lib_morvoprods against prods.db files built from biblmorvo/sql/prods.sql.

#include "lib_morvoprods.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qd_trace.h"

namespace fs = std::filesystem;

namespace {

// ---- Trace capture ---------------------------------------------------------------------

std::mutex g_traces_mutex;
std::vector<std::string> g_traces; // texts of the "biblmorvo" records

// The category must match in full, so records of a subcategory such as "biblmorvo/x" are left out.
// The lock is there because library calls, and so traces, can come from several threads.
QD_STATUS CapturaTrace(QD_TRACEMSG* msg, QD_TRACE_HANDLER*)
{
    if (msg && msg->category && strcmp(msg->category, "biblmorvo") == 0) {
        std::lock_guard<std::mutex> l(g_traces_mutex);
        g_traces.push_back(msg->text ? msg->text : "");
    }
    return 0;
}

// Static, because the handler stays registered after the suite's tests have finished.
struct Captura {
    QD_TRACE_HANDLER handler{CapturaTrace};
} g_captura;

void LimpaTraces()
{
    std::lock_guard<std::mutex> l(g_traces_mutex);
    g_traces.clear();
}

// Compares whole texts: a record that merely contains the wanted text does not count.
bool TemTrace(const std::string& texto)
{
    std::lock_guard<std::mutex> l(g_traces_mutex);
    for (const auto& t : g_traces)
        if (t == texto) return true;
    return false;
}

// ---- Product root and database ---------------------------------------------------------

// One product root for the whole program: MORVO_DIR is set before anything reads it.
std::string CriaRaiz()
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a string literal.
    char modelo[] = "/tmp/morvoprods_XXXXXX";
    const char* d = mkdtemp(modelo);
    // This runs while globals are being initialised, before there is a test that could report the
    // failure.
    if (!d) abort();
    setenv("MORVO_DIR", d, 1);
    return d;
}
const std::string g_raiz = CriaRaiz();

// Defined after g_raiz on purpose: globals of one source file are destroyed in reverse order, so
// the path is still valid when this destructor uses it.
struct ApagaRaiz {
    ~ApagaRaiz()
    {
        // The error_code form does not throw on file system errors; an exception leaving a
        // destructor at exit would end the program.
        std::error_code ec;
        fs::remove_all(g_raiz, ec);
    }
} g_apaga_raiz;

// A file that cannot be opened gives an empty string, which CriaBase checks for.
std::string LeArquivo(const std::string& caminho)
{
    std::ifstream in(caminho);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A failed ASSERT leaves only this function, and the calling test goes on with the failure
// recorded.
void Exec(sqlite3* db, const std::string& sql)
{
    char* erro = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro);
    // The message is copied and freed first, because the ASSERT below may return early.
    std::string texto = erro ? erro : "";
    sqlite3_free(erro);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << texto;
}

// Rows of one column of a query, as texts ("NULL" for null).
std::vector<std::string> Consulta(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> linhas;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    // If preparing failed, s is still null and the result is an empty list.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string linha;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const unsigned char* t = sqlite3_column_text(s, c);
            // Columns of one row are joined with a bar, so a row of brand 1 and product 100 reads
            // "1|100".
            if (c) linha += "|";
            // SQLite's text pointer lasts only until the next step, so it is copied into the line
            // here.
            linha += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        linhas.push_back(linha);
    }
    sqlite3_finalize(s);
    return linhas;
}

// The fixture's rows: network 265 knows issuers "001" (credit product of brand 1),
// "002" (private-label product of brand 2 whose type says 3) and "003" (brand 3 without a
// product row); network 5 knows "001" as brand 2's product.
const char* const kDados = R"SQL(
INSERT INTO Bandeira (Id_Bandeira, Nome, Criado_pelo_usuario) VALUES (1, 'B1', 0), (2, 'B2', 1), (3, 'B3', 0);
INSERT INTO Tipo_Subtipo_Prod VALUES (10, 1, 0), (20, 3, 2);
INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome, criado_pelo_usuario, temporario, privatelabel)
  VALUES (1, 100, 10, 'Credito', 0, 0, 0), (2, 200, 20, 'Voucher', 1, 1, 5);
INSERT INTO IF_ISSUER_COD_PROD VALUES (265, '001', 1, 100), (265, '002', 2, 200), (265, '003', 3, 300),
  (5, '001', 2, 200);
INSERT INTO CODPROD_SERVICO1 VALUES (1, 100, 10021);
INSERT INTO BANDEIRA_TRABALHA_GRUPO VALUES (1, 265, 1), (2, 265, 0);
INSERT INTO GRUPO_IF_HAB VALUES (265, 1);
)SQL";

// Makes <dir>/config/prods/prods.db from the schema file, then runs extra SQL on it.
void CriaBase(const std::string& dir, const std::string& extra = kDados)
{
    fs::create_directories(dir + "/config/prods");
    std::string arquivo = dir + "/config/prods/prods.db";
    // Some tests build the database several times in one directory. A log left beside a new file
    // could be mixed up with it, so the companion files go too.
    fs::remove(arquivo);
    fs::remove(arquivo + "-wal");
    fs::remove(arquivo + "-shm");
    std::string schema = LeArquivo(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql");
    // An empty text means that the schema file was not found or not readable; without this check
    // the failure would show up later as missing tables.
    ASSERT_FALSE(schema.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    Exec(db, schema);
    // Runs after the schema, so the extra SQL may fill, change or drop its tables.
    Exec(db, extra);
    sqlite3_close(db);
}

// The statements exactly as the database must receive them.
const char* const kSqlEsperado[BM_PRODS_NUM_STMTS] = {
    "SELECT Id_bandeira, Id_produto FROM IF_ISSUER_COD_PROD WHERE IF_Morvo = ? AND Issuer_rede = ?",
    "INSERT INTO EMPRESA_IF_BIN (Id_bandeira, Id_produto, Bin_inferior, Bin_superior, IF_Morvo, Cod_Empresa) VALUES(?, ?, ?, ?, ?, ?)",
    "INSERT INTO IF_BIN (Id_bandeira, Id_produto, Bin_inferior, Bin_superior, IF_Morvo) VALUES(?, ?, ?, ?, ?)",
    "INSERT INTO BIN (Id_Bandeira, Id_Produto, Bin_inferior, Bin_superior) VALUES(?, ?, ?, ?)",
    "SELECT Cod_Produto_Servico1 FROM CODPROD_SERVICO1 WHERE Id_bandeira = ? AND id_produto = ?",
    "SELECT Produto.* , Tipo_Subtipo_Prod.Id_Tipo AS tipo, Tipo_Subtipo_Prod.Id_Subtipo AS subtipo, Bandeira.Criado_pelo_usuario as bandeira_criada_pelo_usuario FROM Produto, Tipo_Subtipo_Prod, Bandeira WHERE Produto.Id_Bandeira = ? AND Produto.Id_Produto = ? AND Produto.Id_TipoSubTipo = Tipo_Subtipo_Prod.Id_TipoSubTipo AND Bandeira.Id_Bandeira = Produto.Id_Bandeira",
    "DELETE FROM EMPRESA_IF_BIN WHERE Cod_Empresa = ? AND IF_Morvo = ?",
    "DELETE FROM IF_BIN WHERE IF_Morvo = ?",
    "DELETE FROM BIN",
    "SELECT habilitado FROM BANDEIRA_TRABALHA_GRUPO WHERE Id_Bandeira = ? AND IF_Morvo = ?",
    "SELECT HabilitaPorBandeira FROM GRUPO_IF_HAB WHERE IF_Morvo = ?",
};

// Every statement of the handle is reset and holds no bound value: its expanded text is its
// text with every parameter NULL.
void ChecaSemVinculos(PRODSMORVO_st* h, const char* depois)
{
    for (int i = 0; i < BM_PRODS_NUM_STMTS; ++i) {
        sqlite3_stmt* s = h->stmt[i];
        if (!s) continue;
        // Busy means that the statement was stepped but neither ran to its end nor was reset; such
        // a statement can keep a read transaction open.
        EXPECT_FALSE(sqlite3_stmt_busy(s)) << "S" << i + 1 << " not reset after " << depois;
        std::string esperado;
        // Example: "DELETE FROM IF_BIN WHERE IF_Morvo = ?" must expand to "... = NULL", while a
        // forgotten value would show as "... = 265". Replacing every question mark works because
        // none of these statements has one inside a quoted text.
        for (const char* p = kSqlEsperado[i]; *p; ++p) {
            if (*p == '?')
                esperado += "NULL";
            else
                esperado += *p;
        }
        char* expandido = sqlite3_expanded_sql(s);
        ASSERT_NE(expandido, nullptr);
        EXPECT_EQ(esperado, expandido) << "S" << i + 1 << " still bound after " << depois;
        // The expanded text is allocated by SQLite for the caller and has to go back through
        // sqlite3_free.
        sqlite3_free(expandido);
    }
}

// Every test works in a directory named after it below the common root, so databases do not mix. A
// test builds its base with CriaBase first and then opens the handle with Abre.
class Prods : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QD_TraceHandlerConfigure(&g_captura.handler, "test_morvoprods", QD_TRACE_HMODE_REPLACE);
    }

    void SetUp() override
    {
        dir_ = g_raiz + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        // Drops the texts of earlier tests, so that TemTrace cannot be satisfied by an old record.
        LimpaTraces();
    }

    void TearDown() override
    {
        // Null is accepted, which covers tests that never opened h_. The handle goes before the
        // directory, so the database is closed when its files are deleted.
        BM_ProdsFinaliza(h_);
        h_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The database must already exist, as opening does not create it. Network 265 is the one for
    // which the fixture rows define three issuers.
    void Abre(int rede = 265)
    {
        ASSERT_EQ(BM_ProdsInicializaMorvo(&h_, rede, dir_.c_str()), 0);
        ASSERT_NE(h_, nullptr);
    }

    // Queries run on the handle's own connection, so they also see changes of a replacement that
    // is not yet committed.
    std::vector<std::string> Rows(const std::string& sql) { return Consulta(h_->conexao, sql); }

    std::string dir_;
    PRODSMORVO_st* h_ = nullptr;
};

// ---- Opening ---------------------------------------------------------------------------

TEST_F(Prods, InicializaPreparesTheStatementsAsWritten)
{
    CriaBase(dir_);
    Abre();
    for (int i = 0; i < BM_PRODS_NUM_STMTS; ++i) {
        ASSERT_NE(h_->stmt[i], nullptr) << "S" << i + 1;
        // sqlite3_sql returns the text as it was given to prepare, so even a changed space or
        // letter case fails here.
        EXPECT_STREQ(sqlite3_sql(h_->stmt[i]), kSqlEsperado[i]) << "S" << i + 1;
    }
    EXPECT_EQ(h_->grupo, 1);
    EXPECT_EQ(h_->rede, 265);
    // The number of digits to which range bounds are cut or filled.
    EXPECT_EQ(h_->tamanhoBin, 9);
    EXPECT_NE(h_->trava, nullptr);
}

TEST_F(Prods, ConnectionSettingsAreApplied)
{
    CriaBase(dir_);
    Abre();
    // SQLite answers with numbers: synchronous 2 is FULL, and temp_store 1 below is FILE.
    EXPECT_EQ(Rows("PRAGMA synchronous"), std::vector<std::string>{"2"});
    // Foreign keys are a setting of each connection, so they are read through the handle's own.
    // FailedCommitIsReportedAndRolledBack relies on them being enforced.
    EXPECT_EQ(Rows("PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows("PRAGMA automatic_index"), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows("PRAGMA temp_store"), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Rows("PRAGMA encoding"), std::vector<std::string>{"UTF-8"});
}

TEST_F(Prods, MissingFileIsNotCreated)
{
    std::string arquivo = dir_ + "/config/prods/prods.db";
    // Starts as a non-null value, so the null checked after the failure must have been written by
    // the call.
    PRODSMORVO_st* h = reinterpret_cast<PRODSMORVO_st*>(&h);
    EXPECT_EQ(BM_ProdsInicializaMorvo(&h, 265, dir_.c_str()), 6);
    EXPECT_EQ(h, nullptr);
    // 14 is SQLite's SQLITE_CANTOPEN.
    EXPECT_TRUE(TemTrace("prods.rc[14]"));

    // Second situation: the directory exists and only the file is missing. Here an open that
    // allowed creation would succeed and leave an empty database behind.
    fs::create_directories(dir_ + "/config/prods");
    PRODSCONEXAO_st reg{reinterpret_cast<sqlite3*>(&reg)};
    // This level hands back SQLite's own code, while BM_ProdsInicializaMorvo answers 6 for the
    // same failure.
    EXPECT_EQ(BM_ProdsAbre(dir_.c_str(), &reg, 0), SQLITE_CANTOPEN);
    EXPECT_EQ(reg.conexao, nullptr);
    EXPECT_FALSE(fs::exists(arquivo));
    EXPECT_EQ(BM_ProdsInicializaMorvo(&h, 265, dir_.c_str()), 6);
    EXPECT_FALSE(fs::exists(arquivo));
}

TEST_F(Prods, FindsTheFileWhateverTheCaseOfItsDirectories)
{
    fs::create_directories(dir_ + "/Config");
    // CriaBase writes lower-case directory names only, so the base is built elsewhere and then
    // moved under the differently written ones.
    CriaBase(dir_ + "/tmpbase");
    fs::rename(dir_ + "/tmpbase/config/prods", dir_ + "/Config/Prods");
    Abre();
    int flag = -1;
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, "001", &flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST_F(Prods, PatchLevelCheck)
{
    struct Caso {
        const char* sql;  // run on the database before opening
        // The level passes when PATCH has exactly one row whose numeric Id is at least the
        // minimum: with Id 7, a minimum of 7 opens and 8 answers 3. The schema itself brings the
        // value 1.
        int minimo;
        int esperado;
    } casos[] = {
        {"", 0, 0},
        {"", 1, 0},
        {"", 2, 3},                                              // above the PATCH row
        {"UPDATE PATCH SET Id = 7", 7, 0},
        {"UPDATE PATCH SET Id = 7", 8, 3},
        {"INSERT INTO PATCH VALUES (9)", 1, 3},                  // two rows
        {"DELETE FROM PATCH", 1, 3},                             // no row
        {"UPDATE PATCH SET Id = 'x'", 1, 3},                     // not a number
        {"DROP TABLE PATCH", 1, SQLITE_ERROR},                   // SQL error: SQLite's code
        {"DROP TABLE PATCH", 0, 0},                              // no check at level 0
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.sql) + " / minimum " + std::to_string(c.minimo));
        // The base is rebuilt for every case, and c.sql takes the place of the fixture rows, so
        // one change to PATCH cannot affect the next case.
        CriaBase(dir_, c.sql);
        PRODSCONEXAO_st reg{};
        EXPECT_EQ(BM_ProdsAbre(dir_.c_str(), &reg, c.minimo), c.esperado);
        // The connection is handed out on success only; after a refusal the caller has nothing to
        // close.
        EXPECT_EQ(reg.conexao != nullptr, c.esperado == 0);
        // sqlite3_close does nothing for null, so the refused cases can pass through here as well.
        sqlite3_close(reg.conexao);
    }
}

TEST_F(Prods, MissingRequiredTableFailsAndCleansUp)
{
    CriaBase(dir_, "DROP TABLE BIN");
    PRODSMORVO_st* h = nullptr;
    EXPECT_EQ(BM_ProdsInicializaMorvo(&h, 265, dir_.c_str()), 6);
    EXPECT_EQ(h, nullptr);
    // The trace carries SQLite's message and its code, 1 for SQLITE_ERROR.
    EXPECT_TRUE(TemTrace("[][no such table: BIN][1]"));
}

TEST_F(Prods, DatabaseWithoutGroupTablesOpensAndAnswersNotSupported)
{
    // The tables are dropped after the fixture rows are inserted, because those rows fill them
    // too.
    CriaBase(dir_, std::string(kDados) +
                       "DROP TABLE BANDEIRA_TRABALHA_GRUPO; DROP TABLE GRUPO_IF_HAB;");
    Abre();
    // These two tables are optional, unlike BIN: opening succeeds, grupo becomes 0, and the group
    // calls answer 3 instead of the general failure 6.
    EXPECT_EQ(h_->grupo, 0);
    int flag = -1;
    EXPECT_EQ(BM_ProdsBandeiraTrabalhaComGrupo(h_, "001", &flag), 3);
    EXPECT_EQ(BM_ProdsHabilitaPorBandeira(h_, &flag), 3);
    // Everything else still works.
    RegProduto reg;
    EXPECT_EQ(BM_ProdsRetornaProduto(h_, "001", &reg), 0);
    EXPECT_EQ(reg.produto, 100);
}

TEST_F(Prods, OneMissingGroupTableIsEnoughToDisableGroups)
{
    CriaBase(dir_, std::string(kDados) + "DROP TABLE GRUPO_IF_HAB;");
    Abre();
    EXPECT_EQ(h_->grupo, 0);
    int flag = -1;
    // The table this call reads is still there, yet it answers 3: groups are switched on or off as
    // a whole. The flag is set to 0 all the same.
    EXPECT_EQ(BM_ProdsBandeiraTrabalhaComGrupo(h_, "001", &flag), 3);
    EXPECT_EQ(flag, 0);
}

// ---- BIN replacement -------------------------------------------------------------------

TEST_F(Prods, SameRangeForTwoMerchantsSucceedsBothTimes)
{
    CriaBase(dir_);
    Abre();
    for (const char* empresa : {"00000001", "00000002"}) {
        SCOPED_TRACE(empresa);
        ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, empresa), 0);
        ChecaSemVinculos(h_, "Comeca");
        EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 0);
        ChecaSemVinculos(h_, "AdicionaBin");
        EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
    }
    // The bounds are filled to nine digits, the lower with 0 and the upper with 9, so "123456"
    // covers 123456000 to 123456999. BIN has no merchant column and holds the range once after
    // both passes.
    EXPECT_EQ(Rows("SELECT * FROM BIN"), std::vector<std::string>{"1|100|123456000|123456999"});
    EXPECT_EQ(Rows("SELECT * FROM IF_BIN"),
              std::vector<std::string>{"1|100|123456000|123456999|265"});
    // Only this table has one row per merchant.
    EXPECT_EQ(Rows("SELECT * FROM EMPRESA_IF_BIN ORDER BY Cod_Empresa"),
              (std::vector<std::string>{"1|100|123456000|123456999|265|00000001",
                                        "1|100|123456000|123456999|265|00000002"}));
}

TEST_F(Prods, SameRangeTwiceForOneMerchantFailsTheSecondTime)
{
    CriaBase(dir_);
    Abre();
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "00000001"), 0);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 0);
    // Nothing but the repeated range is different from the call above, so the refusal comes from
    // the duplicate.
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 6);
    ChecaSemVinculos(h_, "failed AdicionaBin");
    // In this text, P is followed by the brand, 1, and B by the product, 100.
    EXPECT_TRUE(TemTrace("IR[001]P[1]B[100]"));
    // The replacement goes on after the failure.
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "654321", "654321", "002"), 0);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
    // Both good ranges are stored: a refused range neither undoes the earlier one nor blocks the
    // later one.
    EXPECT_EQ(Rows("SELECT Bin_inferior FROM EMPRESA_IF_BIN ORDER BY 1"),
              (std::vector<std::string>{"123456000", "654321000"}));
}

TEST_F(Prods, ReplacementRemovesOnlyThisMerchantsRangesOfThisNetwork)
{
    CriaBase(dir_, std::string(kDados) +
                       "INSERT INTO EMPRESA_IF_BIN VALUES (1, 100, '111111000', '111111999', 265, 'A'),"
                       " (1, 100, '222222000', '222222999', 265, 'B'),"
                       " (1, 100, '333333000', '333333999', 5, 'A');");
    Abre();
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "A"), 0);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "444444", "444444", "001"), 0);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
    // Of the three rows inserted at the start, only the one with both merchant A and network 265
    // is gone; B's row and A's row of network 5 remain.
    EXPECT_EQ(Rows("SELECT Bin_inferior, IF_Morvo, Cod_Empresa FROM EMPRESA_IF_BIN ORDER BY 1"),
              (std::vector<std::string>{"222222000|265|B", "333333000|5|A", "444444000|265|A"}));
}

TEST_F(Prods, EndingWithoutCommitKeepsTheOldRanges)
{
    CriaBase(dir_);
    Abre();
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "00000001"), 0);
    ASSERT_EQ(BM_ProdsAdicionaBin(h_, "111111", "111111", "001"), 0);
    ASSERT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);

    // A second replacement for the same merchant, with the first range already committed.
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "00000001"), 0);
    ASSERT_EQ(BM_ProdsAdicionaBin(h_, "222222", "222222", "001"), 0);
    // The same connection sees its own uncommitted work: the old range is gone and the new one is
    // in place.
    EXPECT_EQ(Rows("SELECT Bin_inferior FROM EMPRESA_IF_BIN"),
              std::vector<std::string>{"222222000"}); // inside the transaction
    // 0 asks for the changes to be dropped, which is a normal end and so still answers 0.
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 0), 0);
    ChecaSemVinculos(h_, "Termina");
    // Autocommit is 1 only when no transaction is open on the connection.
    EXPECT_EQ(sqlite3_get_autocommit(h_->conexao), 1);
    EXPECT_EQ(Rows("SELECT Bin_inferior FROM EMPRESA_IF_BIN"),
              std::vector<std::string>{"111111000"});
    EXPECT_EQ(Rows("SELECT Bin_inferior FROM BIN"), std::vector<std::string>{"111111000"});
}

TEST_F(Prods, BinBoundsAreCutAndPadded)
{
    // Long bounds keep their first nine digits: "9876543210" becomes 987654321. Short ones are
    // filled, so "1" gives 100000000 and an empty upper bound gives 999999999. A letter, a space
    // or a sign makes the call refuse the range.
    struct Caso {
        const char* inferior;
        const char* superior;
        const char* esperado; // "lower|upper" stored, or null when refused
    } casos[] = {
        {"123456", "123456", "123456000|123456999"},
        {"123456789", "123456789", "123456789|123456789"},
        {"1234567890123", "9876543210", "123456789|987654321"},
        {"1", "", "100000000|999999999"},
        {"12a456", "123456", nullptr},
        {"123456", "12345 ", nullptr},
        {"-12345", "123456", nullptr},
    };
    CriaBase(dir_);
    Abre();
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.inferior) + "/" + c.superior);
        // The same merchant is used each time, so every start removes the range of the case
        // before.
        ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "E1"), 0);
        EXPECT_EQ(BM_ProdsAdicionaBin(h_, c.inferior, c.superior, "001"), c.esperado ? 0 : 6);
        ChecaSemVinculos(h_, "AdicionaBin");
        // Committed for refused ranges too; the empty result then shows that the old range went
        // and no new one came.
        EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
        auto linhas = Rows("SELECT Bin_inferior || '|' || Bin_superior FROM EMPRESA_IF_BIN");
        if (c.esperado)
            EXPECT_EQ(linhas, std::vector<std::string>{c.esperado});
        else
            EXPECT_TRUE(linhas.empty());
    }
}

TEST_F(Prods, UnknownIssuerIsRefusedAndTraced)
{
    CriaBase(dir_);
    Abre();
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "00000001"), 0);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "999"), 6);
    ChecaSemVinculos(h_, "AdicionaBin");
    // Only the issuer code appears, as no brand or product was found for it.
    EXPECT_TRUE(TemTrace("IR[999]"));
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
    EXPECT_TRUE(Rows("SELECT * FROM BIN").empty());
}

TEST_F(Prods, BadMerchantCodeStartsNothing)
{
    CriaBase(dir_);
    Abre();
    // The limit is 11 characters; a longer code is refused, not cut, since a cut code could belong
    // to another merchant.
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "123456789012"), 6); // 12 characters
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, nullptr), 6);
    // A refused code must not leave a transaction behind.
    EXPECT_EQ(sqlite3_get_autocommit(h_->conexao), 1);
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "12345678901"), 0); // 11 fit
    EXPECT_STREQ(h_->empresa, "12345678901");
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 0), 0);
}

TEST_F(Prods, RangesAreAddedOnlyInsideAReplacement)
{
    CriaBase(dir_);
    Abre();
    // Adding depends on a replacement being open on the handle. The calls here try it before the
    // first start, after an end, and after a start that was refused.
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 6); // never started
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "A"), 0);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 6); // already ended
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "123456789012"), 6);  // refused start
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 6);
    EXPECT_TRUE(Rows("SELECT * FROM BIN").empty());
    EXPECT_TRUE(Rows("SELECT * FROM EMPRESA_IF_BIN").empty());
}

TEST_F(Prods, FailedStartLeavesNoTransactionOpen)
{
    CriaBase(dir_);
    Abre();
    // Another connection holds the write lock: removing the old ranges cannot proceed.
    sqlite3* outra = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir_ + "/config/prods/prods.db").c_str(), &outra,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // IMMEDIATE takes the write lock at once, before anything is written, and holds it until the
    // ROLLBACK below.
    Exec(outra, "BEGIN IMMEDIATE");
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "00000001"), 6);
    ChecaSemVinculos(h_, "failed Comeca");
    // The failed start has to undo its own BEGIN: SQLite refuses a BEGIN inside an open
    // transaction, so the next start would fail too.
    EXPECT_EQ(sqlite3_get_autocommit(h_->conexao), 1);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "001"), 6);
    Exec(outra, "ROLLBACK");
    sqlite3_close(outra);
    // The next replacement starts normally.
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "00000001"), 0);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
}

TEST_F(Prods, FailedCommitIsReportedAndRolledBack)
{
    // A deferred foreign key checked only at COMMIT lets the test make the commit fail.
    CriaBase(dir_, std::string(kDados) +
                       "CREATE TABLE pai (x INTEGER PRIMARY KEY);"
                       "CREATE TABLE filho (x INTEGER REFERENCES pai(x) DEFERRABLE INITIALLY DEFERRED);"
                       "INSERT INTO EMPRESA_IF_BIN VALUES (1, 100, '111111000', '111111999', 265, 'A');");
    Abre();
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "A"), 0);
    ASSERT_EQ(BM_ProdsAdicionaBin(h_, "222222", "222222", "001"), 0);
    // There is no parent row 42. The insert is accepted because the key is deferred, and the
    // violation stops the COMMIT.
    Exec(h_->conexao, "INSERT INTO filho VALUES (42)");
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 6);
    // SQLite keeps the transaction open when a deferred key fails the COMMIT, so ending the
    // replacement must include an explicit rollback.
    EXPECT_EQ(sqlite3_get_autocommit(h_->conexao), 1);
    // The old range is back, so a failed commit does not cost the merchant its earlier data.
    EXPECT_EQ(Rows("SELECT Bin_inferior FROM EMPRESA_IF_BIN"),
              std::vector<std::string>{"111111000"});
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "A"), 0);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 0), 0);
}

// ---- Lookups ---------------------------------------------------------------------------

TEST_F(Prods, ProductOfAnIssuer)
{
    CriaBase(dir_);
    Abre();
    RegProduto reg;
    // The lookup takes two steps: network and issuer give brand 1 and product 100, and these give
    // the product row with its type.
    ASSERT_EQ(BM_ProdsRetornaProduto(h_, "001", &reg), 0);
    ChecaSemVinculos(h_, "RetornaProduto");
    EXPECT_EQ(reg.bandeira, 1);
    EXPECT_EQ(reg.produto, 100);
    EXPECT_EQ(reg.tipo, 1);
    EXPECT_EQ(reg.subtipo, 0);
    EXPECT_EQ(reg.temporario, 0);
    EXPECT_EQ(reg.criadoPeloUsuario, 0);
    EXPECT_EQ(reg.bandeiraCriadaPeloUsuario, 0);
    EXPECT_EQ(reg.reservado, 0);
    EXPECT_EQ(reg.privateLabel, 0);
    EXPECT_STREQ(reg.nome, "Credito");
}

TEST_F(Prods, PrivateLabelProductReportsType4)
{
    CriaBase(dir_);
    Abre();
    RegProduto reg;
    ASSERT_EQ(BM_ProdsRetornaProduto(h_, "002", &reg), 0);
    EXPECT_EQ(reg.bandeira, 2);
    EXPECT_EQ(reg.produto, 200);
    // The private-label mark overrides the type from the table, while the subtype on the next line
    // stays as stored.
    EXPECT_EQ(reg.tipo, 4); // Tipo_Subtipo_Prod says 3
    EXPECT_EQ(reg.subtipo, 2);
    EXPECT_EQ(reg.temporario, 1);
    EXPECT_EQ(reg.criadoPeloUsuario, 1);
    EXPECT_EQ(reg.bandeiraCriadaPeloUsuario, 1);
    // Stored as 5 in the fixture and reported as 1, so the field is a flag and not the column's
    // value.
    EXPECT_EQ(reg.privateLabel, 1);
    EXPECT_STREQ(reg.nome, "Voucher");
}

TEST_F(Prods, LongTextsAreCutToTheirFields)
{
    std::string nome(200, 'N');
    CriaBase(dir_, std::string(kDados) + "UPDATE Produto SET nome = '" + nome +
                       "', temporario = 123456789012 WHERE Id_Produto = 100;");
    Abre();
    RegProduto reg;
    // Filled with a pattern so that fields the call does not write cannot pass as zero.
    memset(&reg, 0x55, sizeof reg);
    ASSERT_EQ(BM_ProdsRetornaProduto(h_, "001", &reg), 0);
    // The name is cut to 47 characters and still ends in a terminator, as strlen relies on.
    EXPECT_EQ(strlen(reg.nome), 47u);
    EXPECT_EQ(std::string(reg.nome), nome.substr(0, 47));
    // A number that is too long is not cut to its first digits, which would give a plausible but
    // wrong value; it becomes 0.
    EXPECT_EQ(reg.temporario, 0); // 12 characters: no number of the field
    EXPECT_EQ(reg.produto, 100);
}

TEST_F(Prods, MissingOrNullColumnsGiveZero)
{
    // Produto.* comes first in the query, so dropping one of its columns moves tipo and subtipo
    // one place to the left. Their correct values below show that columns are not read at fixed
    // positions.
    CriaBase(dir_, std::string(kDados) +
                       "ALTER TABLE Produto DROP COLUMN privatelabel;"
                       "UPDATE Produto SET nome = NULL;");
    Abre();
    RegProduto reg;
    // The product of issuer "002" gives type 4 while the column exists, so it shows the effect of
    // the missing column.
    ASSERT_EQ(BM_ProdsRetornaProduto(h_, "002", &reg), 0);
    EXPECT_EQ(reg.privateLabel, 0);
    EXPECT_EQ(reg.tipo, 3); // no private-label column: the type stands
    EXPECT_EQ(reg.subtipo, 2);
    EXPECT_EQ(reg.temporario, 1);
    EXPECT_STREQ(reg.nome, "");
}

TEST_F(Prods, ProductLookupFailures)
{
    CriaBase(dir_);
    Abre();
    RegProduto reg;
    // The pattern shows that the record is zeroed on failure as well, leaving no data from an
    // earlier lookup.
    memset(&reg, 0x55, sizeof reg);
    EXPECT_EQ(BM_ProdsRetornaProduto(h_, "999", &reg), 6);
    EXPECT_TRUE(TemTrace("IR[999]"));
    EXPECT_EQ(reg.bandeira, 0);
    EXPECT_EQ(reg.nome[0], '\0');
    ChecaSemVinculos(h_, "RetornaProduto");

    memset(&reg, 0x55, sizeof reg);
    EXPECT_EQ(BM_ProdsRetornaProduto(h_, "003", &reg), 6); // issuer known, no product row
    // This failure comes at the second step, so the trace also names the brand, 3, and the
    // product, 300.
    EXPECT_TRUE(TemTrace("IR[003]P[3]B[300]"));
    EXPECT_EQ(reg.bandeira, 0);
    ChecaSemVinculos(h_, "RetornaProduto");
}

TEST_F(Prods, IssuerCodesBelongToTheHandlesNetwork)
{
    CriaBase(dir_);
    Abre(5);
    RegProduto reg;
    // The same code "001" means product 100 in network 265 and product 200 in network 5.
    ASSERT_EQ(BM_ProdsRetornaProduto(h_, "001", &reg), 0);
    EXPECT_EQ(reg.bandeira, 2);
    EXPECT_EQ(reg.produto, 200);
    int flag = -1;
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, "002", &flag), 0);
    // "002" exists only in network 265, so a handle of network 5 must not find it.
    EXPECT_EQ(flag, 0);
}

TEST_F(Prods, ServiceCode)
{
    CriaBase(dir_);
    Abre();
    int codigo = -1;
    EXPECT_EQ(BM_ProdsRetornaCodigoServico1(h_, "001", &codigo), 0);
    EXPECT_EQ(codigo, 10021);
    ChecaSemVinculos(h_, "RetornaCodigoServico1");
    // The issuer is known, but product 200 has no service code row; that is a failure, not a code
    // of 0.
    EXPECT_EQ(BM_ProdsRetornaCodigoServico1(h_, "002", &codigo), 6);
    EXPECT_TRUE(TemTrace("IR[002]P[2]B[200]"));
    EXPECT_EQ(BM_ProdsRetornaCodigoServico1(h_, "999", &codigo), 6);
    EXPECT_TRUE(TemTrace("IR[999]"));
    ChecaSemVinculos(h_, "RetornaCodigoServico1");
}

TEST_F(Prods, GroupFlags)
{
    CriaBase(dir_);
    Abre();
    struct Caso {
        const char* issuer;
        int status;
        int flag;
    } casos[] = {
        {"001", 0, 1}, // brand 1 enabled
        {"002", 0, 0}, // brand 2 disabled
        {"003", 0, 0}, // brand 3 has no row
        {"999", 6, 0}, // unknown issuer
    };
    // A missing brand row counts as disabled and is no error, while an unknown issuer is. The flag
    // is written in both cases, so -1 never remains.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.issuer);
        int flag = -1;
        EXPECT_EQ(BM_ProdsBandeiraTrabalhaComGrupo(h_, c.issuer, &flag), c.status);
        EXPECT_EQ(flag, c.flag);
        ChecaSemVinculos(h_, "BandeiraTrabalhaComGrupo");
    }
    int flag = -1;
    EXPECT_EQ(BM_ProdsHabilitaPorBandeira(h_, &flag), 0);
    EXPECT_EQ(flag, 1);
    ChecaSemVinculos(h_, "HabilitaPorBandeira");

    // The first handle is closed before Abre overwrites h_, since TearDown closes only the last
    // one.
    BM_ProdsFinaliza(h_);
    h_ = nullptr;
    Abre(5); // no GRUPO_IF_HAB row for network 5
    flag = -1;
    // As with brands, a network without a row answers 0 with the flag at 0.
    EXPECT_EQ(BM_ProdsHabilitaPorBandeira(h_, &flag), 0);
    EXPECT_EQ(flag, 0);
}

TEST_F(Prods, IssuerExistsAndFixedQuery)
{
    CriaBase(dir_);
    Abre();
    int flag = -1;
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, "001", &flag), 0);
    EXPECT_EQ(flag, 1);
    // An unknown issuer is a valid answer here, status 0 and flag 0, whereas
    // BM_ProdsRetornaProduto reports it as 6.
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, "999", &flag), 0);
    EXPECT_EQ(flag, 0);
    ChecaSemVinculos(h_, "ExisteIssuer");
    flag = -1;
    EXPECT_EQ(BM_ProdsConsultaFixa(h_, "qualquer", &flag), 0);
    EXPECT_EQ(flag, 0);
}

TEST_F(Prods, QuotesInInputsAreData)
{
    CriaBase(dir_, std::string(kDados) +
                       "INSERT INTO IF_ISSUER_COD_PROD VALUES (265, 'x'' OR ''1''=''1', 1, 100);");
    Abre();
    int flag = -1;
    // Pasted into the SQL text, this input would make the condition true for every row; as a bound
    // value it is just a code that no issuer has.
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, "' OR '1'='1", &flag), 0);
    EXPECT_EQ(flag, 0);
    // This one equals the code inserted above, where SQL writes each quote twice, so it must be
    // found literally.
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, "x' OR '1'='1", &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "A'; --"), 0);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "123456", "123456", "x' OR '1'='1"), 0);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 1), 0);
    // The merchant code comes back character for character, with its quote and comment marks.
    EXPECT_EQ(Rows("SELECT Cod_Empresa FROM EMPRESA_IF_BIN"), std::vector<std::string>{"A'; --"});
}

TEST_F(Prods, NullHandleAnswers6Everywhere)
{
    int flag = -1;
    int codigo = -1;
    RegProduto reg;
    memset(&reg, 0x55, sizeof reg);
    EXPECT_EQ(BM_ProdsComecaAtualizacaoBins(nullptr, "1"), 6);
    EXPECT_EQ(BM_ProdsAdicionaBin(nullptr, "1", "1", "001"), 6);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(nullptr, 1), 6);
    EXPECT_EQ(BM_ProdsRetornaCodigoServico1(nullptr, "001", &codigo), 6);
    EXPECT_EQ(BM_ProdsRetornaProduto(nullptr, "001", &reg), 6);
    EXPECT_EQ(reg.bandeira, 0); // zeroed all the same
    EXPECT_EQ(BM_ProdsBandeiraTrabalhaComGrupo(nullptr, "001", &flag), 6);
    EXPECT_EQ(BM_ProdsHabilitaPorBandeira(nullptr, &flag), 6);
    flag = -1;
    EXPECT_EQ(BM_ProdsExisteIssuer(nullptr, "001", &flag), 6);
    // Here the flag is 1 although the call failed, unlike in BM_ProdsConsultaFixa below. Callers
    // have to look at the status before the flag.
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(BM_ProdsConsultaFixa(nullptr, "x", &flag), 6);
    EXPECT_EQ(flag, 0);
    BM_ProdsFinaliza(nullptr);
    EXPECT_EQ(BM_ProdsInicializaMorvo(nullptr, 265, dir_.c_str()), 6);
}

TEST_F(Prods, NullArgumentsAnswer6)
{
    CriaBase(dir_);
    Abre();
    int flag = -1;
    RegProduto reg;
    EXPECT_EQ(BM_ProdsRetornaProduto(h_, nullptr, &reg), 6);
    EXPECT_EQ(BM_ProdsRetornaProduto(h_, "001", nullptr), 6);
    EXPECT_EQ(BM_ProdsRetornaCodigoServico1(h_, "001", nullptr), 6);
    EXPECT_EQ(BM_ProdsExisteIssuer(h_, nullptr, &flag), 6);
    EXPECT_EQ(BM_ProdsBandeiraTrabalhaComGrupo(h_, nullptr, &flag), 6);
    EXPECT_EQ(BM_ProdsHabilitaPorBandeira(h_, nullptr), 6);
    // A replacement is opened first because adding outside one answers 6 anyway, which would hide
    // whether the null arguments are checked.
    ASSERT_EQ(BM_ProdsComecaAtualizacaoBins(h_, "A"), 0);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, nullptr, "1", "001"), 6);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "1", nullptr, "001"), 6);
    EXPECT_EQ(BM_ProdsAdicionaBin(h_, "1", "1", nullptr), 6);
    EXPECT_EQ(BM_ProdsTerminaAtualizacaoBins(h_, 0), 0);
    ChecaSemVinculos(h_, "null arguments");
}

TEST_F(Prods, ThreadsShareOneHandle)
{
    CriaBase(dir_);
    Abre();
    std::vector<std::thread> threads;
    std::atomic<int> erros{0};
    for (int t = 0; t < 4; ++t) {
        // The threads only count mismatches; the result is checked once in the main thread, after
        // the joins.
        threads.emplace_back([this, t, &erros] {
            for (int i = 0; i < 200; ++i) {
                RegProduto reg;
                int flag = -1;
                // Adding the thread number makes neighbouring threads ask for different issuers at
                // the same step, so values bound by one and read by another would give the wrong
                // product.
                const char* issuer = (i + t) % 2 ? "001" : "002";
                if (BM_ProdsRetornaProduto(h_, issuer, &reg) != 0 ||
                    reg.produto != ((i + t) % 2 ? 100 : 200))
                    ++erros;
                if (BM_ProdsExisteIssuer(h_, "999", &flag) != 0 || flag != 0) ++erros;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(erros.load(), 0);
    // After 1600 calls from four threads, no statement may be left running or holding a value.
    ChecaSemVinculos(h_, "threads");
}

// ---- Shared connection -----------------------------------------------------------------

TEST(ProdsCompartilhada, OpensOnceCountsReferencesAndClosesAtTheLast)
{
    // The shared call takes no directory, so the base goes to the root that MORVO_DIR names.
    CriaBase(g_raiz);
    // SQLite removes this log when the last connection to the database closes normally, so its
    // presence tells from outside whether the connection is open.
    std::string wal = g_raiz + "/config/prods/prods.db-wal";

    PRODSCONEXAO_st* a = nullptr;
    PRODSCONEXAO_st* b = nullptr;
    ASSERT_EQ(BM_ProdsCompartilhada(&a, 1), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(BM_ProdsCompartilhada(&b, 0), 0);
    // Both users get the same object, so a second call adds a reference and does not open the file
    // again.
    EXPECT_EQ(a, b);
    sqlite3* db = BM_ProdsConexao(a);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(BM_ProdsConexao(b), db);
    EXPECT_TRUE(fs::exists(wal)); // the connection is open in WAL mode

    BM_ProdsLiberaCompartilhada(&a);
    // Release clears the caller's pointer, which makes a repeated release harmless, as tried
    // further down.
    EXPECT_EQ(a, nullptr);
    // Still open for b.
    EXPECT_EQ(Consulta(BM_ProdsConexao(b), "SELECT Id FROM PATCH"), std::vector<std::string>{"1"});
    EXPECT_TRUE(fs::exists(wal));

    BM_ProdsLiberaCompartilhada(&b);
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(fs::exists(wal)); // the last connection closed and removed its log
    BM_ProdsLiberaCompartilhada(&b); // nothing left: ignored

    // Opened anew on the next call.
    ASSERT_EQ(BM_ProdsCompartilhada(&a, 0), 0);
    EXPECT_TRUE(fs::exists(wal));
    BM_ProdsLiberaCompartilhada(&a);
    EXPECT_FALSE(fs::exists(wal));
}

TEST(ProdsCompartilhada, PatchLevelIsCheckedForEveryUser)
{
    CriaBase(g_raiz);
    PRODSCONEXAO_st* a = reinterpret_cast<PRODSCONEXAO_st*>(&a);
    // A refused level on the first call must also close what was opened to check it, since the
    // caller receives nothing to release.
    EXPECT_EQ(BM_ProdsCompartilhada(&a, 2), 3);
    EXPECT_EQ(a, nullptr);

    ASSERT_EQ(BM_ProdsCompartilhada(&a, 1), 0);
    PRODSCONEXAO_st* b = nullptr;
    EXPECT_EQ(BM_ProdsCompartilhada(&b, 2), 3); // the open database is below this user's need
    EXPECT_EQ(b, nullptr);
    // One release has to be enough to close the database: had the refused call for b raised the
    // count, the log would still be there.
    BM_ProdsLiberaCompartilhada(&a);
    EXPECT_FALSE(fs::exists(g_raiz + "/config/prods/prods.db-wal")); // b took no reference
}

TEST(ProdsCompartilhada, MissingDatabase)
{
    std::error_code ec;
    // Possible because the tests before have released their references; the next call has to open
    // the file anew and finds none.
    fs::remove_all(g_raiz + "/config", ec);
    PRODSCONEXAO_st* a = nullptr;
    // A missing file gives SQLite's code, while a null output pointer, checked below, gives 6.
    EXPECT_EQ(BM_ProdsCompartilhada(&a, 0), SQLITE_CANTOPEN);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(BM_ProdsConexao(nullptr), nullptr);
    EXPECT_EQ(BM_ProdsCompartilhada(nullptr, 0), 6);
}

} // namespace
