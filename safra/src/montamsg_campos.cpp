/*
 * Supplies the value of each message bit. A builder reaches the transaction, company and log
 * records through the montage's context, then writes its bit, drops it with IsoDescartaCampo, or
 * returns a failure status. Request builders mostly go through EscreveECopia, which also stores in
 * the log what was sent; reversals, confirmations and probe answers read an existing record or
 * message instead. The order of the bits matters: bit 22 needs the PIN block that bit 52 wipes,
 * and bit 23 needs a chip tag that bit 55 may remove. Card data is registered for masking once it
 * stands in the message.
 */
#include "montamsg_campos.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <string>
#include <string_view>

#include "auxtexto.h"
#include "campos_decimais.h"
#include "cifraregistro.h"
#include "classes_caracteres.h"
#include "montamsg.h"
#include "qd_mem.h"
#include "qd_relogio.h"
#include "timeouts_safra.h"
#include "tlv.h"
#include "tracebasico.h"

namespace safra {

namespace {

constexpr char kFonte[] = "montamsg";

// The cast holds only for a montage started by IniciaMontagem, which stores the context there.
ContextoMontaSafra *Ctx(IsoMontagem *m) { return static_cast<ContextoMontaSafra *>(m->contexto); }

/* "%0*d": the sign, then the digits with '0's in front up to `largura` characters in all,
 * terminated; the length written (`saida` holds at least 12 characters and the width). */
size_t FormataInteiroZeros(int valor, unsigned largura, char *saida) {
  // The shortcut takes values that cannot outgrow the width: 7 at width 3 gives "007". Negative
  // values and larger ones, such as 1000 at width 3, go on to the general path.
  if (largura >= 1 && largura <= 3 && valor >= 0 &&
      valor < (largura == 3 ? 1000 : largura == 2 ? 100 : 10)) {
    /* A value that fills its width exactly (a card sequence, instalments): its digits, no
     * loop. */
    IsoEscreveDecimal(saida, static_cast<uint32_t>(valor), largura);
    saida[largura] = '\0';
    return largura;
  }
  // Enough for a 32-bit magnitude, at most 2147483648.
  char digitos[10];
  unsigned n = 0;
  // Negating in unsigned arithmetic also works for the lowest int, whose positive value an int
  // cannot hold.
  uint32_t resto = valor < 0 ? 0u - static_cast<uint32_t>(valor) : static_cast<uint32_t>(valor);
  // Runs at least once, so zero yields one digit. The digits come out last first and are reversed
  // when copied.
  do {
    digitos[n++] = static_cast<char>('0' + resto % 10);
    resto /= 10;
  } while (resto != 0);
  size_t i = 0;
  if (valor < 0) saida[i++] = '-';
  // The sign counts towards the width: -5 at width 3 has two characters used, gets one '0' and
  // becomes "-05".
  for (unsigned usados = static_cast<unsigned>(i) + n; usados < largura; ++usados) saida[i++] = '0';
  while (n > 0) saida[i++] = digitos[--n];
  saida[i] = '\0';
  return i;
}

// For a zero byte, 00 minus 01 gives FF, and only its high bit survives the two ANDs as 80. The
// borrow can also flag a 01 byte just above a zero one, so only the lowest flag is reliable.
constexpr uint64_t kUns = 0x0101010101010101ull, kAltos = 0x8080808080808080ull;

/* The bytes of a word that are zero, as their high bits (exact up to the first one). */
inline uint64_t BytesZero(uint64_t w) { return (w - kUns) & ~w & kAltos; }

/* strnlen over a field of N characters, read a word at a time: a build reads a dozen short
 * fields, and a library call for each cost more than the reading. */
template <size_t N>
size_t TamanhoCurto(const char (&texto)[N]) {
  size_t i = 0;
  /* The lowest flagged byte is the first NUL only when the first character is the word's
   * lowest byte; other byte orders read one character at a time. */
  if constexpr (std::endian::native == std::endian::little) {
    // Stops while a whole word still fits, so no byte beyond the array is read.
    for (; i + 8 <= N; i += 8) {
      uint64_t w;
      memcpy(&w, texto + i, 8);
      // The flag is the top bit of its byte: a NUL in byte 2 sets bit 23, and 23 >> 3 gives 2
      // again.
      if (const uint64_t zeros = BytesZero(w)) return i + (std::countr_zero(zeros) >> 3);
    }
  }
  // Reads the tail of a field whose size is not a multiple of eight, or the whole field on other
  // byte orders.
  for (; i < N; ++i)
    if (texto[i] == '\0') return i;
  // N means that no NUL was found, which TamanhoTexto relies on to tell a full field.
  return N;
}

/* strnlen(texto, limite) for a limit within the field. */
template <size_t N>
size_t TamanhoAte(const char (&texto)[N], size_t limite) {
  const size_t n = TamanhoCurto(texto);
  return n < limite ? n : limite;
}

/* strlen of a field of N characters: the same reading, and strlen itself for a field that fills
 * its array (it goes on where the field ends). */
template <size_t N>
size_t TamanhoTexto(const char (&texto)[N]) {
  const size_t n = TamanhoCurto(texto);
  return n < N ? n : strlen(texto);
}

// The length is explicit, so the value needs no terminator and may contain NUL bytes, as the
// header of bit 48 does.
int Escreve(IsoMontagem *m, uint8_t indice, const char *texto, size_t n) {
  return MontaCampoTipado(m, texto, static_cast<uint32_t>(n), indice);
}

// For terminated text only; a NUL inside the value would cut it short.
int EscreveTexto(IsoMontagem *m, uint8_t indice, const char *texto) {
  return Escreve(m, indice, texto, strlen(texto));
}

// The view points into the record and is not terminated: use it with its size, and only while the
// record is in place.
std::string_view Campo(const RegLogSafra *r, size_t offset, size_t tamanho) {
  return {CampoRegLogC(r, offset), TamanhoCampoRegLog(r, offset, tamanho)};
}

// Sends a stored field without copying anything back, since the record is already the source.
int EscreveCampo(IsoMontagem *m, uint8_t indice, const RegLogSafra *r, size_t offset,
                 size_t tamanho) {
  const std::string_view v = Campo(r, offset, tamanho);
  return Escreve(m, indice, v.data(), v.size());
}

/* What GravaCampoRegLog stores for the first `n` characters of an unterminated value: those up
 * to a NUL, cut to the field, NULs after. A few characters a field, copied in place: the build
 * stores six of these. */
void GravaValorRegLog(RegLogSafra *r, size_t offset, size_t tamanho, const char *valor,
                      size_t n) {
  char *campo = reinterpret_cast<char *>(r->bytes + offset);
  // A value longer than the field is cut here, so the padding length below cannot go negative.
  const size_t fim = n < tamanho ? n : tamanho;
  size_t i = 0;
  if (fim >= 4 && fim <= 16) {
    /* Four to sixteen characters are two overlapping words: without a NUL among them they
     * are copied whole. */
    bool semNul;
    // With ten characters, the first word covers 0 to 7 and the second 2 to 9, so together they
    // see each one.
    if (fim >= 8) {
      uint64_t inicio, final;
      memcpy(&inicio, valor, 8);
      memcpy(&final, valor + fim - 8, 8);
      semNul = (BytesZero(inicio) | BytesZero(final)) == 0;
    } else {
      // The same with four-byte words: six characters are covered by 0 to 3 and 2 to 5.
      uint32_t inicio, final;
      memcpy(&inicio, valor, 4);
      memcpy(&final, valor + fim - 4, 4);
      // BytesZero works on 64 bits, so the four empty upper bytes of the widened word would always
      // be flagged; the mask keeps the lower four.
      semNul = ((BytesZero(inicio) | BytesZero(final)) & 0xFFFFFFFFu) == 0;
    }
    if (semNul) {
      IsoCopiaCurta(campo, valor, static_cast<uint32_t>(fim));
      i = fim;
    }
  }
  // Handles the short and long lengths, and values with a NUL among them, where the copy must
  // stop. After a whole copy `i` equals `fim` and nothing is left to do.
  for (; i < fim && valor[i] != '\0'; ++i) campo[i] = valor[i];
  // Clears the rest of the field, so no tail of a longer earlier value survives.
  IsoPreencheCurto(campo + i, '\0', static_cast<uint32_t>(tamanho - i));
}

/* Writes the value and copies what went out (prefix excluded) into a record field. */
int EscreveECopia(IsoMontagem *m, uint8_t indice, const char *texto, size_t n, RegLogSafra *r,
                  size_t offset, size_t tamanho) {
  // The length before the write marks where this field begins in the output.
  const uint32_t antes = m->tamanho;
  const int st = Escreve(m, indice, texto, n);
  // On a failure, or without a record, nothing is copied, so the record does not show a value that
  // was not sent.
  if (st != 0 || r == nullptr) return st;
  const uint8_t prefixo = m->layout->campos[indice].digitosPrefixo;
  // The copy is read from the message and not from the input, so the record holds the value as the
  // engine formatted it. For bit 2 with 16 digits the message grows by 18; skipping the two prefix
  // digits leaves the 16.
  GravaValorRegLog(r, offset, tamanho, m->saida + antes + prefixo, m->tamanho - antes - prefixo);
  return 0;
}

/* atoi's value; read in place when the text starts with one to nine digits (no blank, sign or
 * overflow to mind), else by atoi itself. */
int Inteiro(const char *texto) {
  uint64_t valor = 0;
  // Nine digits stay below 1000000000 and so fit an int. A tenth digit sends the text to atoi.
  const uint32_t i = LeDecimalPrefixo(texto, 9, &valor);
  if (i == 0 || SoDigitos(texto + i, 1)) return atoi(texto);
  return static_cast<int>(valor);
}

bool Vazio(const char *texto) { return texto == nullptr || texto[0] == '\0'; }

/* The local time as "%m%d%H%M%S" or "%y%m%d%H%M%S". */
void Agora(const char *formato, char *saida, size_t tamanho) {
  // When the clock or the formatting fails, the result is an empty string, so callers have a
  // terminated text either way.
  struct tm tm;
  if (QD_RelogioLocal(&tm) == nullptr || strftime(saida, tamanho, formato, &tm) == 0)
    saida[0] = '\0';
}

/* Digits stay, every other character of the terminal code becomes '0'. */
void TerminalNumerico(const RegLogSafra *r, char saida[9]) {
  // Reads all eight characters whatever the field's length, and a NUL also becomes '0': "PDV12"
  // gives "00012000".
  const char *t = CampoRegLogC(r, RLS_TERMINAL);
  for (int i = 0; i < 8; ++i) saida[i] = (t[i] >= '0' && t[i] <= '9') ? t[i] : '0';
  saida[8] = '\0';
}

/* Masks the digits of a card field between its first six and its last four digits. */
void MascaraEntreDigitos(IsoMontagem *m, const char *campo, uint32_t tamanho) {
  uint32_t digitos = 0;
  for (uint32_t i = 0; i < tamanho; ++i) digitos += campo[i] >= '0' && campo[i] <= '9';
  // With ten digits or fewer the first six and the last four cover everything, so nothing is left
  // to mask.
  if (digitos <= 10) return;
  uint32_t inicio = 0, fim = tamanho, vistos = 0;
  // Finds the place just after the sixth digit, skipping letters and separators. In
  // "B123456789012^X" that is index 7.
  for (uint32_t i = 0; i < tamanho; ++i)
    if (campo[i] >= '0' && campo[i] <= '9' && ++vistos == 6) {
      inicio = i + 1;
      break;
    }
  // The same from the end: the fourth digit from the right in that example is the 9 at index 9, so
  // "78" is masked.
  for (uint32_t i = tamanho, vistosFim = 0; i-- > 0;)
    if (campo[i] >= '0' && campo[i] <= '9' && ++vistosFim == 4) {
      fim = i;
      break;
    }
  // The span is continuous, so separators between the two ends are masked along with the digits.
  if (fim > inicio) IsoMascaraCampo(m, campo + inicio, static_cast<uint16_t>(fim - inicio));
}

/* The card number of bit 2 (n digits after its two-digit prefix at `campo`) is masked after
 * its first six digits, up to its last four (to its end below 12 digits). */
void MascaraCartaoBit2(IsoMontagem *m, char *campo, size_t n) {
  // The start is two prefix digits plus six card digits. Sixteen digits mask the middle 6 and
  // leave 4; ten digits mask the last 4; six or fewer mask nothing.
  if (n > 6) IsoMascaraCampo(m, campo + 8, static_cast<uint16_t>(n < 12 ? n - 6 : n - 10));
}

// Positions count from one, so position 6 is offset 5.
void DefinePosicoes(char *codigo, const char *posicoes6a9) { memcpy(codigo + 5, posicoes6a9, 4); }

int EscrevePosDataCode(IsoMontagem *m, uint8_t indice, const char codigo[15]) {
  return Escreve(m, indice, codigo, 15);
}

/* Base of the POS data code: the company entry's, else the last one copied from an entry. */
void BasePosDataCode(const ContextoMontaSafra *ctx, char codigo[16]) {
  // Neither copy below goes past 15 characters, so the zero fill keeps the sixteenth as the
  // terminator.
  memset(codigo, 0, 16);
  if (ctx->empresa != nullptr && !Vazio(ctx->empresa->posDataCode))
    memcpy(codigo, ctx->empresa->posDataCode, TamanhoAte(ctx->empresa->posDataCode, 15));
  else if (!Vazio(ctx->trn->posDataCode))
    memcpy(codigo, ctx->trn->posDataCode, TamanhoAte(ctx->trn->posDataCode, 15));
}

/* The referenced transaction's NSU, date, time and terminal (28 characters after the MTI), and
 * the copies of its document, date and time into the current record. */
int MontaOriginal(IsoMontagem *m, uint8_t indice, const char *mti, bool copiaSempre) {
  ContextoMontaSafra *ctx = Ctx(m);
  char valor[29];
  const RegLogSafra *ref = ctx->referenciado;
  const bool temNsu = ref != nullptr && TamanhoCampoRegLog(ref, RLS_NSU, RLS_NSU_TAM) > 0;
  // Without an NSU there is nothing to point to, and the value is 28 zeros. A cancellation
  // (copiaSempre) still states the original MTI in the first four; an advice leaves them zero.
  if (!temNsu) {
    memset(valor, '0', 28);
    if (copiaSempre) memcpy(valor, mti, 4);
  } else {
    char terminal[9];
    TerminalNumerico(ref, terminal);
    // 4 + 6 + 4 + 6 + 8 makes the 28. The precisions are needed because record fields have no
    // terminator, and the widths keep each part in its column: NSU "123" goes out as "123   ".
    snprintf(valor, sizeof valor, "%.4s%-6.6s%-4.4s%-6.6s%.8s", mti,
             CampoRegLogC(ref, RLS_NSU), CampoRegLogC(ref, RLS_DATA), CampoRegLogC(ref, RLS_HORA),
             terminal);
  }
  // An advice without a referenced NSU leaves the current record as it was; a cancellation copies
  // the references whenever the referenced record exists.
  if (ref != nullptr && ctx->log != nullptr && (temNsu || copiaSempre)) {
    // One byte longer than the field and zero filled, so the document is terminated when it is
    // handed on.
    char documento[RLS_DOCUMENTO_TAM + 1] = {};
    memcpy(documento, CampoRegLogC(ref, RLS_DOCUMENTO), RLS_DOCUMENTO_TAM);
    GravaCampoRegLog(ctx->log, RLS_DOC_REFERENCIADO, RLS_DOC_REFERENCIADO_TAM, documento);
    memcpy(CampoRegLog(ctx->log, RLS_DATA_REFERENCIADA), CampoRegLogC(ref, RLS_DATA), 4);
    memcpy(CampoRegLog(ctx->log, RLS_HORA_REFERENCIADA), CampoRegLogC(ref, RLS_HORA), 6);
  }
  return Escreve(m, indice, valor, strnlen(valor, 28));
}

/* A text built in a fixed buffer (a request's build allocates nothing); an append that does
 * not fit marks it full. */
struct TextoFixo {
  char bytes[1024];
  size_t tamanho = 0;
  bool cheio = false;
  void Acrescenta(std::string_view texto) {
    // `tamanho` never exceeds the buffer, so the subtraction cannot wrap. A text that does not fit
    // is left out entirely, and `cheio` stays set so the caller can refuse the result.
    if (texto.size() > sizeof bytes - tamanho) {
      cheio = true;
      return;
    }
    IsoCopiaCurta(bytes + tamanho, texto.data(), static_cast<uint32_t>(texto.size()));
    tamanho += texto.size();
  }
  void Acrescenta(char c) { Acrescenta(std::string_view(&c, 1)); }
  // The text can hold the card's security code, so the used part is wiped on each way out of the
  // builder.
  ~TextoFixo() { QD_MemWipe(bytes, tamanho); }
};

/* A text field of the request context, not sent when empty. */
template <size_t N>
int EscreveSeHouver(IsoMontagem *m, uint8_t indice, const char (&texto)[N]) {
  const size_t n = strnlen(texto, N);
  if (n == 0) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, texto, n);
}

/* Appends a key or value in its self-describing form: digit count, length, text. */
void AcrescentaChaveValor(TextoFixo &saida, std::string_view texto) {
  // The first character says how many digits the length has. "CVV2_BR" has seven characters and
  // becomes "17CVV2_BR"; a value of twelve characters is preceded by "212".
  unsigned digitos = 1;
  for (size_t resto = texto.size(); resto >= 10; resto /= 10) ++digitos;
  char tamanho[24];
  tamanho[0] = static_cast<char>('0' + digitos);
  IsoEscreveDecimal(tamanho + 1, static_cast<uint32_t>(texto.size()), digitos);
  saida.Acrescenta(std::string_view(tamanho, digitos + 1));
  saida.Acrescenta(texto);
}

/* A key in its self-describing form (as AcrescentaChaveValor writes it), made when the program
 * is built. */
struct ChaveFixa {
  char bytes[32] = {};
  size_t tamanho = 0;
  template <size_t N>
  consteval ChaveFixa(const char (&chave)[N]) {
    // N counts the terminator of the literal, which is not part of the key.
    const size_t n = N - 1;
    // Four characters cover the digit count and up to three length digits, so a key may have 28
    // characters. The constructor runs only at compile time, so the throw stops the build.
    if (n + 4 > sizeof bytes) throw "key too long";
    unsigned digitos = 1;
    for (size_t resto = n; resto >= 10; resto /= 10) ++digitos;
    bytes[0] = static_cast<char>('0' + digitos);
    // Writes the length from its last digit back to its first: 15 puts '5' in bytes[2] and '1' in
    // bytes[1].
    for (size_t i = digitos, resto = n; i > 0; --i, resto /= 10)
      bytes[i] = static_cast<char>('0' + resto % 10);
    for (size_t i = 0; i < n; ++i) bytes[1 + digitos + i] = chave[i];
    tamanho = 1 + digitos + n;
  }
  std::string_view Texto() const { return {bytes, tamanho}; }
};

}  // namespace

