// The PDV slot table: detaching the slots of a closed connection.
#include "tab_pdvs.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

namespace {

TEST(TabPdvs, ClosedConnectionDetachesOnlyItsOwnSlotsBelowTheMark) {
  ASSERT_EQ(CriaSemaforoTabPdvs(), 0);
  ASSERT_EQ(CriaSemaforoTabPdvs(), 0);  // once
  struct Slot {
    int32_t socket;
    uint16_t sequencia;
    int32_t socket_depois;
    uint16_t sequencia_depois;
  };
  const std::vector<Slot> slots = {
      {7, 3, -1, 0},  // the connection
      {7, 4, 7, 4},   // the same number, another connection
      {8, 3, 8, 3},   // another socket
      {7, 3, -1, 0},  // a second PDV of the connection
      {7, 3, 7, 3},   // above the high-water mark: not looked at
  };
  for (size_t i = 0; i < slots.size(); i++) {
    memset(&TabPdvs[i], 0, sizeof TabPdvs[i]);
    TabPdvs[i].socket = slots[i].socket;
    TabPdvs[i].sequencia_conexao = slots[i].sequencia;
  }
  pdvAt = 4;
  EXPECT_EQ(LiberaPdvsConexao(0, 3), 0);
  EXPECT_EQ(LiberaPdvsConexao(-1, 3), 0);
  EXPECT_EQ(LiberaPdvsConexao(7, 3), 2);
  for (size_t i = 0; i < slots.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TabPdvs[i].socket, slots[i].socket_depois);
    EXPECT_EQ(TabPdvs[i].sequencia_conexao, slots[i].sequencia_depois);
  }
  EXPECT_EQ(LiberaPdvsConexao(7, 3), 0);
  pdvAt = 0;
}

TEST(TabPdvs, SemaphoreSerialisesTheTable) {
  ASSERT_EQ(CriaSemaforoTabPdvs(), 0);
  pdvAt = 0;
  std::vector<std::thread> t;
  for (int i = 0; i < 4; i++) {
    t.emplace_back([] {
      for (int k = 0; k < 1000; k++) {
        ObtemSemaforoTabPdvs();
        int32_t v = pdvAt;
        std::this_thread::yield();
        pdvAt = v + 1;
        LiberaSemaforoTabPdvs();
      }
    });
  }
  for (auto &x : t) x.join();
  EXPECT_EQ(pdvAt, 4000);
  pdvAt = 0;
}

}  // namespace
