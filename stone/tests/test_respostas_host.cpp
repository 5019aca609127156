// Host answers recognised by namespace and copied into RespostaHost, rejections, and one
// exchange through a stand-in for the web-service client.
#include <gtest/gtest.h>

#include <string>

#include "mensagens_host_teste.h"

using namespace stone;

namespace {

// Puts a body inside a Document root that carries the namespace, the mark by which the reader
// tells one kind of answer from another.
std::string Documento(const std::string &nameSpace, const std::string &corpo) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document xmlns=\"" + nameSpace + "\">" +
         corpo + "</Document>";
}

// Hands over the text with its explicit length. The table handlers and the company stay null
// except where a test of the table answers passes its handlers.
int Le(int operacao, const std::string &texto, RespostaHost *r,
       const TratamentoTabelasHost *tabelas = nullptr, RegEmpresaStone *empresa = nullptr) {
  return LeRespostaHost(operacao, texto.data(), static_cast<int32_t>(texto.size()), r, tabelas,
                        empresa);
}

// A null destination leaves the MsgDstn element out altogether instead of writing it empty; the
// display actions below are built that way.
std::string Acao(const char *tipo, const char *destino, const char *conteudo) {
  return std::string("<Actn><ActnTp>") + tipo + "</ActnTp><MsgToPres>" +
         (destino ? std::string("<MsgDstn>") + destino + "</MsgDstn>" : "") + "<MsgCntt>" +
         conteudo + "</MsgCntt></MsgToPres></Actn>";
}

// The actions hold two customer receipts and a display text followed by an empty one, so that the
// order in which actions are applied shows in the result. The exchange test at the end of the file
// answers with this document too.
const std::string kAutorizacao = Documento(
    "urn:AcceptorAuthorisationResponseV02.1",
    "<AccptrAuthstnRspn><Hdr><MsgFctn>AUTP</MsgFctn></Hdr><AuthstnRspn><Envt><MrchntId><Id>1"
    "</Id></MrchntId></Envt><Tx><TxId><TxDtTm>2024-03-05T14:30:20</TxDtTm><TxRef>654321</TxRef>"
    "</TxId><RcptTxId>58a1c2d3e4f5a6b7c8d9</RcptTxId><TxDtls><Ccy>986</Ccy><TtlAmt>1000</TtlAmt>"
    "<ICCRltdData>910A0102030405060708090A</ICCRltdData></TxDtls></Tx><TxRspn><AuthstnRslt>"
    "<RspnToAuthstn><Rspn>DECL</Rspn><RspnRsn>1002</RspnRsn></RspnToAuthstn><AuthstnCd>A1B2C3"
    "</AuthstnCd></AuthstnRslt><Bal><Amt>55000</Amt></Bal>" +
        Acao("PRNT", "CRCP", "VIA ANTIGA") + Acao("PRNT", "CRCP", "VIA CLIENTE") +
        Acao("PRNT", "MRCP", "VIA LOJA") + Acao("DISP", nullptr, "TRANSACAO NEGADA") +
        Acao("DISP", nullptr, "") +
        "</TxRspn></AuthstnRspn></AccptrAuthstnRspn>");

// Each slot is given a different value, so a field copied into the wrong slot fails its own check.
TEST(LeRespostaHost, AuthorisationAnswerFillsEverySlot) {
  RespostaHost r;
  ASSERT_EQ(Le(OPERACAO_HOST_AUTORIZACAO, kAutorizacao, &r), 0);
  EXPECT_STREQ(r.dataHoraHost, "2024-03-05T14:30:20");
  EXPECT_STREQ(r.valor, "1000");
  EXPECT_STREQ(r.idTransacaoHost, "58a1c2d3e4f5a6b7c8d9");
  EXPECT_STREQ(r.referenciaHost, "654321");
  EXPECT_STREQ(r.motivoResposta, "1002");
  EXPECT_STREQ(r.palavraResposta, "DECL");
  EXPECT_STREQ(r.codigoAutorizacao, "A1B2C3");
  EXPECT_STREQ(r.dadosChip, "910A0102030405060708090A");
  EXPECT_STREQ(r.saldo, "55000");
  // Two PRNT actions are addressed to CRCP and the later one wins: "VIA ANTIGA" is replaced by
  // "VIA CLIENTE".
  EXPECT_STREQ(r.cupomCliente, "VIA CLIENTE");
  EXPECT_STREQ(r.cupomEstabelecimento, "VIA LOJA");
  // The last DISP action is empty and must not wipe the text an earlier one set.
  EXPECT_STREQ(r.textoDisplay, "TRANSACAO NEGADA");
}

