// Open-merchant table: opening from the merchant's files, codes refused before any path,
// growth, tabrot.bin, per-merchant tbins/getnet, terminal offsets, independent terminals and the
// dual-currency pairs.

#include "empresas_abertas.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "ambiente_bins.h"
#include "plat_fault.h"

using namespace ambiente_bins;

namespace {

// One group of a tabrot.bin image. The values are written out as given, with no check, so the same
// struct builds good files and broken ones.
struct Grupo {
  uint16_t rede;
  int8_t classe;
  std::vector<std::string> entradas;
  // An explicit count goes into the group header even when it contradicts the entries: {4, 1,
  // {"4111"}, 2} promises two entries of 20 bytes and only one follows.
  int16_t quantidade = -1000;  // -1000: the number of entries
};

// Puts the low byte first whatever the host's byte order: 0x0102 becomes 02 01.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Builds a whole tabrot.bin: version and group count in 4 bytes, then for each group a 36-byte
// header followed by its 20-byte entries. The count comes from grupos and not from lista.size(),
// so a file can announce two groups and hold one.
std::string TabRot(uint16_t versao, int16_t grupos, const std::vector<Grupo> &lista) {
  std::string r = U16(versao) + U16(static_cast<uint16_t>(grupos));
  for (const Grupo &g : lista) {
    // Zero filling leaves NULs in the bytes not set below. The network goes at offsets 31-32, the
    // class at 33 and the entry count at 34-35, low byte first.
    std::string cab(36, '\0');
    memcpy(&cab[0], "grupo", 5);
    cab[31] = static_cast<char>(g.rede & 0xFF);
    cab[32] = static_cast<char>(g.rede >> 8);
    cab[33] = static_cast<char>(g.classe);
    // A negative count survives as its 16-bit pattern: -2 is written as FE FF.
    int16_t n = g.quantidade == -1000 ? static_cast<int16_t>(g.entradas.size()) : g.quantidade;
    cab[34] = static_cast<char>(n & 0xFF);
    cab[35] = static_cast<char>(static_cast<uint16_t>(n) >> 8);
    r += cab;
    for (const std::string &e : g.entradas) {
      // An entry is exactly 20 bytes: "4111" is followed by 16 NULs, and a longer text is cut,
      // without a terminator.
      std::string ent(20, '\0');
      memcpy(&ent[0], e.data(), std::min<size_t>(e.size(), 20));
      r += ent;
    }
  }
  return r;
}

// Content of exactly EMPRESA_TAM_CONF equal bytes, enough to fill e->conf.
std::string Cnf(char preenchimento) { return std::string(EMPRESA_TAM_CONF, preenchimento); }

class EmpresasAbertas : public ::testing::Test {
 protected:
  void SetUp() override { Reinicia(); }
  // Runs even when an ASSERT ends the test early, so a fault armed in one test does not reach the
  // next.
  void TearDown() override { PLAT_FaultClear(-1); }
  static void TearDownTestSuite() { RemoveRaiz(); }
};

TEST_F(EmpresasAbertas, AbreComArquivoDaEmpresaEProcuraSemLerDeNovo) {
  // Lookups need the routing semaphore, which debug builds assert. The fixture tests therefore
  // keep a Rotas in scope around every ProcuraEmpresaAberta.
  Rotas r;
  int resultado = -1;
  // Without a .cnf file the merchant is not opened: null, result 1, and no half-made entry left in
  // the table.
  EXPECT_EQ(ProcuraOuAbreEmpresa(&resultado, "ABC12345", nullptr, 0), nullptr);
  EXPECT_EQ(resultado, 1);
  EXPECT_EQ(nEmpresasAbertas, 0);

  std::string conf = Cnf('\x5A');
  // Marks at offsets 0 and 687 make a shifted or short copy visible, which a uniform fill would
  // hide. The text appended to the file must not reach e->conf.
  conf[0] = 'C';
  conf[687] = 'Z';
  Grava("config/ABC12345.cnf", conf + "resto que nao cabe");
  TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "ABC12345", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(resultado, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->conf), EMPRESA_TAM_CONF), conf);
  EXPECT_STREQ(e->empresa, "ABC12345");
  EXPECT_EQ(e->usa_visa4, -1);
  EXPECT_EQ(e->reservado_menos_um, -1);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_PENDENTE);
  // Each EMV table starts out as never examined and due for a reload.
  for (const RegTabelaEmvPinPad &t : e->tabelas_emv) {
    EXPECT_EQ(t.tempo_exame, 0);
    EXPECT_EQ(t.recarga_pendente, 1);
  }
  // -1 means that the class has no default network; a tabrot.bin group with a negative class is
  // what replaces it.
  for (int c = 0; c < BIN_NUM_CLASSES; ++c) {
    EXPECT_EQ(e->bins_dinamicos.valor_classe[c], -1);
    EXPECT_EQ(e->bins_configurados.valor_classe[c], -1);
  }

  // The second request of the merchant, in another case, touches no file.
  PLAT_FaultClear(PLAT_FAULT_OPEN);
  // Opening the merchant above did touch files, so the counts of zero expected below hold only
  // because counting starts again here.
  PLAT_FaultClear(PLAT_FAULT_STAT);
  TabEmpresaAberta *de_novo = ProcuraOuAbreEmpresa(&resultado, "abc12345", nullptr, 0);
  EXPECT_EQ(de_novo, e);
  EXPECT_EQ(resultado, 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), 0u);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_STAT), 0u);
  EXPECT_EQ(nEmpresasAbertas, 1);
  EXPECT_EQ(ProcuraEmpresaAberta("abc12345", nullptr), e);
  // The terminal is part of the key: the merchant's own entry does not answer for one of its
  // terminals.
  EXPECT_EQ(ProcuraEmpresaAberta("abc12345", "T1"), nullptr);
}

