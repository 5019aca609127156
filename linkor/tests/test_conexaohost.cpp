// Host connection: preparation, plain TCP reads and the identification record.
#include "conexaohost.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <mbedtls/sha1.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "conexao_teste.h"
#include "sessaogwp.h"

using namespace conexao_teste;

namespace {

// A successful preparation uses up the callbacks record. The transport record is renewed before
// every attempt, so the refusal in the middle can only come from the callbacks.
TEST(PreparaConexaoHost, UsedCallbacksRecordIsRefusedUntilInitialisedAgain) {
  ConfigConexaoHost config;
  IniciaConfigConexaoHost(&config);
  CallbacksConexao cb;
  IniciaCallbacksConexao(&cb);
  TransporteConexao tr;
  const RegistroIdentificacao id = Identificacao();
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);

  IniciaTransporteConexao(&tr);
  ASSERT_EQ(PreparaConexaoHost(&c, &config, &cb, &tr, &id), 0);
  EXPECT_EQ(c.preparada, 1);
  IniciaTransporteConexao(&tr);
  EXPECT_EQ(PreparaConexaoHost(&c, &config, &cb, &tr, &id), CONEXAO_ERRO);
  IniciaCallbacksConexao(&cb);
  IniciaTransporteConexao(&tr);
  // The same connection is prepared again with no FinalizaConexaoHost in between, so neither the
  // success nor the refusal before it blocks a new attempt.
  EXPECT_EQ(PreparaConexaoHost(&c, &config, &cb, &tr, &id), 0);
  FinalizaConexaoHost(&c);
  EXPECT_EQ(c.preparada, 0);
}

// The accepted widths are 1 to 7 for BCD and 1 to 9 for decimal, tested on both sides of each
// limit. The binary type takes a width of 0.
TEST(PreparaConexaoHost, LengthWidthsOutsideTheHeaderAreRefused) {
  struct Caso {
    uint8_t tipo;
    int32_t largura;
    QD_STATUS esperado;
  } casos[] = {
      {CABECALHO_BCD, 0, CONEXAO_ERRO},     {CABECALHO_BCD, 8, CONEXAO_ERRO},
      {CABECALHO_BCD, 1, 0},                {CABECALHO_BCD, 7, 0},
      {CABECALHO_DECIMAL, 0, CONEXAO_ERRO}, {CABECALHO_DECIMAL, 10, CONEXAO_ERRO},
      {CABECALHO_DECIMAL, 9, 0},            {CABECALHO_BINARIO_MSB, 0, 0},
  };
  for (const Caso &k : casos) {
    ConexaoHost c;
    IniciaConexaoHostVazia(&c);
    Opcoes o;
    o.tipo = k.tipo;
    o.largura = k.largura;
    EXPECT_EQ(Prepara(&c, o), k.esperado) << (int)k.tipo << "/" << k.largura;
    // A refused preparation leaves the connection marked as not prepared, and FinalizaConexaoHost
    // is still called on it.
    EXPECT_EQ(c.preparada, k.esperado == 0 ? 1 : 0);
    FinalizaConexaoHost(&c);
  }
}

// Only both switches together change the mode, from 0x60 to 0x62; the envelope follows gateway
// encryption alone. The plugin must be found in all four combinations.
TEST(PreparaConexaoHost, ModeFollowsGatewayEncryptionAndProtocolSwitch) {
  struct Caso {
    int32_t cripto, prtl;
    uint8_t modo;
    int32_t envelope;
  } casos[] = {{0, 0, 0x60, 0}, {1, 0, 0x60, 1}, {0, 1, 0x60, 0}, {1, 1, 0x62, 1}};
  for (const Caso &k : casos) {
    ConexaoHost c;
    IniciaConexaoHostVazia(&c);
    Opcoes o;
    o.criptoGateway = k.cripto;
    o.gwpPrtl = k.prtl;
    ASSERT_EQ(Prepara(&c, o), 0);
    EXPECT_EQ(c.modo, k.modo);
    EXPECT_EQ(c.gwp.mode, k.modo);
    EXPECT_EQ(c.callbacks.envelope, k.envelope);
    EXPECT_NE(GWP_PluginFind(&c.gwp, GWPC1_NOME), nullptr);
    FinalizaConexaoHost(&c);
  }
}

TEST(PreparaConexaoHost, FrameTracesOfTheConnectionAreToldFromOtherGwpTraffic) {
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);
  ASSERT_EQ(Prepara(&c, Opcoes()), 0);
  GWP_Handle outro;
  GWP_Init(&outro);
  ASSERT_EQ(GWP_SetMode(&outro, GWP_MODE_MIXED, 0), 0);
  // Only the handle is filled in, so the answer has to come from it and not from the traced frame.
  GWP_TraceMessage_Frame registro{};
  registro.handle = &c.gwp;
  EXPECT_EQ(TraceDeConexaoHost(&registro), 1);
  registro.handle = &outro;
  EXPECT_EQ(TraceDeConexaoHost(&registro), 0);
  GWP_Cleanup(&outro);
  FinalizaConexaoHost(&c);
}

