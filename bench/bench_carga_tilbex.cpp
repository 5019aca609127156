// bench_carga_tilbex: a load driver for the whole request path. It lays a product root of its
// own under /tmp, starts the fake module of network 265 and the manager on it, warms up with one
// purchase per merchant (each merchant's first request waits for its table load), then runs N
// PDV connections at once, each sending byte-chained version-3 purchases one after the other for
// a fixed time, and prints requests per second, the p50/p99 latency and the manager's processor
// time per request. Before the rounds it prints, from the same run and disk, the floors those
// figures are held against: a lone fdatasync in the product root, and the raw round trips of the
// request's four hops.
//
//   bench_carga_tilbex [--conexoes 50,500] [--segundos 5] [--empresas 10]
//                      [--cpus-tilbex 0,1] [--cpus-modulo 2,3] [--cpus-carga 4,5]
//
// "Tilbex on two cores" is measured with --cpus-tilbex 0,1: the manager (the system under test)
// alone runs on those cores, and the driver and the fake module, which stand for the PDVs and
// the acquirer, run on the cores of --cpus-carga (by default the driver's own, inherited by
// both programs when neither option is given); --cpus-modulo gives the fake module cores of
// its own. The floors are measured on the driver's cores.
// Without the options, a `taskset` around the driver puts all three on the same cores, which
// measures the manager with the load competing for its cores.
//
// A plain program rather than a Google Benchmark: the measure is of several processes under a
// concurrent load, not of a function in a loop. The programs are found beside this one in the
// build tree (../bin/tilbex, ../bin/modulofalso), or at $MORVO_TILBEX and $MORVO_MODULOFALSO.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "carga_pdv.h"
#include "morvo_test_files.h"
#include "pdv_layout.h"
#include "protecao_pdv.h"

namespace {

using carga_pdv::Conecta;
using carga_pdv::Percentil;
using carga_pdv::Relogio;
using carga_pdv::Terminal;
using carga_pdv::Troca;

// A byte-chained version-3 purchase to network 265, with its 2-byte length in front.
std::string Compra(const std::string &empresa, int terminal) {
  char term[16];
  snprintf(term, sizeof term, "%08d", terminal);
  std::string dados("265\0ADM\0" "000000001000\0" "4111111111111111\0", 38);
  std::string m(PDV_TAM_HEADER, '\0');
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(&m[0]);
  PdvDefineVersao(h, PDV_VERSAO_3);
  h->tipo_msg = 1;
  h->Codigo_trn = 0x30;
  memcpy(h->terminal, term, 8);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, empresa.data(), 8);
  PdvDefineOffsetCartao(h, 21);
  PdvDefineTamDados(h, static_cast<uint16_t>(dados.size()));
  m += dados;
  return carga_pdv::Quadro(m, 1);
}

int64_t NanosDesde(Relogio::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now() - t0).count();
}

// The floor of a durable record: one append of `registro` followed by fdatasync, on a file of
// the product root, which is the disk the manager's audit trail is on.
bool PisoFdatasync(const std::string &raiz, const std::string &registro) {
  constexpr int kVezes = 300;
  std::string arquivo = raiz + "/tmp/piso_fdatasync";
  int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<int64_t> ns;
  for (int i = 0; i < kVezes; ++i) {
    auto t0 = Relogio::now();
    if (write(fd, registro.data(), registro.size()) != static_cast<ssize_t>(registro.size()) ||
        fdatasync(fd) != 0)
      break;
    ns.push_back(NanosDesde(t0));
  }
  close(fd);
  unlink(arquivo.c_str());
  if (ns.size() != kVezes) return false;
  std::sort(ns.begin(), ns.end());
  printf("piso: fdatasync p50 %.3f ms p99 %.3f ms\n", Percentil(ns, 0.50) / 1e6,
         Percentil(ns, 0.99) / 1e6);
  return true;
}

// The echoing end of the hops' floor: each TCP message, then each datagram, goes back as it came.
[[noreturn]] void EcoaSaltos(int tcp, int unix_dgram, size_t tam) {
  std::vector<char> buf(tam);
  for (;;) {
    if (recv(tcp, buf.data(), tam, MSG_WAITALL) != static_cast<ssize_t>(tam) ||
        send(tcp, buf.data(), tam, MSG_NOSIGNAL) != static_cast<ssize_t>(tam))
      break;
    ssize_t n = recv(unix_dgram, buf.data(), tam, 0);
    if (n <= 0 || send(unix_dgram, buf.data(), static_cast<size_t>(n), 0) != n) break;
  }
  _exit(0);
}

