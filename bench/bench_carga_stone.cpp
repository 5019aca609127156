// bench_carga_stone: a load driver for the road of a card purchase. Three runs, one after the
// other on this machine with the same options, each on a product root of its own under /tmp,
// each warmed up with one purchase per merchant (the merchant's first request waits for its
// table load, and on the Stone road opens the merchant at the host):
//   1. the manager with the fake module of network 265 (the manager's own load);
//   2. the manager, the Stone module (5.x build) and the fake Stone host in simulator mode
//      (plain HTTP to the port of config/simcomuhttp.ini);
//   3. the same over HTTPS with the host's CA: the module opens a new TLS connection for every
//      exchange, so this run carries a TLS connection's cost per purchase (bench_websvc_tls's
//      custo_conexao_tls_us measures that cost alone).
// N PDV connections send the same credit purchase (code 56, the card's track 2, in an envelope
// of scheme '2') one after the other for a fixed time. Only purchases are counted: requests per
// second, p50 and p99 are of the purchases and their replies. The simulator road runs twice:
// with the purchases alone, the same PDV traffic as the manager's own load (the ratios against
// it come from this run), and as a PDV works, each approved purchase confirmed (message type
// 128, no reply) before the next; the confirmations, a second message through the manager and
// a record rewrite in the module per purchase, are counted apart and printed. The HTTPS run
// confirms as well.
//
//   bench_carga_stone [--conexoes 50] [--segundos 5] [--empresas 10]
//
// A plain program rather than a Google Benchmark: the measure is of several processes under a
// concurrent load. The programs are found beside this one in the build tree (../bin/tilbex,
// ../bin/modulofalso, ../bin/legado/morvostone, ../bin/fakestone), or at $MORVO_TILBEX,
// $MORVO_MODULOFALSO, $MORVO_MORVOSTONE and $MORVO_FAKESTONE.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "qd_byteorder.h"
#include "carga_pdv.h"
#include "morvo_test_files.h"

namespace {

using carga_pdv::Medida;

const uint32_t kEnvelope = 0x82;
const char kTrilha[] = "4111111111111111=25121011234";

std::string Cabecalho(uint8_t tipo, const std::string &empresa, int terminal,
                      const std::string &dados, uint16_t offsetCartao) {
  char term[16];
  snprintf(term, sizeof term, "%08d", terminal);
  std::string m(PDV_TAM_HEADER, '\0');
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(&m[0]);
  PdvDefineVersao(h, PDV_VERSAO_3);
  h->tipo_msg = tipo;
  h->Codigo_trn = 56;
  memcpy(h->terminal, term, 8);
  memcpy(h->num_pdv, "001", 3);
  memcpy(h->empresa, empresa.data(), 8);
  PdvDefineOffsetCartao(h, offsetCartao);
  PdvDefineTamDados(h, static_cast<uint16_t>(dados.size()));
  return m + dados;
}

// A credit purchase of R$ 10,00 with the card's track: network and administration fields,
// entry mode, installment type, track (at offset 12), amount, installments.
std::string Compra(const std::string &empresa, int terminal) {
  const std::string dados = std::string("265\0ADM\0" "1\0" "1\0", 12) + kTrilha + '\0' +
                            std::string("000000001000\0" "01\0", 16);
  return carga_pdv::Quadro(Cabecalho(1, empresa, terminal, dados, 12), kEnvelope);
}

// The confirmation of the purchase whose reply's 'Z' item begins with `chave` ("MMDD" + NSU).
std::string Confirmacao(const std::string &empresa, int terminal, const std::string &chave) {
  const std::string dados = std::string("265\0ADM\0", 8) + chave + '\0';
  return carga_pdv::Quadro(Cabecalho(128, empresa, terminal, dados, 0), kEnvelope);
}

enum class Estrada { kModuloFalso, kSimulador, kHttps };

// Confirmations sent in the current run (not counted among its requests).
std::atomic<size_t> g_confirmacoes{0};

struct Ambiente : carga_pdv::Raiz {
  int portaHost = 0;
  std::vector<pid_t> pids;

