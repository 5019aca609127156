// e2e_safra: a Safra installation for the end-to-end tests. One product root (e2e_safra_raiz.h)
// with the manager, the Safra module, the communication driver and the fake acquirer host
// (fakehost_iso), each a process of its own on loopback; the test is the PDV. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "e2e_ambiente.h"
#include "e2e_safra_raiz.h"
#include "fakehost_iso_log.h"
#include "nbibllog.h"
#include "safra_modulo_teste.h"

namespace e2e_safra {

using fakehost_iso::Evento;

// The transaction log of the root, read by the test as the module writes it.
inline int DoModulo(const void *r) {
  return RedeRegLog(static_cast<const RegLogSafra *>(r)) == REDE_SAFRA;
}

struct Programas {
  const char *tilbex = MORVO_TILBEX_BIN;
  const char *safra = MORVO_SAFRA_LEGADO;
  const char *linkor = MORVO_LINKOR_LEGADO;
};

class Instalacao {
 public:
  // Writes the root: the manager's files, the communication files (the host on `portaHost`
  // when not 0, else a port of its own) and the Safra company with a time-out of `timeout` s.
  explicit Instalacao(int timeout = 60, int portaHost = 0)
      : portaHost_(portaHost != 0 ? portaHost : morvo_test::FreePort()) {
    GravaRaiz(a.raiz, a.porta, portaHost_, timeout);
    // The test reads the module's transaction log in the same root.
    DefineDiretorioRaiz(nullptr);
    EncerraLog();
    DefineEstruturaLog("dat", REGLOG_SAFRA_TAMANHO, "296", COMPLEMENTO_SAFRA_TAMANHO,
                       RLS_NUMERO_COMPLEMENTO, DoModulo, REDE_SAFRA, RLS_CARTAO, RLS_CARTAO_TAM, 0,
                       0);
  }
  ~Instalacao() {
    EncerraLog();
    unsetenv("MORVO_DIR");
  }
  Instalacao(const Instalacao &) = delete;
  Instalacao &operator=(const Instalacao &) = delete;

  // The company without its parameter files: its first request starts a table download.
  void SemParametros() {
    morvo_test::RemoveTree(a.Caminho(std::string("config/safra/") + kEmpresa));
  }

  // The fake host with its first script lines; whether it listens.
  bool IniciaHost(const std::vector<std::string> &roteiro = {}) {
    std::string texto;
    for (const std::string &l : roteiro) texto += l + "\n";
    a.Arquivo("host.rot", texto);
    a.IniciaPrograma("host", {MORVO_FAKEHOST_ISO_BIN, "--porta", std::to_string(portaHost_),
                              "--roteiro", a.Caminho("host.rot")});
    return Pronto("host", "pronto");
  }
  void IniciaLinkor(const std::vector<std::string> &env = {}) {
    a.IniciaPrograma("linkor", {programas.linkor, "-i" + std::to_string(kIf)}, env, "", "");
  }
  void IniciaSafra() { a.IniciaPrograma("safra", {programas.safra}, {}, "", ""); }
  // Everything, the manager last; whether the manager takes PDVs.
  bool IniciaTudo(const std::vector<std::string> &roteiro) {
    if (!IniciaHost(roteiro)) return false;
    IniciaLinkor();
    IniciaSafra();
    a.IniciaTilbex();
    return a.EsperaPorta(20000);
  }

  bool Pronto(const std::string &programa, const std::string &texto) {
    return morvo_test::WaitUntil(
        [&] { return a.SaidaPrograma(programa).find(texto) != std::string::npos; },
        10000, 20);
  }

