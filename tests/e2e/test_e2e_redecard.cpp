// Redecard L0601 sales end to end: a PDV (the test) through the manager, morvoredecardl0601 and
// the communication driver to a fake Redecard host and back: credit and debit sales with their
// confirmations, a non-confirmation and a declined sale, a chip card's offline approval and
// offline decline reaching the host as 0220s, a typed sale and a refused one, the host's silence, a module killed in
// the middle of a sale, an approval of another amount, the host's probe, the driver's echo, and
// the production builds behind the manager's stand-in. After each run no file under the root
// holds the test card's hidden digits.
// ctest: shards 11 (each case a test of its own: the echo case waits out two echo minutes)
#include <gtest/gtest.h>

#include <memory>

#include "data_redecard.h"
#include "e2e_fila_local.h"
#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"
#include "modulo_teste.h"
#include "registros_tabela_redecard.h"

namespace {

using e2e_redecard::Evento;
using e2e_redecard::Instalacao;

using e2e_redecard::DaResposta;
using e2e_redecard::SemCartaoNaRaiz;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;

TEST(E2eRedecard, VendasAprovadasEConfirmadas) {
  e2e_redecard::VendasAprovadasEConfirmadas(e2e_redecard::L0601Legado());
}

TEST(E2eRedecard, NaoConfirmacaoDesfazUmaVezENegadaNaoSegueNada) {
  e2e_redecard::NaoConfirmacaoDesfazUmaVezENegadaNaoSegueNada(e2e_redecard::L0601Legado());
}

// The records of the company's log of the day, read from the module's files.
size_t RegistrosDoDia() {
  char hoje[5];
  redecard::DataHojeRedecard(hoje, nullptr);
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  if (IniciaProcuraRegistroLog(&p, e2e_redecard::kEmpresa, hoje, LOG_LE_FORA_CACHE) != 0) return 0;
  redecard::RegLogRedecard r{};
  redecard::ComplementoLogRedecard c{};
  size_t n = 0;
  while (LeProcuraRegistroLog(p, &r, &c) == 0) ++n;
  FinalizaProcuraRegistroLog(&p);
  return n;
}

// A typed credit sale (50) reaches the host with the card in bit 2 and no track, and no file of
// the root holds the card's hidden digits; a request the module refuses leaves no log record and
// sends nothing to the host.
TEST(E2eRedecard, VendaDigitadaSemTrilhaERecusadaSemRegistro) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(
      s, pdv, e2e_redecard::Requisicao(1, 50, {e2e_redecard::kCartao, "1000", "1230", "01", ""}, 2, "00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);
  const auto vendas = s.Recebidas("0200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  EXPECT_EQ(vendas[0].Campo(2), e2e_redecard::kCartao);
  EXPECT_EQ(vendas[0].Campo(35), "");
  const size_t antes = RegistrosDoDia();
  ASSERT_GE(antes, 1u);
  const e2e::Resposta recusa = pdv.Troca(
      e2e_redecard::Requisicao(1, 50, {e2e_redecard::kCartao, "1000", "1230", "01", "1234567890123"}, 2, "00000002"), 30000);
  ASSERT_EQ(recusa.rc, 0);
  EXPECT_NE(recusa.resultado(), 0);
  EXPECT_EQ(recusa.Item('D'), "Valor taxa invalido");
  // A later sale is the marker: whatever the refusal sent would have reached the host before it.
  ASSERT_TRUE(s.Comando("para 0200 aprova"));
  const Venda depois = VendaAprovada(s, pdv, e2e_redecard::VendaCredito("00000003"));
  ASSERT_EQ(s.EsperaEstado(depois.nsu, 2), 2);
  EXPECT_EQ(s.Recebidas("0200", 2).size(), 2u);
  EXPECT_EQ(RegistrosDoDia(), antes + 1);
  SemCartaoNaRaiz(s);
}

// Whether the company's stored offline copies are all gone within 10 s (the host's answer removes
// them); the failure names those left.
::testing::AssertionResult GuardadosSomem(const std::string &dir) {
  std::vector<std::string> guardados;
  const bool somem = morvo_test::WaitUntil(
      [&] {
        guardados.clear();
        e2e::ArquivosRegulares(dir, &guardados);
        return guardados.empty();
      },
      10000, 50);
  if (somem) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ::testing::PrintToString(guardados);
}

// The company's parameter file again, with an AID entry for the test card's issuer: its floor
// limit (100.00) lets a chip card approve the sale offline.
void ComAidDoIssuer(Instalacao &s) {
  redecard_teste::Parametros p = e2e_redecard::Parametros();
  std::string aid = std::string(174, '0') + "003XYZ" + "002QR" + std::string(29, 'T');
  aid.replace(0, 2, "01");
  aid.replace(60, 4, "0100");
  p.SemTabela("NumeroAid", "Aid_");
  p.Tabela("NumeroAid", "Aid_%03d", {aid});
  p.SemTabela("NumeroIssuers", "Issuer_");
  p.Tabela("NumeroIssuers", "Issuer_%02d",
           {redecard_teste::Issuer("01", "VISA", {{redecard::ISSUER_CREDITO, '1'},
                                                  {redecard::ISSUER_DEBITO, '1'},
                                                  {redecard::ISSUER_DIGITADO, '1'},
                                                  {redecard::ISSUER_CAP_TRILHA2, '1'},
                                                  {redecard::ISSUER_INDICE_AID, '0'},
                                                  {redecard::ISSUER_INDICE_AID + 1, '1'}})});
  {
    // Signed in a scratch root of its own, which points MORVO_DIR at itself while it lives.
    redecard_teste::Raiz assinatura;
    p.Grava(assinatura, "p.ini");
    morvo_test::WriteFile(s.a.Caminho(std::string("config/redecard/") + e2e_redecard::kEmpresa +
                                      "/redecard0601.ini"),
                          assinatura.Le("p.ini"));
  }
  setenv("MORVO_DIR", s.a.raiz.c_str(), 1);
}

// An offline chip approval goes to the host only once the PDV confirms it: as an 0220, whose 0230
// removes the stored copy.
TEST(E2eRedecard, AprovacaoOfflineConfirmadaChegaComo0220) {
  Instalacao s;
  ComAidDoIssuer(s);
  ASSERT_TRUE(s.IniciaTudo({"para 0220 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, e2e_redecard::VendaCreditoOffline());
  const std::string dir = s.a.Caminho(std::string("tmp/redecard/transmissao/") + e2e_redecard::kEmpresa);
  std::vector<std::string> guardados;
  e2e::ArquivosRegulares(dir, &guardados);
  EXPECT_FALSE(guardados.empty());
  EXPECT_TRUE(s.Recebidas("0220", 1, 1000).empty());

  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 48, v.mmdd, v.nsu)), 0);
  const auto avisos = s.Recebidas("0220", 1);
  ASSERT_EQ(avisos.size(), 1u) << s.Saidas();
  EXPECT_EQ(avisos[0].Campo(4), "000000001500");
  EXPECT_TRUE(GuardadosSomem(dir));
  EXPECT_TRUE(s.Recebidas("0200", 1, 100).empty());
  SemCartaoNaRaiz(s);
}

// A chip card that declined offline: the PDV is told to call the issuer, the host gets the advice
// as an 0220 with code "99" at once, and its 0230 removes the stored copy.
TEST(E2eRedecard, RecusaOfflineVaiAoHostComoAviso) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0220 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const std::string aviso = e2e_redecard::Requisicao(
      1, 48,
      {"1500", e2e_redecard::kTrilha, "", "", "", "EMV:9F2608112233445566778899F2701009F36020001;051;1"},
      3, "00000001");
  const e2e::Resposta r = pdv.Troca(aviso, 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Transacao negada - ligue emissor");
  EXPECT_EQ(r.Item('H').substr(0, 2), "FF");
  const auto avisos = s.Recebidas("0220", 1);
  ASSERT_EQ(avisos.size(), 1u) << s.Saidas();
  EXPECT_EQ(avisos[0].Campo(39), "99");
  EXPECT_EQ(avisos[0].Campo(48).substr(0, 2), "NE");
  EXPECT_EQ(avisos[0].Campo(4), "000000001500");
  EXPECT_TRUE(GuardadosSomem(s.a.Caminho(std::string("tmp/redecard/transmissao/") + e2e_redecard::kEmpresa)));
  EXPECT_TRUE(s.Recebidas("0200", 1, 100).empty());
  SemCartaoNaRaiz(s);
}

// A host that leaves sales unanswered and closes reversals, and a sale sent to it without
// waiting for its reply.
class HostMudo : public ::testing::Test {
 protected:
  void Inicia(int timeout) {
    ASSERT_NO_FATAL_FAILURE(e2e_redecard::IniciaVendaSemResposta(&v_, timeout, e2e_redecard::L0601Legado()));
    s_ = v_.s.get();
    pdv_ = v_.pdv.get();
    venda_ = v_.venda;
  }
  e2e_redecard::VendaSemResposta v_;
  Instalacao *s_ = nullptr;
  e2e::Pdv *pdv_ = nullptr;
  Evento venda_;
};

TEST_F(HostMudo, RespondeTMEDesfaz) {
  constexpr int kTimeout = 3;
  ASSERT_NO_FATAL_FAILURE(Inicia(kTimeout));
  Instalacao &s = *s_;
  // The answer comes within the time-out and the main loop's pass; the slack is for a machine
  // busy with other tests.
  const e2e::Resposta r = pdv_->Recebe((kTimeout + 10) * 1000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 131);
  EXPECT_EQ(r.Item('H').substr(0, 2), "TM");
  const auto reversoes = s.Recebidas("0420", 1);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(4), venda_.Campo(4));
  SemCartaoNaRaiz(s);
}

TEST_F(HostMudo, ModuloMortoNoMeioDaVendaDesfazUmaVez) {
  e2e_redecard::ModuloMortoNoMeioDaVendaDesfazUmaVez(e2e_redecard::L0601Legado());
}

// The host approves a 15,00 sale with 999,99 in bit 4: that is no approval of this sale. The PDV
// is refused at once and one 0420 for the 15,00 reaches the host; the host's 0430 closes it.
TEST(E2eRedecard, AprovacaoDeOutroValorRecusadaEDesfeitaUmaVez) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova 4=000000099999", "para 0420 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(e2e_redecard::VendaCredito("00000001", "1500"), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 131);
  EXPECT_EQ(r.Item('D'), "Servico indisp.");
  const auto vendas = s.Recebidas("0200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  EXPECT_EQ(vendas[0].Campo(4), "000000001500");
  const std::string nsu = vendas[0].Campo(11);
  const auto reversoes = s.Recebidas("0420", 1);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(4), "000000001500");
  EXPECT_EQ(reversoes[0].Campo(90).substr(0, 10), "0200" + nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 5), 5);
  // A later sale is the marker: a second reversal of the first would have reached the host
  // before it.
  ASSERT_TRUE(s.Comando("para 0200 aprova"));
  const Venda depois = VendaAprovada(s, pdv, e2e_redecard::VendaCredito("00000002"));
  ASSERT_EQ(s.EsperaEstado(depois.nsu, 2), 2);
  size_t desfeitas = 0;
  for (const Evento &e : s.Host())
    if (e.tipo == 'R' && e.msg.mti == "0420") ++desfeitas;
  EXPECT_EQ(desfeitas, 1u) << s.Saidas();
  SemCartaoNaRaiz(s);
}

