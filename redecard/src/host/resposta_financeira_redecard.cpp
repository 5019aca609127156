// resposta_financeira_redecard: the financial answers (see resposta_financeira_redecard.h).
#include "resposta_financeira_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "campos_decimais.h"
#include "classes_caracteres.h"
#include "desfaz_redecard.h"
#include "aguardando_redecard.h"
#include "contexto_resposta_redecard.h"
#include "cupom_host_redecard.h"
#include "cupom_offline_redecard.h"
#include "estatistica_redecard.h"
#include "interpdv.h"
#include "itens_resposta_redecard.h"
#include "layouts_cupom_redecard.h"
#include "log_redecard.h"
#include "lote_respostas_redecard.h"
#include "nbibllog.h"
#include "offline_redecard.h"
#include "reimpr_cupom_morvo.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "ticket_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Turns a parsed host answer into its effects: a closed log record, a receipt, and a reply to the
// PDV. The handlers share one answer area holding the log record, its complement and the parsed
// answer. Those that reply start the message, write the log, append items and send last, so the
// log write is requested before the PDV hears the result. The reply's length travels as a position
// that each item builder takes and returns. Response tests read the log record, so rewriting the
// code there changes the later steps of the same handler.
AnaliseRespostaRedecard *Area(void *area) { return static_cast<AnaliseRespostaRedecard *>(area); }

RegLogRedecard *Log(AnaliseRespostaRedecard *a) { return &a->regLog; }
uint8_t Codigo(const AnaliseRespostaRedecard *a) { return a->regLog.bytes[RLR_CODIGO_TRN]; }
uint8_t Estado(const AnaliseRespostaRedecard *a) { return a->regLog.bytes[RLR_ESTADO]; }
void DefineEstado(AnaliseRespostaRedecard *a, uint8_t estado) { a->regLog.bytes[RLR_ESTADO] = estado; }
// Compares two bytes of the log record, not r.codigoResposta; a handler that changes the outcome
// has to write both.
bool Resposta(const AnaliseRespostaRedecard *a, const char *codigo) {
  return memcmp(CampoRegLog(&a->regLog, RLR_RESPOSTA), codigo, 2) == 0;
}
bool Processamento(const AnaliseRespostaRedecard *a, const char *codigo) {
  return memcmp(CampoRegLog(&a->regLog, RLR_PROCESSAMENTO), codigo, 6) == 0;
}
char Terminal(const AnaliseRespostaRedecard *a, size_t posicao) {
  return PosicaoTerminal(a->resposta.empresa != nullptr ? a->resposta.empresa->tabelas.terminal
                                                        : nullptr,
                         posicao);
}
int32_t TraceHabilitado(const AnaliseRespostaRedecard *a) { return a->ctx->geral.habilitaGravacaoTrace; }

// A statistics line: "2" with the answer's own MTI and no dates, "0" with the request's.
void Estatistica(AnaliseRespostaRedecard *a, const char *status) {
  const RespostaRedecard &r = a->resposta;
  if (status[0] == '2')
    GravaEstatistica(TraceHabilitado(a), r.mti, CampoRegLog(Log(a), RLR_NSU), "", "", status);
  else
    GravaEstatistica(TraceHabilitado(a), r.mtiRequisicao, CampoRegLog(Log(a), RLR_NSU), r.data,
                     r.hora, status);
}

// Log state 1 only: any other state leaves a "2" line. Then the "0" line.
bool EmAndamento(AnaliseRespostaRedecard *a) {
  // Stops a repeated answer: the first one moves the record out of the pending state, so a second
  // one gets its statistics line but no log write, receipt or reply.
  if (Estado(a) != ESTADO_PENDENTE) {
    Estatistica(a, "2");
    return false;
  }
  Estatistica(a, "0");
  return true;
}

// Only whether the company is found matters here, so the index is dropped.
bool EmpresaEncontrada(const AnaliseRespostaRedecard *a) {
  uint16_t indice = 0;
  return ProcuraEmpresa(a->ctx, CampoRegLog(&a->regLog, RLR_EMPRESA), &indice) != EMPRESA_LIVRE;
}

