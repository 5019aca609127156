// The replies a module sends the PDV interface manager, read by its stand-in
// (prog_fake_tilbex, a second process) while the module's work runs in the test's process.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "basico_test_util.h"
#include "fake_tilbex_test_util.h"
#include "interpdv.h"

namespace fake_tilbex {

// The replies the stand-in printed: chunk headers and announces dropped, then the PDV number
// word.
inline std::vector<std::string> Replies(const std::string &saida) {
  std::vector<std::string> msgs;
  for (const std::string &hex : Mensagens(saida)) {
    std::string m = DeHex(hex);
    if (m.size() >= 4 && m.compare(0, 3, "\xFE\xFF\xFD") == 0) {
      if (static_cast<uint8_t>(m[3]) != 0xFA) continue;
      m = m.substr(4);
    }
    if (m.size() > 2) msgs.push_back(m.substr(2));
  }
  return msgs;
}

// Starts the stand-in with a script that begins with "cria" and returns once it printed that
// the reply queue exists (that line is read here; Finish gives the rest). A module in the test's
// process tries to open the queue every 200 ms until it can: on a loaded machine a short read
// of the script could otherwise end, and the stand-in remove the queue, between two tries,
// leaving the module trying for ever. False (and a failure) when the queue was not created
// within 60 s (a start on a loaded machine); the child is then ended.
inline bool IniciaComFilaCriada(const std::vector<std::string> &args, basico_test::Child *fake) {
  *fake = basico_test::Start(args);
  std::string linha;
  char c = 0;
  while (fake->out >= 0) {
    pollfd p = {fake->out, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1 || read(fake->out, &c, 1) != 1 || c == '\n') break;
    linha += c;
  }
  if (c == '\n' && linha == "CRIADA 0") return true;
  ADD_FAILURE() << "the manager's stand-in did not create its reply queue: \"" << linha << "\"";
  if (fake->pid > 0) kill(fake->pid, SIGKILL);
  basico_test::Finish(*fake);
  return false;
}

// What the stand-in printed while `acao` ran in this process with the module's link open to it
// on network `rede` (legacy codec): its reads wait `esperasMs` each, in turn. The stand-in starts
// reading only once the link is open (the test signals it then): on a loaded machine the open
// can come late, and a stand-in whose reads had all ended would have removed its queue, leaving
// the open trying for ever.
inline std::string SaidaGerente(int rede, const std::vector<int> &esperasMs,
                                const std::function<void()> &acao) {
  std::vector<std::string> args = {basico_test::Prog("prog_fake_tilbex"), std::to_string(rede), "legado",
                                   "cria", "ligado:60000"};
  for (int ms : esperasMs) args.push_back("le:" + std::to_string(ms));
  basico_test::Child fake;
  if (!IniciaComFilaCriada(args, &fake)) return {};
  inicia_comunicacao_pdv(1, static_cast<int16_t>(rede), 0);
  kill(fake.pid, SIGUSR1);
  acao();
  std::string saida;
  EXPECT_EQ(basico_test::Finish(fake, &saida), 0);
  EXPECT_EQ(saida.rfind("LIGADO\n", 0), 0u) << saida;
  return saida;
}

// The replies the stand-in got on network `rede` while `acao` ran: it reads `n` messages, then
// waits 300 ms for one more.
inline std::vector<std::string> RespostasGerente(int rede, int n, const std::function<void()> &acao) {
  std::vector<int> esperas(static_cast<size_t>(n), 5000);
  esperas.push_back(300);
  return Replies(SaidaGerente(rede, esperas, acao));
}

// The replies the stand-in got from a module run as a program on network `rede` (codec "chunk"
// or "legado"): it opens the module's request queue (waiting for it up to 30 s), sends the
// requests, reads `leituras` messages, then waits 300 ms for one more. `aoIniciar` runs once the
// stand-in started (to start the module after it). With `ate` given, it reads instead until a
// message holds those bytes (up to 5 s a reading, 60 s at least), then waits 300 ms for one more.
inline std::vector<std::string> RespostasAoPrograma(int rede, const std::string &codec,
                                                    const std::vector<std::string> &requisicoes,
                                                    int leituras,
                                                    const std::function<void()> &aoIniciar = {},
                                                    const std::string &ate = "") {
  std::vector<std::string> args = {basico_test::Prog("prog_fake_tilbex"), std::to_string(rede), codec,
                                   "cria", "abre"};
  for (const std::string &r : requisicoes) args.push_back("req:" + Hex(r));
  if (!ate.empty())
    // The reading ends when the text comes; the bound only catches a text that never comes,
    // and a start-up whose syncs wait behind a busy disk can pass 15 s.
    args.push_back("ate:" + std::to_string(std::max(leituras * 5000, 60000)) + ":" + Hex(ate));
  else
    for (int i = 0; i < leituras; ++i) args.push_back("le:5000");
  args.push_back("le:300");
  basico_test::Child fake = basico_test::Start(args);
  if (aoIniciar) aoIniciar();
  std::string saida;
  EXPECT_EQ(basico_test::Finish(fake, &saida), 0);
  return Replies(saida);
}

}  // namespace fake_tilbex
