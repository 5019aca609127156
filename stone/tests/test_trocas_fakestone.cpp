// The host exchanges of every operation against the fake Stone host, a peer whose documents
// are written by hand and not from the module's tables, posted over verified TLS through the
// web-service client.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "fakestone_registro.h"
#include "mensagens_host_teste.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "ws_certificado.h"
#include "ws_contingencia.h"

using namespace stone;

namespace {

// Runs the fake host as a child process on a free port, with its files, request log and command
// file in one scratch directory. The constructor starts it and waits for it; tests then steer it
// through Comanda and read what it received from the log at registro().
class FakeStone {
 public:
  FakeStone() {
    porta_ = morvo_test::FreePort();
    filho_ = morvo_test::Start({MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta_), "--dir",
                                raiz_ / "host", "--registro", registro(), "--comandos",
                                raiz_ / "comandos"});
    // The outcome is kept instead of asserted because gtest's ASSERT macros cannot be used in a
    // constructor; each test checks pronto() before its first exchange.
    pronto_ = fakestone::EsperaPronto(filho_.out, 20000);
  }
  ~FakeStone() {
    // The signal goes before Finish, and both run before the members are destroyed, so the scratch
    // directory is still there while the process ends.
    kill(filho_.pid, SIGTERM);
    morvo_test::Finish(filho_);
  }
  bool pronto() const { return pronto_; }
  unsigned short porta() const { return static_cast<unsigned short>(porta_); }
  std::string ca() const { return raiz_ / "host/ca.crt"; }
  std::string registro() const { return raiz_ / "registro"; }
  // Must write to the same path the constructor passed as --comandos.
  bool Comanda(const std::string &linha) const {
    return fakestone::Comanda(raiz_ / "comandos", linha);
  }

 private:
  // Declared first because registro() and the paths in the constructor's argument list are built
  // from it.
  morvo_test::ScratchRoot raiz_{false};
  int porta_ = 0;
  morvo_test::Child filho_;
  bool pronto_ = false;
};

// The CA the host's certificate leads to, as the module loads its configured certificate.
struct Confiavel {
  WS_CERTIFICADO *certificado = nullptr;
  explicit Confiavel(const std::string &arquivo) {
    WS_CarregaConfiavel(arquivo.c_str(), &certificado);
  }
  // The options hold only the raw pointer, so this object has to outlive the exchanges that use
  // it.
  ~Confiavel() { WS_LiberaConfiavel(certificado); }
};

// What the table functions were handed.
struct Tabelas {
  std::vector<std::string> versoes;
  int32_t conjuntos = 0, aids = 0;
  std::string primeiroBin;
};

// Takes the context as Tabelas and appends one "name=version" entry per action of the first data
// set, such as "AIDS=00000001". A plan without data sets returns 0 and adds nothing. Entries pile
// up over calls, as nothing clears the vector.
int32_t VerificaPlano(void *c, const MgmtPlanRplcmnt *plano, RegEmpresaStone *) {
  auto *t = static_cast<Tabelas *>(c);
  if (plano->MgmtPlan.qtdDataSet < 1) return 0;
  const auto &cntt = plano->MgmtPlan.DataSet[0].Cntt;
  for (int32_t i = 0; i < cntt.qtdActn; ++i)
    t->versoes.push_back(std::string(cntt.Actn[i].DataSetId.Nm) + "=" +
                         cntt.Actn[i].DataSetId.Vrsn);
  return 1;
}

// Counts all the data sets but reads AIDs and BIN ranges from the first alone. With zero sets it
// returns early, leaving the AID count and first BIN of an earlier call in place.
void GravaConfiguracao(void *c, const AccptrCfgtnUpd *cfg, RegEmpresaStone *) {
  auto *t = static_cast<Tabelas *>(c);
  t->conjuntos = cfg->AccptrCfgtn.qtdDataSet;
  if (t->conjuntos == 0) return;
  const auto &tp = cfg->AccptrCfgtn.DataSet[0].Cntt.TermnlParams;
  t->aids = tp.AidTbl.qtdAid;
  if (tp.BinRngTbl.qtdBinRng > 0) t->primeiroBin = tp.BinRngTbl.BinRng[0].MinRange;
}

