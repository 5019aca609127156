// bench_carga_redecard: a load driver for the Redecard L0601 road of a card sale. Two product
// roots under /tmp, one after the other on this machine with the same options, both laid out as
// the Redecard end-to-end tests lay theirs (company "00000001", the module on network 5, the
// driver as "-i2" on network 3), in this one invocation:
//   1. the manager with the fake module of network 5 (the manager's own load);
//   2. the manager, morvoredecardl0601 and the communication driver (5.x builds, "-i2") and the
//      fake ISO host with Redecard's table approving every sale.
// N PDV connections send the same credit sale (code 48, the test card's track, scheme-2
// envelope) one after the other for a fixed time: in run 1 once, in run 2 in two rounds, the
// sale alone, then the sale followed by its confirmation (message type 128, no reply) before the
// next. Each run is warmed up with one sale per connection (the first sale waits until the
// manager has linked the module and the company has logged on). It prints requests per second,
// p50 and p99 side by side, and each Redecard round as a ratio to the manager alone, one line a
// road: "razao <road>: req/s=<r> p99=<r>" (roads "venda" and "venda+confirmacao").
//
//   bench_carga_redecard [--conexoes 50] [--segundos 5]
//                        [--cpus-tilbex 0,1] [--cpus-modulo 2,3] [--cpus-carga 4,5]
//
// The cores: the manager on --cpus-tilbex; the module, the driver and the fake host (or the
// fake module) on --cpus-modulo; this driver, the PDVs' load, on --cpus-carga. A side without a
// list runs on the driver's own cores.
//
// A plain program rather than a Google Benchmark: the measure is of several processes under a
// concurrent load. The programs are found beside this one in the build tree (../bin/tilbex,
// ../bin/modulofalso, ../bin/legado/morvoredecardl0601, ../bin/legado/linkor,
// ../bin/fakehost_iso), or at $MORVO_TILBEX, $MORVO_MODULOFALSO, $MORVO_MORVOREDECARD,
// $MORVO_LINKOR and $MORVO_FAKEHOST_ISO.
#include "carga_pdv.h"
#include "e2e_redecard_raiz.h"
#include "morvo_test_files.h"

namespace {

using carga_pdv::Medida;

// The track travels in the scheme-2 envelope, the only protection the manager takes it in.
constexpr uint32_t kEnvelope = 0x82;

struct Ambiente : carga_pdv::Raiz {
  std::vector<pid_t> pids;

  // The root and the programs; whether the manager took a connection.
  bool Inicia(bool redecard, const carga_pdv::Nucleos &nucleos) {
    const carga_pdv::Cpus &cpus = nucleos.modulo;
    if (!Prepara("/tmp/bench_redecard_XXXXXX", 0)) return false;
    const std::string &raiz = caminho;
    const int portaHost = morvo_test::FreePort();
    e2e_redecard::GravaRaiz(raiz, porta, portaHost, 60);
    const std::string rede = std::to_string(e2e_redecard::kRede);
    if (!redecard) {
      pids.push_back(carga_pdv::LancaEm(cpus,
                                        carga_pdv::Programa("MORVO_MODULOFALSO", "modulofalso"),
                                        {"--rede", rede, "--quieto"}, raiz + "/bin",
                                        raiz + "/modulo.out"));
    } else {
      // The company's logon finds its tables up to date; every other request is approved.
      if (!morvo_test::WriteFile(raiz + "/host.rot", e2e_redecard::LinhaLogon() + "\npadrao aprova\n"))
        return false;
      pids.push_back(carga_pdv::LancaEm(
          cpus, carga_pdv::Programa("MORVO_FAKEHOST_ISO", "fakehost_iso"),
          {"--rede-iso", "redecard", "--porta", std::to_string(portaHost), "--registro",
           raiz + "/host.reg", "--roteiro", raiz + "/host.rot"},
          raiz + "/bin", raiz + "/host.out"));
      if (!carga_pdv::EsperaTexto(raiz + "/host.out", "pronto", 20000)) return false;
      pids.push_back(carga_pdv::LancaEm(cpus, carga_pdv::Programa("MORVO_LINKOR", "legado/linkor"),
                                        {"-i" + std::to_string(e2e_redecard::kIfLinkor)},
                                        raiz + "/bin", raiz + "/linkor.out"));
      const std::string modulo =
          carga_pdv::Programa("MORVO_MORVOREDECARD", "legado/morvoredecardl0601");
      pids.push_back(carga_pdv::LancaEm(cpus, modulo, {}, raiz + "/bin", raiz + "/redecard.out"));
    }
    return carga_pdv::IniciaGerente(*this, &pids, nucleos.tilbex);
  }