  // What the host logged so far.
  std::vector<Evento> Host() { return fakehost_iso::LeLog(morvo_test::ReadFile(a.Caminho("host.reg"))); }
  // A sale the manager hands to the module: retried while the manager does not see the module
  // (after a restart, until it has linked the module's queues again); the reply.
  e2e::Resposta VendaQuandoPronto(e2e::Pdv &pdv, const std::string &terminal) {
    e2e::Resposta r;
    morvo_test::WaitUntil(
        [&] {
          r = pdv.Troca(Venda(terminal), 30000);
          return !(r.rc == 0 && r.Item('D') == "Rede Invalida");
        },
        30000, 200);
    return r;
  }
  // Waits until the host has received `n` messages of the MTI; those it received.
  std::vector<Evento> Recebidas(const std::string &mti, size_t n, int ms = 15000) {
    std::vector<Evento> r;
    morvo_test::WaitUntil(
        [&] {
          r.clear();
          for (const Evento &e : Host())
            if (e.tipo == 'R' && e.msg.mti == mti) r.push_back(e);
          return r.size() >= n;
        },
        ms, 20);
    return r;
  }
  // Stops every program with SIGTERM (the manager last), so that their files are whole.
  void Para() {
    for (const char *p : {"safra", "linkor", "host"}) e2e::Encerra(a.Programa(p).processo);
    a.ParaTilbex();
  }

  // The programs' outputs and the host's log, for a failure's message.
  std::string Saidas() {
    std::string t;
    for (const char *p : {"host", "linkor", "safra"}) t += std::string("--- ") + p + "\n" + a.SaidaPrograma(p);
    return t + "--- host.reg\n" + morvo_test::ReadFile(a.Caminho("host.reg"));
  }
  bool Comando(const std::string &linha) { return a.ComandoModulo("host", linha); }

  // The shared sale and confirmation requests (e2e_safra_raiz.h) under the names the tests use.
  static std::string Venda(const std::string &terminal = "00000001",
                           const std::string &valor = "1500") {
    return e2e_safra::Venda(terminal, valor);
  }
  static std::string Confirmacao(uint8_t tipo, const std::string &mmdd, const std::string &nsu,
                                 const std::string &terminal = "00000001") {
    return e2e_safra::Confirmacao(tipo, mmdd, nsu, terminal);
  }

  // The log record of the NSU (zeroed when it cannot be read).
  static RegLogSafra Registro(const std::string &nsu) {
    RegLogSafra r{};
    if (LeLogTerminalEx(kEmpresa, nullptr, &r, nullptr, nsu.c_str(), nullptr, LOG_LE_FORA_CACHE) != 0)
      memset(&r, 0, sizeof r);
    return r;
  }
  // Waits (10 s at most) until the record of the NSU is in the state; the state it has.
  static int EsperaEstado(const std::string &nsu, uint8_t estado, int ms = 10000) {
    int atual = -1;
    morvo_test::WaitUntil(
        [&] {
          atual = Registro(nsu).bytes[RLS_ESTADO];
          return atual == estado;
        },
        ms, 20);
    return atual;
  }

  // Every file under the root that holds the card's hidden digits, the fake host's own files
  // (the host is given the card) excepted. Audit files are read record by record, unscrambled.
  std::vector<std::string> ArquivosComCartao() {
    std::vector<std::string> arquivos, achados;
    e2e::ArquivosRegulares(a.raiz, &arquivos);
    for (const std::string &f : arquivos) {
      const std::string nome = f.substr(a.raiz.size() + 1);
      if (nome.rfind("host.", 0) == 0) continue;
      const std::string c = morvo_test::ReadFile(f);
      bool achou = c.find(kMeioCartao) != std::string::npos || c.find(kCartao) != std::string::npos;
      bool inteiro = false;
      if (nome.rfind("audit/", 0) == 0)
        for (const auto &r : e2e::LeArquivoAudit(c, &inteiro))
          achou = achou || r.dados.find(kMeioCartao) != std::string::npos;
      if (achou) achados.push_back(nome);
    }
    return achados;
  }

  e2e::Ambiente a;
  Programas programas;

 private:
  int portaHost_;
};

}  // namespace e2e_safra
