// The module queue link: the version-3 preparation, the write retries and what a failed write
// does (link down, reopening, table loads), the slow-queue alarm, the alternative routing on a
// moved clock, and the re-entry link.
#include "link_modulo.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "configuracao.h"
#include "conexoes.h"
#include "empresas_abertas.h"
#include "link_test_util.h"
#include "memoria.h"
#include "morvo_test_time.h"
#include "qd_relogio.h"
#include "relato_test_util.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "servicos_rede.h"

namespace {

using link_test::FilaModulo;
using link_test::RaizLink;
using link_test::Requisicao;
using morvo_test::FakeClock;

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The bytes the manager appends to a version-3 request, after `operador` when given.
std::vector<uint8_t> Anexos(const std::string &operador = "") {
  std::string a(10, '\0');
  if (!operador.empty()) a += "OPR:" + operador + std::string(1, '\0');
  a += std::string("ParmsTilbex:050000037;") + '\0';
  a += "TimeStamp:" + std::to_string(FakeClock::Seconds()) + '\0';
  return Bytes(a);
}

// A request's header with the data that follows it: the expected message.
std::vector<uint8_t> ComDados(std::vector<uint8_t> header, const std::vector<uint8_t> &dados) {
  header.resize(PDV_TAM_HEADER);
  header.insert(header.end(), dados.begin(), dados.end());
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(header.data()),
                    static_cast<uint16_t>(dados.size()));
  return header;
}

class LinkModulo : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::IniciaEstadoGerente();
    relogio_.emplace();
    DefineEscritaFilaLink(nullptr);
    ReiniciaRotaAlternativa();
  }
  void TearDown() override {
    EncerraFilasEscritaLink();
    DefineEscritaFilaLink(nullptr);
    relogio_.reset();
    DefineDespachoPdv(nullptr);
    FinalizaAudit();
  }
  // Network n's request queue opened as its link thread opens it (the test holds the reader).
  static void Liga(int32_t rede) {
    HQUEUE escrita = nullptr;
    uint32_t dono = 0;
    ASSERT_EQ(AbreQueuesRede(rede, nullptr, &escrita, &dono, 0), 1);
    InstalaFilaEscritaRede(rede, escrita, dono);
    ASSERT_TRUE(RedeLinkAtivo(rede));
  }
  RaizLink raiz_;
  std::optional<FakeClock> relogio_;
};

TEST_F(LinkModulo, HighNetworkGetsWholeRequestWithTilbexFields) {
  FilaModulo modulo("\\queues\\pdvwr.7d");
  Liga(265);
  auto req = Requisicao(PDV_VERSAO_3, 1, 0x30, "00000001", "12345678",
                        {"265", "10", "4111111111111111", "1000"});
  std::vector<uint8_t> buf = req;
  buf.resize(req.size() + 100);
  ASSERT_EQ(envia_msg_morvo(265, buf.data(), static_cast<int32_t>(req.size()),
                            static_cast<int32_t>(buf.size()), nullptr, 0),
            1);
  std::vector<uint8_t> dados(req.begin() + PDV_TAM_HEADER, req.end());
  std::vector<uint8_t> anexos = Anexos();
  dados.insert(dados.end(), anexos.begin(), anexos.end());
  EXPECT_EQ(modulo.Le(), ComDados(req, dados));
}

