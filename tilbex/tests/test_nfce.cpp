// NFC-e lookups on a products database that the test builds from the shared schema
// (biblmorvo/sql/prods.sql) in its own product root.
#include "nfce.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configuracao.h"
#include "morvo_test_files.h"
#include "sistema.h"

namespace {

// Checks how the NFC-e database is opened, queried and shared, against small SQLite files that the
// tests write themselves. The fixture prepares the ini file and the table of networks, CriaBanco
// puts schema and rows on disk, and Abre then opens the handle that the lookups use. The database
// has to be written before Abre, because opening never creates it. The last test goes through the
// start-up step instead, which works on the global handle, the global switch and the operator's
// messages, so it puts those back when it ends.
constexpr const char kCnpjRede[] = "01425787000104";
// This code stands both in fgnfce.ini for network 5 and in the payment source tables with acquirer
// code 123. A lookup that falls back to the ini code can therefore still find an acquirer, and 123
// in a result shows which of the two codes was used.
constexpr const char kCnpjFgnfce[] = "99999999000191";

// The statements as the products database's readers know them.
const char *const kSqlEsperado[NFCE_NUM_SQL] = {
    "SELECT prod_fpagadora.cnpj, bandeira.* FROM prod_fpagadora INNER JOIN if_bin, produto, bandeira, tipo_subtipo_prod ON if_bin.bin_inferior=? AND if_bin.bin_superior=? AND if_bin.if_morvo=? AND prod_fpagadora.id_produto = if_bin.id_produto AND prod_fpagadora.id_bandeira = if_bin.id_bandeira AND prod_fpagadora.if_morvo = if_bin.if_morvo AND produto.id_produto = if_bin.id_produto AND produto.id_bandeira = if_bin.id_bandeira AND bandeira.id_bandeira = produto.id_bandeira AND (tipo_subtipo_prod.Id_Tipo=? OR tipo_subtipo_prod.Id_Tipo=?) AND tipo_subtipo_prod.Id_TipoSubTipo = produto.Id_TipoSubTipo",
    "SELECT bandeira.nfce_id FROM bandeira INNER JOIN if_bin, produto, tipo_subtipo_prod ON if_bin.bin_inferior=? AND if_bin.bin_superior=? AND if_bin.if_morvo=? AND produto.id_produto = if_bin.id_produto AND produto.id_bandeira = if_bin.id_bandeira AND produto.id_bandeira = bandeira.id_bandeira AND (tipo_subtipo_prod.Id_Tipo=? OR tipo_subtipo_prod.Id_Tipo=?) AND tipo_subtipo_prod.Id_TipoSubTipo = produto.Id_TipoSubTipo",
    "SELECT nfce_codigo_credenciadora.id_cod_credenciadora FROM nfce_codigo_credenciadora INNER JOIN fonte_pagadora WHERE fonte_pagadora.cnpj = nfce_codigo_credenciadora.cnpj AND nfce_codigo_credenciadora.cnpj = ?",
    "SELECT bin.bin_inferior, bin.bin_superior FROM bin INNER JOIN produto, tipo_subtipo_prod ON bin.bin_inferior <= ? AND bin.bin_superior >= ? AND produto.id_produto = bin.id_produto AND produto.id_bandeira = bin.id_bandeira AND (tipo_subtipo_prod.Id_Tipo=? OR tipo_subtipo_prod.Id_Tipo=?) AND tipo_subtipo_prod.Id_TipoSubTipo = produto.Id_TipoSubTipo ORDER BY (bin.bin_superior - bin.bin_inferior) ASC LIMIT 1",
};

// Brand 1 (nfce_id 7) has a payment source on network 5 whose acquirer code is NULL; brand 2
// (nfce_id NULL) has none, so network 5's fgnfce.ini code stands in, whose acquirer code is 123.
// Both products are of type 4, which a query for type 1 also takes.
constexpr const char kDados[] = R"(
INSERT INTO Bandeira (Id_Bandeira, Nome, nfce_id) VALUES (1, 'B1', 7), (2, 'B2', NULL);
INSERT INTO Tipo_Subtipo_Prod (Id_TipoSubTipo, Id_Tipo) VALUES (40, 4);
INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome) VALUES (1, 100, 40, 'p1'),
  (2, 200, 40, 'p2');
