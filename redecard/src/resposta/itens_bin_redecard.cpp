// itens_bin_redecard: the items of the BIN-query replies (see the header).
#include "itens_bin_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bandeira.h"
#include "campospdv.h"
#include "cartao_redecard.h"
#include "chavemestra.h"
#include "consistencias_redecard.h"
#include "parametros_locais_redecard.h"
#include "pdv_layout.h"
#include "prodmorvo.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "regioes_mascara.h"
#include "registros_redecard.h"
#include "respostas_redecard.h"
#include "tabelas_redecard.h"
#include "tracebasico.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Builds the parts of a BIN-query reply: the capture block, the flag block, the working-key items
// and some text items. MontaBlocoCaptura gathers its inputs in a Captura and runs the table of the
// block type, whose rows pair a position and width with a source function; the flags and the 'X'
// key item are table-driven too. MontaRespostaConsultaBins writes the header and both blocks, and
// the other reply builders append at the position they are given, each refreshing the header's
// data length through FechaRespostaBin. Key digits are registered for masking where they lie in
// the response area, and the local copies are wiped.
constexpr uint8_t kTipoAuditCaptura = 72;
constexpr size_t kTamCnfp = 256;
// Positions of the local blocks read here.
constexpr size_t kFlagTaxa = 11, kTaxa = 12;

// ---- Capture blocks ------------------------------------------------------------------------------

// What the sources of a capture block read.
struct Captura {
  const ContextoRedecard *ctx;
  // A block of '0' characters when there is no current issuer, so its flags read as off.
  const char *issuer;
  const ConsultaBin *q;
  const char *credito;  // local credit block
  const char *debito;   // local debit block
  // The last digits of the card number, or "0000" when it has fewer than four.
  char ultimos4[5];
  // For the old credit block, a card text of 20 characters or more; for the other blocks, entry
  // type 1.
  bool trilha;
  char *texto;
  char *codigo;
};

// A source writes its value at the block's position (or leaves the '0' there); 0 refuses.
using Fonte = int (*)(Captura &c, char *destino, size_t tamanho);
struct LinhaCaptura {
  // Position and width are those of the output block; a source that always writes a fixed width
  // ignores the width it is passed.
  uint8_t posicao;
  uint8_t tamanho;
  Fonte fonte;
};

char I(const Captura &c, size_t n) { return PosicaoIssuer(reinterpret_cast<const RegIssuer *>(c.issuer), n); }
// Only '1' counts as set; any other character is off.
bool FlagI(const Captura &c, size_t n) { return I(c, n) == '1'; }
int Tc(const Captura &c) { return c.q->tipoConsulta; }
// The debit block's security-code, last-digits and PIN positions are left out for query type 2,
// and for type 3 in the layouts that tell it apart.
bool SemServico23(const Captura &c) {
  // True means that the position is to be filled: false for type 2, the layout's
  // binCapturaServico3 for type 3, true for every other type.
  return Tc(c) != 2 && (Tc(c) != 3 || c.ctx->layout->binCapturaServico3);
}

// Returns 0 so that a source can return the call itself, which ends the row loop in
// MontaBlocoCaptura.
int Refusa(Captura &c, const char *t) {
  snprintf(c.texto, TAM_TEXTO_RECUSA + 1, "%s", t);
  snprintf(c.codigo, TAM_CODIGO_RECUSA, "FF");
  return 0;
}

void Numero(char *destino, size_t tamanho, long valor) {
  char t[24];
  snprintf(t, sizeof t, "%0*ld", static_cast<int>(tamanho), valor);
  // Keeps the last digits when the value is wider than the field, and writes no terminator: 5 in
  // width 4 gives "0005", 123456 in width 5 gives "23456".
  memcpy(destino, t + strlen(t) - tamanho, tamanho);
}

int Rede(Captura &, char *d, size_t n) {
  Numero(d, n, REDE_REDECARD);
  return 1;
}
int Bandeira(Captura &c, char *d, size_t n) {
  char b[6];
  // Five digits and a terminator; the row that uses this source copies just the five.
  ObtemCodigoBandeira(c.ctx, b);
  memcpy(d, b, n);
  return 1;
}

// The product number of the debit block.
int ProdutoDebito(Captura &c, char *d, size_t n) {
  const EmpresaRedecard *e = c.ctx->empresaAtual;
  // A voucher issuer gets product 1 before the company's debit block is looked at, so that block
  // does not refuse it.
  if (FlagI(c, ISSUER_VOUCHER)) {
    Numero(d, n, 1);
    return 1;
  }
  if (e != nullptr && e->bloqueioDebito == 1) return Refusa(c, "Bloqueio debito");
  const char *cartao = c.ctx->dados.cartao;
  long produto = 0;
  // A disabled brand base gives -1, so the test for a positive number treats it like a card that
  // was not found, and the product base is tried next for a multi-brand company. When neither
  // gives a number the field is "00000".
  const int b = BandeiraHabilitada() ? ObtemBandeiraPorBin(BANDEIRA_DEBITO, cartao) : -1;
  if (b > 0) {
    produto = b;
  } else if (e != nullptr && e->multiBandeira) {
    char codigoProduto[4], servico[6] = {};
    const char codigoIssuer[3] = {c.issuer[ISSUER_CODIGO], c.issuer[ISSUER_CODIGO + 1], '\0'};
    MontaCodProdutoIssuer('1', codigoIssuer,
                          ObtemCodigoProdutoTrilha(codigoIssuer, cartao, 0), codigoProduto);
    if (ObtemCodigoServicoProduto(servico, codigoProduto)) produto = atol(servico);
    // The product base names one code for three card families that the host of the layout
    // tells apart.
    if (produto == 10029 && c.ctx->layout->binRemapeiaProduto) {
      // A card starting with 606069 goes out as 10031 instead of 10029; a card outside the three
      // prefixes keeps 10029.
      if (strncmp(cartao, "606068", 6) == 0) produto = 10030;
      else if (strncmp(cartao, "606069", 6) == 0) produto = 10031;
      else if (strncmp(cartao, "600818", 6) == 0) produto = 10033;
    }
  }
  Numero(d, n, produto);
  return 1;
}

