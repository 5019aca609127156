// e2e_safra_raiz: the files of a Safra installation and the PDV requests of its sales, shared by
// the end-to-end tests and the Safra road's load benchmark. The company is "00000001" with its
// parameter files, so its first sale needs no table download. The module's interface number
// 296 names its queues; the driver routes IF 296 to network 286, as an installation does.
// Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"
#include "safra_modulo_teste.h"

namespace e2e_safra {

constexpr char kEmpresa[] = "00000001";
constexpr char kCartao[] = "4111111111111111";
constexpr char kMeioCartao[] = "111111";  // the digits a masked card number never shows
constexpr char kEstab[] = "000000000000123";  // its merchant code
constexpr int kIf = 296;
constexpr int kRedeHost = 286;

// Writes `bytes` into the file at `relativo` under the product root `raiz` (its directories made).
inline void GravaArquivo(const std::string &raiz, const std::string &relativo,
                         const std::string &bytes) {
  const size_t barra = relativo.rfind('/');
  if (barra != std::string::npos) safra_modulo_teste::MakeDirs(raiz, relativo.substr(0, barra));
  morvo_test::WriteFile(raiz + "/" + relativo, bytes);
}

// Every file of the module's root `modulo` (files of its tests) copied into the product root.
inline void CopiaRaizModulo(const safra_modulo_teste::Raiz &modulo, const std::string &raiz) {
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(modulo.root.path(), &arquivos);
  for (const std::string &f : arquivos)
    GravaArquivo(raiz, f.substr(modulo.root.path().size() + 1), morvo_test::ReadFile(f));
}

// A Safra company in the module's root: its company file with a transaction time-out of
// `timeout` s, its settings, and its parameter files with one BIN group over the test card; its
// merchant code `estab` in full in both files that name it (the company's settings, what the
// host messages carry, and its parameter file, what the host's probes are looked up by).
inline void EscreveEmpresa(safra_modulo_teste::Raiz &modulo, const std::string &codigo,
                           const std::string &estab, int timeout) {
  modulo.Empresa(codigo, estab);
  std::string cnf = safra_modulo_teste::Cnf();
  cnf[16] = static_cast<char>(timeout & 0xFF);
  cnf[17] = static_cast<char>((timeout >> 8) & 0xFF);
  modulo.Grava("config/" + codigo + ".cnf", cnf);
  modulo.Parametros(codigo, {safra_modulo_teste::Range("1000", "00020002", "411111000", "411111999")});
  const std::string parametros = "config/safra/" + codigo + "/safra.ini";
  modulo.Grava(parametros, "[geral]\r\ncodigoestabelecimento=" + estab + "\r\n" +
                               morvo_test::ReadFile(modulo / parametros).substr(9));
  modulo.Grava("config/safra/" + codigo + "/prm_bas.txt",
               "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"" + estab + "\"\r\n"
               "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_DATACODE=\"51010XXXX34C101\"\r\n"
               "#CUR_CODE=986\r\n");
}

// One more company of the installation, written into the product root `raiz` (before the
// programs start).
inline void GravaEmpresa(const std::string &raiz, const std::string &codigo,
                         const std::string &estab, int timeout) {
  safra_modulo_teste::Raiz modulo;
  EscreveEmpresa(modulo, codigo, estab, timeout);
  CopiaRaizModulo(modulo, raiz);
}

// Writes into the product root `raiz` the module's files (the Safra company with a time-out of
// `timeout` s), the manager's tilbex.ini on `portaTilbex`, and the communication files that
// send network 286 to the host on `portaHost`; then points MORVO_DIR at `raiz`.
inline void GravaRaiz(const std::string &raiz, int portaTilbex, int portaHost, int timeout) {
  auto grava = [&](const std::string &relativo, const std::string &bytes) {
    GravaArquivo(raiz, relativo, bytes);
  };
  {
    // The module's own root (files of its tests), copied into the product root.
    safra_modulo_teste::Raiz modulo;
    safra_modulo_teste::PreparaRaizPrograma(modulo);
    EscreveEmpresa(modulo, kEmpresa, kEstab, timeout);
    CopiaRaizModulo(modulo, raiz);
  }
  using namespace morvo_test;
  MakeDir(raiz + "/etc");  // the module's master key is made there at its first start
  grava("config/tilbex.ini", TilbexIni(portaTilbex));
  grava("config/comunic.cnf",
        ComunicCnf({}, {ComunicChannel(1, 5),
                        ComunicNetwork(kRedeHost, 1, "127.0.0.1", static_cast<int16_t>(portaHost),
                                       "", 0, 0, 2),
                        ComunicRoute(kIf, kRedeHost)}));
  grava("config/confcom.ini", "[" + std::to_string(kIf) +
                                  "]\r\nHostNamePrimario=127.0.0.1\r\nPortaPrimario=" +
                                  std::to_string(portaHost) + "\r\n");
  setenv("MORVO_DIR", raiz.c_str(), 1);
}

// The terminal code of a test's i-th PDV ("00000001", ...).
inline std::string Terminal(int i) {
  char t[9];
  snprintf(t, sizeof t, "%08d", i);
  return t;
}

// A sale (code 56) of the test card through the manager: network and administration fields,
// then the module's fields.
inline std::string Venda(const std::string &terminal = "00000001",
                         const std::string &valor = "1500") {
  return e2e::MontaRequisicao(0x0300, 1, 56, terminal, kEmpresa,
                              {std::to_string(kIf), "ADM", "2", "1", kCartao, valor, "1", "",
                               "2512", "", "", ""},
                              4);
}
// A confirmation (128), non-confirmation (129), ... naming the sale by MMDD and NSU.
inline std::string Confirmacao(uint8_t tipo, const std::string &mmdd, const std::string &nsu,
                               const std::string &terminal = "00000001") {
  return e2e::MontaRequisicao(0x0300, tipo, 56, terminal, kEmpresa,
                              {std::to_string(kIf), "ADM", mmdd + nsu}, -1);
}

}  // namespace e2e_safra
