// regioes_mascara: masking regions of the PDV audit copy (see regioes_mascara.h).
#include "regioes_mascara.h"

#include <stddef.h>

#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

namespace {

RegiaoMascara g_regioes[BASICO_MAX_REGIOES_MASCARA];
uint32_t g_quantidadeRegioes = 0;

}  // namespace

extern "C" void LimpaRegioesMascara(void) { g_quantidadeRegioes = 0; }

extern "C" void AdicionaRegiaoMascara(const void *inicioMensagem, const void *campo,
                                      uint16_t tamanho) {
  if (inicioMensagem == nullptr || campo == nullptr) return;
  if (g_quantidadeRegioes >= BASICO_MAX_REGIOES_MASCARA) return;
  const char *inicio = static_cast<const char *>(inicioMensagem);
  const char *c = static_cast<const char *>(campo);
  if (c < inicio) return;
  size_t offset = static_cast<size_t>(c - inicio);
  if (offset > 0xFFFF) return;  // would not fit the region's 16-bit offset
  g_regioes[g_quantidadeRegioes++] = {static_cast<uint16_t>(offset), tamanho};
}

extern "C" void DeslocaRegioesMascara(const void *inicioAntigo, const void *inicioNovo) {
  intptr_t diferenca = reinterpret_cast<intptr_t>(inicioAntigo) -
                       reinterpret_cast<intptr_t>(inicioNovo);
  if (diferenca <= 0) return;
  for (uint32_t i = 0; i < g_quantidadeRegioes; ++i)
    g_regioes[i].offset = static_cast<uint16_t>(g_regioes[i].offset + diferenca);
}

extern "C" uint32_t ObtemRegioesMascara(const RegiaoMascara **regioes) {
  if (regioes != nullptr) *regioes = g_regioes;
  return g_quantidadeRegioes;
}
