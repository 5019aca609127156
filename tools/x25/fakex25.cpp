/*
 * Runs a TCP host on the loopback address that plays the far end of X.25 calls. One thread accepts
 * connections and gives each its own reading thread, which tells every unit to the observer and
 * then answers it by the connection's state. The control functions change settings, or send a unit
 * on the connections in a given state, under the same lock as those answers. The observer is
 * called without that lock, so it may use the control functions. FakeX25Para joins the threads and
 * frees everything, so it has to be the last call.
 */
#include "fakex25.h"

#include <arpa/inet.h>
#include <errno.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "x25unidade.h"

namespace {

// A caller's connection goes from CX_NOVA to CX_ABERTA. A listening one goes through CX_ESCUTA and
// CX_CHAMANDO, and opens when its acceptance arrives. CX_FIM is final.
enum EstadoConexao { CX_NOVA, CX_ESCUTA, CX_CHAMANDO, CX_ABERTA, CX_FIM };

// Stays in the host's list after it ends; FakeX25Para closes fd and frees it.
struct Conexao {
  int numero = 0;
  int fd = -1;
  EstadoConexao estado = CX_NOVA;
  std::thread leitor;
};

// Longest wait of a thread before it looks at parando again.
constexpr int kPassoMs = 100;

}  // namespace

// The fields above trava are set before the accepting thread starts and don't change afterwards,
// so they are read without the lock.
struct FakeX25 {
  int escuta = -1;
  uint16_t porta = 0;
  FakeX25Observador observador = nullptr;
  void *contexto = nullptr;
  std::mutex trava; /* guards everything below and every write on a connection */
  bool parando = false;
  int recusas = 0;
  uint8_t causa = 0;
  uint8_t diag = 0;
  int eco = 0;
  int proximaConexao = 1;
  std::vector<Conexao *> conexoes;
  std::thread aceitador;
};

static void FakeX25Observa(FakeX25 *h, char tipo, int conexao, const uint8_t *corpo,
                           size_t tamanho) {
  if (h->observador != nullptr) h->observador(h->contexto, tipo, conexao, corpo, tamanho);
}

/* Answers one unit (under the host's lock); false ends the connection. */
static bool FakeX25Responde(FakeX25 *h, Conexao *c, const X25Unidade *u) {
  switch (u->tipo) {
    case X25_UNID_CHAMADA:
      // A second call on a connection already in use is ignored, not refused.
      if (c->estado != CX_NOVA) return true;
      // With recusas at 2, the next two calls are cleared and the third is accepted.
      if (h->recusas > 0) {
        h->recusas--;
        uint8_t corpo[2] = {h->causa, h->diag};
        X25UnidEnvia(c->fd, X25_UNID_LIMPA, corpo, sizeof(corpo));
        return false;
      }
      c->estado = CX_ABERTA;
      return X25UnidEnvia(c->fd, X25_UNID_ACEITA, nullptr, 0) == 0;
    case X25_UNID_ESCUTA:
      // Nothing is sent back: the listen waits for FakeX25ChamaEntrada.
      if (c->estado == CX_NOVA) c->estado = CX_ESCUTA;
      return true;
    case X25_UNID_ACEITA:
      if (c->estado == CX_CHAMANDO) c->estado = CX_ABERTA;
      return true;
    case X25_UNID_LIMPA:
      return false;
    case X25_UNID_DADOS:
      if (h->eco && c->estado == CX_ABERTA)
        return X25UnidEnvia(c->fd, X25_UNID_DADOS, u->corpo, u->tamanho) == 0;
      return true;
    default:
      return true;
  }
}

static void FakeX25Le(FakeX25 *h, Conexao *c) {
  X25Unidade *u = new X25Unidade;
  for (;;) {
    {
      std::lock_guard<std::mutex> trava(h->trava);
      if (h->parando) break;
    }
    // Read without the lock, so a quiet connection doesn't hold up the others.
    int rc = X25UnidRecebe(c->fd, kPassoMs, u);
    if (rc == EAGAIN) continue;
    if (rc != 0) break;
    // A unit is told to the observer before the host answers it (a test that saw a call finds
    // it told before the caller has its acceptance); a clear ends its call before it is told,
    // so a test that saw the clear finds the call ended.
    if (u->tipo == X25_UNID_LIMPA) {
      std::lock_guard<std::mutex> trava(h->trava);
      c->estado = CX_FIM;
    }
    FakeX25Observa(h, u->tipo, c->numero, u->corpo, u->tamanho);
    // Held to the end of the pass, so the state can't change between its test and the answer.
    // break releases it, which the locking after the loop relies on.
    std::lock_guard<std::mutex> trava(h->trava);
    if (!FakeX25Responde(h, c, u)) break;
  }
  delete u;
  {
    std::lock_guard<std::mutex> trava(h->trava);
    c->estado = CX_FIM;
    // The other side sees the end at once, but the descriptor stays reserved until FakeX25Para
    // closes it, so its number can't pass to another socket while the list still holds it.
    shutdown(c->fd, SHUT_RDWR);
  }
  // Told after the state has changed, so an observer that counts open calls no longer finds this
  // one.
  FakeX25Observa(h, FAKEX25_FECHADA, c->numero, nullptr, 0);
}

