// regioes_mascara: masking regions of the PDV audit copy (see regioes_mascara.h).
#include "regioes_mascara.h"

#include <stddef.h>

#include "vinculo_tracebasico.h"

// Keeps the spans of a message to mask as offsets from its start, not as pointers, so they still
// hold when the message is copied elsewhere. A caller clears the list, adds each field and shifts
// the offsets once a header goes in front. The functions without a list argument do the same on
// one shared list, which has no lock.
VINCULA_TRACEBASICO;

namespace {

ListaRegioesMascara g_regioesPdv;

}  // namespace

extern "C" void LimpaRegioesMascaraLista(ListaRegioesMascara *lista) {
  if (lista != nullptr) lista->quantidade = 0;
}

extern "C" void AdicionaRegiaoMascaraLista(ListaRegioesMascara *lista, const void *inicioMensagem,
                                           const void *campo, uint16_t tamanho) {
  if (lista == nullptr || inicioMensagem == nullptr || campo == nullptr) return;
  if (lista->quantidade >= BASICO_MAX_REGIOES_MASCARA) return;
  const char *inicio = static_cast<const char *>(inicioMensagem);
  const char *c = static_cast<const char *>(campo);
  if (c < inicio) return;
  size_t offset = static_cast<size_t>(c - inicio);
  if (offset > 0xFFFF) return;  // would not fit the region's 16-bit offset
  lista->regioes[lista->quantidade++] = {static_cast<uint16_t>(offset), tamanho};
}

extern "C" void DeslocaRegioesMascaraLista(ListaRegioesMascara *lista, const void *inicioAntigo,
                                           const void *inicioNovo) {
  if (lista == nullptr) return;
  intptr_t diferenca = reinterpret_cast<intptr_t>(inicioAntigo) -
                       reinterpret_cast<intptr_t>(inicioNovo);
  // With the old start at 1000 and a 9-byte header put in front, the new start is 991: the
  // difference is 9 and offset 20 becomes 29.
  if (diferenca <= 0) return;
  for (uint32_t i = 0; i < lista->quantidade; ++i)
    lista->regioes[i].offset = static_cast<uint16_t>(lista->regioes[i].offset + diferenca);
}

extern "C" void LimpaRegioesMascara(void) { LimpaRegioesMascaraLista(&g_regioesPdv); }

extern "C" void AdicionaRegiaoMascara(const void *inicioMensagem, const void *campo,
                                      uint16_t tamanho) {
  AdicionaRegiaoMascaraLista(&g_regioesPdv, inicioMensagem, campo, tamanho);
}

extern "C" void DeslocaRegioesMascara(const void *inicioAntigo, const void *inicioNovo) {
  DeslocaRegioesMascaraLista(&g_regioesPdv, inicioAntigo, inicioNovo);
}

extern "C" uint32_t ObtemRegioesMascara(const RegiaoMascara **regioes) {
  // Points into the list itself, so a later clear or addition changes what the caller sees.
  if (regioes != nullptr) *regioes = g_regioesPdv.regioes;
  return g_regioesPdv.quantidade;
}