// In a batch of answers the reply waits for the commit that puts its record on disk.
void Envia(AnaliseRespostaRedecard *a, uint32_t posicao) {
  FechaRespostaPdvHost(a, posicao);
  EnviaRespostaPdvRedecard(a->pdv, static_cast<uint16_t>(posicao));
}

// Receipt of an approval: from bit 62 (and 63 for bill payments) when the host announced one,
// a second copy when the company prints the customer's; else the module's own.
void MontaCupom(AnaliseRespostaRedecard *a) {
  RespostaRedecard &r = a->resposta;
  if (r.cupomHost) {
    // Bit 63 continues the receipt of a bill paid by card sale, where the layout has those.
    const IsoCampoLido b62 = CampoResposta(&r, 62);
    // Without bill payment by sale, bit 63 is passed as null with length 0, even if the host sent
    // one, and the receipt comes from bit 62 alone.
    const IsoCampoLido b63 = a->ctx->layout->temPagamentoViaVenda ? CampoResposta(&r, 63)
                                                                   : IsoCampoLido{nullptr, 0};
    MontaCupomHostCompleto(&r, b62.dados, b62.tamanho, b63.dados, b63.tamanho, 0);
    if (r.empresa != nullptr && r.empresa->imprimeTicketCliente)
      MontaCupomHostCompleto(&r, b62.dados, b62.tamanho, b63.dados, b63.tamanho, 1);
  } else {
    MontaCupomModulo(&r);
  }
}

// Codes 0x30 to 0x3F and 25 give '0', and 0x20 to 0x2F give '1'. Code 71 follows its means of
// payment only when `pagamento` is set: '2' gives '0' and '3' gives '1'. Anything else keeps the
// type already in the answer, so code 71 with `pagamento` false is unchanged.
char TipoCupom(const AnaliseRespostaRedecard *a, bool pagamento) {
  const uint8_t c = Codigo(a);
  const char meio = static_cast<char>(a->regLog.bytes[RLR_MEIO_PAGAMENTO]);
  if ((c >= 0x30 && c <= 0x3F) || c == 25 || (pagamento && c == 71 && meio == '2')) return '0';
  if ((c >= 0x20 && c <= 0x2F) || (pagamento && c == 71 && meio == '3')) return '1';
  return a->resposta.tipoCupom;
}

