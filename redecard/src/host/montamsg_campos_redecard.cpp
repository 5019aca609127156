// The builders of the Redecard request fields outside the private-data bits (47, 48, 56, 124's
// PIN-pad forms stay beside them in their own units): card, processing code, amounts, stamps,
// expiry, entry mode, tracks, merchant, currency, PIN block, chip data and the fixed texts.
#include "montamsg_campos_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "campos_fixos.h"
#include "campospdv.h"
#include "comuns_redecard.h"
#include "cripto_indicador_redecard.h"
#include "montamsg_campos_comuns_redecard.h"
#include "qd_inifile.h"
#include "rot_arqs.h"
#include "tlv.h"
#include "trace_redecard.h"
#include "tracebasico.h"
#include "areas_offline_redecard.h"
#include "valida_ip.h"
#include "vigia_ini.h"

namespace redecard {

using namespace campos;

namespace {

// Digits of the length that stands before the value in bits 2 and 45. MascaraEscrito receives it
// so that the offsets given to it count from the value's first character and not from the length.
constexpr uint32_t kPrefixo2 = 2;
constexpr uint32_t kMaxCartao = 19;
// The company's configuration holds one merchant number per network in slots of 16 bytes from
// offset 100, and REDE_REDECARD picks the slot. EstabelecimentoTabela copies 15 characters from
// it.
constexpr size_t kConfEstabelecimento = 100 + 16 * REDE_REDECARD;
constexpr size_t kTamEstabelecimento = 15;
// Offset, in the terminal's table entry, of the three currency characters that EscreveBit54Saque
// reads one by one.
constexpr size_t kTerminalMoedaSaque = 176;
constexpr char kTesteComunicacao[] = "/morvo/./config/redecard/testedecomunicacao.ini";

/* IATA, read once at start: "TAM" sends the default "003000" as "003009". */
char g_iata[8];

bool Vazio(const char *s) { return s == nullptr || s[0] == '\0'; }

/* A request code of the deferred services (0x40-0x4F), on a layout that has them. */
bool ServicoDiferido(const Trn &t, uint8_t codigo) {
  return t.mod->layout->temServicosDiferidos && ContaServico(codigo);
}

/* A card bill payment of kind 'G' or 'H' paid in cash, on a layout that has them. */
bool ContaEmDinheiro(const Trn &t, uint8_t codigo, uint8_t meio) {
  return t.mod->layout->temPagamentoCartao && (codigo == 'G' || codigo == 'H') && meio == '1';
}

/* The card number of a card text: up to '=' (or the whole text), at most 19 characters. */
size_t NumeroCartao(const char *texto, char saida[20]) {
  // Since n stops at 19, the fill below clears at least one byte and the result is terminated. A
  // text of 16 digits, '=' and more gives n = 16 and four zero bytes, and a text that starts with
  // '=' gives an empty number and 0.
  size_t n = 0;
  while (n < kMaxCartao && texto[n] != '\0' && texto[n] != '=') ++n;
  memcpy(saida, texto, n);
  memset(saida + n, 0, 20 - n);
  return n;
}

// Gives two characters and a terminator, or an empty text when the request has no issuer entry.
// GuardaCartao hands the result to the log's masking.
void CodigoIssuer(const Trn &t, char saida[3]) {
  saida[0] = saida[1] = saida[2] = '\0';
  if (t.issuer != nullptr) memcpy(saida, t.issuer->texto + ISSUER_CODIGO, 2);
}

/* The card number into the log record (masked) and the build's clear copy. */
void GuardaCartao(const Trn &t, const char *numero, size_t n) {
  // The clear copy holds at most 19 characters plus the terminator, whatever n is. The log field
  // is first written in clear and then masked in place, so the masking must stay directly after
  // the write: a return between the two would leave the full number in the log record.
  memcpy(t.ctx->cartao, numero, n < kMaxCartao ? n : kMaxCartao);
  t.ctx->cartao[n < kMaxCartao ? n : kMaxCartao] = '\0';
  GravaCampoRegLog(t.log, RLR_CARTAO, RLR_CARTAO_TAM - 1, numero);
  char codigo[3];
  CodigoIssuer(t, codigo);
  MascaraNumeroCartao(CampoRegLog(t.log, RLR_CARTAO), codigo);
}

// Entry mode of the referenced transaction, which a request that refers to an earlier one brings
// along. CartaoDigitado passes it on beside the request's own mode.
const char *ModoEntradaOrigem(const Trn &t) {
  return CampoRegLog(&t.mod->areas.regReferenciado, RLR_MODO_ENTRADA);
}

// The one test for a card sent as typed. Bits 2, 14, 35, 52 and 55 ask it in their builders, so
// that they agree on one request: when it holds, MontaBit2Digitado sends the number, while
// MontaBit35Condicional, MontaBit52Digitado and MontaBit55Chip drop their fields. Replacing it in
// one builder alone could send the card twice or not at all.
bool CartaoDigitado(const Trn &t) {
  return EnviaCartaoDigitado(t.mod->layout, t.dados->codigoTrn, t.dados->modoEntrada, t.dados->cartao,
                             ModoEntradaOrigem(t)) != 0;
}

/* The receipt amount, kept in the complement. */
void GuardaValorRecibo(const Trn &t, const char *valor) {
  GravaCampoComplemento(t.comp, CLR_VALOR, CLR_VALOR_TAM - 1, valor);
}

// Shared body of the two bit 2 builders. With `textoInteiro` the log record receives the whole
// card text instead of the bare number; the message carries the bare number or the enciphered card
// in both cases.
int EscreveCartao(IsoMontagem *m, uint8_t indice, const Trn &t, bool textoInteiro) {
  // Tested before the log record or the clear copy is touched, so a refused card leaves no number
  // in either of them.
  if (!CartaoPodeSerEnviado(t.empresa, t.dados)) {
    fputs("Erro Criptograf.\n", stdout);
    fflush(stdout);
    return IsoFalha(m, MONTA_ERRO_CRIPTOGRAFIA, "Erro Criptograf.", static_cast<uint8_t>(indice + 1),
                    nullptr, 0);
  }
  char numero[20];
  const size_t n = NumeroCartao(t.dados->cartao, numero);
  GuardaCartao(t, textoInteiro ? t.dados->cartao : numero, textoInteiro ? strlen(t.dados->cartao) : n);
  // With `textoInteiro`, GuardaCartao has just left the first 19 characters of the whole text in
  // the clear copy, '=' included. The bare number replaces them here, because the clear write
  // below takes its n characters from this copy.
  memcpy(t.ctx->cartao, numero, sizeof numero);
  explicit_bzero(numero, sizeof numero);
  // Taken before the write, because the mask needs the place where the field starts and the write
  // moves the position on.
  char *inicio = IsoPosicaoEscrita(m);
  if (!Vazio(t.dados->cartaoCifrado)) {
    const size_t c = strlen(t.dados->cartaoCifrado);
    const int st = Escreve(m, indice, t.dados->cartaoCifrado, c);
    // No digit of an enciphered card stays readable in the audit copy: the mask starts at offset 0
    // and covers its whole length.
    if (st == 0) MascaraEscrito(m, inicio, kPrefixo2, 0, static_cast<uint32_t>(c));
    return st;
  }
  const int st = Escreve(m, indice, t.ctx->cartao, n);
  // Leaves the first six and the last four digits readable. For 16 digits it hides 6 characters
  // from offset 6, that is the seventh to the twelfth. The test on n also keeps the unsigned count
  // from wrapping below zero.
  if (st == 0 && n > 10) MascaraEscrito(m, inicio, kPrefixo2, 6, static_cast<uint32_t>(n - 10));
  return st;
}

/* Month 01-12 (else `erroMes`) and, for an issuer that checks expiry, not expired (16). */
int ConfereValidadeTexto(const Trn &t, const char *yymm, int erroMes) {
  // The length comes first because the month is read from the third and fourth characters. "2513"
  // has month 13 and returns `erroMes`; "2512" goes on to the expiry test, which runs just for
  // issuers whose flag is '1'. The caller chooses `erroMes`, so bit 14 can report the same bad
  // month with different statuses.
  if (strnlen(yymm, 4) != 4) return erroMes;
  uint64_t mes = 0;
  if (!LeDecimalFixo(yymm + 2, 2, &mes) || mes < 1 || mes > 12) return erroMes;
  if (Issuer(t, ISSUER_VALIDA_VENCIMENTO) == '1' && !ValidaDataVencimento(yymm))
    return ERRO_CARTAO_VENCIDO;
  return 0;
}

/* The chip's expiry date (tag 5F24, YYMMDD) as YYMM, or "". */
void ValidadeChip(const Trn &t, char saida[5]) {
  char valor[16];
  saida[0] = '\0';
  // The length returned counts hexadecimal characters, 6 for a full YYMMDD, of which the first
  // four are the YYMM wanted. A missing or shorter tag leaves the empty text set above.
  if (ExtraiTagEmvHex(t.dados->dadosChip, 0x5F24, valor, sizeof valor) >= 4) {
    memcpy(saida, valor, 4);
    saida[4] = '\0';
  }
}

// Reports a failure of this field without extra data. The builders receive an index that starts at
// 0, so the bit number reported is one more.
int Falha(IsoMontagem *m, uint8_t indice, int status, const char *texto) {
  return IsoFalha(m, status, texto, static_cast<uint8_t>(indice + 1), nullptr, 0);
}

/* The 4 characters after the card text's '=' replace the request's expiry date for a chip card
 * whose number is not enciphered; chip data without '=' keep the request's date. */
int ValidadeDoCartaoChip(const Trn &t, bool exigeIgualChip) {
  // With indicator '6' the function leaves before the log write and the chip comparison too, so
  // the request's own date goes on unchanged to the check in MontaBit14. A layout with
  // `validadeChipSemExcecao` set does not take this exit.
  if (t.dados->indicadorCriptografia == '6' && !t.mod->layout->validadeChipSemExcecao) return 0;
  const char *igual = strchr(t.dados->cartao, '=');
  if (igual != nullptr && strnlen(igual + 1, 4) == 4) {
    memcpy(t.dados->validade, igual + 1, 4);
    t.dados->validade[4] = '\0';
  }
  // Written after the replacement, so the log holds the date that will be sent and not the one the
  // request brought.
  GravaCampoRegLog(t.log, RLR_VALIDADE, 4, t.dados->validade);
  if (exigeIgualChip) {
    char chip[5];
    ValidadeChip(t, chip);
    // A chip without tag 5F24 gives an empty text here, which differs from any date present and so
    // refuses the transaction.
    if (strncmp(chip, t.dados->validade, 4) != 0) return ERRO_DATA_INVALIDA;
  }
  return 0;
}

}  // namespace

void DefineIataRedecard(const char *valor) {
  // The clearing ends the text, because strncpy copies at most 7 of the 8 bytes and may add no
  // terminator. A null value leaves the text empty, and MontaBit3 then keeps "003000" as it is.
  memset(g_iata, 0, sizeof g_iata);
  if (valor != nullptr) strncpy(g_iata, valor, sizeof g_iata - 1);
}

// ---- Bit 2 ----------------------------------------------------------------------------------------

int MontaBit2(IsoMontagem *m, uint8_t indice) { return EscreveCartao(m, indice, Pecas(m), false); }

// Sends the number just for a card taken as typed and drops the bit otherwise, when the card is
// left to the track in bit 35.
int MontaBit2Digitado(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (!CartaoDigitado(t)) return IsoDescartaCampo(m, indice);
  return EscreveCartao(m, indice, t, true);
}

// ---- Bit 3 ----------------------------------------------------------------------------------------

int MontaBit3(IsoMontagem *m, uint8_t indice) {
  // The code comes from the request for a deferred service and from the message's default
  // otherwise, then two substitutions may change the default. What is chosen is also copied to the
  // log record, where the confirmation and the reversal find it again and where ValorBit4Transacao
  // decides which amount to repeat.
  const Trn t = Pecas(m);
  const bool diferido = ServicoDiferido(t, t.dados->codigoTrn);
  const char *codigo = diferido ? t.dados->codigoProcessamento : t.ctx->processamentoPadrao;
  /* A credit sale in instalments shares the cash sale's row: the parameter builder marked it
   * "003010", and the host prices the plan by that code. A layout without deferred services
   * sends only its rows' own codes. */
  if (t.mod->layout->temServicosDiferidos && strcmp(codigo, "003000") == 0 &&
      strcmp(t.dados->codigoProcessamento, "003010") == 0)
    codigo = t.dados->codigoProcessamento;
  // Must follow the instalment substitution: a sale already turned into "003010" no longer equals
  // "003000" and keeps its code. With "TAM" set, a cash sale goes as "003009" and a sale in
  // instalments still as "003010".
  if (!diferido && strcmp(codigo, "003000") == 0 &&
      strcmp(g_iata, "TAM") == 0)
    codigo = "003009";
  return EscreveECopia(m, indice, t.log, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM, codigo,
                       strnlen(codigo, 6));
}

int MontaBit3Requisicao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The log record takes the request's code here as well as the processing code below.
  // MontaBit3Advice writes the processing code alone, so the two are not interchangeable.
  t.log->bytes[RLR_CODIGO_TRN] = t.dados->codigoTrn;
  return EscreveECopia(m, indice, t.log, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM,
                       t.dados->codigoProcessamento, strnlen(t.dados->codigoProcessamento, 6));
}

