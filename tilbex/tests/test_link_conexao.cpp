// Thread-per-connection PDV link and concentrator framing, on loopback with a recording
// dispatcher.
#include "link_conexao.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "associacao_ip.h"
#include "audit.h"
#include "descritores.h"
#include "morvo_test_time.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "soquete.h"
#include "soquete_cliente_teste.h"

namespace fs = std::filesystem;

namespace {

using namespace soquete_teste;

// Guards g_operador and g_despachadas, which the link's threads fill while the test thread reads
// them.
std::mutex g_mutex;
std::vector<std::string> g_operador;
// One request as the dispatcher saw it. The bytes and the port state are copies, so a test can
// look at them after the dispatch has returned.
struct Despachada {
  std::string bytes;
  EstadoPortaPdv porta;
  int modo_evento;
};
std::vector<Despachada> g_despachadas;
std::atomic<bool> g_bloqueia{false};
// Number of dispatches now held in the wait loop. A test waits for it to reach 1 before relying on
// a dispatch being blocked.
std::atomic<int> g_bloqueados{0};

// Set by a test: the next operator message takes a descriptor meanwhile, as another thread's
// open would.
std::atomic<SemDescritores *> g_toma_descritor{nullptr};

void CapturaOperador(const char *texto) {
  // The exchange makes the hook fire for one message only, and the null it leaves behind tells the
  // test that it has fired.
  if (SemDescritores *sem = g_toma_descritor.exchange(nullptr)) sem->Toma();
  std::lock_guard<std::mutex> t(g_mutex);
  g_operador.push_back(texto);
}
void CapturaAudit(int, const void *, uint32_t) {}

// Records the request; a request beginning "ESPERA" blocks while g_bloqueia is set; every
// request is echoed with a plain length word.
void DespachoGravador(RecepcaoPdv r) {
  std::string bytes(reinterpret_cast<const char *>(r.mensagem), static_cast<size_t>(r.tamanho));
  {
    // The lock covers just the recording. Held through the wait below, it would stall every other
    // dispatch and hide the parallelism under test.
    std::lock_guard<std::mutex> t(g_mutex);
    g_despachadas.push_back({bytes, r.estado_porta ? *r.estado_porta : EstadoPortaPdv{}, r.modo_evento});
  }
  // With position 0, rfind matches at the start of the text only, so this is a prefix test.
  if (bytes.rfind("ESPERA", 0) == 0) {
    g_bloqueados++;
    while (g_bloqueia.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_bloqueados--;
  }
  // The plain length word has its low byte first: a 30-byte request is answered with 1E 00 and
  // then the 30 bytes.
  std::string resposta(2, '\0');
  resposta[0] = static_cast<char>(r.tamanho & 0xFF);
  resposta[1] = static_cast<char>(r.tamanho >> 8);
  resposta += bytes;
  EnviaConexaoPdv(r.socket, r.sequencia, resposta.data(), static_cast<int>(resposta.size()));
}

// Frames a body for the concentrator ports, with the length's high byte first, the reverse of the
// plain port. A 44-byte body starts with 00 2C.
std::string Nac(const std::string &corpo) {
  std::string m(2, '\0');
  m[0] = static_cast<char>(corpo.size() >> 8);
  m[1] = static_cast<char>(corpo.size() & 0xFF);
  return m + corpo;
}

// Pads up to the given size with a letter that depends on the position, so lost or shifted bytes
// show in a comparison. Corpo("BOA", 22) is "BOA" followed by 'd' to 'v'; a start already long
// enough comes back unchanged.
std::string Corpo(const std::string &inicio, size_t tamanho) {
  std::string c = inicio;
  while (c.size() < tamanho) c += static_cast<char>('a' + c.size() % 26);
  return c;
}

int g_falhas_thread = 0;
// Replaces the thread starter through parametros_.inicia_thread. It starts nothing, returns 0 to
// say so, and counts how often it was asked.
int NuncaInicia(void (*)(void *), uint32_t, void *) {
  g_falhas_thread++;
  return 0;
}

// Runs the accept loop on its own thread against a free loopback port. A test changes parametros_
// before Inicia, since the loop works from a pointer to it, and then talks through sockets from
// Conecta, which TearDown closes.
class LinkConexao : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raiz_ = CriaRaizMorvo("/tmp/h23conXXXXXX");
  }
  static void TearDownTestSuite() { fs::remove_all(raiz_); }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> t(g_mutex);
      g_operador.clear();
      g_despachadas.clear();
    }
    DefineRelatoSistema(CapturaOperador, CapturaAudit);
    DefineDespachoPdv(DespachoGravador);
    ReiniciaAssociacaoIp();
    parametros_ = {};
  }
  void Inicia(int tipo) {
    ASSERT_NO_FATAL_FAILURE(EscutaPortaLivre(&escuta_, &porta_));
    // The loop returns the listener it ends with, which need not be the one it was given. escuta_
    // is written only at that return, so TearDown joins before deciding what to close.
    aceitador_ = std::thread(
        [this, tipo] { escuta_ = AtendeEscutaPdv(escuta_, porta_, tipo, &parametros_, &parar_); });
  }
  void TearDown() override {
    // Comes first so that a test that stopped early cannot leave a dispatch blocked, which would
    // keep its connection in progress below.
    g_bloqueia = false;
    parar_ = 1;
    if (aceitador_.joinable()) aceitador_.join();
    if (escuta_ >= 0) FechaSocket(escuta_);
    for (int c : clientes_) close(c);
    // Connection threads outlive the accept loop and may still call the dispatcher and the report
    // hooks, so these are removed only after the count reaches zero.
    EXPECT_TRUE(Espera([] { return ConexoesPdvEmAndamento() == 0; }));
    EXPECT_EQ(QuantidadeConexoesPdv(), 0);
    DefineDespachoPdv(nullptr);
    DefineRelatoSistema(nullptr, nullptr);
  }
  int Conecta() {
    int c = ConectaLoopback(porta_);
    clientes_.push_back(c);
    return c;
  }
  // Looks for the whole text, not a part of it.
  bool Operador(const std::string &texto) {
    std::lock_guard<std::mutex> t(g_mutex);
    for (const auto &s : g_operador) {
      if (s == texto) return true;
    }
    return false;
  }
  static std::string raiz_;
  ParametrosConexaoPdv parametros_;
  int escuta_ = -1;
  uint16_t porta_ = 0;
  volatile int parar_ = 0;
  std::thread aceitador_;
  std::vector<int> clientes_;
};
std::string LinkConexao::raiz_;

