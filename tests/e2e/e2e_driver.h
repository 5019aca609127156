// The communication driver as a process in a root made for the test, between a fake module
// ("modulo", on the driver link) and its host: the programs' start, the module's frames and
// records, the host program's records, the stop, and the files the driver left behind.
#pragma once

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_ambiente.h"

namespace e2e {

// The regular files under the root and the IPC directory except the fake programs' own records
// and outputs (names that begin with one of `prefixosFalsos`) and the files named in `excluidos`.
inline std::vector<std::string> ArquivosDoDriver(const Ambiente &a,
                                                 const std::vector<std::string> &prefixosFalsos,
                                                 const std::vector<std::string> &excluidos = {}) {
  std::vector<std::string> todos, r;
  ArquivosRegulares(a.raiz, &todos);
  ArquivosRegulares(a.ipc, &todos);
  for (const std::string &f : todos) {
    const std::string nome = f.substr(f.rfind('/') + 1);
    bool doTeste = std::find(excluidos.begin(), excluidos.end(), nome) != excluidos.end();
    for (const std::string &p : prefixosFalsos) doTeste = doTeste || nome.rfind(p, 0) == 0;
    if (!doTeste) r.push_back(f);
  }
  return r;
}

class MontagemDriver {
 public:
  // Whether the program said "pronto" within 10 s.
  bool Pronto(const std::string &programa) {
    return morvo_test::WaitUntil(
        [&] { return a.SaidaPrograma(programa).find("pronto") != std::string::npos; }, 10000);
  }

  // The module sends a frame of that type and id ("embaralhado": scrambled).
  bool Envia(const std::string &payload, int tipo = 0, const std::string &id = "00000001",
             bool embaralhado = false) {
    return a.ComandoModulo("modulo", "envia " + std::to_string(tipo) + " " + id + " " +
                                         Hex(payload) + (embaralhado ? " embaralhado" : ""));
  }

  // Waits for `quantos` records of that type from the host program ("host").
  std::vector<modulofalso::Registro> DoHost(char tipo, size_t quantos, int ms = 15000) {
    return a.EsperaRegistros(
        "host", [tipo](const modulofalso::Registro &r) { return r.tipo == tipo; }, quantos, ms);
  }
  std::vector<modulofalso::Registro> NoModulo(size_t quantos, int ms = 15000) {
    return a.EsperaRegistros("modulo", [](const modulofalso::Registro &) { return true; },
                             quantos, ms);
  }
  size_t Contagem(const std::string &programa, char tipo) {
    size_t n = 0;
    for (const modulofalso::Registro &r : a.RegistrosModulo(programa)) n += r.tipo == tipo;
    return n;
  }

  // Stops the driver with SIGTERM; its exit code (-1: it had to be killed after 20 s).
  int Para() { return CodigoSaida(Encerra(a.Programa("linkor").processo, SIGTERM, 20000)); }

  // Collects the operator message files of R/tmp (read, then removed); every message so far as
  // its origin and text, in order.
  const std::vector<std::pair<std::string, std::string>> &Mensagens() {
    for (auto &m : ColheMensagensOperador(a.raiz)) mensagens_.push_back(std::move(m));
    return mensagens_;
  }
  // Every message so far, a line each as "origin|text", for a failure's report.
  std::string TodasMensagens() {
    std::string r;
    for (const auto &m : Mensagens()) r += m.first + "|" + m.second + "\n";
    return r;
  }
  // Whether a message collected so far or within `ms` satisfies `cond(origin, text)`.
  bool EsperaMensagem(
      const std::function<bool(const std::string &origem, const std::string &texto)> &cond,
      int ms = 15000) {
    return morvo_test::WaitUntil(
        [&] {
          for (const auto &m : Mensagens())
            if (cond(m.first, m.second)) return true;
          usleep(20000);
          return false;
        },
        ms);
  }
  // Whether a message of that origin ("": any) holds `texto`, within `ms`.
  bool Mensagem(const std::string &origem, const std::string &texto, int ms = 15000) {
    return EsperaMensagem(
        [&](const std::string &o, const std::string &t) {
          return (origem.empty() || o == origem) && t.find(texto) != std::string::npos;
        },
        ms);
  }

  Ambiente a;

 private:
  std::vector<std::pair<std::string, std::string>> mensagens_;
};

}  // namespace e2e