int MontaBit3Advice(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return EscreveECopia(m, indice, t.log, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM,
                       t.dados->codigoProcessamento, strnlen(t.dados->codigoProcessamento, 6));
}

int MontaBit3Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The message type stands right after the header and is already in the buffer when bit 3 is
  // built. A "9300" takes a fixed code and needs no reversal record, which is why this test comes
  // before the one for null.
  if (memcmp(t.ctx->mensagem + t.ctx->tamanhoCabecalho, "9300", 4) == 0)
    return Escreve(m, indice, "293000");
  if (t.ctx->desfazimento == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  return EscreveLog(m, indice, &t.ctx->desfazimento->regLog, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM);
}

int MontaBit3Confirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveLog(m, indice, Pecas(m).log, RLR_PROCESSAMENTO, RLR_PROCESSAMENTO_TAM);
}

// ---- Bit 4 ----------------------------------------------------------------------------------------

namespace {

/* The company's data key has a 3DES part: bit 47 then carries the enciphered block (015). */
void MarcaBloco3Des(IsoMontagem *m, const Trn &t) {
  // Keeps the place where bit 4 is about to start, so it must be called before the amount is
  // written. Called later, the marker would point behind bit 4. Without an enciphering key in the
  // company's entry the marker is left untouched.
  if (t.empresa != nullptr && t.empresa->chavesB.tdes.chave[0] != '\0')
    m->marcadores[MARCA_3DES] = IsoPosicaoEscrita(m);
}

}  // namespace

int MontaBit4(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The log keeps the request's amount in every case. The receipt amount is left out of the
  // complement for a deferred service, so later builders must take that amount from the log.
  GravaCampoRegLog(t.log, RLR_VALOR, RLR_VALOR_TAM - 1, t.dados->valor);
  if (!ServicoDiferido(t, t.dados->codigoTrn)) GuardaValorRecibo(t, t.dados->valor);
  MarcaBloco3Des(m, t);
  return Escreve(m, indice, t.dados->valor);
}

