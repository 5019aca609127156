// bench_carga_linkor: a load driver for the communication driver. It lays a product root of its
// own under /tmp and, for each configuration (1 and 4 transmission connections; 200-byte and
// 4 KiB payloads), starts an echo host (fakehost, header type 0) and the driver (linkor, direct
// TCP/IP, preamble "AB") for an IF code of the configuration's own; this program plays the
// module on the IF's driver link. It keeps a window of frames in flight for a fixed time, each
// payload unique (the driver refuses a payload repeated within 10 s), and prints messages per
// second and the p50/p99 round trip from the module's send to the answer's arrival. Beside each
// configuration, in the same run, it measures the same exchange over plain loopback TCP to an
// echo thread (2-byte length, the same payload and window), the floor the driver is held to.
//
//   bench_carga_linkor [--segundos 5] [--janela 16] [--legado] [--cpus-modulo 2,3]
//                      [--cpus-carga 4,5]
//
// The cores: the driver and the echo host on --cpus-modulo; this program, which plays the module
// and measures (and its loopback floor), on --cpus-carga. A side without a list runs on this
// program's own cores.
//
// A plain program rather than a Google Benchmark: the measure is of several processes. The
// programs are found beside this one in the build tree (../bin/producao/linkor or
// ../bin/legado/linkor, ../bin/fakehost), or at $MORVO_LINKOR and $MORVO_FAKEHOST.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "carga_pdv.h"
#include "libcomdrivers.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"

extern char **environ;

