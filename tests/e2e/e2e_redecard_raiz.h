// e2e_redecard_raiz: the files of a Redecard installation (L0601 unless said) and the PDV requests of its
// sales, shared by the end-to-end tests and the Redecard road's load benchmark. The module runs
// as network 5 (its queues, its "005" files); the driver, started as `linkor -i2`, serves
// network 3 on the host's port and maps IF 2's link to the module's. The company "00000001"
// has its parameter file, so its first sale needs no table load. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../../basico/tests/raiz_processo_teste.h"
#include "confempresa.h"
#include "e2e_ambiente.h"
#include "layout_redecard.h"
#include "parametros_teste.h"
#include "qd_byteorder.h"
#include "tabelas_redecard.h"

namespace e2e_redecard {

constexpr char kEmpresa[] = "00000001";
constexpr char kCartao[] = "4111111111111111";
constexpr char kMeioCartao[] = "111111";  // the digits a masked card number never shows
constexpr char kTrilha[] = "4111111111111111=25121011234";
constexpr char kEstab[] = "000000001234567";  // the merchant id of the company's settings
constexpr char kPinBlock[] = "1234567890ABCDEF";
constexpr int kRede = 5;      // the module's network: its queues and the manager's route
constexpr int kIfLinkor = 2;  // the driver's IF code (linkor -i2)
constexpr int kRedeHost = 3;  // the driver's network

// The company's 688-byte settings: version word 272, host time-out `timeout` s, merchant id.
inline std::string Cnf(int timeout) {
  std::string b(TAM_REG_CONF_EMPRESA, '0');
  QD_PutUInt16Le(&b[0], 272);
  b[16] = static_cast<char>(timeout);
  b[17] = 0;
  b.replace(100 + 16 * 5, 15, kEstab);
  return b;
}

// The company's parameter file: every table, the acquirer's host fields set (an entry as wide as
// the layout's, each NII that fits in it "000005"), the terminal's cash credit on and the amount
// limits of credit and debit wide, the test card's range with an issuer of credit and debit that
// takes a swiped card without a security code.
inline redecard_teste::Parametros Parametros(
    const redecard::LayoutRedecard &layout = redecard::LAYOUT_L0601) {
  redecard_teste::Parametros p = redecard_teste::Parametros::Completo();
  std::string terminal(603, '0');
  for (size_t pos : {211, 355}) terminal.replace(pos, 24, "000000000001999999999999");
  terminal[44] = '1';
  p.valores[0].valor = terminal;
  p.SemTabela("NumeroAcquirer", "Acquirer_");
  p.SemTabela("NumeroRanges", "Range_");
  p.SemTabela("NumeroIssuers", "Issuer_");
  std::string acquirer = redecard_teste::Preenche("ACQ01", layout.tamAcquirer - 1, ' ');
  for (size_t offset : {80, 86, 92, 98, 104, 110, 116, 128, 140})
    if (offset + 6 <= acquirer.size()) acquirer.replace(offset, 6, "000005");
  p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
  p.Tabela("NumeroRanges", "Range_%03d",
           {redecard_teste::Range("4111110000000000", "4111119999999999", "01")});
  p.Tabela("NumeroIssuers", "Issuer_%02d",
           {redecard_teste::Issuer("01", "VISA", {{redecard::ISSUER_CREDITO, '1'},
                                                  {redecard::ISSUER_DEBITO, '1'},
                                                  {redecard::ISSUER_DIGITADO, '1'},
                                                  {redecard::ISSUER_CAP_TRILHA2, '1'}})});
  return p;
}

// Writes into the product root `raiz` the module's files (the company with a time-out of
// `timeout` s), the manager's tilbex.ini on `portaTilbex`, and the communication files that
// send network 3 to the host on `portaHost`; then points MORVO_DIR at `raiz`. `confcom` lines
// join the driver's [Redecard] section. The parameter file and the installed version are the
// layout's.
inline void GravaRaiz(const std::string &raiz, int portaTilbex, int portaHost, int timeout,
                      const std::string &confcom = "",
                      const redecard::LayoutRedecard &layout = redecard::LAYOUT_L0601) {
  auto grava = [&](const std::string &relativo, const std::string &bytes) {
    const size_t barra = relativo.rfind('/');
    if (barra != std::string::npos) redecard_teste::MakeDirs(raiz, relativo.substr(0, barra));
    morvo_test::WriteFile(raiz + "/" + relativo, bytes);
  };
  // The module's start-up files; the IPC directory it names is the test's own, set by the
  // environment of each program.
  const char *ipc = getenv("MORVO_IPC_DIR");
  const std::string ipcAntes = ipc != nullptr ? ipc : "";
  basico_test::PreparaRaizModulo(raiz, kRede, "REDECARD", grava);
  if (ipc != nullptr) setenv("MORVO_IPC_DIR", ipcAntes.c_str(), 1);
  else unsetenv("MORVO_IPC_DIR");
  grava(std::string("config/") + kEmpresa + ".cnf", Cnf(timeout));
  {
    // Signed in a scratch root of its own, which points MORVO_DIR at itself while it lives.
    redecard_teste::Raiz parametros;
    Parametros(layout).Grava(parametros, "p.ini");
    grava(std::string("config/redecard/") + kEmpresa + "/" + layout.radicalArquivo + ".ini",
          parametros.Le("p.ini"));
  }
  grava("config/morvocfg.ini", std::string("[redecard]\r\nVersao=") + layout.etiqueta + "\r\n");
  // The transaction logs where the test reads them too.
  grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + raiz + "/log\r\n");
  using namespace morvo_test;
  grava("config/tilbex.ini", TilbexIni(portaTilbex));
  grava("config/comunic.cnf",
        ComunicCnf({kRede}, {ComunicChannel(1, 5),
                             ComunicNetwork(kRedeHost, 1, "127.0.0.1", static_cast<int16_t>(portaHost),
                                            "", 0, 0, 2),
                             ComunicRoute(kIfLinkor, kRedeHost)}));
  grava("config/confcom.ini", "[Redecard]\r\nHostNamePrimario=127.0.0.1\r\nPortaPrimario=" +
                                  std::to_string(portaHost) + "\r\n" + confcom);
  setenv("MORVO_DIR", raiz.c_str(), 1);
}