// With a second amount the two records differ on purpose: for `valor` "10000" and `segundoValor`
// "15000" the log keeps 10000, while the complement and the message carry 15000. Without a second
// amount this is an ordinary bit 4.
int MontaBit4Saque(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (Vazio(t.dados->segundoValor)) return MontaBit4(m, indice);
  GravaCampoRegLog(t.log, RLR_VALOR, RLR_VALOR_TAM - 1, t.dados->valor);
  GuardaValorRecibo(t, t.dados->segundoValor);
  MarcaBloco3Des(m, t);
  return Escreve(m, indice, t.dados->segundoValor);
}

const char *ValorBit4Transacao(const RegLogRedecard *registro,
                               const ComplementoLogRedecard *complemento, size_t *tamanho) {
  // Repeats the amount a transaction was sent with. For codes "090000" and "200000" it reads the
  // complement, since MontaBit4Saque may have sent an amount other than the log's; other codes
  // read the log. The returned text points into the record and is bounded by `tamanho`, so callers
  // must pass both on.
  const char *proc = CampoRegLog(registro, RLR_PROCESSAMENTO);
  if (memcmp(proc, "090000", 6) == 0 || memcmp(proc, "200000", 6) == 0) {
    *tamanho = TamanhoCampoComplemento(complemento, CLR_VALOR, CLR_VALOR_TAM - 1);
    return CampoComplemento(complemento, CLR_VALOR);
  }
  *tamanho = TamanhoCampoRegLog(registro, RLR_VALOR, RLR_VALOR_TAM - 1);
  return CampoRegLog(registro, RLR_VALOR);
}

int MontaBit4Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  size_t n = 0;
  const char *valor = ValorBit4Transacao(&d->regLog, &d->complemento, &n);
  return Escreve(m, indice, valor, n);
}

int MontaBit4Zero(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, "0"); }

int MontaBit4Consulta(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  GravaCampoRegLog(t.log, RLR_VALOR, RLR_VALOR_TAM - 1, t.dados->valor);
  GuardaValorRecibo(t, t.dados->valor);
  // An inquiry is not sent with amount zero: "0", "000" or an empty text goes out as "1", while
  // the log and the complement keep what the request brought.
  return Escreve(m, indice, atoll(t.dados->valor) == 0 ? "1" : t.dados->valor);
}

int MontaBit4Advice(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  GravaCampoRegLog(t.log, RLR_VALOR, RLR_VALOR_TAM - 1, t.dados->valor);
  MarcaBloco3Des(m, t);
  // Reads the processing code back from the log record, so bit 3 must have been built before bit
  // 4. If the order changed, a "090000" would not be recognised and the first amount would be sent
  // instead of the second.
  const bool saque = memcmp(CampoRegLog(t.log, RLR_PROCESSAMENTO), "090000", 6) == 0;
  const char *recibo = saque && !Vazio(t.dados->segundoValor) ? t.dados->segundoValor : t.dados->valor;
  GuardaValorRecibo(t, recibo);
  return Escreve(m, indice, recibo);
}

int MontaBit4Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // 'G' and 'H' are 0x47 and 0x48, inside the deferred range for which MontaBit4 puts no amount in
  // the complement. Their confirmation therefore repeats the log's amount, and the others repeat
  // the one in the complement, which for a withdrawal is the second amount.
  const uint8_t codigo = CodigoLog(t);
  if (t.mod->layout->temPagamentoCartao && (codigo == 'G' || codigo == 'H'))
    return EscreveLog(m, indice, t.log, RLR_VALOR, RLR_VALOR_TAM - 1);
  return Escreve(m, indice, CampoComplemento(t.comp, CLR_VALOR),
                 TamanhoCampoComplemento(t.comp, CLR_VALOR, CLR_VALOR_TAM - 1));
}

// ---- Bits 7, 11, 12, 13: stamps -------------------------------------------------------------------

int MontaBit7(IsoMontagem *m, uint8_t indice) {
  // Ten characters, MMDDhhmmss, and a terminator. The time is GMT, unlike the date and hour that
  // the deferred services repeat or build in the functions below.
  char agora[11];
  ObtemDataHoraGmt(agora);
  return Escreve(m, indice, agora, 10);
}

// For a deferred service the bit is handled by the marker MARCA_BIT7, as bits 11 to 13 are by
// theirs, and no GMT stamp is written here.
int MontaBit7Posicao(IsoMontagem *m, uint8_t indice) {
  if (ContaServico(Pecas(m).dados->codigoTrn)) return Marcador(m, indice, MARCA_BIT7);
  return MontaBit7(m, indice);
}

int MontaBit7Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  // The reversal of a deferred service repeats the date and time kept in the reversed record: date
  // "0315" and time "142530" give "0315142530". A missing record is no failure here, since the
  // current GMT stamp serves instead.
  if (d == nullptr || !ContaServico(d->regLog.bytes[RLR_CODIGO_DESFEITO])) return MontaBit7(m, indice);
  char texto[11];
  memcpy(texto, CampoRegLog(&d->regLog, RLR_DATA), 4);
  memcpy(texto + 4, CampoRegLog(&d->regLog, RLR_HORA), 6);
  return Escreve(m, indice, texto, 10);
}

int MontaBit7Confirmacao(IsoMontagem *m, uint8_t indice) {
  if (!ContaServico(CodigoLog(Pecas(m)))) return MontaBit7(m, indice);
  char data[8] = {}, hora[8] = {}, texto[11];
  ObtemDataAtual(data);
  ObtemHoraAtual(hora);
  memcpy(texto, data, 4);
  memcpy(texto + 4, hora, 6);
  // The text has no terminator, so the length of 10 has to be given.
  return Escreve(m, indice, texto, 10);
}

int MontaBit11(IsoMontagem *m, uint8_t indice) { return Marcador(m, indice, MARCA_BIT11); }
int MontaBit12(IsoMontagem *m, uint8_t indice) { return Marcador(m, indice, MARCA_BIT12); }
int MontaBit13(IsoMontagem *m, uint8_t indice) { return Marcador(m, indice, MARCA_BIT13); }

int MontaBit11Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  // On a layout with deferred services, the reversal of one of them names the number kept in
  // RLR_NSU_DESFEITO. Other reversals use the record's own RLR_NSU. Both are cut at six
  // characters.
  const size_t offset =
      ServicoDiferido(t, d->regLog.bytes[RLR_CODIGO_DESFEITO]) ? RLR_NSU_DESFEITO : RLR_NSU;
  return Escreve(m, indice, CampoRegLog(&d->regLog, offset), TamLog(&d->regLog, offset, 6));
}

int MontaBit11Confirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveLog(m, indice, Pecas(m).log, RLR_NSU, RLR_NSU_TAM);
}

int MontaBit12Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // A layout that stamps reversals with the current time needs no reversal record for this bit.
  // Otherwise the time of the reversed transaction is repeated, and its absence is a failure.
  if (t.mod->layout->desfazimentoHoraAtual) {
    char hora[8] = {};
    ObtemHoraAtual(hora);
    return Escreve(m, indice, hora, 6);
  }
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  return EscreveLog(m, indice, &d->regLog, RLR_HORA, 6);
}

int MontaBit13Desfazimento(IsoMontagem *m, uint8_t indice) {
  char data[8] = {};
  ObtemDataAtual(data);
  return Escreve(m, indice, data, 4);
}

// ---- Bit 14 ---------------------------------------------------------------------------------------

