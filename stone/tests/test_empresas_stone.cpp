// Tests of the Stone company table: configuration read into the cached record, refused codes,
// and the requests parked while a company is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "empresa_teste.h"
#include "morvo_test_time.h"
#include "qd_mem.h"
#include "stone_test_util.h"

using namespace stone;

namespace {

using empresa_teste::Raiz;

// The terminals of the replayed requests, in the order their workers were started.
std::mutex g_trava;
// Filled through Gravador under g_trava. It lives as long as the process, so SetUp has to empty it
// before each test.
std::vector<std::string> g_reproduzidas;

// Takes the place of the worker that would process a replayed request. It owns the buffer it is
// given and must free it with QD_MemFree. The terminal is the eight bytes from offset 4, the same
// place where Estaciona writes it.
int Gravador(uint8_t *mensagem, uint32_t) {
  std::lock_guard<std::mutex> l(g_trava);
  g_reproduzidas.emplace_back(reinterpret_cast<const char *>(mensagem) + 4, 8);
  QD_MemFree(mensagem);
  return 0;
}

class EmpresasTest : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    g_reproduzidas.clear();
    // From here on a replay only records the terminal and does not process the request.
    DefineTrabalhadorEspera(Gravador);
  }
  // The company in state 3 (being opened by someone else).
  void EmAbertura() {
    // An ASSERT that fails in a helper leaves only the helper, and the test goes on with the
    // company in another state.
    empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=123\r\n");
    RegEmpresaStone e;
    ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
    // The swap names the state it expects, so it returns 1 only if the company was still waiting
    // to be opened. The new state goes to the shared record and outlives this copy, which is
    // released next.
    ASSERT_EQ(1, TrocaEstadoEmpresa(&e, ESTADO_EMPRESA_A_ABRIR, ESTADO_EMPRESA_ABRINDO));
    LiberaCopiaEmpresa(&e);
  }
  int Estaciona(const char *terminal, const char *campo) {
    // The request and the record are local and gone when this returns, so a parked entry must hold
    // its own copy for the later replay. The field text tells apart two requests from the same
    // terminal.
    std::string req = stone_teste::Requisicao({campo});
    memcpy(&req[4], terminal, 8);
    RegistroLogStone r = empresa_teste::Registro(terminal);
    return GuardaMsgEspera(req.data(), static_cast<uint32_t>(req.size()), &r, nullptr, nullptr);
  }
};

TEST_F(EmpresasTest, ConfigurationOfTheCompany) {
  empresa_teste::GravaEmpresa("00000001",
                              "CodigoEstabelecimento=12345678901234\r\nCodigoStone=777\r\n",
                              "AplicacaoEmv=STONE\r\n");
  morvo_test::WriteFile(Raiz("config/stone.ini"), "[TrnHabilitada]\r\nDebitoVista=0\r\n");
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_EQ(ESTADO_EMPRESA_A_ABRIR, e.estado);
  // The merchant code is filled with zeros on the left to 32 digits: 14 digits get 18 zeros in
  // front.
  EXPECT_STREQ("00000000000000000012345678901234", e.codigoEstabelecimento);
  EXPECT_STREQ("777", e.codigoStone);
  EXPECT_STREQ("08", e.indiceEmv);
  // The unary plus hands the macro a value instead of a reference to the record's field.
  EXPECT_EQ(0, +e.marcadorCache);
  EXPECT_EQ(0, +e.debitoVista);
  // stone.ini names only DebitoVista, so cash credit keeps its default of 1.
  EXPECT_EQ(1, +e.creditoVista);
  EXPECT_EQ(99, +e.numeroParcelas);
  ASSERT_NE(nullptr, static_cast<const void *>(e.imagemConf));
  EXPECT_EQ(30, e.imagemConf[16]);
  LiberaCopiaEmpresa(&e);

  empresa_teste::GravaEmpresa("00000002", "CodigoEstabelecimento=1\r\n", "AplicacaoEmv=Outra\r\n");
  ASSERT_EQ(1, ObtemEmpresa("00000002", &e));
  // An application name that is not recognised leaves the index empty and does not refuse the
  // company.
  EXPECT_STREQ("", e.indiceEmv);
  LiberaCopiaEmpresa(&e);
}