  ~Ambiente() {
    carga_pdv::Encerra(pids);
    if (!caminho.empty()) morvo_test::RemoveTree(caminho);
  }
};

std::string Terminal(int i) {
  char t[16];
  snprintf(t, sizeof t, "%08d", carga_pdv::Terminal(i));
  return t;
}

// One sale for connection i; with `confirma`, followed by its confirmation when the reply names
// its record.
int64_t Vez(int fd, int i, bool confirma) {
  const std::string terminal = Terminal(i);
  std::vector<uint8_t> resposta;
  const int64_t us = carga_pdv::Troca(
      fd, carga_pdv::Quadro(e2e_redecard::VendaCredito(terminal), kEnvelope), kEnvelope, &resposta);
  const std::string chave = us < 0 || !confirma ? "" : carga_pdv::ChaveZ(resposta);
  if (!chave.empty()) {
    const std::string c = carga_pdv::Quadro(
        e2e_redecard::Confirmacao(128, 48, chave.substr(0, 4), chave.substr(4, 6), terminal),
        kEnvelope);
    if (send(fd, c.data(), c.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.size())) return -1;
  }
  return us;
}

// One sale per connection, all at once, each retried for up to 30 s while the manager has not
// linked the module yet; whether all of them were approved.
bool Aquece(const Ambiente &amb, int conexoes) {
  std::vector<std::thread> threads;
  std::atomic<int> falhas{0};
  for (int i = 0; i < conexoes; ++i) {
    threads.emplace_back([&, i] {
      bool ok = false;
      for (auto fim = carga_pdv::Relogio::now() + std::chrono::seconds(30);
           !ok && carga_pdv::Relogio::now() < fim;) {
        int fd = carga_pdv::Conecta(amb.porta, 40);
        ok = fd >= 0 && Vez(fd, i, false) >= 0;
        if (fd >= 0) close(fd);
        if (!ok) usleep(200000);
      }
      if (!ok) ++falhas;
    });
  }
  for (std::thread &t : threads) t.join();
  return falhas == 0;
}

bool Prepara(Ambiente &amb, bool redecard, const char *nome, int conexoes,
             const carga_pdv::Nucleos &nucleos) {
  if (!amb.Inicia(redecard, nucleos)) {
    fprintf(stderr, "bench_carga_redecard: %s: the programs did not start (root %s)\n", nome,
            amb.caminho.c_str());
    return false;
  }
  if (!Aquece(amb, conexoes)) {
    fprintf(stderr, "bench_carga_redecard: %s: warm-up sales failed (root %s)\n", nome,
            amb.caminho.c_str());
    return false;
  }
  return true;
}

Medida Rodada(const Ambiente &amb, const char *nome, int conexoes, double segundos,
              bool confirma) {
  Medida m = carga_pdv::Rodada(amb.porta, conexoes, segundos,
                               [&](int fd, int i) { return Vez(fd, i, confirma); });
  carga_pdv::ImprimeMedida((std::string(nome) + ": ").c_str(), m);
  return m;
}

void Linha(const char *nome, const Medida &m, const Medida &base) {
  printf("%-34s %10.0f %10.2f %10.2f", nome, m.porSegundo, m.p50ms, m.p99ms);
  if (base.porSegundo > 0 && base.p99ms > 0)
    printf(" %12.2f %10.2f", m.porSegundo / base.porSegundo, m.p99ms / base.p99ms);
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  double conexoesOpcao = 50, segundos = 5;
  carga_pdv::Nucleos nucleos;
  if (!carga_pdv::LeOpcoes(argc, argv, {{"--conexoes", &conexoesOpcao}, {"--segundos", &segundos}},
                           &nucleos) ||
      conexoesOpcao < 1 || segundos <= 0) {
    fprintf(stderr, "uso: %s [--conexoes 50] [--segundos 5] %s\n", argv[0], nucleos.Uso());
    return 2;
  }
  if (!nucleos.FixaCarga()) {
    fprintf(stderr, "bench_carga_redecard: the load's cores could not be set\n");
    return 2;
  }
  const int conexoes = static_cast<int>(conexoesOpcao);
  carga_pdv::LevantaLimiteArquivos();
  printf("bench_carga_redecard: %d connections, %.1f s per round\n", conexoes, segundos);
  Medida so, venda, confirmada;
  {
    Ambiente amb;
    if (!Prepara(amb, false, "tilbex+modulofalso", conexoes, nucleos)) return 1;
    so = Rodada(amb, "tilbex+modulofalso", conexoes, segundos, false);
  }
  {
    Ambiente amb;
    if (!Prepara(amb, true, "redecard", conexoes, nucleos)) return 1;
    venda = Rodada(amb, "tilbex+morvoredecardl0601+linkor+fakehost_iso", conexoes, segundos, false);
    confirmada = Rodada(amb, "the same, sale + confirmation", conexoes, segundos, true);
  }
  printf("\n%-34s %10s %10s %10s %12s %10s\n", "", "req/s", "p50 ms", "p99 ms", "req/s ratio",
         "p99 ratio");
  Linha("tilbex+modulofalso", so, so);
  Linha("redecard road, sale", venda, so);
  Linha("redecard road, sale + confirmation", confirmada, so);
  carga_pdv::ImprimeRazao("venda", venda, so);
  carga_pdv::ImprimeRazao("venda+confirmacao", confirmada, so);
  return so.erros + venda.erros + confirmada.erros == 0 ? 0 : 1;
}
