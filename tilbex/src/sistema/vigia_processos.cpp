// The end of watched processes: see vigia_processos.h.
//
// The watches' descriptors sit in one epoll set, each reported with a number of its own (never
// its descriptor, which a later watch may get again), and the watching thread looks the number
// up under the mutex: a watch ended meanwhile is found no more and runs nothing. The callback
// runs without the mutex, so that it may watch and end watches itself.
#include "vigia_processos.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

struct Vigia {
  int descritor;
  uint64_t numero;
  uint64_t marca;
  TLX_FIM_PROCESSO_FN fim;
};

std::mutex g_mutex;
std::map<int32_t, Vigia> g_vigias;  // by key
uint64_t g_proximo_numero = 1;
int g_epoll = -1;
bool g_thread_iniciada = false;

// Takes the key's watch out of the set and closes its descriptor; the caller holds the mutex.
void RetiraLocked(std::map<int32_t, Vigia>::iterator it) {
  epoll_ctl(g_epoll, EPOLL_CTL_DEL, it->second.descritor, nullptr);
  close(it->second.descritor);
  g_vigias.erase(it);
}

void CorpoVigia() {
  for (;;) {
    epoll_event eventos[16];
    const int n = epoll_wait(g_epoll, eventos, 16, -1);
    if (n < 0) continue;  // a signal; the set itself does not fail once made
    for (int i = 0; i < n; ++i) {
      int32_t chave = 0;
      Vigia terminada{-1, 0, 0, nullptr};
      {
        std::lock_guard<std::mutex> trava(g_mutex);
        for (auto it = g_vigias.begin(); it != g_vigias.end(); ++it) {
          if (it->second.numero != eventos[i].data.u64) continue;
          chave = it->first;
          terminada = it->second;
          RetiraLocked(it);
          break;
        }
      }
      if (terminada.fim != nullptr) terminada.fim(chave, terminada.marca);
    }
  }
}

// The set and its thread, made at the first watch; the caller holds the mutex.
int PreparaLocked() {
  if (g_epoll < 0) {
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_epoll < 0) return errno;
  }
  if (!g_thread_iniciada) {
    try {
      std::thread(CorpoVigia).detach();
    } catch (...) {
      return EAGAIN;
    }
    g_thread_iniciada = true;
  }
  return 0;
}

}  // namespace

extern "C" {

int VigiaFimProcesso(int descritor, int32_t chave, uint64_t marca, TLX_FIM_PROCESSO_FN fim) {
  if (descritor < 0) return EINVAL;
  if (fim == nullptr) {
    close(descritor);
    return EINVAL;
  }
  std::lock_guard<std::mutex> trava(g_mutex);
  int rc = PreparaLocked();
  if (rc != 0) {
    close(descritor);
    return rc;
  }
  auto antiga = g_vigias.find(chave);
  if (antiga != g_vigias.end()) RetiraLocked(antiga);
  const uint64_t numero = g_proximo_numero++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = numero;
  if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, descritor, &ev) != 0) {
    rc = errno;
    close(descritor);
    return rc;
  }
  g_vigias[chave] = Vigia{descritor, numero, marca, fim};
  return 0;
}

void EncerraVigiaProcesso(int32_t chave) {
  std::lock_guard<std::mutex> trava(g_mutex);
  auto it = g_vigias.find(chave);
  if (it != g_vigias.end()) RetiraLocked(it);
}

}  // extern "C"
