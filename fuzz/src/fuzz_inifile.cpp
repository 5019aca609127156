// fuzz_inifile: the ini file reader (the cached back end every program reads its settings
// through) over a file of any bytes.
//
// Input: the file. It replaces the previous one, the cache is emptied, and the file is read
// the ways the programs read it: the section list, each section's keys and key=value entries,
// every key's value as text and as a number, and the unnamed section; list buffers are both
// roomy and tight, so cut lists are walked too.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_util.h"
#include "qd_inifile.h"

namespace {

// Walks a double-NUL list of `usados` bytes inside a buffer of `tam` bytes.
template <typename F>
void CadaItem(const char *buf, uint32_t tam, F f) {
  uint32_t i = 0;
  for (int n = 0; n < 64 && i < tam && buf[i] != '\0'; ++n) {
    const char *item = buf + i;
    size_t len = strnlen(item, tam - i);
    if (len == tam - i) __builtin_trap();  // an entry without its NUL
    f(item);
    i += static_cast<uint32_t>(len) + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > (1u << 18)) return 0;
  static const std::string arquivo = fuzz_util::FuzzRaizProduto() + "/config/fuzz.ini";
  if (!fuzz_util::FuzzGravaArquivo(arquivo, dados, tamanho)) __builtin_trap();
  const char *p = arquivo.c_str();
  QD_InifileBackendCurrent()->clear();

  static char secoes[4096], chaves[4096], pares[4096], valor[256], apertado[8];
  QD_InifileGetSectionNames(apertado, sizeof apertado, p);
  QD_InifileGetSectionNames(secoes, sizeof secoes, p);
  CadaItem(secoes, sizeof secoes, [&](const char *secao) {
    QD_InifileGetSection(secao, pares, sizeof pares, p);
    QD_InifileGetSection(secao, apertado, sizeof apertado, p);
    QD_InifileGetKeys(secao, chaves, sizeof chaves, p);
    CadaItem(chaves, sizeof chaves, [&](const char *chave) {
      QD_InifileGetString(secao, chave, "padrao", valor, sizeof valor, p);
      QD_InifileGetString(secao, chave, "padrao", apertado, sizeof apertado, p);
      QD_InifileGetInt(secao, chave, -7, p);
    });
  });
  QD_InifileReadParamString("chave", "", valor, sizeof valor, p);
  QD_InifileGetString("Geral", "Versao", "", valor, sizeof valor, p);
  return 0;
}
