// e2e_stone: the Stone road for the end-to-end tests. On an e2e::Ambiente: the manager routing
// network 265 to the Stone module (the 5.x build, a separate process), the fake Stone host as a
// separate process over verified HTTPS (its CA, request log and command file in a directory
// outside the product root: it plays the acquirer and holds card data), merchant 12345678's
// configuration and Stone settings, and the module's transaction log read back in this process.
// Header-only; the test program links the Stone library for the log's reader.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qd_byteorder.h"
#include "e2e_ambiente.h"
#include "fakestone_registro.h"
#include "identidade_modulo.h"
#include "log_stone.h"
#include "nbibllog.h"
#include "morvo_test_child.h"
#include "qd_inifile.h"

namespace e2e {

const char kEmpresaStone[] = "12345678";
const char kTrilhaStone[] = "4111111111111111=25121011234";
const char kCartaoStone[] = "4111111111111111";

// The 688-byte merchant configuration the Stone module accepts: version word 272, the host
// time-out in seconds at byte 16, the parameter word for 40 receipt columns at byte 18.
inline std::string ConfEmpresaStone(int timeoutHost) {
  std::string imagem(688, '\0');
  QD_PutUInt16Le(&imagem[0], 272);
  imagem[16] = static_cast<char>(timeoutHost);
  imagem.replace(18, 8, "00005000");
  return imagem;
}

// The hexadecimal text comunic.ini stores for a value, as the fake host's tool makes it.
inline std::string CifraStone(const std::string &texto) {
  std::string saida;
  morvo_test::RunChild({MORVO_FAKESTONE_BIN, "--cifra", texto}, {}, &saida);
  while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
  return saida;
}

// A Stone credit purchase (code 56) of R$ 10,00 with the card's track 2, network and
// administration fields first (the manager routes on the first and forwards it whole).
inline std::string CompraStone(const std::string &terminal = "00000001") {
  return MontaRequisicao(0x0300, 1, 56, terminal, kEmpresaStone,
                         {"265", "ADM", "1", "1", kTrilhaStone, "000000001000", "01"}, 4);
}

// A confirmation (message type 128) or non-confirmation (129) of the purchase whose reply held
// the 'Z' item.
inline std::string ConfirmacaoStone(uint8_t tipo, const std::string &itemZ,
                                    const std::string &terminal = "00000001") {
  return MontaRequisicao(0x0300, tipo, 56, terminal, kEmpresaStone,
                         {"265", "ADM", itemZ.substr(0, 10)}, -1);
}

class RoteiroStone {
 public:
  static constexpr int kTimeoutHost = 10;

  explicit RoteiroStone(Ambiente &a) : a_(a) {
    char modelo[] = "/tmp/e2e_fakestone_XXXXXX";
    fora_ = mkdtemp(modelo) != nullptr ? modelo : "";
    dirHost_ = fora_ + "/host";
    portaHost_ = morvo_test::FreePort();
    // The test process reads the module's log under the same root.
    setenv("MORVO_DIR", a_.raiz.c_str(), 1);
    QD_InifileClear();
    DefineNumeroModulo(265);
    logDefinido_ = stone::DefineEstruturaLogStone() == 0;
  }
  ~RoteiroStone() {
    Encerra(modulo, SIGKILL);
    Encerra(host, SIGKILL);
    EncerraLog();
    unsetenv("MORVO_DIR");
    QD_InifileClear();
    morvo_test::RemoveTree(fora_);
  }
  RoteiroStone(const RoteiroStone &) = delete;
  RoteiroStone &operator=(const RoteiroStone &) = delete;

  // The manager's files for network 265, the merchant's, and the module's reversal worker
  // running once a minute.
  void Configura() {
    a_.Configura({265});
    a_.Arquivo(std::string("config/") + kEmpresaStone + ".cnf", ConfEmpresaStone(kTimeoutHost));
    a_.Arquivo(std::string("config/empresas/") + kEmpresaStone + "/stone.ini",
               "[Geral]\r\nCodigoEstabelecimento=12345678901234\r\nCodigoStone=123456789\r\n");
    // The card brands the host's table names (Visa credit, product "001") routed to 265: the
    // opening pushes their BIN ranges to the manager.
    a_.Arquivo(std::string("config/empresas/") + kEmpresaStone + "/multibandeira.ini",
               "[Bandeiras]\r\nVisa=1;0;0;265\r\n");
    a_.Arquivo("config/morvorty.ini", "[265]\r\nNumMin=1\r\n");
    // The stored-data keys (the kept reversals are enciphered) live in R/etc.
    morvo_test::MakeDir(a_.Caminho("etc"));
  }

