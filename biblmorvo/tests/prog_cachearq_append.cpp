// Child of the open-file cache tests: appends records to one file through the cache, each
// under an exclusive lock on the file's first byte, as the programs sharing a log do.
// Usage: prog_cachearq_append <path> <writer id> <records> <record size>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bm_cachearq.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s path id records size\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  int id = atoi(argv[2]);
  int n = atoi(argv[3]);
  int tamanho = atoi(argv[4]);
  if (tamanho < 32 || n <= 0) return 2;
  if (BM_CacheArqInicializa(nullptr) != 0) return 3;
  std::vector<char> reg(static_cast<size_t>(tamanho));
  for (int i = 0; i < n; i++) {
    // "<id>:<seq>:" then the id's letter up to the size, and a newline.
    memset(reg.data(), 'a' + id % 26, reg.size());
    int k = snprintf(reg.data(), reg.size(), "%d:%08d:", id, i);
    reg[static_cast<size_t>(k)] = 'a' + id % 26;
    reg.back() = '\n';

    ENTRADA_CACHE_ARQ* e = nullptr;
    QD_STATUS st = BM_CacheArqAbre(&e, path, 0x94, 0, 1000);
    if (st != 0) {
      fprintf(stderr, "open %d\n", st);
      return 4;
    }
    while ((st = BM_CacheArqTrava(&e, 0, 1)) == QD_EACCES) sched_yield();
    if (st != 0) return 5;
    int64_t pos = 0;
    uint32_t escritos = 0;
    if (BM_CacheArqPosiciona(&e, &pos, 0, 2) != 0) return 6;
    if (BM_CacheArqGrava(&e, &escritos, reg.data(), static_cast<uint32_t>(reg.size())) != 0 ||
        escritos != reg.size())
      return 7;
    if (BM_CacheArqDestrava(&e, 0, 1) != 0) return 8;
    if (BM_CacheArqFecha(&e) != 0) return 9;
  }
  return BM_CacheArqFinaliza() == 0 ? 0 : 10;
}