// A refused code and a missing file both give result 1. The target files are therefore created
// first and the opens are counted, which shows that the code itself was refused.
TEST_F(EmpresasAbertas, CodigosQueSairiamDaArvoreSaoRecusadosSemTocarArquivo) {
  // Files at the places the codes would reach from "../config/".
  Grava("../ab.cnf", Cnf('x'));
  Grava("config/12/45678.cnf", Cnf('x'));
  Grava(std::string("config/1234567\x01.cnf"), Cnf('x'));
  // If the file outside the tree had not been created, the "../../ab" case would prove nothing.
  ASSERT_TRUE(fs::exists(fs::path(Raiz()) / "../ab.cnf"));
  Rotas r;
  // All but the empty code have the full 8 characters, so their length is not what gets them
  // refused.
  for (const char *codigo : {"../../ab", "12/45678", "1234567\x01", "        ", ""}) {
    SCOPED_TRACE(codigo);
    PLAT_FaultClear(PLAT_FAULT_OPEN);
    int resultado = -1;
    EXPECT_EQ(ProcuraOuAbreEmpresa(&resultado, codigo, nullptr, 0), nullptr);
    EXPECT_EQ(resultado, 1);
    EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), 0u);
    // The reader must refuse these codes by itself too, as it can be called without going through
    // ProcuraOuAbreEmpresa.
    uint8_t conf[EMPRESA_TAM_CONF];
    EXPECT_EQ(LeArquivoCnfEmpresa(conf, codigo), 0);
  }
  EXPECT_EQ(nEmpresasAbertas, 0);
}

// 1001 merchants are one more than a block of 1000 holds, so the capacity ends at 2000. An empty
// .cnf is enough to open a merchant.
TEST_F(EmpresasAbertas, TabelaCresceDeMilEmMil) {
  // The codes all have 8 digits, from 10000000 to 10001000, so text order and numeric order agree.
  for (int i = 0; i < 1001; ++i) Grava("config/" + std::to_string(10000000 + i) + ".cnf", "");
  Rotas r;
  // Open in descending order so that every insertion has to be sorted into place.
  for (int i = 1000; i >= 0; --i) {
    int resultado = -1;
    ASSERT_NE(ProcuraOuAbreEmpresa(&resultado, std::to_string(10000000 + i).c_str(), nullptr, 0),
              nullptr);
  }
  EXPECT_EQ(nEmpresasAbertas, 1001);
  EXPECT_EQ(nMaxEmpresasAbertas, 2000);
  EXPECT_TRUE(TemMensagem("TabEmpresasAbertas: 2000"));
  for (int i = 0; i < 1001; ++i) {
    TabEmpresaAberta *e = ProcuraEmpresaAberta(std::to_string(10000000 + i).c_str(), nullptr);
    ASSERT_NE(e, nullptr);
    // The table is sorted by code with no gaps: 10000000 + i sits at index i although it was
    // inserted in reverse.
    EXPECT_EQ(e - TabEmpresasAbertas, i);
  }
}

