// passos_parametro_redecard: the steps the card parameter builders share (see the header).
#include "passos_parametro_redecard.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "campos_redecard.h"
#include "campospdv.h"
#include "cartao_redecard.h"
#include "classes_caracteres.h"
#include "consistencias_redecard.h"
#include "fininvest_redecard.h"
#include "limites_redecard.h"
#include "pdv_layout.h"
#include "qd_mem.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

// Runs the part of a card sale that the builders have in common. A builder starts the reader with
// IniciaParametro, takes its fields with the small Le, Guarda and Copia helpers, and then calls
// ExecutaPassosParametro, which works on what those helpers left in ctx->dados. Card, entry mode
// and chip data must therefore be in place before that call. Range and issuer found there stay in
// ctx for the builder's later checks. Routines that can refuse fill text and code through
// RecusaParametro and return 0, and values stored before the refusal are not undone.
constexpr size_t kMaxCtah = 11;

// The capture gives the default, "011" typed or "021" read, and chip data replaces it only in the
// two cases tested. In chip mode the chip's own text must have three characters; otherwise the log
// takes the default while the transaction keeps what it had. That case also skips the last copy,
// so modo is never copied onto itself.
void DefineModoEntrada(ContextoRedecard *ctx, const PassosParametro *p) {
  DadosTrnPdv *d = &ctx->dados;
  const bool chip = d->chipPresente || d->dpchipPresente;
  const char *padrao = p->digitado ? "011" : "021";
  const char *modo = padrao;
  if (p->modoEntrada == MODO_ENTRADA_CHIP && chip && strnlen(d->modoEntrada, 3) == 3)
    modo = d->modoEntrada;
  else if (p->modoEntrada == MODO_ENTRADA_DIGITADO_79 && chip && strncmp(d->modoEntrada, "791", 3) == 0)
    modo = "791";
  memcpy(CampoRegLog(&ctx->areas.regLog, RLR_MODO_ENTRADA), modo, RLR_MODO_ENTRADA_TAM);
  // Without chip data the transaction's own entry mode is the one chosen here.
  if (!chip || p->modoEntrada != MODO_ENTRADA_CHIP) memcpy(d->modoEntrada, modo, 4);
}

// A builder's own search function takes precedence over tipoRange. Without a current company the
// kind search gives null, which the caller turns into a refusal.
const RegRange *LocalizaRange(const ContextoRedecard *ctx, const PassosParametro *p) {
  if (p->localizaRange != nullptr) return p->localizaRange(ctx);
  const EmpresaRedecard *e = ctx->empresaAtual;
  return e != nullptr ? BuscaRange(&e->tabelas, p->tipoRange, ctx->dados.cartao) : nullptr;
}

// "CTAH:" from the position given (at most 11 characters).
void LeCtah(ContextoRedecard *ctx, const char *inicio) {
  // The search starts at the builder's position, not at the start of the request. When the item is
  // absent, ctah keeps its earlier content.
  const char *v = BuscaParametroPdv("CTAH:", inicio, ctx->areas.requisicao);
  if (v == nullptr) return;
  snprintf(ctx->dados.ctah, sizeof ctx->dados.ctah, "%.*s", static_cast<int>(kMaxCtah), v);
}

}  // namespace

// Both buffers belong to the caller and must hold TAM_TEXTO_RECUSA + 1 and TAM_CODIGO_RECUSA
// bytes; a longer message is cut.
void RecusaParametro(char *texto, char *codigo, const char *mensagem, const char *codigoResposta) {
  snprintf(texto, TAM_TEXTO_RECUSA + 1, "%s", mensagem);
  snprintf(codigo, TAM_CODIGO_RECUSA, "%s", codigoResposta);
}

void IniciaParametro(ContextoRedecard *ctx, uint8_t codigoTrn, const char *processamento,
                     LeitorCampos *leitor) {
  ctx->dados.codigoTrn = codigoTrn;
  if (processamento != nullptr) snprintf(ctx->dados.codigoProcessamento, sizeof ctx->dados.codigoProcessamento, "%s", processamento);
  IniciaLeitorCampos(ctx, leitor);
}

