// The network table comunic.cnf: its validity rule, the image reader and the lookups.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bm_comunic.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"

using namespace morvo_test;

namespace {

// The pointer is into the string's own storage, so the string must outlive its use.
const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The first two bytes of a record, which also open the file. 312 is 0x0138, stored low byte first,
// hence the lone 0x38 in the test of a file cut short.
std::string Marker(int16_t m = 312) { return ComunicRecord(m).substr(0, 2); }

// A valid file is the 2-byte marker and any number of 130-byte records: 2 + 130 = 132 passes, 133
// leaves one byte over.
TEST(BmComunic, ValidityBySizeAndMarker) {
  const struct {
    std::string dados;
    int esperado;
  } casos[] = {
      {Marker(), 0},                                           // no records
      {Marker() + ComunicRecord(1), 0},                        // 132 bytes
      {Marker() + ComunicRecord(1) + "x", -2},                 // 133 bytes
      {"\x38", -2},                                            // shorter than the marker
      {Marker(313) + ComunicRecord(1), -3},                    // good size, wrong marker
  };
  for (const auto &c : casos)
    EXPECT_EQ(BM_ComunicVerifica(Bytes(c.dados), c.dados.size()), c.esperado) << c.dados.size();
}

TEST(BmComunic, OnlyTheFirst106342BytesCount) {
  std::string f = Marker();
  for (int i = 0; i < BM_COMUNIC_MAX_REGISTROS - 1; ++i) f += ComunicRecord(9);
  // The last record that counts: 2 + 818 * 130 = 106342. Finding its route below proves the table
  // is read to its end.
  f += ComunicRoute(77, 54);
  ASSERT_EQ(f.size(), 106342u);
  // The whole 200000 bytes would break the size rule, as 199998 is not a multiple of 130. Loading
  // succeeds because the excess is cut off before the check.
  f.resize(200000, '\x01');
  auto tabela = std::make_unique<BM_COMUNIC>();
  ASSERT_EQ(BM_ComunicCarrega(tabela.get(), Bytes(f), f.size()), 0);
  EXPECT_EQ(tabela->registros, 818u);
  EXPECT_EQ(BM_ComunicRedeDoIF(tabela.get(), 77), 54);
}

TEST(BmComunic, LookupsTakeTheFirstMatch) {
  // Each key is repeated with another answer later on: 12 leads to 3 before 8, network 3 to
  // channel 4 before 9, channel 4 to type 5 before 2.
  const std::string f = ComunicCnf({}, {ComunicChannel(4, 5), ComunicChannel(4, 2),
                                        ComunicNetwork(3, 4), ComunicNetwork(3, 9),
                                        ComunicRoute(12, 3), ComunicRoute(13, 3),
                                        ComunicRoute(12, 8)});
  auto tabela = std::make_unique<BM_COMUNIC>();
  ASSERT_EQ(BM_ComunicCarrega(tabela.get(), Bytes(f), f.size()), 0);
  EXPECT_EQ(BM_ComunicRedeDoIF(tabela.get(), 12), 3);
  EXPECT_EQ(BM_ComunicRedeDoIF(tabela.get(), 14), -1);
  EXPECT_EQ(BM_ComunicIFDaRede(tabela.get(), 3), 12);
  // An unmatched network gives 0, unlike the -1 of an unmatched route above.
  EXPECT_EQ(BM_ComunicIFDaRede(tabela.get(), 5), 0);
  EXPECT_EQ(BM_ComunicCanalDaRede(tabela.get(), 3), 4);
  EXPECT_EQ(BM_ComunicTipoDoCanal(tabela.get(), 4), 5);
  EXPECT_EQ(BM_ComunicClasseRede3(tabela.get()), 1);
}

// The class follows network 3 to its channel and that channel's type: 0 gives 1, 6 gives 2, 8
// gives 0. A broken chain also gives 0, while negative results are kept for a file that cannot be
// read or is invalid.
TEST(BmComunic, ClassOfNetwork3FromTheFile) {
  ScratchRoot raiz(false);
  const std::string arquivo = raiz / "comunic.cnf";
  const struct {
    std::string conteudo;
    int classe;
  } casos[] = {
      {ComunicCnf({}, {ComunicChannel(1, 0), ComunicNetwork(3, 1)}), 1},
      {ComunicCnf({}, {ComunicChannel(1, 6), ComunicNetwork(3, 1)}), 2},
      {ComunicCnf({}, {ComunicChannel(1, 8), ComunicNetwork(3, 1)}), 0},
      {ComunicCnf({}, {ComunicChannel(1, 0)}), 0},
      {ComunicCnf({}, {ComunicChannel(-1, 0), ComunicNetwork(3, -1)}), 0},  // a negative channel
      {ComunicCnf({}, {ComunicNetwork(3, 1)}) + "z", -2},
      {Marker(1) + ComunicNetwork(3, 1), -3},
  };
  for (const auto &c : casos) {
    ASSERT_TRUE(WriteFile(arquivo, c.conteudo));
    EXPECT_EQ(BM_ComunicClasseRede3Arquivo(arquivo.c_str()), c.classe);
  }
  EXPECT_EQ(BM_ComunicClasseRede3Arquivo((raiz / "nenhum.cnf").c_str()), -1);
}

}  // namespace
