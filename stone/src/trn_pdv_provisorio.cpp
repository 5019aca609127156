// Until the financial requests are handled, every one of them is refused as unknown.
#include "respostas_pdv.h"
#include "transacao_pdv.h"

extern "C" void TrataTrnPdv(const void *, uint32_t, RegistroLogStone *registro,
                            ComplementoLogStone *, DadosTransacaoStone *) {
  EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Trn nao existe", "S4", registro);
}
