// e2e_fila_local: what the tests see of a module's request queue from outside: the datagram
// waiting in it, and whether the module's process has stopped whole. A test that stops a module
// (SIGSTOP) and sends it a PDV's message waits for that message in the queue before it kills the
// module, so that the manager's write is over. Header-only.
#pragma once

#include <ctype.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interpdv.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "recibo_pdv.h"

namespace e2e {

// Bytes of the first datagram waiting in the local socket bound to `caminho` (0: none), as the
// kernel's socket diagnostics report it; -1 when no such socket exists or the report fails.
inline long FilaLocal(const std::string &caminho) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr nlh;
    unix_diag_req req;
  } pedido;
  memset(&pedido, 0, sizeof pedido);
  pedido.nlh.nlmsg_len = sizeof pedido;
  pedido.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  pedido.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  pedido.req.sdiag_family = AF_UNIX;
  pedido.req.udiag_states = ~0u;
  pedido.req.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN;
  long achado = -1;
  if (send(fd, &pedido, sizeof pedido, 0) == static_cast<ssize_t>(sizeof pedido)) {
    alignas(nlmsghdr) char buffer[32768];
    for (bool fim = false; !fim;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, n);
           h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          fim = true;
          break;
        }
        const auto *m = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
        int resto = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
        std::string nome;
        long fila = -1;
        for (auto *a = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(m) + 1);
             RTA_OK(a, resto); a = RTA_NEXT(a, resto)) {
          if (a->rta_type == UNIX_DIAG_NAME) {
            const char *texto = static_cast<const char *>(RTA_DATA(a));
            nome.assign(texto, strnlen(texto, RTA_PAYLOAD(a)));
          }
          if (a->rta_type == UNIX_DIAG_RQLEN)
            fila = static_cast<const unix_diag_rqlen *>(RTA_DATA(a))->udiag_rqueue;
        }
        if (nome == caminho) achado = fila;
      }
    }
  }
  close(fd);
  return achado;
}

// Whether every thread of process `pid` has stopped. A stop signal takes the whole process only
// once the thread it was queued on handles it: until then a thread waiting on the disk holds it
// back and the others run on, so a request sent meanwhile may still be read.
inline bool TodasThreadsParadas(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  const std::vector<std::string> threads = morvo_test::List(dir);
  if (threads.empty()) return false;
  for (const std::string &tid : threads) {
    const std::string stat = morvo_test::ReadFile(dir + "/" + tid + "/stat");
    const size_t fim = stat.rfind(')');
    if (fim == std::string::npos || fim + 2 >= stat.size() || stat[fim + 2] != 'T') return false;
  }
  return true;
}

// The local socket of network `rede`'s request queue: named as the mailslot, lower-cased, in
// the IPC directory `ipc`.
inline std::string FilaRequisicoesModulo(const std::string &ipc, int rede) {
  char nome[PDV_TAM_NOME_FILA];
  if (MontaNomeFilaPdv(nome, sizeof nome, PDV_PREFIXO_FILA_REQUISICAO, rede) != 0) return "";
  std::string fila = ipc + "/mailslot/" + nome;
  for (size_t c = ipc.size(); c < fila.size(); ++c)
    fila[c] = static_cast<char>(tolower(static_cast<unsigned char>(fila[c])));
  return fila;
}

// Stops the module (`pid`) whole with its request queue `fila` empty, then `envia` sends a PDV's
// message through the manager, and waits for that message in the queue: the manager's write is
// over, and the module read nothing.
inline ::testing::AssertionResult ParaComMensagemNaFila(pid_t pid, const std::string &fila,
                                                        const std::function<bool()> &envia) {
  if (kill(pid, SIGSTOP) != 0) return ::testing::AssertionFailure() << "SIGSTOP";
  if (!morvo_test::WaitUntil([&] { return TodasThreadsParadas(pid); }, 30000, 5))
    return ::testing::AssertionFailure() << "threads not stopped";
  if (FilaLocal(fila) != 0) return ::testing::AssertionFailure() << "queue not empty";
  if (!envia()) return ::testing::AssertionFailure() << "not sent";
  if (!morvo_test::WaitUntil([&] { return FilaLocal(fila) > 0; }, 10000, 20))
    return ::testing::AssertionFailure() << "nothing reached the queue";
  return ::testing::AssertionSuccess();
}

// The receipt a module gives for the confirmation `msg` (recibo_pdv.h); empty when `msg` is short.
inline std::string ReciboDe(const std::string &msg) {
  std::string r(PDV_TAM_RECIBO, '\0');
  if (MontaReciboPdv(reinterpret_cast<const uint8_t *>(msg.data()),
                     static_cast<uint32_t>(msg.size()), reinterpret_cast<uint8_t *>(&r[0]),
                     PDV_TAM_RECIBO) != PDV_TAM_RECIBO)
    r.clear();
  return r;
}

}  // namespace e2e