TEST(LeRespostaHost, CancellationAnswerCopiesNeitherChipDataNorBalance) {
  std::string texto = Documento(
      "urn:AcceptorCancellationResponseV02.1",
      "<AccptrCxlRspn><CxlRspn><Tx><TxId><TxRef>777777</TxRef></TxId><TxDtls><TtlAmt>500"
      "</TtlAmt><ICCRltdData>91</ICCRltdData></TxDtls></Tx><TxRspn><AuthstnRslt><RspnToAuthstn>"
      "<Rspn>TECH</Rspn></RspnToAuthstn></AuthstnRslt>" +
          Acao("PRNT", "MRCP", "CANCELADA") + "</TxRspn></CxlRspn></AccptrCxlRspn>");
  // Cancellation and reversal share one answer format, so the same text must read alike under both
  // operations.
  for (int operacao : {OPERACAO_HOST_CANCELAMENTO, OPERACAO_HOST_DESFAZIMENTO}) {
    RespostaHost r;
    ASSERT_EQ(Le(operacao, texto, &r), 0);
    EXPECT_STREQ(r.referenciaHost, "777777");
    EXPECT_STREQ(r.valor, "500");
    EXPECT_STREQ(r.palavraResposta, "TECH");
    EXPECT_STREQ(r.cupomEstabelecimento, "CANCELADA");
    // The document does carry ICCRltdData "91"; the slot stays empty because these operations do
    // not copy it.
    EXPECT_STREQ(r.dadosChip, "");
  }
}

// The same rejection is a readable answer (0) for the four operations on a transaction, but a
// failure (2) for the confirmation and the table operations. The confirmation keeps none of its
// text, while the table operations keep the rejection text alone.
TEST(LeRespostaHost, RejectionResultDependsOnTheOperation) {
  const std::string acceptor =
      Documento("urn:AcceptorRejectionV02.1",
                "<AccptrRjctn><Rjct><RjctRsn>ABCDE</RjctRsn><AddtlInf>Terminal nao cadastrado"
                "</AddtlInf></Rjct></AccptrRjctn>");
  const std::string terminal =
      Documento("urn:TerminalManagementRejectionV02.1",
                "<TermnlMgmtRjctn><Rjct><RjctRsn>ABCDE</RjctRsn><AddtlInf>Terminal nao "
                "cadastrado</AddtlInf></Rjct></TermnlMgmtRjctn>");
  const struct {
    int operacao;
    // A reference, not a copy: the two documents above must outlive the table.
    const std::string &texto;
    int resultado;
    // The reason slot keeps four characters, so "ABCDE" is expected as "ABCD", while the rejection
    // text keeps the reason whole.
    const char *motivo;
    const char *display;
    const char *rejeicao;
  } casos[] = {
      {OPERACAO_HOST_AUTORIZACAO, acceptor, 0, "ABCD", "Terminal nao cadastrado",
       "ABCDE Terminal nao cadastrado"},
      {OPERACAO_HOST_CANCELAMENTO, acceptor, 0, "ABCD", "Terminal nao cadastrado",
       "ABCDE Terminal nao cadastrado"},
      {OPERACAO_HOST_CONSULTA, acceptor, 0, "ABCD", "Terminal nao cadastrado",
       "ABCDE Terminal nao cadastrado"},
      {OPERACAO_HOST_DESFAZIMENTO, acceptor, 0, "ABCD", "Terminal nao cadastrado",
       "ABCDE Terminal nao cadastrado"},
      {OPERACAO_HOST_CONFIRMACAO, acceptor, 2, "", "", ""},
      {OPERACAO_HOST_PLANO, terminal, 2, "", "", "ABCDE Terminal nao cadastrado"},
      {OPERACAO_HOST_TABELAS, terminal, 2, "", "", "ABCDE Terminal nao cadastrado"},
  };
  for (const auto &c : casos) {
    RespostaHost r;
    EXPECT_EQ(Le(c.operacao, c.texto, &r), c.resultado) << c.operacao;
    EXPECT_STREQ(r.motivoResposta, c.motivo) << c.operacao;
    EXPECT_STREQ(r.textoDisplay, c.display) << c.operacao;
    EXPECT_STREQ(r.textoRejeicao, c.rejeicao) << c.operacao;
  }
  // The display text keeps 60 characters, the rejection text what fits in 129 bytes.
  const std::string longa(200, 'x');
  // The reason "AB" is shorter than the four-character slot, so only the 200-character text is cut
  // here.
  RespostaHost r;
  ASSERT_EQ(Le(OPERACAO_HOST_AUTORIZACAO,
               Documento("urn:AcceptorRejectionV02.1",
                         "<AccptrRjctn><Rjct><RjctRsn>AB</RjctRsn><AddtlInf>" + longa +
                             "</AddtlInf></Rjct></AccptrRjctn>"),
               &r),
            0);
  EXPECT_EQ(std::string(r.textoDisplay), longa.substr(0, 60));
  // "AB " takes 3 characters and 125 of the text follow: 128 in all, plus the terminator, fill the
  // 129 bytes.
  EXPECT_EQ(std::string(r.textoRejeicao), "AB " + longa.substr(0, 125));
}