// The raw floor of a purchase's four hops (PDV to manager and back over TCP, manager to module
// and back over AF_UNIX datagrams): per iteration one loopback TCP round trip and one AF_UNIX
// datagram round trip of `mensagem`, with a child process echoing both.
bool PisoSaltos(const std::string &mensagem) {
  constexpr int kAquecimento = 200, kVezes = 5000;
  const size_t tam = mensagem.size();
  int ouvinte = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tam_a = sizeof a;
  if (ouvinte < 0 || bind(ouvinte, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(ouvinte, 1) != 0 ||
      getsockname(ouvinte, reinterpret_cast<sockaddr *>(&a), &tam_a) != 0) {
    if (ouvinte >= 0) close(ouvinte);
    return false;
  }
  int cliente = Conecta(ntohs(a.sin_port), 1);
  int servidor = cliente < 0 ? -1 : accept4(ouvinte, nullptr, nullptr, SOCK_CLOEXEC);
  close(ouvinte);
  int par[2] = {-1, -1};
  if (servidor < 0 || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, par) != 0) {
    if (cliente >= 0) close(cliente);
    if (servidor >= 0) close(servidor);
    return false;
  }
  int um = 1;
  setsockopt(servidor, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  fflush(stdout);  // the child must not write the parent's buffered output again
  pid_t eco = fork();
  if (eco == 0) {
    close(cliente);
    close(par[0]);
    EcoaSaltos(servidor, par[1], tam);
  }
  close(servidor);
  close(par[1]);
  std::vector<char> volta(tam);
  std::vector<int64_t> ns;
  auto inicio = Relogio::now();
  for (int i = 0; eco > 0 && i < kAquecimento + kVezes; ++i) {
    if (i == kAquecimento) inicio = Relogio::now();
    auto t0 = Relogio::now();
    if (send(cliente, mensagem.data(), tam, MSG_NOSIGNAL) != static_cast<ssize_t>(tam) ||
        recv(cliente, volta.data(), tam, MSG_WAITALL) != static_cast<ssize_t>(tam) ||
        send(par[0], mensagem.data(), tam, 0) != static_cast<ssize_t>(tam) ||
        recv(par[0], volta.data(), tam, 0) != static_cast<ssize_t>(tam))
      break;
    if (i >= kAquecimento) ns.push_back(NanosDesde(t0));
  }
  double duracao = std::chrono::duration<double>(Relogio::now() - inicio).count();
  close(cliente);
  close(par[0]);
  if (eco > 0) {
    // Closing the TCP end ends a child waiting there; one left waiting for a datagram (a failed
    // iteration) would not see the close.
    kill(eco, SIGTERM);
    int st;
    waitpid(eco, &st, 0);
  }
  if (ns.size() != kVezes) return false;
  std::sort(ns.begin(), ns.end());
  printf("piso: 4 saltos (tcp+unix) p50 %.3f ms p99 %.3f ms ; %.0f/s\n",
         Percentil(ns, 0.50) / 1e6, Percentil(ns, 0.99) / 1e6, kVezes / duracao);
  return true;
}

struct Ambiente : carga_pdv::Raiz {
  pid_t modulo = -1, tilbex = -1;

  bool Inicia(int nEmpresas, const carga_pdv::Nucleos &nucleos) {
    if (!Prepara("/tmp/bench_carga_XXXXXX", nEmpresas)) return false;
    const std::string &raiz = caminho;
    if (!nucleos.FixaCarga()) return false;
    // The fake module stands for the acquirer: on the module's cores when given, else beside
    // the driver.
    modulo = carga_pdv::LancaEm(nucleos.modulo,
                                carga_pdv::Programa("MORVO_MODULOFALSO", "modulofalso"),
                                {"--rede", "265", "--quieto"}, raiz + "/bin", raiz + "/modulo.out");
    tilbex = carga_pdv::LancaEm(nucleos.tilbex, carga_pdv::Programa("MORVO_TILBEX", "tilbex"), {},
                                raiz + "/bin", raiz + "/tilbex.out");
    if (modulo <= 0 || tilbex <= 0) return false;
    int fd = Conecta(porta, 400);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  ~Ambiente() {
    for (pid_t p : {tilbex, modulo}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      int st;
      waitpid(p, &st, 0);
    }
    morvo_test::RemoveTree(caminho);
  }
};

// The processor time a process has used so far (user and system, all its threads), in
// seconds; negative when it cannot be read.
double TempoProcessador(pid_t pid) {
  char caminho[64];
  snprintf(caminho, sizeof caminho, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(caminho, "r");
  if (f == nullptr) return -1;
  char linha[1024];
  const bool lida = fgets(linha, sizeof linha, f) != nullptr;
  fclose(f);
  // The command name may hold spaces: the fields are counted from its closing parenthesis, and
  // utime and stime are the 12th and 13th after it.
  const char *p = lida ? strrchr(linha, ')') : nullptr;
  unsigned long utime = 0, stime = 0;
  if (p == nullptr ||
      sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One round: each connection sends its merchant's purchase, one after the other. Besides the
// round's figures, the manager's processor time for each request, which the machine's
// spread from run to run moves far less than the rate.
void Rodada(const Ambiente &amb, int conexoes, double segundos) {
  std::vector<std::string> quadros;
  for (int i = 0; i < conexoes; ++i)
    quadros.push_back(Compra(amb.empresas[static_cast<size_t>(i) % amb.empresas.size()],
                             Terminal(i)));
  const double cpu_antes = TempoProcessador(amb.tilbex);
  carga_pdv::Medida m = carga_pdv::Rodada(amb.porta, conexoes, segundos, [&](int fd, int i) {
    return Troca(fd, quadros[static_cast<size_t>(i)]);
  });
  const double cpu_depois = TempoProcessador(amb.tilbex);
  carga_pdv::ImprimeMedida("", m);
  if (cpu_antes >= 0 && cpu_depois >= 0 && m.requisicoes > 0) {
    printf("tilbex: processador %.1f us por requisicao (%.2f nucleos)\n",
           (cpu_depois - cpu_antes) * 1e6 / static_cast<double>(m.requisicoes),
           (cpu_depois - cpu_antes) / m.duracao);
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> conexoes = {50, 500};
  double segundos = 5;
  int nEmpresas = 10;
  carga_pdv::Nucleos nucleos;
  bool argumentos_ok = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    const int cpus = nucleos.LeOpcao(a, argv[i + 1]);
    if (cpus >= 0) {
      argumentos_ok = argumentos_ok && cpus == 1;
    } else if (a == "--conexoes") {
      conexoes.clear();
      std::string lista = argv[i + 1];
      for (size_t p = 0; p < lista.size();) {
        size_t q = lista.find(',', p);
        if (q == std::string::npos) q = lista.size();
        conexoes.push_back(atoi(lista.substr(p, q - p).c_str()));
        p = q + 1;
      }
    } else if (a == "--segundos") {
      segundos = atof(argv[i + 1]);
    } else if (a == "--empresas") {
      nEmpresas = std::max(1, atoi(argv[i + 1]));
    } else {
      argumentos_ok = false;
    }
  }
  if (!argumentos_ok || argc % 2 == 0) {
    fprintf(stderr, "uso: %s [--conexoes 50,500] [--segundos 5] [--empresas 10] %s\n", argv[0],
            nucleos.Uso());
    return 2;
  }
  // Each connection takes a descriptor here and one in the manager.
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  Ambiente amb;
  if (!amb.Inicia(nEmpresas, nucleos)) {
    fprintf(stderr, "bench_carga_tilbex: the manager or the module did not start (root %s)\n",
            amb.caminho.c_str());
    return 1;
  }
  // Warm-up: one purchase per merchant, all at once (each waits for its merchant's table load).
  std::vector<std::thread> aquecimento;
  std::atomic<int> falhas{0};
  for (size_t i = 0; i < amb.empresas.size(); ++i) {
    aquecimento.emplace_back([&, i] {
      int fd = Conecta(amb.porta, 40);
      if (fd < 0 || Troca(fd, Compra(amb.empresas[i], Terminal(static_cast<int>(i)))) < 0) ++falhas;
      if (fd >= 0) close(fd);
    });
  }
  for (std::thread &t : aquecimento) t.join();
  if (falhas > 0) {
    fprintf(stderr, "bench_carga_tilbex: %d warm-up purchases failed\n", falhas.load());
    return 1;
  }
  printf("bench_carga_tilbex: %zu merchants warmed up, %.1f s per round\n", amb.empresas.size(),
         segundos);
  const std::string compra = Compra(amb.empresas[0], Terminal(0));
  if (!PisoFdatasync(amb.caminho, compra) || !PisoSaltos(compra)) {
    fprintf(stderr, "bench_carga_tilbex: the floors could not be measured (root %s)\n",
            amb.caminho.c_str());
    return 1;
  }
  for (int n : conexoes) Rodada(amb, n, segundos);
  return 0;
}