TEST(E2eRedecard, SondaDoHostRespondidaComOEstadoDaVenda) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, e2e_redecard::VendaCredito());
  const Evento venda = s.Recebidas("0200", 1)[0];
  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 48, v.mmdd, v.nsu)), 0);
  ASSERT_EQ(s.EsperaEstado(v.nsu, 4), 4);

  // The probe names the sale by NSU, day and merchant; the 0610 echoes its number and carries
  // the sale's answer.
  ASSERT_TRUE(s.Comando("sonda 11=000777 125=" + v.nsu + " 13=" + v.mmdd + " 42=" + venda.Campo(42)));
  const auto respostas = s.Recebidas("0610", 1);
  ASSERT_EQ(respostas.size(), 1u) << s.Saidas();
  EXPECT_EQ(respostas[0].Campo(11), "000777");
  EXPECT_EQ(respostas[0].Campo(39), "00");
  SemCartaoNaRaiz(s);
}

// The driver's echo, on when the installed version is above L501 and the section says so, each
// minute: the host answers it beside a sale, which the echo leaves alone.
TEST(E2eRedecard, EcoRespondidoAoLadoDeUmaVenda) {
  Instalacao s(60, "EcoOn=1\r\nTempoMinutosEco=1\r\n");
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  VendaAprovada(s, pdv, e2e_redecard::VendaCredito());
  // The first echo goes out once the driver is linked, the next a minute later.
  const auto ecos = s.Recebidas("0800", 2, 150000, "990000");
  ASSERT_EQ(ecos.size(), 2u) << s.Saidas();
  // The host logs an echo as it reads it and its answer once written: each answer is waited for.
  for (const Evento &eco : ecos) {
    const bool respondido = morvo_test::WaitUntil(
        [&] {
          for (const Evento &e : s.Host())
            if (e.tipo == 'E' && e.msg.mti == "0810" && e.Campo(3) == "990000" &&
                e.Campo(11) == eco.Campo(11))
              return true;
          return false;
        },
        15000, 20);
    EXPECT_TRUE(respondido) << s.Saidas();
  }
  SemCartaoNaRaiz(s);
}

