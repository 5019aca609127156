// fakestone as its users meet it: started as a program, posted to over verified TLS or plain
// HTTP with the web-service client's transport, driven by its command file, read back through
// its request log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chavemestra.h"
#include "fakestone_registro.h"
#include "morvo_test_child.h"
#include "morvo_test_config.h"
#include "morvo_test_files.h"
#include "tcp_lib.h"
#include "testcert.h"
#include "ws_certificado.h"
#include "ws_conexao.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_tls.h"

namespace {

// A running fakestone on a free loopback port, ended with SIGTERM.
class Host {
 public:
  // Extra arguments go after the usual ones. Passing a directory lets two hosts, one after the
  // other, share it and so its ca.crt; without one, each host keeps its own below its scratch
  // root. Construction does not fail when the program does not start: tests assert pronto() first.
  explicit Host(std::vector<std::string> extras = {}, std::string dir = "") {
    dir_ = dir.empty() ? raiz_.path() + "/host" : dir;
    registro_ = raiz_ / "registro.jsonl";
    chegadas_ = raiz_ / "chegadas.txt";
    comandos_ = raiz_ / "comandos.txt";
    porta_ = morvo_test::FreePort();
    std::vector<std::string> args = {MORVO_FAKESTONE_BIN, "--porta", std::to_string(porta_),
                                     "--dir", dir_, "--registro", registro_,
                                     "--chegadas", chegadas_, "--comandos", comandos_};
    args.insert(args.end(), extras.begin(), extras.end());
    filho_ = morvo_test::Start(args);
    // "pronto" comes once it listens; ca.crt must exist by then (HTTPS).
    pronto_ = fakestone::EsperaPronto(filho_.out, 20000);
    // Checked at once and remembered, since a later look could not tell whether the file was there
    // when "pronto" was printed. With --http no test relies on it.
    caExistiaAoPronto_ = morvo_test::Exists(ca());
  }
  ~Host() { Termina(); }
  // SIGTERM; whether it ended within a second.
  bool Termina() {
    // The destructor calls this again after a test has ended the host itself, and then there is
    // nothing left to do. The guard also keeps kill from being given 0 or -1, which would signal a
    // whole group of processes instead of one child.
    if (filho_.pid <= 0) return true;
    kill(filho_.pid, SIGTERM);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int status = 0;
    bool acabou = false;
    // WNOHANG makes waitpid return at once, so the loop looks about every millisecond until the
    // child is reaped or the second has passed.
    while (!(acabou = waitpid(filho_.pid, &status, WNOHANG) == filho_.pid) &&
           std::chrono::steady_clock::now() < limite)
      usleep(1000);
    // A host that ignored SIGTERM is killed and then waited for without a limit, so no zombie or
    // busy port is left to the next test. The result stays false, which is what the restart test
    // checks.
    if (!acabou) {
      kill(filho_.pid, SIGKILL);
      waitpid(filho_.pid, &status, 0);
    }
    close(filho_.out);
    filho_.pid = -1;
    return acabou;
  }
  bool pronto() const { return pronto_; }
  bool caExistiaAoPronto() const { return caExistiaAoPronto_; }
  unsigned short porta() const { return static_cast<unsigned short>(porta_); }
  std::string ca() const { return dir_ + "/ca.crt"; }
  const std::string &dir() const { return dir_; }
  const morvo_test::ScratchRoot &raiz() const { return raiz_; }
  std::vector<fakestone::Pedido> Registro() const { return fakestone::LeRegistro(registro_); }
  const std::string &chegadas() const { return chegadas_; }
  // Returns once the command file has been taken, so a request posted after a true result meets
  // the knob. A true result says nothing of whether the line was understood.
  bool Comanda(const std::string &linha) const { return fakestone::Comanda(comandos_, linha); }
  bool ComandoExiste() const { return morvo_test::Exists(comandos_); }

