// e2e_redecard: a Redecard L0601 installation for the end-to-end tests. One product root
// (e2e_redecard_raiz.h) with the manager, morvoredecardl0601, the communication driver on network
// 3 and the fake ISO host with Redecard's table (fakehost_iso --rede-iso redecard), each a
// process of its own on loopback; the test is the PDV. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"
#include "e2e_redecard_raiz.h"
#include "fakehost_iso_log.h"
#include "layout_redecard.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "nbibllog.h"

namespace e2e_redecard {

using fakehost_iso::Evento;

struct Programas {
  const char *tilbex = MORVO_TILBEX_BIN;
  const char *redecard = MORVO_REDECARD_LEGADO;
  const char *linkor = MORVO_LINKOR_LEGADO;
};

class Instalacao {
 public:
  // Writes the root: the manager's files, the communication files (the host on a port of its
  // own; `confcom` lines join the driver's section) and the company with a time-out of
  // `timeout` s.
  explicit Instalacao(int timeout = 60, const std::string &confcom = "")
      : portaHost_(morvo_test::FreePort()) {
    GravaRaiz(a.raiz, a.porta, portaHost_, timeout, confcom);
    // The test reads the module's transaction log in the same root.
    DefineDiretorioRaiz(nullptr);
    EncerraLog();
    redecard::DefineLog(&redecard::LAYOUT_L0601);
  }
  ~Instalacao() {
    EncerraLog();
    unsetenv("MORVO_DIR");
  }
  Instalacao(const Instalacao &) = delete;
  Instalacao &operator=(const Instalacao &) = delete;

  // The company without its parameter file: its first request starts a table load, which the
  // test's script serves (the host then answers no logon by itself).
  void SemParametros() {
    morvo_test::RemoveTree(a.Caminho(std::string("config/redecard/") + kEmpresa));
    logon_ = false;
  }

  // The fake host with its first script lines, after the answer to the company's logon (tables
  // up to date) unless the company has no parameter file; whether it listens.
  bool IniciaHost(const std::vector<std::string> &roteiro = {}) {
    std::string texto = logon_ ? LinhaLogon() + "\n" : "";
    for (const std::string &l : roteiro) texto += l + "\n";
    a.Arquivo("host.rot", texto);
    a.IniciaPrograma("host", {MORVO_FAKEHOST_ISO_BIN, "--rede-iso", "redecard", "--porta",
                              std::to_string(portaHost_), "--roteiro", a.Caminho("host.rot")});
    return Pronto("host", "pronto");
  }
  void IniciaLinkor() {
    a.IniciaPrograma("linkor", {programas.linkor, "-i" + std::to_string(kIfLinkor)}, {}, "", "");
  }
  void IniciaRedecard() { a.IniciaPrograma("redecard", {programas.redecard}, {}, "", ""); }
  // Everything, the manager last; whether the manager takes PDVs.
  bool IniciaTudo(const std::vector<std::string> &roteiro) {
    if (!IniciaHost(roteiro)) return false;
    IniciaLinkor();
    IniciaRedecard();
    a.IniciaTilbex();
    return a.EsperaPorta(20000);
  }

  bool Pronto(const std::string &programa, const std::string &texto) {
    return morvo_test::WaitUntil(
        [&] { return a.SaidaPrograma(programa).find(texto) != std::string::npos; }, 10000, 20);
  }

  // What the host logged so far.
  std::vector<Evento> Host() { return fakehost_iso::LeLog(morvo_test::ReadFile(a.Caminho("host.reg"))); }
  // Waits until the host has received `n` messages of the MTI (of processing code `processamento`
  // when not empty); those it received.
  std::vector<Evento> Recebidas(const std::string &mti, size_t n, int ms = 15000,
                                const std::string &processamento = "") {
    std::vector<Evento> r;
    morvo_test::WaitUntil(
        [&] {
          r.clear();
          for (const Evento &e : Host())
            if (e.tipo == 'R' && e.msg.mti == mti && (processamento.empty() || e.Campo(3) == processamento))
              r.push_back(e);
          return r.size() >= n;
        },
        ms, 20);
    return r;
  }
  // A request the manager hands to the module, retried while the manager does not see the module
  // (after a restart, until it has linked the module's queues again); the reply.
  e2e::Resposta TrocaQuandoPronto(e2e::Pdv &pdv, const std::string &requisicao) {
    e2e::Resposta r;
    morvo_test::WaitUntil(
        [&] {
          r = pdv.Troca(requisicao, 30000);
          return !(r.rc == 0 && r.Item('D') == "Rede Invalida");
        },
        30000, 200);
    return r;
  }
  // Stops every program with SIGTERM (the manager last), so that their files are whole.
  void Para() {
    for (const char *p : {"redecard", "linkor", "host"}) e2e::Encerra(a.Programa(p).processo);
    a.ParaTilbex();
  }

  // The programs' outputs and the host's log, for a failure's message.
  std::string Saidas() {
    std::string t;
    for (const char *p : {"host", "linkor", "redecard"})
      t += std::string("--- ") + p + "\n" + a.SaidaPrograma(p);
    return t + "--- host.reg\n" + morvo_test::ReadFile(a.Caminho("host.reg"));
  }
  bool Comando(const std::string &linha) { return a.ComandoModulo("host", linha); }

  // Today's log record of the NSU (zeroed when it cannot be read).
  static redecard::RegLogRedecard Registro(const std::string &nsu) {
    redecard::RegLogRedecard r{};
    redecard::ComplementoLogRedecard c{};
    char hoje[8] = {};
    redecard::DataHojeRedecard(hoje, nullptr);
    if (LeLogTerminalEx(kEmpresa, nullptr, &r, &c, nsu.c_str(), hoje, LOG_LE_FORA_CACHE) != 0)
      memset(&r, 0, sizeof r);
    return r;
  }
  // Waits (10 s at most) until the record of the NSU is in the state; the state it has.
  static int EsperaEstado(const std::string &nsu, uint8_t estado, int ms = 10000) {
    int atual = -1;
    morvo_test::WaitUntil(
        [&] {
          atual = Registro(nsu).bytes[redecard::RLR_ESTADO];
          return atual == estado;
        },
        ms, 20);
    return atual;
  }

  // Every file under the root that holds the card's hidden digits in clear, as text or packed
  // two digits a byte, the fake host's own files (the host is given the card) excepted. Audit
  // files are read record by record, unscrambled.
  std::vector<std::string> ArquivosComCartao() {
    const std::string meioBcd("\x11\x11\x11", 3);  // kMeioCartao packed
    std::vector<std::string> arquivos, achados;
    e2e::ArquivosRegulares(a.raiz, &arquivos);
    for (const std::string &f : arquivos) {
      const std::string nome = f.substr(a.raiz.size() + 1);
      if (nome.rfind("host.", 0) == 0) continue;
      const std::string c = morvo_test::ReadFile(f);
      bool achou = c.find(kMeioCartao) != std::string::npos || c.find(meioBcd) != std::string::npos;
      bool inteiro = false;
      if (nome.rfind("audit/", 0) == 0)
        for (const auto &r : e2e::LeArquivoAudit(c, &inteiro))
          achou = achou || r.dados.find(kMeioCartao) != std::string::npos ||
                  r.dados.find(meioBcd) != std::string::npos;
      if (achou) achados.push_back(nome);
    }
    return achados;
  }

  e2e::Ambiente a;
  Programas programas;

 private:
  int portaHost_;
  bool logon_ = true;
};

}  // namespace e2e_redecard
