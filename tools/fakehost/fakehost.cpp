// fakehost: the listener, one reader thread per connection, the script and the commands.
#include "fakehost.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cabecalhos.h"
#include "callbacks_conexao.h"
#include "conexaohost.h"
#include "gwp.h"
#include "qd_byteorder.h"
#include "sessaogwp.h"

namespace {

// Held through shared_ptr by the host's list and by the reader thread. The reader clears aberta
// and closes fd in one step under escrita, so whoever holds that lock and sees aberta true has a
// descriptor that is still open.
struct Conexao {
  int numero = 0;
  int fd = -1;
  bool aberta = true;
  std::mutex escrita;  // one frame at a time on the socket; with TLS, every call on the session
  mbedtls_net_context rede{};
  mbedtls_ssl_context ssl{};
  bool tls = false;
  ConexaoHost *gwp = nullptr;  // the gateway's handle on this connection
  // The descriptor is left alone here because Le closes it. AbreTls sets tls as soon as the
  // session is initialised, so a session whose setup or handshake failed is freed too.
  ~Conexao() {
    if (tls) mbedtls_ssl_free(&ssl);
  }
};

// The server side of TLS that every connection shares.
struct ServidorTls {
  mbedtls_entropy_context entropia;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt certificado;
  mbedtls_pk_context chave;
  mbedtls_ssl_config config;
  // Every context is initialised before anything can fail, so the destructor may free them all
  // even when Carrega stopped halfway.
  ServidorTls() {
    mbedtls_entropy_init(&entropia);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&certificado);
    mbedtls_pk_init(&chave);
    mbedtls_ssl_config_init(&config);
  }
  ~ServidorTls() {
    mbedtls_ssl_config_free(&config);
    mbedtls_pk_free(&chave);
    mbedtls_x509_crt_free(&certificado);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropia);
  }
  // Stops at the first step that fails. The PEM lengths count the terminating zero, which mbedtls
  // requires to recognise PEM text; with a bare strlen the parse would fail.
  bool Carrega(const char *certificadoPem, const char *chavePem) {
    static const unsigned char kPersonalizacao[] = "fakehost";
    return mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropia, kPersonalizacao,
                                 sizeof kPersonalizacao - 1) == 0 &&
           mbedtls_x509_crt_parse(&certificado,
                                  reinterpret_cast<const unsigned char *>(certificadoPem),
                                  strlen(certificadoPem) + 1) == 0 &&
           mbedtls_pk_parse_key(&chave, reinterpret_cast<const unsigned char *>(chavePem),
                                strlen(chavePem) + 1, nullptr, 0) == 0 &&
           mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER,
                                       MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT) == 0 &&
           (mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg),
            mbedtls_ssl_conf_own_cert(&config, &certificado, &chave) == 0);
  }
};

}  // namespace

struct FakeHost {
  FakeHostConfig config{};
  GWP_FrameDetectHook detecta = nullptr;
  GWP_FrameWrapHook envolve = nullptr;
  // The sessions in conexoes point into this object's config. Members are destroyed in reverse
  // order, so keep it declared before conexoes: the sessions then go first.
  std::unique_ptr<ServidorTls> tls;  // null: plain TCP
  int escuta = -1;
  uint16_t porta = 0;
  std::thread aceitador;
  std::mutex mutex;  // guards everything below
  std::vector<std::shared_ptr<Conexao>> conexoes;
  std::vector<std::thread> leitores;
  int roteiro = FAKEHOST_ECO;
  std::string fixo;
  int proximoNumero = 1;
  bool parando = false;
};

