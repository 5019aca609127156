// Child of the tests of Tilbex's reports. Commands:
//   fatal <code>        installs Tilbex's reporters and calls ErroFatal(code);
//   p2                  installs them and requests a monitored mutex twice from one thread;
//   trava <path> <ms>   takes the exclusive lock on byte 0 of the file, prints "TRAVADO",
//                       holds it <ms> milliseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "audit.h"
#include "console.h"
#include "espelho_registro.h"
#include "qd_file.h"
#include "sistema.h"

namespace {

int Trava(const char *caminho, int ms) {
  QD_FILE arquivo;
  memset(&arquivo, 0, sizeof arquivo);
  if (QD_FileObjOpen(&arquivo, caminho, QD_FILEMODE_WRITE | QD_FILEMODE_OPEN_ALWAYS, nullptr) != 0)
    return 2;
  TRAVA_BYTE_ZERO trava;
  if (TravaByteZero(&arquivo, 1, 0, &trava) != 0) return 3;
  printf("TRAVADO\n");
  fflush(stdout);
  usleep(static_cast<useconds_t>(ms) * 1000u);
  DestravaByteZero(&trava);
  QD_FileObjClose(&arquivo);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string comando = argv[1];
  if (comando == "fatal" && argc == 3) {
    InstalaRelatoTilbex();
    ErroFatal(atoi(argv[2]));
  }
  if (comando == "p2") {
    InstalaRelatoTilbex();
    HMTX m = 0;
    if (DosCreateMutexSem(nullptr, &m, 0, 0) != 0) return 2;
    DosRequestMutexSem(m, TLX_SEM_INDEFINIDO);
    DosRequestMutexSem(m, TLX_SEM_INDEFINIDO);  // the holder asks again: the monitor ends us
    return 0;
  }
  if (comando == "trava" && argc == 4) return Trava(argv[2], atoi(argv[3]));
  return 2;
}
