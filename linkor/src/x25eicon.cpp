#include "x25eicon.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "audit_drv.h"
#include "ebcdic.h"
#include "libcomdrivers.h"
#include "main.h"
#include "monitoracao.h"
#include "msgoperador.h"
#include "qd_byteorder.h"
#include "qd_path.h"
#include "raiz_produto.h"
#include "qd_relogio.h"
#include "recibos.h"
#include "retidos.h"
#include "roteamento.h"
#include "tabredes.h"
#include "x25biblioteca.h"

namespace {

constexpr const char *kRotulo = "EICON";
constexpr int kPassoDoneMs = 100;
constexpr int kEsperaCancelMs = 3000;
constexpr int kDirecaoEnvio = 1;
constexpr int kDirecaoRecebe = 0;
constexpr uint8_t kCausaOcupado = 0x11;
constexpr uint8_t kDiagOcupado = 0x31;
constexpr int kStatusFalha = 1;
constexpr int kStatusAtiva = 2;

const char *const kNomes[] = {"x25init",    "x25alloc",  "x25free",    "x25exit", "x25xcall",
                              "x25xlisten", "x25done",   "x25error",   "x25cause", "x25diag",
                              "x25getconn", "x25mkconn", "x25send",    "x25recv", "x25cancel",
                              "x25delconn", "x25hangup"};
static_assert(sizeof(kNomes) / sizeof(kNomes[0]) == sizeof(X25EiconLib) / sizeof(void *),
              "one name per entry point");

void MsgOperadorEicon(const char *texto) { EscreveErroInicio(kRotulo, texto); }

int32_t EnviaModuloReal(int16_t codigoIF, const void *quadro, uint32_t tamanho) {
  return EnviaMsgCanal(codigoIF, quadro, tamanho);
}

AmbienteX25Eicon g_amb = {MsgOperadorEicon, EnviaModuloReal, nullptr};


PLAT_LIBRARY *g_lib = nullptr;
X25EiconLib g_x25;
int g_rede = 0;
uint8_t *g_bufEnvio = nullptr;
uint8_t *g_bufRecebe = nullptr;
uint32_t g_pendente = 0;

X25EiconLado g_lados[2];
int g_temSecundario = 0;
int g_ladoEmUso = 0;
int g_ultimoStatus = 0;
X25Bloco g_facilidades;

std::mutex g_trava;  // handles, busy record
int g_chamada = -1, g_envio = -1, g_recebe = -1;
std::thread g_leitor;
std::atomic<bool> g_desliga{false};
int g_ocupado = 0;
int64_t g_tempoOcupado = 0;
AreaX25 g_area;

int g_estado = X25E_CHAMA;
int g_notificacao = 0;
uint8_t g_idUltimo[INTERCOM_TAM_ID];
int g_linkUltimo = -1;
int64_t g_timerResposta = 0;  // under g_trava, with the count
int g_timeouts = 0;
int64_t g_ultimaAtividade = 0;
int g_temporizacao = 0;
int g_numTimeouts = 2;
int g_inatividade = -1;
int g_ebcdic = 0;
uint8_t g_quadro[COMDRIVERS_TAM_DADOS];
int g_escuta = -1;       // listening handle (network 0)
int g_faseEscuta = 0;    // 0 idle, 1 listening
REGISTRO_MONITORACAO *g_vivo = nullptr;  // under g_trava; null with monitoring off
std::mutex g_travaTrace;
std::atomic<int> g_traceDetalhado{0};

// Monitoring of the call's state (counted) and of a message sent or received.
void MonitoraEstado(int estado) {
  std::lock_guard<std::mutex> trava(g_trava);
  if (g_vivo != nullptr) AtualizaMonitoracaoEstado(g_vivo, 0, estado, 1);
}
void MonitoraMsg(int enviado) {
  std::lock_guard<std::mutex> trava(g_trava);
  if (g_vivo != nullptr) AtualizaMonitoracaoMsg(g_vivo, 0, enviado);
}


// In notification mode, the call-up (2) or call-down (1) frame with the last frame's id.
void Notifica(uint8_t tipo) {
  if (!g_notificacao || g_linkUltimo < 0) return;
  uint8_t quadro[INTERCOM_TAM_CABECALHO];
  quadro[0] = tipo;
  memcpy(quadro + 1, g_idUltimo, INTERCOM_TAM_ID);
  g_amb.enviaModulo(static_cast<int16_t>(g_linkUltimo), quadro, sizeof quadro);
}

bool Pendente(int erro) { return erro == X25_ERRO_PENDENTE || erro == X25_ERRO_PENDENTE_2; }

// Polls the handle's operation until it completes or fails for good, or `limiteMs` passes
// (-1: no limit). 0 completed, else the last error.
int EsperaDone(int handle, X25Conclusao *conclusao, int limiteMs) {
  for (int esperado = 0;; esperado += kPassoDoneMs) {
    if (g_x25.done(handle, 0, conclusao) == 0) return 0;
    const int erro = g_x25.error();
    if (!Pendente(erro) || (limiteMs >= 0 && esperado >= limiteMs)) return erro;
    QD_RelogioDorme(kPassoDoneMs);
  }
}

void Cancela(int handle, void *buffer) {
  X25Conclusao c;
  if (g_x25.cancel(handle, buffer) == 0) EsperaDone(handle, &c, kEsperaCancelMs);
}

// Cancels what is under way on a handle and releases it (under the lock).
void LiberaHandle(int *handle, void *buffer) {
  if (*handle < 0) return;
  Cancela(*handle, buffer);
  g_x25.delconn(*handle);
  *handle = -1;
}

// Releases the call's handles (under the lock).
void LiberaHandles() {
  LiberaHandle(&g_recebe, g_bufRecebe);
  LiberaHandle(&g_envio, nullptr);
  if (g_chamada >= 0) {
    Cancela(g_chamada, nullptr);
    X25Conclusao c;
    if (g_x25.hangup(g_chamada, 0, 255, 0) == 0) EsperaDone(g_chamada, &c, kEsperaCancelMs);
    g_x25.delconn(g_chamada);
    g_chamada = -1;
  }
}

// Writes a change of the line status once; every failure swaps the side the next call uses.
void StatusLinha(int status, int erro, int causa, int diag) {
  const bool troca = status == kStatusFalha && g_temSecundario;
  if (status == g_ultimoStatus) {
    if (troca) g_ladoEmUso = !g_ladoEmUso;
    return;
  }
  g_ultimoStatus = status;
  char texto[96];
  if (status == kStatusAtiva)
    snprintf(texto, sizeof texto, "Rede Ativa");
  else
    snprintf(texto, sizeof texto, "Erro de Comunicacao (%02x/%02x/%02x)", erro & 0xFF,
             causa & 0xFF, diag & 0xFF);
  if (g_temSecundario) {
    size_t n = strlen(texto);
    snprintf(texto + n, sizeof texto - n, "  '---> (Conexao %s)",
             g_ladoEmUso ? "Secundaria" : "Primaria");
  }
  g_amb.mensagem(texto);
  if (troca) g_ladoEmUso = !g_ladoEmUso;
}

SaidaX25 Saida() { return {g_amb.mensagem, g_amb.enviaModulo}; }

// A message of the shared channel goes to the IF code its header named, without the IF's
// preamble when it starts with it.
void EntregaIF(int codigoIF, const uint8_t *msg, uint32_t tamanho) {
  uint32_t preambulo = 0;
  if (codigoIF < LINKOR_MAX_IF && TabelaRotas[codigoIF].temPreambulo) {
    const uint32_t p = static_cast<uint32_t>(strnlen(TabelaRotas[codigoIF].preambulo, 5));
    if (tamanho >= p && memcmp(msg, TabelaRotas[codigoIF].preambulo, p) == 0) preambulo = p;
  }
  const SaidaX25 saida = Saida();
  EntregaModuloX25(&saida, codigoIF, msg + preambulo, tamanho - preambulo);
}

void EsperaLeitor() {
  if (g_leitor.joinable() && g_leitor.get_id() != std::this_thread::get_id()) g_leitor.join();
}

void RecebeMensagemX25(int recebe) {
  X25Conclusao c;
  int erro = 0;
  while (!g_desliga.load()) {
    memset(&c, 0, sizeof c);
    if (g_x25.recv(recebe, g_bufRecebe, X25_TAM_BUFFER, &c, 0) != 0) {
      erro = g_x25.error();
      TraceX25("Erro x25recv", nullptr);
      for (int i = 0; i < 100 && !g_desliga.load(); ++i) QD_RelogioDorme(kPassoDoneMs);
      break;
    }
    erro = 0;
    while (!g_desliga.load()) {
      if (g_x25.done(recebe, 0, &c) == 0) break;
      erro = g_x25.error();
      if (!Pendente(erro)) break;
      QD_RelogioDorme(kPassoDoneMs);
      erro = 0;
    }
    if (erro != 0 || g_desliga.load()) break;
    char texto[64];
    if (c.retorno == X25_RET_ENETIMSG || c.retorno == X25_RET_ENETSRESET) {
      snprintf(texto, sizeof texto, "retcode = %s, info = %d",
               c.retorno == X25_RET_ENETIMSG ? "ENETIMSG" : "ENETSRESET", c.tipo);
      TraceX25(texto, nullptr);
      continue;
    }
    if (c.retorno != 0) {
      snprintf(texto, sizeof texto, "retcode = %d, info = %d", c.retorno, c.tipo);
      TraceX25(texto, nullptr);
      break;
    }
    if (c.tipo != X25_DADOS) {
      TraceX25("xd.xi_info != XC_DATA", nullptr);
      continue;
    }
    uint32_t n = c.bytes < 0 ? 0u : static_cast<uint32_t>(c.bytes);
    if (n > X25_TAM_BUFFER) n = X25_TAM_BUFFER;
    TraceX25("x25recv", g_bufRecebe, static_cast<int>(n), nullptr);
    const uint8_t *dados = g_bufRecebe;
    int codigoIF = -1;
    if (CanalCompartilhadoAtivo()) {
      codigoIF = TrataCabecalhoQd(g_bufRecebe, n);
      if (codigoIF < 0) break;
      const uint32_t cabecalho = static_cast<uint32_t>(TamanhoCabecalhoCanal());
      dados += cabecalho;
      n -= cabecalho;
    }
    {
      std::lock_guard<std::mutex> trava(g_trava);
      g_timerResposta = 0;
      g_timeouts = 0;
    }
    if (codigoIF >= 0)
      EntregaIF(codigoIF, dados, n);
    else
      DespachaAreaX25(g_rede, &g_area, dados, n);
    MonitoraMsg(0);
  }
  char texto[64];
  snprintf(texto, sizeof texto, "RecebeMensagemX25, DoneSts = %d", erro);
  TraceX25(texto, nullptr);
  // Clears only this thread's own call, while the driver still holds it.
  bool propria = false;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    propria = !g_desliga.load() && g_recebe == recebe;
    if (propria) {
      if (g_vivo != nullptr) AtualizaMonitoracaoEstado(g_vivo, 0, MONIT_QUEDA, 1);
      LiberaHandles();
    }
  }
  Notifica(1);
}

