// palavra_espera: see palavra_espera.h.
#include "palavra_espera.h"

#include <limits.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// The futex calls straight, after the caller's number of yields: a library wait on an atomic
// yields the core a fixed number of times before it sleeps, each yield a system call and, on a
// loaded core, a thread switch.
void EsperaPalavra(const uint32_t *palavra, uint32_t valor, int voltas) {
  for (int i = 0; i < voltas; ++i) {
    if (__atomic_load_n(palavra, __ATOMIC_ACQUIRE) != valor) return;
    sched_yield();
  }
  syscall(SYS_futex, palavra, FUTEX_WAIT_PRIVATE, valor, nullptr, nullptr, 0);
}

void AcordaPalavra(const uint32_t *palavra, int todos) {
  syscall(SYS_futex, palavra, FUTEX_WAKE_PRIVATE, todos ? INT_MAX : 1, nullptr, nullptr, 0);
}
