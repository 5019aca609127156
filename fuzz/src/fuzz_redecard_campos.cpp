// fuzz_redecard_campos: libFuzzer target for the Redecard module's request item readers. The
// input is a PDV request as it arrives from the request queue, handled as the PDV link hands it
// to the module (copied with one NUL after it, its data length lowered to what arrived). Every
// reader then fills one transaction data record; the sanitizers catch any access outside.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "campos_redecard.h"
#include "cartao_redecard.h"
#include "pdv_layout.h"

int FuzzRedecardCamposEntrada(const uint8_t *dados, size_t tamanho) {
  using namespace redecard;
  if (tamanho > 0xFFFF) return 0;
  const size_t tamBuffer = (tamanho < PDV_TAM_HEADER ? PDV_TAM_HEADER : tamanho) + 1;
  std::vector<char> m(tamBuffer, '\0');
  if (tamanho > 0) memcpy(m.data(), dados, tamanho);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  const size_t chegou = tamanho > PDV_TAM_HEADER ? tamanho - PDV_TAM_HEADER : 0;
  if (PdvTamDados(h) > chegou) PdvDefineTamDados(h, static_cast<uint16_t>(chegou));

  auto trn = std::make_unique<DadosTrnPdv>();
  memset(trn.get(), 0, sizeof(DadosTrnPdv));
  char terminal[TAM_REG_TERMINAL] = {};
  memset(terminal, '1', TAM_REG_TERMINAL - 1);

  ObtemCodigoSeguranca(m.data(), trn->codigoSeguranca);
  LeRespostasCnfp(m.data(), trn.get());
  BuscaParametroTrilhaCriptografada(m.data(), terminal, trn.get());
  TcripTipo666(trn.get());
  LeCampoKsnkc(m.data(), trn.get());
  ObtemCampoCtah(m.data(), trn.get());
  TrataCampoPeriferico(m.data(), trn.get());
  char t[32];
  ObtemCampoT(m.data(), t, sizeof t);
  memcpy(trn->codigoProcessamento, "003009", 7);
  DescontaTaxaEmbarque(m.data(), trn.get());
  TrataCampoEmv(m.data(), trn.get(), 1, 1);
  char cripto[256];
  ExtraiTagsCriptograma(trn->dadosChip, cripto, sizeof cripto);
  ExtraiTagsEmvTrn(trn->dadosChip, "10", trn.get(), 1);
  ChipLidoNoPinpad(m.data());
  char segundo[64];
  LeCampoDpchip(cripto, segundo, sizeof segundo, m.data(), sizeof cripto);
  // The card field where the header places it, as the request parser finds it.
  const int16_t offset = PdvOffsetCartao(h);
  if (offset >= 0 && static_cast<size_t>(offset) < PdvTamDados(h))
    ObtemTrilhaRequisicao(m.data() + PDV_TAM_HEADER + offset, m.data(), 1, trn.get());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  return FuzzRedecardCamposEntrada(dados, tamanho);
}
