// e2e_redecard_cenarios: the Redecard sale scenarios every layout's module must pass end to end,
// each run on the module it is given: sales approved and confirmed, a non-confirmation and a
// declined sale, and a module killed in the middle of a sale. After each run no file under the
// root holds the test card's hidden digits. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <memory>
#include <string>

#include "e2e_redecard.h"

namespace e2e_redecard {

// The sale's date (MMDD) and NSU, as the reply's 'H' item gives them.
struct Venda {
  std::string mmdd, nsu;
};
inline Venda DaResposta(const e2e::Resposta &r) {
  const std::string h = r.Item('H');
  if (h.size() < 83) return {};
  return {h.substr(2, 4), h.substr(77, 6)};
}

inline void SemCartaoNaRaiz(Instalacao &s) {
  s.Para();
  // The host was given the card, so the search sees it where it is in clear.
  EXPECT_NE(morvo_test::ReadFile(s.a.Caminho("host.reg")).find(kCartao), std::string::npos);
  EXPECT_TRUE(s.ArquivosComCartao().empty()) << ::testing::PrintToString(s.ArquivosComCartao());
}

// A sale the host approves: its reply's date and NSU.
inline Venda VendaAprovada(Instalacao &s, e2e::Pdv &pdv, const std::string &requisicao) {
  const e2e::Resposta r = pdv.Troca(requisicao, 30000);
  EXPECT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  return DaResposta(r);
}

// The confirmation of sale `v` (terminal 00000001) reaches the host after a program's end: at
// least once, and before a sale made afterwards from terminal 00000002, the marker. A host may
// get a confirmation twice (a sender hands it again when it did not see its receipt), never
// none; the sale stays one, confirmed.
inline void ConfirmacaoChegaAoHost(Instalacao &s, e2e::Pdv &pdv, const Venda &v) {
  const auto confirmacoes = s.Recebidas("0202", 1, 60000);
  ASSERT_GE(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), v.nsu);
  VendaAprovada(s, pdv, VendaCredito("00000002"));
  ASSERT_EQ(s.Recebidas("0200", 2).size(), 2u) << s.Saidas();
  const size_t vezes = s.Recebidas("0202", 1).size();
  if (vezes > 1) std::cout << "A confirmacao chegou ao host " << vezes << " vezes\n";
  EXPECT_LE(vezes, 2u);
  EXPECT_EQ(Instalacao::Registro(v.nsu).bytes[redecard::RLR_ESTADO], 4);
}

// A credit and a debit sale approved, each confirmed with a 0202.
inline void VendasAprovadasEConfirmadas(const ModuloRedecard &modulo) {
  struct Caso {
    const char *nome;
    std::string requisicao;
    uint8_t codigo;
    const char *processamento;
    bool senha;  // whether the 0200 carries the PIN block (bit 52)
    const char *terminal;
  };
  const Caso casos[] = {
      {"credito", VendaCredito("00000001"), 48, "003000", false, "00000001"},
      {"debito", VendaDebito("00000002"), 32, "002000", true, "00000002"},
  };
  Instalacao s(60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova", "para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  size_t n = 0;
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    ++n;
    const e2e::Resposta r = pdv.Troca(c.requisicao, 30000);
    ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
    EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens);
    EXPECT_EQ(r.Item('D'), "Transacao Aprov.");
    EXPECT_EQ(r.Item('H').substr(0, 2), "00");
    const auto vendas = s.Recebidas("0200", n);
    ASSERT_EQ(vendas.size(), n) << s.Saidas();
    const Evento &venda = vendas.back();
    EXPECT_EQ(venda.Campo(3), c.processamento);
    EXPECT_EQ(venda.Tem(52), c.senha);
    const Venda v = DaResposta(r);
    EXPECT_EQ(v.nsu, venda.Campo(11));
    // The host's receipt text reaches the PDV for the credit sale; the module lays out the
    // debit receipt itself.
    if (!c.senha) {
      EXPECT_NE(r.msg.find("COMPROVANTE DE TESTE REDECARD"), std::string::npos);
    }
    EXPECT_EQ(s.EsperaEstado(v.nsu, 2), 2);

    EXPECT_EQ(pdv.Envia(Confirmacao(128, c.codigo, v.mmdd, v.nsu, c.terminal)), 0);
    const auto confirmacoes = s.Recebidas("0202", n);
    ASSERT_EQ(confirmacoes.size(), n) << s.Saidas();
    EXPECT_EQ(confirmacoes.back().Campo(11), v.nsu);
    EXPECT_EQ(s.EsperaEstado(v.nsu, 4), 4);
  }
  SemCartaoNaRaiz(s);
}

