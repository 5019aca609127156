// Holds the one-byte lock at offset 0 of a file, as a monitoring console does while it reads,
// until the process is ended: "ok" on the standard output once it holds it.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "qd_file.h"
#include "qd_filelock.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  if (QD_FileObjOpen(&arquivo, argv[1], QD_FILEMODE_READWRITE | QD_FILEMODE_OPEN_EXISTING,
                     nullptr) != 0 ||
      QD_FileObjLockExclusive(&arquivo, 0, 1) != 0)
    return 1;
  printf("ok\n");
  fflush(stdout);
  for (;;) pause();
}