// An HTML error page, a SOAP fault, a well-formed answer of another kind, a broken document and an
// empty text all give the same result, so a caller need not tell them apart.
TEST(LeRespostaHost, AnswersOfNoExpectedKindGiveTwo) {
  const std::string casos[] = {
      "<html><body><h1>503 Service Unavailable</h1></body></html>",
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode></soap:Fault>"
      "</soap:Body></soap:Envelope>",
      Documento("urn:AcceptorReconciliationResponseV02.1", "<AccptrRcncltnRspn/>"),
      // The expected namespace, but not a readable document.
      "urn:AcceptorAuthorisationResponseV02.1 <Document><AccptrAuthstnRspn>",
      "",
  };
  for (const std::string &texto : casos) {
    RespostaHost r;
    EXPECT_EQ(Le(OPERACAO_HOST_AUTORIZACAO, texto, &r), 2) << texto;
  }
  // An unreadable rejection gives the binding's code.
  RespostaHost r;
  // The namespace is matched in the raw text before parsing, so this counts as a rejection. Its
  // mismatched tags then make the parse fail, and that error code comes back instead of the 2 a
  // broken authorisation answer gives.
  EXPECT_GT(Le(OPERACAO_HOST_AUTORIZACAO, "urn:AcceptorRejectionV02.1 <a><b></a>", &r), 1000);
}

// The three reads share one RespostaHost on purpose: each must clear what the one before it left.
TEST(LeRespostaHost, StatusAnswerTakesTheFirstAuthorisationElseTwoOrMoreCancellations) {
  auto resposta = [](const std::string &oprs) {
    return Documento("urn:AcceptorTransactionStatusReportResponseV02.1",
                     "<AccptrTxStsRptRspn><TxStsRptRspn><Tx><TxRpt>OPRS</TxRpt>" + oprs +
                         "</Tx></TxStsRptRspn></AccptrTxStsRptRspn>");
  };
  // The second Authstn holds nothing but an id, so taking it instead of the first would show as
  // "op2" and empty fields.
  const std::string authstn =
      "<Authstn><RcptOprId>op1</RcptOprId><AcqrrDtTm>2024-03-05T14:30:20</AcqrrDtTm><AuthrsdAmt>"
      "1000</AuthrsdAmt><Rspn>APPR</Rspn><RspnRsn>0000</RspnRsn><AuthstnCd>123456</AuthstnCd>"
      "</Authstn><Authstn><RcptOprId>op2</RcptOprId></Authstn>";
  auto cxl = [](const char *rspn) {
    return std::string("<Cxl><AcqrrDtTm>2024-03-06T10:00:00</AcqrrDtTm><Amt>900</Amt><Rspn>") +
           rspn + "</Rspn><RspnRsn>0001</RspnRsn></Cxl>";
  };
  RespostaHost r;
  // A declined cancellation follows the authorisations and must not override them.
  ASSERT_EQ(Le(OPERACAO_HOST_CONSULTA, resposta("<Oprs>" + authstn + cxl("DECL") + "</Oprs>"), &r), 0);
  EXPECT_STREQ(r.idTransacaoHost, "op1");
  EXPECT_STREQ(r.valor, "1000");
  EXPECT_STREQ(r.palavraResposta, "APPR");
  EXPECT_STREQ(r.codigoAutorizacao, "123456");

  // Both cancellations carry the same date and amount, so the response word alone tells which was
  // used: "APPR" is the first one's.
  ASSERT_EQ(Le(OPERACAO_HOST_CONSULTA, resposta("<Oprs>" + cxl("APPR") + cxl("DECL") + "</Oprs>"), &r), 0);
  EXPECT_STREQ(r.dataHoraHost, "2024-03-06T10:00:00");
  EXPECT_STREQ(r.valor, "900");
  EXPECT_STREQ(r.palavraResposta, "APPR");
  EXPECT_STREQ(r.motivoResposta, "0001");

  // A single cancellation is not enough to fill the answer, yet the read still succeeds: the
  // result is 0 with no data.
  ASSERT_EQ(Le(OPERACAO_HOST_CONSULTA, resposta("<Oprs>" + cxl("APPR") + "</Oprs>"), &r), 0);
  const RespostaHost vazia{};
  // Comparing the whole structure with a zeroed one also proves that the values of the previous
  // read are gone.
  EXPECT_EQ(memcmp(&r, &vazia, sizeof r), 0);
}