  bool Inicia(Estrada estrada, int nEmpresas) {
    if (!Prepara("/tmp/bench_stone_XXXXXX", nEmpresas)) return false;
    const std::string &raiz = caminho;
    for (const char *d : {"etc", "config/stone", "config/empresas"})
      mkdir((raiz + "/" + d).c_str(), 0700);
    if (estrada == Estrada::kModuloFalso) {
      pids.push_back(carga_pdv::Lanca(carga_pdv::Programa("MORVO_MODULOFALSO", "modulofalso"),
                                      {"--rede", "265", "--quieto"}, raiz + "/bin",
                                      raiz + "/modulo.out"));
    } else if (!IniciaStone(estrada)) {
      return false;
    }
    pids.push_back(carga_pdv::Lanca(carga_pdv::Programa("MORVO_TILBEX", "tilbex"), {},
                                    raiz + "/bin", raiz + "/tilbex.out"));
    if (std::find(pids.begin(), pids.end(), -1) != pids.end()) return false;
    int fd = carga_pdv::Conecta(porta, 400);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  // The merchants' Stone files, the fake host (its directory beside the root) and the module.
  bool IniciaStone(Estrada estrada) {
    const std::string &raiz = caminho;
    std::string imagem(688, '\0');
    QD_PutUInt16Le(&imagem[0], 272);
    imagem[16] = 30;
    imagem.replace(18, 8, "00005000");
    for (const std::string &e : empresas) {
      const std::string dir = raiz + "/config/empresas/" + e;
      mkdir(dir.c_str(), 0700);
      if (!morvo_test::WriteFile(raiz + "/config/" + e + ".cnf", imagem) ||
          !morvo_test::WriteFile(dir + "/stone.ini",
                                 "[Geral]\r\nCodigoEstabelecimento=12345678901234\r\n"
                                 "CodigoStone=123456789\r\n") ||
          !morvo_test::WriteFile(dir + "/multibandeira.ini", "[Bandeiras]\r\nVisa=1;0;0;265\r\n"))
        return false;
    }
    portaHost = morvo_test::FreePort();
    const std::string host = carga_pdv::Programa("MORVO_FAKESTONE", "fakestone");
    std::vector<std::string> args = {"--porta", std::to_string(portaHost), "--dir",
                                     raiz + ".host"};
    if (estrada == Estrada::kSimulador) args.push_back("--http");
    pids.push_back(carga_pdv::Lanca(host, args, raiz + "/bin", raiz + ".fakestone.out"));
    if (!carga_pdv::EsperaTexto(raiz + ".fakestone.out", "pronto\n", 20000)) return false;
    std::vector<std::string> argsModulo;
    if (estrada == Estrada::kSimulador) {
      argsModulo.push_back("<Simulador>");
      if (!morvo_test::WriteFile(raiz + "/config/simcomuhttp.ini",
                                 "[rede-0265]\r\nporta=" + std::to_string(portaHost) + "\r\n"))
        return false;
    } else {
      const std::string url =
          Cifra(host, "https://localhost:" + std::to_string(portaHost) + "/stone");
      if (!morvo_test::WriteFile(raiz + "/config/stone/comunic.ini",
                                 "[webservice]\r\nurl=" + url + "\r\nurlTerminal=" + url +
                                     "\r\ncertificado=" + Cifra(host, raiz + ".host/ca.crt") +
                                     "\r\n"))
        return false;
    }
    pids.push_back(carga_pdv::Lanca(
        carga_pdv::Programa("MORVO_MORVOSTONE", "legado/morvostone"), argsModulo,
        raiz + "/bin", raiz + "/morvostone.out"));
    return true;
  }

  // The hexadecimal text comunic.ini stores for a value, from the fake host's tool.
  std::string Cifra(const std::string &host, const std::string &texto) {
    const std::string &raiz = caminho;
    const std::string saida = raiz + ".cifra";
    unlink(saida.c_str());
    pid_t p = carga_pdv::Lanca(host, {"--cifra", texto}, raiz, saida);
    int st = 0;
    if (p > 0) waitpid(p, &st, 0);
    std::string r = morvo_test::ReadFile(saida);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
  }

  ~Ambiente() {
    const std::string &raiz = caminho;
    for (auto p = pids.rbegin(); p != pids.rend(); ++p) {
      if (*p <= 0) continue;
      kill(*p, SIGTERM);
      int st;
      waitpid(*p, &st, 0);
    }
    if (raiz.empty()) return;
    morvo_test::RemoveTree(raiz);
    morvo_test::RemoveTree(raiz + ".host");
    for (const char *f : {".fakestone.out", ".cifra"}) unlink((raiz + f).c_str());
  }
};

// One purchase for connection i of the run, confirmed (when `confirma`) when the reply names its
// record.
int64_t Vez(const Ambiente &amb, int fd, int i, bool confirma) {
  const std::string &empresa = amb.empresas[static_cast<size_t>(i) % amb.empresas.size()];
  const int terminal = carga_pdv::Terminal(i);
  std::vector<uint8_t> resposta;
  const int64_t us = carga_pdv::Troca(fd, Compra(empresa, terminal), kEnvelope, &resposta);
  const std::string chave = us < 0 || !confirma ? "" : carga_pdv::ChaveZ(resposta);
  if (!chave.empty()) {
    const std::string c = Confirmacao(empresa, terminal, chave);
    if (send(fd, c.data(), c.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.size())) return -1;
    ++g_confirmacoes;
  }
  return us;
}

bool Roda(Estrada estrada, bool confirma, const char *nome, int nEmpresas, int conexoes,
          double segundos, Medida *m) {
  Ambiente amb;
  if (!amb.Inicia(estrada, nEmpresas)) {
    fprintf(stderr, "bench_carga_stone: %s: the programs did not start (root %s)\n", nome,
            amb.caminho.c_str());
    return false;
  }
  // Warm-up: one purchase per merchant, all at once.
  std::vector<std::thread> aquecimento;
  std::atomic<int> falhas{0};
  for (size_t i = 0; i < amb.empresas.size(); ++i) {
    aquecimento.emplace_back([&, i] {
      int fd = carga_pdv::Conecta(amb.porta, 40);
      if (fd < 0 || Vez(amb, fd, static_cast<int>(i), confirma) < 0) ++falhas;
      if (fd >= 0) close(fd);
    });
  }
  for (std::thread &t : aquecimento) t.join();
  if (falhas > 0) {
    fprintf(stderr, "bench_carga_stone: %s: %d warm-up purchases failed\n", nome, falhas.load());
    return false;
  }
  g_confirmacoes = 0;
  *m = carga_pdv::Rodada(amb.porta, conexoes, segundos,
                         [&](int fd, int i) { return Vez(amb, fd, i, confirma); });
  carga_pdv::ImprimeMedida((std::string(nome) + ": ").c_str(), *m);
  if (confirma)
    printf("%s: confirmacoes=%zu (%.0f/s, not counted in req/s)\n", nome, g_confirmacoes.load(),
           static_cast<double>(g_confirmacoes.load()) / m->duracao);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int conexoes = 50, nEmpresas = 10;
  double segundos = 5;
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--conexoes") {
      conexoes = std::max(1, atoi(argv[i + 1]));
    } else if (a == "--segundos") {
      segundos = atof(argv[i + 1]);
    } else if (a == "--empresas") {
      nEmpresas = std::max(1, atoi(argv[i + 1]));
    } else {
      ok = false;
    }
  }
  if (!ok || segundos <= 0) {
    fprintf(stderr, "uso: %s [--conexoes 50] [--segundos 5] [--empresas 10]\n", argv[0]);
    return 2;
  }
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  printf("bench_carga_stone: %d connections, %d merchants, %.1f s per run\n", conexoes, nEmpresas,
         segundos);
  Medida so, sim, simConf, tls;
  if (!Roda(Estrada::kModuloFalso, false, "tilbex+modulofalso", nEmpresas, conexoes, segundos,
            &so) ||
      !Roda(Estrada::kSimulador, false, "tilbex+morvostone+fakestone http", nEmpresas, conexoes,
            segundos, &sim) ||
      !Roda(Estrada::kSimulador, true, "tilbex+morvostone+fakestone http, confirmed", nEmpresas,
            conexoes, segundos, &simConf) ||
      !Roda(Estrada::kHttps, true, "tilbex+morvostone+fakestone https", nEmpresas, conexoes,
            segundos, &tls))
    return 1;
  printf("\n%-36s %10s %10s %10s\n", "", "req/s", "p50 ms", "p99 ms");
  printf("%-36s %10.0f %10.2f %10.2f\n", "tilbex+modulofalso", so.porSegundo, so.p50ms, so.p99ms);
  printf("%-36s %10.0f %10.2f %10.2f\n", "stone, simulator (http)", sim.porSegundo, sim.p50ms,
         sim.p99ms);
  if (so.porSegundo > 0 && so.p99ms > 0)
    printf("simulator / tilbex alone: throughput %.2f (aim >= 0.80), p99 %.2f (aim <= 1.20)\n",
           sim.porSegundo / so.porSegundo, sim.p99ms / so.p99ms);
  printf("%-36s %10.0f %10.2f %10.2f\n", "stone, simulator, confirmed", simConf.porSegundo,
         simConf.p50ms, simConf.p99ms);
  printf("\n%-36s %10.0f %10.2f %10.2f\n", "stone, https (new TLS per exchange)", tls.porSegundo,
         tls.p50ms, tls.p99ms);
  if (sim.porSegundo > 0)
    printf("https / simulator: throughput %.2f, p50 +%.2f ms (compare bench_websvc_tls "
           "custo_conexao_tls_us)\n",
           tls.porSegundo / sim.porSegundo, tls.p50ms - sim.p50ms);
  return so.erros + sim.erros + simConf.erros + tls.erros == 0 ? 0 : 1;
}
