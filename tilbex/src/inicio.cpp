// The manager's start-up and stop: see inicio.h.
#include "inicio.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "abertura.h"
#include "agt.h"
#include "arquivos_adm.h"
#include "associacao_ip.h"
#include "atualiza_config.h"
#include "audit.h"
#include "bins_dinamicos.h"
#include "catalogo.h"
#include "conexoes.h"
#include "consulta_cartao.h"
#include "consulta_log.h"
#include "configuracao.h"
#include "console.h"
#include "dados_adm.h"
#include "decifra_cartao.h"
#include "descritores.h"
#include "plat_limits.h"
#include "despacha.h"
#include "empresas_abertas.h"
#include "itens_opcionais.h"
#include "emv_empresa.h"
#include "espelho_tilbex.h"
#include "estatisticas.h"
#include "link_conexao.h"
#include "link_evento.h"
#include "limite_compras.h"
#include "link_modulo.h"
#include "listas_bins.h"
#include "memoria.h"
#include "nfce.h"
#include "pendencias.h"
#include "pinpad.h"
#include "plat_event.h"
#include "qd_relogio.h"
#include "redes_recarga.h"
#include "roteamento_externo.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "soquete.h"
#include "tab_pdvs.h"
#include "plugins.h"
#include "senha_proprietaria.h"
#include "troca_nome.h"
#include "troca_arquivos.h"
#include "versao_terminal.h"
#include "visanet.h"

namespace {

constexpr uint32_t kCodigoListaSaida = 0xEE01;  // order 0xEE, add
constexpr uint32_t kFimListaSaida = 3;          // end of exit-list processing

// ---- Stop ----------------------------------------------------------------------------------

PLAT_EVENT g_evento_fim = PLAT_EVENT_INITIALIZER;  // the signal handlers set it
std::atomic<int> g_finalizando{0};
volatile int g_parar_escutas = 0;      // the listeners' accept loops watch it
std::atomic<int> g_escutas_ativas{0};  // listeners whose socket is still open

const char *Txt(const char *chave) {
  const char *t = TextoCatalogo(chave);
  return t != nullptr ? t : "";
}

[[noreturn]] void FalhaInicio(const char *texto) {
  if (texto != nullptr && texto[0] != '\0') EnviaMsgOperador(texto);
  DosExit(INICIO_CODIGO_SAIDA_FALHA);
}

void Console(const char *texto) {
  if (!TraceConsoleTilbex()) return;
  fputs(texto, stdout);
  fflush(stdout);
}

// Only what is safe in a signal handler: setting the event.
void TrataSinalFim(int) {
  int salvo = errno;
  SolicitaFimTilbex();
  errno = salvo;
}

void ThreadFim(void *) {
  for (;;) {
    if (PLAT_EventWait(&g_evento_fim, -1) == 0) {
      FinalizaTilbex();
    } else {
      DosSleep(100);
    }
  }
}

void RotinaSaida(uint32_t) { FinalizaTilbex(); }

// The stop: the exit-list registration, the event, its thread and the signal handlers.
void InstalaFim() {
  if (DosExitList(kCodigoListaSaida, RotinaSaida) != 0) FalhaInicio(Txt("MsgRotinaFinalInativa"));
  if (PLAT_EventInit(&g_evento_fim) != 0 || !IniciaThread(ThreadFim, INICIO_PILHA_THREAD, nullptr))
    FalhaInicio(Txt("MsgRotinaFinalInativa"));
  struct sigaction acao;
  memset(&acao, 0, sizeof acao);
  acao.sa_handler = TrataSinalFim;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int sinal : {SIGTERM, SIGINT, SIGHUP})
    if (sigaction(sinal, &acao, nullptr) != 0) FalhaInicio(Txt("MsgRotinaFinalInativa"));
}

// Closes the connection of every used PDV slot.
void FechaConexoesPdv() {
  const bool evento = !ConfiguracaoTilbex.nao_por_evento;
  ObtemSemaforoTabPdvs();
  for (int32_t i = 0; i < pdvAt && i < TLX_MAX_PDVS; ++i) {
    const RegPdv &s = TabPdvs[i];
    if (s.socket <= 0) continue;
    if (evento)
      MarcaFechamentoConexao(s.socket, s.sequencia_conexao);
    else
      EncerraConexaoPdv(s.socket, s.sequencia_conexao);
  }
  LiberaSemaforoTabPdvs();
}

