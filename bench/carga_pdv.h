// carga_pdv: what the load drivers share. Finding and starting the programs under test, PDV
// connections to the manager, one exchange (a framed request, its reply unprotected and checked
// for result 0), percentiles, and a round of N connections sending one request after the other
// for a fixed time. Header-only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "pdv_layout.h"
#include "protecao_pdv.h"
#include "qd_byteorder.h"

extern char **environ;

namespace carga_pdv {

using Relogio = std::chrono::steady_clock;

// The program at $variavel, else beside this one in the build tree (../bin/<nome>).
inline std::string Programa(const char *variavel, const char *nome) {
  if (const char *e = getenv(variavel)) return e;
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/')) + "/../bin/" + nome;
}

// Starts the program in `cwd` with this process's environment, its output to `saida`.
inline pid_t Lanca(const std::string &programa, const std::vector<std::string> &args,
                   const std::string &cwd, const std::string &saida) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(programa.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  posix_spawn_file_actions_addchdir_np(&acoes, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  return pid;
}

// A product root of the run under /tmp (`modelo` ends in XXXXXX) with its usual directories,
// the process's MORVO_DIR, MORVO_IPC_DIR and MORVOTRACE=OFF for the programs it starts, a free
// port for the manager, `nEmpresas` merchants ("10000001" on) and the manager's files for
// network 265. False when any of it failed.
struct Raiz {
  std::string caminho;
  int porta = 0;
  std::vector<std::string> empresas;

  bool Prepara(const char *modelo, int nEmpresas) {
    std::vector<char> nome(modelo, modelo + strlen(modelo) + 1);
    if (mkdtemp(nome.data()) == nullptr) return false;
    caminho = nome.data();
    for (const char *d : {"bin", "config", "tmp", "audit", "log", "ipc"})
      mkdir((caminho + "/" + d).c_str(), 0700);
    setenv("MORVO_DIR", caminho.c_str(), 1);
    setenv("MORVO_IPC_DIR", (caminho + "/ipc").c_str(), 1);
    setenv("MORVOTRACE", "OFF", 1);
    porta = morvo_test::FreePort();
    for (int i = 0; i < nEmpresas; ++i) {
      char e[16];
      snprintf(e, sizeof e, "%08d", 10000001 + i);
      empresas.push_back(e);
    }
    return morvo_test::WriteManagerConfig(caminho, porta, {265}, empresas);
  }
};

// A loopback connection to the port (TCP_NODELAY), tried every 50 ms; -1 after `tentativas`.
inline int Conecta(int porta, int tentativas) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta));
  for (int i = 0; i < tentativas; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      int um = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      return fd;
    }
    close(fd);
    usleep(50000);
  }
  return -1;
}

