// The routing consultation through the running manager and the test routing plug-in: a request
// of the consultation form (ten fields) for 55 reaches 190 rewritten, one whose ninth field is a
// character short reaches 55 as it was; the event records hold the network and the request as
// two fields and show only 6 card characters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"

namespace {

const std::string kCartao = "41111122223333";
const std::string kNono = std::string(31, 'A') + kCartao + "ZZZ";  // 48 characters

std::string Dados(const std::vector<std::string> &campos) {
  std::string d;
  for (const std::string &c : campos) d += c + '\0';
  return d;
}

std::vector<std::string> Campos(const std::string &rede, const std::string &nono = kNono) {
  return {rede, "2", "25", "4", "5", "6", "20", "8", nono, "Periferico:05"};
}

std::string Pedido(const std::vector<std::string> &campos) {
  return e2e::MontaRequisicao(0x0300, 1, 0xF0, "00000001", "12345678", campos, 0);
}

// Starts the manager with the routing plug-in, and modules 55 and 190.
bool Inicia(e2e::Ambiente &a) {
  const std::string plugin = a.Caminho("plugins/plugin_rota_assinado.so");
  a.Arquivo("plugins/plugin_rota_assinado.so",
            morvo_test::ReadFile(std::string(MORVO_PLUGINS_DIR) + "/plugin_rota_assinado.so"));
  chmod(plugin.c_str(), 0755);
  a.Arquivo("config/VerificaRoteamentoExterno.ini",
            "[VerificaRoteamento]\nNomeDll=" + plugin + "\nNomeFuncao=Rota\n");
  a.Configura({55, 190});
  a.IniciaModulo(55);
  a.IniciaModulo(190);
  a.IniciaTilbex();
  return a.EsperaPorta(20000);
}

// The data module `rede` received in requests of code `codigo`, up to the length of the data
// the request carried after its two leading fields (the network and the one after it, which
// the manager takes off for the module; it adds its own fields after them).
std::vector<std::string> Recebidos(e2e::Ambiente &a, int rede, uint8_t codigo,
                                   const std::vector<std::string> &campos) {
  const std::string resto = Dados(std::vector<std::string>(campos.begin() + 2, campos.end()));
  std::vector<std::string> r;
  for (const auto &x : a.RegistrosModulo(rede))
    if (x.tipo == 'R' && x.bytes.size() >= 30 && e2e::Byte(x.bytes, 3) == codigo)
      r.push_back(x.bytes.substr(30, resto.size()));
  return r;
}

TEST(E2eRoteamentoExterno, DesvioPara190) {
  if (std::string(MORVO_CHAVE_TESTE_ASSINATURA).empty()) GTEST_SKIP() << "no signed plug-ins";
  e2e::Ambiente a;
  ASSERT_TRUE(Inicia(a));
  {
    e2e::Pdv pdv(a.porta);
    ASSERT_TRUE(pdv.conectado());
    pdv.Troca(Pedido(Campos("55")));
    pdv.Troca(Pedido(Campos("55", kNono.substr(1))));
  }
  const std::vector<std::string> reescrito = {"55", "2", "", "3", kNono, "XxXxXxXxXx:05",
                                              "PERIFERICO:01"};
  const std::vector<std::string> curto = Campos("55", kNono.substr(1));
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return !Recebidos(a, 190, 76, reescrito).empty(); },
                                    5000));
  EXPECT_EQ(Recebidos(a, 190, 76, reescrito),
            std::vector<std::string>{Dados({"", "3", kNono, "XxXxXxXxXx:05", "PERIFERICO:01"})});
  ASSERT_TRUE(
      morvo_test::WaitUntil([&] { return !Recebidos(a, 55, 0xF0, curto).empty(); }, 5000));
  EXPECT_EQ(Recebidos(a, 55, 0xF0, curto),
            std::vector<std::string>{Dados(std::vector<std::string>(curto.begin() + 2, curto.end()))});

  // Records of the request of the consultation form: its 114, then its 82, each of two fields
  // followed by '|': the network (4 bytes) and the whole request, its header first.
  std::vector<int> tipos;
  const std::string prefixo = std::string(31, 'A') + kCartao.substr(0, 6);
  for (const auto &r : a.Audit()) {
    if ((r.tipo != 114 && r.tipo != 82) || r.dados.find(prefixo) == std::string::npos) continue;
    tipos.push_back(r.tipo);
    EXPECT_NE(r.dados.find(prefixo + std::string(8, '*') + "ZZZ"), std::string::npos);
    EXPECT_EQ(r.dados.find(kCartao.substr(6)), std::string::npos);
    const std::string rede = r.tipo == 114 ? std::string("\x37\0\0\0|", 5)
                                           : std::string("\xBE\0\0\0|", 5);
    EXPECT_EQ(r.dados.substr(0, 5), rede);
    ASSERT_GE(r.dados.size(), 5u + 30u + 1u);
    // The request's own length, then '|'.
    EXPECT_EQ(r.dados.size(), 5u + 30u + e2e::U16(r.dados, 5 + 28) + 1u);
    EXPECT_EQ(r.dados.back(), '|');
    EXPECT_EQ(e2e::Byte(r.dados, 5 + 3), r.tipo == 114 ? 0xF0 : 76);
  }
  EXPECT_EQ(tipos, (std::vector<int>{114, 82}));
}

}  // namespace