TEST_F(LinkModulo, Version3Preparation) {
  struct Caso {
    const char *nome;
    int32_t rede;
    int retira;
    std::vector<std::string> campos;
    int16_t offset_cartao;
    const char *operador;
    std::string dados_esperados;  // before the appended fields
    bool anexa;
    int16_t offset_esperado;
  } casos[] = {
      {"strip", 5, 1, {"5", "10", "4111111111111111"}, 5, "", std::string("4111111111111111") + '\0',
       true, 0},
      {"strip with operator", 5, 1, {"5", "10", "4111111111111111"}, 5, "JOAO",
       std::string("4111111111111111") + '\0', true, 0},
      {"network 40 gets nothing", 40, 1, {"40", "10", "ABCD"}, 0, "", std::string("ABCD") + '\0',
       false, 0},
      {"one field only", 5, 1, {"12345"}, 3, "", "", true, 0},
      {"whole", 265, 0, {"265", "10"}, 7, "JOAO", std::string("265\0" "10\0", 7), true, 7},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    auto req = Requisicao(PDV_VERSAO_3, 1, 0x30, "00000001", "12345678", c.campos);
    PdvDefineOffsetCartao(reinterpret_cast<HeaderPdv *>(req.data()), c.offset_cartao);
    RegPdv pdv{};
    snprintf(pdv.operador, sizeof pdv.operador, "%s", c.operador);
    std::vector<uint8_t> buf = req;
    buf.resize(req.size() + 100);
    int32_t tamanho = static_cast<int32_t>(req.size());
    EXPECT_EQ(PreparaRequisicaoV3(c.rede, buf.data(), &tamanho, static_cast<int32_t>(buf.size()),
                                  &pdv, c.retira),
              c.rede);
    std::vector<uint8_t> dados = Bytes(c.dados_esperados);
    if (c.anexa) {
      // The operator text goes only into requests whose leading fields were stripped.
      std::vector<uint8_t> anexos = Anexos(c.retira ? c.operador : "");
      dados.insert(dados.end(), anexos.begin(), anexos.end());
    }
    std::vector<uint8_t> esperado = ComDados(req, dados);
    PdvDefineOffsetCartao(reinterpret_cast<HeaderPdv *>(esperado.data()), c.offset_esperado);
    buf.resize(static_cast<size_t>(tamanho));
    EXPECT_EQ(buf, esperado);
  }
}

TEST_F(LinkModulo, PreparationLeavesOtherMessagesAndRefusesWhatDoesNotFit) {
  auto req = Requisicao(PDV_VERSAO_3, 1, 0x30, "00000001", "12345678", {"265", "10"});
  std::vector<uint8_t> buf = req;
  int32_t tamanho = static_cast<int32_t>(req.size());
  // Room for everything but the last byte of the time stamp.
  buf.resize(req.size() + Anexos().size() - 1);
  EXPECT_EQ(PreparaRequisicaoV3(265, buf.data(), &tamanho, static_cast<int32_t>(buf.size()),
                                nullptr, 0),
            PREPARA_V3_SEM_ESPACO);
  EXPECT_EQ(tamanho, static_cast<int32_t>(req.size()));
  EXPECT_TRUE(std::equal(req.begin(), req.end(), buf.begin()));
  // ... and envia_msg_morvo writes nothing then.
  FilaModulo modulo("\\queues\\pdvwr.7d");
  Liga(265);
  EXPECT_EQ(envia_msg_morvo(265, buf.data(), tamanho, static_cast<int32_t>(buf.size()), nullptr,
                            0),
            0);
  EXPECT_TRUE(modulo.Le(100).empty());

  // Message types other than 1 and 2 pass untouched; older versions give up their operator.
  auto confirma = Requisicao(PDV_VERSAO_3, 128, 0x30, "00000001", "12345678", {"265", "10"});
  tamanho = static_cast<int32_t>(confirma.size());
  confirma.resize(confirma.size() + 100);
  EXPECT_EQ(PreparaRequisicaoV3(265, confirma.data(), &tamanho, 200, nullptr, 0), -1);
  EXPECT_EQ(tamanho, static_cast<int32_t>(PDV_TAM_HEADER + 7));
  auto antiga = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111", "OPR:MARIA", "X"});
  tamanho = static_cast<int32_t>(antiga.size());
  RegPdv pdv{};
  EXPECT_EQ(PreparaRequisicaoV3(5, antiga.data(), &tamanho, 200, &pdv, 1), -1);
  EXPECT_STREQ(pdv.operador, "MARIA");
  EXPECT_EQ(tamanho, static_cast<int32_t>(antiga.size()));
}

// Writes that fail a given number of times before the queue takes them.
std::atomic<int> g_falhas{0};
int EscreveFalhando(HQUEUE fila, uint32_t r, uint32_t tamanho, const void *msg, uint32_t p) {
  if (g_falhas.fetch_sub(1) > 0) return 1;
  return DosWriteQueue(fila, r, tamanho, msg, p);
}

