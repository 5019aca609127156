// Tests of the receipt reprint store: switch, database layout, masking, activation, the NSU
// suffix query, the rebuilt receipt with its banner, and the purge.
#include "reimpr_cupom_morvo.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <time.h>

#include <string>
#include <vector>

#include "basico_test_util.h"
#include "qd_inifile_radixtree.h"
#include "qd_trace.h"
#include "raiz_produto.h"
#include "tracebasico.h"

using namespace basico_test;

namespace {

// Runs one statement on a connection of its own and returns a text per row, its columns joined by
// "|" and a null shown as "NULL". An INSERT gives no rows, so its result is empty. The file is
// opened without the create flag: a missing database fails the test instead of being made here.
std::vector<std::string> Sql(const std::string &arquivo, const std::string &sql) {
  std::vector<std::string> linhas;
  sqlite3 *db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // A lock held by another connection is waited for up to 2 seconds before SQLite reports busy.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt *s = nullptr;
  // If the statement does not compile, s stays null: the loop below is skipped, and finalizing a
  // null statement does nothing.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
    std::string linha;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      const unsigned char *t = sqlite3_column_text(s, c);
      linha += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
    }
    linhas.push_back(linha);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return linhas;
}

// Local date of some days ago, in the format asked: "%m%d" for the calls that store or activate,
// "%Y%m%d" for the query and for rows read straight from the table. The 16-byte buffer has room
// for both.
std::string Data(int diasAtras, const char *formato) {
  time_t t = time(nullptr) - static_cast<time_t>(diasAtras) * 86400;
  struct tm local;
  localtime_r(&t, &local);
  char texto[16];
  strftime(texto, sizeof texto, formato, &local);
  return texto;
}

// Items [length]['I'][text] and [1]['/'] as a list of texts ("/" for the separator).
std::vector<std::string> Itens(const uint8_t *p, uint32_t n) {
  std::vector<std::string> itens;
  for (uint32_t i = 0; i < n;) {
    uint32_t tam = p[i];
    // The length counts the type byte but not itself: "C1" is 3, 'I', 'C', '1', so its text has
    // tam - 1 = 2 characters and the next item starts 4 bytes on. This check also keeps the read
    // of p[i + 1] inside the n bytes.
    if (tam == 0 || i + 1 + tam > n) {
      itens.push_back("<malformed>");
      break;
    }
    if (p[i + 1] == '/') itens.push_back("/");
    else if (p[i + 1] == 'I') itens.push_back(std::string(reinterpret_cast<const char *>(p + i + 2), tam - 1));
    else itens.push_back("<type>");
    i += 1 + tam;
  }
  return itens;
}

// Records the data of the audit-channel records.
class AuditRecorder {
 public:
  // The handler is a plain function without an object, so it finds the recorder through self_; set
  // it before the handler goes in. One recorder at a time: a second would take over self_.
  AuditRecorder() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "reimpr_audit_recorder", QD_TRACE_HMODE_INSERT);
  }
  ~AuditRecorder() {
    // Taken out of the trace before self_ is cleared and the object goes, since the handler
    // structure lives inside it.
    QD_TraceHandlerConfigure(&handler_, "reimpr_audit_recorder", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  bool Viu(const std::string &texto) const {
    for (const std::string &t : textos)
      if (t == texto) return true;
    return false;
  }
  std::vector<std::string> textos;

 private:
  // Records without the audit extension are passed over. The text is copied with its own length,
  // so it needs no terminator and stays valid after the record is gone.
  static QD_STATUS Handle(QD_TRACEMSG *record, QD_TRACE_HANDLER *) {
    auto *ext = reinterpret_cast<TRACE_EXT_GRAVAAUDIT *>(QD_TraceExtFind(record, TRACE_GRAVAAUDIT));
    if (self_ != nullptr && ext != nullptr && ext->dados != nullptr)
      self_->textos.emplace_back(static_cast<const char *>(ext->dados), ext->tamanho);
    return 0;
  }
  static inline AuditRecorder *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Handle};
};