TEST_F(EmpresasAbertas, TerminalIndependenteTemEntradaPropria) {
  Grava("config/EMP00001.cnf", Cnf('e'));
  Rotas r;
  int resultado = -1;
  TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "EMP00001", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(TerminalIndependente(e, "TERM0001"), -1);  // no text yet
  const char texto[] = "TERM0001:1;TERM0002:0;";
  // The length is passed without the terminator, and the stored copy must still end in NUL, also
  // when a shorter text follows a longer one.
  GuardaTerminaisIndependentes(e, texto, strlen(texto));
  EXPECT_STREQ(e->terminais_independentes, texto);
  // The answer is the number after the colon; a terminal that is not listed, or an empty one,
  // gives -1, which differs from a listed 0.
  EXPECT_EQ(TerminalIndependente(e, "TERM0001"), 1);
  EXPECT_EQ(TerminalIndependente(e, "TERM0002"), 0);
  EXPECT_EQ(TerminalIndependente(e, "TERM0003"), -1);
  EXPECT_EQ(TerminalIndependente(e, ""), -1);
  // A shorter text reuses the block; a longer one enlarges it.
  GuardaTerminaisIndependentes(e, "T9:1", 4);
  EXPECT_STREQ(e->terminais_independentes, "T9:1");
  std::string longo(300, 'L');
  GuardaTerminaisIndependentes(e, longo.c_str(), longo.size());
  EXPECT_EQ(std::string(e->terminais_independentes), longo);

  // This adds a second entry for the same merchant, keyed by code and terminal. Inserting may move
  // the table, so e must not be used after this call.
  TabEmpresaAberta *t = ProcuraOuAbreEmpresa(&resultado, "EMP00001", "TERM0001", 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(resultado, 0);
  EXPECT_EQ(t->rede_carga, EMPRESA_REDE_TERMINAL);
  EXPECT_EQ(t->prioridade, 1);
  EXPECT_STREQ(t->terminal, "TERM0001");
  EXPECT_EQ(nEmpresasAbertas, 2);
  // The merchant's own entry sorts first; pointers are looked up again after the growth.
  EXPECT_EQ(ProcuraEmpresaAberta("EMP00001", nullptr), &TabEmpresasAbertas[0]);
  EXPECT_EQ(ProcuraEmpresaAberta("emp00001", "term0001"), &TabEmpresasAbertas[1]);

  // With 0 the entries stay and loaded ones go back to pending; with 1 the table is emptied. The
  // state is set to loaded by hand below to make the first effect visible.
  EsvaziaTabEmpresasAbertas(0);
  EXPECT_EQ(nEmpresasAbertas, 2);
  TabEmpresasAbertas[0].estado_carga = CARGA_EMPRESA_CARREGADA;
  EsvaziaTabEmpresasAbertas(0);
  EXPECT_EQ(TabEmpresasAbertas[0].estado_carga, CARGA_EMPRESA_PENDENTE);
  EsvaziaTabEmpresasAbertas(1);
  EXPECT_EQ(nEmpresasAbertas, 0);
  EXPECT_EQ(ProcuraEmpresaAberta("EMP00001", nullptr), nullptr);
}

TEST_F(EmpresasAbertas, TabRotResultados) {
  ConfiguracaoTilbex.bins_por_empresa = 1;
  struct Caso {
    const char *nome;
    std::string conteudo;
    int esperado;
  };
  // Each case reaches a different check. The negative group count is followed by 36 bytes so that
  // the result comes from the count and not from a short file. The truncated group has one
  // complete group and then 10 of the 36 header bytes. A well-formed file from which nothing can
  // be used, through class 9 or a text without digits, gives -7 and not 0.
  const std::vector<Caso> casos = {
      {"curto", std::string("\x01\x00\x01\x00", 4), -1},
      {"versao2", TabRot(2, 1, {{4, 1, {"4111"}}}), -4},
      {"grupos negativos", TabRot(1, -1, {}) + std::string(36, '\0'), -5},
      {"grupo truncado", TabRot(1, 2, {{4, 1, {"4111"}}}) + std::string(10, '\0'), -6},
      {"entradas negativas", TabRot(1, 1, {{4, 1, {}, -2}}), -6},
      {"entrada alem do fim", TabRot(1, 1, {{4, 1, {"4111"}, 2}}), -6},
      {"nada aplicado", TabRot(1, 1, {{4, 9, {"4111"}}}), -7},
      {"texto sem digito", TabRot(1, 1, {{4, 1, {"abc"}}}), -7},
      {"ok", TabRot(1, 1, {{4, 1, {"4111"}}}), 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Grava("config/tabrot.bin", c.conteudo);
    TabBinsDinamicos t;
    // A fresh table for each case keeps entries of an earlier file from affecting the next.
    InicializaTabBinsDinamicos(&t);
    EXPECT_EQ(CarregaTabRot(&t, nullptr), c.esperado);
    LiberaTabBinsDinamicos(&t);
  }

  TabBinsDinamicos t;
  InicializaTabBinsDinamicos(&t);
  Apaga("config/tabrot.bin");
  // A missing file is a positive result, apart from the negative ones for a file that exists but
  // cannot be used.
  EXPECT_EQ(CarregaTabRot(&t, nullptr), 2);

  Grava("config/tabrot.bin", TabRot(1, 1, {{4, 1, {"4111"}}}));
  InjetaFalhaAlocacaoTabRot(1);
  EXPECT_EQ(CarregaTabRot(&t, nullptr), -2);
  EXPECT_EQ(CarregaTabRot(&t, nullptr), 0);  // the injection is spent
  LiberaTabBinsDinamicos(&t);

  // The file is there and opens, but reading it fails: -3, distinct from the 2 of a missing file,
  // and no range is added.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_READ, EIO, 0, 1), 0);
  EXPECT_EQ(CarregaTabRot(&t, nullptr), -3);
  PLAT_FaultClear(PLAT_FAULT_READ);
  EXPECT_EQ(t.quantidade[0], 0);

  // The entries added before a broken group stay.
  Grava("config/tabrot.bin", TabRot(1, 2, {{7, 2, {"5000", "6011-6012"}}}) + "lixo");
  EXPECT_EQ(CarregaTabRot(&t, nullptr), -6);
  ASSERT_EQ(t.quantidade[BIN_CLASSE_DEBITO], 2);
  // Bounds are widened to 9 digits, the first with zeros and the last with nines: "6011-6012"
  // covers 601100000 to 601299999. The file announces two groups, and the 4 bytes of "lixo" are
  // too few for the second header.
  EXPECT_EQ(t.faixas[BIN_CLASSE_DEBITO][1].inicial, 601100000u);
  EXPECT_EQ(t.faixas[BIN_CLASSE_DEBITO][1].final, 601299999u);
  EXPECT_EQ(t.faixas[BIN_CLASSE_DEBITO][1].rede, 7);
  LiberaTabBinsDinamicos(&t);

  // Switched off: nothing is read.
  ConfiguracaoTilbex.bins_por_empresa = 0;
  // The file from the previous step still exists, so result 1 with no open shows that the switch
  // is tested before the path is tried.
  PLAT_FaultClear(PLAT_FAULT_OPEN);
  EXPECT_EQ(CarregaTabRot(&t, nullptr), 1);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), 0u);
}