// An established call (placed or taken from a listen): its sending and receiving handles and
// the receive thread. The state passed on success or failure.
int ConectaChamada(int chamada, int estadoSucesso, int estadoFalha) {
  int v1 = 0, v2 = 0;
  int falha = 0;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    g_chamada = chamada;
    if (g_x25.getconn(chamada, &v1, &v2) != 0 ||
        g_x25.mkconn(&g_envio, v1, v2, kDirecaoEnvio) != 0 ||
        g_x25.mkconn(&g_recebe, v1, v2, kDirecaoRecebe) != 0) {
      falha = g_x25.error();
    } else {
      g_area.cheio = 0;
      g_desliga = false;
      try {
        g_leitor = std::thread(RecebeMensagemX25, g_recebe);
      } catch (...) {
        falha = 255;
      }
    }
  }
  if (falha != 0) {
    StatusLinha(kStatusFalha, falha, falha == 255 ? 255 : 0, falha == 255 ? 255 : 0);
    Notifica(1);
    MonitoraEstado(MONIT_FALHA_ENVIO);
    FinalizaConexao();
    return estadoFalha;
  }
  Notifica(2);
  StatusLinha(kStatusAtiva, 0, 0, 0);
  g_ultimaAtividade = QD_RelogioSegundos();
  MonitoraEstado(MONIT_CONECTADO);
  RetomaRetidos();  // what is held goes first on it
  return estadoSucesso;
}

