// The server side on loopback: request lines and headers as read off a connection, the accept
// time-out, and a server that requires client certificates.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "morvo_test_files.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_servidor.h"
#include "ws_teste_apoio.h"
#include "ws_tls.h"

namespace {

// The tests listen on port 0, which lets the system choose a free port; this asks the socket which
// one it got. The port arrives in network byte order, hence ntohs.
unsigned short porta_de(int escuta) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(escuta, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}

// The destructor closes the listening socket even when an ASSERT leaves the test early.
struct Escuta {
  int s = WS_Escuta("127.0.0.1", 0);
  ~Escuta() { TCP_Disconnect(s); }
};

// Accepted paths come out decoded and normalised: repeated slashes merge, backslashes count as
// slashes, and a ".." segment is dropped without removing the one before it, so /a//b/../c gives
// /a/b/c and not /a/c. Decoding comes first, as /%2e%2e/x gives /x. The refused rows cover an
// unknown method, a target without a leading slash, another version, a double space, a bad escape,
// an encoded NUL and a header without a colon.
TEST(Servidor, RequestsAsRead) {
  struct Caso {
    std::string pedido;
    int rc;
    int metodo;
    const char *caminho, *consulta;
  } casos[] = {
      {"GET /a//b/../c?x=1 HTTP/1.1\r\n\r\n", WS_OK, WS_METODO_GET, "/a/b/c", "x=1"},
      {"POST /%41 HTTP/1.0\r\n\r\n", WS_OK, WS_METODO_POST, "/A", ""},
      {"GET /%2e%2e/x HTTP/1.1\r\n\r\n", WS_OK, WS_METODO_GET, "/x", ""},
      {"DELETE /a\\..\\..\\b HTTP/1.1\r\n\r\n", WS_OK, WS_METODO_DELETE, "/a/b", ""},
      {"HEAD * HTTP/1.1\r\n\r\n", WS_OK, WS_METODO_HEAD, "*", ""},
      {"BREW / HTTP/1.1\r\n\r\n", WS_ERRO_METODO_SRV, 0, nullptr, nullptr},
      {"GET a HTTP/1.1\r\n\r\n", WS_ERRO_REQUISICAO, 0, nullptr, nullptr},
      {"GET / HTTP/2.0\r\n\r\n", WS_ERRO_REQUISICAO, 0, nullptr, nullptr},
      {"GET  / HTTP/1.1\r\n\r\n", WS_ERRO_REQUISICAO, 0, nullptr, nullptr},
      {"GET /%zz HTTP/1.1\r\n\r\n", WS_ERRO_REQUISICAO, 0, nullptr, nullptr},
      {"GET /a%00b HTTP/1.1\r\n\r\n", WS_ERRO_REQUISICAO, 0, nullptr, nullptr},
      {"GET / HTTP/1.1\r\nsem dois pontos\r\n\r\n", WS_ERRO_CABECALHO, 0, nullptr, nullptr},
  };
  Escuta e;
  ASSERT_GE(e.s, 0);
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.pedido);
    // Client and server share one thread. This works because the system completes the connection
    // in the listen queue before it is accepted, and the short request fits in the socket buffers.
    int cliente = TCP_ConnectEx("127.0.0.1", porta_de(e.s), 5);
    ASSERT_EQ(static_cast<int>(c.pedido.size()),
              TCP_SendMessage(cliente, c.pedido.data(), static_cast<int>(c.pedido.size()), TCP_HEADER_NONE));
    int aceito = -1;
    ASSERT_EQ(WS_OK, WS_AguardaConexao(e.s, 5, &aceito));
    ws_teste::Conexao srv(aceito, 5);
    EXPECT_EQ(c.rc, WS_HttpLeRequisicao(srv.get()));
    // Refused rows hold null texts, which EXPECT_STREQ would report as different from any string,
    // so the fields are compared only after a good read.
    if (c.rc == WS_OK) {
      EXPECT_EQ(c.metodo, srv->cabecalho.metodo);
      EXPECT_STREQ(c.caminho, srv->cabecalho.caminho);
      EXPECT_STREQ(c.consulta, srv->cabecalho.consulta);
    }
    TCP_Disconnect(cliente);
  }
}

// The quotes around the If-None-Match value are removed, while Authorization keeps its scheme
// word. The request body lands in the member named resposta, closed by a NUL after its three
// bytes.
TEST(Servidor, HeadersAndBodyOfARequest) {
  Escuta e;
  const std::string pedido =
      "PUT /x HTTP/1.1\r\nIf-None-Match: \"abc\"\r\nAuthorization: Basic dTpw\r\n"
      "SoapAction: urn:Faz\r\nContent-Length: 3\r\n\r\nabc";
  int cliente = TCP_ConnectEx("127.0.0.1", porta_de(e.s), 5);
  TCP_SendMessage(cliente, pedido.data(), static_cast<int>(pedido.size()), TCP_HEADER_NONE);
  int aceito = -1;
  ASSERT_EQ(WS_OK, WS_AguardaConexao(e.s, 5, &aceito));
  ws_teste::Conexao srv(aceito, 5);
  ASSERT_EQ(WS_OK, WS_HttpLeRequisicao(srv.get()));
  EXPECT_STREQ("abc", srv->cabecalho.ifNoneMatch);
  EXPECT_STREQ("Basic dTpw", srv->cabecalho.autorizacao);
  EXPECT_STREQ("urn:Faz", srv->cabecalho.soapAction);
  EXPECT_STREQ("abc", srv->resposta.dados);
  TCP_Disconnect(cliente);
}

