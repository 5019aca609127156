// Re-entry: a module (network 82) hands a request back to the manager through "morvord.2a";
// the manager dispatches it and sends its reply to "morvowr.2a", except a reply of code 15 with
// result 0, which goes to the PDV's own connection.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

bool RequisicaoDoPdv(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && r.bytes.compare(4, 6, "Tilbex") != 0;
}

// A module's reply for merchant 12345678, terminal 00000001: code, result 0, one 'D' item.
std::string RespostaModulo(uint8_t trn, const std::string &texto) {
  std::string m = e2e::MontaRequisicao(0x0300, 0, trn, "00000001", "12345678", {}, -1);
  std::string item = std::string(1, static_cast<char>(texto.size() + 1)) + "D" + texto;
  m += item;
  m[28] = static_cast<char>(item.size());
  return m;
}

TEST(E2eReentrada, PedidoReentradoEResposta15NoPdv) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(pdv.Troca(e2e::Compra(265), 30000).rc, 0) << a.SaidaTilbex();
  auto reentradas = [](const modulofalso::Registro &r) { return r.tipo == 'W'; };

  // The module of 82 re-enters a purchase for network 265; the reply comes back to it.
  a.ComandoModulo(82, "reentra " + e2e::Hex(e2e::Compra(265)));
  auto w = a.EsperaRegistros(82, reentradas, 1, 10000);
  ASSERT_EQ(w.size(), 1u) << a.SaidaTilbex();
  EXPECT_NE(w[0].bytes.find(std::string("\x09" "DAPROVADA", 10)), std::string::npos)
      << e2e::Hex(w[0].bytes);
  EXPECT_NE(w[0].bytes.find("12345678"), std::string::npos);
  EXPECT_EQ(a.EsperaRegistros(265, RequisicaoDoPdv, 2, 5000).size(), 2u);
  EXPECT_EQ(pdv.Recebe(500).rc, 110);  // nothing for the PDV

  // While a re-entered request of the same merchant and terminal is pending, a reply of code
  // 15 and result 0 goes to the PDV's own slot, any other to the re-entry requester.
  a.ComandoModulo(265, "atraso -1");
  a.ComandoModulo(82, "reentra " + e2e::Hex(e2e::Compra(265)));
  ASSERT_EQ(a.EsperaRegistros(265, RequisicaoDoPdv, 3, 10000).size(), 3u);
  a.ComandoModulo(265, "responde " + e2e::Hex(RespostaModulo(15, "CODIGO15")));
  e2e::Resposta r = pdv.Recebe(10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.msg[3], 15);
  EXPECT_EQ(r.Item('D'), "CODIGO15");
  EXPECT_EQ(r.protecao, 1u);

  a.ComandoModulo(265, "responde " + e2e::Hex(RespostaModulo(0x30, "REENTRADA")));
  w = a.EsperaRegistros(82, reentradas, 2, 10000);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[1].bytes.find(std::string("\x0a" "DREENTRADA", 11)), std::string::npos)
      << e2e::Hex(w[1].bytes);
  EXPECT_EQ(pdv.Recebe(500).rc, 110);
}

}  // namespace
