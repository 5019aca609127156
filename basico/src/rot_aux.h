/* rot_aux: small services shared by the framework and the modules: the console status line and
 * console-trace switch, the interruptible sleep and the process stop flag, secure erasure of
 * files, fixed-width fields, character-class tests, text, currency and date helpers, the
 * bounded-queue shortcuts, the masking regions of the PDV audit copy and the check of codes that
 * become parts of file paths.
 *
 * Truth-value functions answer 1 or 0; the others a QD_STATUS (0 = success). */
#ifndef BASICO_ROT_AUX_H
#define BASICO_ROT_AUX_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "bm_queue.h"
#include "qd_status.h"
#include "regaudit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Console and trace --------------------------------------------------------------------- */

/* With the console trace on, shows ">> ERRO: <text>. Digite Enter." on line 22 (and blanks the
 * line again); always hands the text to the operator channel. Does not wait for a key. */
void env_lin_status(const char *texto);
/* 1 when MORVOTRACE is set, fits in 9 bytes and equals "ON" exactly; else 0. */
int TraceConsoleLigado(void);
/* The text into the audit trace (record type 0) and into the operator channel. */
void RegistraMensagemAuditLog(const char *categoria, const char *funcao, const char *arquivo,
                              int32_t linha, const char *texto);
/* "Erro Consistencia: <title>\n", each byte as "%02x  ", a line feed; flushed. */
void ImprimeErroConsistencia(const char *titulo, uint32_t tamanho, const void *bytes);
/* Reads console characters until a carriage return or line feed (or the end of the input),
 * then writes the bell character. */
void EsperaTeclaEnter(void);

/* ---- Stop and sleep ------------------------------------------------------------------------ */

/* Waits on the process wake-up for at most ms milliseconds (negative: without limit; without a
 * wake-up it sleeps). A stop command (3 or 4) sets the stop flag and gives 1; otherwise the
 * command read, 0 after a time-out. */
int EsperaOuParada(int32_t ms);
/* 1 once a stop command was taken, else 0. */
int ParadaSolicitada(void);
/* CriaPipeDespertar without a label: creates nothing, answers 0. */
QD_STATUS CriaPipeParadaSemNome(void);

/* ---- Files and directories ----------------------------------------------------------------- */

/* Overwrites the file with zeros (4096-byte blocks), flushes it to disk, truncates it and
 * deletes it (the delete runs also when the open failed). The first failing status, else 0. */
QD_STATUS ApagaArquivoSeguro(const char *caminho);
/* 1 when the directory was created (parents must exist), else 0. */
int CriaDiretorioSimples(const char *caminho);

/* ---- Fixed-width fields --------------------------------------------------------------------
 * (destination, field length, source, source length or above 0x7FFFFFFE for a NUL-terminated
 * source, fill character). A null source counts as empty. The field is not terminated. */

/* Right-aligned (fill on the left); a longer source keeps its first characters. */
void PreencheCampoDireita(char *destino, uint32_t tamCampo, const char *origem, uint32_t tamOrigem,
                          char preenche);
/* Right-aligned; a longer source keeps its last characters. */
void PreencheCampoDireitaFim(char *destino, uint32_t tamCampo, const char *origem,
                             uint32_t tamOrigem, char preenche);
/* Left-aligned (fill on the right); a longer source keeps its first characters. */
void PreencheCampoEsquerda(char *destino, uint32_t tamCampo, const char *origem,
                           uint32_t tamOrigem, char preenche);
/* Left-aligned; a longer source keeps its last characters. */
void PreencheCampoEsquerdaFim(char *destino, uint32_t tamCampo, const char *origem,
                              uint32_t tamOrigem, char preenche);
/* The same into a buffer of the given size: size - 1 characters and a NUL (nothing for 0). */
void PreencheCampoDireitaStr(char *destino, uint32_t tamBuffer, const char *origem,
                             uint32_t tamOrigem, char preenche);
void PreencheCampoDireitaFimStr(char *destino, uint32_t tamBuffer, const char *origem,
                                uint32_t tamOrigem, char preenche);
void PreencheCampoEsquerdaStr(char *destino, uint32_t tamBuffer, const char *origem,
                              uint32_t tamOrigem, char preenche);
void PreencheCampoEsquerdaFimStr(char *destino, uint32_t tamBuffer, const char *origem,
                                 uint32_t tamOrigem, char preenche);
/* Moves a shorter text to the right end of width characters (its NUL moving along) and fills
 * the left; a text of width characters or more, or a null text, is left alone. */
void AlinhaDireitaNoLugar(char *texto, uint32_t largura, char preenche);

/* ---- Character classes ---------------------------------------------------------------------
 * 1 when every byte belongs to the class, else 0. Counted forms take (bytes, length); they
 * count the leading bytes of the class and compare the count with the length, a null pointer
 * or set counting 0 (so length 0 answers 1). Text forms take a NUL-terminated text (null: 0). */

/* The number of leading bytes that belong to the set (0 for a null pointer or set). */
uint32_t ContaPrefixoConjunto(const void *bytes, uint32_t tamanho, const char *conjunto);
int SoConjunto(const void *bytes, uint32_t tamanho, const char *conjunto);
int SoConjuntoTexto(const char *texto, const char *conjunto);
int SoDigitos(const void *bytes, uint32_t tamanho);
int SoDigitosTexto(const char *texto);
int SoDigitosSinal(const void *bytes, uint32_t tamanho);
int SoHexa(const void *bytes, uint32_t tamanho);
int SoHexaTexto(const char *texto);
int SoLetras(const void *bytes, uint32_t tamanho);
int SoLetrasTexto(const char *texto);
int SoLetrasEspaco(const void *bytes, uint32_t tamanho);
int SoAlfanumericos(const void *bytes, uint32_t tamanho);
int SoAlfanumericosTexto(const char *texto);
int SoAlfanumericosEspacoSinal(const void *bytes, uint32_t tamanho);
int SoImprimiveis(const void *bytes, uint32_t tamanho);
int SoImprimiveisTexto(const char *texto);
int SoImprimiveisLinha(const void *bytes, uint32_t tamanho);

