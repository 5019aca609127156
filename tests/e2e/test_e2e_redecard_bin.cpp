// The BIN query of Redecard L0601 end to end: a PDV (the test) asks the manager which data to
// capture for a swiped credit card; the module answers it from the company's parameter file
// without going to the host, the reply carrying the capture block and the working keys. No file
// under the root (the reply audit among them) holds the key digits afterwards.
#include <gtest/gtest.h>

#include "e2e_redecard.h"
#include "modulo_teste.h"

namespace {

using e2e_redecard::Instalacao;

// The working keys of the parameter file the installation writes (its crypto table).
const std::string kChaveA(32, 'A'), kChaveB(16, 'B');

TEST(E2eRedecardBin, ConsultaBinRespondidaSemChavesNosArquivos) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const std::string consulta = e2e_redecard::Requisicao(
      1, 21, {"0", e2e_redecard::kTrilha, "", "", "VRSCLI:Cc200"}, 3, "00000001");
  const e2e::Resposta r = pdv.Troca(consulta, 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  // The current credit format: a 43-byte capture block naming the network.
  EXPECT_EQ(r.Item('1').size(), 43u) << ::testing::PrintToString(r.itens);
  EXPECT_EQ(r.Item('1').substr(0, 4), "0005");
  EXPECT_EQ(r.Item('4'), "90;107");
  EXPECT_NE(r.Item('5').find("TRAT:2"), std::string::npos) << r.Item('5');
  // The keys reach the PDV in clear, as it speaks...
  const bool comChave = r.msg.find(kChaveA.substr(0, 16)) != std::string::npos ||
                        r.msg.find(kChaveB) != std::string::npos;
  EXPECT_TRUE(comChave) << ::testing::PrintToString(r.itens);
  // ...and the query never reached the host.
  for (const auto &e : s.Host()) EXPECT_NE(e.tipo, 'R') << e.msg.mti;
  s.Para();
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(s.a.raiz, &arquivos);
  for (const std::string &f : arquivos) {
    const std::string nome = f.substr(s.a.raiz.size() + 1);
    // The parameter file holds the keys by design; the host's files are its own.
    if (nome.rfind("host.", 0) == 0 || nome.find("redecard0601.ini") != std::string::npos) continue;
    const std::string c = morvo_test::ReadFile(f);
    bool achou = c.find(kChaveA.substr(0, 16)) != std::string::npos || c.find(kChaveB) != std::string::npos;
    if (nome.rfind("audit/", 0) == 0) {
      bool inteiro = false;
      for (const auto &reg : e2e::LeArquivoAudit(c, &inteiro))
        achou = achou || reg.dados.find(kChaveA.substr(0, 16)) != std::string::npos ||
                reg.dados.find(kChaveB) != std::string::npos;
    }
    EXPECT_FALSE(achou) << nome;
  }
}

}  // namespace