TEST_F(EmpresasAbertas, TabRotAplicaClassesEPadroes) {
  ConfiguracaoTilbex.bins_por_empresa = 1;
  Grava("config/tabrot.bin", TabRot(1, 5,
                                    {
                                        {0, -2, {"9999"}},         // default debit: 401
                                        {33, -1, {}},              // default credit: 33
                                        {12, 3, {"6", "7-8"}},     // class 2 ranges
                                        {500, 1, {"4111"}},        // network taken as 401
                                        {20, 4, {"5555"}},         // unknown class: skipped
                                    }));
  TabBinsDinamicos t;
  InicializaTabBinsDinamicos(&t);
  ASSERT_EQ(CarregaTabRot(&t, nullptr), 0);
  // Class -2 sets the debit default and -1 the credit default. Network 0 is stored as 401, just as
  // 500 is in the credit range below.
  EXPECT_EQ(t.valor_classe[BIN_CLASSE_DEBITO], 401);
  EXPECT_EQ(t.valor_classe[BIN_CLASSE_CREDITO], 33);
  EXPECT_EQ(t.valor_classe[BIN_CLASSE_COMBUSTIVEL], -1);
  // The "9999" in the default group does not become a debit range; such a group supplies only its
  // network.
  EXPECT_EQ(t.quantidade[BIN_CLASSE_DEBITO], 0);
  ASSERT_EQ(t.quantidade[BIN_CLASSE_COMBUSTIVEL], 2);
  // File classes 1, 2 and 3 go to credit, debit and fuel. "7-8" becomes 700000000 to 899999999.
  EXPECT_EQ(t.faixas[BIN_CLASSE_COMBUSTIVEL][1].inicial, 700000000u);
  EXPECT_EQ(t.faixas[BIN_CLASSE_COMBUSTIVEL][1].final, 899999999u);
  ASSERT_EQ(t.quantidade[BIN_CLASSE_CREDITO], 1);
  EXPECT_EQ(t.faixas[BIN_CLASSE_CREDITO][0].rede, 401);
  EXPECT_EQ(t.quantidade[BIN_CLASSE_GIFT], 0);
  LiberaTabBinsDinamicos(&t);
}

