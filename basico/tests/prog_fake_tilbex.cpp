// prog_fake_tilbex: plays the PDV interface manager's side of one module's PDV link for the
// tests, driven by a script on the command line:
//
//   prog_fake_tilbex <module number> <chunk|legado> <command>...
//
//   cria         create the reply queue "Morvo/queues/pdvrd.<n>" as a plain mailslot, so that
//                every datagram the module writes is seen as it arrived  -> "CRIADA <rc>"
//   ligado:<ms>  wait up to ms for SIGUSR1, which the test sends once the module's link is open
//                                                                       -> "LIGADO" | "SEM LIGACAO"
//   le:<ms>      wait up to ms for one datagram on it                    -> "MSG <hex>" | "NADA"
//   ate:<ms>:<hex>  read datagrams until one holds the bytes, for up to ms in all
//                                                        -> "MSG <hex>" each, then "NADA" if none did
//   fecha        close (remove) the reply queue                          -> "FECHADA"
//   abre         open the request queue "pdvwr.<n>" with the build's codec (0x41 or 5),
//                retrying every 50 ms for up to 30 s (a module started after the stand-in
//                may be slow to make it on a busy machine)                -> "ABERTA <rc>"
//   req:<hex>    write one request through the codec                     -> "ENVIADA <rc>"
//   fc           write the chunk codec's announce (FC)                   -> "FC <rc>"
//   cru:<hex>    write one bare datagram, no codec                       -> "CRU <rc>"
//   dorme:<ms>   sleep
//
// Every line goes to the standard output at once. An alarm ends a stuck run after 90 s.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_tilbex_test_util.h"
#include "interpdv.h"
#include "msgqueue.h"
#include "plat_mailslot.h"

