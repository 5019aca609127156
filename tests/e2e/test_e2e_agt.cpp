// The AGT poller against a fake module of network 243: one query per open merchant in
// merchant-code order, the operator told once, and the answer's Q065 items in the replies to
// the terminals they name.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

TEST(E2eAgt, ConsultaCadaEmpresaEEntregaOItemDeCadaTerminal) {
  e2e::Ambiente a;
  a.Configura({5, 243}, "[AGT]\nIntervaloEntreConsultas=1\n");
  a.Arquivo("config/22222222.cnf", std::string(688, '\0'));
  a.IniciaModulo(5);
  a.IniciaModulo(243, false,
                 "trn fd 0\n"
                 "Q 06500000001kMENSAGEM UM\n"
                 "Q 06500000002kMENSAGEM DOIS\n");
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  // Both merchants open.
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  ASSERT_EQ(pdv.Troca(e2e::Compra(5, "22222222"), 30000).rc, 0) << a.SaidaTilbex();
  ASSERT_EQ(pdv.Troca(e2e::Compra(5, "12345678"), 30000).rc, 0) << a.SaidaTilbex();

  // Queries: code 0xFD from "Tilbex03", fields "243" and "10" (then what the link appends to
  // every version-3 request); three in a row once both are
  // open go 12345678, 22222222, 12345678 (a cycle in code order).
  auto consulta = [](const modulofalso::Registro &r) {
    return r.tipo == 'R' && r.bytes.size() > 37 && static_cast<uint8_t>(r.bytes[3]) == 0xFD;
  };
  std::vector<std::string> empresas;
  morvo_test::WaitUntil(
      [&] {
        empresas.clear();
        for (const auto &r : a.EsperaRegistros(243, consulta, 1, 1000)) {
          EXPECT_EQ(r.bytes.substr(4, 8), "Tilbex03");
          EXPECT_EQ(r.bytes.substr(30, 7), std::string("243\0" "10\0", 7));
          empresas.push_back(r.bytes.substr(20, 8));
        }
        for (size_t i = 0; i + 2 < empresas.size(); ++i)
          if (empresas[i] == "12345678" && empresas[i + 1] == "22222222" &&
              empresas[i + 2] == "12345678")
            return true;
        usleep(100000);
        return false;
      },
      // A poller that found network 243 not yet up waits 60 s before it looks again.
      90000);
  std::string juntas;
  for (const std::string &e : empresas) juntas += e + " ";
  ASSERT_NE(juntas.find("12345678 22222222 12345678"), std::string::npos) << juntas;
  // Once both are open, never the same merchant twice in a row: each is asked once a cycle.
  size_t ambas = std::find(empresas.begin(), empresas.end(), "12345678") - empresas.begin();
  for (size_t i = ambas + 1; i < empresas.size(); ++i)
    EXPECT_NE(empresas[i], empresas[i - 1]) << juntas;

  // Each terminal's reply carries its item on every reply; a third terminal none.
  e2e::Resposta r = pdv.Troca(e2e::Compra(5, "12345678", "00000001"), 10000);
  EXPECT_EQ(r.Item('k'), "MENSAGEM UM");
  r = pdv.Troca(e2e::Compra(5, "12345678", "00000001"), 10000);
  EXPECT_EQ(r.Item('k'), "MENSAGEM UM");
  r = pdv.Troca(e2e::Compra(5, "12345678", "00000002"), 10000);
  EXPECT_EQ(r.Item('k'), "MENSAGEM DOIS");
  r = pdv.Troca(e2e::Compra(5, "12345678", "00000003"), 10000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_FALSE(r.Tem('k'));

  // The operator is told once.
  ASSERT_GE(a.EsperaMensagem("Pesquisa AGT ativada para 1s", 5000), 0);
  int vezes = 0;
  for (const std::string &m : a.MensagensOperador()) vezes += m.rfind("Pesquisa AGT", 0) == 0;
  EXPECT_EQ(vezes, 1);
}

}  // namespace
