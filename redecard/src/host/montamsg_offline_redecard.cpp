// montamsg_offline_redecard: the 0220 builders of the offline sender (see the header).
#include "montamsg_offline_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "auxtexto.h"
#include "comuns_redecard.h"
#include "cripto_indicador_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "montamsg_campos_redecard.h"
#include "areas_offline_redecard.h"
#include "trataoffline_redecard.h"

namespace redecard {

using namespace campos;

namespace {

// The most a three-digit length can state, and the maximum that the layout gives bit 47.
constexpr size_t kMaxBit47 = 999;

// These three fetch the current stored record at each call, and their results are used without a
// null test, so the offline areas must be set up before a build with these builders starts.
const RegLogRedecard *Log() { return RegLogOffLine(); }
const ComplementoLogRedecard *Comp() { return ComplementoOffLine(); }
// posicao is a byte offset into the stored record. The text found there may fill its whole width
// without a terminator, so readers bound it with strnlen or copy it first.
const char *Armazenado(size_t posicao) { return reinterpret_cast<const char *>(RegistroTrnOffLine()) + posicao; }

bool Advice() { return Log()->bytes[RLR_CODIGO_TRN] == CODIGO_ADVICE; }
bool Processamento(const char *codigo) {
  return memcmp(CampoRegLog(Log(), RLR_PROCESSAMENTO), codigo, 6) == 0;
}

int Campo(IsoMontagem *m, uint8_t indice, size_t offset, size_t largura) {
  return EscreveLog(m, indice, Log(), offset, largura);
}

// The log field has fixed width and atoi needs a terminator, hence the copy into a zeroed buffer
// one byte longer. A blank field gives 0.
int Parcelas() {
  char p[RLR_PARCELAS_TAM + 1] = {};
  memcpy(p, CampoRegLog(Log(), RLR_PARCELAS), RLR_PARCELAS_TAM);
  return atoi(p);
}

// The card sequence number: tag 5F34 of the stored chip data.
size_t SequenciaCartao(char saida[8]) {
  char emv[REG_OFF_EMV_TAM + 1] = {};
  memcpy(emv, Armazenado(REG_OFF_EMV), REG_OFF_EMV_TAM);
  // The count returned is the number of characters placed in saida; 0 makes MontaOffline23 drop
  // the field.
  const uint32_t n = ExtraiTagEmvHex(emv, 0x5F34, saida, 8);
  explicit_bzero(emv, sizeof emv);  // the chip data may carry the card's tags
  return n;
}

// Bit 47 being assembled: "TTT" + "LLL" + data per sub-element.
struct Bit47 {
  char texto[kMaxBit47 + 1];
  // Characters used so far. The text goes out by this count and not by a terminator, since
  // sub-element 025 holds raw bytes that may include zero.
  size_t n;
};

void Acrescenta(Bit47 *b, const char *tag, const char *dados, size_t tamanho) {
  // A sub-element that does not fit is left out whole, so the text never ends in a cut one. With n
  // at 900, 93 bytes of data reach exactly 999 and go in, while 94 are skipped.
  if (b->n + 6 + tamanho > kMaxBit47) return;
  memcpy(b->texto + b->n, tag, 3);
  IsoEscreveDecimal(b->texto + b->n + 3, static_cast<uint32_t>(tamanho), 3);
  memcpy(b->texto + b->n + 6, dados, tamanho);
  b->n += 6 + tamanho;
}

void AcrescentaArmazenado(Bit47 *b, const char *tag, size_t posicao, size_t largura) {
  // Measures a text that may lack a terminator; an empty one adds no sub-element, not even a
  // header with length 000.
  const size_t n = strnlen(Armazenado(posicao), largura);
  if (n > 0) Acrescenta(b, tag, Armazenado(posicao), n);
}

// A stored text of at most `largura` characters, NUL-terminated in `saida`.
const char *TextoArmazenado(char *saida, size_t posicao, size_t largura) {
  const size_t n = strnlen(Armazenado(posicao), largura);
  // saida needs largura + 1 bytes, for a text of full width plus the terminator.
  memcpy(saida, Armazenado(posicao), n);
  saida[n] = '\0';
  return saida;
}

// 025 of a voucher: the stored chip text as bytes, as the request sent it; an odd or
// non-hexadecimal text sends nothing.
void AcrescentaTag025(Bit47 *b) {
  char hex[REG_OFF_TAG025_TAM + 1];
  uint8_t bytes[kMax025];
  const size_t n = BytesTag025(TextoArmazenado(hex, REG_OFF_TAG025, REG_OFF_TAG025_TAM), bytes);
  if (n > 0) Acrescenta(b, "025", reinterpret_cast<const char *>(bytes), n);
  // Acrescenta has already copied the bytes into the bit, so both working copies of the chip text
  // can be erased here.
  explicit_bzero(bytes, sizeof bytes);
  explicit_bzero(hex, sizeof hex);
}

// 026 and 027 from the identification the request brought, kept in the stored record.
void AcrescentaIdentificacao(Bit47 *b) {
  char modulo[REG_OFF_VERSAO_TAM + 1], cliente[REG_OFF_VERSAO_TAM + 1], pinpad1[REG_OFF_PINPAD1_TAM + 1],
      pinpad2[REG_OFF_PINPAD2_TAM + 1], versaoPinpad[REG_OFF_VERSAO_PINPAD_TAM + 1], dados[REG_OFF_DADOS_PINPAD_TAM + 1];
  // The texts of 60 and 87 characters that are appended below, each with one byte more.
  char texto026[61], texto027[88];
  TextosIdentificacao({TextoArmazenado(modulo, REG_OFF_VERSAO_MODULO, REG_OFF_VERSAO_TAM),
                       TextoArmazenado(cliente, REG_OFF_VERSAO_CLIENTE, REG_OFF_VERSAO_TAM),
                       TextoArmazenado(pinpad1, REG_OFF_PINPAD1, REG_OFF_PINPAD1_TAM),
                       TextoArmazenado(pinpad2, REG_OFF_PINPAD2, REG_OFF_PINPAD2_TAM),
                       TextoArmazenado(versaoPinpad, REG_OFF_VERSAO_PINPAD, REG_OFF_VERSAO_PINPAD_TAM),
                       TextoArmazenado(dados, REG_OFF_DADOS_PINPAD, REG_OFF_DADOS_PINPAD_TAM)},
                      texto026, texto027);
  Acrescenta(b, "026", texto026, 60);
  Acrescenta(b, "027", texto027, 87);
}

}  // namespace

int MontaOffline3(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_PROCESSAMENTO, 6); }

