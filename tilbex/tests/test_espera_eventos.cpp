// The wait on many sockets and its wake-up, over real loopback connections.
#include "espera_eventos.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "soquete.h"
#include "soquete_cliente_teste.h"

namespace {

using namespace soquete_teste;

// Connected loopback pairs: the accepted sockets and the client ends.
struct Pares {
  int escuta = -1;
  uint16_t porta = 0;
  std::vector<int> servidores, clientes;
  explicit Pares(int n) {
    EscutaPortaLivre(&escuta, &porta);
    for (int i = 0; i < n; i++) {
      clientes.push_back(ConectaLoopback(porta));
      char texto[TLX_TAM_TEXTO_SOCKET];
      uint32_t ip;
      servidores.push_back(AceitaConexao(escuta, texto, sizeof texto, &ip));
    }
  }
  ~Pares() {
    for (int s : servidores) close(s);
    for (int c : clientes) close(c);
    close(escuta);
  }
};

struct Espera {
  EsperaEventos *e = nullptr;
  Espera() { EXPECT_EQ(CriaEsperaEventos(&e), 0); }
  ~Espera() { DestroiEsperaEventos(e); }
};

TEST(EsperaEventos, ReportsWhatIsNewWithItsPointerAndAtMostMaximoAWait) {
  Pares p(3);
  Espera w;
  int marcas[3];
  Envia(p.clientes[0], "antes");  // already waiting when the socket is added
  for (int i = 0; i < 3; i++) ASSERT_EQ(IncluiSocketEspera(w.e, p.servidores[i], &marcas[i]), 0);
  Envia(p.clientes[1], "um");
  Envia(p.clientes[2], "dois");
  std::set<void *> vistos;
  EventoEspera ev[4];
  int acordada = 1;
  int n = AguardaEspera(w.e, ev, 2, 5000, &acordada);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(acordada, 0);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(ev[i].sinais, ESPERA_LEGIVEL);
    vistos.insert(ev[i].dado);
  }
  ASSERT_EQ(AguardaEspera(w.e, ev, 4, 5000, &acordada), 1);  // the one left for this wait
  vistos.insert(ev[0].dado);
  EXPECT_EQ(vistos, (std::set<void *>{&marcas[0], &marcas[1], &marcas[2]}));
  // Bytes left unread are not reported again; new bytes are.
  EXPECT_EQ(AguardaEspera(w.e, ev, 4, 50, &acordada), 0);
  Envia(p.clientes[1], "mais");
  ASSERT_EQ(AguardaEspera(w.e, ev, 4, 5000, &acordada), 1);
  EXPECT_EQ(ev[0].dado, &marcas[1]);
  // A socket no longer watched is not reported.
  ASSERT_EQ(RetiraSocketEspera(w.e, p.servidores[2]), 0);
  Envia(p.clientes[2], "fora");
  EXPECT_EQ(AguardaEspera(w.e, ev, 4, 50, &acordada), 0);
}

TEST(EsperaEventos, PeerEndIsReadableAndResetIsAFailure) {
  struct Caso {
    const char *nome;
    bool reset;
    uint32_t sinais;
  };
  for (const Caso &c : {Caso{"orderly end", false, ESPERA_LEGIVEL | ESPERA_FIM},
                        Caso{"reset", true, ESPERA_LEGIVEL | ESPERA_FALHA | ESPERA_FIM}}) {
    SCOPED_TRACE(c.nome);
    Pares p(1);
    Espera w;
    ASSERT_EQ(IncluiSocketEspera(w.e, p.servidores[0], nullptr), 0);
    if (c.reset) {
      struct linger l = {1, 0};
      setsockopt(p.clientes[0], SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(p.clientes[0]);
    p.clientes.clear();
    EventoEspera ev[1];
    int acordada;
    ASSERT_EQ(AguardaEspera(w.e, ev, 1, 5000, &acordada), 1);
    EXPECT_EQ(ev[0].sinais, c.sinais);
  }
}

TEST(EsperaEventos, RingWakesTheWaitAndRingsBeforeItCountAsOne) {
  Espera w;
  EventoEspera ev[1];
  int acordada = 0;
  std::thread dorminhoca([&] { EXPECT_EQ(AguardaEspera(w.e, ev, 1, 10000, &acordada), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(AcordaEspera(w.e), 0);
  dorminhoca.join();
  EXPECT_EQ(acordada, 1);
  EXPECT_EQ(AcordaEspera(w.e), 0);
  EXPECT_EQ(AcordaEspera(w.e), 0);
  EXPECT_EQ(AguardaEspera(w.e, ev, 1, 0, &acordada), 0);
  EXPECT_EQ(acordada, 1);
  EXPECT_EQ(AguardaEspera(w.e, ev, 1, 0, &acordada), 0);
  EXPECT_EQ(acordada, 0);
}

}  // namespace

// The look a worker takes before it gives a connection back: it must see bytes that were
// already reported (edge-triggered reports do not come again) and a peer's end, and leave the
// bytes for the reader.
TEST(EsperaEventos, LookForWaitingBytesSeesDataAndEndsAndTakesNothing) {
  Pares p(2);
  EXPECT_EQ(SocketTemLeitura(p.servidores[0]), 0);
  Envia(p.clientes[0], "abc");
  close(p.clientes[1]);
  p.clientes.pop_back();
  for (int s : p.servidores) {
    bool visto = false;
    for (int i = 0; i < 500 && !visto; i++) {
      visto = SocketTemLeitura(s) == 1;
      if (!visto) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(visto) << "socket " << s;
  }
  char dados[8];
  ASSERT_EQ(recv(p.servidores[0], dados, sizeof dados, MSG_DONTWAIT), 3);
  EXPECT_EQ(std::string(dados, 3), "abc");
  EXPECT_EQ(SocketTemLeitura(p.servidores[0]), 0);
}
