// consulta_bin_redecard: the BIN query (see the header).
#include "consulta_bin_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arquivo_emv.h"
#include "campos_decimais.h"
#include "campospdv.h"
#include "cartao_redecard.h"
#include "classes_caracteres.h"
#include "comuns_redecard.h"
#include "consistencias_redecard.h"
#include "interpdv.h"
#include "processo_redecard.h"
#include "parametros_locais_redecard.h"
#include "leitor_campos_redecard.h"
#include "qd_mem.h"
#include "regioes_mascara.h"
#include "registros_tabela_redecard.h"
#include "respostas_redecard.h"
#include "rotfrotas_redecard.h"
#include "tabelas_redecard.h"
#include "trace_redecard.h"

namespace redecard {

namespace {

// Capacity of the '5' list and, below, of each 'Q' text. Every append in this file passes it
// along, so a buffer and the limit given to its appends have to change together.
constexpr size_t kTamLista = 512;
constexpr size_t kTamTextoQ = 256;
// Terminal-record positions the replies read.
constexpr size_t kTerminalPreAutorizacao = 50;
constexpr size_t kTerminalCashBack = 57;

// Fills the refusal and returns 0, so a caller can refuse with a single return statement. `texto`
// must hold TAM_TEXTO_RECUSA characters plus the terminator, while TAM_CODIGO_RECUSA already
// counts the terminator of `codigo`.
int Recusa(char *texto, char *codigo, const char *t, const char *c) {
  snprintf(texto, TAM_TEXTO_RECUSA + 1, "%s", t);
  snprintf(codigo, TAM_CODIGO_RECUSA, "%s", c);
  return 0;
}

// The refusals whose cause goes to the audit trail, all answered "Operacao nao permitida".
int RecusaAuditada(const char *funcao, const char *causa, char *texto, char *codigo) {
  // The cause is passed as an argument of "%s" and not as the format, so a percent sign in it
  // would be printed as it stands.
  AuditErroRedecard(funcao, "%s", causa);
  return Recusa(texto, codigo, "Operacao nao permitida", "FF");
}

// Without a current company the answer is '\0', which differs from '1', so the tests that require
// '1' refuse instead of letting the query through.
char T(const ContextoRedecard *ctx, size_t n) {
  return ctx->empresaAtual != nullptr ? PosicaoTerminal(ctx->empresaAtual->tabelas.terminal, n) : '\0';
}
char Iss(const ContextoRedecard *ctx, size_t n) { return PosicaoIssuer(ctx->issuerAtual, n); }

// Client version rules: 1 accepted (L0500 and the old key format noted), 0 refused.
int LeVersaoClienteBin(ContextoRedecard *ctx, ConsultaBin *q, const char *valor) {
  // Works on a copy of at most 15 characters, because the 'M' branch cuts the text at ';' and the
  // request itself must stay untouched.
  char v[16] = {};
  snprintf(v, sizeof v, "%.15s", valor);
  const EmpresaRedecard *e = ctx->empresaAtual;
  if (v[0] == 'C') {
    // The comparison is by character, not by number, so it holds only while versions keep the same
    // width. "Cr" sorts after "Cc104" and would count as L0500 here, which is why the recharge
    // branch below sets it back to 0.
    q->l0500 = strcmp(v, "Cc104") >= 0;
    // In this environment no 'C' version is refused: one below "Cc104", such as "Cc090", is
    // accepted with the old key format, while any other company refuses it.
    if (e != nullptr && e->ambienteRecargaPos) {
      if (strcmp(v, "Cr") == 0) {
        q->l0500 = 0;
        q->chaveAntiga = 1;
      } else if (strcmp(v, "Cc104") < 0) {
        q->chaveAntiga = 1;
      }
    } else if (strcmp(v, "Cc093") <= 0) {
      // "Cc093" itself is still refused; "Cc094" is the first of its series to pass here, without
      // L0500 until "Cc104".
      return 0;
    }
  } else if (v[0] == 'M') {
    // The cut has to come before the comparisons: "M1.1;x" would sort after "M1.1" and pass. After
    // it, "M1.1" is refused, "M1.2" accepted without L0500 and "M1.3" accepted with it.
    if (char *p = strchr(v, ';')) *p = '\0';
    if (strcmp(v, "M1.1") <= 0) return 0;
    q->l0500 = strcmp(v, "M1.3") >= 0;
  }
  // A version that starts with neither 'C' nor 'M' is accepted with L0500 and the old key format
  // left as they were.
  return 1;
}

// The expiry YYMM: 1 good, 0 refused with its text.
int ConsisteValidade(const ContextoRedecard *ctx, const char *yymm, int verifica, char *texto, char *codigo) {
  // The month is the second pair, so "2513" is refused for month 13 before any date is compared.
  // Callers holding MMYY must swap the pairs first.
  uint64_t mes = 0;
  if (!LeDecimalFixo(yymm + 2, 2, &mes) || mes < 1 || mes > 12)
    return Recusa(texto, codigo, "Data invalida", "V6");
  // The expired-card test needs both the caller's request and the issuer's flag; with either off,
  // a past date with a valid month is good.
  if (verifica && Iss(ctx, ISSUER_VALIDA_VENCIMENTO) == '1' && !ValidaDataVencimento(yymm))
    return Recusa(texto, codigo, "Data cartao exp.", "V6");
  return 1;
}

// A chip record of the reply at posicao (masking its key span): the new position.
uint32_t RegistroChip(ContextoRedecard *ctx, uint32_t posicao, bool r02, int codigoR21) {
  uint8_t *d = ctx->areas.resposta + posicao;
  const EmpresaRedecard *e = ctx->empresaAtual;
  // Requires 137 + 119 + 4 = 260 free bytes before building. With less room the record is left out
  // and the position comes back unchanged, with no refusal, so the reply goes on without it.
  if (posicao + 137 + 119 + 4 > TAM_AREA_RESPOSTA) return posicao;
  uint32_t n;
  if (r02) {
    // The old-format record ignores `codigoR21`. Its masked span is 16 bytes starting 74 into the
    // record, registered only when a record was built, the issuer has no AID and the company has a
    // group-A DES key.
    n = MontaCampoR02(d, nullptr, nullptr, ctx->issuerAtual, e);
    if (n > 0 && ProcuraAidPorIndice(e, ctx->issuerAtual, nullptr) == nullptr && e->chavesA.des.tipo != 0)
      AdicionaRegiaoMascara(ctx->areas.resposta, d + 4 + 70, 16);
  } else {
    // The masked span is 32 bytes starting 4 + 3 + 9 = 16 into the record. It is tied to the
    // record layout, so a change there must move it too. Code 29 registers no span.
    n = MontaCampoR21(d, ctx->issuerAtual, e, codigoR21);
    if (n > 0 && codigoR21 != 29 && (e->chavesB.tdes.tipo != 0 || e->chavesB.des.tipo != 0))
      AdicionaRegiaoMascara(ctx->areas.resposta, d + 4 + 3 + 9, 32);
  }
  // A record of length 0 leaves the position where it was. The reply is closed again at the new
  // end after each record, so the next part must start from the returned position.
  posicao += n;
  FechaRespostaBin(ctx, posicao);
  return posicao;
}

// An empty list adds no item and returns the same position, so callers can chain the optional
// items without testing them.
uint32_t AcrescentaLista(ContextoRedecard *ctx, uint32_t posicao, char tipo, const char *lista) {
  return lista[0] != '\0' ? AcrescentaItemBin(ctx, posicao, tipo, lista) : posicao;
}

// The mask regions point into the reply area, so they are dropped only after the send. The length
// goes out as 16 bits, so `posicao` must stay within 65535.
void Envia(ContextoRedecard *ctx, uint32_t posicao) {
  EnviaMensagemPdvLimpa(ctx->areas.resposta, static_cast<uint16_t>(posicao));
  LimpaRegioesMascara();
}

// The blocks and texts of one BIN reply, the capture block all '0' first.
struct PartesResposta {
  // The extra byte is the terminator: the fill with '0' covers only TAM_BLOCO_CAPTURA characters.
  char bloco[TAM_BLOCO_CAPTURA + 1];
  char flags[TAM_BLOCO_FLAGS + 1];
  char lista[kTamLista];
  char textoQ[kTamTextoQ];
  char textoQ2[kTamTextoQ];  // the prompt mark, when the layout sends it as an item of its own
  char codigos[16];          // item '4' built here
  const char *item4;
};
void PreparaPartes(PartesResposta *r) {
  // Zeroing first leaves the lists empty, `item4` null, meaning no item '4', and the block's last
  // byte as its terminator. The fill with the character '0' must come second or it would be
  // erased.
  memset(r, 0, sizeof *r);
  memset(r->bloco, '0', TAM_BLOCO_CAPTURA);
}

// The control entries of a chip query that credit and debit share.
void EntradasChip(ContextoRedecard *ctx, char *lista) {
  AcrescentaItemLista(lista, kTamLista, "DPCHIP:1");
  AcrescentaItemLista(lista, kTamLista, "GETCARD:111110000110010000");
  if (ctx->empresaAtual != nullptr)
    AcrescentaFallbackEmv(lista, kTamLista, ctx->empresaAtual->codigo);
}

// "DOCPAG:1" when a group-B key went out, the company collects the document and it is not
// the CB variant; never in a layout without bill payment by card sale.
void MarcaDocumento(const ContextoRedecard *ctx, const ConsultaBin *q, int grupoB, const char *entrada,
                    char *textoQ) {
  const ConfigEmpresaRedecard *c = ctx->empresaAtual->config;
  if (!ctx->layout->temPagamentoViaVenda) return;
  if (grupoB && c != nullptr && c->coletaDocCarne == 1 && !q->cb) AcrescentaTextoQ(textoQ, kTamTextoQ, entrada);
}

// The debit code list of item '4': 90, ";23" when the terminal and the issuer allow it, ";58"
// when the company takes booklet payments by debit.
const char *CodigosDebito(const ContextoRedecard *ctx, const char *terminal, const char *issuer, char *codigos,
                          size_t tamanho) {
  const int carne = CodigoCarneConsultaDebito(ctx->layout, ctx->empresaAtual->config);
  // With both conditions met the list is "90;23;58", with neither just "90". The returned pointer
  // is the caller's buffer, which must live until item '4' has been written.
  snprintf(codigos, tamanho, "90%s%s", VerificaFlagsTerminalIssuer(terminal, issuer) ? ";23" : "",
           carne ? ";58" : "");
  return codigos;
}

// The confirmation prompts of a debit card: the prompt list into the capability list and the
// prompt mark into the 'Q' text (or a 'Q' text of its own when the layout sends them apart),
// when the issuer has prompts and the transaction's amount reaches the issuer's limit.
void MarcaPrompts(const ContextoRedecard *ctx, char *lista, PartesResposta *r) {
  const RegIssuer *issuer = ctx->issuerAtual;
  if (issuer == nullptr || !FlagIssuer(issuer, ISSUER_DEBITO)) return;
  // An empty amount reads as 0, so the issuer's limit is then compared with zero.
  const uint64_t valor = strtoull(ctx->dados.valor, nullptr, 10);
  if (!ValorAcimaLimiteIssuer(issuer->texto, valor)) return;
  // The list's length before and after tells whether any prompt was added; without one, the mark
  // is not sent either, so the client is not told of prompts it did not get.
  const size_t antes = strlen(lista);
  MontaPromptsCnfp(ctx, lista, kTamLista);
  if (strlen(lista) == antes) return;
  AcrescentaTextoQ(ctx->layout->binItensQSeparados ? r->textoQ2 : r->textoQ, kTamTextoQ, "099XCNFP:1");
}

}  // namespace

// Writes the keys in the form the client understands. The company item returns the new position,
// while the PIN pad field returns a length to be added. Only the L0500 path can set `grupoB`, so
// older clients never get the "DOCPAG:1" mark.
uint32_t AcrescentaChavesConsultaBin(ContextoRedecard *ctx, const ConsultaBin *q, uint32_t posicao,
                                     int *grupoB) {
  *grupoB = 0;
  if (q->l0500) return MontaItemChavesEmpresa(ctx, posicao, grupoB);
  return posicao + MontaCampoChavesPinPad(ctx, posicao);
}

// Permissions come first, then the capture block, flags and lists are built apart, and only then
// is the reply written and sent. 1 means it was sent; every 0 leaves before the reply is started.
// The current company and issuer must already be set.
int MontaConsultaBinsCredito(ContextoRedecard *ctx, const ConsultaBin *q, char *texto, char *codigo) {
  static const char kFuncao[] = "MontaConsultaBinsCredito";
  if (q->cb && Iss(ctx, ISSUER_FLAG_B_EMPRESA) != '1')
    return RecusaAuditada(kFuncao, "CB Credito nao habilitado", texto, codigo);
  // The terminal's position is tested only when the issuer carries the matching flag, so an issuer
  // that is not private label passes whatever position 39 holds.
  if (Iss(ctx, ISSUER_PRIVATE_LABEL) == '1' && T(ctx, 39) != '1')
    return RecusaAuditada(kFuncao, "PLabel nao habilitado", texto, codigo);
  if (Iss(ctx, ISSUER_CREDITO) == '1' && T(ctx, 44) != '1')
    return RecusaAuditada(kFuncao, "Credito nao habilitado", texto, codigo);
  const bool atual = ctx->dados.versao == VERSAO_PDV_ATUAL;
  PartesResposta partes;
  PreparaPartes(&partes);
  char *bloco = partes.bloco, *flags = partes.flags, *lista = partes.lista, *textoQ = partes.textoQ;
  const char *&item4 = partes.item4;
  const char *terminal = ctx->empresaAtual->tabelas.terminal;
  const char *issuer = ctx->issuerAtual->texto;
  if (atual) {
    if (!MontaBlocoCaptura(ctx, CAPTURA_CREDITO_ATUAL, q, bloco, texto, codigo)) return 0;
    if (bloco[40] == '1' && Iss(ctx, ISSUER_CVV_INDICADOR) == '0') AcrescentaItemLista(lista, kTamLista, "CSEG:2");
    if (q->tipoEntrada == 2 && Iss(ctx, ISSUER_4ULT_DIG) == '1' && q->tipoConsulta != 2) {
      // Takes the last four characters of a typed card: a number ending in 123456 gives
      // "EMBDIG:3456". A shorter one is used whole, so the pointer never goes before its start.
      // The local copy is wiped because it holds card digits.
      const char *cartao = ctx->dados.cartao;
      const size_t n = strlen(cartao);
      char embdig[16];
      snprintf(embdig, sizeof embdig, "EMBDIG:%.4s", n >= 4 ? cartao + n - 4 : cartao);
      AcrescentaItemLista(lista, kTamLista, embdig);
      QD_MemWipe(embdig, sizeof embdig);
    }
    MontaBlocoFlags(FLAGS_CREDITO_ATUAL, terminal, issuer, q, 0, 0, ctx->layout->binRegraCartao4, flags);
    // Code 107 is the bill paid by credit card sale.
    if (!q->cb) item4 = ctx->layout->temPagamentoViaVenda ? "90;107" : "90";
    if (q->chip) {
      EntradasChip(ctx, lista);
      const bool pre = T(ctx, kTerminalPreAutorizacao) == '1' && (q->tipoConsulta == 5 || q->tipoConsulta == 19);
      char cpre[16];
      // One digit for pre-authorization, then three that follow block position 40: "CPRE:1001"
      // with both on, "CPRE:0000" with both off.
      snprintf(cpre, sizeof cpre, "CPRE:%c%s", pre ? '1' : '0', bloco[40] == '1' ? "001" : "000");
      AcrescentaItemLista(lista, kTamLista, cpre);
    }
    AcrescentaItemLista(lista, kTamLista, "TRAT:2");
    if (q->tipoEntrada == 2) AcrescentaItemLista(lista, kTamLista, "PERIFERICO:1");
    if (!q->aidConferido) MapaCapturaCredito(bloco, textoQ, kTamTextoQ);
    if (q->tipoEntrada == 2 && (q->tipoConsulta == 2 || q->tipoConsulta == 5 || q->tipoConsulta == 19))
      AcrescentaItemLista(lista, kTamLista, "XVENC:1");
    if (ctx->layout->binCaptPpre) AcrescentaItemLista(lista, kTamLista, "CAPTPPRE:1");
  } else {
    MontaBlocoCaptura(ctx, CAPTURA_CREDITO_ANTIGO, q, bloco, texto, codigo);
    MontaBlocoFlags(FLAGS_CREDITO_ANTIGO, terminal, issuer, q, 0, 0, 0, flags);
  }
  // Read now because the block is wiped as soon as the reply's opening has been built from it.
  const bool chip42 = atual && q->chip && bloco[42] == '1';
  // Drops any region left from an earlier reply before this one registers its own.
  LimpaRegioesMascara();
  uint32_t p = MontaRespostaConsultaBins(ctx, '0', bloco, flags);
  QD_MemWipe(partes.bloco, sizeof partes.bloco);
  int grupoB = 0;
  p = AcrescentaChavesConsultaBin(ctx, q, p, &grupoB);
  // With the AID already confirmed, a private label card gets a single record and skips the choice
  // below. Code 57 counts only in the new format, since the old one ignores it.
  if (Iss(ctx, ISSUER_PRIVATE_LABEL) == '1' && q->aidConferido) {
    p = RegistroChip(ctx, p, q->chaveAntiga, 57);
  } else if (chip42) {
    // Query 9 gets one record, of code 29 in the new format. For the others, the old key format
    // takes one record and the new one takes two, codes 0 and 28.
    if (q->tipoConsulta == 9) {
      p = RegistroChip(ctx, p, q->chaveAntiga, 29);
    } else if (q->chaveAntiga) {
      p = RegistroChip(ctx, p, true, 0);
    } else {
      p = RegistroChip(ctx, p, false, 0);
      p = RegistroChip(ctx, p, false, 28);
    }
  }
  if (!q->l0500) p += MontaCampoChavesDados(ctx, p);
  if (item4 != nullptr) p = AcrescentaItemBin(ctx, p, '4', item4);
  p = AcrescentaLista(ctx, p, '5', lista);
  // Must run after the keys, which set `grupoB`, and before the 'Q' item is written, since it
  // still adds to that text.
  MarcaDocumento(ctx, q, grupoB, "107DOCPAG:1", textoQ);
  p = AcrescentaLista(ctx, p, 'Q', textoQ);
  Envia(ctx, p);
  return 1;
}

// Same course as the credit reply: refusals first, parts built apart, then the reply written in
// order and sent. The chip entries and prompts are added late, which works because the '5' and 'Q'
// items are written last.
int MontaConsultaBinsDebito(ContextoRedecard *ctx, const ConsultaBin *q, char *texto, char *codigo) {
  static const char kFuncao[] = "MontaConsultaBinsDebito";
  const bool voucher = Iss(ctx, ISSUER_VOUCHER) == '1';
  if (q->cb && Iss(ctx, ISSUER_FLAG_C_EMPRESA) != '1')
    return RecusaAuditada(kFuncao, "CB Debito nao habilitado", texto, codigo);
  if (Iss(ctx, ISSUER_DEBITO) == '1' && T(ctx, 41) != '1')
    return RecusaAuditada(kFuncao, "Debito nao habilitado", texto, codigo);
  if (voucher && q->cb) return RecusaAuditada(kFuncao, "Voucher nao permitido", texto, codigo);
  if (voucher && T(ctx, 42) != '1') return RecusaAuditada(kFuncao, "Voucher nao habilitado", texto, codigo);
  const bool atual = ctx->dados.versao >= VERSAO_PDV_ATUAL;
  EmpresaRedecard *e = ctx->empresaAtual;
  const char *terminal = e->tabelas.terminal;
  const char *issuer = ctx->issuerAtual->texto;
  PartesResposta partes;
  PreparaPartes(&partes);
  char *bloco = partes.bloco, *flags = partes.flags, *lista = partes.lista, *textoQ = partes.textoQ;
  const char *&item4 = partes.item4;
  if (!atual) {
    MontaBlocoCaptura(ctx, CAPTURA_DEBITO_ANTIGO, q, bloco, texto, codigo);
    MontaBlocoFlags(FLAGS_DEBITO_ANTIGO, terminal, issuer, q, 0, 0, 0, flags);
  } else {
    if (!MontaBlocoCaptura(ctx, CAPTURA_DEBITO_ATUAL, q, bloco, texto, codigo)) return 0;
    MontaBlocoFlags(FLAGS_DEBITO_ATUAL, terminal, issuer, q, 0, 0, 0, flags);
    if (bloco[40] == '1' && Iss(ctx, ISSUER_CVV_INDICADOR) == '0') AcrescentaItemLista(lista, kTamLista, "CSEG:2");
    // Depends on the flags built just above. The code list is kept in `partes`, so the pointer
    // stays valid until the item is written.
    if (flags[1] == '1' && !q->cb)
      item4 = CodigosDebito(ctx, terminal, issuer, partes.codigos, sizeof partes.codigos);
    AcrescentaItemLista(lista, kTamLista, "TRAT:2");
    if (flags[5] == '1' && !q->cb && e->confEmpresa != nullptr) {
      // Eight characters of date and the terminator; with the "DATAPRE:" prefix the entry takes 17
      // bytes of the 20.
      char limite[9] = {}, datapre[20];
      ObtemDataLimite(e->confEmpresa, terminal, limite);
      snprintf(datapre, sizeof datapre, "DATAPRE:%s", limite);
      AcrescentaItemLista(lista, kTamLista, datapre);
    }
    if (!q->aidConferido) MapaCapturaDebito(bloco, textoQ, kTamTextoQ);
  }
  const bool chip42 = atual && q->chip && bloco[42] == '1';
  // Checked before the reply is started, so a chip card whose issuer has no AID is refused with
  // its own text instead of getting a reply without usable chip data.
  if (chip42 && ProcuraAidPorIndice(e, ctx->issuerAtual, nullptr) == nullptr) {
    AuditErroRedecard(kFuncao, "Issuer sem AID definido");
    MensagemRedecard(kFuncao, "Issuer sem AID definido");
    return Recusa(texto, codigo, "Issuer sem AID definido", "FF");
  }
  LimpaRegioesMascara();
  uint32_t p = MontaRespostaConsultaBins(ctx, '1', bloco, flags);
  QD_MemWipe(partes.bloco, sizeof partes.bloco);
  int grupoB = 0;
  p = AcrescentaChavesConsultaBin(ctx, q, p, &grupoB);
  if (item4 != nullptr) p = AcrescentaItemBin(ctx, p, '4', item4);
  if (atual && q->chip) {
    if (chip42) {
      p = RegistroChip(ctx, p, q->chaveAntiga, 0);
      // The list can hold only 90, 23 and 58, so finding "23" means that code was offered. It
      // calls for a second chip record besides the first.
      if (item4 != nullptr && strstr(item4, "23") != nullptr) {
        if (q->chaveAntiga) {
          p = RegistroChip(ctx, p, true, 0);
        } else if (T(ctx, kTerminalCashBack) != '0') {
          // A card in the company-wide cash-back BIN list gets code 99 for the second record, any
          // other 23. The list is consulted only when terminal position 57 is not '0'.
          const bool especial = ProcuraBinLista(ctx->dados.cartao, &ctx->geral.binsCashBack) != 0;
          p = RegistroChip(ctx, p, false, especial ? 99 : 23);
        } else {
          p = RegistroChip(ctx, p, false, 23);
        }
      }
    }
    EntradasChip(ctx, lista);
  }
  // Has to precede the '5' and 'Q' items, as it may add to both texts.
  if (atual) MarcaPrompts(ctx, lista, &partes);
  if (!q->l0500) p += MontaCampoChavesDados(ctx, p);
  p = AcrescentaLista(ctx, p, '5', lista);
  MarcaDocumento(ctx, q, grupoB, "058DOCPAG:1", textoQ);
  p = AcrescentaLista(ctx, p, 'Q', textoQ);
  // Filled only when the layout sends the prompt mark apart; otherwise it is empty and adds
  // nothing.
  p = AcrescentaLista(ctx, p, 'Q', partes.textoQ2);
  Envia(ctx, p);
  return 1;
}

// Reads the request's fields in their fixed order, finds the card's range and issuer, checks the
// expiry and track, and hands over to the builder for the card type. 0 comes with the refusal
// filled in. The current company must be set, as its tables are read without a test.
int ObtemParamConsultaBins(ContextoRedecard *ctx, char *texto, char *codigo) {
  static const char kFuncao[] = "ObtemParamConsultaBins";
  DadosTrnPdv *d = &ctx->dados;
  const void *msg = ctx->areas.requisicao;
  d->codigoTrn = 21;
  ConsultaBin q{};
  if (const char *v = BuscaCampoPdv("EMV:", msg)) q.chip = atoi(v) > 0;
  const char *versao = BuscaCampoPdv("VRSCLI:", msg);
  // A missing version is not refused here, only later if the card came as a track; a typed card
  // goes on without L0500.
  if (versao != nullptr && !LeVersaoClienteBin(ctx, &q, versao))
    return Recusa(texto, codigo, "Exige versao minima", "S4");
  const ProcessoRedecard *processo = ProcessoAtualRedecard();
  if (!q.l0500 && processo != nullptr && processo->trace)
    AuditRedecard(kFuncao, "Interface Cliente L0500 nao habilitada...");

  LeitorCampos l;
  IniciaLeitorCampos(ctx, &l);
  char campo[64] = {};
  snprintf(campo, sizeof campo, "%s", ProximoCampo(&l));
  // The two-character codes carry the card type in the second character: "10" becomes '0' and "11"
  // becomes '1'. Any other code gives its first character as the type.
  if (strcmp(campo, "10") == 0 || strcmp(campo, "11") == 0) {
    // Plain credit and debit queries where the layout has no cash-back query.
    q.cb = ctx->layout->temConsultaBinCashBack ? 1 : 0;
    q.tipoCartao = campo[1] == '0' ? '0' : '1';
  } else {
    q.tipoCartao = campo[0];
  }
  const char *cartao = ProximoCampo(&l);
  if (!ObtemTrilhaRequisicao(cartao, msg, ctx->layout->temBinTrilhaCifrada, d))
    return Recusa(texto, codigo, "Cartao invalido", "S4");
  // '=' separates number and expiry in track 2, so its presence means a card that was read (1) and
  // its absence a typed one (2).
  q.tipoEntrada = strchr(d->cartao, '=') != nullptr ? 1 : 2;
  if (q.tipoEntrada == 1 && versao == nullptr) return Recusa(texto, codigo, "Exige versao minima", "S4");

  char validade[8] = {};
  snprintf(validade, sizeof validade, "%.7s", ProximoCampo(&l));
  // The value is dropped but the call is needed: it moves the reader on to the AID, service and
  // indicator fields.
  ProximoCampo(&l);  // further capture data, kept by the parameter builders of the sale
  const bool temValidade = validade[0] != '\0';
  if (temValidade) {
    if (strlen(validade) != 4 || !SoDigitos(validade, 4)) return Recusa(texto, codigo, "Data invalida", "V6");
    // The request brings MMYY and the context keeps YYMM: "0925" is stored as "2509".
    const char yymm[5] = {validade[2], validade[3], validade[0], validade[1], '\0'};
    memcpy(d->validade, yymm, 5);
  }
  if (q.tipoEntrada == 1) {
    char aid[40] = {}, servico[8] = {}, indicador[4] = {};
    snprintf(aid, sizeof aid, "%.39s", ProximoCampo(&l));
    snprintf(servico, sizeof servico, "%.7s", ProximoCampo(&l));
    snprintf(indicador, sizeof indicador, "%.3s", ProximoCampo(&l));
    q.indicador = indicador[0];
    const int tipoServico = atoi(servico);
    // Capture kind 6 is the contactless chip, which not every layout has.
    if (tipoServico == 3 || (tipoServico == 6 && ctx->layout->temSemContato)) {
      // An AID made only of zeros counts as absent, whatever its length, and is refused before the
      // table is searched.
      if (aid[0] == '\0' || strspn(aid, "0") == strlen(aid)) return Recusa(texto, codigo, "AID chip zerado", "FF");
      if (!ProcuraAidPorValor(ctx->empresaAtual, aid, strlen(aid), nullptr))
        return Recusa(texto, codigo, "AID chip invalido", "FF");
      // From here on the chip stands in for the track: the consistency check of the tracks and the
      // capture map are skipped, and a private label credit card gets its own record.
      q.aidConferido = 1;
    }
  }
  const TabelasRedecard *tabelas = &ctx->empresaAtual->tabelas;
  ctx->rangeAtual = q.tipoCartao == '7' ? BuscaRangeFrota(tabelas, d->cartao) : BuscaRange(tabelas, q.tipoCartao, d->cartao);
  if (ctx->rangeAtual == nullptr) return Recusa(texto, codigo, "Rede nao habilitada", "FF");
  // The issuer comes from the code inside the range's text, so the range must be found first, and
  // every issuer flag read below depends on this step.
  ctx->issuerAtual = BuscaIssuer(ctx, ctx->rangeAtual->texto + RANGE_ISSUER);
  if (ctx->issuerAtual == nullptr) return Recusa(texto, codigo, "Transacao invalida", "FF");
  ObtemCodigoServico(d->codigoServico, d->cartao, Iss(ctx, ISSUER_PARAM_SERV_CODE), q.codigoServico);

  if (temValidade) {
    uint64_t mes = 0;
    // `validade` is still MMYY, so the month is its first pair. Testing it here makes a bad month
    // answer "Data invalida" before the issuer's typed-entry rule is looked at.
    if (!LeDecimalFixo(validade, 2, &mes) || mes < 1 || mes > 12)
      return Recusa(texto, codigo, "Data invalida", "V6");
    if (q.tipoEntrada == 2 && Iss(ctx, ISSUER_DIGITADO) != '1')
      return Recusa(texto, codigo, "Trans. nao habilitada", "FF");
    if (!ConsisteValidade(ctx, d->validade, 1, texto, codigo)) return 0;
  } else if (q.tipoEntrada == 1 && Iss(ctx, ISSUER_VALIDA_VENCIMENTO) == '1') {
    // Entry type 1 was set because '=' was found, so the pointer is not null. The track already
    // has YYMM after it: "=2512101" gives "2512", with no swap.
    const char *igual = strchr(d->cartao, '=');
    if (strlen(igual + 1) < 4 || !SoDigitos(igual + 1, 4)) return Recusa(texto, codigo, "Data invalida", "V6");
    char yymm[5] = {};
    memcpy(yymm, igual + 1, 4);
    if (!ConsisteValidade(ctx, yymm, 1, texto, codigo)) return 0;
  }
  if (const char *v = BuscaCampoPdv("TRN:", msg)) q.tipoConsulta = atoi(v);
  VerificaConfigLocal(ctx, ctx->empresaAtual);
  if (q.tipoEntrada == 1 && !q.aidConferido && !ConsisteTrilhas(ctx->issuerAtual->texto, d, texto, codigo))
    return 0;
  // Types '0' and '4' are answered as credit and '7' as fuel; any other type that found a range
  // falls through to debit.
  if (q.tipoCartao == '0' || q.tipoCartao == '4') return MontaConsultaBinsCredito(ctx, &q, texto, codigo);
  if (q.tipoCartao == '7') return MontaConsultaBinsCombustivel(ctx, &q, texto, codigo);
  return MontaConsultaBinsDebito(ctx, &q, texto, codigo);
}

}  // namespace redecard