TEST_F(LinkConexao, TwoConnectionsDispatchInParallel) {
  Inicia(PORTA_PDV_PLANA);
  int a = Conecta();
  int b = Conecta();
  g_bloqueia = true;
  std::string lenta = Corpo("ESPERA", 30), rapida = Corpo("SEGUE", 30);
  Envia(a, MensagemPlana(lenta));
  // Makes sure the slow request is already recorded and blocked before the quick one is sent,
  // which also fixes it as entry 0.
  ASSERT_TRUE(Espera([] { return g_bloqueados.load() == 1; }));
  Envia(b, MensagemPlana(rapida));
  EXPECT_EQ(Le(b, 32), MensagemPlana(rapida));  // answered while the other dispatch still blocks
  EXPECT_EQ(g_bloqueados.load(), 1);
  g_bloqueia = false;
  EXPECT_EQ(Le(a, 32), MensagemPlana(lenta));
  std::lock_guard<std::mutex> t(g_mutex);
  ASSERT_EQ(g_despachadas.size(), 2u);
  EXPECT_EQ(g_despachadas[0].modo_evento, 0);
}

TEST_F(LinkConexao, PlainPortLengthsAndKeepAlive) {
  Inicia(PORTA_PDV_PLANA);
  int c = Conecta();
  // Two zero bytes are a length of zero, the keep-alive, and come back as they were sent.
  Envia(c, std::string(2, '\0'));
  EXPECT_EQ(Le(c, 2), std::string(2, '\0'));
  Envia(c, MensagemPlana(Corpo("CURTA", 21)));  // ignored, the connection stays
  Envia(c, MensagemPlana(Corpo("BOA", 22)));
  // Reads 2 + 22 bytes. An answer to the 21-byte message would have come first and broken the
  // comparison, so 22 is the shortest length served here.
  EXPECT_EQ(Le(c, 24), MensagemPlana(Corpo("BOA", 22)));
  {
    std::lock_guard<std::mutex> t(g_mutex);
    ASSERT_EQ(g_despachadas.size(), 1u);
  }
  // Low byte first, this is a length of 32769, and the link closes the connection on it.
  Envia(c, std::string("\x01\x80", 2));  // 0x8001
  EXPECT_TRUE(Fechada(c));
}