void ParaLeitor() {
  g_desliga = true;
  EsperaLeitor();
}

}  // namespace

extern "C" void DefineAmbienteX25Eicon(const AmbienteX25Eicon *ambiente) {
  AmbienteX25Eicon a = ambiente != nullptr ? *ambiente : AmbienteX25Eicon{};
  g_amb.mensagem = a.mensagem != nullptr ? a.mensagem : MsgOperadorEicon;
  g_amb.enviaModulo = a.enviaModulo != nullptr ? a.enviaModulo : EnviaModuloReal;
  // Frames are found through the routing unit, on the links of the TCP/IP environment.
  AmbienteTcpIp tcpip = AmbTcpIp;
  tcpip.canal = a.canal;
  DefineAmbienteTcpIp(a.canal != nullptr ? &tcpip : nullptr);
}

extern "C" int CarregaX25Eicon(const char *arquivo) {
  return CarregaBibliotecaX25(arquivo, "Ex25.dll", kNomes, sizeof(kNomes) / sizeof(kNomes[0]),
                              reinterpret_cast<void **>(&g_x25), &g_lib, g_amb.mensagem);
}

extern "C" void DescarregaX25Eicon(void) {
  PLAT_LibraryClose(g_lib);
  g_lib = nullptr;
}

extern "C" int IniciaX25Eicon(int rede) {
  g_rede = rede;
  g_area.cheio = 0;
  g_pendente = 0;
  g_ultimoStatus = 0;
  g_desliga = false;
  g_notificacao = 0;
  g_linkUltimo = -1;
  g_ocupado = 0;
  g_estado = rede == 8 || rede == 10 ? X25E_OCIOSO : X25E_CHAMA;
  if (g_x25.init(0, 0) != -1) {
    g_bufEnvio = static_cast<uint8_t *>(g_x25.alloc(X25_TAM_BUFFER));
    g_bufRecebe = static_cast<uint8_t *>(g_x25.alloc(X25_TAM_BUFFER));
    if (g_bufEnvio != nullptr && g_bufRecebe != nullptr) return 0;
  }
  char texto[64];
  snprintf(texto, sizeof texto, "Erro na inicializacao do canal %u", static_cast<unsigned>(rede));
  g_amb.mensagem(texto);
  EncerraX25Eicon();
  return 1;
}

