/*
 * Runs the TCP/IP driver as a state machine over a fixed table of connections, each pass advancing
 * the current one by a step and handing the turn to the next. Module frames leave from the loop's
 * thread, while a connected link has its own reader thread, and the two meet in the connection's
 * atomics and under g_trava. Links, module channel, random numbers, operator text and idle waiting
 * are reached through AmbTcpIp, so they can be replaced without touching the states. Configuration
 * comes first, then IniciaLacoTcpIp, then the loop; at the end the connections are closed and
 * their readers joined before the hold is closed.
 */
#include "drivertcpip.h"

#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "ambiente_guarda.h"
#include "audit_drv.h"
#include "conexaohost.h"
#include "despertar.h"
#include "eco.h"
#include "gatewayx25.h"
#include "libcomdrivers.h"
#include "main.h"
#include "monitoracao.h"
#include "msgoperador.h"
#include "parada.h"
#include "qd_random.h"
#include "qd_relogio.h"
#include "qd_socket.h"
#include "qd_trace.h"
#include "recibos.h"
#include "retidos.h"
#include "roteamento.h"
#include "sessaogwp.h"
#include "tabredes.h"

extern char **environ;

namespace {

// The value is 1 | 4 | 8 = 13, so of the four mode flags only MODO_TCPIP_DIRETO (2) falls outside
// it.
constexpr int kModosRoteador = MODO_ROTEADOR_RT | MODO_ROTEADOR_RBP | MODO_ROTEADOR_ALG;
constexpr int kLoteEnvio = 32;  // module frames sent behind one shared sync

// One slot of the table. The atomics can be reached from a reader thread or a host callback while
// the loop runs; the plain members are changed here only by functions on the loop's side, so keep
// them out of reader code.
struct ConexaoTcpIp {
  std::atomic<int> estado{0};
  // One of the ESTADO_ values; PassoTcpIp chooses its step by it.
  std::atomic<int> roteadorPri{0};
  // Last router status of this side: 0 not announced, 1 inactive, 2 active. AvisaRoteador compares
  // with it to keep repeated notices quiet.
  std::atomic<int> roteadorSec{0};
  // 1 from a successful start until the first EncerraConexao. It says the link is up,
  // independently of the state, which may lag behind when the reader ends.
  std::atomic<int> conectada{0};
  // Time in ms of the oldest send still without an answer; 0 means that no response time is
  // running.
  std::atomic<int64_t> tempoResp{0};
  // Response timeouts since the last reset; a new start or ZeraTemporizacao clears it.
  std::atomic<int> contTim{0};
  // '1' primary, '2' secondary. It starts as '2' because IniciaConexao switches sides before
  // connecting, which makes the first attempt use the primary.
  std::atomic<int> lado{'2'};
  // Set by QuebraPorStatusGateway and used up by the next successful connect.
  std::atomic<int> marcaLado{0};
  int tentativas = 0;
  // Time in ms of the last start, the base of the settling time, the reconnection wait and the 20
  // s test in LinkCaiu.
  int64_t tiCtrlTim = 0;
  // Time in ms of the last send, or of the end of settling; inactivity is measured from it.
  int64_t tCtrlAtv = 0;
  // Makes the next start stay on the same side instead of switching.
  bool fechouPorInatividade = false;
  // True while the link holds something that must be given back with libera.
  bool preparada = false;
  std::thread rx;
};

ConexaoTcpIp g_con[LINKOR_MAX_CONEXOES];
// Guards the closing of connections, the change of g_ativasTx and the record g_vivo. It is not
// recursive: EncerraConexao expects its caller to hold it, while MonitoraEstado, MonitoraMsg and
// FechaComEstado take it themselves and must be called without it.
std::mutex g_trava;
// Transmission connections whose reader has not ended yet. It goes up in IniciaConexao and comes
// down when the reader ends, not when the link is interrupted.
std::atomic<int> g_ativasTx{0};
std::atomic<int> g_parada{0};
int g_atual = 0;
// Reconnection wait in seconds, drawn once and shared by the connections; -1 asks for a new draw.
int64_t g_esperaReconexaoS = -1;
int g_assentamentoS = 3;
// Connection that fixed frames of network 123 stick to, -1 while none is chosen.
int g_fixa = -1;
int g_legado = 0;
REGISTRO_MONITORACAO g_vivo;
RegistroIdentificacao g_identificacao;
ConexaoHost g_hosts[LINKOR_MAX_CONEXOES];

int64_t AgoraMs() { return static_cast<int64_t>(QD_RelogioMilissegundos()); }

// Keeps the count within 1 to 32: a configured 0 gives 1 and 40 gives 32. The turn is taken modulo
// this value and indexes g_con, so neither zero nor a larger count may get through.
int Quantidade() {
  const int n = ConfigTcpIp.conexoes;
  return n < 1 ? 1 : n > LINKOR_MAX_CONEXOES ? LINKOR_MAX_CONEXOES : n;
}

void Mensagem(const char *texto) { AmbTcpIp.mensagem(texto); }

void Console(const char *texto) {
  if (TraceConsoleLinkor) ImprimeLinha(texto);
}

// The lowest indexes transmit: with transmissao 2, connections 0 and 1 take module frames and
// connection 2 does not.
bool Transmissao(int c) { return c < ConfigTcpIp.transmissao; }

// ---- The real environment ----------------------------------------------------------------

void MsgOperador(const char *texto) { EscreveMsgTcpIp(texto); }

void TraceHost(const char *texto) { Console(texto); }

void AuditaRecebida(const GWP_Buffer *msg, ConexaoHost *conexao) {
  AuditaMsgHost(msg->data + msg->start, msg->end - msg->start, conexao->config.numeroConexao, 0);
}

void AuditaEnviada(const GWP_Buffer *msg, ConexaoHost *conexao) {
  AuditaMsgHost(msg->data + msg->start, msg->end - msg->start, conexao->config.numeroConexao, 1);
}

void ControleHost(ConexaoHost *conexao, const GWP_Buffer *) {
  AvisoConexaoRemota(conexao->config.numeroConexao);
}

void NadaStatus(int32_t, const char *, const char *, int32_t) {}

// Translates the configuration into a header choice and then into the connection's settings. TLS
// and gateway encryption are taken from the choice, not from the connection's record, so that they
// agree with the header type chosen along with them.
QD_STATUS PreparaHost(int c) {
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  const CONFIG_CONEXAO &cc = cfg.conexao[c];
  EntradaCabecalho entrada = {};
  entrada.modos = static_cast<uint32_t>(ModoConexao(c));
  entrada.tls = cc.tls;
  entrada.criptoGateway = cc.convGtw;
  entrada.rede = RedeLinkor;
  entrada.tipoCampoTamanho = cc.rota.tipoCampTam;
  entrada.tamanhoCampoTamanho = cc.rota.tamCampTam;
  entrada.habilitaInclusaoHeader = cfg.habilitaInclusaoHeaderTcpIp;
  entrada.incluiTamanhoTotal = cfg.incluiTamanhoNoTamanhoTotal;
  entrada.existeCabecalho = cfg.existeCabecalhoTcpIp;
  entrada.formatoLH = cfg.formatoLH;
  entrada.tcpIpDireto = cfg.habilitaTcpIpDireto;
  entrada.incluiTpduPadrao = cfg.incluiTpduPadrao;
  EscolhaCabecalho escolha;
  EscolheCabecalho(&entrada, &escolha);
  ConfigConexaoHost config;
  IniciaConfigConexaoHost(&config);
  config.tls = escolha.tls;
  config.rede = RedeLinkor;
  config.tipoCabecalho = escolha.tipo;
  config.tamanhoMaximo = TCPIP_TAM_PAYLOAD;
  snprintf(config.arquivoCert, sizeof config.arquivoCert, "%s", cc.arquivoCert);
  config.numeroConexao = c;
  config.criptoGateway = escolha.criptoGateway;
  config.gwpPrtl = cc.gwpPrtl;
  // These hooks see the plain messages. TraceMsgGwp leaves out the frames of the same connections,
  // so a message is not audited by both paths; change the two conditions together.
  if (escolha.criptoGateway) {
    config.traceRecepcao = AuditaRecebida;
    config.traceEnvio = AuditaEnviada;
  }
  CallbacksConexao callbacks;
  IniciaCallbacksConexao(&callbacks);
  callbacks.envelope = escolha.envelope;
  callbacks.incluiCabecalho = escolha.incluiCabecalho;
  callbacks.largura = escolha.largura;
  callbacks.limiteEnvio = escolha.limiteEnvio;
  callbacks.keepAlive = cfg.keepalive;
  callbacks.mensagemOperador = MsgOperador;
  callbacks.trace = TraceHost;
  callbacks.auditoria = GravaAuditDrv;
  callbacks.mensagemControle = ControleHost;
  callbacks.statusConexao = NadaStatus;
  TransporteConexao transporte;
  IniciaTransporteConexao(&transporte);
  return PreparaConexaoHost(&g_hosts[c], &config, &callbacks, &transporte, &g_identificacao);
}

QD_STATUS ConectaHost(int c, const char *endereco, uint16_t porta) {
  return IniciaConexaoHost(&g_hosts[c], endereco, porta);
}

QD_STATUS EnviaHostReal(int c, const void *msg, uint32_t tamanho) {
  uint32_t enviados = 0;
  return EnviaHost(&g_hosts[c], msg, tamanho, &enviados);
}

QD_STATUS EnviaBrutoReal(int c, const void *bytes, uint32_t tamanho, uint32_t *enviados) {
  return EnviaBrutoConexaoHost(&g_hosts[c], bytes, tamanho, enviados);
}

QD_STATUS RecebeHostReal(int c, void *buffer, uint32_t espaco, uint32_t *tamanho) {
  return RecebeHost(&g_hosts[c], buffer, espaco, tamanho);
}

// Only shut down: the descriptor stays ours until the reader has ended.
void InterrompeHost(int c) {
  // Shutting the socket down makes a receive blocked in the reader return, which lets its thread
  // end and be joined.
  if (QD_SocketIsValid(&g_hosts[c].socket)) QD_SocketShutdown(&g_hosts[c].socket, QD_SHUT_BOTH);
}

void LiberaHost(int c) { FinalizaConexaoHost(&g_hosts[c]); }

// The audit deferral is set first and lifted last, so sends are never held here without it.
// Lifting the hold does not send a connection's bytes; EnviaRetidosReal is called for each
// connection afterwards.
void RetemEnviosReal(int32_t retem) {
  if (retem) {
    AdiaSincroniaAuditDrv(AUDIT_DRV_ADIA_ENVIOS);
    RetemEnviosConexaoHost(1);
  } else {
    RetemEnviosConexaoHost(0);
    AdiaSincroniaAuditDrv(0);
  }
}

QD_STATUS EnviaRetidosReal(int c) { return EnviaRetidosHost(&g_hosts[c]); }

const LinkHostTcpIp kLinkReal = {PreparaHost,    ConectaHost,    EnviaHostReal,   EnviaBrutoReal,
                                 RecebeHostReal, InterrompeHost, LiberaHost,      RetemEnviosReal,
                                 EnviaRetidosReal};

int32_t AbreCanal(int16_t codigoIF) {
  const uint32_t opcoes = g_legado ? 0u : COMDRIVERS_SEM_ARQUIVO;
  return IniciaComunicacao_interna_NAO_USAR(codigoIF, opcoes, g_legado);
}

int32_t RecebeCanal(int16_t codigoIF, void *buffer, uint32_t tamanho) {
  return RecebeMsgCanalRapido(codigoIF, buffer, tamanho);
}

// Module frames wait in the driver side's receive ring.
const CanalTcpIp kCanalReal = {AbreCanal, QuantidadeMsgRx, RecebeCanal, EnviaMsgCanal,
                               EnviaMsgCanalSemEspera};

// The hold and the receipts reach the operator and the links through this environment.
void MensagemGuarda(const char *texto) { AmbTcpIp.mensagem(texto); }
// The send without waiting is optional in a channel; one that lacks it is used through its
// ordinary send.
int32_t EnviaGuarda(int16_t codigoIF, const void *quadro, uint32_t tamanho) {
  const CanalTcpIp *canal = AmbTcpIp.canal;
  return canal->enviaSemEspera != nullptr ? canal->enviaSemEspera(codigoIF, quadro, tamanho)
                                          : canal->envia(codigoIF, quadro, tamanho);
}
const AmbienteGuarda kGuarda = {MensagemGuarda, EnviaGuarda};

// The generator is seeded on the first call. Neither it nor the flag is locked, so calls must come
// from a single thread, here the loop's.
uint32_t Aleatorio() {
  static QD_RANDOM gerador;
  static bool semeado = false;
  if (!semeado) {
    QD_RandomSeed(&gerador, QD_RandomSeedValue());
    semeado = true;
  }
  return QD_RandomNext32(&gerador);
}

// ---- The state machine ---------------------------------------------------------------------

std::atomic<int> &RoteadorDoLado(int c) {
  // A reference is returned so that callers can also assign the status. It belongs to the side in
  // use at the call and does not follow a later switch.
  return g_con[c].lado == '1' ? g_con[c].roteadorPri : g_con[c].roteadorSec;
}

// The gateway of the side in use: its host name when one is set, else the route's address.
const char *EnderecoDoLado(int c) {
  const CONFIG_CONEXAO &cc = ConfigTcpIp.conexao[c];
  const bool primario = g_con[c].lado == '1';
  const char *nome = primario ? cc.hostNamePrimario : cc.hostNameSecundario;
  return nome[0] != '\0' ? nome : primario ? cc.rota.endGtw : cc.rota.endGtwAlt;
}

// The port is chosen apart from the address: a side with a host name but no port of its own goes
// to that name on the route's port.
int PortaDoLado(int c) {
  const CONFIG_CONEXAO &cc = ConfigTcpIp.conexao[c];
  if (g_con[c].lado == '1') return cc.portaPrimario > 0 ? cc.portaPrimario : cc.rota.sckGtw;
  return cc.portaSecundario > 0 ? cc.portaSecundario : cc.rota.sckGtwAlt;
}

// The console shows with each link state the gateway the connection uses or last tried.
void MonitoraEstadoTravado(int c, int estado) {
  // The caller holds g_trava, which protects g_vivo.
  if (!MonitoracaoLinkor) return;
  DefineEnderecoMonitoracao(&g_vivo, c, EnderecoDoLado(c), static_cast<unsigned>(PortaDoLado(c)));
  AtualizaMonitoracaoEstado(&g_vivo, c, estado, 1);
}

// Tells the operator the router's status, 1 inactive or 2 active, when it differs from the last
// one for the side; with an alternate gateway, active is told every time. On the secondary side
// with port 4000 the text is "Roteador Inativo(Sec):4000".
void AvisaRoteador(int c, int a) {
  const bool alternativo = ConfigTcpIp.gatewayAlternativo != 0;
  if (a == RoteadorDoLado(c) && !(alternativo && a == 2)) return;
  char texto[64];
  snprintf(texto, sizeof texto, "%s%s:%u", a == 2 ? "Roteador Ativo" : "Roteador Inativo",
           !alternativo ? "" : g_con[c].lado == '1' ? "(Pri)" : "(Sec)",
           static_cast<unsigned>(PortaDoLado(c)));
  Mensagem(texto);
  if (a == 2) {
    // Both sides are marked active, so the next failure is announced whichever side it happens on.
    g_con[c].roteadorPri = 2;
    g_con[c].roteadorSec = 2;
  } else {
    RoteadorDoLado(c) = a;
  }
}

// No connection can take the module's frames: requests are dropped, kept frames held; what is
// held waits for a connection to come up, or for the hold's retry period.
void Drena() {
  if (g_ativasTx != 0) return;
  DescartaMsgsModulo(nullptr);
  AdiaRetidos();
}

// Closes under the driver lock with the connection's next state.
void FechaComEstado(int c, int estado) {
  // The state is set and the link closed under one lock, so the reader's own closing cannot come
  // in between. If the reader closed first, EncerraConexao does nothing and only the state
  // changes.
  std::lock_guard<std::mutex> trava(g_trava);
  g_con[c].estado = estado;
  EncerraConexao(c);
}

// Runs only for network 3 with board reset, response timing and a command all configured. The loop
// stands still until the command ends, and with it the service of the other connections.
void ExecutaComandoReset() {
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  if (RedeLinkor != 3 || !cfg.resetPlaca || !cfg.habilitaTemporizacao ||
      cfg.comandoReset[0] == '\0')
    return;
  // The configured command runs through the system's command interpreter, as configured.
  char comando[sizeof cfg.comandoReset];
  // The argument list needs writable text, which the constant configuration does not give; the
  // last byte is set so that the copy is always terminated.
  memcpy(comando, cfg.comandoReset, sizeof comando);
  comando[sizeof comando - 1] = '\0';
  char sh[] = "/bin/sh", opcao[] = "-c";
  char *argumentos[] = {sh, opcao, comando, nullptr};
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, sh, nullptr, nullptr, argumentos, environ) == 0) {
    // A signal can interrupt the wait before the command has ended, so it is repeated on EINTR.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The status is still -1 when the command could not be started, which counts as a failure like a
  // nonzero exit code.
  const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  Mensagem(ok ? "Trace X-25 primario acionado" : "Nao conseguiu parar a placa Eicon");
}

