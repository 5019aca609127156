// The module's side of a PDV queue pair, for the queue tests: reads requests from
// "Morvo/queues/pdvwr.<n>" (legacy join) and writes each one back unchanged to
// "Morvo/queues/pdvrd.<n>" (legacy split), until the request "FIM". Exit 0 when all went well.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgqueue.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "uso: prog_fila_modulo <rede em base 36>\n");
    return 2;
  }
  std::string pedidos = std::string("Morvo/queues/pdvwr.") + argv[1];
  std::string respostas = std::string("Morvo/queues/pdvrd.") + argv[1];
  QD_i_MSGQUEUE* leitor = nullptr;
  QD_STATUS st = QD_MsgQueueCreate(&leitor, pedidos.c_str(), QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_JOIN);
  if (st != 0) {
    fprintf(stderr, "create %s: %d\n", pedidos.c_str(), st);
    return 3;
  }
  QD_i_MSGQUEUE* escritor = nullptr;
  for (int i = 0; i < 100; ++i) {  // the manager created its reply queue first; wait anyway
    st = QD_MsgQueueOpen(&escritor, respostas.c_str(), QD_MSGQUEUE_MAILSLOT | QD_MSGQUEUE_SPLIT);
    if (st == 0) break;
    usleep(200 * 1000);
  }
  if (st != 0) {
    fprintf(stderr, "open %s: %d\n", respostas.c_str(), st);
    return 4;
  }
  std::vector<unsigned char> buf(256 * 1024);
  for (;;) {
    uint32_t n = 0;
    st = QD_MsgQueueRead(&leitor, buf.data(), static_cast<uint32_t>(buf.size()), &n);
    if (st != 0) {
      fprintf(stderr, "read: %d\n", st);
      return 5;
    }
    if (n == 3 && memcmp(buf.data(), "FIM", 3) == 0) break;
    st = QD_MsgQueueWrite(&escritor, buf.data(), n);
    if (st != 0) {
      fprintf(stderr, "write %u: %d\n", n, st);
      return 6;
    }
  }
  QD_MsgQueueClose(&escritor);
  QD_MsgQueueClose(&leitor);
  return 0;
}