// The 0210 and 9090 handling; `completa` for 0210/0230 (receipt, bill payments, balance text).
void TrataRespostaVenda(AnaliseRespostaRedecard *a, bool completa) {
  RespostaRedecard &r = a->resposta;
  const uint8_t codigo = a->codigoEntrada;
  // Advices and offline sends end here with no statistics line, pending check or PDV reply. The
  // receipt is stored after TrataRespOffline because that call may turn a refused 131 into "00",
  // which the storing step requires.
  if (codigo == 131 || (completa && codigo == 130)) {
    TrataRespOffline(a, codigo);
    ArmazenaCupomReimpressao(a);
    return;
  }
  // The company is looked up first, so an answer for an unknown company leaves no statistics line
  // and its record stays as it was.
  if (!EmpresaEncontrada(a) || !EmAndamento(a)) return;
  r.tipoCupom = TipoCupom(a, completa && a->ctx->layout->temPagamentoViaVenda);
  if (Resposta(a, "00")) {
    DefineEstado(a, ESTADO_APROVADA);
  } else {
    // Every code other than "00" starts as finished; the two "87" cases below raise it to
    // approved.
    DefineEstado(a, ESTADO_FINALIZADA);
    // The sale stands without its cash part: the additional value is cleared and the code becomes
    // "00" in both the log record and the answer, so the receipt and reprint steps below treat it
    // as approved.
    if (Resposta(a, "87") && Processamento(a, "090000") && Terminal(a, 59) == '1') {
      DefineEstado(a, ESTADO_APROVADA);
      GravaCampoRegLog(Log(a), RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM, "");
      GravaCampoRegLog(Log(a), RLR_RESPOSTA, RLR_RESPOSTA_TAM, "00");
      memcpy(r.codigoResposta, "00", 2);
      DefineDisplayResposta(&r, "87 Saque negado ", 16);
      a->pedeItemQ = 1;
      // Keeps the fact that the host said "87", which the rewritten code no longer shows; the chip
      // items below need it.
      a->aprovacaoParcial = 1;
    } else if (Resposta(a, "87") && Processamento(a, "183000") && Terminal(a, 60) == '1' &&
               a->regLog.bytes[RLR_SALDO_DISPONIVEL] == '1') {
      // The approved amount replaces the requested one. It is the 12 bytes from offset 8, so the
      // field needs at least 20 bytes; with a shorter or absent field the logged value is left
      // alone.
      const IsoCampoLido b54 = CampoResposta(&r, 54);
      if (b54.dados != nullptr && b54.tamanho >= 20) {
        char valor[13] = {};
        memcpy(valor, b54.dados + 8, 12);
        GravaCampoRegLog(Log(a), RLR_VALOR, RLR_VALOR_TAM, valor);
      }
      DefineEstado(a, ESTADO_APROVADA);
      GravaCampoRegLog(Log(a), RLR_RESPOSTA, RLR_RESPOSTA_TAM, "00");
      memcpy(r.codigoResposta, "00", 2);
      DefineDisplayResposta(&r, "Aprov. Sdo. Disp", 16);
      // Code "73" has its own short reply, built from the log record by MontaRespostaEcoPdv and
      // sent at once. It returns here, so no receipt or reply items are made and the record stays
      // finished.
      a->pedeItemQ = 1;
    } else if (Resposta(a, "73")) {
      GravaLogResposta(a, "Erro GravaLog [6]");
      uint16_t tamanho = 0;
      MontaRespostaEcoPdv(a->ctx, a->pdv, Log(a), &tamanho, r.flagChip != 0);
      EnviaRespostaPdvRedecard(a->pdv, tamanho);
      return;
    }
  }
  // Tests the code after the rewrites above, so both "87" approvals also get a receipt.
  if (completa && Resposta(a, "00")) MontaCupom(a);
  uint32_t pos = MontaRespostaPdvHost(a);
  GravaLogResposta(a, "Erro GravaLog [6]");
  pos = MontaCampoHTransacao(a, pos);
  pos = MontaCampoZ(a, pos);
  char codigoChip[3] = {};
  // On a partial approval the log already says "00", but the chip items carry "87" with '9' in
  // place of '0'.
  memcpy(codigoChip, a->aprovacaoParcial ? "87" : CampoRegLog(Log(a), RLR_RESPOSTA), 2);
  pos = MontaItensChip(a, pos, a->aprovacaoParcial ? '9' : '0', codigoChip);
  // Adds the balance to the item '5' text, for example "SALDODISP:1234;", so it must come before
  // that item is appended. The text goes in whole or not at all: if it would pass
  // TAM_TEXTO_REFERIDA, an audit line is written instead.
  if (completa && !a->ctx->layout->saldoDoTextoCupom) {
    char saldo[TAM_SALDO_DISPONIVEL] = {};
    if (ObtemSaldoDisponivel(&r, saldo, nullptr) && saldo[0] != '\0') {
      char item[TAM_SALDO_DISPONIVEL + 16];
      snprintf(item, sizeof item, "SALDODISP:%s;", saldo);
      const size_t tem = strlen(a->referida);
      if (tem + strlen(item) <= TAM_TEXTO_REFERIDA)
        memcpy(a->referida + tem, item, strlen(item) + 1);
      else
        AuditErroRedecard("trata_resp_200", "SALDODISP nao cabe no item 5");
    }
  }
  if (a->referida[0] != '\0') pos = AcrescentaItemResposta(a, pos, '5', a->referida, strlen(a->referida));
  if (r.segundoDisplay[0] != '\0')
    pos = AcrescentaItemResposta(a, pos, 'e', r.segundoDisplay, strlen(r.segundoDisplay));
  if (a->pedeItemQ) pos = MontaCampoQ(a, pos);
  ArmazenaCupomReimpressao(a);
  Envia(a, pos);
}

}  // namespace

// The buffers are one byte longer than their fields and start zeroed, which turns fixed-width log
// fields into terminated strings. The caller sets the state and response code first, because the
// record is written as it stands.
void GravaLogResposta(AnaliseRespostaRedecard *a, const char *textoErro, const char *funcao) {
  char nsu[RLR_NSU_TAM + 1] = {};
  memcpy(nsu, CampoRegLog(Log(a), RLR_NSU), RLR_NSU_TAM);
  char empresa[RLR_EMPRESA_TAM + 1] = {};
  memcpy(empresa, CampoRegLog(Log(a), RLR_EMPRESA), RLR_EMPRESA_TAM);
  GravaLogRespostaLoteRedecard(empresa, Log(a), &a->complemento, nsu, a->resposta.data, funcao,
                               textoErro);
}

