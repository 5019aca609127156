// Helpers of the program's tests: a company opened against the fake Stone host, sales written
// straight into the log, and requests handed to the dispatch as the reader would.
#pragma once

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "confirmacao_pdv.h"
#include "despacho_pdv.h"
#include "empresa_teste.h"
#include "estados_log.h"
#include "qd_mem.h"
#include "respostas_desfazimento.h"
#include "stone_test_util.h"

namespace modulo_teste {

using namespace stone;

using empresa_teste::Raiz;

inline std::string Cifra(const std::string &texto) {
  std::string saida;
  morvo_test::RunChild({MORVO_FAKESTONE_BIN, "--cifra", texto}, {}, &saida);
  while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
  return saida;
}

// A sale (or any record type) of company "00000001", terminal "TERM0001", inserted in the
// given state; NSU and date come back in the record.
inline RegistroLogStone Insere(uint8_t estado, const char *valor = "10000", char tipo = ' ',
                               uint8_t byte15 = 4) {
  RegistroLogStone r = empresa_teste::Registro();
  r.tipo[0] = static_cast<uint8_t>(tipo);
  r.estado = estado;
  r.byte15 = byte15;
  strcpy(r.valor, valor);
  strcpy(r.referenciaHost, "REF-HOST-0001");
  strcpy(r.codigoResposta, "00");
  strcpy(r.codigoEstabelecimento, "00000000000000000012345678901234");
  ComplementoLogStone c;
  memset(&c, 0, sizeof c);
  EXPECT_EQ(0, InsereLogStone(&r, &c));
  return r;
}

struct Lido {
  RegistroLogStone r;
  ComplementoLogStone c;
};

inline Lido Le(const RegistroLogStone &chave) {
  Lido l;
  memset(&l, 0, sizeof l);
  char nsu[7] = {0}, mmdd[5] = {0};
  memcpy(nsu, chave.nsu, 6);
  memcpy(mmdd, chave.data, 4);
  EXPECT_EQ(0, LeLogStone("00000001", &l.r, &l.c, nsu, mmdd));
  return l;
}

// A PDV word on the record: the first field "MMDD" + NSU.
inline std::string Confirmacao(uint8_t tipo, const RegistroLogStone &r) {
  return stone_teste::Requisicao({std::string(r.data, 4) + std::string(r.nsu, 6)}, tipo, 0x30);
}

// Hands the request to a worker's body as the reader does (the buffer is the worker's).
inline void Despacha(const std::string &requisicao) {
  auto *b = static_cast<uint8_t *>(QD_MemMalloc(TAM_BUFFER_REQUISICAO));
  memset(b, 0, TAM_BUFFER_REQUISICAO);
  memcpy(b, requisicao.data(), requisicao.size());
  TrataMsgPdv(b);
}

// Requests the fake host received on a path ending in `rota`.
inline int Pedidos(const std::string &registro, const std::string &rota) {
  int n = 0;
  for (const auto &p : fakestone::LeRegistro(registro))
    n += p.caminho.size() >= rota.size() &&
         p.caminho.compare(p.caminho.size() - rota.size(), rota.size(), rota) == 0;
  return n;
}

// The fake host over TLS and the installation's comunic.ini pointing at it.
class ComFakeStone : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    dir_ = Raiz("host");
    basico_test::RemoveTree(dir_);
    unlink((dir_ + ".registro").c_str());
    porta_ = morvo_test::FreePort();
    filho_ = morvo_test::Start({MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta_), "--dir",
                                dir_, "--registro", dir_ + ".registro", "--comandos",
                                dir_ + ".comandos"});
    ASSERT_TRUE(fakestone::EsperaPronto(filho_.out, 20000));
    ASSERT_TRUE(morvo_test::WriteFile(
        Raiz("config/stone/comunic.ini"),
        "[webservice]\r\nurl=" + Cifra("https://localhost:" + std::to_string(porta_)) +
            "\r\ncertificado=" + Cifra(dir_ + "/ca.crt") + "\r\n"));
    QD_InifileClear();
  }
  void TearDown() override {
    kill(filho_.pid, SIGTERM);
    morvo_test::Finish(filho_);
    Base::TearDown();
  }
  // The module's host link to the fake host and company "00000001" (still to be opened).
  void LigaHost() {
    ASSERT_EQ(1, LeConfiguracaoModulo(0));
    ASSERT_EQ(1, InicializaWebService(ObtemConfigWebService()));
    RegistraTratamentoTabelas();
    RegistraRespostasDesfazimento();
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=12345678901234\r\n",
                                "AplicacaoEmv=STONE\r\n");
  }
  int Reversoes() const { return Pedidos(dir_ + ".registro", "/Cancellation"); }
  bool Comanda(const std::string &linha) const {
    return fakestone::Comanda(dir_ + ".comandos", linha);
  }

  std::string dir_;
  int porta_ = 0;
  morvo_test::Child filho_;
};

// Company "00000001" opened with the fake host.
class ComHost : public ComFakeStone {
 protected:
  void SetUp() override {
    ComFakeStone::SetUp();
    LigaHost();
    // The opening pushes the company's BINs to the PDV link.
    int aberta = 0;
    empresa_teste::Recebidas(REDE_STONE, 1, [&] {
      RegEmpresaStone e;
      RegistroLogStone r = empresa_teste::Registro();
      char texto[TAM_TEXTO_HOST];
      ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
      aberta = VerificaAberturaEmpresa(&e, &r, nullptr, nullptr, texto);
      LiberaCopiaEmpresa(&e);
    });
    ASSERT_EQ(1, aberta);
  }
};

}  // namespace modulo_teste
