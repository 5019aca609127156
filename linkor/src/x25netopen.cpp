#include "x25netopen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "audit_drv.h"
#include "bm_comunic.h"
#include "confcom.h"
#include "drivertcpip.h"
#include "libcomdrivers.h"
#include "main.h"
#include "msgoperador.h"
#include "parada.h"
#include "qd_relogio.h"
#include "qd_status.h"
#include "recibos.h"
#include "retidos.h"
#include "roteamento.h"
#include "tabredes.h"
#include "x25biblioteca.h"
#include "x25mensagem.h"

namespace {

constexpr const char *kRotulo = "NETOPEN";
constexpr int kStatusInativa = 1;
constexpr int kStatusAtiva = 2;
constexpr uint32_t kMostraBytes = 8;  // bytes of a unit a console dump may show
constexpr int kEsperaFalhaMs = 500;
constexpr int kEsperaPendenteMs = 1000;
constexpr int kEsperaParadaMs = 2000;
constexpr int kOciosoMs = 150;

const char *const kNomes[] = {"x25init",   "x25alloc",  "x25free",  "x25exit",  "x25call",
                              "x25send",   "x25recv",   "x25hangup", "x25error", "x25cause",
                              "x25diag",   "x25convert_HEX_ASCII", "x25convert_ASCII_HEX"};
static_assert(sizeof(kNomes) / sizeof(kNomes[0]) == sizeof(X25NetOpenLib) / sizeof(void *),
              "one name per entry point");

void MsgOperadorReal(const char *texto) { EscreveErroInicio(kRotulo, texto); }
void (*g_mensagem)(const char *) = MsgOperadorReal;
void Mensagem(const char *texto) { g_mensagem(texto); }

int32_t EnviaModulo(int16_t codigoIF, const void *quadro, uint32_t tamanho) {
  return AmbTcpIp.canal->envia(codigoIF, quadro, tamanho);
}

const SaidaX25 kSaida = {Mensagem, EnviaModulo};

struct Conexao {
  X25NetOpenCfg cfg;
  int chamada = -1;  // under g_trava
  std::atomic<bool> conectada{false};
  std::atomic<bool> paraRecebe{false};
  uint8_t *bufRecebe = nullptr;
  AreaX25 area;
  int rechamada = 0;
  int64_t timerResposta = 0;  // ms of the last type-0 frame sent, 0 none; under g_trava
  int timeouts = 0;           // under g_trava
  int ultimoStatus = 0;
  std::thread leitor;
};

PLAT_LIBRARY *g_lib = nullptr;
X25NetOpenLib g_x25;
std::mutex g_trava;
Conexao g_con[X25N_MAX_CONEXOES];
int g_quantidade = 1;
int g_modoSubRede = 0;
int g_rede = 0;
int g_temporizacao = 0;
int g_ebcdic = 0;
uint8_t *g_bufEnvio = nullptr;
uint32_t g_pendente = 0;
int g_estado = X25N_CHAMA;
int g_atual = 0;
std::atomic<int> g_notificacao{0};
int g_linkUltimo = -1;  // under g_trava, with the id: receive threads read them
uint8_t g_idUltimo[INTERCOM_TAM_ID];
uint8_t g_quadro[COMDRIVERS_TAM_DADOS];
std::atomic<bool> g_parada{false};

bool Parada() { return g_parada.load() || ParadaSolicitada(); }

// The console dump of a unit: the label with its length, then at most 8 bytes, so that no card
// number reaches the console.
void Despeja(const char *rotulo, const uint8_t *dados, uint32_t tamanho) {
  if (!TraceConsoleLinkor) return;
  char linha[160];
  int n = snprintf(linha, sizeof linha, "%s [%u]", rotulo, tamanho);
  ImprimeLinha(linha);
  n = 0;
  for (uint32_t i = 0; i < tamanho && i < kMostraBytes; ++i)
    n += snprintf(linha + n, sizeof linha - static_cast<size_t>(n), "%02x  ", dados[i]);
  if (n > 0) ImprimeLinha(linha);
}

void Console(const char *texto) {
  if (TraceConsoleLinkor) ImprimeLinha(texto);
}

// In notification mode, the call-up (2) or call-down (1) frame with the last frame's id.
void Notifica(uint8_t tipo) {
  if (!g_notificacao.load()) return;
  uint8_t quadro[INTERCOM_TAM_CABECALHO];
  int link;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    link = g_linkUltimo;
    memcpy(quadro + 1, g_idUltimo, INTERCOM_TAM_ID);
  }
  if (link < 0) return;
  quadro[0] = tipo;
  EnviaModulo(static_cast<int16_t>(link), quadro, sizeof quadro);
}