TEST_F(EmpresasTest, CompanyWithoutMerchantCodeIsRefusedAndTriedAgain) {
  empresa_teste::GravaEmpresa("00000001", "CodigoStone=777\r\n");
  RegEmpresaStone e;
  EXPECT_EQ(0, ObtemEmpresa("00000001", &e));
  EXPECT_EQ(1, empresa_teste::ContaAudit("Codigo de estabelecimento inexistente."));
  // The refusal is not remembered: once the file is corrected, the next lookup reads it and
  // succeeds without a restart.
  empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=55\r\n");
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_STREQ("00000000000000000000000000000055", e.codigoEstabelecimento);
  LiberaCopiaEmpresa(&e);
}

TEST_F(EmpresasTest, CodeThatLeavesItsDirectoryIsUnknown) {
  // A configuration exists where the code would lead.
  basico_test::MakeDir(Raiz("x"));
  // The file has to exist, or the lookup would fail for want of it and prove nothing about the
  // code. "../x/abc" also has the eight characters of a valid code, so its length alone does not
  // give it away.
  morvo_test::WriteFile(Raiz("x/abc.cnf"), std::string(688, '\x10'));
  RegEmpresaStone e;
  EXPECT_EQ(0, ObtemEmpresa("../x/abc", &e));
  // No audit line about a missing file means the code was refused before any file was looked for.
  EXPECT_EQ(0, empresa_teste::ContaAudit("Inexiste arquivo de configuracao"));
  EXPECT_EQ(0, ObtemEmpresa("", &e));
}

TEST_F(EmpresasTest, ParkedRequestsAreReplayedInSlotOrder) {
  EmAbertura();
  ASSERT_EQ(1, Estaciona("TERM0001", "A"));
  ASSERT_EQ(1, Estaciona("TERM0002", "B"));
  // The first terminal comes back in third place, so a replay that sorted or grouped by terminal
  // would fail the comparison below.
  ASSERT_EQ(1, Estaciona("TERM0001", "C"));
  EXPECT_TRUE(g_reproduzidas.empty());
  ReprocessaMsgEspera("00000001");
  EXPECT_EQ((std::vector<std::string>{"TERM0001", "TERM0002", "TERM0001"}), g_reproduzidas);
  EXPECT_EQ(0, QuantidadeMsgEspera(nullptr));
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  // The replay is also what ends a successful opening: it moves the company from being opened to
  // open.
  EXPECT_EQ(ESTADO_EMPRESA_ABERTA, e.estado);
  LiberaCopiaEmpresa(&e);
}

TEST_F(EmpresasTest, FailedOpeningAnswersEveryParkedRequest) {
  EmAbertura();
  ASSERT_EQ(1, Estaciona("TERM0001", "A"));
  ASSERT_EQ(1, Estaciona("TERM0002", "B"));
  const auto msgs = empresa_teste::Recebidas(401, 2, [] { DescartaMsgEspera("00000001"); });
  ASSERT_EQ(2u, msgs.size());
  for (const std::string &m : msgs)
    EXPECT_NE(std::string::npos, m.find(empresa_teste::Hex("Servico indisp.")));
  EXPECT_EQ(0, QuantidadeMsgEspera(nullptr));
  EXPECT_TRUE(g_reproduzidas.empty());
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  // A failed opening puts the company back to waiting to be opened, so that a later request can
  // try again. Nothing was handed to a worker.
  EXPECT_EQ(ESTADO_EMPRESA_A_ABRIR, e.estado);
  LiberaCopiaEmpresa(&e);
}

