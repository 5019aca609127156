// Safra's frames handed to a stopped driver, end to end: the manager, morvosafra and linkor (5.x
// builds, with the file channel) and the fake host. With the driver killed, a confirmation, a
// non-confirmation's reversal and a time-out's reversal wait in the file channel and reach the
// host once when the driver is started again, before anything sent after its return; a sale's
// frame left there while the driver is away shows no card data, not even unscrambled.
// ctest: shards 4 (each case a test of its own)
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_canal.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

constexpr char kPrefixo[] = "T-88";  // module-to-driver files of network 296

std::string Mmdd(const Evento &venda) { return venda.Campo(7).substr(0, 4); }

void ParaDriver(Instalacao &s) { e2e::Encerra(s.a.Programa("linkor").processo, SIGKILL); }

// The driver is started again once the module has left a message file for it; the files are
// gone once it has taken them.
void VoltaDriver(Instalacao &s) {
  ASSERT_TRUE(e2e::EsperaArquivoCanal(s.a.raiz, kPrefixo, 0)) << s.Saidas();
  s.IniciaLinkor();
}

void SemCartaoNaRaiz(Instalacao &s) {
  s.Para();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_safra::kCartao, e2e_safra::kMeioCartao}, "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
}

// The driver comes back: one 1420 naming the sale of `nsu` reaches the host and is settled, a
// later sale brings no second one, and no file of the root shows the card.
void UmaReversaoNaVolta(Instalacao &s, e2e::Pdv &pdv, const std::string &nsu) {
  ASSERT_NO_FATAL_FAILURE(VoltaDriver(s));
  const auto reversoes = s.Recebidas("1420", 1, 30000);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(56).substr(0, 10), "1200" + nsu);
  EXPECT_EQ(s.EsperaEstado(reversoes[0].Campo(11), 4), 4);
  s.VendaAprovada(pdv, "00000002", 2);
  EXPECT_EQ(s.Recebidas("1420", 1).size(), 1u);
  SemCartaoNaRaiz(s);
}

TEST(E2eSafraCanal, ConfirmacaoComDriverParadoChegaUmaVezNaVolta) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = s.VendaAprovada(pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  ParaDriver(s);
  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, Mmdd(venda), nsu)), 0);
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
  ASSERT_NO_FATAL_FAILURE(VoltaDriver(s));
  const auto confirmacoes = s.Recebidas("1202", 1, 30000);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  // A sale after the driver's return is the marker: the kept frames reached the host before it.
  s.VendaAprovada(pdv, "00000002", 2);
  EXPECT_EQ(s.Recebidas("1202", 1).size(), 1u);
  EXPECT_TRUE(e2e::ArquivosCanal(s.a.raiz, kPrefixo).empty());
  SemCartaoNaRaiz(s);
}

TEST(E2eSafraCanal, NaoConfirmacaoComDriverParadoDesfazUmaVezNaVolta) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1420 responde 1430 39=000",
                            "para 1200 aprova"}))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = s.VendaAprovada(pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  ParaDriver(s);
  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(129, Mmdd(venda), nsu)), 0);
  EXPECT_EQ(s.EsperaEstado(nsu, 6), 6);
  ASSERT_NO_FATAL_FAILURE(UmaReversaoNaVolta(s, pdv, nsu));
}

// The host leaves the sale unanswered and the driver is killed: the time-out's reversal, made
// while the driver is away, reaches the host once the driver is back.
TEST(E2eSafraCanal, ReversaoDevidaComDriverParadoChegaNaVolta) {
  Instalacao s(3);
  ASSERT_TRUE(s.IniciaTudo({"para 1200 silencio", "para 1420 responde 1430 39=000",
                            "para 1200 aprova"}))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  ASSERT_EQ(pdv.Envia(Instalacao::Venda()), 0);
  const auto vendas = s.Recebidas("1200", 1, 30000);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11);

  ParaDriver(s);
  const e2e::Resposta r = pdv.Recebe(15000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 131);
  ASSERT_NO_FATAL_FAILURE(UmaReversaoNaVolta(s, pdv, nsu));
}

// A sale sent while the driver is away leaves its frame in the file channel: no file of the
// root shows the card, as it is or unscrambled by the link's routine.
TEST(E2eSafraCanal, VendaComDriverParadoNaoDeixaCartaoLegivel) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  s.VendaAprovada(pdv, "00000001", 1);  // the company is open: the next frame is the sale's
  ParaDriver(s);
  ASSERT_EQ(pdv.Envia(Instalacao::Venda("00000002")), 0);
  ASSERT_TRUE(e2e::EsperaArquivoCanal(s.a.raiz, kPrefixo, 0)) << s.Saidas();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_safra::kCartao, e2e_safra::kMeioCartao}, "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
  SemCartaoNaRaiz(s);
}

}  // namespace
