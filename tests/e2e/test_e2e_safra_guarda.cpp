// A confirmation or non-confirmation that reaches the manager while the Safra module is down:
// the module is killed after an approved sale, the PDV's 128 or 129 finds its queue gone and the
// manager keeps it, and once the module is back (for the 129 after a restart of the manager as
// well) the module gets it and the host its confirmation or the reversal of the sale.
// ctest: shards 2
#include <gtest/gtest.h>

#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

std::string Mmdd(const Evento &venda) { return venda.Campo(7).substr(0, 4); }

// Whether an audit record of the link's queue events holds the text.
bool AuditComTexto(e2e::Ambiente &a, const std::string &texto) {
  for (const e2e::RegistroAudit &r : a.Audit())
    if (r.tipo == 104 && r.dados.find(texto) != std::string::npos) return true;
  return false;
}

class SafraGuarda : public ::testing::Test {
 protected:
  // The module killed after a sale the host approved; the sale's NSU.
  void VendaEModuloMorto() {
    ASSERT_TRUE(s_.IniciaTudo({"para 1200 aprova", "para 1420 responde 1430 39=000"}))
        << s_.a.SaidaTilbex();
    pdv_ = std::make_unique<e2e::Pdv>(s_.a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_TRUE(pdv_->conectado());
    e2e::Resposta r = pdv_->Troca(Instalacao::Venda(), 30000);
    ASSERT_EQ(r.rc, 0) << s_.a.SaidaTilbex();
    ASSERT_EQ(r.resultado(), 0);
    auto vendas = s_.Recebidas("1200", 1);
    ASSERT_EQ(vendas.size(), 1u) << s_.Saidas();
    venda_ = vendas[0];
    nsu_ = venda_.Campo(11);
    ASSERT_EQ(s_.EsperaEstado(nsu_, 2), 2);
    e2e::Encerra(s_.a.Programa("safra").processo, SIGKILL);
  }
  // The PDV's message of type `tipo` for the sale, kept by the manager while the module is down.
  void EnviaEGuarda(uint8_t tipo) {
    ASSERT_EQ(pdv_->Envia(Instalacao::Confirmacao(tipo, Mmdd(venda_), nsu_)), 0);
    const std::string guardada = "Confirmacao guardada - Rede: 296, Tipo: " +
                                 std::to_string(tipo) + ", Pdv: 00000001/00000001";
    EXPECT_GE(s_.a.EsperaMensagem(guardada, 20000), 0) << s_.a.SaidaTilbex();
    EXPECT_TRUE(AuditComTexto(s_.a, guardada));
  }
  void Entregue(uint8_t tipo) {
    const std::string entregue = "Confirmacao entregue - Rede: 296, Tipo: " +
                                 std::to_string(tipo) + ", Pdv: 00000001/00000001";
    EXPECT_GE(s_.a.EsperaMensagem(entregue, 10000), 0);
    EXPECT_TRUE(AuditComTexto(s_.a, entregue));
    // Nothing is left in the store.
    EXPECT_FALSE(morvo_test::Exists(s_.a.Caminho("tmp/confirmacoes.296")));
  }

  Instalacao s_;
  std::unique_ptr<e2e::Pdv> pdv_;
  Evento venda_;
  std::string nsu_;
};

TEST_F(SafraGuarda, ConfirmacaoChegaAoHostQuandoOModuloVolta) {
  ASSERT_NO_FATAL_FAILURE(VendaEModuloMorto());
  ASSERT_NO_FATAL_FAILURE(EnviaEGuarda(128));
  EXPECT_TRUE(s_.Recebidas("1202", 1, 500).empty());

  s_.IniciaSafra();
  auto confirmacoes = s_.Recebidas("1202", 1, 30000);
  ASSERT_EQ(confirmacoes.size(), 1u) << s_.Saidas() << s_.a.SaidaTilbex();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu_);
  EXPECT_EQ(s_.EsperaEstado(nsu_, 4), 4);
  Entregue(128);
  EXPECT_TRUE(s_.Recebidas("1420", 1, 500).empty());
}

// The manager is killed too while it keeps the 129: the next run delivers it.
TEST_F(SafraGuarda, NaoConfirmacaoGuardadaSobreviveAoReinicioDoGerente) {
  ASSERT_NO_FATAL_FAILURE(VendaEModuloMorto());
  ASSERT_NO_FATAL_FAILURE(EnviaEGuarda(129));
  pdv_.reset();
  e2e::Encerra(s_.a.tilbex, SIGKILL);
  s_.a.IniciaTilbex();
  ASSERT_TRUE(s_.a.EsperaPorta(20000)) << s_.a.SaidaTilbex();

  s_.IniciaSafra();
  auto reversoes = s_.Recebidas("1420", 1, 30000);
  ASSERT_EQ(reversoes.size(), 1u) << s_.Saidas() << s_.a.SaidaTilbex();
  EXPECT_EQ(reversoes[0].Campo(56).substr(0, 10), "1200" + nsu_);
  EXPECT_EQ(s_.EsperaEstado(nsu_, 6), 6);
  EXPECT_EQ(s_.EsperaEstado(reversoes[0].Campo(11), 4), 4);
  Entregue(129);
  EXPECT_TRUE(s_.Recebidas("1202", 1, 500).empty());
}

}  // namespace