namespace {

using fake_tilbex::DeHex;
using fake_tilbex::Hex;

void Linha(const std::string &texto) {
  printf("%s\n", texto.c_str());
  fflush(stdout);
}

int64_t AgoraMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "uso: prog_fake_tilbex <modulo> <chunk|legado> <comando>...\n");
    return 2;
  }
  alarm(90);
  // Held from the start, so that a SIGUSR1 sent before "ligado" waits for it.
  sigset_t ligacao;
  sigemptyset(&ligacao);
  sigaddset(&ligacao, SIGUSR1);
  sigprocmask(SIG_BLOCK, &ligacao, nullptr);
  int32_t modulo = atoi(argv[1]);
  bool chunk = strcmp(argv[2], "chunk") == 0;
  uint32_t modoEscrita = chunk ? QD_MSGQUEUE_CHUNK : (QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_SPLIT);

  char nomeResposta[PDV_TAM_NOME_FILA], nomeRequisicao[PDV_TAM_NOME_FILA];
  MontaNomeFilaPdv(nomeResposta, sizeof nomeResposta, PDV_PREFIXO_FILA_RESPOSTA, modulo);
  MontaNomeFilaPdv(nomeRequisicao, sizeof nomeRequisicao, PDV_PREFIXO_FILA_REQUISICAO, modulo);
  char sistemaResposta[QD_MSGQUEUE_SYSNAME_MAX + 1], sistemaRequisicao[QD_MSGQUEUE_SYSNAME_MAX + 1];
  QD_MsgQueueSystemName(sistemaResposta, sizeof sistemaResposta, nomeResposta, QD_MSGQUEUE_MAILSLOT);
  QD_MsgQueueSystemName(sistemaRequisicao, sizeof sistemaRequisicao, nomeRequisicao,
                        QD_MSGQUEUE_MAILSLOT);

  PLAT_MAILSLOT *resposta = nullptr;
  QD_i_MSGQUEUE *requisicao = nullptr;
  static uint8_t buffer[PLAT_MAILSLOT_MSG_MAX + 16];

  for (int i = 3; i < argc; ++i) {
    std::string cmd = argv[i];
    std::string arg = cmd.find(':') != std::string::npos ? cmd.substr(cmd.find(':') + 1) : "";
    if (cmd == "cria") {
      int rc = PLAT_MailslotCreate(&resposta, sistemaResposta);
      Linha("CRIADA " + std::to_string(rc));
    } else if (cmd.rfind("ligado:", 0) == 0) {
      const int ms = atoi(arg.c_str());
      const timespec espera = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
      Linha(sigtimedwait(&ligacao, nullptr, &espera) == SIGUSR1 ? "LIGADO" : "SEM LIGACAO");
    } else if (cmd.rfind("le:", 0) == 0) {
      size_t len = 0;
      if (resposta != nullptr && PLAT_MailslotWait(resposta, nullptr, atoi(arg.c_str())) == 0 &&
          PLAT_MailslotReceive(resposta, buffer, sizeof buffer, &len) == 0)
        Linha("MSG " + Hex(std::string(reinterpret_cast<const char *>(buffer), len)));
      else
        Linha("NADA");
    } else if (cmd.rfind("ate:", 0) == 0) {
      // A module's answers can come after other datagrams (an announce, a pushed clean-up) in an
      // order the machine's load decides: wait for the one that matters, not for a count.
      const size_t dois = arg.find(':');
      const std::string procurado = dois == std::string::npos ? "" : DeHex(arg.substr(dois + 1));
      const int64_t fim = AgoraMs() + atoi(arg.c_str());
      bool achado = false;
      for (int64_t resta; !achado && resposta != nullptr && (resta = fim - AgoraMs()) > 0;) {
        size_t len = 0;
        if (PLAT_MailslotWait(resposta, nullptr, static_cast<int32_t>(resta)) != 0 ||
            PLAT_MailslotReceive(resposta, buffer, sizeof buffer, &len) != 0)
          break;
        const std::string m(reinterpret_cast<const char *>(buffer), len);
        Linha("MSG " + Hex(m));
        achado = !procurado.empty() && m.find(procurado) != std::string::npos;
      }
      if (!achado) Linha("NADA");
    } else if (cmd == "fecha") {
      PLAT_MailslotClose(resposta);
      resposta = nullptr;
      Linha("FECHADA");
    } else if (cmd == "abre") {
      QD_STATUS rc = 0;
      for (int t = 0; t < 600; ++t) {
        rc = QD_MsgQueueOpen(&requisicao, nomeRequisicao, modoEscrita);
        if (rc == 0) break;
        usleep(50 * 1000);
      }
      Linha("ABERTA " + std::to_string(rc));
    } else if (cmd.rfind("req:", 0) == 0) {
      const std::string m = DeHex(arg);
      QD_STATUS rc = requisicao != nullptr
                         ? QD_MsgQueueWrite(&requisicao, m.data(), static_cast<uint32_t>(m.size()))
                         : QD_EINVAL;
      Linha("ENVIADA " + std::to_string(rc));
    } else if (cmd == "fc") {
      QD_STATUS rc = requisicao != nullptr
                         ? QD_MsgQueueWriteControl(&requisicao, nullptr, 0, QD_MSGQUEUE_ANNOUNCE)
                         : QD_EINVAL;
      Linha("FC " + std::to_string(rc));
    } else if (cmd.rfind("cru:", 0) == 0) {
      const std::string m = DeHex(arg);
      PLAT_MAILSLOT *w = nullptr;
      int rc = PLAT_MailslotOpen(&w, sistemaRequisicao);
      if (rc == 0) rc = PLAT_MailslotSend(w, m.data(), m.size());
      PLAT_MailslotClose(w);
      Linha("CRU " + std::to_string(rc));
    } else if (cmd.rfind("dorme:", 0) == 0) {
      usleep(static_cast<useconds_t>(atoi(arg.c_str())) * 1000);
    } else {
      Linha("COMANDO? " + cmd);
    }
  }
  if (requisicao != nullptr) QD_MsgQueueClose(&requisicao);
  PLAT_MailslotClose(resposta);
  return 0;
}
