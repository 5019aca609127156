// Dynamic BIN tables: range texts, order, lookups and their fall-back order, module pushes
// (global, merchant, terminal, flags, independent terminals), recharge-operator pushes, the
// recharge-table copy and the dump files.

#include "bins_dinamicos.h"

#include <gtest/gtest.h>

#include <ctime>

#include "ambiente_bins.h"
#include "listas_bins.h"
#include "memoria.h"

using namespace ambiente_bins;

namespace {

// Builds module messages byte by byte, feeds them to the table loaders and checks the resulting
// ranges, lookups, audit events and dump files. Item and ItemLongo encode single entries, Push
// puts the header before them, and AplicaPush or AplicaRecarga hands the whole message to the code
// under test. The tables are process-wide, so the fixture resets them before each test and holds
// the routing semaphore while the test body runs. This function writes 16-bit lengths low byte
// first.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The length byte counts the tag as well as the data: "4111" is sent as 5, 'c', "4111". One byte
// limits the data to 254 characters.
std::string Item(char tag, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tag + dados;
}
// Long form: a one-byte item tagged X announces that a 16-bit length follows, which again counts
// the tag. "6000-6001" has 9 characters, so the length bytes are 0A 00. The prefix is built with
// an explicit size of 2.
std::string ItemLongo(char tag, const std::string &dados) {
  return std::string("\x01X", 2) + U16(static_cast<uint16_t>(dados.size() + 1)) + tag + dados;
}

// A module's push: 30-byte header with the merchant at 20 and the data length at 28.
std::string Push(const std::string &empresa, const std::string &itens) {
  std::string h(30, '\0');
  h[3] = static_cast<char>(0xFE);
  // Copies at most the 8 bytes of the merchant field; a shorter code stays padded with NULs.
  memcpy(&h[20], empresa.data(), std::min<size_t>(empresa.size(), 8));
  // The length covers the items only, not the 30 header bytes, and is stored low byte first.
  h[28] = static_cast<char>(itens.size() & 0xFF);
  h[29] = static_cast<char>(itens.size() >> 8);
  return h + itens;
}

// The size passed is header plus items, so it agrees with the data length in the header. The
// message lives only until this call returns.
void AplicaPush(int32_t rede, const std::string &empresa, const std::string &itens) {
  std::string m = Push(empresa, itens);
  ProcessaCargaBins(rede, reinterpret_cast<const uint8_t *>(m.data()), m.size());
}

void AplicaRecarga(int32_t rede, const std::string &empresa, const std::string &itens) {
  std::string m = Push(empresa, itens);
  CarregaRedesRecarga(rede, reinterpret_cast<const uint8_t *>(m.data()), m.size());
}

// The (network, low) pairs of a class in table order.
std::vector<std::pair<int, uint32_t>> Ordem(const TabBinsDinamicos &t, int classe) {
  std::vector<std::pair<int, uint32_t>> r;
  for (int i = 0; i < t.quantidade[classe]; ++i)
    r.emplace_back(t.faixas[classe][i].rede, t.faixas[classe][i].inicial);
  return r;
}

// Tests call the table functions directly, so SetUp takes the routing semaphore and TearDown gives
// it back. A helper that took the semaphore in a test body would meet it already held.
class BinsDinamicos : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    // Lookup events are off by default, so only the test that turns them on finds them in the
    // audit.
    DepuracaoConsultaBin = 0;
    LiberaTabBinsDinamicos(&TabBinsDinamicosGlobal);
    LiberaListaRedesCelular(&ListaRedesCelularPadrao);
    InicializaRedesRecargaPadrao();
    ObtemSemaforoRoteamento();
  }
  void TearDown() override {
    LiberaSemaforoRoteamento();
    LiberaTabBinsDinamicos(&TabBinsDinamicosGlobal);
  }
  static void TearDownTestSuite() { RemoveRaiz(); }

  // Writes an empty configuration file for the merchant before opening its entry. Opening another
  // entry can move the table, so a pointer kept across a later Abre must be fetched again with
  // ProcuraEmpresaAberta. The null check here does not stop the caller, which needs its own
  // ASSERT.
  TabEmpresaAberta *Abre(const char *empresa, const char *terminal = nullptr, int prioridade = 0) {
    Grava(std::string("config/") + empresa + ".cnf", "");
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, empresa, terminal, prioridade);
    EXPECT_NE(e, nullptr);
    return e;
  }
};

