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
#include "canais_trace_teste.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "qd_trace.h"
#include "raiz_modulo_teste.h"
#include "raiz_produto.h"
#include "tracebasico.h"

namespace redecard_teste {

using basico_test::ReadBytes;

using morvo_test::MakeDirs;
// The product root of a test.
using Raiz = morvo_test::RaizModulo;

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
using Canais = morvo_test::CanaisTrace;

}  // namespace redecard_teste
