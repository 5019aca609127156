// The card query (code 21) through the running manager: answered by the manager from a BIN a
// module pushed, in the short and the long layout; forwarded unchanged once the network says it
// answers card queries itself; and the simulator's PIN flag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_ambiente.h"

namespace {

const std::string kEmpresa = "12345678";
const std::string kCartao = "4111111111111111";

std::string ItemCurto(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

// A module's push (code 0xFE) for every merchant ("********"), with the items.
std::string PushGlobal(const std::string &itens) {
  std::string m(30, '\0');
  m[3] = static_cast<char>(0xFE);
  memcpy(&m[4], "00000000", 8);
  memcpy(&m[12], "000", 3);
  memcpy(&m[20], "********", 8);
  m[28] = static_cast<char>(itens.size() & 0xFF);
  m[29] = static_cast<char>(itens.size() >> 8);
  return m + itens;
}

std::string ConsultaCurta(uint16_t versao, const std::string &subcodigo = "0") {
  return e2e::MontaRequisicao(versao, 1, 21, "00000001", kEmpresa, {subcodigo, kCartao, ""}, 1);
}

std::string ConsultaLonga() {
  return e2e::MontaRequisicao(0x0300, 1, 21, "00000001", kEmpresa, {"", "", "0", kCartao, ""}, 3);
}

bool ConsultaNoModulo(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && static_cast<uint8_t>(r.bytes[3]) == 21;
}

class ConsultaCartao : public ::testing::Test {
 protected:
  // The manager with network 265, which pushes BIN 4111 for credit; true once a short query
  // is answered by the manager.
  bool Inicia(bool simulador, const std::string &roteamento = "") {
    a.Configura({265});
    if (!roteamento.empty()) {
      const std::string destino = a.Caminho("plugins/" + roteamento + ".so");
      a.Arquivo("plugins/" + roteamento + ".so",
                morvo_test::ReadFile(std::string(MORVO_PLUGINS_DIR) + "/" + roteamento + ".so"));
      chmod(destino.c_str(), 0755);
      a.Arquivo("config/VerificaRoteamentoExterno.ini",
                "[VerificaRoteamento]\nNomeDll=" + destino + "\nNomeFuncao=Rota\n");
    }
    a.IniciaModulo(265);
    std::vector<std::string> args = {MORVO_TILBEX_BIN};
    if (simulador) args.insert(args.end(), {"-", "-", "<Simulador>"});
    a.tilbex = e2e::Lanca(args, a.Variaveis(), a.Caminho("bin"), a.Caminho("tilbex.out"));
    if (!a.EsperaPorta(20000)) return false;
    pdv = std::make_unique<e2e::Pdv>(a.porta, PC_PROTECAO_ENCADEADA);
    if (!pdv->conectado()) return false;
    a.ComandoModulo(265, "responde " + e2e::Hex(PushGlobal(ItemCurto('c', "4111"))));
    return morvo_test::WaitUntil(
        [&] {
          primeira = pdv->Troca(ConsultaCurta(0x0205), 30000);
          if (primeira.resultado() != 0) usleep(50000);
          return primeira.resultado() == 0;
        },
        40000);
  }

  e2e::Ambiente a;
  std::unique_ptr<e2e::Pdv> pdv;
  e2e::Resposta primeira;
};

TEST_F(ConsultaCartao, RespondidaPeloGerenteDepoisEncaminhada) {
  ASSERT_TRUE(Inicia(false)) << a.SaidaTilbex() << primeira.Item('D');
  EXPECT_EQ(primeira.Item('1'), "0100000000099000031122008");
  EXPECT_EQ(primeira.Item('2'), "11100110");
  EXPECT_FALSE(primeira.Tem('3'));

  e2e::Resposta r = pdv->Troca(ConsultaCurta(0x0200), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(r.Item('2'), "111");

  r = pdv->Troca(ConsultaLonga(), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0) << r.Item('D');
  EXPECT_EQ(r.Item('1'), "0265000010000000009900003112200831122008000");
  EXPECT_EQ(r.Item('2'), "11100110000");
  EXPECT_FALSE(r.Tem('3'));
  EXPECT_TRUE(a.EsperaRegistros(265, ConsultaNoModulo, 1, 500).empty());

  // Refusals: result 1, the text and "S1".
  struct Recusa {
    std::vector<std::string> campos;
    const char *texto;
  } recusas[] = {
      {{"0", kCartao, "123"}, "Data Invalida"},
      {{"12", kCartao, ""}, "Cartao Invalido (pgto)"},  // network 67 is not up
      {{"1", kCartao, ""}, "Cartao nao configurado"},   // no debit network for the card
  };
  for (const Recusa &x : recusas) {
    r = pdv->Troca(e2e::MontaRequisicao(0x0205, 1, 21, "00000001", kEmpresa, x.campos, 1), 10000);
    ASSERT_EQ(r.rc, 0) << x.texto;
    EXPECT_EQ(r.resultado(), 1) << x.texto;
    EXPECT_EQ(r.Item('D'), x.texto);
    EXPECT_EQ(r.Item('H').compare(0, 2, "S1"), 0) << x.texto;
  }

  // Network 265 now answers card queries itself: the query reaches its module unchanged.
  ASSERT_TRUE(a.ComandoModulo(265, "responde " + e2e::Hex(PushGlobal(ItemCurto('y', "1;")))));
  const std::string consulta = ConsultaCurta(0x0205);
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        r = pdv->Troca(consulta, 10000);
        return r.Item('D') == "APROVADA";
      },
      15000))
      << r.Item('1');
  auto recebidas = a.EsperaRegistros(265, ConsultaNoModulo, 1, 5000);
  ASSERT_FALSE(recebidas.empty());
  const std::string &m = recebidas.back().bytes;
  EXPECT_EQ(m.compare(0, 28, consulta, 0, 28), 0) << e2e::Hex(m.substr(0, 30));
  EXPECT_EQ(m.compare(30, consulta.size() - 30, consulta, 30, consulta.size() - 30), 0);