// Engine hook for track fields, installed by IniciaMontagem. It is the way the card number reaches
// the log when MontaNumCartao drops bit 2.
void GuardaCartaoTrilha(IsoMontagem *m, uint8_t, const char *valor, uint32_t tamanho) {
  ContextoMontaSafra *ctx = Ctx(m);
  if (ctx->log == nullptr) return;
  // The card number is what stands before the '=': "1234567890=2512" stores 1234567890. Without a
  // separator the whole value is used, cut to the field.
  const void *igual = memchr(valor, '=', tamanho);
  const size_t n = igual != nullptr ? static_cast<size_t>(static_cast<const char *>(igual) - valor)
                              : tamanho;
  GravaValorRegLog(ctx->log, RLS_CARTAO, RLS_CARTAO_TAM, valor, n);
}

int MontaNumCartao(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  // With '1' the card data is a track and goes in bit 35 instead.
  if (ctx->trn->tipoDadosCartao == '1') return IsoDescartaCampo(m, indice);
  const char *cartao = ctx->trn->cartao;
  const size_t n = strnlen(cartao, sizeof ctx->trn->cartao);
  // Taken before the write, which moves the position on; the mask is counted from here, length
  // prefix included.
  char *inicio = IsoPosicaoEscrita(m);
  const int st = EscreveECopia(m, indice, cartao, n, ctx->log, RLS_CARTAO, RLS_CARTAO_TAM);
  if (st != 0) return st;
  MascaraCartaoBit2(m, inicio, n);
  return 0;
}

