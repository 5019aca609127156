// TLS link of a host connection against an mbed TLS server on loopback: verification, version
// floor, the messages of each failure, and traffic in both directions at once.
#include "tls.h"

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "conexao_teste.h"
#include "cripqd.h"
#include "qd_cabundle.h"
#include "testcert.h"

using namespace conexao_teste;

namespace {

// The server thread adds to this count while the test thread resets and reads it, hence the
// atomic.
std::atomic<uint32_t> g_bytesServidor{0};
// Stands in for the plain receive callback on the server side. Zero and negative results are
// passed on uncounted, so mbed TLS still sees end of stream, want-read and errors as they came.
int RecebeContando(void *ctx, unsigned char *buf, size_t len) {
  int r = TlsRedeRecebe(ctx, buf, len);
  if (r > 0) g_bytesServidor += (uint32_t)r;
  return r;
}

// The CA and the server's certificate, made once per program.
struct Certificados {
  TC_PAR ac;
  std::string arquivoAc;
  Certificados() {
    EXPECT_EQ(TC_CriaAc("Linkor Test CA", TC_CHAVE_EC, &ac), 0);
    char modelo[] = "/tmp/linkor_acXXXXXX";
    // mkstemp creates the file and opens it. Only the unique name is needed, so the descriptor is
    // closed at once and TC_Grava writes by path.
    int fd = mkstemp(modelo);
    close(fd);
    arquivoAc = modelo;
    EXPECT_EQ(TC_Grava(modelo, ac.certificado), 0);
  }
  ~Certificados() { unlink(arquivoAc.c_str()); }
  // Issues a leaf signed by the shared CA, so a client given arquivoAc can build the chain and
  // only the names decide the outcome. Addresses are numbers with the first octet highest:
  // 0x7F000001 is 127.0.0.1. With no DNS name, "servidor" takes the place of the first one.
  TC_PAR Para(std::vector<const char *> dns, std::vector<uint32_t> ips) {
    TC_PAR folha;
    TC_PEDIDO p = {dns.empty() ? "servidor" : dns[0], dns.data(), dns.size(), ips.data(),
                   ips.size(), -1, 30, TC_CHAVE_EC};
    EXPECT_EQ(TC_CriaCertificado(&ac, &p, &folha), 0);
    return folha;
  }
};

// The function-local static makes the CA on the first call and removes its file at program exit,
// so the tests share one key pair and one file.
Certificados &Certs() {
  static Certificados c;
  return c;
}

// Reads exactly n bytes, because one mbedtls_ssl_read may return less than was asked. End of
// stream (0) becomes -1, so a return of 0 means that the whole count arrived.
int LeTudo(mbedtls_ssl_context *ssl, std::string *out, size_t n) {
  out->assign(n, '\0');
  size_t feito = 0;
  while (feito < n) {
    int r = mbedtls_ssl_read(ssl, reinterpret_cast<unsigned char *>(&(*out)[feito]), n - feito);
    if (r == MBEDTLS_ERR_SSL_WANT_READ) continue;
    if (r <= 0) return r ? r : -1;
    feito += (size_t)r;
  }
  return 0;
}
// One mbedtls_ssl_write may take only part of the data, so the loop goes on from feito. On
// want-write feito does not move, which repeats the call with the same arguments, as mbed TLS
// requires.
int EscreveTudoTls(mbedtls_ssl_context *ssl, const std::string &s) {
  size_t feito = 0;
  while (feito < s.size()) {
    int r = mbedtls_ssl_write(ssl, reinterpret_cast<const unsigned char *>(s.data()) + feito,
                              s.size() - feito);
    if (r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (r <= 0) return r;
    feito += (size_t)r;
  }
  return 0;
}
// One type-0 frame's message; false at the end.
bool LeQuadro(mbedtls_ssl_context *ssl, std::string *msg) {
  std::string h;
  if (LeTudo(ssl, &h, 2)) return false;
  // The length is two bytes, high byte first: 0x01 0x2C gives 300. The uint8_t casts keep a byte
  // of 0x80 or more from being sign-extended into the sum.
  return LeTudo(ssl, msg, ((uint8_t)h[0] << 8) | (uint8_t)h[1]) == 0;
}

// A TLS server for one connection, in its own thread; `trabalho` runs after its handshake.
struct Servidor {
  Escuta escuta;
  TC_PAR folha;
  // Minor version 3 is TLS 1.2 and 2 is TLS 1.1. The server thread reads this field, so a test
  // sets it, like trabalho, before Inicia.
  int versaoMaxima = MBEDTLS_SSL_MINOR_VERSION_3;
  std::function<void(mbedtls_ssl_context *)> trabalho;
  std::thread t;
  std::atomic<int> handshake{1};

  explicit Servidor(const TC_PAR &f) : folha(f) {}
  // The count is cleared before the thread exists, so bytes from an earlier server cannot show up
  // in this test's figure.
  void Inicia() {
    g_bytesServidor = 0;
    t = std::thread([this] { Roda(); });
  }
  // Destroying a joinable std::thread ends the program. Joining here also covers a test that
  // leaves early through a failed ASSERT, and keeps the members alive while Roda uses them.
  ~Servidor() {
    if (t.joinable()) t.join();
  }
  // Every context is initialised before the first step that can fail, and each later step runs
  // only while r is 0. The frees at the end therefore work for a failure at any point.
  void Roda() {
    QD_SOCKET s = escuta.Aceita();
    mbedtls_entropy_context ent;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    mbedtls_x509_crt crt;
    mbedtls_pk_context chave;
    mbedtls_entropy_init(&ent);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_x509_crt_init(&crt);
    mbedtls_pk_init(&chave);
    // The certificate and key that follow are PEM text, and mbed TLS wants the terminating zero
    // counted in a PEM length, hence the strlen + 1.
    int r = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &ent, nullptr, 0);
    if (r == 0)
      r = mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char *>(folha.certificado),
                                 strlen(folha.certificado) + 1);
    if (r == 0)
      r = mbedtls_pk_parse_key(&chave, reinterpret_cast<const unsigned char *>(folha.chave),
                               strlen(folha.chave) + 1, nullptr, 0);
    if (r == 0)
      r = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
    if (r == 0) {
      mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
      // The server itself accepts versions down to TLS 1.0, so when it is capped at TLS 1.1 the
      // refusal comes from the client's floor.
      mbedtls_ssl_conf_min_version(&conf, 3, MBEDTLS_SSL_MINOR_VERSION_1);
      mbedtls_ssl_conf_max_version(&conf, 3, versaoMaxima);
      r = mbedtls_ssl_conf_own_cert(&conf, &crt, &chave);
    }
    if (r == 0) r = mbedtls_ssl_setup(&ssl, &conf);
    if (r == 0) {
      mbedtls_ssl_set_bio(&ssl, &s, TlsRedeEnvia, RecebeContando, nullptr);
      r = mbedtls_ssl_handshake(&ssl);
    }
    handshake = r;
    if (r == 0 && trabalho) trabalho(&ssl);
    if (r == 0) mbedtls_ssl_close_notify(&ssl);
    // Users are freed before what they point to: the session refers to the configuration, which
    // refers to the certificate, key and generator, and the generator draws on the entropy
    // context. The socket closes last because close_notify still writes to it.
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&crt);
    mbedtls_pk_free(&chave);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&ent);
    QD_SocketClose(&s);
  }
};

