// Tests of the module side of the PDV link. The module side runs in this process (or as the
// skeleton module); the manager's side is prog_fake_tilbex, a second process, over queues in a
// per-test IPC directory and product root.
#include "interpdv.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "campospdv.h"
#include "fake_tilbex_test_util.h"
#include "morvo_test_time.h"
#include "msgqueue.h"
#include "pdv_layout.h"
#include "regaudit.h"
#include "tracebasico.h"

using namespace basico_test;

namespace {

using fake_tilbex::Hex;

// A request: header with the given PDV number and card offset, then NUL-terminated fields;
// `tamDeclarado` (when not negative) replaces the data length the header claims.
std::string Requisicao(const char *numPdv, const std::vector<std::string> &campos,
                       int tamDeclarado = -1, int16_t offsetCartao = 0) {
  std::string dados;
  for (const std::string &c : campos) dados += c + std::string(1, '\0');
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, 0x0205);
  h.tipo_msg = 1;
  h.Codigo_trn = 0x30;
  memcpy(h.terminal, "00000123", 8);
  memcpy(h.num_pdv, numPdv, 3);
  memcpy(h.empresa, "00000001", 8);
  PdvDefineOffsetCartao(&h, offsetCartao);
  PdvDefineTamDados(&h, static_cast<uint16_t>(tamDeclarado >= 0 ? tamDeclarado : dados.size()));
  return std::string(reinterpret_cast<const char *>(&h), sizeof h) + dados;
}

// The reply the tests send: the request's header with result 0 and a display item.
std::string Resposta(const std::string &req, const std::string &texto) {
  std::string r = req.substr(0, PDV_TAM_HEADER);
  r[2] = 0;
  std::string item(2 + texto.size(), '\0');
  AdicionaCampoPdv(reinterpret_cast<uint8_t *>(&item[0]), 'D', texto.data(),
                   static_cast<uint32_t>(texto.size()));
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(&r[0]);
  PdvDefineTamDados(h, static_cast<uint16_t>(item.size()));
  return r + item;
}

// Records what the link hands to the audit channel (with its masking applied, as the audit
// writer stores it) and the texts of the operator channel.
class Gravador {
 public:
  struct Audit {
    int tipo;
    std::string dados;
  };
  Gravador() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "test_interpdv", QD_TRACE_HMODE_INSERT);
  }
  ~Gravador() {
    QD_TraceHandlerConfigure(&handler_, "test_interpdv", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  std::vector<Audit> Audits(int tipo) {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<Audit> r;
    for (const Audit &a : audits_)
      if (a.tipo == tipo) r.push_back(a);
    return r;
  }
  int ContaTextos(const std::string &prefixo) {
    std::lock_guard<std::mutex> l(mutex_);
    int n = 0;
    for (const std::string &t : textos_)
      if (t.rfind(prefixo, 0) == 0) ++n;
    return n;
  }

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    if (self_ == nullptr) return 0;
    std::lock_guard<std::mutex> l(self_->mutex_);
    if (auto *a = reinterpret_cast<TRACE_EXT_GRAVAAUDIT *>(QD_TraceExtFind(registro, TRACE_GRAVAAUDIT))) {
      std::string d(static_cast<const char *>(a->dados), a->tamanho);
      if (a->regioes != nullptr)
        MascaraRegioes(&d[0], a->tamanho, a->regioes, a->quantidadeRegioes);
      self_->audits_.push_back({a->tipo, d});
    }
    if (auto *m = reinterpret_cast<TRACE_EXT_ESCREVEMENSAGEM *>(
            QD_TraceExtFind(registro, TRACE_ESCREVEMENSAGEM)))
      self_->textos_.push_back(m->texto != nullptr ? m->texto : "");
    return 0;
  }
  static inline Gravador *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Trata};
  std::mutex mutex_;
  std::vector<Audit> audits_;
  std::vector<std::string> textos_;
};

