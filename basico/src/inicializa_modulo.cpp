// inicializa_modulo: module start-up, stop wake-up and root-relative paths (see
// inicializa_modulo.h).
#include "inicializa_modulo.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "agendatentativas.h"
#include "bm_arquivos_iniseg.h"
#include "plat_event.h"
#include "plat_path.h"
#include "qd_datetime.h"
#include "qd_exception.h"
#include "qd_path.h"
#include "qd_process.h"
#include "qd_relogio.h"
#include "qd_string.h"
#include "rot_aux.h"
#include "tracebasico.h"

namespace {

// ---- Process-wide state ---------------------------------------------------------------------

std::atomic<int32_t> g_raizDefinida{0};
std::atomic<int32_t> g_numeroModulo{0};
std::atomic<uint32_t> g_contadorNsu{0};

// ---- Wake-up ------------------------------------------------------------------------------------

PLAT_EVENT g_evento = PLAT_EVENT_INITIALIZER;
std::atomic<int32_t> g_despertarCriado{0};
std::atomic<int32_t> g_sinalizado{0};  // a stop signal not yet taken by a wait
std::atomic<int32_t> g_comando{0};
std::mutex g_travaDespertar;
char g_nomePipe[260] = "";

static_assert(std::atomic<int32_t>::is_always_lock_free, "the stop handler needs lock-free words");

const int kSinaisParada[] = {SIGINT, SIGTERM, SIGHUP};

// Runs on any thread. Only lock-free atomics, the event's write and sigaction/raise: all safe in
// a signal handler. It never waits.
void TrataSinalParada(int sinal) {
  const int errnoSalvo = errno;
  int32_t esperado = 0;
  if (g_sinalizado.compare_exchange_strong(esperado, 1)) {
    g_comando.store(DESPERTAR_PARADA);
    PLAT_EventSet(&g_evento);
  } else {
    // The first stop was never taken: the main loop does not wait on the wake-up. Let the
    // signal do what it does by default.
    struct sigaction padrao;
    memset(&padrao, 0, sizeof padrao);
    padrao.sa_handler = SIG_DFL;
    sigemptyset(&padrao.sa_mask);
    sigaction(sinal, &padrao, nullptr);
    raise(sinal);
  }
  errno = errnoSalvo;
}

// ---- Version block -------------------------------------------------------------------------------

const char *Texto(const char *t) { return t != nullptr ? t : ""; }

[[noreturn]] void MostraVersao(const QD_BASICO_META *m) {
  char data[9];
  memset(data, ' ', 8);
  data[8] = '\0';
  memcpy(data, Texto(m->dataBuild), strnlen(Texto(m->dataBuild), 8));
  char build[3] = {BASICO_LETRA_BUILD, Texto(m->nomeBuild)[0], '\0'};
  printf(
      "Description: %s (%s; %s%s; %s; ID:%03d)\nVersion: %s - %.2s/%.2s/%.4s\n"
      "Company Name: %s\nLegal Copyright: %s\nLegal Trademark: %s\n",
      Texto(m->descricao), Texto(m->revisao), Texto(m->processador), build,
      Texto(m->compilador), m->numeroModulo, Texto(m->versao), data + 6, data + 4, data,
      Texto(m->empresa), Texto(m->copyright), Texto(m->marca));
  fflush(stdout);
  exit(0);
}

// ---- Protected configuration readers --------------------------------------------------------------

struct LeituraNome {
  int32_t modulo;
  const char *padrao;
  char *buffer;
  uint32_t tamanho;
  bool label;
};

QD_STATUS LeNome(BM_INISEG *handle, void *dados) {
  LeituraNome *l = static_cast<LeituraNome *>(dados);
  const char *padrao = Texto(l->padrao);
  if (handle == nullptr) {
    QD_StrCopy(l->buffer, l->tamanho, padrao);
    return 0;
  }
  char chave[16];
  snprintf(chave, sizeof chave, "%03d", l->modulo);
  if (!l->label) {
    BM_IniSegLeString("nomecurtoimutavel", chave, padrao, l->buffer, l->tamanho, handle);
    return 0;
  }
  BM_IniSegLeString("LABEL", chave, "", l->buffer, l->tamanho, handle);
  if (l->buffer[0] == '\0') BM_IniSegLeString("IFS", chave, padrao, l->buffer, l->tamanho, handle);
  return 0;
}

void ObtemNome(int32_t modulo, const char *padrao, char *buffer, size_t tamanho, bool label) {
  if (buffer == nullptr || tamanho == 0) return;
  LeituraNome l{modulo, padrao, buffer,
                static_cast<uint32_t>(tamanho > 0xFFFFFFFFu ? 0xFFFFFFFFu : tamanho), label};
  ConsultaConfiguracaoProtegida(LeNome, &l);
}

// ---- Initialiser ------------------------------------------------------------------------------
// Runs before main in every program that links this unit (after the runtime's own start-up):
// the framework's sink must see the first trace record of the process.
__attribute__((constructor(300))) void InicializadorBasico() { RegistraTratadorTrace(); }

}  // namespace

// ==== Root ===========================================================================================

