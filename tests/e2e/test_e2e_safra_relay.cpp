// The Safra module's driver link scrambled end to end: a relay between the module's IPC
// directory and the driver's records the type byte of every frame each way, while sales run
// from the PDV to the fake host and back.
#include <gtest/gtest.h>

#include "e2e_safra.h"

namespace {

using e2e_safra::Instalacao;

constexpr uint8_t kEmbaralhado = 0x80;
constexpr uint8_t kMsgHost = 0x7F;

// An IPC directory of the driver's own, removed at the end.
struct PastaIpc {
  PastaIpc() {
    char modelo[] = "/tmp/e2e_ipcd_XXXXXX";
    if (mkdtemp(modelo) != nullptr) caminho = modelo;
    chmod(caminho.c_str(), 0700);
  }
  ~PastaIpc() { morvo_test::RemoveTree(caminho); }
  std::string caminho;
};

TEST(E2eSafraRelay, QuadrosEmbaralhadosAposAPrimeiraRespostaDoHost) {
  Instalacao s;
  PastaIpc driver;
  ASSERT_FALSE(driver.caminho.empty());
  // The relay first, in both directories; then the host, the driver in its own directory, the
  // module and the manager.
  s.a.IniciaPrograma("relay", {MORVO_RELAYFILA_BIN, "--ipc-modulo", s.a.ipc, "--ipc-driver",
                               driver.caminho, "--rede", std::to_string(e2e_safra::kIf)},
                     {}, "--registro", "");
  ASSERT_TRUE(s.Pronto("relay", "pronto")) << s.a.SaidaPrograma("relay");
  ASSERT_TRUE(s.IniciaHost({"padrao aprova"}));
  s.IniciaLinkor({"MORVO_IPC_DIR=" + driver.caminho});
  s.IniciaSafra();
  s.a.IniciaTilbex();
  ASSERT_TRUE(s.a.EsperaPorta(20000)) << s.a.SaidaTilbex();

  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  for (int i = 1; i <= 3; ++i) {
    const std::string terminal = "0000000" + std::to_string(i);
    e2e::Resposta r = pdv.Troca(Instalacao::Venda(terminal), 30000);
    ASSERT_EQ(r.rc, 0) << s.Saidas();
    EXPECT_EQ(r.resultado(), 0) << i;
    auto vendas = s.Recebidas("1200", static_cast<size_t>(i));
    ASSERT_EQ(vendas.size(), static_cast<size_t>(i)) << s.Saidas();
    const e2e_safra::Evento &v = vendas.back();
    EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, v.Campo(7).substr(0, 4), v.Campo(11), terminal)), 0);
    ASSERT_EQ(s.Recebidas("1202", static_cast<size_t>(i)).size(), static_cast<size_t>(i));
  }

  // The frames as the relay carried them: plain until the first host message (type 127)
  // reached the module, scrambled both ways from then on.
  std::vector<modulofalso::Registro> quadros = s.a.RegistrosModulo("relay");
  ASSERT_FALSE(quadros.empty());
  bool primeiroT = true, primeiroR = true, ligado = false;
  size_t depois = 0;
  for (const auto &q : quadros) {
    ASSERT_EQ(q.bytes.size(), 1u);
    const uint8_t tipo = static_cast<uint8_t>(q.bytes[0]);
    if ((q.tipo == 'T' && primeiroT) || (q.tipo == 'R' && primeiroR)) {
      EXPECT_EQ(tipo & kEmbaralhado, 0) << q.tipo;
    }
    (q.tipo == 'T' ? primeiroT : primeiroR) = false;
    if (ligado) {
      EXPECT_EQ(tipo & kEmbaralhado, kEmbaralhado) << q.tipo << " " << static_cast<int>(tipo);
      ++depois;
    }
    if (q.tipo == 'R' && tipo == kMsgHost) ligado = true;
  }
  EXPECT_TRUE(ligado);
  EXPECT_GE(depois, 4u);
  // The host read every message in clear behind the TPDU and 0x41.
  for (const e2e_safra::Evento &e : s.Host()) {
    EXPECT_NE(e.tipo, 'X') << e.texto;
    if (e.tipo == 'R') {
      EXPECT_EQ(e.prefixo.substr(10), "41");
    }
  }
}

}  // namespace
