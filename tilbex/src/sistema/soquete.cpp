// Tilbex's socket layer: see soquete.h.
#include "soquete.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "qd_byteorder.h"
#include "qd_random.h"
#include "qd_socket.h"
#include "sistema.h"

namespace {

// Wraps the POSIX TCP calls in plain functions that take descriptors and give back counts or small
// status codes. A server passes from CriaSocketEscuta through AguardaEscuta and AceitaConexao to
// the receive and send functions, and ends each connection with FechaSocket; AguardaSockets waits
// on many sockets through a set its caller owns. Failure details stay in errno, so
// UltimoErroSocket must be read before another call overwrites it. The one state shared between
// threads is this fragmentation switch, atomic because a thread may flip it while others send.
std::atomic<int> g_fragmenta{0};

void Texto(char* destino, uint32_t tamanho, const char* formato, ...)
    __attribute__((format(printf, 3, 4)));
// A null or zero-sized destination is skipped, which makes the text outputs of the public
// functions optional; longer texts are cut and still end in NUL.
void Texto(char* destino, uint32_t tamanho, const char* formato, ...) {
  if (destino == nullptr || tamanho == 0) return;
  va_list args;
  va_start(args, formato);
  vsnprintf(destino, tamanho, formato, args);
  va_end(args);
}

// The simulator's fragmentation draws from its own generator per thread (no cryptographic
// quality needed).
uint32_t Sorteia(uint32_t de, uint32_t ate_inclusive) {
  thread_local QD_RANDOM gerador;
  thread_local bool semeado = false;
  if (!semeado) {
    QD_RandomSeed(&gerador, QD_RandomSeedValue());
    semeado = true;
  }
  // The range call takes an exclusive upper bound, hence the + 1: Sorteia(50, 299) passes 50 and
  // 300.
  return QD_RandomRange(&gerador, de, ate_inclusive + 1);
}

// Sends every byte of [dados, dados + n): further calls take the rest of a short send.
bool EnviaTudo(int s, const unsigned char* dados, size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL a send to a peer that has gone would raise SIGPIPE, whose default
    // action ends the process.
    ssize_t r = send(s, dados, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    dados += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

extern "C" {

// Must run before the first IncluiSocketConjunto, which trusts the count it finds in the set.
void LimpaConjuntoSockets(ConjuntoSockets* conjunto) {
  if (conjunto != nullptr) memset(conjunto, 0, sizeof *conjunto);
}

int IncluiSocketConjunto(ConjuntoSockets* conjunto, int socket) {
  if (conjunto == nullptr || socket < 0) return 0;
  for (uint32_t i = 0; i < conjunto->quantidade; ++i) {
    if (conjunto->sockets[i] == socket) return 1;
  }
  // Tested after the search, so a socket already in a full set still gives 1.
  if (conjunto->quantidade >= TLX_MAX_CONJUNTO_SOCKETS) return 0;
  conjunto->sockets[conjunto->quantidade] = socket;
  conjunto->pronto[conjunto->quantidade] = 0;
  ++conjunto->quantidade;
  return 1;
}

int SocketProntoConjunto(const ConjuntoSockets* conjunto, int socket) {
  if (conjunto == nullptr) return 0;
  for (uint32_t i = 0; i < conjunto->quantidade && i < TLX_MAX_CONJUNTO_SOCKETS; ++i) {
    if (conjunto->sockets[i] == socket) return conjunto->pronto[i] ? 1 : 0;
  }
  return 0;
}

int InicializaSockets(char* texto_erro, uint32_t tamanho) {
  Texto(texto_erro, tamanho, "%s", "");
  return 0;
}

int FinalizaSockets(void) { return 0; }

int CriaSocketEscuta(uint16_t porta, char* texto_erro, uint32_t tamanho) {
  Texto(texto_erro, tamanho, "%s", "");
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    Texto(texto_erro, tamanho, "Erro na abertura do socket");
    return -1;
  }
  int um = 1;
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT;
  // otherwise bind could fail with EADDRINUSE after a restart.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um) != 0) {
    Texto(texto_erro, tamanho, "Erro na programacao da re-utilizacao do socket");
    FechaSocket(s);
    return -1;
  }
  struct sockaddr_in endereco;
  memset(&endereco, 0, sizeof endereco);
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_ANY);
  endereco.sin_port = ConverteOrdemPorta(porta);
  if (bind(s, reinterpret_cast<struct sockaddr*>(&endereco), sizeof endereco) != 0) {
    // Saved and put back below because formatting and FechaSocket may change errno, and the caller
    // may still ask UltimoErroSocket for the bind error.
    int erro = errno;
    Texto(texto_erro, tamanho, "Erro n# %u", static_cast<unsigned>(erro));
    FechaSocket(s);
    errno = erro;
    return -1;
  }
  printf("SOMAXCONN= %d\n", 0x7FFFFFFF);
  fflush(stdout);
  if (listen(s, 0x7FFFFFFF) != 0) {  // the kernel caps the backlog at its own maximum
    Texto(texto_erro, tamanho, "Erro no listen do socket");
    FechaSocket(s);
    return -1;
  }
  return s;
}

int AceitaConexao(int escuta, char* texto_endereco, uint32_t tamanho, uint32_t* endereco) {
  Texto(texto_endereco, tamanho, "%s", "");
  if (endereco != nullptr) *endereco = 0;
  struct sockaddr_in par;
  socklen_t comprimento = sizeof par;
  int s;
  do {
    // accept4 overwrites the length, so each retry sets it again.
    comprimento = sizeof par;
    s = accept4(escuta, reinterpret_cast<struct sockaddr*>(&par), &comprimento, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) return s;
  uint32_t ip = par.sin_family == AF_INET ? par.sin_addr.s_addr : 0;
  if (endereco != nullptr) *endereco = ip;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&ip);
  Texto(texto_endereco, tamanho, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  // Close hard: a connection dropped by the manager is reset, not left lingering.
  struct linger l = {1, 0};
  // This holds for a bare close or the process's end; FechaSocket turns linger off again before
  // closing.
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  return s;
}

int RecebeSocket(int socket, void* buffer, int quantidade, int tempo_s) {
  if (quantidade <= 0) return quantidade < 0 ? TLX_SOCKET_FECHADO : 0;
  unsigned char* posicao = static_cast<unsigned char*>(buffer);
  int restante = quantidade;
  while (restante > 0) {
    // Each pass starts a fresh time-out: with tempo_s 5, a peer sending one byte every 4 s never
    // times out, however long the message takes.
    if (tempo_s > 0) {
      struct pollfd p = {socket, POLLIN, 0};
      // Above 2147483 s the product by 1000 would overflow an int, so the wait is capped at
      // INT32_MAX ms.
      int pronto = poll(&p, 1, tempo_s > INT32_MAX / 1000 ? INT32_MAX : tempo_s * 1000);
      if (pronto == 0) return TLX_SOCKET_TEMPO;
      // Anything else (ready, hung up, or a failed wait) goes on to the receive, which tells.
    }
    ssize_t n = recv(socket, posicao, static_cast<size_t>(restante), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return TLX_SOCKET_FECHADO;
    posicao += n;
    restante -= static_cast<int>(n);
  }
  return quantidade;
}

int RecebeSocketParcial(int socket, void* buffer, int quantidade) {
  if (quantidade <= 0) return -1;
  ssize_t n;
  do {
    n = recv(socket, buffer, static_cast<size_t>(quantidade), 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<int>(n) : -1;
}

int RecebeSocketSemEspera(int socket, void* buffer, int quantidade) {
  // A request for 0 bytes is answered here, since recv would return 0 for it and that reads as a
  // closed connection below.
  if (quantidade <= 0) return quantidade < 0 ? TLX_SOCKET_FECHADO : 0;
  ssize_t n;
  do {
    // MSG_DONTWAIT applies to this call alone; the descriptor stays blocking for the other
    // functions.
    n = recv(socket, buffer, static_cast<size_t>(quantidade), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && errno == EAGAIN) return 0;  // EWOULDBLOCK is the same number here
  return TLX_SOCKET_FECHADO;
}

int EnviaSocket(int socket, const void* buffer, int tamanho) {
  if (tamanho <= 0) return 0;
  const unsigned char* dados = static_cast<const unsigned char*>(buffer);
  int pedaco = tamanho;
  // Read once, so a switch flipped during the send does not affect this message.
  bool fragmenta = g_fragmenta.load() != 0;
  if (fragmenta) {
    // One size serves the whole message: with 250 drawn, 600 bytes go out as 250, 250 and 100,
    // with a pause before each of the first two.
    pedaco = static_cast<int>(Sorteia(50, 299));
    printf("TamMaxPacoteTx= %d, TamMsgTx= %d\n", pedaco, tamanho);
    fflush(stdout);
  }
  int enviados = 0;
  while (enviados < tamanho) {
    int restante = tamanho - enviados;
    int este = restante < pedaco ? restante : pedaco;
    if (fragmenta && este < restante) {
      printf("TamBytesEnviados= %d\n", este);
      fflush(stdout);
      DosSleep(Sorteia(750, 999));
    }
    // A failure gives 0 even when earlier pieces have already gone out.
    if (!EnviaTudo(socket, dados + enviados, static_cast<size_t>(este))) return 0;
    enviados += este;
  }
  return tamanho;
}

int EnviaSocketSemEspera(int socket, const void* buffer, int tamanho) {
  const unsigned char* dados = static_cast<const unsigned char*>(buffer);
  int enviados = 0;
  // Goes on after a short send until everything is out or the socket buffer is full; a full buffer
  // at the start gives 0, which is not a failure.
  while (enviados < tamanho) {
    ssize_t r = send(socket, dados + enviados, static_cast<size_t>(tamanho - enviados),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) break;  // full: what went out so far
    if (r <= 0) return TLX_SOCKET_FECHADO;
    enviados += static_cast<int>(r);
  }
  return enviados;
}

void DefineFragmentacaoEnvio(int ligada) { g_fragmenta.store(ligada ? 1 : 0); }

int FechaSocket(int socket) {
  if (socket < 0) return 0;
  // With linger off, close returns at once and the kernel still delivers queued data, where the
  // setting from AceitaConexao would discard it and reset the connection.
  struct linger l = {0, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  // Shutting down first wakes threads blocked on this socket, which close alone does not do on
  // Linux.
  DesligaSocket(socket);
  return close(socket) == 0 ? 0 : -1;
}

int DesligaSocket(int socket) { return shutdown(socket, SHUT_RDWR); }

int AguardaEscuta(int escuta, int tempo_ms) {
  struct pollfd p = {escuta, POLLIN, 0};
  return poll(&p, 1, tempo_ms < 0 ? -1 : tempo_ms);
}

int UltimoErroSocket(void) { return errno; }

uint16_t ConverteOrdemPorta(uint16_t porta) {
  // Swaps unconditionally, which gives network order on a little-endian host: 8080 (0x1F90)
  // becomes 0x901F.
  return QD_SwapUInt16(porta);
}

uint32_t ConverteEnderecoIp(const char* texto) {
  if (texto == nullptr) return 0;
  if (strcmp(texto, "255.255.255.255") == 0) return 0xFFFFFFFFu;
  in_addr_t a = inet_addr(texto);
  return a == INADDR_NONE ? 0 : a;
}

int AguardaSockets(ConjuntoSockets* conjunto, int tempo_ms) {
  // The count is checked because it bounds the writes to the fixed array below.
  if (conjunto == nullptr || conjunto->quantidade > TLX_MAX_CONJUNTO_SOCKETS) {
    errno = EINVAL;
    return -1;
  }
  struct pollfd p[TLX_MAX_CONJUNTO_SOCKETS];
  nfds_t n = conjunto->quantidade;
  for (nfds_t i = 0; i < n; ++i) {
    p[i].fd = conjunto->sockets[i];
    p[i].events = POLLIN;
    p[i].revents = 0;
    // Cleared before the wait, so a time-out or failure leaves no mark from an earlier call.
    conjunto->pronto[i] = 0;
  }
  int r = QD_PollMs(p, n, tempo_ms < 0 ? -1 : tempo_ms);
  if (r <= 0) return r;
  int prontos = 0;
  for (nfds_t i = 0; i < n; ++i) {
    // A descriptor that is not open fails the whole wait, as select does.
    if (p[i].revents & POLLNVAL) {
      // Sockets earlier in the set may already be marked in this pass, so every mark is taken back
      // before failing.
      for (nfds_t j = 0; j < n; ++j) conjunto->pronto[j] = 0;
      errno = EBADF;
      return -1;
    }
    // Hang-ups and errors count as ready, so that the caller's next receive discovers them.
    if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      conjunto->pronto[i] = 1;
      ++prontos;
    }
  }
  return prontos;
}

}  // extern "C"
