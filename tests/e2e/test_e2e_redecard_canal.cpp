// Redecard's frames handed to a stopped driver, end to end: the manager, the Redecard module
// (L0601, and L0503 for the confirmation) and linkor (5.x builds, with the file channel) and the
// fake host. With the driver killed, a confirmation waits in the file channel and reaches the
// host once when the driver is started again; a non-confirmation's reversal and a time-out's
// reversal made while the driver is away reach the host once soon after its return, long before
// their retry period; a sale's frame left in the file channel shows no card data, not even
// unscrambled. And a module killed after a sale's approval names, when started again, the sale
// still waiting for the PDV's word, on both layouts.
// ctest: shards 7 (each case a test of its own)
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_canal.h"
#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"

namespace {

using e2e_redecard::Evento;
using e2e_redecard::Instalacao;
using e2e_redecard::ModuloRedecard;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;
using e2e_redecard::VendaCredito;

constexpr char kPrefixo[] = "TX5-";  // module-to-driver files of network 5
// Well under the 600 s after which the retry table sends a reversal again.
constexpr int kVoltaMs = 60000;

ModuloRedecard L0503Legado() { return {MORVO_REDECARD_L0503_LEGADO, &redecard::LAYOUT_L0503}; }

void ParaDriver(Instalacao &s) { e2e::Encerra(s.a.Programa("linkor").processo, SIGKILL); }

// The driver is started again once the module has left a message file for it.
void VoltaDriver(Instalacao &s) {
  ASSERT_TRUE(e2e::EsperaArquivoCanal(s.a.raiz, kPrefixo, 0)) << s.Saidas();
  s.IniciaLinkor();
}

void NadaLegivelNaRaiz(Instalacao &s) {
  s.Para();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_redecard::kCartao, e2e_redecard::kMeioCartao}, "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
}

// A sale after the driver's return, from another terminal, is the marker: what the module handed
// the link before it has reached the host by then.
void Marcador(Instalacao &s, e2e::Pdv &pdv, size_t vendas) {
  ASSERT_TRUE(s.Comando("para 0200 aprova"));
  VendaAprovada(s, pdv, VendaCredito("00000002"));
  ASSERT_EQ(s.Recebidas("0200", vendas).size(), vendas) << s.Saidas();
}

void ConfirmacaoComDriverParadoChegaUmaVez(const ModuloRedecard &modulo) {
  Instalacao s(60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);

  ParaDriver(s);
  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 48, v.mmdd, v.nsu, "00000001")), 0);
  EXPECT_EQ(s.EsperaEstado(v.nsu, 4), 4);
  ASSERT_NO_FATAL_FAILURE(VoltaDriver(s));
  const auto confirmacoes = s.Recebidas("0202", 1, kVoltaMs);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), v.nsu);
  ASSERT_NO_FATAL_FAILURE(Marcador(s, pdv, 2));
  EXPECT_EQ(s.Recebidas("0202", 1).size(), 1u);
  EXPECT_TRUE(e2e::ArquivosCanal(s.a.raiz, kPrefixo).empty());
  NadaLegivelNaRaiz(s);
}

TEST(E2eRedecardCanal, ConfirmacaoComDriverParadoChegaUmaVezNaVolta) {
  ConfirmacaoComDriverParadoChegaUmaVez(e2e_redecard::L0601Legado());
}

TEST(E2eRedecardCanal, ConfirmacaoL0503ComDriverParadoChegaUmaVezNaVolta) {
  ConfirmacaoComDriverParadoChegaUmaVez(L0503Legado());
}

