/* consolebasico: the framework's console and its console-trace switch: the error status line,
 * the consistency dump, the cursor, the wait for Enter, the exit on a fatal error, and texts
 * that go to the audit trace and the operator channel together. */
#ifndef BASICO_CONSOLEBASICO_H
#define BASICO_CONSOLEBASICO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
/* Writes "\033[line;columnH" to the standard output and flushes it. */
void PosicionaCursor(uint32_t linha, uint32_t coluna);
/* For a code from 1 to 9: shows its text (env_lin_status) and ends the process with the code
 * as exit status. Any other code returns without effect. */
void FinalizaComErro(int32_t codigo);
/* The text of a FinalizaComErro code, null for codes outside 1..9. */
const char *TextoFinalizaComErro(int32_t codigo);

#ifdef __cplusplus
}
#endif

#endif
