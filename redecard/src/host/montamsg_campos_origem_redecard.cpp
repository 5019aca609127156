// The builders of the fields that carry the source transaction of a refund, cancellation or
// pre-authorization (the log record and complement that the handler found for it), and the
// kept plan of the private-label confirmations and reversals.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comuns_redecard.h"
#include "campos_decimais.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"

namespace redecard {

using namespace campos;

namespace {

// Points into the module's work areas, not to a copy. The builders below read the source from here
// and write only to this transaction's t.log and t.comp.
const RegLogRedecard *Origem(const Trn &t) { return &t.mod->areas.regReferenciado; }
const ComplementoLogRedecard *ComplementoOrigem(const Trn &t) { return &t.mod->areas.complementoReferenciado; }

// A zero transaction code stands for "no source", so the referenced area must hold zero there when
// a lookup brings nothing. Only MontaBit90PreAutorizacao asks; the other builders read the area as
// it is.
bool Encontrada(const Trn &t) { return Origem(t)->bytes[RLR_CODIGO_TRN] != 0; }

/* The source's expiry date to the log and the field, or the field left out. */
int ValidadeOrigem(IsoMontagem *m, uint8_t indice, const Trn &t) {
  const size_t n = TamLog(Origem(t), RLR_VALIDADE, 4);
  // An empty source expiry returns before the copy, so the expiry in t.log also stays as it was.
  if (n == 0) return IsoDescartaCampo(m, indice);
  return EscreveECopia(m, indice, t.log, RLR_VALIDADE, 4, CampoRegLog(Origem(t), RLR_VALIDADE), n);
}

/* Month (35) and expiry (16) of the request's date. */
int ConfereData(IsoMontagem *m, uint8_t indice, const Trn &t) {
  const char *v = t.dados->validade;
  uint64_t mes = 0;
  // The date is YYMM. A text shorter than four characters or a month that is not digits becomes
  // month 0, so the range test below refuses it too: "2607" gives 7 and passes, "2613" and "26" do
  // not.
  if (strnlen(v, 4) != 4 || !LeDecimalFixo(v + 2, 2, &mes)) mes = 0;
  if (mes < 1 || mes > 12)
    return IsoFalha(m, ERRO_DATA_INVALIDA, "Data invalida   ", static_cast<uint8_t>(indice + 1), nullptr, 0);
  // Expiry is tested after the form of the date, so a malformed date is refused for every issuer,
  // a past one only where the issuer's flag is '1'.
  if (Issuer(t, ISSUER_VALIDA_VENCIMENTO) == '1' && !ValidaDataVencimento(v))
    return IsoFalha(m, ERRO_CARTAO_VENCIDO, "Cartao vencido  ", static_cast<uint8_t>(indice + 1), nullptr, 0);
  return 0;
}

/* MontaDadosTrnOrigem of the source record, this transaction's bit 32 as the forwarding id. */
int DadosOrigem(IsoMontagem *m, uint8_t indice, const Trn &t, uint8_t codigoOrigem) {
  const RegLogRedecard *o = Origem(t);
  // The link to the source is kept in the log and the complement before the field is written, so
  // it is there even if the write below fails.
  GravaCampoRegLog(t.log, RLR_NSU_RELACIONADO, RLR_NSU_RELACIONADO_TAM, CampoRegLog(o, RLR_NSU));
  GravaCampoComplemento(t.comp, CLR_DATA_REFERENCIADA, CLR_DATA_REFERENCIADA_TAM - 1, CampoRegLog(o, RLR_DATA));
  // Each buffer is zeroed and one byte longer than its widest copy. The copies bring no NUL of
  // their own, and MontaDadosTrnOrigem reads the values as texts.
  char modo[4] = {}, nsu[7] = {}, data[5] = {}, hora[7] = {}, origem[12] = {}, atual[12] = {};
  memcpy(modo, CampoRegLog(o, RLR_MODO_ENTRADA), 3);
  memcpy(nsu, CampoRegLog(o, RLR_NSU), TamLog(o, RLR_NSU, 6));
  memcpy(data, CampoRegLog(o, RLR_DATA), TamLog(o, RLR_DATA, 4));
  memcpy(hora, CampoRegLog(o, RLR_HORA), TamLog(o, RLR_HORA, 6));
  memcpy(origem, CampoRegLog(o, RLR_BIT32), TamLog(o, RLR_BIT32, 11));
  memcpy(atual, CampoRegLog(t.log, RLR_BIT32), TamLog(t.log, RLR_BIT32, 11));
  // For source NSU "1234", date "0315", time "101112" and both bit 32 ids "5", the text is "0200"
  // "001234" "0315" "101112" "50000000000" and eleven '0's: 42 characters. The last part carries
  // this transaction's id only when it differs from the source's; an id still empty in t.log also
  // gives '0's, so bit 32 has to be logged before this runs.
  return MontaDadosTrnOrigem(m, codigoOrigem, modo, nsu, data, hora, indice, origem, atual);
}

}  // namespace

int MontaBit14TrnOrigem(IsoMontagem *m, uint8_t indice) { return ValidadeOrigem(m, indice, Pecas(m)); }

int MontaBit14Cancelamento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  /* Only a source looked up by its own data (kind 2) brings its expiry date. */
  if (t.dados->tipoTransacao != '2') return IsoDescartaCampo(m, indice);
  return ValidadeOrigem(m, indice, t);
}