int MontaProcessamento(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const char *p = ctx->trn->codigoProcessamento;
  return EscreveECopia(m, indice, p, TamanhoTexto(ctx->trn->codigoProcessamento), ctx->log,
                       RLS_PROCESSAMENTO,
                       RLS_PROCESSAMENTO_TAM);
}

int MontaProcessamentoCarga(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const char *codigo =
      ctx->empresa != nullptr && ctx->empresa->origemCarga == '1' ? "900000" : "900001";
  // Seven bytes include the terminator. The request's own code is replaced, so the context agrees
  // with what is sent.
  memcpy(ctx->trn->codigoProcessamento, codigo, 7);
  return EscreveECopia(m, indice, codigo, 6, ctx->log, RLS_PROCESSAMENTO, RLS_PROCESSAMENTO_TAM);
}

int MontaValor(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  return EscreveECopia(m, indice, ctx->trn->valor, TamanhoTexto(ctx->trn->valor), ctx->log, RLS_VALOR,
                       RLS_VALOR_TAM);
}

/* Bits 7, 11 and 12 go out as zeros; the log insert stamps them where they stand. */
int MontaDataHoraZero(IsoMontagem *m, uint8_t indice) {
  // Must be read before the zeros are written. The field has no length prefix, so the address is
  // that of its first digit, where the log insert puts the real value.
  m->marcadores[MARCADOR_BIT7] = IsoPosicaoEscrita(m);
  return EscreveTexto(m, indice, "0000000000");
}

int MontaNsuZero(IsoMontagem *m, uint8_t indice) {
  m->marcadores[MARCADOR_BIT11] = IsoPosicaoEscrita(m);
  return EscreveTexto(m, indice, "000000");
}

int MontaDataHoraLocalZero(IsoMontagem *m, uint8_t indice) {
  // InsereLogMensagemSafra derives two stamps from this one address: the date here and the time
  // six characters later.
  m->marcadores[MARCADOR_BIT12] = IsoPosicaoEscrita(m);
  return EscreveTexto(m, indice, "000000000000");
}

int MontaValidade(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  // A track already carries the expiry date, so bit 14 goes only with other card data and only
  // when a date was given.
  if (ctx->trn->tipoDadosCartao == '1' || Vazio(ctx->trn->validade))
    return IsoDescartaCampo(m, indice);
  return EscreveECopia(m, indice, ctx->trn->validade, strlen(ctx->trn->validade), ctx->log,
                       RLS_VALIDADE, 4);
}

int MontaPosDataCode(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const DadosTrnSafra *trn = ctx->trn;
  char codigo[16];
  // The company's code is the base; only positions 6 to 9 are replaced to tell how this card was
  // entered.
  BasePosDataCode(ctx, codigo);
  // Depends on the PIN block still being there: MontaPinBlock wipes it when bit 52 is built.
  const bool pin = !Vazio(trn->pinBlock);
  const char *posicoes = nullptr;
  const char *modo = nullptr;
  // The chip comes first, whatever tipoDadosCartao says. With a PIN, base "51010000034C104"
  // becomes "51010151334C104", and the log gets "051".
  if (trn->chip) {
    posicoes = pin ? "1513" : "1511";
    modo = pin ? "051" : "052";
  } else if (trn->tipoDadosCartao == '1') {
    posicoes = pin ? "1213" : "1200";
    modo = pin ? "021" : "022";
  } else if (trn->tipoDadosCartao == '2') {
    posicoes = "0654";
    modo = "012";
  }
  // When no case applied, the base goes out unchanged and the log keeps the entry mode it had.
  if (posicoes != nullptr) DefinePosicoes(codigo, posicoes);
  // The stored mode is what later lets PosicoesDoModoEntrada rebuild the same positions for a
  // cancellation or a reversal.
  if (modo != nullptr && ctx->log != nullptr) memcpy(CampoRegLog(ctx->log, RLS_MODO_ENTRADA), modo, 3);
  return EscrevePosDataCode(m, indice, codigo);
}