int MontaBit14(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The expiry date travels for typed and chip cards. A card read from its stripe drops the bit,
  // before any check on the date.
  if (!CartaoDigitado(t) && !Chip(t)) return IsoDescartaCampo(m, indice);
  if (Chip(t)) {
    const bool semExcecao = t.mod->layout->validadeChipSemExcecao != 0;
    // The card's date must equal the chip's when the layout allows no exception, or when the sale
    // is neither a fallback nor contactless. In both cases it is asked just of clients that state
    // a version. So a contactless sale on a layout with exceptions skips the comparison.
    const bool exigeIgual = (semExcecao || (t.dados->marcaFallback == 0 && t.dados->semContato != '1')) &&
                            t.dados->versaoCliente[0] != '\0';
    const int st = ValidadeDoCartaoChip(t, exigeIgual);
    if (st != 0) return Falha(m, indice, st, "Data invalida   ");
  }
  // Follows the chip step because that step may have replaced the request's date by the one in the
  // card text, and the date checked must be the date sent.
  const int st = ConfereValidadeTexto(t, t.dados->validade, ERRO_DATA_INVALIDA);
  if (st != 0) return Falha(m, indice, st, st == ERRO_CARTAO_VENCIDO ? "Cartao vencido  " : "Data invalida   ");
  GravaCampoRegLog(t.log, RLR_VALIDADE, 4, t.dados->validade);
  return Escreve(m, indice, t.dados->validade, strnlen(t.dados->validade, 4));
}

int MontaBit14Digitado(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The log takes the date before the check, so a refused one is recorded too. A bad month is
  // reported as invalid data here and not as an invalid date, as MontaBit14 does.
  GravaCampoRegLog(t.log, RLR_VALIDADE, 4, t.dados->validade);
  const int st = ConfereValidadeTexto(t, t.dados->validade, MONTA_DADOS_INVALIDOS_PDV);
  if (st != 0) return Falha(m, indice, st, st == ERRO_CARTAO_VENCIDO ? "Cartao vencido  " : "Dados invalidos ");
  return Escreve(m, indice, t.dados->validade, strnlen(t.dados->validade, 4));
}

int MontaBit14Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  // A reversal without a record or without a stored date simply goes without bit 14; it does not
  // fail. Codes 25 and 27 drop the bit even when a date was stored.
  if (d == nullptr) return IsoDescartaCampo(m, indice);
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  if (TamLog(&d->regLog, RLR_VALIDADE, 4) == 0 || desfeito == 25 || desfeito == 27)
    return IsoDescartaCampo(m, indice);
  return EscreveLog(m, indice, &d->regLog, RLR_VALIDADE, 4);
}

// ---- Bit 15 ---------------------------------------------------------------------------------------

int MontaBit15(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // Needs the six characters in full, because the first two are skipped and the other four are
  // sent: "260315" goes out as "0315".
  if (strnlen(t.dados->dataPreDatada, 6) < 6) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  return EscreveECopia(m, indice, t.log, RLR_DATA_BIT15, 4, t.dados->dataPreDatada + 2, 4);
}

int MontaBit15Cdc(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return EscreveECopia(m, indice, t.log, RLR_DATA_BIT15, 4, t.dados->dataPrimeiraParcela,
                       strnlen(t.dados->dataPrimeiraParcela, 4));
}

int MontaBit15Confirmacao(IsoMontagem *m, uint8_t indice) {
  // Takes the date of the transaction itself, not the RLR_DATA_BIT15 field that the two request
  // builders above fill.
  return EscreveLog(m, indice, Pecas(m).log, RLR_DATA, 4);
}

// ---- Bit 22 ---------------------------------------------------------------------------------------

namespace {

int EscreveModo(IsoMontagem *m, uint8_t indice, const Trn &t, const char *modo) {
  return EscreveECopia(m, indice, t.log, RLR_MODO_ENTRADA, RLR_MODO_ENTRADA_TAM, modo,
                       strnlen(modo, 3));
}

bool CompraViaInternet(const Trn &t) {
  return t.empresa != nullptr && t.empresa->config != nullptr && t.empresa->config->compraViaInternet == 1;
}

// Chooses the entry mode in order of precedence: "810" for a company that sells over the internet,
// the request's own mode for a chip card, and otherwise the mode already in the log record or,
// when that is empty, the request's. The result is copied to the log, where MontaBit23 and the
// confirmation read it.
int ModoEntrada(IsoMontagem *m, uint8_t indice, bool digitado) {
  const Trn t = Pecas(m);
  if (CompraViaInternet(t)) return EscreveModo(m, indice, t, "810");
  if (Chip(t)) return EscreveModo(m, indice, t, t.dados->modoEntrada);
  char modo[4] = {};
  const char *atual = CampoRegLog(t.log, RLR_MODO_ENTRADA);
  memcpy(modo, atual[0] != '\0' ? atual : t.dados->modoEntrada, 3);
  // "801" is kept or turned into "021". For a typed card an issuer flag decides. For a card read
  // from the stripe the service code does: a first digit 2 or 6 marks a card with a chip, so "201"
  // keeps the mode chosen above, while "101" makes it "021".
  if (strncmp(t.dados->modoEntrada, "801", 3) == 0) {
    bool vira021;
    if (digitado) {
      vira021 = Issuer(t, ISSUER_OBRIGA_SOL_CHIP) == '0';
    } else {
      char servico[4];
      ObtemCodigoServico(t.dados->codigoServico, t.dados->cartao, Issuer(t, ISSUER_PARAM_SERV_CODE), servico);
      vira021 = servico[0] != '2' && servico[0] != '6';
    }
    if (vira021) memcpy(modo, "021", 3);
  }
  return EscreveModo(m, indice, t, modo);
}

}  // namespace

int MontaBit22(IsoMontagem *m, uint8_t indice) { return ModoEntrada(m, indice, false); }
int MontaBit22Digitado(IsoMontagem *m, uint8_t indice) { return ModoEntrada(m, indice, true); }

int MontaBit22PrivateLabel(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // For a chip card the log is brought up to the request's mode first. For other cards the mode
  // already in the log is sent as it stands, so something must have stored it before.
  if (Chip(t)) GravaCampoRegLog(t.log, RLR_MODO_ENTRADA, 3, t.dados->modoEntrada);
  return EscreveLog(m, indice, t.log, RLR_MODO_ENTRADA, RLR_MODO_ENTRADA_TAM);
}

int MontaBit22Avs(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return EscreveModo(m, indice, t, CompraViaInternet(t) ? "810" : "011");
}

int MontaBit22Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  // ContaEmDinheiro also accepts 'H', so the extra test on 'G' matters: the reversal of an 'H'
  // paid in cash still sends this bit. MontaBit32Desfazimento applies the same rule, and the two
  // should change together.
  if (desfeito == 'G' && ContaEmDinheiro(t, desfeito, d->regLog.bytes[RLR_MEIO_PAGAMENTO]))
    return IsoDescartaCampo(m, indice);
  // A mode stored in full is repeated as it was sent. A record without one gets a mode by its
  // code: 17, 50, 53 and 57 give "011" and the others "021".
  if (TamLog(&d->regLog, RLR_MODO_ENTRADA, 3) == 3) return EscreveLog(m, indice, &d->regLog, RLR_MODO_ENTRADA, 3);
  const bool digitado = desfeito == 17 || desfeito == 50 || desfeito == 53 || desfeito == 57;
  return Escreve(m, indice, digitado ? "011" : "021");
}

