// trataoffline_redecard: the offline sender (see the header).
#include "trataoffline_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "campospdv.h"
#include "areas_offline_redecard.h"
#include "comuns_redecard.h"
#include "contexto_resposta_redecard.h"
#include "cupom_offline_redecard.h"
#include "interpdv.h"
#include "itens_resposta_redecard.h"
#include "leresp_handlers_redecard.h"
#include "log_rotinas_redecard.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "registros_tabela_redecard.h"
#include "respostas_redecard.h"
#include "envia_host_redecard.h"
#include "log_redecard.h"
#include "log_requisicao_redecard.h"
#include "montamsg_redecard.h"
#include "processo_redecard.h"
#include "nbibllog.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "tabelas_redecard.h"
#include "timeouts_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Takes card transactions decided offline by the chip through logging, queueing, reply and
// delivery to the host. TrataTrnOffLine logs and queues an approval before answering the PDV,
// while TrataAdvice also sends a declined one at once. Later, EnviaOffLinePendente fills the
// shared work areas reached through Off(), and MontaOffLineEnviaHost builds the message from them,
// marks the log, registers a time-out and sends. PreparaParaRetryOffLine makes an expired send due
// again. Those work areas are filled before the build and wiped after it, so callers must not
// interleave two sends.
AreasOffLine &Off() { return *AreasOffLineRedecard(); }

// Log fields have fixed width and no terminator, so destino must hold tamanho + 1 bytes.
void Texto(char *destino, const RegLogRedecard *r, size_t offset, size_t tamanho) {
  memcpy(destino, CampoRegLog(r, offset), tamanho);
  destino[tamanho] = '\0';
}

}  // namespace

// Integer division drops the milliseconds, so 61999 ms gives 61. Armazena treats a stored time of
// 0 as not set.
int64_t SegundosPassagemOffLine() { return static_cast<int64_t>(QD_RelogioMilissegundos() / 1000); }

// The stored record of an entry into the private area, its first bytes as the enciphered track.
void PreparaRegistroOffLine(ContextoRedecard *ctx, const EntradaTrnOffLine *entrada,
                     const EmpresaRedecard *e) {
  // The work record is cleared whole first, so nothing of the previous transaction stays behind
  // when a layout's stored record is shorter than the buffer.
  memset(Off().registro, 0, sizeof Off().registro);
  DecifraTrnOffLine(entrada, e->codigo, &Off().regLog, Off().registro, sizeof Off().registro);
  // The slot is copied at its full 40 bytes and closed at index 40, because a full slot carries no
  // NUL of its own.
  memcpy(ctx->dados.trilha2Cifrada, Off().registro + REG_OFF_TRILHA, REG_OFF_TRILHA_TAM);
  ctx->dados.trilha2Cifrada[REG_OFF_TRILHA_TAM] = '\0';
}