extern "C" void EncerraX25Eicon(void) {
  // A kept frame still pending is held for the next start.
  g_pendente = 0;
  GuardadoNaoSaiu(0);
  EnviaRecibos();
  FinalizaConexao();
  {
    std::lock_guard<std::mutex> trava(g_trava);
    LiberaHandle(&g_escuta, nullptr);
    g_faseEscuta = 0;
  }
  if (g_bufEnvio != nullptr) g_x25.free(g_bufEnvio);
  if (g_bufRecebe != nullptr) g_x25.free(g_bufRecebe);
  g_bufEnvio = g_bufRecebe = nullptr;
  g_x25.exit();
}

extern "C" void MontaFacilidadesX25(X25Bloco *bloco, int habilitado, const char *senha) {
  memset(bloco, 0, sizeof *bloco);
  const size_t n = senha != nullptr ? strnlen(senha, 21) : 0;
  if (!habilitado || n == 0 || n > 20) return;
  bloco->bytes[0] = 0xC6;
  bloco->bytes[1] = static_cast<uint8_t>(n);
  memcpy(bloco->bytes + 2, senha, n);
  bloco->tamanho = static_cast<int32_t>(n + 2);
}

extern "C" void DefineLadosX25Eicon(const X25EiconLado *primario, const X25EiconLado *secundario) {
  g_lados[0] = *primario;
  g_temSecundario = secundario != nullptr;
  if (secundario != nullptr) g_lados[1] = *secundario;
  g_ladoEmUso = 0;
}

