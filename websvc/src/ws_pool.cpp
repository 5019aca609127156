// The connection pool and its manager thread.
//
// The pool's mutex is never held across network I/O: the manager detaches an expired entry
// under the mutex (socket -1, session taken) and closes it after releasing it, so a socket
// number the system hands out again never meets a stale entry.

#include "ws_pool.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "qd_mem.h"
#include "qd_process.h"
#include "qd_relogio.h"
#include "tcp_lib.h"
#include "ws_tls.h"
#include "ws_trace.h"

namespace {

constexpr int kTickMs = 100;
constexpr size_t kTamDestino = 600;

struct Entrada {
  int socket;                // -1 = free
  WS_SESSAO_TLS *tls;        // null for plain HTTP
  uint64_t ultimoUsoMs;      // clock seam's milliseconds at the last give-back
  int emUso;
  char destino[kTamDestino]; // where the connection leads
};

class Trava {
 public:
  explicit Trava(QD_MUTEX **m) : m_(m) { QD_MutexLock(m_); }
  ~Trava() { QD_MutexUnlock(m_); }
  Trava(const Trava &) = delete;
  Trava &operator=(const Trava &) = delete;

 private:
  QD_MUTEX **m_;
};

}  // namespace

struct WS_POOL {
  int TempoDeVida;
  int MaxCnxs;
  QD_MUTEX *mutex;
  volatile int parar;
  QD_THREAD *gerente;
  Entrada *entradas;
};

namespace {

bool expirada(const WS_POOL *p, const Entrada &e, uint64_t agora) {
  return agora - e.ultimoUsoMs > static_cast<uint64_t>(p->TempoDeVida) * 1000u;
}

void fecha(int socket, WS_SESSAO_TLS *tls) {
  WS_TlsFecha(tls);
  TCP_Disconnect(socket);
}

// An idle kept connection has nothing to read: anything there (the server's close, its TLS
// close notification, an error) means the server ended it while it waited in the pool, and a
// request sent on it would be lost.
bool fechada_pelo_servidor(int socket) { return TCP_WaitMessage(socket, 0) != 0; }

struct Fechar {
  int socket;
  WS_SESSAO_TLS *tls;
};

int32_t gerente(void *arg) {
  auto *p = static_cast<WS_POOL *>(arg);
  std::vector<Fechar> fechar;
  fechar.reserve(static_cast<size_t>(p->MaxCnxs));
  while (!__atomic_load_n(&p->parar, __ATOMIC_ACQUIRE)) {
    QD_Sleep(kTickMs);
    fechar.clear();
    {
      Trava t(&p->mutex);
      const uint64_t agora = QD_RelogioMilissegundos();
      for (int i = 0; i < p->MaxCnxs; ++i) {
        Entrada &e = p->entradas[i];
        if (e.socket < 0 || e.emUso || !expirada(p, e, agora)) continue;
        fechar.push_back({e.socket, e.tls});
        e.socket = -1;
        e.tls = nullptr;
      }
    }
    for (const Fechar &f : fechar) {
      fecha(f.socket, f.tls);
      WS_Trace(WS_NIVEL_DETALHE, WS_CAT_HTTP_TX, "Socket %d desconectado do Pool Http por inatividade.",
               f.socket);
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int WS_PoolCria(WS_POOL **pool, int MaxCnxs, int TempoDeVida) {
  *pool = nullptr;
  if (MaxCnxs <= 0 || TempoDeVida < 0) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Pool Http invalido. MaxCnxs=<%d> TempoDeVida=<%d>",
             MaxCnxs, TempoDeVida);
    return 0;
  }
  auto *p = static_cast<WS_POOL *>(QD_MALLOC_EX(sizeof(WS_POOL), QD_MEM_ZERO));
  if (p == nullptr) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Erro ao alocar memoria para Pool Http");
    return 0;
  }
  p->MaxCnxs = MaxCnxs;
  p->TempoDeVida = TempoDeVida;
  if (QD_MutexCreate(&p->mutex, 0) != 0) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Erro ao criar Mutex para Pool Http");
    QD_FREE(p);
    return 0;
  }
  const uint64_t tamanho = static_cast<uint64_t>(MaxCnxs) * sizeof(Entrada);
  if (tamanho > UINT32_MAX ||
      (p->entradas = static_cast<Entrada *>(
           QD_MALLOC_EX(static_cast<uint32_t>(tamanho), QD_MEM_ZERO))) == nullptr) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Erro ao alocar memoria para Conexoes do Pool Http");
    QD_MutexDestroy(&p->mutex);
    QD_FREE(p);
    return 0;
  }
  for (int i = 0; i < MaxCnxs; ++i) p->entradas[i].socket = -1;
  if (QD_ThreadCreate(&p->gerente, gerente, p, nullptr) != 0) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_WEBSVC, "Erro ao criar thread de gerenciamento do Pool Http");
    QD_FREE(p->entradas);
    QD_MutexDestroy(&p->mutex);
    QD_FREE(p);
    return 0;
  }
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_WEBSVC,
           "Pool de conexoes criado com sucesso. MaxCnxs=<%d> TempoDeVida=<%d>", MaxCnxs,
           TempoDeVida);
  *pool = p;
  return 1;
}

