// The Safra host of the tests: the hostiso program on the driver side of the module's driver
// link, answering each host message of the module by a per-test script, and what it saw.
//
// Script lines (one per answer, in order; see tools/hostiso/hostiso.cpp for the details):
//   "aprova"                 answer MTI, bits 11/12/42 echoed, 37, 38, 39 "000" and 123
//   "nega 051"               the same with bit 39 "051", no 38 and no 123
//   "responde 1430 39=000"   a chosen MTI and bits ("N=text", "N:hex", "-N" removes a bit)
//   "silencio"               no answer
//   "para 1420 aprova"       a line that serves only a request of that MTI
// A request that no line serves gets no answer.
//
//   host_safra_teste::HostSafra host;
//   ASSERT_TRUE(host.Inicia(raiz / "host", 296, {"aprova", "nega 051"}));
//   ... the module sends ...
//   std::vector<host_safra_teste::Pedido> p = host.Recebidos(1);  // waits for the first
//   EXPECT_EQ(p[0].msg.mti, "1200");
//
// A module run inside the test process (its link opened with IniciaComunicacao_interna_NAO_USAR
// on the module side) takes the answers with TrataProximaResposta, as its host reader would.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../basico/tests/basico_test_util.h"
#include "areas_safra.h"
#include "intercom.h"
#include "isoteste.h"
#include "libcomdrivers.h"
#include "qd_byteorder.h"
#include "trata_resp_safra.h"

#ifndef MORVO_HOSTISO
#error "MORVO_HOSTISO names the hostiso program"
#endif

namespace host_safra_teste {

using namespace safra;

// A frame of the link as the host saw or sent it: type (without the scramble bit), id, the
// 6-byte prefix and the message read with the test codec (empty MTI when it was unreadable).
struct Pedido {
  uint8_t tipo = 0;
  std::string id;
  std::string prefixo;
  isoteste::Mensagem msg;
};

class HostSafra {
 public:
  HostSafra() = default;
  HostSafra(const HostSafra &) = delete;
  HostSafra &operator=(const HostSafra &) = delete;
  ~HostSafra() { Para(); }

  // Starts the host on link `rede` with its files in `dir` (created); false when it did not
  // report ready within 5 s. `legado`: the queues in the 5.x mode.
  bool Inicia(const std::string &dir, int16_t rede, const std::vector<std::string> &roteiro,
              bool legado = false) {
    dir_ = dir;
    mkdir(dir_.c_str(), 0700);
    std::string texto;
    for (const std::string &l : roteiro) texto += l + "\n";
    basico_test::WriteBytes(dir_ + "/roteiro", texto);
    unlink((dir_ + "/registro").c_str());
    std::vector<std::string> args = {MORVO_HOSTISO, "--rede", std::to_string(rede),
                                     "--roteiro", dir_ + "/roteiro", "--comandos", dir_ + "/comandos",
                                     "--registro", dir_ + "/registro"};
    if (legado) args.push_back("--legado");
    filho_ = basico_test::Start(args);
    return EsperaPronto(5000);
  }

  // Adds lines at the end of the script while the host runs; returns once the host took them
  // (false when it did not within 5 s).
  bool Acrescenta(const std::vector<std::string> &linhas) {
    std::string texto;
    for (const std::string &l : linhas) texto += l + "\n";
    const std::string temporario = dir_ + "/comandos.tmp." + std::to_string(++sequencia_);
    const std::string comandos = dir_ + "/comandos";
    basico_test::WriteBytes(temporario, texto);
    if (rename(temporario.c_str(), comandos.c_str()) != 0) return false;
    for (int esperado = 0; basico_test::Exists(comandos); esperado += 10) {
      if (esperado >= 5000) return false;
      usleep(10000);
    }
    return true;
  }

  // The frames the host received, in order, once at least `n` arrived or `esperaMs` passed.
  std::vector<Pedido> Recebidos(size_t n = 0, int esperaMs = 5000) { return Le('R', n, esperaMs); }
  // The frames the host sent, in order, the same way.
  std::vector<Pedido> Enviados(size_t n = 0, int esperaMs = 5000) { return Le('E', n, esperaMs); }

  // Ends the host (also done by the destructor).
  void Para() {
    if (filho_.pid > 0) {
      kill(filho_.pid, SIGKILL);
      basico_test::Finish(filho_);
      filho_.pid = -1;
    }
  }

 private:
  bool EsperaPronto(int esperaMs) {
    std::string linha;
    for (int esperado = 0; esperado < esperaMs && filho_.out >= 0; esperado += 10) {
      struct pollfd p = {filho_.out, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char c;
      if (read(filho_.out, &c, 1) != 1) return false;
      if (c != '\n') {
        linha += c;
      } else if (linha == "pronto") {
        return true;
      } else {
        linha.clear();
      }
    }
    return false;
  }

  std::vector<Pedido> Le(char tipo, size_t n, int esperaMs) {
    std::vector<Pedido> frames;
    for (int esperado = 0;; esperado += 10) {
      frames.clear();
      const std::string bytes = basico_test::Exists(dir_ + "/registro")
                                    ? basico_test::ReadBytes(dir_ + "/registro")
                                    : std::string();
      size_t i = 0;
      while (i + 5 <= bytes.size()) {
        const uint32_t tamanho = QD_LoadUInt32Le(bytes.data() + i + 1);
        if (i + 5 + tamanho > bytes.size()) break;
        if (bytes[i] == tipo && tamanho >= INTERCOM_TAM_CABECALHO) {
          const std::string f = bytes.substr(i + 5, tamanho);
          Pedido p;
          p.tipo = static_cast<uint8_t>(f[0]);
          p.id = f.substr(1, INTERCOM_TAM_ID);
          p.prefixo = f.substr(INTERCOM_TAM_CABECALHO, 6);
          std::string erro;
          if (f.size() <= INTERCOM_TAM_CABECALHO + 6 ||
              !isoteste::Decodifica(isoteste::FormatoSafra(), f.substr(INTERCOM_TAM_CABECALHO + 6), &p.msg, &erro))
            p.msg = isoteste::Mensagem();
          frames.push_back(p);
        }
        i += 5 + tamanho;
      }
      if (frames.size() >= n || esperado >= esperaMs) return frames;
      usleep(10000);
    }
  }

  basico_test::Child filho_;
  std::string dir_;
  int sequencia_ = 0;
};

// For a module inside the test process: waits up to `esperaMs` for the next frame on the
// module side of its link and hands the message to the answer handler as the host reader does
// (prefix dropped, work areas cleared after). False when nothing came.
inline bool TrataProximaResposta(int16_t rede, int esperaMs = 5000) {
  for (int esperado = 0; QuantidadeMsgRx(rede) <= 0; esperado += 5) {
    if (esperado >= esperaMs) return false;
    usleep(5000);
  }
  static char recebido[SAFRA_TAM_MSG_HOST];
  memset(recebido, 0, sizeof recebido);
  const uint16_t n = RecebeMsgHostSemTrace(recebido, sizeof recebido);
  if (n <= 6) return false;
  trata_msg_host(recebido + 6, n - 6u);
  LimpaAreasMsgHost();
  memset(recebido, 0, sizeof recebido);
  return true;
}

}  // namespace host_safra_teste