int BandeiraFrota(Captura &c, char *d, size_t n) {
  const EmpresaRedecard *e = c.ctx->empresaAtual;
  const int b = BandeiraHabilitada() ? ObtemBandeiraPorBin(BANDEIRA_DEBITO, c.ctx->dados.cartao) : -1;
  if (b > 0) {
    Numero(d, n, b);
  } else {
    // The default number for a card without a brand of its own, where the debit block would send
    // zeros.
    memcpy(d, "00001", 5);
  }
  // Comes second on purpose of order: for a multi-brand company the product's service code
  // replaces the number just written.
  if (e != nullptr && e->multiBandeira) {
    char codigoProduto[4], servico[6] = {};
    const char codigoIssuer[3] = {c.issuer[ISSUER_CODIGO], c.issuer[ISSUER_CODIGO + 1], '\0'};
    MontaCodProdutoIssuer('1', codigoIssuer,
                          ObtemCodigoProdutoTrilha(codigoIssuer, c.ctx->dados.cartao, 0), codigoProduto);
    ObtemCodigoServicoProduto(servico, codigoProduto);
    memcpy(d, servico, 5);
  }
  return 1;
}

// The last four digits: the flag '1' and the digits after it.
int Ultimos(char *d, bool condicao, const Captura &c) {
  // Returning 1 without writing leaves the five positions as the caller filled them; this is not a
  // refusal.
  if (!condicao) return 1;
  d[0] = '1';
  memcpy(d + 1, c.ultimos4, 4);
  return 1;
}
int UltimosCreditoAtual(Captura &c, char *d, size_t) {
  // Does not ask how the card was entered, whereas the old credit block requires the track.
  return Ultimos(d, FlagI(c, ISSUER_4ULT_DIG) && !c.q->chip && Tc(c) != 2, c);
}
int UltimosCreditoAntigo(Captura &c, char *d, size_t) {
  return Ultimos(d, c.trilha && FlagI(c, ISSUER_4ULT_DIG), c);
}
int UltimosDebitoAtual(Captura &c, char *d, size_t) {
  return Ultimos(d, FlagI(c, ISSUER_4ULT_DIG) && !c.q->chip && SemServico23(c), c);
}
int UltimosFrota(Captura &c, char *d, size_t) { return Ultimos(d, Tc(c) != 2 && FlagI(c, ISSUER_4ULT_DIG), c); }
int UltimosDebitoAntigo(Captura &c, char *d, size_t) { return Ultimos(d, FlagI(c, ISSUER_4ULT_DIG), c); }

bool ExigeSenha(const Captura &c) { return ExigeSenhaCartao(c.issuer, c.q->codigoServico) != 0; }
void Flag(char *d, bool valor) { d[0] = valor ? '1' : '0'; }
int SenhaCreditoAtual(Captura &c, char *d, size_t) {
  // Type 9 never asks for the PIN and types 6 and 68 always do, even for a typed card; the other
  // types need both the track and an issuer that requires it.
  Flag(d, Tc(c) != 9 && ((c.trilha && ExigeSenha(c)) || Tc(c) == 6 || Tc(c) == 68));
  return 1;
}
int SenhaCreditoAntigo(Captura &c, char *d, size_t) {
  Flag(d, c.trilha && ExigeSenha(c));
  return 1;
}
int SenhaDebitoAtual(Captura &c, char *d, size_t) {
  // Unlike credit, the track is not required here; when SemServico23 is false the position is left
  // untouched.
  if (SemServico23(c)) Flag(d, ExigeSenha(c) || Tc(c) == 68);
  return 1;
}
int SenhaFrota(Captura &c, char *d, size_t) {
  Flag(d, Tc(c) != 2 && c.trilha && ExigeSenha(c));
  return 1;
}
int Um(Captura &, char *d, size_t) {
  d[0] = '1';
  return 1;
}

int CvvCreditoAtual(Captura &c, char *d, size_t) {
  // A card read from the track follows ISSUER_CAP_CVC2 and is exempt with the chip inserted; a
  // typed one follows ISSUER_CVV_DIGITADO. Type 2 always gives '0'.
  Flag(d, Tc(c) != 2 && (c.trilha ? FlagI(c, ISSUER_CAP_CVC2) && !c.q->chip : FlagI(c, ISSUER_CVV_DIGITADO)));
  return 1;
}
int CvvDebitoAtual(Captura &c, char *d, size_t) {
  if (SemServico23(c)) Flag(d, FlagI(c, ISSUER_CAP_CVC2) && !c.q->chip);
  return 1;
}
int CvvFrota(Captura &c, char *d, size_t) {
  Flag(d, Tc(c) != 2 && FlagI(c, ISSUER_CAP_CVC2));
  return 1;
}