// A change of a connection's status: the text, then "Rede " and " ativa" or " inativa".
void Status(int c, int status, const char *texto) {
  Conexao &con = g_con[c];
  if (status == con.ultimoStatus) return;
  con.ultimoStatus = status;
  char linha[96];
  snprintf(linha, sizeof linha, "%sRede %s", texto != nullptr ? texto : "",
           status == kStatusAtiva ? " ativa" : " inativa");
  Mensagem(linha);
}

void StatusFalha(int c, char letra) {
  char texto[48];
  snprintf(texto, sizeof texto, "(%c%03li: %03li/%03li)", letra,
           static_cast<long>(g_x25.error()), static_cast<long>(g_x25.cause()),
           static_cast<long>(g_x25.diag()));
  Status(c, kStatusInativa, texto);
}

void EsperaLeitor(int c) {
  std::thread &t = g_con[c].leitor;
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

// Takes the call from the connection (under the lock) and clears it.
bool SoltaChamada(int c, int chamadaEsperada) {
  int chamada;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    Conexao &con = g_con[c];
    if (con.chamada < 0 || (chamadaEsperada >= 0 && con.chamada != chamadaEsperada)) return false;
    chamada = con.chamada;
    con.chamada = -1;
    con.conectada = false;
  }
  g_x25.hangup(chamada);
  return true;
}

void RecebeMensagemX25(int c, int chamada) {
  Conexao &con = g_con[c];
  while (!Parada() && !con.paraRecebe.load()) {
    const int espaco = static_cast<int>(X25_TAM_AREA - con.area.cheio);
    memset(con.bufRecebe, 0, static_cast<size_t>(espaco));
    int tamanho = espaco, indicacao = 0;
    if (g_x25.recv(chamada, con.bufRecebe, &tamanho, &indicacao) != 0) break;
    uint32_t n = tamanho < 0 ? 0u : static_cast<uint32_t>(tamanho);
    if (n > static_cast<uint32_t>(espaco)) n = static_cast<uint32_t>(espaco);
    if (indicacao != 0) {
      Despeja("RX HOST:", con.bufRecebe, n);
      continue;
    }
    {
      std::lock_guard<std::mutex> trava(g_trava);
      con.timerResposta = 0;
      con.timeouts = 0;
    }
    RemontaX25(&kSaida, g_rede, LarguraPrefixoX25(g_rede, 0), g_ebcdic && !g_notificacao.load(),
               &con.area, con.bufRecebe, n);
    Despeja("RX HOST(DADOS):", con.bufRecebe, n);
  }
  // Only this thread's own call, while the connection still holds it.
  if (SoltaChamada(c, chamada)) Notifica(1);
}

// ---- Frames from the modules -------------------------------------------------------------

// The connection whose sub-network number is n; the first when none.
int ConexaoDaSubRede(int n) {
  for (int c = 0; n > 0 && c < g_quantidade; ++c)
    if (g_con[c].cfg.subRede == n) return c;
  return 0;
}

// The pending message, in the send buffer; one that would not fit is dropped.
void DefinePendente(int rota, const uint8_t *dados, uint32_t tamanho) {
  g_pendente = 0;
  if (g_bufEnvio == nullptr) return;
  const uint32_t n = MontaMsgX25(rota, dados, tamanho, LarguraPrefixoX25(g_rede, 0),
                                 g_ebcdic && !g_notificacao.load(), g_bufEnvio, X25_TAM_BUFFER);
  if (n <= X25_TAM_BUFFER) {
    g_pendente = n;
    return;
  }
  char texto[80];
  snprintf(texto, sizeof texto, "Mensagem com %u bytes descartada (maximo %u)", n, X25_TAM_BUFFER);
  Mensagem(texto);
  GuardadoDescartado();
}