/* Positions 6 to 9 of a POS data code as the request of a transaction entered so (its record's
 * entry mode) set them; an entry mode it does not know leaves them as they are. */
void PosicoesDoModoEntrada(char *codigo, const char *modo) {
  // Undoes the choice in MontaPosDataCode: the second character tells typed, track or chip, and a
  // third of '1' means with PIN. So "021" gives "1213" and "052" gives "1511". The two functions
  // must change together.
  if (modo[1] == '1') DefinePosicoes(codigo, "0654");
  if (modo[1] == '2') DefinePosicoes(codigo, modo[2] == '1' ? "1213" : "1200");
  if (modo[1] == '5') DefinePosicoes(codigo, modo[2] == '1' ? "1513" : "1511");
}

/* Cancellations of rows 26 and 27 take positions 6 to 9 from how the cancelled transaction
 * was entered. */
int MontaPosDataCodeCancelamento(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  char codigo[16];
  BasePosDataCode(ctx, codigo);
  // Without the cancelled record the base code is sent as it stands.
  if (ctx->referenciado != nullptr)
    PosicoesDoModoEntrada(codigo, CampoRegLogC(ctx->referenciado, RLS_MODO_ENTRADA));
  return EscrevePosDataCode(m, indice, codigo);
}

int MontaPosDataCodeDesfazimento(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  char codigo[16] = {};
  // The sale's own company gives the base (its caller finds it, open or not); never the code
  // another company's request left behind.
  if (ctx->empresa != nullptr)
    memcpy(codigo, ctx->empresa->posDataCode, strnlen(ctx->empresa->posDataCode, 15));
  else
    memcpy(codigo, "51010000034C104", 15);
  // Positions 6 to 9 say how the sale was entered, as its own request said it: a company's code
  // may hold placeholders there that only a request fills, and a host that checks the field
  // must see the reversed sale's digits.
  if (ctx->desfazimento != nullptr) {
    const char *modo = CampoRegLogC(ctx->desfazimento, RLS_MODO_ENTRADA);
    PosicoesDoModoEntrada(codigo, modo);
    // The field has no terminator, hence the comparison with an explicit length. Only mode "051"
    // is carried into the current record.
    if (std::string_view(modo, 3) == "051" && ctx->log != nullptr)
      memcpy(CampoRegLog(ctx->log, RLS_MODO_ENTRADA), "051", 3);
  }
  return EscrevePosDataCode(m, indice, codigo);
}

int MontaSequenciaCartao(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  DadosTrnSafra *trn = ctx->trn;
  const size_t chip = strnlen(trn->dadosChip, sizeof trn->dadosChip);
  // The sequence number exists only in chip data; other entries go without bit 23.
  if (!trn->chip || chip == 0) return IsoDescartaCampo(m, indice);
  uint32_t tamanho = 0;
  // Reads tag 5F34 from the hexadecimal text. This has to happen before bit 55 is built, because
  // MontaDadosChip can remove that tag when the company's list lacks it.
  const char *valor =
      BuscaTagTlvHexTamanho(trn->dadosChip, static_cast<uint32_t>(chip), 0x5F34, &tamanho);
  if (valor == nullptr || tamanho < 1 || tamanho > 10) return IsoDescartaCampo(m, indice);
  memcpy(trn->numeroSequenciaCartao, valor, tamanho);
  trn->numeroSequenciaCartao[tamanho] = '\0';
  char texto[16];
  // The remainder keeps three digits at most: the text "01" becomes 1 and is sent as "001".
  const size_t n = FormataInteiroZeros(Inteiro(trn->numeroSequenciaCartao) % 1000, 3, texto);
  return Escreve(m, indice, texto, n);
}

int MontaCodigoFuncao(IsoMontagem *m, uint8_t indice) {
  struct Funcao {
    const char *mti;
    const char *codigo;
  };
  static constexpr Funcao kFuncoes[] = {
      {"1100", "100"}, {"1200", "200"}, {"1220", "200"}, {"1400", "200"}, {"1202", "201"},
      {"1222", "201"}, {"1402", "201"}, {"1420", "400"}, {"1604", "604"}, {"1614", "604"},
      {"1624", "690"}, {"1804", "831"},
  };
  // Sent for an MTI the table does not list.
  const char *codigo = "000";
  /* Every MTI of the table has four characters: comparing four bytes is strncmp's answer. */
  for (const Funcao &f : kFuncoes)
    if (memcmp(Ctx(m)->mti, f.mti, 4) == 0) {
      codigo = f.codigo;
      break;
    }
  return EscreveTexto(m, indice, codigo);
}

int MontaTrilha2(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  // Typed card data ('2') has no track; the number goes in bit 2.
  if (ctx->trn->tipoDadosCartao == '2') return IsoDescartaCampo(m, indice);
  char *inicio = IsoPosicaoEscrita(m);
  const uint32_t antes = m->tamanho;
  // Writing this field makes the engine call GuardaCartaoTrilha, which is why nothing is copied to
  // the log here.
  const int st = Escreve(m, indice, ctx->trn->cartao, TamanhoTexto(ctx->trn->cartao));
  if (st != 0) return st;
  const uint32_t trilha = m->tamanho - antes - 2;
  if (trilha > 8) IsoMascaraCampo(m, inicio + 8, static_cast<uint16_t>(trilha - 8));
  return 0;
}

int MontaTerminal(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  // Without a company entry the terminal comes from the log record itself, so it is not copied
  // back. With neither, an empty text is passed and the engine decides.
  if (ctx->empresa == nullptr)
    return ctx->log != nullptr ? EscreveCampo(m, indice, ctx->log, RLS_TERMINAL_LOGICO, 8)
                               : EscreveTexto(m, indice, "");
  const char *t = ctx->empresa->conf.terminalLogico;
  return EscreveECopia(m, indice, t, TamanhoAte(ctx->empresa->conf.terminalLogico, 8), ctx->log,
                       RLS_TERMINAL_LOGICO, 8);
}

int MontaEstabelecimento(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  // The same fallback as for the terminal: company entry, then log record, then empty text.
  if (ctx->empresa == nullptr)
    return ctx->log != nullptr ? EscreveCampo(m, indice, ctx->log, RLS_ESTABELECIMENTO, 15)
                               : EscreveTexto(m, indice, "");
  const char *e = ctx->empresa->conf.codigoEstabelecimento;
  return EscreveECopia(m, indice, e, TamanhoAte(ctx->empresa->conf.codigoEstabelecimento, 15),
                       ctx->log, RLS_ESTABELECIMENTO,
                       RLS_ESTABELECIMENTO_TAM);
}

int MontaTrilha1(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  // Track 1 goes only with card data of type '1', and only when it was read.
  if (ctx->trn->tipoDadosCartao != '1' || Vazio(ctx->trn->trilha1))
    return IsoDescartaCampo(m, indice);
  char *inicio = IsoPosicaoEscrita(m);
  const uint32_t antes = m->tamanho;
  const int st = EscreveTexto(m, indice, ctx->trn->trilha1);
  if (st != 0) return st;
  // The two prefix digits are left out, otherwise they would count among the six digits kept
  // visible.
  MascaraEntreDigitos(m, inicio + 2, m->tamanho - antes - 2);
  return 0;
}

