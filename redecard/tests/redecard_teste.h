// A product root for the Redecard library's tests: files written under it, every file below a
// directory, and a recorder of the audit and operator channels.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "../../basico/tests/basico_test_util.h"
#include "canaistrace.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "qd_trace.h"
#include "raiz_produto.h"
#include "tracebasico.h"

namespace redecard_teste {

using basico_test::ReadBytes;

inline void MakeDirs(const std::string &raiz, const std::string &relativo) {
  std::string caminho = raiz;
  size_t i = 0;
  while (i <= relativo.size()) {
    size_t f = relativo.find('/', i);
    if (f == std::string::npos) f = relativo.size();
    caminho += "/" + relativo.substr(i, f - i);
    basico_test::MakeDir(caminho);
    i = f + 1;
  }
}

struct Raiz {
  basico_test::ScratchRoot root;
  Raiz() { DefineDiretorioRaiz(nullptr); }
  ~Raiz() { QD_InifileCacheClear(); }

  std::string operator/(const std::string &r) const { return root / r; }

  void Grava(const std::string &relativo, const std::string &conteudo) {
    size_t barra = relativo.rfind('/');
    if (barra != std::string::npos) MakeDirs(root.path(), relativo.substr(0, barra));
    basico_test::WriteBytes(root / relativo, conteudo);
    QD_InifileCacheClear();
  }
  std::string Le(const std::string &relativo) const { return ReadBytes(root / relativo); }
  bool Existe(const std::string &relativo) const { return basico_test::Exists(root / relativo); }
};

// Every regular file below a directory (paths).
inline std::vector<std::string> ArquivosSob(const std::string &dir) {
  std::vector<std::string> arquivos;
  for (const std::string &nome : basico_test::List(dir)) {
    const std::string p = dir + "/" + nome;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (const std::string &f : ArquivosSob(p)) arquivos.push_back(f);
    } else {
      arquivos.push_back(p);
    }
  }
  return arquivos;
}

// Records the texts of the audit and operator-message channels.
class Canais {
 public:
  Canais() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "redecard_teste_canais", QD_TRACE_HMODE_INSERT);
  }
  ~Canais() {
    QD_TraceHandlerConfigure(&handler_, "redecard_teste_canais", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  int Conta(const char *canal, const std::string &texto) const {
    int n = 0;
    for (const auto &r : registros)
      if (r.first == canal && r.second.find(texto) != std::string::npos) ++n;
    return n;
  }
  // Whether any recorded text holds the bytes.
  bool AlgumContem(const std::string &bytes) const {
    for (const auto &r : registros)
      if (r.second.find(bytes) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<std::string, std::string>> registros;

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    if (self_ == nullptr) return 0;
    if (QD_TRACEMSG_EXT *a = QD_TraceExtFind(registro, TRACE_GRAVAAUDIT)) {
      const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(a);
      self_->registros.emplace_back(
          TRACE_GRAVAAUDIT,
          e->dados != nullptr ? std::string(static_cast<const char *>(e->dados), e->tamanho) : "");
    } else if (QD_TRACEMSG_EXT *m = QD_TraceExtFind(registro, TRACE_ESCREVEMENSAGEM)) {
      const auto *e = reinterpret_cast<const TRACE_EXT_ESCREVEMENSAGEM *>(m);
      self_->registros.emplace_back(TRACE_ESCREVEMENSAGEM, e->texto != nullptr ? e->texto : "");
    }
    return 0;
  }
  static inline Canais *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Trata};
};

}  // namespace redecard_teste
