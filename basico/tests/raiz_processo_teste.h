// A product root for a module run as a program by the tests: its IPC directory, the protected
// communication configuration naming the module, the audit directory and the few files every
// module's start-up reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "basico_test_util.h"
#include "bm_iniseg.h"

namespace basico_test {

// `grava(relative path, contents)` writes a file of the root at `raiz`; the IPC directory is
// returned (and set as MORVO_IPC_DIR).
inline std::string PreparaRaizModulo(const std::string &raiz, int rede, const std::string &nome,
                                     const std::function<void(const std::string &, const std::string &)> &grava) {
  const std::string ipc = raiz + "/ipc";
  mkdir(ipc.c_str(), 0700);
  setenv("MORVO_IPC_DIR", ipc.c_str(), 1);
  MakeDir(raiz + "/etc");
  MakeDir(raiz + "/tmp");
  MakeDir(raiz + "/aplic.win");
  grava("plain.ini", "[nomecurtoimutavel]\r\n" + std::to_string(rede) + "=" + nome + "\r\n");
  EXPECT_EQ(BM_IniSegCifra((raiz + "/plain.ini").c_str(), (raiz + "/aplic.win/comuniccnf.bin").c_str(),
                           "40596172"),
            1);
  unlink((raiz + "/plain.ini").c_str());
  grava("config/audit.ini", "[Geral]\r\nDiretorioAudit=\\morvo\\audit\r\n");
  grava("config/bandeiras.ini", "[Geral]\r\n");
  grava("config/geral.001", "");
  return ipc;
}

}  // namespace basico_test