int MontaBit22Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (ContaEmDinheiro(t, CodigoLog(t), t.log->bytes[RLR_MEIO_PAGAMENTO]))
    return IsoDescartaCampo(m, indice);
  return EscreveLog(m, indice, t.log, RLR_MODO_ENTRADA, RLR_MODO_ENTRADA_TAM);
}

// ---- Bit 23 ---------------------------------------------------------------------------------------

int MontaBit23(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // Reads the mode that the bit 22 builder copied to the log, so bit 22 has to be built first. The
  // sequence number is sent for a chip card, except in modes "801" and "791" or when it is empty
  // or exactly "00"; "01" is sent as it is.
  const char *modo = CampoRegLog(t.log, RLR_MODO_ENTRADA);
  if (!Chip(t) || Vazio(t.dados->sequenciaCartao) || memcmp(modo, "801", 3) == 0 ||
      memcmp(modo, "791", 3) == 0)
    return IsoDescartaCampo(m, indice);
  const char *seq = t.dados->sequenciaCartao;
  if (strcmp(seq, "00") == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, seq, strnlen(seq, 3));
}

// ---- Bit 32 ---------------------------------------------------------------------------------------

int MontaBit32(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return EscreveECopia(m, indice, t.log, RLR_BIT32, RLR_BIT32_TAM - 1, t.dados->cartao,
                       strnlen(t.dados->cartao, 6));
}

int MontaBit32PrivateLabel(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // Steps over the ';' that opens a track 2, so that the six characters sent are digits of the
  // card. Without this the first five digits and the ';' would go out.
  const char *cartao = t.dados->cartao[0] == ';' ? t.dados->cartao + 1 : t.dados->cartao;
  return EscreveECopia(m, indice, t.log, RLR_BIT32, RLR_BIT32_TAM - 1, cartao, strnlen(cartao, 6));
}

int MontaBit32Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  if (desfeito == 'G' && ContaEmDinheiro(t, desfeito, d->regLog.bytes[RLR_MEIO_PAGAMENTO]))
    return IsoDescartaCampo(m, indice);
  return EscreveLog(m, indice, &d->regLog, RLR_BIT32, RLR_BIT32_TAM - 1);
}

int MontaBit32Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (ContaEmDinheiro(t, CodigoLog(t), t.log->bytes[RLR_MEIO_PAGAMENTO]))
    return IsoDescartaCampo(m, indice);
  return EscreveLog(m, indice, t.log, RLR_BIT32, RLR_BIT32_TAM - 1);
}

// ---- Bit 35 ---------------------------------------------------------------------------------------

int MontaBit35Trilha2(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The tracks are checked before the decision to drop the bit, so a bad reading stops the message
  // even when track 2 would not have been sent.
  if (!Chip(t)) {
    const int st = VerificaTrilhasCapturadas(t.issuer != nullptr ? t.issuer->texto : nullptr, t.dados);
    if (st != 0)
      return Falha(m, indice, st, st == ERRO_PARAM_TRILHAS ? "Er.param.trilhas" : "Er.leitura tarja");
  }
  // Track 2 gives way to track 1 when the request is flagged for it, or when track 1 was read and
  // the issuer's setting for track 2 is '0'. MontaBit45Trilha1 uses the same flag from its own
  // side, so a change here must be weighed against it.
  if (t.dados->flagTrilha1 || (t.dados->trilha1[0] != '\0' && Issuer(t, ISSUER_CAP_TRILHA2) == '0'))
    return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, t.dados->cartao);
}

int MontaBit35Condicional(IsoMontagem *m, uint8_t indice) {
  if (CartaoDigitado(Pecas(m))) return IsoDescartaCampo(m, indice);
  return MontaBit35Trilha2(m, indice);
}

int MontaBit35Advice(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // Stores the card in the log and in the clear copy itself, as EscreveCartao does for bit 2. The
  // local copy of the number is wiped before the write.
  char numero[20];
  const size_t n = NumeroCartao(t.dados->cartao, numero);
  GuardaCartao(t, numero, n);
  explicit_bzero(numero, sizeof numero);
  return Escreve(m, indice, t.dados->cartao);
}

int MontaBit35Digitado(IsoMontagem *m, uint8_t indice) {
  return Escreve(m, indice, Pecas(m).dados->cartao);
}

// ---- Bit 39 ---------------------------------------------------------------------------------------

int MontaBit39(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, "00"); }

int MontaBit39Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  // The order decides the answer: a transaction that was not sent gets "86" even in a "9300"
  // message. After that a "9300" gives "05" and the rest "87". A missing record skips the first
  // test and is no failure.
  if (d != nullptr && d->regLog.bytes[RLR_ESTADO] == ESTADO_NAO_ENVIADA) return Escreve(m, indice, "86");
  if (memcmp(t.ctx->mensagem + t.ctx->tamanhoCabecalho, "9300", 4) == 0) return Escreve(m, indice, "05");
  return Escreve(m, indice, "87");
}

int MontaBit39Confirmacao(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const uint8_t estado = t.log->bytes[RLR_ESTADO];
  // In these four states the sale did not stand, so the confirmation says "86" whatever the host
  // had answered. In other states the stored answer is repeated.
  if (estado == ESTADO_NAO_ENVIADA || estado == ESTADO_DESFEITA ||
      estado == ESTADO_PENDENTE_NAO_CONFIRMADA || estado == ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR)
    return Escreve(m, indice, "86");
  return EscreveLog(m, indice, t.log, RLR_RESPOSTA, RLR_RESPOSTA_TAM);
}

// ---- Bit 41 ---------------------------------------------------------------------------------------

int MontaBit41(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The terminal's 8 characters stand at offset 4 of the raw request. MontaBit124 reads the same
  // bytes to find the terminal's section, so both depend on that layout.
  const char *terminal = reinterpret_cast<const char *>(t.mod->areas.requisicao) + 4;
  return EscreveECopia(m, indice, t.log, RLR_TERMINAL, RLR_TERMINAL_TAM, terminal, 8);
}

int MontaBit41Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  return EscreveLog(m, indice, &d->regLog, RLR_TERMINAL, RLR_TERMINAL_TAM);
}

int MontaBit41Confirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveLog(m, indice, Pecas(m).log, RLR_TERMINAL, RLR_TERMINAL_TAM);
}

// ---- Bit 42 ---------------------------------------------------------------------------------------

const char *campos::DocumentoPagamentoVenda(const Trn &t) {
  if (!t.mod->layout->temPagamentoViaVenda) return nullptr;
  /* The request's own code: the parameter builder may have turned the sale into another kind. */
  const uint8_t pedido = reinterpret_cast<const HeaderPdv *>(t.mod->areas.requisicao)->Codigo_trn;
  // The request code and the "TRN:" value must match as a pair: 32 with "58", or 48, 50 and 56
  // with "107". Code 32 with "107" is an ordinary sale and returns null.
  const char *marca = pedido == 32 ? "58" : pedido == 48 || pedido == 50 || pedido == 56 ? "107" : nullptr;
  const char *trn = BuscaCampoPdv("TRN:", t.mod->areas.requisicao);
  if (marca == nullptr || trn == nullptr || strcmp(trn, marca) != 0) return nullptr;
  const char *documento = BuscaCampoPdv("DOCPAG:", t.mod->areas.requisicao);
  // An empty text means a sale that pays a bill but names no document, and null means no bill at
  // all. Callers must therefore test for null, not for an empty text.
  return documento != nullptr ? documento : "";
}

const char *campos::SegundoEstabelecimento(const Trn &t) {
  const ConfigEmpresaRedecard *c = t.empresa != nullptr ? t.empresa->config : nullptr;
  return c != nullptr && c->estabelecimentoCarne[0] != '\0' ? c->estabelecimentoCarne : nullptr;
}

