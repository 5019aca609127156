// Safra sales end to end: a PDV (the test) through the manager, the Safra module and the
// communication driver to a fake acquirer host and back, with confirmations, reversals, the
// host's silence (also with the driver away for 40 s), its status probe, a module killed in
// the middle of a sale, and the production builds behind the manager's stand-in. After each run
// no file under the root holds the test card's hidden digits.
// ctest: shards 6 (each case a test of its own: one case waits out the driver's 40 s away)
#include <gtest/gtest.h>

#include <memory>

#include "e2e_fila_local.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

std::string Mmdd(const Evento &venda) { return venda.Campo(7).substr(0, 4); }

// A sale the host approves; the host's 1200.
Evento VendaAprovada(Instalacao &s, e2e::Pdv &pdv, const std::string &terminal = "00000001") {
  e2e::Resposta r = pdv.Troca(Instalacao::Venda(terminal), 30000);
  EXPECT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens);
  auto vendas = s.Recebidas("1200", 1);
  EXPECT_FALSE(vendas.empty()) << s.Saidas();
  return vendas.empty() ? Evento{} : vendas.back();
}

void SemCartaoNaRaiz(Instalacao &s) {
  s.Para();
  // The host was given the card, so the search sees it where it is in clear.
  EXPECT_NE(morvo_test::ReadFile(s.a.Caminho("host.reg")).find(e2e_safra::kCartao), std::string::npos);
  EXPECT_TRUE(s.ArquivosComCartao().empty()) << ::testing::PrintToString(s.ArquivosComCartao());
}

TEST(E2eSafra, VendaConfirmadaESondaDoHost) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova 124=COMPRA_APROVADA"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  e2e::Resposta r = pdv.Troca(Instalacao::Venda(), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  // The host's bit-124 text and its receipt.
  EXPECT_EQ(r.Item('D'), "COMPRA_APROVADA");
  EXPECT_NE(r.msg.find("COMPROVANTE DE TESTE"), std::string::npos);
  auto vendas = s.Recebidas("1200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11);
  EXPECT_EQ(vendas[0].Campo(3), "003000");
  EXPECT_EQ(s.EsperaEstado(nsu, 2), 2);

  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, Mmdd(vendas[0]), nsu)), 0);
  auto confirmacoes = s.Recebidas("1202", 1);
  ASSERT_EQ(confirmacoes.size(), 1u);
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);

  // The host asks after the confirmed sale: the 1614 says "280" and echoes the probe's bits.
  ASSERT_TRUE(s.Comando("sonda " + nsu + " " + Mmdd(vendas[0]) + " " + vendas[0].Campo(42) + " " +
                        vendas[0].Campo(41)));
  auto sondas = s.Recebidas("1614", 1);
  ASSERT_EQ(sondas.size(), 1u) << s.Saidas();
  Evento sonda;
  for (const Evento &e : s.Host())
    if (e.tipo == 'E' && e.msg.mti == "1604") sonda = e;
  EXPECT_EQ(sondas[0].Campo(39), "280");
  for (int bit : {4, 37, 41, 42, 48}) {
    EXPECT_TRUE(sondas[0].Tem(bit)) << bit;
    EXPECT_EQ(sondas[0].Campo(bit), sonda.Campo(bit)) << bit;
  }
  SemCartaoNaRaiz(s);
}

TEST(E2eSafra, NaoConfirmacaoDesfazENegadaNaoSegueNada) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1420 responde 1430 39=000",
                            "para 1200 nega 051"}))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = VendaAprovada(s, pdv);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  // 129: one 1420 naming the sale; the host's 1430 closes the reversal.
  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(129, Mmdd(venda), nsu)), 0);
  auto reversoes = s.Recebidas("1420", 1);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  const std::string rev = reversoes[0].Campo(11);
  EXPECT_NE(rev, nsu);
  EXPECT_EQ(reversoes[0].Campo(56).substr(0, 10), "1200" + nsu);
  EXPECT_EQ(s.EsperaEstado(rev, 4), 4);
  EXPECT_EQ(s.EsperaEstado(nsu, 6), 6);

  // A declined sale reaches the PDV with the host's code; its 129 sends nothing.
  e2e::Resposta r = pdv.Troca(Instalacao::Venda("00000002"), 30000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 51);
  auto vendas = s.Recebidas("1200", 2);
  ASSERT_EQ(vendas.size(), 2u);
  const std::string negada = vendas[1].Campo(11);
  EXPECT_EQ(s.EsperaEstado(negada, 4), 4);
  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(129, Mmdd(vendas[1]), negada, "00000002")), 0);
  // A later sale is the marker: whatever the 129 sent would have reached the host before it.
  ASSERT_TRUE(s.Comando("para 1200 aprova"));
  VendaAprovada(s, pdv, "00000003");
  auto recebidas = s.Recebidas("1200", 3);
  size_t depoisDaNegada = 0;
  bool aposNegada = false;
  for (const Evento &e : s.Host()) {
    if (e.tipo != 'R') continue;
    if (e.msg.mti == "1200" && e.Campo(11) == negada) {
      aposNegada = true;
      continue;
    }
    if (aposNegada && e.msg.mti != "1200") ++depoisDaNegada;
  }
  EXPECT_EQ(depoisDaNegada, 0u);
  EXPECT_EQ(s.Recebidas("1420", 1).size(), 1u);
  SemCartaoNaRaiz(s);
}