// ---- Listeners ----------------------------------------------------------------------------

// Runs an accept loop until the stop; the stop waits for its socket to be closed.
int CriaEscuta(uint16_t porta) {
  char erro[TLX_TAM_TEXTO_SOCKET] = "";
  int escuta = CriaSocketEscuta(porta, erro, sizeof erro);
  if (escuta < 0) FalhaInicio(erro);
  if (ConfiguracaoTilbex.verbose) {
    char texto[96];
    snprintf(texto, sizeof texto, "executados os cmds Socket, Bind e Listen (%d/%d)\n", porta,
             escuta);
    Console(texto);
  }
  return escuta;
}

[[noreturn]] void EsperaFim() {
  for (;;) pause();
}

void AvisosInicioLink(const char *modo) {
  MsgOperadorConexoes("%s", ConfiguracaoTilbex.texto_versao);
  MsgOperadorConexoes("%s", modo);
  if (ConfiguracaoTilbex.correcao_bug_pos_redecard)
    MsgOperadorConexoes("Habilitada correcao problema POS");
  GravaAuditConfiguracaoIp();
}

[[noreturn]] void LacoEventos() {
  AvisosInicioLink("Comunicacao por evento");
  g_escutas_ativas.fetch_add(1);
  uint16_t porta = ConfiguracaoTilbex.porta_tilbex;
  int escuta = AtendeEscutaEvento(CriaEscuta(porta), porta, &g_parar_escutas);
  FechaSocket(escuta);
  g_escutas_ativas.fetch_sub(1);
  EsperaFim();
}

void AtendePorta(uint16_t porta, int tipo) {
  g_escutas_ativas.fetch_add(1);
  int escuta = AtendeEscutaPdv(CriaEscuta(porta), porta, tipo, nullptr, &g_parar_escutas);
  FechaSocket(escuta);
  g_escutas_ativas.fetch_sub(1);
}

[[noreturn]] void LacoConexoes() {
  AvisosInicioLink("Comunicacao tradicional");
  AtendePorta(ConfiguracaoTilbex.porta_tilbex, PORTA_PDV_PLANA);
  EsperaFim();
}

void ThreadPortaConcentrador(void *argumento) {
  uint32_t arg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argumento));
  AtendePorta(static_cast<uint16_t>(arg & 0xFFFFu),
              (arg & ARG_PORTA_MEGANAC) ? PORTA_PDV_MEGANAC : PORTA_PDV_NAC);
}

void IniciaPortasConcentrador() {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  if (c.n_portas_nac == 0 && c.n_portas_meganac == 0) return;
  c.nao_libera_socket_pdv = 1;
  auto inicia = [](uint32_t arg) {
    if (!IniciaThread(ThreadPortaConcentrador, INICIO_PILHA_THREAD,
                      reinterpret_cast<void *>(static_cast<uintptr_t>(arg))))
      EnviaMsgOperador(Txt("MsgErroCriaThread"));
  };
  for (int i = 0; i < c.n_portas_nac; ++i) inicia(c.portas_nac[i] | ARG_PORTA_NAC);
  for (int i = 0; i < c.n_portas_meganac; ++i) inicia(c.portas_meganac[i] | ARG_PORTA_MEGANAC);
}

// ---- Threads of the start ------------------------------------------------------------------

void ThreadManutencao(void *) {
  for (;;) {
    QD_RelogioDorme(INICIO_INTERVALO_MANUTENCAO_S * 1000u);
    ManutencaoPeriodica();
  }
}

// Starts a link thread with its start record; a failure ends the start.
void IniciaThreadLink(TLX_ROTINA_THREAD rotina, int32_t rede, const char *nome,
                      const char *chave_erro, const char *formato_criou) {
  RegInicioLink *r = static_cast<RegInicioLink *>(AlocaMemoria(sizeof(RegInicioLink)));
  if (r == nullptr) {
    char texto[96];
    snprintf(texto, sizeof texto, "Erro de alocacao de memoria (%s)\n", nome);
    fputs(texto, stdout);
    fflush(stdout);
    DosExit(INICIO_CODIGO_SAIDA_FALHA);
  }
  r->rede = rede;
  if (!IniciaThread(rotina, LINK_PILHA_THREAD, r)) {
    LiberaMemoria(r);
    char texto[96];
    snprintf(texto, sizeof texto, "Erro ao criar thread %s\n", nome);
    Console(texto);
    FalhaInicio(Txt(chave_erro));
  }
  char texto[64];
  snprintf(texto, sizeof texto, formato_criou, static_cast<unsigned>(rede));
  Console(texto);
  MarcaInicioLinkPronto(r);
}