// A non-confirmed sale is reversed once; a declined sale's non-confirmation sends nothing.
inline void NaoConfirmacaoDesfazUmaVezENegadaNaoSegueNada(const ModuloRedecard &modulo) {
  Instalacao s(60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova", "para 0420 aprova", "para 0200 nega 05"}))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);

  // 129: one 0420 for the sale's amount; the host's 0430 closes the reversal.
  EXPECT_EQ(pdv.Envia(Confirmacao(129, 48, v.mmdd, v.nsu, "00000001")), 0);
  const auto reversoes = s.Recebidas("0420", 1);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(4), s.Recebidas("0200", 1)[0].Campo(4));

  // A declined sale reaches the PDV with the host's code; its 129 sends nothing.
  const e2e::Resposta r = pdv.Troca(VendaCredito("00000002"), 30000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.resultado(), 0);
  EXPECT_EQ(r.Item('H').substr(0, 2), "05");
  const Venda negada = DaResposta(r);
  EXPECT_EQ(pdv.Envia(Confirmacao(129, 48, negada.mmdd, negada.nsu, "00000002")), 0);
  // A later sale is the marker: whatever the 129s sent would have reached the host before it.
  ASSERT_TRUE(s.Comando("para 0200 aprova"));
  VendaAprovada(s, pdv, VendaCredito("00000003"));
  size_t depois = 0;
  for (const Evento &e : s.Host())
    if (e.tipo == 'R' && e.msg.mti != "0200" && e.msg.mti != "0800") ++depois;
  EXPECT_EQ(depois, 1u) << s.Saidas();  // the one 0420
  SemCartaoNaRaiz(s);
}

// A host that leaves sales unanswered and closes reversals, and a sale sent to it without
// waiting for its reply.
struct VendaSemResposta {
  std::unique_ptr<Instalacao> s;
  std::unique_ptr<e2e::Pdv> pdv;
  Evento venda;
};
inline void IniciaVendaSemResposta(VendaSemResposta *v, int timeout, const ModuloRedecard &modulo) {
  v->s = std::make_unique<Instalacao>(timeout, "", modulo);
  ASSERT_TRUE(v->s->IniciaTudo({"para 0200 silencio", "para 0420 aprova"})) << v->s->a.SaidaTilbex();
  v->pdv = std::make_unique<e2e::Pdv>(v->s->a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(v->pdv->conectado());
  ASSERT_EQ(v->pdv->Envia(VendaCredito()), 0);
  const auto vendas = v->s->Recebidas("0200", 1, 30000);
  ASSERT_EQ(vendas.size(), 1u) << v->s->Saidas();
  v->venda = vendas[0];
}

// The module killed while the host keeps a sale unanswered: its restart reverses the sale once.
inline void ModuloMortoNoMeioDaVendaDesfazUmaVez(const ModuloRedecard &modulo) {
  VendaSemResposta v;
  ASSERT_NO_FATAL_FAILURE(IniciaVendaSemResposta(&v, 60, modulo));
  Instalacao &s = *v.s;
  const Evento &venda = v.venda;
  const std::string nsu = venda.Campo(11);
  e2e::Encerra(s.a.Programa("redecard").processo, SIGKILL);

  // The restart's recovery pass reverses the sale once; the host's 0430 closes the reversal.
  s.IniciaRedecard();
  const auto reversoes = s.Recebidas("0420", 1, 20000);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(reversoes[0].Campo(4), venda.Campo(4));

  // The host's late 0210 changes nothing.
  morvo_test::WaitUntil([&] { return s.Registro(nsu).bytes[redecard::RLR_ESTADO] != 1; }, 10000, 20);
  const int estado = Instalacao::Registro(nsu).bytes[redecard::RLR_ESTADO];
  std::string tardia = "envia 0210 39=00 38=A12345";
  for (int bit : {3, 4, 7, 11, 12, 13, 32, 41, 42}) tardia += " " + std::to_string(bit) + "=" + venda.Campo(bit);
  ASSERT_TRUE(s.Comando(tardia));
  // A second restart sends nothing more: a sale approved after it, from another PDV, is the
  // marker.
  e2e::Encerra(s.a.Programa("redecard").processo);
  s.IniciaRedecard();
  ASSERT_TRUE(s.Comando("para 0200 aprova"));
  e2e::Pdv outro(s.a.porta, PC_PROTECAO_ESQUEMA2);
  const e2e::Resposta r = s.TrocaQuandoPronto(outro, VendaCredito("00000002"));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens);
  EXPECT_EQ(s.Recebidas("0200", 2).size(), 2u);
  EXPECT_EQ(s.Recebidas("0420", 2, 1000).size(), 1u);
  EXPECT_EQ(Instalacao::Registro(nsu).bytes[redecard::RLR_ESTADO], estado);
  SemCartaoNaRaiz(s);
}

}  // namespace e2e_redecard