TEST_F(LinkModulo, WriteRetriesAndLinkDown) {
  struct Caso {
    int falhas;
    int sem_reconexao;
    int resultado;
    uint64_t dormido_ms;
    bool cai;
  } casos[] = {
      {0, 0, 1, 0, false},
      {4, 0, 1, 2000, false},   // written at the fifth try
      {5, 1, 0, 2000, false},   // table loads keep the link up
      {5, 0, 0, 2000, true},
  };
  FilaModulo modulo("\\queues\\pdvwr.5");
  Liga(5);
  DefineEscritaFilaLink(EscreveFalhando);
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.falhas * 10 + c.sem_reconexao);
    g_falhas.store(c.falhas);
    FakeClock::ResetSlept();
    auto req = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111111111111111"});
    RegPdv pdv{};
    pdv.rede_reentrada = 82;
    EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                              static_cast<int32_t>(req.size()), &pdv, c.sem_reconexao),
              c.resultado);
    EXPECT_GE(FakeClock::SleptMs(), c.dormido_ms);
    if (!c.cai) {
      EXPECT_LE(FakeClock::SleptMs(), c.dormido_ms);
      EXPECT_TRUE(RedeLinkAtivo(5));
    }
    if (c.resultado) {
      EXPECT_EQ(modulo.Le(), req);
    }
  }
  // The last case took the link down; the reader still exists, so it comes back. The operator
  // is told the network written to, not the requester's re-entry network.
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE(1) - Rede: 5"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE(1) - Rede: 82"), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; },
                                    5000));
  EXPECT_TRUE(RedeLinkAtivo(5));
  EXPECT_TRUE(modulo.Le(100).empty());
}

// The reopening first refuses what the broken link owed its PDVs.
std::atomic<int32_t> g_rede_recusada{0};
int RecusaAnotando(int32_t rede) {
  g_rede_recusada.store(rede);
  return 0;
}

TEST_F(LinkModulo, BrokenLinkRefusesWhatItOwedBeforeReopening) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  Liga(5);
  DefineRecusaPedidosEmCurso(RecusaAnotando);
  g_rede_recusada.store(0);
  g_falhas.store(LINK_TENTATIVAS_ESCRITA);
  DefineEscritaFilaLink(EscreveFalhando);
  auto req = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111111111111111"});
  EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                            static_cast<int32_t>(req.size()), nullptr, 0),
            0);
  EXPECT_TRUE(morvo_test::WaitUntil([] { return g_rede_recusada.load() == 5; }, 5000));
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 5000));
  // A request of the manager's own names its network too.
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE(1) - Rede: 5"), 1);
  DefineRecusaPedidosEmCurso(nullptr);
}

// A module process of the tests: prog_fila_modulo on the network (in base 36), killed by Mata.
class ProcessoModulo {
 public:
  explicit ProcessoModulo(const char *base36) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(MORVO_TEST_BIN_DIR "/prog_fila_modulo", "prog_fila_modulo", base36, nullptr);
      _exit(127);
    }
  }
  ~ProcessoModulo() { Mata(); }
  ProcessoModulo(const ProcessoModulo &) = delete;
  ProcessoModulo &operator=(const ProcessoModulo &) = delete;
  bool iniciado() const { return pid_ > 0; }
  void Mata() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The end of the module's process takes its link down when it happens, with no write to find
// it broken: what the PDVs waited for is refused at once, and the link comes back as soon as a
// restarted module has its queue, so that the next request is written at its first try.
TEST_F(LinkModulo, ModuleEndTakesTheLinkDownWhenItHappens) {
  relogio_.reset();  // the link opens the module's queue every 200 ms, on the real clock
  HQUEUE respostas = nullptr;
  ASSERT_EQ(DosCreateQueue(&respostas, 0, "\\queues\\pdvrd.5"), 0);
  DefineRecusaPedidosEmCurso(RecusaAnotando);
  g_rede_recusada.store(0);
  ProcessoModulo modulo("5");
  ASSERT_TRUE(modulo.iniciado());
  Liga(5);
  ASSERT_EQ(g_rede_recusada.load(), 0);

  modulo.Mata();
  EXPECT_TRUE(morvo_test::WaitUntil([] { return g_rede_recusada.load() == 5; }, 10000));
  EXPECT_EQ(raiz_.ContaMensagens("Fim do modulo - Rede: 5"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 0);
  auto req = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111111111111111"});
  // While no module reads the queue, the link is down: nothing is written.
  EXPECT_FALSE(RedeLinkAtivo(5));
  EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                            static_cast<int32_t>(req.size()), nullptr, 0),
            0);

  ProcessoModulo de_novo("5");
  ASSERT_TRUE(de_novo.iniciado());
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 10000));
  EXPECT_TRUE(RedeLinkAtivo(5));
  EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                            static_cast<int32_t>(req.size()), nullptr, 0),
            1);
  uint32_t n = 0;
  void *eco = nullptr;  // the module echoes it: it was read
  ASSERT_EQ(DosReadQueue(respostas, nullptr, &n, &eco, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(eco), static_cast<uint8_t *>(eco) + n),
            req);
  DosFreeMem(eco);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 0);
  // The link's end goes before the module's, so that no reopening outlives the test.
  EncerraFilasEscritaLink();
  de_novo.Mata();
  DosCloseQueue(respostas);
  DefineRecusaPedidosEmCurso(nullptr);
}

