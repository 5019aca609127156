// Child program of the fault-point tests: passes the point named by its first argument as many
// times as its second says, printing "ok N" for each pass that went ahead and "falha N" for each
// that failed; with a third argument "mata" it passes the point as a kill point instead, so the
// process dies at the failing pass. The points are armed by the environment.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plat_fault.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const int vezes = atoi(argv[2]);
  const bool mata = argc > 3 && strcmp(argv[3], "mata") == 0;
  for (int i = 1; i <= vezes; ++i) {
    if (mata) {
      PLAT_FaultPointKill(argv[1]);
      printf("ok %d\n", i);
    } else {
      printf("%s %d\n", PLAT_FaultPoint(argv[1]) ? "falha" : "ok", i);
    }
    fflush(stdout);
  }
  return 0;
}