// Needs the receipt already built in r.copias. It does nothing unless the logged code is "00" and
// at least one copy has text, so handlers can call it after refusals too.
void ArmazenaCupomReimpressao(AnaliseRespostaRedecard *a) {
  if (!Resposta(a, "00")) return;
  RespostaRedecard &r = a->resposta;
  if (r.tamCopias[0] == 0 && r.tamCopias[1] == 0) return;
  char empresa[9] = {}, pdv[4] = {}, nsu[10] = {}, hora[7] = {}, produto[64] = {};
  memcpy(empresa, CampoRegLog(Log(a), RLR_EMPRESA), 8);
  memcpy(pdv, CampoRegLog(Log(a), RLR_PDV), 3);
  memcpy(nsu, CampoRegLog(Log(a), RLR_NSU_HOST), RLR_NSU_HOST_TAM - 1);
  memcpy(hora, CampoRegLog(Log(a), RLR_HORA), 6);
  ObtemNomeProdutoCupom(&r, produto);
  ReimprCupomMorvo_AdicionaCupom(r.copias[0], "", r.copias[1], "", empresa, pdv, produto, nsu,
                                 r.cartaoMascarado, atoll(CampoRegLog(Log(a), RLR_VALOR)),
                                 CampoRegLog(Log(a), RLR_DATA), hora, "", Codigo(a));
}

// Closes the record, then takes the send off the queue. It does not check the earlier state, so a
// repeated answer writes the record again.
void TrataRespOffline(AnaliseRespostaRedecard *a, uint8_t codigo) {
  DefineEstado(a, ESTADO_FINALIZADA);
  if (codigo == 131 && !Resposta(a, "00")) {
    AuditErroRedecard("TrataRespOffline", "ALERTA: Offline Negada pelo Autorizador [NSU:%.6s][Resp:%.2s]",
                      CampoRegLog(Log(a), RLR_NSU), CampoRegLog(Log(a), RLR_RESPOSTA));
    // The host's code is saved in the complement before "00" overwrites it. A refusal "05" leaves
    // '0' and '5' in the complement and "00" in the log.
    a->complemento.bytes[CLR_CODIGO_OFFLINE] = a->regLog.bytes[RLR_RESPOSTA];
    a->complemento.bytes[CLR_CODIGO_OFFLINE + 1] = a->regLog.bytes[RLR_RESPOSTA + 1];
    GravaCampoRegLog(Log(a), RLR_RESPOSTA, RLR_RESPOSTA_TAM, "00");
  }
  GravaLogResposta(a, "Erro GravaLog off");
  EmpresaRedecard *e = a->resposta.empresa;
  char nsu[7] = {};
  memcpy(nsu, CampoRegLog(Log(a), RLR_NSU), 6);
  if (e != nullptr)
    RetiraTrnOffLine(static_cast<FilaTrnOffLine *>(e->filaOffline), e->codigo, nsu, 1);
  // An advice ends here; only a 131 answer can release a held request.
  if (codigo != 131) return;
  char terminal[9] = {};
  memcpy(terminal, CampoRegLog(Log(a), RLR_TERMINAL), 8);
  uint32_t indice = 0;
  // Runs after the send has left the queue, so the held request is processed without that entry in
  // it.
  if (e != nullptr && ProcuraPdvAguardandoTrn(e->codigo, terminal, &indice))
    ReprocessaPdvAguardandoTrn(a->ctx, indice);
}

void trata_resp_200(void *area) { TrataRespostaVenda(Area(area), true); }
void trata_resp_9080(void *area) { TrataRespostaVenda(Area(area), false); }

namespace {

// The buffers are filled by fixed offsets: in 'Q', 3-38 come from sub-field 022, 39-50 and 51-62
// hold two 12-digit values and 63-64 end it; in 'A', positions 4-15 hold the amount and 37-38 end
// it.
constexpr size_t kTamQConsulta = 65, kTamAConsulta = 39;
constexpr uint8_t kCodigoConsultaCb = 76;

// A sub-field "TTT" + "LLL" + data of bit 56, bounded by the field: its data and length, or
// null when absent or cut.
const char *SubCampo56(const IsoCampoLido &b56, const char *tag, size_t *tamanho) {
  // Steps from one sub-field to the next by 6 + n: "021003ABC" yields 3 bytes for tag 021 and the
  // next header is at 9. A length that is not numeric or runs past the field ends the search, so
  // later tags are not found either. On null, *tamanho is untouched, which is why callers start it
  // at 0.
  for (uint32_t p = 0; b56.dados != nullptr && p + 6 <= b56.tamanho;) {
    uint64_t n = 0;
    if (!LeDecimalFixo(b56.dados + p + 3, 3, &n)) return nullptr;
    // The loop condition guarantees p + 6 <= tamanho, so this subtraction cannot wrap below zero.
    if (n > b56.tamanho - p - 6) return nullptr;
    if (memcmp(b56.dados + p, tag, 3) == 0) {
      *tamanho = n;
      return b56.dados + p + 6;
    }
    p += static_cast<uint32_t>(6 + n);
  }
  return nullptr;
}

bool Zeros(const char *texto, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (texto[i] != '0') return false;
  return true;
}

// A bill value of the sub-field: it does not begin "00" and its positions 2-13 are not all
// zero.
bool ValorPresente(const char *sub, size_t n) { return sub != nullptr && n >= 14 && memcmp(sub, "00", 2) != 0 && !Zeros(sub + 2, 12); }

// Reads exactly 12 bytes with no terminator needed: "000000012A50" is read as 000000012050, that
// is 12050.
long long Numero12(const char *texto) {
  // A position that is not a digit counts as 0.
  char digitos[12];
  for (size_t i = 0; i < 12; ++i) digitos[i] = SoDigitos(texto + i, 1) ? texto[i] : '0';
  uint64_t v = 0;
  LeDecimalFixo(digitos, 12, &v);
  return static_cast<long long>(v);
}

// The bill query's answer (transaction code 76): 'Q' with the bill's values from bit 56, 'A'
// with the amount, what was found and the company's bill-payment flags.
void TrataRespConsultaCb(AnaliseRespostaRedecard *a) {
  // The caller has already made the pending check and written the statistics line, so neither is
  // repeated here.
  RespostaRedecard &r = a->resposta;
  if (!EmpresaEncontrada(a)) return;
  if (Resposta(a, "00")) DefineDisplayResposta(&r, "Consulta OK", 11);
  uint32_t pos = MontaRespostaPdvHost(a);
  DefineEstado(a, ESTADO_FINALIZADA);
  GravaLogResposta(a, "Erro GravaLog [7]");
  pos = MontaCampoHTransacao(a, pos);

  const IsoCampoLido b56 = CampoResposta(&r, 56);
  size_t n21 = 0, n22 = 0, n23 = 0;
  const char *s21 = SubCampo56(b56, "021", &n21), *s22 = SubCampo56(b56, "022", &n22),
             *s23 = SubCampo56(b56, "023", &n23);
  const char tipo = s21 != nullptr && n21 >= 1 ? s21[0] : '0';
  char q[kTamQConsulta];
  // Starting from all '0' makes absent or short sub-fields read as zero amounts in the sums and
  // tests below.
  memset(q, '0', sizeof q);
  memcpy(q, "082", 3);
  const bool com22 = ValorPresente(s22, n22), com23 = ValorPresente(s23, n23);
  if (com22) {
    // Positions 3-38 from the sub-field's position 14, as far as it goes.
    memcpy(q + 3, s22 + 14, n22 - 14 < 36 ? n22 - 14 : 36);
    memcpy(q + 51, s22 + 2, 12);
  }
  if (com23) {
    // When both sub-fields are present, the value from 023 replaces the one 022 put at 51-62, so
    // this block must stay after the 022 one.
    memcpy(q + 51, s23 + 2, 12);
    if (n23 > 14) memcpy(q + 39, s23 + 14, n23 - 14 < 12 ? n23 - 14 : 12);
  }
  memcpy(q + 63, "01", 2);

  const long long valorLog = atoll(CampoRegLog(Log(a), RLR_VALOR));
  // A logged value wins. Otherwise the amount is the value at 39 plus the one at 51 less the one
  // at 27: 500 + 10000 - 200 gives 10300.
  const long long valor = valorLog > 0 ? valorLog : Numero12(q + 39) + Numero12(q + 51) - Numero12(q + 27);
  char a39[kTamAConsulta];
  memset(a39, '0', sizeof a39);
  memcpy(a39, "0133", 4);
  char texto[32];
  const int nValor = snprintf(texto, sizeof texto, "%lld", valor);
  // An amount that does not fit 12 digits (or a negative sum) is left out.
  if (valor >= 0 && nValor > 0 && nValor <= 12) memcpy(a39 + 16 - nValor, texto, static_cast<size_t>(nValor));
  a39[24] = '1';
  a39[25] = '2';
  // For types '1' and '2' the marks say which of sub-fields 022 and 023 had a value. For any other
  // type they depend on the logged value and on whether positions 27-38 and 39-50 of 'Q' are all
  // zero.
  if (tipo == '1' || tipo == '2') {
    a39[26] = tipo == '1' ? '2' : '1';
    a39[27] = com22 ? '1' : '3';
    a39[28] = com23 ? '1' : '3';
  } else {
    a39[26] = valorLog > 0 ? '2' : '3';
    a39[27] = Zeros(q + 27, 12) ? '3' : '2';
    a39[28] = Zeros(q + 39, 12) ? '3' : '2';
  }
  a39[29] = '3';
  // With no company, "000" makes the three flag positions below '2'.
  const char *flags = r.empresa != nullptr ? r.empresa->tabelas.flagsIssuer : "000";
  a39[30] = flags[0] == '1' ? '1' : '2';
  a39[31] = '2';
  // The flags are not in sequence: position 30 takes flags[0], 32 takes flags[2] and 33 takes
  // flags[1].
  a39[32] = flags[2] == '1' ? '1' : '2';
  a39[33] = flags[1] == '1' ? '1' : '2';
  memset(a39 + 34, '2', 3);
  memcpy(a39 + 37, "01", 2);
  pos = AcrescentaItemResposta(a, pos, 'Q', q, sizeof q);
  pos = AcrescentaItemResposta(a, pos, 'A', a39, sizeof a39);
  Envia(a, pos);
}

}  // namespace

