// The other process of the queue tests.
//   writer <name> <flags> <size>...  opens the queue (retrying for up to 10 s) and writes message
//                                    i of each size; prints "open <status>" and "write <status>"
//   reader <name> <flags> <size>...  creates the queue, prints "ready", reads one message per
//                                    size and checks it; prints "ok <i>" or "bad <i> <status>"
//   hold <name> <flags>              creates the queue, prints "ready <status>", and waits to be
//                                    killed
// Exit code 0 when every step succeeded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "msgqueue.h"
#include "msgqueue_pattern.h"

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 4) return 2;
  const char *mode = argv[1];
  const char *name = argv[2];
  const uint32_t flags = uint32_t(strtoul(argv[3], nullptr, 0));
  std::vector<size_t> sizes;
  for (int i = 4; i < argc; ++i) sizes.push_back(strtoul(argv[i], nullptr, 10));
  QD_i_MSGQUEUE *q = nullptr;
  if (strcmp(mode, "writer") == 0) {
    QD_STATUS st = 2;
    for (int tries = 0; tries < 500 && st != 0; ++tries) {
      st = QD_MsgQueueOpen(&q, name, flags);
      if (st != 0) usleep(20000);
    }
    printf("open %d\n", st);
    if (st != 0) return 1;
    int bad = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<uint8_t> m = MqPattern(sizes[i], uint32_t(i));
      st = QD_MsgQueueWrite(&q, m.data(), uint32_t(m.size()));
      printf("write %d\n", st);
      if (st != 0) bad = 1;
    }
    QD_MsgQueueClose(&q);
    return bad;
  }
  if (strcmp(mode, "reader") == 0) {
    QD_STATUS st = QD_MsgQueueCreate(&q, name, flags);
    printf("ready %d\n", st);
    if (st != 0) return 1;
    std::vector<uint8_t> buf(100000);
    int bad = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      uint32_t len = 0;
      st = QD_MsgQueueRead(&q, buf.data(), uint32_t(buf.size()), &len);
      const std::vector<uint8_t> want = MqPattern(sizes[i], uint32_t(i));
      if (st == 0 && len == want.size() && memcmp(buf.data(), want.data(), len) == 0) {
        printf("ok %zu\n", i);
      } else {
        printf("bad %zu %d %u\n", i, st, len);
        bad = 1;
      }
    }
    QD_MsgQueueClose(&q);
    return bad;
  }
  if (strcmp(mode, "hold") == 0) {
    QD_STATUS st = QD_MsgQueueCreate(&q, name, flags);
    printf("ready %d\n", st);
    if (st != 0) return 1;
    for (;;) pause();
  }
  return 2;
}
