// e2e_redecard: a Redecard installation for the end-to-end tests. One product root
// (e2e_redecard_raiz.h) with the manager, the module (morvoredecardl0601 unless the test names
// another), the communication driver on network 3 and the fake ISO host with Redecard's table
// (fakehost_iso --rede-iso redecard), each a process of its own on loopback; the test is the
// PDV. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"
#include "e2e_redecard_raiz.h"
#include "fakehost_iso_log.h"
#include "layout_redecard.h"
#include "log_redecard.h"
#include "nbibllog.h"

namespace e2e_redecard {

using fakehost_iso::Evento;

// The module under test: its program and the layout its files and log are written with.
struct ModuloRedecard {
  const char *programa;
  const redecard::LayoutRedecard *layout;
};
inline ModuloRedecard L0601Legado() { return {MORVO_REDECARD_LEGADO, &redecard::LAYOUT_L0601}; }

struct Programas {
  const char *tilbex = MORVO_TILBEX_BIN;
  const char *redecard = MORVO_REDECARD_LEGADO;
  const char *linkor = MORVO_LINKOR_LEGADO;
};

class Instalacao : public e2e::InstalacaoHost<Evento, fakehost_iso::LeLog> {
 public:
  // Writes the root: the manager's files, the communication files (the host on a port of its
  // own; `confcom` lines join the driver's section) and the company with a time-out of
  // `timeout` s) for the module.
  explicit Instalacao(int timeout = 60, const std::string &confcom = "",
                      const ModuloRedecard &modulo = L0601Legado())
      : InstalacaoHost("redecard", morvo_test::FreePort()) {
    GravaRaiz(a.raiz, a.porta, portaHost_, timeout, confcom, *modulo.layout);
    programas.redecard = modulo.programa;
    // The test reads the module's transaction log in the same root.
    DefineDiretorioRaiz(nullptr);
    EncerraLog();
    redecard::DefineLog(modulo.layout);
  }
  ~Instalacao() {
    EncerraLog();
    unsetenv("MORVO_DIR");
  }

  // The company without its parameter file: its first request starts a table load, which the
  // test's script serves (the host then answers no logon by itself).
  void SemParametros() {
    morvo_test::RemoveTree(a.Caminho(std::string("config/redecard/") + kEmpresa));
    logon_ = false;
  }

  // The fake host with its first script lines, after the answer to the company's logon (tables
  // up to date) unless the company has no parameter file; whether it listens.
  bool IniciaHost(const std::vector<std::string> &roteiro = {}) {
    return IniciaHostCom({MORVO_FAKEHOST_ISO_BIN, "--rede-iso", "redecard"},
                         logon_ ? LinhaLogon() + "\n" : "", roteiro);
  }
  void IniciaLinkor() {
    a.IniciaPrograma("linkor", {programas.linkor, "-i" + std::to_string(kIfLinkor)}, {}, "", "");
  }
  // The module, with `env` added to its environment (a test's fault points).
  void IniciaRedecard(const std::vector<std::string> &env = {}) {
    a.IniciaPrograma("redecard", {programas.redecard}, env, "", "");
  }
  // Everything, the manager last; whether the manager takes PDVs.
  bool IniciaTudo(const std::vector<std::string> &roteiro,
                  const std::vector<std::string> &envModulo = {}) {
    if (!IniciaHost(roteiro)) return false;
    IniciaLinkor();
    IniciaRedecard(envModulo);
    return IniciaGerente();
  }

  // Today's log record of the NSU (zeroed when it cannot be read).
  static redecard::RegLogRedecard Registro(const std::string &nsu) {
    redecard::RegLogRedecard r{};
    redecard::ComplementoLogRedecard c{};
    // A sale made just before midnight is in the day file of the day before.
    const time_t agora = time(nullptr);
    for (const time_t quando : {agora, agora - 24 * 60 * 60}) {
      struct tm t {};
      localtime_r(&quando, &t);
      char dia[8] = {};
      strftime(dia, sizeof dia, "%m%d", &t);
      if (LeLogTerminalEx(kEmpresa, nullptr, &r, &c, nsu.c_str(), dia, LOG_LE_FORA_CACHE) == 0) return r;
    }
    memset(&r, 0, sizeof r);
    return r;
  }
  // The reversal records of the day's log ("MMDD") that name the transaction of the NSU.
  static int ReversoesDe(const std::string &nsu, const std::string &mmdd) {
    int n = 0;
    T_CONTROLE_PROCURA_LOG_st *p = nullptr;
    if (IniciaProcuraRegistroLog(&p, kEmpresa, mmdd.c_str(), 0) != 0) return 0;
    redecard::RegLogRedecard r{};
    while (LeProcuraRegistroLog(p, &r, nullptr) == 0)
      n += r.bytes[redecard::RLR_CODIGO_TRN] == redecard::CODIGO_DESFAZIMENTO &&
           std::string(redecard::CampoRegLog(&r, redecard::RLR_NSU_DESFEITO), 6) == nsu;
    FinalizaProcuraRegistroLog(&p);
    return n;
  }
  // Waits (10 s at most) until the record of the NSU is in the state; the state it has.
  static int EsperaEstado(const std::string &nsu, uint8_t estado, int ms = 10000) {
    return e2e::EsperaValor([&] { return int{Registro(nsu).bytes[redecard::RLR_ESTADO]}; },
                            estado, ms);
  }

  // Every file under the root that holds the card's hidden digits in clear, as text or packed
  // two digits a byte, the fake host's own files (the host is given the card) excepted. Audit
  // files are read record by record, unscrambled.
  std::vector<std::string> ArquivosComCartao() {
    const std::string meioBcd("\x11\x11\x11", 3);  // kMeioCartao packed
    return e2e::ArquivosComTexto(a.raiz, {kMeioCartao, meioBcd}, "host.");
  }

  Programas programas;

 private:
  bool logon_ = true;
};

}  // namespace e2e_redecard