namespace {

/* A layout without bill payment through card sales still marks a debit sale (request code 32)
 * whose "TRN:" is "58" as a bill payment, and a refund of such a sale takes the mark over: both
 * must go under the company's bill-payment merchant number. */
bool DebitoPagaConta(const Trn &t) {
  // DocumentoPagamentoVenda returns null under the opposite setting of this flag, so for a given
  // layout at most one of the two can recognise a bill payment.
  if (t.mod->layout->temPagamentoViaVenda) return false;
  if (t.dados->pagamentoContaDebito == '1') return true;
  const uint8_t pedido = reinterpret_cast<const HeaderPdv *>(t.mod->areas.requisicao)->Codigo_trn;
  const char *trn = BuscaCampoPdv("TRN:", t.mod->areas.requisicao);
  return pedido == 32 && trn != nullptr && strcmp(trn, "58") == 0;
}

/* The company's merchant number for the module's network, when valid (15 characters, neither
 * all '0' nor all blanks). */
bool EstabelecimentoTabela(const Trn &t, char estab[kTamEstabelecimento + 1]) {
  // Without a company or its configuration the text stays empty, which the 15-character rule
  // refuses, so callers see a missing entry and a bad one in the same way.
  const uint8_t *conf = t.empresa != nullptr ? t.empresa->confEmpresa : nullptr;
  memset(estab, 0, kTamEstabelecimento + 1);
  if (conf != nullptr) memcpy(estab, conf + kConfEstabelecimento, kTamEstabelecimento);
  return EstabelecimentoValido(estab) != 0;
}

// Passes a fixed 15 characters and needs no terminator, which is why the filled number below can
// use a buffer of exactly 15.
int EscreveEstabelecimento(IsoMontagem *m, uint8_t indice, const Trn &t, const char *numero) {
  return EscreveECopia(m, indice, t.log, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM, numero,
                       kTamEstabelecimento);
}

/* The bill-payment merchant number, filled to the field's width with leading '0'. */
void SegundoEstabelecimentoPreenchido(const char *segundo, char numero[kTamEstabelecimento]) {
  // "12345" becomes "000000000012345", ten zeros and the five digits, with no terminator after
  // them.
  PreencheCampoDireita(numero, kTamEstabelecimento, segundo, 0xFFFFFFFFu, '0');
}

}  // namespace

int MontaBit42(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char estab[kTamEstabelecimento + 1];
  char numero[kTamEstabelecimento];
  if (!t.mod->layout->temPagamentoViaVenda) {
    /* The merchant-table entry must be valid even when the bill-payment number replaces it. */
    if (!EstabelecimentoTabela(t, estab)) return Falha(m, indice, MONTA_ESTAB_INDEFINIDO, "Estabel. indef. ");
    // An ordinary sale ends here with the table's number. For a bill payment the second number is
    // required, and its absence stops the message so that the bill does not go under the plain
    // number.
    if (!DebitoPagaConta(t)) return EscreveEstabelecimento(m, indice, t, estab);
    const char *segundo = SegundoEstabelecimento(t);
    if (segundo == nullptr) return Falha(m, indice, MONTA_ESTAB_INDEFINIDO, "Estabel. indef. ");
    /* The sale's record keeps the bill's payment means, for a refund of it to take over. */
    t.log->bytes[RLR_MEIO_PAGAMENTO] = '3';
    SegundoEstabelecimentoPreenchido(segundo, numero);
    return EscreveEstabelecimento(m, indice, t, numero);
  }
  /* A sale that also pays a bill goes under the merchant number the company keeps for bill
   * payments, when it has one. */
  const char *segundo = DocumentoPagamentoVenda(t) != nullptr ? SegundoEstabelecimento(t) : nullptr;
  // Here a missing second number is not a failure: the sale goes on under the table's number,
  // which has not been checked yet and is checked below.
  if (segundo != nullptr) {
    SegundoEstabelecimentoPreenchido(segundo, numero);
    return EscreveEstabelecimento(m, indice, t, numero);
  }
  if (!EstabelecimentoTabela(t, estab)) return Falha(m, indice, MONTA_ESTAB_INDEFINIDO, "Estabel. indef. ");
  return EscreveEstabelecimento(m, indice, t, estab);
}

int MontaBit42Alternativo(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  /* The merchant number the host named in its last terminal-opening answer, when it named one;
   * a bill payment that goes under the company's bill-payment merchant number keeps that one,
   * or the host would book the bill as a plain sale. */
  const bool contaPropria =
      DebitoPagaConta(t) || (DocumentoPagamentoVenda(t) != nullptr && SegundoEstabelecimento(t) != nullptr);
  // DebitoPagaConta counts even when the company has no second number. Such a payment goes on to
  // MontaBit42 and fails there, and does not go out under the number from the terminal opening.
  if (!contaPropria && t.empresa != nullptr && t.empresa->estabelecimentoAbertura[0] != '\0')
    return EscreveEstabelecimento(m, indice, t, t.empresa->estabelecimentoAbertura);
  return MontaBit42(m, indice);
}

int MontaBit42Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  return EscreveLog(m, indice, &d->regLog, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM);
}

int MontaBit42Confirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveLog(m, indice, Pecas(m).log, RLR_ESTABELECIMENTO, RLR_ESTABELECIMENTO_TAM);
}

// ---- Bit 45 ---------------------------------------------------------------------------------------

int MontaBit45Trilha1(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (Chip(t) || Vazio(t.dados->trilha1) ||
      (!t.dados->flagTrilha1 && Issuer(t, ISSUER_CAP_TRILHA1) == '0'))
    return IsoDescartaCampo(m, indice);
  // Track 1 may be the sole source of the card number. When no earlier step has put one in the
  // log, it is extracted here into the log and the clear copy; a number already stored is left
  // alone.
  if (TamLog(t.log, RLR_CARTAO, RLR_CARTAO_TAM) == 0) {
    const int st = ExtraiCartaoTrilha1(t.dados->trilha1, t.issuer != nullptr ? t.issuer->texto : nullptr,
                                       t.ctx->cartao, t.log);
    if (st != 0) return Falha(m, indice, st, "Er.leitura tarja");
  }
  const bool cifrada = !Vazio(t.dados->trilha1Cifrada);
  const char *trilha = cifrada ? t.dados->trilha1Cifrada : t.dados->trilha1;
  size_t n = strlen(trilha);
  // Drops the end sentinel '?' of a clear track, so 60 characters become 59. In an enciphered
  // track a final '?' would be part of the data and must stay.
  if (!cifrada && n > 0 && trilha[n - 1] == '?') --n;
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, trilha, n);
  /* The clear track is card data as much as the enciphered one. */
  if (st == 0) MascaraEscrito(m, inicio, kPrefixo2, 0, static_cast<uint32_t>(n));
  return st;
}

// ---- Bit 49 ---------------------------------------------------------------------------------------

int MontaBit49(IsoMontagem *m, uint8_t indice) {
  // "076" is the ISO 4217 code of the Brazilian real. It is kept in the complement so that a
  // reversal can repeat the currency.
  GravaCampoComplemento(Pecas(m).comp, CLR_MOEDA, CLR_MOEDA_TAM - 1, "076");
  return Escreve(m, indice, "076");
}

int MontaBit49Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  const char *moeda = d != nullptr ? CampoComplemento(&d->complemento, CLR_MOEDA) : "076";
  // Just the real and the US dollar ("840") are repeated. An empty or different stored value falls
  // back to "076", so a record without a currency can still be reversed.
  if (strncmp(moeda, "076", 3) != 0 && strncmp(moeda, "840", 3) != 0) moeda = "076";
  return Escreve(m, indice, moeda, 3);
}