 private:
  // The destructor's body ends the program before the members are destroyed, so the scratch root
  // outlives the process that writes its logs and certificates there.
  morvo_test::ScratchRoot raiz_{false};
  std::string dir_, registro_, chegadas_, comandos_;
  int porta_ = 0;
  morvo_test::Child filho_;
  bool pronto_ = false, caExistiaAoPronto_ = false;
};

// rc is WS_OK for a good answer, or the transport's error; an HTTP error status shows as 2000 plus
// the status, so 503 arrives as 2503. The -1 stands until a request has been tried.
struct Resposta {
  int rc = -1;
  std::string corpo, cabecalho;
  int keepAlive = 0;
};

// One client connection (TLS when a CA file is given, trusting it for "localhost").
class Cliente {
 public:
  Cliente(unsigned short porta, const std::string &ca) : c_(new WS_CONEXAO) {
    // The result of the connect goes straight in as the socket: a negative one is an error code,
    // which the next line keeps in rcTls_ so that the handshake is skipped and Posta reports it.
    WS_ConexaoInicia(c_.get(), TCP_ConnectEx("127.0.0.1", porta, 5), 10);
    if (c_->socket < 0) rcTls_ = c_->socket;
    if (!ca.empty() && rcTls_ == 0) {
      rcTls_ = WS_CarregaConfiavel(ca.c_str(), &confiavel_);
      if (rcTls_ == 0)
        rcTls_ = WS_TlsInicia(c_.get(), 10, 0, nullptr, confiavel_, nullptr, "localhost", nullptr);
    }
  }
  ~Cliente() {
    // The connection is closed before the CA it was verified against is released. confiavel_ stays
    // null for plain HTTP or when the CA could not be loaded.
    WS_ConexaoFecha(c_.get());
    if (confiavel_ != nullptr) WS_LiberaConfiavel(confiavel_);
  }
  int rcTls() const { return rcTls_; }
  // May be called several times on one object, which then reuses the connection; the tests on kept
  // connections rely on this. The request holds pointers into the caller's strings, so they must
  // live until the call returns.
  Resposta Posta(const std::string &caminho, const std::string &corpo) {
    Resposta r;
    WS_PEDIDO_HTTP p = {};
    p.metodo = WS_METODO_POST;
    p.host = "localhost";
    p.caminho = caminho.c_str();
    p.corpo = corpo.data();
    p.tamanhoCorpo = corpo.size();
    p.tipoConteudo = "text/xml";
    // A failed connect or handshake becomes the result and nothing is sent. The answer is read
    // only after a request that went out whole.
    r.rc = rcTls_ != 0 ? rcTls_ : WS_HttpEnviaPedido(c_.get(), &p);
    if (r.rc == 0) r.rc = WS_HttpLeResposta(c_.get(), WS_METODO_POST);
    // Copied out because the buffers belong to the connection, which the next call reuses and the
    // destructor closes. Whatever was received is copied even when rc tells of an error, so tests
    // can look at the body of a refused call.
    if (c_->resposta.dados != nullptr) r.corpo.assign(c_->resposta.dados, c_->resposta.tamanho);
    if (c_->cabecalho.texto.dados != nullptr)
      r.cabecalho.assign(c_->cabecalho.texto.dados, c_->cabecalho.texto.tamanho);
    r.keepAlive = c_->cabecalho.keepAlive;
    return r;
  }

 private:
  std::unique_ptr<WS_CONEXAO> c_;
  WS_CERTIFICADO *confiavel_ = nullptr;
  int rcTls_ = 0;
};

// Opens and closes a connection for this single request, so each call appears in the request log
// under its own connection number.
Resposta Posta(const Host &h, const std::string &caminho, const std::string &corpo,
               bool tls = true) {
  Cliente c(h.porta(), tls ? h.ca() : "");
  return c.Posta(caminho, corpo);
}

// The namespace is given without its "urn:", which is added here. The content goes in unescaped,
// as XML.
std::string Documento(const char *ns, const std::string &conteudo) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Document xmlns=\"urn:") + ns +
         "\">" + conteudo + "</Document>";
}

// The amount chooses the outcome: one that ends in 17 is declined, others are approved. An empty
// account type leaves AcctTp out, so a test can see it echoed just when it was sent.
std::string Autorizacao(const std::string &ref, const std::string &valor,
                        const std::string &tipoConta = "") {
  return Documento("AcceptorAuthorisationRequestV02.1",
                   "<AccptrAuthstnReq><Hdr><MsgFctn>AUTQ</MsgFctn><PrtcolVrsn>2.0</PrtcolVrsn>"
                   "</Hdr><AuthstnReq><Envt><Mrchnt><Id><Id>123456789</Id></Id></Mrchnt>"
                   "<Card><PlainCardData><PAN>4111111111111111</PAN></PlainCardData></Card>"
                   "</Envt><Tx><TxCaptr>true</TxCaptr><TxId><TxDtTm>2024-03-05T14:30:15</TxDtTm>"
                   "<TxRef>" + ref + "</TxRef></TxId><TxDtls><Ccy>986</Ccy><TtlAmt>" + valor +
                   "</TtlAmt>" + (tipoConta.empty() ? "" : "<AcctTp>" + tipoConta + "</AcctTp>") +
                   "</TxDtls></Tx></AuthstnReq></AccptrAuthstnReq>");
}

std::string Relatorio(const std::string &conjuntos) {
  // StsRpt appears twice, as the root and as its child, which is why the host looks up paths that
  // begin with "StsRpt/StsRpt/".
  return Documento("StatusReportV02.1",
                   "<StsRpt><Hdr><FrmtVrsn>2.0</FrmtVrsn></Hdr><StsRpt><POIId><Id>123456789</Id>"
                   "</POIId>" + conjuntos + "</StsRpt></StsRpt>");
}

std::string Plano() {
  // The MGTP inside DataSetReqrd is what makes the host answer with the plan; the outer STRP is
  // not looked at.
  return Relatorio("<DataSet><Id><Tp>STRP</Tp></Id><Cntt><DataSetReqrd><Id><Tp>MGTP</Tp></Id>"
                   "</DataSetReqrd></Cntt></DataSet>");
}

