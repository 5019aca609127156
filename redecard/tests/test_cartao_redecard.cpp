// Card identification and card-data checks: range lookup by kind, the request's track field,
// track consistency, the chip rules and the DPCHIP readers.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "cartao_redecard.h"
#include "morvo_test_files.h"
#include "prodmorvo.h"
#include "raiz_produto.h"
#include "requisicao_teste.h"

using namespace redecard;
using redecard_teste::Requisicao;

namespace {

// A table of fixed slots kept by the test.
struct Tabela {
  // Backing storage for the slots. The table filled by Preenche points into this vector, so the
  // Tabela must outlive every use of that table, and a second Preenche may leave earlier row
  // pointers dangling.
  std::vector<char> bytes;
  // Copies each row to i * largura and cuts it at largura - 1 bytes, so the last byte of a slot
  // stays NUL and its tail can be read as a C string. With no rows the table gets a null pointer
  // and a count of 0.
  void Preenche(TabelaRedecard *t, size_t largura, const std::vector<std::string> &linhas) {
    bytes.assign(largura * (linhas.size() + 1), '\0');
    for (size_t i = 0; i < linhas.size(); ++i)
      memcpy(bytes.data() + i * largura, linhas[i].data(), std::min(linhas[i].size(), largura - 1));
    t->registros = linhas.empty() ? nullptr : bytes.data();
    t->quantidade = static_cast<uint32_t>(linhas.size());
    t->largura = static_cast<uint32_t>(largura);
  }
};

// Pads the lower bound with '0' and the upper with '9' to 16 digits each, then appends the issuer:
// "5000", "5099", "02" gives 5000000000000000, 5099999999999999 and 02. Bounds must not exceed 16
// characters, because 16 - strlen is unsigned and would wrap.
std::string Range(const char *baixo, const char *alto, const char *issuer) {
  std::string r = std::string(baixo) + std::string(16 - strlen(baixo), '0');
  r += std::string(alto) + std::string(16 - strlen(alto), '9');
  return r + issuer;
}

// An issuer entry: code and the flags set to '1'.
std::string Issuer(const char *codigo, std::initializer_list<size_t> ligados,
                   std::initializer_list<std::pair<size_t, char>> outros = {}) {
  // The entry starts with every flag off. The two-character code replaces positions 0 and 1, so
  // the length stays 74 and flag positions are plain indexes into the string.
  std::string r(74, '0');
  r.replace(0, 2, codigo);
  for (size_t p : ligados) r[p] = '1';
  for (const auto &o : outros) r[o.first] = o.second;
  return r;
}

// Fixture whose tabelas_ points into the three Tabela members, so they live and die together.
// GoogleTest builds a new fixture for each test, so a private table filled by one test is not seen
// by another.
class Ranges : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the fills, which write into this struct. It also leaves binsPrivados null
    // and empty until a test fills it.
    memset(&tabelas_, 0, sizeof tabelas_);
    // Each issuer carries one flag combination, so the issuer found tells which rule let it
    // through. "99" is left out on purpose: the range 6400 to 6499 names it and must find nothing.
    issuers_.Preenche(&tabelas_.issuers, TAM_REG_ISSUER,
                      {Issuer("01", {ISSUER_CREDITO}),
                       Issuer("02", {ISSUER_DEBITO}),
                       Issuer("03", {ISSUER_PRIVATE_LABEL}),
                       Issuer("04", {ISSUER_VOUCHER}),
                       Issuer("05", {ISSUER_PRODUTO_B}),
                       Issuer("06", {}),  // credit '0', no debit product
                       Issuer("07", {ISSUER_CREDITO, ISSUER_DEBITO}),
                       Issuer("09", {ISSUER_PRIVATE_LABEL})});
    // From 5000 to 6499 each block of a hundred prefixes leads to a different issuer, so the card
    // prefix picks the flags under test. The last row lies inside the first and names the same
    // issuer, so a match on either gives "01".
    ranges_.Preenche(&tabelas_.ranges, TAM_REG_RANGE,
                     {Range("411111", "411111", "01"), Range("5000", "5099", "02"),
                      Range("5100", "5199", "03"), Range("6000", "6099", "04"),
                      Range("6100", "6199", "05"), Range("6200", "6299", "06"),
                      Range("6300", "6399", "07"), Range("6400", "6499", "99"),
                      Range("4111111111111111", "4111111111111111", "01")});
  }
  // Turns a null result into "--" so that the case table can state "no match" as text. Otherwise
  // it points at the issuer inside the row, ended by the zeroed rest of the slot.
  const char *CodigoDe(const RegRange *r) { return r != nullptr ? r->texto + RANGE_ISSUER : "--"; }
  TabelasRedecard tabelas_;
  Tabela issuers_, ranges_, privados_;
};