// A request waits for its company's opening no longer than its own exchange would wait for
// the host: past the company's host time-out (30 s in its image) it is answered, and an opening
// that ends later replays only what is still parked.
TEST_F(EmpresasTest, AParkedRequestIsAnsweredAtTheCompanysHostTimeOut) {
  // Set before anything is parked, so that the waiting times are measured on this clock and move
  // only with AdvanceMs.
  morvo_test::FakeClock relogio;
  EmAbertura();
  ASSERT_EQ(1, Estaciona("TERM0001", "A"));
  relogio.AdvanceMs(20000);
  ASSERT_EQ(1, Estaciona("TERM0002", "B"));
  // The first request is now 29999 ms old and the second 9999 ms: neither may be answered.
  relogio.AdvanceMs(9999);
  ExpiraMsgEspera();
  EXPECT_EQ(2, QuantidadeMsgEspera(nullptr));
  // At exactly 30000 ms the first request is due, so the limit is inclusive; the second has waited
  // 10000 ms and stays parked.
  relogio.AdvanceMs(1);
  const auto msgs = empresa_teste::Recebidas(401, 1, [] { ExpiraMsgEspera(); });
  ASSERT_EQ(1u, msgs.size());
  EXPECT_NE(std::string::npos, msgs[0].find(empresa_teste::Hex("Servico indisp.")));
  EXPECT_NE(std::string::npos, msgs[0].find(empresa_teste::Hex("TERM0001")));
  EXPECT_EQ(1, QuantidadeMsgEspera(nullptr));
  ReprocessaMsgEspera("00000001");
  EXPECT_EQ((std::vector<std::string>{"TERM0002"}), g_reproduzidas);
}

// The opening ends while a worker that saw state 3 is on its way to park.
void TerminaAbertura() { ReprocessaMsgEspera("00000001"); }

TEST_F(EmpresasTest, RequestParkedAfterTheReplayIsReplayedToo) {
  EmAbertura();
  // The hook runs the whole replay before the request is in the table. No later replay comes, so
  // GuardaMsgEspera itself has to notice that the opening is over and start the request; otherwise
  // it would stay parked.
  DefinePausaAntesEspera(TerminaAbertura);
  ASSERT_EQ(1, Estaciona("TERM0003", "A"));
  EXPECT_EQ((std::vector<std::string>{"TERM0003"}), g_reproduzidas);
  EXPECT_EQ(0, QuantidadeMsgEspera(nullptr));
}

