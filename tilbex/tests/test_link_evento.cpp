// The event-mode PDV link on loopback, with a recording dispatcher and a clock the test moves.
#include "link_evento.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "associacao_ip.h"
#include "audit.h"
#include "plat_path.h"
#include "conexoes.h"
#include "empresas_abertas.h"
#include "sistema.h"
#include "soquete.h"
#include "soquete_cliente_teste.h"
#include "tab_pdvs.h"

namespace fs = std::filesystem;

namespace {

using namespace soquete_teste;

std::atomic<time_t> g_agora{1000000};
time_t RelogioTeste() { return g_agora.load(); }

std::mutex g_mutex;
std::vector<std::string> g_operador;
std::vector<std::string> g_console;

struct Despachada {
  std::string bytes;
  std::string empresa_ip;
  int socket;
  uint16_t sequencia;
  int modo_evento;
};
std::vector<Despachada> g_despachadas;
std::atomic<bool> g_libera{true};  // a "BLOQUEIA" request holds its worker until this is set

void CapturaOperador(const char *texto) {
  std::lock_guard<std::mutex> t(g_mutex);
  g_operador.push_back(texto);
}
void CapturaAudit(int, const void *, uint32_t) {}
void CapturaConsole(const char *texto) {
  std::lock_guard<std::mutex> t(g_mutex);
  g_console.push_back(texto);
}

// The recording dispatcher: records the request and echoes it as the reply; "FECHA" closes the
// connection first (as the dispatcher does for a bad request), "SLOT" fills PDV slot 0 with the
// connection, "BLOQUEIA" keeps its worker busy until the test sets g_libera.
void DespachoGravador(RecepcaoPdv r) {
  std::string bytes(reinterpret_cast<const char *>(r.mensagem), static_cast<size_t>(r.tamanho));
  {
    std::lock_guard<std::mutex> t(g_mutex);
    g_despachadas.push_back({bytes, r.empresa_ip, r.socket, r.sequencia, r.modo_evento});
  }
  if (bytes == "SLOT") {
    ObtemSemaforoTabPdvs();
    memset(&TabPdvs[0], 0, sizeof TabPdvs[0]);
    TabPdvs[0].socket = r.socket;
    TabPdvs[0].sequencia_conexao = r.sequencia;
    pdvAt = 1;
    LiberaSemaforoTabPdvs();
  }
  if (bytes == "FECHA") MarcaFechamentoConexao(r.socket, r.sequencia);
  if (bytes == "BLOQUEIA") Espera([] { return g_libera.load(); }, 10000);
  std::string resposta(2, '\0');
  resposta[0] = static_cast<char>(r.tamanho & 0xFF);
  resposta[1] = static_cast<char>(r.tamanho >> 8);
  resposta += bytes;
  EnviaConexaoPdv(r.socket, r.sequencia, resposta.data(), static_cast<int>(resposta.size()));
}

size_t Despachos() {
  std::lock_guard<std::mutex> t(g_mutex);
  return g_despachadas.size();
}

bool TemTexto(const std::vector<std::string> &lista, const std::string &parte) {
  std::lock_guard<std::mutex> t(g_mutex);
  for (const auto &s : lista) {
    if (s.find(parte) != std::string::npos) return true;
  }
  return false;
}

class LinkEvento : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raiz_ = CriaRaizMorvo("/tmp/h23evtXXXXXX");
  }
  static void TearDownTestSuite() {
    FinalizaAudit();  // its file lies in the directory about to go
    fs::remove_all(raiz_);
  }

  void SetUp() override {
    {
      std::lock_guard<std::mutex> t(g_mutex);
      g_operador.clear();
      g_console.clear();
      g_despachadas.clear();
    }
    DefineRelatoSistema(CapturaOperador, CapturaAudit);
    DefineConsoleConexoes(CapturaConsole);
    DefineDespachoPdv(DespachoGravador);
    ReiniciaAssociacaoIp();
    pdvAt = 0;
    ParametrosPadraoServidorEventos(&parametros_);
    parametros_.threads_recepcao = 2;
    parametros_.threads_trabalho = 4;
    parametros_.limite_primeira_msg_s = 0;
    parametros_.relogio = RelogioTeste;
  }

  void Inicia() {
    ASSERT_EQ(IniciaServidorEventos(&parametros_), 0);
    ASSERT_NO_FATAL_FAILURE(EscutaPortaLivre(&escuta_, &porta_));
    aceitador_ = std::thread([this] { escuta_ = AtendeEscutaEvento(escuta_, porta_, &parar_); });
  }

  void TearDown() override {
    g_libera = true;
    parar_ = 1;
    if (aceitador_.joinable()) aceitador_.join();
    if (escuta_ >= 0) FechaSocket(escuta_);
    FinalizaServidorEventos();
    for (int c : clientes_) close(c);
    EXPECT_EQ(QuantidadeConexoesPdv(), 0);  // every connection closed through the registry
    DefineDespachoPdv(nullptr);
    DefineConsoleConexoes(nullptr);
    DefineRelatoSistema(nullptr, nullptr);
  }

 public:
  int Conecta() {
    int c = ConectaLoopback(porta_);
    clientes_.push_back(c);
    return c;
  }

 protected:

  static std::string raiz_;
  ParametrosServidorEventos parametros_;
  int escuta_ = -1;
  uint16_t porta_ = 0;
  volatile int parar_ = 0;
  std::thread aceitador_;
  std::vector<int> clientes_;
};
std::string LinkEvento::raiz_;