TEST(Tls, VerificationVersionsAndTheirMessages) {
  // Each row sets what the server's certificate names, which CA file the client gets, the server's
  // highest version and the address dialled. The status text decides the rest: "Conectou SSL"
  // expects a return of 0, other texts expect CONEXAO_ERRO.
  struct Caso {
    const char *nome;
    std::vector<const char *> dns;
    std::vector<uint32_t> ips;
    std::string arquivoCert;
    int versaoMaxima;
    const char *endereco;
    const char *status;
  };
  const std::string ac = Certs().arquivoAc;
  const Caso casos[] = {
      {"endereco no iPAddress", {}, {0x7F000001}, ac, 3, "127.0.0.1", "Conectou SSL"},
      {"endereco como dNSName", {"127.0.0.1"}, {}, ac, 3, "127.0.0.1", "Conectou SSL"},
      {"nome DNS", {"localhost"}, {}, ac, 3, "localhost", "Conectou SSL"},
      {"sem ArquivoCert: CAs do sistema", {}, {0x7F000001}, "", 3, "127.0.0.1", "Handshake SSL (falha)"},
      {"outro endereco", {"outro.teste"}, {0x7F000002}, ac, 3, "127.0.0.1", "Handshake SSL (falha)"},
      {"outro nome", {"outro.teste"}, {0x7F000001}, ac, 3, "localhost", "Handshake SSL (falha)"},
      {"servidor TLS 1.1", {}, {0x7F000001}, ac, 2, "127.0.0.1", "Handshake SSL (falha)"},
      {"arquivo inexistente", {}, {0x7F000001}, "/tmp/nao-existe/ac.pem", 3, "127.0.0.1",
       "Certificado SSL (falha)"},
  };
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.nome);
    Visto().Limpa();
    Servidor srv(Certs().Para(k.dns, k.ips));
    srv.versaoMaxima = k.versaoMaxima;
    srv.Inicia();
    ConexaoHost c;
    IniciaConexaoHostVazia(&c);
    Opcoes o;
    o.tls = 1;
    o.arquivoCert = k.arquivoCert;
    ASSERT_EQ(Prepara(&c, o), 0);
    const bool sucesso = std::string(k.status) == "Conectou SSL";
    EXPECT_EQ(IniciaConexaoHost(&c, k.endereco, srv.escuta.porta), sucesso ? 0 : CONEXAO_ERRO);
    EXPECT_TRUE(Visto().Tem(&Registro::status, k.status));
    if (sucesso) {
      EXPECT_TRUE(Visto().Tem(&Registro::trace, "Utilizando TLS v1.2"));
    } else {
      // A failed attempt must leave neither an open socket nor a session behind in the connection.
      EXPECT_FALSE(QD_SocketIsValid(&c.socket));
      EXPECT_EQ(c.tls, nullptr);
    }
    FinalizaConexaoHost(&c);
    // Only after the join is the byte count final. With an unreadable CA file it must be 0: the
    // client gives up before sending even its first handshake message.
    srv.t.join();
    if (std::string(k.status) == "Certificado SSL (falha)") {
      EXPECT_EQ(g_bytesServidor.load(), 0u);
    }
  }
}

