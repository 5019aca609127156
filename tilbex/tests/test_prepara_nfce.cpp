// The NFC-e text of a card query's route, on a products database the test builds from the
// shared schema (biblmorvo/sql/prods.sql).
#include "prepara_nfce.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

#include <string>
#include <vector>

#include "configuracao.h"
#include "morvo_test_files.h"
#include "nfce.h"
#include "sistema.h"

namespace {

// Brand 1 (nfce_id 7) has a payment source on network 5 without an acquirer code; products of
// other types have no rows, so network 5's fgnfce.ini code (acquirer 123) stands in.
constexpr const char kDados[] = R"(
INSERT INTO Bandeira (Id_Bandeira, Nome, nfce_id) VALUES (1, 'B1', 7);
INSERT INTO Tipo_Subtipo_Prod (Id_TipoSubTipo, Id_Tipo) VALUES (40, 4);
INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome) VALUES (1, 100, 40, 'p1');
INSERT INTO IF_BIN VALUES (1, 100, '411111000', '411111999', 5);
INSERT INTO BIN VALUES (1, 100, '411111000', '411111999');
INSERT INTO fonte_pagadora VALUES ('01425787000104', 'F1'), ('99999999000191', 'F2');
INSERT INTO prod_fpagadora VALUES (1, 100, 5, '01425787000104');
INSERT INTO nfce_codigo_credenciadora VALUES ('01425787000104', NULL), ('99999999000191', 123);
)";

// The audit callback takes no context pointer, so what it captures has to live in a global; SetUp
// empties it for each test.
std::vector<std::string> g_eventos83;
void CapturaAudit(int evento, const void *dados, uint32_t tamanho) {
  // Built from pointer and length because the record holds binary integers, whose zero bytes would
  // cut a C string short.
  if (evento == 83) g_eventos83.emplace_back(static_cast<const char *>(dados), tamanho);
}
void IgnoraOperador(const char *) {}

// The create flag lets the first call make the database and the second add rows to it. A failed
// ASSERT here leaves only this helper, not the calling SetUp.
void Executa(const std::string &arquivo, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class PreparaNfce : public ::testing::Test {
 protected:
  void SetUp() override {
    morvo_test::MakeDir(raiz_ / "config");
    morvo_test::MakeDir(raiz_ / "config/prods");
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/fgnfce.ini",
                                      "[geral]\r\n5=99999999000191\r\n"));
    const std::string banco = raiz_ / "config/prods/prods.db";
    Executa(banco, morvo_test::ReadFile(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql"));
    Executa(banco, kDados);
    int32_t redes[TLX_NUM_REDES];
    // Only network 5 is mapped, so a query for network 7 finds nothing to put in the text.
    for (int32_t &r : redes) r = TLX_REDE_NENHUMA;
    redes[5] = 5;
    ASSERT_EQ(AbreBaseNfce(&BaseNfceTilbex, "/Morvo", redes, TLX_NUM_REDES, TLX_REDE_NENHUMA),
              NFCE_OK);
    // A process-wide setting that NadaSemRotaOuDesligado turns on; without this reset the order of
    // the tests would matter.
    ConfiguracaoTilbex.desabilita_nfce = 0;
    DefineRelatoSistema(IgnoraOperador, CapturaAudit);
    g_eventos83.clear();
  }
  void TearDown() override { LiberaBaseNfce(&BaseNfceTilbex); }

  static RegPdv Slot(int32_t classe, int32_t rede) {
    RegPdv s{};
    s.RotaNfce = RotaNfceReg{classe, rede, 411111111u, 411111000u, 411111999u};
    // A marker text: if it is still there after the call, the slot's text was not touched.
    snprintf(s.texto_nfce, sizeof s.texto_nfce, "antigo");
    return s;
  }

  morvo_test::ScratchRoot raiz_;
};

// The query kind of an event 83 record: after the result (4) and the two 9-digit BINs.
int32_t TipoDoEvento(const std::string &r) {
  int32_t tipo = -1;
  // The two BINs start at offset 5, each with a '|' after it, so they take 20 bytes and the kind
  // sits at 25 to 28. memcpy is used because that offset is not aligned; a shorter record gives
  // -1.
  if (r.size() >= 29) memcpy(&tipo, r.data() + 25, 4);
  return tipo;
}

TEST_F(PreparaNfce, ClassesTiposETexto) {
  struct Caso {
    int32_t classe, rede;
    int32_t tipo;  // -1: nothing asked
    // In the first row 07 is the brand's nfce_id in two digits, and 999 takes the place of the
    // NULL acquirer code. The rows of classes 1, 2 and 4 take the payer from fgnfce.ini and its
    // code 123.
    std::string texto;
  } casos[] = {
      {0, 5, 1, "Q029951:07;950:01425787000104;953:999;"},
      {1, 5, 2, "Q029950:99999999000191;953:123;"},
      {2, 5, 6, "Q029950:99999999000191;953:123;"},
      {4, 5, 5, "Q029950:99999999000191;953:123;"},
      {0, 7, 1, ""},  // nothing found for the network: no field, empty text
      {3, 5, -1, "antigo"},
  };
  for (const Caso &c : casos) {
    g_eventos83.clear();
    // The route starts at 265, a network no row uses, so the check below proves that it was
    // rewritten. That holds for class 3 too, although it asks nothing and keeps the old text.
    RegPdv s = Slot(c.classe, 265);
    PreparaDadosNfce(&s, c.rede);
    EXPECT_EQ(s.RotaNfce.rede, c.rede) << c.classe;
    EXPECT_STREQ(s.texto_nfce, c.texto.c_str()) << c.classe;
    if (c.tipo < 0) {
      EXPECT_TRUE(g_eventos83.empty()) << c.classe;
    } else {
      ASSERT_EQ(g_eventos83.size(), 1u) << c.classe;
      EXPECT_EQ(TipoDoEvento(g_eventos83[0]), c.tipo) << c.classe;
      EXPECT_EQ(g_eventos83[0].compare(5, 20, "411111000|411111999|"), 0);
    }
  }
}

TEST_F(PreparaNfce, NadaSemRotaOuDesligado) {
  // Without a route the slot must stay without one, even though the call names network 5.
  RegPdv s = Slot(0, TLX_REDE_NENHUMA);
  PreparaDadosNfce(&s, 5);
  EXPECT_EQ(s.RotaNfce.rede, TLX_REDE_NENHUMA);
  // Set only after the first call, so that call tests the missing route alone and the second tests
  // the switch alone.
  ConfiguracaoTilbex.desabilita_nfce = 1;
  RegPdv t = Slot(0, 265);
  PreparaDadosNfce(&t, 5);
  EXPECT_EQ(t.RotaNfce.rede, 265);
  EXPECT_STREQ(t.texto_nfce, "antigo");
  EXPECT_TRUE(g_eventos83.empty());
}

}  // namespace