// The pending message is given up: a kept one is held for the next call.
void SoltaPendente() {
  g_pendente = 0;
  GuardadoNaoSaiu(0);
}

// A message for a sub-network other than the first connection's: sent on its call when it is
// connected; else a request is dropped, and a kept frame held until a call comes up.
void EnviaSubRede(int c) {
  Conexao &con = g_con[c];
  int chamada;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    chamada = con.conectada ? con.chamada : -1;
  }
  bool enviada = false;
  if (chamada >= 0 && g_pendente > 0) {
    GravaAuditDrvDados(51, g_bufEnvio, g_pendente);
    if (g_x25.send(chamada, g_bufEnvio, static_cast<int>(g_pendente), 0) != 0) {
      StatusFalha(c, 's');
      SoltaChamada(c, chamada);
      Console("NAO TX HOST");
    } else {
      Despeja("TX HOST:", g_bufEnvio, g_pendente);
      enviada = true;
    }
  }
  if (enviada)
    GuardadoTomado();
  else
    GuardadoNaoSaiu(1);
  g_pendente = 0;
}

constexpr int kSemQuadro = -1;
constexpr int kQuadroTratado = -2;

void NotaUltimo(int link, const uint8_t *quadro) {
  std::lock_guard<std::mutex> trava(g_trava);
  g_linkUltimo = link;
  memcpy(g_idUltimo, quadro + 1, INTERCOM_TAM_ID);
}

// The connection a frame goes to, and its type (5 and 6 in sub-network mode as 0 and 1).
int ConexaoDoQuadro(const uint8_t *quadro, int *tipo) {
  *tipo = quadro[0] & 0x7F;
  if (!g_modoSubRede || (*tipo != 5 && *tipo != 6)) return 0;
  *tipo -= 5;
  return ConexaoDaSubRede(IdDecimalQuadro(quadro + 1));
}

// The payload of a frame of `n` bytes as the pending message.
void Pendente(int rota, const uint8_t *quadro, int32_t n) {
  g_pendente = 0;
  if (n > static_cast<int32_t>(INTERCOM_TAM_CABECALHO))
    DefinePendente(rota, quadro + INTERCOM_TAM_CABECALHO,
                   static_cast<uint32_t>(n) - INTERCOM_TAM_CABECALHO);
}

// Reads the next frame: its type (5 and 6 in sub-network mode as 0 and 1); kSemQuadro when none
// waits, kQuadroTratado when it went to another connection or could not be read.
int LeQuadro() {
  if (!ExisteMsgModulo()) return kSemQuadro;
  const int32_t n = LeQuadroModulo(g_quadro, sizeof g_quadro);
  if (n < static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) return kQuadroTratado;
  const int rota = IFAtualRoteamento();
  NotaUltimo(LinkAtualRoteamento(), g_quadro);
  int tipo = 0;
  const int conexao = ConexaoDoQuadro(g_quadro, &tipo);
  Pendente(rota, g_quadro, n);
  if (conexao == 0) return tipo;
  EnviaSubRede(conexao);
  return kQuadroTratado;
}

// The drain's look at each frame it reads: the last frame for the notifications; one for another
// sub-network's connection goes there as LeQuadro sends it (1: taken here).
int VistoNaDrenagem(int rota, int link, const uint8_t *quadro, int32_t n) {
  NotaUltimo(link, quadro);
  int tipo = 0;
  const int conexao = ConexaoDoQuadro(quadro, &tipo);
  if (conexao == 0) return 0;
  if (QuadroAguardaRecibo(quadro, static_cast<uint32_t>(n)) &&
      RecebeGuardado(rota, link, quadro, static_cast<uint32_t>(n)) != RECIBO_EM_MAOS)
    return 1;
  Pendente(rota, quadro, n);
  EnviaSubRede(conexao);
  return 1;
}

// Without the first connection's call: requests are dropped, kept frames held (the pending one
// too); what is held waits for a call, or for the hold's retry period.
void Drena() {
  SoltaPendente();
  DescartaMsgsModulo(VistoNaDrenagem);
  AdiaRetidos();
}