// The field is a five-byte header, the four-character sub-fields, three digits with the length of
// the pairs, and then the pairs themselves.
int MontaDadosEstruturados(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const DadosTrnSafra *trn = ctx->trn;
  // At most eight characters are used: a code gives "9100" or "9000" but not both, and the
  // boarding fee adds "9500".
  char subcampos[13];
  size_t tamSub = 0;
  const uint8_t codigo = ctx->codigoTrn;
  auto subcampo = [&](const char *c) {
    memcpy(subcampos + tamSub, c, 4);
    tamSub += 4;
  };
  // Code 25 with a boarding fee ends up with "90009500", so tamSub is 8.
  if (codigo == 16 || codigo == 17 || codigo == 26) subcampo("9100");
  if (codigo == 25 || codigo == 27) subcampo("9000");
  if (!Vazio(trn->taxaEmbarque)) subcampo("9500");

  /* The pairs are written in place after the header, the sub-fields and the pairs' length,
   * which are filled in once the pairs are known. */
  TextoFixo campo;
  // Header, sub-fields and the three length digits: with one sub-field the pairs start at offset
  // 12.
  const size_t inicioPares = 5 + tamSub + 3;
  // Skips over space not yet written. It is filled before the field is sent, and counting it here
  // makes campo.tamanho the length of the whole field.
  campo.tamanho = inicioPares;
  size_t inicioCvv = 0, tamanhoCvv = 0;
  auto par = [&campo](const ChaveFixa &chave, std::string_view valor) {
    // An empty value drops its key as well, so no pair goes out half filled.
    if (valor.empty()) return;
    campo.Acrescenta(chave.Texto());
    AcrescentaChaveValor(campo, valor);
  };
  if (!Vazio(trn->taxaEmbarque)) {
    char taxa[24];
    // Twelve digits with leading zeros: "1500" becomes "000000001500".
    snprintf(taxa, sizeof taxa, "%012lld", atoll(trn->taxaEmbarque));
    par("AIRPORT_TAX_FEE", taxa);
  }
  // The current record comes first; the reversed one helps out when there is no log or its
  // terminal is empty.
  const RegLogSafra *comTerminal = ctx->log;
  if (comTerminal == nullptr || TamanhoCampoRegLog(comTerminal, RLS_TERMINAL, 8) == 0)
    comTerminal = ctx->desfazimento;
  if (comTerminal != nullptr && TamanhoCampoRegLog(comTerminal, RLS_TERMINAL, 8) > 0) {
    char terminal[9];
    TerminalNumerico(comTerminal, terminal);
    // TerminalNumerico fills eight characters, but only the field's own length is sent: "PDV12"
    // goes out as "00012".
    par("CHECK_OUT_ID",
        std::string_view(terminal, TamanhoCampoRegLog(comTerminal, RLS_TERMINAL, 8)));
  }
  // The company entry decides when there is one. Otherwise the number comes from the transaction's
  // complement, or from the reversal's when the transaction has none.
  if (ctx->empresa != nullptr)
    par("BR_TAX_ID", std::string_view(ctx->empresa->cnpj, TamanhoAte(ctx->empresa->cnpj, 19)));
  else if (const ComplementoLogSafra *c = ctx->complemento != nullptr
                                              ? ctx->complemento
                                              : ctx->complementoDesfazimento) {
    const char *cnpj = reinterpret_cast<const char *>(c->bytes + CLS_CNPJ);
    par("BR_TAX_ID", std::string_view(cnpj, strnlen(cnpj, CLS_CNPJ_TAM)));
  }
  par("TERMINAL_SERIAL_NUMBER",
      Vazio(trn->numeroSeriePinpad)
          ? std::string_view("000000000000000")
          : std::string_view(trn->numeroSeriePinpad, TamanhoTexto(trn->numeroSeriePinpad)));
  if (!Vazio(trn->codigoSeguranca)) {
    tamanhoCvv = TamanhoTexto(trn->codigoSeguranca);
    par("CVV2_BR", std::string_view(trn->codigoSeguranca, tamanhoCvv));
    // The value was the last thing appended, so it starts its own length before the end. This must
    // be taken now, because ORG_NSU is appended after it.
    inicioCvv = campo.tamanho - tamanhoCvv;
  }
  // The order of preference is the reversed record's document, then this request's own, then the
  // referenced one.
  std::string_view documento =
      !Vazio(trn->documento)
          ? std::string_view(trn->documento, TamanhoTexto(trn->documento))
          : std::string_view(trn->documentoReferenciadoLongo,
                             TamanhoTexto(trn->documentoReferenciadoLongo));
  if (ctx->desfazimento != nullptr &&
      TamanhoCampoRegLog(ctx->desfazimento, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM) > 0)
    documento = Campo(ctx->desfazimento, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM);
  // Twelve characters or more lose the first one: "012345678901" is sent as "12345678901". Shorter
  // ones are untouched.
  if (documento.size() >= 12) documento.remove_prefix(1);
  par("ORG_NSU", documento);

  const size_t tamanhoPares = campo.tamanho - inicioPares;
  if (tamSub == 0 && tamanhoPares == 0) return IsoDescartaCampo(m, indice);
  /* The header's length byte counts the whole field. */
  const size_t total = campo.tamanho;
  // The header holds the length in one byte, so 255 is the limit. The failure names bit 48 but
  // passes no data, since the text may contain the security code.
  if (campo.cheio || total > 255)
    return IsoFalha(m, ISO_TAMANHO_ERRADO, "TAMANHO ERRADO", static_cast<uint8_t>(indice + 1),
                    nullptr, 0);
  // With one sub-field and 38 characters of pairs, the total is 5 + 4 + 3 + 38 = 50, so the third
  // byte is 0x32. The last two bytes say whether sub-fields and pairs are present.
  const char cabecalho[5] = {'\xF0', '\0', static_cast<char>(total), tamSub > 0 ? '\x10' : '\0',
                             tamanhoPares > 0 ? '\x01' : '\0'};
  memcpy(campo.bytes, cabecalho, 5);
  memcpy(campo.bytes + 5, subcampos, tamSub);
  /* Below 256: the whole field's length fits a byte. */
  IsoEscreveDecimal(campo.bytes + 5 + tamSub, static_cast<uint32_t>(tamanhoPares), 3);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, campo.bytes, campo.tamanho);
  // inicioCvv counts from the start of the field's content, and the 3 skips the length prefix in
  // front of it in the message.
  if (st == 0 && tamanhoCvv > 0)
    IsoMascaraCampo(m, inicio + 3 + inicioCvv, static_cast<uint16_t>(tamanhoCvv));
  return st;
}

int MontaMoeda(IsoMontagem *m, uint8_t indice) {
  const RegEmpresa *empresa = Ctx(m)->empresa;
  // 986 is the ISO 4217 code of the Brazilian real.
  if (empresa == nullptr) return EscreveTexto(m, indice, "986");
  return Escreve(m, indice, empresa->moeda, TamanhoAte(empresa->moeda, 3));
}

int MontaPinBlock(IsoMontagem *m, uint8_t indice) {
  DadosTrnSafra *trn = Ctx(m)->trn;
  if (Vazio(trn->pinBlock)) return IsoDescartaCampo(m, indice);
  // Once the block is wiped, this flag is what still tells that the request had a PIN.
  trn->pinEnviado = 1;
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, trn->pinBlock, TamanhoTexto(trn->pinBlock));
  // Wiped whether or not the write succeeded. A second build from the same context therefore has
  // no bit 52 and takes the POS code for no PIN.
  QD_MemWipe(trn->pinBlock, sizeof trn->pinBlock);
  if (st == 0) IsoMascaraCampo(m, inicio, 16);
  return st;
}

int MontaKsn(IsoMontagem *m, uint8_t indice) {
  DadosTrnSafra *trn = Ctx(m)->trn;
  if (Vazio(trn->ksn)) return IsoDescartaCampo(m, indice);
  const size_t n = strnlen(trn->ksn, sizeof trn->ksn);
  // Two hexadecimal digits make one byte, so half the text's size is enough.
  uint8_t bytes[sizeof trn->ksn / 2 + 1] = {};
  int st;
  // An odd count or a character that is not hexadecimal stops the build with status 5, again
  // without showing the value.
  if (n % 2 != 0 || HexTextoParaBytes(trn->ksn, static_cast<uint16_t>(n), bytes) != 0)
    st = IsoFalha(m, 5, "DADOS INCONSISTENTES", static_cast<uint8_t>(indice + 1), nullptr, 0);
  else
    st = MontaCampoTipado(m, bytes, static_cast<uint32_t>(n / 2), indice);
  // Both forms of the value are wiped on success and on failure.
  QD_MemWipe(trn->ksn, sizeof trn->ksn);
  QD_MemWipe(bytes, sizeof bytes);
  return st;
}

