// alocacoes_bench: counts the allocations a benchmark program makes, read before and after its
// loop. Each benchmark is one program of one file, so the replacement operators below are
// defined once per program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<uint64_t> g_alocacoes{0};

// The replacement pair is malloc and free on purpose; the compiler's check cannot see that the
// two belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t n) {
  g_alocacoes.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