extern "C" void DefineSenhaNilX25Eicon(int habilitado, const char *senha) {
  MontaFacilidadesX25(&g_facilidades, habilitado, senha);
}

extern "C" int ChamaX25Eicon(int estadoSucesso, int estadoFalha) {
  FinalizaConexao();
  const X25EiconLado &lado = g_lados[g_ladoEmUso];
  int chamada = -1, erro = 0, causa = 0, diag = 0;
  // The facility block carries the network user identification: never traced.
  TraceX25("x25xcall", lado.chamado, static_cast<int>(strlen(lado.chamado)), lado.dadosUsuario.bytes,
           static_cast<int>(lado.dadosUsuario.tamanho), nullptr);
  if (g_x25.xcall(&chamada, 0, lado.placa + 1, 0, &g_facilidades, &lado.dadosUsuario,
                  lado.chamado, lado.temChamador ? lado.chamador : "", 0) != 0) {
    erro = g_x25.error();
  } else {
    X25Conclusao c = {0, 0, 0, 0};
    erro = EsperaDone(chamada, &c, -1);
    if (erro == 0 && c.resultado == X25_RES_RECUSADA) {
      causa = g_x25.cause();
      diag = g_x25.diag();
      erro = X25_RES_RECUSADA;
    }
  }
  if (erro != 0) {
    char texto[64];
    snprintf(texto, sizeof texto, "x25xcall: erro %d, causa %02x, diagnostico %02x", erro,
             causa & 0xFF, diag & 0xFF);
    TraceX25(texto, nullptr);
    if (causa == kCausaOcupado && diag == kDiagOcupado) {
      std::lock_guard<std::mutex> trava(g_trava);
      g_ocupado = 1;
      g_tempoOcupado = QD_RelogioSegundos();
    }
    StatusLinha(kStatusFalha, erro, causa, diag);
    Notifica(1);
    if (chamada >= 0) g_x25.delconn(chamada);
    return estadoFalha;
  }
  return ConectaChamada(chamada, estadoSucesso, estadoFalha);
}

extern "C" int DefinePendenteX25Eicon(const uint8_t *msg, uint32_t tamanho) {
  if (tamanho > X25_TAM_BUFFER || g_bufEnvio == nullptr) {
    char texto[80];
    snprintf(texto, sizeof texto, "Mensagem com %u bytes descartada (maximo %u)", tamanho,
             X25_TAM_BUFFER);
    g_amb.mensagem(texto);
    g_pendente = 0;
    GuardadoDescartado();
    return 1;
  }
  memcpy(g_bufEnvio, msg, tamanho);
  g_pendente = tamanho;
  return 0;
}

extern "C" int EnviaX25Eicon(int estadoSucesso, int estadoFalha) {
  if (g_pendente == 0) return estadoSucesso;
  GravaAuditDrvDados(51, g_bufEnvio, g_pendente);
  int estado = estadoSucesso;
  int envio;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    envio = g_envio;
  }
  TraceX25("x25send", g_bufEnvio, static_cast<int>(g_pendente), nullptr);
  if (envio >= 0 && g_x25.send(envio, g_bufEnvio, static_cast<int>(g_pendente), 0, 0) == 0) {
    MonitoraMsg(1);
    GuardadoTomado();
  } else {
    // A kept frame waits in the hold for the recall (the pending message is given up).
    GuardadoNaoSaiu(0);
    char texto[48];
    snprintf(texto, sizeof texto, "x25send: erro %d", envio >= 0 ? g_x25.error() : -1);
    TraceX25(texto, nullptr);
    estado = estadoFalha;
    std::lock_guard<std::mutex> trava(g_trava);
    LiberaHandle(&g_envio, nullptr);
  }
  g_pendente = 0;
  return estado;
}

extern "C" void FinalizaConexao(void) {
  g_desliga = true;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    char texto[96];
    snprintf(texto, sizeof texto, "FinalizaConexao: CidRx = %d, CidTx = %d, CidPrincipal = %d",
             g_recebe, g_envio, g_chamada);
    TraceX25(texto, nullptr);
    LiberaHandles();
  }
  EsperaLeitor();
}

