// espera_eventos: a thread's wait on many sockets and a wake-up, over epoll and an eventfd.
#include "espera_eventos.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

namespace {

constexpr int kMaxEventos = 128;  // reports one wait can give

}  // namespace

struct EsperaEventos {
  int epoll = -1;
  int aviso = -1;  // the eventfd; its report carries the record's own address
};

extern "C" {

int CriaEsperaEventos(EsperaEventos **espera) {
  if (espera == nullptr) return EINVAL;
  *espera = nullptr;
  EsperaEventos *e = new (std::nothrow) EsperaEventos();
  if (e == nullptr) return ENOMEM;
  e->epoll = epoll_create1(EPOLL_CLOEXEC);
  int erro = e->epoll < 0 ? errno : 0;
  if (erro == 0) {
    e->aviso = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (e->aviso < 0) erro = errno;
  }
  if (erro == 0) {
    // Level-triggered: a ring stays reported until the wait reads it, even when a wait with a
    // full batch of sockets could not give it.
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.ptr = e;
    if (epoll_ctl(e->epoll, EPOLL_CTL_ADD, e->aviso, &ev) != 0) erro = errno;
  }
  if (erro != 0) {
    DestroiEsperaEventos(e);
    return erro;
  }
  *espera = e;
  return 0;
}

void DestroiEsperaEventos(EsperaEventos *espera) {
  if (espera == nullptr) return;
  if (espera->aviso >= 0) close(espera->aviso);
  if (espera->epoll >= 0) close(espera->epoll);
  delete espera;
}

int IncluiSocketEspera(EsperaEventos *espera, int socket, void *dado) {
  if (espera == nullptr || socket < 0) return EINVAL;
  // Edge-triggered: a socket whose message is being served elsewhere does not keep waking its
  // watcher; EPOLLRDHUP tells the peer's end apart from a plain read.
  struct epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = dado;
  return epoll_ctl(espera->epoll, EPOLL_CTL_ADD, socket, &ev) == 0 ? 0 : errno;
}

int RetiraSocketEspera(EsperaEventos *espera, int socket) {
  if (espera == nullptr || socket < 0) return EINVAL;
  return epoll_ctl(espera->epoll, EPOLL_CTL_DEL, socket, nullptr) == 0 ? 0 : errno;
}

int AcordaEspera(EsperaEventos *espera) {
  if (espera == nullptr) return EINVAL;
  uint64_t um = 1;
  ssize_t n;
  do {
    n = write(espera->aviso, &um, sizeof um);
  } while (n < 0 && errno == EINTR);
  // A full counter (EAGAIN) is still a ring that the wait has not read.
  return n == static_cast<ssize_t>(sizeof um) || errno == EAGAIN ? 0 : errno;
}

int AguardaEspera(EsperaEventos *espera, EventoEspera *eventos, int maximo, int tempo_ms,
                  int *acordada) {
  if (acordada != nullptr) *acordada = 0;
  if (espera == nullptr || eventos == nullptr || maximo < 1) {
    errno = EINVAL;
    return -1;
  }
  if (maximo > kMaxEventos) maximo = kMaxEventos;
  struct epoll_event prontos[kMaxEventos];
  int n = epoll_wait(espera->epoll, prontos, maximo, tempo_ms < 0 ? -1 : tempo_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  int quantidade = 0;
  for (int i = 0; i < n; ++i) {
    if (prontos[i].data.ptr == espera) {
      uint64_t contagem;
      while (read(espera->aviso, &contagem, sizeof contagem) < 0 && errno == EINTR) {
      }
      if (acordada != nullptr) *acordada = 1;
      continue;
    }
    uint32_t sinais = 0;
    if (prontos[i].events & (EPOLLIN | EPOLLRDHUP)) sinais |= ESPERA_LEGIVEL;
    if (prontos[i].events & EPOLLRDHUP) sinais |= ESPERA_FIM;
    if (prontos[i].events & (EPOLLERR | EPOLLHUP)) sinais |= ESPERA_FALHA;
    eventos[quantidade].dado = prontos[i].data.ptr;
    eventos[quantidade].sinais = sinais;
    ++quantidade;
  }
  return quantidade;
}

int SocketTemLeitura(int socket) {
  struct pollfd p = {};
  p.fd = socket;
  p.events = POLLIN | POLLRDHUP;
  int n;
  while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  // A failed look cannot say there is nothing: the caller then reads as if there were.
  return n != 0 ? 1 : 0;
}

}  // extern "C"
