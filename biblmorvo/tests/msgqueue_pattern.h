// Test messages shared by the queue tests and their child programs: message i of n bytes has
// bytes that depend on both, and never begins 0xFF 0xFF.
#ifndef MORVO_TESTS_MSGQUEUE_PATTERN_H
#define MORVO_TESTS_MSGQUEUE_PATTERN_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline std::vector<uint8_t> MqPattern(size_t n, uint32_t i) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x9E3779B9u * (i + 1) + uint32_t(n);
  for (size_t k = 0; k < n; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[k] = uint8_t(x);
  }
  if (n >= 2 && v[0] == 0xFF && v[1] == 0xFF) v[0] = 0x00;
  return v;
}

#endif
