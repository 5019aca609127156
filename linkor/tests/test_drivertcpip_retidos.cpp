// The TCP/IP driver's drain while no connection is up: requests awaiting an answer are dropped,
// frames that await none (confirmations, advices) are held and go out first, in order, once a
// connection is up.
#include "driver_teste.h"

using namespace driver_teste;

namespace {

using DriverRetidos = Driver;

TEST_F(DriverRetidos, AFrameAwaitingNoAnswerOutlivesTheDrainAndGoesOutFirst) {
  Rota(10, 10);
  Inicia(10);
  link.recusa = true;
  DoModulo(10, Quadro("confirmacao", 1));
  DoModulo(10, Quadro("venda"));
  DoModulo(10, Quadro("aviso", 6));
  PassoTcpIp();  // state 0 with a frame: the connect fails
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  PassoTcpIp();  // state 4 drains
  EXPECT_EQ(AguardandoDriver(10), 0u);
  link.recusa = false;
  DoModulo(10, Quadro("nova"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(5);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"confirmacao", "aviso", "nova"}));
}

}  // namespace