int MontaOffline4(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The marker must be taken before the amount is written, while the write position is still the
  // start of its digits. MontaOffline47 tests this same marker before adding 015, so bit 4 has to
  // be built before bit 47.
  if (t.empresa != nullptr && t.empresa->chavesB.tdes.chave[0] != '\0')
    m->marcadores[MARCA_3DES] = IsoPosicaoEscrita(m);
  return Campo(m, indice, RLR_VALOR, RLR_VALOR_TAM - 1);
}

// Bit 7 carries the GMT time of this resend, while bits 12 and 13 keep the hour and date of the
// stored transaction.
int MontaOffline7(IsoMontagem *m, uint8_t indice) {
  char agora[11];
  ObtemDataHoraGmt(agora);
  return Escreve(m, indice, agora, 10);
}

// Takes the format from indice, so it can fill bit 38 as well as bit 11 with the same stored
// number.
int MontaOffline11(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_NSU, RLR_NSU_TAM); }
int MontaOffline12(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_HORA, 6); }
int MontaOffline13(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_DATA, 4); }
int MontaOffline14(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_VALIDADE, 4); }
int MontaOffline22(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_MODO_ENTRADA, 3); }

int MontaOffline23(IsoMontagem *m, uint8_t indice) {
  char seq[8] = {};
  const size_t n = SequenciaCartao(seq);
  if (n == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, seq, n);
}

int MontaOffline32(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_BIT32, RLR_BIT32_TAM); }

int MontaOffline35(IsoMontagem *m, uint8_t indice) {
  return Escreve(m, indice, Armazenado(REG_OFF_TRILHA), strnlen(Armazenado(REG_OFF_TRILHA), REG_OFF_TRILHA_TAM));
}

