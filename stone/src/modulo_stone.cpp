// modulo_stone: start-up, main loop, day change and stop of the Stone module.
#include "modulo_stone.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bandeira.h"
#include "chavemestra.h"
#include "comunicstone.h"
#include "consolebasico.h"
#include "despacho_pdv.h"
#include "despertar.h"
#include "funcoes_cartao.h"
#include "identidade_modulo.h"
#include "interpdv.h"
#include "log_stone.h"
#include "nbibllog.h"
#include "nivel_audit.h"
#include "parada.h"
#include "pendencias_stone.h"
#include "prodmorvo.h"
#include "qd_exception.h"
#include "qd_inifile.h"
#include "qd_string.h"
#include "qd_threadpool.h"
#include "raiz_produto.h"
#include "recuperacao_stone.h"
#include "regaudit.h"
#include "reimpr_cupom_morvo.h"
#include "respostas_desfazimento.h"
#include "respostas_pdv.h"
#include "respostas_transacao.h"
#include "retry_stone.h"
#include "rot_arqs.h"
#include "tabelas_stone.h"
#include "tabempr.h"
#include "tabempresa.h"
#include "tracebasico.h"

namespace stone {

namespace {

constexpr char kHoraVirada[] = "020000";
constexpr int kViradaDesconhecida = 0;
constexpr int kAntesDaVirada = 1;
constexpr int kDepoisDaVirada = 2;

int g_simulador = 0;
int g_traceConsole = 0;
int g_legado = 0;
const char *g_versao = "";
QD_MUTEX *g_travaEnvio = nullptr;
QD_THREADPOOL *g_reciclador = nullptr;
int g_estadoVirada = kViradaDesconhecida;

void TraceInicio(const char *texto) {
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, "", "Inicializa", "modulo_stone", __LINE__);
}

// The framework pieces of a module start: the stop wake-up, the product root as the current
// directory, the crash report and the module number (which names the audit files).
void PreparaProcesso() {
  if (CriaDespertar() != 0) exit(1);
  if (DefineDiretorioRaiz(nullptr) != 0) exit(1);
  char padrao[8];
  snprintf(padrao, sizeof padrao, "%03d", REDE_STONE);
  char label[BASICO_TAM_LABEL];
  ObtemNomeCurtoModulo(REDE_STONE, padrao, label, sizeof label);
  char arquivoErro[300];
  snprintf(arquivoErro, sizeof arquivoErro, "erro/%s.dmp", label);
  QD_StrToLower(arquivoErro);
  QD_CrashReportConfigure(arquivoErro, 0);
  DefineNumeroModulo(REDE_STONE);
}

// Every later thread of the process runs on a worker of the pool.
void CriaReciclador() {
  if (QD_ThreadPoolCreate(&g_reciclador, 60, 100, 50, 30) != 0) {
    TraceInicio("Erro criando reciclador");
    exit(1);
  }
  QD_THREAD_ATTR *atributos = nullptr;
  if (QD_ThreadAttrCreate(&atributos) != 0 ||
      QD_ThreadAttrSetHook(&atributos, QD_ThreadPoolGetHook(g_reciclador)) != 0 ||
      QD_ThreadAttrSetDefault(&atributos) != 0 || QD_ThreadAttrDestroy(&atributos) != 0) {
    TraceInicio("Erro criando atributos do reciclador");
    exit(1);
  }
}

// The recovery is counted among the work a stop lets finish; the reader is not (the stop ends
// it).
void IniciaThread(QD_THREAD_FUNC funcao, const char *nome, bool contada) {
  const QD_STATUS rc = contada ? IniciaTrabalhoContado(funcao, nullptr)
                               : QD_ThreadCreate(nullptr, funcao, nullptr, nullptr);
  if (rc != 0) {
    RegistraAudit("ERRO no QD_ThreadInit - %s", nome);
    exit(1);
  }
}

void TrabalhoViradaDia() {
  PercorreEmpresasCache(TrataEmpresaViradaDia, nullptr);
  EsvaziaTabelaEspera();
}

int AnotaEmpresa(void *, const char *codigo, void *valor) {
  static_cast<std::vector<std::string> *>(valor)->push_back(codigo);
  return 0;
}

// Parked requests are answered; the cached companies give back what they hold.
void LiberaEmpresas() {
  EsvaziaTabelaEspera();
  std::vector<std::string> codigos;
  PercorreEmpresasCache(AnotaEmpresa, &codigos);
  for (const std::string &codigo : codigos) RemoveEmpresaCache(codigo.c_str());
}

// The reader ends on the interrupt; the work that runs gets the host time-out. Only when all
// of it ended are the host link, the companies, the log files and the PDV link taken down (a
// worker may still need them).
// The pool stays: threads of the framework (the file cache's) live on it for good.
int Encerra() {
  InterrompeRecebePdv();
  // The pending scan is told first, so that the wait for the work also covers a send it has
  // under way; the retry worker is joined before anything it uses is taken down.
  EncerraTrataPendencias();
  const bool terminou = AguardaTrabalhadoresPdv(TIMEOUT_HOST_PADRAO);
  EncerraRetry();
  if (terminou) {
    FinalizaWebService();
    LiberaEmpresas();
    EncerraLog();
    FinalizaComunicacaoPdv();
  } else {
    RegistraAudit("Encerrando com transacoes em andamento");
  }
  FechaAudit();
  return 0;
}

}  // namespace

