// Host connection: preparation of the GWP handle, plain TCP connect, the transport hooks and the
// identification record.

#include "conexaohost.h"

#include <mbedtls/sha1.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "duplicados.h"
#include "gwpc1.h"
#include "plat_machineid.h"
#include "qd_criptorandom.h"
#include "qd_relogio.h"
#include "qd_socket_set.h"
#include "qd_string.h"
#include "sessaogwp.h"
#include "tls.h"

static_assert(offsetof(ConexaoHost, gwp) == offsetof(InicioConexaoHost, gwp),
              "the GWP handle starts the connection");
static_assert(offsetof(ConexaoHost, callbacks) == offsetof(InicioConexaoHost, callbacks),
              "the framing hooks find the callbacks right behind the handle");
static_assert(sizeof(RegistroIdentificacao) == 125, "identification record layout");

namespace {

// The user data of every host connection's handle: tells its traces from other GWP traffic.
const char kMarcaConexaoHost[] = "ConexaoHost";

constexpr uint32_t kMaxLarguraDecimal = 9;
constexpr uint32_t kMaxLarguraBcd = 7;

void NadaTexto(const char *) {}
void NadaStatus(int32_t, const char *, const char *, int32_t) {}
void NadaControle(ConexaoHost *, const GWP_Buffer *) {}
void NadaMsg(const GWP_Buffer *, ConexaoHost *) {}

ConexaoHost *Conexao(GWP_Handle *h) { return reinterpret_cast<ConexaoHost *>(h); }

thread_local bool t_retendo = false;

// A held write: the bytes wait in the connection, all taken.
bool Retem(ConexaoHost *c, uint32_t *count, const void *bytes, uint32_t len, QD_STATUS *st) {
  if (!t_retendo) return false;
  *st = GWP_BufferAppend(&c->retidos, bytes, len);
  *count = *st == 0 ? len : 0;
  return true;
}

// Frame detection of the connection: a legacy frame is refused once the peer must encipher;
// otherwise the header type decides.
QD_STATUS DetectaQuadroConexao(GWP_Handle *h, void *user, GWP_FrameInfo *info,
                               const uint8_t *bytes, uint32_t len) {
  if (GwpC1ExigeCifra(h)) return GWPC1_EMAC;
  GWP_FrameDetectHook detecta = nullptr;
  GWP_FrameWrapHook envolve = nullptr;
  QD_STATUS st = HooksCabecalho(Conexao(h)->config.tipoCabecalho, &detecta, &envolve);
  if (st) return st;
  return detecta(h, user, info, bytes, len);
}

// A width the header's 52-byte area and its digits can hold.
bool LarguraValida(uint8_t tipo, int32_t largura) {
  if (tipo == CABECALHO_DECIMAL) return largura >= 1 && (uint32_t)largura <= kMaxLarguraDecimal;
  if (tipo == CABECALHO_BCD) return largura >= 1 && (uint32_t)largura <= kMaxLarguraBcd;
  return true;
}

// Shuts the socket down both ways, closes it and clears the record.
void FechaSocket(QD_SOCKET *s) {
  if (QD_SocketIsValid(s)) {
    QD_SocketShutdown(s, QD_SHUT_BOTH);
    QD_SocketClose(s);
  }
  QD_SocketInit(s);
}

int32_t LimiteMs(const void *user) {
  const LeituraQuadro *lq = static_cast<const LeituraQuadro *>(user);
  // No time-out means no limit: a link may stay idle as long as the host likes.
  if (!lq || lq->tempoLimite == 0) return -1;
  return (int32_t)(lq->tempoLimite * 1000u);
}

void DesfazPreparo(ConexaoHost *c) {
  GWP_Cleanup(&c->gwp);
  GWP_MetaFree(&c->metaIdentificacao);
  LiberaTabelaDuplicados(&c->duplicados);
  LiberaSessaoTls(&c->tls);
  GWP_BufferFree(&c->retidos);
  c->preparada = 0;
}

}  // namespace