// The host's frames wait for their records' sync in the ring to the module, so the frames
// that arrive while a sync runs share the next one.
void ThreadRxConexao(int c) {
  AdiaSincroniaAuditDrv(1);
  RecebeMsgsConexao(c);
  AdiaSincroniaAuditDrv(0);
  // The count is lowered here whoever closed the link, because closers call EncerraConexao without
  // touching it. Lowering it there too would count the connection twice.
  std::lock_guard<std::mutex> trava(g_trava);
  EncerraConexao(c);
  if (Transmissao(c)) --g_ativasTx;
}

// A manual gateway packet, raw on the connection; the audit trail keeps it as sent there and
// notes a failed or short write.
bool EnviaPacoteGateway(int c, const uint8_t *pacote, uint32_t tamanho) {
  // Recorded before the send, so a packet that fails to leave is in the trail as well, followed by
  // the error note.
  AuditaMsgHost(pacote, tamanho, c, 1);
  uint32_t enviados = 0;
  const QD_STATUS r = AmbTcpIp.link->enviaBruto(c, pacote, tamanho, &enviados);
  if (r == 0 && enviados == tamanho) return true;
  GravaAuditDrv("Erro TX");
  return false;
}

bool EnviaChamadaGateway(int c) {
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  uint8_t pacote[GWX25_TAM_MAXIMO];
  const uint32_t n =
      MontaChamadaGatewayX25(cfg.linkManual, cfg.enderecoX25, cfg.userData, pacote, sizeof pacote);
  // A length of 0 means that no packet was built; it counts as a failed call, and IniciaConexao
  // then gives the link up.
  return n != 0 && EnviaPacoteGateway(c, pacote, n);
}