// Advice() looks at the transaction code in the stored log record.
int MontaOffline39(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, Advice() ? "99" : "00"); }
int MontaOffline41(IsoMontagem *m, uint8_t indice) { return Campo(m, indice, RLR_TERMINAL, 8); }
int MontaOffline42(IsoMontagem *m, uint8_t indice) {
  return Campo(m, indice, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM);
}

int MontaOffline47(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const ComplementoLogRedecard *c = Comp();
  Bit47 b{};
  char texto[32];
  // Always 21 characters: 'C', nine, ':', 'P', nine. The precision .9 also stops the read after
  // nine bytes of each field, whether or not it has a terminator.
  snprintf(texto, sizeof texto, "C%-9.9s:P%-9.9s", CampoComplemento(c, CLR_BIT47_003A),
           CampoComplemento(c, CLR_BIT47_003B));
  Acrescenta(&b, "003", texto, 21);

  // The cardholder verification: PIN ('1'), signature ('2'), both ('3'), neither ('4').
  const bool senha = c->bytes[CLR_FLAG_SENHA] == '1', assinatura = c->bytes[CLR_FLAG_ASSINATURA] == '1';
  texto[0] = senha && assinatura ? '3' : senha ? '1' : assinatura ? '2' : '4';
  char emv[REG_OFF_EMV_TAM + 1] = {};
  memcpy(emv, Armazenado(REG_OFF_EMV), REG_OFF_EMV_TAM);
  // Tag 9F34 is three bytes, so six hexadecimal digits are expected after the digit set above; any
  // other length is replaced by zeros. A PIN alone with "420300" gives "1420300", the 7 characters
  // of 004.
  if (ExtraiTagEmvHex(emv, 0x9F34, texto + 1, 8) != 6) memcpy(texto + 1, "000000", 6);
  explicit_bzero(emv, sizeof emv);
  Acrescenta(&b, "004", texto, 7);

  char bloco[17];
  // 015 goes out only when bit 4 left its marker and the encryption of the amount with the NSU
  // succeeds; otherwise the bit is sent without it.
  if (m->marcadores[MARCA_3DES] != nullptr && t.empresa != nullptr &&
      Cifra3DesChaveEmpresa(t.empresa->chavesB.tdes.chave, CampoComplemento(c, CLR_VALOR),
                            CampoRegLog(Log(), RLR_NSU), bloco))
    Acrescenta(&b, "015", bloco, 16);

  // 020: characters 5 to 20 left-justified in 16 blanks, then characters 1 to 4.
  const char *v020 = CampoComplemento(c, CLR_BIT47_020);
  const size_t n020 = strnlen(v020, CLR_BIT47_020_TAM - 1);
  // Fewer than four characters cannot supply the closing group, so 020 is left out. "1234ABCDEFGH"
  // becomes "ABCDEFGH", eight blanks and "1234", which is 20 characters in all.
  if (n020 >= 4) {
    memset(texto, ' ', 16);
    memcpy(texto, v020 + 4, n020 - 4);
    memcpy(texto + 16, v020, 4);
    Acrescenta(&b, "020", texto, 20);
  }
  if (Processamento("183000")) AcrescentaTag025(&b);
  if (Terminal(t, kTerminalVersoes) == '1') AcrescentaIdentificacao(&b);
  // 031, 032 and 053 come from the stored record's tail, which a shorter layout has not.
  if (t.mod->layout->tamRegTrnOffLine >= TAM_REG_TRN_OFFLINE) {
    // This flag is the byte value 1, unlike the '1' characters tested for 004. 032 depends on it
    // too, while 053 goes out whenever its text is not empty.
    if (Armazenado(REG_OFF_FLAG_TAG031)[0] == 1) {
      Acrescenta(&b, "031", "01", 2);
      AcrescentaArmazenado(&b, "032", REG_OFF_TAG032, REG_OFF_TAG032_TAM);
    }
    AcrescentaArmazenado(&b, "053", REG_OFF_TAG053, REG_OFF_TAG053_TAM);
  }
  // The status is kept so that the assembled text is erased on success and on failure alike.
  const int st = Escreve(m, indice, b.texto, b.n);
  explicit_bzero(&b, sizeof b);
  return st;
}