int MontaDadosChip(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  DadosTrnSafra *trn = ctx->trn;
  // Needs the chip flag as well as the data; leftover data without the flag is not sent.
  if (!trn->chip || Vazio(trn->dadosChip)) return IsoDescartaCampo(m, indice);
  if (ctx->empresa != nullptr) {
    const size_t tamAid = strnlen(trn->aid, sizeof trn->aid);
    for (uint16_t i = 0; i < ctx->empresa->quantidadeTags && i < SAFRA_MAX_TAGS_OBRIGATORIAS; ++i) {
      const TagsObrigatoriasSafra &entrada = ctx->empresa->tags[i];
      char aid[sizeof entrada.aid] = {};
      size_t n = 0;
      // The entry's AID may contain blanks; they are taken out so that it compares with the
      // card's.
      for (size_t k = 0; k < 33 && entrada.aid[k] != '\0'; ++k)
        if (entrada.aid[k] != ' ') aid[n++] = entrada.aid[k];
      // Only the shorter length is compared, so an entry can name a family: "A000000003" matches a
      // card with "A0000000031010".
      const size_t comum = n < tamAid ? n : tamAid;
      if (strncmp(aid, trn->aid, comum) != 0) continue;
      static constexpr uint32_t kTags[] = {0x5F34, 0x5F20, 0x9F12, 0x4F, 0x50, 0x9F11, 0x84};
      // Only these seven tags can be removed, each when the entry's list does not ask for it.
      // Other tags of the card stay.
      for (uint32_t tag : kTags)
        if (!ExisteTagListaHex(entrada.tags, tag)) RemoveTagTlvHex(trn->dadosChip, tag);
      // The first entry that matches decides, so the order of the company's list matters.
      break;
    }
  }
  // Measured after the removals, which can shorten the data.
  const size_t n = strnlen(trn->dadosChip, sizeof trn->dadosChip);
  /* Tag FF20 and the byte count in upper-case hexadecimal, at least two digits, then the chip
   * data as it stands: written in two pieces, so no copy of the card data is made. */
  char cabecalho[8] = {'F', 'F', '2', '0'};
  unsigned digitosHex = 2;
  while (digitosHex < 4 && (n / 2) >> (4 * digitosHex) != 0) ++digitosHex;
  // Writes the count from its highest digit down. With 300 characters there are 150 bytes, 0x96,
  // so the header is "FF2096" and the chip data starts at offset 6.
  for (unsigned i = 0; i < digitosHex; ++i)
    cabecalho[4 + i] = "0123456789ABCDEF"[(n / 2) >> (4 * (digitosHex - 1 - i)) & 0xF];
  const size_t inicioChip = 4 + digitosHex;
  const IsoPedaco pedacos[] = {{cabecalho, static_cast<uint32_t>(inicioChip)},
                               {trn->dadosChip, static_cast<uint32_t>(n)}};
  char *inicio = IsoPosicaoEscrita(m);
  const int st = MontaCampoPedacos(m, pedacos, 2, indice);
  if (st != 0) return st;
  /* One walk over the chip data: the card number, tracks and cardholder name it carries are
   * masked where they stand in the field. */
  struct Mascaras {
    // The walk gives addresses inside trn->dadosChip. `chip` and `campo` are the starts of the
    // same data in the source and in the message, so an offset from one applies to the other.
    IsoMontagem *m;
    const char *chip;
    char *campo;
  } mascaras{m, trn->dadosChip, inicio + 3 + inicioChip};
  // Each tag listed here is masked in the audit; a further tag with card data would have to be
  // added, and the count of 5 raised.
  static constexpr uint32_t kTagsCartao[] = {0x5A, 0x57, 0x56, 0x9F1F, 0x5F20};
  PercorreTlvHexTags(
      trn->dadosChip, static_cast<uint32_t>(n), kTagsCartao, 5,
      [](void *usuario, uint32_t, uint32_t tamanho, const void *valor) {
        const auto *c = static_cast<Mascaras *>(usuario);
        if (tamanho > 0)
          IsoMascaraCampo(c->m, c->campo + (static_cast<const char *>(valor) - c->chip),
                          static_cast<uint16_t>(tamanho));
        return 0;
      },
      &mascaras);
  return 0;
}

// The advice refers to an earlier 1100. With `false`, a missing reference is sent as zeros only
// and copies nothing to the log.
int MontaOriginalAviso(IsoMontagem *m, uint8_t indice) {
  return MontaOriginal(m, indice, "1100", false);
}

int MontaOriginalCancelamento(IsoMontagem *m, uint8_t indice) {
  // The MTI of what is being cancelled depends on the code: 26 cancels a 1100, 27 a 1220, and the
  // others a 1200.
  const uint8_t codigo = Ctx(m)->trn->codigoInterno;
  return MontaOriginal(m, indice, codigo == 26 ? "1100" : codigo == 27 ? "1220" : "1200", true);
}

int MontaVersaoSoftware(IsoMontagem *m, uint8_t indice) {
  // The version repeats SAFRA_VERSAO of modulo_safra.h as its own literal, so both have to change
  // together.
  static constexpr char kResto[] = "0104" "TAVK" "MORVO" "6.1.0.30";
  char texto[64];
  // The length comes from the literal: 4 + 4 + 5 + 8 = 21 characters, which gives "04021" in front
  // of it.
  snprintf(texto, sizeof texto, "04%03zu%s", sizeof kResto - 1, kResto);
  return EscreveTexto(m, indice, texto);
}

int MontaParcelas(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const int parcelas = Inteiro(ctx->trn->parcelas);
  char texto[16];
  const size_t n = FormataInteiroZeros(parcelas % 100, 2, texto);
  // Stored even when the bit is dropped: a sale with "1" has "01" in the log and no bit 67, while
  // "3" has "03" in both.
  if (ctx->log != nullptr) GravaValorRegLog(ctx->log, RLS_PARCELAS, 2, texto, n);
  if (parcelas == 0 || parcelas == 1) return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, texto, n);
}

int MontaContadorCarga(IsoMontagem *m, uint8_t indice) {
  const RegEmpresa *empresa = Ctx(m)->empresa;
  char texto[16];
  // The remainder keeps the counter within eight digits: after 99999999 it starts again at
  // 00000000.
  snprintf(texto, sizeof texto, "%08u", empresa != nullptr ? empresa->contadorCarga % 100000000u : 0u);
  return EscreveTexto(m, indice, texto);
}

/* ---- Reversal advice ------------------------------------------------------------------------ */

int MontaNumCartaoDesfaz(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const RegLogSafra *rev = ctx->desfazimento;
  if (rev == nullptr) return IsoDescartaCampo(m, indice);
  // One byte longer than the record field and zero filled, so the number stays terminated when the
  // field is full.
  char cartao[RLS_CARTAO_TAM + 1] = {};
  memcpy(cartao, CampoRegLogC(rev, RLS_CARTAO), RLS_CARTAO_TAM);
  char claro[CLS_CARTAO_CIFRADO_TAM + 1] = {};
  const uint8_t *cifrado =
      ctx->complementoDesfazimento != nullptr ? ctx->complementoDesfazimento->bytes : nullptr;
  bool vazio = true;
  // A complement that is missing or holds only zeros counts as having no enciphered card number.
  for (int i = 0; cifrado != nullptr && i < CLS_CARTAO_CIFRADO_TAM; ++i) vazio &= cifrado[i] == 0;
  if (vazio) {
    // Noted in the audit, but the build goes on with the card number as the reversal record holds
    // it.
    TraceGravaAuditTexto(0, "Falha cartao cripto não encontrado", "", "MontaNumCartaoDesfaz",
                         kFonte, __LINE__);
  } else {
    // The deciphering takes the company, the first eight bytes and the sequence of the reversal
    // record itself, so those fields must be as they were when the number was enciphered.
    char empresa[9] = {}, ident[9] = {};
    memcpy(empresa, CampoRegLogC(rev, RLS_EMPRESA), 8);
    memcpy(ident, CampoRegLogC(rev, 0), 8);
    DecifraRegistro(claro, cifrado, CLS_CARTAO_CIFRADO_TAM, empresa, ident, REDE_SAFRA,
                    rev->bytes[RLS_SEQUENCIA]);
    const size_t n = strnlen(claro, sizeof claro);
    // The deciphered part follows six digits, so 14 more make 20. A longer result is refused with
    // status 5.
    if (n > 14) {
      // This path returns early, so it has to wipe both buffers itself.
      QD_MemWipe(claro, sizeof claro);
      QD_MemWipe(cartao, sizeof cartao);
      TraceGravaAuditTexto(0, "Falha le cartao cripto", "", "MontaNumCartaoDesfaz", kFonte,
                           __LINE__);
      return IsoFalha(m, 5, "DADOS INCONSISTENTES", static_cast<uint8_t>(indice + 1), nullptr, 0);
    }
    // The record keeps the first six digits, and the deciphered ones take their place from the
    // seventh on.
    memcpy(cartao + 6, claro, n);
  }
  const size_t n = strnlen(cartao, RLS_CARTAO_TAM);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = Escreve(m, indice, cartao, n);
  // The number is in the message by now, so the copies are wiped before the status is looked at.
  QD_MemWipe(claro, sizeof claro);
  QD_MemWipe(cartao, sizeof cartao);
  if (st == 0) MascaraCartaoBit2(m, inicio, n);
  return st;
}