std::string PedeTabela(const std::string &nome) {
  // One data set asking for one table. Calls can be joined to ask for several, as in
  // PedeTabela("AIDS") + PedeTabela("BINS"), inside one Relatorio.
  return "<DataSet><Id><Tp>STRP</Tp></Id><Cntt><DataSetReqrd><Id><Nm>" + nome +
         "</Nm><Tp>TRPR</Tp><Vrsn>00000001</Vrsn></Id></DataSetReqrd></Cntt></DataSet>";
}

std::string Situacao(const std::string &id) {
  return Documento("AcceptorTransactionStatusReportRequestV02.1",
                   "<AccptrTxStsRptRq><Hdr><MsgFctn>TSRR</MsgFctn></Hdr><TxStsRpt><Tx>"
                   "<TxRpt>OPRS</TxRpt><OrgnlTx><RcptTxId>" + id +
                   "</RcptTxId></OrgnlTx></Tx></TxStsRpt></AccptrTxStsRptRq>");
}

// The text of the first element of that name, "" when none.
std::string Texto(const std::string &xml, const std::string &nome) {
  // The ">" makes the name exact, so "Rspn" does not find "RspnRsn". In "<TxRef>000123</TxRef>"
  // the text starts at 7 and the closing tag at 13, which gives six characters. Without a closing
  // tag the rest of the document is returned, and escaped characters stay escaped.
  const std::string abre = "<" + nome + ">";
  size_t i = xml.find(abre);
  if (i == std::string::npos) return "";
  i += abre.size();
  return xml.substr(i, xml.find("</" + nome + ">", i) - i);
}

bool Contem(const std::string &texto, const std::string &parte) {
  return texto.find(parte) != std::string::npos;
}

TEST(FakeStone, TrustedOverTlsAgainAfterARestartAndPlainWithHttp) {
  // Declared outside the blocks so that the directory outlives both hosts: the second must find
  // the first one's certificates there.
  morvo_test::ScratchRoot raiz(false);
  std::string ca;
  {
    Host h({}, raiz / "d");
    ASSERT_TRUE(h.pronto());
    EXPECT_TRUE(h.caExistiaAoPronto());
    // The bytes are kept to compare after the restart. Were a new CA made each time, clients that
    // had been given the first ca.crt would refuse the second host.
    ca = morvo_test::ReadFile(h.ca());
    Resposta r = Posta(h, "/stone/Authorize", Autorizacao("1", "1000"));
    EXPECT_EQ(WS_OK, r.rc);
    EXPECT_TRUE(Contem(r.corpo, "<Rspn>APPR</Rspn>"));
    EXPECT_TRUE(h.Termina()) << "SIGTERM must end it within 1 s";
  }
  {
    Host h({}, raiz / "d");
    ASSERT_TRUE(h.pronto());
    EXPECT_EQ(ca, morvo_test::ReadFile(h.ca()));
    EXPECT_EQ(WS_OK, Posta(h, "/stone/Authorize", Autorizacao("2", "1000")).rc);
  }
  // This host has its own directory and speaks plain HTTP: the client gets no CA file and so makes
  // no handshake, and the log must say tls false.
  Host h({"--http"});
  ASSERT_TRUE(h.pronto());
  Resposta r = Posta(h, "/x/Authorize", Autorizacao("3", "1000"), false);
  EXPECT_EQ(WS_OK, r.rc);
  EXPECT_TRUE(Contem(r.corpo, "AccptrAuthstnRspn"));
  ASSERT_EQ(1u, h.Registro().size());
  EXPECT_FALSE(h.Registro()[0].tls);
}