// A product root and an IPC directory of the test's own.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = root_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
  }
  void TearDown() override {
    FinalizaComunicacaoPdv();
    unsetenv("MORVO_IPC_DIR");
  }
  // Starts the fake manager for module `modulo` with the script.
  Child Fake(int modulo, bool chunk, const std::vector<std::string> &script) {
    std::vector<std::string> args = {Prog("prog_fake_tilbex"), std::to_string(modulo),
                                     chunk ? "chunk" : "legado"};
    args.insert(args.end(), script.begin(), script.end());
    return Start(args);
  }
  static std::vector<std::string> Linhas(const std::string &saida) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < saida.size()) {
      size_t f = saida.find('\n', i);
      if (f == std::string::npos) f = saida.size();
      v.push_back(saida.substr(i, f - i));
      i = f + 1;
    }
    return v;
  }
  std::string Recebe(uint16_t tamanho = 4096) {
    std::string b(tamanho, '\x55');
    uint16_t n = recebe_pdv(&b[0], tamanho);
    return b.substr(0, n);
  }
  ScratchRoot root_;
  std::string ipc_;
};

const std::string kFc = "fefffdfc";
const std::string kFd = "fefffdfd";
const std::string kUltimo = "fefffdfa";

TEST(MontaNomeFilaPdv, Base36Names) {
  struct Caso {
    int32_t modulo;
    const char *prefixo;
    QD_STATUS rc;
    const char *nome;
  };
  const Caso casos[] = {
      {265, PDV_PREFIXO_FILA_REQUISICAO, 0, "Morvo/queues/pdvwr.7d"},
      {265, PDV_PREFIXO_FILA_RESPOSTA, 0, "Morvo/queues/pdvrd.7d"},
      {7, PDV_PREFIXO_FILA_RESPOSTA, 0, "Morvo/queues/pdvrd.7"},
      {35, PDV_PREFIXO_FILA_RESPOSTA, 0, "Morvo/queues/pdvrd.z"},
      {36, PDV_PREFIXO_FILA_RESPOSTA, 0, "Morvo/queues/pdvrd.10"},
      {1679615, PDV_PREFIXO_FILA_RESPOSTA, 0, "Morvo/queues/pdvrd.zzzz"},
      {1679616, PDV_PREFIXO_FILA_RESPOSTA, QD_EINVAL, ""},  // five digits do not fit
      {-1, PDV_PREFIXO_FILA_RESPOSTA, QD_EINVAL, ""},
  };
  for (const Caso &c : casos) {
    char nome[PDV_TAM_NOME_FILA];
    EXPECT_EQ(MontaNomeFilaPdv(nome, sizeof nome, c.prefixo, c.modulo), c.rc) << c.modulo;
    EXPECT_STREQ(nome, c.nome) << c.modulo;
  }
  char pequeno[21];  // one byte short of "Morvo/queues/pdvrd.7d"
  EXPECT_EQ(MontaNomeFilaPdv(pequeno, sizeof pequeno, PDV_PREFIXO_FILA_RESPOSTA, 265),
            QD_ENAMETOOLONG);
  EXPECT_STREQ(pequeno, "");
}

