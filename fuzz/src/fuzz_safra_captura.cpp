// fuzz_safra_captura: libFuzzer target for the Safra module's card-capture answer (transaction
// code 21) on a company with credit and debit BIN groups, one AID and one mandatory-tag list.
// The first input byte picks the version word; the rest is the request's data, in the module's
// 3000-byte request buffer as the PDV reader leaves it. A refusal carries a text of 1 to 40
// characters; an answer is the request header with result 0 and items that end exactly at the
// data length, the capture block (43 characters) and flags (11 or 10) first; the card data of
// the request context is wiped either way.
//
// fuzz: wrap EnviaMensagemPdvLimpa
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "areas_safra.h"
#include "captura_cartao_safra.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_mem.h"

using namespace safra;

namespace {

char g_ranges[3][SAFRA_TAM_RANGE + 1];
char g_aid[SAFRA_TAM_AID + 1];
char g_tags[SAFRA_TAM_TAGS + 1];
bool g_capturaRespondida = false;
bool g_emCaptura = false;

RegEmpresa *EmpresaFuzz() {
  static RegEmpresa empresa;
  if (empresa.ranges.registros == nullptr) {
    memcpy(empresa.codigo, "FUZZ-EMP", 8);
    const char *grupos[3] = {"1000", "1000", "2000"};
    const char *inferiores[3] = {"411111000", "522222000", "411111000"};
    const char *superiores[3] = {"411111999", "522222999", "411111999"};
    for (int i = 0; i < 3; ++i) {
      memset(g_ranges[i], i == 1 ? '1' : '0', SAFRA_TAM_RANGE);
      memcpy(g_ranges[i], grupos[i], 4);
      memcpy(g_ranges[i] + 4, "00020002", 8);
      memcpy(g_ranges[i] + 13, inferiores[i], 9);
      memcpy(g_ranges[i] + 23, superiores[i], 9);
      memcpy(g_ranges[i] + 53, i == 0 ? "0612" : "1206", 4);
      memcpy(g_ranges[i] + 61, "SAFRAPAY VISA", 13);
    }
    empresa.ranges = {3, SAFRA_TAM_RANGE, &g_ranges[0][0]};
    memset(g_aid, '0', SAFRA_TAM_AID);
    memcpy(g_aid, "1040107A0000000031010", 21);
    memcpy(g_aid + 273, "Y1Z1Y3Z3", 8);
    empresa.aids = {1, SAFRA_TAM_AID, g_aid};
    const char tags[] = "07A0000000031010                  0059F025F3484";
    memcpy(g_tags, tags, sizeof tags);
    empresa.tagsObr = {1, SAFRA_TAM_TAGS, g_tags};
  }
  return &empresa;
}

}  // namespace

// Every PDV reply of the module: its data length is the header's and its items end exactly
// there; a card-capture answer starts with the capture block and flags.
extern "C" void __wrap_EnviaMensagemPdvLimpa(void *mensagem, uint16_t tamanho) {
  const uint8_t *m = static_cast<const uint8_t *>(mensagem);
  if (m == nullptr || tamanho < PDV_TAM_HEADER) __builtin_trap();
  if (PdvTamDados(reinterpret_cast<const HeaderPdv *>(m)) != tamanho - PDV_TAM_HEADER) __builtin_trap();
  size_t i = PDV_TAM_HEADER, item = 0;
  while (i < tamanho) {
    if (i + 2 > tamanho) __builtin_trap();
    size_t n = m[i], inicio = i + 2, dados = n - 1;
    char tipo = static_cast<char>(m[i + 1]);
    if (n == 0) __builtin_trap();
    if (n == 1 && m[i + 1] == 'X') {
      if (i + 4 > tamanho) __builtin_trap();
      dados = QD_LoadUInt16Le(m + i + 2);
      inicio = i + 4;
    }
    if (inicio + dados > tamanho) __builtin_trap();
    if (g_emCaptura && ((item == 0 && (tipo != '1' || dados != CAPTURA_TAM_BLOCO)) ||
                        (item == 1 && (tipo != '2' || (dados != CAPTURA_TAM_FLAGS_CREDITO &&
                                                       dados != CAPTURA_TAM_FLAGS_DEBITO)))))
      __builtin_trap();
    i = inicio + dados;
    ++item;
  }
  if (g_emCaptura) {
    if (m[2] != 0 || item < 2) __builtin_trap();
    g_capturaRespondida = true;
  }
  QD_MemWipe(mensagem, tamanho);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho - 1 > SAFRA_TAM_REQUISICAO - PDV_TAM_HEADER - 1) return 0;
  g_empresaAtual = EmpresaFuzz();
  memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
  memset(&g_dadosTrnSafra, 0, sizeof g_dadosTrnSafra);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(g_requisicaoSafra);
  h->tipo_msg = 1;
  h->Codigo_trn = 21;
  PdvDefineVersao(h, (dados[0] & 1) ? 0x0300 : 0x0205);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, g_empresaAtual->codigo, 8);
  PdvDefineTamDados(h, static_cast<uint16_t>(tamanho - 1));
  memcpy(g_requisicaoSafra + PDV_TAM_HEADER, dados + 1, tamanho - 1);
  char texto[48];
  memset(texto, 'x', sizeof texto);
  g_emCaptura = true;
  g_capturaRespondida = false;
  const int rc = TrataCapturaCartao(texto);
  g_emCaptura = false;
  if (rc == 0 && (texto[0] == '\0' || strnlen(texto, sizeof texto) > 40 || g_capturaRespondida))
    __builtin_trap();
  for (char c : g_dadosTrnSafra.cartao)
    if (c != '\0') __builtin_trap();
  for (char c : g_dadosTrnSafra.dadosCartao)
    if (c != '\0') __builtin_trap();
  g_empresaAtual = nullptr;
  return 0;
}
