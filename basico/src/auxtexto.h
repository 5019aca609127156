/* auxtexto: the framework's text, number, date and file helpers used while modules read PDV
 * fields and build host and reply messages. They work in place or into the caller's buffers and
 * keep no state. "Today" is the local date of the process clock (qd_relogio). */
#ifndef BASICO_AUXTEXTO_H
#define BASICO_AUXTEXTO_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Text ----------------------------------------------------------------------------------- */

/* Copies the text up to the first occurrence of the separator (or its end; an empty separator
 * counts as absent) into the output, at most size - 1 characters, terminated. Returns the
 * separator's position plus its length, or the text's length when it is absent. */
uint32_t CopiaAteSeparador(const char *texto, char *saida, uint32_t tamSaida,
                           const char *separador);
/* Leading and trailing blanks removed in place; returns the text. */
char *TrimBrancos(char *texto);
/* Trailing blanks removed in place; returns the text. */
char *TrimDireita(char *texto);
/* Every byte through the accent table (accented Latin-1 letters to the bare letter, printable
 * ASCII unchanged, anything else a blank); returns the text. */
char *RemoveAcentos(char *texto);
/* Copies characters while they are between 32 and 127, at most `maximo` (the output holds
 * maximo + 1 bytes), terminated. */
void CopiaImprimiveis(const char *texto, char *saida, uint32_t maximo);
/* 1 when the first `quantidade` characters all equal the character. */
int TodosIguais(const char *texto, uint32_t quantidade, char caractere);
/* The first position of the pattern in the area, or null (also when it is longer). */
void *BuscaMemoria(const void *area, const void *padrao, uint32_t tamArea, uint32_t tamPadrao);
/* Every template character other than '.', '/', '-', ':' and blank becomes the next data
 * character (while data lasts); returns the template length. */
uint32_t FormataComMascara(char *mascara, const char *dados);
/* Pads the text in place to the width (at most 257; the buffer holds width + 1) with the fill
 * character (a blank for 0 or a negative character): lado 1 puts the text at the right end,
 * any other value at the left. Returns the width; 0 and the text unchanged when it is longer
 * than the width or the width is above 257. */
uint32_t AlinhaTexto(char *texto, uint32_t largura, char preenche, int32_t lado);
/* The trimmed text, cut to the width, centred in `largura` blanks (left margin
 * (width - length) / 2), NUL at the width (the output holds width + 1). */
void CentralizaTextoCampo(char *saida, const char *texto, uint32_t largura);

/* ---- Numbers and codes --------------------------------------------------------------------- */

/* Decimal value of the first characters (at most 10) of an unterminated field (blanks, an
 * optional sign, then digits up to the first other character). */
int32_t ConverteCampoInteiro(const char *campo, uint32_t tamanho);
/* Skips the leading '0's of the first *quantidade characters, copies the rest (not terminated)
 * and sets *quantidade to their number (0 when all are zeros). */
void RemoveZerosEsquerda(const char *digitos, char *saida, uint32_t *quantidade);
/* "%d" of the value right-aligned with leading '0's in min(width, 30) characters, terminated;
 * returns that width. 0 and an empty output when the number does not fit. */
uint32_t NumeroComZeros(int32_t valor, uint32_t largura, char *saida);
/* The same for a text (blanks trimmed first). */
uint32_t CompletaZerosTexto(const char *texto, uint32_t largura, char *saida);
/* The number of the digit text without its last two digits, plus 1 when those are above 50. */
int64_t ArredondaDoisDigitos(const char *digitos);
/* Two characters (not terminated): "M1".."M9" for 1 to 9, "MA".."MZ" for 10 to 35, "99"
 * otherwise; 1 unless "99". */
int MontaCodigoM(int32_t valor, char *saida);
/* Packs `quantidade` hex digits into (quantidade + 1) / 2 bytes, an odd count completed with
 * the nibble F; the packing's status (22 for a non-hex digit). */
QD_STATUS HexTextoParaBytes(const char *hex, uint16_t quantidade, uint8_t *saida);
/* 2 x quantidade upper-case hex digits, not terminated. */
void BytesParaHexTexto(const uint8_t *bytes, uint32_t quantidade, char *saida);
/* Value of at most the first 8 hex digits (tamanho 0 or less: up to the NUL); 0 when they are
 * not all hexadecimal. */
