// fuzz_safra_arquivo_carga: libFuzzer target for the unpacking of a file a Safra table download
// received. The input, written as a received file of the process's product root, is unpacked
// once as a zip archive and once as a gzip file. Whatever the archive holds, only files with a
// name a download may use appear, all of them in the target directory, and the bytes unpacked
// stay within the cap of a load. Everything is removed after each run.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "descompacta_safra.h"
#include "fuzz_util.h"

using namespace safra;

namespace {

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

// Every entry of the directory is a plain file of an allowed name (the input files aside); all
// are removed.
void ConfereEsvazia(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  Confere(d != nullptr);
  while (struct dirent *e = readdir(d)) {
    const std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    const std::string caminho = dir + "/" + nome;
    struct stat st;
    Confere(lstat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    Confere(nome == "recebido.zip" || nome == "recebido.gz" ||
            NomeArquivoCargaValido(nome.c_str(), nome.size()) == 1);
    remove(caminho.c_str());
  }
  closedir(d);
}

// The names in a directory, in one string.
std::string Entradas(const std::string &dir) {
  std::string nomes;
  DIR *d = opendir(dir.c_str());
  Confere(d != nullptr);
  while (struct dirent *e = readdir(d)) nomes += std::string(e->d_name) + "/";
  closedir(d);
  return nomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 65536) return 0;
  static const std::string dir = [] {
    std::string d = fuzz_util::FuzzRaizProduto() + "/config/carga";
    mkdir(d.c_str(), 0700);
    return d;
  }();
  const std::string antes = Entradas(fuzz_util::FuzzRaizProduto() + "/config");
  for (const char *nome : {"recebido.zip", "recebido.gz"}) {
    const std::string caminho = dir + "/" + nome;
    Confere(fuzz_util::FuzzGravaArquivo(caminho, dados, tamanho));
    uint32_t bytes = 0;
    if (nome[9] == 'z') DescompactaZip(caminho.c_str(), dir.c_str(), &bytes);
    else DescompactaGz(caminho.c_str(), &bytes);
    Confere(bytes <= SAFRA_MAX_BYTES_CARGA);
    ConfereEsvazia(dir);
  }
  // Nothing was written beside the directory.
  Confere(Entradas(fuzz_util::FuzzRaizProduto() + "/config") == antes);
  return 0;
}