// The production builds of the module and the driver, with the manager's stand-in on the chunk
// codec as the PDV side: a sale and its confirmation reach the host.
TEST(E2eRedecard, ProducaoPeloGerenteSubstituto) {
  Instalacao s;
  s.programas.redecard = MORVO_REDECARD_PRODUCAO;
  s.programas.linkor = MORVO_LINKOR_PRODUCAO;
  ASSERT_TRUE(s.IniciaHost({"para 0200 aprova"}));
  s.IniciaLinkor();
  s.IniciaRedecard();
  // One run of the stand-in: its request, then `leituras` reads of up to `ms`; the replies.
  int execucao = 0;
  auto gerente = [&](const std::string &requisicao, int leituras, int ms) {
    std::vector<std::string> args = {MORVO_FAKE_TILBEX_BIN, std::to_string(e2e_redecard::kRede),
                                     "chunk", "cria", "abre", "req:" + e2e::Hex(requisicao)};
    for (int i = 0; i < leituras; ++i) args.push_back("le:" + std::to_string(ms));
    const std::string saida = s.a.Caminho("gerente" + std::to_string(++execucao) + ".out");
    e2e::Processo p = e2e::Lanca(args, s.a.Variaveis(), s.a.Caminho("bin"), saida);
    EXPECT_TRUE(e2e::EsperaFim(p, 60000));
    return fake_tilbex::Replies(morvo_test::ReadFile(saida));
  };
  const std::string venda = redecard_teste::RequisicaoPdv(
      48, e2e_redecard::kEmpresa, "TERM0001", {"1500", e2e_redecard::kTrilha, "", "", ""});
  // The announce, the table pushes of the start and of the company's opening, then the sale's
  // reply (one read more, for a push more).
  std::string resposta;
  for (const std::string &r : gerente(venda, 6, 10000))
    if (r.size() > 30 && static_cast<uint8_t>(r[3]) == 48) resposta = r;
  ASSERT_FALSE(resposta.empty()) << s.Saidas();
  EXPECT_EQ(static_cast<uint8_t>(resposta[2]), 0);
  EXPECT_EQ(resposta.substr(4, 8), "TERM0001");
  const auto vendas = s.Recebidas("0200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11);
  EXPECT_EQ(s.EsperaEstado(nsu, 2), 2);

  std::string confirmacao =
      redecard_teste::RequisicaoPdv(48, e2e_redecard::kEmpresa, "TERM0001", {vendas[0].Campo(13) + nsu});
  confirmacao[2] = static_cast<char>(128);
  // A confirmation has no reply: the module gives its receipt only, once it handled it.
  EXPECT_EQ(gerente(confirmacao, 1, 10000),
            std::vector<std::string>{e2e::ReciboDe(confirmacao)});
  const auto confirmacoes = s.Recebidas("0202", 1);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
  SemCartaoNaRaiz(s);
}

}  // namespace
