// A PDV connection for the tests of the manager's own answers: a socket pair whose manager end
// is entered in the connection registry, the reader of what the PDV end receives, and the
// fixture those tests share.
#ifndef TILBEX_TESTS_CONEXAO_TESTE_H
#define TILBEX_TESTS_CONEXAO_TESTE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "audit.h"
#include "conexoes.h"
#include "configuracao.h"
#include "morvo_test_files.h"
#include "pdv_layout.h"
#include "reg_pdv.h"
#include "saida_pdv.h"
#include "saida_tcp.h"

namespace conexao_teste {

class ConexaoTeste {
 public:
  ConexaoTeste() {
    int par[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, par) != 0) return;
    gerente_ = par[0];
    pdv_ = par[1];
    sequencia_ = ProximaSequenciaConexao();
    if (RegistraConexaoPdv(gerente_, sequencia_) != 0) {
      close(gerente_);
      gerente_ = -1;
    }
    // The replies' way out that the TCP links install when they start accepting.
    DefineSaidaPdv(ORIGEM_PDV_TCP, SaidaRespostaTcp);
  }
  ~ConexaoTeste() {
    if (gerente_ >= 0) FechaConexaoPdv(gerente_, sequencia_);
    if (pdv_ >= 0) close(pdv_);
  }
  ConexaoTeste(const ConexaoTeste &) = delete;
  ConexaoTeste &operator=(const ConexaoTeste &) = delete;

  bool Pronta() const { return gerente_ >= 0; }

  // A slot whose PDV is this connection.
  void Liga(RegPdv *pdv) const {
    pdv->origem = ORIGEM_PDV_TCP;
    pdv->socket = gerente_;
    pdv->sequencia_conexao = sequencia_;
  }

  // One answer as the PDV reads it: the 16-bit length word, then that many bytes; "" when
  // nothing came within `ms` milliseconds (or the answer was cut short).
  std::string Resposta(int ms = 2000) const {
    uint8_t palavra[2];
    if (!Le(palavra, 2, ms)) return "";
    std::string msg(QD_LoadUInt16Le(palavra), '\0');
    if (!msg.empty() && !Le(reinterpret_cast<uint8_t *>(&msg[0]), msg.size(), ms)) return "";
    return msg;
  }

  // Whether any byte is waiting at the PDV end within `ms` milliseconds.
  bool TemDados(int ms) const {
    pollfd p{pdv_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

 private:
  bool Le(uint8_t *destino, size_t quantidade, int ms) const {
    size_t lidos = 0;
    while (lidos < quantidade) {
      if (!TemDados(ms)) return false;
      ssize_t n = read(pdv_, destino + lidos, quantidade - lidos);
      if (n <= 0) return false;
      lidos += static_cast<size_t>(n);
    }
    return true;
  }

  int gerente_ = -1;
  int pdv_ = -1;
  uint16_t sequencia_ = 0;
};

// The suite runs on a scratch product root with the default configuration (its audit trail is
// closed at the end); each test has a connection of its own and a slot bound to it.
class RespostaGerente : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raiz_ = std::make_unique<morvo_test::ScratchRoot>();
    InicializaConfiguracao();
  }
  static void TearDownTestSuite() {
    FinalizaAudit();
    raiz_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(conexao_.Pronta());
    conexao_.Liga(&pdv_);
  }

  static inline std::unique_ptr<morvo_test::ScratchRoot> raiz_;
  ConexaoTeste conexao_;
  RegPdv pdv_{};
};

}  // namespace conexao_teste

#endif