// The start packet on a connected connection: state `sucesso`, or closed with `falha`.
bool EnviaInicioGateway(int c, int sucesso, int falha) {
  uint8_t pacote[3];
  const uint32_t n = MontaInicioGatewayX25(pacote, sizeof pacote);
  if (n != 0 && EnviaPacoteGateway(c, pacote, n)) {
    g_con[c].estado = sucesso;
    return true;
  }
  FechaComEstado(c, falha);
  return false;
}

// Starts the current connection: true when connected.
bool IniciaConexao(int c, int sucesso, int falha) {
  ConexaoTcpIp &con = g_con[c];
  // The previous reader must be joined before the slot is used again: assigning a new thread over
  // a joinable one ends the process.
  LiberaConexao(c);
  con.tempoResp = 0;
  con.contTim = 0;
  // With an alternate gateway the attempts go '1', '2', '1' and so on; without one the side is
  // always '1'. After a close for inactivity the side is kept, since the gateway had not failed.
  if (!con.fechouPorInatividade)
    con.lado = ConfigTcpIp.gatewayAlternativo && con.lado != '2' ? '2' : '1';
  con.fechouPorInatividade = false;
  const char *endereco = EnderecoDoLado(c);
  const int porta = PortaDoLado(c);
  LimpaAreaRemontagem(c);
  con.preparada = true;
  QD_STATUS r = AmbTcpIp.link->prepara(c);
  if (r == 0) r = AmbTcpIp.link->conecta(c, endereco, static_cast<uint16_t>(porta));
  if (r != 0) {
    // Nothing is connected and no reader exists yet, so the link is released directly. A failed
    // prepare and a failed connect are treated alike.
    ++con.tentativas;
    AmbTcpIp.link->libera(c);
    con.preparada = false;
    con.estado = falha;
    return false;
  }
  char texto[64 + sizeof ConfigTcpIp.conexao[0].hostNamePrimario];  // a host name whole
  snprintf(texto, sizeof texto, "Iniciando conexao %d; EndIP: %s Porta: %d", c, endereco, porta);
  GravaAuditDrv(texto);
  con.tentativas = 0;
  // The mark is cleared by the first successful connect even when there is no alternate gateway to
  // act on it.
  if (con.marcaLado.exchange(0) && ConfigTcpIp.gatewayAlternativo) RoteadorDoLado(c) = 1;
  // Through a manual gateway the router places the X.25 call before anything else goes out.
  if (ConfigTcpIp.manualX25 && !EnviaChamadaGateway(c)) {
    // The connection is not yet marked as connected or counted, so releasing the link is enough.
    AmbTcpIp.link->libera(c);
    con.preparada = false;
    con.estado = falha;
    return false;
  }
  {
    // The connection is marked and counted before its reader exists. A reader that ended at once
    // would otherwise lower a count not yet raised, and its closing would find nothing to close.
    std::lock_guard<std::mutex> trava(g_trava);
    con.conectada = 1;
    con.estado = sucesso;
    if (Transmissao(c)) ++g_ativasTx;
  }
  try {
    con.rx = std::thread(ThreadRxConexao, c);
  } catch (...) {
    Mensagem("Erro ao criar a thread de RX");
    // Without a reader nobody else would close the connection or lower the count. The link stays
    // prepared and is released by LiberaConexao at the next start.
    std::lock_guard<std::mutex> trava(g_trava);
    con.estado = falha;
    EncerraConexao(c);
    if (Transmissao(c)) --g_ativasTx;
    return false;
  }
  return true;
}

