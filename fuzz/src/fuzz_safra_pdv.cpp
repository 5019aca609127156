// fuzz_safra_pdv: libFuzzer target for the Safra module's parser of PDV transaction requests,
// on a company with credit and debit BIN groups. The first input byte picks the transaction
// code, the second the version word; the rest is the request's data. The request sits in the
// module's 3000-byte request buffer as the PDV reader leaves it; the parser must never read past
// its data, and every refusal carries a text of at most 40 characters.
//
// fuzz: wrap EnviaRespostaSafra
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "analisa_msg_pdv.h"
#include "areas_safra.h"
#include "pdv_layout.h"
#include "qd_mem.h"

using namespace safra;

namespace {

// The company: its code names no directory, so the EMV files are never written from here.
RegEmpresa *EmpresaFuzz() {
  static RegEmpresa empresa;
  static char ranges[3][SAFRA_TAM_RANGE + 1];
  if (empresa.ranges.registros == nullptr) {
    memcpy(empresa.codigo, "FUZZ-EMP", 8);
    const char *grupos[3] = {"1000", "1000", "2000"};
    const char *inferiores[3] = {"411111000", "522222000", "411111000"};
    const char *superiores[3] = {"411111999", "522222999", "411111999"};
    for (int i = 0; i < 3; ++i) {
      memset(ranges[i], ' ', SAFRA_TAM_RANGE);
      memcpy(ranges[i], grupos[i], 4);
      memcpy(ranges[i] + 4, "00020002", 8);
      memcpy(ranges[i] + 13, inferiores[i], 9);
      memcpy(ranges[i] + 23, superiores[i], 9);
      ranges[i][47] = ranges[i][48] = i == 1 ? '1' : '0';
      memcpy(ranges[i] + 53, "1212", 4);
      ranges[i][60] = '1';
      memcpy(ranges[i] + 61, "SAFRAPAY VISA", 13);
    }
    empresa.ranges.largura = SAFRA_TAM_RANGE;
    empresa.ranges.quantidade = 3;
    empresa.ranges.registros = &ranges[0][0];
  }
  return &empresa;
}

constexpr uint8_t kCodigos[] = {56, 32, 35, 54, 55, 18, 240, 21, 99};

}  // namespace

extern "C" void __wrap_EnviaRespostaSafra(uint8_t resultado, const char *texto, const char *codigo) {
  if (resultado != 255 || texto == nullptr || codigo == nullptr || strlen(codigo) != 2)
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 2 || tamanho - 2 > SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER) return 0;
  g_empresaAtual = EmpresaFuzz();
  memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(g_requisicaoSafra);
  h->tipo_msg = 1;
  h->Codigo_trn = kCodigos[dados[0] % sizeof kCodigos];
  PdvDefineVersao(h, (dados[1] & 1) ? 0x0300 : 0x0205);
  memcpy(h->empresa, g_empresaAtual->codigo, 8);
  PdvDefineTamDados(h, static_cast<uint16_t>(tamanho - 2));
  memcpy(g_requisicaoSafra + PDV_TAM_HEADER, dados + 2, tamanho - 2);
  uint8_t montagem = 0;
  char texto[ANALISA_TAM_TEXTO];
  memset(texto, 'x', sizeof texto);
  int rc = analisa_msg_pdv(g_requisicaoSafra, &montagem, texto);
  if (rc == ANALISA_RECUSADA && (texto[0] == '\0' || strnlen(texto, sizeof texto) > 40))
    __builtin_trap();
  g_empresaAtual = nullptr;
  return 0;
}