// Runs one lookup per row against the fixture tables. The upper bound 411111 is padded to
// 4111119999999999, so that number still matches while 4111120000000000, the next one up, does
// not.
TEST_F(Ranges, KindsAndBounds) {
  const struct {
    char tipo;
    const char *cartao;
    const char *issuer;
  } casos[] = {
      {'0', "4111111111111111", "01"},
      {'0', "4111119999999999", "01"},   // equal to the upper bound
      {'0', "4111120000000000", "--"},
      {'0', "4111119999999999999", "01"},  // 19 digits compared on 16
      {'0', "4111110000000", "01"},      // 13 digits on 13
      {'1', "4111111111111111", "--"},
      {'0', "5100000000000000", "03"},   // private label as credit
      {'4', "5100000000000000", "03"},
      {'1', "5000000000000000", "02"},
      {'3', "6000000000000000", "04"},   // voucher
      {'5', "5000000000000000", "02"},   // debit only
      {'5', "6200000000000000", "06"},   // credit '0' and no debit product
      {'5', "6300000000000000", "07"},   // credit on: as '1', debit accepted
      {'6', "6100000000000000", "05"},
      {'6', "5000000000000000", "--"},
      {'7', "4111111111111111", "--"},   // any other kind
      {'0', "6400000000000000", "--"},   // issuer not in the table
      {'0', "", "--"},
  };
  for (const auto &c : casos)
    EXPECT_STREQ(CodigoDe(BuscaRange(&tabelas_, c.tipo, c.cartao)), c.issuer)
        << c.tipo << " " << c.cartao;
}

TEST_F(Ranges, PrivateBinsComeFirst) {
  // 411111 is also in the ordinary table under issuer "01", so the private row competes with it.
  // 5000 to 5099 leads to the debit issuer "02" in both tables, so a credit lookup ends with
  // nothing even after going past the private row.
  privados_.Preenche(&tabelas_.binsPrivados, TAM_REG_RANGE,
                     {Range("411111", "411111", "09"), Range("5000", "5099", "02")});
  const RegRange *r = BuscaRange(&tabelas_, '0', "4111111111111111");
  ASSERT_NE(r, nullptr);
  // Compares addresses, not codes: only the address of private row 0 proves which table the match
  // came from.
  EXPECT_EQ(r, RangeTabela(&tabelas_.binsPrivados, 0));
  // A private entry whose issuer has neither credit nor private label is passed over.
  EXPECT_EQ(BuscaRange(&tabelas_, '0', "5000000000000000"), nullptr);
  // Only credit kinds look there.
  EXPECT_EQ(BuscaRange(&tabelas_, '1', "4111111111111111"), nullptr);
  // No tables: nothing.
  TabelasRedecard vazias;
  memset(&vazias, 0, sizeof vazias);
  EXPECT_EQ(BuscaRange(&vazias, '0', "4111111111111111"), nullptr);
}

// Returns a zeroed record, so its strings start empty and its flags at 0. The cases that expect ""
// or 0 after a refused field depend on that start.
std::unique_ptr<DadosTrnPdv> Dados() {
  auto d = std::make_unique<DadosTrnPdv>();
  memset(d.get(), 0, sizeof(DadosTrnPdv));
  return d;
}