TEST(FakeStone, RoutesAnswerTheirDocuments) {
  Host h;
  ASSERT_TRUE(h.pronto());
  // Made before the table of cases because the status report case needs the id and the
  // authorisation code of a sale this same host gave.
  const std::string autorizada = Posta(h, "/s/Authorize", Autorizacao("000123", "1000")).corpo;
  const std::string id = Texto(autorizada, "RcptTxId");
  struct Caso {
    std::string caminho, corpo, ns;
    std::vector<std::string> partes;
  } casos[] = {
      {"/s/Authorize", Autorizacao("000123050324143015", "1000", "CHCK"),
       "urn:AcceptorAuthorisationResponseV02.1",
       {"<TxRef>000123050324143015</TxRef>", "<TtlAmt>1000</TtlAmt><AcctTp>CHCK</AcctTp>",
        "<Rspn>APPR</Rspn>",
        "<RspnRsn>0000</RspnRsn>", "<AuthstnCd>", "<MsgDstn>CRCP</MsgDstn>",
        "<MsgDstn>MRCP</MsgDstn>", "<ActnTp>DISP</ActnTp>"}},
      {"/s/Authorize", Autorizacao("000124", "1017"), "urn:AcceptorAuthorisationResponseV02.1",
       {"<Rspn>DECL</Rspn>", "<RspnRsn>1017</RspnRsn>", "<TtlAmt>1017</TtlAmt>"}},
      {"/s/Cancellation",
       Documento("AcceptorCancellationRequestV02.1",
                 "<AccptrCxlReq><CxlReq><Tx><TxId><TxRef>000125</TxRef></TxId><TxDtls>"
                 "<TtlAmt>2500</TtlAmt></TxDtls></Tx></CxlReq></AccptrCxlReq>"),
       "urn:AcceptorCancellationResponseV02.1",
       {"<TxRef>000125</TxRef>", "<TtlAmt>2500</TtlAmt>", "<Rspn>APPR</Rspn>",
        "<RspnRsn>0000</RspnRsn>", "<MsgDstn>CRCP</MsgDstn>", "<MsgDstn>MRCP</MsgDstn>",
        "<ActnTp>DISP</ActnTp>"}},
      {"/s/CompletionAdvice",
       Documento("AcceptorCompletionAdviceV02.1",
                 "<AccptrCmpltnAdvc><CmpltnAdvc><Tx><TxId><TxRef>000126</TxRef></TxId></Tx>"
                 "</CmpltnAdvc></AccptrCmpltnAdvc>"),
       "urn:AcceptorCompletionAdviceResponseV02.1",
       {"<CmpltnAdvcRspn><Tx>", "<TxRef>000126</TxRef>", "<Rspn>APPR</Rspn>"}},
      {"/s/TransactionStatusReport", Situacao(id),
       "urn:AcceptorTransactionStatusReportResponseV02.1",
       {"<Oprs><Authstn><RcptOprId>" + id + "</RcptOprId>", "<AuthrsdAmt>1000</AuthrsdAmt>",
        "<AuthstnCd>" + Texto(autorizada, "AuthstnCd") + "</AuthstnCd>", "<Rspn>APPR</Rspn>"}},
      {"/s/TransactionStatusReport", Situacao("99999999999999999999"),
       "urn:AcceptorRejectionV02.1", {"<RjctRsn>"}},
      {"/t/Report", Plano(), "urn:ManagementPlanReplacementV02.1",
       {"<DwnldTrf>true</DwnldTrf>", "<Nm>AIDS</Nm><Tp>TRPR</Tp><Vrsn>00000001</Vrsn>",
        "<Nm>CAPKS</Nm><Tp>TRPR</Tp><Vrsn>00000001</Vrsn>",
        "<Nm>BINS</Nm><Tp>TRPR</Tp><Vrsn>00000001</Vrsn>",
        "<Nm>CARDBRANDS</Nm><Tp>TRPR</Tp><Vrsn>00000001</Vrsn>"}},
      {"/t/Report", Relatorio(PedeTabela("AIDS") + PedeTabela("BINS")),
       "urn:AcceptorConfigurationUpdateV02.1",
       {"<DwnldTrf>true</DwnldTrf>", "<DataSet><Id><Nm>AIDS</Nm>", "<DataSet><Id><Nm>BINS</Nm>",
        "<Cntt>" + morvo_test::ReadFile(FAKESTONE_TABELAS_PADRAO) + "</Cntt>"}},
  };
  // Starts with the first sale's id, so the two authorisations of the loop must differ from it as
  // well as from each other. The set refuses a duplicate, which shows as second being false.
  std::set<std::string> ids = {id};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.caminho + " " + c.corpo);
    Resposta r = Posta(h, c.caminho, c.corpo);
    // Rejections are expected to be WS_OK too: they come with HTTP 200, and the namespace checked
    // below tells them from the normal answers.
    ASSERT_EQ(WS_OK, r.rc);
    EXPECT_TRUE(Contem(r.cabecalho, "Content-Type: text/xml")) << r.cabecalho;
    // The namespace is compared with its quotes and the closing bracket, so a longer name that
    // merely begins the same way does not pass.
    EXPECT_TRUE(Contem(r.corpo, "<Document xmlns=\"" + c.ns + "\">")) << r.corpo;
    for (const std::string &p : c.partes) EXPECT_TRUE(Contem(r.corpo, p)) << p << "\n" << r.corpo;
    if (c.caminho == "/s/Authorize") {
      EXPECT_EQ(20u, Texto(r.corpo, "RcptTxId").size());
      EXPECT_TRUE(ids.insert(Texto(r.corpo, "RcptTxId")).second) << "a RcptTxId repeated";
    }
  }
  // The plan's versions and the table file change by command; another file is served as is.
  const std::string outra = h.raiz() / "outras.xml";
  ASSERT_TRUE(morvo_test::WriteFile(outra, "<TermnlParams><BinRngTbl/></TermnlParams>"));
  // Four different versions, so the checks on the first and last tables below also show that
  // versions are matched to tables in order.
  ASSERT_TRUE(h.Comanda("versoes 00000002 00000003 00000004 00000005"));
  ASSERT_TRUE(h.Comanda("tabelas " + outra));
  const std::string plano = Posta(h, "/t/Report", Plano()).corpo;
  for (const char *v : {"<Nm>AIDS</Nm><Tp>TRPR</Tp><Vrsn>00000002</Vrsn>",
                        "<Nm>CARDBRANDS</Nm><Tp>TRPR</Tp><Vrsn>00000005</Vrsn>"})
    EXPECT_TRUE(Contem(plano, v)) << plano;
  EXPECT_TRUE(Contem(Posta(h, "/t/Report", Relatorio(PedeTabela("BINS"))).corpo,
                     "<Cntt><TermnlParams><BinRngTbl/></TermnlParams></Cntt>"));
  // A last segment that is no known route gives HTTP 404, which the client reports as 2404.
  EXPECT_EQ(2404, Posta(h, "/s/Outro", Autorizacao("1", "1")).rc);
}