// In a router mode, a fall within 20 s of the start is also blamed on the router: a link started
// at 0 s and lost at 12 s announces it inactive, one lost at 45 s does not.
void LinkCaiu(int c) {
  if ((ModoConexao(c) & kModosRoteador) && AgoraMs() - g_con[c].tiCtrlTim < 20000)
    AvisaRoteador(c, 1);
  MonitoraEstado(c, MONIT_QUEDA);
  g_con[c].estado = ESTADO_CAIU;
}

void EnviaEtapa(int c) {
  int destino = c;
  // For network 123 a fixed frame goes to the remembered connection while that one operates;
  // otherwise the pass's connection takes it and is remembered from then on.
  if (QuadroFixo() && RedeLinkor == 123) {
    if (g_fixa >= 0 && g_con[g_fixa].estado == ESTADO_OPERANDO)
      destino = g_fixa;
    else
      g_fixa = c;
  }
  const int usada = EnviaMsgHostTcpIp(ESTADO_OPERANDO, ESTADO_CAIU, destino);
  // The send returns the connection it used, which need not be the one asked for, so the times go
  // to that one.
  ConexaoTcpIp &con = g_con[usada];
  con.tCtrlAtv = AgoraMs();
  // The clock starts only when none is running and the frame is of type 0, so it measures from the
  // oldest unanswered send. A time of 0 is stored as 1, because 0 means stopped.
  if (ConfigTcpIp.habilitaTemporizacao && con.tempoResp == 0 && TipoUltimoQuadro() == 0)
    con.tempoResp = con.tCtrlAtv > 0 ? con.tCtrlAtv : 1;
}

// A send's failure on connection c: it falls, as EnviaMsgHostTcpIp leaves a failed send.
void FalhaEnvio(int c) {
  TravaTcpIp();
  DefineEstadoConexao(c, ESTADO_CAIU);
  EncerraConexao(c);
  LiberaTravaTcpIp();
  // MonitoraEstado takes the driver lock itself, so it can only come after the release.
  MonitoraEstado(c, MONIT_FALHA_ENVIO);
}

// The transmission connection whose turn follows k's among those operating with their link up;
// k itself when no other one is.
int ProximaOperando(int k) {
  // With 4 connections and k = 2 the search goes 3, 0, 1. It begins after k, so k is returned only
  // when the others fail the test, whether or not k itself still operates.
  const int n = Quantidade();
  for (int i = 1; i < n; ++i) {
    const int j = (k + i) % n;
    if (Transmissao(j) && g_con[j].estado == ESTADO_OPERANDO && g_con[j].conectada) return j;
  }
  return k;
}

// The module frames already waiting (up to kLoteEnvio) go out as one batch: each is framed and
// its record appended, one shared sync covers the records, then the bytes leave. With several
// connections the frames take the operating connections in turn, from the pass's own, as
// passes one frame each would give them: each is prepared and sent as its connection's, and
// the batch still costs one sync. A disconnect command ends the batch and closes the connection
// whose turn it took, after the batch's frames have left.
void EnviaQuadrosModulo(int c) {
  const LinkHostTcpIp *link = AmbTcpIp.link;
  const bool lote = link->retemEnvios != nullptr && link->enviaRetidos != nullptr;
  // A link that cannot hold its sends gets one frame per pass, sent straight away.
  const int maximo = lote ? kLoteEnvio : 1;
  int vez = c;
  int desconecta = -1;
  if (lote) link->retemEnvios(1);
  for (int n = 0; n < maximo; ++n) {
    if (n > 0) {
      // The first frame needs no such test because PassoOperando has already seen it waiting.
      if (!ExisteMsgModulo()) break;
      // With connections 0, 1 and 2 operating and the pass on 1, the frames go to 1, 2, 0, 1 and
      // so on.
      vez = ProximaOperando(vez);
      // ProximaOperando may hand back a connection that fell during this batch; with none left
      // operating, the remaining frames stay waiting.
      if (g_con[vez].estado != ESTADO_OPERANDO) break;
      // ConexaoAtualTcpIp must name the connection the frame is prepared for. The pass's own turn
      // is put back after the batch, or PassoTcpIp would go on from the wrong connection.
      g_atual = vez;
    }
    if (!PreparaTxArquivo()) continue;
    // Type 3 is the disconnect command, which is not sent to the host.
    if (TipoUltimoQuadro() == 3) {
      desconecta = vez;
      break;
    }
    EnviaEtapa(vez);
  }
  g_atual = c;
  // The hold is lifted before the loop below pushes out what each connection has gathered.
  if (lote) link->retemEnvios(0);
  // A kept frame is taken for good only once its connection's bytes left; those of a connection
  // whose bytes did not leave are held for the next one.
  for (int k = 0; k < Quantidade(); ++k) {
    const QD_STATUS r = lote ? link->enviaRetidos(k) : 0;
    FimEnvioConexao(k, r == 0);
    // A connection that was closed meanwhile keeps the state it has; only one still marked as
    // connected is brought down here.
    if (r != 0 && g_con[k].conectada) FalhaEnvio(k);
  }
  EnviaRecibos();
  if (desconecta >= 0) {
    Console("Recebeu comando desconexao");
    FechaComEstado(desconecta, ESTADO_OCIOSO);
  }
}

// State 3; false when the pass stayed idle.
bool PassoOperando(int c) {
  // The order sets the priorities: a lost link, then the echo, then waiting frames, and the time
  // limits last. A pass that sends frames does not look at the limits.
  ConexaoTcpIp &con = g_con[c];
  if (!Transmissao(c)) return true;
  if (!con.conectada) {
    LinkCaiu(c);
    return true;
  }
  if (EcoAgendado()) {
    const int eco = AgendaEco(ConfigTcpIp.modoPrimario);
    if (eco == ECO_FECHA) {
      FechaComEstado(c, ESTADO_CAIU);
      return true;
    }
    if (eco == ECO_ENVIA) {
      con.estado = ESTADO_ECO;
      return true;
    }
  }
  if (ExisteMsgModulo()) {
    EnviaQuadrosModulo(c);
    return true;
  }
  const int64_t agora = AgoraMs();
  const CONFIG_CONEXAO &cc = ConfigTcpIp.conexao[c];
  // A limit of 60 closes the link more than 60000 ms after the last send; -1 and 0 switch it off.
  // The product is taken in 64 bits so that a large number of seconds does not overflow.
  if (cc.tempoInatividade > 0 && agora - con.tCtrlAtv > int64_t{cc.tempoInatividade} * 1000) {
    Mensagem("Desconectou por inatividade");
    GravaAuditDrv("Descn.inatividade");
    // With atvConDesc the connection goes on to reconnect by itself; without it, a transmission
    // connection stays idle until a module frame arrives.
    FechaComEstado(c, cc.atvConDesc ? ESTADO_ESPERA : ESTADO_OCIOSO);
    // Forgetting the status makes the next notice for this side go out even if it repeats the old
    // one.
    RoteadorDoLado(c) = 0;
    con.fechouPorInatividade = true;
    return true;
  }
  // Read once, because another thread may set it to 0 between the test and the subtraction, which
  // would then look like a very long wait.
  const int64_t resp = con.tempoResp;
  if (ConfigTcpIp.habilitaTemporizacao && resp != 0 && agora - resp > TCPIP_TEMPO_RESPOSTA_MS) {
    con.tempoResp = 0;
    // Each timeout stops the clock and the next send starts it again. With a limit of 3, two
    // timeouts only count and the third closes the link, unless ZeraTemporizacao clears the count
    // in between.
    if (++con.contTim >= ConfigTcpIp.numeroTimeoutsFechaConexao) {
      Mensagem("Desconectou por timeout");
      con.contTim = 0;
      FechaComEstado(c, ESTADO_CAIU);
      RoteadorDoLado(c) = 0;
      ExecutaComandoReset();
    }
    return true;
  }
  return false;
}

void PassoEco(int c) {
  if (!g_con[c].conectada) return LinkCaiu(c);
  uint8_t eco[ECO_TAM_MAXIMO];
  const uint32_t n = MontaEco(eco);
  // Without an echo built (the switch went off since it was scheduled) nothing goes out.
  if (n == 0 || !DefineMsgPreparada(eco, n, c)) {
    g_con[c].estado = ESTADO_OPERANDO;
    return;
  }
  EnviaEtapa(c);
}

// GWP frames reach the audit trail here, except those of a connection with gateway
// encryption on, whose plain messages its own hooks audit.
QD_STATUS TraceMsgGwp(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
  if (QD_TRACEMSG_EXT *ext = QD_TraceExtFind(registro, GWP_TraceKindFrame())) {
    const auto *quadro = reinterpret_cast<const GWP_TraceMessage_Frame *>(ext);
    const int enviado = quadro->direction == GWP_TRACE_SENT;
    // The handle may be read as a ConexaoHost only after this test; frames of other handles are
    // audited under connection -1.
    if (!TraceDeConexaoHost(quadro)) {
      AuditaMsgHost(quadro->bytes, quadro->len, -1, enviado);
    } else {
      const auto *conexao = reinterpret_cast<const ConexaoHost *>(quadro->handle);
      if (!conexao->config.criptoGateway)
        AuditaMsgHost(quadro->bytes, quadro->len, conexao->config.numeroConexao, enviado);
    }
  } else if (QD_TRACEMSG_EXT *ext = QD_TraceExtFind(registro, GWP_TraceKindReadCallback())) {
    const auto *leitura = reinterpret_cast<const GWP_TraceMessage_ReadCallback *>(ext);
    if (leitura->bytes != nullptr && leitura->len > 0) {
      char texto[32];
      snprintf(texto, sizeof texto, "%u Msg 1/2 lida", leitura->len);
      GravaAuditDrv(texto);
      AuditaMsgHost(leitura->bytes, leitura->len, -1, 0);
    }
  }
  return 0;
}

void RegistraTraceGwp() {
  static QD_TRACE_HANDLER tratador = {TraceMsgGwp};
  // Static, so that the handler outlives this call.
  QD_TraceHandlerConfigure(&tratador, "Linkor", QD_TRACE_HMODE_REPLACE);
}

