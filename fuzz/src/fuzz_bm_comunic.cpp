// fuzz_bm_comunic: the network table's check, image reader and lookups that every reader of
// comunic.cnf shares.
//
// Input: the file's bytes. The lookups run for the networks and IF codes the records name.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "bm_comunic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static BM_COMUNIC tabela;
  const int verificacao = BM_ComunicVerifica(dados, tamanho);
  if ((BM_ComunicCarrega(&tabela, dados, tamanho) == 0) != (verificacao == 0)) __builtin_trap();
  if (verificacao != 0) return 0;
  if (tabela.registros > BM_COMUNIC_MAX_REGISTROS) __builtin_trap();
  for (uint32_t i = 0; i < tabela.registros; ++i) {
    const uint8_t *r = BM_ComunicRegistro(&tabela, i);
    const int valor = BM_ComunicPalavra(r, 1);
    BM_ComunicRedeDoIF(&tabela, valor);
    BM_ComunicIFDaRede(&tabela, valor);
    BM_ComunicTipoDoCanal(&tabela, BM_ComunicCanalDaRede(&tabela, valor));
  }
  const int classe = BM_ComunicClasseRede3(&tabela);
  if (classe < 0 || classe > 2) __builtin_trap();
  return 0;
}