extern "C" int ChamadaAtivaX25Eicon(void) {
  std::lock_guard<std::mutex> trava(g_trava);
  return g_chamada >= 0;
}

extern "C" int RecusaOcupadoX25Eicon(int64_t agora) {
  std::lock_guard<std::mutex> trava(g_trava);
  return g_ocupado && agora - g_tempoOcupado < X25EICON_BUSY_S;
}

extern "C" void DespachaAreaX25(int rede, AreaX25 *area, const uint8_t *dados,
                                uint32_t tamanho) {
  const SaidaX25 saida = Saida();
  RemontaX25(&saida, rede, LarguraPrefixoX25(rede, 1), g_ebcdic && !g_notificacao, area, dados,
             tamanho);
}

namespace {

// The pending message of a module payload: the shared channel's header, the route's preamble,
// the payload, the network's length prefix, EBCDIC. Too long for the send buffer: dropped
// (DefinePendenteX25Eicon).
void PreparaPendente(int rota, const uint8_t *dados, uint32_t tamanho) {
  static uint8_t msg[X25_TAM_BUFFER];
  DefinePendenteX25Eicon(msg, MontaMsgX25(rota, dados, tamanho, LarguraPrefixoX25(g_rede, 1),
                                          g_ebcdic && !g_notificacao, msg, sizeof msg));
}

// The IF code with a frame waiting (a held one that may go first, then the shared channel's in
// rotation, else the routes in IF order with the treated IF codes in turn), or -1.
int RotaComQuadro() { return ExisteMsgModulo() ? IFAtualRoteamento() : -1; }

// Reads the next frame: its type, or -1 when none waits. A payload becomes the pending message.
int LeQuadro() {
  const int rota = RotaComQuadro();
  if (rota < 0) return -1;
  const int32_t n = LeQuadroModulo(g_quadro, sizeof g_quadro);
  if (n < static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) return -1;
  g_linkUltimo = LinkAtualRoteamento();
  memcpy(g_idUltimo, g_quadro + 1, INTERCOM_TAM_ID);
  g_pendente = 0;
  if (n > static_cast<int32_t>(INTERCOM_TAM_CABECALHO))
    PreparaPendente(IFAtualRoteamento(), g_quadro + INTERCOM_TAM_CABECALHO,
                    static_cast<uint32_t>(n) - INTERCOM_TAM_CABECALHO);
  return g_quadro[0] & 0x7F;
}

// The drain's look at each frame it reads: the last frame for the notifications.
int VistoNaDrenagem(int, int link, const uint8_t *quadro, int32_t) {
  g_linkUltimo = link;
  memcpy(g_idUltimo, quadro + 1, INTERCOM_TAM_ID);
  return 0;
}

// Without a call: requests are dropped, kept frames held (the pending one too); what is held
// waits for a call, or for the hold's retry period.
void Descarta() {
  g_pendente = 0;
  GuardadoNaoSaiu(0);
  DescartaMsgsModulo(VistoNaDrenagem);
  AdiaRetidos();
}

// State 2: answers awaited too long; true when the call is to be renewed.
bool RespostaPerdida(int64_t agora) {
  if (g_rede != 0 && !g_temporizacao) return false;
  std::lock_guard<std::mutex> trava(g_trava);
  if (g_timerResposta == 0 || agora - g_timerResposta <= X25E_RESPOSTA_S) return false;
  if (++g_timeouts >= g_numTimeouts) return true;
  g_timerResposta = 0;
  return false;
}

int PassoConectado(int64_t agora, int *ocioso) {
  if (!ChamadaAtivaX25Eicon()) return X25E_OCIOSO;
  if (RespostaPerdida(agora)) {
    g_amb.mensagem("Re-conectando...");
    ParaLeitor();
    return X25E_RENOVA;
  }
  if (RotaComQuadro() >= 0) {
    *ocioso = 0;
    const int tipo = LeQuadro();
    g_ultimaAtividade = agora;
    const int falha = g_notificacao ? X25E_OCIOSO : X25E_RECHAMA;
    if (tipo == 0 && (g_rede == 0 || g_temporizacao)) {
      std::lock_guard<std::mutex> trava(g_trava);
      if (g_timerResposta == 0) g_timerResposta = agora;
    }
    if (tipo == 0 || tipo == 1) return EnviaX25Eicon(X25E_CONECTADO, falha);
    g_pendente = 0;
    if (tipo == 3) {
      ParaLeitor();
      return X25E_LIMPA;
    }
    return X25E_CONECTADO;
  }
  if (g_inatividade > 0 && agora - g_ultimaAtividade > g_inatividade) {
    ParaLeitor();
    return X25E_LIMPA;
  }
  return X25E_CONECTADO;
}

int PassoOcioso(int64_t agora, int *ocioso) {
  if (RotaComQuadro() < 0) return X25E_OCIOSO;
  *ocioso = 0;
  const int tipo = LeQuadro();
  if (tipo == 2) return ChamaX25Eicon(X25E_CONECTADO, X25E_OCIOSO);
  if (tipo == 4) g_notificacao = 1;
  if (tipo != 0 && tipo != 1) return X25E_OCIOSO;
  if (RecusaOcupadoX25Eicon(agora)) {
    // The host refused a call as busy: requests are dropped for a while, kept frames held.
    g_pendente = 0;
    GuardadoNaoSaiu(1);
    return X25E_OCIOSO;
  }
  {
    std::lock_guard<std::mutex> trava(g_trava);
    g_ocupado = 0;
  }
  return ChamaX25Eicon(X25E_PENDENTE, X25E_RECUSADO);
}

}  // namespace