// Limits are nine digits: the low one is filled with zeros and the high one with nines, so "4111"
// becomes 411100000 to 411199999. Longer numbers are cut to nine digits, "5-" runs up to
// 999999999, and text after the digits is ignored. A text that does not begin with a digit is
// refused.
TEST_F(BinsDinamicos, ConverteFaixa) {
  struct Caso {
    const char *texto;
    int ok;
    uint32_t inicial, final;
  } casos[] = {
      {"4111", 1, 411100000u, 411199999u},
      {"4111-4112", 1, 411100000u, 411299999u},
      {"400000-499999", 1, 400000000u, 499999999u},
      {"1234567890123", 1, 123456789u, 123456789u},
      {"5-", 1, 500000000u, 999999999u},
      {"6;lixo", 1, 600000000u, 699999999u},
      {"x412", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.texto);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(ConverteFaixaBin(c.texto, strlen(c.texto), &a, &b), c.ok);
    // The limits are compared only after a successful conversion; nothing is required of them on
    // failure.
    if (c.ok) {
      EXPECT_EQ(a, c.inicial);
      EXPECT_EQ(b, c.final);
    }
  }
  // The length bounds the text.
  uint32_t a = 0, b = 0;
  EXPECT_EQ(ConverteFaixaBin("41119999", 4, &a, &b), 1);
  EXPECT_EQ(b, 411199999u);
}

// Both ranges hold 411111123, but "411111" spans 1,000 numbers against 100,000,000 for the other,
// so its network 5 wins although it was added second.
TEST_F(BinsDinamicos, FaixaMaisEstreitaVence) {
  TabBinsDinamicos t;
  InicializaTabBinsDinamicos(&t);
  ASSERT_EQ(IncluiFaixaBin(0, &t, "400000-499999", 13, 4), 1);
  ASSERT_EQ(IncluiFaixaBin(0, &t, "411111", 6, 5), 1);
  OrdenaTabBins(&t, 0);
  // The slot receives the details of the match: class, network, the number looked up and the
  // limits of the winning range. Callers that do not need them pass null.
  RegPdv pdv{};
  EXPECT_EQ(ProcuraFaixaBin(0, 411111123u, &t, "teste", &pdv), 5);
  EXPECT_EQ(pdv.RotaNfce.classe, 0);
  EXPECT_EQ(pdv.RotaNfce.rede, 5);
  EXPECT_EQ(pdv.RotaNfce.bin, 411111123u);
  EXPECT_EQ(pdv.RotaNfce.faixa_inicial, 411111000u);
  EXPECT_EQ(pdv.RotaNfce.faixa_final, 411111999u);
  EXPECT_EQ(ProcuraFaixaBin(0, 412000000u, &t, "teste", nullptr), 4);
  // A miss gives 0 here, both for a number outside the ranges and for a class that has none.
  EXPECT_EQ(ProcuraFaixaBin(0, 512000000u, &t, "teste", nullptr), 0);
  EXPECT_EQ(ProcuraFaixaBin(1, 411111123u, &t, "teste", nullptr), 0);
  LiberaTabBinsDinamicos(&t);
}

// With identical ranges the network decides. The priority network comes first; without multi-brand
// 82 precedes 5, and with it 125 precedes 7. The order matters because a lookup returns the first
// of the equal ranges.
TEST_F(BinsDinamicos, OrdemDasRedesEmFaixasIguais) {
  struct Caso {
    const char *nome;
    int32_t prioritaria;
    int multi;
    std::vector<int> redes;  // added in this order, all "5000"
    std::vector<int> esperado;
  } casos[] = {
      {"82 antes de 5", 0, 0, {5, 82}, {82, 5}},
      {"prioritaria 5", 5, 0, {82, 5}, {5, 82}},
      {"postos", 0, 0, {5, 4, 125, 7, 82}, {7, 82, 4, 125, 5}},
      {"multi 125", 0, 1, {7, 125}, {125, 7}},
      {"multi prioritaria", 9, 1, {125, 9, 7}, {9, 125, 7}},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    TabBinsDinamicos t;
    InicializaTabBinsDinamicos(&t);
    // Set after the initialisation and before the sort, which uses it to order the networks.
    t.rede_prioritaria = c.prioritaria;
    for (int r : c.redes) ASSERT_EQ(IncluiFaixaBin(0, &t, "5000", 4, r), 1);
    OrdenaTabBins(&t, c.multi);
    std::vector<int> redes;
    for (auto &[rede, inicial] : Ordem(t, 0)) redes.push_back(rede);
    EXPECT_EQ(redes, c.esperado);
    EXPECT_EQ(ProcuraFaixaBin(0, 500012345u, &t, "x", nullptr), c.esperado[0]);
    LiberaTabBinsDinamicos(&t);
  }

  // Equal widths: multi-brand tables put the priority network before a lower low bound.
  for (int multi : {0, 1}) {
    TabBinsDinamicos t;
    InicializaTabBinsDinamicos(&t);
    t.rede_prioritaria = 7;
    IncluiFaixaBin(0, &t, "3000", 4, 9);
    IncluiFaixaBin(0, &t, "4000", 4, 7);
    IncluiFaixaBin(0, &t, "40", 2, 7);  // wider: always last
    OrdenaTabBins(&t, multi);
    auto ordem = Ordem(t, 0);
    ASSERT_EQ(ordem.size(), 3u);
    // "3000" and "4000" are equally wide. Without multi-brand the lower limit comes first, so
    // network 9 leads; with it, priority network 7 leads despite its higher limit.
    EXPECT_EQ(ordem[0].first, multi ? 7 : 9);
    EXPECT_EQ(ordem[2].second, 400000000u);
    LiberaTabBinsDinamicos(&t);
  }
}

