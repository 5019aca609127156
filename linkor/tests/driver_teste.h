// The TCP/IP driver in one process: a fake host link (records every send, hands in host
// messages, drops on demand, and keeps a context per preparation that a late touch after its
// release would hit), fake driver links by IF code, operator messages collected, a fixed random
// value and the fake clock.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "confcom.h"
#include "drivertcpip.h"
#include "eco.h"
#include "intercom.h"
#include "main.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "retidos.h"
#include "roteamento.h"
#include "tabredes.h"

namespace driver_teste {

struct ContextoFalso {
  int conexao;
};

struct LinkFalso {
  std::mutex m;
  std::condition_variable cv;
  struct Conexao {
    ContextoFalso *contexto = nullptr;
    std::deque<std::string> doHost;
    std::vector<std::string> enviados;
    std::vector<std::string> brutos;  // raw writes, outside the framing
    std::vector<std::string> retidos;  // sends of a batch, not yet out
    bool aberta = false;
    bool derrubada = false;
    int leitores = 0;
    int conexoes = 0;
  } con[LINKOR_MAX_CONEXOES];
  std::vector<std::pair<std::string, int>> tentativas;
  bool recusa = false;
  QD_STATUS falhaBruto = 0;  // a raw write fails with it
  bool brutoCurto = false;   // a raw write takes one byte less
  QD_STATUS resultadoRecebe = 0;  // handed out once instead of a message (e.g. 1402)
  std::atomic<int> violacoes{0};  // a link touched under another connection or after release
  std::atomic<int> liberadasComLeitor{0};
  bool retendo = false;
  uint32_t recusaAcima = 0;          // a send longer than this is refused as too long (0: none)
  QD_STATUS falhaRetidos = 0;        // sending a batch's held messages fails with it
  int conexaoFalhaRetidos = -1;      // ... on that connection only (-1: on every one)
  // A batch's steps: "retem", "retido", "sincroniza", "envia", and "recibo" for each receipt
  // to a module.
  std::vector<std::string> eventos;
};

struct CanalFalso {
  std::mutex m;
  std::condition_variable leu;
  std::map<int, std::deque<std::string>> paraDriver, paraModulo;
  std::vector<int> abertos;
  // Modules that read nothing: their ring toward them has no room, so a put that waits for room
  // waits until the test lets them read again (LiberaLeitura), and one that does not is refused.
  std::set<int> semLeitura;
};

inline LinkFalso *g_link = nullptr;
inline CanalFalso *g_canal = nullptr;
inline std::mutex g_msgTrava;
inline std::vector<std::string> g_mensagens;
inline uint32_t g_aleatorio = 0;
inline QD_STATUS g_sockets = 0;

inline void Toca(int c) {
  ContextoFalso *ctx = g_link->con[c].contexto;
  if (ctx == nullptr || ctx->conexao != c) ++g_link->violacoes;
}

inline QD_STATUS Prepara(int c) {
  std::lock_guard<std::mutex> t(g_link->m);
  if (g_link->con[c].contexto != nullptr) ++g_link->violacoes;  // prepared twice unreleased
  g_link->con[c].contexto = new ContextoFalso{c};
  return 0;
}

inline QD_STATUS Conecta(int c, const char *endereco, uint16_t porta) {
  std::lock_guard<std::mutex> t(g_link->m);
  Toca(c);
  g_link->tentativas.emplace_back(endereco, porta);
  if (g_link->recusa) return 111;
  LinkFalso::Conexao &con = g_link->con[c];
  con.aberta = true;
  con.derrubada = false;
  con.doHost.clear();
  ++con.conexoes;
  return 0;
}

inline QD_STATUS Envia(int c, const void *msg, uint32_t tamanho) {
  std::lock_guard<std::mutex> t(g_link->m);
  Toca(c);
  LinkFalso::Conexao &con = g_link->con[c];
  if (!con.aberta || con.derrubada) return 104;
  if (g_link->recusaAcima != 0 && tamanho > g_link->recusaAcima) return QD_EMSGSIZE;
  if (g_link->retendo) {
    con.retidos.emplace_back(static_cast<const char *>(msg), tamanho);
    g_link->eventos.push_back("retido");
    return 0;
  }
  con.enviados.emplace_back(static_cast<const char *>(msg), tamanho);
  return 0;
}
inline void RetemEnvios(int32_t retem) {
  std::lock_guard<std::mutex> t(g_link->m);
  g_link->retendo = retem != 0;
  g_link->eventos.push_back(retem ? "retem" : "sincroniza");
}
inline QD_STATUS EnviaRetidos(int c) {
  std::lock_guard<std::mutex> t(g_link->m);
  LinkFalso::Conexao &con = g_link->con[c];
  if (con.retidos.empty()) return 0;
  g_link->eventos.push_back("envia");
  std::vector<std::string> retidos;
  retidos.swap(con.retidos);
  if (g_link->falhaRetidos != 0 &&
      (g_link->conexaoFalhaRetidos < 0 || g_link->conexaoFalhaRetidos == c))
    return g_link->falhaRetidos;
  con.enviados.insert(con.enviados.end(), retidos.begin(), retidos.end());
  return 0;
}

inline QD_STATUS EnviaBruto(int c, const void *bytes, uint32_t tamanho, uint32_t *enviados) {
  std::lock_guard<std::mutex> t(g_link->m);
  Toca(c);
  *enviados = 0;
  LinkFalso::Conexao &con = g_link->con[c];
  if (!con.aberta || con.derrubada) return 104;
  if (g_link->falhaBruto != 0) return g_link->falhaBruto;
  *enviados = g_link->brutoCurto && tamanho > 0 ? tamanho - 1 : tamanho;
  con.brutos.emplace_back(static_cast<const char *>(bytes), *enviados);
  return 0;
}

inline QD_STATUS Recebe(int c, void *buffer, uint32_t espaco, uint32_t *tamanho) {
  std::unique_lock<std::mutex> t(g_link->m);
  LinkFalso::Conexao &con = g_link->con[c];
  ++con.leitores;
  Toca(c);
  g_link->cv.wait(t, [&] {
    return !con.doHost.empty() || !con.aberta || con.derrubada || g_link->resultadoRecebe != 0;
  });
  Toca(c);
  --con.leitores;
  if (g_link->resultadoRecebe != 0) {
    QD_STATUS r = g_link->resultadoRecebe;
    g_link->resultadoRecebe = 0;
    *tamanho = espaco;
    return r;
  }
  if (con.doHost.empty()) return 104;
  std::string m = con.doHost.front();
  con.doHost.pop_front();
  if (m.size() > espaco) return 1402;
  memcpy(buffer, m.data(), m.size());
  *tamanho = static_cast<uint32_t>(m.size());
  return 0;
}

inline void Interrompe(int c) {
  std::lock_guard<std::mutex> t(g_link->m);
  Toca(c);
  g_link->con[c].aberta = false;
  g_link->cv.notify_all();
}

inline void Libera(int c) {
  std::lock_guard<std::mutex> t(g_link->m);
  LinkFalso::Conexao &con = g_link->con[c];
  if (con.leitores != 0) ++g_link->liberadasComLeitor;
  delete con.contexto;
  con.contexto = nullptr;
  con.aberta = false;
}

inline int32_t Abre(int16_t codigoIF) {
  std::lock_guard<std::mutex> t(g_canal->m);
  g_canal->abertos.push_back(codigoIF);
  return 0;
}

inline int32_t Quantidade(int16_t codigoIF) {
  std::lock_guard<std::mutex> t(g_canal->m);
  return static_cast<int32_t>(g_canal->paraDriver[codigoIF].size());
}

inline int32_t RecebeCanal(int16_t codigoIF, void *buffer, uint32_t tamanho) {
  std::lock_guard<std::mutex> t(g_canal->m);
  auto &fila = g_canal->paraDriver[codigoIF];
  if (fila.empty()) return 0;
  std::string q = fila.front();
  fila.pop_front();
  if (q.size() > tamanho) return 0;
  memcpy(buffer, q.data(), q.size());
  return static_cast<int32_t>(q.size());
}

inline int32_t Entrega(int16_t codigoIF, const void *frame, uint32_t tamanho, bool espera) {
  if (tamanho > 0 && static_cast<const uint8_t *>(frame)[0] == INTERCOM_TIPO_RECIBO) {
    // A receipt takes its place among a batch's steps.
    std::lock_guard<std::mutex> t(g_link->m);
    g_link->eventos.push_back("recibo");
  }
  std::unique_lock<std::mutex> t(g_canal->m);
  if (!espera && g_canal->semLeitura.count(codigoIF) != 0) return 0;
  g_canal->leu.wait(t, [&] { return g_canal->semLeitura.count(codigoIF) == 0; });
  g_canal->paraModulo[codigoIF].emplace_back(static_cast<const char *>(frame), tamanho);
  return static_cast<int32_t>(tamanho);
}
inline int32_t EnviaCanal(int16_t codigoIF, const void *frame, uint32_t tamanho) {
  return Entrega(codigoIF, frame, tamanho, true);
}
inline int32_t EnviaCanalSemEspera(int16_t codigoIF, const void *frame, uint32_t tamanho) {
  return Entrega(codigoIF, frame, tamanho, false);
}

inline uint32_t Aleatorio() { return g_aleatorio; }
inline void Mensagem(const char *texto) {
  std::lock_guard<std::mutex> t(g_msgTrava);
  g_mensagens.emplace_back(texto);
}
inline QD_STATUS Sockets() { return g_sockets; }

inline const LinkHostTcpIp kLink = {Prepara, Conecta,    Envia,       EnviaBruto,  Recebe,
                                    Interrompe, Libera, RetemEnvios, EnviaRetidos};
inline const CanalTcpIp kCanal = {Abre, Quantidade, RecebeCanal, EnviaCanal,
                                  EnviaCanalSemEspera};

// A frame of a module: type, 8-byte id, payload.
inline std::string Quadro(const std::string &payload, uint8_t tipo = 0,
                          const char *id = "00000000") {
  return std::string(1, static_cast<char>(tipo)) + std::string(id, 8) + payload;
}

class Driver : public ::testing::Test {
 protected:
  // A product root of its own: the frames the driver holds go to its tmp, under its keys.
  morvo_test::ScratchRoot raizDriver;
  morvo_test::FakeClock relogio;
  LinkFalso link;
  CanalFalso canal;

