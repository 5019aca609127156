// The open-file limit and the listeners' reserve descriptor, with the process really out of
// descriptors.
#include "descritores.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "soquete.h"
#include "soquete_cliente_teste.h"

namespace {

using namespace soquete_teste;

// What the report saw: the peer, and whether it could open a file.
struct Relato {
  std::vector<std::string> ips;
  std::vector<bool> abriu;
};

void Relata(void *contexto, const char *ip_texto) {
  Relato *r = static_cast<Relato *>(contexto);
  r->ips.push_back(ip_texto);
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  r->abriu.push_back(fd >= 0);
  if (fd >= 0) close(fd);
}

class RecusaSemDescritor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TomaDescritorReserva(), 0);
    ASSERT_NO_FATAL_FAILURE(EscutaPortaLivre(&escuta_, &porta_));
  }
  void TearDown() override {
    for (int c : clientes_) close(c);
    FechaSocket(escuta_);
  }
  // A client socket made now, while descriptors are free; connected later.
  int NovoCliente() {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    clientes_.push_back(c);
    return c;
  }
  void Conecta(int c) {
    ConectaLoopback(porta_, c);
    ASSERT_EQ(AguardaEscuta(escuta_, 5000), 1);
  }
  // The accept fails as the listener's would: for want of a descriptor.
  void AcceptFaltaDescritor() {
    char ip[TLX_TAM_TEXTO_SOCKET];
    uint32_t endereco = 0;
    EXPECT_LT(AceitaConexao(escuta_, ip, sizeof ip, &endereco), 0);
    EXPECT_EQ(UltimoErroSocket(), EMFILE);
  }

  int escuta_ = -1;
  uint16_t porta_ = 0;
  std::vector<int> clientes_;
};

TEST_F(RecusaSemDescritor, WaitingConnectionIsClosedAndReportedWithADescriptorFree) {
  int primeiro = NovoCliente(), segundo = NovoCliente();
  Relato relato;
  SemDescritores sem;
  for (int c : {primeiro, segundo}) {
    ASSERT_NO_FATAL_FAILURE(Conecta(c));
    AcceptFaltaDescritor();
    EXPECT_EQ(RecusaConexaoSemDescritor(escuta_, Relata, &relato), 0) << c;
    EXPECT_TRUE(Fechada(c, 1000)) << c;
    // The reserve is held again: still no descriptor to spare.
    EXPECT_FALSE(sem.Toma()) << c;
  }
  EXPECT_EQ(relato.ips, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(relato.abriu, (std::vector<bool>{true, true}));

  // Nothing waiting: nothing done, no report.
  EXPECT_EQ(RecusaConexaoSemDescritor(escuta_, Relata, &relato), EAGAIN);
  EXPECT_EQ(relato.ips.size(), 2u);
  EXPECT_FALSE(sem.Toma());
}

// Another thread takes the descriptor each report left free: the refusals go on while a reserve
// is left; with every reserve lost the next connection is left waiting (EMFILE), and once a
// descriptor comes free a reserve is taken back and the refusals go on.
void RoubaDescritor(void *contexto, const char *) {
  static_cast<SemDescritores *>(contexto)->Toma();
}

TEST_F(RecusaSemDescritor, LostReserveIsTakenBackWhenADescriptorComesFree) {
  std::vector<int> primeiros;
  for (int i = 0; i < TLX_RESERVAS_DESCRITOR; ++i) primeiros.push_back(NovoCliente());
  int segundo = NovoCliente();
  SemDescritores sem;
  for (int i = 0; i < TLX_RESERVAS_DESCRITOR; ++i) {
    int primeiro = primeiros[i];
    ASSERT_NO_FATAL_FAILURE(Conecta(primeiro));
    EXPECT_EQ(RecusaConexaoSemDescritor(escuta_, RoubaDescritor, &sem), 0) << i;
    EXPECT_TRUE(Fechada(primeiro, 1000)) << i;
  }

  ASSERT_NO_FATAL_FAILURE(Conecta(segundo));
  EXPECT_EQ(RecusaConexaoSemDescritor(escuta_, nullptr, nullptr), EMFILE);
  EXPECT_FALSE(Fechada(segundo, 200));

  sem.Libera(1);
  EXPECT_EQ(RecusaConexaoSemDescritor(escuta_, nullptr, nullptr), 0);
  EXPECT_TRUE(Fechada(segundo, 1000));
  EXPECT_FALSE(sem.Toma());
}

}  // namespace