TEST_F(LinkEvento, KeepAliveIsEchoedAndReachesNoDispatcher) {
  Inicia();
  int c = Conecta();
  Envia(c, std::string(2, '\0'));
  EXPECT_EQ(Le(c, 2), std::string(2, '\0'));
  Envia(c, std::string(2, '\0'));
  EXPECT_EQ(Le(c, 2), std::string(2, '\0'));
  EXPECT_EQ(Despachos(), 0u);
}

TEST_F(LinkEvento, MessageSentOneByteAtATimeIsDispatchedOnceAndWhole) {
  Inicia();
  int c = Conecta();
  std::string corpo;
  for (int i = 0; i < 300; i++) corpo += static_cast<char>('a' + i % 26);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
  for (char b : MensagemPlana(corpo)) {
    Envia(c, std::string(1, b));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_EQ(Le(c, 302), MensagemPlana(corpo));  // the dispatcher's echo
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> t(g_mutex);
  ASSERT_EQ(g_despachadas.size(), 1u);
  EXPECT_EQ(g_despachadas[0].bytes, corpo);
  EXPECT_EQ(g_despachadas[0].modo_evento, 1);
  EXPECT_GT(g_despachadas[0].socket, 0);
  EXPECT_NE(g_despachadas[0].sequencia, 0);
}

TEST_F(LinkEvento, IncompleteMessageIsClosedAfterThePartialLimitAndReported) {
  Inicia();
  int c = Conecta();
  std::string parte = MensagemPlana(std::string(100, 'x')).substr(0, 2) + std::string(40, 'M');
  Envia(c, parte);
  // The limit runs from the clock's reading when the link takes the piece.
  ASSERT_TRUE(Espera([&] { return NaoLidosPeloServidor(c) == 0; }, 10000));
  g_agora += 15;  // not more than the limit yet
  EXPECT_FALSE(Fechada(c, 200));
  g_agora += 1;
  EXPECT_TRUE(Fechada(c));
  EXPECT_TRUE(Espera([] { return TemTexto(g_operador, "127.0.0.1, sem dados (100/40)"); }));
  EXPECT_TRUE(TemTexto(g_operador, "ATENCAO: 127.0.0.1, MsgInv: " + std::string(40, 'M')));
  EXPECT_TRUE(TemTexto(g_console, "Encerrada conexao socket forcada="));
  EXPECT_EQ(Despachos(), 0u);
}

TEST_F(LinkEvento, OneByteOfLengthIsKeptAndACloseOrTheLimitGivesTamanho) {
  Inicia();
  // The second byte arrives later: the message is still served.
  int c = Conecta();
  std::string m = MensagemPlana("DADOS");
  Envia(c, m.substr(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Envia(c, m.substr(1));
  EXPECT_EQ(Le(c, m.size()), m);

  struct Caso {
    const char *nome;
    bool fecha;  // the peer closes; otherwise the limit runs out
  };
  for (const Caso &caso : {Caso{"close", true}, Caso{"limit", false}}) {
    SCOPED_TRACE(caso.nome);
    {
      std::lock_guard<std::mutex> t(g_mutex);
      g_console.clear();
    }
    int d = Conecta();
    Envia(d, std::string(1, '\x05'));
    ASSERT_TRUE(Espera([&] { return NaoLidosPeloServidor(d) == 0; }, 10000));
    if (caso.fecha) {
      shutdown(d, SHUT_WR);
    } else {
      g_agora += 16;
      EXPECT_TRUE(Fechada(d));
    }
    EXPECT_TRUE(Espera([] { return TemTexto(g_console, " (tamanho)"); }));
  }
  EXPECT_EQ(Despachos(), 1u);
}

TEST_F(LinkEvento, FirstMessageLimitClosesSilentConnectionsOnly) {
  parametros_.limite_primeira_msg_s = 10;
  Inicia();
  int calada = Conecta();
  int falante = Conecta();
  Envia(falante, MensagemPlana("PRIMEIRA"));
  EXPECT_EQ(Le(falante, 10), MensagemPlana("PRIMEIRA"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_agora += 10;
  EXPECT_FALSE(Fechada(calada, 200));
  g_agora += 1;
  EXPECT_TRUE(Fechada(calada));
  EXPECT_TRUE(Espera([] { return TemTexto(g_operador, "127.0.0.1, Sem msg"); }));
  g_agora += 1000;
  EXPECT_FALSE(Fechada(falante, 200));
  Envia(falante, std::string(2, '\0'));
  EXPECT_EQ(Le(falante, 2), std::string(2, '\0'));
}

// Frames that arrive together wait behind the first one: nothing new comes on the socket, so
// they are read only because the worker's hand-back wakes the receive thread.
TEST_F(LinkEvento, FramesBehindAMessageAreReadWhenItsWorkerHandsItBack) {
  Inicia();
  int c = Conecta();
  const std::string zeros(2, '\0');
  const std::string juntos =
      MensagemPlana("UM") + MensagemPlana("DOIS") + zeros + MensagemPlana("TRES");
  Envia(c, juntos);
  EXPECT_EQ(Le(c, juntos.size()), juntos);  // the echoes, in the order the frames came
  std::lock_guard<std::mutex> t(g_mutex);
  ASSERT_EQ(g_despachadas.size(), 3u);
  EXPECT_EQ(g_despachadas[1].bytes, "DOIS");
}

// Messages longer than one receive takes, sent behind each other at once on a connection whose
// messages go through the worker (its thread has another connection): each is whole, in order.
TEST_F(LinkEvento, LongMessagesBehindEachOtherThroughTheWorkerAreWholeAndInOrder) {
  parametros_.threads_recepcao = 1;
  Inicia();
  int c = Conecta();
  Conecta();
  ASSERT_TRUE(Espera([] { return QuantidadeConexoesPdv() == 2; }));
  std::string juntos;
  for (char letra : {'a', 'b', 'c'}) juntos += MensagemPlana(std::string(3000, letra));
  Envia(c, juntos);
  EXPECT_EQ(Le(c, juntos.size()), juntos);
  std::lock_guard<std::mutex> t(g_mutex);
  ASSERT_EQ(g_despachadas.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(g_despachadas[i].bytes, std::string(3000, static_cast<char>('a' + i)));
}

// One receive takes a message and whatever came behind it; the peer's end is never lost to it.
// Whether the end comes with the message, once the message was answered, or behind a second
// message that came while the first one's worker was held, every message gets its answer and
// then the connection closes.
enum class FimDoPar { kJunto, kDepois, kComOTrabalhoOcupado };

void FechaAposResponder(LinkEvento *t, FimDoPar quando) {
  int c = t->Conecta();
  std::string esperado = MensagemPlana("UM");
  if (quando == FimDoPar::kJunto) {
    Envia(c, MensagemPlana("UM"));
    ASSERT_EQ(shutdown(c, SHUT_WR), 0);
  } else if (quando == FimDoPar::kDepois) {
    Envia(c, MensagemPlana("UM"));
    ASSERT_EQ(Le(c, esperado.size()), esperado);
    esperado.clear();
    ASSERT_EQ(shutdown(c, SHUT_WR), 0);
  } else {
    // With a second connection on the only receive thread, messages go through the worker.
    t->Conecta();
    ASSERT_TRUE(Espera([] { return QuantidadeConexoesPdv() == 2; }));
    g_libera = false;
    Envia(c, MensagemPlana("BLOQUEIA"));
    ASSERT_TRUE(Espera([] { return Despachos() == 1; }));
    Envia(c, MensagemPlana("UM"));
    ASSERT_EQ(shutdown(c, SHUT_WR), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_libera = true;
    esperado = MensagemPlana("BLOQUEIA") + esperado;
  }
  EXPECT_EQ(Le(c, esperado.size()), esperado);
  EXPECT_TRUE(Fechada(c, 5000));
  const int restantes = quando == FimDoPar::kComOTrabalhoOcupado ? 1 : 0;
  EXPECT_TRUE(Espera([&] { return QuantidadeConexoesPdv() == restantes; }, 5000));
}

TEST_F(LinkEvento, PeerEndWithAMessageClosesTheConnectionOnceItIsAnswered) {
  Inicia();
  FechaAposResponder(this, FimDoPar::kJunto);
}

TEST_F(LinkEvento, PeerEndAfterAnAnswerClosesTheConnection) {
  Inicia();
  FechaAposResponder(this, FimDoPar::kDepois);
}

TEST_F(LinkEvento, PeerEndBehindAMessageWaitingForAWorkerClosesTheConnectionAfterBoth) {
  parametros_.threads_recepcao = 1;
  parametros_.threads_trabalho = 1;
  Inicia();
  FechaAposResponder(this, FimDoPar::kComOTrabalhoOcupado);
}

// With the process clock, a connection with no traffic still wakes its receive thread by its
// deadline: the silent one gets "Sem msg", the one left mid-message "sem dados".
TEST_F(LinkEvento, LimitsEndIdleConnectionsOnTheProcessClock) {
  parametros_.relogio = nullptr;
  parametros_.limite_primeira_msg_s = 1;
  parametros_.limite_parcial_s = 1;
  Inicia();
  int calada = Conecta();
  int parcial = Conecta();
  Envia(parcial, MensagemPlana("PRIMEIRA"));
  EXPECT_EQ(Le(parcial, 10), MensagemPlana("PRIMEIRA"));
  Envia(parcial, MensagemPlana(std::string(100, 'x')).substr(0, 42));
  EXPECT_TRUE(Fechada(calada, 10000));
  EXPECT_TRUE(Fechada(parcial, 10000));
  EXPECT_TRUE(Espera([] { return TemTexto(g_operador, "127.0.0.1, Sem msg"); }));
  EXPECT_TRUE(Espera([] { return TemTexto(g_operador, "127.0.0.1, sem dados (100/40)"); }));
}

// Keep-alives are answered by the receive thread: with the only worker held by another
// connection's message they still come back at once. One that arrives behind a message waits
// for that message's worker, so the answers keep their order.
TEST_F(LinkEvento, KeepAlivesAreAnsweredWhileTheWorkersAreBusyButNotAheadOfAMessage) {
  parametros_.threads_trabalho = 1;
  Inicia();
  int ocupada = Conecta();
  int outra = Conecta();
  const std::string zeros(2, '\0');
  g_libera = false;
  Envia(ocupada, MensagemPlana("BLOQUEIA"));
  ASSERT_TRUE(Espera([] { return Despachos() == 1; }));
  Envia(outra, zeros + zeros + zeros);
  EXPECT_EQ(Le(outra, 6), zeros + zeros + zeros);
  Envia(ocupada, zeros);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_libera = true;
  EXPECT_EQ(Le(ocupada, 12), MensagemPlana("BLOQUEIA") + zeros);
  EXPECT_EQ(Despachos(), 1u);
}

// 5,000 keep-alives and then a reset: the echoes take no trip through the work queue, and the
// reset releases the connection as soon as the wait sees it.
TEST_F(LinkEvento, ResetAfterAKeepAliveBurstReleasesTheConnectionAtOnce) {
  Inicia();
  int c = Conecta();
  ASSERT_TRUE(Espera([] { return QuantidadeConexoesPdv() == 1; }));
  Envia(c, std::string(2 * 5000, '\0'));
  struct linger l = {1, 0};
  ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  close(c);
  clientes_.clear();
  EXPECT_TRUE(Espera([] { return QuantidadeConexoesPdv() == 0; }, 2000));
  char texto[64];
  EXPECT_TRUE(Espera([&] {
    MontaEstatisticaConexoes(texto, sizeof texto);
    return strcmp(texto, "0/0|0:1;1;0|1:0;0;0|") == 0;
  })) << texto;
}

// Every connection sends one message with its number; all are served and answered.
void ServeTodas(LinkEvento *t, std::vector<int> &clientes, std::function<int()> conecta, int n) {
  for (int i = 0; i < n; i++) clientes.push_back(conecta());
  for (int i = 0; i < n; i++) Envia(clientes[i], MensagemPlana("PDV" + std::to_string(i)));
  int servidas = 0;
  for (int i = 0; i < n; i++) {
    std::string m = MensagemPlana("PDV" + std::to_string(i));
    if (Le(clientes[i], m.size(), 10000) == m) servidas++;
  }
  EXPECT_EQ(servidas, n);
  std::lock_guard<std::mutex> trava(g_mutex);
  std::set<std::string> vistas;
  for (const auto &d : g_despachadas) vistas.insert(d.bytes);
  EXPECT_EQ(vistas.size(), static_cast<size_t>(n));
  (void)t;
}

TEST_F(LinkEvento, OneReceiveThreadServes65Connections) {
  parametros_.threads_recepcao = 1;
  Inicia();
  std::vector<int> c;
  ServeTodas(this, c, [this] { return Conecta(); }, 65);
  char texto[128];
  MontaEstatisticaConexoes(texto, sizeof texto);
  EXPECT_EQ(strstr(texto, "|0:65;0;65|"), strchr(texto, '|')) << texto;
}

TEST_F(LinkEvento, ElevenHundredConnectionsAtOnceAreAllServed) {
  struct rlimit limite;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limite), 0);
  if (limite.rlim_cur < 4096) {
    limite.rlim_cur = limite.rlim_max < 4096 ? limite.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limite), 0);
  }
  ASSERT_GE(limite.rlim_cur, 2400u) << "open-file limit too low for 1,100 loopback pairs";
  parametros_.threads_recepcao = 50;
  parametros_.threads_trabalho = 200;
  Inicia();
  std::vector<int> c;
  ServeTodas(this, c, [this] { return Conecta(); }, 1100);
}

TEST_F(LinkEvento, StatisticsTextAndItsInterval) {
  Inicia();
  char texto[256];
  EXPECT_EQ(MontaEstatisticaConexoes(texto, sizeof texto), 20);
  EXPECT_STREQ(texto, "0/0|0:0;0;0|1:0;0;0|");
  int c = Conecta();
  Envia(c, MensagemPlana("UM"));
  EXPECT_EQ(Le(c, 4), MensagemPlana("UM"));
  ASSERT_TRUE(Espera([&] {
    MontaEstatisticaConexoes(texto, sizeof texto);
    return strcmp(texto, "0/1|0:1;0;1|1:0;0;0|") == 0;
  })) << texto;
  // Each record written goes to the audit trail; a refused call adds nothing there.
  AuditHabilitado = 1;
  EXPECT_EQ(GravaEstatisticaConexoes(), 1);
  char caminho[512];
  ASSERT_EQ(ObtemArquivoAuditAtual(caminho, sizeof caminho), 0);
  char real[1024];
  ASSERT_EQ(PLAT_PathResolve(real, sizeof real, caminho), 0);
  auto tamanho = [&] { return fs::file_size(real); };
  uintmax_t antes = tamanho();
  EXPECT_GT(antes, 0u);
  g_agora += 299;
  EXPECT_EQ(GravaEstatisticaConexoes(), 0);
  EXPECT_EQ(tamanho(), antes);
  g_agora += 1;
  EXPECT_EQ(GravaEstatisticaConexoes(), 1);
  EXPECT_GT(tamanho(), antes);
  antes = tamanho();
  EXPECT_EQ(GravaEstatisticaConexoes(), 0);
  EXPECT_EQ(tamanho(), antes);
  close(c);
  clientes_.clear();
  // The closed connection's item stays with its thread, free for the next one.
  ASSERT_TRUE(Espera([&] {
    MontaEstatisticaConexoes(texto, sizeof texto);
    return strcmp(texto, "0/1|0:1;1;0|1:0;0;0|") == 0;
  })) << texto;
}

TEST_F(LinkEvento, DispatcherCloseDetachesSlotsAndStopsTheReply) {
  Inicia();
  int c = Conecta();
  Envia(c, MensagemPlana("SLOT"));
  EXPECT_EQ(Le(c, 6), MensagemPlana("SLOT"));
  int socket;
  uint16_t sequencia;
  {
    std::lock_guard<std::mutex> t(g_mutex);
    socket = g_despachadas[0].socket;
    sequencia = g_despachadas[0].sequencia;
  }
  EXPECT_EQ(TabPdvs[0].socket, socket);
  Envia(c, MensagemPlana("FECHA"));
  EXPECT_TRUE(Fechada(c));
  EXPECT_TRUE(Espera([] { return TabPdvs[0].socket == -1; }));
  EXPECT_EQ(TabPdvs[0].sequencia_conexao, 0);
  EXPECT_EQ(ConexaoPdvViva(socket, sequencia), 0);
  EXPECT_TRUE(Espera([] { return QuantidadeConexoesPdv() == 0; }));
  pdvAt = 0;
}

TEST_F(LinkEvento, MandatoryMerchantConversionRefusesOrLetsTheRequestCarryTheAddress) {
  ASSERT_EQ(CriaSemaforoRoteamento(), 0);
  const std::string conversao =
      "[AssociacaoIpEmpresaTerminal]\nConverteIpEmpresa=1\nTipoConversaoEmpresa=32770\n"
      "MascaraSubRedeEmpresa=255.255.255.0\n";
  {
    std::ofstream(raiz_ + "/config/tabip.ini", std::ios::trunc) << conversao;
    CarregaConversaoIpEmpresa();
  }
  Inicia();
  int c = Conecta();
  EXPECT_TRUE(Fechada(c));
  EXPECT_TRUE(Espera([] { return TemTexto(g_operador, "Empresa indefinida para 127.0.0.1 "); }));
  EXPECT_TRUE(Espera([] { return TemTexto(g_operador, "Nao conseguiu criar thread pdv"); }));

  std::ofstream(raiz_ + "/config/tabip.ini", std::ios::trunc)
      << "[Geral]\nPodeObterIpCodigoEmpresa=1\n" << conversao;
  ReiniciaAssociacaoIp();
  CarregaConversaoIpEmpresa();
  int d = Conecta();
  Envia(d, MensagemPlana("COM-IP"));
  EXPECT_EQ(Le(d, 8), MensagemPlana("COM-IP"));
  std::lock_guard<std::mutex> t(g_mutex);
  ASSERT_EQ(g_despachadas.size(), 1u);
  EXPECT_EQ(g_despachadas[0].empresa_ip, "&");
  ReiniciaAssociacaoIp();
}

}  // namespace