// In this answer Rspn sits directly under Tx, not inside an authorisation result as in the other
// answers.
TEST(LeRespostaHost, CompletionAnswerGivesTheResponseWord) {
  RespostaHost r;
  ASSERT_EQ(Le(OPERACAO_HOST_CONFIRMACAO,
               Documento("urn:AcceptorCompletionAdviceResponseV02.1",
                         "<AccptrCmpltnAdvcRspn><CmpltnAdvcRspn><Tx><Rspn>APPR</Rspn></Tx>"
                         "</CmpltnAdvcRspn></AccptrCmpltnAdvcRspn>"),
               &r),
            0);
  EXPECT_STREQ(r.palavraResposta, "APPR");
}

// The table answers go to the functions given: the plan is checked only when a download is
// announced ("true" in any case), the configuration always reaches the writer.
struct Tabelas {
  // Counts the handler's calls, so a test can tell a handler that was skipped from one that
  // returned 0.
  int planos = 0;
  int configuracoes = 0;
  // Copied out inside the handler, so the check made after the read does not depend on the parsed
  // document still existing.
  std::string versaoLida;
};

TEST(LeRespostaHost, TableAnswersReachTheirHandlers) {
  Tabelas t;
  TratamentoTabelasHost tratamento{
      [](void *c, const MgmtPlanRplcmnt *plano, RegEmpresaStone *) -> int32_t {
        // The handlers are captureless lambdas passed as plain functions, so they reach the test's
        // counters through the context pointer given as the last member.
        auto *t = static_cast<Tabelas *>(c);
        ++t->planos;
        // Returns 7 only if the one DataSet of the document was parsed; finding 7 in cargaTabelas
        // then shows that the handler's own return value is passed on.
        return plano->MgmtPlan.qtdDataSet == 1 ? 7 : 0;
      },
      [](void *c, const AccptrCfgtnUpd *cfg, RegEmpresaStone *) {
        auto *t = static_cast<Tabelas *>(c);
        ++t->configuracoes;
        const auto &tp = cfg->AccptrCfgtn.DataSet[0].Cntt.TermnlParams;
        // Reads the second BinRng. The first has no version, so "0009" proves that repeated
        // elements land in successive array positions.
        t->versaoLida = tp.BinRngTbl.BinRng[1].DataSetVersion;
      },
      &t};
  auto plano = [](const char *dwnld) {
    return Documento("urn:ManagementPlanReplacementV02.1",
                     std::string("<MgmtPlanRplcmnt><Hdr><DwnldTrf>") + dwnld +
                         "</DwnldTrf><CreDtTm>2024-03-05T14:31:00</CreDtTm></Hdr><MgmtPlan>"
                         "<DataSet><Id><Tp>TRPR</Tp></Id></DataSet></MgmtPlan></MgmtPlanRplcmnt>");
  };
  RespostaHost r;
  ASSERT_EQ(Le(OPERACAO_HOST_PLANO, plano("TRUE"), &r, &tratamento), 0);
  EXPECT_EQ(r.cargaTabelas, 7);
  EXPECT_STREQ(r.dataHoraHost, "2024-03-05T14:31:00");
  // With no download announced the handler is not called: planos stays at 1 and the 7 of the
  // previous read is back to 0.
  ASSERT_EQ(Le(OPERACAO_HOST_PLANO, plano("false"), &r, &tratamento), 0);
  EXPECT_EQ(r.cargaTabelas, 0);
  EXPECT_EQ(t.planos, 1);

  auto configuracao = [](const char *dwnld) {
    return Documento("urn:AcceptorConfigurationUpdateV02.1",
                     std::string("<AccptrCfgtnUpd><Hdr><DwnldTrf>") + dwnld +
                         "</DwnldTrf></Hdr><AccptrCfgtn><DataSet><Cntt><TermnlParams><BinRngTbl>"
                         "<BinRng><MinRange>1</MinRange></BinRng><BinRng><DataSetVersion>0009"
                         "</DataSetVersion></BinRng></BinRngTbl></TermnlParams></Cntt></DataSet>"
                         "</AccptrCfgtn></AccptrCfgtnUpd>");
  };
  // For the configuration the flag does not decide whether the writer runs, only what cargaTabelas
  // reports: 1 for "true".
  ASSERT_EQ(Le(OPERACAO_HOST_TABELAS, configuracao("true"), &r, &tratamento), 0);
  EXPECT_EQ(r.cargaTabelas, 1);
  // Here the word is compared with its case, unlike the plan's: "TRUE" gives 0, though the writer
  // is still called, for two calls in all.
  ASSERT_EQ(Le(OPERACAO_HOST_TABELAS, configuracao("TRUE"), &r, &tratamento), 0);
  EXPECT_EQ(r.cargaTabelas, 0);
  EXPECT_EQ(t.configuracoes, 2);
  EXPECT_EQ(t.versaoLida, "0009");
}