  void SetUp() override {
    morvo_test::MakeDir(raizDriver / "etc");
    g_link = &link;
    g_canal = &canal;
    g_mensagens.clear();
    g_aleatorio = 0;
    g_sockets = 0;
    static const AmbienteTcpIp ambiente = {&kLink, &kCanal, Aleatorio, Mensagem, Sockets,
                                           nullptr};
    DefineAmbienteTcpIp(&ambiente);
    memset(&ConfigTcpIp, 0, sizeof ConfigTcpIp);
    ConfigTcpIp.conexoes = ConfigTcpIp.transmissao = 1;
    ConfigTcpIp.existeCabecalhoTcpIp = 1;
    ConfigTcpIp.numeroTimeoutsFechaConexao = 2;
    memcpy(ConfigTcpIp.codigoLoja, "0000", 5);
    for (CONFIG_CONEXAO &c : ConfigTcpIp.conexao) {
      c.tempoInatividade = -1;
      snprintf(c.rota.endGtw, sizeof c.rota.endGtw, "10.0.0.1");
      c.rota.sckGtw = 1000;
    }
    LimpaTabelaRotas();
    LiberaCanalCompartilhado();
    MonitoracaoLinkor = 0;
    TraceConsoleLinkor = 0;
    Modo(MODO_TCPIP_DIRETO);
  }