// Each test gets its own scratch root with the store switched on, then calls Inicializa itself
// because the network number and line marker differ. TearDown closes the store while root_ still
// exists; members are destroyed only afterwards.
class Reimpr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    MakeDir(root_ / "config");
    Ativo(1);
  }
  void TearDown() override {
    ReimprCupomMorvo_Finaliza();
    QD_InifileCacheClear();
  }
  // Rewrites the whole settings file, keeping 4 days of receipts, then drops the cached copy so
  // that the next read sees the new switch. It must therefore come before Inicializa.
  void Ativo(int ativo) {
    ASSERT_TRUE(WriteBytes(root_ / "config/reimpr.ini",
                           "[geral]\nativo=" + std::to_string(ativo) + "\nqtddias=4\n"));
    QD_InifileCacheClear();
  }
  std::string Base() const { return root_ / "log/basico/reimpr_c/reimpr_c.db"; }
  // Stores a receipt dated today. In the default copies "@" parts the lines, which matches the
  // marker most tests give to Inicializa; "RE" and "RC" are the merchant and customer footers. The
  // new row is inactive until AtivaLinhaReimpressao is called for the same NSU, date and company.
  int Adiciona(const char *nsu, const char *empresa, const char *estab = "E1@E2@E3",
               const char *cliente = "C1@C2", const char *cartao = "4761739001010010") {
    return ReimprCupomMorvo_AdicionaCupom(estab, "RE", cliente, "RC", empresa, "PDV00001",
                                          "CREDITO", nsu, cartao, 1500, Data(0, "%m%d").c_str(),
                                          "101112", "extra", 7);
  }
  int Consulta(const char *nsu, const char *empresa, int vias, int modoItem,
               std::vector<uint8_t> *saida, const char *parametros = nullptr) {
    // n goes in as the capacity and comes back as the bytes written, so the vector is cut to
    // exactly the answer and its size can be used as the length for Itens.
    saida->assign(8192, 0);
    uint32_t n = static_cast<uint32_t>(saida->size());
    int r = ConsultaCupomReimpressao(saida->data(), &n, nsu, Data(0, "%Y%m%d").c_str(), empresa,
                                     vias, parametros, modoItem);
    saida->resize(n);
    return r;
  }
  ScratchRoot root_;
};

TEST_F(Reimpr, SwitchedOffCreatesNothing) {
  Ativo(0);
  AuditRecorder audit;
  EXPECT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 0);
  EXPECT_TRUE(audit.Viu("Reimpressao desabilitada"));
  EXPECT_FALSE(Exists(Base()));
  // Adding while switched off returns 0 and does not create the database later either.
  EXPECT_EQ(Adiciona("000001", "00000001"), 0);
  EXPECT_FALSE(Exists(Base()));
}

TEST_F(Reimpr, DatabaseLayout) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  // A second start on an open store succeeds as well and leaves the layout as it is.
  EXPECT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  ASSERT_TRUE(Exists(Base()));
  const std::string criacao =
      "CREATE TABLE CupomTrn(NsuHost VARCHAR(30), Data VARCHAR(10), CodIf INTEGER, Empresa "
      "CHAR(8), Hora VARCHAR(6), CupomEstab TEXT, RodapeCupomEstab TEXT, CupomCliente TEXT, "
      "RodapeCupomCliente TEXT,CharPulaLinha VARCHAR(4), Valor VARCHAR(12), NomeProduto "
      "VARCHAR(45), Cartao VARCHAR(30), Pdv CHAR(8), StrExtra TEXT, CodTrn INTEGER , Ativo INT,"
      "PRIMARY KEY (NsuHost, Data, CodIf, Empresa))";
  // SQLite keeps the text of the CREATE statement, so this comparison covers column order, types
  // and even the spacing.
  EXPECT_EQ(Sql(Base(), "SELECT sql FROM sqlite_master WHERE name = 'CupomTrn'"),
            std::vector<std::string>{criacao});
  EXPECT_EQ(Sql(Base(), "PRAGMA user_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(Sql(Base(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Sql(Base(), "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'idx_p'"),
            std::vector<std::string>{"idx_p"});
}