extern "C" QD_STATUS DefineDiretorioRaiz(const char *diretorio) {
  char raiz[260];
  const char *alvo = diretorio;
  if (alvo == nullptr || alvo[0] == '\0') {
    // The same root the path resolver rebases "/morvo/..." names on.
    int erro = PLAT_PathGetRoot(raiz, sizeof raiz);
    if (erro != 0) {
      return QD_ErrorFromErrno(QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, "basico",
                                            PLAT_PathFailedCall(), erro, __FILE__, __LINE__));
    }
    alvo = raiz;
  }
  QD_STATUS s = QD_PathSetCurrentDir(alvo);
  if (s == 0) g_raizDefinida.store(1);
  return s;
}

extern "C" const char *PathRelativoRaiz(const char *caminho) {
  if (caminho == nullptr || g_raizDefinida.load() == 0) return caminho;
  // A text shorter than the prefix has no prefix to drop.
  if (strnlen(caminho, BASICO_TAM_PREFIXO_RAIZ) < BASICO_TAM_PREFIXO_RAIZ) return caminho;
  return caminho + BASICO_TAM_PREFIXO_RAIZ;
}

extern "C" int RaizDefinida(void) { return g_raizDefinida.load(); }

extern "C" int32_t ObtemNumeroModulo(void) { return g_numeroModulo.load(); }
extern "C" void DefineNumeroModulo(int32_t numero) { g_numeroModulo.store(numero); }

// ==== Protected configuration =========================================================================

extern "C" QD_STATUS ConsultaConfiguracaoProtegida(LEITOR_CONFIG_PROTEGIDA_FN leitor,
                                                    void *dados) {
  if (leitor == nullptr) return QD_EINVAL;
  BM_INISEG *handle = nullptr;
  if (BM_IniSegAbreComunicCnf(nullptr, &handle) != 1 || handle == nullptr)
    return leitor(nullptr, dados);
  QD_STATUS s = leitor(handle, dados);
  BM_IniSegFecha(&handle);
  return s;
}

extern "C" void ObtemNomeCurtoModulo(int32_t modulo, const char *padrao, char *buffer,
                                     size_t tamanho) {
  ObtemNome(modulo, padrao, buffer, tamanho, false);
}

extern "C" void ObtemLabelModulo(int32_t modulo, const char *padrao, char *buffer,
                                 size_t tamanho) {
  ObtemNome(modulo, padrao, buffer, tamanho, true);
}

// ==== Wake-up ========================================================================================

extern "C" QD_STATUS CriaDespertar(void) {
  std::lock_guard<std::mutex> guarda(g_travaDespertar);
  if (g_despertarCriado.load() != 0) return 0;
  int erro = PLAT_EventInit(&g_evento);
  if (erro != 0) {
    QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, "basico", "eventfd", erro, __FILE__, __LINE__);
    return QD_EFAULT;
  }
  struct sigaction acao;
  memset(&acao, 0, sizeof acao);
  acao.sa_handler = TrataSinalParada;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int sinal : kSinaisParada) {
    if (sigaction(sinal, &acao, nullptr) != 0) {
      QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, "basico", "sigaction", errno, __FILE__, __LINE__);
      struct sigaction padrao;
      memset(&padrao, 0, sizeof padrao);
      padrao.sa_handler = SIG_DFL;
      for (int s : kSinaisParada) sigaction(s, &padrao, nullptr);
      PLAT_EventDestroy(&g_evento);
      return QD_EFAULT;
    }
  }
  g_despertarCriado.store(1);
  return 0;
}

extern "C" QD_STATUS CriaPipeDespertar(const char *label) {
  if (label == nullptr) return 0;
  struct timespec agora;
  clock_gettime(CLOCK_REALTIME, &agora);
  struct tm lt;
  if (QD_LocalTime(static_cast<int64_t>(agora.tv_sec), &lt) == nullptr) memset(&lt, 0, sizeof lt);
  char carimbo[64];
  QD_Snprintf(carimbo, sizeof carimbo, "%04d%02d%02d%02d%02d%02d%06ld", lt.tm_year + 1900,
              lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, agora.tv_nsec / 1000);
  char nome[sizeof g_nomePipe];
  if (QD_Snprintf(nome, sizeof nome, "\\\\.\\pipe\\morvo_%s_%s", label, carimbo) >= sizeof nome)
    return QD_EFAULT;
  QD_STATUS s = CriaDespertar();
  if (s != 0) return s;
  std::lock_guard<std::mutex> guarda(g_travaDespertar);
  memcpy(g_nomePipe, nome, sizeof nome);
  return 0;
}

extern "C" const char *NomePipeDespertar(void) { return g_nomePipe; }

extern "C" int EsperaDespertar(int32_t ms) {
  if (g_despertarCriado.load() == 0) {
    QD_Sleep(ms);
    return 0;
  }
  if (PLAT_EventWait(&g_evento, ms) != 0) return 0;
  int32_t comando = g_comando.exchange(0);
  g_sinalizado.store(0);
  return comando;
}

extern "C" QD_STATUS EnviaComandoDespertar(int32_t comando) {
  if (comando == 0) return QD_EINVAL;
  if (g_despertarCriado.load() == 0) return QD_EFAULT;
  g_comando.store(comando);
  return PLAT_EventSet(&g_evento) == 0 ? 0 : QD_EFAULT;
}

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
              BASICO_LETRA_BUILD, Texto(meta->revisao));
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