// Chunk codec: the announce, replies framed with the PDV number, an announce of the peer after
// the start answered with FD, and the audit copies of trace mode 1.
TEST_F(LinkTest, ChunkLinkFramesRepliesAndAnswersAnnounces) {
  Gravador gravador;
  const int modulo = 101;
  std::string r1 = Requisicao("007", {"TRAT:1;2", "CAMPO:abc"});
  std::string r2 = Requisicao("12A", {"X:1"});
  std::string r3 = Requisicao("999", {"Y:2"});
  Child fake = Fake(modulo, true,
                    {"cria", "le:5000", "abre", "req:" + Hex(r1), "le:5000", "req:" + Hex(r2),
                     "le:5000", "fc", "le:5000", "req:" + Hex(r3), "le:5000"});
  inicia_comunicacao_pdv(0, modulo, 1);
  std::string m1 = Recebe();
  EXPECT_EQ(m1, r1);
  std::string resp1 = Resposta(m1, "OK");
  EnviaMensagemPdv(resp1.data(), static_cast<uint16_t>(resp1.size()));
  std::string m2 = Recebe();
  EXPECT_EQ(m2, r2);
  std::string resp2 = Resposta(m2, "Aprovada");
  EnviaMensagemPdvLimpa(&resp2[0], static_cast<uint16_t>(resp2.size()));
  EXPECT_EQ(resp2, std::string(resp2.size(), '\0'));  // wiped after sending
  resp2 = Resposta(m2, "Aprovada");
  std::string m3 = Recebe();  // the announce in between is answered, not returned
  EXPECT_EQ(m3, r3);
  std::string resp3 = Resposta(m3, "Fim");
  EnviaMensagemPdv(resp3.data(), static_cast<uint16_t>(resp3.size()));

  std::string saida;
  ASSERT_EQ(Finish(fake, &saida), 0);
  EXPECT_EQ(Linhas(saida),
            (std::vector<std::string>{"CRIADA 0", "MSG " + kFc, "ABERTA 0", "ENVIADA 0",
                                      "MSG " + kUltimo + "0700" + Hex(resp1), "ENVIADA 0",
                                      "MSG " + kUltimo + "0c00" + Hex(resp2), "FC 0", "MSG " + kFd,
                                      "ENVIADA 0", "MSG " + kUltimo + "e703" + Hex(resp3)}));

  // Trace mode 1: only the header of each request; every reply whole.
  std::vector<Gravador::Audit> reqs = gravador.Audits(PDV_AUDIT_REQUISICAO);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].dados, r1.substr(0, 30));
  EXPECT_EQ(reqs[2].dados, r3.substr(0, 30));
  std::vector<Gravador::Audit> resps = gravador.Audits(PDV_AUDIT_RESPOSTA);
  ASSERT_EQ(resps.size(), 3u);
  EXPECT_EQ(resps[0].dados, resp1);
  EXPECT_EQ(resps[1].dados, resp2);
}

// Legacy codec: the start's announce answers 38 and counts as sent (nothing reaches the peer),
// replies go bare; trace mode 3 audits whole requests with the card field masked; a header
// that claims more data than arrived is lowered to what was read.
TEST_F(LinkTest, LegacyLinkFullTraceAndShortData) {
  Gravador gravador;
  const int modulo = 102;
  std::string cartao = "4111111111111111=2512";
  std::string r1 = Requisicao("007", {"TRAT:1", cartao, "FIM:x"}, -1, 7);
  std::string r2 = Requisicao("008", {"A:1", "B:22"}, 200);  // claims 200, carries 9
  Child fake = Fake(modulo, false,
                    {"cria", "le:600", "abre", "req:" + Hex(r1), "le:5000", "req:" + Hex(r2),
                     "le:5000"});
  inicia_comunicacao_pdv(1, modulo, 3);
  std::string m1 = Recebe();
  EXPECT_EQ(m1, r1);
  std::string resp1 = Resposta(m1, "OK");
  EnviaMensagemPdv(resp1.data(), static_cast<uint16_t>(resp1.size()));

  // A buffer just one byte longer than the request: the readers must stay inside it.
  uint16_t tam = static_cast<uint16_t>(r2.size() + 1);
  std::vector<char> b(tam);
  ASSERT_EQ(recebe_pdv(b.data(), tam), r2.size());
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(b.data());
  EXPECT_EQ(PdvTamDados(h), 9);
  EXPECT_STREQ(BuscaCampoPdv("b:", b.data()), "22");
  EXPECT_EQ(BuscaCampoPdv("ZZ:", b.data()), nullptr);
  std::string resp2 = Resposta(std::string(b.data(), r2.size()), "OK");
  EnviaMensagemPdv(resp2.data(), static_cast<uint16_t>(resp2.size()));

  std::string saida;
  ASSERT_EQ(Finish(fake, &saida), 0);
  EXPECT_EQ(Linhas(saida),
            (std::vector<std::string>{"CRIADA 0", "NADA", "ABERTA 0", "ENVIADA 0",
                                      "MSG 0700" + Hex(resp1), "ENVIADA 0",
                                      "MSG 0800" + Hex(resp2)}));

  std::vector<Gravador::Audit> reqs = gravador.Audits(PDV_AUDIT_REQUISICAO);
  ASSERT_EQ(reqs.size(), 2u);
  std::string esperado = r1;
  esperado.replace(30 + 7 + 6, cartao.size() - 10, cartao.size() - 10, '*');
  EXPECT_EQ(reqs[0].dados, esperado);
  EXPECT_NE(reqs[0].dados.find("411111***********2512"), std::string::npos);
  EXPECT_EQ(m1, r1);  // the message itself is not masked
  EXPECT_EQ(reqs[1].dados.size(), r2.size());
}