// A sleep between two tries of a write in which another thread's failed write takes the link
// down and its reopening brings it back with a new queue handle.
std::atomic<bool> g_religa{false};
void DormeReligando(uint32_t) {
  if (!g_religa.exchange(false)) return;
  EncerraFilasEscritaLink();
  HQUEUE escrita = nullptr;
  uint32_t dono = 0;
  if (AbreQueuesRede(5, nullptr, &escrita, &dono, 0) == 1) InstalaFilaEscritaRede(5, escrita, dono);
}

// A PDV's request prepared for a link that breaks before it goes out is not written to the next
// link: its PDV was refused when the link broke, and the new link stays up.
TEST_F(LinkModulo, PdvRequestOfABrokenLinkIsNotWrittenToTheNextOne) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  Liga(5);
  relogio_.reset();
  static const QD_RELOGIO relogio = {nullptr, nullptr, DormeReligando};
  QD_RelogioInstala(&relogio);
  g_religa.store(true);
  g_falhas.store(1);
  DefineEscritaFilaLink(EscreveFalhando);
  auto req = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111111111111111"});
  const int32_t tamanho = static_cast<int32_t>(req.size());
  RegPdv pdv{};
  ASSERT_EQ(ObtemSemaforoTabPdvs(), 0);
  const int escrita = EnviaMsgMorvoForaDaTabela(5, req.data(), tamanho, tamanho, &pdv);
  QD_RelogioInstala(nullptr);
  EXPECT_EQ(escrita, 0);
  EXPECT_FALSE(g_religa.load());
  EXPECT_TRUE(RedeLinkAtivo(5));
  EXPECT_TRUE(modulo.Le(100).empty());
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 0);
}

std::atomic<int> g_tabela_livre_na_escrita{-1};
int EscreveProvandoTabela(HQUEUE fila, uint32_t r, uint32_t tamanho, const void *msg,
                          uint32_t p) {
  g_tabela_livre_na_escrita.store(link_test::TabelaPdvsLivre() ? 1 : 0);
  return DosWriteQueue(fila, r, tamanho, msg, p);
}

// A PDV's request is prepared with its slot while the caller holds the slot-table semaphore, and
// written once it is let go: the slot keeps what the preparation put in it, another thread takes
// the table during the write, and the call returns with the semaphore let go, written or not.
TEST_F(LinkModulo, PdvRequestWrittenAfterTheSlotTableIsLetGo) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  Liga(5);
  DefineEscritaFilaLink(EscreveProvandoTabela);
  auto antiga = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111", "OPR:MARIA", "X"});
  std::vector<uint8_t> buf = antiga;
  const int32_t tamanho = static_cast<int32_t>(antiga.size());
  RegPdv pdv{};
  ASSERT_EQ(ObtemSemaforoTabPdvs(), 0);
  EXPECT_EQ(EnviaMsgMorvoForaDaTabela(5, buf.data(), tamanho, tamanho, &pdv), 1);
  EXPECT_EQ(g_tabela_livre_na_escrita.load(), 1);
  EXPECT_STREQ(pdv.operador, "MARIA");
  EXPECT_EQ(modulo.Le(), antiga);

  // Network 40 is not up: nothing is written, and the semaphore is let go all the same.
  g_tabela_livre_na_escrita.store(-1);
  ASSERT_EQ(ObtemSemaforoTabPdvs(), 0);
  EXPECT_EQ(EnviaMsgMorvoForaDaTabela(40, buf.data(), tamanho, tamanho, &pdv), 0);
  EXPECT_EQ(g_tabela_livre_na_escrita.load(), -1);
  EXPECT_TRUE(link_test::TabelaPdvsLivre());
  EXPECT_TRUE(modulo.Le(100).empty());
}