// Reads the log record, complement and stored record from Off(), so the caller must have filled
// all three. The order is build, log rewrite, time-out entry, send: a failure at any step returns
// 0 before anything has gone to the host.
int MontaOffLineEnviaHost(ContextoRedecard *ctx, EmpresaRedecard *empresa) {
  RegLogRedecard *r = &Off().regLog;
  char nsu[RLR_NSU_TAM + 1], data[5], terminal[9], estab[16], modo[4];
  Texto(nsu, r, RLR_NSU, RLR_NSU_TAM);
  Texto(data, r, RLR_DATA, 4);
  Texto(terminal, r, RLR_TERMINAL, 8);
  Texto(estab, r, RLR_ESTABELECIMENTO, 15);
  Texto(modo, r, RLR_MODO_ENTRADA, 3);

  ContextoMontaRedecard monta{};
  monta.modulo = ctx;
  // The message is chosen by code 131, while the complement still holds the transaction code the
  // PDV first asked for, put there by TrataTrnOffLine or TrataAdvice.
  monta.codigoTrnOrigem = Off().complemento.bytes[CLR_CODIGO_OFFLINE];
  const uint8_t codigo = CODIGO_OFFLINE;
  const int st = monta_msg_host(&monta, BUSCA_POR_CODIGO, &codigo, Off().mensagem,
                                sizeof Off().mensagem, nullptr);
  // Runs before the status is tested, so the card data of the build context is cleared on failure
  // as well. The message length in monta is still used by the send below.
  ApagaCartaoMontagem(&monta);
  if (st != 0) {
    AuditErroRedecard("MontaOffLineEnviaHost", "Erro monta offline E:%s N:%s", empresa->codigo, nsu);
    return 0;
  }
  // The log says '$' before the message leaves. If the process ends in between, the start-up scan
  // finds '$' and sets the record back to '#', so the transaction becomes due again instead of
  // being lost.
  r->bytes[RLR_ESTADO] = ESTADO_OFFLINE_ENVIADA;
  if (GravaLogRedecard(empresa->codigo, r, &Off().complemento, nsu, data) != 0) {
    AuditErroRedecard("MontaOffLineEnviaHost", "Erro regrava offline E:%s N:%s", empresa->codigo, nsu);
    return 0;
  }
  // An earlier entry for the same NSU and establishment is taken out first, so the old send's
  // expiry does not act on the new one. The index is used only when the search has found an entry.
  uint16_t i = 0;
  if (procura_tab_timeout(PROCURA_TIMEOUT_NSU, nsu, estab, &i)) retira_tab_timeout(i);

  char cartao[RLR_CARTAO_TAM + 1];
  Texto(cartao, r, RLR_CARTAO, RLR_CARTAO_TAM);
  // The issuer code is two characters; the zeroed third byte terminates it for the masking, which
  // works in place on the local card copy and leaves the log record's card as it is.
  char issuer[3] = {};
  memcpy(issuer, CampoComplemento(&Off().complemento, CLR_CODIGO_ISSUER), 2);
  MascaraNumeroCartao(cartao, issuer);
  const uint8_t codigoTrn = r->bytes[RLR_CODIGO_TRN];
  const int inserido = insere_tab_timeout(ctx, terminal, nsu, TIMEOUT_ENVIO_OFFLINE,
                                          empresa->codigo, codigoTrn, cartao, Off().mensagem,
                                          estab, data, codigoTrn, 0, nullptr);
  QD_MemWipe(cartao, sizeof cartao);
  if (!inserido) {
    // Without a time-out entry nothing would notice a missing answer, so the message is not sent
    // and the record goes from '$' back to '!'.
    r->bytes[RLR_ESTADO] = ESTADO_OFFLINE_ARMAZENADA;
    GravaLogRedecard(empresa->codigo, r, &Off().complemento, nsu, data);
    AuditErroRedecard("MontaOffLineEnviaHost", "Erro insere timeout offline E:%s N:%s",
                      empresa->codigo, nsu);
    return 0;
  }
  // Reached only when the log shows '$' and the time-out entry exists, so an answer or an expiry
  // finds both in place.
  envia_host(ctx, modo, 0, terminal, Off().mensagem, monta.tamanho);
  return 1;
}

// Any search result other than 1 ends here with 0, before the work areas or the current company
// are touched.
int EnviaOffLinePendente(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                         const RegLogRedecard *regLog, const ComplementoLogRedecard *complemento) {
  auto *fila = static_cast<FilaTrnOffLine *>(empresa->filaOffline);
  EntradaTrnOffLine entrada{};
  if (ProcuraTrnOffLine(fila, empresa->codigo, CampoRegLog(regLog, RLR_NSU), &entrada) != 1)
    return 0;
  // The log record goes in before PreparaRegistroOffLine, which hands Off().regLog to the
  // deciphering together with the queue entry.
  Off().regLog = *regLog;
  Off().complemento = *complemento;
  PreparaRegistroOffLine(ctx, &entrada, empresa);
  // The transaction's company may differ from the current one, so it is made current for the build
  // and send and then put back, whatever the result.
  EmpresaRedecard *anterior = ctx->empresaAtual;
  ctx->empresaAtual = empresa;
  const int enviado = MontaOffLineEnviaHost(ctx, empresa);
  ctx->empresaAtual = anterior;
  ApagaAreasOffLine();
  return enviado;
}

