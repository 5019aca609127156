// The manager's keep of the confirmations its module has not given the receipt for, past the
// keep's bound (LimiteSemRecibo, scaled down): a module that gives no receipts reads more
// confirmations than the bound and is killed; every one of them, those past the bound too, is
// stored and handed once to the module started again, in the order written and before new
// requests, and the full keep is named once. The receipts of the module that returned empty the
// keep: a third module gets none of them again.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"

namespace {

constexpr int kRede = 265;
constexpr int kLimite = 3;
constexpr int kConfirmacoes = 8;  // more than the bound

// The text of sale `i`'s NSU, which names its confirmation at the module.
std::string Nsu(int i) {
  char nsu[16];
  snprintf(nsu, sizeof nsu, "1214%06d", i);
  return nsu;
}

// The PDV's confirmation (128) of sale `i`, routed to the module by its first field.
std::string Confirmacao(int i) {
  return e2e::MontaRequisicao(0x0300, 128, 0x30, "00000001", "12345678",
                              {std::to_string(kRede), "ADM", Nsu(i)}, -1);
}

bool EConfirmacao(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && static_cast<uint8_t>(r.bytes[2]) == 128;
}

bool ECompraDo(const modulofalso::Registro &r, const char *terminal) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && static_cast<uint8_t>(r.bytes[2]) == 1 &&
         r.bytes.compare(4, 8, terminal) == 0;
}

// The sale numbers of the confirmations among the module's records from `desde` on, in the order
// read, up to the first purchase of `terminal` (not included), and whether that purchase came.
std::vector<int> ConfirmacoesAntesDaCompra(const std::vector<modulofalso::Registro> &regs,
                                           size_t desde, const char *terminal, bool *veio) {
  std::vector<int> vendas;
  *veio = false;
  for (size_t k = desde; k < regs.size(); ++k) {
    if (ECompraDo(regs[k], terminal)) {
      *veio = true;
      break;
    }
    if (!EConfirmacao(regs[k])) continue;
    int venda = -1;
    for (int i = 1; i <= kConfirmacoes; ++i)
      if (regs[k].bytes.find(Nsu(i)) != std::string::npos) venda = i;
    vendas.push_back(venda);
  }
  return vendas;
}

int Contam(e2e::Ambiente &a, const std::string &inicio) {
  int n = 0;
  for (const std::string &m : a.MensagensOperador()) n += m.rfind(inicio, 0) == 0 ? 1 : 0;
  return n;
}

// Kills the module, waits for the manager to see it gone, starts it again and waits until the
// manager has linked it; the index of the first record of the new module.
size_t ReiniciaModulo(e2e::Ambiente &a) {
  const size_t mensagens = a.MensagensOperador().size();
  e2e::Encerra(a.modulos[kRede].processo, SIGKILL);
  EXPECT_GE(a.EsperaMensagem("Fim do modulo - Rede: 265", 20000, mensagens), 0);
  const size_t registros = a.RegistrosModulo(kRede).size();
  a.IniciaModulo(kRede);
  EXPECT_GE(a.EsperaMensagem("Queue reconectada...", 30000, mensagens), 0) << a.SaidaTilbex();
  return registros;
}

TEST(E2eSemRecibo, AlemDoLimiteCadaConfirmacaoEEntregueUmaVezAoModuloQueVolta) {
  e2e::Ambiente a;
  // A period far longer than the test: nothing is written again while the module lives.
  a.Configura({kRede}, "LimiteSemRecibo=" + std::to_string(kLimite) +
                           "\r\nSegundosReenvioSemRecibo=3600\r\n");
  a.IniciaModulo(kRede);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  ASSERT_TRUE(a.ComandoModulo(kRede, "recibos nao"));
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(pdv.Troca(e2e::Compra(kRede), 30000).Item('D'), "APROVADA") << a.SaidaTilbex();

  for (int i = 1; i <= kConfirmacoes; ++i) ASSERT_EQ(pdv.Envia(Confirmacao(i)), 0);
  ASSERT_EQ(a.EsperaRegistros(kRede, EConfirmacao, kConfirmacoes, 30000).size(),
            static_cast<size_t>(kConfirmacoes));
  const std::string cheia = "Confirmacao sem recibo alem do limite - Rede: 265, Tipo: 128";
  EXPECT_GE(a.EsperaMensagem(cheia, 10000), 0);

  // The module ends without a receipt given: all of them go into the network's store.
  const size_t segundo = ReiniciaModulo(a);
  const std::string guardada = "Confirmacao guardada - Rede: 265, Tipo: 128";
  EXPECT_EQ(Contam(a, guardada), kConfirmacoes);

  // The module back gets each once, in order, before the next request: the purchase served
  // after them is the marker that no other copy was on its way.
  ASSERT_EQ(a.EsperaRegistros(kRede, EConfirmacao, 2 * kConfirmacoes, 30000).size(),
            static_cast<size_t>(2 * kConfirmacoes))
      << a.SaidaTilbex();
  e2e::Pdv outro(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(outro.Troca(e2e::Compra(kRede, "12345678", "00000002"), 30000).Item('D'), "APROVADA");
  bool veio = false;
  std::vector<int> esperadas;
  for (int i = 1; i <= kConfirmacoes; ++i) esperadas.push_back(i);
  EXPECT_EQ(ConfirmacoesAntesDaCompra(a.RegistrosModulo(kRede), segundo, "00000002", &veio),
            esperadas);
  EXPECT_TRUE(veio);
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return !morvo_test::Exists(a.Caminho("tmp/confirmacoes.265")); }, 10000, 20));

  // Its receipts came before the purchase's answer, on the same queue: the keep is empty, and a
  // third module gets nothing again.
  const size_t terceiro = ReiniciaModulo(a);
  e2e::Pdv mais_um(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(mais_um.Troca(e2e::Compra(kRede, "12345678", "00000003"), 30000).Item('D'),
            "APROVADA");
  EXPECT_EQ(ConfirmacoesAntesDaCompra(a.RegistrosModulo(kRede), terceiro, "00000003", &veio),
            std::vector<int>{});
  EXPECT_TRUE(veio);
  EXPECT_EQ(Contam(a, guardada), kConfirmacoes);
  EXPECT_EQ(Contam(a, cheia), 1);
}

}  // namespace