// Calls the header removal directly, with no server running. NAC drops 5 + 2 bytes, so 40 leave
// 33; MegaNAC does the same when the mark follows at offset 7, and otherwise drops 21 + 2, so 40
// leave 17.
TEST_F(LinkConexao, ConcentratorHeaderRemoval) {
  struct Caso {
    const char *nome;
    int tipo;
    std::string corpo;
    int resto;  // -1: refused
  };
  // Seven filler bytes put the mark at offset 7, where it is looked for. The unmarked case differs
  // from it in the last character alone.
  std::string marca = "1234567[Morvo-";
  const std::vector<Caso> casos = {
      {"NAC always 5 + 2", PORTA_PDV_NAC, Corpo("ABCDE[Morvo-", 40), 33},
      {"MegaNAC with the mark", PORTA_PDV_MEGANAC, Corpo(marca, 40), 33},
      {"MegaNAC without it", PORTA_PDV_MEGANAC, Corpo("1234567[Morvo_", 40), 17},
      {"MegaNAC header only", PORTA_PDV_MEGANAC, Corpo("x", 23), 0},
      {"MegaNAC shorter than its header", PORTA_PDV_MEGANAC, Corpo("x", 22), -1},
      {"NAC shorter than its header", PORTA_PDV_NAC, Corpo("x", 6), -1},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.nome);
    EstadoPortaPdv estado = {};
    estado.tipo = caso.tipo;
    std::string b = caso.corpo;
    EXPECT_EQ(RetiraCabecalhoNac(&estado, reinterpret_cast<uint8_t *>(&b[0]),
                                 static_cast<int>(b.size())),
              caso.resto);
    if (caso.resto >= 0) {
      // What is left is moved to the front of the same buffer: with 33 left of 40, bytes 7 to 39
      // now start at 0.
      EXPECT_EQ(b.substr(0, static_cast<size_t>(caso.resto)),
                caso.corpo.substr(caso.corpo.size() - static_cast<size_t>(caso.resto)));
      // The first five bytes are kept in the port state, from which the answer's header is built.
      EXPECT_EQ(std::string(reinterpret_cast<char *>(estado.cabecalho), 5), caso.corpo.substr(0, 5));
    } else {
      // A refused body is left as it was.
      EXPECT_EQ(b, caso.corpo);
    }
  }
}