inline bool RecebeTudo(int fd, uint8_t *p, size_t n, int tempo_ms) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, tempo_ms) <= 0) return false;
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A plain PDV message protected as `protecao` says (1: byte chaining; 0x82: envelope of scheme
// '2'), with its 2-byte length in front.
inline std::string Quadro(std::string m, uint32_t protecao) {
  m.resize(m.size() + PROT_MAX_ACRESCIMO);
  const int32_t tam = CodificaMsgPdv(reinterpret_cast<uint8_t *>(&m[0]),
                                     static_cast<int32_t>(m.size() - PROT_MAX_ACRESCIMO), protecao);
  m.resize(static_cast<size_t>(tam));
  std::string quadro(2, '\0');
  QD_PutUInt16Le(reinterpret_cast<uint8_t *>(&quadro[0]), static_cast<uint16_t>(m.size()));
  return quadro + m;
}

// Sends a framed request and reads its reply, unprotected (byte chaining for `protecao` 1, else
// whatever envelope it came in). The latency in microseconds, or -1 when the exchange failed or
// the result was not 0. `resposta`, when given, receives the plain reply.
inline int64_t Troca(int fd, const std::string &quadro, uint32_t protecao = 1,
                     std::vector<uint8_t> *resposta = nullptr) {
  auto t0 = Relogio::now();
  if (send(fd, quadro.data(), quadro.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(quadro.size()))
    return -1;
  uint8_t tam[2];
  if (!RecebeTudo(fd, tam, 2, 30000)) return -1;
  std::vector<uint8_t> resp(QD_LoadUInt16Le(tam));
  if (resp.size() < PDV_TAM_HEADER || !RecebeTudo(fd, resp.data(), resp.size(), 30000)) return -1;
  if (protecao == 1) {
    DesencadeiaBytes(resp.data(), resp.size());
  } else {
    uint32_t achada = 0;
    const int32_t n = DecodificaMsgPdv(resp.data(), static_cast<int32_t>(resp.size()), &achada);
    if (n < static_cast<int32_t>(PDV_TAM_HEADER)) return -1;
    resp.resize(static_cast<size_t>(n));
  }
  if (resp[PDV_POS_TIPO_MSG] != 0) return -1;
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(Relogio::now() - t0).count();
  if (resposta != nullptr) resposta->swap(resp);
  return us;
}

// The value at fraction p of sorted samples (0 for none).
inline int64_t Percentil(const std::vector<int64_t> &ordenadas, double p) {
  if (ordenadas.empty()) return 0;
  return ordenadas[static_cast<size_t>(p * static_cast<double>(ordenadas.size() - 1))];
}

// Terminal numbers skip the reserved PDV numbers 900 to 999.
inline int Terminal(int i) { return i + 1 >= 900 ? i + 101 : i + 1; }

struct Medida {
  int conexoes = 0;
  size_t requisicoes = 0;
  double duracao = 0, porSegundo = 0, p50ms = 0, p99ms = 0;
  int erros = 0;
};

inline void ImprimeMedida(const char *nome, const Medida &m) {
  printf("%sconexoes=%d requisicoes=%zu duracao=%.2fs req/s=%.0f p50=%.2fms p99=%.2fms erros=%d\n",
         nome, m.conexoes, m.requisicoes, m.duracao, m.porSegundo, m.p50ms, m.p99ms, m.erros);
  fflush(stdout);
}

// A road against the manager alone, from the same invocation: its requests per second and its
// p99 each as a ratio to the manager's ("razao <road>: req/s=<r> p99=<r>").
inline void ImprimeRazao(const char *estrada, const Medida &m, const Medida &gerente) {
  if (gerente.porSegundo > 0 && gerente.p99ms > 0)
    printf("razao %s: req/s=%.3f p99=%.3f\n", estrada, m.porSegundo / gerente.porSegundo,
           m.p99ms / gerente.p99ms);
  else
    printf("razao %s: req/s=? p99=? (the manager alone carried nothing)\n", estrada);
  fflush(stdout);
}

// One connection's turn: one exchange on `fd` for connection `i`; its latency in microseconds,
// or -1 (the connection then stops).
using Vez = std::function<int64_t(int fd, int i)>;

// `conexoes` connections to the port at once, each taking its turns one after the other for
// `segundos`.
inline Medida Rodada(int porta, int conexoes, double segundos, const Vez &vez) {
  struct Resultado {
    std::vector<int64_t> latencias;
    int erros = 0;
  };
  std::vector<Resultado> resultados(static_cast<size_t>(conexoes));
  std::vector<int> fds(static_cast<size_t>(conexoes), -1);
  for (int i = 0; i < conexoes; ++i) fds[static_cast<size_t>(i)] = Conecta(porta, 40);
  std::atomic<bool> parar{false};
  std::vector<std::thread> threads;
  auto inicio = Relogio::now();
  for (int i = 0; i < conexoes; ++i) {
    threads.emplace_back([&, i] {
      Resultado &r = resultados[static_cast<size_t>(i)];
      int fd = fds[static_cast<size_t>(i)];
      if (fd < 0) {
        ++r.erros;
        return;
      }
      while (!parar.load(std::memory_order_relaxed)) {
        int64_t us = vez(fd, i);
        if (us < 0) {
          ++r.erros;
          break;
        }
        r.latencias.push_back(us);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
  parar = true;
  for (std::thread &t : threads) t.join();
  Medida m;
  m.conexoes = conexoes;
  m.duracao = std::chrono::duration<double>(Relogio::now() - inicio).count();
  for (int fd : fds)
    if (fd >= 0) close(fd);
  std::vector<int64_t> todas;
  for (const Resultado &r : resultados) {
    todas.insert(todas.end(), r.latencias.begin(), r.latencias.end());
    m.erros += r.erros;
  }
  std::sort(todas.begin(), todas.end());
  m.requisicoes = todas.size();
  m.porSegundo = static_cast<double>(todas.size()) / m.duracao;
  m.p50ms = Percentil(todas, 0.50) / 1000.0;
  m.p99ms = Percentil(todas, 0.99) / 1000.0;
  return m;
}

// The first 10 characters of a plain reply's 'Z' item (the record's "MMDD" + NSU, which a
// confirmation names); empty without one.
inline std::string ChaveZ(const std::vector<uint8_t> &r) {
  for (size_t p = PDV_TAM_HEADER; p + 2 <= r.size();) {
    if (r[p] == 1 && r[p + 1] == ITEMPDV_TIPO_LONGO && p + 4 <= r.size()) {
      p += 4 + QD_LoadUInt16Le(&r[p + 2]);
      continue;
    }
    const size_t n = r[p];
    if (n == 0) break;
    if (r[p + 1] == 'Z' && n - 1 >= 10 && p + 2 + 10 <= r.size())
      return std::string(reinterpret_cast<const char *>(&r[p + 2]), 10);
    p += 1 + n;
  }
  return "";
}

// Whether the file holds `texto` within `ms` (a started program's "ready" line), looked at
// every 50 ms.
inline bool EsperaTexto(const std::string &arquivo, const std::string &texto, int ms) {
  return morvo_test::WaitUntil(
      [&] { return morvo_test::ReadFile(arquivo).find(texto) != std::string::npos; }, ms, 50);
}

// Stops the started programs, the last started first: SIGTERM, then waits for each.
inline void Encerra(const std::vector<pid_t> &pids) {
  for (auto p = pids.rbegin(); p != pids.rend(); ++p) {
    if (*p <= 0) continue;
    kill(*p, SIGTERM);
    int st;
    waitpid(*p, &st, 0);
  }
}

// A list of CPU numbers ("0,1"); false when it names none or an impossible one.
inline bool LeCpus(const std::string &lista, cpu_set_t *cpus) {
  CPU_ZERO(cpus);
  for (size_t p = 0; p < lista.size();) {
    size_t q = lista.find(',', p);
    if (q == std::string::npos) q = lista.size();
    char *fim = nullptr;
    std::string item = lista.substr(p, q - p);
    long cpu = strtol(item.c_str(), &fim, 10);
    if (item.empty() || *fim != '\0' || cpu < 0 || cpu >= CPU_SETSIZE) return false;
    CPU_SET(static_cast<int>(cpu), cpus);
    p = q + 1;
  }
  return CPU_COUNT(cpus) > 0;
}

// The cores of one side of a run; a side without a list keeps the driver's own.
struct Cpus {
  bool definido = false;
  cpu_set_t cpus;
};

// The cores of the three sides: the manager (--cpus-tilbex), the module with what stands behind
// it, its driver and the fake host (--cpus-modulo), and this driver, the PDVs' load
// (--cpus-carga). A driver that starts no manager takes only the last two.
struct Nucleos {
  bool comTilbex = true;
  Cpus tilbex, modulo, carga;

  // -1 when `nome` is no option of the cores, 0 when its list is bad, 1 when it was read.
  int LeOpcao(const std::string &nome, const char *valor) {
    Cpus *c = nome == "--cpus-modulo" ? &modulo
              : nome == "--cpus-carga" ? &carga
              : nome == "--cpus-tilbex" && comTilbex ? &tilbex
                                                      : nullptr;
    if (c == nullptr) return -1;
    c->definido = true;
    return LeCpus(valor, &c->cpus) ? 1 : 0;
  }

  // Puts this driver on the load's cores (the threads it starts later follow).
  bool FixaCarga() const {
    return !carga.definido || sched_setaffinity(0, sizeof carga.cpus, &carga.cpus) == 0;
  }

  const char *Uso() const {
    return comTilbex ? "[--cpus-tilbex 0,1] [--cpus-modulo 2,3] [--cpus-carga 4,5]"
                     : "[--cpus-modulo 2,3] [--cpus-carga 4,5]";
  }
};

// Lanca on the side's cores when it has a list: the program inherits them from the calling
// thread, which goes back to its own afterwards. -1 when the cores could not be set.
inline pid_t LancaEm(const Cpus &lado, const std::string &programa,
                     const std::vector<std::string> &args, const std::string &cwd,
                     const std::string &saida) {
  if (!lado.definido) return Lanca(programa, args, cwd, saida);
  cpu_set_t proprias;
  if (sched_getaffinity(0, sizeof proprias, &proprias) != 0 ||
      sched_setaffinity(0, sizeof lado.cpus, &lado.cpus) != 0)
    return -1;
  const pid_t pid = Lanca(programa, args, cwd, saida);
  return sched_setaffinity(0, sizeof proprias, &proprias) == 0 ? pid : -1;
}

// Reads "--name value" pairs into the options given (name, where its number goes) and, when
// `nucleos` is given, its lists of cores; false on an unknown name, a bad list or a name without
// a value.
inline bool LeOpcoes(int argc, char **argv,
                     const std::vector<std::pair<std::string, double *>> &opcoes,
                     Nucleos *nucleos = nullptr) {
  if (argc % 2 != 1) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int cpus = nucleos != nullptr ? nucleos->LeOpcao(argv[i], argv[i + 1]) : -1;
    if (cpus == 0) return false;
    if (cpus == 1) continue;
    auto o = std::find_if(opcoes.begin(), opcoes.end(),
                          [&](const std::pair<std::string, double *> &x) { return x.first == argv[i]; });
    if (o == opcoes.end()) return false;
    *o->second = atof(argv[i + 1]);
  }
  return true;
}

// Raises this process's open-file limit to its hard limit: every PDV connection is a socket.
inline void LevantaLimiteArquivos() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Starts the manager on the root and on its cores (after the programs in `pids`, to which it is
// added); whether every program started and the manager takes a connection within 20 s.
inline bool IniciaGerente(const Raiz &raiz, std::vector<pid_t> *pids, const Cpus &cpus = {}) {
  pids->push_back(LancaEm(cpus, Programa("MORVO_TILBEX", "tilbex"), {}, raiz.caminho + "/bin",
                          raiz.caminho + "/tilbex.out"));
  if (std::find(pids->begin(), pids->end(), -1) != pids->end()) return false;
  const int fd = Conecta(raiz.porta, 400);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---- A road through the communication driver to a fake ISO host ------------------------------

// A sale framed as `protecao` says and, when `confirmacao` is given and the reply names its
// record, the confirmation it builds from the record's "MMDD" and NSU, sent after it (no reply
// comes). The sale's latency in microseconds, or -1.
using Confirmacao = std::function<std::string(const std::string &mmdd, const std::string &nsu)>;
inline int64_t VendaConfirmada(int fd, const std::string &venda, uint32_t protecao,
                               const Confirmacao *confirmacao) {
  std::vector<uint8_t> resposta;
  const int64_t us = Troca(fd, Quadro(venda, protecao), protecao, &resposta);
  const std::string chave = us < 0 || confirmacao == nullptr ? "" : ChaveZ(resposta);
  if (!chave.empty()) {
    const std::string c = Quadro((*confirmacao)(chave.substr(0, 4), chave.substr(4, 6)), protecao);
    if (send(fd, c.data(), c.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.size())) return -1;
  }
  return us;
}

// The terminal of connection i, eight digits.
inline std::string TerminalTexto(int i) {
  char t[16];
  snprintf(t, sizeof t, "%08d", Terminal(i));
  return t;
}

// An acquirer's road for its load driver: the manager with either the fake module of the
// module's network (the manager's own load) or the module, the communication driver and the
// fake ISO host approving every message, on a root laid out as the road's end-to-end tests lay
// theirs; and one connection's turn, a sale, with `confirma` followed by its confirmation.
struct EstradaIso {
  // The road: "safra" for the driver bench_carga_safra, its roots /tmp/bench_safra_*, its lines
  // "safra road, sale".
  const char *nome;
  std::vector<std::string> opcoesHost = {};  // the fake host's options before its port
  // Writes the root: the manager on `porta`, the host on `portaHost`.
  std::function<void(const std::string &raiz, int porta, int portaHost)> gravaRaiz;
  int rede = 0;                   // the module's network, the fake module's
  int interfaceLinkor = 0;        // the driver's "-i"
  std::string roteiroHost;        // the host's script
  const char *variavelModulo;     // where the module may be given
  const char *modulo;             // else beside this driver ("legado/morvosafra")
  std::function<int64_t(int fd, int i, bool confirma)> vez;

  std::string Programa() const { return std::string("bench_carga_") + nome; }
  // "tilbex+<module>+linkor+fakehost_iso".
  std::string Cadeia() const {
    const std::string m(modulo);
    return "tilbex+" + m.substr(m.rfind('/') + 1) + "+linkor+fakehost_iso";
  }
};

struct AmbienteIso : Raiz {
  std::vector<pid_t> pids;

  // The root and the programs (the road's own with `real`, else the fake module); whether the
  // manager took a connection.
  bool Inicia(const EstradaIso &e, bool real, const Nucleos &nucleos) {
    const Cpus &cpus = nucleos.modulo;
    if (!Prepara(("/tmp/bench_" + std::string(e.nome) + "_XXXXXX").c_str(), 0)) return false;
    const std::string &raiz = caminho;
    const int portaHost = morvo_test::FreePort();
    e.gravaRaiz(raiz, porta, portaHost);
    if (!real) {
      pids.push_back(LancaEm(cpus, Programa("MORVO_MODULOFALSO", "modulofalso"),
                             {"--rede", std::to_string(e.rede), "--quieto"}, raiz + "/bin",
                             raiz + "/modulo.out"));
    } else {
      if (!morvo_test::WriteFile(raiz + "/host.rot", e.roteiroHost)) return false;
      std::vector<std::string> opcoes = e.opcoesHost;
      opcoes.insert(opcoes.end(), {"--porta", std::to_string(portaHost), "--registro",
                                   raiz + "/host.reg", "--roteiro", raiz + "/host.rot"});
      pids.push_back(LancaEm(cpus, Programa("MORVO_FAKEHOST_ISO", "fakehost_iso"), opcoes,
                             raiz + "/bin", raiz + "/host.out"));
      if (!EsperaTexto(raiz + "/host.out", "pronto", 20000)) return false;
      pids.push_back(LancaEm(cpus, Programa("MORVO_LINKOR", "legado/linkor"),
                             {"-i" + std::to_string(e.interfaceLinkor)}, raiz + "/bin",
                             raiz + "/linkor.out"));
      pids.push_back(LancaEm(cpus, Programa(e.variavelModulo, e.modulo), {}, raiz + "/bin",
                             raiz + "/" + e.nome + ".out"));
    }
    return IniciaGerente(*this, &pids, nucleos.tilbex);
  }

  ~AmbienteIso() {
    Encerra(pids);
    if (!caminho.empty()) morvo_test::RemoveTree(caminho);
  }
};

// One sale per connection, all at once, each retried for up to 30 s while the manager has not
// linked the module yet; whether all of them were approved.
inline bool Aquece(int porta, int conexoes, const Vez &vez) {
  std::vector<std::thread> threads;
  std::atomic<int> falhas{0};
  for (int i = 0; i < conexoes; ++i) {
    threads.emplace_back([&, i] {
      bool ok = false;
      for (auto fim = Relogio::now() + std::chrono::seconds(30); !ok && Relogio::now() < fim;) {
        int fd = Conecta(porta, 40);
        ok = fd >= 0 && vez(fd, i) >= 0;
        if (fd >= 0) close(fd);
        if (!ok) usleep(200000);
      }
      if (!ok) ++falhas;
    });
  }
  for (std::thread &t : threads) t.join();
  return falhas == 0;
}

// A road's measure beside the manager alone's: req/s, p50, p99 and both ratios.
inline void LinhaTabela(const char *nome, const Medida &m, const Medida &base) {
  printf("%-34s %10.0f %10.2f %10.2f", nome, m.porSegundo, m.p50ms, m.p99ms);
  if (base.porSegundo > 0 && base.p99ms > 0)
    printf(" %12.2f %10.2f", m.porSegundo / base.porSegundo, m.p99ms / base.p99ms);
  printf("\n");
}

// The driver of an ISO road: reads the options, runs the manager alone, then the road in two
// rounds, each on a fresh root (the sale, then the sale and its confirmation), and prints the
// table and the ratios.
// The exit status: 0 when every request was approved, 1 when not or a run did not start, 2 on
// bad options.
inline int ExecutaEstradaIso(int argc, char **argv, const EstradaIso &e) {
  const std::string programa = e.Programa();
  double conexoesOpcao = 50, segundos = 5;
  Nucleos nucleos;
  if (!LeOpcoes(argc, argv, {{"--conexoes", &conexoesOpcao}, {"--segundos", &segundos}},
                &nucleos) ||
      conexoesOpcao < 1 || segundos <= 0) {
    fprintf(stderr, "uso: %s [--conexoes 50] [--segundos 5] %s\n", argv[0], nucleos.Uso());
    return 2;
  }
  if (!nucleos.FixaCarga()) {
    fprintf(stderr, "%s: the load's cores could not be set\n", programa.c_str());
    return 2;
  }
  const int conexoes = static_cast<int>(conexoesOpcao);
  LevantaLimiteArquivos();
  printf("%s: %d connections, %.1f s per round\n", programa.c_str(), conexoes, segundos);
  // Starts and warms one run up; false (said on stderr) when it could not.
  auto prepara = [&](AmbienteIso &amb, bool real, const char *nome) {
    if (!amb.Inicia(e, real, nucleos)) {
      fprintf(stderr, "%s: %s: the programs did not start (root %s)\n", programa.c_str(), nome,
              amb.caminho.c_str());
      return false;
    }
    if (!Aquece(amb.porta, conexoes, [&](int fd, int i) { return e.vez(fd, i, false); })) {
      fprintf(stderr, "%s: %s: warm-up sales failed (root %s)\n", programa.c_str(), nome,
              amb.caminho.c_str());
      return false;
    }
    return true;
  };
  auto rodada = [&](const AmbienteIso &amb, const std::string &nome, bool confirma) {
    const Medida m =
        Rodada(amb.porta, conexoes, segundos, [&](int fd, int i) { return e.vez(fd, i, confirma); });
    ImprimeMedida((nome + ": ").c_str(), m);
    return m;
  };
  Medida so, venda, confirmada;
  {
    AmbienteIso amb;
    if (!prepara(amb, false, "tilbex+modulofalso")) return 1;
    so = rodada(amb, "tilbex+modulofalso", false);
  }
  // Each round of the road on a root of its own: a company's day log numbers at most 89,999
  // records, and a long sale round left the confirmation round too few (its sales then answered
  // "service unavailable", counted as errors).
  {
    AmbienteIso amb;
    if (!prepara(amb, true, e.nome)) return 1;
    venda = rodada(amb, e.Cadeia(), false);
  }
  {
    AmbienteIso amb;
    if (!prepara(amb, true, e.nome)) return 1;
    confirmada = rodada(amb, "the same, sale + confirmation", true);
  }
  printf("\n%-34s %10s %10s %10s %12s %10s\n", "", "req/s", "p50 ms", "p99 ms", "req/s ratio",
         "p99 ratio");
  const std::string estrada = std::string(e.nome) + " road, sale";
  LinhaTabela("tilbex+modulofalso", so, so);
  LinhaTabela(estrada.c_str(), venda, so);
  LinhaTabela((estrada + " + confirmation").c_str(), confirmada, so);
  ImprimeRazao("venda", venda, so);
  ImprimeRazao("venda+confirmacao", confirmada, so);
  return so.erros + venda.erros + confirmada.erros == 0 ? 0 : 1;
}

}  // namespace carga_pdv