TEST_F(EmpresasAbertas, TabRotDaEmpresaOuTbinsEGetnet) {
  ConfiguracaoTilbex.bins_por_empresa = 1;
  Grava("config/EMPVER02.cnf", "");
  Grava("config/EMPVER01.cnf", "");
  Grava("config/empresas/EMPVER02/tabrot.bin", TabRot(2, 1, {{4, 1, {"4111"}}}));
  // One leading byte and a 353-byte block, both expected unchanged at the start of e->tbins.
  std::string tbins(1 + 353, '\0');
  tbins[0] = 1;
  memcpy(&tbins[1], "registro", 8);
  Grava("config/empresas/EMPVER02/tbins.cnf", tbins);
  Grava("config/empresas/EMPVER02/getnet.ini", "[Geral]\nBinsCredito=5066;6062\n");
  // A single default group without entries counts as an accepted file and is enough to keep tbins
  // and getnet out.
  Grava("config/empresas/EMPVER01/tabrot.bin", TabRot(1, 1, {{0, -2, {}}}));
  Grava("config/empresas/EMPVER01/tbins.cnf", tbins);
  Grava("config/empresas/EMPVER01/getnet.ini", "[Geral]\nBinsCredito=5066\n");
  Rotas r;
  int resultado = -1;

  TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "EMPVER02", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->bins_configurados.quantidade[0], 0);
  ASSERT_NE(e->tbins, nullptr);
  EXPECT_EQ(e->tbins[0], 1);
  EXPECT_EQ(memcmp(e->tbins + 1, "registro", 8), 0);
  ASSERT_NE(e->getnet_credito, nullptr);
  EXPECT_EQ(e->getnet_credito->quantidade, 2);
  EXPECT_STREQ(e->getnet_credito->bins[1], "6062");

  // EMPVER01 sorts before EMPVER02 and shifts it, so the earlier value of e no longer points to
  // the same merchant.
  e = ProcuraOuAbreEmpresa(&resultado, "EMPVER01", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->bins_configurados.valor_classe[BIN_CLASSE_DEBITO], 401);
  EXPECT_EQ(e->tbins, nullptr);
  EXPECT_EQ(e->getnet_credito, nullptr);
}

// Switching the feature off is not treated like a refused tabrot.bin: tbins.cnf and getnet.ini do
// not take over either.
TEST_F(EmpresasAbertas, SemBinsPorEmpresaNadaEhCarregado) {
  ConfiguracaoTilbex.bins_por_empresa = 0;
  Grava("config/EMPVER03.cnf", "");
  std::string tbins(1 + 353, '\0');
  tbins[0] = 1;
  Grava("config/empresas/EMPVER03/tbins.cnf", tbins);
  Grava("config/empresas/EMPVER03/getnet.ini", "[Geral]\nBinsCredito=5066\n");
  Grava("config/empresas/EMPVER03/tabrot.bin", TabRot(1, 1, {{4, 1, {"4111"}}}));
  Rotas r;
  int resultado = -1;
  TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "EMPVER03", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->bins_configurados.quantidade[0], 0);
  EXPECT_EQ(e->tbins, nullptr);
  EXPECT_EQ(e->getnet_credito, nullptr);
}

