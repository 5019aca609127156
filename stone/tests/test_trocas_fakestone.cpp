// The host exchanges of every operation against the fake Stone host, a peer whose documents
// are written by hand and not from the module's tables, posted over verified TLS with the
// web-service client's transport.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "fakestone_registro.h"
#include "mensagens_host_teste.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "tcp_lib.h"
#include "ws_certificado.h"
#include "ws_conexao.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_tls.h"

namespace {

class FakeStone {
 public:
  FakeStone() {
    porta_ = morvo_test::FreePort();
    filho_ = morvo_test::Start({MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta_), "--dir",
                                raiz_ / "host", "--registro", registro(), "--comandos",
                                raiz_ / "comandos"});
    pronto_ = fakestone::EsperaPronto(filho_.out, 20000);
  }
  ~FakeStone() {
    kill(filho_.pid, SIGTERM);
    morvo_test::Finish(filho_);
  }
  bool pronto() const { return pronto_; }
  unsigned short porta() const { return static_cast<unsigned short>(porta_); }
  std::string ca() const { return raiz_ / "host/ca.crt"; }
  std::string registro() const { return raiz_ / "registro"; }
  bool Comanda(const std::string &linha) const {
    return fakestone::Comanda(raiz_ / "comandos", linha);
  }

 private:
  morvo_test::ScratchRoot raiz_{false};
  int porta_ = 0;
  morvo_test::Child filho_;
  bool pronto_ = false;
};

// The poster of the exchanges: one TLS connection per document to "localhost", the terminal
// set under "/t" and the transactions set under "/s".
struct Transporte {
  unsigned short porta;
  std::string ca;
  int timeout = 10;
};

int Posta(void *contexto, int conjunto, const char *caminho, const char *texto, int32_t tamanho,
          char **resposta, int32_t *tamanhoResposta) {
  const auto *t = static_cast<const Transporte *>(contexto);
  auto c = std::make_unique<WS_CONEXAO>();
  WS_ConexaoInicia(c.get(), TCP_ConnectEx("127.0.0.1", t->porta, 5), t->timeout);
  WS_CERTIFICADO *confiavel = nullptr;
  int rc = c->socket < 0 ? c->socket : WS_CarregaConfiavel(t->ca.c_str(), &confiavel);
  if (rc == WS_OK)
    rc = WS_TlsInicia(c.get(), t->timeout, 0, nullptr, confiavel, nullptr, "localhost", nullptr);
  const std::string alvo = std::string(conjunto == 0 ? "/t" : "/s") + caminho;
  WS_PEDIDO_HTTP p = {};
  p.metodo = WS_METODO_POST;
  p.host = "localhost";
  p.porta = t->porta;
  p.caminho = alvo.c_str();
  p.corpo = texto;
  p.tamanhoCorpo = static_cast<size_t>(tamanho);
  p.tipoConteudo = "text/xml";
  if (rc == WS_OK) rc = WS_HttpEnviaPedido(c.get(), &p);
  if (rc == WS_OK) rc = WS_HttpLeResposta(c.get(), WS_METODO_POST);
  if (rc == WS_OK) {
    *resposta = strdup(c->resposta.dados);
    *tamanhoResposta = static_cast<int32_t>(c->resposta.tamanho);
  }
  WS_ConexaoFecha(c.get());
  if (confiavel != nullptr) WS_LiberaConfiavel(confiavel);
  return rc;
}

void Libera(void *, char *resposta) { free(resposta); }

// What the table functions were handed.
struct Tabelas {
  std::vector<std::string> versoes;
  int32_t conjuntos = 0, aids = 0;
  std::string primeiroBin;
};

int32_t VerificaPlano(void *c, const MgmtPlanRplcmnt *plano, RegEmpresaStone *) {
  auto *t = static_cast<Tabelas *>(c);
  if (plano->MgmtPlan.qtdDataSet < 1) return 0;
  const auto &cntt = plano->MgmtPlan.DataSet[0].Cntt;
  for (int32_t i = 0; i < cntt.qtdActn; ++i)
    t->versoes.push_back(std::string(cntt.Actn[i].DataSetId.Nm) + "=" +
                         cntt.Actn[i].DataSetId.Vrsn);
  return 1;
}

