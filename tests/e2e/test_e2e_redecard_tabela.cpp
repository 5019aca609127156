// The Redecard table load end to end: a company without a parameter file, whose first sale waits
// while the host answers the logon with a load and serves the tables block by block; the signed
// parameter file and the EMV files appear and the held sale is approved.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_redecard.h"

namespace {

using e2e_redecard::Evento;
using e2e_redecard::Instalacao;


// One table entry of a load block: table id (2 digits), length (3 digits), data.
std::string Entrada(int id, const std::string &dados) {
  char cabecalho[8];
  snprintf(cabecalho, sizeof cabecalho, "%02d%03zu", id % 100, dados.size() % 1000);
  return cabecalho + dados;
}

// The load file of the fake host (first line the table version, then one block a line) with
// the tables of the installation's own parameter file: the terminal and the ranges; the issuers,
// the acquirer and the ICC entry; the CA key and the AID. The entries of the numbered tables
// (all but the terminal and the ranges) start with their 2-digit number.
std::string ArquivoCarga(const std::string &versao) {
  struct Tabela {
    const char *chave;
    int id;
    bool numerada;
  };
  const Tabela kTabelas[] = {{"Terminal", 1, false}, {"Range_", 2, false}, {"Issuer_", 3, true},
                             {"Acquirer_", 4, true}, {"Icc_", 12, true},   {"Aid_", 13, true},
                             {"CaKey_", 14, true}};
  std::map<int, std::string> tabelas;
  for (const redecard_teste::Valor &v : e2e_redecard::Parametros().valores)
    for (const Tabela &t : kTabelas)
      if (v.chave.rfind(t.chave, 0) == 0)
        tabelas[t.id] += Entrada(t.id, (t.numerada ? v.chave.substr(v.chave.size() - 2) : "") + v.valor);
  return versao + "\n" + tabelas[1] + tabelas[2] + "\n" + tabelas[3] + tabelas[4] + tabelas[12] +
         "\n" + tabelas[14] + tabelas[13] + "\n";
}

TEST(E2eRedecardTabela, PrimeiraVendaEsperaACargaEAprova) {
  Instalacao s;
  s.SemParametros();
  const std::string versao = "0000000043";
  s.a.Arquivo("host.carga", ArquivoCarga(versao));
  ASSERT_TRUE(s.IniciaTudo({"carga " + s.a.Caminho("host.carga"), "para 0200 aprova"}))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(e2e_redecard::VendaCredito(), 60000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();

  // The logon answered with a load, then one 0800 for each of the three blocks, all before the
  // sale.
  std::vector<std::string> ordem, blocos;
  for (const Evento &e : s.Host()) {
    if (e.tipo == 'R') ordem.push_back(e.msg.mti);
    if (e.tipo == 'E' && e.msg.mti == "0810") blocos.push_back(e.Campo(48).substr(0, 3));
  }
  EXPECT_EQ(ordem, (std::vector<std::string>{"0800", "0800", "0800", "0800", "0200"})) << s.Saidas();
  EXPECT_EQ(blocos, (std::vector<std::string>{"LG0", "INN", "INN", "INF"}));

  // The signed parameter file of the loaded version and the EMV files.
  const std::string dir = std::string("config/redecard/") + e2e_redecard::kEmpresa + "/";
  EXPECT_NE(morvo_test::ReadFile(s.a.Caminho(dir + "redecard0601.ini")).find("VersaoTabela=" + versao),
            std::string::npos);
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(s.a.raiz, &arquivos);
  for (const char *nome : {"/redecard.emv", "/geral.emv"}) {
    bool existe = false;
    for (const std::string &f : arquivos)
      existe = existe || (f.size() > strlen(nome) && f.compare(f.size() - strlen(nome), std::string::npos, nome) == 0);
    EXPECT_TRUE(existe) << nome;
  }
  s.Para();
  EXPECT_TRUE(s.ArquivosComCartao().empty()) << ::testing::PrintToString(s.ArquivosComCartao());
}

}  // namespace
