// servicos_redecard: the services of code 240 (see the header).
#include "servicos_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "campospdv.h"
#include "cartao_redecard.h"
#include "config_redecard.h"
#include "empresas_redecard.h"
#include "fininvest_redecard.h"
#include "interpdv.h"
#include "parametros_estorno_redecard.h"
#include "passos_parametro_redecard.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Handles the services requested under code 240 in two ways. Some routines check the request, set
// ctx->dados.codigoTrn to the kind that follows and leave the rest to the caller; others build the
// reply in ctx->areas.resposta and send it themselves. The table load does either, depending on
// the company's load state. A result of 0 comes with the text and code already filled. The
// private-label sale is the longest path: it reads its fields in request order with one reader,
// then hands over to ExecutaPassosParametro.
constexpr size_t kPosEstatistica = 69;       // T[69]: statistics enabled
constexpr size_t kPosCreditoConsumidor = 45; // T[45]: the consumer-credit item
constexpr size_t kTamInjetor = 264;
constexpr uint8_t kCodigoCarga = 12;


// The n-th data field (from 1) of the request.
const char *Campo(const ContextoRedecard *ctx, int n) {
  // A fresh reader each time, so a caller can ask for a field by number without disturbing another
  // reader. With n 0 the result is an empty string.
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  const char *c = "";
  for (int i = 0; i < n; ++i) c = ProximoCampo(&l);
  return c;
}

// The place of a character in subtipos is the index into codigos, so both must keep the same
// order, with at most four entries. The row's template is primeiro, whichever sub-type is chosen.
struct LinhaTipoPrivate {
  char tipo;
  uint8_t primeiro;
  const char *subtipos;   // the sub-types in order
  uint8_t codigos[4];
};
// Type '4' with sub-type '3' finds index 1: kind 173 on template 172. Type '6' with '3' finds
// index 2: kind 166 on template 164.
constexpr LinhaTipoPrivate kTiposPrivate[] = {
    {'1', 160, "1234", {160, 161, 162, 163}},
    {'3', 170, "34", {170, 171}},
    {'4', 172, "13", {172, 173}},
    {'6', 164, "1234", {164, 165, 166, 167}},
};

void Envia(ContextoRedecard *ctx, uint16_t n) { EnviaMensagemPdvLimpa(ctx->areas.resposta, n); }

}  // namespace

int DefineCodigoTrnPorTipo(ContextoRedecard *ctx, char tipo, char subtipo, char *texto, char *codigo) {
  for (const LinhaTipoPrivate &l : kTiposPrivate) {
    if (l.tipo != tipo) continue;
    // An empty sub-type is tested apart because strchr would find the string's terminator and give
    // an index past the listed sub-types.
    const char *p = subtipo != '\0' ? strchr(l.subtipos, subtipo) : nullptr;
    if (p == nullptr) {
      RecusaParametro(texto, codigo, "Tipo Operacao Invalido", "S4");
      return 0;
    }
    ctx->dados.codigoTrn = l.codigos[p - l.subtipos];
    ctx->dados.codigoTemplate = l.primeiro;
    return 1;
  }
  RecusaParametro(texto, codigo, "Tipo Trn Invalido", "S4");
  return 0;
}

int TrataCargaTabelas(ContextoRedecard *ctx, char *texto, char *codigo) {
  EmpresaRedecard *e = ctx->empresaAtual;
  if (e == nullptr) {
    RecusaParametro(texto, codigo, "Transacao invalida", "FF");
    return 0;
  }
  // The block holds only for a company that already has its tables; a first load still goes
  // through.
  if (ctx->geral.bloqueioDaCargaTabela == 1 && TabelasEmpresaCarregadas(e)) {
    e->estadoCarga = 1;
    AuditErroRedecard("TrataCargaTabelas", "Carga bloqueada da empresa %s", e->codigo);
    RecusaParametro(texto, codigo, "Carga de tabelas bloqueada", "FF");
    return 0;
  }
  // A pending load is consumed by this request: the PDV gets its "Carga ok!" at once and no new
  // load starts.
  if (e->cargaPendente) {
    e->cargaPendente = 0;
    Envia(ctx, MontaRespostaPdv(ctx, 0, "Carga ok!", "00"));
    return 1;
  }
  ctx->dados.codigoTrn = kCodigoCarga;
  ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = kCodigoCarga;
  ctx->areas.regLog.bytes[RLR_REDE] = REDE_REDECARD;
  // States 2 and 3 both count as a load in progress. The kind is already set in the transaction
  // and the log record when this refusal is given.
  if (e->estadoCarga == 2 || e->estadoCarga == 3) {
    RecusaParametro(texto, codigo, "Carga de Tabelas em andamento", "FF");
    return 0;
  }
  // Marks the load as running, so that another request arriving meanwhile is refused above.
  e->estadoCarga = 2;
  ReiniciaCargaTabelas(ctx);
  return 1;
}