// The requests of one kept connection are read each on its own: a document cut short is refused
// and leaves nothing behind for the next; prefixed names read as plain ones.
TEST(FakeStone, EachRequestOfAKeptConnectionIsReadAfresh) {
  Host h;
  ASSERT_TRUE(h.pronto());
  // A single client for all cases, so every document goes over the same connection, one after
  // another.
  Cliente c(h.porta(), h.ca());
  const std::string cortada = Autorizacao("000301", "1000");
  // Each name carries the prefix "a:", Document included. The amount 3017 makes the answer a
  // decline, which shows that the prefixed amount was really read and not just the reference.
  const std::string prefixada =
      "<?xml version=\"1.0\"?><a:Document xmlns:a=\"urn:AcceptorAuthorisationRequestV02.1\">"
      "<a:AccptrAuthstnReq><a:AuthstnReq><a:Tx><a:TxId><a:TxRef>000303</a:TxRef></a:TxId>"
      "<a:TxDtls><a:TtlAmt>3017</a:TtlAmt></a:TxDtls></a:Tx></a:AuthstnReq></a:AccptrAuthstnReq>"
      "</a:Document>";
  // The order matters: the half document sits between two whole ones, so elements left open by it
  // would spoil the paths of the request that follows. References and amounts differ, so an answer
  // with values from an earlier request would show.
  struct Caso {
    std::string corpo;
    std::vector<std::string> partes;
  } casos[] = {
      {Autorizacao("000300", "1000"), {"<TxRef>000300</TxRef>", "<Rspn>APPR</Rspn>"}},
      {cortada.substr(0, cortada.size() / 2), {"<RjctRsn>PARS</RjctRsn>"}},
      {Autorizacao("000302", "2017"),
       {"<TxRef>000302</TxRef>", "<TtlAmt>2017</TtlAmt>", "<Rspn>DECL</Rspn>"}},
      {prefixada, {"<TxRef>000303</TxRef>", "<TtlAmt>3017</TtlAmt>", "<Rspn>DECL</Rspn>"}},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.corpo);
    const Resposta r = c.Posta("/s/Authorize", caso.corpo);
    ASSERT_EQ(WS_OK, r.rc);
    // Checked after the rejection as well: a document that cannot be read must not cost the client
    // its connection, or the later cases would not run on it.
    EXPECT_EQ(1, r.keepAlive);
    for (const std::string &p : caso.partes)
      EXPECT_TRUE(Contem(r.corpo, p)) << p << "\n" << r.corpo;
  }
}

TEST(FakeStone, TablesFileNamedAtStartIsServedAsIs) {
  // Declared before the host and so destroyed after it: the table file is read at each request and
  // must stay in place while the host runs.
  morvo_test::ScratchRoot raiz(false);
  const std::string arquivo = raiz / "t.xml";
  ASSERT_TRUE(morvo_test::WriteFile(arquivo, "<TermnlParams><AidTbl/></TermnlParams>"));
  Host h({"--tabelas", arquivo});
  ASSERT_TRUE(h.pronto());
  // Finding the fragment directly between the Cntt tags shows that it was neither escaped nor
  // wrapped.
  EXPECT_TRUE(Contem(Posta(h, "/t/Report", Relatorio(PedeTabela("AIDS"))).corpo,
                     "<Cntt><TermnlParams><AidTbl/></TermnlParams></Cntt>"));
}