void LinhaEstado() {
  for (int c = 0; c < Quantidade(); ++c) {
    char texto[1024];
    MontaLinhaEstado(c, texto, sizeof texto);
    GravaAuditDrv(texto);
  }
}

}  // namespace

// One driver serves a pair of networks when they share: 2 carries 123, 123 carries 205 and 9
// carries 142, and the carried one stays idle. The conditions mirror those of TratamentosLinkor;
// changing only one side could leave a network with two drivers or none.
extern "C" int DriverOciosoLinkor(void) {
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  const int rede = RedeLinkor;
  return (cfg.presente2 && !cfg.naoCompartilhaVisanet && rede == 123) ||
         (cfg.presente123 && !cfg.naoCompartilhaCtf && rede == 205) ||
         (cfg.presente9 && !cfg.naoCompartilhaAcsp && rede == 142);
}

extern "C" int TratamentosLinkor(void (*mensagem)(const char *texto)) {
  const CONFIG_TCPIP &cfg = ConfigTcpIp;
  const int rede = RedeLinkor;
  if (rede == 2 && cfg.presente123 && !cfg.naoCompartilhaVisanet) {
    mensagem("Tratando Cielo 4.1");
    return TRATA_CIELO41;
  }
  if (rede == 123 && cfg.presente205 && !cfg.naoCompartilhaCtf) {
    mensagem("Tratando CTF");
    return TRATA_CTF;
  }
  if (rede == 9 && cfg.presente142 && !cfg.naoCompartilhaAcsp) {
    mensagem("Tratando ACCredito");
    return TRATA_ACCRED;
  }
  return 0;
}

AmbienteTcpIp AmbTcpIp = {&kLinkReal, &kCanalReal, Aleatorio, MsgOperador, QD_SocketStartup,
                          EsperaOciosaTcpIp};

// A null environment, or a null member of one, restores the default for that part. The members are
// copied, but the link and channel tables are kept by pointer and must outlive their use.
extern "C" void DefineAmbienteTcpIp(const AmbienteTcpIp *ambiente) {
  AmbienteTcpIp a = ambiente != nullptr ? *ambiente : AmbienteTcpIp{};
  AmbTcpIp.link = a.link != nullptr ? a.link : &kLinkReal;
  AmbTcpIp.canal = a.canal != nullptr ? a.canal : &kCanalReal;
  AmbTcpIp.aleatorio = a.aleatorio != nullptr ? a.aleatorio : Aleatorio;
  AmbTcpIp.mensagem = a.mensagem != nullptr ? a.mensagem : MsgOperador;
  AmbTcpIp.iniciaSockets = a.iniciaSockets != nullptr ? a.iniciaSockets : QD_SocketStartup;
  AmbTcpIp.esperaOciosa = a.esperaOciosa != nullptr ? a.esperaOciosa : EsperaOciosaTcpIp;
  // The hold's functions look AmbTcpIp up at each call, so they follow later replacements.
  DefineAmbienteGuarda(&kGuarda);
}

extern "C" void TravaTcpIp(void) { g_trava.lock(); }
extern "C" void LiberaTravaTcpIp(void) { g_trava.unlock(); }

extern "C" void MonitoraEstado(int conexao, int estado) {
  if (!MonitoracaoLinkor) return;
  std::lock_guard<std::mutex> trava(g_trava);
  MonitoraEstadoTravado(conexao, estado);
}

extern "C" void MonitoraMsg(int conexao, int enviado) {
  if (!MonitoracaoLinkor) return;
  std::lock_guard<std::mutex> trava(g_trava);
  AtualizaMonitoracaoMsg(&g_vivo, conexao, enviado);
}

extern "C" int EstadoConexao(int conexao) { return g_con[conexao].estado; }
extern "C" void DefineEstadoConexao(int conexao, int estado) { g_con[conexao].estado = estado; }
extern "C" int ConexaoConectada(int conexao) { return g_con[conexao].conectada; }
extern "C" int ConexaoAtualTcpIp(void) { return g_atual; }
extern "C" int ConexoesTxAtivas(void) { return g_ativasTx; }
// Returns the character's code: 49 for '1', 50 for '2'.
extern "C" int LadoEmUso(int conexao) { return g_con[conexao].lado; }
extern "C" int ContagemTimeouts(int conexao) { return g_con[conexao].contTim; }

// Clearing the count along with the clock makes only timeouts in a row add up to a close.
extern "C" void ZeraTemporizacao(int conexao) {
  g_con[conexao].tempoResp = 0;
  g_con[conexao].contTim = 0;
}

extern "C" void AvisoConexaoRemota(int conexao) {
  if (conexao < 0 || conexao >= LINKOR_MAX_CONEXOES) return;
  int esperado = ESTADO_GATEWAY;
  // The exchange succeeds only from ESTADO_GATEWAY, so a control message in another state changes
  // nothing and a state set meanwhile by the loop is not overwritten.
  if (!g_con[conexao].estado.compare_exchange_strong(esperado, ESTADO_OPERANDO)) return;
  Mensagem("Aviso: Conexao remota aceita");
  AvisaRoteador(conexao, 2);
}

// Closes nothing; it leaves the mark that the next successful connect acts on.
extern "C" void QuebraPorStatusGateway(int conexao) {
  RoteadorDoLado(conexao) = 2;
  g_con[conexao].marcaLado = 1;
}

// The caller holds g_trava. The exchange lets only the first caller through, so a connection is
// interrupted and noted once however many paths close it. Its resources stay until LiberaConexao.
extern "C" void EncerraConexao(int conexao) {
  if (!g_con[conexao].conectada.exchange(0)) return;
  AmbTcpIp.link->interrompe(conexao);
  char texto[32];
  snprintf(texto, sizeof texto, "Encerrou conexao %d", conexao);
  GravaAuditDrv(texto);
}

extern "C" void LiberaConexao(int conexao) {
  ConexaoTcpIp &con = g_con[conexao];
  // The join comes before the release because the reader still uses the link. Call it without
  // g_trava, which the reader takes on its way out, and with the connection already closed, or the
  // join may not return.
  if (con.rx.joinable()) con.rx.join();
  if (con.preparada) AmbTcpIp.link->libera(conexao);
  con.preparada = false;
}

extern "C" void SolicitaParadaTcpIp(void) { g_parada = 1; }
extern "C" int ParadaTcpIp(void) { return g_parada || ParadaSolicitada(); }

