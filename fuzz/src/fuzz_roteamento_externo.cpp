// fuzz_roteamento_externo: the routing consultation and its in-place rewrite for network 190.
//
// Input: the spare bytes of the request buffer, the plug-in's answer (0: 190, 1: 55, else the
// network given), then a PDV request. The buffer is exactly the request plus the spare bytes,
// so a write past it is caught. The result must be the network given or 190; a changed request
// must be a rewrite that fits the buffer, with code 76, a data length that matches its total
// and its last field "PERIFERICO:01"; an unchanged one keeps its length.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "audit.h"
#include "fuzz_util.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "roteamento_externo.h"
#include "servicos.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

int32_t g_resposta = 190;

int32_t PluginFuzz(int32_t, int32_t rede, const char *cartao, const uint8_t *, int32_t) {
  Confere(strlen(cartao) <= 14);
  return g_resposta < 0 ? rede : g_resposta;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 2 + PDV_TAM_HEADER || tamanho > 4096) return 0;
  const size_t folga = dados[0] % 16;
  g_resposta = dados[1] == 0 ? 190 : dados[1] == 1 ? 55 : -1;
  const size_t n = tamanho - 2;
  AuditHabilitado = 0;  // the event records would go to files
  ServicosTilbex.ConsultaRoteamentoPlugin = PluginFuzz;

  std::vector<uint8_t> entrada(dados + 2, dados + tamanho);
  entrada.resize(n + folga, 0xEE);
  auto buffer = fuzz_util::FuzzCopia(entrada.data(), entrada.size());
  uint8_t *msg = buffer.get();
  int32_t total = static_cast<int32_t>(n);
  const int32_t capacidade = static_cast<int32_t>(n + folga);
  const int32_t rede = ConsultaRoteamentoExterno(55, msg, &total, capacidade);
  Confere(rede == 55 || rede == 190);
  Confere(total >= static_cast<int32_t>(PDV_TAM_HEADER) && total <= capacidade);
  const bool mudou = total != static_cast<int32_t>(n) || memcmp(msg, dados + 2, n) != 0;
  if (mudou) {
    Confere(rede == 190);
    Confere(msg[3] == 76);
    Confere(QD_LoadUInt16Le(msg + 28) == static_cast<uint16_t>(total - PDV_TAM_HEADER));
    static const char kUltimo[] = "PERIFERICO:01";
    Confere(total >= static_cast<int32_t>(PDV_TAM_HEADER + sizeof kUltimo));
    Confere(memcmp(msg + total - sizeof kUltimo, kUltimo, sizeof kUltimo) == 0);
  }
  RestauraServicosTilbex();
  AuditHabilitado = 1;
  return 0;
}
