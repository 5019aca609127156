// reimpressao_redecard: service 26, the receipt reprint (see the header).
#include "reimpressao_redecard.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "campos_fixos.h"
#include "chavemestra.h"
#include "contexto_resposta_redecard.h"
#include "cupom_offline_redecard.h"
#include "data_redecard.h"
#include "abertura_redecard.h"
#include "empresas_redecard.h"
#include "interpdv.h"
#include "log_rotinas_redecard.h"
#include "passos_parametro_redecard.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "raiz_produto.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "ticket_redecard.h"
#include "trace_redecard.h"
#include "virada_dia_redecard.h"

namespace redecard {

namespace {

// Finds a past transaction in the log and sends its receipt back to the PDV. TrataReimpressaoCupom
// turns the request into a search key, applies the general rules and loads the log record with its
// complement into the referenced areas of ctx. Reimprime then picks the source of the print items,
// the ticket file through LeTicket or a rebuilt receipt, and MontaResposta wraps them in the
// reply. The order matters: the company must be open before the search, and the two areas are
// wiped only after the reply has been built from them.
constexpr char kFuncao[] = "TrataReimpressaoCupom";
// Second limit, in days, for rebuilt receipts only, on top of the configured diasReimpressao. With
// 60 configured, a 40-day-old transaction can still come from the ticket file but is not rebuilt.
constexpr int32_t kDiasCupomRefeito = 30;
// Characters in the 'H' item, without its length byte and type; the last two, at 83 and 84, hold
// the network number.
constexpr size_t kTamH = 85;

int Recusa(char *texto, char *codigo, const char *t) {
  snprintf(texto, 41, "%s", t);
  snprintf(codigo, 3, "FF");
  return 0;
}

// Codes whose receipt the host printed and the day's ticket file keeps.
bool ReciboNoTicket(uint8_t codigoTrn) { return codigoTrn == 99 || codigoTrn == 100 || codigoTrn == 107; }

// Only a transaction in one of these states has a receipt to repeat; in another state the caller
// answers as if the document did not exist.
bool Concluida(uint8_t estado) {
  return estado == ESTADO_FINALIZADA || estado == ESTADO_CONFIRMADA_A_ENVIAR ||
         estado == ESTADO_PENDENTE_CONFIRMADA || estado == ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR ||
         estado == ESTADO_ESTORNO_CONTA_CONFIRMADO;
}

// Header copy with result 0, 'D' "Reimpressao OK", the print items and 'H'; the length.
uint16_t MontaResposta(ContextoRedecard *ctx, const RegLogRedecard *r, const uint8_t *impressao,
                       uint32_t tamImpressao) {
  uint8_t *s = ctx->areas.resposta;
  uint32_t n = MontaRespostaCabecalho(ctx->areas.requisicao, s, 0, "Reimpressao OK");
  // Keep room for 'H' after the print items.
  if (tamImpressao > TAM_AREA_RESPOSTA - n - (kTamH + 2)) tamImpressao = 0;
  // Print items that do not fit were set to length 0 above, so they go whole or not at all, and
  // the reply still carries 'H'.
  memcpy(s + n, impressao, tamImpressao);
  n += tamImpressao;
  char h[kTamH];
  // Positions that no field below fills, such as 42 to 60, go out as '0'. The item is fixed-width
  // and has no terminator.
  memset(h, '0', sizeof h);
  memcpy(h, "00", 2);
  memcpy(h + 2, CampoRegLog(r, RLR_DATA), TamanhoCampoRegLog(r, RLR_DATA, 4));
  memcpy(h + 6, CampoRegLog(r, RLR_HORA), TamanhoCampoRegLog(r, RLR_HORA, 6));
  PreencheCampoDireita(h + 12, 9, CampoRegLog(r, RLR_NSU_HOST), TamanhoCampoRegLog(r, RLR_NSU_HOST, 9), '0');
  memcpy(h + 21, CampoRegLog(r, RLR_ESTABELECIMENTO), RLR_ESTABELECIMENTO_TAM);
  PreencheCampoDireita(h + 36, 6, CampoRegLog(r, RLR_AUTORIZACAO), TamanhoCampoRegLog(r, RLR_AUTORIZACAO, 6), '0');
  memcpy(h + 61, "REDECARD        ", 16);
  memcpy(h + 77, CampoRegLog(r, RLR_NSU), RLR_NSU_TAM);
  char rede[3];
  snprintf(rede, sizeof rede, "%02i", REDE_REDECARD);
  memcpy(h + 83, rede, 2);
  // The length byte counts the type and the 85 characters, 86 in all, but not itself; the item
  // therefore takes 87 bytes, which is kTamH + 2.
  s[n] = kTamH + 1;
  s[n + 1] = 'H';
  memcpy(s + n + 2, h, kTamH);
  n += kTamH + 2;
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(s), static_cast<uint16_t>(n - PDV_TAM_HEADER));
  return static_cast<uint16_t>(n);
}

// The print items of the stored ticket when it is the record's; 0 (and nothing) otherwise.
uint32_t LeTicket(const RegLogRedecard *r, const ComplementoLogRedecard *c, uint8_t *registro) {
  // Position 0 in the complement means that no ticket was stored for this transaction.
  const uint32_t posicao = PosicaoTicketComplemento(c);
  if (posicao == 0) return 0;
  char caminho[64];
  // The file is chosen by the record's own day, not by today's date.
  snprintf(caminho, sizeof caminho, "/morvo/./log/tck_%.4s.%03d", CampoRegLog(r, RLR_DATA), REDE_REDECARD);
  if (LeRegistroArquivo(PathRelativoRaiz(caminho), registro, TAM_REG_TICKET, posicao) != 0) return 0;
  // The length comes from the file, so it is checked against the maximum before it is used to
  // decipher in place. From then on registro holds clear text, which the caller wipes.
  const uint32_t n = QD_LoadUInt16Le(registro + POS_TICKET_TAMANHO);
  if (n > MAX_IMPRESSAO_TICKET) return 0;
  DecifraValorConfig(registro + POS_TICKET_IMPRESSAO, n);
  const size_t t = TamanhoCampoRegLog(r, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1);
  // The ticket starts with the host NSU it belongs to. Testing the terminator too keeps "123" from
  // matching a ticket of "1234".
  if (t == 0 || memcmp(registro, CampoRegLog(r, RLR_NSU_HOST), t) != 0 || registro[t] != '\0') return 0;
  return n == 0 ? 0 : n;
}

int Reimprime(ContextoRedecard *ctx, RegLogRedecard *r, ComplementoLogRedecard *c, const char *ddmm,
              char *texto, char *codigo) {
  const uint8_t codigoTrn = r->bytes[RLR_CODIGO_TRN];
  if (ReciboNoTicket(codigoTrn)) {
    uint8_t registro[TAM_REG_TICKET] = {};
    const uint32_t n = LeTicket(r, c, registro);
    if (n == 0) {
      QD_MemWipe(registro, sizeof registro);
      return Recusa(texto, codigo, "Cupom inexistente");
    }
    const uint16_t t = MontaResposta(ctx, r, registro + POS_TICKET_IMPRESSAO, n);
    // The reply already has its own copy of the print items, so the deciphered record can be wiped
    // before sending.
    QD_MemWipe(registro, sizeof registro);
    EnviaMensagemPdvLimpa(ctx->areas.resposta, t);
    return 1;
  }
  if (!DataDentroDoPrazo(kDiasCupomRefeito, ddmm)) return Recusa(texto, codigo, "Reimpressao vencida");
  // Allocated without exceptions: lack of memory becomes an ordinary refusal.
  std::unique_ptr<RespostaRedecard> resposta(new (std::nothrow) RespostaRedecard);
  if (!resposta) return Recusa(texto, codigo, "Cupom inexistente");
  IniciaContextoResposta(resposta.get(), ctx->layout);
  resposta->empresa = ctx->empresaAtual;
  // The response context only borrows the record, the complement and the transaction data; they
  // stay the caller's.
  resposta->regLog = r;
  resposta->complemento = c;
  resposta->dados = &ctx->dados;
  AtualizaDataModulo(resposta.get());
  const uint16_t n = MontaCupomOfflineChip(resposta.get(), r, c, 1, codigoTrn == 131);
  const uint16_t t = MontaResposta(ctx, r, resposta->impressao, n);
  // Must come after MontaResposta, which copies the print items out of this context.
  LimpaContextoResposta(resposta.get());
  EnviaMensagemPdvLimpa(ctx->areas.resposta, t);
  return 1;
}

}  // namespace

