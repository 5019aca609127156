/* palavra_espera: a word threads of one process sleep on while it holds a value (a Linux futex),
 * for waits that need no mutex to end: the waker changes the word, then wakes. EsperaPalavra
 * returns at once when the word no longer holds `valor`; else it yields the core up to `voltas`
 * times, looking at the word after each, then sleeps until a wake-up (or a signal: callers test
 * their condition again). AcordaPalavra wakes one sleeper, or all of them when `todos` is
 * nonzero. The word must stay valid while anyone sleeps on it. */
#ifndef BASICO_PALAVRA_ESPERA_H
#define BASICO_PALAVRA_ESPERA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void EsperaPalavra(const uint32_t *palavra, uint32_t valor, int voltas);
void AcordaPalavra(const uint32_t *palavra, int todos);

#ifdef __cplusplus
}

#include <atomic>

/* An atomic word as EsperaPalavra and AcordaPalavra see it. */
inline const uint32_t *PalavraAtomica(const std::atomic<uint32_t> &palavra) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);
  return reinterpret_cast<const uint32_t *>(&palavra);
}
#endif

#endif