int MontaBit14Estorno(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (!Chip(t)) return IsoDescartaCampo(m, indice);
  // Without the layout's flag, a fallback or contactless refund skips the comparison with the chip
  // and goes straight to the date checks.
  if (t.mod->layout->validadeChipSemExcecao ||
      (t.dados->marcaFallback == 0 && t.dados->semContato != '1')) {
    char chip[16] = {};
    // Tag 5F24 is YYMMDD, so its first four hex characters are compared with the request's YYMM:
    // "261231" agrees with "2612". Fewer than four characters extracted counts as a mismatch.
    if (ExtraiTagEmvHex(t.dados->dadosChip, 0x5F24, chip, sizeof chip) < 4 || strncmp(chip, t.dados->validade, 4) != 0)
      return IsoFalha(m, ERRO_DATA_INVALIDA, "Data invalida   ", static_cast<uint8_t>(indice + 1), nullptr, 0);
  }
  // Passing this check proves the date has four characters, which the fixed length 4 below relies
  // on. A refused date never reaches the log here.
  const int st = ConfereData(m, indice, t);
  if (st != 0) return st;
  return EscreveECopia(m, indice, t.log, RLR_VALIDADE, 4, t.dados->validade, 4);
}

int MontaBit14PreAutorizacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const bool digitado = EnviaCartaoDigitado(t.mod->layout, t.dados->codigoTrn, t.dados->modoEntrada, t.dados->cartao,
                                            CampoRegLog(Origem(t), RLR_MODO_ENTRADA)) != 0;
  // Logged before the decision, so the record keeps the request's expiry even when the field is
  // left out or the date is refused.
  GravaCampoRegLog(t.log, RLR_VALIDADE, 4, t.dados->validade);
  if (!digitado) return IsoDescartaCampo(m, indice);
  const int st = ConfereData(m, indice, t);
  if (st != 0) return st;
  return Escreve(m, indice, t.dados->validade, strnlen(t.dados->validade, 4));
}

int MontaBit22TrnOrigem(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The log takes the source's entry mode in place of this transaction's own. An empty one is not
  // dropped as in bit 14: it goes to the field writer with length 0.
  return EscreveECopia(m, indice, t.log, RLR_MODO_ENTRADA, RLR_MODO_ENTRADA_TAM,
                       CampoRegLog(Origem(t), RLR_MODO_ENTRADA), TamLog(Origem(t), RLR_MODO_ENTRADA, 3));
}