/* ---- Texts ---------------------------------------------------------------------------------- */

/* Takes the text from *cursor up to the next delimiter text (or the end), copies at most
 * size - 1 characters of it (terminated) and moves the cursor past the delimiter (or to the
 * end). 1 when a token was taken; 0 when nothing is left (out zeroed). */
int ExtraiToken(char *saida, uint32_t tamSaida, const char **cursor, const char *delimitador);
/* The same with an offset into the text. */
int ExtraiTokenPosicao(char *saida, uint32_t tamSaida, const char *texto, const char *delimitador,
                       uint32_t *posicao);
/* Replaces every occurrence of `antigo` in place, searching again from the start after each
 * replacement. The text lives in a buffer of `tamanho` bytes. Nothing is done (0) when the old
 * text is empty or both are equal. 22 and the text unchanged when the new text contains the
 * old (the search would never end) or an argument is null; 34 and the text unchanged when the
 * result would not fit the buffer; 40 and the text unchanged when a million replacements did
 * not end it. */
QD_STATUS SubstituiOcorrencias(char *texto, size_t tamanho, const char *antigo, const char *novo);
/* Copies the text replacing every byte below 32 and 127 with '.'; a length above 0x7FFFFFFE
 * takes the NUL-terminated text and terminates the copy. */
void TrocaControlesPorPonto(char *saida, const char *texto, uint32_t tamanho);
/* Copies the first `tamanho` characters without their leading '0's and terminates the copy. */
void CopiaSemZerosEsquerda(const char *texto, char *saida, uint32_t tamanho);
/* An amount in cents as Brazilian currency ("100000" gives "1.000,00", "5" gives "0,05", ""
 * gives "0,00"). 0; 22 for a null argument or a character that is not a digit; 34 when the
 * result does not fit the buffer (out emptied). */
QD_STATUS FormataValor(const char *valor, char *saida, size_t tamSaida);

/* ---- Dates and times ------------------------------------------------------------------------ */

/* 1 when the text is exactly 8 digits forming a real calendar date YYYYMMDD (the broken-down
 * date in *out, time 00:00:00), else 0. */
int ValidaDataAAAAMMDD(struct tm *out, const char *texto);
/* Month and day from the first four characters ("MMDD"), completed with a year from the
 * reference (the current local date when null): a January date seen in December belongs to
 * the next year, a month after the reference month to the previous one, any other month to
 * the reference year; the other fields come from the reference. 0; the parse status of a bad
 * digit; 22 for a month outside 1..12 or a day outside 1..31. */
QD_STATUS DataMMDDParaTm(struct tm *out, const char *texto, const struct tm *referencia);
/* That date as "%Y%m%d" into 9 bytes; "00000000" and the status when refused. */
QD_STATUS DataMMDDParaAAAAMMDD(char *saida, const char *texto, const struct tm *referencia);
/* "%02u:%02u:%02u" of hours, minutes and seconds into at least 16 bytes. */
void SegundosParaHora(uint32_t segundos, char *saida);
/* Reads "HH:MM:SS" (each up to two digits): 0 and the seconds; 22 (out 0) when the text does
 * not have the three numbers. */
QD_STATUS HoraParaSegundos(uint32_t *segundos, const char *texto);
uint16_t TrocaBytes16(uint16_t valor);

/* ---- Bounded-queue shortcuts (arguments and statuses of bm_queue.h) ----------------------- */

QD_STATUS FilaCria(BM_Queue_st **fila, uint32_t tamItem, uint32_t capacidade, uint32_t flags);
QD_STATUS FilaRedimensiona(BM_Queue_st **fila, uint32_t capacidade);
/* Closes without waiting for the queue to drain. */
QD_STATUS FilaFecha(BM_Queue_st **fila);
QD_STATUS FilaDestroi(BM_Queue_st **fila);
QD_STATUS FilaInsere(BM_Queue_st **fila, const void *item, int32_t ms);
QD_STATUS FilaRetira(BM_Queue_st **fila, void *item, int32_t ms);

/* ---- Masking regions of the PDV audit copy (one list per process, for the thread that writes
 * PDV messages) ---------------------------------------------------------------------------- */

#define BASICO_MAX_REGIOES_MASCARA 16

void LimpaRegioesMascara(void);
/* Appends {field - start, length} while fewer than 16 regions are stored and the field does
 * not lie before the start. */
void AdicionaRegiaoMascara(const void *inicioMensagem, const void *campo, uint16_t tamanho);
/* Adds (old start - new start) to every offset when that difference is positive (a header was
 * put in front of the message). */
void DeslocaRegioesMascara(const void *inicioAntigo, const void *inicioNovo);
/* The stored regions (for TraceGravaAudit); returns their count. */
uint32_t ObtemRegioesMascara(const RegiaoMascara **regioes);

/* ---- Codes that name files ------------------------------------------------------------------
 * A merchant, terminal or other code from a request that becomes part of a path: 1 to 8
 * characters (up to `tamanho` or the first NUL), each a digit, an ASCII letter or a blank, not
 * all blanks. 0 when it passes; 22 and a trace otherwise. */
QD_STATUS ValidaCodigoCaminho(const char *codigo, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif
