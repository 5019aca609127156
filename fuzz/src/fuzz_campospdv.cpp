// fuzz_campospdv: libFuzzer target for the module's PDV request readers. The input is a request
// as it arrives from the request queue; it is handled the way the PDV link hands it to the
// module: copied into a buffer with one NUL after it, its header's data length lowered to the
// data that arrived. Every reader then walks it; the sanitizers catch any read outside.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "campospdv.h"
#include "pdv_layout.h"

int FuzzCamposPdvEntrada(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 0xFFFF) return 0;
  // At least a header; zero bytes stand for a missing part of it.
  size_t tamBuffer = (tamanho < PDV_TAM_HEADER ? PDV_TAM_HEADER : tamanho) + 1;
  std::vector<char> m(tamBuffer, '\0');
  if (tamanho > 0) memcpy(m.data(), dados, tamanho);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(m.data());
  size_t chegou = tamanho > PDV_TAM_HEADER ? tamanho - PDV_TAM_HEADER : 0;
  if (PdvTamDados(h) > chegou) PdvDefineTamDados(h, static_cast<uint16_t>(chegou));

  EntradaPerg perg[8];
  EntradaProdc prodc[8];
  LeCamposPerg(m.data(), perg, 8);
  LeCamposProdc(m.data(), prodc, 8);
  VerificaTrat(m.data(), "1");
  CampoPdvContemItem("CAP:", "12", m.data(), ";,");
  uint8_t versao = 0;
  VerificaVersaoCliente(nullptr, &versao, m.data());
  VerificaTempoMsg(0, m.data());

  if (const char *adm = BuscaCampoPdv("Adm:", m.data())) {
    const char *inicio = adm - 4;
    char data[8], hora[6], t3[20], t5[20], t6[20];
    SeparaCampoAdm(inicio, static_cast<uint32_t>(strlen(inicio)), data, hora, t3, t5, t6);
  }
  if (const char *prodx = BuscaCampoPdv("PRODX:", m.data())) {
    char saida[32];
    BuscaParametroProdx(prodx - 6, 2, "chave", "padrao", saida, sizeof saida);
  }
  if (const char *dpchip = BuscaCampoPdv("DPCHIP:", m.data())) {
    uint8_t saida[64];
    BuscaDadoDpchip(dpchip - 7, "5F", saida, sizeof saida);
  }
  int16_t offset = PdvOffsetCartao(h);
  if (offset > 0 && static_cast<size_t>(offset) < PdvTamDados(h)) {
    char pan[20];
    ExtraiPanTrilha2(m.data() + PDV_TAM_HEADER + offset, pan);
  }
  // The data area read as a host message against a small field table.
  CampoTabelaMensagem tabela[1] = {};
  memcpy(tabela[0].tipo, "0210", 5);
  tabela[0].quantidade = 3;
  tabela[0].campos[0].campo = 2;
  tabela[0].campos[1].campo = 39;
  tabela[0].campos[2].campo = 127;
  VerificaCamposMensagem(m.data() + PDV_TAM_HEADER, tabela, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  return FuzzCamposPdvEntrada(dados, tamanho);
}