// ---- The loop ------------------------------------------------------------------------------

// State 2: the answer timer; true when the call is to be renewed.
bool RespostaPerdida(int64_t agora) {
  if (!g_temporizacao) return false;
  std::lock_guard<std::mutex> trava(g_trava);
  Conexao &con = g_con[0];
  if (con.timerResposta == 0 || agora - con.timerResposta <= X25N_RESPOSTA_MS) return false;
  if (++con.timeouts >= X25N_TIMEOUTS) return true;
  con.timerResposta = 0;
  return false;
}

int PassoConectado(int *ocioso) {
  Conexao &con = g_con[0];
  if (!con.conectada.load()) return X25N_OCIOSO;
  const int64_t agora = static_cast<int64_t>(QD_RelogioMilissegundos());
  if (RespostaPerdida(agora)) {
    *ocioso = 0;
    Mensagem("Re-conectando...");
    con.paraRecebe = true;
    return X25N_LIMPA;
  }
  const int tipo = LeQuadro();
  if (tipo == kSemQuadro) return X25N_CONECTADO;
  *ocioso = 0;
  if (tipo == kQuadroTratado) return X25N_CONECTADO;
  const int falha = g_notificacao ? X25N_OCIOSO : X25N_RECHAMA;
  if (tipo == 0 && g_temporizacao) {
    std::lock_guard<std::mutex> trava(g_trava);
    if (con.timerResposta == 0) con.timerResposta = agora;
  }
  if (tipo == 0 || tipo == 1) return EnviaX25NetOpen(X25N_CONECTADO, falha);
  g_pendente = 0;
  if (tipo == 3) {
    con.paraRecebe = true;
    LimpaChamadaX25NetOpen(0);
    return X25N_OCIOSO;
  }
  return X25N_CONECTADO;
}

int PassoOcioso(int *ocioso) {
  const int tipo = LeQuadro();
  if (tipo == kSemQuadro) return X25N_OCIOSO;
  *ocioso = 0;
  if (tipo == 2) return ChamaX25NetOpen(0, X25N_CONECTADO, X25N_OCIOSO);
  if (tipo == 4) g_notificacao = 1;
  if (tipo == 0 || tipo == 1) return ChamaX25NetOpen(0, X25N_PENDENTE, X25N_RECUSADO);
  g_pendente = 0;
  return X25N_OCIOSO;
}

int PassoPrimeira() {
  int ocioso = 1;
  switch (g_estado) {
    case X25N_OCIOSO:
      g_estado = PassoOcioso(&ocioso);
      break;
    case X25N_CHAMA:
      ocioso = 0;
      g_estado = ChamaX25NetOpen(0, X25N_CONECTADO, X25N_FALHOU);
      break;
    case X25N_CONECTADO:
      g_estado = PassoConectado(&ocioso);
      break;
    case X25N_FALHOU: {
      const int tipo = LeQuadro();
      if (tipo != kSemQuadro) ocioso = 0;
      if (tipo >= 0) g_estado = ChamaX25NetOpen(0, X25N_PENDENTE, X25N_RECUSADO);
      break;
    }
    case X25N_RECUSADO:
      ocioso = 0;
      Drena();
      g_estado = X25N_FALHOU;
      break;
    case X25N_PENDENTE:
      ocioso = 0;
      QD_RelogioDorme(kEsperaPendenteMs);
      g_estado = EnviaX25NetOpen(X25N_CONECTADO, X25N_RECUSADO);
      break;
    case X25N_RECHAMA:
      ocioso = 0;
      g_estado = ChamaX25NetOpen(0, X25N_PENDENTE, X25N_RECUSADO);
      break;
    case X25N_LIMPA:
      ocioso = 0;
      g_estado = X25N_OCIOSO;
      LimpaChamadaX25NetOpen(0);
      break;
    default:
      g_estado = X25N_OCIOSO;
      break;
  }
  return ocioso;
}

// A connection other than the first recalls on its own every X25N_RECHAMADA visits.
void PassoOutra(int c) {
  Conexao &con = g_con[c];
  if (con.conectada.load() || --con.rechamada > 0) return;
  ChamaX25NetOpen(c, X25N_CONECTADO, X25N_FALHOU);
  con.rechamada = X25N_RECHAMADA;
}

