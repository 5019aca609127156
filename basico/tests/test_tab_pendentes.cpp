// The pending-request table over a module record of its own: keys, order, removal, expiry on
// the installed monotonic clock, and the record's owned data freed on removal and emptying.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "qd_relogio.h"
#include "tab_pendentes.h"

namespace {

// A module record: keys at odd places, one without a terminator, something owned.
struct Registro {
  char extra[3];
  char nsu[6 + 1];
  int64_t expira;
  char terminal[8 + 1];
  // The key fills all 15 bytes and has no terminator, so it must be read with its length.
  char estabelecimento[15];
  char empresa[8 + 1];
  // The tests only care whether this is null; the pointed-to value is not read.
  int *recurso;
};

constexpr uint16_t kCapacidade = 3;
// The records and their count belong to the module, and the table functions reach them through the
// descriptor. The fixture resets them before each test.
Registro g_registros[kCapacidade];
uint16_t g_quantidade;
int g_liberados;
uint64_t g_ms;

uint64_t Milissegundos() { return g_ms; }
// Counts only records that own something, so the counter shows how many owned resources were
// handed back.
void Libera(void *e) {
  if (static_cast<Registro *>(e)->recurso != nullptr) ++g_liberados;
}

// Tells the table where things are: storage, record size, capacity, count, the offset of the
// expiry, then offset and width of each key. The widths leave out the terminator, so the 9-byte
// terminal field has width 8. The count is given by address, so the descriptor can be constant
// while the count changes.
const TabPendentes kTabela = {
    g_registros, sizeof(Registro), kCapacidade, &g_quantidade, offsetof(Registro, expira),
    {offsetof(Registro, terminal), 8}, {offsetof(Registro, empresa), 8},
    {offsetof(Registro, nsu), 6},      {offsetof(Registro, estabelecimento), 15},
    Libera,
};

// Compares the raw bytes of the whole record, padding included, so a slot passes only if all of it
// was cleared.
bool SlotZerado(uint16_t i) {
  static const Registro zero{};
  return memcmp(&g_registros[i], &zero, sizeof zero) == 0;
}

class TabPendentesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1000000 milliseconds is second 1000, the base of the expiry times in these tests.
    g_ms = 1000000;
    QD_RELOGIO relogio{nullptr, Milissegundos, nullptr};
    QD_RelogioInstala(&relogio);
    memset(g_registros, 0, sizeof g_registros);
    g_quantidade = 0;
    g_liberados = 0;
  }
  // Takes the test clock out again, so that later tests do not run on a frozen time.
  void TearDown() override { QD_RelogioInstala(nullptr); }

  Registro *Insere(uint16_t timeout, const char *terminal, const char *empresa, const char *nsu,
                   const char *estab) {
    // The result points into g_registros itself, so a test can set further fields of the record
    // through it.
    return static_cast<Registro *>(
        TabPendentesInsere(&kTabela, timeout, terminal, empresa, nsu, estab));
  }
};

// Keys longer than their width are cut: "TERM0001XX" is stored as TERM0001. The timeout is in
// seconds, so 30 gives second 1030.
TEST_F(TabPendentesTest, InsertCopiesKeysWithinWidthsAndSetsExpiry) {
  Registro *e = Insere(30, "TERM0001XX", "EMPRESA1", "1234567", "123456789012345678");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, &g_registros[0]);
  EXPECT_EQ(g_quantidade, 1);
  EXPECT_EQ(std::string(e->terminal), "TERM0001");
  EXPECT_EQ(std::string(e->empresa), "EMPRESA1");
  EXPECT_EQ(std::string(e->nsu), "123456");
  EXPECT_EQ(std::string(e->estabelecimento, 15), "123456789012345");
  EXPECT_EQ(e->extra[0], '\0');  // next field untouched by the 15-wide key
  EXPECT_EQ(e->expira, 1000 + 30);
  EXPECT_EQ(TabPendentesExpiracao(&kTabela, 0), 1030);
  // A null key stays empty.
  Registro *f = Insere(1, nullptr, "E", nullptr, "M");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->terminal[0], '\0');
  EXPECT_EQ(f->nsu[0], '\0');
}

TEST_F(TabPendentesTest, FullTableRefusesAndChangesNothing) {
  // The same keys go in three times: the table accepts duplicates and refuses only for lack of
  // room.
  for (int i = 0; i < kCapacidade; ++i) ASSERT_NE(Insere(1, "T", "E", "1", "M"), nullptr);
  Registro antes[kCapacidade];
  memcpy(antes, g_registros, sizeof antes);
  EXPECT_EQ(Insere(1, "T", "E", "2", "M"), nullptr);
  EXPECT_EQ(g_quantidade, kCapacidade);
  EXPECT_EQ(memcmp(antes, g_registros, sizeof antes), 0);
}

