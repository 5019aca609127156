// qd_random: PCG32 pseudo-random numbers with unbiased bounded draws and a seed gathered from
// the process's surroundings. For temporary names and initial sequence numbers only: it is
// not a cryptographic source.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Generator state (16 bytes); each user owns its own, generators are not shared.
typedef struct QD_RANDOM {
  uint64_t increment;  // always odd once seeded
  uint64_t state;
} QD_RANDOM;

// QD_RandomSeedEx with initial state = the seed's lowest bit, stream = seed >> 1.
void QD_RandomSeed(QD_RANDOM* gen, uint64_t seed);
// The PCG32 seeding procedure: increment = stream*2+1; state = 0; step; state += initial
// state; step.
void QD_RandomSeedEx(QD_RANDOM* gen, uint64_t initialState, uint64_t stream);
uint32_t QD_RandomNext32(QD_RANDOM* gen);
// Two outputs, the first as the high 32 bits.
uint64_t QD_RandomNext64(QD_RANDOM* gen);
// Uniform value in 0 .. limit-1. limit 0 is a broken invariant: the process ends through
// the assertion "limit > 0".
uint32_t QD_RandomBounded(QD_RANDOM* gen, uint32_t limit);
// Uniform value in lower .. upper-1. upper <= lower ends the process ("upper > lower").
uint32_t QD_RandomRange(QD_RANDOM* gen, uint32_t lower, uint32_t upper);
// Every byte is the low 8 bits of one output.
void QD_RandomBytes(QD_RANDOM* gen, void* buffer, size_t length);
// Adds value to the state and steps once.
void QD_RandomStir(QD_RANDOM* gen, uint64_t value);
// A 64-bit seed for a fresh generator, from addresses, the process id, the clocks. Sleeps
// 1 ms so that two calls in a row see different clock readings.
uint64_t QD_RandomSeedValue(void);

#ifdef __cplusplus
}
#endif