int MontaOffline48(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char xx[3];
  ObtemStringCriptoEmpresa(t.empresa, xx);
  char texto[40];
  // A layout without the advice form takes the form of the processing code for every message.
  if (Advice() && t.mod->layout->bit48AdviceOffline) {
    char modalidade[5];
    ObtemCodigoModalidade(Comp()->bytes[CLR_CODIGO_OFFLINE], CampoRegLog(Log(), RLR_PROCESSAMENTO),
                          Parcelas(), modalidade);
    // Eight characters: "NE", the four of the modality and the two from ObtemStringCriptoEmpresa.
    snprintf(texto, sizeof texto, "NE%.4s%.2s", modalidade, xx);
    return Escreve(m, indice, texto);
  }
  if (Processamento("002000")) {
    // An empty string with a width yields blanks, so %19s is 19 of them and the text has 31
    // characters: 6 + 2 + 19 + 4. The voucher form below has 27 and the last one 26; a changed
    // width moves what follows it.
    snprintf(texto, sizeof texto, "DO0458%.2s%19sN00N", xx, "");
  } else if (Processamento("183000")) {
    snprintf(texto, sizeof texto, "V10456%.2s%19s", xx, "");
  } else {
    snprintf(texto, sizeof texto, "CO0457   %.2s%14sN", xx, "");
  }
  return Escreve(m, indice, texto);
}

int MontaOffline49(IsoMontagem *m, uint8_t indice) {
  return Escreve(m, indice, CampoComplemento(Comp(), CLR_MOEDA), TamanhoCampoComplemento(Comp(), CLR_MOEDA, 3));
}

int MontaOffline55(IsoMontagem *m, uint8_t indice) {
  return Escreve(m, indice, Armazenado(REG_OFF_EMV), strnlen(Armazenado(REG_OFF_EMV), REG_OFF_EMV_TAM));
}

// "201" and the advice's reason code. No reader of the request gives one and the records keep
// none, so every advice goes with reason "0000".
constexpr char kBit60Advice[] = "2010000";

int MontaOffline60(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, kBit60Advice); }

// ---- The advice of a chip decision (template 130) ----------------------------------------------

int MontaBit39Advice(IsoMontagem *m, uint8_t indice) {
  // Unlike MontaOffline39, this reads the mark in the data of the message being built, because the
  // advice is not taken from a stored offline record.
  return Escreve(m, indice, Pecas(m).dados->marcaOfflineAdvice == MARCA_ADVICE ? "99" : "00");
}

int MontaBit60Advice(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, kBit60Advice); }

int MontaOffline61(IsoMontagem *m, uint8_t indice) {
  char texto[12] = "00000000008";
  const uint8_t origem = Comp()->bytes[CLR_CODIGO_OFFLINE];
  // Index 6 is the seventh character: these three origins send "00000040008" and the others
  // "00000000008".
  if (origem == 16 || origem == 17 || origem == 26) texto[6] = '4';
  return Escreve(m, indice, texto, 11);
}

int MontaOffline67(IsoMontagem *m, uint8_t indice) {
  const int parcelas = Parcelas();
  // A blank, 0 or 1 count means no instalments to state, so the field is dropped.
  if (parcelas <= 1) return IsoDescartaCampo(m, indice);
  char texto[3];
  // The remainder keeps the number within the two digits of bit 67; 12 is sent as "12".
  IsoEscreveDecimal(texto, static_cast<uint32_t>(parcelas % 100), 2);
  return Escreve(m, indice, texto, 2);
}

// The PIN-pad serial the transaction's request sent; none kept, none sent.
int MontaOffline124(IsoMontagem *m, uint8_t indice) {
  const size_t n = TamanhoCampoComplemento(Comp(), CLR_BIT124, CLR_BIT124_TAM - 1);
  if (n == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, CampoComplemento(Comp(), CLR_BIT124), n);
}

}  // namespace redecard