// The log is rewritten before the queue is touched. When the record cannot be read or rewritten,
// the queue node therefore stays as it was and the failure is audited.
void PreparaParaRetryOffLine(ContextoRedecard *, EmpresaRedecard *empresa, const char *nsu,
                             const char *data) {
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  if (LeLog(empresa->codigo, &r, &c, nsu, data) != 0) {
    AuditErroRedecard("PreparaParaRetryOffLine", "Erro LeLog PreparaParaRetryOffLine E:%s N:%s",
                      empresa->codigo, nsu);
    return;
  }
  r.bytes[RLR_ESTADO] = ESTADO_OFFLINE_A_ENVIAR;
  const int rc = GravaLogRedecard(empresa->codigo, &r, &c, nsu, data);
  // Wiped before rc is tested, so both outcomes clear the card data held in these local copies.
  QD_MemWipe(&r, sizeof r);
  QD_MemWipe(&c, sizeof c);
  if (rc != 0) {
    AuditErroRedecard("PreparaParaRetryOffLine", "Erro GravaLog PreparaParaRetryOffLine E:%s N:%s",
                      empresa->codigo, nsu);
    return;
  }
  RetiraTrnOffLine(static_cast<FilaTrnOffLine *>(empresa->filaOffline), empresa->codigo, nsu, 0);
}

}  // namespace redecard

// ---- The chip card's own decisions -----------------------------------------------------------