TEST_F(BinsDinamicos, CentoEUmaFaixasContinuamAchaveis) {
  TabBinsDinamicos t;
  InicializaTabBinsDinamicos(&t);
  // Each range gets its own network, so a lookup that lands on a neighbour shows up. For i = 50,
  // "100050" covers 100050000 to 100050999, and the number tried, 100050005, must give network 60.
  for (int i = 0; i < 101; ++i) {
    std::string texto = std::to_string(100000 + i);
    ASSERT_EQ(IncluiFaixaBin(BIN_CLASSE_GIFT, &t, texto.c_str(), texto.size(), 10 + i), 1);
  }
  EXPECT_EQ(t.quantidade[BIN_CLASSE_GIFT], 101);
  EXPECT_GE(t.capacidade[BIN_CLASSE_GIFT], 101);
  OrdenaTabBins(&t, 0);
  for (int i = 0; i < 101; ++i)
    EXPECT_EQ(ProcuraFaixaBin(BIN_CLASSE_GIFT, static_cast<uint32_t>(100000 + i) * 1000u + 5, &t,
                              "x", nullptr),
              10 + i);
  // Removes network 60, which owns one range: the count drops from 101 to 100 and its number is no
  // longer found.
  RemoveFaixasRede(10 + 50, &t);
  EXPECT_EQ(t.quantidade[BIN_CLASSE_GIFT], 100);
  EXPECT_EQ(ProcuraFaixaBin(BIN_CLASSE_GIFT, 100050005u, &t, "x", nullptr), 0);
  LiberaTabBinsDinamicos(&t);
}