void GravaConfiguracao(void *c, const AccptrCfgtnUpd *cfg, RegEmpresaStone *) {
  auto *t = static_cast<Tabelas *>(c);
  t->conjuntos = cfg->AccptrCfgtn.qtdDataSet;
  if (t->conjuntos == 0) return;
  const auto &tp = cfg->AccptrCfgtn.DataSet[0].Cntt.TermnlParams;
  t->aids = tp.AidTbl.qtdAid;
  if (tp.BinRngTbl.qtdBinRng > 0) t->primeiroBin = tp.BinRngTbl.BinRng[0].MinRange;
}

struct Troca {
  FakeStone host;
  Transporte transporte{host.porta(), host.ca()};
  Tabelas tabelas;
  OpcoesTrocaHost opcoes{Posta, Libera, &transporte, {VerificaPlano, GravaConfiguracao, &tabelas}};
  host_teste::Transacao t;
  RespostaHost r;

  int Executa(int operacao, const char *idOriginal = nullptr) {
    if (PreencheDadosMsgHost(operacao, &t.msg, &t.registro, &t.dados, &t.empresa, idOriginal) != 0)
      return -1;
    return TrocaMensagemHost(operacao, &opcoes, &t.msg, &r, &t.empresa);
  }
};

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

  strcpy(x.t.registro.referenciaHost, id.c_str());
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_CONFIRMACAO));
  EXPECT_STREQ("APPR", x.r.palavraResposta);

  strcpy(x.t.dados.referenciaOriginal, id.c_str());
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_CONSULTA));
  EXPECT_EQ(id, x.r.idTransacaoHost);
  EXPECT_EQ(codigo, x.r.codigoAutorizacao);
  EXPECT_STREQ("1000", x.r.valor);
  EXPECT_STREQ("APPR", x.r.palavraResposta);

  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_CANCELAMENTO, id.c_str()));
  EXPECT_STREQ("APPR", x.r.palavraResposta);
  EXPECT_EQ(20u, strlen(x.r.idTransacaoHost));
  EXPECT_NE(id, x.r.idTransacaoHost);
  EXPECT_NE(nullptr, strstr(x.r.cupomCliente, "VIA CLIENTE"));
  EXPECT_STREQ("APROVADA", x.r.textoDisplay);

  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_DESFAZIMENTO));
  EXPECT_STREQ("APPR", x.r.palavraResposta);

  strcpy(x.t.registro.valor, "1017");
  ASSERT_EQ(0, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_STREQ("DECL", x.r.palavraResposta);
  EXPECT_STREQ("1017", x.r.motivoResposta);

  std::vector<std::string> caminhos;
  for (const fakestone::Pedido &p : fakestone::LeRegistro(x.host.registro()))
    caminhos.push_back(p.caminho);
  EXPECT_EQ((std::vector<std::string>{"/t/Report", "/t/Report", "/s/Authorize",
                                      "/s/CompletionAdvice", "/s/TransactionStatusReport",
                                      "/s/Cancellation", "/s/Cancellation", "/s/Authorize"}),
            caminhos);
}

TEST(TrocasFakeStone, ClientTimeOutGivesOneAndAnHttpFailureTwoWithItsTrace) {
  Troca x;
  ASSERT_TRUE(x.host.pronto());
  x.transporte.timeout = 1;
  ASSERT_TRUE(x.host.Comanda("/s/Authorize 1 atraso 2500"));
  host_teste::Traces traces;
  EXPECT_EQ(1, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_FALSE(traces.Contem("[Lib - WebSvc]"));
  ASSERT_TRUE(x.host.Comanda("/s/Authorize 1 status 503"));
  EXPECT_EQ(2, x.Executa(OPERACAO_HOST_AUTORIZACAO));
  EXPECT_TRUE(traces.Contem("[Lib - WebSvc] retornou o erro 2503"));
  EXPECT_EQ(0, x.Executa(OPERACAO_HOST_AUTORIZACAO));
}

}  // namespace
