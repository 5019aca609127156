// link_conexao: thread-per-connection PDV link and the concentrator framing.
#include "link_conexao.h"

#include <string.h>

#include <atomic>
#include <new>

#include "associacao_ip.h"
#include "audit.h"
#include "audit_campos.h"
#include "configuracao.h"
#include "qd_byteorder.h"
#include "saida_pdv.h"
#include "saida_tcp.h"
#include "sistema.h"
#include "soquete.h"
#include "tab_pdvs.h"

namespace {

// Raised by the listener before it starts a thread, and lowered once on each way out of that
// thread, or by the listener when the start fails.
std::atomic<int> g_em_andamento{0};

// Hand-over from a listener to its connection thread: filled before the thread starts, owned
// by the thread afterwards.
struct RegConexaoPdv {
  int socket;
  char ip_texto[TLX_TAM_TEXTO_SOCKET];
  uint32_t ip;
  uint16_t sequencia;
  int tipo_porta;
  // The thread's own copy of the settings, so it does not depend on the listener's variables.
  ParametrosConexaoPdv parametros;
};

constexpr char kMarcaMorvo[] = "[Morvo-";

int IniciaThreadPadrao(void (*rotina)(void *), uint32_t pilha, void *argumento) {
  return IniciaThread(rotina, pilha, argumento);
}

// Owns one connection from the IP admission to the close. It frees the hand-over record at once,
// working from a copy, so no later exit has to.
void TrataConexaoPdv(void *argumento) {
  RegConexaoPdv reg = *static_cast<RegConexaoPdv *>(argumento);
  delete static_cast<RegConexaoPdv *>(argumento);
  const ParametrosConexaoPdv &p = reg.parametros;
  const bool nac = reg.tipo_porta == PORTA_PDV_NAC || reg.tipo_porta == PORTA_PDV_MEGANAC;
  ConsoleConexoes("Conectado Terminal %s\n", reg.ip_texto);

  char empresa[9], terminal[9];
  if (VerificaIpConexao(empresa, terminal, reg.ip, reg.ip_texto) != 0) {
    // A nonzero result means the registry had no such entry and closed nothing, so the descriptor
    // is closed directly; otherwise it would leak.
    if (FechaConexaoPdv(reg.socket, reg.sequencia) != 0) FechaSocket(reg.socket);
    g_em_andamento.fetch_sub(1);
    return;
  }
  // Lives on this thread's stack for the whole connection; the dispatcher gets a pointer to it
  // with every message, good only until this thread ends.
  EstadoPortaPdv estado = {};
  estado.tipo = reg.tipo_porta;
  OpcoesQuadroPdv opcoes;
  OpcoesQuadroConexao(&opcoes, reg.tipo_porta, p.espera_nac_s);
  QuadroPdv quadro = {};
  // Limits the wait only until a first message is ready for dispatch. Keep-alives and ignored
  // frames go round the loop without clearing it.
  int tempo = p.limite_primeira_msg_s;
  bool acabou_tempo = false;

  for (;;) {
    // Releases the previous frame on every turn, including those that came through continue, so a
    // message buffer must not be used after the dispatcher returns.
    LiberaQuadroPdv(&quadro);
    if (ConfiguracaoTilbex.verbose) ConsoleConexoes("Antes do recv tam\n");
    int r = LeQuadroPdv(&quadro, &opcoes, reg.socket, reg.sequencia, tempo);
    if (r == QUADRO_PDV_KEEP_ALIVE) {
      EnviaEcoKeepAlivePdv(reg.socket, reg.sequencia);
      ConsoleConexoes("Mensagem de keep alive! (%d), IP= %s/%d\n", quadro.tamanho, reg.ip_texto,
                      reg.tipo_porta);
      continue;
    }
    if (r == QUADRO_PDV_INVALIDA) {
      ConsoleConexoes("Mensagem com tamanho invalido (%d), IP= %s/%d\n", quadro.tamanho,
                      reg.ip_texto, reg.tipo_porta);
      break;
    }
    if (r == QUADRO_PDV_SEM_MEMORIA) {
      ConsoleConexoes("Erro alocando mensagem : IP= %s\n", reg.ip_texto);
      break;
    }
    if (r == QUADRO_PDV_FECHADA || r == QUADRO_PDV_TEMPO) {
      if (quadro.mensagem != nullptr) {
        // A failed receive gives no count: "Recebido" is its result, time-out or closed.
        ConsoleConexoes(
            "Mensagem recebida com tamanho menor que o esperado\nRecebido= %d, Esperado= %d, "
            "IP= %s/%d\n",
            r == QUADRO_PDV_TEMPO ? TLX_SOCKET_TEMPO : TLX_SOCKET_FECHADO, quadro.tamanho,
            reg.ip_texto, reg.tipo_porta);
      }
      // Kept for after the loop: only a time-out is reported to the operator, not a connection the
      // PDV closed.
      acabou_tempo = r == QUADRO_PDV_TEMPO;
      break;
    }
    if (ConfiguracaoTilbex.verbose) {
      ConsoleConexoes("Recebeu msg Pdv (%s/%d), tam= %d", reg.ip_texto, reg.tipo_porta,
                      quadro.tamanho);
    }
    if (r == QUADRO_PDV_IGNORADA) continue;
    uint8_t *msg = quadro.mensagem;
    int tamanho = quadro.tamanho;
    int tamanho_pdv = tamanho;
    if (nac) {
      // Audited before the header is removed, because the removal overwrites the body in place.
      if (p.audit_nac) {
        ObtemSemaforoTabPdvs();
        GravaAuditPdv(120, tamanho, msg, reg.socket, reg.tipo_porta, 0);
        LiberaSemaforoTabPdvs();
      }
      tamanho_pdv = RetiraCabecalhoNac(&estado, msg, tamanho);
      // Ends the connection both for a body too short for its header (-1) and for one with nothing
      // after it (0).
      if (tamanho_pdv <= 0) {
        int32_t tipo = reg.tipo_porta;
        GravaAuditCampos(120, reg.ip_texto, static_cast<int>(strlen(reg.ip_texto)), &tipo, 4,
                         static_cast<const void *>(nullptr));
        MsgOperadorConexoes("Recebeu mensagem nao integra");
        break;
      }
    }
    tempo = 0;
    RecepcaoPdv recepcao = {};
    recepcao.socket = reg.socket;
    recepcao.mensagem = msg;
    recepcao.tamanho = tamanho_pdv;
    // The size of the whole buffer, not of the message. The message still begins at the buffer's
    // start after the header is removed, so the bytes this frees count as room to grow.
    recepcao.capacidade = static_cast<int32_t>(quadro.capacidade);
    memcpy(recepcao.empresa_ip, empresa, sizeof recepcao.empresa_ip);
    memcpy(recepcao.terminal_ip, terminal, sizeof recepcao.terminal_ip);
    recepcao.ip = reg.ip;
    recepcao.sequencia = reg.sequencia;
    recepcao.estado_porta = &estado;
    recepcao.modo_evento = 0;
    // Runs the dispatcher on this thread: the next frame is read only after it returns. With no
    // dispatcher installed the message is dropped and the connection stays open.
    EntregaMensagemPdv(recepcao);
  }
  LiberaQuadroPdv(&quadro);

  if (acabou_tempo) {
    MsgOperadorConexoes("%s%s/%d", TextoCatalogoConexoes("MsgConexaoSemMensagem"), reg.ip_texto,
                        reg.tipo_porta);
  }
  // Slots first: once the descriptor is closed its number may serve another PDV at once.
  LiberaPdvsConexao(reg.socket, reg.sequencia);
  if (FechaConexaoPdv(reg.socket, reg.sequencia) != 0) FechaSocket(reg.socket);
  ConsoleConexoes("Encerrou conexao com o PDV %s/%d", reg.ip_texto, reg.tipo_porta);
  // Lowered last, so a count of 0 means the finished threads have already released their slots and
  // sockets.
  g_em_andamento.fetch_sub(1);
}

}  // namespace

