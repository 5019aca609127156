// parametros_consulta_redecard: the query builders (see the header).
#include "parametros_consulta_redecard.h"

#include <stdio.h>
#include <string.h>

#include "avs_redecard.h"
#include "comuns_redecard.h"
#include "digitos_redecard.h"
#include "passos_parametro_redecard.h"
#include "qd_mem.h"
#include "registros_redecard.h"

namespace redecard {

namespace {

// Prepares two queries, the address check (AVS) and the 9080, up to the common parameter steps.
// Each builder sets its transaction code, reads the PDV's fields in order, validates them and
// fills a PassosParametro for ExecutaPassosParametro. The 9080 takes its processing code and range
// kind from kContas, and VerificaVoucher9080 may still change the code during those steps.
constexpr size_t kPosAvs = 54;  // T[54]: AVS queries enabled
constexpr uint8_t kCodigo9080 = 109;

// The account types of the 9080: processing code and range kind.
struct LinhaConta {
  int tipo;
  const char *processamento;
  char tipoRange;
};
// Types 2 and 6 share a processing code but not a range kind. The last row is also reached by its
// index in ObtemParamTrn9080, so the order matters.
constexpr LinhaConta kContas[] = {{1, "003000", '0'}, {2, "002000", '1'}, {4, "183000", '1'}, {6, "002000", '5'}};

// Returns 0 so that a caller can refuse and leave in one statement, with "FF" as the code each
// time.
int Recusa9080(char *texto, char *codigo, const char *mensagem) {
  RecusaParametro(texto, codigo, mensagem, "FF");
  return 0;
}

// Runs as a callback of the steps and replaces the account's processing code for a voucher issuer.
// It refuses nothing.
int VerificaVoucher9080(ContextoRedecard *ctx, const void *, char *, char *) {
  if (FlagIssuer(ctx->issuerAtual, ISSUER_VOUCHER)) memcpy(ctx->dados.codigoProcessamento, "183000", 7);
  return 1;
}

}  // namespace

int ObtemParamConsultaAvs(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = 22;
  memcpy(d->codigoProcessamento, "393000", 7);
  const EmpresaRedecard *e = ctx->empresaAtual;
  if (PosicaoTerminal(e != nullptr ? e->tabelas.terminal : nullptr, kPosAvs) != '1') {
    RecusaParametro(texto, codigo, "AVS nao habilitada", "FF");
    return 0;
  }
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  if (!LeCartaoDigitado(ctx, ProximoCampo(&l), texto, codigo)) return 0;
  GuardaValidadeMmaa(ProximoCampo(&l), d);
  // These pointers are held while the reader moves on, so the earlier fields must stay readable
  // until GuardaDadosAvs has run.
  const char *cep = ProximoCampo(&l);
  const char *endereco = ProximoCampo(&l);
  const char *numero = ProximoCampo(&l);
  const char *complemento = ProximoCampo(&l);
  const char *cpf = ProximoCampo(&l);
  // The first failing test names the refusal: with both postcode and CPF missing the PDV sees
  // "Falta Cep". The CPF's digits are checked when it is present, and the address complement may
  // be empty.
  const char *falta = cep[0] == '\0' ? "Falta Cep"
                      : endereco[0] == '\0' ? "Falta endereco"
                      : numero[0] == '\0' ? "Falta numero do endereco"
                      : cpf[0] == '\0' ? "Falta Cpf"
                      : !ValidaCpf(cpf) ? "Cpf invalido"
                      : nullptr;
  (void)complemento;
  if (falta != nullptr) {
    RecusaParametro(texto, codigo, falta, "S4");
    return 0;
  }
  GuardaDadosAvs(d, cep, endereco, numero, complemento, cpf);
  PassosParametro p{};
  p.modoEntrada = MODO_ENTRADA_CHIP;
  p.tipoRange = '0';
  p.regraSeguranca = -1;
  p.periferico = 1;
  p.digitado = 1;
  return ExecutaPassosParametro(ctx, &p, texto, codigo);
}

int ObtemParamTrn9080(ContextoRedecard *ctx, char *texto, char *codigo) {
  DadosTrnPdv *d = &ctx->dados;
  d->codigoTrn = kCodigo9080;
  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  const char *campo = ProximoCampo(&l);
  char trilha[99 + 1];
  const size_t n = ExtraiCampoPdv(campo, trilha, 99);
  // The copy serves to measure the field, so the track is wiped as soon as its length is known.
  QD_MemWipe(trilha, sizeof trilha);
  if (n < 9 || !LeCartaoTrilha(ctx, campo, texto, codigo)) return Recusa9080(texto, codigo, "Cartao invalido");
  // Nine to 19 characters are refused for their mode even if the card was read: a 16-character
  // field gets "Modo invalido". The query needs a track of 20 or more.
  if (n < 20) return Recusa9080(texto, codigo, "Modo invalido");
  // The expiry is the four characters after the separator: "=2512" gives "2512". Without a
  // separator it stays unchanged.
  if (const char *igual = strchr(d->cartao, '=')) snprintf(d->validade, sizeof d->validade, "%.4s", igual + 1);
  // All the PIN block fields are consumed, even empty ones, because the account field comes after
  // them.
  for (size_t i = 0; i < MAX_PIN_BLOCKS; ++i) {
    const char *bloco = ProximoCampo(&l);
    if (strnlen(bloco, 19) > 18) return Recusa9080(texto, codigo, "Senha invalida");
    snprintf(d->pinBlocks[i], sizeof d->pinBlocks[i], "%s", bloco);
  }
  const char *conta = ProximoCampo(&l);
  const LinhaConta *linha = nullptr;
  // "01", "02", "04" and "06" pick the row of their second digit. A first character other than '0'
  // with a digit after it, such as "30", takes the last row; "03" finds none and is refused.
  if (strlen(conta) == 2 && conta[0] != '0' && conta[1] >= '0' && conta[1] <= '9') {
    linha = &kContas[3];
  } else if (strlen(conta) == 2) {
    for (const LinhaConta &c : kContas)
      if (conta[1] - '0' == c.tipo) linha = &c;
  }
  if (linha == nullptr) return Recusa9080(texto, codigo, "AID chip invalido");
  memcpy(d->codigoProcessamento, linha->processamento, 7);
  // The PIN-pad's version without its point: 1.07 is "107".
  char versao[8] = {};
  size_t k = 0;
  for (const char *v = d->versaoPinpad; *v != '\0' && k + 1 < sizeof versao; ++v)
    if (*v != '.' && *v != ' ') versao[k++] = *v;
  // The comparison is of text, character by character: 1.06 becomes "106" and is refused, 2.00
  // becomes "200" and passes. An empty version is refused too.
  if (versao[0] == '\0' || strcmp(versao, "107") < 0) return Recusa9080(texto, codigo, "Pinpad Incompat.");
  PassosParametro p{};
  p.tipoRange = linha->tipoRange;
  p.verificaMembro = VerificaVoucher9080;
  p.regraSeguranca = -1;
  if (!ExecutaPassosParametro(ctx, &p, texto, codigo)) {
    // The text of the failing step is kept, but its code becomes "FF" like the other refusals of
    // the 9080.
    memcpy(codigo, "FF", 3);
    return 0;
  }
  ctx->areas.regLog.bytes[RLR_CODIGO_TRN] = kCodigo9080;
  return 1;
}

}  // namespace redecard