int ChipCredito(Captura &c, char *d, size_t) {
  if (c.q->chip) {
    // With the chip inserted, an issuer flag of '0' refuses the whole block; any other value goes
    // on with '1'.
    if (I(c, ISSUER_OBRIGA_SOL_CHIP) == '0') return Refusa(c, "Func.chip inativa.Passe o cartao");
    d[0] = '1';
  } else {
    Flag(d, c.trilha && VerificaObrigaChip(c.issuer, c.q->codigoServico));
  }
  return 1;
}
int ChipDebito(Captura &c, char *d, size_t) {
  if (c.q->chip) {
    if (I(c, ISSUER_OBRIGA_SOL_CHIP) == '0') return Refusa(c, "Func.chip inativa. Passe o cartao");
    // Reached for an inserted chip only. Without one, the obligation is checked just for card type
    // '1' read from the track, and otherwise the position is not written.
    d[0] = '1';
  } else if (c.q->tipoCartao == '1' && c.trilha) {
    const EmpresaRedecard *e = c.ctx->empresaAtual;
    Flag(d, VerificaObrigaChipTarja(c.issuer, e != nullptr ? &e->tabelas.binsEspeciais : nullptr,
                                    &c.ctx->dados, c.q->indicador));
  }
  return 1;
}

// Local credit values.
int TaxaFlagCredito(Captura &c, char *d, size_t) {
  d[0] = c.credito[kFlagTaxa];
  return 1;
}
int TaxaCredito(Captura &c, char *d, size_t n) {
  memcpy(d, c.credito + kTaxa, n);
  return 1;
}
// Byte comparison matches numeric order because both values are two-digit, zero-padded texts: "03"
// sorts before "12".
const char *Menor(const char *a, const char *b) { return memcmp(a, b, 2) <= 0 ? a : b; }
const char *Maior(const char *a, const char *b) { return memcmp(a, b, 2) >= 0 ? a : b; }
int MinParcelasCredito(Captura &c, char *d, size_t) {
  // Type 9 leaves the minimum as the caller filled it.
  if (Tc(c) == 9) return 1;
  memcpy(d, Menor(c.credito + PCL_MIN_PARCELAS_SEM_JUROS, c.credito + PCL_MIN_PARCELAS_COM_JUROS), 2);
  return 1;
}
int MaxParcelasCredito(Captura &c, char *d, size_t) {
  // A private-label issuer has a maximum of its own; for the others the larger of the two
  // instalment limits applies.
  memcpy(d, FlagI(c, ISSUER_PRIVATE_LABEL)
                ? c.credito + PCL_MAX_PARCELAS_PRIVATE
                : Maior(c.credito + PCL_MAX_PARCELAS_SEM_JUROS, c.credito + PCL_MAX_PARCELAS_COM_JUROS),
         2);
  return 1;
}
int Texto01(Captura &, char *d, size_t) {
  memcpy(d, "01", 2);
  return 1;
}
int RedeCreditoAntigo(Captura &c, char *d, size_t n) {
  const char p = c.ctx->dados.cartao[0];
  // The old block's two-digit number depends on the first card digit: '3' gives "03", '5' gives
  // "02", and the rest get the module's own network number.
  if (p == '3') memcpy(d, "03", 2);
  else if (p == '5') memcpy(d, "02", 2);
  else Numero(d, n, REDE_REDECARD);
  return 1;
}

// Local debit values, at the block's own positions: a row names the debit block position in
// its source.
template <size_t kOrigem>
int Debito(Captura &c, char *d, size_t n) {
  // The source position is a template argument because a Fonte receives only the destination and
  // width. The row {24, 8, Debito<PDL_DATA_LIMITE_PRE>} thus copies 8 characters from that local
  // position to 24 to 31 of the block.
  memcpy(d, c.debito + kOrigem, n);
  return 1;
}

// The rows cover positions 0 to 16 without a gap.
const LinhaCaptura kCreditoAntigo[] = {
    {0, 2, RedeCreditoAntigo},     {2, 5, UltimosCreditoAntigo}, {7, 1, SenhaCreditoAntigo},
    {8, 1, TaxaFlagCredito},       {9, 2, Texto01},              {11, 2, MaxParcelasCredito},
    {13, 4, TaxaCredito},
};
// No row writes positions 8 to 10, so they go out as the caller filled them.
const LinhaCaptura kDebitoAntigo[] = {
    {0, 2, Rede},
    {2, 5, UltimosDebitoAntigo},
    {7, 1, Um},
    {11, 2, Debito<PDL_MAX_PARCELAS>},
    {13, 4, Debito<kTaxa>},
    {17, 8, Debito<PDL_DATA_LIMITE_PRE>},
};
// Positions 24 to 39 and 41 have no row. MapaCapturaCredito reads positions 9 and 40 of this
// block, so moving those rows means changing it too.
const LinhaCaptura kCreditoAtual[] = {
    {0, 4, Rede},               {4, 5, Bandeira},           {9, 5, UltimosCreditoAtual},
    {14, 1, SenhaCreditoAtual}, {15, 1, TaxaFlagCredito},   {16, 2, MinParcelasCredito},
    {18, 2, MaxParcelasCredito}, {20, 4, TaxaCredito},      {40, 1, CvvCreditoAtual},
    {42, 1, ChipCredito},
};
// The product row comes early and may refuse, which leaves the later positions unwritten.
// MapaCapturaDebito depends on positions 9 and 40.
const LinhaCaptura kDebitoAtual[] = {
    {0, 4, Rede},
    {4, 5, ProdutoDebito},
    {9, 5, UltimosDebitoAtual},
    {14, 1, SenhaDebitoAtual},
    {16, 2, Debito<PDL_MIN_PARCELAS>},
    {18, 2, Debito<PDL_MAX_PARCELAS>},
    {20, 4, Debito<kTaxa>},
    {24, 8, Debito<PDL_DATA_LIMITE_PRE>},
    {32, 8, Debito<PDL_DATA_PRIM_PARCELA>},
    {40, 1, CvvDebitoAtual},
    {42, 1, ChipDebito},
};
// Laid out like the current debit block, but with no chip row at 42.
const LinhaCaptura kFrotaAtual[] = {
    {0, 4, Rede},
    {4, 5, BandeiraFrota},
    {9, 5, UltimosFrota},
    {14, 1, SenhaFrota},
    {16, 2, Debito<PDL_MIN_PARCELAS>},
    {18, 2, Debito<PDL_MAX_PARCELAS>},
    {20, 4, Debito<kTaxa>},
    {24, 8, Debito<PDL_DATA_LIMITE_PRE>},
    {32, 8, Debito<PDL_DATA_PRIM_PARCELA>},
    {40, 1, CvvFrota},
};

