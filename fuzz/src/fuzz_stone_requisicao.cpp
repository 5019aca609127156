// fuzz_stone_requisicao: libFuzzer target for the Stone module's request readers. The input is
// a request as the module's reader receives it, held in a buffer of exactly its own bytes (no
// NUL after the last field), its header's data length lowered to the data that arrived. The
// card-data field, the DPCHIP, KSNKC, SADQ and DPIN items and the checks over what they filled
// are all run; the sanitizers catch any read outside the request.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "funcoes_cartao.h"
#include "leitores_pdv.h"
#include "pdv_layout.h"

using namespace stone;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0xFFFF) return 0;
  std::vector<char> m(tamanho < PDV_TAM_HEADER ? PDV_TAM_HEADER : tamanho, '\0');
  if (tamanho > 0) memcpy(m.data(), dados, tamanho);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  size_t chegou = m.size() - PDV_TAM_HEADER;
  if (PdvTamDados(h) > chegou) PdvDefineTamDados(h, static_cast<uint16_t>(chegou));

  DadosTransacaoStone trn;
  memset(&trn, 0, sizeof trn);
  ParamsEMV(nullptr, m.data(), &trn);
  LeKsnPdv(nullptr, m.data(), &trn);
  LeSadqPdv(nullptr, m.data(), &trn);
  LeDpinPdv(nullptr, m.data(), &trn);

  int16_t offset = PdvOffsetCartao(h);
  if (offset >= 0 && static_cast<size_t>(offset) < PdvTamDados(h)) {
    const char *campo = m.data() + PDV_TAM_HEADER + offset;
    size_t resta = PdvTamDados(h) - static_cast<size_t>(offset);
    char erro[TAM_TEXTO_ERRO_TRILHAS], modo = 0;
    ValidaTrilhas(campo, resta, trn.trilha1, trn.trilha2, trn.cartao, erro, &modo);
  }
  VerificaPanChip(&trn);
  VerificaSenhaExigida(&trn);
  char servico[4], validade[8], nome[30];
  CodigoServico(trn.trilha2, servico);
  ValidadeTrilha2(trn.trilha2, validade);
  NomeTrilha1(trn.trilha1, nome);
  return 0;
}