// "addr:hex[;]" into the connection's called address and user data.
bool SubRedeValida(const char *valor, REGISTRO_X25 *x) {
  const char *dois = strchr(valor, ':');
  if (dois == nullptr) return false;
  const size_t endereco = static_cast<size_t>(dois - valor);
  const char *hex = dois + 1;
  const char *fim = strchr(hex, ';');
  const size_t digitos = fim != nullptr ? static_cast<size_t>(fim - hex) : strlen(hex);
  if (endereco >= sizeof x->chamado || digitos % 2 != 0 || digitos / 2 > sizeof x->dados)
    return false;
  char texto[2 * X25REG_MAX_DADOS + 1];
  memcpy(texto, hex, digitos);
  texto[digitos] = '\0';
  uint8_t bytes[X25REG_MAX_DADOS];
  const int n = g_x25.asciiHex(2, bytes, texto, static_cast<int>(digitos));
  if (n < 0 || static_cast<size_t>(n) != digitos / 2) return false;
  memcpy(x->chamado, valor, endereco);
  x->chamado[endereco] = '\0';
  memcpy(x->dados, bytes, static_cast<size_t>(n));
  x->tamDados = n;
  x->chamador[0] = '\0';
  x->temChamador = 0;
  return true;
}

// The network's own settings: its record's X.25 fields, overlaid by the "Primario" sections of
// a NetOpen card.
void LeConfigRede(X25NetOpenCfg *cfg) {
  memset(cfg, 0, sizeof *cfg);
  const uint8_t *registro = BM_ComunicProcura(&TabelaRedes, BM_COMUNIC_REDE, 1, RedeLinkor);
  if (registro != nullptr) LeRegistroX25(registro, &cfg->x);
  SobrepoeRegistroX25("Primario", "NetOpen", 0, X25CFG_PORTA, &cfg->x);
}

void LacoX25NetOpen() {
  Mensagem("Versao " LINKOR_VERSAO " inicializado corretamente");
  if (DriverOciosoLinkor()) {
    while (!Parada()) EsperaOuParada(100);
    return;
  }
  AbreRetidos(RedeLinkor, LimiteRetidasConfig(RETIDOS_MAXIMO), Mensagem);
  IniciaRoteamento(TratamentosLinkor(Mensagem));
  // The frames waiting at the start (those a module left in the link's files included): what is
  // kept goes once the call is up.
  DescartaMsgsModulo(VistoNaDrenagem);
  while (!Parada())
    if (PassoX25NetOpen()) EsperaOuParada(kOciosoMs);
}

}  // namespace

extern "C" int DriverX25NetOpen(void) {
  TituloConsoleLinkor(STDOUT_FILENO);
  if (CarregaX25NetOpen("X25NTDM.DLL") != 0) return 0;
  g_rede = RedeLinkor;
  const int tabela = CarregaTabelaRedesTcpIp(RedeLinkor);
  if (tabela != 0) {
    Mensagem(TextoErroLinkor(tabela));
    exit(0);
  }
  // This driver reads no "GeralACSP" key: the ACCredito treatment is always allowed.
  ConfigTcpIp.naoCompartilhaAcsp = 0;
  X25NetOpenCfg rede;
  LeConfigRede(&rede);
  LeConfigX25NetOpen(&rede);
  g_ebcdic = rede.x.ebcdic;
  if (IniciaX25NetOpen(RedeLinkor) == 0) {
    LacoX25NetOpen();
    g_parada = true;
    QD_RelogioDorme(kEsperaParadaMs);
    EncerraX25NetOpen();
  }
  FechaRetidos();
  DescarregaX25NetOpen();
  return 0;
}

extern "C" void DefineMensagemX25NetOpen(void (*mensagem)(const char *texto)) {
  g_mensagem = mensagem != nullptr ? mensagem : MsgOperadorReal;
}

extern "C" int CarregaX25NetOpen(const char *arquivo) {
  return CarregaBibliotecaX25(arquivo, "X25NTDM.dll", kNomes, sizeof(kNomes) / sizeof(kNomes[0]),
                              reinterpret_cast<void **>(&g_x25), &g_lib, Mensagem);
}