int PreparaServico105(ContextoRedecard *ctx, char *, char *) {
  ctx->dados.codigoTrn = 105;
  return 1;
}

int PreparaServicoEstatistica(ContextoRedecard *ctx, char *texto, char *codigo) {
  if (PosicaoTerminal(TerminalParametro(ctx), kPosEstatistica) != '1') {
    RecusaParametro(texto, codigo, "Estatistica desabilitada", "F8");
    return 0;
  }
  // The third field must carry the statistics; only its presence is checked here.
  if (Campo(ctx, 3)[0] == '\0') {
    RecusaParametro(texto, codigo, "Falta dados da estatistica", "FF");
    return 0;
  }
  ctx->dados.codigoTrn = 106;
  return 1;
}

int PreparaServico107(ContextoRedecard *ctx, char *, char *) {
  ctx->dados.codigoTrn = 107;
  return 1;
}

int PreparaInjecaoChaves(ContextoRedecard *ctx, char *texto, char *codigo) {
  // Counting up to 265 tells a longer field from one of exactly 264 characters.
  if (strnlen(Campo(ctx, 3), kTamInjetor + 1) != kTamInjetor) {
    RecusaParametro(texto, codigo, "Dados do injetor invalido", "FF");
    return 0;
  }
  ctx->dados.codigoTrn = 103;
  return 1;
}

int RespostaCreditoConsumidor(ContextoRedecard *ctx, char *, char *) {
  ctx->dados.codigoTrn = 240;
  // This reply is complete without the item: when the terminal record does not enable it, the PDV
  // still gets an answer.
  uint16_t n = RespostaSemDados(ctx, 0);
  if (PosicaoTerminal(TerminalParametro(ctx), kPosCreditoConsumidor) == '1') {
    uint8_t *p = ctx->areas.resposta + n;
    p[0] = 1;
    p[1] = 'X';
    // The 66 bytes counted are the 'O' and the 65 data bytes that follow it.
    QD_PutUInt16Le(p + 2, 66);
    p[4] = 'O';
    char dados[66];
    snprintf(dados, sizeof dados, "%06d%08d%02d", 0, 0, 0);
    // The format above filled 16 digits; these two bytes are a binary number in the middle of
    // text, so the data cannot be handled as a string.
    QD_PutUInt16Le(dados + 16, 1);
    memcpy(dados + 18, "0001", 4);
    memcpy(dados + 22, "00", 2);
    // 40 padded characters and a '0' bring the data to 65 bytes. The terminator takes the last
    // byte of the buffer and is not sent.
    snprintf(dados + 24, sizeof dados - 24, "%-40s0", "Credito Consumidor");
    memcpy(p + 5, dados, 65);
    n = static_cast<uint16_t>(n + 5 + 65);
    HeaderPdv *h = reinterpret_cast<HeaderPdv *>(ctx->areas.resposta);
    PdvDefineTamDados(h, static_cast<uint16_t>(n - PDV_TAM_HEADER));
  }
  Envia(ctx, n);
  return 1;
}

int RespostaConfiguracaoQ(ContextoRedecard *ctx, char *, char *) {
  ctx->dados.codigoTrn = 240;
  uint16_t n = MontaRespostaCabecalho(ctx->areas.requisicao, ctx->areas.resposta, 0, "Transacao OK");
  // The item's length byte counts its type and the 13 characters it carries.
  n = static_cast<uint16_t>(n + MontaCampoPdv('Q', ctx->areas.resposta + n, "039" "02" "007" "K1" "02" "1"));
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(ctx->areas.resposta), static_cast<uint16_t>(n - PDV_TAM_HEADER));
  Envia(ctx, n);
  return 1;
}

