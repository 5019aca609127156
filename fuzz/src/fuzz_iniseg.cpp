// fuzz_iniseg: the protected ini file, deciphered and read.
//
// Input: the protected file as it lies on disk. It is opened with a fixed key (the opening
// deciphers it and reads it by the ini rules) and looked up: the first header and key of the
// deciphered text, and a few fixed names, into a roomy and a tight buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "bm_iniseg.h"
#include "fuzz_util.h"

namespace {

constexpr char kChave[] = "40596172";

// The first "[name]" and the first "key=" of the plain text, for lookups that hit.
void PrimeirosNomes(const std::vector<uint8_t> &t, std::string *secao, std::string *chave) {
  const std::string s(t.begin(), t.end());
  size_t a = s.find('['), b = s.find(']', a == std::string::npos ? 0 : a);
  if (a != std::string::npos && b != std::string::npos && b > a) *secao = s.substr(a + 1, b - a - 1);
  size_t linha = b == std::string::npos ? 0 : b + 1;
  size_t igual = s.find('=', linha);
  if (igual != std::string::npos) {
    size_t inicio = s.find_last_of("\r\n", igual);
    inicio = inicio == std::string::npos ? 0 : inicio + 1;
    *chave = s.substr(inicio, igual - inicio);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > (1u << 18)) return 0;
  static const std::string dir = fuzz_util::FuzzRaizProduto() + "/config";
  if (!fuzz_util::FuzzGravaArquivo(dir + "/fuzz.seg", dados, tamanho)) __builtin_trap();

  std::vector<uint8_t> plano(dados, dados + tamanho);
  BM_IniSegDecifraMem(plano.data(), plano.size(), kChave);
  std::string secao = "Geral", chave = "Chave";
  PrimeirosNomes(plano, &secao, &chave);

  BM_INISEG *h = nullptr;
  if (BM_IniSegAbre(dir.c_str(), "fuzz.seg", kChave, &h) == 1) {
    char valor[512], apertado[4];
    BM_IniSegLeString(secao.c_str(), chave.c_str(), "padrao", valor, sizeof valor, h);
    BM_IniSegLeString(secao.c_str(), chave.c_str(), nullptr, apertado, sizeof apertado, h);
    BM_IniSegLeString("Geral", "Senha", "", valor, sizeof valor, h);
    BM_IniSegLeString("", "", "", valor, sizeof valor, h);
    if (strnlen(valor, sizeof valor) == sizeof valor) __builtin_trap();  // unterminated
  }
  BM_IniSegFecha(&h);
  return 0;
}
