// e2e_safra: a Safra installation for the end-to-end tests. One product root (e2e_safra_raiz.h)
// with the manager, the Safra module, the communication driver and the fake acquirer host
// (fakehost_iso), each a process of its own on loopback; the test is the PDV. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <iostream>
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
  return safra::RedeRegLog(static_cast<const safra::RegLogSafra *>(r)) == REDE_SAFRA;
}

struct Programas {
  const char *tilbex = MORVO_TILBEX_BIN;
  const char *safra = MORVO_SAFRA_LEGADO;
  const char *linkor = MORVO_LINKOR_LEGADO;
};

class Instalacao : public e2e::InstalacaoHost<Evento, fakehost_iso::LeLog> {
 public:
  // Writes the root: the manager's files, the communication files (the host on `portaHost`
  // when not 0, else a port of its own) and the Safra company with a time-out of `timeout` s.
  explicit Instalacao(int timeout = 60, int portaHost = 0)
      : InstalacaoHost("safra", portaHost != 0 ? portaHost : morvo_test::FreePort()) {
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

  // The company without its parameter files: its first request starts a table download.
  void SemParametros() {
    morvo_test::RemoveTree(a.Caminho(std::string("config/safra/") + kEmpresa));
  }

  // The fake host with its first script lines; whether it listens.
  bool IniciaHost(const std::vector<std::string> &roteiro = {}) {
    return IniciaHostCom({MORVO_FAKEHOST_ISO_BIN}, "", roteiro);
  }
  void IniciaLinkor(const std::vector<std::string> &env = {}) {
    a.IniciaPrograma("linkor", {programas.linkor, "-i" + std::to_string(kIf)}, env, "", "");
  }
  // The module, with `env` added to its environment (a test's fault points).
  void IniciaSafra(const std::vector<std::string> &env = {}) {
    a.IniciaPrograma("safra", {programas.safra}, env, "", "");
  }
  // Everything, the manager last; whether the manager takes PDVs.
  bool IniciaTudo(const std::vector<std::string> &roteiro,
                  const std::vector<std::string> &envModulo = {}) {
    if (!IniciaHost(roteiro)) return false;
    IniciaLinkor();
    IniciaSafra(envModulo);
    return IniciaGerente();
  }

  // A sale the manager hands to the module, retried until the manager sees the module; the reply.
  e2e::Resposta VendaQuandoPronto(e2e::Pdv &pdv, const std::string &terminal) {
    return TrocaQuandoPronto(pdv, Venda(terminal));
  }

  // The shared sale and confirmation requests (e2e_safra_raiz.h) under the names the tests use.
  static std::string Venda(const std::string &terminal = "00000001",
                           const std::string &valor = "1500") {
    return e2e_safra::Venda(terminal, valor);
  }
  static std::string Confirmacao(uint8_t tipo, const std::string &mmdd, const std::string &nsu,
                                 const std::string &terminal = "00000001") {
    return e2e_safra::Confirmacao(tipo, mmdd, nsu, terminal);
  }

  // A sale of the terminal the host approves, the `n`-th 1200 it receives (empty when it is not).
  Evento VendaAprovada(e2e::Pdv &pdv, const std::string &terminal, size_t n) {
    const e2e::Resposta r = pdv.Troca(Venda(terminal), 30000);
    EXPECT_EQ(r.rc, 0) << a.SaidaTilbex();
    EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << Saidas();
    const auto vendas = Recebidas("1200", n);
    EXPECT_EQ(vendas.size(), n) << Saidas();
    return vendas.size() < n ? Evento{} : vendas[n - 1];
  }

  // The confirmation of the sale `nsu` (terminal 00000001, the first 1200) reaches the host after
  // a program's end: at least once, and before a sale made afterwards from terminal 00000002, the
  // marker. A host may get a confirmation twice (a sender hands it again when it did not see its
  // receipt), never none; the sale stays one, confirmed.
  void ConfirmacaoChegaAoHost(e2e::Pdv &pdv, const std::string &nsu) {
    const auto confirmacoes = Recebidas("1202", 1, 60000);
    ASSERT_GE(confirmacoes.size(), 1u) << Saidas();
    EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
    VendaAprovada(pdv, "00000002", 2);
    const size_t vezes = Recebidas("1202", 1).size();
    if (vezes > 1) std::cout << "A confirmacao chegou ao host " << vezes << " vezes\n";
    EXPECT_LE(vezes, 2u);
    EXPECT_EQ(Registro(nsu).bytes[RLS_ESTADO], 4);
  }

  // The log record of the NSU (zeroed when it cannot be read).
  static safra::RegLogSafra Registro(const std::string &nsu) {
    safra::RegLogSafra r{};
    if (LeLogTerminalEx(kEmpresa, nullptr, &r, nullptr, nsu.c_str(), nullptr, LOG_LE_FORA_CACHE) != 0)
      memset(&r, 0, sizeof r);
    return r;
  }
  // The reversal records of the day's log ("MMDD") that name the transaction of the NSU.
  static int ReversoesDe(const std::string &nsu, const std::string &mmdd) {
    int n = 0;
    T_CONTROLE_PROCURA_LOG_st *p = nullptr;
    if (IniciaProcuraRegistroLog(&p, kEmpresa, mmdd.c_str(), 0) != 0) return 0;
    safra::RegLogSafra r{};
    while (LeProcuraRegistroLog(p, &r, nullptr) == 0)
      n += r.bytes[RLS_CODIGO_TRN] == 8 &&
           std::string(reinterpret_cast<const char *>(r.bytes + RLS_NSU_REFERENCIADO), 6) == nsu;
    FinalizaProcuraRegistroLog(&p);
    return n;
  }
  // Waits (10 s at most) until the record of the NSU is in the state; the state it has.
  static int EsperaEstado(const std::string &nsu, uint8_t estado, int ms = 10000) {
    return e2e::EsperaValor([&] { return int{Registro(nsu).bytes[RLS_ESTADO]}; }, estado, ms);
  }

  // Every file under the root that holds the card's hidden digits (the whole number holds them
  // too), the fake host's own files (the host is given the card) excepted. Audit files are read
  // record by record, unscrambled.
  std::vector<std::string> ArquivosComCartao() {
    return e2e::ArquivosComTexto(a.raiz, {kMeioCartao}, "host.");
  }

  Programas programas;
};

}  // namespace e2e_safra
