// dados_frota_redecard: the fleet answers of the request in hand (vehicle, driver, quantity,
// distance, the product's network code), one record per process like the other work areas:
// the PDV side fills it, the host message reads it.
#pragma once

namespace redecard {

// The fleet answers of the current request.
struct DadosFrota {
  char veiculo[8 + 1];
  char condutor[8 + 1];
  char quantidade[7 + 1];
  char quilometragem[10 + 1];
  char codigoRede[4 + 1];
  char descricao[20 + 1];
};
DadosFrota *DadosFrotaAtual();
void LimpaDadosFrota();

}  // namespace redecard