// The host's answer to the company's logon when its tables are up to date: the parameter file's
// version, no load.
inline std::string LinhaLogon() {
  return "para 0800 aprova 48=LG" + redecard_teste::Parametros().versao + "N";
}

// A version-3 request to the module's network: network and administration fields, then the
// module's fields; `cartao` is the index of the card field among all of them (-1: none).
inline std::string Requisicao(uint8_t tipo, uint8_t codigo, const std::vector<std::string> &campos,
                              int cartao, const std::string &terminal) {
  std::vector<std::string> todos = {std::to_string(kRede), "ADM"};
  todos.insert(todos.end(), campos.begin(), campos.end());
  return e2e::MontaRequisicao(0x0300, tipo, codigo, terminal, kEmpresa, todos, cartao);
}

// A swiped cash credit sale (code 48): amount, track 2, no instalments, no fee, no PIN block.
inline std::string VendaCredito(const std::string &terminal = "00000001",
                                const std::string &valor = "1500") {
  return Requisicao(1, 48, {valor, kTrilha, "", "", ""}, 3, terminal);
}
// A chip credit sale (code 48) the card approved offline: its chip data (cryptogram, its kind,
// the transaction counter), chip entry mode, and the offline mark.
inline std::string VendaCreditoOffline(const std::string &terminal = "00000001",
                                       const std::string &valor = "1500") {
  return Requisicao(1, 48,
                    {valor, kTrilha, "", "", "", "EMV:9F2608112233445566778899F2701409F36020001;051;0"},
                    3, terminal);
}
// A swiped debit sale (code 32) with its PIN block.
inline std::string VendaDebito(const std::string &terminal = "00000001",
                               const std::string &valor = "2500") {
  return Requisicao(1, 32, {valor, kTrilha, kPinBlock, ""}, 3, terminal);
}
// A confirmation (128) or non-confirmation (129) of the sale of code `codigo`, named by MMDD and
// NSU.
inline std::string Confirmacao(uint8_t tipo, uint8_t codigo, const std::string &mmdd,
                               const std::string &nsu, const std::string &terminal = "00000001") {
  return Requisicao(tipo, codigo, {mmdd + nsu}, -1, terminal);
}

}  // namespace e2e_redecard
