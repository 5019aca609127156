/* console: how Tilbex speaks to its operator.
 *
 *  - operator message files: a RegMsgOperador (regmsgoperador.h) of origin "Tilbex" written to a
 *    temporary file named by the calling thread's id in "\morvo\tmp", then renamed, never over
 *    an existing file, to the first free "arq_0000.msg" .. "arq_0099.msg", which the monitoring
 *    console reads and removes;
 *  - the fatal-error exit with its nine texts, and the console error line (shown only while the
 *    console trace is on, always dropped as an operator message);
 *  - the invalid-message warning and a few field and time helpers (their time is the process
 *    clock, qd_relogio). */
#ifndef TILBEX_CONSOLE_H
#define TILBEX_CONSOLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLX_ORIGEM_MSG_OPERADOR "Tilbex"
#define TLX_DIRETORIO_MSG_OPERADOR "\\morvo\\tmp"

/* Fatal error codes 1 to 9. */
#define TLX_ERRO_FATAL_MIN 1
#define TLX_ERRO_FATAL_MAX 9
#define TLX_ERRO_FATAL_SEMAFORO 9

/* ---- Console trace switch ---------------------------------------------------------------------
 * The console shows texts only while it is on: ConfiguracaoTilbex.verbose (MORVOTRACE at
 * start-up). The framework library has a switch of its own under the name TraceConsoleLigado
 * (another rule); inside Tilbex that name means this one. */
int TraceConsoleTilbex(void);
#define TraceConsoleLigado TraceConsoleTilbex

/* ---- Operator messages ------------------------------------------------------------------------ */

/* Drops one message file. 0 when a message file was made; -1 when the temporary file could not
 * be created or not written whole (it is then deleted); otherwise, all 100 names being taken,
 * the result of deleting the temporary file (0 deleted). Any thread, any time. */
int EnviaMsgOperador(const char *texto);
/* For the process's exit: from now on every message is refused (-1, no file), and the call
 * waits, at most `limite_ms`, until the messages other threads are writing are in place, so
 * that none leaves its temporary file behind. */
void EncerraMsgOperador(int32_t limite_ms);

/* "ATENCAO: Rede: %d, MsgInv: " for a code below 10000 (a network), else
 * "ATENCAO: %d.%d.%d.%d, MsgInv: " with the code read as an IPv4 address, lowest byte first;
 * then the bytes with every byte outside 32..126 as '?', the whole text cut at 79 characters;
 * sent as an operator message. No card number reaches the text: every digit after the
 * message's first 22 bytes becomes '*', and in those 22 bytes a run of 11 or more digits keeps
 * at most its first 6 and last 4. */
void AvisaMensagemInvalida(const void *bytes, int32_t tamanho, uint32_t codigo);
/* The same text into `saida` (at least 80 bytes), NUL-terminated; returns its length. */
int MontaAvisoMensagemInvalida(char *saida, const void *bytes, int32_t tamanho, uint32_t codigo);

/* ---- Fatal errors and the console line -------------------------------------------------------- */

/* The text of a fatal error code (1 to 9; texts 1 to 6 carry the console code-page bytes 0x87,
 * 0x84 and 0x94), or null for another code. */
const char *TextoErroFatal(int codigo);
/* Shows the code's text (MostraErroConsole) and ends the process with the code as exit status.
 * A code outside 1..9 shows no text and still ends the process with that code. */
void ErroFatal(int codigo) __attribute__((noreturn));
/* While the console trace is on: clears line 22, writes ">> ERRO: %s. Digite Enter." there at
 * column 1, flushes and clears the line again (no key is awaited). Always drops the text as an
 * operator message. */
void MostraErroConsole(const char *texto);
/* "\033[%u;%uH" and flush. */
void PosicionaCursorConsole(unsigned linha, unsigned coluna);
/* Reads console keys until a carriage return (or the end of the input), then writes the bell. */
void AguardaEnter(void);

/* ---- Field helpers ---------------------------------------------------------------------------- */

/* Fills `largura` characters of the field with '0' and writes the value right-aligned (no
 * terminator); digits that do not fit are cut on the left. */
void PreencheZerosEsquerda(uint16_t valor, char *campo, int largura);
/* Leading '0' characters, and trailing blanks, of a fixed-width field (the width when the
 * field is all of them). */
int ContaZerosIniciais(const char *campo, int largura);
int ContaBrancosFinais(const char *campo, int largura);
/* Copies the field (at most `largura` characters, stopping at a NUL) without its leading '0'
 * characters and ends the copy with NUL (`saida` holds largura + 1 bytes). */
void RetiraZerosEsquerda(const char *campo, char *saida, int largura);

/* ---- Time helpers ------------------------------------------------------------------------------ */

/* "MMDD" (5 bytes with the NUL) and "HHMMSS" (7 bytes) of the installed clock, local time. */
void ObtemDataMMDD(char *saida);
void ObtemHoraHHMMSS(char *saida);
/* "%02d:%02d:%02d" of hours, minutes and seconds into `saida` (16 bytes suffice); a negative
 * count writes "00:00:00". */
void FormataSegundos(int32_t segundos, char *saida);
/* hours x 3600 + minutes x 60 + seconds of "HH:MM:SS": 0, or 22 (and 0 seconds) for a text not
 * of that form. */
int ConverteHoraSegundos(int32_t *segundos, const char *texto);

/* An amount in cents given as a text of digits, written with Brazilian punctuation: leading
 * zeros dropped, '.' between thousands, ',' before the two cents digits (123456 -> "1.234,56",
 * 5 -> "0,05", "0000" -> "0,00"). 0; 22 for a null argument or a character that is not a digit;
 * 34 when `saida` (tamanho bytes) cannot hold the result (it then holds an empty text). */
int FormataValorCentavos(const char *digitos, char *saida, int tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CONSOLE_H */
