// documentos_host: the ISO 20022 document of each host operation, written from DadosMsgHost
// through the generated binding tables inside "Document" with the message's namespace.
//
// The message records point into DadosMsgHost and at constant texts: nothing here is
// allocated, so the records are only zeroed after use, never released through the binding.
#include <string.h>

#include <type_traits>

#include "mensagens_acceptor.h"
#include "ws_xml.h"

namespace stone {

namespace {

// A field as an element value: an empty field leaves its element out.
char *V(const char *texto) {
  // Nothing is copied: the result points at the field itself, which must outlive the
  // serialisation. The cast is there because the binding records hold plain char pointers.
  return texto != nullptr && texto[0] != '\0' ? const_cast<char *>(texto) : nullptr;
}

// The element type behind a list pointer of a binding record, so a local element can be declared
// without spelling out the generated type.
template <typename P>
using Item = std::remove_pointer_t<P>;

const char kMoeda[] = "986";
const char kVersaoProtocolo[] = "2.0";

int Serializa(const WS_ELEMENTO *tabela, const char *nameSpace, const void *registro,
              char **texto, int32_t *tamanho) {
  // The root element is the same for all operations; they differ in the table, the namespace and
  // the record.
  return WS_XmlSerializa(tabela, "Document", nameSpace, registro, texto, tamanho);
}

// Merchant postal address, written by the authorisation and the cancellation.
void Endereco(const DadosMsgHost *msg, ComponenteHost7 *adr) {
  // Each part passes through V on its own, so a missing postal code drops just that element and
  // keeps the rest of the address.
  adr->PstCd = V(msg->cep);
  adr->TwnNm = V(msg->cidade);
  adr->CtrySubDvsn = V(msg->estado);
  adr->Ctry = V(msg->pais);
}

int StatusPlano(const DadosMsgHost *msg, char **texto, int32_t *tamanho) {
  StsRpt m;
  // Zeroing matters: the members not set below stay null or zero, and so stay out of the document.
  memset(&m, 0, sizeof m);
  m.Hdr.DwnldTrf = V("false");
  m.Hdr.FrmtVrsn = V(kVersaoProtocolo);
  m.Hdr.XchgId = V("1");
  m.Hdr.CreDtTm = V(msg->dataHora);
  m.StsRpt.POIId.Id = V(msg->estabelecimento);
  Item<decltype(m.StsRpt.DataSet)> dataSet;
  memset(&dataSet, 0, sizeof dataSet);
  Item<decltype(dataSet.Cntt.POICmpnt)> componente;
  memset(&componente, 0, sizeof componente);
  dataSet.Id.Tp = V("STRP");
  componente.Tp = V("MRPR");
  componente.Id.PrvdrId = V("STONECODE");
  componente.Id.Id = V(msg->codigoStone);
  // A repeated element is a pointer plus a count, and both have to be set. The element is a local
  // of this function, so the serialisation must run before it returns.
  dataSet.Cntt.POICmpnt = &componente;
  dataSet.Cntt.qtdPOICmpnt = 1;
  dataSet.Cntt.DataSetReqrd.Id.Tp = V("MGTP");
  m.StsRpt.DataSet = &dataSet;
  m.StsRpt.qtdDataSet = 1;
  return Serializa(TabelaStsRpt, "xmlns=\"urn:StatusReportV02.1\"", &m, texto, tamanho);
}

int StatusTabelas(const DadosMsgHost *msg, const RegEmpresaStone *empresa, char **texto,
                  int32_t *tamanho) {
  StsRpt m;
  memset(&m, 0, sizeof m);
  m.Hdr.FrmtVrsn = V(kVersaoProtocolo);
  m.Hdr.CreDtTm = V(msg->dataHora);
  m.StsRpt.POIId.Id = V(msg->estabelecimento);
  // Table names paired with the versions the company holds. A null company gives four empty
  // versions, so the loop below keeps none.
  const struct {
    const char *nome;
    const char *versao;
  } tabelas[] = {
      {"AIDS", empresa != nullptr ? empresa->tabelas.versaoAid : ""},
      {"CAPKS", empresa != nullptr ? empresa->tabelas.versaoChaves : ""},
      {"BINS", empresa != nullptr ? empresa->tabelas.versaoBins : ""},
      {"CARDBRANDS", empresa != nullptr ? empresa->tabelas.versaoBandeiras : ""},
  };
  // One place for each entry of tabelas; a table added there needs a larger array here.
  Item<decltype(m.StsRpt.DataSet)> dataSets[4];
  memset(dataSets, 0, sizeof dataSets);
  int32_t n = 0;
  for (const auto &t : tabelas) {
    // A table without a version is left out, and n moves only for those kept, so the entries stay
    // together. With versions for AIDS and BINS alone, they take places 0 and 1 and n ends at 2.
    if (t.versao[0] == '\0') continue;
    dataSets[n].Id.Tp = V("STRP");
    dataSets[n].Cntt.DataSetReqrd.Id.Nm = V(t.nome);
    dataSets[n].Cntt.DataSetReqrd.Id.Tp = V("TRPR");
    dataSets[n].Cntt.DataSetReqrd.Id.Vrsn = V(t.versao);
    ++n;
  }
  // With no version at all the report still goes out, without any data set.
  m.StsRpt.DataSet = n > 0 ? dataSets : nullptr;
  m.StsRpt.qtdDataSet = n;
  return Serializa(TabelaStsRpt, "xmlns=\"urn:StatusReportV02.1\"", &m, texto, tamanho);
}

int Autorizacao(DadosMsgHost *msg, char **texto, int32_t *tamanho) {
  AccptrAuthstnReq m;
  memset(&m, 0, sizeof m);
  m.Hdr.MsgFctn = V("AUTQ");
  m.Hdr.PrtcolVrsn = V(kVersaoProtocolo);
  auto &envt = m.AuthstnReq.Envt;
  envt.Mrchnt.Id.Id = V(msg->estabelecimento);
  envt.Mrchnt.Id.ShrtNm = V(msg->nomeCurtoEstabelecimento);
  Endereco(msg, &envt.Mrchnt.LctnAndCtct.PstlAdr);
  envt.POI.Id.Id = V(msg->terminal);
  envt.POI.SysNm = V("Quillonar Dextro");
  envt.POI.Cpblties.PrtLineWidth = V(msg->larguraLinha);
  Item<decltype(envt.POI.Cmpnt)> pinpad;
  memset(&pinpad, 0, sizeof pinpad);
  pinpad.Tp = V("TERM");
  pinpad.Id.PrvdrId = V(msg->pinpadFornecedor);
  pinpad.Id.Id = V(msg->pinpadId);
  pinpad.Id.SrlNb = V(msg->pinpadSerie);
  pinpad.Sts.VrsnNb = V(msg->pinpadVersao);
  // The record keeps the address of this local, which therefore has to live until Serializa has
  // run at the end of the function.
  envt.POI.Cmpnt = &pinpad;
  envt.POI.qtdCmpnt = 1;

  auto &cartao = envt.Card.PlainCardData;
  cartao.PAN = V(msg->cartao);
  // The card sequence number goes only along with chip data, even when the field is filled.
  if (msg->dadosChip[0] != '\0') cartao.CardSeqNb = V(msg->sequenciaCartao);
  cartao.XpryDt = V(msg->validade);
  // Room for both tracks, packed from the first place. A card with track 2 alone gives a single
  // entry, in trilhas[0], still numbered 2.
  Item<decltype(cartao.TrckData)> trilhas[2];
  memset(trilhas, 0, sizeof trilhas);
  int32_t qtdTrilhas = 0;
  if (msg->trilha1[0] != '\0') {
    trilhas[qtdTrilhas].TrckNb = V("1");
    trilhas[qtdTrilhas++].TrckVal = V(msg->trilha1);
  }
  if (msg->trilha2[0] != '\0') {
    trilhas[qtdTrilhas].TrckNb = V("2");
    trilhas[qtdTrilhas++].TrckVal = V(msg->trilha2);
  }
  cartao.TrckData = qtdTrilhas > 0 ? trilhas : nullptr;
  cartao.qtdTrckData = qtdTrilhas;
  envt.Crdhldr.Nm = V(msg->nomePortador);

  // Cardholder verification: the first rule that applies.
  const bool digitado = strcmp(msg->modoEntrada, "PHYS") == 0;
  Item<decltype(envt.Crdhldr.Authntcn)> autenticacao;
  memset(&autenticacao, 0, sizeof autenticacao);
  Item<decltype(autenticacao.CrdhldrOnLinePIN.NcrptdPINBlck.EnvlpdData.Rcpt)> destinatario;
  memset(&destinatario, 0, sizeof destinatario);
  // Declared out here because destinatario points at both until Serializa reads them; inside the
  // branch below they would already be gone.
  char derivacao[11] = "";
  char chaveCifrada[11] = "";
  // The order decides: a PIN block wins over the offline PIN flag, and that flag over the
  // signature. With none of them, entry mode MGST falls to signature and other modes to FPIN. Mode
  // PHYS gets no verification element at all.
  if (!digitado) {
    if (msg->blocoSenha[0] != '\0') {
      autenticacao.AuthntcnMtd = V("NPIN");
      auto &bloco = autenticacao.CrdhldrOnLinePIN.NcrptdPINBlck;
      bloco.CnttTp = V("ECRP");
      bloco.EnvlpdData.NcrptdCntt.NcrptdData = V(msg->blocoSenha);
      if (msg->ksn[0] != '\0') {
        // The key serial number travels split: derivation id, then the key part.
        const size_t n = strnlen(msg->ksn, sizeof msg->ksn - 1);
        // A serial of 20 characters splits into 10 and 10; one of 10 or fewer goes whole into the
        // derivation id, and V then drops the empty key part. Each buffer holds ten characters and
        // its terminator, so the serial must not exceed twenty.
        memcpy(derivacao, msg->ksn, n < 10 ? n : 10);
        if (n > 10) memcpy(chaveCifrada, msg->ksn + 10, n - 10);
        destinatario.KEK.KEKId.DerivtnId = V(derivacao);
        destinatario.KEK.NcrptdKey = V(chaveCifrada);
        bloco.EnvlpdData.Rcpt = &destinatario;
        bloco.EnvlpdData.qtdRcpt = 1;
      }
    } else if (msg->senhaOffline) {
      autenticacao.AuthntcnMtd = V("FPIN");
    } else if (msg->assinatura) {
      autenticacao.AuthntcnMtd = V("PPSG");
    } else if (strcmp(msg->modoEntrada, "MGST") != 0) {
      autenticacao.AuthntcnMtd = V("FPIN");
    } else {
      autenticacao.AuthntcnMtd = V("PPSG");
      // Written back into the message, which is why this builder takes it as non-const: the caller
      // then finds the signature set although it had not asked for one.
      msg->assinatura = 1;
    }
    envt.Crdhldr.Authntcn = &autenticacao;
    envt.Crdhldr.qtdAuthntcn = 1;
  }

  auto &contexto = m.AuthstnReq.Cntxt.PmtCntxt;
  contexto.CardDataNtryMd = V(msg->modoEntrada);
  if (digitado) contexto.TxChanl = V("ECOM");
  contexto.FllbckInd = V(msg->fallback);

  auto &tx = m.AuthstnReq.Tx;
  tx.TxCaptr = V("true");
  tx.TxId.TxDtTm = V(msg->dataHora);
  tx.TxId.TxRef = V(msg->referenciaTransacao);
  tx.InitrTxId = V(msg->referenciaTransacao);
  tx.TxDtls.Ccy = V(kMoeda);
  tx.TxDtls.TtlAmt = V(msg->valorTotal);
  tx.TxDtls.AcctTp = V(msg->tipoConta);
  // Instalment data goes only with account types CRDT and CHCK; for others it stays out even if
  // the message has it filled.
  if (strcmp(msg->tipoConta, "CRDT") == 0 || strcmp(msg->tipoConta, "CHCK") == 0) {
    tx.TxDtls.RcrngTx.InstlmtTp = V(msg->tipoParcelamento);
    tx.TxDtls.RcrngTx.TtlNbOfPmts = V(msg->numeroParcelas);
  }
  tx.TxDtls.ICCRltdData = V(msg->dadosChip);
  // The result is held back so that the two serial pieces can be zeroed after the serialiser has
  // read them.
  int rc = Serializa(TabelaAccptrAuthstnReq, "xmlns=\"urn:AcceptorAuthorisationRequestV02.1\"",
                     &m, texto, tamanho);
  memset(derivacao, 0, sizeof derivacao);
  memset(chaveCifrada, 0, sizeof chaveCifrada);
  return rc;
}

int Confirmacao(const DadosMsgHost *msg, char **texto, int32_t *tamanho) {
  AccptrCmpltnAdvc m;
  memset(&m, 0, sizeof m);
  m.Hdr.MsgFctn = V("CMPV");
  m.Hdr.PrtcolVrsn = V(kVersaoProtocolo);
  m.CmpltnAdvc.Envt.Mrchnt.Id.Id = V(msg->estabelecimento);
  m.CmpltnAdvc.Envt.POI.Id.Id = V(msg->terminal);
  auto &tx = m.CmpltnAdvc.Tx;
  tx.TxId.TxDtTm = V(msg->dataHora);
  tx.TxId.TxRef = V(msg->referenciaTransacao);
  tx.InitrTxId = V(msg->referenciaTransacao);
  // Ties the advice to the transaction by the id the recipient gave it; the reference above is the
  // initiator's side of the same link.
  tx.OrgnlTx.RcptTxId = V(msg->idRecebedorAvisado);
  tx.TxDtls.Ccy = V(kMoeda);
  tx.TxDtls.TtlAmt = V(msg->valorTotal);
  return Serializa(TabelaAccptrCmpltnAdvc, "xmlns=\"urn:AcceptorCompletionAdviceV02.1\"", &m,
                   texto, tamanho);
}

// Builds both the cancellation and the reversal. The two share the message and the initiator's
// original id.
int Cancelamento(const DadosMsgHost *msg, bool comLargura, char **texto, int32_t *tamanho) {
  AccptrCxlReq m;
  memset(&m, 0, sizeof m);
  m.Hdr.MsgFctn = V("CCAQ");
  m.Hdr.PrtcolVrsn = V(kVersaoProtocolo);
  auto &envt = m.CxlReq.Envt;
  envt.Mrchnt.Id.Id = V(msg->estabelecimento);
  envt.POI.Id.Id = V(msg->terminal);
  auto &tx = m.CxlReq.Tx;
  tx.TxCaptr = V("true");
  tx.TxId.TxDtTm = V(msg->dataHora);
  tx.TxId.TxRef = V(msg->referenciaTransacao);
  tx.OrgnlTx.InitrTxId = V(msg->idIniciadorOriginal);
  tx.TxDtls.Ccy = V(kMoeda);
  tx.TxDtls.TtlAmt = V(msg->valorTotal);
  // Only the cancellation carries the print width, the recipient's original id and the merchant
  // address. The reversal names the sale by the initiator's id alone.
  if (comLargura) {
    envt.POI.Cpblties.PrtLineWidth = V(msg->larguraLinha);
    tx.OrgnlTx.RcptTxId = V(msg->idRecebedorOriginal);
    Endereco(msg, &envt.Mrchnt.LctnAndCtct.PstlAdr);
  }
  return Serializa(TabelaAccptrCxlReq, "xmlns=\"urn:AcceptorCancellationRequestV02.1\"", &m,
                   texto, tamanho);
}

int Consulta(const DadosMsgHost *msg, char **texto, int32_t *tamanho) {
  AccptrTxStsRptRq m;
  memset(&m, 0, sizeof m);
  m.Hdr.MsgFctn = V("TSRR");
  m.Hdr.PrtcolVrsn = V(kVersaoProtocolo);
  m.Hdr.CreDtTm = V(msg->dataHora);
  m.Hdr.InitgPty.Id = V(msg->estabelecimento);
  m.TxStsRpt.Tx.TxRpt = V("OPRS");
  // The query names the transaction by the recipient's id, with no amount and no initiator id.
  m.TxStsRpt.Tx.OrgnlTx.RcptTxId = V(msg->idRecebedorOriginal);
  return Serializa(TabelaAccptrTxStsRptRq,
                   "xmlns=\"urn:AcceptorTransactionStatusReportRequestV02.1\"", &m, texto,
                   tamanho);
}

}  // namespace

int MontaDocumentoHost(int operacao, DadosMsgHost *msg, const RegEmpresaStone *empresa,
                       char **texto, int32_t *tamanho) {
  // The outputs are cleared before the arguments are judged, so a caller reads an empty document
  // even when the call is refused for a null message.
  if (texto != nullptr) *texto = nullptr;
  if (tamanho != nullptr) *tamanho = 0;
  if (msg == nullptr || texto == nullptr || tamanho == nullptr) return TROCA_HOST_FALHA;
  // Only the low byte selects the operation, and higher bits are ignored: 0x163 builds the same
  // document as 0x63, which is 99, the reversal.
  switch (operacao & 0xFF) {
    case OPERACAO_HOST_PLANO: return StatusPlano(msg, texto, tamanho);
    case OPERACAO_HOST_TABELAS: return StatusTabelas(msg, empresa, texto, tamanho);
    case OPERACAO_HOST_AUTORIZACAO: return Autorizacao(msg, texto, tamanho);
    case OPERACAO_HOST_CONFIRMACAO: return Confirmacao(msg, texto, tamanho);
    case OPERACAO_HOST_CANCELAMENTO: return Cancelamento(msg, true, texto, tamanho);
    case OPERACAO_HOST_CONSULTA: return Consulta(msg, texto, tamanho);
    case OPERACAO_HOST_DESFAZIMENTO: return Cancelamento(msg, false, texto, tamanho);
    default: return TROCA_HOST_FALHA;
  }
}

// Gives the path for the document MontaDocumentoHost builds, masking the operation the same way so
// that the two agree. An unknown operation yields a null path but still sets conjunto to 1, so the
// caller has to test the path.
const char *CaminhoOperacaoHost(int operacao, int *conjunto) {
  int c = 1;
  const char *caminho = nullptr;
  switch (operacao & 0xFF) {
    case OPERACAO_HOST_PLANO:
    // The two status reports are the only operations on set 0.
    case OPERACAO_HOST_TABELAS: c = 0; caminho = "/Report"; break;
    case OPERACAO_HOST_AUTORIZACAO: caminho = "/Authorize"; break;
    case OPERACAO_HOST_CONFIRMACAO: caminho = "/CompletionAdvice"; break;
    case OPERACAO_HOST_CANCELAMENTO:
    // The reversal shares the path because it is sent as a cancellation message.
    case OPERACAO_HOST_DESFAZIMENTO: caminho = "/Cancellation"; break;
    case OPERACAO_HOST_CONSULTA: caminho = "/TransactionStatusReport"; break;
    default: break;
  }
  if (conjunto != nullptr) *conjunto = c;
  return caminho;
}

}  // namespace stone
