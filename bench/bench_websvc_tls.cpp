// What a TLS connection costs the web-service client per exchange: a 2 KiB POST and its 2 KiB
// answer on loopback against the library's own server side, over a new TLS connection for
// every exchange (the Stone module keeps no connection between exchanges), over one TLS
// connection kept in a pool, and over a new plain connection; each for a P-256 and an RSA-2048
// server key. The paired benchmark alternates the first two and prints their gap as the
// counter "custo_conexao_tls_us".
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../websvc/tests/ws_teste_apoio.h"
#include "testcert.h"
#include "ws_certificado.h"
#include "ws_conexao.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_pool.h"
#include "ws_requisicao.h"
#include "ws_servidor.h"
#include "ws_tls.h"

namespace {

const std::string kCorpo(2048, 'x');

// A test CA and a "localhost" certificate of the given key type, on disk in a scratch
// directory and loaded.
struct Chaves {
  WS_CERTIFICADO *confiavel = nullptr;
  WS_CHAVE_PROPRIA *propria = nullptr;
  explicit Chaves(int tipoChave) {
    char modelo[] = "/tmp/bench_websvc_tls.XXXXXX";
    const char *dir = mkdtemp(modelo);
    if (!dir) abort();
    TC_PAR ac, servidor;
    const char *nomes[] = {"localhost"};
    const uint32_t ip[] = {0x7F000001};
    TC_PEDIDO pedido = {"localhost", nomes, 1, ip, 1, -1, 30, tipoChave};
    if (TC_CriaAc("Morvo Bench CA", TC_CHAVE_EC, &ac) != 0 ||
        TC_CriaCertificado(&ac, &pedido, &servidor) != 0)
      abort();
    const std::string base(dir);
    TC_Grava((base + "/ac.pem").c_str(), ac.certificado);
    TC_Grava((base + "/srv.pem").c_str(), servidor.certificado);
    TC_Grava((base + "/srv.key").c_str(), servidor.chave);
    if (WS_CarregaConfiavel((base + "/ac.pem").c_str(), &confiavel) != 0 ||
        WS_CarregaPropria((base + "/srv.pem").c_str(), (base + "/srv.key").c_str(), nullptr, 1,
                          &propria) != 0)
      abort();
    for (const char *f : {"/ac.pem", "/srv.pem", "/srv.key"}) unlink((base + f).c_str());
    rmdir(dir);
  }
  ~Chaves() {
    WS_LiberaConfiavel(confiavel);
    WS_LiberaPropria(propria);
  }
};

// The server side: every connection on a thread of its own, each request answered with 2 KiB,
// the connection kept until the client closes it.
class Servidor {
 public:
  explicit Servidor(const WS_CHAVE_PROPRIA *propria) : propria_(propria) {
    escuta_ = WS_Escuta("127.0.0.1", 0);
    if (escuta_ < 0) abort();
    sockaddr_in endereco{};
    socklen_t tamanho = sizeof endereco;
    getsockname(escuta_, reinterpret_cast<sockaddr *>(&endereco), &tamanho);
    porta_ = ntohs(endereco.sin_port);
    aceita_ = std::thread([this] { aceita(); });
  }
  ~Servidor() {
    parar_ = true;
    aceita_.join();
    std::unique_lock<std::mutex> l(m_);
    fim_.wait(l, [this] { return ativas_ == 0; });
    l.unlock();
    TCP_Disconnect(escuta_);
  }
  std::string url() const {
    return std::string(propria_ ? "https://localhost:" : "http://127.0.0.1:") +
           std::to_string(porta_) + "/troca";
  }

 private:
  void aceita() {
    while (!parar_) {
      int s = -1;
      if (WS_AguardaConexao(escuta_, 1, &s) != 0) continue;
      {
        std::lock_guard<std::mutex> l(m_);
        ++ativas_;
      }
      std::thread([this, s] {
        atende(s);
        std::lock_guard<std::mutex> l(m_);
        if (--ativas_ == 0) fim_.notify_all();
      }).detach();
    }
  }
  void atende(int s) {
    ws_teste::Conexao c(s, 5);
    if (propria_) {
      WS_CREDENCIAIS credenciais{propria_, nullptr};
      if (WS_TlsInicia(c.get(), 5, 1, &credenciais, nullptr, nullptr, nullptr, nullptr) != 0) return;
    }
    const std::string resposta = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 std::to_string(kCorpo.size()) + "\r\n\r\n" + kCorpo;
    while (!parar_ && WS_HttpLeRequisicao(c.get()) == 0)
      if (WS_Envia(c.get(), resposta.data(), resposta.size()) != 0) break;
  }