namespace {

// The hooks read their switches from the record behind the handle, as on a driver connection.
struct Cabecalho {
  InicioConexaoHost inicio;
  explicit Cabecalho(const FakeHostConfig &c) {
    memset(&inicio, 0, sizeof inicio);
    inicio.callbacks.tag = CALLBACKS_CONEXAO_TAG;
    inicio.callbacks.largura = c.largura;
    inicio.callbacks.incluiCabecalho = c.incluiCabecalho;
  }
};

// Runs on the acceptor's thread and on each reader's, possibly at the same moment, so the observer
// has to protect its own state. The bytes belong to the caller and may be gone once the observer
// returns.
void Observa(FakeHost *h, char tipo, int conexao, const std::string &bytes) {
  if (h->config.observador)
    h->config.observador(h->config.contexto, tipo, conexao,
                         reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Under the connection's lock.
bool EscreveTudo(Conexao &c, const std::string &bytes) {
  // A write may take just part of the bytes. With 10,000 to send and 4,000 taken, feito becomes
  // 4,000 and the next call starts at that offset with 6,000 left.
  size_t feito = 0;
  while (feito < bytes.size()) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + feito;
    ssize_t n = c.tls ? mbedtls_ssl_write(&c.ssl, p, bytes.size() - feito)
                      : send(c.fd, p, bytes.size() - feito, MSG_NOSIGNAL);
    if (n < 0 && !c.tls && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

// Some received bytes: their count, 0 at the end of the stream or on a failure.
ssize_t Recebe(Conexao &c, char *buffer, size_t espaco) {
  if (!c.tls) {
    for (;;) {
      ssize_t n = recv(c.fd, buffer, espaco, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? n : 0;
    }
  }
  for (;;) {
    // Wait outside the lock, so that answers and commands can write meanwhile.
    size_t guardados;
    {
      std::lock_guard<std::mutex> trava(c.escrita);
      // Bytes the session has already deciphered do not make the socket readable. Polling while
      // some remain could wait forever for a message that is already here, so the poll is skipped
      // then.
      guardados = mbedtls_ssl_get_bytes_avail(&c.ssl);
    }
    if (guardados == 0) {
      pollfd pfd{c.fd, POLLIN, 0};
      if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return 0;
    }
    std::lock_guard<std::mutex> trava(c.escrita);
    int n = mbedtls_ssl_read(&c.ssl, reinterpret_cast<unsigned char *>(buffer), espaco);
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    return n > 0 ? n : 0;
  }
}

// The session's sends: MSG_NOSIGNAL, so that a client gone away ends the connection, not the
// process.
int EnviaTls(void *contexto, const unsigned char *bytes, size_t tamanho) {
  const int fd = static_cast<mbedtls_net_context *>(contexto)->fd;
  const ssize_t n = send(fd, bytes, tamanho, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  // An interrupted send becomes WANT_WRITE, which the handshake loop in AbreTls answers by trying
  // again; other errors end the session.
  return errno == EINTR || errno == EAGAIN ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
}

// The server handshake on a new connection; false when it failed.
bool AbreTls(FakeHost *h, Conexao &c) {
  // The session's sends and receives find the descriptor through rede, which merely borrows it:
  // mbedtls_net_free must not be called on it, or the socket would be closed a second time by Le.
  c.rede.fd = c.fd;
  mbedtls_ssl_init(&c.ssl);
  c.tls = true;
  if (mbedtls_ssl_setup(&c.ssl, &h->tls->config) != 0) return false;
  mbedtls_ssl_set_bio(&c.ssl, &c.rede, EnviaTls, mbedtls_net_recv, nullptr);
  std::lock_guard<std::mutex> trava(c.escrita);
  int r;
  while ((r = mbedtls_ssl_handshake(&c.ssl)) == MBEDTLS_ERR_SSL_WANT_READ ||
         r == MBEDTLS_ERR_SSL_WANT_WRITE) {
  }
  return r == 0;
}

// The message with its length header for the configured type; false when the type refuses it.
bool Enquadra(FakeHost *h, const std::string &mensagem, std::string *quadro) {
  Cabecalho cab(h->config);
  GWP_Buffer corpo, saida;
  GWP_BufferInit(&corpo);
  GWP_BufferInit(&saida);
  GWP_FrameInfo info;
  memset(&info, 0, sizeof info);
  QD_STATUS st = GWP_BufferAppend(&corpo, mensagem.data(), static_cast<uint32_t>(mensagem.size()));
  if (st == 0) st = h->envolve(&cab.inicio.gwp, nullptr, &info, &saida, &corpo);
  if (st == 0)
    quadro->assign(reinterpret_cast<const char *>(GWP_BufferData(&saida)), GWP_BufferDataLen(&saida));
  GWP_BufferFree(&corpo);
  GWP_BufferFree(&saida);
  return st == 0;
}

// On a GWP connection the message goes to GWP_Write without a length header; on the others it is
// framed first, before the lock is taken. False means that the header type refused it, the
// connection has closed or the write failed.
bool EnviaNaConexao(FakeHost *h, Conexao &c, const std::string &mensagem) {
  if (c.gwp != nullptr) {
    // The handle serialises its own reads and writes.
    std::lock_guard<std::mutex> trava(c.escrita);
    return c.aberta && GWP_Write(&c.gwp->gwp, nullptr, nullptr, mensagem.data(),
                                 static_cast<uint32_t>(mensagem.size()), nullptr, 0) == 0;
  }
  std::string quadro;
  if (!Enquadra(h, mensagem, &quadro)) return false;
  // aberta is tested under the same lock that Le holds to close the socket. Without it the
  // descriptor number could already belong to a newer connection, which would receive this frame.
  std::lock_guard<std::mutex> trava(c.escrita);
  return c.aberta && EscreveTudo(c, quadro);
}

// The message a detected frame carries: its parts' messages joined for the chained types.
std::string MensagemDoQuadro(const LeituraQuadro &lq, const GWP_FrameInfo &info,
                             const std::string &bytes, bool cadeia) {
  // bytes must begin with the frame, as all offsets count from its first byte; what follows the
  // frame is ignored.
  if (!cadeia) return bytes.substr(info.msgoffset, info.msgsize);
  std::string m;
  size_t pos = 0;
  for (uint32_t i = 0; i < lq.numPartes; ++i) {
    // Two parts with 4-byte headers, messages of 10 and 6 bytes and totals of 14 and 10 give bytes
    // 4 to 13, then pos 14 and bytes 18 to 23: a message of 16. Advancing by total also skips
    // whatever a part carries after its message.
    m += bytes.substr(pos + lq.partes[i].cabecalho, lq.partes[i].mensagem);
    pos += lq.partes[i].total;
  }
  return m;
}

void Responde(FakeHost *h, Conexao &c, const std::string &mensagem) {
  std::string resposta;
  {
    // The script is copied under the host's lock and sent after its release. A slow client then
    // does not hold up the host, and this thread does not wait for escrita while holding the
    // mutex.
    std::lock_guard<std::mutex> trava(h->mutex);
    if (h->roteiro == FAKEHOST_SILENCIO) return;
    resposta = h->roteiro == FAKEHOST_ECO ? mensagem : h->fixo;
  }
  EnviaNaConexao(h, c, resposta);
}

// A GWP gateway on the connection: the responder's handshake, then each message GWP delivers.
void LeGwp(FakeHost *h, Conexao &c) {
  ConexaoHost gw;
  IniciaConexaoHostVazia(&gw);
  ConfigConexaoHost config;
  IniciaConfigConexaoHost(&config);
  config.tipoCabecalho = h->config.tipoCabecalho;
  config.tamanhoMaximo = QUADRO_MAX_MSG;
  config.numeroConexao = c.numero;
  config.criptoGateway = 1;
  config.gwpPrtl = 1;
  CallbacksConexao callbacks;
  IniciaCallbacksConexao(&callbacks);
  callbacks.largura = h->config.largura;
  callbacks.incluiCabecalho = h->config.incluiCabecalho;
  TransporteConexao transporte;
  IniciaTransporteConexao(&transporte);
  RegistroIdentificacao identificacao;
  MontaIdentificacao(0, &identificacao);
  LeituraQuadro lq;
  IniciaLeituraQuadro(&lq, 0);
  if (PreparaConexaoHost(&gw, &config, &callbacks, &transporte, &identificacao) != 0) return;
  QD_SocketInit(&gw.socket);
  gw.socket.socket = c.fd;
  gw.socket.tag = QD_SOCKET_TAG;
  QD_SocketSetBlocking(&gw.socket, 0);
  gw.conectada = 1;
  if (GWP_SetMode(&gw.gwp, CONEXAO_MODO_GWP_LEGADO, GWP_ROLE_RESPONDER) == 0 &&
      GWP_Start(&gw.gwp, &lq, 0) == 0) {
    {
      // Published once GWP_Start has succeeded, so that commands from other threads do not write
      // through a handle that is still being set up.
      std::lock_guard<std::mutex> trava(c.escrita);
      c.gwp = &gw;
    }
    std::vector<char> buffer(QUADRO_MAX_MSG);
    for (;;) {
      uint32_t n = 0;
      if (GWP_Read(&gw.gwp, &lq, &n, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr,
                   0) != 0)
        break;
      const std::string mensagem(buffer.data(), n);
      std::string quadro;
      // GWP delivers the message without a length header. It is framed again for the report, so
      // the observer sees the same form as on plain connections, or the bare message if the header
      // type refuses it.
      Observa(h, FAKEHOST_MENSAGEM, c.numero, Enquadra(h, mensagem, &quadro) ? quadro : mensagem);
      Responde(h, c, mensagem);
    }
    std::lock_guard<std::mutex> trava(c.escrita);
    c.gwp = nullptr;
  }
  // The descriptor stays the connection's, closed by the reader.
  gw.socket.socket = -1;
  gw.socket.tag = 0;
  gw.conectada = 0;
  FinalizaConexaoHost(&gw);
}

constexpr uint16_t kMarcaPacote = 0x4000;
constexpr uint16_t kMascaraMarca = 0xC000;

// The gateway packets at the front of what a connection received before its first frame, each
// reported and removed; false once the bytes begin otherwise (framing from then on).
bool TomaPacotes(FakeHost *h, Conexao &c, std::string *pendente) {
  while (pendente->size() >= 2) {
    const uint16_t palavra = QD_LoadUInt16Be(pendente->data());
    if ((palavra & kMascaraMarca) != kMarcaPacote) return false;
    // The top two bits are the mark and the low 14 the length after the word. Bytes 40 03 give
    // 0x4003: the mark matches, the length is 3 and the packet takes 5 bytes. A decimal header
    // starts with 0x30 to 0x39, whose top bits are 00, so it ends the packets.
    const size_t total = 2 + (palavra & ~kMascaraMarca);
    if (pendente->size() < total) return true;
    Observa(h, FAKEHOST_PACOTE, c.numero, pendente->substr(0, total));
    pendente->erase(0, total);
  }
  return true;
}

// The body of one connection's thread, from its acceptance to the report of its close. Whichever
// way reading ends, including a failed TLS handshake, control reaches the closing block at the
// bottom.
void Le(FakeHost *h, std::shared_ptr<Conexao> c) {
  const uint8_t tipo = h->config.tipoCabecalho;
  const bool cadeia = tipo == CABECALHO_RBP || tipo == CABECALHO_ALG || tipo == CABECALHO_RT;
  Cabecalho cab(h->config);
  std::string pendente;
  std::vector<char> bloco(65536);
  bool antesDoQuadro = h->config.pacotesX25 != 0;
  if (h->config.gwp) LeGwp(h, *c);
  // ok does not change inside the loop; it decides whether the loop is entered at all. With GWP it
  // is not, because LeGwp has already read the connection to its end.
  for (bool ok = !h->config.gwp && (!h->tls || AbreTls(h, *c)); ok;) {
    const ssize_t n = Recebe(*c, bloco.data(), bloco.size());
    if (n <= 0) break;
    pendente.append(bloco.data(), static_cast<size_t>(n));
    if (antesDoQuadro) antesDoQuadro = TomaPacotes(h, *c, &pendente);
    if (antesDoQuadro) continue;
    bool malformado = false;
    // One read may bring several frames, which are reported and answered in order of arrival. An
    // unfinished one stays in pendente for the next read.
    while (!pendente.empty()) {
      LeituraQuadro lq;
      IniciaLeituraQuadro(&lq, 0);
      GWP_FrameInfo info;
      memset(&info, 0, sizeof info);
      QD_STATUS st = h->detecta(&cab.inicio.gwp, &lq, &info,
                                reinterpret_cast<const uint8_t *>(pendente.data()),
                                static_cast<uint32_t>(pendente.size()));
      if (st == QD_EAGAIN) break;
      // A frame of size 0 would remove nothing from pendente and repeat this loop forever, so it
      // counts as malformed.
      if (st != 0 || info.framesize == 0) {
        malformado = true;
        break;
      }
      // A header read whole names the frame's size before its last bytes are in: a read
      // that ends inside a frame (large frames, many in flight) waits for the rest.
      if (info.framesize > pendente.size()) break;
      const std::string quadro = pendente.substr(0, info.framesize);
      const std::string mensagem = MensagemDoQuadro(lq, info, pendente, cadeia);
      pendente.erase(0, info.framesize);
      Observa(h, FAKEHOST_MENSAGEM, c->numero, quadro);
      Responde(h, *c, mensagem);
    }
    if (malformado) {
      // What cannot be framed is kept for the record, then the connection ends.
      Observa(h, FAKEHOST_MENSAGEM, c->numero, pendente);
      break;
    }
  }
  {
    std::lock_guard<std::mutex> trava(c->escrita);
    c->aberta = false;
    close(c->fd);
  }
  // Reported after the lock is released and the connection no longer counts as open.
  Observa(h, FAKEHOST_FECHADA, c->numero, "");
}

void Aceita(FakeHost *h) {
  for (;;) {
    int fd = accept4(h->escuta, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::lock_guard<std::mutex> trava(h->mutex);
      // FakeHostPara raises parando before it shuts the listener down, so the accept that this
      // wakes finds the flag set and the thread ends.
      if (h->parando) return;
      continue;
    }
    int um = 1;
    // Sends small answers at once instead of holding them back to be joined with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    auto c = std::make_shared<Conexao>();
    c->fd = fd;
    std::lock_guard<std::mutex> trava(h->mutex);
    // A client accepted while the host is stopping is closed unreported. Once this thread has
    // ended, no further reader can appear.
    if (h->parando) {
      close(fd);
      return;
    }
    c->numero = h->proximoNumero++;
    // Runs with the host's mutex held, so the observer must not call back from this report into
    // functions that take it, such as FakeHostRoteiro or FakeHostEnvia. Reporting before the
    // thread starts puts the acceptance ahead of the connection's other reports.
    Observa(h, FAKEHOST_ACEITA, c->numero, "");
    h->conexoes.push_back(c);
    h->leitores.emplace_back(Le, h, c);
  }
}

// A snapshot, so callers can write or shut down without the host's mutex. A connection may close
// in the meantime, which is why they test aberta again. The lock order is the host's mutex, then
// escrita; taking them the other way round could deadlock.
std::vector<std::shared_ptr<Conexao>> Abertas(FakeHost *h) {
  std::lock_guard<std::mutex> trava(h->mutex);
  std::vector<std::shared_ptr<Conexao>> r;
  for (auto &c : h->conexoes) {
    std::lock_guard<std::mutex> t(c->escrita);
    if (c->aberta) r.push_back(c);
  }
  return r;
}

}  // namespace

// Returns 0 or an errno value, and sets *host on success alone. The configuration is copied member
// by member, so what contexto points to must last until FakeHostPara returns.
extern "C" int FakeHostInicia(const FakeHostConfig *config, FakeHost **host) {
  if (config == nullptr || host == nullptr) return EINVAL;
  auto h = std::make_unique<FakeHost>();
  h->config = *config;
  if (HooksCabecalho(config->tipoCabecalho, &h->detecta, &h->envolve) != 0) return EINVAL;
  // A decimal width of 9 passes and 10 is refused; for BCD the limit is 7. The width is not
  // checked for other header types.
  if ((config->tipoCabecalho == CABECALHO_DECIMAL &&
       (config->largura < 1 || config->largura > 9)) ||
      (config->tipoCabecalho == CABECALHO_BCD && (config->largura < 1 || config->largura > 7)))
    return EINVAL;
  if (config->certificadoPem != nullptr) {
    h->tls = std::make_unique<ServidorTls>();
    if (config->chavePem == nullptr || !h->tls->Carrega(config->certificadoPem, config->chavePem))
      return EINVAL;
  }
  h->escuta = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h->escuta < 0) return errno;
  int um = 1;
  setsockopt(h->escuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only: a test host
  a.sin_port = htons(config->porta);
  socklen_t tam = sizeof a;
  if (bind(h->escuta, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(h->escuta, FAKEHOST_MAX_CONEXOES) != 0 ||
      getsockname(h->escuta, reinterpret_cast<sockaddr *>(&a), &tam) != 0) {
    // Saved first, because close may overwrite errno.
    const int erro = errno;
    close(h->escuta);
    return erro;
  }
  h->porta = ntohs(a.sin_port);
  // Started last, once all the fields it reads are set. A client may connect at once, so the
  // observer can be called before the caller has its *host.
  h->aceitador = std::thread(Aceita, h.get());
  *host = h.release();
  return 0;
}

// Needs no lock: porta is set before the acceptor starts and does not change afterwards.
extern "C" uint16_t FakeHostPorta(const FakeHost *host) { return host != nullptr ? host->porta : 0; }

// The bytes are copied, and a null pointer gives an empty text whatever the size. An answer whose
// text Responde has already copied still goes out under the earlier script.
extern "C" int FakeHostRoteiro(FakeHost *host, int roteiro, const uint8_t *bytes, size_t tamanho) {
  if (host == nullptr || roteiro < FAKEHOST_ECO || roteiro > FAKEHOST_SILENCIO) return EINVAL;
  std::lock_guard<std::mutex> trava(host->mutex);
  host->roteiro = roteiro;
  host->fixo.assign(reinterpret_cast<const char *>(bytes), bytes != nullptr ? tamanho : 0);
  return 0;
}

// Counts the connections on which the send succeeded, not the open ones.
extern "C" int FakeHostEnvia(FakeHost *host, const uint8_t *mensagem, size_t tamanho) {
  if (host == nullptr) return 0;
  const std::string m(reinterpret_cast<const char *>(mensagem), mensagem != nullptr ? tamanho : 0);
  int enviadas = 0;
  for (auto &c : Abertas(host))
    if (EnviaNaConexao(host, *c, m)) ++enviadas;
  return enviadas;
}

// Returns how many sockets were shut down, without waiting for their readers, so the closes may be
// reported after it returns.
extern "C" int FakeHostDerruba(FakeHost *host) {
  if (host == nullptr) return 0;
  int n = 0;
  for (auto &c : Abertas(host)) {
    // The reader sees the end, closes the socket and reports the close.
    std::lock_guard<std::mutex> t(c->escrita);
    if (c->aberta && shutdown(c->fd, SHUT_RDWR) == 0) ++n;
  }
  return n;
}

extern "C" int FakeHostConexoesAbertas(FakeHost *host) {
  return host != nullptr ? static_cast<int>(Abertas(host).size()) : 0;
}

// Must not be called from the observer, whose thread would then wait for itself. The host is
// deleted at the end, so its pointer is invalid afterwards.
extern "C" void FakeHostPara(FakeHost *host) {
  if (host == nullptr) return;
  {
    std::lock_guard<std::mutex> trava(host->mutex);
    host->parando = true;
  }
  shutdown(host->escuta, SHUT_RDWR);
  // The acceptor is joined before the connections are dropped; otherwise one accepted in between
  // would be missed and its reader could block the joins below.
  host->aceitador.join();
  close(host->escuta);
  FakeHostDerruba(host);
  std::vector<std::thread> leitores;
  {
    std::lock_guard<std::mutex> trava(host->mutex);
    // Taken out under the lock but joined without it: a reader may still need the mutex in
    // Responde, and joining while holding it would deadlock.
    leitores.swap(host->leitores);
  }
  for (auto &t : leitores) t.join();
  delete host;
}