void trata_resp_100(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  RespostaRedecard &r = a->resposta;
  if (!EmAndamento(a)) return;
  if (Codigo(a) == kCodigoConsultaCb && a->ctx->layout->respostaConsultaConta) {
    TrataRespConsultaCb(a);
    return;
  }
  // Here the type is the raw transaction code byte, not the '0' or '1' that TipoCupom gives for
  // sales.
  r.tipoCupom = static_cast<char>(Codigo(a));
  // These two processing codes return their result as a text item of the reply, so no receipt is
  // built for them, even when approved.
  const bool textoX = Processamento(a, "383000") || Processamento(a, "399000");
  if (textoX) {
    if (EmpresaEncontrada(a) && Resposta(a, "00")) DefineDisplayResposta(&r, "Transacao OK", 12);
  } else if (Resposta(a, "00")) {
    MontaCupom(a);
  }
  if (Processamento(a, "393000")) {
    if (Resposta(a, "31")) DefineDisplayResposta(&r, "Emissor nao participante", 24);
    else if (Resposta(a, "91")) DefineDisplayResposta(&r, "Inst. indisp", 12);
  }
  uint32_t pos = MontaRespostaPdvHost(a);
  DefineEstado(a, ESTADO_FINALIZADA);
  GravaLogResposta(a, "Erro GravaLog [11]");
  if (textoX) pos = MontaCampoXTexto(a, pos);
  pos = MontaCampoHTransacao(a, pos);
  if (Processamento(a, "003000") && Resposta(a, "00")) pos = MontaCampoAPre(a, pos);
  // Remembers the length before the chip items. If it has not grown, none were added and 'Z' is
  // left out; 'Z' also needs the chip flag.
  const uint32_t antesChip = pos;
  char codigo[3] = {};
  memcpy(codigo, CampoRegLog(Log(a), RLR_RESPOSTA), 2);
  pos = MontaItensChip(a, pos, '0', codigo);
  if (pos != antesChip && r.flagChip) pos = MontaCampoZ(a, pos);
  if (a->referida[0] != '\0') pos = AcrescentaItemResposta(a, pos, '5', a->referida, strlen(a->referida));
  if (r.segundoDisplay[0] != '\0')
    pos = AcrescentaItemResposta(a, pos, 'e', r.segundoDisplay, strlen(r.segundoDisplay));
  Envia(a, pos);
}