int ModoSimuladorStone(void) { return g_simulador; }
int TraceConsoleStone(void) { return g_traceConsole; }
const char *VersaoModuloStone(void) { return g_versao; }
QD_MUTEX *TravaEnvioStone(void) { return g_travaEnvio; }

void AbrePdvLink(int32_t rede, int32_t modo) {
  inicia_comunicacao_pdv(g_legado, rede, modo);
}

void InicializaModuloStone(int argc, char **argv, const BuildStone *build) {
  g_legado = build != nullptr ? build->legado : 0;
  g_versao = build != nullptr && build->versao != nullptr ? build->versao : "";
  PreparaProcesso();
  g_simulador = argc > 1 && argv[1] != nullptr && strcmp(argv[1], ARGUMENTO_SIMULADOR) == 0;
  const char *trace = getenv("MORVOTRACE");
  g_traceConsole = trace != nullptr && strcmp(trace, "OFF") != 0;
  HabilitaLog500k(0);
  AbreAuditPadrao();
  ReimprCupomMorvo_Inicializa(REDE_STONE, "\n");
  if (QD_MutexCreate(&g_travaEnvio, 0) != 0) FinalizaComErro(9);
  InicializaChaveMestra(REDE_STONE);
  RegistraAudit("Versao %s%s ativado corretamente...", g_versao, "");
  CriaReciclador();
  if (DefineEstruturaLogStone() != 0) {
    RegistraAudit("Erro na definicao da Log");
    exit(1);
  }
  InicializaTabelaEmpresas();
  DefineTrabalhadorEspera(IniciaTrataMsgPdv);
  DefineNivelTraceWebService(ObtemNivelAudit(REDE_STONE));
  DefineTruncaDisplay(QD_InifileGetInt("geral", "truncadisplay", 0,
                                       PathRelativoRaiz(ARQUIVO_STONE_INI)));
  if (!LeConfiguracaoModulo(g_simulador)) exit(1);
  // A refused URL or a certificate that cannot be loaded leaves no safe way to the host.
  if (!InicializaWebService(ObtemConfigWebService())) exit(1);
  RegistraTratamentoTabelas();
  RegistraRespostasDesfazimento();
  RegistraTratadoresTransacao();
  InicializaProdutoMorvo(REDE_STONE);
  const int bandeiraHabilitada = BandeiraHabilitada() == 1;
  DefineBandeiraHabilitada(bandeiraHabilitada);
  if (bandeiraHabilitada) {
    CarregaTabelaBandeiras(1);
    CarregaTabelaBandeiras(2);
  }
  if (!IniciaRetry(REDE_STONE, &g_travaEnvio, ReenviaMensagemHost, MrFuncErro)) {
    RegistraAudit("Falha na inicializacao do retry");
    exit(1);
  }
  if (g_traceConsole) {
    printf("inicializa_comunicacao_host\n");
    printf("inicializa_comunicacao_pdv\n");
    fflush(stdout);
  }
  AbrePdvLink(REDE_STONE, 1);
}

void ReiniciaViradaDia(void) { g_estadoVirada = kViradaDesconhecida; }

void VerificaViradaDia(void) {
  char hora[8];
  memset(hora, 0, sizeof hora);
  ObtemHoraAtual(hora);
  const bool depois = strcmp(hora, kHoraVirada) > 0;
  switch (g_estadoVirada) {
    case kViradaDesconhecida: g_estadoVirada = depois ? kDepoisDaVirada : kAntesDaVirada; break;
    case kAntesDaVirada:
      if (depois) {
        TrabalhoViradaDia();
        g_estadoVirada = kDepoisDaVirada;
      }
      break;
    default:
      if (strcmp(hora, kHoraVirada) < 0) {
        g_estadoVirada = kAntesDaVirada;
        RegistraAudit("Versao %s inicia novo dia ...", g_versao);
      }
      break;
  }
}

int ExecutaModuloStone(int argc, char **argv, const BuildStone *build) {
  InicializaModuloStone(argc, argv, build);
  // Records left in progress are marked before any request of this run is read.
  MarcaPendenciasInicio();
  IniciaThread(Acerta_pendencia, "Acerta_pendencia", true);
  IniciaThread(RecebeMsgPdv, "RecebeMsgPdv", false);
  // Counted as work, so that the stop waits for a send it has under way.
  IniciaThread(TrataPendencias, "TrataPendencias", true);
  while (!ParadaSolicitada()) {
    if (EsperaOuParada(1000) == 1) break;
    VerificaViradaDia();
    ExpiraMsgEspera();
  }
  return Encerra();
}

}  // namespace stone
