// Helpers of the retry and pending-store tests: a product root with the log, a company, the
// fake Stone host as a separate process reached in simulator mode, log records in a state.
#pragma once

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "empresa_teste.h"
#include "fakestone_registro.h"
#include "log_stone.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"

namespace retry_teste {

using namespace stone;

using empresa_teste::Raiz;

// The fake host over plain HTTP on a free port, its request log, arrivals log and command file
// beside dir.
class FakeStone {
 public:
  explicit FakeStone(const std::string &dir) : dir_(dir) {
    basico_test::MakeDir(dir);
    unlink((dir + ".registro").c_str());
    unlink((dir + ".chegadas").c_str());
    porta_ = morvo_test::FreePort();
    filho_ = morvo_test::Start({MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta_), "--dir",
                                dir, "--registro", dir + ".registro", "--chegadas",
                                dir + ".chegadas", "--comandos", dir + ".comandos", "--http"});
    pronto_ = fakestone::EsperaPronto(filho_.out, 20000);
  }
  ~FakeStone() { Para(); }
  void Para() {
    if (filho_.pid <= 0) return;
    kill(filho_.pid, SIGTERM);
    morvo_test::Finish(filho_);
    filho_.pid = -1;
  }
  bool pronto() const { return pronto_; }
  int porta() const { return porta_; }
  bool Comanda(const std::string &linha) const {
    return fakestone::Comanda(dir_ + ".comandos", linha);
  }
  // The paths of the requests received, in order.
  std::vector<std::string> Caminhos() const {
    std::vector<std::string> c;
    for (const fakestone::Pedido &p : fakestone::LeRegistro(dir_ + ".registro"))
      c.push_back(p.caminho);
    return c;
  }
  int Conta(const std::string &caminho) const {
    int n = 0;
    for (const std::string &c : Caminhos()) n += c == caminho;
    return n;
  }
  // Waits (up to ms) until `quantos` requests on the path reached the host, answered or held.
  bool EsperaChegadas(const std::string &caminho, size_t quantos, int ms) const {
    return fakestone::EsperaChegadas(dir_ + ".chegadas", caminho, quantos, ms);
  }

 private:
  std::string dir_;
  int porta_ = 0;
  morvo_test::Child filho_;
  bool pronto_ = false;
};

// The module's host link in simulator mode, towards the port.
inline bool LigaHost(int porta) {
  if (!morvo_test::WriteFile(Raiz("config/simcomuhttp.ini"),
                             "[rede-0265]\r\nporta=" + std::to_string(porta) + "\r\n"))
    return false;
  QD_InifileClear();
  return LeConfiguracaoModulo(1) == 1 && InicializaWebService(ObtemConfigWebService()) == 1;
}

// A sale of company "00000001" inserted on the clock's day, then rewritten in the state.
inline RegistroLogStone Venda(uint8_t estado) {
  RegistroLogStone r = empresa_teste::Registro();
  ComplementoLogStone c;
  memset(&c, 0, sizeof c);
  strcpy(r.valor, "1000");
  strcpy(r.parcelas, "1");
  strcpy(r.cartao, "4111111111111111");
  strcpy(r.referenciaHost, "12345678901234567890");
  r.modoEntrada = '1';
  r.tipo[0] = '0';
  r.estado = 1;
  EXPECT_EQ(0, InsereLogStone(&r, &c));
  r.estado = estado;
  const RegistroLogStone chave = r;
  EXPECT_EQ(0, GravaLogStone("00000001", &r, &c, &chave, r.data));
  return r;
}

// The state of the record as the log holds it now (-1 when it cannot be read).
inline int Estado(const RegistroLogStone &venda) {
  RegistroLogStone r;
  ComplementoLogStone c;
  memset(&r, 0, sizeof r);
  if (LeLogStone("00000001", &r, &c, venda.nsu, venda.data) != 0) return -1;
  return r.estado;
}

}  // namespace retry_teste
