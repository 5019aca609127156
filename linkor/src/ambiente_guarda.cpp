// ambiente_guarda: the hold's and the receipts' way to the driver (see ambiente_guarda.h).
#include "ambiente_guarda.h"

#include "libcomdrivers.h"
#include "msgoperador.h"

namespace {

void MensagemReal(const char *texto) { EscreveMsgTcpIp(texto); }

}  // namespace

AmbienteGuarda AmbGuarda = {MensagemReal, EnviaMsgCanalSemEspera};

extern "C" void DefineAmbienteGuarda(const AmbienteGuarda *ambiente) {
  const AmbienteGuarda a = ambiente != nullptr ? *ambiente : AmbienteGuarda{};
  AmbGuarda.mensagem = a.mensagem != nullptr ? a.mensagem : MensagemReal;
  AmbGuarda.enviaModulo = a.enviaModulo != nullptr ? a.enviaModulo : EnviaMsgCanalSemEspera;
}
