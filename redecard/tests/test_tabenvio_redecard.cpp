// The EMV send table: growth, removal, reactivation, its file (whole records only, never
// shortened) and the data-key entries of the parameter file.
#include "tabenvio_redecard.h"

#include <gtest/gtest.h>

#include <string>

#include "controle_redecard.h"
#include "qd_byteorder.h"
#include "redecard_teste.h"

namespace {

using namespace redecard;

// Each test starts with one zeroed company of code 00000001, so its table pointer is null and its
// counters are 0; TearDown releases whatever table the test built.
class TabEnvio : public ::testing::Test {
 protected:
  void SetUp() override {
    InicializaArqControle("005", TAM_REG_CONTROLE, 5);
    snprintf(empresa_.codigo, sizeof empresa_.codigo, "00000001");
  }
  void TearDown() override { LiberaTabEnvioEmv(&empresa_); }
  static std::string Nsu(uint32_t i) {
    char t[8];
    // The modulo keeps the text at six digits, which fits the buffer with its terminator: 7 gives
    // "000007".
    snprintf(t, sizeof t, "%06u", i % 1000000u);
    return t;
  }
  // The 14-byte key of an entry.
  static std::string Chave(const char *mmdd, uint32_t nsu, uint32_t registro) {
    // The four '0' characters only reserve room: the record number overwrites them, little-endian,
    // from offset 10. Chave("1214", 2, 2) is "1214000002" followed by the bytes 2, 0, 0, 0, so a
    // key may contain NUL bytes.
    std::string c = std::string(mmdd) + Nsu(nsu) + "0000";
    QD_PutUInt32Le(c.data() + 10, registro);
    return c;
  }
  std::string Arquivo() const { return raiz_.Le("log/controles/00000001/tabtxemv.005"); }
  redecard_teste::Raiz raiz_;
  EmpresaRedecard empresa_{};
};

TEST_F(TabEnvio, GrowsByAHundredKeepingOrder) {
  empresa_.tabEnvioEmv = nullptr;
  for (uint32_t i = 1; i <= 101; ++i) IncluiTabelaEnvioEmvFinish(&empresa_, "1214", Nsu(i).c_str(), i);
  // The first hundred slots are full after entry 100, so entry 101 forces a second step of 100.
  EXPECT_EQ(empresa_.capEnvioEmv, 200u);
  EXPECT_EQ(empresa_.numEnvioEmv, 101u);
  EXPECT_EQ(empresa_.cursorEnvioEmv, 101u);
  for (uint32_t i = 0; i < 101; ++i) {
    const EntradaTabEnvioEmv &e = empresa_.tabEnvioEmv[i];
    // The field chave starts at the NSU, while the 14-byte key made by Chave starts with the date.
    ASSERT_EQ(std::string(e.chave, 6), Nsu(i + 1));
    ASSERT_EQ(QD_LoadUInt32Le(e.registro), i + 1);
    ASSERT_EQ(e.estado, ENVIO_EMV_AGUARDANDO);
  }
}

TEST_F(TabEnvio, RemovalShiftsAndReactivationResends) {
  for (uint32_t i = 1; i <= 3; ++i) IncluiTabelaEnvioEmvFinish(&empresa_, "1214", Nsu(i).c_str(), i);
  // The 9 is a value no lookup here can give, so the 1 expected below proves that the index was
  // written.
  uint32_t indice = 9;
  EXPECT_EQ(ProcuraTabelaEnvioEmv(&empresa_, Chave("1214", 2, 2).c_str(), &indice), 1);
  EXPECT_EQ(indice, 1u);
  // Date and NSU match entry 2 but the record number does not, so all three parts decide a match.
  EXPECT_EQ(ProcuraTabelaEnvioEmv(&empresa_, Chave("1214", 2, 3).c_str(), &indice), 0);
  EXPECT_EQ(ProcuraTabelaEnvioEmv(&empresa_, "", &indice), 0);

  EXPECT_EQ(RetiraTabelaEnvioEmv(&empresa_, Chave("1214", 1, 1).c_str()), 1);
  EXPECT_EQ(empresa_.numEnvioEmv, 2u);
  // Removal lowers the entry count but not the cursor, which goes on covering each slot already
  // used.
  EXPECT_EQ(empresa_.cursorEnvioEmv, 3u);
  EXPECT_EQ(std::string(empresa_.tabEnvioEmv[0].chave, 6), Nsu(2));
  EXPECT_EQ(std::string(empresa_.tabEnvioEmv[1].chave, 6), Nsu(3));
  const EntradaTabEnvioEmv vazia{};
  // The slot left free by the shift must be zero in all its bytes, because an empty record marks
  // the end of the entries when a file is loaded.
  EXPECT_EQ(memcmp(&empresa_.tabEnvioEmv[2], &vazia, sizeof vazia), 0);
  EXPECT_EQ(RetiraTabelaEnvioEmv(&empresa_, Chave("1214", 1, 1).c_str()), 0);

  // The new entry takes the freed slot at index 2. Index 0 stays waiting while 1 and 2 are marked
  // sent, so the loop covers both starting states.
  IncluiTabelaEnvioEmvFinish(&empresa_, "1214", Nsu(4).c_str(), 4);
  empresa_.tabEnvioEmv[1].estado = ENVIO_EMV_ENVIADO;
  empresa_.tabEnvioEmv[2].estado = ENVIO_EMV_ENVIADO;
  ReativaTabelaEnvioEmv(&empresa_);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(empresa_.tabEnvioEmv[i].estado, ENVIO_EMV_AGUARDANDO);

  // With no table at all, removal reports 0 and reactivation has to return without touching the
  // null pointer.
  EmpresaRedecard semTabela{};
  EXPECT_EQ(RetiraTabelaEnvioEmv(&semTabela, Chave("1214", 2, 2).c_str()), 0);
  ReativaTabelaEnvioEmv(&semTabela);
}

TEST_F(TabEnvio, FileHoldsWholeRecordsAndNeverShortens) {
  uint32_t usados = 9, capacidade = 9, registros = 9;
  EXPECT_EQ(CarregaTabEnvioEmv("00000001", 16, &usados, &capacidade, &registros), nullptr);
  EXPECT_EQ(usados + capacidade + registros, 0u);

  // 17 bytes are one record and one byte over. The whole file is refused rather than its first
  // record being taken.
  raiz_.Grava("log/controles/00000001/tabtxemv.005", std::string(17, 'x'));
  EXPECT_EQ(CarregaTabEnvioEmv("00000001", 16, &usados, &capacidade, &registros), nullptr);
  EXPECT_EQ(CarregaTabEnvioEmpresa(&empresa_), 0);
  EXPECT_EQ(empresa_.tabEnvioEmv, nullptr);

  // 250 records, the first empty one at 240.
  std::string conteudo;
  for (uint32_t i = 0; i < 250; ++i) {
    // The explicit length 2 keeps the NUL after the state byte, which makes the record 14 + 2 = 16
    // bytes.
    std::string r = Chave("1214", i + 1, i + 1) + std::string("\1\0", 2);
    if (i >= 240) r.assign(16, '\0');
    conteudo += r;
  }
  raiz_.Grava("log/controles/00000001/tabtxemv.005", conteudo);
  ASSERT_EQ(CarregaTabEnvioEmpresa(&empresa_), 1);
  // 250 records round up to a capacity of 300. The entry count stops at the first empty record,
  // 240, while the cursor covers all 250.
  EXPECT_EQ(empresa_.capEnvioEmv, 300u);
  EXPECT_EQ(empresa_.numEnvioEmv, 240u);
  EXPECT_EQ(empresa_.cursorEnvioEmv, 250u);
  EXPECT_EQ(memcmp(empresa_.tabEnvioEmv, conteudo.data(), conteudo.size()), 0);

  // Removing entries and writing back keeps every slot ever used: same size, emptied tail.
  ASSERT_EQ(RetiraTabelaEnvioEmv(&empresa_, Chave("1214", 1, 1).c_str()), 1);
  ASSERT_EQ(GravaTabEnvioEmpresa(&empresa_), 1);
  const std::string depois = Arquivo();
  ASSERT_EQ(depois.size(), conteudo.size());
  EXPECT_EQ(depois.substr(0, 16), Chave("1214", 2, 2) + std::string("\1\0", 2));
  // 239 entries are left after the removal, so slots 239 to 249 are empty: 11 records of 16 bytes.
  EXPECT_EQ(depois.substr(239 * 16), std::string(11 * 16, '\0'));
  // A rewrite of fewer bytes at offset 0 leaves the rest.
  ASSERT_EQ(GravaTabEnvioEmv("00000001", conteudo.data(), 16), 1);
  EXPECT_EQ(Arquivo().size(), conteudo.size());
  EXPECT_EQ(GravaTabEnvioEmv("00000001", conteudo.data(), 0), 0);
}

TEST_F(TabEnvio, FirstWriteCreatesTheFile) {
  IncluiTabelaEnvioEmvFinish(&empresa_, "1214", "000007", 3);
  ASSERT_EQ(GravaTabEnvioEmpresa(&empresa_), 1);
  // The file is as long as the slots used, here one record of 16 bytes, not as long as the
  // capacity allocated.
  EXPECT_EQ(Arquivo(), Chave("1214", 7, 3) + std::string("\1\0", 2));
}

TEST_F(TabEnvio, DataKeysKeepTheLastQualifyingEntryOfEachKind) {
  const std::string chave32a(32, 'A'), chave32b(32, 'B'), chave16a(16, 'C'), chave16b(16, 'D');
  // index, flag A at 3, flag B at 7, length at 11-12, key from 13 (1-based).
  auto entrada = [](const char *indice, char a, char b, const char *tamanho, const std::string &k) {
    return std::string(indice) + a + "000" + b + "000" + tamanho + k;
  };
  raiz_.Grava("config/redecard/00000001/redecard0601.ini",
              "[Geral]\nNumeroTabCripto=5\n[DadosDoEstabelecimento]\n"
              "Tabela_01=" + entrada("01", '1', '0', "32", chave32a) + "\n" +
              "Tabela_02=" + entrada("02", '0', '1', "16", chave16a) + "\n" +
              "Tabela_03=" + entrada("03", '0', '1', "16", chave16b) + "\n" +
              "Tabela_04=" + entrada("04", '1', '0', "16", chave32b.substr(0, 16)) + "\n" +
              "Tabela_05=" + entrada("05", '1', '0', "32", chave32b.substr(0, 20)) + "\n");
  // The 0x55 fill makes the zero bytes checked below meaningful, since they can only come from the
  // reader.
  uint8_t area[TAM_AREA_CRIPTO];
  memset(area, 0x55, sizeof area);
  LeTabelasCripto(area, (raiz_ / "config/redecard/00000001/redecard0601.ini").c_str());
  const std::string texto(reinterpret_cast<char *>(area), sizeof area);
  EXPECT_EQ(texto.substr(0, 3), std::string(3, '\0'));
  EXPECT_EQ(texto.substr(3, 2), "01");
  EXPECT_EQ(texto.substr(6, 32), chave32a);  // entry 5 is too short to qualify
  // Entries 02 and 03 both qualify for flag B and the later one wins. For flag A, entry 04 with
  // length 16 does not displace entry 01 either.
  EXPECT_EQ(texto.substr(39, 2), "03");
  EXPECT_EQ(texto.substr(42, 16), chave16b);
  // Offset 58 is 42 + 16, the byte right after the shorter key, so the key ends in a NUL.
  EXPECT_EQ(texto[58], '\0');
}

}  // namespace
