// TLS of the client: who is trusted, who is refused, and that a stalled peer ends in a
// time-out; large messages cross whole, plain and TLS.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <string>

#include "morvo_test_files.h"
#include "qd_cabundle.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_teste_apoio.h"
#include "ws_tls.h"

namespace {

using ws_teste::Cliente;
using ws_teste::Roteiro;
using ws_teste::Servidor;
using ws_teste::Traces;

// Two authorities with the same kind of key let a test change one property at a time: the name,
// the validity or the issuer. Only the first authority is written to a file, which serves both as
// the trusted certificate and as the bundle setting.
struct Pki {
  morvo_test::ScratchRoot raiz{false};
  TC_PAR ac, outraAc, localhost, outroNome, expirado, deOutraAc;
  std::string arquivoAc;
  Pki() {
    TC_CriaAc("Morvo Test CA", TC_CHAVE_EC, &ac);
    TC_CriaAc("Other Test CA", TC_CHAVE_EC, &outraAc);
    localhost = ws_teste::Assinado(ac, "localhost");
    outroNome = ws_teste::Assinado(ac, "outro.example");
    // Both limits are negative, which puts the end of the validity in the past; the name and the
    // issuer stay right, so only the date can cause the refusal.
    expirado = ws_teste::Assinado(ac, "localhost", -30, -1);
    deOutraAc = ws_teste::Assinado(outraAc, "localhost");
    arquivoAc = raiz / "ac.pem";
    TC_Grava(arquivoAc.c_str(), ac.certificado);
  }
};

// Built at the first call and kept for the whole process, so the keys are generated once and
// shared. Tests must treat the contents as read-only.
Pki &pki() {
  static Pki p;
  return p;
}

// A script for a TLS server that shows the given certificate and sends a complete two-byte answer.
// Tests change single fields of the returned copy to make the peer misbehave.
Roteiro tls(const TC_PAR &par) {
  Roteiro r;
  r.tls = true;
  r.certificado = par.certificado;
  r.chave = par.chave;
  r.resposta = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  return r;
}

// Starts TLS to the peer as a client expecting "localhost"; the result.
int conecta(Cliente &c, const WS_CERTIFICADO *confiavel) {
  return WS_TlsInicia(c.get(), c->timeoutResposta, 0, nullptr, confiavel, nullptr, "localhost",
                      nullptr);
}

// Trust comes from the certificate passed in, or from the bundle setting when that is null. The
// test CA is in no system bundle, so the same localhost certificate fails with the system's bundle
// and passes once the setting names the CA file.
TEST(Tls, WhoIsTrusted) {
  Pki &p = pki();
  WS_CERTIFICADO *ac = nullptr;
  ASSERT_EQ(WS_OK, WS_CarregaConfiavel(p.arquivoAc.c_str(), &ac));
  struct Caso {
    const char *nome;
    const TC_PAR *par;
    const WS_CERTIFICADO *confiavel;
    const char *bundle;  // bundle setting for the case, null = the system's
    // 0 leaves the peer without a limit; the row with 2 holds it to TLS 1.1, which the client must
    // refuse although the certificate is good.
    int versaoMaxima;
    bool aceito;
    const char *trace;
  } casos[] = {
      {"localhost of the test CA", &p.localhost, ac, nullptr, 0, true,
       "HTTP-SRV|Conexao segura efetuada - TLSv1.2 - TLS-"},
      {"chained to another CA", &p.deOutraAc, ac, nullptr, 0, false,
       "HTTP-CLI|Falha no SSL <localhost> - erro=<"},
      {"another DNS name", &p.outroNome, ac, nullptr, 0, false, "Falha no SSL <localhost> - erro=<"},
      {"expired", &p.expirado, ac, nullptr, 0, false, "Falha no SSL <localhost> - erro=<"},
      {"no trusted certificate: the system bundle", &p.localhost, nullptr, nullptr, 0, false,
       "Falha no SSL <localhost> - erro=<"},
      {"the bundle setting names the test CA", &p.localhost, nullptr, p.arquivoAc.c_str(), 0, true,
       "Conexao segura efetuada - TLSv1.2"},
      {"at most TLS 1.1", &p.localhost, ac, nullptr, 2, false, "Falha no SSL <localhost>"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Traces::inicia();
    // The setting outlives the call, so it is made for each case, null included; otherwise a case
    // would run with the bundle of the one before. After the loop it goes back to null for later
    // tests.
    ASSERT_EQ(0, QD_CriptoCaBundleDefine(c.bundle));
    Roteiro r = tls(*c.par);
    r.versaoMaxima = c.versaoMaxima;
    Servidor s(r);
    Cliente cli(s.porta(), 5);
    int rc = conecta(cli, c.confiavel);
    // The tls member must agree with the result: set after a good handshake, null after a refused
    // one, so that no half-open session stays on the connection.
    if (c.aceito) {
      EXPECT_EQ(WS_OK, rc);
      EXPECT_NE(nullptr, cli->tls);
    } else {
      EXPECT_LT(rc, WS_BASE_TLS);
      EXPECT_EQ(nullptr, cli->tls);
    }
    EXPECT_NE("", Traces::procura(c.trace));
  }
  QD_CriptoCaBundleDefine(nullptr);
  // Without a host name any certificate of the chain would pass: refused before the handshake.
  Servidor s(tls(p.outroNome));
  Cliente cli(s.porta(), 1);
  // This server's certificate is signed by the trusted CA but names another host, so accepting an
  // empty name would let it through.
  EXPECT_LT(WS_TlsInicia(cli.get(), 1, 0, nullptr, ac, nullptr, "", nullptr), WS_BASE_TLS);
  WS_LiberaConfiavel(ac);
}

// The client's limit is one second, and the peer stalls at a different stage in each case: during
// the handshake, after taking the request, or while the body is being written. The earlier stages
// must succeed, which shows that the time-out comes from the intended one.
TEST(Tls, StalledPeerGivesTimeOut) {
  Pki &p = pki();
  WS_CERTIFICADO *ac = nullptr;
  ASSERT_EQ(WS_OK, WS_CarregaConfiavel(p.arquivoAc.c_str(), &ac));
  // 4 << 20 is 4194304 bytes, meant to be more than the socket buffers take, so that a write to a
  // peer that doesn't read has to block.
  const std::string grande(4 << 20, 'g');
  struct Caso {
    const char *nome;
    bool semHandshake, silencioso, naoLe;
  } casos[] = {
      {"silent in the handshake", true, false, false},
      {"silent after the request", false, true, false},
      {"stops reading a 4 MiB body", false, false, true},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Roteiro r = tls(p.localhost);
    r.semHandshake = c.semHandshake;
    r.silencioso = c.silencioso;
    r.lePedido = !c.naoLe;
    Servidor s(r);
    Cliente cli(s.porta(), 1);
    int rc = conecta(cli, ac);
    if (c.semHandshake) {
      EXPECT_EQ(WS_ERRO_TIMEOUT, rc);
      continue;
    }
    ASSERT_EQ(WS_OK, rc);
    WS_PEDIDO_HTTP pedido{};
    pedido.metodo = WS_METODO_POST;
    pedido.host = "localhost";
    pedido.porta = s.porta();
    pedido.tipoConteudo = "text/xml";
    pedido.corpo = grande.data();
    // Only the case that stops reading sends the full 4 MiB. The silent peer gets 10 bytes, so the
    // send completes and the wait falls on the answer.
    pedido.tamanhoCorpo = c.naoLe ? grande.size() : 10;
    rc = WS_HttpEnviaPedido(cli.get(), &pedido);
    if (c.naoLe) {
      EXPECT_EQ(WS_ERRO_TIMEOUT, rc);
      continue;
    }
    ASSERT_EQ(WS_OK, rc);
    EXPECT_EQ(WS_ERRO_TIMEOUT, WS_HttpLeResposta(cli.get(), pedido.metodo));
  }
  WS_LiberaConfiavel(ac);
}

// The handshake's flights are runs of small records: with Nagle's delay each flight's second
// record would wait for the peer's delayed acknowledgement (about 100 ms per connection).
TEST(Tls, ConnectionSendsWithoutNaglesDelay) {
  Pki &p = pki();
  WS_CERTIFICADO *ac = nullptr;
  ASSERT_EQ(WS_OK, WS_CarregaConfiavel(p.arquivoAc.c_str(), &ac));
  Servidor s(tls(p.localhost));
  Cliente cli(s.porta(), 5);
  int ligado = 0;
  socklen_t tamanho = sizeof ligado;
  ASSERT_EQ(0, getsockopt(cli->socket, IPPROTO_TCP, TCP_NODELAY, &ligado, &tamanho));
  // Checked before the handshake so that the later check proves something: the plain connection
  // still has the option off, and it is WS_TlsInicia that turns it on.
  EXPECT_EQ(0, ligado);
  ASSERT_EQ(WS_OK, conecta(cli, ac));
  ASSERT_EQ(0, getsockopt(cli->socket, IPPROTO_TCP, TCP_NODELAY, &ligado, &tamanho));
  EXPECT_NE(0, ligado);
  WS_LiberaConfiavel(ac);
}

// Both sizes exceed the 16384 bytes that one TLS record can hold: the 40000-byte body needs at
// least 3 records and the 307200-byte answer at least 19. Reading and writing therefore have to
// loop, and the plain round checks the same loops without TLS.
TEST(Tls, LargeMessagesCrossWhole) {
  Pki &p = pki();
  WS_CERTIFICADO *ac = nullptr;
  ASSERT_EQ(WS_OK, WS_CarregaConfiavel(p.arquivoAc.c_str(), &ac));
  std::string corpo(40000, ' '), resposta(300 * 1024, ' ');
  // The patterns repeat after 26 and 23 bytes, lengths that don't divide a power of two, so a lost
  // or repeated block of such a size shifts the text and shows in the comparison.
  for (size_t i = 0; i < corpo.size(); ++i) corpo[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 0; i < resposta.size(); ++i) resposta[i] = static_cast<char>('A' + i % 23);
  for (bool seguro : {false, true}) {
    SCOPED_TRACE(seguro ? "TLS" : "plain");
    Roteiro r = seguro ? tls(p.localhost) : Roteiro{};
    r.resposta = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(resposta.size()) + "\r\n\r\n" +
                 resposta;
    Servidor s(r);
    Cliente cli(s.porta(), 5);
    if (seguro) {
      ASSERT_EQ(WS_OK, conecta(cli, ac));
    }
    WS_PEDIDO_HTTP pedido{};
    pedido.metodo = WS_METODO_POST;
    pedido.host = "localhost";
    pedido.porta = s.porta();
    pedido.caminho = "/base/Authorize";
    pedido.tipoConteudo = "text/xml";
    pedido.corpo = corpo.data();
    pedido.tamanhoCorpo = corpo.size();
    ASSERT_EQ(WS_OK, WS_HttpEnviaPedido(cli.get(), &pedido));
    ASSERT_EQ(WS_OK, WS_HttpLeResposta(cli.get(), pedido.metodo));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing 300 KiB of text.
    EXPECT_TRUE(std::string(cli->resposta.dados, cli->resposta.tamanho) == resposta);
    std::string recebido = s.pedido();
    // Without this check the subtraction below could wrap around, as the sizes are unsigned.
    ASSERT_GE(recebido.size(), corpo.size());
    EXPECT_TRUE(recebido.substr(recebido.size() - corpo.size()) == corpo);
    // The counter covers headers and body before encryption, so it equals what the server read in
    // both rounds.
    EXPECT_EQ(recebido.size(), cli->enviados);
  }
  WS_LiberaConfiavel(ac);
}

}  // namespace