const char *TerminalParametro(const ContextoRedecard *ctx) {
  return ctx->empresaAtual != nullptr ? ctx->empresaAtual->tabelas.terminal : nullptr;
}

int CopiaCampoLimitado(const char *campo, size_t minimo, size_t maximo, char *destino) {
  // Counting one past the maximum is enough to tell a field that is too long. A refused field
  // leaves destino untouched, and a minimum of 0 lets an empty field through as an empty string.
  const size_t n = strnlen(campo, maximo + 1);
  if (n < minimo || n > maximo) return 0;
  memcpy(destino, campo, n);
  destino[n] = '\0';
  return 1;
}

int LeValorParametro(const char *campo, size_t minimo, char *destino, const char *mensagem,
                     char *texto, char *codigo) {
  // A count of 13 means more than 12 characters. The digits are kept without padding, so "1500"
  // stays "1500".
  const size_t n = strnlen(campo, 13);
  if (n < minimo || n > 12 || !SoDigitos(campo, n)) {
    RecusaParametro(texto, codigo, mensagem, "S4");
    return 0;
  }
  memcpy(destino, campo, n);
  destino[n] = '\0';
  return 1;
}

int LeCartaoTrilha(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  if (ObtemTrilhaRequisicao(campo, ctx->areas.requisicao, ctx->layout->temBinTrilhaCifrada,
                            &ctx->dados))
    return 1;
  RecusaParametro(texto, codigo, "Cartao invalido", "S4");
  return 0;
}

int LeCartaoDigitado(ContextoRedecard *ctx, const char *campo, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  if (!CopiaCampoLimitado(campo, 1, 19, d->cartao)) {
    RecusaParametro(texto, codigo, "Cartao invalido", "S4");
    return 0;
  }
  if (CartaoCifrado666(ctx) && d->binTeste[0] != '\0') {
    // Only the leading characters are replaced and no terminator is written, so the card keeps its
    // length: a 6-character BIN over a 16-character card changes the first 6 and leaves the other
    // 10.
    const size_t n = strnlen(d->binTeste, strlen(d->cartao));
    memcpy(d->cartao, d->binTeste, n);
  }
  return 1;
}

int CartaoCifrado666(const ContextoRedecard *ctx) {
  return ctx->layout->temBinTrilhaCifrada && TcripTipo666(&ctx->dados) ? 1 : 0;
}

void GuardaValidadeMmaa(const char *mmaa, DadosTrnPdv *dados) {
  if (strnlen(mmaa, 4) == 4) {
    // "1227" becomes "2712". Characters after the fourth are ignored.
    const char v[5] = {mmaa[2], mmaa[3], mmaa[0], mmaa[1], '\0'};
    memcpy(dados->validade, v, sizeof v);
  } else {
    snprintf(dados->validade, sizeof dados->validade, "%s", mmaa);
  }
}

void GuardaPinBlock(ContextoRedecard *ctx, const char *campo) {
  CopiaCampoSemTdes(ctx->dados.pinBlocks[0], sizeof ctx->dados.pinBlocks[0], campo);
}

int ValorNoLimiteTerminal(const ContextoRedecard *ctx, const char *valor, size_t posicao) {
  const char *t = TerminalParametro(ctx);
  // The record must reach the end of both limits, 24 characters from posicao. A missing or shorter
  // record gives 0, so the amount counts as outside the limit.
  if (t == nullptr || strnlen(t, posicao + 24) < posicao + 24) return 0;
  char minimo[13], maximo[13];
  memcpy(minimo, t + posicao, 12);
  memcpy(maximo, t + posicao + 12, 12);
  minimo[12] = maximo[12] = '\0';
  return ValorDentroDoLimite(valor, minimo, maximo);
}

void GravaParcelasRegLog(ContextoRedecard *ctx, const char *parcelas) {
  char texto[4];
  // The remainder keeps the number to two digits: "3" gives "03", "112" gives "12" and an empty
  // text gives "00".
  snprintf(texto, sizeof texto, "%02d", atoi(parcelas) % 100);
  GravaCampoRegLog(&ctx->areas.regLog, RLR_PARCELAS, RLR_PARCELAS_TAM - 1, texto);
}