extern "C" void DescarregaX25NetOpen(void) {
  PLAT_LibraryClose(g_lib);
  g_lib = nullptr;
}

extern "C" int InterpretaSubRedeX25NetOpen(const char *valor, const X25NetOpenCfg *rede,
                                           X25NetOpenCfg *conexao) {
  X25NetOpenCfg cfg = *rede;
  cfg.subRede = 0;
  if (valor == nullptr || !SubRedeValida(valor, &cfg.x)) return 0;
  *conexao = cfg;
  return 1;
}

extern "C" void DefineConexoesX25NetOpen(const X25NetOpenCfg *cfg, int quantidade,
                                         int modoSubRede) {
  if (quantidade < 1) quantidade = 1;
  if (quantidade > X25N_MAX_CONEXOES) quantidade = X25N_MAX_CONEXOES;
  for (int c = 0; c < quantidade; ++c) g_con[c].cfg = cfg[c];
  g_quantidade = quantidade;
  g_modoSubRede = modoSubRede;
}

extern "C" int LeConfigX25NetOpen(const X25NetOpenCfg *rede) {
  X25NetOpenCfg cfg[X25N_MAX_CONEXOES];
  cfg[0] = *rede;
  int n = 0;
  if (LeIntConfigRede("HabilitaSubRede", 0, 0)) {
    for (int i = 1; i <= X25N_MAX_CONEXOES; ++i) {
      char chave[16], valor[256];
      snprintf(chave, sizeof chave, "SubRede_%02d", i);
      LeTextoConfigRede(chave, "", valor, sizeof valor, 0);
      if (valor[0] == '\0' || !InterpretaSubRedeX25NetOpen(valor, rede, &cfg[n])) break;
      cfg[n++].subRede = i;
    }
  }
  DefineConexoesX25NetOpen(cfg, n > 0 ? n : 1, n > 0);
  g_temporizacao = LeIntConfigRede("HabilitaTemporizacao", 0, 0);
  return g_quantidade;
}

extern "C" void DefineTemporizacaoX25NetOpen(int habilitada, int ebcdic) {
  g_temporizacao = habilitada;
  g_ebcdic = ebcdic;
}

extern "C" int QuantidadeConexoesX25NetOpen(void) { return g_quantidade; }
extern "C" int ModoSubRedeX25NetOpen(void) { return g_modoSubRede; }
extern "C" const X25NetOpenCfg *ConfigConexaoX25NetOpen(int conexao) {
  return conexao >= 0 && conexao < g_quantidade ? &g_con[conexao].cfg : nullptr;
}

extern "C" int IniciaX25NetOpen(int rede) {
  g_rede = rede;
  g_parada = false;
  g_pendente = 0;
  g_notificacao = 0;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    g_linkUltimo = -1;
  }
  g_atual = 0;
  g_estado = rede == 10 ? X25N_OCIOSO : X25N_CHAMA;
  for (Conexao &con : g_con) {
    con.chamada = -1;
    con.conectada = false;
    con.paraRecebe = false;
    con.area.cheio = 0;
    con.rechamada = 0;
    con.timerResposta = 0;
    con.timeouts = 0;
    con.ultimoStatus = 0;
    con.bufRecebe = nullptr;
  }
  if (g_x25.init() != 0) {
    Mensagem("Biblioteca X-25 (Net Open) nao instalada");
    g_parada = true;
    return 1;
  }
  bool ok = (g_bufEnvio = static_cast<uint8_t *>(g_x25.alloc(X25_TAM_BUFFER))) != nullptr;
  for (int c = 0; ok && c < g_quantidade; ++c)
    ok = (g_con[c].bufRecebe = static_cast<uint8_t *>(g_x25.alloc(X25_TAM_BUFFER))) != nullptr;
  if (ok) return 0;
  char texto[64];
  snprintf(texto, sizeof texto, "Erro na inicializacao do canal %u", static_cast<unsigned>(rede));
  Mensagem(texto);
  EncerraX25NetOpen();
  return 1;
}

