// A resend never holds its network's replies: the module stopped with its request queue full
// while a confirmation it gave no receipt for falls due again (SegundosReenvioSemRecibo 1), the
// replies of the network keep reaching their PDV, each far within the time a write waits for a
// full queue, over several periods; the link stays up, and once the module goes on the
// confirmation reaches it again.
// ctest: run serial (it bounds how long a reply takes to reach its PDV while a resend meets a
// full queue)
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "e2e_ambiente.h"
#include "e2e_fila_local.h"

namespace {

constexpr int kRede = 265;
constexpr int kPeriodoMs = 1000;
// Every reply must reach its PDV within this: a resend waiting on the full queue holds the
// replies behind it for its tries (about 27 s), a resend that does not wait for a few ms.
constexpr int kLimiteRespostaMs = 5000;

// One datagram to the local socket at `caminho`, from a socket of its own, without waiting: 0,
// or the error (EAGAIN while its reader's queue is full).
int EnviaDatagrama(const std::string &caminho, const std::string &bytes) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  sockaddr_un destino{};
  destino.sun_family = AF_UNIX;
  snprintf(destino.sun_path, sizeof destino.sun_path, "%s", caminho.c_str());
  const ssize_t n = sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&destino), sizeof destino);
  const int rc = n < 0 ? errno : 0;
  close(fd);
  return rc;
}

// The module's reply to `pedido` as its reply queue carries it: the PDV word, the request's
// header with result 0, and the display item `texto`.
std::string Resposta(const std::string &pedido, const std::string &texto) {
  std::string cabecalho = pedido.substr(0, 30);
  const std::string itens = std::string(1, static_cast<char>(texto.size() + 1)) + 'D' + texto;
  cabecalho[2] = 0;
  cabecalho[28] = static_cast<char>(itens.size());
  cabecalho[29] = 0;
  return std::string("\x01\x00", 2) + cabecalho + itens;
}

bool EConfirmacao(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && static_cast<uint8_t>(r.bytes[2]) == 128;
}

size_t ConfirmacoesNoModulo(e2e::Ambiente &a) {
  size_t n = 0;
  for (const modulofalso::Registro &r : a.RegistrosModulo(kRede)) n += EConfirmacao(r) ? 1 : 0;
  return n;
}

TEST(E2eSemReciboFilaCheia, UmReenvioNaoSeguraAsRespostasDaRedeEOLinkFica) {
  e2e::Ambiente a;
  a.Configura({kRede}, "SegundosReenvioSemRecibo=" + std::to_string(kPeriodoMs / 1000) + "\r\n");
  a.IniciaModulo(kRede);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  ASSERT_TRUE(a.ComandoModulo(kRede, "recibos nao"));
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  const std::string compra = e2e::Compra(kRede);
  ASSERT_EQ(pdv.Troca(compra, 30000).Item('D'), "APROVADA") << a.SaidaTilbex();

  // A confirmation the module reads and gives no receipt for: written again every period. The
  // module answers nothing from now on (the fake module would answer a confirmation too): what
  // reaches the PDV is what the test writes.
  ASSERT_TRUE(a.ComandoModulo(kRede, "atraso -1"));
  ASSERT_EQ(pdv.Envia(e2e::MontaRequisicao(0x0300, 128, 0x30, "00000001", "12345678",
                                           {std::to_string(kRede), "ADM", "1214123456"}, -1)),
            0);
  ASSERT_EQ(a.EsperaRegistros(kRede, EConfirmacao, 1, 20000).size(), 1u);

  // The module stops whole, and its request queue fills: requests of a terminal the manager
  // does not know, from sockets of the test's own, until the queue takes no more.
  const pid_t modulo = a.modulos[kRede].processo.pid;
  ASSERT_EQ(kill(modulo, SIGSTOP), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return e2e::TodasThreadsParadas(modulo); }, 30000, 5));
  const std::string pedidos = e2e::FilaRequisicoesModulo(a.ipc, kRede);
  const std::string estranha = e2e::Compra(kRede, "12345678", "LOTADA01");
  int rc = 0;
  for (int i = 0; i < 1000 && (rc = EnviaDatagrama(pedidos, estranha)) == 0; ++i) {
  }
  ASSERT_EQ(rc, EAGAIN);
  const uint64_t cheia = morvo_test::NowMs();
  const size_t antes = ConfirmacoesNoModulo(a);

  // The confirmation falls due within a period of the stop, its resend finds no room, and the
  // link thread looks again every tenth of a period. Over four periods, the network's replies
  // keep reaching the PDV, one after the other: written into the manager's reply queue as the
  // module writes them, by the test in the stead of the module that stands still.
  std::string respostas = e2e::FilaRequisicoesModulo(a.ipc, kRede);
  respostas.replace(respostas.rfind("pdvwr."), 6, "pdvrd.");
  int entregues = 0;
  uint64_t maior = 0;
  while (morvo_test::NowMs() - cheia < 4u * kPeriodoMs) {
    const std::string texto = "R" + std::to_string(++entregues);
    const uint64_t envio = morvo_test::NowMs();
    ASSERT_EQ(EnviaDatagrama(respostas, Resposta(compra, texto)), 0);
    const e2e::Resposta r = pdv.Recebe(kLimiteRespostaMs);
    ASSERT_EQ(r.rc, 0) << "reply " << texto << " did not reach its PDV within "
                       << kLimiteRespostaMs << " ms\n"
                       << a.SaidaTilbex();
    EXPECT_EQ(r.Item('D'), texto);
    maior = std::max(maior, morvo_test::NowMs() - envio);
    usleep(10 * 1000);  // a pace, not a wait: the window is what the check spans
  }
  printf("%d respostas entregues com a fila do modulo cheia, a mais lenta em %llu ms\n",
         entregues, static_cast<unsigned long long>(maior));

  // The link stayed up, and the confirmation is still due: it reaches the module once the module
  // goes on, and the next purchase (of another terminal, which no answer to the confirmation
  // reaches) is served.
  for (const std::string &m : a.MensagensOperador()) {
    EXPECT_EQ(m.rfind("Erro gravacao QUEUE", 0), std::string::npos) << m;
    EXPECT_EQ(m.rfind("Fim do modulo", 0), std::string::npos) << m;
  }
  ASSERT_EQ(kill(modulo, SIGCONT), 0);
  EXPECT_TRUE(
      morvo_test::WaitUntil([&] { return ConfirmacoesNoModulo(a) > antes; }, 20000, 20));
  ASSERT_TRUE(a.ComandoModulo(kRede, "atraso 0"));
  e2e::Pdv outro(a.porta, PC_PROTECAO_ENCADEADA);
  EXPECT_EQ(outro.Troca(e2e::Compra(kRede, "12345678", "00000002"), 30000).Item('D'), "APROVADA");
}

}  // namespace