struct TabelaCaptura {
  const LinhaCaptura *linhas;
  size_t quantidade;
};
#define TABELA(t) {t, sizeof t / sizeof t[0]}
// Indexed directly by BlocoCaptura, so the order must follow that enumeration and a new kind needs
// its table at the matching place.
const TabelaCaptura kTabelasCaptura[] = {
    TABELA(kCreditoAntigo), TABELA(kDebitoAntigo), TABELA(kCreditoAtual), TABELA(kDebitoAtual),
    TABELA(kFrotaAtual),
};
#undef TABELA

// The issuer's capture flags as the audit trail records them.
void AuditaFlagsIssuer(BlocoCaptura tipo, const Captura &c) {
  const char *nome = c.issuer + ISSUER_NOME;
  // A zero character would end the audit text at that point, so it is recorded as a blank. The old
  // block kinds write no audit record at all.
  const char f = c.q->indicador != '\0' ? c.q->indicador : ' ';
  if (tipo == CAPTURA_CREDITO_ATUAL)
    TraceGravaAuditFormatado("", "MontaServico1Credito0x300", FONTE_REDECARD, __LINE__, kTipoAuditCaptura,
                             "%.20s CapTrilha1:%c CapTrilha2:%c ObrigaChip:%c Cvc2Mag:%c Cvc2Dig:%c "
                             "4UltDig:%c TratSrvCode1:%c TratServCode3:%c PedirSenha:%c InseriuChip=%d Fall:%c ",
                             nome, I(c, ISSUER_CAP_TRILHA1), I(c, ISSUER_CAP_TRILHA2),
                             I(c, ISSUER_OBRIGA_SOL_CHIP), I(c, ISSUER_CAP_CVC2), I(c, ISSUER_CVV_DIGITADO),
                             I(c, ISSUER_4ULT_DIG), I(c, ISSUER_TRATA_SERV_CODE1), I(c, ISSUER_PARAM_SERV_CODE),
                             I(c, ISSUER_PEDIR_SENHA), c.q->chip, f);
  else if (tipo == CAPTURA_DEBITO_ATUAL)
    TraceGravaAuditFormatado("", "MontaServico1Debito0x300", FONTE_REDECARD, __LINE__, kTipoAuditCaptura,
                             "%.20s CapTrilha1:%c CapTrilha2:%c, ObrigaSolChip:%c CapCvc2:%c 4UltDig:%c "
                             "TrataServCode1:%c PedirSenha:%c InseriuChip=%d Fall:%c ",
                             nome, I(c, ISSUER_CAP_TRILHA1), I(c, ISSUER_CAP_TRILHA2),
                             I(c, ISSUER_OBRIGA_SOL_CHIP), I(c, ISSUER_CAP_CVC2), I(c, ISSUER_4ULT_DIG),
                             I(c, ISSUER_TRATA_SERV_CODE1), I(c, ISSUER_PEDIR_SENHA), c.q->chip, f);
  else if (tipo == CAPTURA_FROTA_ATUAL)
    TraceGravaAuditFormatado("", "MontaServico1Frota0x300", FONTE_REDECARD, __LINE__, kTipoAuditCaptura,
                             "%.10s CapTrilha1:%c CapTrilha2:%c, ObrigaSolChip:%c CapCvc2:%c 4UltDig:%c "
                             "TrataServCode1:%c PedirSenha:%c ",
                             nome, I(c, ISSUER_CAP_TRILHA1), I(c, ISSUER_CAP_TRILHA2),
                             I(c, ISSUER_OBRIGA_SOL_CHIP), I(c, ISSUER_CAP_CVC2), I(c, ISSUER_4ULT_DIG),
                             I(c, ISSUER_TRATA_SERV_CODE1), I(c, ISSUER_PEDIR_SENHA));
}

// ---- Flag blocks --------------------------------------------------------------------------------

struct LinhaFlag {
  // Each row copies one terminal flag to one position of the flag block; a row marked condicional
  // is skipped for a restricted query and, in the debit block, for a voucher issuer.
  uint8_t posicao;
  uint16_t terminal;  // T[n]
  uint8_t condicional;
};
// Terminal flag 48 feeds both positions 2 and 7.
const LinhaFlag kFlagsCredito[] = {
    {0, 44, 0}, {5, 49, 0}, {1, 47, 1}, {2, 48, 1}, {7, 48, 1}, {6, 50, 1},
};
// Terminal flag 45 feeds both positions 5 and 9; the current debit block also copies it to 6.
const LinhaFlag kFlagsDebito[] = {
    {0, 41, 0}, {8, 49, 0}, {1, 70, 1}, {5, 45, 1}, {9, 45, 1},
};