// This and the other reversal builders may use the record untested, because FaltaContexto refuses
// a 1420 without it.
int MontaProcessamentoDesfaz(IsoMontagem *m, uint8_t indice) {
  return EscreveCampo(m, indice, Ctx(m)->desfazimento, RLS_PROCESSAMENTO, RLS_PROCESSAMENTO_TAM);
}

int MontaValorDesfaz(IsoMontagem *m, uint8_t indice) {
  return EscreveCampo(m, indice, Ctx(m)->desfazimento, RLS_VALOR, RLS_VALOR_TAM);
}

/* MMDDhhmmss of a record when it has its date and time, else of the local clock. */
static int EscreveDataHoraRegistro(IsoMontagem *m, uint8_t indice, const RegLogSafra *r) {
  char texto[16];
  // Both fields must be complete; one short field makes the whole stamp come from the clock, so
  // date and time are not mixed from two sources. Date 0131 and time 142530 give "0131142530".
  if (r != nullptr && TamanhoCampoRegLog(r, RLS_DATA, 4) == 4 &&
      TamanhoCampoRegLog(r, RLS_HORA, 6) == 6)
    snprintf(texto, sizeof texto, "%.4s%.6s", CampoRegLogC(r, RLS_DATA), CampoRegLogC(r, RLS_HORA));
  else
    Agora("%m%d%H%M%S", texto, sizeof texto);
  return EscreveTexto(m, indice, texto);
}

int MontaDataHoraDesfaz(IsoMontagem *m, uint8_t indice) {
  return EscreveDataHoraRegistro(m, indice, Ctx(m)->desfazimento);
}

int MontaNsuDesfaz(IsoMontagem *m, uint8_t indice) {
  return EscreveCampo(m, indice, Ctx(m)->desfazimento, RLS_NSU, RLS_NSU_TAM);
}

// In a reversal, bit 12 is the moment this message is built, while bit 7 repeats the date and time
// of the record.
int MontaDataHoraLocalAgora(IsoMontagem *m, uint8_t indice) {
  char texto[16];
  Agora("%y%m%d%H%M%S", texto, sizeof texto);
  return EscreveTexto(m, indice, texto);
}

int MontaValidadeDesfaz(IsoMontagem *m, uint8_t indice) {
  const RegLogSafra *rev = Ctx(m)->desfazimento;
  // The bit is left out when no expiry was recorded; the confirmation sends "0000" in that case.
  if (TamanhoCampoRegLog(rev, RLS_VALIDADE, 4) == 0) return IsoDescartaCampo(m, indice);
  return EscreveCampo(m, indice, rev, RLS_VALIDADE, 4);
}

int MontaTerminalDesfaz(IsoMontagem *m, uint8_t indice) {
  return EscreveCampo(m, indice, Ctx(m)->desfazimento, RLS_TERMINAL_LOGICO, 8);
}

int MontaEstabelecimentoDesfaz(IsoMontagem *m, uint8_t indice) {
  return EscreveCampo(m, indice, Ctx(m)->desfazimento, RLS_ESTABELECIMENTO,
                      RLS_ESTABELECIMENTO_TAM);
}

int MontaOriginalDesfaz(IsoMontagem *m, uint8_t indice) {
  const RegLogSafra *rev = Ctx(m)->desfazimento;
  const uint8_t codigo = rev->bytes[RLS_CODIGO_REFERENCIADO];
  // The starting value serves each code not named below.
  const char *mti = "1400";
  if (codigo == 16 || codigo == 17 || codigo == 18) mti = "1100";
  if (codigo == 25) mti = "1220";
  if (codigo == 32 || codigo == 48 || codigo == 50 || codigo == 56 || codigo == 57) mti = "1200";
  char terminal[9];
  TerminalNumerico(rev, terminal);
  char valor[40];
  // The same 28 characters as in MontaOriginal. The NSU is the referenced one, while date and time
  // are those of the reversal record.
  snprintf(valor, sizeof valor, "%s%-6.6s%-4.4s%-6.6s%s", mti,
           CampoRegLogC(rev, RLS_NSU_REFERENCIADO), CampoRegLogC(rev, RLS_DATA),
           CampoRegLogC(rev, RLS_HORA), terminal);
  return EscreveTexto(m, indice, valor);
}

/* ---- Confirmations -------------------------------------------------------------------------- */

int MontaValorConfirmacao(IsoMontagem *m, uint8_t indice) {
  // The log record is used untested here and in the next builders: FaltaContexto refuses a
  // confirmation without it.
  return EscreveCampo(m, indice, Ctx(m)->log, RLS_VALOR, RLS_VALOR_TAM);
}

int MontaDataHoraConfirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveDataHoraRegistro(m, indice, Ctx(m)->log);
}

int MontaNsuConfirmacao(IsoMontagem *m, uint8_t indice) {
  return EscreveCampo(m, indice, Ctx(m)->log, RLS_NSU, RLS_NSU_TAM);
}

int MontaDataHoraLocalConfirmacao(IsoMontagem *m, uint8_t indice) {
  const RegLogSafra *r = Ctx(m)->log;
  char texto[16];
  // The record keeps a four-digit year, so two characters are skipped: 2025, 0131 and 142530 give
  // "250131142530".
  snprintf(texto, sizeof texto, "%.2s%.4s%.6s", CampoRegLogC(r, RLS_ANO + 2),
           CampoRegLogC(r, RLS_DATA), CampoRegLogC(r, RLS_HORA));
  return EscreveTexto(m, indice, texto);
}

int MontaValidadeConfirmacao(IsoMontagem *m, uint8_t indice) {
  const RegLogSafra *r = Ctx(m)->log;
  // Bit 14 stays in the 1222 even without a recorded expiry.
  if (TamanhoCampoRegLog(r, RLS_VALIDADE, 4) == 0) return EscreveTexto(m, indice, "0000");
  return EscreveCampo(m, indice, r, RLS_VALIDADE, 4);
}

/* ---- Probe answer --------------------------------------------------------------------------- */

int MontaEcoSonda(IsoMontagem *m, uint8_t indice) {
  const IsoLeitura *sonda = Ctx(m)->msg1604;
  // The fields of a received message are indexed by bit number and `indice` starts at zero, hence
  // the plus one. A bit the probe lacked is dropped from the answer too.
  if (sonda == nullptr || sonda->campos[indice + 1].dados == nullptr)
    return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, sonda->campos[indice + 1].dados, sonda->campos[indice + 1].tamanho);
}

int MontaDataHoraSonda(IsoMontagem *m, uint8_t indice) {
  const IsoLeitura *sonda = Ctx(m)->msg1604;
  // The probe's own date is repeated when it came; otherwise the log record's is used or, without
  // a complete one, the clock's.
  if (sonda != nullptr && sonda->campos[7].dados != nullptr)
    return Escreve(m, indice, sonda->campos[7].dados, sonda->campos[7].tamanho);
  return MontaDataHoraConfirmacao(m, indice);
}