TEST(Tls, ThousandMessagesEachWayWithOneReaderAndOneWriter) {
  Servidor srv(Certs().Para({}, {0x7F000001}));
  constexpr int kTotal = 1000;
  // Answers each frame with "volta" in front of its text, so a reply can be matched to its
  // request. The loop also ends at the first failed read.
  srv.trabalho = [](mbedtls_ssl_context *ssl) {
    std::string m;
    for (int i = 0; i < kTotal && LeQuadro(ssl, &m); ++i) EscreveTudoTls(ssl, Tipo0("volta" + m));
  };
  srv.Inicia();
  IniciaRelogioSessao();
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);
  Opcoes o;
  o.tls = 1;
  o.arquivoCert = Certs().arquivoAc;
  ASSERT_EQ(Prepara(&c, o), 0);
  ASSERT_EQ(IniciaConexaoHost(&c, "127.0.0.1", srv.escuta.porta), 0);
  // The number makes each text unique and the tail varies its length: 0 gives " 0 " and 299 gives
  // " 299 " plus 299 letters, 304 bytes. With "volta" that is 309, well inside buf.
  auto nome = [](int i) { return " " + std::to_string(i) + " " + std::string(i % 300, 'y'); };
  // Writing here while the main thread reads uses the same session from two threads at once. The
  // replies must still come back whole and in order.
  std::thread escritor([&] {
    for (int i = 0; i < kTotal; ++i) {
      const std::string m = nome(i);
      uint32_t n = 0;
      ASSERT_EQ(EnviaHost(&c, m.data(), (uint32_t)m.size(), &n), 0);
    }
  });
  char buf[1024];
  for (int i = 0; i < kTotal; ++i) {
    uint32_t n = 0;
    ASSERT_EQ(RecebeHost(&c, buf, sizeof buf, &n), 0);
    ASSERT_EQ(Texto(buf, n), "volta" + nome(i));
  }
  // The writer uses c, so it has to end before the connection is closed.
  escritor.join();
  FinalizaConexaoHost(&c);
}

