// fuzz_safra_prm_emv: libFuzzer target for the converter of the downloaded Safra EMV parameter
// file prm_emv.txt into table records. The input (an exact-size copy, not terminated) is the
// file's text; the records go to a table file of the process's product root, kept in the ini
// cache (deferred writes, dropped after each run). Every record written must have its width:
// AIDs 281 characters, public keys 608, tag lists at most 537, and no more records than counted.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "converte_prm_safra.h"
#include "fuzz_util.h"
#include "qd_inifile.h"
#include "tabelas_safra.h"

using namespace safra;

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

// The records of one kind: each of the counted ones present and of an allowed width.
void ConfereRegistros(const std::string &ini, const char *contagem, const char *chave,
                      size_t minimo, size_t maximo) {
  const int32_t n = QD_InifileGetInt("geral", contagem, 0, ini.c_str());
  Confere(n >= 0 && n <= 999);
  for (int32_t i = 1; i <= n + 1; ++i) {
    char nome[48];
    snprintf(nome, sizeof nome, chave, i);
    static char valor[1024];
    const uint32_t tamanho = QD_InifileGetString("DadosDoEstabelecimento", nome, "", valor,
                                                 sizeof valor, ini.c_str());
    if (i > n) {
      Confere(tamanho == 0);
    } else if (tamanho > 0) {
      Confere(tamanho >= minimo && tamanho <= maximo);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 65536) return 0;
  static const std::string ini = fuzz_util::FuzzRaizProduto() + "/config/safra.tmp";
  static char bloco[SAFRA_TAM_BLOCO_ESTAB];
  static const bool pronto = [] {
    static const char kBas[] = "TRM_MERCHANT=\"000000000000123\"\r\nTRM_ID=\"TL000001\"\r\n";
    LeValoresPrmBas(kBas, sizeof kBas - 1, bloco);
    return QD_InifileConfigurePath(ini.c_str(), QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED) == 0;
  }();
  Confere(pronto);
  auto copia = fuzz_util::FuzzCopia(dados, tamanho);
  ConverteTextoPrmEmv(reinterpret_cast<const char *>(copia.get()), tamanho, bloco, ini.c_str());
  ConfereRegistros(ini, "numero_emv_aid", "emv_aid_%03d", SAFRA_TAM_AID, SAFRA_TAM_AID);
  ConfereRegistros(ini, "numero_chaves_publicas", "chave_publica_%03d", SAFRA_TAM_CHAVE, SAFRA_TAM_CHAVE);
  ConfereRegistros(ini, "numero_tag_emv_obrigatoria", "tag_emv_obrigatoria_%03d", 37, SAFRA_TAM_TAGS);
  QD_InifileFlushEx(ini.c_str(), 2);
  return 0;
}