int MontaBit42TrnOrigem(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // A source in either of these states stops the whole build, before its code and merchant number
  // are copied to this transaction.
  const uint8_t estado = Origem(t)->bytes[RLR_ESTADO];
  if (estado == ESTADO_NAO_ENVIADA || estado == ESTADO_DESFEITA)
    return IsoFalha(m, MONTA_TRN_ORIGEM_DESFEITA, "ERRO", static_cast<uint8_t>(indice + 1), nullptr, 0);
  t.comp->bytes[CLR_CODIGO_REFERENCIADO] = Origem(t)->bytes[RLR_CODIGO_TRN];
  return EscreveECopia(m, indice, t.log, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM,
                       CampoRegLog(Origem(t), RLR_ESTABELECIMENTO),
                       TamLog(Origem(t), RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM));
}

int MontaBit48Estorno(IsoMontagem *m, uint8_t indice) {
  // 'H' is 0x48, a single code inside the 0x40 to 0x4F range that MontaBit56Estorno accepts in
  // full.
  if (Pecas(m).dados->codigoTrn == 'H') return MontaBit48Conta(m, indice);
  return IsoDescartaCampo(m, indice);
}

int MontaBit54Estorno(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const ComplementoLogRedecard *c = ComplementoOrigem(t);
  const size_t n = TamanhoCampoComplemento(c, CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM - 1);
  // No additional amount in the source's complement means nothing to refund in this field, and
  // this transaction's complement is left untouched.
  if (n == 0) return IsoDescartaCampo(m, indice);
  GravaCampoComplemento(t.comp, CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM - 1, CampoComplemento(c, CLR_VALOR_ADICIONAL));
  return EscreveBit54Saque(m, indice, t, CampoComplemento(c, CLR_VALOR_ADICIONAL), n);
}

int MontaBit56Estorno(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (!ContaServico(t.dados->codigoTrn)) return IsoDescartaCampo(m, indice);
  // A bill refund names the paid bill by its service NSU.
  char texto[6 + 15 + 1];
  // The format pads with blanks and cuts at 15, so the text always has the 21 characters passed
  // below: "123" becomes "004015123" and 12 blanks.
  snprintf(texto, sizeof texto, "004015%-15.15s", t.dados->nsuServico);
  return Escreve(m, indice, texto, 21);
}

// ---- Bit 62: the private-label plan ---------------------------------------------------------------

namespace {

/* The instalments of a private-label plan: 1 to 99 (0 allowed when `zero`), as 2 digits; false
 * when out of range. */
bool Parcelas62(const char *texto, bool zero, char saida[3]) {
  // atoi turns an empty or non-numeric text into 0, which passes only with `zero`. "3" gives "03";
  // "100" is refused and leaves `saida` unchanged, which MontaBit62PrivateLabel relies on.
  const int n = atoi(texto);
  if (n > 99 || n < 0 || (n == 0 && !zero)) return false;
  snprintf(saida, 3, "%02d", n);
  return true;
}

}  // namespace

