// fuzz_comunic_cnf: the manager's reader of the network table comunic.cnf.
//
// Input: the file. It is put in the product root's config directory and read at start-up's
// step with the settings cleared first; the network tables are then built from what it set.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "configuracao.h"
#include "fuzz_util.h"
#include "sistema.h"

namespace {

void NadaAoOperador(const char *) {}
void NadaAoAudit(int, const void *, uint32_t) {}
void Inicia(int32_t rede) {
  if (rede < 0 || rede >= TLX_NUM_REDES) __builtin_trap();  // a network outside the tables
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > COMUNIC_TAM_MAXIMO + 4096) return 0;
  static const std::string arquivo = fuzz_util::FuzzRaizProduto() + "/config/comunic.cnf";
  if (!fuzz_util::FuzzGravaArquivo(arquivo, dados, tamanho)) __builtin_trap();
  DefineRelatoSistema(NadaAoOperador, NadaAoAudit);
  InicializaConfiguracao();
  if (LeComunicCnf()) IniciaLinksRedes(Inicia);
  DefineRelatoSistema(nullptr, nullptr);
  return 0;
}