// The same BIN is loaded with a different network in the global table, in the merchant's and in
// that of "00000000", so the answer tells which table was used. The reason code tells it too:
// 4097, 4098 and 4099 in that order, and 0 on a miss.
TEST_F(BinsDinamicos, OrdemDasTabelasNaConsulta) {
  TabEmpresaAberta *e = Abre("LOJA0001");
  TabEmpresaAberta *zero = Abre("00000000");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(zero, nullptr);
  // Fetched again because opening the second merchant may have moved the first entry.
  e = ProcuraEmpresaAberta("LOJA0001", nullptr);
  zero = ProcuraEmpresaAberta("00000000", nullptr);
  IncluiFaixaBin(0, &TabBinsDinamicosGlobal, "6011", 4, 10);
  IncluiFaixaBin(0, &e->bins_dinamicos, "6011", 4, 20);
  IncluiFaixaBin(0, &zero->bins_dinamicos, "6011", 4, 30);
  IncluiFaixaBin(0, &zero->bins_dinamicos, "6022", 4, 31);
  IncluiFaixaBin(0, &e->bins_dinamicos, "6033", 4, 21);
  // With -1 the "00000000" table is not consulted, so 6022 is missed. With 0 it comes after the
  // global and merchant tables. With 1 the merchant's range for 6011 wins over the global one. A
  // miss returns -1, unlike the 0 of ProcuraFaixaBin.
  struct Caso {
    int32_t ordem;
    const char *cartao;
    int32_t rede, motivo;
  } casos[] = {
      {-1, "6011000000000000", 10, 4097}, {-1, "6022000000000000", -1, 0},
      {-1, "6033000000000000", 21, 4098}, {0, "6011000000000000", 10, 4097},
      {0, "6022000000000000", 31, 4099},  {0, "6033000000000000", 21, 4098},
      {1, "6011000000000000", 20, 4098},  {1, "6022000000000000", 31, 4099},
      {1, "7000000000000000", -1, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(std::to_string(c.ordem) + " " + c.cartao);
    ConfiguracaoTilbex.consulta_bin_empresa_zero = c.ordem;
    // Starts at a value no case expects, so the 0 of a miss must have been written by the call.
    int32_t motivo = -5;
    RegPdv pdv{};
    EXPECT_EQ(ConsultaBinDinamico(0, c.cartao, "LOJA0001", &pdv, &motivo), c.rede);
    EXPECT_EQ(motivo, c.motivo);
  }
  // An unknown merchant still sees the global table.
  ConfiguracaoTilbex.consulta_bin_empresa_zero = -1;
  int32_t motivo = 0;
  // Four digits are not enough for a lookup, although a range for 6011 exists; nine digits are.
  EXPECT_EQ(ConsultaBinDinamico(0, "6011", "NINGUEM1", nullptr, &motivo), -1);  // BIN 6011
  EXPECT_EQ(ConsultaBinDinamico(0, "601100000", "NINGUEM1", nullptr, &motivo), 10);
  // A terminal key in the slot selects the terminal's entry.
  TabEmpresaAberta *t = Abre("LOJA0001", "TERM0001");
  ASSERT_NE(t, nullptr);
  IncluiFaixaBin(0, &t->bins_dinamicos, "6044", 4, 44);
  // 6044 exists only in the terminal's entry. With the key in id_term_copia the lookup finds it;
  // without a slot the merchant's own entry is used and misses.
  RegPdv pdv{};
  strcpy(pdv.id_term_copia, "TERM0001");
  EXPECT_EQ(ConsultaBinDinamico(0, "6044000000000000", "LOJA0001", &pdv, &motivo), 44);
  EXPECT_EQ(ConsultaBinDinamico(0, "6044000000000000", "LOJA0001", nullptr, &motivo), -1);
  EXPECT_EQ(ConsultaBinConfigurado(0, "6044000000000000", &t->bins_dinamicos, nullptr), 44);
}

TEST_F(BinsDinamicos, DepuracaoGravaEventos) {
  DepuracaoConsultaBin = 1;
  // The two bytes of 0x1234 differ, so the event shows that the network is written low byte first.
  IncluiFaixaBin(1, &TabBinsDinamicosGlobal, "5111", 4, 0x1234);
  int32_t motivo = 0;
  EXPECT_EQ(ConsultaBinDinamico(1, "511112345678", "LOJA0009", nullptr, &motivo), 0x1234);
  auto e103 = Eventos(103);
  ASSERT_EQ(e103.size(), 1u);
  EXPECT_EQ(Campos(e103[0].dados),
            (std::vector<std::string>{Bytes32(0), Bytes32(511112345u), Bytes32(0xFFFFFFFFu)}));
  // A hit records the table's label, the class, the number, both limits and the network.
  auto e48 = Eventos(48);
  ASSERT_EQ(e48.size(), 1u);
  EXPECT_EQ(Campos(e48[0].dados),
            (std::vector<std::string>{"TabBinsDinamicos", Bytes32(1), Bytes32(511112345u),
                                      Bytes32(511100000u), Bytes32(511199999u),
                                      std::string("\x34\x12", 2)}));
  // Cleared so that the next count covers the following lookup alone.
  Audit().clear();
  EXPECT_EQ(ProcuraFaixaBin(0, 7, &TabBinsDinamicosGlobal, "BinConfigurado", nullptr), 0);
  ASSERT_EQ(Eventos(48).size(), 1u);
  // On a miss the text "Nao encontrado" takes the place of the limits and the network.
  EXPECT_EQ(Campos(Eventos(48)[0].dados),
            (std::vector<std::string>{"BinConfigurado", Bytes32(0), Bytes32(7), "Nao encontrado"}));
  DepuracaoConsultaBin = 0;
  Audit().clear();
  ProcuraFaixaBin(0, 7, &TabBinsDinamicosGlobal, "x", nullptr);
  EXPECT_TRUE(Audit().empty());
}

// A push from a network replaces its ranges in all the classes checked, even those the new push
// does not mention: after the second push of network 7 its debit and gift ranges are gone, while
// network 8 keeps its own. The text "abc" adds no range and does not stop the valid item before
// it.
TEST_F(BinsDinamicos, PushGlobalSubstituiSoARede) {
  DefineHabilitaDumpRanges(1);
  AplicaPush(7, "********", Item('c', "4111") + Item('d', "5111") + ItemLongo('g', "6000-6001"));
  AplicaPush(8, "********", Item('c', "4222"));
  EXPECT_EQ(TabBinsDinamicosGlobal.quantidade[0], 2);
  AplicaPush(7, "********", Item('c', "4333") + Item('c', "abc"));
  EXPECT_EQ(ProcuraFaixaBin(0, 411100000u, &TabBinsDinamicosGlobal, "x", nullptr), 0);
  EXPECT_EQ(ProcuraFaixaBin(0, 433300000u, &TabBinsDinamicosGlobal, "x", nullptr), 7);
  EXPECT_EQ(ProcuraFaixaBin(0, 422200000u, &TabBinsDinamicosGlobal, "x", nullptr), 8);
  EXPECT_EQ(TabBinsDinamicosGlobal.quantidade[1], 0);
  EXPECT_EQ(TabBinsDinamicosGlobal.quantidade[4], 0);

  // The file still holds the dump of the first push, whose gift range has left the table. The
  // figure in parentheses is high minus low, 600199999 - 600000000 = 199999, not the count of
  // numbers.
  std::string dump = Le("audit/ranges-********-" + Hoje() + ".txt");
  EXPECT_NE(dump.find("Gift (1) ---\n600000000-600199999(199999)>007\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("--- ********: "), std::string::npos);
  EXPECT_NE(dump.find(" Credito (2) ---\n"), std::string::npos);
  EXPECT_NE(dump.find("422200000-422299999( 99999)>008\n"), std::string::npos);
  EXPECT_NE(dump.find("Bin Oito (0) ---\n--- "), std::string::npos);
  EXPECT_EQ(dump.substr(dump.size() - 2), "\n\n");

  // Without HabilitaDumpRanges no file is written.
  DefineHabilitaDumpRanges(0);
  // The earlier pushes left this file behind; it must go first, or its absence after the next push
  // would prove nothing.
  Apaga("audit/ranges-********-" + Hoje() + ".txt");
  AplicaPush(9, "********", Item('c', "4444"));
  EXPECT_FALSE(fs::exists(fs::path(Raiz()) / ("audit/ranges-********-" + Hoje() + ".txt")));
}

TEST_F(BinsDinamicos, PushDaEmpresaTerminalEEstado) {
  // Stands in for the EMV scheduler and leaves a mark in the table it receives: network 7 writes
  // 1007, which shows both that it was called and for which network.
  ServicosTilbex.AgendaRecargaTabelasEmv = [](int32_t rede, RegTabelaEmvPinPad *t) {
    t[0].tempo_exame = 1000 + rede;
  };
  TabEmpresaAberta *e = Abre("LOJA0002");
  ASSERT_NE(e, nullptr);
  // The lower-case code must still reach the entry opened as LOJA0002.
  AplicaPush(7, "loja0002", Item('f', "7000"));
  e = ProcuraEmpresaAberta("LOJA0002", nullptr);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_PENDENTE);  // no credit or debit item
  EXPECT_EQ(e->tabelas_emv[0].tempo_exame, 1007);
  AplicaPush(7, "LOJA0002", Item('c', "4111") + Item('f', "7000"));
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
  EXPECT_EQ(e->bins_dinamicos.quantidade[BIN_CLASSE_CREDITO], 1);

  // Only an 'i' item: the text is stored, the ranges stay, no EMV reschedule.
  e->tabelas_emv[0].tempo_exame = 0;
  // Lower-case 'i' carries the list of independent terminals; upper-case 'I', used below, names
  // the one terminal a push is meant for.
  AplicaPush(7, "LOJA0002", Item('i', "TERM0001:1;TERM0002:0"));
  EXPECT_STREQ(e->terminais_independentes, "TERM0001:1;TERM0002:0");
  EXPECT_EQ(e->bins_dinamicos.quantidade[BIN_CLASSE_CREDITO], 1);
  EXPECT_EQ(e->tabelas_emv[0].tempo_exame, 0);

  // Terminal entries: TERM0001 has priority routing, TERM0002 not.
  ASSERT_NE(Abre("LOJA0002", "TERM0001", 1), nullptr);
  ASSERT_NE(Abre("LOJA0002", "TERM0002", 0), nullptr);
  // A terminal push copies the merchant's ranges and applies its own.
  AplicaPush(9, "LOJA0002", Item('I', "TERM0002") + Item('d', "5999"));
  // Fetched after the opens and the push, since earlier pointers may no longer be valid.
  TabEmpresaAberta *t2 = ProcuraEmpresaAberta("LOJA0002", "TERM0002");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(ProcuraFaixaBin(0, 411100000u, &t2->bins_dinamicos, "x", nullptr), 7);
  EXPECT_EQ(ProcuraFaixaBin(1, 599900000u, &t2->bins_dinamicos, "x", nullptr), 9);
  EXPECT_EQ(t2->estado_carga, CARGA_EMPRESA_CARREGADA);
  e = ProcuraEmpresaAberta("LOJA0002", nullptr);
  // The terminal's debit range does not flow back to the merchant's entry.
  EXPECT_EQ(e->bins_dinamicos.quantidade[BIN_CLASSE_DEBITO], 0);
  // A push for an unknown terminal is ignored.
  AplicaPush(9, "LOJA0002", Item('I', "TERM0009") + Item('d', "5888"));

  // A merchant push from network 125 reaches TERM0002 but not the priority TERM0001.
  AplicaPush(125, "LOJA0002", Item('c', "3777"));
  TabEmpresaAberta *t1 = ProcuraEmpresaAberta("LOJA0002", "TERM0001");
  t2 = ProcuraEmpresaAberta("LOJA0002", "TERM0002");
  EXPECT_EQ(ProcuraFaixaBin(0, 377700000u, &t2->bins_dinamicos, "x", nullptr), 125);
  EXPECT_EQ(ProcuraFaixaBin(0, 377700000u, &t1->bins_dinamicos, "x", nullptr), 0);
  // From another network it reaches both.
  AplicaPush(30, "LOJA0002", Item('c', "3888"));
  EXPECT_EQ(ProcuraFaixaBin(0, 388800000u, &t1->bins_dinamicos, "x", nullptr), 30);
  EXPECT_EQ(ProcuraFaixaBin(0, 388800000u, &t2->bins_dinamicos, "x", nullptr), 30);

  // Pushes for merchants not open, or with codes that name no file, change nothing.
  AplicaPush(7, "LOJA0003", Item('c', "4111"));
  AplicaPush(7, "../../ab", Item('c', "4111"));
  // The merchant and its two terminals: neither the unknown terminal nor the two refused merchant
  // codes added an entry.
  EXPECT_EQ(nEmpresasAbertas, 3);
  // A message shorter than its data length is ignored.
  std::string m = Push("LOJA0002", Item('c', "4555"));
  // The header announces 6 item bytes but the size passed leaves only 5, so not even the part that
  // arrived is applied.
  ProcessaCargaBins(7, reinterpret_cast<const uint8_t *>(m.data()), m.size() - 1);
  EXPECT_EQ(ProcuraFaixaBin(0, 455500000u, &e->bins_dinamicos, "x", nullptr), 0);
}

TEST_F(BinsDinamicos, PushDaRede4ParaMultiBandeiraEhIgnorado) {
  // The file has to exist before the merchant is opened, because the ASSERT below expects the flag
  // on the opened entry. An empty [Geral] section is enough.
  Grava("config/empresas/MULTI001/MultiBandeira.ini", "[Geral]\n");
  TabEmpresaAberta *e = Abre("MULTI001");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->multi_bandeira, 1);
  AplicaPush(4, "MULTI001", Item('c', "4111"));
  EXPECT_EQ(e->bins_dinamicos.quantidade[0], 0);
  // The same item from network 5 is accepted, so it is the sender that made the previous push
  // void.
  AplicaPush(5, "MULTI001", Item('c', "4111"));
  EXPECT_EQ(e->bins_dinamicos.quantidade[0], 1);
}

// Code n sets bit n - 1, so "1;3;" gives 0x1 and 0x4. The list replaces the flags set before,
// which is why 0x20 disappears.
TEST_F(BinsDinamicos, ItemYConfiguraFlags) {
  AplicaPush(40, "********", Item('c', "4111"));
  LigaFlagRede(40, 0x20);
  AplicaPush(40, "********", Item('y', "1;3;"));
  EXPECT_EQ(RedeTemFlag(40, 0xFFFFFFFFu), 0x1u | 0x4u);
  EXPECT_EQ(TabBinsDinamicosGlobal.quantidade[0], 1);  // the ranges stay
  // A code counts only once a separator follows it: the 3 at the end of the text is dropped.
  AplicaPush(40, "********", Item('y', "1;3"));
  EXPECT_EQ(RedeTemFlag(40, 0xFFFFFFFFu), 0x1u);
  // Other non-digits separate codes too, so 6, 2 and 5 are read as 0x20, 0x2 and 0x10, while 9
  // sets no flag.
  ConfiguraFlagsRede(41, "6,2x5;9;", 8);
  EXPECT_EQ(RedeTemFlag(41, 0xFFFFFFFFu), 0x20u | 0x2u | 0x10u);

  // Code 7 empties the network's lists.
  ListaBinsGetnetDebito.quantidade = 3;
  ListaBinsGetnetCredito.quantidade = 2;
  ListaBinsVr.quantidade = 1;
  ConfiguraFlagsRede(82, "7;", 2);
  EXPECT_EQ(ListaBinsGetnetDebito.quantidade, 0);
  EXPECT_EQ(ListaBinsGetnetCredito.quantidade, 0);
  EXPECT_EQ(ListaBinsVr.quantidade, 1);
  // A product push of network 39 empties its list too.
  AplicaPush(39, "********", Item('c', "4111"));
  EXPECT_EQ(ListaBinsVr.quantidade, 0);
}

// The settings build up from step to step, so the order of the lines matters. Numbers outside the
// networks, such as -1 and 500, must give 0.
TEST_F(BinsDinamicos, RedesQueRespondemConsulta) {
  ConfiguracaoTilbex.versao_redecard = 1;
  struct Caso {
    int32_t rede;
    int esperado;
  } casos[] = {{18, 1}, {20, 0}, {167, 1}, {168, 0}, {125, 1}, {4, 0}, {5, 0}, {6, 0},
               {1, 0},  {51, 0}, {21, 0},  {68, 1},  {0, 0},   {-1, 0}, {500, 0}};
  for (const Caso &c : casos) EXPECT_EQ(RedeRespondeConsultaBin(c.rede), c.esperado) << c.rede;
  // The flag alone makes network 20 answer, which it did not in the table above.
  LigaFlagRede(20, FLAG_REDE_CONSULTA_BIN);
  EXPECT_EQ(RedeRespondeConsultaBin(20), 1);
  ConfiguracaoTilbex.versao_redecard = 0;
  EXPECT_EQ(RedeRespondeConsultaBin(5), 1);
  ConfiguracaoTilbex.versao_visanet = 1;
  EXPECT_EQ(RedeRespondeConsultaBin(4), 1);
  // With 2 in its slot, network 6 follows versao_visanet: 1 while that is set and 0 once it is
  // cleared. With 69 it answers even though the setting is back to 0.
  TabSlotsComunicacao[6] = 2;
  EXPECT_EQ(RedeRespondeConsultaBin(6), 1);
  ConfiguracaoTilbex.versao_visanet = 0;
  EXPECT_EQ(RedeRespondeConsultaBin(6), 0);
  TabSlotsComunicacao[6] = 69;
  EXPECT_EQ(RedeRespondeConsultaBin(6), 1);
  ConfiguracaoTilbex.versao_tecban = 1;
  ConfiguracaoTilbex.versao_hipercard = 1;
  EXPECT_EQ(RedeRespondeConsultaBin(1), 1);
  EXPECT_EQ(RedeRespondeConsultaBin(51), 1);
}

// A fixed record of 23 bytes: 3 for the code and 20 for the name, padded with spaces and cut if
// longer. The code must have at least 3 characters, as they are copied unchecked.
std::string Operadora(const char *codigo, const char *nome) {
  std::string r(23, ' ');
  memcpy(&r[0], codigo, 3);
  memcpy(&r[3], nome, std::min<size_t>(strlen(nome), 20));
  return r;
}

TEST_F(BinsDinamicos, OperadorasDeRecarga) {
  DefineHabilitaDumpRanges(1);
  AplicaRecarga(30, "********", Item('r', Operadora("001", "Vivo")));
  // "@265" is no operator: it assigns the items after it to network 265 instead of the sender. The
  // empty item adds nothing, so 265 gets two operators and network 30 keeps its own.
  AplicaRecarga(30, "********",
                Item('r', "@265") + Item('r', Operadora("002", "Claro")) + Item('r', "") +
                    Item('r', Operadora("003", "Tim")));
  ASSERT_NE(ListaRedesCelularPadrao, nullptr);
  // Replaces the two operators of 265 with one. Network 30, which sent the push, has no item of
  // its own here and must stay as it was.
  AplicaRecarga(30, "********", Item('r', "@265") + Item('r', Operadora("004", "Oi")));
  const RegRedeCelular *a = ListaRedesCelularPadrao;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->RedeAutorizadora, 30);
  EXPECT_EQ(a->QtdeOperadoras, 1);
  const RegRedeCelular *b = a->proximo;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->RedeAutorizadora, 265);
  ASSERT_EQ(b->QtdeOperadoras, 1);  // the old node of 265 was replaced
  EXPECT_EQ(std::string(b->operadoras[0].codigo, 3), "004");
  EXPECT_EQ(b->proximo, nullptr);

  // The file keeps the states of all three pushes, so the list of 265 with two operators is still
  // in it after being replaced.
  std::string dump = Le("audit/operadoras-" + Hoje() + ".txt");
  EXPECT_NE(dump.find(" Apos limpeza (********) -----\nRede: 030, Qtde= 1 \n001: Vivo"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Apos insercao (********) -----\nRede: 030, Qtde= 1 \n001: Vivo"),
            std::string::npos);
  EXPECT_NE(dump.find("Rede: 265, Qtde= 2 \n002: Claro"), std::string::npos);

  // A merchant's own list; a merchant that is not open gets nothing.
  TabEmpresaAberta *e = Abre("LOJA0005");
  ASSERT_NE(e, nullptr);
  AplicaRecarga(31, "LOJA0005", Item('r', Operadora("010", "Nextel")));
  ASSERT_NE(e->redes_celular, nullptr);
  EXPECT_EQ(e->redes_celular->RedeAutorizadora, 31);
  AplicaRecarga(31, "LOJA0006", Item('r', Operadora("010", "Nextel")));
  EXPECT_EQ(nEmpresasAbertas, 1);
}