INSERT INTO IF_BIN VALUES (1, 100, '411111000', '411111999', 5), (2, 200, '506700000',
  '506799999', 5);
INSERT INTO BIN VALUES (1, 100, '411111000', '411111999'), (1, 100, '411100000', '411199999'),
  (2, 200, '50671', '50679');
INSERT INTO fonte_pagadora VALUES ('01425787000104', 'F1'), ('99999999000191', 'F2');
INSERT INTO prod_fpagadora VALUES (1, 100, 5, '01425787000104');
INSERT INTO nfce_codigo_credenciadora VALUES ('01425787000104', NULL), ('99999999000191', 123);
)";

// Opens a connection of its own, creating the file if needed, and closes it again, so the rows are
// on disk before the code under test opens the file. A failed open ends only this helper; the
// calling test goes on.
void Executa(const std::string &arquivo, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr),
            SQLITE_OK);
  char *erro = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro);
  // An EXPECT, so that a failing script still reaches the two lines that free the message and
  // close the connection.
  EXPECT_EQ(rc, SQLITE_OK) << (erro ? erro : "");
  sqlite3_free(erro);
  sqlite3_close(db);
}

// Each test gets a new product root and a null handle. The root's files are enough for Abre to
// run, but the database is left to the test, since its absence is one of the cases.
class Nfce : public ::testing::Test {
 protected:
  void SetUp() override {
    morvo_test::MakeDir(raiz_ / "config");
    morvo_test::MakeDir(raiz_ / "config/prods");
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/fgnfce.ini",
                                      std::string("[geral]\r\n5=") + kCnpjFgnfce + "\r\n7=1\r\n"));
    // Only slot 5 serves a network. The ini file also has an entry for network 7, which no slot
    // serves, so that skipping such an entry can be tested.
    for (int32_t &r : rede_servico_) r = TLX_REDE_NENHUMA;
    rede_servico_[5] = 5;
  }
  void TearDown() override { LiberaBaseNfce(&base_); }

  std::string Banco() const { return raiz_ / "config/prods/prods.db"; }
  // Runs the shared schema first and the rows second, each over its own connection. Without rows
  // the tables exist but are empty.
  void CriaBanco(bool com_dados = true) {
    std::string schema = morvo_test::ReadFile(std::string(MORVO_SOURCE_DIR) +
                                              "/biblmorvo/sql/prods.sql");
    Executa(Banco(), schema);
    if (com_dados) Executa(Banco(), kDados);
  }
  int Abre() {
    return AbreBaseNfce(&base_, "/Morvo", rede_servico_, TLX_NUM_REDES, TLX_REDE_NENHUMA);
  }

  morvo_test::ScratchRoot raiz_;
  int32_t rede_servico_[TLX_NUM_REDES];
  BaseNfce *base_ = nullptr;
};

TEST_F(Nfce, OpensTheFourStatementsAsWritten) {
  CriaBanco();
  ASSERT_EQ(Abre(), NFCE_OK);
  ASSERT_NE(base_, nullptr);
  for (int i = 0; i < NFCE_NUM_OPCIONAIS; ++i) {
    EXPECT_EQ(base_->preparada[i], 1);
    // sqlite3_sql gives back the text that was prepared, so a change in the wording of a statement
    // fails here even if it would find the same rows.
    EXPECT_STREQ(sqlite3_sql(base_->consulta[i]), kSqlEsperado[i]) << i;
  }
  EXPECT_STREQ(sqlite3_sql(base_->faixa_bin), kSqlEsperado[NFCE_SQL_FAIXA_BIN]);
  EXPECT_EQ(base_->tam_bin, 9);
  // Read-only: the connection refuses a write.
  EXPECT_EQ(sqlite3_db_readonly(base_->conexao, "main"), 1);
  EXPECT_STREQ(base_->codigos_fgnfce[5], kCnpjFgnfce);
  EXPECT_STREQ(base_->codigos_fgnfce[7], "");  // network 7 serves no slot: not loaded
}