// ---- Keys -------------------------------------------------------------------------------------

enum QualChave : uint8_t { A_INDICE, A_TDES, A_DES, B_TDES, B_DES };
struct LinhaChave {
  char grupo;
  QualChave chave;
  char tipo;
  uint8_t digitos;  // hexadecimal digits of the key after the index
};
// Row order is the order of the records in the 'X' item. A sixth row, or a key over 32 digits,
// would need a larger space check in MontaItemChavesEmpresa.
const LinhaChave kChaves[] = {
    {'1', A_INDICE, '3', 0}, {'1', A_TDES, '1', 32}, {'1', A_DES, '0', 16},
    {'2', B_TDES, '1', 32},  {'2', B_DES, '0', 16},
};
const ChaveTrabalho *Chave(const EmpresaRedecard *e, QualChave q) {
  switch (q) {
    case A_INDICE: return &e->chavesA.soIndice;
    case A_TDES: return &e->chavesA.tdes;
    case A_DES: return &e->chavesA.des;
    case B_TDES: return &e->chavesB.tdes;
    case B_DES: return &e->chavesB.des;
  }
  return nullptr;
}

void CopiaChave(char *destino, const ChaveTrabalho &k, size_t digitos) {
  // Writes exactly the given number of digits and no terminator: a shorter key is filled with '0'
  // on the right, and a longer one is cut.
  memset(destino, '0', digitos);
  memcpy(destino, k.chave, strnlen(k.chave, digitos));
}

void Mascara(ContextoRedecard *ctx, const uint8_t *campo, size_t tamanho) {
  // The region belongs to the response area, so campo must point at the digits as written there
  // and not at a local text.
  AdicionaRegiaoMascara(ctx->areas.resposta, campo, static_cast<uint16_t>(tamanho));
}

}  // namespace

// ---- Public -------------------------------------------------------------------------------------

int MontaBlocoCaptura(const ContextoRedecard *ctx, BlocoCaptura tipo, const ConsultaBin *q,
                      char *bloco, char *texto, char *codigo) {
  // Takes the place of a missing issuer or company configuration, so the sources can read
  // positions without testing for null.
  char zeros[TAM_PARAM_CREDITO_LOCAL];
  memset(zeros, '0', sizeof zeros);
  const EmpresaRedecard *e = ctx->empresaAtual;
  const ConfigEmpresaRedecard *conf = e != nullptr ? e->config : nullptr;
  Captura c{};
  c.ctx = ctx;
  c.issuer = ctx->issuerAtual != nullptr ? ctx->issuerAtual->texto : zeros;
  c.q = q;
  c.credito = conf != nullptr ? conf->paramCreditoLocal : zeros;
  c.debito = conf != nullptr ? conf->paramDebitoLocal : zeros;
  c.texto = texto;
  c.codigo = codigo;
  // The two ways of telling a track apart: the old credit block goes by the length of the card
  // text, the others by the entry type of the query.
  c.trilha = tipo == CAPTURA_CREDITO_ANTIGO ? strlen(ctx->dados.cartao) >= 20 : q->tipoEntrada == 1;
  char pan[24] = {};
  ExtraiPanTrilha2(ctx->dados.cartao, pan);
  const size_t n = strlen(pan);
  // For a 16-digit number the copy starts at digit index 12; a number of fewer than four digits
  // gives "0000".
  memcpy(c.ultimos4, n >= 4 ? pan + n - 4 : "0000", 4);
  QD_MemWipe(pan, sizeof pan);
  AuditaFlagsIssuer(tipo, c);
  const TabelaCaptura &t = kTabelasCaptura[tipo];
  int rc = 1;
  // bloco must arrive filled with '0', since some positions have no row and some sources return
  // without writing. A refusal stops at its row, with the text and code already set, and leaves
  // the block partly filled.
  for (size_t i = 0; i < t.quantidade && rc; ++i)
    rc = t.linhas[i].fonte(c, bloco + t.linhas[i].posicao, t.linhas[i].tamanho);
  // Runs after a refusal as well, so the card digits do not stay on the stack.
  QD_MemWipe(c.ultimos4, sizeof c.ultimos4);
  return rc;
}

