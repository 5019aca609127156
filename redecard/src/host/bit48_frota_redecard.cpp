// bit48_frota_redecard: the fleet block of bit 48 (see the header).
#include "bit48_frota_redecard.h"

#include <string.h>

#include "campos_fixos.h"
#include "cripto_indicador_redecard.h"
#include "dados_frota_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "qd_mem.h"

namespace redecard {

namespace {

constexpr uint8_t kResultadoCodigoRede = 10;


}  // namespace

using namespace campos;

int MontaDadosFrota(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const DadosFrota &f = *DadosFrotaAtual();
  // Checked before anything is written, so a refusal leaves the field untouched; the fixed 4-byte
  // copy at offset 40 also relies on it.
  if (strlen(f.codigoRede) != 4) return kResultadoCodigoRede;
  char bloco[TAM_BLOCO_FROTA + 1];
  memcpy(bloco, "VF", 2);
  ObtemStringCriptoTransacao(t.mod->layout, t.dados, bloco + 2);
  // Blanks offsets 4 to 22 after the indicator fills 2 and 3; a 3-character security code then
  // takes 4 to 6 and the rest stays blank.
  memset(bloco + 4, ' ', 19);
  const size_t cvv = strnlen(t.dados->codigoSeguranca, 5);
  memcpy(bloco + 4, t.dados->codigoSeguranca, cvv);
  bloco[23] = 'N';
  // The numeric fields right-aligned in '0' (a longer text keeps its first characters).
  PreencheCampoDireita(bloco + 24, 8, f.veiculo, static_cast<uint32_t>(strnlen(f.veiculo, 8)), '0');
  // A driver text "123" becomes "00000123".
  PreencheCampoDireita(bloco + 32, 8, f.condutor, static_cast<uint32_t>(strnlen(f.condutor, 8)), '0');
  memcpy(bloco + 40, f.codigoRede, 4);
  PreencheCampoDireita(bloco + 44, 7, f.quantidade, static_cast<uint32_t>(strnlen(f.quantidade, 7)), '0');
  PreencheCampoDireita(bloco + 51, 10, f.quilometragem,
                       static_cast<uint32_t>(strnlen(f.quilometragem, 10)), '0');
  bloco[TAM_BLOCO_FROTA] = '\0';
  // Taken before the write, because the mask needs where the field starts.
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, bloco, TAM_BLOCO_FROTA);
  // Skips the 3-character length prefix, then 4 block characters, to reach the security code.
  if (st == 0) MascaraEscrito(m, inicio, 3, 4, static_cast<uint32_t>(cvv));
  QD_MemWipe(bloco, sizeof bloco);
  return st;
}

int MontaBit48DebitoFrota(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // Code 'G' goes to MontaBit48Debito even with "182000"; other "182000" requests must branch
  // here, since that builder refuses them.
  if (t.dados->codigoTrn != 'G' && strcmp(t.dados->codigoProcessamento, "182000") == 0)
    return MontaDadosFrota(m, indice);
  return MontaBit48Debito(m, indice);
}

}  // namespace redecard