int MontaRespostaSonda(IsoMontagem *m, uint8_t indice) {
  // The caller puts the result code into the context before the build.
  return EscreveTexto(m, indice, Ctx(m)->respostaSonda);
}

/* ---- Builders no row uses ------------------------------------------------------------------ */

int MontaConstanteZero(IsoMontagem *m, uint8_t indice) { return EscreveTexto(m, indice, "0"); }

int MontaConstante001(IsoMontagem *m, uint8_t indice) { return EscreveTexto(m, indice, "001"); }

int MontaConstante86(IsoMontagem *m, uint8_t indice) { return EscreveTexto(m, indice, "86"); }

int MontaDataAtual(IsoMontagem *m, uint8_t indice) {
  char texto[16];
  Agora("%m%d", texto, sizeof texto);
  return EscreveTexto(m, indice, texto);
}

int MontaHoraAtual(IsoMontagem *m, uint8_t indice) {
  char texto[16];
  Agora("%H%M%S", texto, sizeof texto);
  return EscreveTexto(m, indice, texto);
}

int MontaDocumento(IsoMontagem *m, uint8_t indice) {
  return EscreveSeHouver(m, indice, Ctx(m)->trn->documento);
}

int MontaDataReferenciada(IsoMontagem *m, uint8_t indice) {
  return EscreveSeHouver(m, indice, Ctx(m)->trn->dataReferenciada);
}

int MontaDataReferenciadaLonga(IsoMontagem *m, uint8_t indice) {
  return EscreveSeHouver(m, indice, Ctx(m)->trn->dataReferenciadaLonga);
}

int MontaCodigoAutorizacao(IsoMontagem *m, uint8_t indice) {
  return EscreveSeHouver(m, indice, Ctx(m)->trn->codigoAutorizacao);
}

int MontaDocumentoReferenciado(IsoMontagem *m, uint8_t indice) {
  return EscreveSeHouver(m, indice, Ctx(m)->trn->documentoReferenciadoLongo);
}

/* A bit of the last answer read, as it came, in this bit's format. */
static int EcoResposta(IsoMontagem *m, uint8_t indice, unsigned bit) {
  // `bit` says where the value comes from and `indice` where it goes, so an answer's bit can be
  // sent in a different one.
  const IsoLeitura *resposta = Ctx(m)->ultimaResposta;
  if (resposta == nullptr || resposta->campos[bit].dados == nullptr)
    return IsoDescartaCampo(m, indice);
  return Escreve(m, indice, resposta->campos[bit].dados, resposta->campos[bit].tamanho);
}

int MontaEcoNsuResposta(IsoMontagem *m, uint8_t indice) { return EcoResposta(m, indice, 11); }

int MontaEcoDataHoraResposta(IsoMontagem *m, uint8_t indice) { return EcoResposta(m, indice, 12); }

int MontaEcoDataResposta(IsoMontagem *m, uint8_t indice) { return EcoResposta(m, indice, 13); }

int MontaEcoBit125Resposta(IsoMontagem *m, uint8_t indice) { return EcoResposta(m, indice, 125); }

int MontaCodigoRespostaEstado(IsoMontagem *m, uint8_t indice) {
  const RegLogSafra *r = Ctx(m)->log;
  if (r == nullptr) return IsoDescartaCampo(m, indice);
  const uint8_t estado = r->bytes[RLS_ESTADO];
  // These states replace whatever answer code the record holds.
  if (estado == 5 || estado == 6 || estado == 134) return EscreveTexto(m, indice, "283");
  // The field has no terminator, so the search for its end stops after three characters.
  return Escreve(m, indice, CampoRegLogC(r, RLS_RESPOSTA), strnlen(CampoRegLogC(r, RLS_RESPOSTA), 3));
}

int MontaNumCartaoQualquer(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  const char *cartao = ctx->trn->cartao;
  size_t n = strnlen(cartao, sizeof ctx->trn->cartao);
  // Here a track also yields bit 2, unlike in MontaNumCartao. The leading ';' goes, and the number
  // ends at '=' or '?': ";1234567890=2512?" gives 1234567890.
  if (ctx->trn->tipoDadosCartao == '1') {
    if (n > 0 && cartao[0] == ';') {
      ++cartao;
      --n;
    }
    for (size_t i = 0; i < n; ++i)
      if (cartao[i] == '=' || cartao[i] == '?') {
        n = i;
        break;
      }
  }
  // Tested after the cutting, since a track may have nothing before its separator.
  if (n == 0) return IsoDescartaCampo(m, indice);
  char *inicio = IsoPosicaoEscrita(m);
  const int st = EscreveECopia(m, indice, cartao, n, ctx->log, RLS_CARTAO, RLS_CARTAO_TAM);
  if (st != 0) return st;
  MascaraCartaoBit2(m, inicio, n);
  return 0;
}

// Checks a cancellation against the log and sends nothing: success drops the bit. Status 9 means
// the original was not found or belongs to another establishment, 10 that amount or document
// differ.
int MontaConfereCancelamento(IsoMontagem *m, uint8_t indice) {
  ContextoMontaSafra *ctx = Ctx(m);
  DadosTrnSafra *trn = ctx->trn;
  const RegLogSafra *atual = ctx->log;
  if (atual == nullptr) return 9;
  // The zero fill terminates the code, as it does for the NSU and the date below.
  char empresa[RLS_EMPRESA_TAM + 1] = {};
  if (ctx->empresa != nullptr)
    memcpy(empresa, ctx->empresa->codigo, strnlen(ctx->empresa->codigo, RLS_EMPRESA_TAM));
  else
    memcpy(empresa, CampoRegLogC(atual, RLS_EMPRESA), TamanhoCampoRegLog(atual, RLS_EMPRESA, 8));
  char nsu[RLS_NSU_TAM + 1] = {}, data[5] = {};
  memcpy(nsu, CampoRegLogC(atual, RLS_NSU_REFERENCIADO),
         TamanhoCampoRegLog(atual, RLS_NSU_REFERENCIADO, RLS_NSU_TAM));
  memcpy(data, CampoRegLogC(atual, RLS_DATA_REFERENCIADA),
         TamanhoCampoRegLog(atual, RLS_DATA_REFERENCIADA, 4));
  // The log is searched by both NSU and date, so one alone is not enough.
  if (nsu[0] == '\0' || data[0] == '\0') return 9;
  RegLogSafra ref{};
  ComplementoLogSafra complemento{};
  const int lido = LeLogMorvo(empresa, &ref, &complemento, nsu, data);
  // The complement is filled by the read but not used here, so it is wiped at once, even when the
  // read failed.
  QD_MemWipe(&complemento, sizeof complemento);
  if (lido != 0) return 9;
  const std::string_view estabelecimento =
      ctx->empresa != nullptr
          ? std::string_view(ctx->empresa->conf.codigoEstabelecimento,
                             strnlen(ctx->empresa->conf.codigoEstabelecimento, 15))
          : Campo(atual, RLS_ESTABELECIMENTO, RLS_ESTABELECIMENTO_TAM);
  if (Campo(&ref, RLS_ESTABELECIMENTO, RLS_ESTABELECIMENTO_TAM) != estabelecimento) return 9;
  const std::string_view referencia = Campo(&ref, RLS_DOCUMENTO, RLS_DOCUMENTO_TAM);
  const std::string textoReferencia(referencia);
  // Compared as numbers, so leading zeros make no difference: "000000001500" equals "1500".
  if (strtoull(trn->valor, nullptr, 10) !=
          strtoull(std::string(Campo(&ref, RLS_VALOR, RLS_VALOR_TAM)).c_str(), nullptr, 10) ||
      strtoull(trn->documento, nullptr, 10) != strtoull(textoReferencia.c_str(), nullptr, 10))
    return 10;
  // Cleared first, so the shorter copy is terminated and nothing of an earlier document remains.
  memset(trn->documentoReferenciadoLongo, 0, sizeof trn->documentoReferenciadoLongo);
  memcpy(trn->documentoReferenciadoLongo, referencia.data(), referencia.size());
  return IsoDescartaCampo(m, indice);
}

}  // namespace safra
