// An approved Stone purchase whose confirmation dies with the module: the PDV's 128 reaches the
// module's request queue while the module is stopped (SIGSTOP), and the module is then killed
// (SIGKILL) before it reads it. The restarted module keeps the sale approved, names it to the
// operator and in its audit trail with the key a pending confirmation takes, and the PDV's
// pending confirmation (134) then settles it; the sale is never reversed.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e_stone.h"
#include "interpdv.h"

namespace {

using e2e::RoteiroStone;

// Bytes of the first datagram waiting in the local socket bound to `caminho` (0: none), as the
// kernel's socket diagnostics report it; -1 when no such socket exists or the report fails.
long FilaLocal(const std::string &caminho) {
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
bool TodasThreadsParadas(pid_t pid) {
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

class E2eStonePendencia : public ::testing::Test {
 protected:
  e2e::Ambiente a;
  RoteiroStone s{a};

  void Envia(const std::string &requisicao) {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    ASSERT_EQ(0, pdv.Envia(requisicao));
  }
  std::string Saidas() {
    return a.SaidaTilbex() + "\n---\n" + morvo_test::ReadFile(a.Caminho("morvostone.out"));
  }
  // The module's audit texts that hold `texto`.
  int ContaAuditModulo(const std::string &texto) {
    int n = 0;
    for (const std::string &nome : morvo_test::List(a.Caminho("audit")))
      for (const auto &r : e2e::LeArquivoAudit(morvo_test::ReadFile(a.Caminho("audit/" + nome)),
                                               nullptr))
        n += r.dados.find(texto) != std::string::npos;
    return n;
  }
};

TEST_F(E2eStonePendencia, AConfirmationLostWithTheModuleLeavesTheSalePendingAndNamed) {
  ASSERT_TRUE(s.Inicia()) << Saidas();
  e2e::Resposta r;
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    r = pdv.Troca(e2e::CompraStone(), 30000);
  }
  ASSERT_EQ(0, r.resultado()) << Saidas();
  const std::string z = r.Item('Z');
  ASSERT_GE(z.size(), 10u);
  ASSERT_EQ(2, s.Estado(z));

  // The module stops with its request queue empty; the PDV's 128 goes through the manager
  // into it. The queue is a local socket named as the mailslot, lower-cased, in the IPC
  // directory.
  char nome[PDV_TAM_NOME_FILA];
  ASSERT_EQ(0, MontaNomeFilaPdv(nome, sizeof nome, PDV_PREFIXO_FILA_REQUISICAO, 265));
  std::string fila = a.ipc + "/mailslot/" + nome;
  for (size_t c = a.ipc.size(); c < fila.size(); ++c)
    fila[c] = static_cast<char>(tolower(static_cast<unsigned char>(fila[c])));
  ASSERT_EQ(0, kill(s.modulo.pid, SIGSTOP));
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return TodasThreadsParadas(s.modulo.pid); }, 30000, 5));
  ASSERT_EQ(0, FilaLocal(fila));
  Envia(e2e::ConfirmacaoStone(128, z));
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return FilaLocal(fila) > 0; }, 10000, 20))
      << Saidas();
  e2e::Encerra(s.modulo, SIGKILL);
  ASSERT_EQ(2, s.Estado(z));

  // The restart names the sale with its key ("MMDD" and NSU) and leaves it approved.
  const std::string aviso = "Transacao aprovada sem confirmacao do PDV: empresa " +
                            std::string(e2e::kEmpresaStone) + " terminal 00000001 data " +
                            z.substr(0, 4) + " NSU " + z.substr(4, 6);
  s.IniciaModulo();
  const int i = a.EsperaMensagem(aviso, 30000);
  ASSERT_GE(i, 0) << Saidas();
  EXPECT_EQ(1, ContaAuditModulo(aviso));
  EXPECT_EQ(2, s.Estado(z));

  // The PDV's pending confirmation settles it once the manager has the module back; nothing
  // went to the host but the sale itself.
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] {
        Envia(e2e::ConfirmacaoStone(134, z));
        return s.EsperaEstado(z, 132, 1000);
      },
      30000))
      << s.Estado(z) << Saidas();
  EXPECT_EQ(1u, s.PedidosEm("Authorize").size());
  EXPECT_TRUE(s.PedidosEm("Cancellation").empty());
}

}  // namespace