  void TearDown() override {
    LiberaLeitura();
    EncerraTodasConexoes();
    FechaRetidos();
    EXPECT_EQ(link.violacoes.load(), 0);
    EXPECT_EQ(link.liberadasComLeitor.load(), 0);
    DefineAmbienteTcpIp(nullptr);
    LiberaCanalCompartilhado();
  }

  static void Modo(int modo) { ConfigTcpIp.modoPrimario = ConfigTcpIp.modoSecundario = modo; }

  static void Rota(int codigoIF, int rede, const char *preambulo = nullptr) {
    TabelaRotas[codigoIF].codigoIF = codigoIF;
    TabelaRotas[codigoIF].rede = rede;
    TabelaRotas[codigoIF].temPreambulo = preambulo != nullptr;
    snprintf(TabelaRotas[codigoIF].preambulo, sizeof TabelaRotas[codigoIF].preambulo, "%s",
             preambulo != nullptr ? preambulo : "");
  }

  // The network, then the driver's start; the loop has not run yet.
  void Inicia(int rede) {
    RedeLinkor = rede;
    ASSERT_EQ(PreparaDriverTcpIp(), 1);
    ASSERT_EQ(IniciaLacoTcpIp(), 1);
  }

  void Passos(int n) {
    for (int i = 0; i < n; ++i) PassoTcpIp();
  }