size_t MontaBlocoFlags(BlocoFlags tipo, const char *terminal, const char *issuer, const ConsultaBin *q,
                       int restrito, int marcaTipoCartao, int regraCartao4, char *f) {
  const bool credito = tipo == FLAGS_CREDITO_ANTIGO || tipo == FLAGS_CREDITO_ATUAL;
  // 8 characters for old credit, 11 for current credit and 10 for debit; MontaRespostaConsultaBins
  // works out the same lengths on its own, so both must change together.
  const size_t tamanho = tipo == FLAGS_CREDITO_ANTIGO ? 8 : tipo == FLAGS_CREDITO_ATUAL ? 11 : 10;
  memset(f, '0', tamanho);
  auto T = [&](size_t n) { return PosicaoTerminal(terminal, n); };
  const LinhaFlag *linhas = credito ? kFlagsCredito : kFlagsDebito;
  const size_t quantidade = credito ? sizeof kFlagsCredito / sizeof *kFlagsCredito
                                    : sizeof kFlagsDebito / sizeof *kFlagsDebito;
  // The debit positions that depend on the card are left out for a voucher issuer.
  const bool voucher = !credito && PosicaoIssuer(reinterpret_cast<const RegIssuer *>(issuer), ISSUER_VOUCHER) != '0';
  // For credit the voucher test is always false, so only restrito holds back the conditional rows.
  const bool condicional = !restrito && !voucher;
  for (size_t i = 0; i < quantidade; ++i) {
    const LinhaFlag &l = linhas[i];
    if (l.condicional && !condicional) continue;
    const char v = T(l.terminal);
    // A terminal position that reads as a zero character leaves the '0' in place, so the block
    // stays printable.
    if (v != '\0') f[l.posicao] = v;
  }
  // These adjustments overwrite what the rows wrote, so they have to follow the loop.
  if (tipo == FLAGS_CREDITO_ATUAL) {
    if (marcaTipoCartao != 1 && T(54) != '\0') f[10] = T(54);
    if (!restrito) {
      if (T(50) == '1' || T(51) == '1') f[9] = '1';
      // Position 6 was filled from terminal flag 50 by the loop, so flag 49 reaches position 8
      // only when that one is '1'.
      if (f[6] == '1' && T(49) != '\0') f[8] = T(49);
      if (q != nullptr && q->tipoConsulta == 9) {
        // Type 9 switches off position 2, and position 1 as well unless terminal flag 51 is '1'.
        f[2] = '0';
        if (T(51) != '1') f[1] = '0';
      }
      if (regraCartao4 && q != nullptr && q->tipoCartao == '4') f[2] = '0';
    }
  } else if (tipo == FLAGS_DEBITO_ATUAL && condicional && T(45) != '\0') {
    f[6] = T(45);
  }
  return tamanho;
}

void ObtemCodigoBandeira(const ContextoRedecard *ctx, char *saida) {
  const char *cartao = ctx->dados.cartao;
  const EmpresaRedecard *e = ctx->empresaAtual;
  const RegIssuer *issuer = ctx->issuerAtual;
  long codigo = 0;
  // First of three sources: the brand base, then the product base for a company with
  // bandeiraPadraoHabilitada, then fixed rules on the issuer. A later source is tried only while
  // achou is false.
  const int b = BandeiraHabilitada() ? ObtemBandeiraPorBin(BANDEIRA_CREDITO, cartao) : -1;
  bool achou = b > 0;
  if (achou) codigo = b;
  if (!achou && e != nullptr && e->bandeiraPadraoHabilitada == 1 && issuer != nullptr) {
    char codigoProduto[4], servico[6] = {};
    const char codigoIssuer[3] = {issuer->texto[ISSUER_CODIGO], issuer->texto[ISSUER_CODIGO + 1], '\0'};
    MontaCodProdutoIssuer('0', codigoIssuer, ObtemCodigoProdutoTrilha(codigoIssuer, cartao, 0), codigoProduto);
    // A product without a service code leaves achou false, so the fixed rules below still get
    // their turn.
    if (ObtemCodigoServicoProduto(servico, codigoProduto)) {
      codigo = atol(servico);
      achou = true;
    }
  }
  if (!achou && issuer != nullptr) {
    const char *range = ctx->rangeAtual != nullptr ? ctx->rangeAtual->texto + RANGE_ISSUER : "";
    // The first match wins: the issuer name goes before the private-label flag, and that flag
    // before the issuer code of the card range. A range starting with "37" gives 12, for example;
    // with no match the code stays 0.
    if (strncmp(issuer->texto + ISSUER_NOME, "DINERS", 6) == 0) codigo = 3;
    else if (FlagIssuer(issuer, ISSUER_PRIVATE_LABEL)) codigo = 7;
    else if (strncmp(range, "09", 2) == 0) codigo = 7;
    else if (strncmp(range, "37", 2) == 0 || strncmp(range, "38", 2) == 0) codigo = 12;
    else if (strncmp(range, "35", 2) == 0) codigo = 1;
    else if (cartao[0] == '5') codigo = 2;
  }
  // The remainder keeps the text at five digits, so saida needs 6 bytes; 12 gives "00012".
  snprintf(saida, 6, "%05lu", static_cast<unsigned long>(codigo) % 100000u);
}

uint32_t MontaRespostaConsultaBins(ContextoRedecard *ctx, char tipo, const char *bloco,
                                   const char *flags) {
  const bool atual = ctx->dados.versao >= VERSAO_PDV_ATUAL;
  uint8_t *s = ctx->areas.resposta;
  uint32_t n = MontaRespostaCabecalho(ctx->areas.requisicao, s, 0, nullptr);
  const size_t tamBloco = atual ? TAM_BLOCO_CAPTURA : TAM_BLOCO_CAPTURA_ANTIGO;
  const size_t tamFlags = tipo != '0' ? 10 : atual ? 11 : 8;
  // An item is a length byte, a type byte and the text, and the length counts the type: 11 flags
  // give a length of 12 and take 13 bytes in the reply. That is why the length adds 1 and the
  // position adds 2.
  s[n] = static_cast<uint8_t>(tamBloco + 1);
  s[n + 1] = '1';
  memcpy(s + n + 2, bloco, tamBloco);
  n += static_cast<uint32_t>(tamBloco + 2);
  s[n] = static_cast<uint8_t>(tamFlags + 1);
  s[n + 1] = '2';
  memcpy(s + n + 2, flags, tamFlags);
  n += static_cast<uint32_t>(tamFlags + 2);
  FechaRespostaBin(ctx, n);
  return n;
}