TEST_F(Reimpr, StoresMaskedCardsOnceAndRebuildsOnlyActiveReceipts) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  EXPECT_EQ(Adiciona("000777", "00000001"), 1);
  EXPECT_EQ(Adiciona("000777", "00000001", "OUTRO"), 0);  // same key: refused, first row stays
  {
    AuditRecorder audit;
    EXPECT_EQ(ReimprCupomMorvo_AdicionaCupom(nullptr, "r", nullptr, "r", "00000001", "P", "N",
                                             "000778", "1", 1, Data(0, "%m%d").c_str(), "1", "",
                                             1),
              0);  // no copy at all
    EXPECT_TRUE(audit.Viu("Nenhum cupom enviado"));
  }
  // The date given as month and day is stored with the year in front, the card only in masked
  // form, and Ativo starts at 0.
  EXPECT_EQ(Sql(Base(), "SELECT NsuHost, Data, CodIf, Empresa, Cartao, Valor, CupomEstab, Ativo, "
                        "CharPulaLinha, CodTrn FROM CupomTrn"),
            std::vector<std::string>{"000777|" + Data(0, "%Y%m%d") +
                                     "|265|00000001|476173******0010|1500|E1@E2@E3|0|@|7"});
  std::vector<uint8_t> saida;
  // The row exists but is inactive, so the query finds nothing until it is activated.
  EXPECT_EQ(Consulta("000777", "00000001", 3, 1, &saida), 0);
  EXPECT_EQ(AtivaLinhaReimpressao("000777", Data(0, "%m%d").c_str(), "00000001"), 1);
  ASSERT_EQ(Consulta("000777", "00000001", 3, 1, &saida), 1);
  // Value 3 asks for both copies: customer lines and footer, the separator, then merchant lines
  // and footer. The banner stands before the third merchant line only. Without parameters it is 16
  // wide: 2 dashes, the 11-letter word, 3 dashes.
  EXPECT_EQ(Itens(saida.data(), static_cast<uint32_t>(saida.size())),
            (std::vector<std::string>{"C1", "C2", "RC", "/", "E1", "E2",
                                      "--REIMPRESSAO---", "E3",
                                      "RE"}));
  EXPECT_EQ(DesativaLinhaReimpressao("000777", Data(0, "%m%d").c_str(), "00000001"), 1);
  EXPECT_EQ(Consulta("000777", "00000001", 3, 1, &saida), 0);
  EXPECT_EQ(AtivaLinhaReimpressao("000999", Data(0, "%m%d").c_str(), "00000001"), 0);
}

// From 11 digits up the cases keep the first six and last four: 16 digits get 6 stars, 19 get 9.
// The 24-digit number is first cut to 20, so its last four are 1234, not 5678. Ten digits keep
// only the first six, and nine are hidden entirely.
TEST_F(Reimpr, CardMasks) {
  struct {
    const char *cartao;
    const char *mascarado;
  } casos[] = {{"4761739001010010", "476173******0010"},
               {"4761739001010010123", "476173*********0123"},
               {"476173900101001012345678", "476173**********1234"},
               {"4761739001", "476173****"},
               {"476173900", "*********"},
               {"", ""}};
  for (const auto &c : casos) {
    char saida[32];
    MascaraCartaoReimpressao(saida, sizeof saida, c.cartao);
    EXPECT_STREQ(saida, c.mascarado);
  }
}