// The exchanges through the web-service client: the terminal set under "/t", the
// transactions set under "/s", over TLS to "localhost".
struct Troca {
  // Member order matters: the host must be up before the CA file is loaded from its directory, and
  // its port known before the two URLs are built.
  FakeStone host;
  Confiavel ca{host.ca()};
  Tabelas tabelas;
  std::string terminal = "https://localhost:" + std::to_string(host.porta()) + "/t";
  std::string transacoes = "https://localhost:" + std::to_string(host.porta()) + "/s";
  OpcoesTrocaHost opcoes{};
  host_teste::Transacao t;
  RespostaHost r;

  Troca() {
    // The options keep pointers into this object: the context handed back to both table functions,
    // and the text of the two URL strings. Copying a Troca or changing those strings would leave
    // them pointing at the wrong place.
    opcoes.tabelas = {VerificaPlano, GravaConfiguracao, &tabelas};
    opcoes.requisicao.confiavel = ca.certificado;
    opcoes.urlBase[CONJUNTO_HOST_TERMINAL] = terminal.c_str();
    opcoes.urlBase[CONJUNTO_HOST_TRANSACOES] = transacoes.c_str();
  }

  // Gives -1 when the message cannot be filled, otherwise the exchange's own code: the tests below
  // expect 0 for an answer, 1 for a time-out and 2 for an HTTP failure. Both t and r persist
  // between calls, so a field changed in t affects the operations that follow.
  int Executa(int operacao, const char *idOriginal = nullptr) {
    if (PreencheDadosMsgHost(operacao, &t.msg, &t.registro, &t.dados, &t.empresa, idOriginal) != 0)
      return -1;
    return TrocaMensagemHost(operacao, &opcoes, &t.msg, &r, &t.empresa);
  }
};

// One transaction carried through every operation in order; later steps depend on the ids and
// versions that earlier ones left in x.
TEST(TrocasFakeStone, EveryOperationIsAnsweredAndFillsItsSlots) {
  Troca x;
  ASSERT_TRUE(x.host.pronto());
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_PLANO));
  EXPECT_EQ(1, x.r.cargaTabelas);
  EXPECT_EQ(19u, strlen(x.r.dataHoraHost));
  EXPECT_EQ((std::vector<std::string>{"AIDS=00000001", "CAPKS=00000001", "BINS=00000001",
                                      "CARDBRANDS=00000001"}),
            x.tabelas.versoes);

  TabelasEmpresaStone &versoes = x.t.empresa.tabelas;
  // Sets the company's four table versions to the value the plan has just announced, before the
  // tables are requested.
  for (char *v : {versoes.versaoAid, versoes.versaoChaves, versoes.versaoBins,
                  versoes.versaoBandeiras})
    strcpy(v, "00000001");
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_TABELAS));
  EXPECT_EQ(1, x.r.cargaTabelas);
  EXPECT_EQ(4, x.tabelas.conjuntos);
  EXPECT_EQ(2, x.tabelas.aids);
  EXPECT_EQ("4000000000", x.tabelas.primeiroBin);

  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  const std::string id = x.r.idTransacaoHost, codigo = x.r.codigoAutorizacao;
  EXPECT_EQ(20u, id.size());
  EXPECT_EQ(6u, codigo.size());
  EXPECT_STREQ("APPR", x.r.palavraResposta);
  EXPECT_STREQ("0000", x.r.motivoResposta);
  EXPECT_STREQ("1000", x.r.valor);
  EXPECT_NE(nullptr, strstr(x.r.cupomCliente, "VIA CLIENTE"));
  EXPECT_NE(nullptr, strstr(x.r.cupomEstabelecimento, "VIA ESTABELECIMENTO"));
  EXPECT_STREQ("APROVADA", x.r.textoDisplay);

  // The confirmation is filled from the record, so the host's id for the sale has to be there
  // first.
  strcpy(x.t.registro.referenciaHost, id.c_str());
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_CONFIRMACAO));
  EXPECT_STREQ("APPR", x.r.palavraResposta);

  strcpy(x.t.dados.referenciaOriginal, id.c_str());
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_CONSULTA));
  EXPECT_EQ(id, x.r.idTransacaoHost);
  EXPECT_EQ(codigo, x.r.codigoAutorizacao);
  EXPECT_STREQ("1000", x.r.valor);
  EXPECT_STREQ("APPR", x.r.palavraResposta);

  // The sale's id goes in as idOriginal here, and the cancellation comes back with a different id
  // of its own.
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_CANCELAMENTO, id.c_str()));
  EXPECT_STREQ("APPR", x.r.palavraResposta);
  EXPECT_EQ(20u, strlen(x.r.idTransacaoHost));
  EXPECT_NE(id, x.r.idTransacaoHost);
  EXPECT_NE(nullptr, strstr(x.r.cupomCliente, "VIA CLIENTE"));
  EXPECT_STREQ("APROVADA", x.r.textoDisplay);

  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_DESFAZIMENTO));
  EXPECT_STREQ("APPR", x.r.palavraResposta);

  // The fake host decides by amount: 1000 was approved above, while 1017 is declined with 1017 as
  // the reason. The exchange still returns 0, since a decline is a valid answer.
  strcpy(x.t.registro.valor, "1017");
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_STREQ("DECL", x.r.palavraResposta);
  EXPECT_STREQ("1017", x.r.motivoResposta);

  std::vector<std::string> caminhos;
  for (const fakestone::Pedido &p : fakestone::LeRegistro(x.host.registro()))
    caminhos.push_back(p.caminho);
  // Plan and tables share /Report, and cancellation and reversal share /Cancellation, hence the
  // repeated paths. The exact list also shows that each operation was posted once, to the right
  // set.
  EXPECT_EQ((std::vector<std::string>{"/t/Report", "/t/Report", "/s/Authorize",
                                      "/s/CompletionAdvice", "/s/TransactionStatusReport",
                                      "/s/Cancellation", "/s/Cancellation", "/s/Authorize"}),
            caminhos);
}

