// The outbox: kept in order until a receipt, a repeat kept once, a bound that keeps all and is
// named once, and a message due again a period after it was last handed, on the process clock.
#include "bm_saida.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "morvo_test_time.h"

namespace {

struct Digesto {
  uint8_t b[BM_SAIDA_DIGESTO];
};

// The digest of a text: its bytes, zero-padded (the box only compares them).
Digesto De(const std::string &texto) {
  Digesto d{};
  memcpy(d.b, texto.data(), std::min<size_t>(texto.size(), BM_SAIDA_DIGESTO));
  return d;
}

class Saida : public ::testing::Test {
 protected:
  void TearDown() override { BM_SaidaDestroi(&s_); }
  void Cria(uint32_t limite, uint32_t periodoMs) {
    s_ = BM_SaidaCria(limite, periodoMs);
    ASSERT_NE(s_, nullptr);
  }
  int Guarda(const std::string &m, uint64_t *numero = nullptr) {
    return BM_SaidaGuarda(s_, De(m).b, m.data(), static_cast<uint32_t>(m.size()), numero);
  }
  int Recibo(const std::string &m) { return BM_SaidaRecibo(s_, De(m).b); }
  // What the box holds, in order, taken out one by one.
  std::vector<std::string> Esvazia() {
    std::vector<std::string> r;
    char buf[64];
    uint32_t n = 0;
    while (BM_SaidaRetiraPrimeira(s_, buf, sizeof buf, &n) == 1) r.emplace_back(buf, n);
    return r;
  }
  // The messages due now, each counted as handed.
  std::vector<std::string> Vencidas() {
    std::vector<std::string> r;
    char buf[64];
    uint32_t n = 0;
    uint64_t numero = 0;
    while (BM_SaidaVencida(s_, buf, sizeof buf, &n, &numero) == 1) r.emplace_back(buf, n);
    return r;
  }
  morvo_test::FakeClock relogio_;
  BM_Saida *s_ = nullptr;
};

TEST_F(Saida, GuardaEmOrdemAteORecibo) {
  Cria(10, 0);
  uint64_t n1 = 0, n2 = 0, n3 = 0, rep = 9;
  EXPECT_EQ(Guarda("a", &n1), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda("b", &n2), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda("c", &n3), BM_SAIDA_GUARDADA);
  EXPECT_EQ((std::vector<uint64_t>{n1, n2, n3}), (std::vector<uint64_t>{1, 2, 3}));
  // The same message again is the one kept: not kept twice, one receipt answers both.
  EXPECT_EQ(Guarda("b", &rep), BM_SAIDA_REPETIDA);
  EXPECT_EQ(rep, 0u);
  EXPECT_EQ(BM_SaidaQuantidade(s_), 3u);
  EXPECT_EQ(Recibo("b"), 1);
  EXPECT_EQ(Recibo("b"), 0);
  EXPECT_EQ(Recibo("x"), 0);
  // A failed hand-over lets its message go; the numbers go on.
  BM_SaidaEsquece(s_, n3);
  BM_SaidaEsquece(s_, n3);
  EXPECT_EQ(Guarda("d"), BM_SAIDA_GUARDADA);
  EXPECT_EQ(BM_SaidaUltimo(s_), 4u);
  EXPECT_EQ(Esvazia(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(BM_SaidaQuantidade(s_), 0u);
}

TEST_F(Saida, ProximaPercorreUmaFaixaDeNumeros) {
  Cria(10, 0);
  for (const char *m : {"a", "b", "c", "d"}) Guarda(m);
  Recibo("b");
  char buf[8];
  uint32_t n = 0;
  uint64_t numero = 0;
  std::string visto;
  for (uint64_t desde = 1; BM_SaidaProxima(s_, desde, 3, buf, sizeof buf, &n, &numero) == 1;
       desde = numero + 1)
    visto += std::string(buf, n) + std::to_string(numero);
  EXPECT_EQ(visto, "a1c3");
  // A buffer too small copies nothing and says how much is needed.
  Guarda("longa demais");
  char pequeno[4];
  EXPECT_EQ(BM_SaidaProxima(s_, 5, 5, pequeno, sizeof pequeno, &n, &numero), -1);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(BM_SaidaRetiraPrimeira(s_, pequeno, 1, &n), 1);  // "a" fits one byte
  EXPECT_EQ(BM_SaidaQuantidade(s_), 3u);
}

TEST_F(Saida, AlemDoLimiteGuardaTudoEDizUmaVezAteEsvaziarOuPassarOAviso) {
  Cria(4, 0);
  for (const char *m : {"a", "b", "c", "d"}) EXPECT_EQ(Guarda(m), BM_SAIDA_GUARDADA);
  EXPECT_EQ(BM_SaidaCheia(s_), 1);
  // Past the bound every message is kept all the same; the first one names the full box.
  uint64_t ne = 0;
  EXPECT_EQ(Guarda("e", &ne), BM_SAIDA_ENCHEU);
  EXPECT_EQ(ne, 5u);
  EXPECT_EQ(Guarda("f"), BM_SAIDA_GUARDADA);
  // Receipts that bring it down below its bound and back up: the same full box, not named again.
  Recibo("a");
  Recibo("b");
  Recibo("c");
  EXPECT_EQ(Guarda("g"), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda("h"), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda("i"), BM_SAIDA_GUARDADA);
  EXPECT_EQ(BM_SaidaQuantidade(s_), 6u);
  // Some minutes later a box still past its bound is named again.
  relogio_.AdvanceMs(BM_SAIDA_AVISO_MS);
  EXPECT_EQ(Guarda("j"), BM_SAIDA_ENCHEU);
  EXPECT_EQ(Guarda("k"), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Esvazia(), (std::vector<std::string>{"d", "e", "f", "g", "h", "i", "j", "k"}));
  // Once it has emptied, the next time it fills is named at once.
  for (const char *m : {"l", "m", "n", "o"}) EXPECT_EQ(Guarda(m), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda("p"), BM_SAIDA_ENCHEU);
}

TEST_F(Saida, MuitasMensagensCadaReciboAchaASua) {
  // Far past its bound, receipts in any order find their own message and repeats stay repeats.
  Cria(10, 0);
  const int total = 5000;
  for (int i = 0; i < total; ++i) Guarda("m" + std::to_string(i));
  EXPECT_EQ(BM_SaidaQuantidade(s_), static_cast<uint32_t>(total));
  // A failed hand-over far into the box lets go of that message only.
  BM_SaidaEsquece(s_, 4002);
  EXPECT_EQ(Recibo("m4001"), 0);
  EXPECT_EQ(Guarda("m4001"), BM_SAIDA_GUARDADA);
  for (int i = 1; i < total; i += 2) EXPECT_EQ(Recibo("m" + std::to_string(i)), 1) << i;
  for (int i = 0; i < total; i += 2) EXPECT_EQ(Guarda("m" + std::to_string(i)), BM_SAIDA_REPETIDA);
  EXPECT_EQ(Guarda("m1"), BM_SAIDA_GUARDADA);  // its receipt came: a new message now
  for (int i = total - 2; i >= 0; i -= 2) EXPECT_EQ(Recibo("m" + std::to_string(i)), 1) << i;
  EXPECT_EQ(Esvazia(), (std::vector<std::string>{"m1"}));
}

TEST_F(Saida, VenceUmPeriodoDepoisDeEntregueENovamenteDepoisDeCadaEntrega) {
  Cria(10, 1000);
  EXPECT_EQ(BM_SaidaProximoVencimento(s_), -1);
  Guarda("a");
  relogio_.AdvanceMs(400);
  uint64_t nb = 0;
  Guarda("b", &nb);
  EXPECT_EQ(BM_SaidaProximoVencimento(s_), 600);
  EXPECT_TRUE(Vencidas().empty());
  relogio_.AdvanceMs(600);
  EXPECT_EQ(BM_SaidaProximoVencimento(s_), 0);
  EXPECT_EQ(Vencidas(), (std::vector<std::string>{"a"}));
  // "a" was handed again now; "b" falls due 400 ms later.
  EXPECT_EQ(BM_SaidaProximoVencimento(s_), 400);
  relogio_.AdvanceMs(400);
  EXPECT_EQ(Vencidas(), (std::vector<std::string>{"b"}));
  // A hand-over that could not be made leaves its message due at once; one made again (after
  // the receiver's return) starts its period over.
  BM_SaidaVence(s_, nb);
  EXPECT_EQ(Vencidas(), (std::vector<std::string>{"b"}));
  relogio_.AdvanceMs(600);
  BM_SaidaEntregue(s_, 1);
  EXPECT_EQ(Vencidas(), std::vector<std::string>{});
  relogio_.AdvanceMs(400);
  EXPECT_EQ(Vencidas(), (std::vector<std::string>{"b"}));
  // A message whose receipt came is never due.
  Recibo("a");
  relogio_.AdvanceMs(5000);
  EXPECT_EQ(Vencidas(), (std::vector<std::string>{"b"}));
}

TEST_F(Saida, SemPeriodoNadaVence) {
  Cria(10, 0);
  Guarda("a");
  relogio_.AdvanceMs(1000000);
  EXPECT_EQ(BM_SaidaProximoVencimento(s_), -1);
  EXPECT_TRUE(Vencidas().empty());
}

}  // namespace