  const WS_CHAVE_PROPRIA *propria_;
  int escuta_ = -1;
  unsigned short porta_ = 0;
  std::atomic<bool> parar_{false};
  std::mutex m_;
  std::condition_variable fim_;
  int ativas_ = 0;
  std::thread aceita_;
};

Chaves &ChavesDe(int tipoChave) {
  static Chaves ec(TC_CHAVE_EC), rsa(TC_CHAVE_RSA);
  return tipoChave == TC_CHAVE_RSA ? rsa : ec;
}

// One exchange; a failure ends the run, since its figure would mean nothing.
void Troca(const std::string &url, OpcoesRequisicao *opcoes) {
  WS_CORPO corpo{kCorpo.data(), kCorpo.size(), "text/xml", nullptr, 0};
  WS_RESPOSTA resposta{};
  const int rc = WS_Executa(WS_METODO_POST, url.c_str(), &corpo, &resposta, opcoes);
  if (rc != WS_OK || resposta.tamanho != kCorpo.size()) abort();
  WS_LiberaResposta(&resposta);
}

enum Modo { kTlsNova = 0, kTlsPool = 1, kPlanaNova = 2 };

void BM_Troca(benchmark::State &state) {
  const int modo = static_cast<int>(state.range(0));
  const int tipoChave = static_cast<int>(state.range(1));
  Chaves &chaves = ChavesDe(tipoChave);
  Servidor servidor(modo == kPlanaNova ? nullptr : chaves.propria);
  OpcoesRequisicao opcoes{};
  opcoes.confiavel = chaves.confiavel;
  WS_POOL *pool = nullptr;
  if (modo == kTlsPool && !WS_PoolCria(&pool, 1, 600)) abort();
  opcoes.pool = pool;
  const std::string url = servidor.url();
  for (auto _ : state) Troca(url, &opcoes);
  if (pool) WS_PoolDestroi(pool);
  state.SetLabel(std::string(modo == kTlsNova ? "TLS nova" : modo == kTlsPool ? "TLS pool" : "plana nova") +
                 (modo == kPlanaNova ? "" : tipoChave == TC_CHAVE_RSA ? ", RSA-2048" : ", P-256"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Troca)
    ->ArgsProduct({{kTlsNova, kTlsPool, kPlanaNova}, {TC_CHAVE_EC, TC_CHAVE_RSA}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// New and kept TLS connections alternated on one server: the gap of their mean times is what
// opening a TLS connection adds to each exchange.
void BM_CustoConexaoTls(benchmark::State &state) {
  Chaves &chaves = ChavesDe(static_cast<int>(state.range(0)));
  Servidor servidor(chaves.propria);
  OpcoesRequisicao nova{};
  nova.confiavel = chaves.confiavel;
  OpcoesRequisicao mantida = nova;
  if (!WS_PoolCria(&mantida.pool, 1, 600)) abort();
  const std::string url = servidor.url();
  using Relogio = std::chrono::steady_clock;
  Relogio::duration tempoNova{}, tempoMantida{};
  for (auto _ : state) {
    const Relogio::time_point t0 = Relogio::now();
    Troca(url, &nova);
    const Relogio::time_point t1 = Relogio::now();
    Troca(url, &mantida);
    tempoNova += t1 - t0;
    tempoMantida += Relogio::now() - t1;
  }
  WS_PoolDestroi(mantida.pool);
  const double n = static_cast<double>(state.iterations());
  const double novaUs = std::chrono::duration<double, std::micro>(tempoNova).count() / n;
  const double mantidaUs = std::chrono::duration<double, std::micro>(tempoMantida).count() / n;
  state.counters["tls_nova_us"] = novaUs;
  state.counters["tls_pool_us"] = mantidaUs;
  state.counters["custo_conexao_tls_us"] = novaUs - mantidaUs;
  state.SetLabel(state.range(0) == TC_CHAVE_RSA ? "RSA-2048" : "P-256");
}
BENCHMARK(BM_CustoConexaoTls)->Arg(TC_CHAVE_EC)->Arg(TC_CHAVE_RSA)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