// Resets the table, the identification and the console record, and starts the sockets; 0 when
// those fail. The readers and the conectada and preparada marks are not reset, so an earlier run
// must have ended with EncerraTodasConexoes.
extern "C" int PreparaDriverTcpIp(void) {
  for (int c = 0; c < LINKOR_MAX_CONEXOES; ++c) {
    ConexaoTcpIp &con = g_con[c];
    con.estado = 0;
    con.roteadorPri = con.roteadorSec = 0;
    con.tempoResp = 0;
    con.contTim = 0;
    con.lado = '2';
    con.marcaLado = 0;
    con.tentativas = 0;
    con.tiCtrlTim = con.tCtrlAtv = 0;
    con.fechouPorInatividade = false;
  }
  g_ativasTx = 0;
  IniciaRelogioSessao();
  MontaIdentificacao(CodigoIFLinkor, &g_identificacao);
  IniciaMonitoracaoTcpIp(&g_vivo, NomeRedeLinkor, Quantidade());
  // Until a connection is tried its entry names the route's gateway.
  for (int c = 0; c < Quantidade(); ++c) {
    const ROTA_REDE &rota = ConfigTcpIp.conexao[c].rota;
    DefineEnderecoMonitoracao(&g_vivo, c, rota.endGtw, static_cast<unsigned>(rota.sckGtw));
  }
  if (AmbTcpIp.iniciaSockets() != 0) {
    Mensagem("Erro na inicializacao do TCP/IP");
    return 0;
  }
  g_parada = 0;
  return 1;
}

// Writes the route and then only the values that differ from their defaults, cut to the caller's
// buffer. Times are given in seconds, and the side as its character code, so the primary shows as
// "IndGwCon:49;".
extern "C" void MontaLinhaEstado(int c, char *texto, uint32_t tamanho) {
  const ConexaoTcpIp &con = g_con[c];
  const CONFIG_CONEXAO &cc = ConfigTcpIp.conexao[c];
  const ROTA_REDE &r = cc.rota;
  std::string linha;
  // The longest text, a certificate path of up to 260 characters, takes 269 with its name and
  // separators and so fits whole.
  char campo[320];
  snprintf(campo, sizeof campo,
           "Conn:%d;Rede:%d;EndGtw:%s;SckGtw:%d;EndGtwAlt:%s;SckGtwAlt:%d;TipoCampTam:%d;"
           "TamCampTam:%d#",
           c, RedeLinkor, r.endGtw, r.sckGtw, r.endGtwAlt, r.sckGtwAlt, r.tipoCampTam,
           r.tamCampTam);
  linha = campo;
  auto numero = [&](const char *nome, int64_t valor, int64_t padrao) {
    if (valor == padrao) return;
    snprintf(campo, sizeof campo, "%s:%lld;", nome, static_cast<long long>(valor));
    linha += campo;
  };
  auto nome = [&](const char *chave, const char *valor) {
    if (valor[0] == '\0') return;
    snprintf(campo, sizeof campo, "%s:%s;", chave, valor);
    linha += campo;
  };
  numero("TipConTrans", cc.subRede, 0);
  numero("EstAtvPri", con.roteadorPri, 0);
  numero("EstAtvPri", con.roteadorSec, 0);
  numero("EstAtual", con.estado, 0);
  numero("HabSSL", cc.tls, 0);
  nome("HstNm1", cc.hostNamePrimario);
  numero("Port1", cc.portaPrimario, 0);
  nome("HstNm2", cc.hostNameSecundario);
  numero("Port2", cc.portaSecundario, 0);
  nome("ArqCert", cc.arquivoCert);
  numero("ConvGtw", cc.convGtw, 1);
  numero("CripGw2", cc.gwpPrtl, 0);
  numero("NRedGw", cc.codigoRedeGateway, -1);
  numero("TiCtrlTim", con.tiCtrlTim / 1000, 0);
  numero("TCtrlAtv", con.tCtrlAtv / 1000, 0);
  numero("TempDescIna", cc.tempoInatividade, -1);
  numero("AtvConDesc", cc.atvConDesc, 0);
  numero("IndGwCon", con.lado, '2');
  numero("TenCon", con.tentativas, 0);
  numero("TempResp", con.tempoResp / 1000, 0);
  numero("ContTim", con.contTim, 0);
  linha += "#";
  snprintf(texto, tamanho, "%s", linha.c_str());
}

extern "C" int ConfiguraDriverTcpIp(void) {
  RegistraTraceGwp();
  ConfiguraTcpIp();  // configuration errors end the process
  return PreparaDriverTcpIp();
}

// Returns 1 when the loop can run, 0 when this driver has to stay idle and -1 when the
// configuration is refused.
extern "C" int IniciaLacoTcpIp(void) {
  if (RedeLinkor == LINKOR_REDE_CANAL_COMPARTILHADO &&
      (ConfigTcpIp.modoPrimario & MODO_ROTEADOR_RBP)) {
    Mensagem("Canal compartilhadoQD com placa invalida");
    return -1;
  }
  Mensagem("Versao " LINKOR_VERSAO " ativado corretamente");
  if (DriverOciosoLinkor()) return 0;
  // Network 10 starts idle, so its transmission connections open with the first module frame; the
  // other networks connect at once.
  for (int c = 0; c < LINKOR_MAX_CONEXOES; ++c)
    g_con[c].estado = RedeLinkor == 10 ? ESTADO_OCIOSO : ESTADO_CONECTA;
  const int tratamentos = TratamentosLinkor(Mensagem);
  IniciaEco(RedeLinkor);
  g_assentamentoS = RedeLinkor == 5 ? 2 : RedeLinkor == 117 ? 5 : 3;
  g_esperaReconexaoS = -1;
  g_atual = 0;
  g_fixa = -1;
  AbreRetidos(RedeLinkor, LimiteRetidasConfig(RETIDOS_MAXIMO), nullptr);
  IniciaRoteamento(tratamentos);
  // Goes through the same discard as Drena, before the first connection is tried.
  DescartaMsgsModulo(nullptr);
  return 1;
}

