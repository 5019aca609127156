// The replies' way out: a reply reaches the entry installed for its slot's origin, the
// administration answers their own entry, and a reply whose origin has no entry is refused with
// a status and a console line, reaching no entry.
#include "saida_pdv.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Chamada {
  // The origin number the entry was instantiated for, which tells the tests which entry was
  // reached.
  int entrada;
  RegPdv *pdv;
  uint8_t *buffer;
  int32_t total;
  int32_t capacidade;
};
std::vector<Chamada> g_chamadas;
// What the recorded entries answer, set by a test to see whether that value comes back to the
// sender.
int g_status = 0;

// The entry of one origin, recorded.
template <int kEntrada>
int Grava(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade) {
  // The arguments of an entry do not say for which origin it was installed, so the number is
  // compiled in: each origin gets its own instance of the template.
  g_chamadas.push_back({kEntrada, pdv, buffer, total, capacidade});
  return g_status;
}

std::vector<std::string> g_console;
void GravaConsole(const char *texto) { g_console.emplace_back(texto); }

class SaidaPdv : public ::testing::Test {
 protected:
  void SetUp() override {
    g_chamadas.clear();
    g_console.clear();
    g_status = 0;
    DefineConsoleConexoes(GravaConsole);
  }
  void TearDown() override {
    // The entries are global. Taking each one out here keeps a later test from finding an entry it
    // did not install, which the refusal tests depend on.
    for (int origem = ORIGEM_PDV_TCP; origem < TLX_NUM_SAIDAS; ++origem)
      DefineSaidaPdv(origem, nullptr);
    DefineConsoleConexoes(nullptr);
  }

  uint8_t buffer_[64] = {};
};

TEST_F(SaidaPdv, ReplyGoesToTheEntryOfItsSlotsOrigin) {
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_PDV_TCP, Grava<ORIGEM_PDV_TCP>), 0);
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, Grava<ORIGEM_PDV_ARQUIVO>), 0);
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_PDV_REENTRADA, Grava<ORIGEM_PDV_REENTRADA>), 0);
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_ADMINISTRACAO, Grava<ORIGEM_ADMINISTRACAO>), 0);
  // Four entries are installed while one reply is sent, so a reply that went to a wrong entry, or
  // to two, shows in the record.
  for (int origem : {ORIGEM_PDV_TCP, ORIGEM_PDV_ARQUIVO, ORIGEM_PDV_REENTRADA}) {
    SCOPED_TRACE(origem);
    g_chamadas.clear();
    // A different status for each origin, for example 101 for origin 1, so a fixed or stale return
    // value cannot pass.
    g_status = 100 + origem;  // the entry's status comes back as it is
    RegPdv pdv{};
    pdv.origem = origem;
    EXPECT_EQ(EnviaRespostaPdv(&pdv, buffer_, 40, sizeof buffer_), 100 + origem);
    ASSERT_EQ(g_chamadas.size(), 1u);
    EXPECT_EQ(g_chamadas[0].entrada, origem);
    // The pointers are compared, not the contents: the entry must get the caller's own slot and
    // buffer.
    EXPECT_EQ(g_chamadas[0].pdv, &pdv);
    EXPECT_EQ(g_chamadas[0].buffer, buffer_);
    EXPECT_EQ(g_chamadas[0].total, 40);
    EXPECT_EQ(g_chamadas[0].capacidade, static_cast<int32_t>(sizeof buffer_));
  }

  // The administration answers have no slot.
  g_chamadas.clear();
  g_status = 0;
  EXPECT_EQ(EnviaRespostaAdm(buffer_, 40, sizeof buffer_), 0);
  ASSERT_EQ(g_chamadas.size(), 1u);
  EXPECT_EQ(g_chamadas[0].entrada, ORIGEM_ADMINISTRACAO);
  EXPECT_EQ(g_chamadas[0].pdv, nullptr);
  EXPECT_TRUE(g_console.empty());
}