// Covers the layout of the field: an optional "CMT:" prefix that sets digitadoPinpad, track 2 with
// its ';' and '?' stripped, then byte 0x04 and track 1. Without a track 2 the result is 0, even
// when track 1 is present.
TEST(TrilhaRequisicao, TrackField) {
  const std::string t40 = ";4111111111111111=2512101123456789012345";  // 40 with ';'
  // Guards the boundary: these 40 characters are accepted and the case with one more digit is
  // refused, though its "CMT:" flag is still recorded. Changing the literal's length would move
  // both cases off the limit.
  ASSERT_EQ(t40.size(), 40u);
  const std::string t1 = "B4111111111111111^SILVA/JOAO^2512101";
  const struct {
    std::string campo;
    int ok;
    const char *cartao;
    // Compared as the number 0 or 1, not as the character '0' or '1'.
    char cmt;
    const char *trilha1;
  } casos[] = {
      {"CMT:" + t40, 1, "4111111111111111=2512101123456789012345", 1, ""},
      {"CMT:" + t40 + "7", 0, "", 1, ""},
      {";4111111111111111=2512101?", 1, "4111111111111111=2512101", 0, ""},
      {"4111111111111111=2512101\x04" + t1, 1, "4111111111111111=2512101", 0, t1.c_str()},
      {"4111111111111111=2512101\x04" "B4111111111111111^S", 1, "4111111111111111=2512101", 0,
       ""},  // 19 characters: ignored
      {"\x04" + t1, 0, "", 0, ""},
      {"", 0, "", 0, ""},
  };
  for (const auto &c : casos) {
    auto d = Dados();
    // The temporary request lives until the end of the full expression, long enough for the call.
    // It has no TCRIP or BIN entry, so the track comes through without substitution.
    EXPECT_EQ(ObtemTrilhaRequisicao(c.campo.c_str(), Requisicao({"X:1"}).data(), 1, d.get()), c.ok)
        << c.campo;
    EXPECT_STREQ(d->cartao, c.cartao) << c.campo;
    EXPECT_EQ(d->digitadoPinpad, c.cmt) << c.campo;
    EXPECT_STREQ(d->trilha1, c.trilha1) << c.campo;
  }
  auto d = Dados();
  ObtemTrilhaRequisicao(("4111111111111111=2512101\x04" + t1).c_str(),
                        Requisicao({"X:1"}).data(), 1, d.get());
  // The holder's name is the part of track 1 between the two '^' marks.
  EXPECT_STREQ(d->nomePortador, "SILVA/JOAO");
}

TEST(TrilhaRequisicao, ClearBinOfEncipheredTracks) {
  const auto m = Requisicao({"TCRIP:666", "BIN:550000"});
  auto d = Dados();
  ASSERT_EQ(ObtemTrilhaRequisicao("ABCDEFGHIJKLMNOP=2512", m.data(), 1, d.get()), 1);
  // The six BIN digits overwrite ABCDEF in place; the rest of the track and its length do not
  // change.
  EXPECT_STREQ(d->cartao, "550000GHIJKLMNOP=2512");
  // The two cases from here each remove one condition, first the substitution argument, then the
  // TCRIP value, and the track must stay as it came.
  auto semSubstituicao = Dados();
  ObtemTrilhaRequisicao("ABCDEFGHIJKLMNOP=2512", m.data(), 0, semSubstituicao.get());
  EXPECT_STREQ(semSubstituicao->cartao, "ABCDEFGHIJKLMNOP=2512");
  auto outraChave = Dados();
  ObtemTrilhaRequisicao("ABCDEFGHIJKLMNOP=2512", Requisicao({"TCRIP:665", "BIN:550000"}).data(),
                        1, outraChave.get());
  EXPECT_STREQ(outraChave->cartao, "ABCDEFGHIJKLMNOP=2512");
}