TEST(Tls, GatewayEncryptionSendsTheEnvelopeInsideTheSession) {
  Servidor srv(Certs().Para({}, {0x7F000001}));
  const std::string msg = "pedido ao host com bem mais de trinta e dois bytes";
  std::promise<std::string> recebido;
  srv.trabalho = [&](mbedtls_ssl_context *ssl) {
    std::string m;
    // An empty string stands for a failed read, so the waiting test thread wakes up and fails on
    // the prefix check.
    recebido.set_value(LeQuadro(ssl, &m) ? m : "");
  };
  srv.Inicia();
  IniciaRelogioSessao();
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);
  Opcoes o;
  o.tls = 1;
  o.criptoGateway = 1;
  o.arquivoCert = Certs().arquivoAc;
  ASSERT_EQ(Prepara(&c, o), 0);
  ASSERT_EQ(IniciaConexaoHost(&c, "127.0.0.1", srv.escuta.porta), 0);
  uint32_t n = 0;
  ASSERT_EQ(EnviaHost(&c, msg.data(), (uint32_t)msg.size(), &n), 0);
  std::string fio = recebido.get_future().get();
  // What the server decrypts from TLS must still be an envelope: it starts with the prefix and
  // does not show the word "pedido".
  ASSERT_EQ(fio.rfind(CRIPQD_PREFIXO, 0), 0u);
  EXPECT_EQ(fio.find("pedido"), std::string::npos);
  int32_t achou = 0;
  // Decodes in place and cuts the string to the returned length, which leaves just the original
  // message.
  fio.resize(CripQdDecodifica(reinterpret_cast<uint8_t *>(&fio[0]), (uint32_t)fio.size(), &achou));
  EXPECT_EQ(fio, msg);
  FinalizaConexaoHost(&c);
}

TEST(Tls, ReadsAndWritesAfterTheTeardownAnswer104) {
  Servidor srv(Certs().Para({}, {0x7F000001}));
  srv.Inicia();
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);
  Opcoes o;
  o.tls = 1;
  o.arquivoCert = Certs().arquivoAc;
  ASSERT_EQ(Prepara(&c, o), 0);
  ASSERT_EQ(IniciaConexaoHost(&c, "127.0.0.1", srv.escuta.porta), 0);
  // The session is ended directly while c still holds it, so the object outlives its teardown and
  // FinalizaConexaoHost can release the connection afterwards.
  SessaoTls *s = c.tls;
  EncerraSessaoTls(s);
  char buf[8];
  uint32_t n = 0;
  EXPECT_EQ(LeTls(s, &n, buf, sizeof buf, -1), CONEXAO_FECHADA);
  EXPECT_EQ(EscreveTls(s, &n, "x", 1), CONEXAO_FECHADA);
  FinalizaConexaoHost(&c);
}

TEST(Tls, AHostThatNeverAnswersTheHandshakeFailsWithinTheLimit) {
  Escuta escuta;  // takes the TCP connection, never speaks
  std::vector<std::string> status;
  // The callback is a plain function pointer, so its lambda cannot capture. A static pointer is
  // reachable without a capture and leads to this test's vector.
  static std::vector<std::string> *g_status;
  g_status = &status;
  ParametrosTls p = {Certs().arquivoAc.c_str(), "127.0.0.1", escuta.porta,
                     [](int32_t, const char *, const char *texto, int32_t) {
                       g_status->push_back(texto);
                     },
                     nullptr, 200};
  QD_SOCKET sock;
  QD_SocketInit(&sock);
  SessaoTls *sessao = nullptr;
  EXPECT_EQ(ConectaTls(&sessao, &p, &sock), 1);
  EXPECT_EQ(sessao, nullptr);
  // ConectaTls reports the step it started and nothing more; no "(falha)" text comes from it here,
  // unlike the failures seen through IniciaConexaoHost.
  EXPECT_EQ(status, std::vector<std::string>{"Handshake SSL"});
  EXPECT_FALSE(QD_SocketIsValid(&sock));
}

}  // namespace
