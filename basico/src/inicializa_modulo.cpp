// inicializa_modulo: module start-up and local sequence numbers (see inicializa_modulo.h).
#include "inicializa_modulo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "agendatentativas.h"
#include "consolebasico.h"
#include "despertar.h"
#include "identidade_modulo.h"
#include "qd_exception.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "raiz_produto.h"

namespace {

// ---- Process-wide state ---------------------------------------------------------------------

std::atomic<uint32_t> g_contadorNsu{0};
char g_letraBuild = BASICO_LETRA_BUILD;

// ---- Version block -------------------------------------------------------------------------------

const char *Texto(const char *t) { return t != nullptr ? t : ""; }

[[noreturn]] void MostraVersao(const QD_BASICO_META *m) {
  char data[9];
  memset(data, ' ', 8);
  data[8] = '\0';
  memcpy(data, Texto(m->dataBuild), strnlen(Texto(m->dataBuild), 8));
  char build[3] = {g_letraBuild, Texto(m->nomeBuild)[0], '\0'};
  printf(
      "Description: %s (%s; %s%s; %s; ID:%03d)\nVersion: %s - %.2s/%.2s/%.4s\n"
      "Company Name: %s\nLegal Copyright: %s\nLegal Trademark: %s\n",
      Texto(m->descricao), Texto(m->revisao), Texto(m->processador), build,
      Texto(m->compilador), m->numeroModulo, Texto(m->versao), data + 6, data + 4, data,
      Texto(m->empresa), Texto(m->copyright), Texto(m->marca));
  fflush(stdout);
  exit(0);
}

}  // namespace

extern "C" void DefineLetraBuild(char letra) { g_letraBuild = letra; }
extern "C" char LetraBuild(void) { return g_letraBuild; }

// ==== Local sequence numbers ============================================================================

extern "C" void IniciaContadorNsuLocal(void) {
  struct tm lt;
  QD_RelogioLocal(&lt);  // zeroed when the time cannot be converted
  g_contadorNsu.store(static_cast<uint32_t>(lt.tm_hour * 60 + lt.tm_min));
}

extern "C" void GeraNsuLocal(char *buffer) {
  if (buffer == nullptr) return;
  uint32_t valor = g_contadorNsu.fetch_add(1);
  snprintf(buffer, 7, "%06u", valor % 20000u + 980000u);
}

// ==== Start-up =============================================================================================

extern "C" int InicializaModulo(QD_BASICO_META *meta, uint32_t tamanho) {
  // 1. The caller must have been built with this record.
  if (meta == nullptr || tamanho != sizeof(QD_BASICO_META)) exit(1);
  // 2. Version request at any position after the program name.
  for (int32_t i = 1; meta->argv != nullptr && i < meta->argc; ++i) {
    const char *arg = meta->argv[i];
    if (arg != nullptr && (strcmp(arg, "-v") == 0 || strcmp(arg, "--version") == 0))
      MostraVersao(meta);
  }
  // 3. The stop wake-up.
  if (CriaDespertar() != 0) exit(1);
  // 4. The product root becomes the current directory.
  if (DefineDiretorioRaiz(nullptr) != 0) exit(1);
  // 5. Label.
  char padrao[16];
  snprintf(padrao, sizeof padrao, "%03d", meta->numeroModulo);
  char label[BASICO_TAM_LABEL];
  ObtemNomeCurtoModulo(meta->numeroModulo, padrao, label, sizeof label);
  // 6. Crash report.
  char arquivoErro[260];
  QD_Snprintf(arquivoErro, sizeof arquivoErro, "erro/%s.dmp", label);
  QD_StrToLower(arquivoErro);
  QD_CrashReportConfigure(arquivoErro, 0);
  char cabecalho[64];
  QD_Snprintf(cabecalho, sizeof cabecalho, "%s_%c(%s)", Texto(meta->processador),
              g_letraBuild, Texto(meta->revisao));
  QD_CrashReportSetHeader(cabecalho);
  // 7. Module number.
  DefineNumeroModulo(meta->numeroModulo);
  // 8. The persistent retry scheduler: its tree and lock (a failure ends the process) and its
  // seeded generator.
  if (CriaAgendaTentativas() != 0) exit(1);
  // 9. Its file; a failed load keeps what was read and is not reported.
  CarregaAgendaTentativas();
  // 10. Local sequence counter.
  IniciaContadorNsuLocal();
  // 11. Console trace.
  int ligado = TraceConsoleLigado();
  if (meta->traceConsole != nullptr) *meta->traceConsole = ligado;
  return ligado;
}
