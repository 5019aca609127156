/* prepara_nfce: the NFC-e text of a card query's route (see prepara_nfce.h). */
#include "prepara_nfce.h"

#include <stdio.h>
#include <string.h>

#include "audit_campos.h"
#include "configuracao.h"
#include "itens_opcionais.h"
#include "nfce.h"

namespace {

// The database's query kind of a product class; -1 for a class it has none for.
int32_t TipoConsultaNfce(int32_t classe) {
  // A class without a kind, such as 3, makes PreparaDadosNfce stop before it reaches the database.
  switch (classe) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 6;
    case 4:
      return 5;
    default:
      return -1;
  }
}

}  // namespace

extern "C" void PreparaDadosNfce(RegPdv *pdv, int32_t rede) {
  if (ConfiguracaoTilbex.desabilita_nfce || BaseNfceTilbex == nullptr) return;
  RotaNfceReg &rota = pdv->RotaNfce;
  if (rota.rede == TLX_REDE_NENHUMA) return;
  // Stored before the class is looked at, so the route carries the network even when no query
  // follows.
  rota.rede = rede;
  const int32_t tipo = TipoConsultaNfce(rota.classe);
  if (tipo < 0) return;
  char inferior[16], superior[16];
  // The range limits become nine digits with leading zeros: 1234 gives "000001234".
  snprintf(inferior, sizeof inferior, "%09u", rota.faixa_inicial);
  snprintf(superior, sizeof superior, "%09u", rota.faixa_final);
  DadosNfce dados;
  const int32_t rc = ConsultaDadosNfce(BaseNfceTilbex, inferior, superior, tipo, rede, &dados);
  // The audit comes before the test of `rc`, so failed queries are recorded too. The null pointer
  // ends the variable argument list.
  GravaAuditCampos(83, &rc, 4, inferior, static_cast<int>(strlen(inferior)), superior,
                   static_cast<int>(strlen(superior)), &tipo, 4, &rede, 4, &dados.nfce_id, 4,
                   dados.cnpj, static_cast<int>(strlen(dados.cnpj)), &dados.codigo_credenciadora,
                   4, static_cast<const void *>(nullptr));
  // On failure `texto_nfce` keeps what it held before.
  if (rc != 0) return;
  MontaTextoNfce(&dados, pdv->texto_nfce, sizeof pdv->texto_nfce);
}
