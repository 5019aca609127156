// fuzz_arquivos_adm: the administration tool's request-file reader and its answer writer.
//
// fuzz: wrap envia_msg_morvo
//
// The module link is the shared recorder of modulo_fuzz.cpp.
//
// Input: an option byte, then a request file's content. Option bits 0-1 pick the request
// (0: parameters 999, 1: summary 998, else detailed query 901), bit 2 brings every module link
// up (forwards are then taken by a recorder instead of the module queues), bit 3 the protection
// of detailed-query answers, bit 4 reads the request from its file on disk instead of from the
// bytes. Every forward must lie within its buffer, never begin FF FF and be counted; every
// answer file must hold its length word and the bytes it announces, and no temporary answer
// may be left behind. Then the content past its length word is written as a module's answer.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "arquivos_adm.h"
#include "configuracao.h"
#include "fuzz_util.h"

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

// Every answer file of the tool's directory holds its length word and exactly that many bytes;
// the temporary answer never remains, not even for a terminal ending "tmp". All are removed
// afterwards.
void ConfereRespostas(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  Confere(d != nullptr);
  while (struct dirent *e = readdir(d)) {
    const std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    Confere(nome != "morvo_rx.tmp");
    const std::string caminho = dir + "/" + nome;
    if (nome.compare(0, 9, "morvo_rx.") == 0) {
      std::ifstream in(caminho, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Confere(bytes.size() >= 2);
      const size_t palavra = static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8);
      Confere(palavra == bytes.size() - 2);
    }
    remove(caminho.c_str());
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho < 1 || tamanho > 4096) return 0;
  static const std::string raiz = fuzz_util::FuzzRaizProduto();
  static const bool dir = mkdir((raiz + "/tmp").c_str(), 0700) == 0;
  Confere(dir);
  const uint8_t opcoes = dados[0];
  const uint8_t *conteudo = dados + 1;
  const size_t tam_conteudo = tamanho - 1;
  const int tipo = (opcoes & 3) == 0 ? ADM_PARAMETROS
                   : (opcoes & 3) == 1 ? ADM_RESUMO
                                       : ADM_CONSULTA_DETALHADA;

  InicializaConfiguracao();
  ConfiguracaoTilbex.protege_resposta_adm = (opcoes >> 3) & 1;
  if (opcoes & 4) {
    for (int32_t rede = 1; rede < TLX_NUM_REDES; ++rede) LigaLinkRede(rede);
  }
  fuzz_util::FuzzZeraEncaminhados();
  if (opcoes & 16) {
    const std::string arquivo = raiz + "/tmp/morvo_tx." + std::to_string(tipo);
    Confere(fuzz_util::FuzzGravaArquivo(arquivo, conteudo, tam_conteudo));
    Confere(ProcessaArquivosAdmUmaVez() == 1);
    struct stat st;
    Confere(stat(arquivo.c_str(), &st) != 0);  // read and deleted
  } else {
    auto copia = fuzz_util::FuzzCopia(conteudo, tam_conteudo);
    const int escritos = TrataRequisicaoAdm(tipo, copia.get(), tam_conteudo);
    Confere(escritos == fuzz_util::FuzzEncaminhados());
  }
  // No link up: nothing may be forwarded.
  if (!(opcoes & 4)) Confere(fuzz_util::FuzzEncaminhados() == 0);
  ConfereRespostas(raiz + "/tmp");

  // A module's answer: the content after its length word.
  if (tam_conteudo > 2) {
    auto resposta = fuzz_util::FuzzCopia(conteudo + 2, tam_conteudo - 2);
    GravaRespostaAdm(resposta.get(), static_cast<int32_t>(tam_conteudo - 2));
    ConfereRespostas(raiz + "/tmp");
  }
  for (int32_t rede = 1; rede < TLX_NUM_REDES; ++rede) DesligaLinkRede(rede);
  InicializaConfiguracao();
  return 0;
}