// Track 2 is the same in every case; the issuer's capture flags, track 1 and the typed mark vary.
// The account numbers are compared only when both flags are on, track 1 is present and the card
// was not typed. With neither flag on, the result is a parameter error.
TEST(ConsisteTrilhas, Cases) {
  const char t2[] = "4111111111111111=25121010000";
  const struct {
    std::string issuer;
    const char *trilha1;
    char cmt;
    int ok;
    const char *texto;
  } casos[] = {
      {Issuer("01", {}), "", 0, 0, "Erro param.trilhas"},
      {Issuer("01", {ISSUER_CAP_TRILHA1, ISSUER_CAP_TRILHA2}),
       "B4111111111111111^A/B^25121010000", 0, 1, ""},
      {Issuer("01", {ISSUER_CAP_TRILHA1, ISSUER_CAP_TRILHA2}),
       "B4111111111111112^A/B^25121010000", 0, 0, "Erro leitura tarja"},
      {Issuer("01", {ISSUER_CAP_TRILHA1, ISSUER_CAP_TRILHA2}),
       "B4111111111111112^A/B^25121010000", 1, 1, ""},  // typed at the PIN pad: no cross-check
      {Issuer("01", {ISSUER_CAP_TRILHA2}), "B4111111111111112^A/B^25121010000", 0, 1, ""},
      {Issuer("01", {ISSUER_CAP_TRILHA1, ISSUER_CAP_TRILHA2}), "", 0, 1, ""},
  };
  for (const auto &c : casos) {
    auto d = Dados();
    strcpy(d->cartao, t2);
    strcpy(d->trilha1, c.trilha1);
    d->digitadoPinpad = c.cmt;
    // Both start empty, so an accepted case also shows that no refusal text or code was written.
    char texto[TAM_TEXTO_RECUSA] = "", codigo[TAM_CODIGO_RECUSA] = "";
    EXPECT_EQ(ConsisteTrilhas(c.issuer.c_str(), d.get(), texto, codigo), c.ok) << c.trilha1;
    EXPECT_STREQ(texto, c.texto);
    EXPECT_STREQ(codigo, c.ok ? "" : "FF");
  }
}

// The three digits after the expiry are the service code. With ISSUER_TRATA_SERV_CODE1 on, 201 and
// 601 demand the chip and 101 does not; with it off, 101 demands it too. The last two rows differ
// from the second only in BIN or month, and each lifts the demand.
TEST(RegrasChip, SwipedCardMustUseChip) {
  char especiais[] = "123456999999";  // 6-character BINs, nothing between them
  // Initialised by position: rows, count, width. The entries have no terminator, so they can only
  // be told apart by the width; 999999, the one used below, is the second.
  TabelaRedecard bins{especiais, 2, TAM_BIN_ESPECIAL};
  const struct {
    std::string issuer;
    const char *cartao;
    char fallback;
    int obriga;
  } casos[] = {
      {Issuer("01", {}), "4111111111111111=2512201", '0', 0},           // no fallback, no rule
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP}), "4111111111111111=2512101", '0', 1},  // I[28] '0'
      {Issuer("01", {}), "4111111111111111=2512201", '1', 0},           // I[50] '0': only '1'
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP, ISSUER_TRATA_SERV_CODE1}), "4111111111111111=2512201",
       '0', 1},
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP, ISSUER_TRATA_SERV_CODE1}), "4111111111111111=2512601",
       '0', 1},
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP, ISSUER_TRATA_SERV_CODE1}), "4111111111111111=2512101",
       '0', 0},
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP}), "9999991111111111=2512101", '0', 0},  // special BIN
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP}), "4111111111111111=2513101", '0', 0},  // month 13
  };
  for (const auto &c : casos) {
    auto d = Dados();
    strcpy(d->cartao, c.cartao);
    // The failure message prints issuer positions 25 to 54, which take in both flags under test,
    // 28 and 50.
    EXPECT_EQ(VerificaObrigaChipTarja(c.issuer.c_str(), &bins, d.get(), c.fallback), c.obriga)
        << c.issuer.substr(25, 30) << " " << c.cartao;
  }
}

