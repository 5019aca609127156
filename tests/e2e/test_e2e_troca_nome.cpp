// Receipt lines of module replies with the multi-acquirer project on: acquirer names exchanged
// by merchant class and network, the product mark blanked, on their way from a fake module
// through the manager to a test PDV.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

// Every purchase (code 0x30) is approved with two receipt lines.
constexpr char kRoteiro[] =
    "trn 30 0\n"
    "I REDECARD REDE (Morvo)\n"
    "I GETNET SANTANDER (Morvo)\n";

std::vector<std::string> LinhasCupom(const e2e::Resposta &r) {
  std::vector<std::string> linhas;
  for (const auto &i : r.itens)
    if (i.first == 'I') linhas.push_back(i.second);
  return linhas;
}

TEST(E2eTrocaNome, NomesDoCupomPorClasseERede) {
  e2e::Ambiente a;
  a.Configura({5, 57, 82});
  a.Arquivo("config/41234567.cnf", std::string(morvo_test::kMerchantConfigSize, '\0'));
  a.Arquivo("config/ProjetoMultiAdquirencia.ini",
            "[ProjetoMultiAdquirencia]\r\nProjetoHabilitado=S\r\n");
  for (int rede : {5, 57, 82}) a.IniciaModulo(rede, false, kRoteiro);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  const std::string marca_em_branco(8, ' ');  // the blank before "(Morvo)" and its 7 blanks
  struct Caso {
    const char *empresa;
    int rede;
    std::vector<std::string> linhas;
  } casos[] = {
      {"12345678", 5, {"   CIELOCIELO" + marca_em_branco, "GETNET SANTANDER" + marca_em_branco}},
      {"12345678", 57, {"REDECARD REDE" + marca_em_branco, "GETNET SANTANDER" + marca_em_branco}},
      {"12345678", 82,
       {"REDECARD REDE" + marca_em_branco, " CIELO " + std::string(9, ' ') + marca_em_branco}},
      {"41234567", 5, {"REDECARD REDE (Morvo)", "GETNET SANTANDER (Morvo)"}},
  };
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  for (const Caso &c : casos) {
    // A merchant's first request waits for its table load.
    e2e::Resposta r = pdv.Troca(e2e::Compra(c.rede, c.empresa), 30000);
    ASSERT_EQ(r.rc, 0) << c.empresa << "/" << c.rede << "\n" << a.SaidaTilbex();
    EXPECT_EQ(r.resultado(), 0);
    EXPECT_EQ(LinhasCupom(r), c.linhas) << c.empresa << "/" << c.rede;
  }

  // A reply whose Codigo_trn is 0xFF keeps its lines: the module holds back its own answer and
  // is told to send one of that code to the waiting PDV.
  ASSERT_TRUE(a.ComandoModulo(5, "atraso -1"));
  ASSERT_EQ(pdv.Envia(e2e::Compra(5)), 0);
  auto compra = [](const modulofalso::Registro &x) {
    return x.tipo == 'R' && x.bytes.size() > 30 && x.bytes[3] == 0x30;
  };
  // Network 5 served two purchases above (12345678 and 41234567); this one is its third.
  ASSERT_EQ(a.EsperaRegistros(5, compra, 3, 10000).size(), 3u);
  std::string resposta = e2e::Compra(5).substr(0, 30);
  resposta[3] = static_cast<char>(0xFF);
  std::string itens = std::string("\x16I", 2) + "REDECARD REDE (Morvo)";
  resposta[28] = static_cast<char>(itens.size());
  resposta[29] = 0;
  ASSERT_TRUE(a.ComandoModulo(5, "responde " + e2e::Hex(resposta + itens)));
  e2e::Resposta r = pdv.Recebe(10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(e2e::Byte(r.msg, 3), 0xFF);
  EXPECT_EQ(LinhasCupom(r), std::vector<std::string>{"REDECARD REDE (Morvo)"});
}

}  // namespace