int MontaBit62PrivateLabel(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const DadosTrnPdv *d = t.dados;
  const uint8_t codigo = d->codigoTrn;
  char parcelas[3] = "00";
  char texto[32] = {};
  /* The plan values of the request and the plan text, 2 + 2 + 11 characters. */
  char valores[16];
  // Always 15 characters, short values padded with blanks, so each part keeps its position. Kind
  // 162 with 3 instalments, plan "12", due count "01" and item "ABC" sends "30" "03" "12" "01"
  // "ABC" and 8 blanks.
  snprintf(valores, sizeof valores, "%-2.2s%-2.2s%-11.11s", d->codigoPlano, d->numVencimentos, d->itemPrivateLabel);
  bool ok = true;
  if (codigo == 160) {
    // The limit of 17 keeps the zero count below from going negative. Item "12345" gives "30",
    // twelve '0's and "12345", 19 characters.
    const size_t n = strnlen(d->itemPrivateLabel, 17);
    memcpy(texto, "30", 2);
    memset(texto + 2, '0', 17 - n);
    memcpy(texto + 2 + 17 - n, d->itemPrivateLabel, n);
    // Goes to the log only; the text of kind 160 has no instalment count.
    memcpy(parcelas, "01", 3);
  } else if (codigo >= 161 && codigo <= 163) {
    // Kind 161 does not read the request's count here, so its text carries "00".
    ok = codigo == 161 || Parcelas62(d->parcelas, false, parcelas);
    snprintf(texto, sizeof texto, "30%s%s", parcelas, valores);
  } else if (codigo == 164) {
    snprintf(texto, sizeof texto, "35%s", d->itemPrivateLabel);
  } else if (codigo >= 165 && codigo <= 167) {
    ok = Parcelas62(d->parcelas, false, parcelas);
    snprintf(texto, sizeof texto, "35%s%s", parcelas, valores);
  } else if (codigo == 168 || codigo == 172) {
    memcpy(texto, codigo == 168 ? "4001" : "4101", 5);
  } else if (codigo == 169 || codigo == 173) {
    ok = Parcelas62(d->parcelas, false, parcelas);
    snprintf(texto, sizeof texto, "%s%s", codigo == 169 ? "40" : "41", parcelas);
  } else if (codigo == 170 || codigo == 171) {
    ok = Parcelas62(d->parcelas, false, parcelas);
    snprintf(texto, sizeof texto, "31%s%s", parcelas, valores);
  } else {
    ok = false;
  }
  if (!ok) return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ", static_cast<uint8_t>(indice + 1), nullptr, 0);
  // Kinds 161, 164, 168 and 172 have not parsed the count yet; the others get the same value
  // again. The result is ignored on purpose of the flow: out of range leaves "00" for the log.
  // Kind 160 is kept out so that its "01" survives.
  if (codigo != 160) Parcelas62(d->parcelas, true, parcelas);
  GravaCampoRegLog(t.log, RLR_PARCELAS, 2, parcelas);
  // This kept plan is what the confirmation, reversal and refund builders below send as bit 62. It
  // is written only after the refusal above.
  GravaCampoComplemento(t.comp, CLR_PLANO, CLR_PLANO_TAM - 1, d->codigoPlano);
  return Escreve(m, indice, texto, strlen(texto));
}

// ---- Bit 62: the kept plan --------------------------------------------------------------------------

int MontaBit62Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  /* The transaction's own plan, where its request kept it: a later request's cannot reach it. */
  const char *proc = CampoRegLog(t.log, RLR_PROCESSAMENTO);
  const size_t n = TamanhoCampoComplemento(t.comp, CLR_PLANO, CLR_PLANO_TAM - 1);
  // The decision reads the processing code from the log record, so that must be filled before this
  // field is built.
  if ((memcmp(proc, "009000", 6) != 0 && memcmp(proc, "019000", 6) != 0) || n == 0)
    return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, CampoComplemento(t.comp, CLR_PLANO), n);
}

int MontaBit62Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  if (d == nullptr) return IsoDescartaCampo(m, indice);
  const uint8_t c = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  // Kinds 164 to 167 and 170 to 174 send no bit 62 in their reversal, even with a plan kept.
  const bool comPlano = (c >= 160 && c <= 163) || c == 168 || c == 169 || c == 175;
  const size_t n = TamanhoCampoComplemento(&d->complemento, CLR_PLANO, CLR_PLANO_TAM - 1);
  if (!comPlano || n == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, CampoComplemento(&d->complemento, CLR_PLANO), n);
}

int MontaBit62Estorno(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const ComplementoLogRedecard *c = ComplementoOrigem(t);
  const size_t n = TamanhoCampoComplemento(c, CLR_PLANO, CLR_PLANO_TAM - 1);
  // Copied before the empty test, so unlike the amount in MontaBit54Estorno it is also done when
  // the source kept no plan.
  GravaCampoComplemento(t.comp, CLR_PLANO, CLR_PLANO_TAM - 1, CampoComplemento(c, CLR_PLANO));
  if (n == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, CampoComplemento(c, CLR_PLANO), n);
}

