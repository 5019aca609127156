// A module that ends, seen from the manager: a PDV that waits on a killed module is refused as
// soon as the module is gone, with no other request passing; the restarted module is linked
// again at once, so that the first purchase after it is served; and a confirmation that meets a
// dead module, or a module's closed queue, is on disk as soon as it is kept, so that a manager
// killed right then delivers it after its restart.
// ctest: shards 2
#include <gtest/gtest.h>

#include <chrono>

#include "e2e_ambiente.h"

namespace {

constexpr int kRede = 265;

bool Do(const modulofalso::Registro &r, uint8_t tipo, const char *terminal) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && static_cast<uint8_t>(r.bytes[2]) == tipo &&
         r.bytes.compare(4, 8, terminal) == 0;
}

// The PDV's confirmation (128) of its last purchase, routed to the module by its first field.
std::string Confirmacao() {
  return e2e::MontaRequisicao(0x0300, 128, 0x30, "00000001", "12345678",
                              {std::to_string(kRede), "ADM", "1214123456"}, -1);
}

uint64_t AgoraMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

TEST(E2eModuloMorto, PdvEmEsperaRecusadoEPrimeiraCompraDepoisDoReinicioServida) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(pdv.Troca(e2e::Compra(kRede), 30000).Item('D'), "APROVADA") << a.SaidaTilbex();

  // The module takes the next purchase and answers nothing; nothing else passes when it dies.
  ASSERT_TRUE(a.ComandoModulo(kRede, "atraso -1"));
  ASSERT_EQ(pdv.Envia(e2e::Compra(kRede)), 0);
  auto compra = [](const modulofalso::Registro &r) { return Do(r, 1, "00000001"); };
  ASSERT_EQ(a.EsperaRegistros(kRede, compra, 2, 10000).size(), 2u);
  const uint64_t morte = AgoraMs();
  e2e::Encerra(a.modulos[kRede].processo, SIGKILL);

  // Refused as soon as the module is gone, far within the PDV's own time-out.
  e2e::Resposta r = pdv.Recebe(60000);
  const uint64_t espera = AgoraMs() - morte;
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Rede Invalida");
  EXPECT_EQ(r.Item('H').substr(0, 2), "S1");
  RecordProperty("ms_ate_S1", std::to_string(espera));
  printf("S1 %llu ms depois do fim do modulo\n", static_cast<unsigned long long>(espera));
  EXPECT_GE(a.EsperaMensagem("Fim do modulo - Rede: 265", 10000), 0);

  // The module back: the manager links it again by itself (and asks it for the tables), and
  // the first purchase goes through; on the same connection, so that a second refusal of the
  // purchase that waited would come first.
  const size_t antes = a.MensagensOperador().size();
  a.IniciaModulo(kRede);
  ASSERT_GE(a.EsperaMensagem("Queue reconectada...", 20000, antes), 0) << a.SaidaTilbex();
  r = pdv.Troca(e2e::Compra(kRede), 30000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(r.Item('D'), "APROVADA");
  for (const std::string &m : a.MensagensOperador())
    EXPECT_EQ(m.rfind("Erro gravacao QUEUE", 0), std::string::npos) << m;
}

// A confirmation kept for a module that cannot take it is on disk when the operator is told:
// the manager killed right then delivers it once after its restart. The module is dead (the
// link is down when the confirmation comes), or alive with its queue closed (the confirmation's
// first write fails and it is kept before the next try).
void ConfirmacaoSobreviveAoGerenteMorto(bool fila_fechada) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(pdv.Troca(e2e::Compra(kRede), 30000).Item('D'), "APROVADA") << a.SaidaTilbex();

  if (fila_fechada) {
    ASSERT_TRUE(a.ComandoModulo(kRede, "derruba 3000"));
    ASSERT_TRUE(morvo_test::WaitUntil(
        [&] {
          return morvo_test::ReadFile(a.Caminho("modulo_265.out")).find("derrubada") !=
                 std::string::npos;
        },
        10000, 20));
  } else {
    e2e::Encerra(a.modulos[kRede].processo, SIGKILL);
  }
  const uint64_t envio = AgoraMs();
  ASSERT_EQ(pdv.Envia(Confirmacao()), 0);
  ASSERT_GE(a.EsperaMensagem("Confirmacao guardada - Rede: 265, Tipo: 128", 20000), 0)
      << a.SaidaTilbex();
  printf("%s: confirmacao guardada %llu ms depois do envio\n",
         fila_fechada ? "fila fechada" : "modulo morto",
         static_cast<unsigned long long>(AgoraMs() - envio));
  e2e::Encerra(a.tilbex, SIGKILL);
  const std::string guardada = morvo_test::ReadFile(a.Caminho("tmp/confirmacoes.265"));
  ASSERT_GT(guardada.size(), 8u + 30u);
  EXPECT_EQ(guardada[1], 'G');
  EXPECT_EQ(static_cast<uint8_t>(guardada[8 + 2]), 128);

  if (!fila_fechada) a.IniciaModulo(kRede);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  auto confirmacao = [](const modulofalso::Registro &r) { return Do(r, 128, "00000001"); };
  ASSERT_EQ(a.EsperaRegistros(kRede, confirmacao, 1, 30000).size(), 1u) << a.SaidaTilbex();
  EXPECT_GE(a.EsperaMensagem("Confirmacao entregue - Rede: 265, Tipo: 128", 10000), 0);
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return !morvo_test::Exists(a.Caminho("tmp/confirmacoes.265")); }, 10000, 20));
  // Once: the kept messages go before any request, so a purchase served after them is the
  // marker that no other copy was on its way.
  e2e::Pdv outro(a.porta, PC_PROTECAO_ENCADEADA);
  EXPECT_EQ(outro.Troca(e2e::Compra(kRede, "12345678", "00000002"), 30000).Item('D'),
            "APROVADA");
  size_t confirmacoes = 0;
  for (const auto &r : a.RegistrosModulo(kRede)) confirmacoes += confirmacao(r) ? 1 : 0;
  EXPECT_EQ(confirmacoes, 1u);
}

TEST(E2eModuloMorto, ConfirmacaoParaModuloMortoSobreviveAoGerenteMorto) {
  ConfirmacaoSobreviveAoGerenteMorto(false);
}

TEST(E2eModuloMorto, ConfirmacaoParaFilaFechadaSobreviveAoGerenteMorto) {
  ConfirmacaoSobreviveAoGerenteMorto(true);
}

}  // namespace
