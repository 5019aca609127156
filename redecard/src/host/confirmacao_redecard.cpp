// confirmacao_redecard: confirmations and pending transactions of the PDV (see the header).
#include "confirmacao_redecard.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "cancelamento_redecard.h"
#include "campospdv.h"
#include "cartao_redecard.h"
#include "desfaz_redecard.h"
#include "abertura_redecard.h"
#include "empresas_redecard.h"
#include "estatistica_redecard.h"
#include "libcomdrivers.h"
#include "log_redecard.h"
#include "lote_envio_redecard.h"
#include "montamsg_redecard.h"
#include "nbibllog.h"
#include "offline_redecard.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "resultado_emv_redecard.h"
#include "tabelas_redecard.h"
#include "tabenvio_redecard.h"
#include "trace_redecard.h"
#include "trataoffline_redecard.h"

namespace redecard {

namespace {

constexpr size_t kTamChip = 1001;
constexpr uint8_t kCodigoEstornoConta = 72;

// What one confirmation works on: its company, the transaction's key and the chip results.
struct Confirmacao {
  EmpresaRedecard *empresa;
  char data[5];
  char nsu[7];
  bool chip;
  char emv[kTamChip];
  char isr[kTamChip];
};

const HeaderPdv *Cabecalho(const ContextoRedecard *ctx) {
  return reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
}

RegLogRedecard *Log(ContextoRedecard *ctx) { return &ctx->areas.regLog; }
ComplementoLogRedecard *Comp(ContextoRedecard *ctx) { return &ctx->areas.complemento; }
uint8_t Estado(ContextoRedecard *ctx) { return ctx->areas.regLog.bytes[RLR_ESTADO]; }
uint8_t Codigo(ContextoRedecard *ctx) { return ctx->areas.regLog.bytes[RLR_CODIGO_TRN]; }

// Confirmed: finished, or finished but for the driver link's taking its host confirmation.
bool Finalizada(uint8_t estado) {
  return estado == ESTADO_FINALIZADA || estado == ESTADO_CONFIRMADA_A_ENVIAR;
}

bool Resposta(ContextoRedecard *ctx, const char *codigo) {
  return memcmp(CampoRegLog(Log(ctx), RLR_RESPOSTA), codigo, 2) == 0;
}

bool ArmazenadaOffLine(ContextoRedecard *ctx) {
  return ctx->areas.complemento.bytes[CLR_CODIGO_REFERENCIADO] == CODIGO_OFFLINE;
}

FilaTrnOffLine *Fila(const Confirmacao &c) {
  return static_cast<FilaTrnOffLine *>(c.empresa->filaOffline);
}

// The common start: the company (added when new) with its tables, the transaction's key from
// the request and its log record read into the work areas. False when any of them fails.
bool Inicia(ContextoRedecard *ctx, Confirmacao *c) {
  const HeaderPdv *h = Cabecalho(ctx);
  char codigo[9] = {};
  memcpy(codigo, h->empresa, 8);
  uint16_t i = 0;
  if (ProcuraEmpresa(ctx, codigo, &i) == EMPRESA_LIVRE && !abre_pdv(ctx, h, &i)) return false;
  EmpresaRedecard *e = &ctx->empresas[i];
  if (!TabelasEmpresaCarregadas(e)) return false;
  ctx->empresaAtual = e;
  c->empresa = e;
  LimpaAreasTransacao(&ctx->areas, &ctx->dados);

  size_t n = PdvTamDados(h);
  const size_t recebido =
      ctx->areas.tamRequisicao > PDV_TAM_HEADER ? ctx->areas.tamRequisicao - PDV_TAM_HEADER : 0;
  if (n > recebido) n = recebido;
  if (n < 5) {
    AuditErroRedecard("trata_confirmacao_pdv", "Confirmacao sem data e NSU (%zu bytes)", n);
    return false;
  }
  const char *dados = reinterpret_cast<const char *>(ctx->areas.requisicao + PDV_TAM_HEADER);
  memcpy(c->data, dados, 4);
  c->data[4] = '\0';
  memset(c->nsu, 0, sizeof c->nsu);
  memcpy(c->nsu, dados + 4, strnlen(dados + 4, n - 4 < 6 ? n - 4 : 6));
  return LeLog(e->codigo, Log(ctx), Comp(ctx), c->nsu, c->data) == 0;
}

void LeChip(ContextoRedecard *ctx, Confirmacao *c) {
  c->emv[0] = c->isr[0] = '\0';
  c->chip = LeCampoDpchip(c->emv, c->isr, sizeof c->isr, ctx->areas.requisicao, sizeof c->emv) == 1;
}

void ApagaChip(Confirmacao *c) {
  QD_MemWipe(c->emv, sizeof c->emv);
  QD_MemWipe(c->isr, sizeof c->isr);
}

// The chip results of the current record into the control file; its chip flag cleared.
void GuardaResultadoChip(ContextoRedecard *ctx, const Confirmacao &c) {
  char contexto[TAM_CONTEXTO_EMV];
  InsereRegResultEmv(Log(ctx), Comp(ctx), static_cast<int32_t>(strlen(c.emv)), c.emv,
                     static_cast<int32_t>(strlen(c.isr)), c.isr, contexto);
  ctx->areas.complemento.bytes[CLR_FLAG_RESULTADO_CHIP] = 0;
}

// The "87" partial approval of a sale with withdrawal, kept by a PDV that lists TRAT item 1,
// is confirmed as an approval.
void RegraAprovacaoParcial(ContextoRedecard *ctx) {
  RegLogRedecard *r = Log(ctx);
  if (r->bytes[RLR_TRAT_ITEM1] == 1 && Resposta(ctx, "87") &&
      memcmp(CampoRegLog(r, RLR_PROCESSAMENTO), "009000", 6) == 0)
    memcpy(CampoRegLog(r, RLR_RESPOSTA), "00", 2);
}

void Estatistica(ContextoRedecard *ctx, const char *mti, const char *data, const char *hora) {
  GravaEstatistica(ctx->geral.habilitaGravacaoTrace, mti, CampoRegLog(Log(ctx), RLR_NSU), data,
                   hora, "0");
}

void EstatisticaRegistro(ContextoRedecard *ctx, const char *mti) {
  char data[5] = {}, hora[7] = {};
  memcpy(data, CampoRegLog(Log(ctx), RLR_DATA), 4);
  memcpy(hora, CampoRegLog(Log(ctx), RLR_HORA), 6);
  Estatistica(ctx, mti, data, hora);
}

// The stored offline transaction goes to the host now.
void EnviaArmazenada(ContextoRedecard *ctx, const Confirmacao &c) {
  EnviaOffLinePendente(ctx, c.empresa, Log(ctx), Comp(ctx));
  EstatisticaRegistro(ctx, "0220");
}

// The confirmation of the current record built into the host area: its MTI, or null.
const char *MontaConfirmacao(ContextoRedecard *ctx, ContextoMontaRedecard *monta) {
  *monta = ContextoMontaRedecard{};
  monta->modulo = ctx;
  if (monta_msg_confirmacao(monta, Codigo(ctx), ctx->areas.msgHost, sizeof ctx->areas.msgHost) != 0)
    return nullptr;
  ctx->areas.tamMsgHost = monta->tamanho;
  return ctx->areas.msgHost + monta->tamanhoCabecalho;
}

// Sends the built confirmation without awaiting an answer (id "00" and the NSU) and marks the
// receipt for reprint, now or after the commit of the batch the request is in; with
// `aguardaEntrega`, the record finished once the driver link has the frame (see
// EnviaConfirmacaoHostRedecard, whose result this is).
int EnviaConfirmacao(ContextoRedecard *ctx, const Confirmacao &c, const char *funcao,
                     bool aguardaEntrega) {
  RegLogRedecard *r = Log(ctx);
  ConfirmacaoHostRedecard h{};
  snprintf(h.id, sizeof h.id, "00%.6s", CampoRegLog(r, RLR_NSU));
  memcpy(h.modo, CampoRegLog(r, RLR_MODO_ENTRADA), RLR_MODO_ENTRADA_TAM);
  memcpy(h.nsuHost, CampoRegLog(r, RLR_NSU_HOST), RLR_NSU_HOST_TAM - 1);
  snprintf(h.empresa, sizeof h.empresa, "%s", c.empresa->codigo);
  snprintf(h.nsu, sizeof h.nsu, "%s", c.nsu);
  snprintf(h.data, sizeof h.data, "%s", c.data);
  h.funcao = funcao;
  h.aguardaEntrega = aguardaEntrega;
  const int enviada = EnviaConfirmacaoHostRedecard(&h, ctx->areas.msgHost, ctx->areas.tamMsgHost);
  QD_MemWipe(&ctx->dados, sizeof ctx->dados);
  QD_MemWipe(ctx->areas.msgHost, sizeof ctx->areas.msgHost);
  ctx->areas.tamMsgHost = 0;
  return enviada;
}

// A confirmed bill-payment refund: the refunded transaction to 135, linked to the refund.
void MarcaEstornoConta(ContextoRedecard *ctx, const Confirmacao &c, const char *erro) {
  RegLogRedecard *r = Log(ctx);
  char data[CLR_DATA_REFERENCIADA_TAM + 1] = {}, nsu[RLR_NSU_RELACIONADO_TAM + 1] = {};
  memcpy(data, CampoComplemento(Comp(ctx), CLR_DATA_REFERENCIADA), CLR_DATA_REFERENCIADA_TAM);
  memcpy(nsu, CampoRegLog(r, RLR_NSU_RELACIONADO), RLR_NSU_RELACIONADO_TAM);
  if (data[0] == '\0' || nsu[0] == '\0') {
    AuditErroRedecard("trata_confirmacao_pdv", "Sem trn para mudar estado confirmacao");
    return;
  }
  RegLogRedecard &ref = ctx->areas.regReferenciado;
  ComplementoLogRedecard &comp = ctx->areas.complementoReferenciado;
  if (LeLog(c.empresa->codigo, &ref, &comp, nsu, data) != 0) return;
  GravaCampoRegLog(&ref, RLR_NSU_RELACIONADO, RLR_NSU_RELACIONADO_TAM, CampoRegLog(r, RLR_NSU));
  ref.bytes[RLR_ESTADO] = ESTADO_ESTORNO_CONTA_CONFIRMADO;
  GravaLogLotePdvRedecard(c.empresa->codigo, &ref, &comp, nsu, data, "trata_confirmacao_pdv", erro);
}

// Whether confirming the current record changes the transaction it refunded: only a bill
// refund (code 72), and only in a layout that links the two; no other confirmation changes
// another record.
bool EstornoContaMarcaReferenciada(ContextoRedecard *ctx) {
  return ctx->layout->confirmaEstornoConta && Codigo(ctx) == kCodigoEstornoConta;
}

// The end of a confirmation whose record is kept in the state it waits for the driver link in
// (ESTADO_CONFIRMADA_A_ENVIAR, or ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR for the manager's), its
// message built in the host area: a confirmed bill refund moves its bill, the confirmation
// goes out (and its receipt is marked for reprint), and once the driver link has the frame
// the record is finished (4, or 132 for the manager's); else it keeps its state for the next
// start to send it again. In a batch all of it follows the batch's commit, and the record is
// finished at its close. 1 when the record reached its final state now.
int ConcluiConfirmacao(ContextoRedecard *ctx, const Confirmacao &c, const char *funcao) {
  const uint8_t final = EstadoConfirmadaEntregue(Estado(ctx));
  if (EstornoContaMarcaReferenciada(ctx))
    MarcaEstornoConta(ctx, c, "Erro regrava confirmacao [2]");
  if (EnviaConfirmacao(ctx, c, funcao, true) != 1) return 0;
  Log(ctx)->bytes[RLR_ESTADO] = final;
  if (GravaLogRedecard(c.empresa->codigo, Log(ctx), Comp(ctx), c.nsu, c.data) != 0) {
    AuditErroRedecard(funcao, "Erro regrava confirmacao");
    return 0;
  }
  return 1;
}

// The confirmation built in the host area, its record set to the state it waits for the driver
// link in: that state written (and committed before the frame leaves: a process that ends
// before the link has the frame leaves the record for the next start to send again), then the
// confirmation ended (ConcluiConfirmacao).
void ConfirmaAntesDoFrame(ContextoRedecard *ctx, const Confirmacao &c, const char *funcao,
                          const char *erro) {
  const bool gravada = GravaLogLotePdvRedecard(c.empresa->codigo, Log(ctx), Comp(ctx), c.nsu,
                                               c.data, funcao, erro) == 0;
  if (gravada || LoteEnvioRedecard() == nullptr) {
    ConcluiConfirmacao(ctx, c, funcao);
  } else {
    // A record the batch could not take at all is finished from the work area, as a request
    // alone finishes it, after what the batch holds.
    FechaLoteEnvioRedecard();
    ConcluiConfirmacao(ctx, c, funcao);
    AbreLoteEnvioRedecard();
  }
}

// Whether the driver link took the reversal just recorded and sent, within the wait; audited
// under `funcao` when not.
bool DesfazimentoEntregue(const char *empresa, const char *nsu, const char *funcao) {
  if (AguardaEnvioCanal(ESPERA_ENTREGA_REDECARD_MS) == 1) return true;
  AuditErroRedecard(funcao, "Desfazimento nao entregue ao driver E:%s N:%s", empresa, nsu);
  return false;
}

// A refund or cancellation not confirmed: the transaction it named is confirmed again.
void RestauraReferenciado(ContextoRedecard *ctx, const Confirmacao &c) {
  char nsu[RLR_NSU_RELACIONADO_TAM + 1] = {}, data[5] = {};
  memcpy(nsu, CampoRegLog(Log(ctx), RLR_NSU_RELACIONADO), RLR_NSU_RELACIONADO_TAM);
  memcpy(data, CampoRegLog(Log(ctx), RLR_DATA), 4);
  if (nsu[0] == '\0') return;
  RegLogRedecard &ref = ctx->areas.regReferenciado;
  ComplementoLogRedecard &comp = ctx->areas.complementoReferenciado;
  if (LeLog(c.empresa->codigo, &ref, &comp, nsu, data) != 0) return;
  ref.bytes[RLR_ESTADO] = ESTADO_FINALIZADA;
  char erro[48];
  snprintf(erro, sizeof erro, "Erro regrava referenciada N:%s", nsu);
  GravaLogLotePdvRedecard(c.empresa->codigo, &ref, &comp, nsu, data, "trata_nao_confirmacao_pdv", erro);
}

bool CodigoEm(uint8_t codigo, std::initializer_list<uint8_t> lista) {
  for (uint8_t c : lista)
    if (c == codigo) return true;
  return false;
}

// Removes the stored copy of the record's related NSU (or of the request's NSU).
void RetiraCopiaOffLine(const Confirmacao &c, const char *nsu, int remover) {
  RetiraTrnOffLine(Fila(c), c.empresa->codigo, nsu, remover);
}

const char *NsuRelacionado(ContextoRedecard *ctx) {
  return CampoRegLog(Log(ctx), RLR_NSU_RELACIONADO);
}

// An offline transaction not confirmed: state 34 and, once that is on disk, its stored copy
// deleted.
void NaoConfirmaArmazenada(ContextoRedecard *ctx, const Confirmacao &c, const char *funcao) {
  Log(ctx)->bytes[RLR_ESTADO] = ESTADO_OFFLINE_NAO_CONFIRMADA;
  char erro[80];
  snprintf(erro, sizeof erro, "Erro regrava offline nao confirmacao E:%s N:%s", c.empresa->codigo, c.nsu);
  GravaLogLotePdvRedecard(c.empresa->codigo, Log(ctx), nullptr, c.nsu, c.data, funcao, erro);
  ConfirmaLoteEnvioRedecard();
  RetiraCopiaOffLine(c, c.nsu, 1);
}

// The reversal of the record once what the request rewrote is on disk.
void Desfaz(ContextoRedecard *ctx, const Confirmacao &c) {
  ConfirmaLoteEnvioRedecard();
  GravaDesfazimento(ctx, c.nsu, c.empresa->codigo, c.data, Log(ctx), Comp(ctx));
}

}  // namespace

int TrataFinishChipPreAutorizOuNegada(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                                      const char *emv, const char *isr) {
  char contexto[TAM_CONTEXTO_EMV];
  if (!InsereRegResultEmv(Log(ctx), Comp(ctx), static_cast<int32_t>(strlen(emv)), emv,
                          static_cast<int32_t>(strlen(isr)), isr, contexto))
    return 1;
  char mmdd[5] = {};
  memcpy(mmdd, CampoComplemento(Comp(ctx), CLR_DATA_INSERCAO), 4);
  IncluiTabelaEnvioEmvFinish(empresa, mmdd, CampoRegLog(Log(ctx), RLR_NSU),
                             RegistroEmvComplemento(Comp(ctx)));
  GravaTabEnvioEmpresa(empresa);
  char nsu[7] = {}, data[5] = {};
  memcpy(nsu, CampoRegLog(Log(ctx), RLR_NSU), 6);
  memcpy(data, CampoRegLog(Log(ctx), RLR_DATA), 4);
  GravaLogLotePdvRedecard(empresa->codigo, Log(ctx), Comp(ctx), nsu, data,
                          "TrataFinishChipPreAutorizOuNegada", "Erro grava confirm pre");
  return 0;
}

void trata_confirmacao_pdv(ContextoRedecard *ctx) {
  Confirmacao c{};
  if (!Inicia(ctx, &c)) return;
  if (EhTrnCancelamentoOuPreAut(Codigo(ctx)) && ArmazenadaOffLine(ctx)) {
    RetiraCopiaOffLine(c, NsuRelacionado(ctx), 1);
    return;
  }
  LeChip(ctx, &c);
  const uint8_t estado = Estado(ctx);
  if (Finalizada(estado) && Codigo(ctx) == 16 && c.chip) {
    TrataFinishChipPreAutorizOuNegada(ctx, c.empresa, c.emv, c.isr);
  } else if (estado == ESTADO_APROVADA || estado == ESTADO_OFFLINE_ARMAZENADA) {
    RegraAprovacaoParcial(ctx);
    if (estado == ESTADO_OFFLINE_ARMAZENADA) {
      EnviaArmazenada(ctx, c);
    } else {
      if (c.chip) GuardaResultadoChip(ctx, c);
      ContextoMontaRedecard monta;
      const char *mti = MontaConfirmacao(ctx, &monta);
      ApagaCartaoMontagem(&monta);
      if (mti != nullptr) {
        char mtiConfirmacao[5] = {};
        memcpy(mtiConfirmacao, mti, 4);
        EstatisticaRegistro(ctx, mtiConfirmacao);
        Log(ctx)->bytes[RLR_ESTADO] = ESTADO_CONFIRMADA_A_ENVIAR;
        ConfirmaAntesDoFrame(ctx, c, "trata_confirmacao_pdv", "Erro regrava confirmacao");
      }
    }
  }
  ApagaChip(&c);
}

void trata_nao_confirmacao_pdv(ContextoRedecard *ctx) {
  Confirmacao c{};
  if (!Inicia(ctx, &c)) return;
  LeChip(ctx, &c);
  const char *funcao = "trata_nao_confirmacao_pdv";
  const uint8_t estado = Estado(ctx);
  const bool aprovada = Resposta(ctx, "00");
  if (estado == ESTADO_NAO_ENVIADA && c.chip) {
    TrataFinishChipPreAutorizOuNegada(ctx, c.empresa, c.emv, c.isr);
    ApagaChip(&c);
    return;
  }
  // Chip data read at the PIN pad itself is dropped; what stays are the script results.
  if (c.chip && ChipLidoNoPinpad(ctx->areas.requisicao)) {
    QD_MemWipe(c.emv, sizeof c.emv);
    c.chip = c.isr[0] != '\0';
  }
  if (EhTrnCancelamentoOuPreAut(Codigo(ctx))) {
    if (!Finalizada(estado)) return ApagaChip(&c);
    if (ArmazenadaOffLine(ctx)) RetiraCopiaOffLine(c, NsuRelacionado(ctx), 0);
    if (!aprovada && c.chip) {
      TrataFinishChipPreAutorizOuNegada(ctx, c.empresa, c.emv, c.isr);
      return ApagaChip(&c);
    }
    Log(ctx)->bytes[RLR_ESTADO] = aprovada ? ESTADO_DESFEITA : ESTADO_FINALIZADA;
  } else if (estado == ESTADO_OFFLINE_ARMAZENADA) {
    NaoConfirmaArmazenada(ctx, c, funcao);
  } else if (estado == ESTADO_APROVADA) {
    Log(ctx)->bytes[RLR_ESTADO] = aprovada ? ESTADO_DESFEITA : ESTADO_FINALIZADA;
  } else {
    if (Finalizada(estado) && !aprovada && c.chip)
      TrataFinishChipPreAutorizOuNegada(ctx, c.empresa, c.emv, c.isr);
    return ApagaChip(&c);
  }
  if (BuscaCampoPdv("VLDISP:", ctx->areas.requisicao) != nullptr &&
      memcmp(CampoRegLog(Log(ctx), RLR_PROCESSAMENTO), "183000", 6) == 0)
    Log(ctx)->bytes[RLR_DESFAZ_9300] = 1;
  const bool offlineCodigo = Codigo(ctx) == CODIGO_OFFLINE;
  if (c.chip && !offlineCodigo) GuardaResultadoChip(ctx, c);
  // The reversal's record before the transaction's undone state, as for the manager's refusal:
  // a process end between the two writes leaves the transaction as it was, never undone with
  // nothing to reverse it.
  const bool desfaz = aprovada && !offlineCodigo;
  if (desfaz) Desfaz(ctx, c);
  GravaLogLotePdvRedecard(c.empresa->codigo, Log(ctx), nullptr, c.nsu, c.data, funcao,
                          "Erro regrava nao-confirmacao");
  if (desfaz) Estatistica(ctx, "0420", "", "");
  if (CodigoEm(Codigo(ctx), {26, 27, 35, 54, 55, 58, 175})) RestauraReferenciado(ctx, c);
  ApagaChip(&c);
}

int ReenviaConfirmacaoPendente(ContextoRedecard *ctx, const RegLogRedecard *registro,
                               const ComplementoLogRedecard *complemento, const char *mmdd) {
  Confirmacao c{};
  char codigo[9] = {};
  memcpy(codigo, registro->bytes + RLR_EMPRESA, 8);
  uint16_t i = 0;
  if (!CarregaEmpresaRedecard(ctx, codigo, &i) || !TabelasEmpresaCarregadas(&ctx->empresas[i])) {
    AuditErroRedecard("ProcessaLogInicio", "Confirmacao sem empresa E:%s", codigo);
    return 0;
  }
  c.empresa = &ctx->empresas[i];
  ctx->empresaAtual = c.empresa;
  LimpaAreasTransacao(&ctx->areas, &ctx->dados);
  *Log(ctx) = *registro;
  *Comp(ctx) = *complemento;
  memcpy(c.data, mmdd, 4);
  memcpy(c.nsu, CampoRegLog(Log(ctx), RLR_NSU), 6);
  ContextoMontaRedecard monta;
  const char *mti = MontaConfirmacao(ctx, &monta);
  ApagaCartaoMontagem(&monta);
  int feito = 0;
  if (mti == nullptr) {
    AuditErroRedecard("ProcessaLogInicio", "Erro monta confirmacao E:%s N:%s", codigo, c.nsu);
  } else {
    feito = ConcluiConfirmacao(ctx, c, "ProcessaLogInicio");
  }
  QD_MemWipe(Log(ctx), sizeof *Log(ctx));
  QD_MemWipe(Comp(ctx), sizeof *Comp(ctx));
  return feito;
}

void TrataConfirmacaoPendencia(ContextoRedecard *ctx) {
  Confirmacao c{};
  if (!Inicia(ctx, &c)) return;
  const uint8_t estado = Estado(ctx);
  if (estado != ESTADO_PENDENTE_CONFIRMADA && estado != ESTADO_APROVADA &&
      estado != ESTADO_OFFLINE_ARMAZENADA)
    return;
  if (EhTrnCancelamentoOuPreAut(Codigo(ctx)) && ArmazenadaOffLine(ctx)) {
    RetiraCopiaOffLine(c, NsuRelacionado(ctx), 1);
    return;
  }
  if (estado == ESTADO_OFFLINE_ARMAZENADA) {
    EnviaArmazenada(ctx, c);
    return;
  }
  const char *funcao = "TrataConfirmacaoPendencia";
  RegraAprovacaoParcial(ctx);
  ContextoMontaRedecard monta;
  const char *mti = MontaConfirmacao(ctx, &monta);
  ApagaCartaoMontagem(&monta);
  if (mti == nullptr) {
    // Nothing will ever go for it: confirmed as it stands.
    Log(ctx)->bytes[RLR_ESTADO] = ESTADO_PENDENTE_CONFIRMADA;
    GravaLogLotePdvRedecard(c.empresa->codigo, Log(ctx), Comp(ctx), c.nsu, c.data, funcao,
                            "Erro regrava confirmacao[2]");
    if (EstornoContaMarcaReferenciada(ctx))
      MarcaEstornoConta(ctx, c, "Erro regrava confirmacao [2]");
    return;
  }
  // Confirmed as the PDV's confirmation is: said so before the host confirmation leaves, and a
  // repeated 134 meanwhile sends nothing.
  Log(ctx)->bytes[RLR_ESTADO] = ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR;
  ConfirmaAntesDoFrame(ctx, c, funcao, "Erro regrava confirmacao[2]");
}

void TrataNaoConfirmacaoPendencia(ContextoRedecard *ctx) {
  Confirmacao c{};
  if (!Inicia(ctx, &c)) return;
  const uint8_t estado = Estado(ctx);
  if (EhTrnCancelamentoOuPreAut(Codigo(ctx))) {
    if (!Finalizada(estado)) return;
    if (ArmazenadaOffLine(ctx)) RetiraCopiaOffLine(c, NsuRelacionado(ctx), 0);
  } else if (estado != ESTADO_APROVADA && estado != ESTADO_OFFLINE_ARMAZENADA) {
    // Refused already (134, or 133 on its way there): the manager's repeat, which sends nothing
    // new. Its reversal goes on as itself.
    return;
  }
  const char *funcao = "TrataNaoConfirmacaoPendencia";
  if (estado == ESTADO_OFFLINE_ARMAZENADA) {
    NaoConfirmaArmazenada(ctx, c, funcao);
    return;
  }
  // A reversal kept by its own record (sent again until the host answers it, and by every
  // start) is recorded before the transaction says 134: a process that ends between the two
  // leaves the transaction as it was, never refused with nothing to reverse it. One that only
  // its frame carries is waited for in ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR, which the next
  // start reverses again.
  const bool soPeloFrame = DesfazimentoSoPeloFrame(ctx->layout, Codigo(ctx)) != 0;
  if (soPeloFrame) {
    Log(ctx)->bytes[RLR_ESTADO] = ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR;
    GravaLogLotePdvRedecard(c.empresa->codigo, Log(ctx), Comp(ctx), c.nsu, c.data, funcao,
                            "Erro regrava nao confirmacao[2]");
  }
  Desfaz(ctx, c);
  if (!soPeloFrame || DesfazimentoEntregue(c.empresa->codigo, c.nsu, funcao)) {
    Log(ctx)->bytes[RLR_ESTADO] = ESTADO_PENDENTE_NAO_CONFIRMADA;
    GravaLogLotePdvRedecard(c.empresa->codigo, Log(ctx), Comp(ctx), c.nsu, c.data, funcao,
                            "Erro regrava nao confirmacao[2]");
  }
  Estatistica(ctx, "0420", "", "");
  if (CodigoEm(Codigo(ctx), {35, 54, 55, 58})) RestauraReferenciado(ctx, c);
}

int ReenviaNaoConfirmacaoPendente(ContextoRedecard *ctx, const RegLogRedecard *registro,
                                  const ComplementoLogRedecard *complemento, const char *mmdd) {
  RegLogRedecard r = *registro;
  ComplementoLogRedecard comp = *complemento;
  char empresa[9] = {}, nsu[7] = {};
  memcpy(empresa, r.bytes + RLR_EMPRESA, 8);
  memcpy(nsu, CampoRegLog(&r, RLR_NSU), 6);
  const char *funcao = "ProcessaLogInicio";
  int feito = 0;
  GravaDesfazimento(ctx, nsu, empresa, mmdd, &r, &comp);
  if (DesfazimentoEntregue(empresa, nsu, funcao)) {
    r.bytes[RLR_ESTADO] = ESTADO_PENDENTE_NAO_CONFIRMADA;
    if (GravaLogRedecard(empresa, &r, &comp, nsu, mmdd) != 0)
      AuditErroRedecard(funcao, "Erro regrava nao confirmacao[2]");
    else
      feito = 1;
  }
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&comp, sizeof comp);
  return feito;
}

}  // namespace redecard