int ExecutaPassosParametro(ContextoRedecard *ctx, const PassosParametro *p, char *texto,
                           char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  const void *msg = ctx->areas.requisicao;
  // Comes first because it still needs the entry mode the chip data left in the transaction.
  DefineModoEntrada(ctx, p);
  ObtemCodigoSeguranca(msg, d->codigoSeguranca);
  if (!p->naoLeRespostas) LeRespostasCnfp(msg, d);

  const char *semIssuer = p->textoSemIssuer != nullptr ? p->textoSemIssuer : "Rede nao habilitada";
  ctx->rangeAtual = LocalizaRange(ctx, p);
  if (ctx->rangeAtual == nullptr) {
    RecusaParametro(texto, codigo, "Rede nao habilitada", "FF");
    return 0;
  }
  // The range names its issuer by two characters, made into a string here for the table search.
  const char codigoIssuer[3] = {ctx->rangeAtual->texto[RANGE_ISSUER], ctx->rangeAtual->texto[RANGE_ISSUER + 1], '\0'};
  ctx->issuerAtual = ctx->empresaAtual != nullptr ? BuscaIssuerTabelas(&ctx->empresaAtual->tabelas, codigoIssuer) : nullptr;
  if (ctx->issuerAtual == nullptr) {
    RecusaParametro(texto, codigo, semIssuer, "FF");
    return 0;
  }
  // Runs after both searches, so a builder's check can rely on ctx->rangeAtual and
  // ctx->issuerAtual being set.
  if (p->verificaMembro != nullptr && !p->verificaMembro(ctx, p->argMembro, texto, codigo)) return 0;

  const char *issuer = ctx->issuerAtual->texto;
  if (p->regraSeguranca >= 0 && !d->flagChip) {
    // Rule 0 means by capture: 2 for a typed card, 1 for a read one. Another positive value is
    // passed on as it is.
    const int regra = p->regraSeguranca != 0 ? p->regraSeguranca : (p->digitado ? 2 : 1);
    if (!ValidaCodigoSeguranca(issuer, d->codigoSeguranca, regra)) {
      RecusaParametro(texto, codigo, "Cartao exige CVC2", "S2");
      return 0;
    }
  }
  if (p->digitado && p->periferico) {
    const EmpresaRedecard *e = ctx->empresaAtual;
    // The company's configured terminal type is set first, then the request's own peripheral field
    // is handled.
    if (e != nullptr && e->config != nullptr) d->periferico = e->config->tipoTermDigitado;
    TrataCampoPeriferico(msg, d);
  } else if (!p->digitado && p->tipoExigeChip != '\0') {
    if (!VerificaExigeChip(issuer, ctx->empresaAtual != nullptr ? &ctx->empresaAtual->tabelas.binsEspeciais : nullptr, d, &ctx->areas.regLog,
                           texto, codigo, p->tipoExigeChip))
      return 0;
  }
  // Must precede the conversion, which starts from this template.
  d->codigoTemplate = p->codigoTemplate != 0 ? p->codigoTemplate : d->codigoTrn;
  if (p->conversaoFininvest) {
    // The conversion works on a copy of the template, and the copy is kept only if the transaction
    // kind changed. A sale left as it was keeps the template chosen above.
    const uint8_t antes = d->codigoTrn;
    uint8_t modelo = d->codigoTemplate;
    RecusaFininvest recusa{};
    if (!TrataConversaoFininvest(ctx, &modelo, &recusa)) {
      RecusaParametro(texto, codigo, recusa.texto != nullptr ? recusa.texto : "Oper nao permitida",
                      recusa.codigoResposta);
      return 0;
    }
    // A converted sale goes out on the private-label template.
    if (d->codigoTrn != antes) d->codigoTemplate = modelo;
  }
  if (p->guardaProduto)
    d->areaProduto[1] = static_cast<char>(ObtemCodigoProdutoTrilha(
        ctx->issuerAtual->texto + ISSUER_CODIGO, d->cartao, CartaoCifrado666(ctx)));
  if (p->modoBandeira != 0)
    MarcaBandeiraTrn(p->modoBandeira, ctx->areas.regLog.bytes + RLR_PDV, d->cartao);
  if (p->inicioCtah != nullptr) LeCtah(ctx, p->inicioCtah);
  return 1;
}

}  // namespace redecard