  // The module's link to the host: both URLs on the host's port, trusting `ca` (the host's own
  // CA when empty).
  void ConfiguraLink(const std::string &ca = "") {
    const std::string url =
        CifraStone("https://localhost:" + std::to_string(portaHost_) + "/stone");
    a_.Arquivo("config/stone/comunic.ini",
               "[webservice]\r\nurl=" + url + "\r\nurlTerminal=" + url + "\r\ncertificado=" +
                   CifraStone(ca.empty() ? CaHost() : ca) + "\r\n");
  }

  // Starts the fake host (the same port, directory and CA every time); whether it said "pronto".
  bool IniciaHost() {
    const std::string saida = fora_ + "/fakestone.out";
    unlink(saida.c_str());
    host = Lanca({MORVO_FAKESTONE_BIN, "--porta", std::to_string(portaHost_), "--dir", dirHost_,
                  "--registro", Registro(), "--comandos", fora_ + "/comandos"},
                 a_.Variaveis(), a_.Caminho("bin"), saida);
    return morvo_test::WaitUntil(
        [&] { return morvo_test::ReadFile(saida).find("pronto\n") != std::string::npos; },
        60000, 20);
  }
  int ParaHost() { return Encerra(host); }

  void IniciaModulo() {
    modulo = Lanca({MORVO_MORVOSTONE_BIN}, a_.Variaveis(), a_.Caminho("bin"),
                   a_.Caminho("morvostone.out"));
  }

  // Everything up: host, module, manager and its port.
  bool Inicia() {
    Configura();
    if (!IniciaHost()) return false;
    ConfiguraLink();
    IniciaModulo();
    a_.IniciaTilbex();
    return a_.EsperaPorta(60000);
  }

  std::string CaHost() const { return dirHost_ + "/ca.crt"; }
  std::string Registro() const { return fora_ + "/registro"; }
  std::string Fora() const { return fora_; }
  bool Comanda(const std::string &linha) { return fakestone::Comanda(fora_ + "/comandos", linha); }

  std::vector<fakestone::Pedido> Pedidos() const { return fakestone::LeRegistro(Registro()); }
  // Requests the host answered on /stone/<rota>.
  std::vector<fakestone::Pedido> PedidosEm(const std::string &rota) const {
    std::vector<fakestone::Pedido> r;
    for (const auto &p : Pedidos())
      if (p.caminho == "/stone/" + rota) r.push_back(p);
    return r;
  }
  bool EsperaPedidos(const std::string &rota, size_t quantos, int ms) const {
    return morvo_test::WaitUntil(
        [&] { return PedidosEm(rota).size() >= quantos; },
        ms, 20);
  }

  // The record of NSU and "MMDD" in the module's log (false when it cannot be read).
  bool LeRegistro(const std::string &nsu, const std::string &mmdd,
                  stone::RegistroLogStone *r) const {
    stone::ComplementoLogStone c;
    memset(r, 0, sizeof *r);
    return logDefinido_ && stone::LeLogStone(kEmpresaStone, r, &c, nsu.c_str(), mmdd.c_str()) == 0;
  }
  // The state of the record the 'Z' item names ("MMDD" and NSU first); -1 when unreadable.
  int Estado(const std::string &itemZ) const {
    stone::RegistroLogStone r;
    if (itemZ.size() < 10 || !LeRegistro(itemZ.substr(4, 6), itemZ.substr(0, 4), &r)) return -1;
    return r.estado;
  }
  bool EsperaEstado(const std::string &itemZ, int estado, int ms) const {
    return morvo_test::WaitUntil(
        [&] { return Estado(itemZ) == estado; },
        ms, 50);
  }
  // The newest record of the terminal in today's log.
  bool UltimoRegistro(const std::string &terminal, stone::RegistroLogStone *r) const {
    stone::ComplementoLogStone c;
    memset(r, 0, sizeof *r);
    return logDefinido_ && stone::ProcuraTrnLog(kEmpresaStone, terminal.c_str(), 1, r, &c) == 1;
  }

  Processo host, modulo;

 private:
  Ambiente &a_;
  std::string fora_, dirHost_;
  int portaHost_ = 0;
  bool logDefinido_ = false;
};

}  // namespace e2e