extern "C" {

void ParametrosPadraoConexaoPdv(ParametrosConexaoPdv *p) {
  p->limite_primeira_msg_s = ConfiguracaoTilbex.tempo_maximo_primeira_msg;
  p->espera_nac_s = ConfiguracaoTilbex.tempo_espera_msg_nac;
  p->audit_nac = ConfiguracaoTilbex.audit_comunicacao_nac;
  p->inicia_thread = nullptr;
}

int ConexoesPdvEmAndamento(void) { return g_em_andamento.load(); }

int RetiraCabecalhoNac(EstadoPortaPdv *estado, uint8_t *mensagem, int tamanho) {
  if (estado == nullptr || mensagem == nullptr) return -1;
  int cabecalho = TLX_TAM_CABECALHO_NAC;
  if (estado->tipo == PORTA_PDV_MEGANAC) {
    // The length test comes first so that the comparison never reads past the body: 7 bytes before
    // the mark and 7 of the mark itself.
    bool marca = tamanho >= 7 + 7 && memcmp(mensagem + 7, kMarcaMorvo, 7) == 0;
    if (!marca) cabecalho = TLX_TAM_CABECALHO_MEGANAC;
  }
  // The 2 bytes after the header belong to it too; a shorter body has no message to move.
  if (tamanho < cabecalho + 2) return -1;
  // Must precede the move below, which overwrites these bytes. Only 5 are kept, even from a
  // 21-byte header.
  memcpy(estado->cabecalho, mensagem, TLX_TAM_CABECALHO_NAC);
  int resto = tamanho - cabecalho - 2;
  // Source and destination may overlap, hence memmove. A 100-byte body leaves 93 bytes with the
  // short header (100 - 5 - 2) and 77 with the long one (100 - 21 - 2).
  memmove(mensagem, mensagem + cabecalho + 2, static_cast<size_t>(resto));
  return resto;
}

// With 50 bytes in the buffer, they move to offset 7, the length word becomes 55 (00 37), which
// does not count itself, and 57 is returned. Kept bytes 11 22 33 44 55 go out as 11 44 55 22 33.
int IncluiCabecalhoNac(const EstadoPortaPdv *estado, uint8_t *buffer, int tamanho) {
  memmove(buffer + TLX_TAM_KEEP_ALIVE_NAC, buffer, static_cast<size_t>(tamanho));
  QD_PutUInt16Be(buffer, static_cast<uint16_t>(tamanho + TLX_TAM_CABECALHO_NAC));
  const uint8_t *h = estado->cabecalho;
  buffer[2] = h[0];
  buffer[3] = h[3];
  buffer[4] = h[4];
  buffer[5] = h[1];
  buffer[6] = h[2];
  return tamanho + TLX_TAM_KEEP_ALIVE_NAC;
}

int AtendeEscutaPdv(int escuta, uint16_t porta, int tipo_porta,
                    const ParametrosConexaoPdv *parametros, const volatile int *parar) {
  DefineSaidaPdv(ORIGEM_PDV_TCP, SaidaRespostaTcp);
  ParametrosConexaoPdv p;
  if (parametros != nullptr) {
    p = *parametros;
  } else {
    // Read once, before the loop: later changes to the settings do not reach this listener's
    // connections.
    ParametrosPadraoConexaoPdv(&p);
  }
  TLX_INICIA_THREAD_FN inicia = p.inicia_thread != nullptr ? p.inicia_thread : IniciaThreadPadrao;
  while (parar == nullptr || *parar == 0) {
    // Allocated before the accept, so when memory runs out no connection has been taken that could
    // not be served.
    RegConexaoPdv *reg = new (std::nothrow) RegConexaoPdv();
    if (reg == nullptr) {
      ConsoleConexoes("Erro de alocacao de memoria (ConectaPdvTcpIp)\n");
      DosSleep(5000);
      continue;
    }
    reg->socket =
        AceitaConexaoEscuta(&escuta, porta, reg->ip_texto, sizeof reg->ip_texto, &reg->ip);
    if (reg->socket < 0) {
      delete reg;
      continue;
    }
    reg->sequencia = ProximaSequenciaConexao();
    reg->tipo_porta = tipo_porta;
    reg->parametros = p;
    // Copied because the thread may delete the record as soon as it starts, and the failure path
    // below needs both values after deleting it.
    int socket = reg->socket;
    uint16_t sequencia = reg->sequencia;
    // Entered before the thread starts, so that its sends and its close find the connection.
    bool registrada = RegistraConexaoPdv(socket, sequencia) == 0;
    // Counted before the start: a short-lived thread could otherwise lower the count first and
    // take it below zero.
    g_em_andamento.fetch_add(1);
    if (!registrada || !inicia(TrataConexaoPdv, TLX_PILHA_CONEXAO, reg)) {
      // Nobody would serve the connection: close it rather than leave it open and unread.
      g_em_andamento.fetch_sub(1);
      delete reg;
      MsgOperadorConexoes("%s", TextoCatalogoConexoes("MsgErroCriaThread"));
      if (FechaConexaoPdv(socket, sequencia) != 0) FechaSocket(socket);
    }
  }
  return escuta;
}

void ConectaPdvTcpIp(uint32_t argumento) {
  uint16_t porta;
  int tipo;
  if (argumento == 0) {
    MsgOperadorConexoes("%s", ConfiguracaoTilbex.texto_versao);
    MsgOperadorConexoes("Comunicacao tradicional");
    if (ConfiguracaoTilbex.correcao_bug_pos_redecard) {
      MsgOperadorConexoes("Habilitada correcao problema POS");
    }
    GravaAuditConfiguracaoIp();
    porta = ConfiguracaoTilbex.porta_tilbex;
    tipo = PORTA_PDV_PLANA;
  } else {
    // The low 16 bits are the port: 0x22328 gives port 9000 (0x2328) as MegaNAC. Any other nonzero
    // argument without the 0x20000 bit is taken as NAC.
    porta = static_cast<uint16_t>(argumento & 0xFFFFu);
    tipo = (argumento & ARG_PORTA_MEGANAC) ? PORTA_PDV_MEGANAC : PORTA_PDV_NAC;
  }
  char erro[TLX_TAM_TEXTO_SOCKET] = "";
  int escuta = CriaSocketEscuta(porta, erro, sizeof erro);
  if (escuta < 0) {
    MsgOperadorConexoes("%s", erro);
    DosExit(1);
  }
  if (ConfiguracaoTilbex.verbose) {
    ConsoleConexoes("executados os cmds Socket, Bind e Listen (%d/%d)\n", porta, escuta);
  }
  // The null settings select the configured defaults, and the null stop flag keeps the loop
  // running for good.
  AtendeEscutaPdv(escuta, porta, tipo, nullptr, nullptr);
  DosExit(1);
}

}  // extern "C"