// A shorter NSU finds a stored one that differs by leading zeros, so 123 finds 000123. The rows
// are spread over companies to part the cases: A has one match, B only a longer number with the
// same ending, C both, where the short form is ambiguous and the full 9123 is not.
TEST_F(Reimpr, NsuSuffixQuery) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  const std::string hoje = Data(0, "%m%d");
  ASSERT_EQ(Adiciona("000123", "0000000A"), 1);
  ASSERT_EQ(Adiciona("9123", "0000000B"), 1);
  ASSERT_EQ(Adiciona("000123", "0000000C"), 1);
  ASSERT_EQ(Adiciona("9123", "0000000C"), 1);
  for (const char *empresa : {"0000000A", "0000000C"})
    ASSERT_EQ(AtivaLinhaReimpressao("000123", hoje.c_str(), empresa), 1);
  for (const char *empresa : {"0000000B", "0000000C"})
    ASSERT_EQ(AtivaLinhaReimpressao("9123", hoje.c_str(), empresa), 1);
  std::vector<uint8_t> saida;
  EXPECT_EQ(Consulta("123", "0000000A", 3, 1, &saida), 1);
  EXPECT_EQ(Consulta("123", "0000000B", 3, 1, &saida), 0);  // 9123 is not 123
  EXPECT_EQ(Consulta("123", "0000000C", 3, 1, &saida), 0);  // two rows match
  EXPECT_EQ(Consulta("9123", "0000000C", 3, 1, &saida), 1);

  // Wildcards and quotes are plain characters: they match nothing and change nothing.
  const std::string antes = Sql(Base(), "SELECT group_concat(NsuHost || Empresa || Ativo) FROM CupomTrn")[0];
  // Added after the snapshot and left inactive: if a pattern such as "%" got through to the
  // activation, this row would turn to 1. The last check leaves company D out so that it can
  // compare with the snapshot.
  ASSERT_EQ(Adiciona("000555", "0000000D"), 1);
  for (const char *nsu : {"%", "%3", "_123", "'", "' OR '1'='1", "\\"}) {
    EXPECT_EQ(Consulta(nsu, "0000000A", 3, 1, &saida), 0) << nsu;
    EXPECT_EQ(Consulta(nsu, "0000000D", 3, 1, &saida), 0) << nsu;
    EXPECT_EQ(AtivaLinhaReimpressao(nsu, hoje.c_str(), "0000000D"), 0) << nsu;
  }
  EXPECT_EQ(Sql(Base(), "SELECT Ativo FROM CupomTrn WHERE Empresa = '0000000D'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Sql(Base(), "SELECT group_concat(NsuHost || Empresa || Ativo) FROM CupomTrn "
                        "WHERE Empresa <> '0000000D'")[0],
            antes);
}

TEST_F(Reimpr, BannerBeforeLinesThreeAndThirteen) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  std::string texto;
  // Fifteen lines, each closed by the marker; the one at the very end adds no empty line to the
  // expected items. Fifteen is enough to pass both banner places.
  for (int i = 1; i <= 15; ++i) texto += "L" + std::to_string(i) + "@";
  ASSERT_EQ(Adiciona("000001", "00000001", texto.c_str(), ""), 1);
  ASSERT_EQ(AtivaLinhaReimpressao("000001", Data(0, "%m%d").c_str(), "00000001"), 1);
  // Width 40 in the second byte of the 8 hexadecimal digits at the 19th character.
  const std::string parametros = std::string(18, 'x') + "00002800";
  std::vector<uint8_t> saida;
  ASSERT_EQ(Consulta("000001", "00000001", REIMPR_VIA_ESTABELECIMENTO, 1, &saida,
                     parametros.c_str()),
            1);
  std::vector<std::string> itens = Itens(saida.data(), static_cast<uint32_t>(saida.size()));
  // Hexadecimal 28 is 40. The word takes 11, leaving 29 dashes: 14 before and 15 after, the odd
  // one going to the right.
  const std::string banner = std::string(14, '-') + "REIMPRESSAO" + std::string(15, '-');
  // The separator comes first because no customer copy was asked for. The banner counts receipt
  // lines, not items: the first banner does not push the second one forward.
  std::vector<std::string> esperado{"/", "L1", "L2", banner};
  for (int i = 3; i <= 12; ++i) esperado.push_back("L" + std::to_string(i));
  esperado.push_back(banner);
  for (int i = 13; i <= 15; ++i) esperado.push_back("L" + std::to_string(i));
  esperado.push_back("RE");
  EXPECT_EQ(itens, esperado);

  // Only the customer copy is asked: its footer alone.
  ASSERT_EQ(Consulta("000001", "00000001", REIMPR_VIA_CLIENTE, 1, &saida), 1);
  EXPECT_EQ(Itens(saida.data(), static_cast<uint32_t>(saida.size())),
            (std::vector<std::string>{"RC", "/"}));
  // A receipt whose selected copy is empty is not rebuilt.
  ASSERT_EQ(ReimprCupomMorvo_AdicionaCupomSimples("E", "", "00000001", "P", "N", "000004", "1", 1,
                                                  Data(0, "%m%d").c_str(), "1", "", 1),
            1);
  ASSERT_EQ(AtivaLinhaReimpressao("000004", Data(0, "%m%d").c_str(), "00000001"), 1);
  EXPECT_EQ(Consulta("000004", "00000001", REIMPR_VIA_CLIENTE, 1, &saida), 0);
  // With both copies asked for, the merchant text "E" is enough.
  EXPECT_EQ(Consulta("000004", "00000001", 3, 1, &saida), 1);

  // Text mode: the receipt item with the merchant pair.
  ASSERT_EQ(Consulta("000001", "00000001", 3, 0, &saida, parametros.c_str()), 1);
  // Guards the reads at fixed positions up to byte 7.
  ASSERT_GT(saida.size(), 8u);
  EXPECT_EQ(saida[0], 1);
  EXPECT_EQ(saida[1], 'X');
  EXPECT_EQ(std::string(saida.begin() + 4, saida.begin() + 8), "Q018");
  std::string corpo(saida.begin(), saida.end());
  EXPECT_NE(corpo.find("L2\n" + banner + "\nL3\n"), std::string::npos);
  EXPECT_EQ(corpo.find("cc"), std::string::npos);  // no customer copy
}