// Both keys of a pair must match in full. Records 1 and 2 are equal, so the search must answer 1.
// A null key or an unknown kind of search finds nothing.
TEST_F(TabPendentesTest, SearchByEitherKeyPairFindsFirstInOrder) {
  Insere(1, "TERM0001", "EMPRESA1", "000001", "111111111111111");
  Insere(1, "TERM0002", "EMPRESA1", "000002", "111111111111111");
  Insere(1, "TERM0002", "EMPRESA1", "000002", "111111111111111");
  struct Caso {
    int tipo;
    const char *a;
    const char *b;
    int achou;
    uint16_t indice;
  };
  const Caso casos[] = {
      {PENDENTE_POR_TERMINAL, "TERM0002", "EMPRESA1", 1, 1},
      {PENDENTE_POR_TERMINAL, "TERM0001", "EMPRESA2", 0, 0},
      {PENDENTE_POR_NSU, "000001", "111111111111111", 1, 0},
      {PENDENTE_POR_NSU, "000002", "111111111111111", 1, 1},
      {PENDENTE_POR_NSU, "000002", "111111111111112", 0, 0},
      {PENDENTE_POR_NSU, "00000", "111111111111111", 0, 0},  // shorter key is another key
      {PENDENTE_POR_NSU, "000001", nullptr, 0, 0},
      {PENDENTE_POR_NSU, nullptr, "111111111111111", 0, 0},
      {3, "TERM0001", "EMPRESA1", 0, 0},
  };
  for (const Caso &c : casos) {
    uint16_t indice = 99;
    EXPECT_EQ(TabPendentesProcura(&kTabela, c.tipo, c.a, c.b, &indice), c.achou)
        << c.tipo << " " << (c.a ? c.a : "null");
    // The index is checked only after a hit; its value after a miss is not relied on.
    if (c.achou) {
      EXPECT_EQ(indice, c.indice);
    }
  }
  EXPECT_TRUE(TabPendentesTemEmpresa(&kTabela, "EMPRESA1"));
  EXPECT_FALSE(TabPendentesTemEmpresa(&kTabela, "EMPRESA2"));
  EXPECT_FALSE(TabPendentesTemEmpresa(&kTabela, nullptr));
}

TEST_F(TabPendentesTest, RemoveKeepsOrderFreesOwnedDataAndZeroesFreedSlot) {
  static int recurso;
  Insere(1, "A", "E", "1", "M");
  Insere(1, "B", "E", "2", "M")->recurso = &recurso;
  Insere(1, "C", "E", "3", "M");
  TabPendentesRemove(&kTabela, 1);
  // Only the removed record is freed. C moves down one place, and the last slot, now spare, is
  // cleared so that no second copy of it remains.
  EXPECT_EQ(g_liberados, 1);
  ASSERT_EQ(g_quantidade, 2);
  EXPECT_EQ(std::string(g_registros[0].terminal), "A");
  EXPECT_EQ(std::string(g_registros[1].terminal), "C");
  EXPECT_TRUE(SlotZerado(2));
  TabPendentesRemove(&kTabela, 2);  // not in use: nothing
  EXPECT_EQ(g_quantidade, 2);
  EXPECT_EQ(TabPendentesEntrada(&kTabela, 2), nullptr);
  EXPECT_EQ(TabPendentesEntrada(&kTabela, 1), &g_registros[1]);
}

TEST_F(TabPendentesTest, ExpiryFollowsMonotonicClockAndScanRevisitsIndex) {
  Insere(10, "A", "E", "1", "M");  // expires after 1010
  Insere(5, "B", "E", "2", "M");   // after 1005
  Insere(20, "C", "E", "3", "M");  // after 1020
  uint16_t i = 0;
  EXPECT_FALSE(TabPendentesProximaExpirada(&kTabela, 0, 1005, &i));  // not before its expiry
  // At second 1011 the first two records (1010 and 1005) have expired and the third (1020) has
  // not.
  g_ms = 1011000;
  const int64_t agora = TabPendentesSegundos();
  EXPECT_EQ(agora, 1011);
  std::string vistos;
  i = 0;
  // The index is both the start of the search and its result. Removing a record moves the next one
  // into the same place, so the search goes on from i; starting at i + 1 would skip B once A is
  // gone.
  while (TabPendentesProximaExpirada(&kTabela, i, agora, &i)) {
    vistos += static_cast<Registro *>(TabPendentesEntrada(&kTabela, i))->terminal;
    TabPendentesRemove(&kTabela, i);
  }
  EXPECT_EQ(vistos, "AB");
  ASSERT_EQ(g_quantidade, 1);
  EXPECT_EQ(std::string(g_registros[0].terminal), "C");
  // An expiry one second in the past is enough, since a record expires once the time is greater
  // than its expiry.
  TabPendentesDefineExpiracao(&kTabela, 0, agora - 1);
  EXPECT_TRUE(TabPendentesProximaExpirada(&kTabela, 0, agora, &i));
  EXPECT_EQ(i, 0);
}

TEST_F(TabPendentesTest, EmptyFreesEveryOwnedRecordAndZeroesAll) {
  static int recurso;
  Insere(1, "A", "E", "1", "M")->recurso = &recurso;
  Insere(1, "B", "E", "2", "M")->recurso = &recurso;
  TabPendentesEsvazia(&kTabela);
  EXPECT_EQ(g_liberados, 2);
  EXPECT_EQ(g_quantidade, 0);
  // Goes through the whole capacity, not just the two slots that were used.
  for (uint16_t i = 0; i < kCapacidade; ++i) EXPECT_TRUE(SlotZerado(i));
}

}  // namespace