  // A long query whose first field is "Emv:" reaches the module with that field emptied, the
  // card offset 4 lower and "EMV:1" as its last field; "emv:" is left as it is.
  struct Emv {
    const char *campo;
    bool reescrito;
  } emvs[] = {{"Emv:", true}, {"emv:", false}};
  for (const Emv &x : emvs) {
    const std::string longa = e2e::MontaRequisicao(0x0300, 1, 21, "00000002", kEmpresa,
                                                   {x.campo, "", "0", kCartao, ""}, 3);
    const size_t antes = a.RegistrosModulo(265).size();
    r = pdv->Troca(longa, 10000);
    ASSERT_EQ(r.rc, 0) << x.campo;
    EXPECT_EQ(r.Item('D'), "APROVADA") << x.campo;
    auto todas = a.RegistrosModulo(265);
    ASSERT_GT(todas.size(), antes) << x.campo;
    const std::string &f = todas.back().bytes;
    std::string dados = longa.substr(30);
    uint16_t offset = e2e::U16(longa, 18);
    if (x.reescrito) {
      dados = dados.substr(4) + std::string("EMV:1\0", 6);
      offset = static_cast<uint16_t>(offset - 4);
    }
    EXPECT_EQ(f.compare(30, dados.size(), dados), 0) << x.campo << " " << e2e::Hex(f.substr(30));
    EXPECT_EQ(e2e::U16(f, 18), offset) << x.campo;
  }
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
}

TEST_F(ConsultaCartao, SimuladorAlternaAFlagDeSenha) {
  ASSERT_TRUE(Inicia(true)) << a.SaidaTilbex();
  // Refused queries take no turn: the first answered one has the first flag.
  std::string flags(1, primeira.Item('1')[7]);
  for (int i = 0; i < 3; ++i) {
    e2e::Resposta r = pdv->Troca(ConsultaCurta(0x0205), 10000);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.Item('1').size(), 25u);
    flags += r.Item('1')[7];
  }
  EXPECT_EQ(flags, "0120");
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
}

TEST_F(ConsultaCartao, RedeInexistenteDoPluginRegistradaComCartaoMascarado) {
  if (std::string(MORVO_CHAVE_TESTE_ASSINATURA).empty()) GTEST_SKIP() << "no signed plug-ins";
  ASSERT_TRUE(Inicia(false, "plugin_rota_999_assinado")) << a.SaidaTilbex();
  e2e::Resposta r = pdv->Troca(ConsultaLonga(), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 1);
  EXPECT_EQ(r.Item('D'), "Cartao nao configurado");
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();

  std::vector<e2e::RegistroAudit> eventos;
  for (const auto &x : a.Audit(nullptr))
    if (x.tipo == 68) eventos.push_back(x);
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[0].dados.size(), 1600u + 1 + 3 * 5);  // the service table, step, networks
  EXPECT_EQ(eventos[1].dados.compare(0, 17, "411111********11|"), 0) << eventos[1].dados;
  for (const auto &x : a.Audit(nullptr))
    EXPECT_EQ(x.dados.find(kCartao), std::string::npos) << int(x.tipo);
}

}  // namespace