void FechaRespostaBin(ContextoRedecard *ctx, uint32_t posicao) {
  // The length field excludes the header, so posicao must not be below PDV_TAM_HEADER.
  PdvDefineTamDados(reinterpret_cast<HeaderPdv *>(ctx->areas.resposta),
                    static_cast<uint16_t>(posicao - PDV_TAM_HEADER));
}

uint32_t AcrescentaItemBin(ContextoRedecard *ctx, uint32_t posicao, char tipo, const char *texto) {
  const size_t n = strlen(texto);
  // The length byte holds 255 at most, one type byte and 254 of text. An item that is too long or
  // does not fit is left out, and the unchanged position lets the caller go on appending.
  if (n > 254 || posicao + n + 2 > TAM_AREA_RESPOSTA) return posicao;
  posicao += MontaCampoPdv(static_cast<uint8_t>(tipo), ctx->areas.resposta + posicao, texto);
  FechaRespostaBin(ctx, posicao);
  return posicao;
}

// Returns the number of bytes written, not the new position as AcrescentaItemBin does, so the
// caller must add it. It needs a current company and room for 54 bytes after posicao.
uint32_t MontaCampoChavesPinPad(ContextoRedecard *ctx, uint32_t posicao) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  char t[53] = {};
  size_t n;
  const GrupoChavesA &a = e->chavesA;
  if (a.tdes.tipo != 0) {
    // The long form is index (2), 16 digits, index (2) and 32 digits, 52 characters. Without the
    // shorter key its index is "99" and its digits are '0'.
    memcpy(t, a.des.tipo != 0 ? a.des.indice : "99", 2);
    CopiaChave(t + 2, a.des, 16);
    if (a.des.tipo == 0) memset(t + 2, '0', 16);
    memcpy(t + 18, a.tdes.indice, 2);
    CopiaChave(t + 20, a.tdes, 32);
    n = 52;
  } else if (a.des.tipo != 0) {
    // With the shorter key alone the index is fixed at "02" and the two check letters of the
    // digits follow them, 20 characters in all.
    memcpy(t, "02", 2);
    CopiaChave(t + 2, a.des, 16);
    char letras[3] = {};
    CalculaVerificadorChave(t + 2, letras);
    memcpy(t + 18, letras, 2);
    n = 20;
  } else {
    // No key of this group: "99" and 18 zeros, the same 20 characters as the form above.
    memcpy(t, "99", 2);
    memset(t + 2, '0', 18);
    n = 20;
  }
  t[n] = '\0';
  uint8_t *d = ctx->areas.resposta + posicao;
  const uint32_t escritos = MontaCampoPdv('3', d, t);
  if (n == 52) {
    // Done after the item is written, because the regions point into the response area; d + 2
    // skips the length and type bytes, and the further 2 and 20 are the offsets of the keys in t.
    Mascara(ctx, d + 2 + 2, 16);
    Mascara(ctx, d + 2 + 20, 32);
  } else if (a.des.tipo != 0) {
    Mascara(ctx, d + 2 + 2, 16);
  }
  QD_MemWipe(t, sizeof t);
  FechaRespostaBin(ctx, posicao + escritos);
  return escritos;
}

// Like the '3' item it returns the bytes written, and it needs a current company and room for 55
// bytes.
uint32_t MontaCampoChavesDados(ContextoRedecard *ctx, uint32_t posicao) {
  const EmpresaRedecard *e = ctx->empresaAtual;
  const GrupoChavesB &b = e->chavesB;
  char t[54];
  // The text is always 53 characters: kind (1), index (2), 16 digits, index or check letters (2)
  // and 32 digits. Filling it with '0' first makes kind '0' with no digits the form for a company
  // without these keys.
  memset(t, '0', 53);
  t[53] = '\0';
  uint8_t *d = ctx->areas.resposta + posicao;
  if (b.tdes.tipo != 0) {
    t[0] = '2';
    // A missing shorter key is marked "00" here, not "99" as in the '3' item.
    memcpy(t + 1, b.des.tipo != 0 ? b.des.indice : "00", 2);
    if (b.des.tipo != 0) CopiaChave(t + 3, b.des, 16);
    memcpy(t + 19, b.tdes.indice, 2);
    CopiaChave(t + 21, b.tdes, 32);
  } else if (b.des.tipo != 0) {
    t[0] = '1';
    memcpy(t + 1, "02", 2);
    CopiaChave(t + 3, b.des, 16);
    char letras[3] = {};
    CalculaVerificadorChave(t + 3, letras);
    memcpy(t + 19, letras, 2);
  }
  const uint32_t escritos = MontaCampoPdv('6', d, t);
  // Only the keys present are registered; the filler zeros need no masking.
  if (b.des.tipo != 0) Mascara(ctx, d + 2 + 3, 16);
  if (b.tdes.tipo != 0) Mascara(ctx, d + 2 + 21, 32);
  QD_MemWipe(t, sizeof t);
  FechaRespostaBin(ctx, posicao + escritos);
  return escritos;
}