// A request longer than the buffer (90) and one the codec refuses (74) are reported and
// skipped; the next request is returned.
TEST_F(LinkTest, OversizedAndRefusedRequestsAreSkipped) {
  Gravador gravador;
  const int modulo = 103;
  std::string grande = Requisicao("001", {std::string(61, 'g')});  // 30 + 62 = 92 bytes
  std::string cabe = Requisicao("002", {std::string(59, 'c')});    // 90 bytes: fits exactly
  std::string depois = Requisicao("003", {"OK:1"});
  ASSERT_EQ(grande.size(), 92u);
  ASSERT_EQ(cabe.size(), 90u);
  Child fake = Fake(modulo, true,
                    {"cria", "le:5000", "abre", "req:" + Hex(grande), "req:" + Hex(cabe),
                     "cru:" + Hex(Requisicao("004", {"BARE:1"})), "req:" + Hex(depois)});
  inicia_comunicacao_pdv(0, modulo, 1);
  EXPECT_EQ(Recebe(90), cabe);
  EXPECT_EQ(Recebe(90), depois);
  std::string saida;
  ASSERT_EQ(Finish(fake, &saida), 0);
  EXPECT_EQ(gravador.ContaTextos("Erro - QD_MsgQueueRead retornou 90"), 1);
  EXPECT_EQ(gravador.ContaTextos("Erro - QD_MsgQueueRead retornou 74"), 1);
}

// The manager removes its reply queue: the reply is tried 20 times 200 ms apart and dropped;
// the next reply reopens the queue and arrives.
TEST_F(LinkTest, ReplyRetriedThenDroppedAndNextReopens) {
  Gravador gravador;
  const int modulo = 104;
  std::string r1 = Requisicao("001", {"A:1"});
  std::string r2 = Requisicao("002", {"A:2"});
  Child fake = Fake(modulo, true,
                    {"cria", "le:5000", "abre", "fecha", "req:" + Hex(r1), "dorme:4800", "cria",
                     "req:" + Hex(r2), "le:5000"});
  inicia_comunicacao_pdv(0, modulo, 1);
  EXPECT_EQ(Recebe(), r1);
  std::string perdida = Resposta(r1, "perdida");
  auto inicio = std::chrono::steady_clock::now();
  EnviaMensagemPdv(perdida.data(), static_cast<uint16_t>(perdida.size()));
  double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  EXPECT_GE(segundos, 19 * 0.2 - 0.1);  // 20 tries, 19 pauses of 200 ms
  EXPECT_LT(segundos, 4.6);
  EXPECT_EQ(gravador.ContaTextos("Erro - DosWriteQueue"), 1);  // reopen failures write nothing

  EXPECT_EQ(Recebe(), r2);
  std::string entregue = Resposta(r2, "entregue");
  EnviaMensagemPdv(entregue.data(), static_cast<uint16_t>(entregue.size()));
  std::string saida;
  ASSERT_EQ(Finish(fake, &saida), 0);
  std::vector<std::string> linhas = Linhas(saida);
  ASSERT_EQ(linhas.size(), 8u);
  EXPECT_EQ(linhas.back(), "MSG " + kUltimo + "0200" + Hex(entregue));
}