// Returns 1 when the pass found nothing to do, which tells LacoTcpIp to wait before the next one.
extern "C" int PassoTcpIp(void) {
  const int c = g_atual;
  ConexaoTcpIp &con = g_con[c];
  bool ocioso = true;
  const int64_t agora = AgoraMs();
  switch (con.estado) {
    case ESTADO_OCIOSO:
      if (ConfigTcpIp.manualX25) {
        ocioso = false;
        // A transmission connection normally waits for a frame before it connects; with a manual
        // gateway the call is placed without waiting.
        if (!IniciaConexao(c, ESTADO_GATEWAY, ESTADO_CAIU)) MonitoraEstado(c, MONIT_DESCONECTADO);
      } else if (!Transmissao(c)) {
        ocioso = false;
        if (!IniciaConexao(c, ESTADO_ASSENTANDO, ESTADO_CAIU)) MonitoraEstado(c, MONIT_DESCONECTADO);
      } else if (ExisteMsgModulo()) {
        ocioso = false;
        Console("IniciaConexao/Existe trn");
        con.tiCtrlTim = agora;
        if (!IniciaConexao(c, ESTADO_ASSENTANDO, ESTADO_CAIU)) MonitoraEstado(c, MONIT_DESCONECTADO);
      }
      break;
    case ESTADO_GATEWAY:
      // The call is placed; a module's frame opens the way with the start packet.
      if (ExisteMsgModulo()) {
        ocioso = false;
        con.tiCtrlTim = agora;
        if (!EnviaInicioGateway(c, ESTADO_ASSENTANDO, ESTADO_CAIU))
          MonitoraEstado(c, MONIT_DESCONECTADO);
      }
      break;
    case ESTADO_CONECTA:
      // The time is from before the attempt, so the time spent connecting counts towards settling.
      con.tiCtrlTim = agora;
      if (IniciaConexao(c, ESTADO_ASSENTANDO, ESTADO_CAIU)) {
        ocioso = false;
        if (ConfigTcpIp.manualX25) EnviaInicioGateway(c, ESTADO_ASSENTANDO, ESTADO_CAIU);
      } else {
        // The pass stays idle after a failure, so the loop waits instead of retrying at full
        // speed.
        AvisaRoteador(c, 1);
        Drena();
      }
      break;
    case ESTADO_OPERANDO:
      ocioso = !PassoOperando(c);
      break;
    case ESTADO_CAIU:
      Drena();
      // Only a router mode with reconnection switched off goes back to idle; otherwise the
      // connection waits and tries again.
      con.estado = !ConfigTcpIp.reconectaAposQueda && (ModoConexao(c) & kModosRoteador)
                       ? ESTADO_OCIOSO
                       : ESTADO_ESPERA;
      break;
    case ESTADO_ESPERA: {
      if (g_esperaReconexaoS < 0) {
        // The draw gives 10 to 309 s: a random 725 leaves 125, so the wait is 135 s.
        g_esperaReconexaoS = 10 + AmbTcpIp.aleatorio() % 300;
        char linha[96];
        snprintf(linha, sizeof linha, "TempoEsperaAposDesconexao= %d, NumeroConexoesTxAtivas= %d",
                 static_cast<int>(g_esperaReconexaoS), g_ativasTx.load());
        Console(linha);
      }
      // The wait runs from the last start, not from the fall, so a link that had been up for an
      // hour is retried at once. A waiting module frame also ends it.
      if (ExisteMsgModulo() || agora - con.tiCtrlTim > g_esperaReconexaoS * 1000) {
        g_esperaReconexaoS = -1;
        con.estado = ESTADO_CONECTA;
        ocioso = false;
      }
      break;
    }
    case ESTADO_ASSENTANDO:
      // The time is left for the reader to notice an early close by the host; a connection still
      // marked as connected afterwards is taken as good.
      if (agora - con.tiCtrlTim <= int64_t{g_assentamentoS} * 1000) break;
      ocioso = false;
      if (con.conectada) {
        MonitoraEstado(c, MONIT_CONECTADO);
        RetomaRetidos();  // what is held goes first on it
        if (EcoDesejado(ConfigTcpIp.modoPrimario)) {
          ReiniciaTempoEco(ECO_ESPERA_MS / 1000);
          con.estado = ESTADO_ECO;
        } else {
          con.estado = ESTADO_OPERANDO;
        }
        // Inactivity counts from here, not from a send on an earlier link.
        con.tCtrlAtv = agora;
        AvisaRoteador(c, 2);
      } else {
        MonitoraEstado(c, MONIT_FALHA_ENVIO);
        AvisaRoteador(c, 1);
        Drena();
        con.estado = ESTADO_CAIU;
      }
      break;
    case ESTADO_ECO:
      ocioso = false;
      PassoEco(c);
      break;
    default:
      break;
  }
  // The console is refreshed only on idle passes, so it does not delay traffic.
  if (ocioso && MonitoracaoLinkor) {
    std::lock_guard<std::mutex> trava(g_trava);
    AtualizaMonitoracao(RedeLinkor, &g_vivo);
  }
  g_atual = (g_atual + 1) % Quantidade();
  return ocioso ? 1 : 0;
}

// Goes through the whole table, not just Quantidade(). The lock is given up before LiberaConexao
// because the reader being joined needs it to finish.
extern "C" void EncerraTodasConexoes(void) {
  for (int c = 0; c < LINKOR_MAX_CONEXOES; ++c) {
    {
      std::lock_guard<std::mutex> trava(g_trava);
      EncerraConexao(c);
    }
    LiberaConexao(c);
  }
}

// The wake-up that ends the loop's wait on a stop also ends it on an arrival; the loop then
// finds the frame on its next pass instead of up to a whole wait later.
extern "C" void AvisoQuadroModuloTcpIp(int16_t) { AcordaDespertar(); }

extern "C" int EsperaOciosaTcpIp(int32_t ms) {
  return EsperaOuParada(ms) == DESPERTAR_AVISO ? 1 : 0;
}

extern "C" void LacoTcpIp(void) {
  // The notice is installed only while the loop runs; outside it an arrival has no wait to end.
  DefineAvisoMsgRx(AvisoQuadroModuloTcpIp);
  while (!ParadaTcpIp())
    if (PassoTcpIp()) AmbTcpIp.esperaOciosa(TCPIP_ESPERA_OCIOSA_MS);
  DefineAvisoMsgRx(nullptr);
}

extern "C" void DefineCanaisLegadosLinkor(int legado) { g_legado = legado; }

// Runs the driver from configuration to closing and returns 0 however it went. A result of 0 from
// IniciaLacoTcpIp keeps the process waiting without connections until a stop, while -1 goes
// straight to the closing steps.
extern "C" int DriverTcpIp(int legado) {
  g_legado = legado;
  TituloConsoleLinkor(STDOUT_FILENO);
  if (ConfiguraDriverTcpIp()) {
    LinhaEstado();
    const int laco = IniciaLacoTcpIp();
    if (laco > 0) {
      LacoTcpIp();
    } else if (laco == 0) {
      while (!ParadaTcpIp()) EsperaOuParada(100);
    }
  }
  EncerraTodasConexoes();
  FechaRetidos();
  g_parada = 1;
  return 0;
}