// A refusal needs all of these together: entry mode "021", no chip data and ISSUER_OBRIGA_SOL_CHIP
// on. The accepted rows each break one of them.
TEST(RegrasChip, ChipDemandedForSwipedCards) {
  // An empty special BIN table, so no card here is exempt through its BIN.
  TabelaRedecard bins{};
  const std::string exigeServico =
      Issuer("01", {ISSUER_OBRIGA_SOL_CHIP, ISSUER_TRATA_SERV_CODE1});
  const struct {
    std::string issuer;
    const char *modo;
    char chip;
    char tipo;
    int ok;
  } casos[] = {
      {exigeServico, "021", 0, '0', 0},
      {exigeServico, "021", 0, '1', 0},
      {exigeServico, "021", 1, '0', 1},  // chip data came
      {exigeServico, "051", 0, '0', 1},  // not swiped
      {exigeServico, "022", 0, '0', 1},  // no PIN capability
      {Issuer("01", {ISSUER_TRATA_SERV_CODE1}), "021", 0, '1', 1},
      {Issuer("01", {ISSUER_OBRIGA_SOL_CHIP}), "021", 0, '1', 0},  // I[28] '0', I[50] '1'
  };
  for (const auto &c : casos) {
    auto d = Dados();
    // Service code 201 in every case, so the outcome depends on the issuer flags, entry mode and
    // chip data, not on the card.
    strcpy(d->cartao, "4111111111111111=2512201");
    d->chipPresente = c.chip;
    RegLogRedecard reg;
    memset(&reg, 0, sizeof reg);
    // Copies exactly three characters with no terminator, as the log field has a fixed width.
    memcpy(CampoRegLog(&reg, RLR_MODO_ENTRADA), c.modo, 3);
    char texto[TAM_TEXTO_RECUSA] = "", codigo[TAM_CODIGO_RECUSA] = "";
    EXPECT_EQ(VerificaExigeChip(c.issuer.c_str(), &bins, d.get(), &reg, texto, codigo, c.tipo), c.ok)
        << c.modo << " " << c.tipo;
    EXPECT_STREQ(texto, c.ok ? "" : "Cartao exige chip");
  }
}

// A sub-field is a two-digit id, a three-digit length and the value, with ';' between sub-fields.
// "0200206;0500201" reads as 02 with "06", then 05 with "01", which gives 1. In "05003011" the
// value is "011", not "01", so the answer is 0.
TEST(Dpchip, ReadersWalkSubFields) {
  EXPECT_EQ(ChipLidoNoPinpad(Requisicao({"DPCHIP:0200206;0500201"}).data()), 1);
  EXPECT_EQ(ChipLidoNoPinpad(Requisicao({"DPCHIP:0500200"}).data()), 0);
  EXPECT_EQ(ChipLidoNoPinpad(Requisicao({"DPCHIP:05003011"}).data()), 0);
  EXPECT_EQ(ChipLidoNoPinpad(Requisicao({"X:1"}).data()), 0);
  // An overlong sub-field ends the walk: the later "05" is never reached.
  EXPECT_EQ(ChipLidoNoPinpad(Requisicao({"DPCHIP:02999AB;0500201"}).data()), 0);

  // Sub-field 02 declares 030 and holds exactly 30 characters; 06 declares 004 for WXYZ. Editing a
  // value means updating its length too.
  const auto m = Requisicao({"DPCHIP:02030" "9F2701809F3704123456789502AABB" ";06004WXYZ"});
  char cripto[64], segundo[8];
  // Mind the argument order: the size of segundo comes before the message and the size of cripto
  // after it. Swapped, they would give the 8-byte buffer a limit of 64.
  EXPECT_EQ(LeCampoDpchip(cripto, segundo, sizeof segundo, m.data(), sizeof cripto), 1);
  EXPECT_STREQ(cripto, "9F2701809F3704123456789502AABB");
  EXPECT_STREQ(segundo, "WXYZ");
  // cripto still holds the value from the previous call, so the empty string expected below shows
  // that a missing field clears it.
  EXPECT_EQ(LeCampoDpchip(cripto, segundo, sizeof segundo, Requisicao({"X:1"}).data(),
                          sizeof cripto),
            0);
  EXPECT_STREQ(cripto, "");
}

// For issuer "24" the product is the 15th and 16th digits after '=', here 74. The result is 0 when
// the track is too short, a position is not a digit, '=' is missing, the issuer differs or
// tcrip666 is 1.
TEST(ProdutoTrilha, Issuer24) {
  const struct {
    const char *issuer, *trilha;
    int tcrip666, produto;
  } casos[] = {
      {"24", "6062821234567890=2512101234567574", 0, 74},
      {"24", "6062821234567890=25121012345675", 0, 0},   // 15 from '='
      {"24", "6062821234567890=25121012345675a4", 0, 0},
      {"24", "6062821234567890=2512101234567574", 1, 0},
      {"10", "6062821234567890=2512101234567574", 0, 0},
      {"24", "6062821234567890", 0, 0},
  };
  for (const auto &c : casos)
    EXPECT_EQ(ObtemCodigoProdutoTrilha(c.issuer, c.trilha, c.tcrip666), c.produto) << c.trilha;
}

}  // namespace