// ---- Bit 52 ---------------------------------------------------------------------------------------

namespace {

int EscrevePinBlock(IsoMontagem *m, uint8_t indice, const Trn &t) {
  uint8_t bytes[8];
  // Accepts exactly 16 hexadecimal digits, which make the 8 bytes of the field. Looking at up to
  // 17 characters is what reveals a text that is too long.
  if (strnlen(t.dados->pinBlocks[0], 17) != 16 ||
      HexTextoParaBytes(t.dados->pinBlocks[0], 16, bytes) != 0) {
    explicit_bzero(bytes, sizeof bytes);
    return Falha(m, indice, MONTA_SENHA_INVALIDA, "Senha invalida  ");
  }
  char *inicio = IsoPosicaoEscrita(m);
  const int st = MontaCampoIso(m, bytes, sizeof bytes, indice);
  // The bytes are wiped whether or not the write worked. The mask then covers 16 positions, two
  // for each byte, from offset 0, since this field has a fixed size and no length before it.
  explicit_bzero(bytes, sizeof bytes);
  if (st == 0) MascaraEscrito(m, inicio, 0, 0, 16);
  return st;
}

bool ServicoPedeSenha(const Trn &t) {
  // Without an issuer entry there are no rules to ask, so no PIN is demanded. Otherwise the
  // service code, from the request or the card text, is judged by the issuer's settings.
  if (t.issuer == nullptr) return false;
  char servico[4];
  ObtemCodigoServico(t.dados->codigoServico, t.dados->cartao, Issuer(t, ISSUER_PARAM_SERV_CODE), servico);
  return ServicoExigeSenha(t.issuer->texto, servico) != 0;
}

}  // namespace

int MontaBit52Senha(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // A missing PIN block is a failure just for a card without chip whose service code demands a
  // PIN. A chip card goes on without the bit.
  if (!TemPinBlock(t)) {
    if (!Chip(t) && ServicoPedeSenha(t)) return Falha(m, indice, MONTA_SENHA_INVALIDA, "Senha invalida  ");
    return IsoDescartaCampo(m, indice);
  }
  return EscrevePinBlock(m, indice, t);
}

int MontaBit52Digitado(IsoMontagem *m, uint8_t indice) {
  if (CartaoDigitado(Pecas(m))) return IsoDescartaCampo(m, indice);
  return MontaBit52Senha(m, indice);
}

int MontaBit52Debito(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The issuer's settings rank in this order: '1' in the first always demands a PIN, then '0' in
  // the second waives it, and otherwise the service code decides. The outcome matters just when no
  // PIN block came, because one that is present is sent in any case.
  bool exige;
  if (Issuer(t, ISSUER_PEDIR_SENHA) == '1') exige = true;
  else if (Issuer(t, ISSUER_SENHA_SERVICO) == '0') exige = false;
  else exige = ServicoPedeSenha(t);
  if (TemPinBlock(t)) return EscrevePinBlock(m, indice, t);
  if (exige && !Chip(t)) return Falha(m, indice, MONTA_SENHA_INVALIDA, "Senha invalida  ");
  return IsoDescartaCampo(m, indice);
}

int MontaBit52(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return TemPinBlock(t) ? EscrevePinBlock(m, indice, t) : IsoDescartaCampo(m, indice);
}

// ---- Bit 54 ---------------------------------------------------------------------------------------

int campos::EscreveBit54Saque(IsoMontagem *m, uint8_t indice, const Trn &t, const char *valor, size_t n) {
  // Builds 20 characters: "0040", three of currency, 'D' and the amount in 12 places. The cut at
  // 12 keeps both lengths below from wrapping. For "5000", n is 4: eight zeros go to positions 8
  // to 15 and the digits to 16 to 19.
  if (n > 12) n = 12;
  char texto[21];
  memcpy(texto, "0040", 4);
  for (size_t i = 0; i < 3; ++i) {
    const char c = Terminal(t, kTerminalMoedaSaque + i);
    // A terminal without a configured currency gives blanks, so that no zero byte ends up inside
    // the text.
    texto[4 + i] = c != '\0' ? c : ' ';
  }
  texto[7] = 'D';
  memset(texto + 8, '0', 12 - n);
  memcpy(texto + 20 - n, valor, n);
  texto[20] = '\0';
  return Escreve(m, indice, texto, 20);
}

int MontaBit54Saque(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (strcmp(t.dados->codigoProcessamento, "090000") != 0) return IsoDescartaCampo(m, indice);
  char valor[13];
  // Fills the amount to 12 digits before storing it, so the log, the complement and the message
  // agree: "5000" becomes "000000005000" in all three.
  const size_t n = strnlen(t.dados->valorAdicional, 12);
  memset(valor, '0', 12 - n);
  memcpy(valor + 12 - n, t.dados->valorAdicional, n);
  valor[12] = '\0';
  GravaCampoRegLog(t.log, RLR_VALOR_ADICIONAL, RLR_VALOR_ADICIONAL_TAM - 1, valor);
  /* The complement keeps the cash-back amount, which its 13 bytes hold; the reversal and the
   * refund write the field again from it. */
  GravaCampoComplemento(t.comp, CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM - 1, valor);
  return EscreveBit54Saque(m, indice, t, valor, 12);
}

int MontaBit54Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return IsoDescartaCampo(m, indice);
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  const size_t n = TamanhoCampoComplemento(&d->complemento, CLR_VALOR_ADICIONAL, CLR_VALOR_ADICIONAL_TAM - 1);
  // Just codes ' ' and '#' carry this field in a reversal, and just when the complement kept an
  // amount. The currency is read again from the terminal's entry, not from the record.
  if ((desfeito != ' ' && desfeito != '#') || n == 0) return IsoDescartaCampo(m, indice);
  return EscreveBit54Saque(m, indice, t, CampoComplemento(&d->complemento, CLR_VALOR_ADICIONAL), n);
}

// ---- Bit 55 ---------------------------------------------------------------------------------------

namespace {

/* The chip data, with the values of the card-number, track, holder-name and terminal-id tags
 * handed to the audit mask. */
int EscreveChip(IsoMontagem *m, uint8_t indice, const Trn &t) {
  const char *chip = t.dados->dadosChip;
  char criptograma[24];
  // The cryptogram is 8 bytes, so a complete one gives 16 hexadecimal characters. Anything else is
  // not stored, and the chip data are still sent.
  if (ExtraiTagEmvHex(chip, 0x9F26, criptograma, sizeof criptograma) == 16)
    GravaCampoComplemento(t.comp, CLR_CRIPTOGRAMA, CLR_CRIPTOGRAMA_TAM, criptograma);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, chip);
  if (st != 0) return st;
  static constexpr uint32_t kTagsCartao[] = {0x5A, 0x57, 0x5F20, 0x9F1F};
  // The tags are located in the request's own text, which is written unchanged, so positions found
  // there hold in the message once the 3 digits of length are added. A tag that is absent or empty
  // is passed over.
  for (uint32_t tag : kTagsCartao) {
    ElementoTlv e{};
    if (LocalizaTagTlvHex(chip, tag, &e) == 0 && e.tamanhoValor > 0)
      MascaraEscrito(m, inicio, 3, e.inicioValor, e.tamanhoValor);
  }
  return 0;
}

}  // namespace

int MontaBit55Chip(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  if (!Chip(t) || CartaoDigitado(t) || Vazio(t.dados->dadosChip)) return IsoDescartaCampo(m, indice);
  return EscreveChip(m, indice, t);
}

int MontaBit55Advice(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // This message must carry chip data and fails without them, whereas MontaBit55Chip just drops
  // the bit.
  if (Vazio(t.dados->dadosChip)) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  return EscreveChip(m, indice, t);
}

