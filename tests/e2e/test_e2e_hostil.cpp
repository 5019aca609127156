// A short hostile load on the manager's PDV port beside real purchases: connections of random
// bytes, frames cut short, connect/close storms and keep-alive bursts, all on loopback and in
// bounded loops. Every real purchase is approved, the manager stays up, and the descriptors the
// load took are given back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_ambiente.h"

namespace {

int Descritores(pid_t pid) {
  return static_cast<int>(morvo_test::List("/proc/" + std::to_string(pid) + "/fd").size());
}

// Whether the manager holds at most `limite` descriptors within `ms`.
bool EsperaDescritores(pid_t pid, int limite, int ms) {
  return morvo_test::WaitUntil(
      [&] {
        if (Descritores(pid) <= limite) return true;
        usleep(20000);
        return false;
      },
      ms);
}

int Conecta(int porta) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Envia(int fd, const std::string &bytes) {
  (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// One hostile connection of the kind `tipo`, with bytes from `gerador`.
void Hostil(int porta, int tipo, std::mt19937 &gerador) {
  int fd = Conecta(porta);
  if (fd < 0) return;
  std::string b;
  switch (tipo) {
    case 0: {  // random bytes
      size_t n = 1 + gerador() % 300;
      for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>(gerador()));
      break;
    }
    case 1: {  // a frame that announces more than it brings
      uint16_t n = static_cast<uint16_t>(100 + gerador() % 60000);
      b = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
      b.append(gerador() % 90, 'x');
      break;
    }
    case 2:  // connect and close
      break;
    case 3:  // a burst of keep-alives
      b.assign(2 * (1 + gerador() % 64), '\0');
      break;
  }
  if (!b.empty()) Envia(fd, b);
  close(fd);
}

TEST(E2eHostil, CargaHostilAoLadoDeComprasReais) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  const pid_t pid = a.tilbex.pid;
  int base = 0;
  {
    // The first request opens the merchant (its table-load wait) and whatever files the
    // manager keeps open from then on.
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
    ASSERT_EQ(pdv.Troca(e2e::Compra(265), 30000).Item('D'), "APROVADA") << a.SaidaTilbex();
    base = Descritores(pid) - 1;  // without this connection
  }
  ASSERT_TRUE(EsperaDescritores(pid, base, 5000));
  base = Descritores(pid);

  constexpr int kFios = 4;
  constexpr int kPorFio = 100;
  std::vector<std::thread> fios;
  for (int f = 0; f < kFios; ++f) {
    fios.emplace_back([&a, f] {
      std::mt19937 gerador(1000u + static_cast<unsigned>(f));
      for (int i = 0; i < kPorFio; ++i) Hostil(a.porta, i % 4, gerador);
    });
  }
  constexpr int kCompras = 20;
  std::string recusadas;  // "purchase: rc/text" of each one not approved
  for (int i = 0; i < kCompras; ++i) {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
    e2e::Resposta r = pdv.Troca(e2e::Compra(265), 10000);
    if (r.rc != 0 || r.Item('D') != "APROVADA")
      recusadas += std::to_string(i) + ": " + std::to_string(r.rc) + "/" + r.Item('D') + "; ";
  }
  for (std::thread &t : fios) t.join();
  EXPECT_EQ(recusadas, "") << a.SaidaTilbex();

  // Every descriptor of the load is back within 5 s, and the manager still serves.
  EXPECT_TRUE(EsperaDescritores(pid, base, 5000))
      << Descritores(pid) << " descriptors, " << base << " before the load";
  ASSERT_FALSE(e2e::EsperaFim(a.tilbex, 0)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  EXPECT_EQ(pdv.Troca(e2e::Compra(265), 10000).Item('D'), "APROVADA");
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
}

}  // namespace