// The exchange through a stand-in client: what it was given and what it answers.
struct ClienteFalso {
  int resultado = 0;
  std::string resposta;
  // Starts at -1 so that a call with set 0 can be told from no call at all.
  int conjunto = -1;
  std::string caminho, documento;
};

// Records its arguments before it looks at the result to give, so a test can check the path of a
// failed exchange too. On success the answer is a heap copy that the caller must hand back through
// liberaResposta.
int Posta(void *c, int conjunto, const char *caminho, const char *texto, int32_t tamanho,
          char **resposta, int32_t *tamanhoResposta) {
  auto *f = static_cast<ClienteFalso *>(c);
  f->conjunto = conjunto;
  f->caminho = caminho;
  f->documento.assign(texto, static_cast<size_t>(tamanho));
  // A failed post leaves the answer pointer and its length untouched, so nothing is allocated that
  // would need releasing.
  if (f->resultado != 0) return f->resultado;
  *resposta = strdup(f->resposta.c_str());
  *tamanhoResposta = static_cast<int32_t>(f->resposta.size());
  return 0;
}

// Must stay free(), the counterpart of the strdup() in Posta.
void Libera(void *, char *resposta) { free(resposta); }

TEST(TrocaMensagemHost, PostsToThePathAndMapsTheClientResult) {
  host_teste::Transacao t;
  // The message has to be filled before the exchange, which writes the request document from it.
  ASSERT_EQ(PreencheDadosMsgHost(OPERACAO_HOST_AUTORIZACAO, &t.msg, &t.registro, &t.dados,
                                 &t.empresa, nullptr),
            0);
  ClienteFalso cliente;
  cliente.resposta = kAutorizacao;
  // Value-initialised, so the options this test does not set are zero.
  OpcoesTrocaHost opcoes{};
  opcoes.posta = Posta;
  opcoes.liberaResposta = Libera;
  opcoes.contexto = &cliente;
  RespostaHost r;
  ASSERT_EQ(TrocaMensagemHost(OPERACAO_HOST_AUTORIZACAO, &opcoes, &t.msg, &r, &t.empresa), 0);
  // The authorisation goes out with set 1 and the plan request further down with set 0.
  EXPECT_EQ(cliente.conjunto, 1);
  EXPECT_EQ(cliente.caminho, "/Authorize");
  // The XML declaration is 38 characters long, so position 38 means that the Document root follows
  // it with nothing between.
  EXPECT_EQ(cliente.documento.find("<Document xmlns=\"urn:AcceptorAuthorisationRequestV02.1\">"),
            38u);
  EXPECT_STREQ(r.codigoAutorizacao, "A1B2C3");

  // Created after the successful exchange, so the checks below concern the traces of the two
  // failures.
  host_teste::Traces traces;
  cliente.resultado = 10;
  // The client's code is mapped, not passed on: 10 becomes 1 and leaves no web-service trace,
  // while 2503 below becomes 2 and is traced with its number.
  EXPECT_EQ(TrocaMensagemHost(OPERACAO_HOST_AUTORIZACAO, &opcoes, &t.msg, &r, &t.empresa), 1);
  EXPECT_FALSE(traces.Contem("[Lib - WebSvc]"));
  cliente.resultado = 2503;
  // The message still holds the authorisation's data; the operation argument alone picks the path
  // and the set.
  EXPECT_EQ(TrocaMensagemHost(OPERACAO_HOST_PLANO, &opcoes, &t.msg, &r, &t.empresa), 2);
  EXPECT_EQ(cliente.conjunto, 0);
  EXPECT_EQ(cliente.caminho, "/Report");
  EXPECT_TRUE(traces.Contem("[Lib - WebSvc] retornou o erro 2503"));
}

}  // namespace