TEST_F(LinkConexao, AnswerHeaderSwapsTheAddresses) {
  EstadoPortaPdv estado = {PORTA_PDV_NAC, {0x60, 0x00, 0x05, 0x00, 0x01}};
  uint8_t b[64] = {3, 0, 'a', 'b', 'c'};
  // The header goes in front within the same buffer, so the caller needs 7 spare bytes: 5 become
  // 12.
  EXPECT_EQ(IncluiCabecalhoNac(&estado, b, 5), 12);
  // The length 00 0A is 10, the 12 bytes less the length word itself. 60 stays first, 00 05 and 00
  // 01 change places, and the message keeps its own low-byte-first length.
  const uint8_t esperado[12] = {0x00, 0x0A, 0x60, 0x00, 0x01, 0x00, 0x05, 3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(memcmp(b, esperado, sizeof esperado), 0);
}

TEST_F(LinkConexao, PortListStopsAtTheFirstInvalidValue) {
  uint16_t portas[16];
  // The 0 ends the list, so 4102 is not loaded although it is valid.
  EXPECT_EQ(CarregaListaPortas(portas, "4100;4101;0;4102"), 2);
  EXPECT_EQ(portas[0], 4100);
  EXPECT_EQ(portas[1], 4101);
}

TEST_F(LinkConexao, MegaNacMessagesLoseTheirHeaderBeforeTheDispatcher) {
  Inicia(PORTA_PDV_MEGANAC);
  int c = Conecta();
  std::string pdv1 = Corpo("PDV-UM", 30), pdv2 = Corpo("PDV-DOIS", 30);
  // The explicit size 5 is needed because the literal holds zero bytes, which would otherwise cut
  // the string short.
  std::string com_marca = std::string("\x60\x00\x05\x00\x01", 5) + "xx[Morvo-" + pdv1;  // 7 + 30
  std::string sem_marca = std::string(21, 'H') + "LL" + pdv2;                      // 23 + 30
  // with the mark, bytes 5-6 are the 2 bytes after the 5-byte header
  Envia(c, Nac(com_marca));
  ASSERT_TRUE(Espera([] { return g_despachadas.size() == 1; }));
  Envia(c, Nac(sem_marca));
  ASSERT_TRUE(Espera([] { return g_despachadas.size() == 2; }));
  std::lock_guard<std::mutex> t(g_mutex);
  // The mark belongs to the message and reaches the dispatcher; only the 7 bytes before it are
  // removed.
  EXPECT_EQ(g_despachadas[0].bytes, "[Morvo-" + pdv1);
  EXPECT_EQ(g_despachadas[0].porta.tipo, PORTA_PDV_MEGANAC);
  EXPECT_EQ(memcmp(g_despachadas[0].porta.cabecalho, "\x60\x00\x05\x00\x01", 5), 0);
  EXPECT_EQ(g_despachadas[1].bytes, pdv2);
  EXPECT_EQ(memcmp(g_despachadas[1].porta.cabecalho, "HHHHH", 5), 0);
}

TEST_F(LinkConexao, IdleNacConnectionGetsKeepAlivesAndStaysOpen) {
  parametros_.espera_nac_s = 1;
  Inicia(PORTA_PDV_NAC);
  int c = Conecta();
  // A length of 5, high byte first, and five zero bytes.
  const std::string keep_alive("\x00\x05\x00\x00\x00\x00\x00", 7);
  EXPECT_EQ(Le(c, 7, 3000), keep_alive);
  EXPECT_EQ(Le(c, 7, 3000), keep_alive);
  std::string corpo = std::string("\x60\x00\x05\x00\x01", 5) + "LL" + Corpo("NAC", 30);
  // The length word split by a keep-alive: the first byte is not lost.
  std::string m = Nac(corpo);
  // The 37-byte body has the length word 00 25. Only the 00 goes out here, and the 25 follows
  // after a keep-alive has come the other way.
  Envia(c, m.substr(0, 1));
  EXPECT_EQ(Le(c, 7, 3000), keep_alive);
  Envia(c, m.substr(1));
  EXPECT_TRUE(Espera([] { return g_despachadas.size() == 1; }));
  std::lock_guard<std::mutex> t(g_mutex);
  EXPECT_EQ(g_despachadas[0].bytes, Corpo("NAC", 30));
}

TEST_F(LinkConexao, NacBodyWithoutMessageIsRefused) {
  Inicia(PORTA_PDV_MEGANAC);
  int c = Conecta();
  Envia(c, Nac(std::string(22, 'Z')));  // 22 bytes: not even the 21-byte header and its 2 bytes
  EXPECT_TRUE(Fechada(c));
  // The report is awaited separately because the client may see the close before the operator text
  // is recorded.
  EXPECT_TRUE(Espera([this] { return Operador("Recebeu mensagem nao integra"); }));
  EXPECT_TRUE(g_despachadas.empty());
}

TEST_F(LinkConexao, FirstMessageLimitClosesASilentConnection) {
  parametros_.limite_primeira_msg_s = 1;
  Inicia(PORTA_PDV_PLANA);
  int calada = Conecta();
  int falante = Conecta();
  Envia(falante, MensagemPlana(Corpo("OI", 22)));
  EXPECT_EQ(Le(falante, 24), MensagemPlana(Corpo("OI", 22)));
  EXPECT_TRUE(Fechada(calada, 4000));
  EXPECT_TRUE(Espera([this] { return Operador("Conexao sem msg no IP =127.0.0.1/0"); }));
  EXPECT_FALSE(Fechada(falante, 1500));  // no limit after the first message
}

TEST_F(LinkConexao, ThreadCreationFailureClosesTheAcceptedSocket) {
  parametros_.inicia_thread = NuncaInicia;
  g_falhas_thread = 0;
  Inicia(PORTA_PDV_PLANA);
  int c = Conecta();
  EXPECT_TRUE(Fechada(c));
  // A failed start is not tried again for the same connection.
  EXPECT_EQ(g_falhas_thread, 1);
  EXPECT_TRUE(Espera([this] { return Operador("Nao conseguiu criar thread pdv"); }));
  EXPECT_EQ(QuantidadeConexoesPdv(), 0);
}

// Out of descriptors the listener stays open and closes each waiting connection at once. The
// operator hears of the first refusal with the cause, of the cause again 300 seconds on, and
// of the recovery when a connection is taken again.
TEST_F(LinkConexao, OutOfDescriptorsConnectionsAreRefusedAtOnceAndTheListenerStays) {
  morvo_test::FakeClock relogio;
  // As in the running manager, the audit file is open before any refusal is reported.
  InicializaAudit();
  ASSERT_EQ(TomaDescritorReserva(), 0);
  Inicia(PORTA_PDV_PLANA);
  std::vector<int> recusados;
  // The client sockets are made beforehand, since none could be opened once the descriptors run
  // out.
  for (int i = 0; i < 3; i++) recusados.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  clientes_.insert(clientes_.end(), recusados.begin(), recusados.end());
  const std::string causa =
      "Sem descritores livres no processo (erro 24): conexao de 127.0.0.1 encerrada";
  auto conta = [](const std::string &texto) {
    std::lock_guard<std::mutex> t(g_mutex);
    return std::count(g_operador.begin(), g_operador.end(), texto);
  };
  {
    // While this object lives the process has no free descriptor; the connection made after the
    // block succeeds again.
    SemDescritores sem;
    for (size_t i = 0; i < recusados.size(); i++) {
      // The first two refusals give one report of the cause. Moving the clock 300 seconds before
      // the third makes the count 2.
      if (i == 2) relogio.Advance(300);
      ConectaLoopback(porta_, recusados[i]);
      EXPECT_TRUE(Fechada(recusados[i])) << i;
      EXPECT_TRUE(Espera([&] { return conta(causa) == (i < 2 ? 1 : 2); })) << i;
    }
  }
  EXPECT_EQ(conta("Erro no accept (Tilbex)"), 1);  // once: the listener was never closed
  // Nothing has been accepted yet, so the recovery must not have been announced.
  EXPECT_EQ(conta("Recepcao re-estabelecida"), 0);

  int c = Conecta();
  Envia(c, MensagemPlana(Corpo("OI", 22)));
  EXPECT_EQ(Le(c, 24), MensagemPlana(Corpo("OI", 22)));
  EXPECT_EQ(conta("Recepcao re-estabelecida"), 1);
  EXPECT_EQ(conta("Erro no accept (Tilbex)"), 1);
  FinalizaAudit();
}

// The descriptor freed for a refusal's report is taken by another thread, so that reserve cannot
// be had back: the next connection is refused at once all the same, and the listener is never
// replaced.
TEST_F(LinkConexao, AReserveTakenMeanwhileLeavesTheRefusalsAndTheListener) {
  InicializaAudit();
  ASSERT_EQ(TomaDescritorReserva(), 0);
  Inicia(PORTA_PDV_PLANA);
  struct stat antes {};
  // The inode identifies the socket itself. A replacement listener could reuse the same descriptor
  // number, but not show the same inode while the first is open.
  ASSERT_EQ(fstat(escuta_, &antes), 0);
  std::vector<int> recusados;
  for (int i = 0; i < 2; i++) recusados.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  clientes_.insert(clientes_.end(), recusados.begin(), recusados.end());
  {
    SemDescritores sem;
    // Set before the first connection, so that the report of its refusal is the message that takes
    // the freed descriptor.
    g_toma_descritor = &sem;
    ConectaLoopback(porta_, recusados[0]);
    EXPECT_TRUE(Fechada(recusados[0]));
    // The second connection must not start before the hook has fired, or the reserve might still
    // be there for it.
    ASSERT_TRUE(Espera([] { return g_toma_descritor.load() == nullptr; }));
    ConectaLoopback(porta_, recusados[1]);
    EXPECT_TRUE(Fechada(recusados[1]));
  }
  struct stat depois {};
  ASSERT_EQ(fstat(escuta_, &depois), 0);
  EXPECT_EQ(depois.st_ino, antes.st_ino);
  auto conta = [](const std::string &texto) {
    std::lock_guard<std::mutex> t(g_mutex);
    return std::count(g_operador.begin(), g_operador.end(), texto);
  };
  // One report for both refusals: they count as a single run, which only an accepted connection
  // ends.
  EXPECT_EQ(conta("Erro no accept (Tilbex)"), 1);
  EXPECT_EQ(conta("Recepcao re-estabelecida"), 0);

  // The same listener takes the next connection, which ends the run of refusals.
  int c = Conecta();
  Envia(c, MensagemPlana(Corpo("OI", 22)));
  EXPECT_EQ(Le(c, 24), MensagemPlana(Corpo("OI", 22)));
  EXPECT_EQ(conta("Recepcao re-estabelecida"), 1);
  FinalizaAudit();
}

}  // namespace
