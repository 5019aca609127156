// The Stone host exchange under one deadline: a host that trickles its answer over TLS a byte
// at a time never holds a purchase past the merchant's host time-out, and another terminal of
// the merchant that sends meanwhile is answered within its own exchange's time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "e2e_stone.h"

namespace {

using e2e::RoteiroStone;

// The merchant's host time-out in seconds: short, so the test waits little.
constexpr int kTimeoutHost = 4;
// A trickled answer: one byte every this many milliseconds (an authorisation answer of a few
// kilobytes would take minutes).
constexpr int kGotejaMs = 200;
// What a busy machine may add to an exchange's time (processes, queues, sanitizers).
constexpr int kFolgaMs = 4000;

class E2eStonePrazo : public ::testing::Test {
 protected:
  e2e::Ambiente a;
  RoteiroStone s{a};

  bool Inicia() {
    s.Configura();
    a.Arquivo(std::string("config/") + e2e::kEmpresaStone + ".cnf",
              e2e::ConfEmpresaStone(kTimeoutHost));
    if (!s.IniciaHost()) return false;
    s.ConfiguraLink();
    s.IniciaModulo();
    a.IniciaTilbex();
    return a.EsperaPorta(60000);
  }
  // The programs' output and the module's audit texts, for a failure's message.
  std::string Saidas() {
    std::string t =
        a.SaidaTilbex() + "\n---\n" + morvo_test::ReadFile(a.Caminho("morvostone.out"));
    for (const std::string &n : morvo_test::List(a.Caminho("audit")))
      for (const auto &reg : e2e::LeArquivoAudit(morvo_test::ReadFile(a.Caminho("audit/" + n)), nullptr))
        t += n + " " + reg.hora + " " + reg.dados.c_str() + "\n";
    return t;
  }
};

TEST_F(E2eStonePrazo, ATricklingHostTimesOutThePurchaseAndAnotherTerminalIsAnswered) {
  ASSERT_TRUE(Inicia()) << Saidas();
  // The merchant opened and a first purchase approved at once.
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    const e2e::Resposta r = pdv.Troca(e2e::CompraStone("00000001"), 30000);
    ASSERT_EQ(0, r.rc) << Saidas();
    ASSERT_EQ(0, r.resultado()) << r.Item('D') << Saidas();
  }

  // The next authorisation trickles; terminal 1's purchase is at the host.
  ASSERT_TRUE(s.Comanda("/stone/Authorize 1 goteja " + std::to_string(kGotejaMs)));
  e2e::Pdv t1(a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(t1.conectado());
  const uint64_t inicio1 = morvo_test::NowMs();
  ASSERT_EQ(0, t1.Envia(e2e::CompraStone("00000001")));
  ASSERT_TRUE(s.EsperaPedidos("Authorize", 2, 10000)) << Saidas();

  // Terminal 2 of the same merchant, meanwhile: answered by the host at once, approved within
  // its own exchange's time.
  e2e::Pdv t2(a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(t2.conectado());
  const uint64_t inicio2 = morvo_test::NowMs();
  const e2e::Resposta r2 = t2.Troca(e2e::CompraStone("00000002"), kTimeoutHost * 1000 + kFolgaMs);
  ASSERT_EQ(0, r2.rc) << "terminal 2 unanswered after " << morvo_test::NowMs() - inicio2
                      << " ms" << Saidas();
  EXPECT_EQ(0, r2.resultado()) << r2.Item('D');
  EXPECT_LE(morvo_test::NowMs() - inicio2, static_cast<uint64_t>(kTimeoutHost * 1000 + kFolgaMs));

  // Terminal 1: the time-out's answer once the host time-out has passed, not at the trickle's
  // end; the sale is reversed as after any time-out.
  const e2e::Resposta r1 = t1.Recebe(kTimeoutHost * 1000 + kFolgaMs);
  const uint64_t decorrido1 = morvo_test::NowMs() - inicio1;
  ASSERT_EQ(0, r1.rc) << "terminal 1 unanswered after " << decorrido1 << " ms" << Saidas();
  EXPECT_EQ(131, r1.resultado());
  EXPECT_EQ("Servico indisp.", r1.Item('D'));
  EXPECT_GE(decorrido1, static_cast<uint64_t>(kTimeoutHost * 1000));
  stone::RegistroLogStone venda;
  ASSERT_TRUE(s.UltimoRegistro("00000001", &venda));
  const std::string z = std::string(venda.data, 4) + std::string(venda.nsu, 6);
  EXPECT_TRUE(s.EsperaEstado(z, 5, 15000)) << s.Estado(z) << Saidas();
  EXPECT_EQ(1u, s.PedidosEm("Cancellation").size());
}

// A restarted module opens the merchant again when the manager asks for its tables; while
// that opening waits on a host that trickles, the merchant's purchases are parked behind it.
// They are answered once the opening fails at its time-out, each within its own exchange's
// time, and the next purchase opens the merchant and is approved.
TEST_F(E2eStonePrazo, PurchasesParkedBehindATricklingOpeningAreAnsweredWithinTheirTime) {
  ASSERT_TRUE(Inicia()) << Saidas();
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    const e2e::Resposta r = pdv.Troca(e2e::CompraStone("00000001"), 30000);
    ASSERT_EQ(0, r.resultado()) << r.Item('D') << Saidas();
    ASSERT_EQ(0, pdv.Envia(e2e::ConfirmacaoStone(128, r.Item('Z'))));
    ASSERT_TRUE(s.EsperaEstado(r.Item('Z'), 4, 10000)) << Saidas();
  }
  const size_t aberturas = s.PedidosEm("Report").size();

  // The module dies; the manager finds its queue gone at the next purchase, and once the
  // module is back it asks for the merchant's tables: the opening that follows trickles.
  e2e::Encerra(s.modulo, SIGKILL);
  ASSERT_TRUE(s.Comanda("/stone/Report 1 goteja " + std::to_string(kGotejaMs)));
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    EXPECT_EQ("Rede Invalida", pdv.Troca(e2e::CompraStone("00000001"), 30000).Item('D'));
  }
  s.IniciaModulo();
  ASSERT_TRUE(s.EsperaPedidos("Report", aberturas + 1, 60000)) << Saidas();

  std::vector<std::unique_ptr<e2e::Pdv>> pdvs;
  std::vector<uint64_t> inicios;
  for (const char *terminal : {"00000001", "00000002"}) {
    pdvs.push_back(std::make_unique<e2e::Pdv>(a.porta, PC_PROTECAO_ESQUEMA2));
    ASSERT_TRUE(pdvs.back()->conectado());
    inicios.push_back(morvo_test::NowMs());
    ASSERT_EQ(0, pdvs.back()->Envia(e2e::CompraStone(terminal)));
  }
  for (size_t i = 0; i < pdvs.size(); ++i) {
    SCOPED_TRACE(i);
    const e2e::Resposta r = pdvs[i]->Recebe(kTimeoutHost * 1000 + kFolgaMs);
    ASSERT_EQ(0, r.rc) << "unanswered after " << morvo_test::NowMs() - inicios[i] << " ms"
                       << Saidas();
    EXPECT_EQ(131, r.resultado());
    EXPECT_EQ("Servico indisp.", r.Item('D'));
  }
  EXPECT_EQ(1u, s.PedidosEm("Authorize").size());

  e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(e2e::CompraStone("00000002"), 30000);
  EXPECT_EQ(0, r.resultado()) << r.Item('D') << Saidas();
}

}  // namespace