// With no marker the text is never split: "@" is printed as it is, and a single line never reaches
// the third, so no banner appears.
TEST_F(Reimpr, EmptyMarkerKeepsTheTextAsOneLine) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, ""), 1);
  ASSERT_EQ(Adiciona("000002", "00000001", "A@B@C@D", ""), 1);
  ASSERT_EQ(AtivaLinhaReimpressao("000002", Data(0, "%m%d").c_str(), "00000001"), 1);
  std::vector<uint8_t> saida;
  ASSERT_EQ(Consulta("000002", "00000001", REIMPR_VIA_ESTABELECIMENTO, 1, &saida), 1);
  EXPECT_EQ(Itens(saida.data(), static_cast<uint32_t>(saida.size())),
            (std::vector<std::string>{"/", "A@B@C@D", "RE"}));
}

TEST_F(Reimpr, OutputThatDoesNotFitIsRefused) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  ASSERT_EQ(Adiciona("000003", "00000001"), 1);
  ASSERT_EQ(AtivaLinhaReimpressao("000003", Data(0, "%m%d").c_str(), "00000001"), 1);
  // Four bytes hold no more than one item such as "C1", so the receipt cannot fit. The answer is
  // -1 and a length of 0, with no partial receipt reported.
  uint8_t pequeno[4];
  uint32_t n = sizeof pequeno;
  EXPECT_EQ(ConsultaCupomReimpressao(pequeno, &n, "000003", Data(0, "%Y%m%d").c_str(),
                                     "00000001", 3, nullptr, 1),
            -1);
  EXPECT_EQ(n, 0u);
}

TEST_F(Reimpr, PurgeOfNetwork189) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(189, "@"), 1);
  // Rows are inserted directly because Adiciona always dates them today. With 4 days kept, those
  // aged 5 and 4 days go and the one aged 3 stays: the limit day itself is purged.
  for (int dias : {5, 4, 3}) {
    Sql(Base(), "INSERT INTO CupomTrn(NsuHost, Data, CodIf, Empresa, Ativo) VALUES('" +
                    std::to_string(dias) + "', '" + Data(dias, "%Y%m%d") + "', 189, '00000001', 1)");
  }
  ASSERT_EQ(Sql(Base(), "SELECT COUNT(*) FROM CupomTrn"), std::vector<std::string>{"3"});
  ReimprCupomMorvo_Expurga();
  EXPECT_EQ(Sql(Base(), "SELECT NsuHost FROM CupomTrn"), std::vector<std::string>{"3"});
  std::vector<uint8_t> saida;
  // The query asks for today, not for the date of the row left. For this network the result is -1,
  // where the tests on 265 get 0 when nothing matches.
  EXPECT_EQ(Consulta("3", "00000001", 3, 1, &saida), -1);
}

TEST_F(Reimpr, PurgeIsOnlyForNetwork189) {
  ASSERT_EQ(ReimprCupomMorvo_Inicializa(265, "@"), 1);
  // Nine days is well past the 4 kept, so only the network number can save this row.
  Sql(Base(), "INSERT INTO CupomTrn(NsuHost, Data, CodIf, Empresa, Ativo) VALUES('1', '" +
                  Data(9, "%Y%m%d") + "', 265, '00000001', 1)");
  ReimprCupomMorvo_Expurga();
  EXPECT_EQ(Sql(Base(), "SELECT COUNT(*) FROM CupomTrn"), std::vector<std::string>{"1"});
}

}  // namespace