// One file grows from step to step: absent, with an unrelated table, with four of the needed
// tables, then with BIN as well. The steps depend on this order, and a failed open has to leave
// the handle null so that the next Abre starts afresh.
TEST_F(Nfce, OpenResults) {
  EXPECT_EQ(Abre(), NFCE_SEM_ARQUIVO);
  EXPECT_EQ(base_, nullptr);
  EXPECT_FALSE(morvo_test::Exists(Banco()));  // never created

  Executa(Banco(), "CREATE TABLE outra (x INTEGER);");  // a database without the tables
  EXPECT_EQ(Abre(), NFCE_FALHA);
  EXPECT_EQ(base_, nullptr);

  // Only what the brand's NFC-e id and the BIN ranges need: opens with one optional statement.
  Executa(Banco(),
          "CREATE TABLE bandeira (id_bandeira INTEGER, nfce_id INTEGER);"
          "CREATE TABLE if_bin (id_bandeira, id_produto, bin_inferior, bin_superior, if_morvo);"
          "CREATE TABLE produto (id_bandeira, id_produto, Id_TipoSubTipo);"
          "CREATE TABLE tipo_subtipo_prod (Id_TipoSubTipo, Id_Tipo);");
  EXPECT_EQ(Abre(), NFCE_FALHA);  // still no BIN table
  Executa(Banco(), "CREATE TABLE bin (id_bandeira, id_produto, bin_inferior, bin_superior);");
  ASSERT_EQ(Abre(), NFCE_OK);
  EXPECT_EQ(base_->preparada[NFCE_SQL_CNPJ], 0);
  EXPECT_EQ(base_->preparada[NFCE_SQL_NFCE_ID], 1);
  EXPECT_EQ(base_->preparada[NFCE_SQL_CREDENCIADORA], 0);
  DadosNfce d;
  // The tables have no rows, yet the lookup returns 0: finding nothing is not an error. The ini
  // code fills the cnpj, the brand id stays -1 for want of a row, and the acquirer stays -1
  // because its statement could not be prepared.
  ASSERT_EQ(ConsultaDadosNfce(base_, "411111", "411111", 1, 5, &d), 0);
  EXPECT_STREQ(d.cnpj, kCnpjFgnfce);
  EXPECT_EQ(d.nfce_id, -1);
  EXPECT_EQ(d.codigo_credenciadora, -1);
}