TEST_F(LinkModulo, DroppedQueueComesBackWithTableLoads) {
  ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/12345678.cnf", std::string(688, '\0')));
  ASSERT_EQ(InicializaTabEmpresasAbertasProtegido(), 1);
  ObtemSemaforoRoteamento();
  int r = -1;
  ASSERT_NE(ProcuraOuAbreEmpresa(&r, "12345678", "", 0), nullptr);
  LiberaSemaforoRoteamento();

  FilaModulo modulo("\\queues\\pdvwr.5");
  Liga(5);
  modulo.Fecha();  // the module drops its request queue
  auto req = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111111111111111"});
  EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                            static_cast<int32_t>(req.size()), nullptr, 0),
            0);
  EXPECT_GE(FakeClock::SleptMs(), 2000u);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 1);
  // While the link is down nothing is written.
  EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                            static_cast<int32_t>(req.size()), nullptr, 0),
            0);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 1);

  ASSERT_TRUE(modulo.Cria());  // the module comes back
  std::vector<uint8_t> carga = modulo.Le(5000);
  ASSERT_GE(carga.size(), PDV_TAM_HEADER + 15);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(carga.data());
  EXPECT_EQ(std::string(h->terminal, 8), "Tilbex01");
  EXPECT_EQ(std::string(h->empresa, 8), "12345678");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(carga.data()) + PDV_TAM_HEADER),
            "SolicitaCarga;");
  EXPECT_TRUE(RedeLinkAtivo(5));
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 5000));
  EXPECT_TRUE(modulo.Le(200).empty());  // one request per open merchant
  usleep(50000);                        // the reopening thread writes its last audit record
  EsvaziaTabEmpresasAbertasProtegido(1);
}

// Writes that take 100 ms on the moved clock.
int EscreveLenta(HQUEUE fila, uint32_t r, uint32_t tamanho, const void *msg, uint32_t p) {
  FakeClock::AdvanceMs(100);
  return DosWriteQueue(fila, r, tamanho, msg, p);
}

TEST_F(LinkModulo, SlowQueueAlarmAtMostOnceAMinute) {
  DefineControleFila(1, 50);
  FilaModulo modulo("\\queues\\pdvwr.5");
  Liga(5);
  auto req = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111111111111111"});
  auto envia = [&] {
    EXPECT_EQ(envia_msg_morvo(5, req.data(), static_cast<int32_t>(req.size()),
                              static_cast<int32_t>(req.size()), nullptr, 0),
              1);
    modulo.Le();
  };
  envia();  // a quick write gives no alarm
  EXPECT_EQ(raiz_.ContaMensagens("Queue Lenta"), 0);
  DefineEscritaFilaLink(EscreveLenta);
  envia();
  envia();
  FakeClock::Advance(59);
  envia();
  EXPECT_EQ(raiz_.ContaMensagens("Queue Lenta"), 1);
  FakeClock::Advance(2);
  envia();
  std::vector<std::string> alarmes;
  for (const std::string &t : raiz_.Mensagens())
    if (t.rfind("Queue Lenta", 0) == 0) alarmes.push_back(t);
  ASSERT_EQ(alarmes.size(), 2u);
  EXPECT_EQ(alarmes[0], "Queue Lenta: 5/100/0");
  EXPECT_EQ(alarmes[1], "Queue Lenta: 5/100/61300");
}