TEST(Servidor, AcceptTimeOut) {
  Escuta e;
  // The odd starting value shows that a time-out writes -1 to the output and doesn't just leave it
  // alone.
  int aceito = 99;
  EXPECT_EQ(WS_ERRO_TIMEOUT, WS_AguardaConexao(e.s, 1, &aceito));
  EXPECT_EQ(-1, aceito);
}

// The server runs with a certificate chain in its credentials and is called twice, by a client
// with its own certificate and by one without. Only the first handshake may succeed. One test CA
// signs both sides, so the missing client certificate is the only difference between the rounds.
TEST(Servidor, ClientCertificateRequiredWhenTheCredentialsCarryAChain) {
  morvo_test::ScratchRoot raiz(false);
  TC_PAR ac;
  ASSERT_EQ(0, TC_CriaAc("Morvo Test CA", TC_CHAVE_EC, &ac));
  TC_PAR servidor = ws_teste::Assinado(ac, "localhost");
  TC_PAR cliente = ws_teste::Assinado(ac, "pdv01");
  const std::string arqAc = raiz / "ac.pem";
  struct {
    const char *nome;
    TC_PAR *par;
  } arquivos[] = {{"srv", &servidor}, {"cli", &cliente}};
  // The certificate and key of each pair go to separate files under the same stem, such as srv.crt
  // and srv.key, because the loader takes them as two paths.
  for (auto &a : arquivos) {
    TC_Grava((raiz / (std::string(a.nome) + ".crt")).c_str(), a.par->certificado);
    TC_Grava((raiz / (std::string(a.nome) + ".key")).c_str(), a.par->chave);
  }
  TC_Grava(arqAc.c_str(), ac.certificado);
  WS_CERTIFICADO *cadeia = nullptr;
  WS_CHAVE_PROPRIA *propriaSrv = nullptr, *propriaCli = nullptr;
  ASSERT_EQ(WS_OK, WS_CarregaConfiavel(arqAc.c_str(), &cadeia));
  // The flag is 1 for the pair the server uses and 0 for the client's, the same values that
  // WS_TlsInicia gets for the two sides below.
  ASSERT_EQ(WS_OK, WS_CarregaPropria((raiz / "srv.crt").c_str(), (raiz / "srv.key").c_str(), nullptr,
                                     1, &propriaSrv));
  ASSERT_EQ(WS_OK, WS_CarregaPropria((raiz / "cli.crt").c_str(), (raiz / "cli.key").c_str(), nullptr,
                                     0, &propriaCli));
  // A key that is not the certificate's is refused at loading.
  WS_CHAVE_PROPRIA *trocada = nullptr;
  // Library errors are negative and are reported added to WS_BASE_TLS, so a result below that base
  // means that the TLS library refused the pair.
  EXPECT_LT(WS_CarregaPropria((raiz / "srv.crt").c_str(), (raiz / "cli.key").c_str(), nullptr, 1,
                              &trocada),
            WS_BASE_TLS);
  EXPECT_EQ(nullptr, trocada);

  const WS_CREDENCIAIS credenciais = {propriaSrv, cadeia};
  Escuta e;
  // The cast is needed because a braced list must have a single element type, and a bare nullptr
  // has a type of its own.
  for (WS_CHAVE_PROPRIA *propria : {propriaCli, static_cast<WS_CHAVE_PROPRIA *>(nullptr)}) {
    SCOPED_TRACE(propria ? "with a client certificate" : "without");
    int rcServidor = -1;
    // A handshake needs both sides to answer in turn, so the server side runs in its own thread.
    // With both calls in one thread, the first would wait until its time-out.
    std::thread t([&] {
      int aceito = -1;
      if (WS_AguardaConexao(e.s, 5, &aceito) != WS_OK) return;
      ws_teste::Conexao srv(aceito, 5);
      rcServidor = WS_TlsInicia(srv.get(), 5, 1, &credenciais, nullptr, nullptr, nullptr, nullptr);
    });
    ws_teste::Cliente cli(porta_de(e.s), 5);
    int rcCliente = WS_TlsInicia(cli.get(), 5, 0, nullptr, cadeia, propria, "localhost", nullptr);
    // The thread writes rcServidor and uses locals by reference, so it must end before the result
    // is read and before this round's variables go away.
    t.join();
    if (propria) {
      EXPECT_EQ(WS_OK, rcServidor);
      EXPECT_EQ(WS_OK, rcCliente);
    } else {
      EXPECT_LT(rcServidor, WS_BASE_TLS);
      // The client notices the refusal within its own call because a TLS 1.2 client finishes only
      // after the server's last handshake message.
      EXPECT_NE(WS_OK, rcCliente);
    }
  }
  // The credentials only hold pointers to the loaded keys and chain, so these are released after
  // the last handshake.
  WS_LiberaPropria(propriaSrv);
  WS_LiberaPropria(propriaCli);
  WS_LiberaConfiavel(cadeia);
}

}  // namespace
