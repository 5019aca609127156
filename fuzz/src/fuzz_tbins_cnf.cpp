// fuzz_tbins_cnf: the manager's readers of the BIN tables tbins.cnf and tcred.cnf and the network
// choice that walks their records.
//
// Input: the file. It is written as both tables in the product root's config directory and
// loaded as at start-up. tbins.cnf holds the file exactly when its size is valid, else the
// built-in default; tcred.cnf is taken as it is (its count byte may claim records the file does
// not hold). Then cards made of the tables' own patterns go through both choices.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "configuracao.h"
#include "fuzz_util.h"
#include "listas_bins.h"
#include "seleciona_rede.h"
#include "tab_pdvs.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

// A card beginning with the pattern (up to its 16 bytes, a NUL may end it sooner), padded with
// digits; with `trilha` a track-2 tail after it.
std::string Cartao(const char *padrao, bool trilha) {
  std::string c(padrao, strnlen(padrao, LISTABINS_TAM_PADRAO));
  while (c.size() < 16) c += static_cast<char>('0' + c.size() % 10);
  if (trilha) c += "=25121010";
  return c;
}

void Escolhe(const uint8_t *imagem) {
  const int n = imagem[0] < TABBINSCNF_MAX_REGISTROS ? imagem[0] : TABBINSCNF_MAX_REGISTROS;
  for (int i = 0; i < n; ++i) {
    const RegBinsCnf *r = RegistroTabBinsCnf(imagem, i);
    Confere(r != nullptr);
    if (i >= 24) continue;  // a few records' patterns are enough to reach every rule
    for (int j = 0; j < 2 && j < r->quantidade && j < LISTABINS_MAX; ++j) {
      for (bool trilha : {false, true}) {
        const std::string cartao = Cartao(r->bins[j], trilha);
        int32_t padrao = 0, motivo = 0;
        // Read under the routing semaphore, as the network selection reads them.
        ObtemSemaforoRoteamento();
        ObtemRedeTbins(cartao.c_str(), "", &padrao);
        ObtemRedeTcred(cartao.c_str(), &motivo);
        LiberaSemaforoRoteamento();
      }
    }
  }
  Confere(RegistroTabBinsCnf(imagem, n) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > TABBINSCNF_TAM_MAXIMO + 4096) return 0;
  static const std::string raiz = fuzz_util::FuzzRaizProduto();
  if (!fuzz_util::FuzzGravaArquivo(raiz + "/config/tbins.cnf", dados, tamanho) ||
      !fuzz_util::FuzzGravaArquivo(raiz + "/config/tcred.cnf", dados, tamanho)) {
    __builtin_trap();
  }
  CarregaTabBinsCnf();
  CarregaTabCredCnf();

  static uint8_t padrao[TABBINSCNF_TAM_MAXIMO];
  TabBinsCnfPadrao(padrao);
  if (TamanhoTabBinsCnfValido(tamanho)) {
    Confere(memcmp(TabBinsCnf, dados, tamanho) == 0);
    for (size_t i = tamanho; i < TABBINSCNF_TAM_MAXIMO; ++i) Confere(TabBinsCnf[i] == 0);
  } else {
    Confere(memcmp(TabBinsCnf, padrao, TABBINSCNF_TAM_MAXIMO) == 0);
  }
  const size_t cred = tamanho < TABBINSCNF_TAM_MAXIMO ? tamanho : TABBINSCNF_TAM_MAXIMO;
  Confere(cred == 0 || memcmp(TabCredCnf, dados, cred) == 0);

  for (int versao : {0, 1}) {
    ConfiguracaoTilbex.versao_redecard = versao;
    ConfiguracaoTilbex.versao_visanet = 0;
    Escolhe(TabBinsCnf);
  }
  ConfiguracaoTilbex.versao_visanet = 1;
  Escolhe(TabCredCnf);
  ConfiguracaoTilbex.versao_redecard = 0;
  ConfiguracaoTilbex.versao_visanet = 0;
  return 0;
}