TEST_F(LinkModulo, AlternativeRoutingOnMovedClock) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  c.roteamento_alternativo = 1;
  c.rede_primaria = 5;
  c.rede_secundaria = 7;
  c.tempo_entrada_secundario = 120;
  c.transacoes_testa_primario = 3;
  c.tempo_testa_primario = 180;
  auto resposta = [](uint8_t resultado, uint8_t codigo) {
    auto e = link_test::Elemento(resultado, codigo, "00000001", "12345678", {});
    return std::vector<uint8_t>(e.begin() + 2, e.end());
  };
  auto credito = Requisicao(0x0205, 1, 0x30, "00000001", "12345678", {"4111"});
  auto outra = Requisicao(0x0205, 1, 0x10, "00000001", "12345678", {"4111"});

  AtualizaRotaAlternativa(resposta(131, 0x20).data());  // another class: no effect
  EXPECT_EQ(EstadoRotaAlternativa(), ROTA_PRIMARIA);
  AtualizaRotaAlternativa(resposta(131, 0x30).data());
  EXPECT_EQ(EstadoRotaAlternativa(), ROTA_PRIMARIA_FALHANDO);
  FakeClock::Advance(119);
  AtualizaRotaAlternativa(resposta(131, 0x30).data());
  EXPECT_EQ(EstadoRotaAlternativa(), ROTA_PRIMARIA_FALHANDO);
  FakeClock::Advance(11);  // 130 s after the first failure
  AtualizaRotaAlternativa(resposta(131, 0x30).data());
  EXPECT_EQ(EstadoRotaAlternativa(), ROTA_SECUNDARIA);
  EXPECT_EQ(raiz_.ContaMensagens("Mudou para o servidor secundario"), 1);

  // One request in three tests the primary; other classes always go to it.
  std::vector<int32_t> redes;
  for (int i = 0; i < 4; ++i) redes.push_back(EscolheRedeAlternativa(credito.data()));
  EXPECT_EQ(redes, (std::vector<int32_t>{7, 7, 5, 7}));
  EXPECT_EQ(EscolheRedeAlternativa(outra.data()), 5);
  FakeClock::Advance(181);  // the test interval has passed
  EXPECT_EQ(EscolheRedeAlternativa(credito.data()), 5);

  // The forwarding follows the choice.
  FilaModulo secundaria("\\queues\\pdvwr.7");
  Liga(7);
  std::vector<uint8_t> buf = credito;
  EXPECT_EQ(envia_msg_morvo(5, buf.data(), static_cast<int32_t>(buf.size()),
                            static_cast<int32_t>(buf.size()), nullptr, 0),
            1);
  EXPECT_EQ(secundaria.Le(), credito);

  AtualizaRotaAlternativa(resposta(131, 0x30).data());  // still failing: stays
  EXPECT_EQ(EstadoRotaAlternativa(), ROTA_SECUNDARIA);
  AtualizaRotaAlternativa(resposta(0, 0x30).data());
  EXPECT_EQ(EstadoRotaAlternativa(), ROTA_PRIMARIA);
  EXPECT_EQ(raiz_.ContaMensagens("Mudou para o servidor primario"), 1);
}

TEST_F(LinkModulo, ReentryReplyQueue) {
  ASSERT_EQ(AdicionaRedeReentrada(82), 1);
  auto resposta = link_test::Elemento(0, 0x30, "00000001", "12345678", {{'D', "APROVADA"}});
  std::vector<uint8_t> msg(resposta.begin() + 2, resposta.end());
  RegPdv pdv{};
  pdv.origem = ORIGEM_PDV_REENTRADA;
  pdv.rede_reentrada = 82;
  pdv.socket = 9;
  snprintf(pdv.terminal, sizeof pdv.terminal, "00000001");
  // The same slot's reply through the replies' way out, as the re-entry link installs it.
  RegPdv pela_saida = pdv;
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, SaidaRespostaReentrada);
  const int32_t total = static_cast<int32_t>(resposta.size());
  // Link down: nothing is written and the slot stays.
  EXPECT_EQ(EnviaMsgMorvoReentrada(msg.data(), static_cast<int32_t>(msg.size()), &pdv), 0);
  EXPECT_EQ(pdv.rede_reentrada, 82);
  EXPECT_EQ(pdv.socket, 9);
  EXPECT_EQ(EnviaRespostaPdv(&pela_saida, resposta.data(), total, total), EIO);

  // The reopening brings up both write queues of the network.
  FilaModulo requisicoes("\\queues\\pdvwr.2a");
  FilaModulo respostas("\\queues\\morvowr.2a");
  auto *inicio = static_cast<RegInicioLink *>(AlocaMemoria(sizeof(RegInicioLink)));
  inicio->rede = 82;
  MarcaInicioLinkPronto(inicio);
  ReabreQueueRede(inicio);
  EXPECT_TRUE(RedeLinkAtivo(82));
  EXPECT_EQ(raiz_.ContaMensagens("Queue reconectada..."), 1);

  EXPECT_EQ(EnviaMsgMorvoReentrada(msg.data(), static_cast<int32_t>(msg.size()), &pdv), 1);
  EXPECT_EQ(respostas.Le(), msg);
  EXPECT_EQ(pdv.socket, -1);
  EXPECT_EQ(pdv.rede_reentrada, 0);
  EXPECT_STREQ(pdv.terminal, "");
  // Through the way out the message goes without its length word.
  EXPECT_EQ(EnviaRespostaPdv(&pela_saida, resposta.data(), total, total), 0);
  EXPECT_EQ(respostas.Le(), msg);
  DefineSaidaPdv(ORIGEM_PDV_REENTRADA, nullptr);
}

