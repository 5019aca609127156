// fuzz_tabela_emv: the PIN pad's table request (type 1, code 0) against a merchant's variant
// files with long records and contactless extensions.
//
// Input: the byte that says whether the merchant has a dual-currency partner, the 16-bit data
// length the header declares, then the data area (the four words and the fields). The answer
// must be a refusal with one of its texts, or one message whose length word, data length and
// long item agree with its bytes, that fits the 16-bit length with its protection, and whose
// count names the NUL-ended records it holds (at most 100).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "emv_solicitacao.h"
#include "fuzz_util.h"
#include "memoria.h"
#include "pdv_layout.h"
#include "protecao_pdv.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

// Variants 0, 1 and 2 of merchant FUZZ0001: AIDs of network 5 (the second of 900 characters,
// past the read limit), extensions, CA keys of network 125, contactless version in variant 0.
void PreparaArquivos() {
  const std::string m = fuzz_util::FuzzRaizProduto() + "/config/empresas/FUZZ0001/";
  mkdir((fuzz_util::FuzzRaizProduto() + "/config/empresas").c_str(), 0700);
  mkdir(m.c_str(), 0700);
  std::string aid(284, '0');
  aid.replace(60, 2, "03");
  std::string secoes = "[Aid_0005]\r\n01=" + aid + "\r\n02=" + std::string(900, 'A') + "\r\n03=" +
                       aid + "\r\n[AidExtCtls_0005]\r\n01=" + std::string(30, 'E') +
                       "\r\n03=" + std::string(800, 'E') + "\r\n[CaKey_0125]\r\n";
  for (int i = 1; i <= 120; ++i) {
    char k[8];
    snprintf(k, sizeof k, "%02d", i);
    secoes += std::string(k) + "=" + std::string(611, 'K') + "\r\n";
  }
  const char *nomes[] = {"Consolidado.emv", "ConsolidadoDup.emv", "ConsolidadoUniao.emv"};
  const char *versoes[] = {"0101202001", "0101202002", "0101202017"};
  for (int v = 0; v < 3; ++v) {
    std::string t = secoes + "[Geral]\r\nVersaoTabelas=" + versoes[v] + "\r\n";
    if (v == 0) t += "[GeralExtCtls]\r\nVersaoTabelas=0101202003\r\n";
    fuzz_util::FuzzGravaArquivo(m + nomes[v], reinterpret_cast<const uint8_t *>(t.data()), t.size());
  }
}

bool RecusaConhecida(const char *t) {
  for (const char *c : {"Dados solicitacao EMV invalidos", "Versao Tab EMV!", "Ind. Tab EMV Inv",
                        "Memoria Tab EMV!", "Adiq. EMV Inv"})
    if (t != nullptr && strcmp(t, c) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  static bool preparado = (PreparaArquivos(), true);
  (void)preparado;
  if (tamanho < 3 || tamanho > 4096) return 0;
  std::string msg(PDV_TAM_HEADER, '\0');
  msg[PDV_POS_TIPO_MSG] = 1;
  memcpy(&msg[PDV_POS_EMPRESA], "FUZZ0001", 8);
  msg[PDV_POS_TAM_DADOS] = static_cast<char>(dados[1]);
  msg[PDV_POS_TAM_DADOS + 1] = static_cast<char>(dados[2]);
  msg.append(reinterpret_cast<const char *>(dados + 3), tamanho - 3);
  auto copia = fuzz_util::FuzzCopia(reinterpret_cast<const uint8_t *>(msg.data()), msg.size());

  RegPdv pdv{};
  memcpy(pdv.empresa, "FUZZ0001", 8);
  pdv.dupla_moeda = dados[0] & 1;
  uint8_t *bloco = nullptr;
  uint32_t total = 0;
  size_t capacidade = 0;
  const char *recusa = nullptr;
  int rc = MontaRespostaTabelasEmv(copia.get(), static_cast<int32_t>(msg.size()), &pdv, 1000,
                                   &bloco, &total, &capacidade, &recusa);
  if (rc != 0) {
    Confere(bloco == nullptr && RecusaConhecida(recusa));
    return 0;
  }
  Confere(bloco != nullptr && total <= capacidade);
  Confere(total >= PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER + 19);
  Confere(total - PDV_TAM_PREFIXO_ELEMENTO + PROT_MAX_ACRESCIMO <= 0xFFFF);
  const uint8_t *m = bloco + PDV_TAM_PREFIXO_ELEMENTO;
  Confere(QD_LoadUInt16Le(bloco) == total - PDV_TAM_PREFIXO_ELEMENTO);
  Confere(QD_LoadUInt16Le(m + PDV_POS_TAM_DADOS) == total - PDV_TAM_PREFIXO_ELEMENTO - PDV_TAM_HEADER);
  const uint8_t *item = m + PDV_TAM_HEADER;
  Confere(item[0] == 1 && item[1] == 'X' && item[4] == 'R' && memcmp(item + 5, "05", 2) == 0);
  const size_t n = QD_LoadUInt16Le(item + 2);
  Confere(n + 4 == total - PDV_TAM_PREFIXO_ELEMENTO - PDV_TAM_HEADER);
  const uint16_t quantidade = QD_LoadUInt16Le(item + 17);
  Confere(quantidade <= EMV_MAX_REGISTROS_PEDIDO);
  size_t nuls = 0;
  for (size_t i = 19; i < n + 4; ++i) nuls += item[i] == 0;
  Confere(nuls == (quantidade == 0 ? 1u : quantidade));
  Confere(item[n + 3] == 0);
  LiberaMemoria(bloco);
  return 0;
}
