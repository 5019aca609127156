// fakestone_respostas: the host's answers, written by hand as XML text from the element trees
// of the acceptor and terminal-management messages. Routes go by the path's last segment,
// whatever base precedes it.
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "fakestone.h"
#include "qd_mem.h"
#include "qd_readfile.h"

namespace fakestone {

namespace {

const char kDeclaracao[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// PlanoGestao pairs this order with the versions by index: AIDS takes versoes[0] and CARDBRANDS
// versoes[3], the order in which the "versoes" command gives its four texts. Configuracao falls
// back to the same list when a request names no table.
const char *const kTabelas[] = {"AIDS", "CAPKS", "BINS", "CARDBRANDS"};

// What a status report asks about an authorisation this host gave.
struct Autorizacao {
  std::string dataHora, valor, codigo, rspn, rspnRsn;
};

// Serving threads share the map, so it is read and written under the mutex. Autoriza adds an entry
// for each answer, declines included, and entries stay until the process ends; a host started
// again knows none of the earlier ids.
struct Memoria {
  std::mutex mutex;
  std::map<std::string, Autorizacao> autorizacoes;  // by RcptTxId
};

Memoria &Dadas() {
  static Memoria m;
  return m;
}

// Local time with no zone offset, 19 characters. localtime_r fills a struct of the caller, so
// concurrent answers do not overwrite each other's time.
std::string Agora() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char b[32];
  strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}

std::atomic<uint32_t> g_contador{0};

// 20 digits: the second of issue and a counter that starts from the process id, so two hosts
// (or two runs) hardly ever repeat one.
std::string NovoRcptTxId() {
  // The last four digits of the process id become the upper half of the eight-digit counter: pid
  // 12345 gives 2345 * 10000 = 23450000, and the first id of that run ends in 23450001. Ten
  // thousand ids fit before the count reaches the pid's digits.
  static const uint32_t base = static_cast<uint32_t>(getpid() % 10000) * 10000;
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char b[32];
  // Twelve digits of date and time, then eight of counter. The modulo keeps the last field at
  // eight digits, since %08u sets a minimum width and not a maximum. At 14:30:15 on 5 March 2024
  // the first id of pid 12345 is 24030514301523450001.
  snprintf(b, sizeof b, "%02d%02d%02d%02d%02d%02d%08u", tm.tm_year % 100, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (base + ++g_contador) % 100000000u);
  return b;
}

// The text is escaped but the name goes in as it stands, so it must already be a valid element
// name. An empty text still gives the element, with nothing inside.
std::string Elemento(const std::string &nome, const std::string &texto) {
  return "<" + nome + ">" + EscapaXml(texto) + "</" + nome + ">";
}

// The content is placed unescaped because it is XML already: callers must pass texts through
// Elemento first. The default xmlns puts every unprefixed element below Document in that
// namespace.
std::string Envelope(const char *ns, const std::string &raiz, const std::string &conteudo) {
  return std::string(kDeclaracao) + "<Document xmlns=\"" + ns + "\"><" + raiz + ">" + conteudo +
         "</" + raiz + "></Document>";
}

std::string Acao(const char *tipo, const char *destino, const std::string &conteudo) {
  return "<Actn><ActnTp>" + std::string(tipo) + "</ActnTp><MsgToPres>" +
         Elemento("MsgDstn", destino) + Elemento("MsgCntt", conteudo) + "</MsgToPres></Actn>";
}

std::string Recibo(const char *via, const std::string &id, const std::string &codigo,
                   const std::string &valor) {
  return std::string("FAKESTONE - ") + via + "\nSTONE ID: " + id + "\nAUT: " + codigo +
         "\nVALOR EM CENTAVOS: " + valor + "\nTRANSACAO APROVADA";
}

// Sent with HTTP 200 like any other answer, so a client learns of the refusal from the document
// and not from the status. TerminalRejection is its counterpart for /Report, with another
// namespace, root and header.
std::string AcceptorRejection(const std::string &motivo, const std::string &texto) {
  return Envelope("urn:AcceptorRejectionV02.1", "AccptrRjctn",
                  "<Hdr><MsgFctn>RJCT</MsgFctn><PrtcolVrsn>2.0</PrtcolVrsn>" +
                      Elemento("CreDtTm", Agora()) + "</Hdr><Rjct>" + Elemento("RjctRsn", motivo) +
                      Elemento("AddtlInf", texto) + "</Rjct>");
}

std::string TerminalRejection(const std::string &motivo, const std::string &texto) {
  return Envelope("urn:TerminalManagementRejectionV02.1", "TermnlMgmtRjctn",
                  "<Hdr><FrmtVrsn>2.0</FrmtVrsn>" + Elemento("CreDtTm", Agora()) + "</Hdr><Rjct>" +
                      Elemento("RjctRsn", motivo) + Elemento("AddtlInf", texto) + "</Rjct>");
}

// The flag tells a file that could not be read from one that is empty, as both return "". The file
// is opened again for each request, so an edited file shows in the next answer.
std::string LeArquivo(const std::string &caminho, bool *ok) {
  std::string r;
  *ok = false;
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  void *dados = nullptr;
  size_t tamanho = 0;
  // The limit is 16 MiB. The reader hands over a buffer of its own, which is copied into the
  // string and then released with QD_MemFree.
  if (QD_ReadFileWhole(fd, 16u << 20, &dados, &tamanho) == 0) {
    r.assign(static_cast<const char *>(dados), tamanho);
    *ok = true;
    QD_MemFree(dados);
  }
  close(fd);
  return r;
}

// /Report asking for the management plan: a download of the four tables at their versions.
std::string PlanoGestao(const Documento &d) {
  // A copy taken under the settings' lock, so a "versoes" command arriving meanwhile cannot mix
  // old and new versions in one plan. It holds four entries: the defaults are four, and the
  // command is refused with fewer.
  const std::vector<std::string> versoes = VersoesTabelas();
  std::string acoes;
  for (size_t i = 0; i < 4; ++i)
    acoes += "<Actn><Tp>DWNL</Tp><DataSetId>" + Elemento("Nm", kTabelas[i]) +
             "<Tp>TRPR</Tp>" + Elemento("Vrsn", versoes[i]) + "</DataSetId></Actn>";
  return Envelope("urn:ManagementPlanReplacementV02.1", "MgmtPlanRplcmnt",
                  "<Hdr><DwnldTrf>true</DwnldTrf><FrmtVrsn>2.0</FrmtVrsn>" +
                      Elemento("CreDtTm", Agora()) + "</Hdr><MgmtPlan><POIId>" +
                      Elemento("Id", d.Primeiro("StsRpt/StsRpt/POIId/Id")) +
                      "</POIId><DataSet><Id><Tp>MGTP</Tp></Id><Cntt>" + acoes +
                      "</Cntt></DataSet></MgmtPlan>");
}

// /Report asking for the parameter tables: one data set per table named (all four when none
// is), each carrying the terminal parameters of the table file as they stand.
std::string Configuracao(const Documento &d, bool *ok) {
  // The file's text goes into the answer unescaped, so it must be an XML fragment that can stand
  // inside Cntt, with no XML declaration of its own. When it cannot be read the "" returned here
  // is replaced by a rejection in Responde.
  const std::string parametros = LeArquivo(ArquivoTabelas(), ok);
  if (!*ok) return "";
  // One name per data set requested, in request order and with repeats kept: a request for AIDS
  // and BINS gets two data sets that differ by name and carry the same parameters.
  std::vector<std::string> nomes = d.Todos("StsRpt/StsRpt/DataSet/Cntt/DataSetReqrd/Id/Nm");
  if (nomes.empty()) nomes.assign(std::begin(kTabelas), std::end(kTabelas));
  std::string conjuntos;
  for (const std::string &nome : nomes)
    conjuntos += "<DataSet><Id>" + Elemento("Nm", nome) + "<Tp>TRPR</Tp></Id><Cntt>" +
                 parametros + "</Cntt></DataSet>";
  return Envelope("urn:AcceptorConfigurationUpdateV02.1", "AccptrCfgtnUpd",
                  "<Hdr><DwnldTrf>true</DwnldTrf><FrmtVrsn>2.0</FrmtVrsn>" +
                      Elemento("CreDtTm", Agora()) + "</Hdr><AccptrCfgtn><POIId>" +
                      Elemento("Id", d.Primeiro("StsRpt/StsRpt/POIId/Id")) + "</POIId>" +
                      conjuntos + "</AccptrCfgtn>");
}

// The transaction part and result of an authorisation or cancellation answer; the request's
// account type is echoed when it had one.
std::string Resultado(const std::string &ref, const std::string &valor,
                      const std::string &tipoConta, const Autorizacao &a, const std::string &id,
                      bool recibos) {
  // The currency is fixed, whatever the request had. An account type that was absent leaves AcctTp
  // out altogether, while a missing reference or amount still yields an empty element.
  std::string tx = "<Tx><TxId>" + Elemento("TxDtTm", a.dataHora) + Elemento("TxRef", ref) +
                   "</TxId>" + Elemento("RcptTxId", id) + "<TxDtls><Ccy>986</Ccy>" +
                   Elemento("TtlAmt", valor) +
                   (tipoConta.empty() ? "" : Elemento("AcctTp", tipoConta)) + "</TxDtls></Tx>";
  std::string rspn = "<TxRspn><AuthstnRslt><RspnToAuthstn>" + Elemento("Rspn", a.rspn) +
                     Elemento("RspnRsn", a.rspnRsn) + "</RspnToAuthstn>" +
                     (a.codigo.empty() ? "" : Elemento("AuthstnCd", a.codigo)) + "</AuthstnRslt>";
  // Receipts accompany approvals: Autoriza passes false for a decline and Cancela passes true. The
  // display action below goes out either way, with its text chosen by Rspn.
  if (recibos) {
    rspn += Acao("PRNT", "CRCP", Recibo("VIA CLIENTE", id, a.codigo, valor));
    rspn += Acao("PRNT", "MRCP", Recibo("VIA ESTABELECIMENTO", id, a.codigo, valor));
  }
  rspn += Acao("DISP", "CDSP", a.rspn == "APPR" ? "APROVADA" : "NAO AUTORIZADA");
  return tx + rspn + "</TxRspn>";
}

// An authorisation or cancellation answer: the request's reference, amount and account type
// echoed.
std::string RespostaFinanceira(const Documento &d, const std::string &grupoPedido,
                               const char *ns, const char *raiz, const char *funcao,
                               const char *grupo, const std::string &id, const Autorizacao &a,
                               bool recibos) {
  // Both request kinds have the same layout below their group, so one prefix serves them:
  // "AccptrCxlReq/CxlReq/" plus "Tx/TxId/TxRef" finds a cancellation's reference.
  const std::string p = grupoPedido + "/";
  return Envelope(ns, raiz,
                  std::string("<Hdr><MsgFctn>") + funcao + "</MsgFctn><PrtcolVrsn>2.0</PrtcolVrsn>"
                  "</Hdr><" + grupo + "><Envt><MrchntId>" +
                      Elemento("Id", d.Primeiro(p + "Envt/Mrchnt/Id/Id")) + "</MrchntId></Envt>" +
                      Resultado(d.Primeiro(p + "Tx/TxId/TxRef"), a.valor,
                                d.Primeiro(p + "Tx/TxDtls/AcctTp"), a, id, recibos) +
                      "</" + grupo + ">");
}

std::string Autoriza(const Documento &d) {
  const std::string id = NovoRcptTxId();
  Autorizacao a;
  a.dataHora = Agora();
  // The amount stays text and is never parsed. "1017" ends in 17 and is declined, "1000" is
  // approved, and an amount shorter than two characters is approved, the size test keeping size()
  // - 2 from wrapping around.
  a.valor = d.Primeiro("AccptrAuthstnReq/AuthstnReq/Tx/TxDtls/TtlAmt");
  // Amounts whose cents end in 17 are declined: tests reach a decline by the amount alone.
  const bool recusa = a.valor.size() >= 2 && a.valor.compare(a.valor.size() - 2, 2, "17") == 0;
  a.rspn = recusa ? "DECL" : "APPR";
  a.rspnRsn = recusa ? "1017" : "0000";
  // The code is the last six of the id's twenty digits: 24030514301523450001 gives 450001. A
  // decline leaves it empty, which makes Resultado and Situacao omit AuthstnCd.
  if (!recusa) a.codigo = id.substr(14, 6);
  {
    Memoria &m = Dadas();
    std::lock_guard<std::mutex> trava(m.mutex);
    // Stored before the answer is built, so a status report sent after receiving the answer finds
    // it. Knobs edit the XML later, in Responde, so what is remembered is the result before any
    // "elemento" or "omite".
    m.autorizacoes[id] = a;
  }
  return RespostaFinanceira(d, "AccptrAuthstnReq/AuthstnReq",
                            "urn:AcceptorAuthorisationResponseV02.1", "AccptrAuthstnRspn", "AUTP",
                            "AuthstnRspn", id, a, !recusa);
}

// Approves without consulting the stored authorisations, so the original sale need not be known.
// The new id is not stored either: a status report that asks for it gets the not-found rejection.
std::string Cancela(const Documento &d) {
  const std::string id = NovoRcptTxId();
  Autorizacao a;
  a.dataHora = Agora();
  a.valor = d.Primeiro("AccptrCxlReq/CxlReq/Tx/TxDtls/TtlAmt");
  a.rspn = "APPR";
  a.rspnRsn = "0000";
  a.codigo = id.substr(14, 6);
  return RespostaFinanceira(d, "AccptrCxlReq/CxlReq", "urn:AcceptorCancellationResponseV02.1",
                            "AccptrCxlRspn", "CCAP", "CxlRspn", id, a, true);
}

std::string Advice(const Documento &d) {
  const std::string p = "AccptrCmpltnAdvc/CmpltnAdvc/Tx/TxId/";
  return Envelope("urn:AcceptorCompletionAdviceResponseV02.1", "AccptrCmpltnAdvcRspn",
                  "<Hdr><MsgFctn>CMPK</MsgFctn><PrtcolVrsn>2.0</PrtcolVrsn>" +
                      Elemento("CreDtTm", Agora()) + "</Hdr><CmpltnAdvcRspn><Tx><TxId>" +
                      Elemento("TxDtTm", d.Primeiro(p + "TxDtTm")) +
                      Elemento("TxRef", d.Primeiro(p + "TxRef")) +
                      "</TxId><Rspn>APPR</Rspn></Tx></CmpltnAdvcRspn>");
}

std::string Situacao(const Documento &d) {
  const std::string id = d.Primeiro("AccptrTxStsRptRq/TxStsRpt/Tx/OrgnlTx/RcptTxId");
  Autorizacao a;
  {
    Memoria &m = Dadas();
    std::lock_guard<std::mutex> trava(m.mutex);
    auto it = m.autorizacoes.find(id);
    if (it == m.autorizacoes.end())
      return AcceptorRejection("UNPR", "Transacao nao encontrada: " + id);
    // Copied so that the lock can go before the XML is built. An id that is missing from the
    // request reads as "" and takes the rejection above, like any unknown one.
    a = it->second;
  }
  return Envelope(
      "urn:AcceptorTransactionStatusReportResponseV02.1", "AccptrTxStsRptRspn",
      "<Hdr><MsgFctn>TSRP</MsgFctn><PrtcolVrsn>2.0</PrtcolVrsn>" + Elemento("CreDtTm", Agora()) +
          "</Hdr><TxStsRptRspn><Tx><TxRpt>OPRS</TxRpt><OrgnlTx>" + Elemento("RcptTxId", id) +
          "</OrgnlTx><Oprs><Authstn>" + Elemento("RcptOprId", id) +
          Elemento("AcqrrDtTm", a.dataHora) + Elemento("AuthrsdAmt", a.valor) +
          Elemento("Rspn", a.rspn) + Elemento("RspnRsn", a.rspnRsn) +
          (a.codigo.empty() ? "" : Elemento("AuthstnCd", a.codigo)) +
          "</Authstn></Oprs></Tx></TxStsRptRspn>");
}

// Every element of that name (an exact name: "Rspn" is not "RspnRsn") gets the text, or, with
// omite, goes with its content.
void AjustaElemento(std::string *xml, const std::string &nome, const std::string *texto) {
  // The opening tag includes its ">", so an element written with attributes, such as Document with
  // its xmlns, is not matched. Each opening pairs with the first closing tag after it, so the name
  // must not be nested inside itself.
  const std::string abre = "<" + nome + ">", fecha = "</" + nome + ">";
  for (size_t de = 0;;) {
    size_t i = xml->find(abre, de);
    if (i == std::string::npos) return;
    size_t f = xml->find(fecha, i);
    if (f == std::string::npos) return;
    if (texto == nullptr) {
      xml->erase(i, f + fecha.size() - i);
      // The text after the erased element has moved to i, so the search resumes there; going
      // further on would miss an adjacent element of the same name.
      de = i;
    } else {
      // Everything between the tags is replaced, child elements included. Escaping leaves no "<"
      // in the new text, so the search that resumes just after the opening tag cannot match inside
      // it.
      xml->replace(i + abre.size(), f - i - abre.size(), EscapaXml(*texto));
      de = i + abre.size();
    }
  }
}

std::string UltimoSegmento(const std::string &caminho) {
  size_t b = caminho.rfind('/');
  return b == std::string::npos ? caminho : caminho.substr(b + 1);
}

Resposta Texto(int status, const char *tipo, std::string corpo) {
  Resposta r;
  r.status = status;
  r.tipo = tipo;
  r.corpo = std::move(corpo);
  return r;
}

}  // namespace

// Departures have an order: a status beats a replacement body, and both return before routing, so
// they also work on unknown paths, store no authorisation and ignore "elemento", "omite" and
// "corta". The delay, closing, framing and trickling fields are not applied here.
Resposta Responde(const std::string &caminho, const std::string &corpo, const Desvio &desvio) {
  if (desvio.status != 0)
    return Texto(desvio.status, "text/plain", "Falha simulada " + std::to_string(desvio.status));
  if (desvio.corpo == "lixo") return Texto(200, "text/xml", "\x01\x02 nada disto e XML <<>> \xff");
  if (desvio.corpo == "html")
    return Texto(200, "text/html",
                 "<html><head><title>Erro</title></head><body><h1>Erro interno</h1></body></html>");
  if (desvio.corpo == "json")
    return Texto(200, "application/json", "{\"erro\":\"servico indisponivel\",\"codigo\":99}");

  const std::string rota = UltimoSegmento(caminho);
  const bool relatorio = rota == "Report";
  if (rota != "Report" && rota != "Authorize" && rota != "Cancellation" &&
      rota != "TransactionStatusReport" && rota != "CompletionAdvice")
    return Texto(404, "text/plain", "Not Found");

  // A rejection knob is tested before the parse, so it answers even when the body is not XML. No
  // route function runs then, and no authorisation is stored.
  Resposta r;
  Documento d;
  if (desvio.rejeita)
    r.corpo = relatorio ? TerminalRejection(desvio.rjctRsn, desvio.addtlInf)
                        : AcceptorRejection(desvio.rjctRsn, desvio.addtlInf);
  else if (!LeDocumento(corpo.data(), corpo.size(), &d))
    r.corpo = relatorio ? TerminalRejection("PARS", "Documento XML invalido")
                        : AcceptorRejection("PARS", "Documento XML invalido");
  else if (relatorio) {
    // The first data set required decides for the whole request: MGTP gets the plan, TRPR the
    // tables, and anything else, absence included, a rejection.
    const std::string pedido = d.Primeiro("StsRpt/StsRpt/DataSet/Cntt/DataSetReqrd/Id/Tp");
    bool ok = true;
    if (pedido == "MGTP")
      r.corpo = PlanoGestao(d);
    else if (pedido == "TRPR")
      r.corpo = Configuracao(d, &ok);
    else
      r.corpo = TerminalRejection("IMSG", "Conjunto de dados desconhecido: " + pedido);
    if (!ok) r.corpo = TerminalRejection("UNPR", "Tabelas indisponiveis");
  } else if (rota == "Authorize")
    r.corpo = Autoriza(d);
  else if (rota == "Cancellation")
    r.corpo = Cancela(d);
  else if (rota == "CompletionAdvice")
    r.corpo = Advice(d);
  else
    r.corpo = Situacao(d);

  // Sets run before omissions, so an element named by both ends up left out. When two sets name
  // the same element the later one wins.
  for (const auto &e : desvio.elementos) AjustaElemento(&r.corpo, e.first, &e.second);
  for (const std::string &nome : desvio.omitidos) AjustaElemento(&r.corpo, nome, nullptr);
  // The cut counts from the end of the document as edited above: 11 takes off exactly
  // "</Document>". The minimum keeps the subtraction from wrapping and leaves an empty body when
  // the cut is longer than the document.
  r.corpo.resize(r.corpo.size() - std::min(r.corpo.size(), static_cast<size_t>(desvio.corta)));
  return r;
}

}  // namespace fakestone