// ---- Bit 90 ---------------------------------------------------------------------------------------

int MontaBit90(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The source's code picks the MTI inside the text: 131 gives "0220", others "0200" or, by entry
  // mode, "0209".
  return DadosOrigem(m, indice, t, Origem(t)->bytes[RLR_CODIGO_TRN]);
}

int MontaBit90Cancelamento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The cancellation's own record takes over the source's instalments and authorization before the
  // field is built.
  GravaCampoRegLog(t.log, RLR_PARCELAS, RLR_PARCELAS_TAM - 1, CampoRegLog(Origem(t), RLR_PARCELAS));
  GravaCampoRegLog(t.log, RLR_AUTORIZACAO, RLR_AUTORIZACAO_TAM - 1, CampoRegLog(Origem(t), RLR_AUTORIZACAO));
  return MontaBit90(m, indice);
}

int MontaBit90PreAutorizacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  GravaCampoRegLog(t.log, RLR_NSU_RELACIONADO, RLR_NSU_RELACIONADO_TAM, CampoRegLog(Origem(t), RLR_NSU));
  if (Encontrada(t)) return DadosOrigem(m, indice, t, Origem(t)->bytes[RLR_CODIGO_TRN]);
  char texto[43];
  // Without a source the field still goes, as an MTI and 38 '0's. The text has no NUL, so its
  // length is passed explicitly.
  memset(texto, '0', 42);
  memcpy(texto, t.dados->codigoTrn == 26 ? "0100" : "0220", 4);
  return Escreve(m, indice, texto, 42);
}

int MontaBit90PrivateLabel(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  GravaCampoRegLog(t.log, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1, t.dados->itemPrivateLabel);
  /* The MTI is always "0200": neither the offline kind nor the source entry mode count. */
  const RegLogRedecard *o = Origem(t);
  GravaCampoRegLog(t.log, RLR_NSU_RELACIONADO, RLR_NSU_RELACIONADO_TAM, CampoRegLog(o, RLR_NSU));
  char nsu[7] = {}, data[5] = {}, hora[7] = {}, origem[12] = {}, atual[12] = {};
  memcpy(nsu, CampoRegLog(o, RLR_NSU), TamLog(o, RLR_NSU, 6));
  memcpy(data, CampoRegLog(o, RLR_DATA), TamLog(o, RLR_DATA, 4));
  memcpy(hora, CampoRegLog(o, RLR_HORA), TamLog(o, RLR_HORA, 6));
  memcpy(origem, CampoRegLog(o, RLR_BIT32), TamLog(o, RLR_BIT32, 11));
  memcpy(atual, CampoRegLog(t.log, RLR_BIT32), TamLog(t.log, RLR_BIT32, 11));
  // Code 0 and an empty entry mode match neither special case of MontaDadosTrnOrigem, which is
  // what fixes the MTI.
  return MontaDadosTrnOrigem(m, 0, "", nsu, data, hora, indice, origem, atual);
}

int MontaBit90Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  // A missing reversal record refuses the message here, while MontaBit62Desfazimento merely drops
  // its field.
  if (d == nullptr)
    return IsoFalha(m, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ", static_cast<uint8_t>(indice + 1), nullptr, 0);
  const RegLogRedecard *r = &d->regLog;
  char texto[43];
  // The '0's stay wherever a log field is shorter than its place, behind the value: "123" as NSU
  // reads "123000". Positions 31 to 41 are never overwritten.
  memset(texto, '0', 42);
  texto[42] = '\0';
  auto copia = [&](size_t destino, size_t offset, size_t largura) {
    memcpy(texto + destino, CampoRegLog(r, offset), TamLog(r, offset, largura));
  };
  copia(0, RLR_MTI_DESFEITO, 4);
  copia(4, RLR_NSU_DESFEITO, 6);
  copia(10, RLR_DATA, 4);
  copia(14, RLR_HORA, 6);
  copia(20, RLR_BIT32, 11);
  return Escreve(m, indice, texto, 42);
}

}  // namespace redecard