namespace redecard {

namespace {

constexpr char kNegada[] = "Transacao negada - ligue emissor";
// Seconds; used by TrataAdvice when the company has no configuration copy or its time-out there is
// 0.
constexpr uint16_t kTimeoutPadraoAdvice = 60;
constexpr size_t kPosTimeoutConf = 16;     // of the company's .cnf copy: 16-bit seconds
constexpr size_t kAidPiso = 60;            // 4-digit floor limit, in units of 100 centavos
constexpr size_t kAidExtensao = 2178;      // the 29 contactless characters
constexpr size_t kAidPisoSemContato = kAidExtensao;  // 8-digit contactless floor limit

// Leaves the refusal in the caller's buffers, cut to 40 and 2 characters, and also sends it to the
// PDV. Callers return straight after it, so one request gets one refusal.
void Recusa(ContextoRedecard *ctx, char *texto, char *codigo, const char *t, const char *c) {
  snprintf(texto, 41, "%s", t);
  snprintf(codigo, 3, "%s", c);
  const uint16_t n = MontaRespostaPdv(ctx, 255, texto, codigo);
  EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
}

// Copies at most largura - 1 characters and writes no terminator, relying on the record having
// been zeroed. Callers that may fill a slot pass its width plus one: the 15-byte version slot is
// given 16, so 15 characters fit and the next slot at 1144 is not touched.
void Copia(uint8_t *registro, size_t posicao, size_t largura, const char *texto) {
  const size_t n = strnlen(texto, largura - 1);
  memcpy(registro + posicao, texto, n);
}

// The stored record of the request (advices leave the contactless data and bill payment empty).
void MontaRegistroTrnOffLine(const ContextoRedecard *ctx, uint8_t *registro, bool advice) {
  const DadosTrnPdv &d = ctx->dados;
  // Copia depends on this: the zero bytes end each text shorter than its slot, and slots skipped
  // further down read as empty.
  memset(registro, 0, TAM_REG_TRN_OFFLINE);
  if (d.trilha2Cifrada[0] != '\0') {
    char trilha[REG_OFF_TRILHA_TAM + 1] = {};
    snprintf(trilha, sizeof trilha, "%s", d.trilha2Cifrada);
    const size_t n = strlen(trilha);
    // Only one trailing 'F' is dropped, so a track ending in "12F" is stored ending in "12".
    if (n > 0 && trilha[n - 1] == 'F') trilha[n - 1] = '\0';
    Copia(registro, REG_OFF_TRILHA, REG_OFF_TRILHA_TAM, trilha);
    QD_MemWipe(trilha, sizeof trilha);
  } else {
    // With no track the card number takes the track's slot, so a reader of this slot can meet
    // either form.
    Copia(registro, REG_OFF_TRILHA, REG_OFF_TRILHA_TAM, d.cartao);
  }
  Copia(registro, REG_OFF_EMV, REG_OFF_EMV_TAM, d.dadosChip);
  Copia(registro, REG_OFF_TAG025, REG_OFF_TAG025_TAM, d.tag9F0B);
  // The version the host is told in bit 47 026, as a request of the same run tells it.
  Copia(registro, REG_OFF_VERSAO_MODULO, REG_OFF_VERSAO_TAM + 1, ctx->layout->versaoMensagens);
  Copia(registro, REG_OFF_VERSAO_CLIENTE, REG_OFF_VERSAO_TAM + 1, d.versaoCliente);
  Copia(registro, REG_OFF_PINPAD1, REG_OFF_PINPAD1_TAM + 1, d.textoPinpad1);
  Copia(registro, REG_OFF_PINPAD2, REG_OFF_PINPAD2_TAM + 1, d.textoPinpad2);
  // What bit 47's 027 sends of the PIN-pad: its version and its further data.
  Copia(registro, REG_OFF_VERSAO_PINPAD, REG_OFF_VERSAO_PINPAD_TAM + 1, d.versaoPinpad);
  Copia(registro, REG_OFF_DADOS_PINPAD, REG_OFF_DADOS_PINPAD_TAM + 1, d.dadosPinpad);
  // The tail (contactless tag, bill-payment flag and document) is kept only by a layout whose
  // record reaches it.
  if (advice || ctx->layout->tamRegTrnOffLine < TAM_REG_TRN_OFFLINE) return;
  if (d.semContato == '1') Copia(registro, REG_OFF_TAG053, REG_OFF_TAG053_TAM, d.tag9F6E);
  const char *trn = BuscaCampoPdv("TRN:", ctx->areas.requisicao);
  // The flag is the binary value 1 or 0, not a digit character. A request without a TRN field
  // gives 0.
  registro[REG_OFF_FLAG_TAG031] = trn != nullptr && strcmp(trn, "107") == 0 ? 1 : 0;
  if (const char *doc = BuscaCampoPdv("DOCPAG:", ctx->areas.requisicao))
    Copia(registro, REG_OFF_TAG032, REG_OFF_TAG032_TAM, doc);
}

// The record, of the layout's size, into the company's queue; the company's first-pending time
// set when unset.
void Armazena(ContextoRedecard *ctx, EmpresaRedecard *e, bool advice) {
  RegLogRedecard *r = &ctx->areas.regLog;
  uint8_t *registro = RegistroTrnOffLine();
  MontaRegistroTrnOffLine(ctx, registro, advice);
  char nsu[7] = {};
  memcpy(nsu, CampoRegLog(r, RLR_NSU), 6);
  InsereTrnOffLine(static_cast<FilaTrnOffLine *>(e->filaOffline), e->codigo, nsu, registro,
                   static_cast<uint16_t>(ctx->layout->tamRegTrnOffLine), r);
  // The wipe covers the full record and not just the layout's size, because the builder clears and
  // fills by the full size even when fewer bytes are queued.
  QD_MemWipe(registro, TAM_REG_TRN_OFFLINE);
  if (e->ultimaPassagemOffline == 0) e->ultimaPassagemOffline = SegundosPassagemOffLine();
}

// Builds the template-130 message of the request into the host area: 0, or the failure.
int MontaMensagem(ContextoRedecard *ctx, ContextoMontaRedecard *monta, uint8_t codigoOrigem) {
  *monta = ContextoMontaRedecard{};
  // The reset above lets callers pass an uninitialised context and still call ApagaCartaoMontagem
  // on it after a failed build.
  monta->modulo = ctx;
  monta->codigoTrnOrigem = codigoOrigem;
  // Approvals and advices both use the code 130 template here; codigoOrigem tells the builder
  // which transaction it stands for.
  const uint8_t codigo = CODIGO_ADVICE;
  const int st = monta_msg_host(monta, BUSCA_POR_CODIGO, &codigo, ctx->areas.msgHost,
                                sizeof ctx->areas.msgHost, nullptr);
  ctx->areas.tamMsgHost = monta->tamanho;
  return st;
}

// Clears the transaction data, the request and the host message, but not the log record or the PDV
// reply. Anything that reads the first three, such as Armazena, has to run before it.
void ApagaTrabalho(ContextoRedecard *ctx) {
  QD_MemWipe(&ctx->dados, sizeof ctx->dados);
  QD_MemWipe(ctx->areas.requisicao, sizeof ctx->areas.requisicao);
  QD_MemWipe(ctx->areas.msgHost, sizeof ctx->areas.msgHost);
  ctx->areas.tamMsgHost = 0;
}

// The AID's floor limit as 12 digits: the contactless one for a contactless transaction.
void LimiteOffLine(const char *aid, bool semContato, char limite[13]) {
  // Both forms end up in centavos over 12 digits. A contact limit of "0050" lands on positions 6
  // to 9 and gives "000000005000", that is 5000 centavos; the contactless limit already has its
  // last two digits and fills positions 4 to 11.
  memset(limite, '0', 12);
  limite[12] = '\0';
  if (semContato) memcpy(limite + 4, aid + kAidPisoSemContato, 8);
  else memcpy(limite + 6, aid + kAidPiso, 4);
}

// A voucher approved offline right after the same card's online attempt refused "73" carries
// that attempt's host NSU.
void NsuTentativaVoucher(ContextoRedecard *ctx) {
  RegLogRedecard *r = &ctx->areas.regLog;
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  char terminal[9] = {}, empresa[9] = {}, mmdd[5] = {};
  memcpy(terminal, h->terminal, 8);
  memcpy(empresa, h->empresa, 8);
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  // The found record goes into the request's area for a referenced transaction, which this search
  // overwrites and then wipes.
  RegLogRedecard &a = ctx->areas.regReferenciado;
  ComplementoLogRedecard &c = ctx->areas.complementoReferenciado;
  // Only the record is compared: a layout whose search reads no complement passes none.
  if (!ProcuraTrnLog(&procura, terminal, empresa, &a, ctx->layout->procuraLogComComplemento ? &c : nullptr,
                     mmdd))
    return;
  // The search is closed after its first hit, so just that one record is compared and older
  // attempts are not looked for.
  FinalizaProcuraRegistroLog(&procura);
  // All the conditions must hold, or the host NSU stays as it was. The sum is cut to 8 bits so
  // that the sequence wraps: a record with 255 is followed by a request with 0.
  if (a.bytes[RLR_REDE] == REDE_REDECARD && static_cast<uint8_t>(a.bytes[RLR_NID] + 1) == h->reservado &&
      memcmp(CampoRegLog(&a, RLR_MODO_ENTRADA), "051", 3) == 0 &&
      memcmp(CampoRegLog(&a, RLR_RESPOSTA), "73", 2) == 0 &&
      strncmp(CampoRegLog(&a, RLR_VALOR), ctx->dados.valor, RLR_VALOR_TAM - 1) == 0 &&
      strncmp(CampoRegLog(&a, RLR_CARTAO), CampoRegLog(r, RLR_CARTAO), RLR_CARTAO_TAM) == 0)
    memcpy(CampoRegLog(r, RLR_NSU_HOST), CampoRegLog(&a, RLR_NSU_HOST), RLR_NSU_HOST_TAM);
  QD_MemWipe(&a, sizeof a);
  QD_MemWipe(&c, sizeof c);
}

}  // namespace

// Works on copies of the log record and complement inside a zeroed heap block, so the "00" and the
// version set for the reply do not alter the caller's record.
void MontaRespostaPdvOffline(ContextoRedecard *ctx, RegLogRedecard *regLog,
                             ComplementoLogRedecard *complemento) {
  auto *a = static_cast<AnaliseRespostaRedecard *>(QD_MemMallocZero(sizeof(AnaliseRespostaRedecard)));
  if (a == nullptr) {
    AuditErroRedecard("MontaRespostaPdvOffline", "Sem memoria para a resposta");
    return;
  }
  a->ctx = ctx;
  IniciaContextoResposta(&a->resposta, ctx->layout);
  RespostaRedecard &r = a->resposta;
  const ProcessoRedecard *p = ProcessoAtualRedecard();
  // An 8-character module date is copied with its terminator, hence 9 bytes; any other length
  // makes the date be worked out afresh.
  if (p != nullptr && strlen(p->dataModulo) == 8) memcpy(r.dataModulo, p->dataModulo, 9);
  else AtualizaDataModulo(&r);
  r.empresa = ctx->empresaAtual;
  r.issuer = ctx->issuerAtual;
  a->regLog = *regLog;
  a->complemento = *complemento;
  r.regLog = &a->regLog;
  r.complemento = &a->complemento;
  memcpy(r.data, CampoRegLog(regLog, RLR_DATA), 4);
  memcpy(r.codigoResposta, "00", 3);
  DefineDisplayResposta(&r, "Transacao aceita", 16);
  MontaCupomOfflineChip(&r, &a->regLog, &a->complemento, 0, 1);
  GravaCampoRegLog(&a->regLog, RLR_RESPOSTA, RLR_RESPOSTA_TAM, "00");
  if (ctx->empresaAtual != nullptr) DefineVersaoRegLog(&a->regLog, ctx->empresaAtual->versao);
  // Each builder writes at pos and returns the next free position, so the call order is the order
  // of the fields in the reply. The last position is also the length sent.
  uint32_t pos = MontaRespostaPdvHost(a);
  pos = MontaCampoHTransacao(a, pos);
  pos = MontaCampoZ(a, pos);
  pos = MontaItensChip(a, pos, '0', "00");
  FechaRespostaPdvHost(a, pos);
  EnviaMensagemPdvLimpa(a->pdv, static_cast<uint16_t>(pos));
  // The reply context is cleaned while its fields are still intact; wiping the block first would
  // take away what the cleaning works on.
  LimpaContextoResposta(&a->resposta);
  QD_MemWipe(a, sizeof *a);
  QD_MemFree(a);
}

// Checks come before effects: the log entry, the queue entry and the approval reply are made only
// after the range, issuer, message build, AID and floor limit have passed. A current company must
// be set, since its pointer is used without a test.
void TrataTrnOffLine(ContextoRedecard *ctx, char *texto, char *codigo) {
  EmpresaRedecard *e = ctx->empresaAtual;
  RegLogRedecard *r = &ctx->areas.regLog;
  DadosTrnPdv &d = ctx->dados;
  if (d.eco[0] != '\0') GravaCampoRegLog(r, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1, d.eco);
  const uint8_t tipo = d.codigoTrn;
  // The log record's own code becomes 131 below, so the original code is kept in the complement,
  // where MontaOffLineEnviaHost later reads it.
  ctx->areas.complemento.bytes[CLR_CODIGO_OFFLINE] = tipo;
  ctx->areas.complemento.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
  r->bytes[RLR_CODIGO_TRN] = CODIGO_OFFLINE;
  if (ctx->rangeAtual == nullptr) return Recusa(ctx, texto, codigo, "Rede nao habilitada", "FF");
  const RegIssuer *issuer = ctx->issuerAtual;
  if (issuer == nullptr) return Recusa(ctx, texto, codigo, "Transacao invalida", "FF");
  const bool voucher = FlagIssuer(issuer, ISSUER_VOUCHER);
  // The voucher flag wins over the code range. For code 40 a voucher gives "183000" and another
  // issuer "002000", while code 48 without the flag gives "003000".
  const char *processamento = voucher ? "183000" : (tipo >= 32 && tipo <= 47) ? "002000" : "003000";
  GravaCampoRegLog(r, RLR_PROCESSAMENTO, 6, processamento);
  snprintf(d.codigoProcessamento, sizeof d.codigoProcessamento, "%s", processamento);

  ContextoMontaRedecard monta;
  // From here on each refusal first clears the card data kept in the build context.
  if (MontaMensagem(ctx, &monta, tipo) != 0) {
    ApagaCartaoMontagem(&monta);
    return Recusa(ctx, texto, codigo, kNegada, "FF");
  }
  // Skipped when the request brought an eco value, which is already in the host NSU field and
  // would be overwritten.
  if (voucher && d.eco[0] == '\0') NsuTentativaVoucher(ctx);
  int posicao = -1;
  const char *aid = ProcuraAidPorIndice(e, issuer, &posicao);
  if (aid == nullptr) {
    ApagaCartaoMontagem(&monta);
    return Recusa(ctx, texto, codigo, "Transacao invalida", "FF");
  }
  char limite[13], valor[13];
  LimiteOffLine(aid, d.semContato == '1', limite);
  // The amount is right-aligned with zeros, so "1500" becomes "000000001500". With both texts at
  // 12 digits, strcmp orders them as numbers: against a limit of 5000 centavos an amount of 5000
  // passes and 5001 is refused.
  const size_t n = TamanhoCampoRegLog(r, RLR_VALOR, 12);
  memset(valor, '0', 12);
  valor[12] = '\0';
  memcpy(valor + 12 - n, CampoRegLog(r, RLR_VALOR), n);
  if (strcmp(valor, limite) > 0) {
    ApagaCartaoMontagem(&monta);
    return Recusa(ctx, texto, codigo, "Valor off invalido", "FF");
  }
  // Response and state are set just before the insertion, so the logged record is already an
  // approval awaiting the PDV's confirmation.
  GravaCampoRegLog(r, RLR_RESPOSTA, RLR_RESPOSTA_TAM, "00");
  r->bytes[RLR_ESTADO] = ESTADO_OFFLINE_ARMAZENADA;
  if (InsereLogRequisicao(ctx, e, &monta, nullptr, nullptr) != 0) {
    ApagaCartaoMontagem(&monta);
    return Recusa(ctx, texto, codigo, kNegada, "FF");
  }
  CompletaMensagem(ctx, e, &monta);
  // Kept before the PDV hears of the approval: a process that ends between the two must not
  // leave an approved sale that the offline sender never learns of.
  Armazena(ctx, e, false);
  MontaRespostaPdvOffline(ctx, r, &ctx->areas.complemento);
  // Comes last because the queue record is built from the transaction data and the request that
  // this clears.
  ApagaTrabalho(ctx);
}

// The PDV gets a refusal on each path, since the card has already declined; the difference is
// whether the advice was logged, queued and sent. The time-out entry comes before the queue entry,
// so an advice that cannot be timed is neither queued nor sent.
void TrataAdvice(ContextoRedecard *ctx, char *texto, char *codigo) {
  EmpresaRedecard *e = ctx->empresaAtual;
  RegLogRedecard *r = &ctx->areas.regLog;
  const uint8_t tipo = ctx->dados.codigoTrn;
  ctx->areas.complemento.bytes[CLR_CODIGO_OFFLINE] = tipo;
  ctx->areas.complemento.bytes[CLR_CODIGO_REFERENCIADO] = CODIGO_OFFLINE;
  r->bytes[RLR_CODIGO_TRN] = CODIGO_ADVICE;
  ContextoMontaRedecard monta;
  if (MontaMensagem(ctx, &monta, tipo) != 0) {
    ApagaCartaoMontagem(&monta);
    ApagaTrabalho(ctx);
    return Recusa(ctx, texto, codigo, kNegada, "FF");
  }
  // Logged as sent from the start, because the send follows in this same call.
  r->bytes[RLR_ESTADO] = ESTADO_OFFLINE_ENVIADA;
  if (InsereLogRequisicao(ctx, e, &monta, nullptr, nullptr) != 0) {
    ApagaCartaoMontagem(&monta);
    ApagaTrabalho(ctx);
    return Recusa(ctx, texto, codigo, kNegada, "FF");
  }
  CompletaMensagem(ctx, e, &monta);
  char *reg = CampoRegLog(r, 0);
  uint16_t timeout = kTimeoutPadraoAdvice;
  if (e->confEmpresa != nullptr) {
    // The value is little-endian: bytes 44 and 1 give 44 + 256 = 300 seconds. Zero keeps the
    // default.
    const uint16_t t = QD_LoadUInt16Le(e->confEmpresa + kPosTimeoutConf);
    if (t > 0) timeout = t;
  }
  char estab[16] = {}, nsu[7] = {}, data[5] = {};
  memcpy(estab, reg + RLR_ESTABELECIMENTO, 15);
  memcpy(nsu, reg + RLR_NSU, 6);
  memcpy(data, reg + RLR_DATA, 4);
  if (!insere_tab_timeout(ctx, reg + RLR_TERMINAL, nsu, timeout, e->codigo, CODIGO_ADVICE,
                          ctx->areas.cartaoMascarado, ctx->areas.msgHost, estab, data, CODIGO_ADVICE,
                          0, nullptr)) {
    AuditErroRedecard("TrataAdvice", "Overflow tab.timeout [1]");
    // The record was already logged as '$', so it is rewritten as not sent; otherwise the next
    // start-up scan would take it for an advice awaiting its answer.
    r->bytes[RLR_ESTADO] = ESTADO_NAO_ENVIADA;
    GravaLogRedecard(e->codigo, r, nullptr, nsu, data);
    ApagaTrabalho(ctx);
    return Recusa(ctx, texto, codigo, kNegada, "FF");
  }
  // Must precede envia_host, since the stored record is built from transaction data that the send
  // clears.
  Armazena(ctx, e, true);
  char id[9], modo[4] = {};
  // The 6-digit NSU is widened to 8 characters, so "000123" becomes "00000123".
  snprintf(id, sizeof id, "00%.6s", nsu);
  memcpy(modo, reg + RLR_MODO_ENTRADA, 3);
  // The answer goes first: the send clears the transaction data the reply does not need.
  snprintf(texto, 41, "%s", kNegada);
  snprintf(codigo, 3, "%s", "FF");
  // Only built at this point; it goes to the PDV after the message has gone to the host.
  const uint16_t n = MontaRespostaPdv(ctx, 255, texto, codigo);
  envia_host(ctx, modo, 0, id, ctx->areas.msgHost, ctx->areas.tamMsgHost);
  EnviaMensagemPdvLimpa(ctx->areas.resposta, n);
  ApagaTrabalho(ctx);
}

}  // namespace redecard