// A host that leaves sales unanswered and closes reversals, and a sale sent to it without
// waiting for its reply (the company's first request also opens it).
class HostMudo : public ::testing::Test {
 protected:
  void Inicia(int timeout = 60) {
    s_ = std::make_unique<Instalacao>(timeout);
    ASSERT_TRUE(s_->IniciaTudo({"para 1200 silencio", "para 1420 responde 1430 39=000"}))
        << s_->a.SaidaTilbex();
    pdv_ = std::make_unique<e2e::Pdv>(s_->a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_TRUE(pdv_->conectado());
    ASSERT_EQ(pdv_->Envia(Instalacao::Venda()), 0);
    auto vendas = s_->Recebidas("1200", 1, 30000);
    ASSERT_EQ(vendas.size(), 1u) << s_->Saidas();
    venda_ = vendas[0];
    nsu_ = venda_.Campo(11);
  }
  std::unique_ptr<Instalacao> s_;
  std::unique_ptr<e2e::Pdv> pdv_;
  Evento venda_;
  std::string nsu_;
};

TEST_F(HostMudo, RespondeIndisponivelEDesfaz) {
  constexpr int kTimeout = 3;
  ASSERT_NO_FATAL_FAILURE(Inicia(kTimeout));
  Instalacao &s = *s_;
  const std::string &nsu = nsu_;
  // The wait begins once the module holds the sale. The answer comes long before the default
  // time-out (60 s) would end; the slack is for a machine busy with other tests.
  e2e::Resposta r = pdv_->Recebe((kTimeout + 10) * 1000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 131);
  EXPECT_EQ(r.Item('D'), "Servico indisp.");
  auto reversoes = s.Recebidas("1420", 1);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(56).substr(0, 10), "1200" + nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 5), 5);
  EXPECT_EQ(s.EsperaEstado(reversoes[0].Campo(11), 4), 4);
  SemCartaoNaRaiz(s);
}

// The driver is killed before the reversal goes out and comes back 40 s later: the module
// resends the 1420 until it reaches the host, with no restart of its own.
TEST_F(HostMudo, ReversaoChegaAoHostDepoisDaVoltaDoDriver) {
  ASSERT_NO_FATAL_FAILURE(Inicia(3));
  Instalacao &s = *s_;
  const std::string &nsu = nsu_;
  e2e::Encerra(s.a.Programa("linkor").processo, SIGKILL);
  e2e::Resposta r = pdv_->Recebe(10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 131);
  EXPECT_TRUE(s.Recebidas("1420", 1, 100).empty());

  sleep(40);
  s.IniciaLinkor();
  auto reversoes = s.Recebidas("1420", 1, 60000);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(56).substr(0, 10), "1200" + nsu);
  EXPECT_EQ(s.EsperaEstado(reversoes[0].Campo(11), 4), 4);
  // The module ran all along.
  EXPECT_FALSE(e2e::EsperaFim(s.a.Programa("safra").processo, 0));
  SemCartaoNaRaiz(s);
}