// A request queue that cannot be created is a broken invariant: the text goes to the standard
// error and the process aborts.
TEST_F(LinkTest, RequestQueueThatCannotBeCreatedAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        QD_i_MSGQUEUE *outro = nullptr;  // another reader already holds the name
        QD_MsgQueueCreate(&outro, "Morvo/queues/pdvwr.35", QD_MSGQUEUE_CHUNK);
        inicia_comunicacao_pdv(0, 113, 1);
      },
      "Assertion failed: Rc == QD_OK, file basico.interpdv");
}

// The stop of a module: the reader's wait ends with 0, and so does every later read.
TEST_F(LinkTest, InterruptEndsTheReading) {
  const int modulo = 114;
  // The stand-in stays until the link is open: an open after its end would try for ever.
  Child fake = Fake(modulo, false, {"cria", "ligado:60000"});
  inicia_comunicacao_pdv(1, modulo, 0);
  kill(fake.pid, SIGUSR1);
  std::thread interrompe([] {
    usleep(100 * 1000);
    InterrompeRecebePdv();
  });
  EXPECT_EQ(Recebe(), "");
  interrompe.join();
  EXPECT_EQ(Recebe(), "");
  Finish(fake);
}

// ---- The skeleton module ---------------------------------------------------------------------

const char kProducao[] = MORVO_ESQUELETO_PRODUCAO;
const char kLegado[] = MORVO_ESQUELETO_LEGADO;

TEST_F(LinkTest, SkeletonWaitsForTheManagerThenAnswers) {
  struct Caso {
    const char *programa;
    bool chunk;
    std::string anuncio;
    std::string prefixo;
  };
  for (const Caso &c : {Caso{kProducao, true, "MSG " + kFc, kUltimo}, Caso{kLegado, false, "NADA", ""}}) {
    RemoveTree(root_ / "tmp");
    Child modulo = Start({c.programa});
    usleep(700 * 1000);  // several 200 ms polls without a reply queue
    int status = 0;
    EXPECT_EQ(waitpid(modulo.pid, &status, WNOHANG), 0) << c.programa;  // still waiting
    std::string r1 = Requisicao("007", {"TRAT:1"});
    std::string r2 = Requisicao("12A", {});
    Child fake = Fake(7, c.chunk,
                      {"cria", std::string(c.chunk ? "le:5000" : "le:600"), "abre", "req:" + Hex(r1),
                       "le:5000", "req:" + Hex(r2), "le:5000"});
    std::string saida;
    EXPECT_EQ(Finish(fake, &saida), 0);
    std::string e1 = r1.substr(0, 30), e2 = r2.substr(0, 30);
    e1[2] = e2[2] = 0;
    e1[28] = e2[28] = 0;
    EXPECT_EQ(Linhas(saida),
              (std::vector<std::string>{"CRIADA 0", c.anuncio, "ABERTA 0", "ENVIADA 0",
                                        "MSG " + c.prefixo + "0700" + Hex(e1), "ENVIADA 0",
                                        "MSG " + c.prefixo + "0c00" + Hex(e2)}))
        << c.programa;
    kill(modulo.pid, SIGTERM);
    ASSERT_TRUE(WaitExit(modulo, 30000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(LinkTest, SkeletonStopsWhileWaitingForTheManager) {
  for (const char *programa : {kProducao, kLegado}) {
    Child modulo = Start({programa});
    // Once it handles the signal, time to reach its wait for the manager.
    ASSERT_TRUE(morvo_test::WaitUntil([&] { return CatchesSignal(modulo, SIGTERM); }, 10000, 5))
        << programa;
    usleep(500 * 1000);
    kill(modulo.pid, SIGTERM);
    // The stop ends the wait; the limit only bounds a module that would wait on for ever (a
    // loaded machine may take more than a second to run it down).
    int status = 0;
    ASSERT_TRUE(WaitExit(modulo, 15000, &status)) << programa;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
