// What the tests of both X.25 drivers stand on: the modules' links as frame queues by link, the
// operator messages and the frames the modules received collected, every unit the fake X.25
// host receives recorded, and a fixture that starts that host, points the stand-in libraries at
// it, opens the driver's hold on disk when a test asks, and leaves the routing table, the hold
// and the process's network clean.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drivertcpip.h"
#include "fakex25.h"
#include "libcomdrivers.h"
#include "main.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "raiz_produto.h"
#include "recibos.h"
#include "retidos.h"
#include "tabredes.h"

namespace x25_teste {

// One unit the fake host received: its type, the host's connection and its body.
struct Unidade {
  char tipo;
  int conexao;
  std::string corpo;
};

inline std::mutex g_trava;
inline std::vector<std::string> g_mensagens;
inline std::vector<std::pair<int, std::string>> g_quadros;  // link, frame
inline std::vector<Unidade> g_host;                          // what the fake host received
inline std::map<int, std::deque<std::string>> g_filas;       // frames waiting per link

inline void Mensagem(const char *texto) {
  std::lock_guard<std::mutex> t(g_trava);
  g_mensagens.push_back(texto);
}
inline int32_t EnviaModulo(int16_t codigoIF, const void *quadro, uint32_t tamanho) {
  std::lock_guard<std::mutex> t(g_trava);
  g_quadros.push_back({codigoIF, std::string((const char *)quadro, tamanho)});
  return 0;
}
inline void Observa(void *, char tipo, int conexao, const uint8_t *corpo, size_t n) {
  std::lock_guard<std::mutex> t(g_trava);
  g_host.push_back({tipo, conexao, std::string((const char *)corpo, n)});
}
inline int32_t Quantidade(int16_t link) {
  std::lock_guard<std::mutex> t(g_trava);
  return (int32_t)g_filas[link].size();
}
inline int32_t RecebeQuadro(int16_t link, void *buffer, uint32_t tamanho) {
  std::lock_guard<std::mutex> t(g_trava);
  auto &fila = g_filas[link];
  if (fila.empty() || fila.front().size() > tamanho) return 0;
  std::string q = fila.front();
  fila.pop_front();
  memcpy(buffer, q.data(), q.size());
  return (int32_t)q.size();
}
inline int32_t Abre(int16_t) { return 0; }
inline const CanalTcpIp kCanal = {Abre, Quantidade, RecebeQuadro, EnviaModulo, EnviaModulo};

// A module frame of that type and id, as Poe queues it.
inline std::string QuadroModulo(char tipo, const std::string &msg, const char *id = "00000000") {
  return std::string(1, tipo) + std::string(id, 8) + msg;
}
// Queues a module frame of that type and id on the link.
inline void Poe(int link, char tipo, const std::string &msg, const char *id = "00000000") {
  std::lock_guard<std::mutex> t(g_trava);
  g_filas[link].push_back(QuadroModulo(tipo, msg, id));
}
template <typename T>
std::vector<T> Copia(const std::vector<T> &v) {
  std::lock_guard<std::mutex> t(g_trava);
  return v;
}
// The units of that type the fake host received, in order.
inline std::vector<Unidade> DoHost(char tipo) {
  std::vector<Unidade> r;
  for (auto &u : Copia(g_host))
    if (u.tipo == tipo) r.push_back(u);
  return r;
}
inline bool Ate(const std::function<bool()> &condicao) {
  return morvo_test::WaitUntil(condicao, 5000);
}
// The frames the modules received but the receipts (type 126).
inline std::vector<std::pair<int, std::string>> QuadrosSemRecibo() {
  std::vector<std::pair<int, std::string>> r;
  for (auto &q : Copia(g_quadros))
    if (q.second.empty() || (uint8_t)q.second[0] != INTERCOM_TIPO_RECIBO) r.push_back(q);
  return r;
}
// The digests the receipts to `link` named, in order.
inline std::vector<std::string> Recibos(int link) {
  std::vector<std::string> r;
  for (auto &q : Copia(g_quadros)) {
    if (q.first != link || q.second.empty() || (uint8_t)q.second[0] != INTERCOM_TIPO_RECIBO)
      continue;
    for (size_t p = INTERCOM_TAM_CABECALHO; p + INTERCOM_TAM_DIGESTO <= q.second.size();
         p += INTERCOM_TAM_DIGESTO)
      r.push_back(q.second.substr(p, INTERCOM_TAM_DIGESTO));
  }
  return r;
}
// The digest a receipt names a frame by.
inline std::string Digesto(const std::string &quadro) {
  uint8_t d[INTERCOM_TAM_DIGESTO];
  DigestoQuadro(quadro.data(), (uint32_t)quadro.size(), d);
  return std::string((const char *)d, sizeof d);
}

// A data frame to a module: type 0 and an id of zeros in front of the message.
inline std::string Frame(const std::string &msg) { return std::string(9, '\0') + msg; }

// Starts the fake host with the collections emptied and the stand-in libraries pointed at it;
// the driver's own fixture sets its environment and stops its driver before this tears down.
class X25Teste : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> t(g_trava);
      g_mensagens.clear();
      g_quadros.clear();
      g_host.clear();
      g_filas.clear();
    }
    LimpaTabelaRotas();
    // Nothing held or taken by an earlier test of the process.
    FechaRetidos();
    IniciaRecibos();
    ASSERT_EQ(FakeX25Inicia(0, Observa, nullptr, &host_), 0);
    setenv("MORVO_X25_FAKE", ("127.0.0.1:" + std::to_string(FakeX25Porta(host_))).c_str(), 1);
  }
  void TearDown() override {
    FakeX25Para(host_);
    unsetenv("MORVO_X25_FAKE");
    LimpaTabelaRotas();
    RedeLinkor = 0;
    FechaRetidos();
    raizRetidos_.reset();
  }
  // The hold on disk of network `rede`, as the driver's start opens it, in a root of the test's
  // own: a frame that awaits no answer and finds no call is held there, with its receipt.
  void AbreRetidosTeste(int rede) {
    raizRetidos_ = std::make_unique<morvo_test::ScratchRoot>();
    morvo_test::MakeDir(*raizRetidos_ / "etc");
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    ASSERT_EQ(AbreRetidos(rede, RETIDOS_MAXIMO, Mensagem), 0);
  }
  static void Rota(int codigoIF, int rede) {
    TabelaRotas[codigoIF].codigoIF = codigoIF;
    TabelaRotas[codigoIF].rede = rede;
    TabelaRotas[codigoIF].temPreambulo = 0;
  }
  FakeX25 *host_ = nullptr;
  std::unique_ptr<morvo_test::ScratchRoot> raizRetidos_;
  bool iniciado_ = false;  // whether the test started the driver, for the driver's tear-down
};

}  // namespace x25_teste