// Three authorisations in a row: one held past the time-out, one answered with 503, and one left
// alone, which must succeed to show that the earlier failures do not linger.
TEST(TrocasFakeStone, ClientTimeOutGivesOneAndAnHttpFailureTwoWithItsTrace) {
  Troca x;
  ASSERT_TRUE(x.host.pronto());
  // Wide enough for a new TLS exchange on a loaded machine; the held answer outlasts it far.
  x.opcoes.requisicao.timeoutResposta = 5;
  // Held far beyond the time-out: the host ends with the test, whatever it still holds.
  ASSERT_TRUE(x.host.Comanda("/s/Authorize 1 atraso 30000"));
  host_teste::Traces traces;
  EXPECT_EQ(1, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_FALSE(traces.Contem("[Lib - WebSvc]"));
  ASSERT_TRUE(x.host.Comanda("/s/Authorize 1 status 503"));
  EXPECT_EQ(2, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  // The HTTP status shows in the traced number: 503 appears as 2503.
  EXPECT_TRUE(traces.Contem("[Lib - WebSvc] retornou o erro 2503"));
  EXPECT_EQ(0, x.Executa(OPERACAO_HOST_AUTORIZACAO));
}

// A single Executa call must try /a, get 503, and return 0 with the approval from /b.
TEST(TrocasFakeStone, AFailingUrlGivesWayToTheNextOfTheSet) {
  Troca x;
  ASSERT_TRUE(x.host.pronto());
  const std::string base = "https://localhost:" + std::to_string(x.host.porta());
  ConjuntoContingencia *conjunto = nullptr;
  ASSERT_EQ(1, WS_ContingenciaCria(&conjunto, 1, 0, (base + "/a|" + base + "/b").c_str(),
                                   nullptr, nullptr));
  // This set is used in place of the "/s" base URL, which is why no "/s" path appears in the log
  // below.
  x.opcoes.contingencia[CONJUNTO_HOST_TRANSACOES] = conjunto;
  ASSERT_TRUE(x.host.Comanda("/a/Authorize 1 status 503"));
  EXPECT_EQ(0, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_STREQ("APPR", x.r.palavraResposta);
  // The options still point at the set after this, so no exchange may follow in this test.
  WS_ContingenciaDestroi(conjunto);
  std::vector<std::pair<std::string, int>> pedidos;
  for (const fakestone::Pedido &p : fakestone::LeRegistro(x.host.registro()))
    pedidos.emplace_back(p.caminho, p.status);
  EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"/a/Authorize", 503},
                                                      {"/b/Authorize", 200}}),
            pedidos);
}

}  // namespace