// Tells apart the ways a field can lack a value. A brand row whose id is NULL gives NFCE_ID_VAZIO,
// while no matching row gives -1; the acquirer code follows the same pattern with
// NFCE_CREDENCIADORA_VAZIA. The range 411111 to 411111 finds the row 411111000 to 411111999, since
// the lower bound is filled with zeros and the upper with nines.
TEST_F(Nfce, PaymentSourceBrandAndAcquirer) {
  CriaBanco();
  ASSERT_EQ(Abre(), NFCE_OK);
  struct Caso {
    const char *inferior, *superior;
    int32_t tipo, rede;
    const char *cnpj;
    int32_t nfce_id, credenciadora;
  } casos[] = {
      // Bounds padded to 9 characters; type 1 takes type 4 too.
      {"411111", "411111", 1, 5, kCnpjRede, 7, NFCE_CREDENCIADORA_VAZIA},
      {"411111000", "411111999", 4, 5, kCnpjRede, 7, NFCE_CREDENCIADORA_VAZIA},
      // No payment source: the network's fgnfce.ini code; the brand without an id gives 99.
      {"5067", "5067", 1, 5, kCnpjFgnfce, NFCE_ID_VAZIO, 123},
      {"411111", "411111", 2, 5, kCnpjFgnfce, -1, 123},  // type 2 asks for 2 and 3
      {"123456", "123456", 1, 5, kCnpjFgnfce, -1, 123},
      {"411111", "411111", 1, 7, "", -1, -1},  // network without a code
      {"411111", "411111", 1, 999, "", -1, -1},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.inferior) + "/" + std::to_string(c.tipo) + "/" +
                 std::to_string(c.rede));
    DadosNfce d;
    // Filled with a pattern so that a field the lookup forgets to set shows up, also in the cases
    // that find nothing.
    memset(&d, 0x55, sizeof d);
    ASSERT_EQ(ConsultaDadosNfce(base_, c.inferior, c.superior, c.tipo, c.rede, &d), 0);
    EXPECT_STREQ(d.cnpj, c.cnpj);
    EXPECT_EQ(d.nfce_id, c.nfce_id);
    EXPECT_EQ(d.codigo_credenciadora, c.credenciadora);
  }
  // Every statement is left reset and unbound.
  for (sqlite3_stmt *s : {base_->consulta[0], base_->consulta[1], base_->consulta[2]}) {
    EXPECT_FALSE(sqlite3_stmt_busy(s));
    // The expanded text shows bound values in place of the question marks, so a bound left over
    // from a 411111 query would appear in quotes. SQLite allocates the string, and it must go back
    // through sqlite3_free.
    char *texto = sqlite3_expanded_sql(s);
    EXPECT_EQ(std::string(texto).find("'4111"), std::string::npos);
    sqlite3_free(texto);
  }
  // Without the range nothing is asked of the database.
  DadosNfce d;
  // The acquirer is -1 here although the ini code is known, unlike the 123456 case above, where
  // the same code leads to 123: without both bounds even the acquirer query is left out.
  EXPECT_EQ(ConsultaDadosNfce(base_, nullptr, "1", 1, 5, &d), 0);
  EXPECT_STREQ(d.cnpj, kCnpjFgnfce);
  EXPECT_EQ(d.nfce_id, -1);
  EXPECT_EQ(d.codigo_credenciadora, -1);
  EXPECT_EQ(ConsultaDadosNfce(nullptr, "1", "1", 1, 5, &d), EINVAL);
  EXPECT_EQ(d.nfce_id, -1);
}

// Looks a card up by its first nine digits. For 4111110123456789 these are 411111012, which lie in
// both ranges of brand 1; the widths are 999 and 99999, so the narrower one wins. 411199012 lies
// only in the wide one. A card of eight characters is too short and gives 1.
TEST_F(Nfce, NarrowestBinRange) {
  CriaBanco();
  ASSERT_EQ(Abre(), NFCE_OK);
  struct Caso {
    const char *cartao;
    int32_t tipo;
    int resultado;
    const char *inferior, *superior;
  } casos[] = {
      {"4111110123456789", 1, NFCE_OK, "411111000", "411111999"},
      {"4111990123456789", 4, NFCE_OK, "411100000", "411199999"},
      {"5067123456789012", 1, NFCE_OK, "506710000", "506799999"},  // short bounds padded
      {"4111110123456789", 2, NFCE_NAO_ENCONTRADO, "", ""},
      {"9999999999999999", 1, NFCE_NAO_ENCONTRADO, "", ""},
      {"41111101", 1, 1, "", ""},
      {"' OR 1=1 --", 1, NFCE_NAO_ENCONTRADO, "", ""},  // a value, never SQL
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.cartao);
    // Nine digits and the ending zero. The starting "x" shows that a lookup without a result
    // empties both buffers instead of leaving them alone.
    char inferior[10] = "x", superior[10] = "x";
    EXPECT_EQ(ProcuraFaixaBinNfce(base_, c.cartao, c.tipo, inferior, superior), c.resultado);
    EXPECT_STREQ(inferior, c.inferior);
    EXPECT_STREQ(superior, c.superior);
  }
  EXPECT_FALSE(sqlite3_stmt_busy(base_->faixa_bin));
}