// Checks that the copy shares no memory with the default table: the node and its service text must
// have addresses of their own.
TEST_F(BinsDinamicos, TabelaDeRecargaCopiadaDoPadrao) {
  TabRedesRecarga &p = TabRedesRecargaPadrao;
  EXPECT_STREQ(p.hash, "xxxxxxxxxxxxxxxx");
  // The node and both texts are separate allocations from AlocaMemoria, since they are handed to
  // the table.
  NoRedeRecarga *no = static_cast<NoRedeRecarga *>(AlocaMemoria(sizeof(NoRedeRecarga)));
  no->rede = 7;
  strcpy(no->hash, "0123456789ABCDEF");
  no->servicos = static_cast<char *>(AlocaMemoria(8));
  strcpy(no->servicos, "1;2;3");
  p.redes = no;
  p.texto_q048 = static_cast<char *>(AlocaMemoria(256));
  strcpy(p.texto_q048, "texto");
  // Must match the size allocated above; the dump prints it as TamMax.
  p.capacidade_q048 = 256;

  TabRedesRecarga copia;
  CopiaRedesRecargaPadrao(&copia);
  ASSERT_NE(copia.redes, nullptr);
  EXPECT_NE(copia.redes, p.redes);
  EXPECT_NE(copia.redes->servicos, p.redes->servicos);
  // Changes the original after the copy; a shared buffer would show the X in the copy.
  p.redes->servicos[0] = 'X';
  EXPECT_STREQ(copia.redes->servicos, "1;2;3");
  EXPECT_STREQ(copia.redes->hash, "0123456789ABCDEF");
  EXPECT_STREQ(copia.texto_q048, "texto");
  EXPECT_STREQ(copia.hash, "xxxxxxxxxxxxxxxx");

  DefineHabilitaDumpRanges(1);
  // The merchant code is only a label in the dump; LOJA0007 was never opened.
  GravaDumpRedesRecarga("Apos atualizacao", &copia, "LOJA0007");
  std::string dump = Le("audit/redesrecarga-" + Hoje() + ".txt");
  EXPECT_NE(dump.find(" Apos atualizacao (LOJA0007) -----\nHash Global: xxxxxxxxxxxxxxxx\n"
                      "Q048: texto [TamMax= 256]\nRede: 007, Hash= 0123456789ABCDEF, Servicos: 1;2;3\n"),
            std::string::npos)
      << dump;
  LiberaRedesRecarga(&copia);
  EXPECT_EQ(copia.redes, nullptr);

  // The entry of an opened merchant starts as such a copy and is freed with the table.
  TabEmpresaAberta *e = Abre("LOJA0008");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->redes_recarga.redes, nullptr);
  EXPECT_EQ(e->redes_recarga.redes->rede, 7);
  // Frees the entries with their copies; the default table is reset separately by the next call,
  // back to no nodes and the initial hash.
  EsvaziaTabEmpresasAbertas(1);
  InicializaRedesRecargaPadrao();
  EXPECT_EQ(p.redes, nullptr);
  EXPECT_STREQ(p.hash, "xxxxxxxxxxxxxxxx");
}

}  // namespace