extern "C" {

void IniciaConfigConexaoHost(ConfigConexaoHost *config) {
  std::memset(config, 0, sizeof *config);
  config->tag = CONFIG_CONEXAO_TAG;
  config->traceRecepcao = NadaMsg;
  config->traceEnvio = NadaMsg;
}

void IniciaCallbacksConexao(CallbacksConexao *callbacks) {
  std::memset(callbacks, 0, sizeof *callbacks);
  callbacks->tag = CALLBACKS_CONEXAO_TAG;
  callbacks->mensagemOperador = NadaTexto;
  callbacks->trace = NadaTexto;
  callbacks->statusConexao = NadaStatus;
  callbacks->auditoria = NadaTexto;
  callbacks->mensagemControle = NadaControle;
}

void IniciaTransporteConexao(TransporteConexao *transporte) {
  std::memset(transporte, 0, sizeof *transporte);
  transporte->tag = TRANSPORTE_CONEXAO_TAG;
}

int32_t ConfigConexaoValida(const ConfigConexaoHost *config) {
  return config && config->tag == CONFIG_CONEXAO_TAG ? 1 : 0;
}

int32_t CallbacksConexaoValidos(CallbacksConexao *callbacks) {
  if (!callbacks || callbacks->tag != CALLBACKS_CONEXAO_TAG) return 0;
  callbacks->tag = 0;
  return 1;
}

int32_t TransporteConexaoValido(TransporteConexao *transporte) {
  if (!transporte || transporte->tag != TRANSPORTE_CONEXAO_TAG) return 0;
  transporte->tag = 0;
  return 1;
}

void IniciaConexaoHostVazia(ConexaoHost *conexao) {
  std::memset(conexao, 0, sizeof *conexao);
  QD_SocketInit(&conexao->socket);
  GWP_BufferInit(&conexao->retidos);
  GWP_BufferSetWipe(&conexao->retidos, 1);  // host messages carry card data
}

QD_STATUS PreparaConexaoHost(ConexaoHost *c, const ConfigConexaoHost *config,
                             CallbacksConexao *callbacks, TransporteConexao *transporte,
                             const RegistroIdentificacao *registro) {
  if (!c || !registro) return CONEXAO_ERRO;
  const int32_t configOk = ConfigConexaoValida(config);
  const int32_t callbacksOk = CallbacksConexaoValidos(callbacks);
  const int32_t transporteOk = TransporteConexaoValido(transporte);
  if (!configOk || !callbacksOk || !transporteOk) return CONEXAO_ERRO;
  if (c->preparada) FinalizaConexaoHost(c);

  TabelaDuplicados *tabela = nullptr;
  QD_STATUS st = CriaTabelaDuplicados(&tabela);
  if (st) return st;

  IniciaConexaoHostVazia(c);
  c->callbacks = *callbacks;
  c->callbacks.tag = CALLBACKS_CONEXAO_TAG;
  c->transporte = *transporte;
  c->transporte.tag = TRANSPORTE_CONEXAO_TAG;
  c->config = *config;
  c->config.arquivoCert[CONEXAO_MAX_CERT - 1] = '\0';
  c->duplicados = tabela;
  GWP_Init(&c->gwp);

  GWP_FrameDetectHook detecta = nullptr;
  GWP_FrameWrapHook envolve = nullptr;
  const uint8_t tipo = c->config.tipoCabecalho;
  if (!LarguraValida(tipo, c->callbacks.largura) || HooksCabecalho(tipo, &detecta, &envolve) ||
      !MontaMetaIdentificacao(c, registro) || RegistraGwpC1(&c->gwp, 1)) {
    DesfazPreparo(c);
    return CONEXAO_ERRO;
  }
  c->modo = (c->config.criptoGateway && c->config.gwpPrtl) ? CONEXAO_MODO_GWP_LEGADO
                                                           : CONEXAO_MODO_GWP;
  GWP_Handle *h = &c->gwp;
  if (GWP_SetMode(h, c->modo, CONEXAO_OPCOES_GWP)) {
    DesfazPreparo(c);
    return CONEXAO_ERRO;
  }
  st = GWP_SetUserData(h, const_cast<char *>(kMarcaConexaoHost));
  if (st == 0 && c->config.tamanhoMaximo) st = GWP_SetMaxLength(h, c->config.tamanhoMaximo);
  if (st == 0) st = GWP_SetWipe(h, 1);
  // The receive thread reads while the main loop writes.
  if (st == 0) st = GWP_SetLocking(h, 1);
  if (st == 0) st = GWP_SetFrameExtractHook(h, ExtraiMsgCabecalho);
  if (st == 0) st = GWP_SetMessageBuildHook(h, MontaMsgCabecalho);
  // With gateway encryption too the bytes go through the TLS session: the socket hooks would
  // send beside it.
  if (st == 0) st = GWP_SetReadHook(h, c->config.tls ? LeTlsConexao : LeSocketConexao);
  if (st == 0) st = GWP_SetWriteHook(h, c->config.tls ? EscreveTlsConexao : EscreveSocketConexao);
  if (st == 0) st = GWP_SetFrameDetectHook(h, DetectaQuadroConexao);
  if (st == 0) st = GWP_SetFrameWrapHook(h, envolve);
  // Each read offers the room of a whole message: a header type without length (127) takes
  // what one read brings as the message, so a small first read would split it.
  if (st == 0) {
    const uint32_t maximo = c->config.tamanhoMaximo ? c->config.tamanhoMaximo : QUADRO_MAX_MSG;
    st = GWP_BufferEnsure(&h->rbuf, 0, maximo + 64);
  }
  if (st) {
    DesfazPreparo(c);
    return st == QD_ENOMEM ? QD_ENOMEM : CONEXAO_ERRO;
  }
  if (c->config.criptoGateway) c->callbacks.envelope = 1;
  if (tipo == CABECALHO_RT) c->callbacks.limiteEnvio = (int32_t)QUADRO_LIMITE_RT;
  c->preparada = 1;
  return 0;
}

QD_STATUS ResolveEnderecoIpv4(QD_SOCKADDR *destino, const char *endereco, uint16_t porta) {
  if (!endereco || !*endereco) return QD_EINVAL;
  QD_STATUS st = QD_SockAddrObjParse(destino, endereco, QD_AF_INET, porta, 0);
  if (st == 0) return 0;
  st = QD_SockAddrObjResolve(destino, endereco, 0, QD_AF_INET);
  if (st == 0) st = QD_SockAddrObjSetPort(destino, porta);
  return st;
}

QD_STATUS ConectaTcp(ConexaoHost *c, const char *endereco, uint16_t porta) {
  CallbacksConexao *cb = &c->callbacks;
  QD_STATUS st = QD_SocketCreate(&c->socket, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP);
  if (st) {
    cb->trace("Erro na criacao do socket");
    return st;
  }
  QD_SOCKADDR destino;
  st = ResolveEnderecoIpv4(&destino, endereco, porta);
  if (st) {
    FechaSocket(&c->socket);
    return st;
  }
  st = QD_SocketConnectObj(&c->socket, &destino, -1);
  if (st) {
    FechaSocket(&c->socket);
    cb->statusConexao(porta, endereco, "Nao conectou", st);
    return st;
  }
  if (cb->keepAlive) {
    st = QD_SocketSetKeepAlive(&c->socket, 1);
    if (st) {
      FechaSocket(&c->socket);
      cb->statusConexao(porta, endereco, "Keepalive fail", st);
      return st;
    }
  }
  // Frames go to the socket as they are made, nothing to gather: waiting for the host's
  // acknowledgement of the last frame (which a host that does not answer it, as for a
  // confirmation, delays by tens of milliseconds) would hold the next sale back as long.
  if (QD_SocketSetNoDelay(&c->socket, 1) != 0) cb->trace("Erro TCP_NODELAY");
  st = QD_SocketSetBlocking(&c->socket, 0);
  if (st) {
    FechaSocket(&c->socket);
    return st;
  }
  cb->statusConexao(porta, endereco, "Conectou", 0);
  return 0;
}

QD_STATUS EnviaBrutoConexaoHost(ConexaoHost *c, const void *bytes, uint32_t len,
                                uint32_t *enviados) {
  *enviados = 0;
  if (!c || !c->conectada || (len && !bytes)) return QD_EINVAL;
  return c->config.tls ? EscreveTlsConexao(&c->gwp, nullptr, enviados, bytes, len)
                       : EscreveSocketConexao(&c->gwp, nullptr, enviados, bytes, len);
}

QD_STATUS EncerraConexaoHost(ConexaoHost *c) {
  if (!c || !c->conectada) return 0;
  c->conectada = 0;
  // The session goes first: its close alert still needs the socket.
  if (c->tls) EncerraSessaoTls(c->tls);
  FechaSocket(&c->socket);
  c->callbacks.statusConexao(0, "", "Encerrou conexao", 0);
  return 0;
}

QD_STATUS FinalizaConexaoHost(ConexaoHost *c) {
  if (!c || !c->preparada) return 0;
  EncerraConexaoHost(c);
  FechaSocket(&c->socket);
  DesfazPreparo(c);
  c->metaEnviada = 1;
  return 0;
}

QD_STATUS LeSocketConexao(GWP_Handle *h, void *user, uint32_t *count, void *buf,
                          uint32_t size) {
  *count = 0;
  QD_SOCKET *s = &Conexao(h)->socket;
  const int32_t limite = LimiteMs(user);
  for (;;) {
    if (!s->blocking) {
      QD_SOCKET_EVENT ev = {s, 0, QD_SOCKEV_READ, 0};
      uint32_t prontos = 0;
      QD_STATUS st = QD_SocketSetWaitOnce(&prontos, &ev, 1, limite);
      if (st) return st;
      if (prontos == 0) return QD_ETIMEDOUT;
      if (ev.status) return ev.status;
    }
    uint32_t n = 0;
    QD_STATUS st = QD_SocketRecv(s, &n, buf, size, 0);
    // Woken without data (a non-blocking socket): wait again.
    if (st == QD_EAGAIN && !s->blocking) continue;
    if (st) return st;
    if (n == 0) return QD_ECONNREFUSED;  // the peer closed
    *count = n;
    return 0;
  }
}

QD_STATUS EscreveSocketConexao(GWP_Handle *h, void *, uint32_t *count, const void *bytes,
                               uint32_t len) {
  ConexaoHost *c = Conexao(h);
  QD_STATUS retido = 0;
  if (Retem(c, count, bytes, len, &retido)) return retido;
  const int32_t limite = c->callbacks.limiteEnvio;
  if (limite > 0 && len > (uint32_t)limite) len = (uint32_t)limite;
  return QD_SocketSend(&c->socket, count, bytes, len, 0);
}

QD_STATUS LeTlsConexao(GWP_Handle *h, void *user, uint32_t *count, void *buf, uint32_t size) {
  *count = 0;
  ConexaoHost *c = Conexao(h);
  if (!c->tls) return CONEXAO_FECHADA;
  return LeTls(c->tls, count, buf, size, LimiteMs(user));
}

QD_STATUS EscreveTlsConexao(GWP_Handle *h, void *, uint32_t *count, const void *bytes,
                            uint32_t len) {
  *count = 0;
  ConexaoHost *c = Conexao(h);
  QD_STATUS retido = 0;
  if (Retem(c, count, bytes, len, &retido)) return retido;
  if (!c->tls) return CONEXAO_FECHADA;
  return EscreveTls(c->tls, count, bytes, len);
}

void MontaIdentificacaoDe(int32_t codigoIf, const char *arquivoMaquina,
                          RegistroIdentificacao *r) {
  std::memset(r, 0, sizeof *r);
  uint8_t aleatorio[20];
  QD_CriptoRandomBytes(aleatorio, sizeof aleatorio);
  QD_HexEncodeUpper(r->ie, 40, aleatorio);
  // The program's name with its NUL, then the machine's identifier with its NUL when there is
  // one.
  uint8_t entrada[7 + 64];
  std::memcpy(entrada, "linkor", 7);
  uint32_t tam = 0;
  if (PLAT_MachineIdLe(arquivoMaquina, reinterpret_cast<char *>(entrada + 7), 64, &tam) != 0)
    tam = 0;
  uint8_t digest[20];
  if (mbedtls_sha1_ret(entrada, 7 + tam, digest) == 0) QD_HexEncodeUpper(r->ih, 40, digest);
  std::snprintf(r->codif, sizeof r->codif, "%d", codigoIf);
}

void MontaIdentificacao(int32_t codigoIf, RegistroIdentificacao *registro) {
  MontaIdentificacaoDe(codigoIf, PLAT_MACHINEID_ARQUIVO, registro);
}

void RetemEnviosConexaoHost(int32_t retem) { t_retendo = retem != 0; }

QD_STATUS EscreveRetidosConexaoHost(ConexaoHost *c, int32_t tentativas, uint32_t pausaMs) {
  if (!c) return QD_EINVAL;
  GWP_Buffer *b = &c->retidos;
  QD_STATUS st = 0;
  for (int32_t vez = 1; GWP_BufferDataLen(b) > 0;) {
    uint32_t n = 0;
    const uint8_t *dados = GWP_BufferData(b);
    const uint32_t len = GWP_BufferDataLen(b);
    st = c->config.tls ? EscreveTlsConexao(&c->gwp, nullptr, &n, dados, len)
                       : EscreveSocketConexao(&c->gwp, nullptr, &n, dados, len);
    if (n > len) n = len;
    if (n) GWP_BufferErase(b, 0, n);
    if (st == 0 && n == 0) st = QD_EAGAIN;  // no progress: as if it would block
    if (st == QD_EAGAIN && vez < tentativas) {
      ++vez;
      QD_RelogioDorme(pausaMs);
      continue;
    }
    if (st) break;
  }
  GWP_BufferClear(b);
  return st;
}

int32_t TraceDeConexaoHost(const GWP_TraceMessage_Frame *registro) {
  return registro && registro->handle && registro->handle->userdata == kMarcaConexaoHost ? 1 : 0;
}

}  // extern "C"
