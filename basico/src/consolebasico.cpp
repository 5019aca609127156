// consolebasico: the console status line, the console-trace switch and console helpers (see
// consolebasico.h).
#include "consolebasico.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qd_env.h"
#include "regaudit.h"
#include "tracebasico.h"

extern "C" void env_lin_status(const char *texto) {
  // From here on the text is never null, for the console and for the trace.
  const char *t = texto != nullptr ? texto : "";
  if (TraceConsoleLigado()) {
    char brancos[81];
    memset(brancos, ' ', 80);
    brancos[80] = '\0';
    // Eighty blanks wipe whatever stood on the line, so a shorter message leaves no remains of a
    // longer one.
    printf("\033[%u;%uH%s", 22u, 0u, brancos);
    printf("\033[%u;%uH>> ERRO: %s. Digite Enter.", 22u, 1u, t);
    // Without this flush the message could sit in the buffer and reach the terminal together with
    // the blanks that erase it.
    fflush(stdout);
    printf("\033[%u;%uH%s", 22u, 0u, brancos);
    fflush(stdout);
  }
  // Outside the console test, so the text is handed over even when nothing is shown.
  TraceEscreveMensagem("", "env_lin_status", __FILE__, __LINE__, t);
}

extern "C" int TraceConsoleLigado(void) {
  char valor[9];
  // The environment is asked on every call and nothing is cached, so a change made within the
  // process takes effect at the next call.
  if (QD_EnvGet(valor, sizeof valor, "MORVOTRACE") != 0) return 0;
  return strcmp(valor, "ON") == 0 ? 1 : 0;
}

extern "C" void RegistraMensagemAuditLog(const char *categoria, const char *funcao,
                                         const char *arquivo, int32_t linha, const char *texto) {
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, categoria, funcao, arquivo, linha);
  TraceEscreveMensagem(categoria, funcao, arquivo, linha, texto);
}

extern "C" void ImprimeErroConsistencia(const char *titulo, uint32_t tamanho, const void *bytes) {
  printf("Erro Consistencia: %s\n", titulo != nullptr ? titulo : "");
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // A null pointer prints no bytes, whatever the length; the title and the line feed still come
  // out.
  for (uint32_t i = 0; p != nullptr && i < tamanho; ++i) printf("%02x  ", p[i]);
  printf("\n");
  fflush(stdout);
}

extern "C" void EsperaTeclaEnter(void) {
  // A closed input ends the wait too, or the loop would never return.
  for (;;) {
    // Kept as an int so that EOF stays distinct from a character of value 0xFF.
    int c = getchar();
    if (c == '\r' || c == '\n' || c == EOF) break;
  }
  putchar('\a');
  fflush(stdout);
}

extern "C" void PosicionaCursor(uint32_t linha, uint32_t coluna) {
  printf("\033[%u;%uH", linha, coluna);
  fflush(stdout);
}

extern "C" const char *TextoFinalizaComErro(int32_t codigo) {
  static const char *const kTextos[] = {
      "ERRO: Open do arquivo de log de transacoes",
      "ERRO: Criacao do arquivo de log de transacoes",
      "ERRO: Leitura do arquivo de log de transacoes",
      "ERRO: Gravacao do arquivo de log de transacoes",
      "ERRO: Alteracao do arquivo de log de transacoes",
      "ERRO: Close do arquivo de log de transacoes",
      "ERRO: Open do arquivo de erros",
      "ERRO: Gravacao do arquivo de erros",
      "ERRO: Criacao do Semaforo",
  };
  // The upper bound must follow the number of texts in the table; code 1 picks index 0 and code 9
  // the last one.
  if (codigo < 1 || codigo > 9) return nullptr;
  return kTextos[codigo - 1];
}

extern "C" void FinalizaComErro(int32_t codigo) {
  const char *texto = TextoFinalizaComErro(codigo);
  // An unknown code returns to the caller, so code after the call can still run.
  if (texto == nullptr) return;
  env_lin_status(texto);
  // exit, unlike an abort, runs the registered exit handlers and flushes the open streams.
  exit(codigo);
}