static void FakeX25Aceita(FakeX25 *h) {
  for (;;) {
    struct pollfd p = {h->escuta, POLLIN, 0};
    // A wait with a limit, where a plain accept could block for good and never see parando.
    int n = poll(&p, 1, kPassoMs);
    std::lock_guard<std::mutex> trava(h->trava);
    if (h->parando) return;
    if (n <= 0) continue;
    int fd = accept4(h->escuta, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ended connections are still in the list, so the limit covers all those taken since the
    // start.
    if (h->conexoes.size() >= FAKEX25_MAX_CONEXOES) {
      close(fd);
      continue;
    }
    Conexao *c = new Conexao;
    c->numero = h->proximaConexao++;
    c->fd = fd;
    h->conexoes.push_back(c);
    // Started under the lock, so the reader can't get past its first test until the connection is
    // fully recorded.
    c->leitor = std::thread(FakeX25Le, h, c);
  }
}

int FakeX25Inicia(uint16_t porta, FakeX25Observador observador, void *contexto,
                  FakeX25 **host) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  int um = 1;
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof(um));
  struct sockaddr_in endereco;
  memset(&endereco, 0, sizeof(endereco));
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(porta);
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tam = sizeof(endereco);
  // getsockname reads back the port the system chose when porta is 0.
  if (bind(s, (struct sockaddr *)&endereco, sizeof(endereco)) != 0 || listen(s, 16) != 0 ||
      getsockname(s, (struct sockaddr *)&endereco, &tam) != 0) {
    int rc = errno;
    close(s);
    return rc;
  }
  FakeX25 *h = new FakeX25;
  h->escuta = s;
  h->porta = ntohs(endereco.sin_port);
  h->observador = observador;
  h->contexto = contexto;
  // Started last, because the thread uses the fields set above.
  h->aceitador = std::thread(FakeX25Aceita, h);
  *host = h;
  return 0;
}

uint16_t FakeX25Porta(const FakeX25 *host) { return host->porta; }

void FakeX25Recusa(FakeX25 *host, int chamadas, uint8_t causa, uint8_t diag) {
  std::lock_guard<std::mutex> trava(host->trava);
  host->recusas = chamadas;
  host->causa = causa;
  host->diag = diag;
}

void FakeX25Eco(FakeX25 *host, int liga) {
  std::lock_guard<std::mutex> trava(host->trava);
  host->eco = liga;
}

/* Sends one unit on every connection in `estado`, which then moves to `novo`; how many. */
static int FakeX25ParaTodas(FakeX25 *h, EstadoConexao estado, EstadoConexao novo, char tipo,
                            const uint8_t *corpo, size_t tamanho) {
  std::lock_guard<std::mutex> trava(h->trava);
  int n = 0;
  for (Conexao *c : h->conexoes) {
    if (c->estado != estado) continue;
    // A connection that can't be written to keeps its state and isn't counted.
    if (X25UnidEnvia(c->fd, tipo, corpo, tamanho) != 0) continue;
    c->estado = novo;
    n++;
  }
  return n;
}

int FakeX25Envia(FakeX25 *host, const uint8_t *mensagem, size_t tamanho) {
  return FakeX25ParaTodas(host, CX_ABERTA, CX_ABERTA, X25_UNID_DADOS, mensagem, tamanho);
}

int FakeX25Limpa(FakeX25 *host, uint8_t causa, uint8_t diag) {
  uint8_t corpo[2] = {causa, diag};
  // The calls stop counting as open as soon as the clear is sent, without waiting for their
  // readers to finish.
  return FakeX25ParaTodas(host, CX_ABERTA, CX_FIM, X25_UNID_LIMPA, corpo, sizeof(corpo));
}

int FakeX25Reset(FakeX25 *host) {
  return FakeX25ParaTodas(host, CX_ABERTA, CX_ABERTA, X25_UNID_RESET, nullptr, 0);
}

int FakeX25ChamaEntrada(FakeX25 *host) {
  static const char kHost[] = "12345";
  // Only the second field is filled, with the five characters of kHost and no terminator.
  X25Campo campos[4] = {{nullptr, 0}, {(const uint8_t *)kHost, sizeof(kHost) - 1},
                        {nullptr, 0}, {nullptr, 0}};
  uint8_t corpo[64];
  size_t tamanho = X25UnidMontaChamada(corpo, sizeof(corpo), campos);
  // The connections don't count as open until the acceptance comes back.
  return FakeX25ParaTodas(host, CX_ESCUTA, CX_CHAMANDO, X25_UNID_CHAMADA, corpo, tamanho);
}

static int FakeX25Conta(FakeX25 *h, EstadoConexao estado) {
  std::lock_guard<std::mutex> trava(h->trava);
  int n = 0;
  for (Conexao *c : h->conexoes) n += c->estado == estado;
  return n;
}

int FakeX25ChamadasAbertas(FakeX25 *host) { return FakeX25Conta(host, CX_ABERTA); }
int FakeX25Escutas(FakeX25 *host) { return FakeX25Conta(host, CX_ESCUTA); }

// Must not be called from the observer, since a reader would then wait for itself. A null host is
// ignored.
void FakeX25Para(FakeX25 *host) {
  if (host == nullptr) return;
  {
    std::lock_guard<std::mutex> trava(host->trava);
    host->parando = true;
  }
  // Joined first, so no connection can be added during the walk below. That walk runs without the
  // lock, because the readers need it to finish.
  host->aceitador.join();
  for (Conexao *c : host->conexoes) {
    c->leitor.join();
    // Closed only after its reader has ended, so no thread is still using the descriptor.
    close(c->fd);
    delete c;
  }
  close(host->escuta);
  delete host;
}