TEST(FakeStone, KnobsHoldForTheirCallsThenTheAnswerIsNormal) {
  Host h;
  ASSERT_TRUE(h.pronto());
  struct Caso {
    std::string comando;  // after "<path> 2 "
    std::string caminho;
    // Run on both of the calls the knob covers, so a departure that held for the first call alone
    // would fail.
    std::function<void(const Resposta &)> confere;
  };
  const Caso casos[] = {
      {"status 503", "/a/Authorize", [](const Resposta &r) { EXPECT_EQ(2503, r.rc); }},
      {"fecha", "/a/Authorize",
       [](const Resposta &r) { EXPECT_NE(WS_OK, r.rc) << "closed without answer"; }},
      {"rejeita ABCDE Terminal bloqueado", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_TRUE(Contem(r.corpo, "<Document xmlns=\"urn:AcceptorRejectionV02.1\">"));
         EXPECT_TRUE(Contem(r.corpo, "<RjctRsn>ABCDE</RjctRsn><AddtlInf>Terminal bloqueado</AddtlInf>"));
       }},
      {"rejeita WXYZ Sem plano", "/a/Report",
       [](const Resposta &r) {
         EXPECT_TRUE(Contem(r.corpo, "<Document xmlns=\"urn:TerminalManagementRejectionV02.1\">"));
         EXPECT_TRUE(Contem(r.corpo, "<RjctRsn>WXYZ</RjctRsn><AddtlInf>Sem plano</AddtlInf>"));
       }},
      {"corpo lixo", "/a/Authorize",
       [](const Resposta &r) {
         // The transport judges the HTTP exchange and not the document, so a body that is no XML
         // is still a successful call.
         EXPECT_EQ(WS_OK, r.rc);
         EXPECT_FALSE(Contem(r.corpo, "<Document"));
       }},
      {"corpo html", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_TRUE(Contem(r.cabecalho, "Content-Type: text/html"));
         EXPECT_EQ(0u, r.corpo.find("<html>"));
       }},
      {"corpo json", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_TRUE(Contem(r.cabecalho, "Content-Type: application/json"));
         EXPECT_EQ(0u, r.corpo.find("{"));
       }},
      {"envio chunked", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_EQ(WS_OK, r.rc);
         EXPECT_TRUE(Contem(r.cabecalho, "Transfer-Encoding: chunked"));
         EXPECT_TRUE(Contem(r.corpo, "<Rspn>APPR</Rspn>"));
         // "</Document>" has 11 characters, so finding it at size - 11 means the body ends right
         // there: no chunk sizes left in it and nothing missing.
         EXPECT_EQ(r.corpo.size() - 11, r.corpo.rfind("</Document>"));
       }},
      {"envio fechamento", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_EQ(WS_OK, r.rc);
         // With neither a length nor chunks, the end of the body is the end of the connection, so
         // the client must not count on keeping it.
         EXPECT_FALSE(Contem(r.cabecalho, "Content-Length"));
         EXPECT_EQ(0, r.keepAlive);
         EXPECT_EQ(r.corpo.size() - 11, r.corpo.rfind("</Document>"));
       }},
      {"omite RspnRsn", "/a/Authorize",
       [](const Resposta &r) {
         // The search is for the bare name, so it would catch the closing tag as well. Rspn
         // staying in place shows that the omission goes by exact name.
         EXPECT_FALSE(Contem(r.corpo, "RspnRsn"));
         EXPECT_TRUE(Contem(r.corpo, "<Rspn>APPR</Rspn>"));
       }},
      {"corta 11", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_EQ(WS_OK, r.rc);
         EXPECT_FALSE(Contem(r.corpo, "</Document>"));
         // Cutting 11 bytes removes just "</Document>", so the document must now end with
         // "</AccptrAuthstnRspn>", which is 20 characters long.
         EXPECT_EQ(r.corpo.size() - 20, r.corpo.rfind("</AccptrAuthstnRspn>"));
       }},
      {"elemento Rspn TECH", "/a/Authorize",
       [](const Resposta &r) {
         EXPECT_TRUE(Contem(r.corpo, "<Rspn>TECH</Rspn><RspnRsn>0000</RspnRsn>"));
       }},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.comando);
    const std::string corpo = c.caminho == "/a/Report" ? Plano() : Autorizacao("7", "1000");
    // Makes, for instance, "/a/Authorize 2 status 503": the next two calls to that path depart
    // from normal and the third does not.
    ASSERT_TRUE(h.Comanda(c.caminho + " 2 " + c.comando));
    EXPECT_FALSE(h.ComandoExiste());
    // Another base with the same last segment is not touched.
    EXPECT_EQ(WS_OK, Posta(h, "/b" + c.caminho.substr(2), corpo).rc);
    for (int i = 0; i < 2; ++i) c.confere(Posta(h, c.caminho, corpo));
    // The third call must be normal again. That also leaves no knob behind on the path, so the
    // cases do not mix.
    Resposta normal = Posta(h, c.caminho, corpo);
    EXPECT_EQ(WS_OK, normal.rc);
    EXPECT_TRUE(Contem(normal.corpo, c.caminho == "/a/Report" ? "<MgmtPlanRplcmnt>"
                                                              : "<RspnRsn>0000</RspnRsn>"));
  }
  ASSERT_TRUE(h.Comanda("/a/Authorize 2 atraso 300"));
  for (int i = 0; i < 3; ++i) {
    const auto antes = std::chrono::steady_clock::now();
    EXPECT_EQ(WS_OK, Posta(h, "/a/Authorize", Autorizacao("8", "1000")).rc);
    // The first two calls have a lower bound on their time. The third must just succeed: it has no
    // upper bound, so a slow machine cannot make the test fail.
    if (i < 2) {
      EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(300));
    }
  }
  // The closed calls were logged with status 0.
  int fechadas = 0;
  // Only the "fecha" case closes without an answer, and it ran for two calls. The calls given HTTP
  // 503 were answered, so they are logged with that status.
  for (const fakestone::Pedido &p : h.Registro()) fechadas += p.status == 0;
  EXPECT_EQ(2, fechadas);
}