TEST_F(EmpresasAbertas, OffsetDoTerminal) {
  ConfiguracaoTilbex.permite_alterar_terminal = 1;
  // Each section is named after a merchant code and pairs a start date with the amount to add to
  // the terminal number.
  Grava("config/offsetterminal.ini",
        "[OFF00010]\nDataInicio=20100101\nOffset=10\n"
        "[OFF90000]\nDataInicio=20100101\nOffset=900000\n"
        "[OFF20050]\nDataInicio=20050101\nOffset=10\n"
        "[OFFFUTUR]\nDataInicio=29991231\nOffset=10\n"
        "[OFFZERO0]\nDataInicio=20100101\nOffset=0\n");
  struct Caso {
    const char *empresa;
    const char *terminal;
    const char *esperado;
  };
  // The offset applies to "UN" in either case followed by six digits: 123456 + 10 gives 123466.
  // The sum must still fit six digits, so 999995 + 10 and 123456 + 900000 leave the terminal
  // unchanged. So do another prefix, a letter among the digits, a start date in the future and a
  // zero offset.
  const Caso casos[] = {
      {"OFF00010", "UN123456", "UN123466"}, {"OFF00010", "un123456", "un123466"},
      {"OFF00010", "XX123456", "XX123456"}, {"OFF00010", "UN12A456", "UN12A456"},
      {"OFF00010", "UN999995", "UN999995"}, {"OFF90000", "UN123456", "UN123456"},
      {"OFF20050", "UN123456", "UN123456"}, {"OFFFUTUR", "UN123456", "UN123456"},
      {"OFFZERO0", "UN123456", "UN123456"},
  };
  Rotas r;
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::string(c.empresa) + " " + c.terminal);
    Grava(std::string("config/") + c.empresa + ".cnf", "");
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, c.empresa, nullptr, 0);
    ASSERT_NE(e, nullptr);
    // The terminal is 8 bytes without a terminator and is changed in place, so the result is read
    // back with an explicit length.
    char terminal[8];
    memcpy(terminal, c.terminal, 8);
    int mudou = AplicaOffsetTerminal(e, terminal);
    EXPECT_EQ(std::string(terminal, 8), c.esperado);
    // The return value is 1 only when the text really changed, not whenever the merchant has an
    // offset.
    EXPECT_EQ(mudou, strcmp(c.esperado, c.terminal) != 0 ? 1 : 0);
  }
  TabEmpresaAberta *e = ProcuraEmpresaAberta("OFF20050", nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data_inicio_offset, 0);
  EXPECT_EQ(e->offset_terminal, 0);  // the offset was not read
}

TEST_F(EmpresasAbertas, RedePrioritariaEMultiBandeira) {
  Grava("config/tilbex.ini", "[Geral]\nredeprioritaria=82\n");
  Grava("config/empresas/PRIO0001/tilbex.ini", "[geral]\nRedePrioritaria=5\n");
  Grava("config/empresas/PRIO0002/tilbex.ini", "[geral]\nRedePrioritaria=-7\n");
  // The merchant's own tilbex.ini wins over the general one, which serves merchants without a file
  // and a null code. Section and key match in any case.
  EXPECT_EQ(LeRedePrioritaria("PRIO0001"), 5);
  EXPECT_EQ(LeRedePrioritaria("PRIO0003"), 82);
  EXPECT_EQ(LeRedePrioritaria(nullptr), 82);
  // A negative value gives 0 and does not fall back to the general 82.
  EXPECT_EQ(LeRedePrioritaria("PRIO0002"), 0);

  // The path buffer may be null when only the existence of the file matters.
  EXPECT_EQ(LocalizaMultiBandeira(nullptr, "PRIO0001"), 0);
  Grava("config/empresas/PRIO0001/MultiBandeira.ini", "[Geral]\n");
  char caminho[TLX_TAM_DIRETORIO];
  EXPECT_EQ(LocalizaMultiBandeira(caminho, "PRIO0001"), 1);
  EXPECT_STREQ(caminho, "/morvo/config/empresas/PRIO0001/MultiBandeira.ini");
  EXPECT_TRUE(Eventos(69).empty());
  Grava("config/MultiBandeira.ini", "[Geral]\n");
  EXPECT_EQ(LocalizaMultiBandeira(caminho, "PRIO0003"), 1);
  // The general file comes back under a differently cased path and records event 69; finding the
  // merchant's own file recorded none.
  EXPECT_STREQ(caminho, "/Morvo/Config/MultiBandeira.ini");
  ASSERT_EQ(Eventos(69).size(), 1u);
  EXPECT_EQ(Campos(Eventos(69)[0].dados),
            (std::vector<std::string>{"Tratando arquivo: ", "/Morvo/Config/MultiBandeira.ini"}));

  Grava("config/PRIO0001.cnf", "");
  Rotas r;
  int resultado = -1;
  TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "PRIO0001", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->multi_bandeira, 1);
  EXPECT_EQ(e->bins_dinamicos.rede_prioritaria, 5);
  TabEmpresaAberta *t = ProcuraOuAbreEmpresa(&resultado, "PRIO0001", "TERMINAL", 0);
  ASSERT_NE(t, nullptr);
  // A terminal's entry does not take the merchant's priority network, which is 5 here.
  EXPECT_EQ(t->bins_dinamicos.rede_prioritaria, 0);
}