TEST_F(HostMudo, ModuloMortoNoMeioDaVendaDesfazUmaVez) {
  ASSERT_NO_FATAL_FAILURE(Inicia());
  Instalacao &s = *s_;
  const std::string &nsu = nsu_;
  e2e::Encerra(s.a.Programa("safra").processo, SIGKILL);

  // The restart's recovery pass reverses the sale once; the host's 1430 closes the reversal.
  s.IniciaSafra();
  auto reversoes = s.Recebidas("1420", 1, 20000);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(56).substr(0, 10), "1200" + nsu);
  EXPECT_EQ(s.EsperaEstado(reversoes[0].Campo(11), 4), 4);
  EXPECT_EQ(s.EsperaEstado(nsu, 6), 6);

  // The host's late 1210 changes nothing.
  ASSERT_TRUE(s.Comando("envia 1210 11=" + nsu + " 12=" + venda_.Campo(12) + " 42=" +
                        venda_.Campo(42) + " 37=000000" + nsu + " 38=A12345 39=000"));
  // A second restart sends nothing more: a sale approved after it, from another PDV, is the
  // marker.
  e2e::Encerra(s.a.Programa("safra").processo);
  s.IniciaSafra();
  ASSERT_TRUE(s.Comando("para 1200 aprova"));
  e2e::Pdv outro(s.a.porta, PC_PROTECAO_ENCADEADA);
  e2e::Resposta r = s.VendaQuandoPronto(outro, "00000002");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens);
  // The marker's first write found the killed module's link broken: the sale it never answered
  // is refused to its PDV.
  r = pdv_->Recebe(10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.Item('D'), "Rede Invalida");
  EXPECT_EQ(s.Recebidas("1200", 2).size(), 2u);
  EXPECT_EQ(s.Recebidas("1420", 2, 1000).size(), 1u);
  EXPECT_EQ(Instalacao::Registro(nsu).bytes[RLS_ESTADO], 6);
  SemCartaoNaRaiz(s);
}

// The production builds of the module and the driver, with the manager's stand-in on the chunk
// codec as the PDV side: a sale and its confirmation reach the host.
TEST(E2eSafra, ProducaoPeloGerenteSubstituto) {
  Instalacao s;
  s.programas.safra = MORVO_SAFRA_PRODUCAO;
  s.programas.linkor = MORVO_LINKOR_PRODUCAO;
  ASSERT_TRUE(s.IniciaHost({"para 1200 aprova"}));
  s.IniciaLinkor();
  s.IniciaSafra();
  // One run of the stand-in: its request, then `leituras` reads of up to `ms`; the replies.
  int execucao = 0;
  auto gerente = [&](const std::string &requisicao, int leituras, int ms) {
    std::vector<std::string> args = {MORVO_FAKE_TILBEX_BIN, std::to_string(e2e_safra::kIf),
                                     "chunk", "cria", "abre", "req:" + e2e::Hex(requisicao)};
    for (int i = 0; i < leituras; ++i) args.push_back("le:" + std::to_string(ms));
    const std::string saida = s.a.Caminho("gerente" + std::to_string(++execucao) + ".out");
    e2e::Processo p = e2e::Lanca(args, s.a.Variaveis(), s.a.Caminho("bin"), saida);
    EXPECT_TRUE(e2e::EsperaFim(p, 30000));
    return safra_modulo_teste::Replies(morvo_test::ReadFile(saida));
  };
  const std::string venda = safra_modulo_teste::Requisicao(
      1, 56, e2e_safra::kEmpresa,
      {"2", "1", e2e_safra::kCartao, "1500", "1", "", "2512", "", "", ""}, "TERM0001");
  // The announce, the company's BIN push, the sale's reply.
  std::vector<std::string> respostas = gerente(venda, 3, 10000);
  ASSERT_EQ(respostas.size(), 2u) << s.Saidas();
  EXPECT_EQ(static_cast<uint8_t>(respostas[1][2]), 0);
  EXPECT_EQ(respostas[1].substr(4, 8), "TERM0001");
  auto vendas = s.Recebidas("1200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11);
  EXPECT_EQ(s.EsperaEstado(nsu, 2), 2);

  const std::string confirmacao = safra_modulo_teste::Requisicao(
      128, 56, e2e_safra::kEmpresa, {Mmdd(vendas[0]) + nsu}, "TERM0001");
  // The announce; a confirmation has no reply: the module gives its receipt only, once it
  // handled it.
  EXPECT_EQ(gerente(confirmacao, 2, 10000),
            std::vector<std::string>{e2e::ReciboDe(confirmacao)});
  auto confirmacoes = s.Recebidas("1202", 1);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
  SemCartaoNaRaiz(s);
}

}  // namespace
