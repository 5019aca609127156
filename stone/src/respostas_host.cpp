// respostas_host: a host answer recognised by its namespace, read through the generated
// binding tables, and the elements the module uses copied into RespostaHost.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "itens_resposta.h"
#include "mensagens_acceptor.h"
#include "qd_trace.h"
#include "ws_ligacao.h"
#include "ws_xml.h"

namespace stone {

namespace {

// Turns the XML text of a host answer into the flat RespostaHost. LeRespostaHost clears the
// output, asks Esperada what the operation expects, and looks in the text for that namespace and
// then for the rejection's. The match decides which table LeECopia parses with; the parsed record
// lives only while a copier moves its texts into fixed slots through Copia. Plan and table answers
// also hand their record to the caller's callbacks. RespostaConfereComPedido is a separate step
// that compares a filled answer with the request's amount and account type.
const char kCategoria[] = "stone/respostas";

// What an operation expects back: the answer's namespace and table, and the rejection's.
struct RespostaEsperada {
  const char *nameSpace;
  const WS_ELEMENTO *tabela;
  const char *nameSpaceRejeicao;
  bool rejeicaoAcceptor;  // else the terminal-management rejection
};

const char kRejeicaoAcceptor[] = "urn:AcceptorRejectionV02.1";
const char kRejeicaoTerminal[] = "urn:TerminalManagementRejectionV02.1";

// On false *r is left untouched, so the caller must test the return before reading it. The flag
// has to agree with the rejection namespace in the same entry, because LeRespostaHost uses it to
// pick the table the rejection is parsed with.
bool Esperada(int operacao, RespostaEsperada *r) {
  switch (operacao) {
    case OPERACAO_HOST_PLANO:
      *r = {"urn:ManagementPlanReplacementV02.1", TabelaMgmtPlanRplcmnt, kRejeicaoTerminal, false};
      return true;
    case OPERACAO_HOST_TABELAS:
      *r = {"urn:AcceptorConfigurationUpdateV02.1", TabelaAccptrCfgtnUpd, kRejeicaoTerminal, false};
      return true;
    case OPERACAO_HOST_AUTORIZACAO:
      *r = {"urn:AcceptorAuthorisationResponseV02.1", TabelaAccptrAuthstnRspn, kRejeicaoAcceptor,
            true};
      return true;
    case OPERACAO_HOST_CONFIRMACAO:
      *r = {"urn:AcceptorCompletionAdviceResponseV02.1", TabelaAccptrCmpltnAdvcRspn,
            kRejeicaoAcceptor, true};
      return true;
    case OPERACAO_HOST_CANCELAMENTO:
    case OPERACAO_HOST_DESFAZIMENTO:
      *r = {"urn:AcceptorCancellationResponseV02.1", TabelaAccptrCxlRspn, kRejeicaoAcceptor, true};
      return true;
    case OPERACAO_HOST_CONSULTA:
      *r = {"urn:AcceptorTransactionStatusReportResponseV02.1", TabelaAccptrTxStsRptRspn,
            kRejeicaoAcceptor, true};
      return true;
    default: return false;
  }
}

// memmem works on the given length, so the text needs no terminator. The length must be positive:
// a negative one would become a huge size_t, which LeRespostaHost rules out beforehand.
bool Contem(const char *texto, int32_t tamanho, const char *procurado) {
  return memmem(texto, static_cast<size_t>(tamanho), procurado, strlen(procurado)) != nullptr;
}

// Copies a received text into its slot, cut to fit; an absent value leaves the slot alone.
template <size_t N>
void Copia(char (&slot)[N], const char *valor, size_t maximo = N - 1) {
  if (valor == nullptr) return;
  // Both the caller's limit and the slot bound the copy, with room kept for the terminator: a
  // limit of 4 keeps "ABCD" of "ABCDEF", and a 3-byte slot would keep "AB".
  size_t n = strnlen(valor, maximo < N - 1 ? maximo : N - 1);
  memcpy(slot, valor, n);
  slot[n] = '\0';
}

// The result, the receipts and the display text of an authorisation or cancellation answer.
template <typename Tx, typename TxRspn>
void CopiaResultado(const Tx &tx, const TxRspn &txRspn, RespostaHost *r) {
  Copia(r->dataHoraHost, tx.TxId.TxDtTm);
  Copia(r->valor, tx.TxDtls.TtlAmt);
  Copia(r->idTransacaoHost, tx.RcptTxId);
  Copia(r->referenciaHost, tx.TxId.TxRef);
  Copia(r->motivoResposta, txRspn.AuthstnRslt.RspnToAuthstn.RspnRsn);
  // The decline and technical-failure checks after these answers read the response word.
  Copia(r->palavraResposta, txRspn.AuthstnRslt.RspnToAuthstn.Rspn);
  Copia(r->codigoAutorizacao, txRspn.AuthstnRslt.AuthstnCd);
  // A later action of the same kind overwrites an earlier one, so of two DISP actions the second
  // text stays.
  for (int32_t i = 0; i < txRspn.qtdActn && txRspn.Actn != nullptr; ++i) {
    const ComponenteHost45 &a = txRspn.Actn[i];
    const char *conteudo = a.MsgToPres.MsgCntt;
    // Empty content is skipped so that it cannot blank a slot an earlier action filled.
    if (a.ActnTp == nullptr || conteudo == nullptr || conteudo[0] == '\0') continue;
    if (strcmp(a.ActnTp, "PRNT") == 0 && a.MsgToPres.MsgDstn != nullptr) {
      if (strcmp(a.MsgToPres.MsgDstn, "CRCP") == 0) Copia(r->cupomCliente, conteudo);
      else if (strcmp(a.MsgToPres.MsgDstn, "MRCP") == 0) Copia(r->cupomEstabelecimento, conteudo);
    } else if (strcmp(a.ActnTp, "DISP") == 0) {
      Copia(r->textoDisplay, conteudo);
    }
  }
}

// Reads the first operation alone and prefers its first authorisation entry to the cancellations.
// When neither qualifies, the slots keep the zeros LeRespostaHost gave them.
void CopiaConsulta(const AccptrTxStsRptRspn &m, RespostaHost *r) {
  const ComponenteHost71 &tx = m.TxStsRptRspn.Tx;
  if (tx.qtdOprs < 1 || tx.Oprs == nullptr) return;
  const ComponenteHost72 &op = tx.Oprs[0];
  if (op.qtdAuthstn >= 1 && op.Authstn != nullptr) {
    const ComponenteHost73 &a = op.Authstn[0];
    Copia(r->dataHoraHost, a.AcqrrDtTm);
    Copia(r->idTransacaoHost, a.RcptOprId);
    Copia(r->valor, a.AuthrsdAmt);
    Copia(r->codigoAutorizacao, a.AuthstnCd);
    Copia(r->palavraResposta, a.Rspn);
    Copia(r->motivoResposta, a.RspnRsn);
  } else if (op.qtdCxl > 1 && op.Cxl != nullptr) {
    // A single cancellation entry is the query's own echo, not a result.
    const ComponenteHost74 &c = op.Cxl[0];
    Copia(r->dataHoraHost, c.AcqrrDtTm);
    Copia(r->valor, c.Amt);
    Copia(r->palavraResposta, c.Rspn);
    Copia(r->motivoResposta, c.RspnRsn);
  }
}

// Parses the answer into the record of its table, copies, releases.
template <typename Registro, typename Copiador>
int LeECopia(const WS_ELEMENTO *tabela, const char *texto, int32_t tamanho, Copiador copia) {
  Registro m;
  // Elements the answer lacks must read as null, since Copia and the copiers test for that.
  memset(&m, 0, sizeof m);
  int rc = WS_XmlParse(tabela, texto, tamanho, &m);
  // The copy comes before the release because the record's texts go with it; a callback that gets
  // &m may therefore use it only during the call. A failed parse skips the copy but is still
  // released.
  if (rc == 0) copia(m);
  WS_LiberaEstrutura(tabela, &m);
  return rc;
}

// Returns the parse code from LeECopia, so 0 means read and copied. LeRespostaHost does not reach
// the default case, as Esperada refuses the same operations first.
int LeEsperada(int operacao, const RespostaEsperada &e, const char *texto, int32_t tamanho,
               RespostaHost *r, const TratamentoTabelasHost *tabelas, RegEmpresaStone *empresa) {
  switch (operacao) {
    case OPERACAO_HOST_PLANO:
      return LeECopia<MgmtPlanRplcmnt>(e.tabela, texto, tamanho, [&](const MgmtPlanRplcmnt &m) {
        Copia(r->dataHoraHost, m.Hdr.CreDtTm);
        // The comparison ignores case and stops after four characters, so "TRUE" counts too.
        // Without the flag or the callback cargaTabelas stays 0.
        if (m.Hdr.DwnldTrf != nullptr && strncasecmp(m.Hdr.DwnldTrf, "true", 4) == 0 &&
            tabelas != nullptr && tabelas->verificaPlano != nullptr)
          r->cargaTabelas = tabelas->verificaPlano(tabelas->contexto, &m, empresa);
      });
    case OPERACAO_HOST_TABELAS:
      return LeECopia<AccptrCfgtnUpd>(e.tabela, texto, tamanho, [&](const AccptrCfgtnUpd &m) {
        Copia(r->dataHoraHost, m.Hdr.CreDtTm);
        // Here the flag comes from the header alone, and gravaConfiguracao runs whatever it says.
        r->cargaTabelas = m.Hdr.DwnldTrf != nullptr && strcmp(m.Hdr.DwnldTrf, "true") == 0;
        if (tabelas != nullptr && tabelas->gravaConfiguracao != nullptr)
          tabelas->gravaConfiguracao(tabelas->contexto, &m, empresa);
      });
    case OPERACAO_HOST_AUTORIZACAO:
      return LeECopia<AccptrAuthstnRspn>(e.tabela, texto, tamanho, [&](const AccptrAuthstnRspn &m) {
        CopiaResultado(m.AuthstnRspn.Tx, m.AuthstnRspn.TxRspn, r);
        Copia(r->tipoConta, m.AuthstnRspn.Tx.TxDtls.AcctTp);
        Copia(r->dadosChip, m.AuthstnRspn.Tx.TxDtls.ICCRltdData);
        Copia(r->saldo, m.AuthstnRspn.TxRspn.Bal.Amt);
      });
    case OPERACAO_HOST_CONFIRMACAO:
      return LeECopia<AccptrCmpltnAdvcRspn>(e.tabela, texto, tamanho,
                                            [&](const AccptrCmpltnAdvcRspn &m) {
                                              Copia(r->palavraResposta, m.CmpltnAdvcRspn.Tx.Rspn);
                                            });
    case OPERACAO_HOST_CANCELAMENTO:
    case OPERACAO_HOST_DESFAZIMENTO:
      return LeECopia<AccptrCxlRspn>(e.tabela, texto, tamanho, [&](const AccptrCxlRspn &m) {
        CopiaResultado(m.CxlRspn.Tx, m.CxlRspn.TxRspn, r);
      });
    case OPERACAO_HOST_CONSULTA:
      return LeECopia<AccptrTxStsRptRspn>(e.tabela, texto, tamanho,
                                          [&](const AccptrTxStsRptRspn &m) { CopiaConsulta(m, r); });
    default: return TROCA_HOST_FALHA;
  }
}

// The rejection slots; only when the reason and the additional information are both there.
void CopiaRejeicao(const ComponenteHost55 &rjct, bool acceptor, RespostaHost *r) {
  if (rjct.RjctRsn == nullptr || rjct.AddtlInf == nullptr) return;
  snprintf(r->textoRejeicao, sizeof r->textoRejeicao, "%s %s", rjct.RjctRsn, rjct.AddtlInf);
  // A terminal-management rejection fills textoRejeicao and no other slot.
  if (!acceptor) return;
  Copia(r->motivoResposta, rjct.RjctRsn, 4);
  Copia(r->textoDisplay, rjct.AddtlInf, 60);
}

// Amounts in cents as digits: the same number whatever leading zeros either side carries.
bool MesmoValor(const char *a, const char *b) {
  while (*a == '0') ++a;
  while (*b == '0') ++b;
  // After the loops "000000001000" and "1000" are both "1000"; a value made of zeros alone becomes
  // an empty text, so "0" equals "000".
  return strcmp(a, b) == 0;
}

}  // namespace

// Gives 0 only when an approved authorisation or cancellation contradicts the request. Null
// arguments, other operations, declines and empty answer fields leave nothing to compare and give
// 1.
int RespostaConfereComPedido(int operacao, const DadosMsgHost *msg,
                             const RespostaHost *resposta) {
  if (msg == nullptr || resposta == nullptr) return 1;
  // Only the low byte names the operation: 0x102 is handled as 2.
  operacao &= 0xFF;
  if (operacao != OPERACAO_HOST_AUTORIZACAO && operacao != OPERACAO_HOST_CANCELAMENTO) return 1;
  char codigo[3];
  ConverteCodigoResposta(resposta->motivoResposta, codigo);
  if (strcmp(codigo, "00") != 0) return 1;
  if (resposta->valor[0] != '\0' && !MesmoValor(resposta->valor, msg->valorTotal)) return 0;
  // Only the authorisation carries the account type both ways.
  if (operacao == OPERACAO_HOST_AUTORIZACAO && resposta->tipoConta[0] != '\0' &&
      msg->tipoConta[0] != '\0' && strcmp(resposta->tipoConta, msg->tipoConta) != 0)
    return 0;
  return 1;
}

// TROCA_HOST_OK means the host gave a readable answer, not that it approved: a readable rejection
// of an authorisation, cancellation, undo or query returns it too, with the reason in the
// rejection slots.
int LeRespostaHost(int operacao, const char *texto, int32_t tamanho,
                   RespostaHost *resposta, const TratamentoTabelasHost *tabelas,
                   RegEmpresaStone *empresa) {
  if (resposta == nullptr) return TROCA_HOST_FALHA;
  // Cleared before the other checks, since Copia skips absent values and would otherwise leave a
  // previous answer's data in their slots.
  memset(resposta, 0, sizeof *resposta);
  operacao &= 0xFF;
  RespostaEsperada e;
  if (!Esperada(operacao, &e) || texto == nullptr || tamanho <= 0) return TROCA_HOST_FALHA;

  if (Contem(texto, tamanho, e.nameSpace)) {
    int rc = LeEsperada(operacao, e, texto, tamanho, resposta, tabelas, empresa);
    if (rc == 0) return TROCA_HOST_OK;
    QD_TraceTextF(QD_TRACE_LEVEL_EVENT, kCategoria, __FILE__, __LINE__,
                  "Resposta da operacao %d ilegivel (%d)", operacao, rc);
    memset(resposta, 0, sizeof *resposta);
    return TROCA_HOST_FALHA;
  }
  if (Contem(texto, tamanho, e.nameSpaceRejeicao)) {
    int rc = 0;
    if (e.rejeicaoAcceptor) {
      rc = LeECopia<AccptrRjctn>(TabelaAccptrRjctn, texto, tamanho, [&](const AccptrRjctn &m) {
        // A rejected completion advice is a failure and fills nothing.
        if (operacao != OPERACAO_HOST_CONFIRMACAO) CopiaRejeicao(m.Rjct, true, resposta);
      });
    } else {
      rc = LeECopia<TermnlMgmtRjctn>(TabelaTermnlMgmtRjctn, texto, tamanho,
                                     [&](const TermnlMgmtRjctn &m) {
                                       CopiaRejeicao(m.Rjct, false, resposta);
                                     });
    }
    if (rc != 0) {
      QD_TraceTextF(QD_TRACE_LEVEL_EVENT, kCategoria, __FILE__, __LINE__,
                    "Rejeicao da operacao %d ilegivel (%d)", operacao, rc);
      memset(resposta, 0, sizeof *resposta);
      return rc;
    }
    // For these three operations a rejection counts as a failed exchange. After a plan or table
    // rejection textoRejeicao can still hold the reason.
    if (operacao == OPERACAO_HOST_PLANO || operacao == OPERACAO_HOST_TABELAS ||
        operacao == OPERACAO_HOST_CONFIRMACAO)
      return TROCA_HOST_FALHA;
    return TROCA_HOST_OK;
  }
  QD_TraceTextF(QD_TRACE_LEVEL_EVENT, kCategoria, __FILE__, __LINE__,
                "Resposta da operacao %d de tipo desconhecido", operacao);
  return TROCA_HOST_FALHA;
}

}  // namespace stone