extern "C" void EncerraX25NetOpen(void) {
  g_parada = true;
  SoltaPendente();
  EnviaRecibos();
  if (g_bufEnvio != nullptr) g_x25.free(g_bufEnvio);
  g_bufEnvio = nullptr;
  for (int c = 0; c < X25N_MAX_CONEXOES; ++c) {
    g_con[c].paraRecebe = true;
    SoltaChamada(c, -1);
  }
  // The receive buffers only once no receive thread can write into them.
  for (int c = 0; c < X25N_MAX_CONEXOES; ++c) {
    EsperaLeitor(c);
    if (g_con[c].bufRecebe != nullptr) g_x25.free(g_con[c].bufRecebe);
    g_con[c].bufRecebe = nullptr;
  }
  g_x25.exit();
}

extern "C" int ChamaX25NetOpen(int c, int estadoSucesso, int estadoFalha) {
  Conexao &con = g_con[c];
  // An earlier call of this connection and its receive thread are gone before the new one.
  LimpaChamadaX25NetOpen(c);
  con.paraRecebe = false;
  con.area.cheio = 0;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    con.timerResposta = 0;
    con.timeouts = 0;
  }
  const REGISTRO_X25 &x = con.cfg.x;
  char hex[2 * X25REG_MAX_DADOS + 1] = "";
  g_x25.hexAscii(hex, x.dados, x.tamDados);
  int chamada = -1;
  if (g_x25.call(&chamada, x.placa, x.porta, x.chamado, x.temChamador ? x.chamador : nullptr, hex,
                 0, 0, 0, 1) != 0) {
    StatusFalha(c, 'c');
    QD_RelogioDorme(kEsperaFalhaMs);
    Notifica(1);
    return estadoFalha;
  }
  Status(c, kStatusAtiva, nullptr);
  {
    std::lock_guard<std::mutex> trava(g_trava);
    con.chamada = chamada;
    con.conectada = true;
  }
  try {
    con.leitor = std::thread(RecebeMensagemX25, c, chamada);
  } catch (const std::system_error &e) {
    SoltaChamada(c, chamada);
    Status(c, kStatusInativa, "(***: 000/000)");
    Notifica(1);
    char texto[96];
    snprintf(texto, sizeof texto, "Erro criando RecebeMensagemX25: %s",
             QD_ErrorName(static_cast<QD_STATUS>(e.code().value())));
    Mensagem(texto);
    return estadoFalha;
  }
  Notifica(2);
  RetomaRetidos();  // what is held goes first on it
  return estadoSucesso;
}

extern "C" int EnviaX25NetOpen(int estadoSucesso, int estadoFalha) {
  Conexao &con = g_con[0];
  int chamada;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    chamada = con.conectada ? con.chamada : -1;
  }
  if (chamada < 0) {
    Console("NAO TX HOST (Sem Conexao)");
    return estadoFalha;
  }
  if (g_pendente == 0) return estadoSucesso;
  GravaAuditDrvDados(51, g_bufEnvio, g_pendente);
  if (g_x25.send(chamada, g_bufEnvio, static_cast<int>(g_pendente), 0) != 0) {
    StatusFalha(0, 's');
    Console("NAO TX HOST");
    return estadoFalha;  // the message stays pending (in hand) for the recall
  }
  Despeja("TX HOST:", g_bufEnvio, g_pendente);
  g_pendente = 0;
  GuardadoTomado();
  return estadoSucesso;
}

extern "C" void LimpaChamadaX25NetOpen(int c) {
  if (SoltaChamada(c, -1)) Status(c, kStatusInativa, nullptr);
  EsperaLeitor(c);
}

extern "C" int PassoX25NetOpen(void) {
  const int c = g_atual;
  g_atual = (g_atual + 1) % g_quantidade;
  int ocioso = 0;
  if (c != 0)
    PassoOutra(c);
  else
    ocioso = PassoPrimeira();
  EnviaRecibos();
  return ocioso;
}

extern "C" int EstadoX25NetOpen(void) { return g_estado; }
extern "C" void DefineEstadoX25NetOpen(int estado) { g_estado = estado; }
extern "C" int ConectadaX25NetOpen(int c) { return g_con[c].conectada.load() ? 1 : 0; }
extern "C" int NotificacaoX25NetOpen(void) { return g_notificacao.load(); }
