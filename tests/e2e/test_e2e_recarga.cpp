// Recharge services and operator lists pushed by a fake module, as PDVs see them: the Q048
// list for a PDV whose hash differs and none for one that holds the merchant's hash, and the
// operator-list answer (code 0xF1, 17) with its 4,096-byte bound.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

const std::string kEmpresa = "12345678";
const std::string H = "0123456789ABCDEF";

std::string ItemCurto(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

// A module's table push (code 0xFE) for the merchant, with the items.
std::string Push(const std::string &empresa, const std::string &itens) {
  std::string m(30, '\0');
  m[3] = static_cast<char>(0xFE);
  memcpy(&m[4], "00000000", 8);
  memcpy(&m[12], "000", 3);
  memcpy(&m[20], empresa.data(), 8);
  m[28] = static_cast<char>(itens.size() & 0xFF);
  m[29] = static_cast<char>(itens.size() >> 8);
  return m + itens;
}

std::string Operadora(int codigo, const std::string &nome) {
  char c[4];
  snprintf(c, sizeof c, "%03d", codigo);
  std::string r = std::string(c) + nome;
  r.resize(23, ' ');
  return r;
}

// The 'r' items of a node: the network named with "@nnn", then the operators.
std::string ItensOperadoras(int rede, const std::vector<std::string> &operadoras) {
  char a[5];
  snprintf(a, sizeof a, "@%03d", rede);
  std::string itens = ItemCurto('r', a);
  for (const std::string &o : operadoras) itens += ItemCurto('r', o);
  return itens;
}

std::string Compra(const std::string &terminal, const std::string &hash_serv) {
  return e2e::MontaRequisicao(0x0300, 1, 0x30, terminal, kEmpresa,
                              {"7", "ADM", "000000001000", "4111111111111111",
                               "HashServ:" + hash_serv},
                              3);
}

std::string ConsultaOperadoras() {
  return e2e::MontaRequisicao(0x0300, 1, 0xF1, "00000001", kEmpresa, {"0", "0", "17"}, -1);
}

class Recarga : public ::testing::Test {
 protected:
  void SetUp() override {
    a.Configura({7});
    a.IniciaModulo(7);
    a.IniciaTilbex();
    ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  }
  // Sends the push through the module and waits until `pronto` holds for an exchange.
  e2e::Resposta EmpurraEEspera(const std::string &push, e2e::Pdv &pdv, const std::string &pedido,
                               const std::function<bool(const e2e::Resposta &)> &pronto) {
    EXPECT_TRUE(a.ComandoModulo(7, "responde " + e2e::Hex(push)));
    e2e::Resposta r;
    morvo_test::WaitUntil(
        [&] {
          r = pdv.Troca(pedido, 10000);
          if (!pronto(r)) usleep(50000);
          return pronto(r);
        },
        15000);
    return r;
  }
  e2e::Ambiente a;
};

TEST_F(Recarga, Q048SoParaOPdvCujoHashDifere) {
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  // The first request opens the merchant.
  e2e::Resposta r = pdv.Troca(Compra("00000001", "XXXXXXXXXXXXXXXX"), 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();

  const std::string esperado = "048" + H + ":007:" + H + ":SERVICOS;";
  r = EmpurraEEspera(Push(kEmpresa, ItemCurto('s', H + ":SERVICOS")), pdv,
                     Compra("00000001", "XXXXXXXXXXXXXXXX"),
                     [&](const e2e::Resposta &x) { return x.Item('Q') == esperado; });
  EXPECT_EQ(r.Item('Q'), esperado) << a.SaidaTilbex();
  EXPECT_EQ(r.Item('D'), "APROVADA");

  // A PDV that holds the merchant's hash gets no list.
  e2e::Pdv atual(a.porta, PC_PROTECAO_ENCADEADA, 0);
  ASSERT_TRUE(atual.conectado());
  r = atual.Troca(Compra("00000002", H), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.Item('D'), "APROVADA");
  EXPECT_FALSE(r.Tem('Q'));
}

TEST_F(Recarga, ListaDeOperadorasPadraoEDaEmpresa) {
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  e2e::Resposta r = pdv.Troca(ConsultaOperadoras(), 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Erro carga concessionarias");

  const std::string vivo = Operadora(1, "VIVO"), claro = Operadora(2, "CLARO"),
                    tim = Operadora(3, "TIM");
  ASSERT_TRUE(a.ComandoModulo(7, "responde " + e2e::Hex(Push("********",
                                                             ItensOperadoras(7, {vivo, claro})))));
  const std::string esperado = "02" "007" "02" + vivo + claro + "009" "01" + tim;
  r = EmpurraEEspera(Push(kEmpresa, ItensOperadoras(9, {tim})), pdv, ConsultaOperadoras(),
                     [&](const e2e::Resposta &x) { return x.Item('C') == esperado; });
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(r.Item('C'), esperado) << a.SaidaTilbex();
  ASSERT_EQ(r.itens.size(), 2u);
  EXPECT_EQ(r.itens[1].first, 'v');
  // The 'C' item is long even when short data would do: [1]['X'][length]['C'].
  EXPECT_EQ(r.msg.substr(30, 2), "\x01X");
}

TEST_F(Recarga, ListaDeOperadorasNuncaPassaDe4096Bytes) {
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  ASSERT_EQ(pdv.Troca(ConsultaOperadoras(), 30000).rc, 0) << a.SaidaTilbex();
  std::vector<std::string> muitas;
  for (int i = 0; i < 150; ++i) muitas.push_back(Operadora(i, "OP" + std::to_string(i)));
  for (int rede : {1, 2, 3})
    ASSERT_TRUE(a.ComandoModulo(7, "responde " + e2e::Hex(Push("********",
                                                               ItensOperadoras(rede, muitas)))));
  // Asked until the answer leaves out nodes 2 and 3 whole and 51 operators of node 1, as its
  // audit record says.
  const std::string omitidos = "2 redes e 351 operadoras omitidas";
  e2e::Resposta r;
  bool registrado = morvo_test::WaitUntil(
      [&] {
        r = pdv.Troca(ConsultaOperadoras(), 10000);
        for (const e2e::RegistroAudit &x : a.Audit())
          if (x.tipo == 69 && x.dados.find(omitidos) != std::string::npos) return true;
        usleep(50000);
        return false;
      },
      15000);
  EXPECT_TRUE(registrado) << a.SaidaTilbex();
  ASSERT_EQ(r.resultado(), 0) << a.SaidaTilbex();
  const std::string c = r.Item('C');
  ASSERT_EQ(c.size(), 2u + 5u + 99u * 23u);
  EXPECT_EQ(c.substr(0, 7), "01" "001" "99");
  EXPECT_EQ(c.substr(7, 23), muitas[0]);
  EXPECT_EQ(c.substr(7 + 98 * 23, 23), muitas[98]);
  EXPECT_LE(r.msg.size() + 2, 4096u);
  EXPECT_TRUE(r.Tem('v'));
}

}  // namespace
