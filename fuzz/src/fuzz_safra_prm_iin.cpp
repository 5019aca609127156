// fuzz_safra_prm_iin: libFuzzer target for the converter of the downloaded Safra issuer file
// prm_iin.txt into BIN-range records. The input (an exact-size copy, not terminated) is the
// file's text; the records go to a table file of the process's product root, kept in the ini
// cache (deferred writes, dropped after each run). Every range written must be at least the 61
// characters before its name and at most the 89 of its slot, and counted.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "converte_prm_safra.h"
#include "fuzz_util.h"
#include "qd_inifile.h"
#include "tabelas_safra.h"

using namespace safra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 16384) return 0;
  static const std::string ini = fuzz_util::FuzzRaizProduto() + "/config/safra_iin.tmp";
  static char bloco[SAFRA_TAM_BLOCO_ESTAB];
  static const bool pronto = [] {
    static const char kBas[] = "TRM_FLAGS1=$FF\r\nTRM_FLAGS2=$A5\r\nTRM_FLAGS3=$0F\r\nTRM_FLAGS4=$F0\r\n";
    LeValoresPrmBas(kBas, sizeof kBas - 1, bloco);
    return QD_InifileConfigurePath(ini.c_str(), QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED) == 0;
  }();
  if (!pronto) __builtin_trap();
  auto copia = fuzz_util::FuzzCopia(dados, tamanho);
  ConverteTextoPrmIin(reinterpret_cast<const char *>(copia.get()), tamanho, bloco, ini.c_str());
  const int32_t n = QD_InifileGetInt("geral", "numero_ranges", 0, ini.c_str());
  if (n < 0 || n > 999) __builtin_trap();
  for (int32_t i = 1; i <= n + 1; ++i) {
    char nome[32], valor[256];
    snprintf(nome, sizeof nome, "range_%03d", i);
    const uint32_t t = QD_InifileGetString("DadosDoEstabelecimento", nome, "", valor, sizeof valor, ini.c_str());
    if (i > n ? t != 0 : (t < 61 || t > SAFRA_TAM_RANGE)) __builtin_trap();
  }
  QD_InifileFlushEx(ini.c_str(), 2);
  return 0;
}