namespace {

using Relogio = std::chrono::steady_clock;

carga_pdv::Nucleos g_nucleos;  // no manager here: only the module's and the load's cores

// The program and its arguments, started with the load drivers' starter on the driver's cores.
pid_t Lanca(const std::vector<std::string> &args, const std::string &cwd,
            const std::string &saida) {
  return carga_pdv::LancaEm(g_nucleos.modulo, args[0],
                            std::vector<std::string>(args.begin() + 1, args.end()), cwd, saida);
}

void Para(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Payload number i of the given size: its number in 10 digits, then bytes that follow from it.
std::string Payload(uint64_t i, size_t tamanho) {
  char numero[16];
  snprintf(numero, sizeof numero, "%010llu", static_cast<unsigned long long>(i));
  std::string p(numero);
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1u;
  while (p.size() < tamanho) {
    x = x * 1103515245u + 12345u;
    p.push_back(static_cast<char>('A' + (x >> 16) % 26));
  }
  return p;
}

uint64_t NumeroDe(const uint8_t *p, size_t n) {
  if (n < 10) return UINT64_MAX;
  uint64_t v = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (p[i] < '0' || p[i] > '9') return UINT64_MAX;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

struct Resultado {
  double porSegundo = 0;
  double p50 = 0, p99 = 0;  // microseconds
  uint64_t mensagens = 0;
};

Resultado Resume(std::vector<int64_t> &us, double segundos) {
  Resultado r;
  r.mensagens = us.size();
  if (us.empty()) return r;
  std::sort(us.begin(), us.end());
  r.porSegundo = static_cast<double>(us.size()) / segundos;
  r.p50 = static_cast<double>(us[us.size() / 2]);
  r.p99 = static_cast<double>(us[std::min(us.size() - 1, us.size() * 99 / 100)]);
  return r;
}

// The window logic both measurements share: `envia(i)` sends message i, `recebe()` returns the
// number of the next answer (UINT64_MAX when none came in time).
template <class Envia, class Recebe>
Resultado Mede(int segundos, int janela, Envia envia, Recebe recebe) {
  std::vector<Relogio::time_point> enviado;
  std::vector<int64_t> us;
  uint64_t proximo = 0;
  int emVoo = 0;
  const auto fim = Relogio::now() + std::chrono::seconds(segundos);
  const auto inicio = Relogio::now();
  while (Relogio::now() < fim) {
    while (emVoo < janela) {
      enviado.push_back(Relogio::now());
      if (!envia(proximo)) return Resume(us, 1);
      ++proximo;
      ++emVoo;
    }
    const uint64_t n = recebe();
    if (n == UINT64_MAX || n >= enviado.size()) {
      fprintf(stderr, "resposta perdida ou invalida\n");
      break;
    }
    us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Relogio::now() - enviado[n])
                     .count());
    --emVoo;
  }
  const double decorrido = std::chrono::duration<double>(Relogio::now() - inicio).count();
  return Resume(us, decorrido);
}

// ---- Through the driver ------------------------------------------------------------------------

Resultado PeloDriver(const std::string &raiz, int16_t codigoIF, int conexoes, size_t tamanho,
                     int segundos, int janela, bool legado) {
  const int porta = morvo_test::FreePort();
  const int16_t rede = static_cast<int16_t>(codigoIF - 500);
  morvo_test::WriteFile(raiz + "/config/comunic.cnf",
                        morvo_test::ComunicCnf({}, {morvo_test::ComunicChannel(1, 5),
                                                    morvo_test::ComunicNetwork(rede, 1, "127.0.0.1",
                                                                               static_cast<int16_t>(porta)),
                                                    morvo_test::ComunicRoute(codigoIF, rede, "AB")}));
  morvo_test::WriteFile(raiz + "/config/confcom.ini",
                        "[" + std::to_string(codigoIF) + "]\r\nNumeroConexoes=" +
                            std::to_string(conexoes) + "\r\nMantemMesmaPorta=1\r\n");
  const std::string base = raiz + "/rede" + std::to_string(rede);
  pid_t host = Lanca({carga_pdv::Programa("MORVO_FAKEHOST", "fakehost"), "--porta",
                      std::to_string(porta)},
                     raiz + "/bin", base + ".host.out");
  usleep(200000);
  const uint32_t opcoes = COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO;
  Resultado r;
  if (IniciaComunicacao_interna_NAO_USAR(codigoIF, opcoes, legado ? 1 : 0) < 0) {
    fprintf(stderr, "link do IF %d nao abriu\n", codigoIF);
    Para(host);
    return r;
  }
  const char *nome = legado ? "legado/linkor" : "producao/linkor";
  pid_t linkor = Lanca({carga_pdv::Programa("MORVO_LINKOR", nome), "-i" + std::to_string(codigoIF)},
                       raiz + "/bin", base + ".linkor.out");
  std::vector<uint8_t> buffer(60000);
  auto envia = [&](uint64_t i) {
    const std::string p = Payload(i, tamanho);
    std::vector<uint8_t> f(INTERCOM_TAM_CABECALHO + p.size());
    f[0] = 0;
    memcpy(&f[1], "00000001", INTERCOM_TAM_ID);
    memcpy(f.data() + INTERCOM_TAM_CABECALHO, p.data(), p.size());
    for (int t = 0; t < 100000; ++t) {
      if (EnviaMsgCanal(codigoIF, f.data(), static_cast<uint32_t>(f.size())) > 0) return true;
      usleep(100);
    }
    return false;
  };
  auto recebe = [&]() {
    const int32_t n = RecebeMsgCanal(codigoIF, buffer.data(), static_cast<uint32_t>(buffer.size()), 10000);
    if (n <= static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) return UINT64_MAX;
    return NumeroDe(buffer.data() + INTERCOM_TAM_CABECALHO, static_cast<size_t>(n) - INTERCOM_TAM_CABECALHO);
  };
  // Warm-up: one message carries the connections up.
  if (!envia(999999999) || recebe() != 999999999) {
    fprintf(stderr, "sem resposta no aquecimento (IF %d)\n", codigoIF);
  } else {
    r = Mede(segundos, janela, envia, recebe);
  }
  Para(linkor);
  Para(host);
  FinalizaComunicacao(codigoIF, opcoes);
  return r;
}

// ---- Plain loopback TCP --------------------------------------------------------------------------

bool EscreveTudo(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t r = send(fd, c, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool LeTudo(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n > 0) {
    ssize_t r = recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A message with its 2-byte big-endian length; false at the end of the stream.
bool LeQuadro(int fd, std::string *m) {
  uint8_t h[2];
  if (!LeTudo(fd, h, 2)) return false;
  m->resize((h[0] << 8) | h[1]);
  return LeTudo(fd, &(*m)[0], m->size());
}

bool EscreveQuadro(int fd, const std::string &m) {
  std::string q{static_cast<char>(m.size() >> 8), static_cast<char>(m.size() & 0xFF)};
  q += m;
  return EscreveTudo(fd, q.data(), q.size());
}

Resultado PeloTcp(size_t tamanho, int segundos, int janela) {
  int escuta = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tam = sizeof a;
  bind(escuta, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(escuta, 1);
  getsockname(escuta, reinterpret_cast<sockaddr *>(&a), &tam);
  std::thread eco([escuta] {
    int fd = accept(escuta, nullptr, nullptr);
    int um = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    std::string m;
    while (LeQuadro(fd, &m) && EscreveQuadro(fd, m)) {
    }
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int um = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  std::string m;
  Resultado r = Mede(
      segundos, janela, [&](uint64_t i) { return EscreveQuadro(fd, Payload(i, tamanho)); },
      [&]() {
        if (!LeQuadro(fd, &m)) return UINT64_MAX;
        return NumeroDe(reinterpret_cast<const uint8_t *>(m.data()), m.size());
      });
  shutdown(fd, SHUT_WR);
  // The echo thread ends when the stream does; answers still in flight are drained first.
  while (LeQuadro(fd, &m)) {
  }
  eco.join();
  close(fd);
  close(escuta);
  return r;
}

void Imprime(const char *nome, int conexoes, size_t tamanho, const Resultado &r) {
  printf("%-10s conexoes=%d payload=%5zu  %9.0f msg/s  p50 %8.1f us  p99 %8.1f us  (%llu msgs)\n",
         nome, conexoes, tamanho, r.porSegundo, r.p50, r.p99,
         static_cast<unsigned long long>(r.mensagens));
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  int segundos = 5, janela = 16;
  bool legado = false;
  g_nucleos.comTilbex = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const int cpus = i + 1 < argc ? g_nucleos.LeOpcao(a, argv[i + 1]) : -1;
    if (cpus == 1) {
      ++i;
    } else if (cpus < 0 && a == "--segundos" && i + 1 < argc) {
      segundos = atoi(argv[++i]);
    } else if (a == "--janela" && i + 1 < argc) {
      janela = atoi(argv[++i]);
    } else if (a == "--legado") {
      legado = true;
    } else {
      fprintf(stderr, "uso: bench_carga_linkor [--segundos 5] [--janela 16] [--legado] %s\n",
              g_nucleos.Uso());
      return 2;
    }
  }
  if (!g_nucleos.FixaCarga()) {
    fprintf(stderr, "bench_carga_linkor: the load's cores could not be set\n");
    return 2;
  }
  if (segundos < 1 || janela < 1 || janela > 90) {
    fprintf(stderr, "segundos >= 1, janela de 1 a 90 (o anel do link guarda 100 quadros)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char modelo[] = "/tmp/bench_linkor_XXXXXX";
  char modeloIpc[] = "/tmp/bench_linkor_ipc_XXXXXX";
  if (mkdtemp(modelo) == nullptr || mkdtemp(modeloIpc) == nullptr) return 1;
  const std::string raiz = modelo;
  for (const char *d : {"bin", "config", "tmp", "audit", "log"}) morvo_test::MakeDir(raiz + "/" + d);
  morvo_test::WriteFile(raiz + "/config/audit.ini", morvo_test::AuditIni());
  setenv("MORVO_DIR", raiz.c_str(), 1);
  setenv("MORVO_IPC_DIR", modeloIpc, 1);
  setenv("MORVOTRACE", "OFF", 1);
  printf("janela %d quadros, %d s por medida, linkor %s\n", janela, segundos,
         legado ? "legado" : "producao");
  int16_t codigoIF = 510;
  for (int conexoes : {1, 4}) {
    for (size_t tamanho : {static_cast<size_t>(200), static_cast<size_t>(4096)}) {
      Imprime("tcp", 1, tamanho, PeloTcp(tamanho, segundos, janela));
      Imprime("linkor", conexoes, tamanho,
              PeloDriver(raiz, codigoIF++, conexoes, tamanho, segundos, janela, legado));
    }
  }
  morvo_test::RemoveTree(raiz);
  morvo_test::RemoveTree(modeloIpc);
  return 0;
}