TEST(E2eRedecardCanal, NaoConfirmacaoComDriverParadoDesfazUmaVezNaVolta) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova", "para 0420 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);
  const std::string valor = s.Recebidas("0200", 1)[0].Campo(4);

  ParaDriver(s);
  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(129, 48, v.mmdd, v.nsu, "00000001")), 0);
  EXPECT_EQ(s.EsperaEstado(v.nsu, 6), 6);
  ASSERT_NO_FATAL_FAILURE(VoltaDriver(s));
  const auto reversoes = s.Recebidas("0420", 1, kVoltaMs);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(4), valor);
  // The host's 0430 closes the reversal: its record is finished.
  EXPECT_EQ(s.EsperaEstado(reversoes[0].Campo(11), redecard::ESTADO_FINALIZADA),
            redecard::ESTADO_FINALIZADA);
  ASSERT_NO_FATAL_FAILURE(Marcador(s, pdv, 2));
  EXPECT_EQ(s.Recebidas("0420", 1).size(), 1u);
  NadaLegivelNaRaiz(s);
}

// The host leaves the sale unanswered and the driver is killed: the time-out's reversal, made
// while the driver is away, reaches the host soon after the driver is back.
TEST(E2eRedecardCanal, ReversaoDevidaComDriverParadoChegaNaVolta) {
  e2e_redecard::VendaSemResposta v;
  ASSERT_NO_FATAL_FAILURE(e2e_redecard::IniciaVendaSemResposta(&v, 3, e2e_redecard::L0601Legado()));
  Instalacao &s = *v.s;
  ParaDriver(s);
  const e2e::Resposta r = v.pdv->Recebe(15000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 131);
  ASSERT_NO_FATAL_FAILURE(VoltaDriver(s));
  const auto reversoes = s.Recebidas("0420", 1, kVoltaMs);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(4), v.venda.Campo(4));
  EXPECT_EQ(s.EsperaEstado(reversoes[0].Campo(11), redecard::ESTADO_FINALIZADA),
            redecard::ESTADO_FINALIZADA);
  ASSERT_NO_FATAL_FAILURE(Marcador(s, *v.pdv, 2));
  EXPECT_EQ(s.Recebidas("0420", 1).size(), 1u);
  NadaLegivelNaRaiz(s);
}

// A sale sent while the driver is away leaves its frame in the file channel: no file of the
// root shows the card or its track, as it is or unscrambled by the link's routine.
TEST(E2eRedecardCanal, VendaComDriverParadoNaoDeixaCartaoLegivel) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  // The company is open: the next frame is the sale's.
  VendaAprovada(s, pdv, VendaCredito("00000001"));
  ParaDriver(s);
  ASSERT_EQ(pdv.Envia(VendaCredito("00000002")), 0);
  ASSERT_TRUE(e2e::EsperaArquivoCanal(s.a.raiz, kPrefixo, 0)) << s.Saidas();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_redecard::kCartao, e2e_redecard::kMeioCartao, e2e_redecard::kTrilha}, "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
  NadaLegivelNaRaiz(s);
}

// The module is killed while an approved sale waits for the PDV's word: its next start names the
// sale to the operator with the key a pending confirmation takes, and leaves it approved.
void AprovadaSemConfirmacaoNomeadaNoInicio(const ModuloRedecard &modulo) {
  Instalacao s(60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);
  e2e::Encerra(s.a.Programa("redecard").processo, SIGKILL);
  const size_t antes = s.a.MensagensOperador().size();
  s.IniciaRedecard();
  const std::string aviso = "Transacao aprovada sem confirmacao do PDV: empresa " +
                            std::string(e2e_redecard::kEmpresa) + " terminal 00000001 data " +
                            v.mmdd + " NSU " + v.nsu;
  EXPECT_GE(s.a.EsperaMensagem(aviso, 20000, antes), 0) << s.Saidas();
  EXPECT_EQ(Instalacao::Registro(v.nsu).bytes[redecard::RLR_ESTADO], redecard::ESTADO_APROVADA);
}

TEST(E2eRedecardCanal, AprovadaSemConfirmacaoNomeadaNoInicio) {
  AprovadaSemConfirmacaoNomeadaNoInicio(e2e_redecard::L0601Legado());
}

TEST(E2eRedecardCanal, AprovadaSemConfirmacaoL0503NomeadaNoInicio) {
  AprovadaSemConfirmacaoNomeadaNoInicio(L0503Legado());
}

}  // namespace