extern "C" void DefineTemposX25Eicon(int temporizacao, int numeroTimeouts, int inatividadeS,
                                     int ebcdic) {
  g_temporizacao = temporizacao;
  g_numTimeouts = numeroTimeouts;
  g_inatividade = inatividadeS;
  g_ebcdic = ebcdic;
}

extern "C" int EstadoX25Eicon(void) { return g_estado; }
extern "C" void DefineEstadoX25Eicon(int estado) { g_estado = estado; }
extern "C" int NotificacaoX25Eicon(void) { return g_notificacao; }

extern "C" int PassoX25Eicon(void) {
  int ocioso = 1;
  if (g_estado != X25E_CONECTADO) {
    std::lock_guard<std::mutex> trava(g_trava);
    g_timerResposta = 0;
    g_timeouts = 0;
  }
  const int64_t agora = QD_RelogioSegundos();
  if (g_rede == 0) EscutaX25Eicon();
  switch (g_estado) {
    case X25E_OCIOSO:
      g_estado = PassoOcioso(agora, &ocioso);
      break;
    case X25E_CHAMA:
      ocioso = 0;
      g_estado = ChamaX25Eicon(X25E_CONECTADO, X25E_FALHOU);
      break;
    case X25E_CONECTADO:
      g_estado = PassoConectado(agora, &ocioso);
      break;
    case X25E_FALHOU:
      if (RotaComQuadro() < 0) break;
      ocioso = 0;
      LeQuadro();
      g_estado = ChamaX25Eicon(X25E_PENDENTE, X25E_RECUSADO);
      break;
    case X25E_RECUSADO:
      ocioso = 0;
      Descarta();
      g_estado = X25E_FALHOU;
      break;
    case X25E_PENDENTE:
      ocioso = 0;
      QD_RelogioDorme(5000);
      g_estado = EnviaX25Eicon(X25E_CONECTADO, X25E_RECUSADO);
      break;
    case X25E_RECHAMA:
      ocioso = 0;
      g_estado = ChamaX25Eicon(X25E_PENDENTE, X25E_RECUSADO);
      break;
    case X25E_LIMPA:
    case X25E_RENOVA:
      ocioso = 0;
      QD_RelogioDorme(2000);
      FinalizaConexao();
      if (g_estado == X25E_RENOVA) g_ultimoStatus = 0;
      g_estado = g_estado == X25E_RENOVA ? X25E_CHAMA : X25E_OCIOSO;
      break;
    default:
      g_estado = X25E_OCIOSO;
      break;
  }
  EnviaRecibos();
  if (ocioso) {
    AtualizaMonitoracaoX25Eicon();
    QD_RelogioDorme(150);
  }
  return ocioso;
}

