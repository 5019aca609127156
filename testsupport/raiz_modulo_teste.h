// Test support: the product root an authorizer module's tests work in: a scratch directory that
// MORVO_DIR names and the module takes as its root, files written below it (directories made on
// the way), read back and looked for. Header-only; the test links basico.
#pragma once

#include <string>

#include "morvo_test_files.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

namespace morvo_test {

// Makes every directory of `relativo` below `raiz`.
inline void MakeDirs(const std::string &raiz, const std::string &relativo) {
  std::string caminho = raiz;
  size_t i = 0;
  while (i <= relativo.size()) {
    size_t f = relativo.find('/', i);
    if (f == std::string::npos) f = relativo.size();
    caminho += "/" + relativo.substr(i, f - i);
    MakeDir(caminho);
    i = f + 1;
  }
}

struct RaizModulo {
  ScratchRoot root;
  // The module works from its product root, as its start-up makes it.
  RaizModulo() { DefineDiretorioRaiz(nullptr); }
  // A later root reads its settings afresh.
  ~RaizModulo() { QD_InifileCacheClear(); }

  std::string operator/(const std::string &r) const { return root / r; }

  // Writes the file (its directories made first); the settings are read again afterwards.
  void Grava(const std::string &relativo, const std::string &conteudo) {
    size_t barra = relativo.rfind('/');
    if (barra != std::string::npos) MakeDirs(root.path(), relativo.substr(0, barra));
    WriteFile(root / relativo, conteudo);
    QD_InifileCacheClear();
  }
  std::string Le(const std::string &relativo) const { return ReadFile(root / relativo); }
  bool Existe(const std::string &relativo) const { return Exists(root / relativo); }
};

}  // namespace morvo_test
