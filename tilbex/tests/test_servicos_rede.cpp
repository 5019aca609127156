// Network capability flags, disabled reply items, port lists and the Tuvel merchant list.

#include "servicos_rede.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mensagem_pdv.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a configuration tree of its own under one temporary root shared by the suite.
// The loaders find it through MORVO_DIR, so a test writes its file with Arquivo and then calls the
// loader; writing the file alone changes nothing that was already loaded.
class ServicosRede : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a string literal.
    char modelo[] = "/tmp/h15srvXXXXXX";
    raiz_ = mkdtemp(modelo);
    setenv("MORVO_DIR", raiz_.c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(raiz_); }
  void SetUp() override {
    // Only the lower-case config directory is emptied between tests; a test that writes under
    // Config removes it itself.
    fs::remove_all(raiz_ + "/config");
    fs::create_directories(raiz_ + "/config");
  }
  static void Arquivo(const std::string &relativo, const std::string &conteudo) {
    fs::path p = raiz_ + "/" + relativo;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before a loader opens it.
    std::ofstream(p) << conteudo;
  }
  static std::string raiz_;
};

std::string ServicosRede::raiz_;

TEST(FlagsRede, LigaTestaELimpa) {
  // The flags outlive a test, so this one starts and ends with all networks cleared. Networks 1 to
  // 399 are accepted: 0 and 400 bracket the range.
  ASSERT_EQ(LimpaTodasFlagsRede(), 1);
  EXPECT_EQ(LigaFlagRede(5, FLAG_REDE_V3 | FLAG_REDE_SEM_ITEM_Z), 1);
  EXPECT_EQ(LigaFlagRede(399, FLAG_REDE_TRILHA1), 1);
  EXPECT_EQ(LigaFlagRede(0, 1), 0);
  EXPECT_EQ(LigaFlagRede(400, 1), 0);
  EXPECT_EQ(RedeTemFlag(5, FLAG_REDE_V3), FLAG_REDE_V3);
  // The answer is the asked bits that are set, not a yes or no: with V3 and TRILHA1 asked and only
  // V3 on, V3 alone comes back.
  EXPECT_EQ(RedeTemFlag(5, FLAG_REDE_V3 | FLAG_REDE_TRILHA1), FLAG_REDE_V3);
  EXPECT_EQ(RedeTemFlag(5, FLAG_REDE_NAO_CONFIRMA), 0u);
  EXPECT_EQ(RedeTemFlag(399, 0xFFFFFFFFu), FLAG_REDE_TRILHA1);
  EXPECT_EQ(RedeTemFlag(0, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(RedeTemFlag(-3, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(RedeTemFlag(401, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(LimpaFlagsRede(5), 1);
  EXPECT_EQ(RedeTemFlag(5, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(RedeTemFlag(399, FLAG_REDE_TRILHA1), FLAG_REDE_TRILHA1);
  EXPECT_EQ(LimpaFlagsRede(0), 0);
  EXPECT_EQ(LimpaFlagsRede(400), 0);
  EXPECT_EQ(LimpaTodasFlagsRede(), 1);
  EXPECT_EQ(RedeTemFlag(399, 0xFFFFFFFFu), 0u);
}

TEST(ListaPortas, Tabela) {
  struct Caso {
    const char *texto;
    std::vector<uint16_t> portas;
  } casos[] = {
      {"", {}},
      {"4096", {4096}},
      {"5001;5002;0;5003", {5001, 5002}},  // the third value ends the list
      {"1;65535;65536;2", {1, 65535}},
      {" 7000; 7001", {7000, 7001}},
      {"7000;;7001", {7000}},
      {"7000;", {7000}},
      {"-5;7000", {}},
      {"x", {}},
      {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"99999999999999999999;1", {}},
  };
  // Reading stops at the first value that is empty, not a number or outside 1 to 65535, and the
  // ports before it stay: "1;65535;65536;2" gives two. A list of 18 is cut at 16.
  for (const Caso &c : casos) {
    uint16_t portas[TLX_MAX_PORTAS] = {};
    int n = CarregaListaPortas(portas, c.texto);
    EXPECT_EQ(std::vector<uint16_t>(portas, portas + n), c.portas) << c.texto;
  }
}

// A reply element: leading word, header with the code, then the items.
std::vector<uint8_t> Elemento(uint8_t codigo, const std::vector<std::pair<uint8_t, std::string>> &itens) {
  std::vector<uint8_t> e(32 + 4096, 0);
  // The header starts after the two-byte leading word, and the items start at offset 32 of the
  // element.
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(e.data() + 2);
  h->Codigo_trn = codigo;
  size_t p = 32;
  for (auto &[tipo, dados] : itens)
    p += EscreveItemPdv(e.data() + p, e.size() - p, tipo, dados.data(), dados.size());
  e.resize(p);
  PdvDefineTamDados(h, static_cast<uint16_t>(p - 32));
  // The two sizes have different bases: the header's counts the items alone (p - 32), the leading
  // word everything after itself (p - 2). A removal has to correct both.
  QD_PutUInt16Le(e.data(), static_cast<uint16_t>(p - 2));
  return e;
}

TEST_F(ServicosRede, ItensDesabilitadosSaemDaResposta) {
  const std::string longo(300, 'L');
  const std::vector<std::pair<uint8_t, std::string>> itens = {
      {'D', "Aprovada"}, {'Z', "123456789012"}, {'I', longo}, {'H', "00"}, {'Z', "z"}};
  struct Caso {
    const char *lista;  // null: no geral.002
    uint8_t codigo;
    std::vector<std::pair<uint8_t, std::string>> restam;
  } casos[] = {
      {nullptr, 0x20, itens},
      {"", 0x20, itens},
      {"Z", 0x20, {{'D', "Aprovada"}, {'I', longo}, {'H', "00"}}},
      {"Z", 0xFF, itens},
      {"X", 0x20, {{'D', "Aprovada"}, {'Z', "123456789012"}, {'H', "00"}, {'Z', "z"}}},
      {"I", 0x20, itens},  // a long item is removed only through 'X'
      {"DHZX", 0x20, {}},
  };
  for (const Caso &c : casos) {
    fs::remove(raiz_ + "/config/geral.002");
    if (c.lista)
      Arquivo("config/geral.002",
              std::string("[HabilitacaoServicos]\nServicosDesabilitados=") + c.lista + "\n");
    // The disabled list is held in memory, so each case loads it again; without the file, nothing
    // is disabled.
    CarregaServicosDesabilitados();
    std::vector<uint8_t> e = Elemento(c.codigo, itens);
    // The expected reply is built from the surviving items alone, so the comparison also covers
    // the leading word and the header's data size.
    std::vector<uint8_t> esperado = Elemento(c.codigo, c.restam);
    uint32_t total = static_cast<uint32_t>(e.size());
    RetiraServicosDesabilitados(e.data(), &total);
    EXPECT_EQ(total, esperado.size()) << (c.lista ? c.lista : "(none)");
    e.resize(total);
    EXPECT_EQ(e, esperado) << (c.lista ? c.lista : "(none)");
  }
  fs::remove(raiz_ + "/config/geral.002");
  CarregaServicosDesabilitados();
  EXPECT_EQ(ServicoDesabilitado('Z'), 0);
}

TEST_F(ServicosRede, ItemMalformadoEncerraARemocao) {
  Arquivo("config/geral.002", "[HabilitacaoServicos]\nServicosDesabilitados=Z\n");
  CarregaServicosDesabilitados();
  std::vector<uint8_t> e = Elemento(0x20, {{'Z', "ab"}, {'D', "x"}, {'Z', "cd"}});
  // The last item claims more bytes than the data holds.
  e[e.size() - 4] = 40;
  uint32_t total = static_cast<uint32_t>(e.size());
  RetiraServicosDesabilitados(e.data(), &total);
  // The element goes from 43 bytes to 39: the first 'Z' item is gone, while the malformed one ends
  // the scan and stays, though its type is disabled.
  EXPECT_EQ(total, e.size() - 4);
  EXPECT_EQ(PdvTamDados(reinterpret_cast<HeaderPdv *>(e.data() + 2)), 3 + 4);
  EXPECT_EQ(e[32], 2);
  EXPECT_EQ(e[33], 'D');
}

TEST_F(ServicosRede, ListaTuvel) {
  Arquivo("Config/Tuvel/00000000/Tuvel_R.ini",
          "[Empresa_00000000]\nEntradas=7\n"
          "[EMPRESA_00000000_ENTRADA_00]\nEmpresaTEF=00000300\n"
          "[EMPRESA_00000000_ENTRADA_01]\nEmpresaTEF=ABCD0001\n"
          "[EMPRESA_00000000_ENTRADA_02]\nEmpresaTEF=00000100\n"
          "[EMPRESA_00000000_ENTRADA_03]\nEmpresaTEF=abcd0001\n"
          "[EMPRESA_00000000_ENTRADA_04]\nEmpresaTEF=1234567\n"
          "[EMPRESA_00000000_ENTRADA_05]\nEmpresaTEF=123456789\n"
          "[EMPRESA_00000000_ENTRADA_07]\nEmpresaTEF=00000700\n");
  // Seven entries are read, 00 to 06. The codes of 7 and 9 characters and the absent entry 06 are
  // skipped, and abcd0001 repeats ABCD0001 because case is ignored, which leaves three.
  EXPECT_EQ(CarregaEmpresasTuvel(), 3);
  EXPECT_EQ(VerificaEmpresaTuvel("00000100"), 1);
  EXPECT_EQ(VerificaEmpresaTuvel("00000300"), 1);
  EXPECT_EQ(VerificaEmpresaTuvel("abCD0001"), 1);
  EXPECT_EQ(VerificaEmpresaTuvel("00000200"), 0);
  EXPECT_EQ(VerificaEmpresaTuvel("00000700"), 0);  // entry 7 lies past the count
  EXPECT_EQ(VerificaEmpresaTuvel("1234567"), 0);
  // At most 100 codes are kept.
  std::string ini = "[Empresa_00000000]\nEntradas=120\n";
  for (int i = 0; i < 120; ++i) {
    char linha[96];
    // Codes fall from 1000 as the entries rise, so the hundredth entry (99) holds 901 and the
    // first one dropped (100) holds 900.
    snprintf(linha, sizeof linha, "[EMPRESA_00000000_ENTRADA_%02d]\nEmpresaTEF=%08d\n", i, 1000 - i);
    ini += linha;
  }
  Arquivo("Config/Tuvel/00000000/Tuvel_R.ini", ini);
  EXPECT_EQ(CarregaEmpresasTuvel(), 100);
  EXPECT_EQ(VerificaEmpresaTuvel("00000901"), 1);
  EXPECT_EQ(VerificaEmpresaTuvel("00000900"), 0);
  fs::remove_all(raiz_ + "/Config");
  // Loading with no file empties the list kept from the load before, so 901 is no longer found.
  EXPECT_EQ(CarregaEmpresasTuvel(), 0);
  EXPECT_EQ(VerificaEmpresaTuvel("00000901"), 0);
}

}  // namespace