// Four threads run 200 lookups each on one handle and so on the same prepared statements. If one
// thread's bindings or rows reached another, the answer would belong to the wrong brand.
TEST_F(Nfce, ThreadsShareTheHandle) {
  CriaBanco();
  ASSERT_EQ(Abre(), NFCE_OK);
  std::vector<std::thread> threads;
  std::mutex m;
  int erros = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        DadosNfce d;
        // Neighbouring threads ask for different brands in the same round: at i = 0, thread 0 asks
        // for brand 1 and thread 1 for brand 2. Equal questions would hide a mix-up.
        bool primeira = (i + t) % 2 == 0;
        ConsultaDadosNfce(base_, primeira ? "411111" : "5067", primeira ? "411111" : "5067", 1, 5,
                          &d);
        bool certo = primeira ? d.nfce_id == 7 && strcmp(d.cnpj, kCnpjRede) == 0
                              : d.nfce_id == NFCE_ID_VAZIO && strcmp(d.cnpj, kCnpjFgnfce) == 0;
        if (!certo) {
          std::lock_guard<std::mutex> trava(m);
          ++erros;
        }
      }
    });
  }
  // After the joins no thread touches the counter any more, so it can be read without the lock.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(erros, 0);
}

std::mutex g_operador_mutex;
std::vector<std::string> g_operador;
void Operador(const char *texto) {
  // The messages are collected under a lock, so the sink may be called from more than one thread.
  std::lock_guard<std::mutex> trava(g_operador_mutex);
  g_operador.push_back(texto);
}
void Audit(int, const void *, uint32_t) {}

// The cases build on one another in the same root: the file made for case 1 gets the real schema
// in case 2, so their order matters.
TEST_F(Nfce, StartUpStep) {
  DefineRelatoSistema(Operador, Audit);
  struct Caso {
    int preparo;  // 0 no file, 1 no tables, 2 the database
    int resultado;
    const char *mensagem;
    int desabilitado;
  } casos[] = {
      {0, NFCE_SEM_ARQUIVO, nullptr, 1},
      {1, NFCE_FALHA, "Erro: Nao foi possivel abrir o Banco NFCE/SAT/CNPJ (1)", 1},
      {2, NFCE_OK, "Banco NFCE/SAT/CNPJ aberto corretamente", 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.preparo);
    if (c.preparo == 1) Executa(Banco(), "CREATE TABLE outra (x INTEGER);");
    if (c.preparo == 2) CriaBanco();
    g_operador.clear();
    // A failed start sets this switch to 1, and with it set the step returns 0 without opening
    // anything. It has to be cleared before each case.
    ConfiguracaoTilbex.desabilita_nfce = 0;
    EXPECT_EQ(IniciaBaseNfce(), c.resultado);
    EXPECT_EQ(ConfiguracaoTilbex.desabilita_nfce, c.desabilitado);
    EXPECT_EQ(BaseNfceTilbex != nullptr, c.resultado == NFCE_OK);
    if (c.mensagem != nullptr)
      EXPECT_EQ(g_operador, std::vector<std::string>{c.mensagem});
    else
      EXPECT_TRUE(g_operador.empty());
  }
  // Switched off: nothing is opened.
  LiberaBaseNfce(&BaseNfceTilbex);
  g_operador.clear();
  ConfiguracaoTilbex.desabilita_nfce = 1;
  EXPECT_EQ(IniciaBaseNfce(), 0);
  EXPECT_EQ(BaseNfceTilbex, nullptr);
  EXPECT_TRUE(g_operador.empty());
  // The switch and the message sinks are global, so they are put back for whatever runs after this
  // test.
  ConfiguracaoTilbex.desabilita_nfce = 0;
  DefineRelatoSistema(nullptr, nullptr);
}

}  // namespace