// A request the host holds is in the arrivals log as soon as it came, and in the request log
// only once answered: one answered meanwhile is logged, the held one is not.
TEST(FakeStone, AHeldRequestIsInTheArrivalsLogBeforeItIsAnswered) {
  Host h;
  ASSERT_TRUE(h.pronto());
  // The delay is far longer than the test needs, so the held request cannot be answered, and
  // logged, before the checks below are made.
  ASSERT_TRUE(h.Comanda("/a/Authorize 1 atraso 60000"));
  Resposta retida;
  std::thread cliente([&] { retida = Posta(h, "/a/Authorize", Autorizacao("1", "1000")); });
  // Waiting here fixes the order of arrival: without it the request to /b could come in first and
  // the comparison of the arrivals log would fail now and then.
  EXPECT_TRUE(fakestone::EsperaChegadas(h.chegadas(), "/a/Authorize", 1, 20000));
  EXPECT_EQ(WS_OK, Posta(h, "/b/Authorize", Autorizacao("2", "1000")).rc);
  std::vector<std::string> registrados;
  for (const fakestone::Pedido &p : h.Registro()) registrados.push_back(p.caminho);
  EXPECT_EQ(std::vector<std::string>{"/b/Authorize"}, registrados);
  EXPECT_EQ((std::vector<std::string>{"/a/Authorize", "/b/Authorize"}),
            fakestone::LeChegadas(h.chegadas()));
  // The held client gets no answer from a host that ended.
  h.Termina();
  cliente.join();
  EXPECT_NE(WS_OK, retida.rc);
}

// Once the command file is gone, every line of it is in force: a test that sets a knob and
// then posts must meet it. A long file keeps the host busy taking it, so a request that
// arrives while the last lines are still being taken shows.
TEST(FakeStone, CommandsAreInForceOnceTheFileIsGone) {
  Host h({"--http"});
  ASSERT_TRUE(h.pronto());
  // The client is connected before the command is written, so that the request follows the file's
  // disappearance with no connection set-up in between.
  Cliente c(h.porta(), "");
  std::string linhas;
  // These knobs are for a path nobody posts to: they take time to read and change no answer. The
  // knob that matters is the last line, so it would be the one missing if the file vanished too
  // early.
  for (int i = 0; i < 20000; ++i) linhas += "/outro/Report 1 status 500\n";
  ASSERT_TRUE(h.Comanda(linhas + "/a/Authorize 1 status 503"));
  EXPECT_EQ(2503, c.Posta("/a/Authorize", Autorizacao("9", "1000")).rc);
}

TEST(FakeStone, RequestLogHoldsEveryRequestOfConcurrentClients) {
  Host h;
  ASSERT_TRUE(h.pronto());
  constexpr int kClientes = 50;
  // Sized before the threads start, so each writes its own element and the vector never moves; no
  // lock is needed. The index is captured by value because the loop goes on changing it.
  std::vector<Resposta> respostas(kClientes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClientes; ++i)
    threads.emplace_back([&, i] {
      respostas[i] = Posta(h, "/c/Authorize", Autorizacao("REF" + std::to_string(i), "1000"));
    });
  for (std::thread &t : threads) t.join();
  for (const Resposta &r : respostas) EXPECT_EQ(WS_OK, r.rc);
  std::vector<fakestone::Pedido> log = h.Registro();
  ASSERT_EQ(static_cast<size_t>(kClientes), log.size());
  std::set<std::string> refs;
  std::set<int64_t> conexoes, sequencias;
  for (const fakestone::Pedido &p : log) {
    EXPECT_TRUE(p.tls);
    EXPECT_EQ("POST", p.metodo);
    EXPECT_EQ("/c/Authorize", p.caminho);
    EXPECT_EQ(200, p.status);
    EXPECT_TRUE(Contem(p.cabecalhos, "Content-Type: text/xml"));
    // The reference is taken from the logged body, so fifty different ones mean that no request
    // was lost, logged twice or mixed with another.
    refs.insert(Texto(p.corpo, "TxRef"));
    conexoes.insert(p.conexao);
    sequencias.insert(p.sequencia);
  }
  EXPECT_EQ(static_cast<size_t>(kClientes), refs.size());
  // Every Posta opened its own connection, so there must be as many connection numbers as clients.
  EXPECT_EQ(static_cast<size_t>(kClientes), conexoes.size());
  // The set is sorted, so its last element is the highest number: 50 for fifty requests means the
  // count starts at 1 and skips none.
  EXPECT_EQ(kClientes, *sequencias.rbegin());

  // Kept alive: two requests on one connection share its number; a new one gets another.
  {
    Cliente c(h.porta(), h.ca());
    EXPECT_EQ(WS_OK, c.Posta("/c/Authorize", Autorizacao("K1", "1000")).rc);
    EXPECT_EQ(WS_OK, c.Posta("/c/Authorize", Autorizacao("K2", "1000")).rc);
  }
  EXPECT_EQ(WS_OK, Posta(h, "/c/Authorize", Autorizacao("K3", "1000")).rc);
  log = h.Registro();
  ASSERT_EQ(static_cast<size_t>(kClientes + 3), log.size());
  // Entries 50 and 51 are K1 and K2, which share a connection, and 52 is K3 on another. The check
  // between them makes sure that the kept connection did not reuse a number from the first fifty.
  EXPECT_EQ(log[kClientes].conexao, log[kClientes + 1].conexao);
  EXPECT_EQ(0u, conexoes.count(log[kClientes].conexao));
  EXPECT_NE(log[kClientes + 1].conexao, log[kClientes + 2].conexao);

  // A client that trusts another CA refuses the certificate: nothing reaches the log.
  TC_PAR outra;
  // A second CA, unrelated to the host's. The client loads it without trouble and then fails at
  // the handshake, because the host's certificate was not signed by it.
  ASSERT_EQ(0, TC_CriaAc("outra", TC_CHAVE_EC, &outra));
  const std::string arquivo = h.raiz() / "outra.crt";
  ASSERT_EQ(0, TC_Grava(arquivo.c_str(), outra.certificado));
  Cliente recusa(h.porta(), arquivo);
  EXPECT_NE(WS_OK, recusa.rcTls());
  // A good request after the refused one serves as a marker: with exactly 54 lines and K4 as the
  // last, the refused handshake cannot have left one in between.
  EXPECT_EQ(WS_OK, Posta(h, "/c/Authorize", Autorizacao("K4", "1000")).rc);
  log = h.Registro();
  ASSERT_EQ(static_cast<size_t>(kClientes + 4), log.size());
  EXPECT_EQ("K4", Texto(log.back().corpo, "TxRef"));
}