// Sets both times of the file, since its last-write time decides whether the pairs are read again.
// It must follow Grava, because writing the file renews that time. The ASSERT on failure leaves
// only this function, not the test.
void DefineHora(const std::string &relativo, time_t segundos) {
  struct timespec t[2] = {{segundos, 0}, {segundos, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (fs::path(Raiz()) / relativo).c_str(), t, 0), 0);
}

TEST_F(EmpresasAbertas, DuplaMoeda) {
  const std::string ini = "config/EmpresasDuplaMoeda.ini";
  Grava("config/AAAA0001.cnf", "");
  Grava("config/CCCC0003.cnf", "");
  Grava(ini,
        "[EmpresasDuplaMoeda]\n"
        "AAAA0001=BBBB0002\n"
        "CCCC0003=AAAA0001\n"  // reuses a code of the first pair
        "DDDD0004=DDDD0004\n"  // both codes equal
        "EEEE05=FFFF0006\n"    // key not of 8 characters
        "GGGG0007=HHHH00080\n"  // value not of 8 characters
        "IIII0009=JJJJ0010\n");
  DefineHora(ini, 1000000);
  // Forgets when the file was last checked, so the call at 5000 loads it at once.
  ReiniciaAgendaDuplaMoeda();
  {
    // This Rotas ends with the block, before AtualizaEmpresasDuplaMoeda is called without one.
    Rotas r;
    int resultado = -1;
    ASSERT_NE(ProcuraOuAbreEmpresa(&resultado, "CCCC0003", nullptr, 0), nullptr);
    // Opened in lower case on purpose: the pair is written in capitals and must still find this
    // entry, whose own spelling appears in the change message.
    ASSERT_NE(ProcuraOuAbreEmpresa(&resultado, "aaaa0001", nullptr, 0), nullptr);
  }
  AtualizaEmpresasDuplaMoeda(5000);
  EXPECT_TRUE(TemMensagem("Iniciou carga EmpresaDuplaMoeda"));
  EXPECT_TRUE(TemMensagem("EmpresaDuplaMoeda: AAAA0001:BBBB0002"));
  EXPECT_TRUE(TemMensagem("EmpresaDuplaMoeda: CCCC0003 ou AAAA0001 repetida(s)"));
  EXPECT_TRUE(TemMensagem("EmpresaDuplaMoeda: DDDD0004 ou DDDD0004 repetida(s)"));
  EXPECT_TRUE(TemMensagem("EmpresaDuplaMoeda: IIII0009:JJJJ0010"));
  EXPECT_TRUE(TemMensagem("Mudou EmpresaDuplaMoeda aaaa0001:BBBB0002 incluida"));
  EXPECT_TRUE(TemMensagem("Finalizou carga EmpresaDuplaMoeda"));
  // Start, two accepted pairs, two repeated ones, one change and the end make seven. The lines
  // with a code of the wrong length are dropped without a message, and the open CCCC0003 is not
  // reported as changed.
  EXPECT_EQ(Operador().size(), 7u);
  {
    Rotas r;
    char parceiro[9];
    // A pair works in both directions and in any case, so the second code finds the first.
    ObtemEmpresaDuplaMoeda(parceiro, "bbbb0002");
    EXPECT_STREQ(parceiro, "AAAA0001");
    // A repeated code discards the whole later pair: CCCC0003 gets no partner, while AAAA0001
    // keeps BBBB0002.
    ObtemEmpresaDuplaMoeda(parceiro, "CCCC0003");
    EXPECT_STREQ(parceiro, "");
    ObtemEmpresaDuplaMoeda(parceiro, "GGGG0007");
    EXPECT_STREQ(parceiro, "");
    TabEmpresaAberta *e = ProcuraEmpresaAberta("AAAA0001", nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->dupla_moeda, "BBBB0002");
    // Tables 2 and 0 are both marked to show which one a change of partner resets.
    e->tabelas_emv[2].tempo_exame = 77;
    snprintf(e->tabelas_emv[2].versao, sizeof e->tabelas_emv[2].versao, "0123456789");
    e->tabelas_emv[0].tempo_exame = 77;
    // A merchant opened later takes its partner at creation.
    Grava("config/JJJJ0010.cnf", "");
    int resultado = -1;
    TabEmpresaAberta *j = ProcuraOuAbreEmpresa(&resultado, "JJJJ0010", nullptr, 0);
    ASSERT_NE(j, nullptr);
    EXPECT_STREQ(j->dupla_moeda, "IIII0009");
  }

  // The partner of AAAA0001 goes away; the file is read again only after 300 s and a new time.
  Grava(ini, "[EmpresasDuplaMoeda]\nIIII0009=JJJJ0010\n");
  DefineHora(ini, 2000000);
  Operador().clear();
  AtualizaEmpresasDuplaMoeda(5299);
  EXPECT_TRUE(Operador().empty());
  // The content has already changed, but with the old time back the file counts as unchanged: the
  // time decides, not the text.
  DefineHora(ini, 1000000);
  AtualizaEmpresasDuplaMoeda(5300);
  EXPECT_TRUE(Operador().empty());  // same last-write time as before
  DefineHora(ini, 2000000);
  AtualizaEmpresasDuplaMoeda(5400);
  EXPECT_TRUE(Operador().empty());  // checked at 5300: next check at 5600
  // 300 s after the check at 5300, and with a new time, the file is finally read.
  AtualizaEmpresasDuplaMoeda(5600);
  EXPECT_TRUE(TemMensagem("Mudou EmpresaDuplaMoeda aaaa0001: removida"));
  Rotas r;
  TabEmpresaAberta *e = ProcuraEmpresaAberta("AAAA0001", nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->dupla_moeda, "");
  // Losing the partner clears table 2, both its examination time and its version, and leaves table
  // 0 alone.
  EXPECT_EQ(e->tabelas_emv[2].tempo_exame, 0);
  EXPECT_EQ(e->tabelas_emv[2].versao[0], '\0');
  EXPECT_EQ(e->tabelas_emv[0].tempo_exame, 77);
}

