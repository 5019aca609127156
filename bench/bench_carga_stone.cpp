// bench_carga_stone: a load driver for the road of a card purchase. Three roads, one after the
// other in this invocation with the same options, each on a product root of its own under /tmp,
// each warmed up with one purchase per merchant (the merchant's first request waits for its
// table load, and on the Stone road opens the merchant at the host):
//   1. the manager alone: the manager with the fake module of network 265;
//   2. "simulador": the manager, the Stone module (5.x build) and the fake Stone host in
//      simulator mode (plain HTTP to the port of config/simcomuhttp.ini);
//   3. "https": the same over HTTPS with the host's CA.
// N PDV connections send the same credit purchase (code 56, the card's track 2, in an envelope
// of scheme '2') one after the other for a fixed time: the same PDV traffic on every road, so
// each road reads as a ratio to the manager alone, printed one line a road as
// "razao <road>: req/s=<r> p99=<r>". The simulator road then runs a second round as a PDV works,
// each approved purchase confirmed (message type 128, no reply) before the next; the
// confirmations, a second message through the manager and a record rewrite in the module per
// purchase, are counted apart ("simulador+confirmacao"). After each Stone road the fake host's
// request log gives how many connections carried how many requests.
//
//   bench_carga_stone [--conexoes 50] [--segundos 5] [--empresas 10]
//                     [--cpus-tilbex 0,1] [--cpus-modulo 2,3] [--cpus-carga 4,5]
//
// The cores: the manager on --cpus-tilbex; the module with the fake host (or the fake module)
// on --cpus-modulo; this driver, the PDVs' load, on --cpus-carga. A side without a list runs on
// the driver's own cores.
//
// A plain program rather than a Google Benchmark: the measure is of several processes under a
// concurrent load. The programs are found beside this one in the build tree (../bin/tilbex,
// ../bin/modulofalso, ../bin/legado/morvostone, ../bin/fakestone), or at $MORVO_TILBEX,
// $MORVO_MODULOFALSO, $MORVO_MORVOSTONE and $MORVO_FAKESTONE.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>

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

  bool Inicia(Estrada estrada, int nEmpresas, const carga_pdv::Nucleos &nucleos) {
    if (!Prepara("/tmp/bench_stone_XXXXXX", nEmpresas)) return false;
    const std::string &raiz = caminho;
    for (const char *d : {"etc", "config/stone", "config/empresas"})
      mkdir((raiz + "/" + d).c_str(), 0700);
    if (estrada == Estrada::kModuloFalso) {
      pids.push_back(carga_pdv::LancaEm(nucleos.modulo,
                                        carga_pdv::Programa("MORVO_MODULOFALSO", "modulofalso"),
                                        {"--rede", "265", "--quieto"}, raiz + "/bin",
                                        raiz + "/modulo.out"));
    } else if (!IniciaStone(estrada, nucleos.modulo)) {
      return false;
    }
    return carga_pdv::IniciaGerente(*this, &pids, nucleos.tilbex);
  }

  // The merchants' Stone files, the fake host (its directory beside the root) and the module.
  bool IniciaStone(Estrada estrada, const carga_pdv::Cpus &cpus) {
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
                                     raiz + ".host", "--registro", raiz + ".fakestone.reg",
                                     "--resumo"};
    if (estrada == Estrada::kSimulador) args.push_back("--http");
    pids.push_back(carga_pdv::LancaEm(cpus, host, args, raiz + "/bin", raiz + ".fakestone.out"));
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
    pids.push_back(carga_pdv::LancaEm(
        cpus, carga_pdv::Programa("MORVO_MORVOSTONE", "legado/morvostone"), argsModulo,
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
    for (const char *f : {".fakestone.out", ".fakestone.reg", ".cifra"})
      unlink((raiz + f).c_str());
  }

  // The fake host's request log so far: one line a request, each naming its connection.
  void ImprimeConexoesHost(const char *nome) const {
    const std::string registro = morvo_test::ReadFile(caminho + ".fakestone.reg");
    std::set<std::string> conexoes;
    size_t requisicoes = 0;
    const std::string campo = "\"conexao\":";
    for (size_t p = registro.find(campo); p != std::string::npos; p = registro.find(campo, p)) {
      p += campo.size();
      conexoes.insert(registro.substr(p, registro.find_first_of(",}", p) - p));
      ++requisicoes;
    }
    printf("%s: fakestone conexoes=%zu requisicoes=%zu (warm-up included)\n", nome,
           conexoes.size(), requisicoes);
    fflush(stdout);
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

// One round on a started road; its figures printed under `nome`.
Medida Rodada(const Ambiente &amb, const char *nome, bool confirma, int conexoes,
              double segundos) {
  g_confirmacoes = 0;
  const Medida m = carga_pdv::Rodada(amb.porta, conexoes, segundos,
                                     [&](int fd, int i) { return Vez(amb, fd, i, confirma); });
  carga_pdv::ImprimeMedida((std::string(nome) + ": ").c_str(), m);
  if (confirma)
    printf("%s: confirmacoes=%zu (%.0f/s, not counted in req/s)\n", nome, g_confirmacoes.load(),
           static_cast<double>(g_confirmacoes.load()) / m.duracao);
  return m;
}

// Starts the road and warms it up with one purchase per merchant, all at once.
bool Prepara(Ambiente &amb, Estrada estrada, const char *nome, int nEmpresas,
             const carga_pdv::Nucleos &nucleos) {
  if (!amb.Inicia(estrada, nEmpresas, nucleos)) {
    fprintf(stderr, "bench_carga_stone: %s: the programs did not start (root %s)\n", nome,
            amb.caminho.c_str());
    return false;
  }
  std::vector<std::thread> aquecimento;
  std::atomic<int> falhas{0};
  for (size_t i = 0; i < amb.empresas.size(); ++i) {
    aquecimento.emplace_back([&, i] {
      int fd = carga_pdv::Conecta(amb.porta, 40);
      if (fd < 0 || Vez(amb, fd, static_cast<int>(i), false) < 0) ++falhas;
      if (fd >= 0) close(fd);
    });
  }
  for (std::thread &t : aquecimento) t.join();
  if (falhas > 0) {
    fprintf(stderr, "bench_carga_stone: %s: %d warm-up purchases failed\n", nome, falhas.load());
    return false;
  }
  return true;
}

void Linha(const char *nome, const Medida &m) {
  printf("%-36s %10.0f %10.2f %10.2f\n", nome, m.porSegundo, m.p50ms, m.p99ms);
}

}  // namespace

int main(int argc, char **argv) {
  double conexoesOpcao = 50, empresasOpcao = 10, segundos = 5;
  carga_pdv::Nucleos nucleos;
  if (!carga_pdv::LeOpcoes(argc, argv,
                           {{"--conexoes", &conexoesOpcao},
                            {"--segundos", &segundos},
                            {"--empresas", &empresasOpcao}},
                           &nucleos) ||
      conexoesOpcao < 1 || empresasOpcao < 1 || segundos <= 0) {
    fprintf(stderr, "uso: %s [--conexoes 50] [--segundos 5] [--empresas 10] %s\n", argv[0],
            nucleos.Uso());
    return 2;
  }
  const int conexoes = static_cast<int>(conexoesOpcao);
  const int nEmpresas = static_cast<int>(empresasOpcao);
  if (!nucleos.FixaCarga()) {
    fprintf(stderr, "bench_carga_stone: the load's cores could not be set\n");
    return 2;
  }
  carga_pdv::LevantaLimiteArquivos();
  printf("bench_carga_stone: %d connections, %d merchants, %.1f s per round\n", conexoes,
         nEmpresas, segundos);
  Medida so, sim, simConf, tls;
  {
    Ambiente amb;
    if (!Prepara(amb, Estrada::kModuloFalso, "tilbex+modulofalso", nEmpresas, nucleos)) return 1;
    so = Rodada(amb, "tilbex+modulofalso", false, conexoes, segundos);
  }
  {
    Ambiente amb;
    const char *nome = "tilbex+morvostone+fakestone http";
    if (!Prepara(amb, Estrada::kSimulador, nome, nEmpresas, nucleos)) return 1;
    sim = Rodada(amb, nome, false, conexoes, segundos);
    simConf = Rodada(amb, "the same, purchase + confirmation", true, conexoes, segundos);
    amb.ImprimeConexoesHost(nome);
  }
  {
    Ambiente amb;
    const char *nome = "tilbex+morvostone+fakestone https";
    if (!Prepara(amb, Estrada::kHttps, nome, nEmpresas, nucleos)) return 1;
    tls = Rodada(amb, nome, false, conexoes, segundos);
    amb.ImprimeConexoesHost(nome);
  }
  printf("\n%-36s %10s %10s %10s\n", "", "req/s", "p50 ms", "p99 ms");
  Linha("tilbex+modulofalso", so);
  Linha("stone, simulator (http)", sim);
  Linha("stone, simulator, confirmed", simConf);
  Linha("stone, https", tls);
  carga_pdv::ImprimeRazao("simulador", sim, so);
  carga_pdv::ImprimeRazao("simulador+confirmacao", simConf, so);
  carga_pdv::ImprimeRazao("https", tls, so);
  if (sim.porSegundo > 0)
    printf("https / simulador: req/s %.3f, p50 +%.2f ms\n", tls.porSegundo / sim.porSegundo,
           tls.p50ms - sim.p50ms);
  return so.erros + sim.erros + simConf.erros + tls.erros == 0 ? 0 : 1;
}