// A frame that the host leaves unanswered (a confirmation) must not hold the next one back until
// the host's delayed acknowledgement: the link sends small writes at once.
TEST(LeituraSocket, TheHostLinkSendsSmallWritesAtOnce) {
  Ligacao l;
  // Starts at 0, so the check cannot pass unless the option was really read as set.
  int valor = 0;
  socklen_t tam = sizeof valor;
  ASSERT_EQ(getsockopt(l.c.socket.socket, IPPROTO_TCP, TCP_NODELAY, &valor, &tam), 0);
  EXPECT_EQ(valor, 1);
}

TEST(LeituraSocket, PeerCloseMakesTheNextRead111) {
  Ligacao l;
  EscreveTudo(&l.par, Tipo0("antes"));
  // The peer closes before anything is read: bytes already sent must still arrive, and only the
  // read after them reports the end.
  QD_SocketShutdown(&l.par, QD_SHUT_BOTH);
  char buf[64];
  uint32_t n = 0;
  ASSERT_EQ(RecebeHost(&l.c, buf, sizeof buf, &n), 0);
  EXPECT_EQ(Texto(buf, n), "antes");
  EXPECT_EQ(RecebeHost(&l.c, buf, sizeof buf, &n), 111);
  EXPECT_TRUE(Visto().Tem(&Registro::auditoria, "Erro RX [111]..."));
}

TEST(LeituraSocket, PeerSilentForSecondsIsStillRead) {
  Ligacao l;
  std::thread par([&] {
    sleep(3);
    EscreveTudo(&l.par, Tipo0("tarde"));
  });
  char buf[64];
  uint32_t n = 0;
  // EXPECT and not ASSERT: an early return would destroy a thread that has not been joined, which
  // ends the whole process.
  EXPECT_EQ(RecebeHost(&l.c, buf, sizeof buf, &n), 0);
  EXPECT_EQ(Texto(buf, n), "tarde");
  par.join();
}

TEST(LeituraSocket, ConnectRefusedIsReported) {
  uint16_t porta = 0;
  {
    // The listener only serves to obtain a port number; leaving the inner scope closes it, so the
    // connection attempt is refused.
    Escuta e;  // a port nobody listens on once closed
    porta = e.porta;
  }
  ConexaoHost c;
  IniciaConexaoHostVazia(&c);
  ASSERT_EQ(Prepara(&c, Opcoes()), 0);
  // Cleared after the preparation, so the status text checked below comes from the connection
  // attempt.
  Visto().Limpa();
  EXPECT_EQ(ConectaTcp(&c, "127.0.0.1", porta), 111);
  EXPECT_TRUE(Visto().Tem(&Registro::status, "Nao conectou (falha)"));
  EXPECT_FALSE(QD_SocketIsValid(&c.socket));
  FinalizaConexaoHost(&c);
}

// Upper-case digits, because the result is compared as text with the identification record.
std::string HexSha1(const std::string &dados) {
  uint8_t d[20];
  mbedtls_sha1_ret(reinterpret_cast<const uint8_t *>(dados.data()), dados.size(), d);
  static const char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (uint8_t b : d) {
    r += kHex[b >> 4];
    r += kHex[b & 15];
  }
  return r;
}

TEST(MontaIdentificacao, DigestsTheProgramNameAndMachineId) {
  // A writable array, since mkstemp replaces the X characters in place.
  char modelo[] = "/tmp/machineidXXXXXX";
  int fd = mkstemp(modelo);
  ASSERT_GE(fd, 0);
  // 33 bytes: 32 digits and a line feed. The expected digest has a zero byte where the line feed
  // was, after the program name with its own zero byte.
  ASSERT_EQ(write(fd, "0123456789abcdef0123456789abcdef\n", 33), 33);
  close(fd);
  RegistroIdentificacao r;
  MontaIdentificacaoDe(261, modelo, &r);
  EXPECT_EQ(std::string(r.ih),
            HexSha1(std::string("linkor\0", 7) + std::string("0123456789abcdef0123456789abcdef\0", 33)));
  EXPECT_STREQ(r.codif, "261");
  EXPECT_STREQ(r.cnpj, "");
  EXPECT_STREQ(r.licId, "");
  ASSERT_EQ(std::strlen(r.ie), 40u);
  // Only the form of this field is fixed here, 40 upper-case hex digits; no value is expected for
  // it.
  for (char ch : std::string(r.ie)) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'A' && ch <= 'F'));
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&r);
  EXPECT_EQ(bytes[83], 0);
  EXPECT_EQ(bytes[124], 0);
  unlink(modelo);

  RegistroIdentificacao semArquivo;
  // The file was removed just above, so the digest must cover the program name and its zero byte
  // alone.
  MontaIdentificacaoDe(1, modelo, &semArquivo);
  EXPECT_EQ(std::string(semArquivo.ih), HexSha1(std::string("linkor\0", 7)));
  EXPECT_STRNE(semArquivo.ie, r.ie);
}

}  // namespace