uint32_t HexTextoParaInteiro(const char *hex, int32_t tamanho);
/* Packed BCD of the digits, an odd count padded with F at the end; returns (count + 1) / 2. */
uint32_t AsciiParaBcd(const char *digitos, uint32_t quantidade, uint8_t *saida);
/* The digits of the BCD bytes, the last nibble dropped when it is F, terminated; returns the
 * digit count. */
uint32_t BcdParaAscii(const uint8_t *bcd, uint32_t quantidade, char *saida);
/* 8 hex digits at byte 18 of the record: bits 9 to 16 of their value, 39 when not hex. */
uint32_t ExtraiByteHex18(const char *registro);
/* The same value's bits 19 to 25, 16 when not hex. */
uint32_t Extrai7BitsHex18(const char *registro);
/* TraduzBlocoSenha of the block; when it fails and the terminal address has the form
 * "a.b.c.d/RQ..." (exactly one 'Q' or 'q' right after "/R", at least three dots before), the
 * block is copied unchanged and 0 answered; otherwise the translation's result. */
int DecifraBlocoOuClaro(const uint8_t *registroChave, const uint8_t bloco[8], uint8_t saida[8],
                        const char *endereco);
/* The weighted sums behind the bar-code and bill-line check digits, over the first `quantidade`
 * characters walked from the last towards the first, the character at `pulo` skipped (pass
 * AUXTEXTO_SEM_PULO to skip none); each character counts by its low four bits (no digit test).
 * Modulus 10: weights 2, 1, 2, ... (the last character counted weighs 2), a product of 10 or more
 * counted as the sum of its two decimal digits. Modulus 11: weights 2 to 9, again from 2 after 9.
 * Both return the whole sum. */
#define AUXTEXTO_SEM_PULO ((size_t)-1)
uint32_t SomaPesosModulo10(const char *digitos, size_t quantidade, size_t pulo);
uint32_t SomaPesosModulo11(const char *digitos, size_t quantidade, size_t pulo);
/* 1 when the bar code has at most 44 characters, all digits, and its general check digit is
 * right: codes beginning with '8' carry it at position 3 (modulus 11 with weights 2 to 9 when
 * position 2 is '8' or '9', remainder 0 or 1 giving 0 and 10 giving 1; modulus 10 otherwise);
 * other codes at position 4 (modulus 11 with weights 2 to 9 over the other 43 digits, a result
 * of 0, 10 or 11 counting as 1). Positions count from 0. Else 0. */
int VerificaCodigoBarras(const char *codigo);

/* ---- Dates ------------------------------------------------------------------------------------ */

/* Today plus the days, "DDMMYY" (7 bytes). */
void SomaDiasHoje(int32_t dias, char *saida);
/* "%04u%s" of the year and the MMDD (9 bytes): this year, or the next one when today's MMDD
 * is later than the given one (compared as text). */
void CompletaAnoMMDD(const char *mmdd, char *saida);
/* The date (DDMMYY or DDMMYYYY; null for today) plus the days, its month and day completed by
 * CompletaAnoMMDD, written DDMMYYYY (9 bytes). An unreadable date gives "00000000". */
void SomaDiasDataCompleta(int32_t dias, const char *data, char *saida);
/* The date of that day of the current year (1 = 1 January; larger numbers run into the next
 * years) as "DD/MM/YYYY" (11 bytes). */
void DataDoDiaDoAno(int32_t dia, char *saida);

/* ---- Files ------------------------------------------------------------------------------------ */

/* Creates and deletes a unique empty "~qd" file in the directory: 1 when it could be created. */
int DiretorioGravavel(const char *diretorio);
/* 1 when the path exists. */
int ArquivoExiste(const char *caminho);
/* The file's size (low 32 bits), 0 when it cannot be read. */
uint32_t TamanhoArquivo(const char *caminho);
/* Gives the owner write permission and deletes the file; the delete's status. */
QD_STATUS ApagaArquivo(const char *caminho);

#ifdef __cplusplus
}
#endif

#endif