void AvisosControleCartao() {
  const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
  if (c.controle_credito) EnviaMsgOperador(Txt("MsgHabCartaoCredRepete"));
  if (c.controle_debito) EnviaMsgOperador(Txt("MsgHabCartaoDebRepete"));
  if (c.controle_credito || c.controle_debito) {
    char texto[160];
    snprintf(texto, sizeof texto, "%s= %d min, %s= %d", Txt("MsgLimpeza"), c.tempo_bloqueio / 60,
             Txt("MsgRepeticao"), c.limite_compras_periodo);
    EnviaMsgOperador(texto);
  }
}

}  // namespace

extern "C" {

void SolicitaFimTilbex(void) {
  PLAT_EventSet(&g_evento_fim);  // does nothing before the start-up has created the event
}

void FinalizaTilbex(void) {
  if (g_finalizando.exchange(1) != 0) EsperaFim();  // the first caller ends the process
  fputs("Finalizando Gerenciador dos PDV's\n", stdout);
  fflush(stdout);
  if (ConfiguracaoTilbex.modo_troca == TROCA_TCP) {
    g_parar_escutas = 1;
    FechaConexoesPdv();
    for (int esperou = 0; g_escutas_ativas.load() > 0 && esperou < INICIO_ESPERA_ESCUTA_MS;
         esperou += 10)
      DosSleep(10);
  }
  FinalizaAudit();
  if (DosExitList(kFimListaSaida, nullptr) != 0) {
    EnviaMsgOperador(Txt("MsgFuncaoNaoRetiradaTabela"));
    DosExit(INICIO_CODIGO_SAIDA_FALHA);
  }
  DosExit(0);
}

void ManutencaoPeriodica(void) {
  AtualizaControleAudit();
  LeHabilitaEnvioDPin();
  AtualizaEmpresasDuplaMoeda(QD_RelogioSegundos());
  GravaEstatisticaConexoes();
  GravaEstatisticaPdvs();
}

void IniciaLinkRede(int32_t rede) {
  IniciaThreadLink(ConectaMorvo, rede, "ConectaMorvo", "MsgErroConectaThread",
                   "Criou a thread %u\n");
  if (ProcuraRedeReentrada(rede) != nullptr)
    IniciaThreadLink(ConectaMorvoReentrada, rede, "ConectaMorvoReentrada",
                     "MsgErroConectaThreadReent", "Criou a thread Reentrada %u\n");
}

int ExecutaTilbex(int argc, char **argv) {
  ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;

  // Every descriptor the installation allows: each PDV connection holds one. Should the limit
  // stay as it was, the manager still runs, with fewer connections.
  PLAT_ElevaLimiteDescritores();

  // 1-4: catalogue, command line, first settings, environment.
  InstalaRelatoTilbex();
  InicializaConfiguracao();
  CarregaTabTraducao();
  LimpaTodasFlagsRede();
  AvaliaLinhaComando(argc, argv);
  LeParametrosIniciais();
  LeHabilitaEnvioDPin();
  LeControleAudit();
  LeCodigoAcessoMestre();
  LeVariaveisAmbiente();

  // 5-9: heap semaphore, comunic.cnf and settings, Tuvel list, BIN tables, merchant table.
  if (!CriaSemaforoMemoria()) return INICIO_CODIGO_SAIDA_FALHA;
  if (!LeConfiguracao()) FalhaInicio("Sem configuracao para trabalhar");
  if (c.correcao_bug_pos_redecard) CarregaEmpresasTuvel();
  CarregaTabBinsCnf();
  CarregaTabCredCnf();
  if (!InicializaTabEmpresasAbertasProtegido()) FalhaInicio(Txt("MsgErroAlocMemoria"));

  // 10: sockets and IP association (TCP only).
  if (c.modo_troca == TROCA_TCP) {
    char erro[TLX_TAM_TEXTO_SOCKET] = "";
    if (InicializaSockets(erro, sizeof erro) != 0) FalhaInicio(erro);
    // Held back for the listeners: with every other descriptor taken they still refuse a
    // connection at once rather than leave it waiting. Should the open fail now, the first
    // refusal tries again.
    TomaDescritorReserva();
    CarregaConversaoIpEmpresa();
    CarregaConversaoIpTerminal();
    CarregaIpSemConversao();
    CarregaIpAbsoluto();
  }

  // 11-12: second receipt copy, BIN lists, dual currency. The card-control table of the
  // purchase-limit service starts zeroed with the process.
  InstalaItensOpcionais();
  ServicosTilbex.CarregaRedeSegundaVia();
  InstalaAbertura();
  InstalaVisanet();
  InstalaTrocaNomeRede();
  InstalaDadosAdm();
  InstalaConsultaLog();
  InstalaPendencias();
  InstalaDecifraCartao();
  InstalaPlugins();
  InstalaSenhaProprietaria();
  InstalaTabelasEmv();
  InstalaRedesRecarga();
  InstalaAgt();
  InstalaEstatisticas();
  InstalaRoteamentoExterno();
  InstalaLimiteCompras();
  InstalaConsultaCartao();
  CarregaListasBins();
  ObtemSemaforoRoteamento();
  EmpresaDuplaMoeda();
  LiberaSemaforoRoteamento();

  // 13-14: the stop, the three semaphores, the dispatcher.
  InstalaFim();
  if (CriaSemaforoTabPdvs() != 0 || CriaSemaforoTrocaArquivos() != 0 ||
      CriaSemaforoRoteamento() != 0)
    FalhaInicio(Txt("MsgErroCriaSemaforo"));
  DefineDespachoPdv(DespachaMensagemPdv);
  // A module may answer an administration request as soon as its link is up (step 19), well
  // before the administration poller starts: the answers' way out is there from now on.
  DefineSaidaPdv(ORIGEM_ADMINISTRACAO, SaidaRespostaAdm);

  // 15-18: mirror log, routing plug-in, version texts, blocked BINs, open merchants.
  InicializaEspelhoLog();
  ServicosTilbex.CarregaDllVerificaRoteamento();
  MontaTextosVersao();
  DefineTextoIdentificacaoAudit(c.texto_versao);
  PreparaBinsBloqueados();
  AvisosControleCartao();
  EsvaziaTabEmpresasAbertasProtegido(1);

  // 19-23: module links, NFC-e, PDV settings, the pause, connection settings.
  IniciaLinksRedes(IniciaLinkRede);
  LeDesabilitaNfce();
  IniciaBaseNfce();
  LeParametrosInterfacePdv();
  DosSleep(static_cast<uint32_t>(LeTempoEsperaInicializacao()) * 1000u);
  LeParametrosConexao();
  DefineFragmentacaoEnvio(c.habilita_fragmentacao);

  // 24-27: PIN pad, transaction plug-in, version store, service threads, housekeeping.
  IniciaCapturaPinPad();
  // Without its configured check every transaction would pass: the start ends here.
  if (ServicosTilbex.CarregaDllVerificaTransacao() != 0) FalhaInicio(nullptr);
  char erro_versao[128] = "";
  if (IniciaArmazenaInfoTerminal(erro_versao, sizeof erro_versao) != 0 && erro_versao[0] != '\0')
    EnviaMsgOperador(erro_versao);
  if (!IniciaArquivosAdm()) EnviaMsgOperador(Txt("MsgErroCriaThread"));
  ServicosTilbex.IniciaLimpaTabelaCartoes();
  ServicosTilbex.IniciaTrataPendencias();
  if (TabRedeServico[5] == 5) {
    static const char kFaixa[] = "600300-600399";
    ObtemSemaforoRoteamento();
    IncluiFaixaBin(BIN_CLASSE_CREDITO, &TabBinsDinamicosGlobal, kFaixa, sizeof kFaixa - 1, 5);
    LiberaSemaforoRoteamento();
  }
  if (!IniciaThread(ThreadManutencao, INICIO_PILHA_THREAD, nullptr))
    EnviaMsgOperador(Txt("MsgErroCriaThread"));
  ServicosTilbex.IniciaPesquisaAgt();

  // 28-31: the PDV link.
  if (c.modo_troca == TROCA_ARQUIVOS || c.modo_troca == TROCA_OUTROS_ARQUIVOS) TrocaArquivos();
  if (LeNaoPorEvento() == 0 && IniciaServidorEventos(nullptr) != 0)
    FalhaInicio(Txt("MsgErroCriaThreadsComunicacaoTcpIp"));
  IniciaPortasConcentrador();
  if (c.nao_por_evento == 0) LacoEventos();
  LacoConexoes();
}

}  // extern "C"