// ---- Bit 61 ---------------------------------------------------------------------------------------

namespace {

int EscreveBit61(IsoMontagem *m, uint8_t indice, uint8_t codigo, bool semContato) {
  // Eleven characters, of which two can change: the seventh becomes '4' for codes 16, 17 and 26,
  // and the last becomes '3' for a contactless sale. Code 16 without contact gives "00000040008",
  // and with contact "00000040003".
  char texto[12] = "00000000008";
  if (codigo == 16 || codigo == 17 || codigo == 26) texto[6] = '4';
  if (semContato) texto[10] = '3';
  return Escreve(m, indice, texto, 11);
}

}  // namespace

int MontaBit61(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  return EscreveBit61(m, indice, t.dados->codigoTrn,
                      t.mod->layout->temSemContato && t.dados->semContato == '1');
}

int MontaBit61Desfazimento(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const RegDesfazimento *d = t.ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  const uint8_t desfeito = d->regLog.bytes[RLR_CODIGO_DESFEITO];
  if (t.mod->layout->bit61PorMtiDesfeito) {
    /* The reversed transaction's own MTI tells a pre-authorization, whatever its code. */
    const bool preAutorizacao = memcmp(CampoRegLog(&d->regLog, RLR_MTI_DESFEITO), "0100", 4) == 0;
    // The code passed serves just to choose the seventh character: 16 sets '4' and 0 leaves '0'.
    // Reversals on such a layout carry no contactless mark.
    return EscreveBit61(m, indice, preAutorizacao ? 16 : 0, false);
  }
  // Unlike bits 22 and 32, this test stands without the one on 'G', so the reversal of a cash 'H'
  // drops bit 61 too.
  if (ContaEmDinheiro(t, desfeito, d->regLog.bytes[RLR_MEIO_PAGAMENTO]))
    return IsoDescartaCampo(m, indice);
  return EscreveBit61(m, indice, desfeito,
                      t.mod->layout->temSemContato && d->complemento.bytes[CLR_SEM_CONTATO] == '1');
}

// ---- Bit 63 ---------------------------------------------------------------------------------------

int MontaBit63(IsoMontagem *m, uint8_t indice) {
  return TemPinBlock(Pecas(m)) ? Escreve(m, indice, "0") : IsoDescartaCampo(m, indice);
}

int MontaBit63Ip(IsoMontagem *m, uint8_t indice) {
  char ip[64] = {};
  // A missing file or key gives the default address, and so does one that ValidaIp refuses below;
  // the bit is sent in any case.
  QD_InifileGetString("Geral", "IP", "127.0.0.1", ip, sizeof ip, kTesteComunicacao);
  uint8_t bytes[4];
  /* An address the echo check refuses would put more than two digits in a part. */
  if (!ValidaIp(ip, bytes)) ValidaIp("127.0.0.1", bytes);
  char texto[9];
  snprintf(texto, sizeof texto, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return Escreve(m, indice, texto, 8);
}

// ---- Bit 67 ---------------------------------------------------------------------------------------

int MontaBit67(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  const int parcelas = atoi(t.dados->parcelas);
  // Zero, one and a text that is not a number count as a single payment and drop the bit. Three
  // instalments are sent as "03" and copied to the log.
  if (parcelas <= 1) return IsoDescartaCampo(m, indice);
  char texto[4];
  snprintf(texto, sizeof texto, "%02d", parcelas % 100);
  return EscreveECopia(m, indice, t.log, RLR_PARCELAS, 2, texto, 2);
}

int MontaBit67Cdc(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[4];
  // Differs from MontaBit67 in sending the count even when it is one, as "01".
  snprintf(texto, sizeof texto, "%02d", atoi(t.dados->parcelas) % 100);
  return EscreveECopia(m, indice, t.log, RLR_PARCELAS, 2, texto, 2);
}

// ---- Bits 70, 123, 124, 127 -------------------------------------------------------------------------

int MontaBit70(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, "001"); }
int MontaBit70Zero(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, "000"); }

int MontaBit123(IsoMontagem *m, uint8_t indice) {
  return Escreve(m, indice, Pecas(m).mod->layout->textoBit123);
}

namespace {

int EscreveSerial(IsoMontagem *m, uint8_t indice, const Trn &t, const char *serial) {
  char texto[21];
  // Pads with blanks or cuts to exactly 20 characters. The complement keeps that same text, which
  // the reversal and the confirmation send again, so it must be stored whatever the serial's
  // source.
  snprintf(texto, sizeof texto, "%-20.20s", serial);
  GravaCampoComplemento(t.comp, CLR_BIT124, CLR_BIT124_TAM - 1, texto);
  return Escreve(m, indice, texto, 20);
}

}  // namespace

int MontaBit124(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  // The serial sent by the request wins. Otherwise it is looked up in the company's terminal file,
  // under the terminal's name, and a terminal that is not found there yields blanks; the bit is
  // never dropped.
  if (!Vazio(t.dados->serialPinpad)) return EscreveSerial(m, indice, t, t.dados->serialPinpad);
  char serial[64] = {};
  if (t.empresa != nullptr) {
    char caminho[128];
    char terminal[9] = {};
    // The request's 8 characters have no terminator of their own, so the zeroed ninth byte is
    // needed to use them as a section name.
    memcpy(terminal, t.mod->areas.requisicao + 4, 8);
    snprintf(caminho, sizeof caminho, "/morvo/./config/empresas/%.8s/terminais.ini", t.empresa->codigo);
    VigiaArquivoIni(caminho);
    // The key as a file holds it: keys are read without their blanks, so a name with a leading
    // blank would never match and every terminal would send blanks.
    QD_InifileGetString(terminal, "NumeroSeriePinPad", " ", serial, sizeof serial, caminho);
  } else {
    serial[0] = ' ';
  }
  return EscreveSerial(m, indice, t, serial);
}

int MontaBit124Pinpad(IsoMontagem *m, uint8_t indice) {
  const Trn t = Pecas(m);
  char texto[21];
  // Same form as EscreveSerial, but nothing is kept in the complement, and an empty serial goes
  // out as 20 blanks without a search in the terminal file.
  snprintf(texto, sizeof texto, "%-20.20s", t.dados->serialPinpad);
  return Escreve(m, indice, texto, 20);
}

int MontaBit124Desfazimento(IsoMontagem *m, uint8_t indice) {
  const RegDesfazimento *d = Pecas(m).ctx->desfazimento;
  if (d == nullptr) return Falha(m, indice, MONTA_DADOS_INVALIDOS_PDV, "Dados invalidos ");
  // A fixed 20 characters can be read back because EscreveSerial stores exactly that many.
  return Escreve(m, indice, CampoComplemento(&d->complemento, CLR_BIT124), 20);
}

int MontaBit127Zeros(IsoMontagem *m, uint8_t indice) { return Escreve(m, indice, "000000000"); }

// The 0220 of a stored offline transaction: its record is the sender's copy, not the request's.
int MontaBit127Offline(IsoMontagem *m, uint8_t indice) {
  const RegLogRedecard *log = RegLogOffLine();
  const size_t n = TamLog(log, RLR_NSU_DESFEITO, RLR_NSU_DESFEITO_TAM - 1);
  // A stored record without that number sends no bit 127, and the message goes on without it.
  if (n == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, CampoRegLog(log, RLR_NSU_DESFEITO), n);
}

int MontaBit127Confirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveLog(m, indice, Pecas(m).log, RLR_NSU_HOST, RLR_NSU_HOST_TAM - 1);
}

}  // namespace redecard
