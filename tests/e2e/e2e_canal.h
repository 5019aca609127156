// e2e_canal: the driver link's file channel as the end-to-end tests see it: the message files a
// module leaves in the root's tmp while its driver is away, and the search of the root for card
// data that the link's own unscrambling would bring back; and a file channel kept from writing.
// Header-only.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "morvo_test_files.h"

namespace e2e {

// The message files of a file-channel prefix ("TX5-", "T-88") in the root's tmp.
inline std::vector<std::string> ArquivosCanal(const std::string &raiz, const std::string &prefixo) {
  std::vector<std::string> r;
  for (const std::string &n : morvo_test::List(raiz + "/tmp"))
    if (n.size() == prefixo.size() + 4 && n.rfind(prefixo, 0) == 0 &&
        n.find("tmp.") == std::string::npos)
      r.push_back(n);
  return r;
}

// Waits until the prefix has more than `antes` message files.
inline bool EsperaArquivoCanal(const std::string &raiz, const std::string &prefixo, size_t antes,
                               int ms = 15000) {
  return morvo_test::WaitUntil([&] { return ArquivosCanal(raiz, prefixo).size() > antes; }, ms, 20);
}

// Every file under the root (but those whose name under it starts with `exceto`) whose bytes,
// as they are or unscrambled by the driver link's routine (the whole file, or what follows a
// frame header), hold one of `textos`; audit files as ArquivosComTexto reads them.
inline std::vector<std::string> ArquivosComTextoDesembaralhado(
    const std::string &raiz, const std::vector<std::string> &textos, const std::string &exceto) {
  std::vector<std::string> achados = ArquivosComTexto(raiz, textos, exceto);
  std::vector<std::string> arquivos;
  ArquivosRegulares(raiz, &arquivos);
  for (const std::string &f : arquivos) {
    const std::string nome = f.substr(raiz.size() + 1);
    if (!exceto.empty() && nome.rfind(exceto, 0) == 0) continue;
    const std::string c = morvo_test::ReadFile(f);
    std::string inteiro = c;
    DesembaralhaMsgHost(inteiro.data(), static_cast<uint32_t>(inteiro.size()));
    std::string payload =
        c.size() > INTERCOM_TAM_CABECALHO ? c.substr(INTERCOM_TAM_CABECALHO) : "";
    DesembaralhaMsgHost(payload.data(), static_cast<uint32_t>(payload.size()));
    for (const std::string &t : textos)
      if (inteiro.find(t) != std::string::npos || payload.find(t) != std::string::npos) {
        achados.push_back(nome);
        break;
      }
  }
  return achados;
}

// While it lives, the 5.x file channel of network `rede` can write no message file: the
// stored-data key files of that number in R/etc, which encipher the files, are set aside and a
// directory stands at each of their names, so that they can be neither read nor made. A process
// that has that key loaded already keeps it: start the module once this stands. `Devolve` (or
// the end) puts the key files back.
class CanalArquivoSemChave {
 public:
  CanalArquivoSemChave(const std::string &raiz, int rede) {
    char numero[8];
    snprintf(numero, sizeof numero, "%03d", rede);
    for (const char *k : {"K1.", "K2."}) {
      const std::string caminho = raiz + "/etc/" + k + numero + ".bin";
      caminhos_.push_back(caminho);
      if (morvo_test::Exists(caminho)) rename(caminho.c_str(), (caminho + ".guardada").c_str());
      mkdir(caminho.c_str(), 0700);
    }
  }
  ~CanalArquivoSemChave() { Devolve(); }
  void Devolve() {
    for (const std::string &caminho : caminhos_) {
      rmdir(caminho.c_str());
      if (morvo_test::Exists(caminho + ".guardada"))
        rename((caminho + ".guardada").c_str(), caminho.c_str());
    }
    caminhos_.clear();
  }
  CanalArquivoSemChave(const CanalArquivoSemChave &) = delete;
  CanalArquivoSemChave &operator=(const CanalArquivoSemChave &) = delete;

 private:
  std::vector<std::string> caminhos_;
};

}  // namespace e2e