void WS_PoolDestroi(WS_POOL *p) {
  if (p == nullptr) return;
  __atomic_store_n(&p->parar, 1, __ATOMIC_RELEASE);
  QD_ThreadJoin(&p->gerente, nullptr);
  for (int i = 0; i < p->MaxCnxs; ++i)
    if (p->entradas[i].socket >= 0) fecha(p->entradas[i].socket, p->entradas[i].tls);
  QD_FREE(p->entradas);
  QD_MutexDestroy(&p->mutex);
  QD_FREE(p);
}

int WS_PoolObtem(WS_POOL *p, const char *destino, int *socket, WS_SESSAO_TLS **tls) {
  *socket = -1;
  *tls = nullptr;
  if (p == nullptr) return 0;
  for (;;) {
    Entrada *tomada = nullptr;
    {
      Trava t(&p->mutex);
      const uint64_t agora = QD_RelogioMilissegundos();
      for (int i = 0; i < p->MaxCnxs && tomada == nullptr; ++i) {
        Entrada &e = p->entradas[i];
        if (e.socket < 0 || e.emUso || expirada(p, e, agora) || strcmp(e.destino, destino) != 0)
          continue;
        e.emUso = 1;
        tomada = &e;
      }
    }
    if (tomada == nullptr) return 0;
    // Marked in use, the entry is this caller's until it is given back or removed.
    if (!fechada_pelo_servidor(tomada->socket)) {
      *socket = tomada->socket;
      *tls = tomada->tls;
      return 1;
    }
    const Fechar f = {tomada->socket, tomada->tls};
    {
      Trava t(&p->mutex);
      tomada->socket = -1;
      tomada->tls = nullptr;
      tomada->emUso = 0;
    }
    fecha(f.socket, f.tls);
    WS_Trace(WS_NIVEL_DETALHE, WS_CAT_HTTP_TX,
             "Socket %d fechado pelo servidor, descartado do Pool Http.", f.socket);
  }
}

int WS_PoolDevolve(WS_POOL *p, const char *destino, int socket, WS_SESSAO_TLS *tls) {
  if (p == nullptr || socket < 0 || strlen(destino) >= kTamDestino) return 0;
  Trava t(&p->mutex);
  // A connection taken from the pool goes back to its own entry, wherever a free one lies
  // before it: in another entry it would be held twice, and closed (its session freed) twice.
  Entrada *livre = nullptr;
  for (int i = 0; i < p->MaxCnxs; ++i) {
    Entrada &e = p->entradas[i];
    if (e.socket == socket) {
      livre = &e;
      break;
    }
    if (e.socket < 0 && livre == nullptr) livre = &e;
  }
  if (livre == nullptr) return 0;
  livre->socket = socket;
  livre->tls = tls;
  livre->emUso = 0;
  livre->ultimoUsoMs = QD_RelogioMilissegundos();
  strcpy(livre->destino, destino);
  return 1;
}

void WS_PoolRemove(WS_POOL *p, int socket) {
  if (p == nullptr || socket < 0) return;
  Trava t(&p->mutex);
  for (int i = 0; i < p->MaxCnxs; ++i) {
    Entrada &e = p->entradas[i];
    if (e.socket != socket) continue;
    e.socket = -1;
    e.tls = nullptr;
    e.emUso = 0;
  }
}

}  // extern "C"