void trata_resp_400(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  RespostaRedecard &r = a->resposta;
  // The pending check is written out here instead of using EmAndamento so that the "0" line comes
  // after the company lookup. An unknown company leaves no such line.
  if (Estado(a) != ESTADO_PENDENTE) {
    Estatistica(a, "2");
    return;
  }
  if (!EmpresaEncontrada(a)) return;
  Estatistica(a, "0");
  memcpy(r.terminal, CampoRegLog(Log(a), RLR_TERMINAL), 8);
  r.tipoCupom = static_cast<char>(Codigo(a));
  // An approved cancellation of an offline sale (131) with no bit 62 has no host text to print, so
  // its receipt is built from the log record and its complement.
  if (Resposta(a, "00") && a->complemento.bytes[CLR_CODIGO_REFERENCIADO] == 131 &&
      CampoResposta(&r, 62).dados == nullptr)
    MontaCupomCancelOfflineChip(&r, Log(a), &a->complemento);
  else if (Resposta(a, "00"))
    MontaCupom(a);
  uint32_t pos = MontaRespostaPdvHost(a);
  const uint8_t codigo = Codigo(a);
  // Codes 0x40 to 0x4F end as approved instead of finished, and they skip the update of a
  // cancelled transaction below.
  const bool administrativo = codigo >= 0x40 && codigo <= 0x4F;
  DefineEstado(a, administrativo ? ESTADO_APROVADA : ESTADO_FINALIZADA);
  GravaLogResposta(a, "Erro GravaLog [7]");
  pos = MontaCampoHTransacao(a, pos);
  pos = MontaCampoZ(a, pos);
  ArmazenaCupomReimpressao(a);
  Envia(a, pos);
  if (administrativo || !Resposta(a, "00")) return;
  // The cancelled transaction: state 135, and its receipt no longer reprintable.
  char data[5] = {};
  // The cancelled sale's date comes from the complement when all 4 bytes are there, else from this
  // answer's own date. Code 26 has no such fallback: without the date, nothing is updated.
  if (TamanhoCampoComplemento(&a->complemento, CLR_DATA_REFERENCIADA, 4) == 4)
    memcpy(data, CampoComplemento(&a->complemento, CLR_DATA_REFERENCIADA), 4);
  else if (codigo != 26)
    memcpy(data, r.data, 4);
  char nsuCancelado[RLR_NSU_DESFEITO_TAM] = {};
  memcpy(nsuCancelado, CampoRegLog(Log(a), RLR_NSU_DESFEITO), RLR_NSU_DESFEITO_TAM - 1);
  const size_t n = strlen(nsuCancelado);
  // The log is keyed by six digits, so a longer number keeps its last six: "000123456" becomes
  // "123456".
  const char *nsu6 = n > 6 ? nsuCancelado + n - 6 : nsuCancelado;
  if (data[0] == '\0' || n == 0) {
    AuditRedecard("trata_resp_400", "Sem trn para mudar estado");
    return;
  }
  char empresa[9] = {};
  memcpy(empresa, CampoRegLog(Log(a), RLR_EMPRESA), 8);
  RegLogRedecard cancelado{};
  ComplementoLogRedecard complementoCancelado{};
  // The record and its complement are read and written back together, so only the state changes.
  // If the read fails nothing is written, but the reprint lines below are still updated.
  if (LeLog(empresa, &cancelado, &complementoCancelado, nsu6, data) == 0) {
    cancelado.bytes[RLR_ESTADO] = ESTADO_ESTORNO_CONTA_CONFIRMADO;
    if (GravaLogRedecard(empresa, &cancelado, &complementoCancelado, nsu6, data) != 0)
      AuditErroRedecard("GravaLog", "Erro GravaLog [8]");
  }
  memset(&cancelado, 0, sizeof cancelado);
  memset(&complementoCancelado, 0, sizeof complementoCancelado);
  // Uses the whole number, not the six digits that served as the log key.
  DesativaLinhaReimpressao(nsuCancelado, data, empresa);
  char nsuHost[RLR_NSU_HOST_TAM] = {};
  memcpy(nsuHost, CampoRegLog(Log(a), RLR_NSU_HOST), RLR_NSU_HOST_TAM - 1);
  // The host number, date and company are the ones ArmazenaCupomReimpressao passed when it stored
  // the cancellation's own receipt.
  AtivaLinhaReimpressao(nsuHost, CampoRegLog(Log(a), RLR_DATA), empresa);
}

