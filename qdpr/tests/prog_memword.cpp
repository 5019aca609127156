// A program that sets its own default allocation word, as the communication driver does:
// prints the word the allocator uses. Exit 0 when it is the program's.
#include <stdio.h>

#include "qd_mem.h"

extern "C" const QD_MEMFLAGS QD_MemDefaultFlags = 0xA;

int main() {
  QD_MEMFLAGS word = QD_MemFlags(0, 0);
  printf("%x\n", word);
  void *p = QD_MemMalloc(32);
  QD_MemFree(p);
  return word == 0xA ? 0 : 1;
}
