// The masking regions of the PDV audit copy.
#include <gtest/gtest.h>

#include "regioes_mascara.h"

namespace {

// A region is kept as an offset from the start of the message, here msg + 10 as 10, so only the
// pointer difference counts, not what the buffer holds.
TEST(RegioesMascara, RegionListAddsShiftsAndClears) {
  LimpaRegioesMascara();
  char msg[64];
  AdicionaRegiaoMascara(msg, msg + 10, 5);
  AdicionaRegiaoMascara(msg + 4, msg, 5);  // before the start: refused
  const RegiaoMascara *regioes = nullptr;
  ASSERT_EQ(ObtemRegioesMascara(&regioes), 1u);
  EXPECT_EQ(regioes[0].offset, 10);
  EXPECT_EQ(regioes[0].tamanho, 5);
  // The shift is the first pointer minus the second: +4 moves 10 to 14.
  DeslocaRegioesMascara(msg + 4, msg);  // a 4-byte header in front
  EXPECT_EQ(regioes[0].offset, 14);
  DeslocaRegioesMascara(msg, msg + 4);  // negative difference: unchanged
  EXPECT_EQ(regioes[0].offset, 14);
  // One region is already in, so the list is full after 15 of these 20 adds; the rest are dropped.
  for (int i = 0; i < 20; ++i) AdicionaRegiaoMascara(msg, msg + i, 1);
  EXPECT_EQ(ObtemRegioesMascara(nullptr), 16u);
  LimpaRegioesMascara();
  EXPECT_EQ(ObtemRegioesMascara(nullptr), 0u);
}

}  // namespace

namespace {

TEST(RegioesMascara, ASecondListLeavesThePdvListAlone) {
  LimpaRegioesMascara();
  char msg[64];
  AdicionaRegiaoMascara(msg, msg + 2, 3);
  ListaRegioesMascara host{};
  AdicionaRegiaoMascaraLista(&host, msg, msg + 20, 16);
  // Shifts the host list by 5, from 20 to 25, while the PDV offset stays 2.
  DeslocaRegioesMascaraLista(&host, msg + 5, msg);
  EXPECT_EQ(host.quantidade, 1u);
  EXPECT_EQ(host.regioes[0].offset, 25);
  EXPECT_EQ(host.regioes[0].tamanho, 16);
  const RegiaoMascara *pdv = nullptr;
  ASSERT_EQ(ObtemRegioesMascara(&pdv), 1u);
  EXPECT_EQ(pdv[0].offset, 2);
  LimpaRegioesMascaraLista(&host);
  EXPECT_EQ(host.quantidade, 0u);
  EXPECT_EQ(ObtemRegioesMascara(nullptr), 1u);
}

}  // namespace