TEST_F(EmpresasTest, OnlyOneWorkerOpensTheCompany) {
  empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=123\r\n");
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  std::atomic<int> vencedores{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&vencedores, e]() mutable {
      // Each thread has its own copy of e, still showing the company as waiting, so the decision
      // must come from the shared record. The swap returns 1 to the winner and 0 to the others,
      // which makes the sum the number of winners. The copies share e's pointers, so only e is
      // released, after the join.
      vencedores += TrocaEstadoEmpresa(&e, ESTADO_EMPRESA_A_ABRIR, ESTADO_EMPRESA_ABRINDO);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(1, vencedores.load());
  LiberaCopiaEmpresa(&e);
}

TEST_F(EmpresasTest, TableGrowsBy500Slots) {
  EmAbertura();
  int slots = 0;
  for (int i = 0; i < 500; ++i) ASSERT_EQ(1, Estaciona("TERM0001", "A"));
  EXPECT_EQ(500, QuantidadeMsgEspera(&slots));
  // Exactly full does not grow the table yet; the request after it does, to 1000.
  EXPECT_EQ(500, slots);
  ASSERT_EQ(1, Estaciona("TERM0002", "B"));
  EXPECT_EQ(501, QuantidadeMsgEspera(&slots));
  EXPECT_EQ(1000, slots);
  ReprocessaMsgEspera("00000001");
  // All 501 come out, so growing the table loses none of those already parked.
  EXPECT_EQ(501u, g_reproduzidas.size());
}

int g_alocacoes = 0;
void *FalhaSegunda(uint32_t tamanho) {
  // Fails the second allocation only. The others come from QD_MemMalloc because Gravador frees the
  // buffers with the matching call.
  return ++g_alocacoes == 2 ? nullptr : QD_MemMalloc(tamanho);
}

TEST_F(EmpresasTest, ReplayBufferFailureAnswersThatRequestAndGoesOn) {
  EmAbertura();
  ASSERT_EQ(1, Estaciona("TERM0001", "A"));
  ASSERT_EQ(1, Estaciona("TERM0002", "B"));
  ASSERT_EQ(1, Estaciona("TERM0003", "C"));
  // The count restarts after the parking, so the second allocation is the one for the second
  // parked request, TERM0002.
  g_alocacoes = 0;
  DefineAlocacaoEspera(FalhaSegunda);
  const auto msgs = empresa_teste::Recebidas(402, 1, [] { ReprocessaMsgEspera("00000001"); });
  ASSERT_EQ(1u, msgs.size());
  EXPECT_NE(std::string::npos, msgs[0].find(empresa_teste::Hex("TERM0002")));
  EXPECT_NE(std::string::npos, msgs[0].find(empresa_teste::Hex("Servico indisp.")));
  // The request without a buffer is answered, not dropped, and the one after it still runs.
  EXPECT_EQ((std::vector<std::string>{"TERM0001", "TERM0003"}), g_reproduzidas);
  EXPECT_EQ(0, QuantidadeMsgEspera(nullptr));
  EXPECT_EQ(1, empresa_teste::ContaAudit("Falha ao tentar alocar memoria [7]"));
}

// A worker's copy keeps its configuration image and table lines while another worker reads the
// configuration again (a changed image) and reloads the tables (the file is gone: the cached
// lines are dropped).
TEST_F(EmpresasTest, CopySurvivesARereadAndAReloadByAnotherWorker) {
  empresa_teste::GravaEmpresa("00000001", "CodigoEstabelecimento=123\r\n");
  // One BIN line of 24 characters: lower bound 4000000000, upper bound 4999999999, brand 001 and a
  // final 1.
  const std::string bin = "400000000049999999990011";
  ASSERT_EQ(TAM_LINHA_BIN, bin.size());
  // With null the company is only brought into the cache and no copy is made.
  ASSERT_EQ(1, ObtemEmpresa("00000001", nullptr));
  auto *cache = static_cast<RegEmpresaStone *>(ObtemEmpresaCache("00000001"));
  ASSERT_NE(nullptr, cache);
  // Allocated with the library's own function because the record takes over the block, and the
  // reload below drops it. The zeros leave the line terminated.
  cache->tabelas.linhasBins = static_cast<char *>(QD_MemMallocZero(2 * TAM_LINHA_BIN + 1));
  memcpy(cache->tabelas.linhasBins, bin.data(), TAM_LINHA_BIN);
  cache->tabelas.quantidadeBins = 1;
  LiberaEmpresaCache(cache);

  RegEmpresaStone e;
  // The copy must be taken after the BIN line is planted and before the other worker starts, so
  // that it holds the old state of both.
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  std::string imagem = morvo_test::ReadFile(Raiz("config/00000001.cnf"));
  // Same length in, same length out: only the eight characters at offset 18 change, from 00005000
  // to 00009000.
  imagem.replace(18, 8, "00009000");
  morvo_test::WriteFile(Raiz("config/00000001.cnf"), imagem);
  std::thread outro([] {
    RegEmpresaStone w;
    ASSERT_EQ(1, ObtemEmpresa("00000001", &w));
    // Both calls also refresh the worker's own copy, which is why w shows the new image and no BIN
    // lines.
    EXPECT_EQ(0, LeConfiguracoesEmpresa(&w));
    EXPECT_EQ(0, CarregaTabelasEmpresa(&w));
    ASSERT_NE(nullptr, static_cast<const void *>(w.imagemConf));
    EXPECT_EQ("00009000", std::string(reinterpret_cast<const char *>(w.imagemConf) + 18, 8));
    EXPECT_EQ(nullptr, static_cast<const void *>(w.tabelas.linhasBins));
    LiberaCopiaEmpresa(&w);
  });
  // Joined before the checks, so that everything the other worker replaces or drops has already
  // happened.
  outro.join();

  ASSERT_NE(nullptr, static_cast<const void *>(e.imagemConf));
  EXPECT_EQ("00005000", std::string(reinterpret_cast<const char *>(e.imagemConf) + 18, 8));
  ASSERT_NE(nullptr, static_cast<const void *>(e.tabelas.linhasBins));
  EXPECT_EQ(bin, std::string(e.tabelas.linhasBins, TAM_LINHA_BIN));
  EXPECT_EQ(1u, +e.tabelas.quantidadeBins);
  LiberaCopiaEmpresa(&e);
  // Releasing the copy also clears its pointers, so nothing is left pointing at the old image or
  // lines.
  EXPECT_EQ(nullptr, static_cast<const void *>(e.imagemConf));
  EXPECT_EQ(nullptr, static_cast<const void *>(e.tabelas.linhasBins));
}

}  // namespace
