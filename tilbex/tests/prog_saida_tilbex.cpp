// Child of the tests of Tilbex's exit. Commands:
//   msg_em_curso   a second thread writes an operator message whose file write is held back
//                  (the link wraps QD_FileObjWrite); once it is inside the write, the main
//                  thread ends the process through DosExit(1);
//   vazamento      loses a block, then ends through DosExit(0).
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "console.h"
#include "qd_file.h"
#include "sistema.h"

extern "C" QD_STATUS __real_QD_FileObjWrite(QD_FILE *arquivo, uint32_t *escrito, const void *dados,
                                            uint32_t tamanho);

namespace {

std::atomic<bool> g_dentro{false};
void *volatile g_bloco = nullptr;

// Allocates on a thread of its own and drops the last pointer: once the thread has ended, no
// stack or register still holds the block's address.
void PerdeBloco() {
  std::thread t([] {
    g_bloco = new char[4096];
    g_bloco = nullptr;
  });
  t.join();
}

}  // namespace

// The message's write waits long enough for the exit to start beside it.
extern "C" QD_STATUS __wrap_QD_FileObjWrite(QD_FILE *arquivo, uint32_t *escrito,
                                            const void *dados, uint32_t tamanho) {
  g_dentro = true;
  usleep(300 * 1000);
  return __real_QD_FileObjWrite(arquivo, escrito, dados, tamanho);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string comando = argv[1];
  if (comando == "msg_em_curso") {
    std::thread escritor([] { EnviaMsgOperador("em curso na saida"); });
    escritor.detach();
    for (int i = 0; i < 1000 && !g_dentro; ++i) usleep(10 * 1000);
    if (!g_dentro) return 3;
    DosExit(1);
  }
  if (comando == "vazamento") {
    PerdeBloco();
    DosExit(0);
  }
  return 2;
}
