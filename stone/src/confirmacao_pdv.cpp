// confirmacao_pdv: confirmations, non-confirmations and undo requests of the PDV.
#include "confirmacao_pdv.h"

#include <string.h>

#include "classes_caracteres.h"
#include "desfazimento_host.h"
#include "estados_log.h"
#include "log_stone.h"
#include "nivel_audit.h"
#include "pdv_layout.h"
#include "reimpr_cupom_morvo.h"
#include "respostas_pdv.h"
#include "tabempr.h"

namespace stone {

namespace {

// Four digits of month and day plus six of the NSU; LeChaveConfirmacao cuts the field at these
// widths.
constexpr uint32_t kTamChave = 10;
constexpr int kDiasDesfazimento = 7;

// The record the request names, read into the worker's record: 1 found, 0 not (an unknown
// company, a malformed key or a missing record end the handler without a word to the PDV).
int LeRegistroConfirmacao(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                          ComplementoLogStone *complemento, char *empresa) {
  char mmdd[5];
  char nsu[7];
  // The company must be taken first: registro still identifies the request here, and LeLogStone
  // below reads the logged transaction over it.
  EmpresaDoRegistroLog(empresa, registro);
  if (!LeChaveConfirmacao(requisicao, tamanho, mmdd, nsu)) return 0;
  RegEmpresaStone copia;
  memset(&copia, 0, sizeof copia);
  if (!ObtemEmpresa(empresa, &copia)) return 0;
  // The copy only proves that the company exists; nothing in it is used, so it is released at
  // once, before the log is read.
  LiberaCopiaEmpresa(&copia);
  // LeLogStone reports success as 0, turned here into the 1 the handlers test for.
  return LeLogStone(empresa, registro, complemento, nsu, mmdd) == 0 ? 1 : 0;
}

// The new state of a record the PDV refused or undid, rewritten; the sale is then reversed.
void Recusa(RegistroLogStone *registro, ComplementoLogStone *complemento, uint8_t estadoVenda,
            const char *funcao) {
  // The kind of record is settled before its state is overwritten, and decides both the new state
  // and whether the host is called. A refused cancellation takes ESTADO_LOG_CANCELAMENTO_FALHO
  // whatever estadoVenda says, and nothing is sent to undo it.
  const bool cancelamento = RegistroEhCancelamento(registro) != 0;
  registro->estado = cancelamento ? ESTADO_LOG_CANCELAMENTO_FALHO : estadoVenda;
  // A failed rewrite is only traced: the reversal below still goes ahead, since the PDV has
  // already given the sale up.
  if (RegravaRegistroLog(registro, complemento) != 0) RegistraAudit("Erro GravaLog - %s", funcao);
  if (!cancelamento) DesfazTransacaoHost(registro, complemento);
}

}  // namespace

// Both outputs are emptied before the checks on the field, so a short or non-numeric one leaves
// empty strings. A field "0314000123" gives mmdd "0314" and nsu "000123"; anything after the tenth
// digit is ignored.
int LeChaveConfirmacao(const void *requisicao, uint32_t tamanho, char *mmdd,
                       char *nsu) {
  if (requisicao == nullptr || mmdd == nullptr || nsu == nullptr) return 0;
  mmdd[0] = '\0';
  nsu[0] = '\0';
  // The length must cover the header and the whole key before any digit is looked at, as SoDigitos
  // is told to read ten characters.
  if (tamanho < PDV_TAM_HEADER + kTamChave) return 0;
  const char *campo = static_cast<const char *>(requisicao) + PDV_TAM_HEADER;
  if (!SoDigitos(campo, kTamChave)) return 0;
  memcpy(mmdd, campo, 4);
  mmdd[4] = '\0';
  memcpy(nsu, campo + 4, 6);
  nsu[6] = '\0';
  return 1;
}

// Finalises a sale, or hands a cancellation to TrataConfirmacaoCancelamento, which also has the
// original sale to update. A record that RegistroConfirmavel turns down is left as it was.
void TrataConfirmacaoPdv(const void *requisicao, uint32_t tamanho,
                         RegistroLogStone *registro, ComplementoLogStone *complemento,
                         DadosTransacaoStone *) {
  char empresa[9];
  if (!LeRegistroConfirmacao(requisicao, tamanho, registro, complemento, empresa)) return;
  if (!RegistroConfirmavel(registro)) return;
  if (RegistroEhCancelamento(registro)) {
    TrataConfirmacaoCancelamento(empresa, registro, complemento);
    return;
  }
  registro->estado = ESTADO_LOG_FINALIZADA;
  // The reprint line is activated only after the final state was written, so a failed rewrite
  // leaves no receipt enabled for a sale the log does not show as finished.
  if (RegravaRegistroLog(registro, complemento) != 0) {
    RegistraAudit("Erro GravaLog - TrataConfirmacaoPdv[1]");
    return;
  }
  char mmdd[5];
  DataDoRegistroLog(mmdd, registro);
  AtivaLinhaReimpressao(registro->referenciaHost, mmdd, empresa);
}

// Leaves the state change and the reversal to Recusa; the state passed here applies to records
// that are not cancellations.
void TrataNaoConfirmacaoPdv(const void *requisicao, uint32_t tamanho,
                            RegistroLogStone *registro,
                            ComplementoLogStone *complemento, DadosTransacaoStone *) {
  char empresa[9];
  if (!LeRegistroConfirmacao(requisicao, tamanho, registro, complemento, empresa)) return;
  if (!RegistroConfirmavel(registro)) return;
  Recusa(registro, complemento, ESTADO_LOG_NAO_CONFIRMADA, "TrataNaoConfirmacaoPdv");
}

void TrataConfirmacaoPendencia(const void *requisicao, uint32_t tamanho,
                               RegistroLogStone *registro,
                               ComplementoLogStone *complemento,
                               DadosTransacaoStone *) {
  char empresa[9];
  if (!LeRegistroConfirmacao(requisicao, tamanho, registro, complemento, empresa)) return;
  // A pending transaction may also be confirmed from ESTADO_LOG_ADVICE_DESISTIDA, a state tested
  // apart from RegistroConfirmavel.
  if (!RegistroConfirmavel(registro) && registro->estado != ESTADO_LOG_ADVICE_DESISTIDA) return;
  // Set before the branch, so that whichever path rewrites the record stores the pending mark with
  // it. Unlike TrataConfirmacaoPdv, the sale path below activates no reprint line.
  complemento->pendente = 1;
  if (RegistroEhCancelamento(registro)) {
    TrataConfirmacaoCancelamento(empresa, registro, complemento);
    return;
  }
  registro->estado = ESTADO_LOG_PENDENCIA_CONFIRMADA;
  if (RegravaRegistroLog(registro, complemento) != 0)
    RegistraAudit("Erro GravaLog - TrataConfirmacaoPendencia[1]");
}

void TrataNaoConfirmacaoPendencia(const void *requisicao, uint32_t tamanho,
                                  RegistroLogStone *registro,
                                  ComplementoLogStone *complemento,
                                  DadosTransacaoStone *) {
  char empresa[9];
  if (!LeRegistroConfirmacao(requisicao, tamanho, registro, complemento, empresa)) return;
  // A cancellation already marked as failed is accepted too: Recusa gives it the same state again,
  // and the rewrite adds the pending mark.
  if (!RegistroConfirmavel(registro) && registro->estado != ESTADO_LOG_CANCELAMENTO_FALHO) return;
  complemento->pendente = 1;
  Recusa(registro, complemento, ESTADO_LOG_PENDENCIA_NAO_CONFIRMADA,
         "TrataNaoConfirmacaoPendencia");
}

// Updates two log records: the sale, found by the original date and NSU kept in the cancellation,
// and then the cancellation itself. If the sale is not found, the cancellation is still finalised.
void TrataConfirmacaoCancelamento(const char *empresa, RegistroLogStone *registro,
                                  ComplementoLogStone *complemento) {
  if (empresa == nullptr || registro == nullptr) return;
  registro->estado = ESTADO_LOG_FINALIZADA;
  char mmdd[5] = {registro->mesOriginal[0], registro->mesOriginal[1], registro->diaOriginal[0],
                  registro->diaOriginal[1], '\0'};
  char nsu[7];
  // The buffer is zeroed and at most six characters are copied, so the NSU ends in a NUL even when
  // the source field is full and has none.
  memset(nsu, 0, sizeof nsu);
  memcpy(nsu, registro->nsuOriginal, strnlen(registro->nsuOriginal, 6));
  RegistroLogStone venda;
  ComplementoLogStone complementoVenda;
  memset(&venda, 0, sizeof venda);
  memset(&complementoVenda, 0, sizeof complementoVenda);
  if (LeLogStone(empresa, &venda, &complementoVenda, nsu, mmdd) == 0) {
    // The amounts are compared as text, not as numbers, so both records must pad them alike. A
    // cancellation of "1000" against a sale of "5000" is partial; "5000" against "5000" is total.
    venda.estado = strncmp(registro->valor, venda.valor, sizeof venda.valor) != 0
                       ? ESTADO_LOG_CANCELADA_PARCIAL
                       : ESTADO_LOG_CANCELADA_TOTAL;
    // The cancellation record keeps the sale's own amount. The copy has to come before the final
    // rewrite of registro, which is what stores it.
    memcpy(registro->valorCancelado, venda.valor, sizeof registro->valorCancelado);
    registro->valorCancelado[sizeof registro->valorCancelado - 1] = '\0';
    if (RegravaRegistroLog(&venda, &complementoVenda) != 0)
      RegistraAudit("Erro GravaLog - TrataConfirmacaoCancelamento[1]");
    char dataVenda[5];
    DataDoRegistroLog(dataVenda, &venda);
    // The receipt is withdrawn even when the sale's rewrite failed, as that failure is only
    // traced.
    DesativaLinhaReimpressao(venda.referenciaHost, dataVenda, empresa);
  }
  if (RegravaRegistroLog(registro, complemento) != 0)
    RegistraAudit("Erro GravaLog - TrataConfirmacaoCancelamento[2]");
  memset(&venda, 0, sizeof venda);
}

// The search result goes into a separate record because registro still identifies the request, and
// the refusals are sent from it. Only after a completed undo is the found record copied over
// registro.
void TrataDesfazimentoPdv(const void *requisicao, uint32_t, RegistroLogStone *registro,
                          ComplementoLogStone *complemento, DadosTransacaoStone *) {
  char empresa[9];
  EmpresaDoRegistroLog(empresa, registro);
  RegEmpresaStone copia;
  memset(&copia, 0, sizeof copia);
  if (!ObtemEmpresa(empresa, &copia)) return;
  LiberaCopiaEmpresa(&copia);
  // The reply goes back on the request's own header, whatever record is found.
  RegistroLogStone achado;
  memset(&achado, 0, sizeof achado);
  if (!ProcuraTrnLog(empresa, registro->terminal, kDiasDesfazimento, &achado, complemento)) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Trn nao existe", "FF", registro);
    return;
  }
  // Still in its host exchange: that exchange decides.
  if (achado.estado == ESTADO_LOG_EM_ANDAMENTO) return;
  // The undo must carry the number right after that of the transaction found. The sum is cut back
  // to eight bits so that the sequence wraps: a transaction numbered 255 is undone by a request
  // numbered 0.
  if (static_cast<uint8_t>(achado.byte15 + 1) != registro->byte15 ||
      !RegistroConfirmavel(&achado)) {
    EnviaRespostaPdv(RESULTADO_PDV_RECUSADA, "Trn nao existe", "FF", registro);
    return;
  }
  // Both kinds are read before the state changes; cancelamento is needed again after the reply, to
  // skip the host reversal.
  const bool venda = RegistroEhVenda(&achado) != 0;
  const bool cancelamento = RegistroEhCancelamento(&achado) != 0;
  achado.estado = venda          ? ESTADO_LOG_NAO_CONFIRMADA
                  : cancelamento ? ESTADO_LOG_CANCELAMENTO_FALHO
                                 : ESTADO_LOG_DESFEITA;
  if (RegravaRegistroLog(&achado, complemento) != 0)
    RegistraAudit("Erro GravaLog - TrataDesfazimentoPdv");
  // The reply is the request's header alone, with type 0, the two fields cleared and a data length
  // of zero, so the PDV gets no items to parse.
  uint8_t resposta[PDV_TAM_HEADER];
  memcpy(resposta, requisicao, sizeof resposta);
  HeaderPdv *h = reinterpret_cast<HeaderPdv *>(resposta);
  h->tipo_msg = 0;
  memset(h->campo16, 0, sizeof h->campo16);
  memset(h->offset_cartao, 0, sizeof h->offset_cartao);
  PdvDefineTamDados(h, 0);
  // The PDV is answered before the reversal starts, so its reply does not depend on how the host
  // exchange ends.
  EnviaMsgPdv(resposta, sizeof resposta);
  if (!cancelamento) DesfazTransacaoHost(&achado, complemento);
  // Copied last, so the caller's record ends up holding the undone transaction, including whatever
  // the reversal changed in it.
  memcpy(registro, &achado, sizeof achado);
  memset(&achado, 0, sizeof achado);
}

}  // namespace stone