void ChaveDocumentoReimpressao(const char *documento, char saida[10]) {
  const size_t n = strnlen(documento, 9);
  memset(saida, '0', 9);
  // "1234" becomes "000001234", "1234567890" keeps "123456789", and an empty number gives nine
  // zeros.
  memcpy(saida + 9 - n, documento, n);
  saida[9] = '\0';
}

int TrataReimpressaoCupom(ContextoRedecard *ctx, char *texto, char *codigo) {
  ctx->dados.codigoTrn = 104;
  char documento[10], ddmm[5] = {};
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  ProximoCampo(&l);  // the service number
  ProximoCampo(&l);
  ChaveDocumentoReimpressao(ProximoCampo(&l), documento);
  const char *data = ProximoCampo(&l);
  // The day comes as DDMM; a missing or shorter one means today.
  if (strnlen(data, 4) == 4) {
    memcpy(ddmm, data, 4);
  } else {
    char mmdd[5];
    DataHojeRedecard(mmdd, nullptr);
    // Today's date arrives as MMDD and is turned round to match the request: "1225" becomes
    // "2512".
    const char hoje[5] = {mmdd[2], mmdd[3], mmdd[0], mmdd[1], '\0'};
    memcpy(ddmm, hoje, 5);
  }
  if (ctx->geral.habilitaReimpressao != 1) {
    AuditErroRedecard(kFuncao, "Reimpressao nao habilitada");
    return Recusa(texto, codigo, "Operacao nao permitida");
  }
  if (!DataDentroDoPrazo(ctx->geral.diasReimpressao, ddmm)) return Recusa(texto, codigo, "Reimpressao vencida");

  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(ctx->areas.requisicao);
  char empresa[9] = {};
  memcpy(empresa, h->empresa, 8);
  uint16_t i = 0;
  // A company not yet in the table is opened on demand, and i then gives its entry.
  if (ProcuraEmpresa(ctx, empresa, &i) == EMPRESA_LIVRE && !abre_pdv(ctx, h, &i))
    return Recusa(texto, codigo, "Nao existe conf");
  ctx->empresaAtual = &ctx->empresas[i];

  RegLogRedecard *r = &ctx->areas.regReferenciado;
  ComplementoLogRedecard *c = &ctx->areas.complementoReferenciado;
  memset(r, 0, sizeof *r);
  memset(c, 0, sizeof *c);
  // The log search wants MMDD, the reverse of the request's order.
  const char mmdd[5] = {ddmm[2], ddmm[3], ddmm[0], ddmm[1], '\0'};
  T_CONTROLE_PROCURA_LOG_st *procura = nullptr;
  int rc;
  // The search stands first because the other tests read the record it fills. A record of another
  // company, unfinished or not answered "00" gets the same refusal as one not found.
  if (!ProcuraTrnOriginal(&procura, empresa, r, documento, mmdd, c, 0) ||
      memcmp(CampoRegLog(r, RLR_EMPRESA), empresa, RLR_EMPRESA_TAM) != 0 ||
      !Concluida(r->bytes[RLR_ESTADO]) || memcmp(CampoRegLog(r, RLR_RESPOSTA), "00", 2) != 0) {
    rc = Recusa(texto, codigo, "DOC inexistente");
  } else {
    rc = Reimprime(ctx, r, c, ddmm, texto, codigo);
  }
  // Both outcomes pass through here, which is why the result is held in rc instead of being
  // returned at once.
  QD_MemWipe(r, sizeof *r);
  QD_MemWipe(c, sizeof *c);
  return rc;
}

}  // namespace redecard
