// A program that links the no-zero-fill default word as an object: prints the word the
// allocator uses. Exit 0 when it is 0xA and QD_MemMallocZero still zero-fills.
#include <stdio.h>
#include <string.h>

#include "qd_mem.h"

int main() {
  QD_MEMFLAGS word = QD_MemFlags(0, 0);
  printf("%x\n", word);
  static const unsigned char zeros[16] = {};
  void *p = QD_MemMallocZero(16);
  int zeroed = p != nullptr && memcmp(p, zeros, sizeof zeros) == 0;
  QD_MemFree(p);
  return word == 0xA && zeroed ? 0 : 1;
}