// Returns the new position, or the same one when no item was written. grupoB is set to 1 when at
// least one record of group '2' went in, and to 0 otherwise.
uint32_t MontaItemChavesEmpresa(ContextoRedecard *ctx, uint32_t posicao, int *grupoB) {
  *grupoB = 0;
  const EmpresaRedecard *e = ctx->empresaAtual;
  uint8_t *s = ctx->areas.resposta;
  // [1]['X'][16-bit length]["Q023"] and the records: at most 5 x 38 characters.
  if (e == nullptr || posicao + 4 + 4 + 5 * 38 > TAM_AREA_RESPOSTA) return posicao;
  // Leaves 8 bytes for the prefix, which is filled in last because its length depends on how many
  // keys exist.
  uint32_t p = posicao + 8;
  for (const LinhaChave &l : kChaves) {
    const ChaveTrabalho *k = Chave(e, l.chave);
    if (k->tipo == 0) continue;
    char registro[40];
    // Counts the type, the index and the digits but not the group or the length itself. For a
    // 32-digit key that is 35: group '1', type '1' and index "05" give "135105" followed by the
    // digits, 38 characters in all.
    const int tamanho = 1 + 2 + l.digitos;
    snprintf(registro, sizeof registro, "%c%02d%c%.2s", l.grupo, tamanho, l.tipo, k->indice);
    CopiaChave(registro + 6, *k, l.digitos);
    memcpy(s + p, registro, 6 + l.digitos);
    if (l.digitos > 0) Mascara(ctx, s + p + 6, l.digitos);
    QD_MemWipe(registro, sizeof registro);
    p += 6 + l.digitos;
    if (l.grupo == '2') *grupoB = 1;
  }
  // No record was added, so the reply and its data length stay as they were.
  if (p == posicao + 8) return posicao;
  s[posicao] = 1;
  s[posicao + 1] = 'X';
  // The length covers "Q023" and the records but not the 4 bytes before them: a single index-only
  // record of 6 characters gives 10.
  QD_PutUInt16Le(s + posicao + 2, static_cast<uint16_t>(p - posicao - 4));
  memcpy(s + posicao + 4, "Q023", 4);
  FechaRespostaBin(ctx, p);
  return p;
}

void AcrescentaTextoQ(char *texto, size_t tamanho, const char *entrada) {
  // texto must start as a terminated string. The first entry is prefixed with "031" and later ones
  // with "<#>", so "060MAPACAP:0" added to an empty text gives "031060MAPACAP:0"; what does not
  // fit is cut.
  const size_t n = strnlen(texto, tamanho);
  snprintf(texto + n, tamanho - n, "%s%s", n == 0 ? "031" : "<#>", entrada);
}

void MapaCapturaDebito(const char *bloco, char *texto, size_t tamanho) {
  // Positions 9 and 40 are the last-digits and security-code flags of the current layout only, so
  // an old block must not be passed. Nothing is added unless one of them is '1'.
  if (bloco[9] != '1' && bloco[40] != '1') return;
  AcrescentaTextoQ(texto, tamanho, "060MAPACAP:0");
}

void MapaCapturaCredito(const char *bloco, char *texto, size_t tamanho) {
  if (bloco[9] != '1' && bloco[40] != '1') return;
  // Three entries in a single call, already joined by the separator that AcrescentaTextoQ puts
  // between calls.
  AcrescentaTextoQ(texto, tamanho, "046MAPACAP:0<#>049MAPACAP:0<#>048MAPACAP:0");
}

void MontaPromptsCnfp(const ContextoRedecard *ctx, char *lista, size_t tamanho) {
  const RegIssuer *issuer = ctx->issuerAtual;
  const EmpresaRedecard *e = ctx->empresaAtual;
  if (issuer == nullptr || e == nullptr) return;
  const char codigo[3] = {issuer->texto[ISSUER_CODIGO], issuer->texto[ISSUER_CODIGO + 1], '\0'};
  char grupos[4][3];
  const int ng = BuscaGruposIssuer(ctx, codigo, grupos);
  char cnfp[kTamCnfp + 1] = "CNFP001:";
  size_t n = strlen(cnfp);
  int elementos = 0;
  // Set when an element does not fit; it ends the group loop too, so a shorter prompt of a later
  // group is not added out of order.
  bool cheia = false;
  for (int g = 0; g < ng && !cheia; ++g) {
    int indices[256];
    const int np = BuscaPromptsCodigo(ctx, grupos[g], indices);
    for (int i = 0; i < np; ++i) {
      // A prompt entry: group (2), identifier (2), text (16), answer length (2), types (2).
      const char *p = RegistroTabela(&e->tabelas.prompts, static_cast<uint32_t>(indices[i]));
      // An entry too short to hold its types, or one below with an answer length of 0, drops the
      // whole item, including the elements already built.
      if (strlen(p) < 24) return;
      char numero[3] = {p[20], p[21], '\0'};
      const int resposta = atoi(numero);
      if (resposta == 0) return;
      char textoPrompt[17];
      memcpy(textoPrompt, p + 4, 16);
      textoPrompt[16] = '\0';
      // Cuts the blanks that pad the text to 16 characters.
      for (size_t k = 16; k > 0 && textoPrompt[k - 1] == ' '; --k) textoPrompt[k - 1] = '\0';
      const char id[3] = {p[2], p[3], '\0'};
      char elemento[48];
      // The two type characters go out in reverse order: identifier "07", text "KM", length "06"
      // and types "NA" give "[007KM,06,AN]".
      const int t = snprintf(elemento, sizeof elemento, "[%03d%s,%02d,%c%c]", atoi(id), textoPrompt,
                             resposta % 100, p[23], p[22]);
      // Only whole elements: the list stops at the last one that fits.
      if (n + static_cast<size_t>(t) > kTamCnfp) {
        cheia = true;
        break;
      }
      memcpy(cnfp + n, elemento, static_cast<size_t>(t));
      n += static_cast<size_t>(t);
      cnfp[n] = '\0';
      ++elementos;
    }
  }
  // Without any element the prefix alone is not sent and the list stays as it was.
  if (elementos > 0) AcrescentaItemLista(lista, tamanho, cnfp);
}

}  // namespace redecard