// What a load bench counts is all a summary log holds: each request, its connection and its
// answer, without its header lines and body.
TEST(FakeStone, ASummaryLogHoldsEachRequestWithoutItsHeadersAndBody) {
  Host h({"--http", "--resumo"});
  ASSERT_TRUE(h.pronto());
  {
    // The block closes the connection after two requests, so R1 and R2 share a number and R3 gets
    // another.
    Cliente c(h.porta(), "");
    EXPECT_TRUE(Contem(c.Posta("/s/Authorize", Autorizacao("R1", "1000")).corpo, "<Rspn>APPR"));
    EXPECT_TRUE(Contem(c.Posta("/s/Authorize", Autorizacao("R2", "1000")).corpo, "<Rspn>APPR"));
  }
  EXPECT_EQ(WS_OK, Posta(h, "/s/Authorize", Autorizacao("R3", "1000"), false).rc);
  const std::vector<fakestone::Pedido> log = h.Registro();
  ASSERT_EQ(3u, log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    // The log is in the order of answering and the requests were sent one at a time, so line i
    // must hold number i + 1.
    EXPECT_EQ(static_cast<int64_t>(i + 1), log[i].sequencia);
    EXPECT_EQ("POST", log[i].metodo);
    EXPECT_EQ("/s/Authorize", log[i].caminho);
    EXPECT_EQ(200, log[i].status);
    EXPECT_EQ("", log[i].cabecalhos);
    EXPECT_EQ("", log[i].corpo);
  }
  EXPECT_EQ(log[0].conexao, log[1].conexao);
  EXPECT_NE(log[1].conexao, log[2].conexao);
  // The raw file is searched because LeRegistro reads a missing key as empty. R1 was sent only
  // inside the body, so finding it nowhere shows that the body was not written under some other
  // key either.
  EXPECT_EQ(std::string::npos, morvo_test::ReadFile(h.raiz() / "registro.jsonl").find("R1"));
}

TEST(FakeStone, CipheredUrlDecipheresToTheText) {
  const std::string url = "https://localhost:1/x";
  std::string saida;
  ASSERT_EQ(0, morvo_test::ExitCode(
                   morvo_test::RunChild({MORVO_FAKESTONE_BIN, "--cifra", url}, {}, &saida)));
  // The program prints two hex digits per byte and a newline. The URL has 21 characters, so 43 are
  // expected.
  ASSERT_EQ(2 * url.size() + 1, saida.size()) << saida;
  std::string bytes;
  // The condition i + 1 < size stops before the newline: the last pair starts at 40, and at 42 no
  // second digit is left.
  for (size_t i = 0; i + 1 < saida.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(saida.substr(i, 2), nullptr, 16)));
  // Deciphers in place, keeping the length, so the result can be compared with the URL directly.
  // It is the function the module itself offers, so the program's output must be what that
  // function undoes.
  DecifraValorConfig(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(url, bytes);
}

}  // namespace
