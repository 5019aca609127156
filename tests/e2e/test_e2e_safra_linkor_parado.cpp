// Safra's confirmation the module wrote into the driver's queue while the driver read nothing
// outlives the driver, end to end: the manager, morvosafra and linkor (5.x builds) and the fake
// host. The driver is stopped, the PDV confirms, the module hands the 1202 over (its record says
// so) and the driver is killed unread; the driver started again, the host receives the
// confirmation, before a sale made after the return.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_retidos.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

TEST(E2eSafraLinkorParado, ConfirmacaoNaFilaDoDriverMortoSemLerChegaAoHost) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = s.VendaAprovada(pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  e2e::Processo &linkor = s.a.Programa("linkor").processo;
  ASSERT_EQ(kill(linkor.pid, SIGSTOP), 0);
  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, venda.Campo(7).substr(0, 4), nsu)), 0);
  // The module's record reaches its confirmed state once the frame is in the driver's queue.
  ASSERT_EQ(s.EsperaEstado(nsu, 4, 30000), 4) << s.Saidas();
  e2e::Encerra(linkor, SIGKILL);
  s.IniciaLinkor();

  ASSERT_NO_FATAL_FAILURE(s.ConfirmacaoChegaAoHost(pdv, nsu));
}

}  // namespace
