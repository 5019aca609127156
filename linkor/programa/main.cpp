// linkor: the communication driver, one process per acquirer network.
#include <signal.h>

#include "main.h"
#include "qd_relogio.h"

int main(int argc, char **argv) {
  // A host that drops its connection must not end the driver mid-send.
  signal(SIGPIPE, SIG_IGN);
  const int codigo = LinkorMain(argc, argv, MORVO_BUILD_NAME);
  // The pause leaves the operator message of a failed start on screen before the process ends.
  QD_RelogioDorme(5000);
  return codigo;
}