TEST_F(SaidaPdv, OriginWithoutAnEntryIsRefused) {
  // The TCP entry is there as bait: a refused reply that fell back to it would appear in
  // `g_chamadas`, checked at the end.
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_PDV_TCP, Grava<ORIGEM_PDV_TCP>), 0);
  // Two real origins with no entry, the "none" origin, and the values just outside the table on
  // both sides, which must not be used as an index.
  for (int origem : {ORIGEM_PDV_ARQUIVO, ORIGEM_PDV_REENTRADA, ORIGEM_PDV_NENHUMA, -1,
                     TLX_NUM_SAIDAS}) {
    SCOPED_TRACE(origem);
    g_console.clear();
    RegPdv pdv{};
    pdv.origem = origem;
    pdv.num_pdv = 12;
    EXPECT_EQ(EnviaRespostaPdv(&pdv, buffer_, 40, sizeof buffer_), ENXIO);
    ASSERT_EQ(g_console.size(), 1u);
    // The console line has to name both the origin and the slot number, since the status alone
    // does not tell which terminal lost its reply.
    EXPECT_NE(g_console[0].find("origem " + std::to_string(origem) + " (PDV 12)"),
              std::string::npos)
        << g_console[0];
  }
  EXPECT_EQ(EnviaRespostaAdm(buffer_, 40, sizeof buffer_), ENXIO);

  // An entry taken away again refuses as well.
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_PDV_TCP, nullptr), 0);
  RegPdv tcp{};
  tcp.origem = ORIGEM_PDV_TCP;
  EXPECT_EQ(EnviaRespostaPdv(&tcp, buffer_, 40, sizeof buffer_), ENXIO);
  EXPECT_TRUE(g_chamadas.empty());
}

TEST_F(SaidaPdv, BadArgumentsReachNoEntry) {
  // Both entries are installed, so only the argument checks can stop these calls; without them
  // ENXIO would hide the difference.
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_PDV_TCP, Grava<ORIGEM_PDV_TCP>), 0);
  ASSERT_EQ(DefineSaidaPdv(ORIGEM_ADMINISTRACAO, Grava<ORIGEM_ADMINISTRACAO>), 0);
  RegPdv pdv{};
  pdv.origem = ORIGEM_PDV_TCP;
  EXPECT_EQ(EnviaRespostaPdv(nullptr, buffer_, 40, sizeof buffer_), EINVAL);
  EXPECT_EQ(EnviaRespostaPdv(&pdv, nullptr, 40, sizeof buffer_), EINVAL);
  EXPECT_EQ(EnviaRespostaPdv(&pdv, buffer_, 1, sizeof buffer_), EINVAL);  // below the word
  // A total of 40 in a block of 39: the size of the reply may not exceed the capacity of its
  // buffer.
  EXPECT_EQ(EnviaRespostaPdv(&pdv, buffer_, 40, 39), EINVAL);             // block too small
  EXPECT_EQ(EnviaRespostaAdm(buffer_, 40, 39), EINVAL);
  EXPECT_TRUE(g_chamadas.empty());

  // Only the origins of a way out take an entry.
  for (int origem : {ORIGEM_PDV_NENHUMA, -1, TLX_NUM_SAIDAS})
    EXPECT_EQ(DefineSaidaPdv(origem, Grava<0>), EINVAL) << origem;
}

TEST(OrigemRecepcaoPdv, TheLinkThatHandedTheRequestOver) {
  struct Caso {
    int32_t socket;
    int16_t rede_reentrada;
    int origem;
  } casos[] = {
      {7, 0, ORIGEM_PDV_TCP},
      {-1, 0, ORIGEM_PDV_ARQUIVO},
      {-1, 82, ORIGEM_PDV_REENTRADA},
  };
  for (const Caso &c : casos) {
    RecepcaoPdv r{};
    r.socket = c.socket;
    r.rede_reentrada = c.rede_reentrada;
    EXPECT_EQ(OrigemRecepcaoPdv(&r), c.origem) << c.socket << "/" << c.rede_reentrada;
  }
  EXPECT_EQ(OrigemRecepcaoPdv(nullptr), ORIGEM_PDV_NENHUMA);
}

}  // namespace