  // Passes (moving 1 s each) until connection c is in the state; whether it got there.
  bool AteEstado(int c, int estado, int passos = 200) {
    for (int i = 0; i < passos; ++i) {
      if (EstadoConexao(c) == estado) return true;
      PassoTcpIp();
      relogio.Advance(1);
    }
    return EstadoConexao(c) == estado;
  }

  void DoModulo(int codigoIF, const std::string &quadro) {
    std::lock_guard<std::mutex> t(canal.m);
    canal.paraDriver[codigoIF].push_back(quadro);
  }

  // The modules read again: a put that waited goes on.
  void LiberaLeitura() {
    std::lock_guard<std::mutex> t(canal.m);
    canal.semLeitura.clear();
    canal.leu.notify_all();
  }

  size_t AguardandoDriver(int codigoIF) {
    std::lock_guard<std::mutex> t(canal.m);
    return canal.paraDriver[codigoIF].size();
  }

  void DoHost(int c, const std::string &msg) {
    std::lock_guard<std::mutex> t(link.m);
    link.con[c].doHost.push_back(msg);
    link.cv.notify_all();
  }

  void Derruba(int c) {
    std::lock_guard<std::mutex> t(link.m);
    link.con[c].derrubada = true;
    link.cv.notify_all();
  }

  std::vector<std::string> Enviados(int c) {
    std::lock_guard<std::mutex> t(link.m);
    return link.con[c].enviados;
  }

  std::vector<std::string> Brutos(int c) {
    std::lock_guard<std::mutex> t(link.m);
    return link.con[c].brutos;
  }

  std::vector<std::string> ParaModulo(int codigoIF) {
    std::lock_guard<std::mutex> t(canal.m);
    std::vector<std::string> v(canal.paraModulo[codigoIF].begin(),
                               canal.paraModulo[codigoIF].end());
    return v;
  }

  // The payloads delivered to an IF, waiting (real time, bounded) for n of them.
  std::vector<std::string> Entregues(int codigoIF, size_t n) {
    morvo_test::WaitUntil([&] { return ParaModulo(codigoIF).size() >= n; }, 5000);
    std::vector<std::string> v;
    for (const std::string &q : ParaModulo(codigoIF)) v.push_back(q.substr(9));
    return v;
  }

  static bool TemMensagem(const std::string &texto) {
    std::lock_guard<std::mutex> t(g_msgTrava);
    for (const std::string &m : g_mensagens)
      if (m == texto) return true;
    return false;
  }

  static std::vector<std::string> Mensagens() {
    std::lock_guard<std::mutex> t(g_msgTrava);
    return g_mensagens;
  }
};

}  // namespace driver_teste