namespace {

// A products database with the product of code "A24" (issuer "24", card product 74).
void BaseProdutos(const morvo_test::ScratchRoot &raiz) {
  // The parent directory is made first, and both must exist before SQLite can create the file
  // inside.
  morvo_test::MakeDir(raiz / "config");
  morvo_test::MakeDir(raiz / "config/prods");
  std::string sql = morvo_test::ReadFile(std::string(MORVO_SOURCE_DIR) + "/biblmorvo/sql/prods.sql");
  // The rows are linked by key: code A24 leads to brand 15 and product 5, and that product to row
  // 50, which holds type 5 and subtype 7. These are the values the descriptor test expects.
  sql += "INSERT INTO Bandeira (Id_Bandeira, Nome, Criado_pelo_usuario) VALUES (15, 'B15', 0);"
         "INSERT INTO Tipo_Subtipo_Prod VALUES (50, 5, 7);"
         "INSERT INTO Produto (Id_Bandeira, Id_Produto, Id_TipoSubTipo, nome, criado_pelo_usuario)"
         "  VALUES (15, 5, 50, 'T5', 0);"
         "INSERT INTO IF_ISSUER_COD_PROD VALUES (5, 'A24', 15, 5);";
  sqlite3 *db = nullptr;
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(sqlite3_open((raiz / "config/prods/prods.db").c_str(), &db), SQLITE_OK);
  char *erro = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro), SQLITE_OK) << (erro ? erro : "");
  sqlite3_free(erro);
  sqlite3_close(db);
}

// The steps depend on their order: the scratch root exists before the root directory is set, and
// the database is filled before the product lookup is initialised and used.
TEST(ProdutoTrilha, ProductDescriptorFromTheBase) {
  morvo_test::ScratchRoot raiz;
  ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  BaseProdutos(raiz);
  InicializaProdutoMorvo(5);
  RegLogRedecard reg;
  memset(&reg, 0, sizeof reg);
  GravaCampoRegLog(&reg, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM, "003000");
  ComplementoLogRedecard comp;
  memset(&comp, 0, sizeof comp);
  // 21 bytes are the 16 card digits, '=' and the four expiry digits. No terminator is copied; the
  // zeros from the memset follow.
  memcpy(comp.bytes + CLR_MARCA_TRILHA, "6062821234567890=2512", 21);
  RegistraProdutoTrn(&reg, &comp, "24", 74);
  // This byte held the '6' of the card number before the call, so the mark shows that the track
  // was rewritten in place.
  EXPECT_EQ(comp.bytes[CLR_MARCA_TRILHA], MARCA_TRILHA_COMPACTADA);  // the track packed first
  RegistroProdutoMorvo produto;
  // Copied out instead of cast, because the byte array gives no guarantee of alignment for the
  // struct.
  memcpy(&produto, comp.bytes + CLR_DESCRITOR_PRODUTO, sizeof produto);
  EXPECT_EQ(produto.bandeira, 15u);
  EXPECT_EQ(produto.produto, 5);
  EXPECT_EQ(produto.tipo, 5);
  EXPECT_EQ(produto.subtipo, 7);
  // A code the base does not hold leaves the descriptor zeroed.
  RegistraProdutoTrn(&reg, &comp, "24", 12);
  // comp is reused and still held the descriptor from the first call, so zeros here show that a
  // failed lookup erases the old product.
  const uint8_t zeros[CLR_DESCRITOR_PRODUTO_TAM] = {};
  EXPECT_EQ(memcmp(comp.bytes + CLR_DESCRITOR_PRODUTO, zeros, sizeof zeros), 0);
  InicializaProdutoMorvo(0);
}

}  // namespace