int ObtemParamPrivateLabel(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  ProximoCampo(&l);
  if (strcmp(ProximoCampo(&l), "10") != 0) {
    RecusaParametro(texto, codigo, "Tipo Trn Invalido", "S2");
    return 0;
  }
  const char tipo = ProximoCampo(&l)[0];
  // The same reader is passed on, so the reversal continues from the field after the type.
  if (tipo == '5') return ObtemParamEstornoPrivate(ctx, &l, texto, codigo);
  if (!DefineCodigoTrnPorTipo(ctx, tipo, ProximoCampo(&l)[0], texto, codigo)) return 0;
  const char *trilha = ProximoCampo(&l);
  if (!ObtemTrilhaRequisicao(trilha, ctx->areas.requisicao, ctx->layout->temBinTrilhaCifrada, d)) {
    RecusaParametro(texto, codigo, "Trilha 2 Invalida", "S4");
    return 0;
  }
  // A card text without the '=' separator is treated as typed, which later decides the entry mode,
  // the security-code rule and the peripheral.
  const bool digitado = strchr(d->cartao, '=') == nullptr;
  if (!LeValorParametro(ProximoCampo(&l), 1, d->valor, "Valor Invalido", texto, codigo)) return 0;
  // Has to follow the amount, which the limit check takes from the transaction. Only kind 160 is
  // held to it.
  if (d->codigoTrn == 160 && !ValorDentroLimiteFininvest(ctx)) {
    RecusaParametro(texto, codigo, "Valor fora do limite", "S4");
    return 0;
  }
  const char *vencimento = ProximoCampo(&l);
  // Four characters at most; a shorter or empty expiry is accepted.
  if (strnlen(vencimento, 5) > 4) {
    RecusaParametro(texto, codigo, "Data venc. invalida", "S4");
    return 0;
  }
  GuardaValidadeMmaa(vencimento, d);
  // The rows follow the order of the fields in the request, since each pass of the loop takes the
  // next one. An empty field is accepted in all four.
  struct {
    char *destino;
    size_t maximo;
    const char *recusa;
  } const campos[] = {{d->itemPrivateLabel, 11, "Item invalido"},
                      {d->numVencimentos, 2, "Num Vctos inval."},
                      {d->parcelas, 2, "Num Parcelas inval."},
                      {d->codigoPlano, 2, "Cod. Plano inval."}};
  for (const auto &c : campos) {
    if (!CopiaCampoLimitado(ProximoCampo(&l), 0, c.maximo, c.destino)) {
      RecusaParametro(texto, codigo, c.recusa, "S4");
      return 0;
    }
    // The instalments are checked as soon as they are read, and only for kinds 162 and 163. With
    // "12" configured, 12 passes and 13 is refused; an empty configured value sets no limit.
    if (c.destino == d->parcelas && (d->codigoTrn == 162 || d->codigoTrn == 163)) {
      const EmpresaRedecard *e = ctx->empresaAtual;
      const char *maximo = e != nullptr && e->config != nullptr ? e->config->paramCreditoLocal + PCL_MAX_PARCELAS_PRIVATE : "";
      char m[3] = {};
      memcpy(m, maximo, strnlen(maximo, 2));
      if (m[0] != '\0' && atoi(d->parcelas) > atoi(m)) {
        RecusaParametro(texto, codigo, "Excede parcela", "S4");
        return 0;
      }
    }
  }
  GuardaPinBlock(ctx, ProximoCampo(&l));
  // Passed on explicitly, because a template of 0 would make the shared steps use the transaction
  // kind instead of the row's first code.
  const uint8_t modelo = d->codigoTemplate;
  PassosParametro p{};
  p.digitado = digitado;
  p.modoEntrada = MODO_ENTRADA_FIXO;
  p.tipoRange = '4';
  p.textoSemIssuer = "Transacao invalida";
  p.periferico = 1;
  p.codigoTemplate = modelo;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) return 0;
  // Possible only now, as the issuer is found by the shared steps.
  if (!FlagIssuer(ctx->issuerAtual, ISSUER_PRIVATE_LABEL)) {
    RecusaParametro(texto, codigo, "Rede nao habilitada", "FF");
    return 0;
  }
  // The log record takes the kind and instalments only once every check has passed.
  ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = d->codigoTrn;
  GravaParcelasRegLog(ctx, d->parcelas);
  return 1;
}

}  // namespace redecard
