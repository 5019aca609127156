// The requests whose answer a module owes: which requests are marked, and the refusal of those
// a broken link leaves without their answer, once each, for that network only.
#include "pedidos_em_curso.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "audit.h"
#include "link_test_util.h"
#include "saida_pdv.h"
#include "tab_pdvs.h"

namespace {

using link_test::RaizLink;
using link_test::Requisicao;

// The answers that went out through the request-file way, by terminal.
std::mutex g_mutex;
// Global because the output function is a plain function pointer and cannot carry a test's state;
// SetUp empties it for each test.
std::vector<std::pair<std::string, std::vector<uint8_t>>> g_enviadas;
// Skips the two bytes in front of the message, which `total` counts too, so a stored answer starts
// at its HeaderPdv. The bytes are copied, so they stay readable after the call.
int SaidaGravada(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t) {
  std::lock_guard<std::mutex> t(g_mutex);
  g_enviadas.push_back({pdv->terminal, std::vector<uint8_t>(buffer + 2, buffer + total)});
  return 0;
}

class PedidosEmCurso : public ::testing::Test {
 protected:
  // Puts the recorder in place of the request-file output, so answers to slots of that origin end
  // up in g_enviadas.
  void SetUp() override {
    link_test::IniciaEstadoGerente();
    DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, SaidaGravada);
    g_enviadas.clear();
  }
  // Takes the recorder out and clears the slots in use under the table's semaphore, so no mark
  // reaches the next test.
  void TearDown() override {
    DefineSaidaPdv(ORIGEM_PDV_ARQUIVO, nullptr);
    ObtemSemaforoTabPdvs();
    for (int32_t i = 0; i < pdvAt; ++i) TabPdvs[i] = RegPdv{};
    pdvAt = 0;
    LiberaSemaforoTabPdvs();
    FinalizaAudit();
  }
  // A slot of a request-file PDV with its request marked for `rede` (0: not marked).
  static void Slot(int32_t i, const char *terminal, int32_t rede) {
    RegPdv &s = TabPdvs[i];
    s = RegPdv{};
    s.num_pdv = i;
    memcpy(s.empresa, "12345678", 8);
    memcpy(s.terminal, terminal, 8);
    s.socket = -1;
    s.origem = ORIGEM_PDV_ARQUIVO;
    auto req = Requisicao(0x0205, 1, 0x30, terminal, "12345678", {"4111111111111111"});
    if (rede != 0) {
      ASSERT_EQ(MarcaPedidoEmCurso(&s, rede, req.data()), 1);
    }
    // pdvAt is one past the highest slot in use: filling slots 0 to 3 leaves it at 4.
    if (pdvAt <= i) pdvAt = i + 1;
  }
  RaizLink raiz_;
};

// Of these cases only type 1 is marked, and not with codes 3 and 4. Marking stores the network and
// a copy of the request's header.
TEST_F(PedidosEmCurso, SoOsPedidosQueEsperamResposta) {
  struct Caso {
    uint8_t tipo, codigo;
    int marcado;
  } casos[] = {{1, 0x30, 1}, {1, 0x01, 1}, {1, 3, 0}, {1, 4, 0}, {2, 0x30, 0}, {128, 0x30, 0}};
  for (const Caso &c : casos) {
    // Joins both numbers in one: type 1 with code 0x30 appears as 1048.
    SCOPED_TRACE(c.tipo * 1000 + c.codigo);
    RegPdv s{};
    auto req = Requisicao(0x0205, c.tipo, c.codigo, "00000001", "12345678", {"X"});
    EXPECT_EQ(MarcaPedidoEmCurso(&s, 5, req.data()), c.marcado);
    EXPECT_EQ(s.rede_em_curso, c.marcado ? 5 : 0);
    if (c.marcado) {
      EXPECT_EQ(memcmp(s.header_em_curso, req.data(), PDV_TAM_HEADER), 0);
    }
    EXPECT_EQ(DesmarcaPedidoEmCurso(&s), c.marcado);
    // The mark can be taken only once. The caller that gets 1 owns the answer, and a later one
    // gets 0.
    EXPECT_EQ(DesmarcaPedidoEmCurso(&s), 0);
  }
}

// Slots 0 and 3 wait on network 5, slot 1 on network 7, and slot 2 has no mark, so exactly two
// refusals are due, in table order.
TEST_F(PedidosEmCurso, RecusaUmaVezOsDaRedeQuebrada) {
  ObtemSemaforoTabPdvs();
  Slot(0, "00000001", 5);
  Slot(1, "00000002", 7);
  Slot(2, "00000003", 0);
  Slot(3, "00000004", 5);
  LiberaSemaforoTabPdvs();

  EXPECT_EQ(RecusaPedidosEmCurso(5), 2);
  ASSERT_EQ(g_enviadas.size(), 2u);
  const char *terminais[] = {"00000001", "00000004"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(g_enviadas[i].first, terminais[i]);
    const std::vector<uint8_t> &m = g_enviadas[i].second;
    ASSERT_GE(m.size(), PDV_TAM_HEADER);
    const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(m.data());
    EXPECT_EQ(h->tipo_msg, 255);
    // The refusal changes the message type to 255 but keeps the transaction code of the request.
    EXPECT_EQ(h->Codigo_trn, 0x30);
    EXPECT_EQ(std::string(h->terminal, 8), terminais[i]);
    auto itens = link_test::Itens(m.data() + PDV_TAM_HEADER, m.size() - PDV_TAM_HEADER);
    ASSERT_EQ(itens.size(), 2u);
    EXPECT_EQ(itens[0].dados, "Rede Invalida");
    EXPECT_EQ(itens[1].dados.substr(0, 2), "S1");
  }
  // Answered once: the marks are gone, the other network's stays.
  EXPECT_EQ(DesmarcaPedidoEmCurso(&TabPdvs[0]), 0);
  EXPECT_EQ(RecusaPedidosEmCurso(5), 0);
  EXPECT_EQ(g_enviadas.size(), 2u);
  EXPECT_EQ(TabPdvs[1].rede_em_curso, 7);
}

}  // namespace