extern "C" void EscutaX25Eicon(void) {
  char texto[64];
  if (g_faseEscuta == 0) {
    const X25EiconLado &lado = g_lados[g_ladoEmUso];
    int escuta = -1;
    if (g_x25.xlisten(&escuta, 0, lado.placa + 1, 0, &g_facilidades, &lado.dadosUsuario, "", "",
                      0) < 0) {
      snprintf(texto, sizeof texto, "Erro (=%02x) (x25listen)", g_x25.error() & 0xFF);
      g_amb.mensagem(texto);
      return;
    }
    std::lock_guard<std::mutex> trava(g_trava);
    g_escuta = escuta;
    g_faseEscuta = 1;
    return;
  }
  X25Conclusao c = {0, 0, 0, 0};
  int escuta;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    escuta = g_escuta;
  }
  if (g_x25.done(escuta, 0, &c) != 0) {
    const int erro = g_x25.error();
    if (Pendente(erro)) return;
    {
      std::lock_guard<std::mutex> trava(g_trava);
      LiberaHandle(&g_escuta, nullptr);
      g_faseEscuta = 0;
    }
    snprintf(texto, sizeof texto, "Erro (=%02x) (x25listen/x25done)", erro & 0xFF);
    g_amb.mensagem(texto);
    return;
  }
  g_amb.mensagem(ChamadaAtivaX25Eicon() ? "Aviso: recebeu conexao quando ativa"
                                        : "Aviso: recebeu conexao");
  FinalizaConexao();
  const int anterior = g_estado;
  g_estado = X25E_FALHOU;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    g_escuta = -1;
    g_faseEscuta = 0;
  }
  const int sucesso = anterior == X25E_RECUSADO || anterior == X25E_PENDENTE ||
                              anterior == X25E_RECHAMA
                          ? X25E_PENDENTE
                          : X25E_CONECTADO;
  g_estado = ConectaChamada(escuta, sucesso, X25E_FALHOU);
}

extern "C" void DefineTraceX25Eicon(int habilitado) {
  g_traceDetalhado = habilitado != 0;
  if (habilitado) QD_DirCreate(PathRelativoRaiz("/morvo/./trace"), 1);
}

extern "C" void TraceX25(const char *texto, ...) {
  if (!g_traceDetalhado.load()) return;
  std::lock_guard<std::mutex> trava(g_travaTrace);
  const time_t agora = time(nullptr);
  struct tm t;
  localtime_r(&agora, &t);
  char nome[96];
  snprintf(nome, sizeof nome, "/morvo/./trace/x25eicon.%04d%02d%02d.%03d", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, g_rede);
  FILE *f = fopen(PathRelativoRaiz(nome), "a");
  if (f == nullptr) return;
  fprintf(f, "%02d/%02d/%04d %02d:%02d:%02d - %s", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
          t.tm_hour, t.tm_min, t.tm_sec, texto != nullptr ? texto : "");
  va_list args;
  va_start(args, texto);
  for (bool primeiro = true;; primeiro = false) {
    const uint8_t *dados = static_cast<const uint8_t *>(va_arg(args, const void *));
    if (dados == nullptr) break;
    const int tamanho = va_arg(args, int);
    fputs(primeiro ? "\n                     " : " |", f);
    // The length and at most the first bytes: messages carry card data.
    fprintf(f, " [%d]", tamanho);
    for (int i = 0; i < tamanho && i < static_cast<int>(X25EICON_TRACE_BYTES); ++i)
      fprintf(f, " %02x", dados[i]);
  }
  va_end(args);
  fputs("\n", f);
  fclose(f);
}

extern "C" void AtualizaMonitoracaoX25Eicon(void) {
  std::lock_guard<std::mutex> trava(g_trava);
  if (g_vivo != nullptr) AtualizaMonitoracao(g_rede, g_vivo);
}

extern "C" void DescartaQuadrosX25Eicon(void) { DescartaMsgsModulo(VistoNaDrenagem); }

extern "C" void DefineMonitoracaoX25Eicon(REGISTRO_MONITORACAO *vivo) {
  std::lock_guard<std::mutex> trava(g_trava);
  g_vivo = vivo;
}