std::vector<RecepcaoPdv> g_recebidas;
std::vector<std::vector<uint8_t>> g_mensagens;
void GravaDespacho(RecepcaoPdv r) {
  g_recebidas.push_back(r);
  g_mensagens.emplace_back(r.mensagem, r.mensagem + r.tamanho);
}

TEST_F(LinkModulo, ReentryRequestGoesToTheDispatcher) {
  g_recebidas.clear();
  g_mensagens.clear();
  DefineDespachoPdv(GravaDespacho);
  auto req = Requisicao(PDV_VERSAO_3, 1, 0x30, "UN000123", "12345678", {"5", "10", "4111"});
  std::vector<uint8_t> elemento{0x01, 0x00};
  elemento.insert(elemento.end(), req.begin(), req.end());
  // A data length beyond the element is cut to what it holds.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(elemento.data() + 2), 500);
  elemento.resize(elemento.size() + 214);
  ASSERT_EQ(DespachaElementoReentrada(82, elemento.data(), static_cast<uint32_t>(req.size() + 2),
                                      static_cast<uint32_t>(elemento.size())),
            1);
  ASSERT_EQ(g_recebidas.size(), 1u);
  const RecepcaoPdv &r = g_recebidas[0];
  EXPECT_EQ(r.socket, -1);
  EXPECT_EQ(r.rede_reentrada, 82);
  EXPECT_EQ(r.numero_pdv, 123);
  EXPECT_EQ(r.capacidade, static_cast<int32_t>(elemento.size() - 2));
  EXPECT_EQ(g_mensagens[0], req);
  // An element shorter than a word and a header is dropped.
  EXPECT_EQ(DespachaElementoReentrada(82, elemento.data(), 31, 31), 0);
  EXPECT_EQ(g_recebidas.size(), 1u);
}

// The audit record of a re-entered request masks its card number; the request that goes on to
// the dispatcher keeps it whole.
TEST_F(LinkModulo, ReentryAuditRecordMasksTheCard) {
  g_recebidas.clear();
  g_mensagens.clear();
  DefineDespachoPdv(GravaDespacho);
  AuditHabilitado = 1;
  const std::string cartao = "4111111111111111";
  auto req = Requisicao(PDV_VERSAO_3, 1, 0x30, "UN000123", "12345678",
                        {"5", "10", "1000", cartao});
  std::vector<uint8_t> elemento{0x01, 0x00};
  elemento.insert(elemento.end(), req.begin(), req.end());
  elemento.resize(elemento.size() + 214);
  ASSERT_EQ(DespachaElementoReentrada(82, elemento.data(), static_cast<uint32_t>(req.size() + 2),
                                      static_cast<uint32_t>(elemento.size())),
            1);
  FinalizaAudit();
  ASSERT_EQ(g_mensagens.size(), 1u);
  EXPECT_EQ(g_mensagens[0], req);
  // The records are scrambled: look for the card in what the reader gets back.
  bool achou_mascarado = false;
  for (const std::string &nome : morvo_test::List(raiz_ / "audit")) {
    for (const auto &r : relato_test::LeAudit(raiz_ / ("audit/" + nome))) {
      if (r.tipo != AUDIT_TLX_TIPO_REENTRADA) continue;
      EXPECT_EQ(r.payload.find(cartao), std::string::npos);
      achou_mascarado = achou_mascarado || r.payload.find("411111********11") != std::string::npos;
    }
  }
  EXPECT_TRUE(achou_mascarado);
}

}  // namespace