TEST_F(EmpresasAbertas, LeIniIntAuditRegistraSoValorDiferenteDoPadrao) {
  Grava("config/teste.ini", "[Secao]\nIgual=5\nOutro=12\n");
  const char *arquivo = "/morvo/config/teste.ini";
  EXPECT_EQ(LeIniIntAudit("Secao", "Igual", 5, arquivo), 5);
  EXPECT_EQ(LeIniIntAudit("Secao", "Falta", 5, arquivo), 5);
  // Neither a key equal to the default nor a missing key is recorded; only the 12 read below
  // differs from 5.
  EXPECT_TRUE(Eventos(48).empty());
  EXPECT_EQ(LeIniIntAudit("Secao", "Outro", 5, arquivo), 12);
  ASSERT_EQ(Eventos(48).size(), 1u);
  EXPECT_EQ(Campos(Eventos(48)[0].dados),
            (std::vector<std::string>{"Secao", "Outro", arquivo, "12"}));
}

TEST_F(EmpresasAbertas, SemaforoDeRoteamentoConheceODono) {
  EXPECT_EQ(SemaforoRoteamentoPossuido(), 0);
  ObtemSemaforoRoteamento();
  EXPECT_EQ(SemaforoRoteamentoPossuido(), 1);
  int em_outra = -1;
  // Ownership belongs to the thread: while this one holds the semaphore, another must see 0. The
  // join comes before em_outra is read.
  std::thread([&] { em_outra = SemaforoRoteamentoPossuido(); }).join();
  EXPECT_EQ(em_outra, 0);
  LiberaSemaforoRoteamento();
  EXPECT_EQ(SemaforoRoteamentoPossuido(), 0);
  // Another thread waits until it is released.
  ObtemSemaforoRoteamento();
  std::atomic<int> pegou{0};
  std::thread outra([&] {
    ObtemSemaforoRoteamento();
    pegou = 1;
    LiberaSemaforoRoteamento();
  });
  // Gives the other thread time to reach its wait. A slow start cannot fail the check below, since
  // pegou stays 0 until the release.
  DosSleep(50);
  EXPECT_EQ(pegou.load(), 0);
  // Must come before the join, which would otherwise wait forever for a thread blocked on the
  // semaphore.
  LiberaSemaforoRoteamento();
  outra.join();
  EXPECT_EQ(pegou.load(), 1);
}

}  // namespace

namespace {

// Debug builds stop a lookup made without the semaphore; release builds run it.
TEST(EmpresasAbertasSemSemaforo, ConsultaSemSemaforoParaEmDepuracao) {
  Reinicia();
  // If this thread held the semaphore, the lookup would be legitimate and nothing would stop it.
  // The name expected below must appear in the output of the failed assertion.
  ASSERT_EQ(SemaforoRoteamentoPossuido(), 0);
  EXPECT_DEBUG_DEATH(ProcuraEmpresaAberta("ABC12345", nullptr), "SemaforoRoteamentoPossuido");
}

}  // namespace