// Works without a pending check, statistics line or PDV reply, so a repeated answer just finishes
// the record again.
void trata_resp_420(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  DefineEstado(a, ESTADO_FINALIZADA);
  GravaLogResposta(a, "Erro GravaLog [8]");
  // The host has the reversal: it is not sent again.
  char nsu[7] = {}, empresa[9] = {};
  memcpy(nsu, CampoRegLog(Log(a), RLR_NSU), 6);
  memcpy(empresa, CampoRegLog(Log(a), RLR_EMPRESA), 8);
  RetiraTabDesfazimento(nsu, empresa);
}

void trata_resp_9300(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  // On "83" the record and the reversal table are left untouched, so the reversal stays listed;
  // any other code is handled as a 0430.
  if (strcmp(a->resposta.codigoResposta, "83") == 0) return;
  trata_resp_420(area);
}

namespace {

// The sales summary (9070) and the bill-payment answer (9510): the print text is stored as the
// reprint ticket, the record closed (approved on "00") and the PDV answered with 'H'. The bill
// payment's host receipt from bit 62 is built first.
void TrataRespostaImpressao(AnaliseRespostaRedecard *a, bool cupomHost, const char *funcao) {
  RespostaRedecard &r = a->resposta;
  if (!EmAndamento(a)) return;
  if (cupomHost) {
    const IsoCampoLido b62 = CampoResposta(&r, 62);
    MontaCupomHost(&r, b62.dados, b62.tamanho, 2);
  }
  // Must follow the host receipt above and use the record before it is closed; any setting other
  // than 1 skips the ticket.
  if (a->ctx->geral.habilitaReimpressao == 1)
    GravaTicketReimpressao(Log(a), &a->complemento, r.impressao, r.tamImpressao);
  uint32_t pos = MontaRespostaPdvHost(a);
  DefineEstado(a, Resposta(a, "00") ? ESTADO_APROVADA : ESTADO_FINALIZADA);
  GravaLogResposta(a, "Erro GravaLog [10]", funcao);
  pos = MontaCampoHTransacao(a, pos);
  Envia(a, pos);
}

}  // namespace

void trata_resp_9060(void *area) { TrataRespostaImpressao(Area(area), false, "GravaLog"); }

void TrataResp9500(void *area) { TrataRespostaImpressao(Area(area), true, "TrataResp9500"); }

void TrataResp9200(void *area) {
  AnaliseRespostaRedecard *a = Area(area);
  RespostaRedecard &r = a->resposta;
  if (!EmpresaEncontrada(a) || !EmAndamento(a)) return;
  r.tipoCupom = static_cast<char>(Codigo(a));
  // The receipt is built whatever the response code, unlike in the sale handler.
  // ArmazenaCupomReimpressao still keeps only approved ones.
  if (r.cupomHost) {
    const IsoCampoLido b62 = CampoResposta(&r, 62);
    MontaCupomHost(&r, b62.dados, b62.tamanho, 2);
  } else {
    MontaCupomModulo(&r);
  }
  uint32_t pos = MontaRespostaPdvHost(a);
  DefineEstado(a, Resposta(a, "00") ? ESTADO_APROVADA : ESTADO_FINALIZADA);
  GravaLogResposta(a, "Erro GravaLog [6]", "TrataResp9200");
  pos = MontaCampoHTransacao(a, pos);
  pos = MontaCampoZ(a, pos);
  ArmazenaCupomReimpressao(a);
  Envia(a, pos);
}

}  // namespace redecard
