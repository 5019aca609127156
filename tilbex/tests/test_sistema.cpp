// Tilbex's system services: the mutex monitor and its exits, memory, files, locks, search,
// events, time and threads.
// ctest: run serial (deadlines and wake-up delays are measured)
#include "sistema.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memoria.h"

namespace {

// Every death test runs in a freshly started copy of this program, so the process-wide
// monitor starts empty there whatever the other tests did.
class MonitorDeathTest : public ::testing::Test {
 protected:
  // Googletest saves its flags before each test and restores them afterwards, so tests outside
  // this fixture keep the default death test style. Under the default "fast" style the child would
  // be a plain fork and would inherit the monitor state of the running program.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string TempDir() {
  // mkdtemp replaces the six X's in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/tilbex_sistema_XXXXXX";
  EXPECT_NE(mkdtemp(tmpl), nullptr);
  return tmpl;
}

void RemoveTree(const std::string& dir) {
  // The quotes keep the path one shell word, which holds only while the path has no single quote
  // in it; names from TempDir have none.
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the next call already finds the bytes there. An existing file is truncated.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// ---- Monitor: exits and reports ----------------------------------------------------------

void MsgParaStderr(const char* texto) { fprintf(stderr, "MSG:%s\n", texto); }

// The pattern runs from ^ to $ over the whole standard error, so it fixes both the count and the
// place of the notice: inside the eleventh creation, before "criado 11", and not again at the
// twelfth or thirteenth.
TEST_F(MonitorDeathTest, EleventhMutexIsReportedOnce) {
  EXPECT_EXIT(
      {
        DefineRelatoSistema(MsgParaStderr, nullptr);
        for (int i = 1; i <= 13; ++i) {
          HMTX h = 0;
          // Inside the child a failure is told by exit status. _exit also skips exit handlers and
          // static destructors, which could add output or change the status.
          if (DosCreateMutexSem(nullptr, &h, 0, 0) != 0 || h == 0) _exit(1);
          fprintf(stderr, "criado %d\n", i);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^criado 1\ncriado 2\ncriado 3\ncriado 4\ncriado 5\ncriado 6\ncriado 7\ncriado 8\n"
      "criado 9\ncriado 10\nMSG:Apenas informacao: passou de 10 semaforos\ncriado 11\n"
      "criado 12\ncriado 13\n$");
}

// The fifty-first creation has to end the process itself with status 6; the _exit(0) behind it is
// reached only if the limit does not hold. The pattern has no ^ because the notice for the
// eleventh mutex comes before "cinquenta".
TEST_F(MonitorDeathTest, FiftyFirstMutexEndsWithSix) {
  EXPECT_EXIT(
      {
        DefineRelatoSistema(MsgParaStderr, nullptr);
        for (int i = 1; i <= 50; ++i) {
          HMTX h = 0;
          if (DosCreateMutexSem(nullptr, &h, 0, 0) != 0) _exit(1);
        }
        fprintf(stderr, "cinquenta\n");
        HMTX h = 0;
        DosCreateMutexSem(nullptr, &h, 0, 0);
        _exit(0);
      },
      ::testing::ExitedWithCode(6),
      "cinquenta\nMSG:Excedeu a quantidade de semaforos monitorados\n"
      "MSG:Interrompendo o Tilbex, avisar a Quillonar Dextro\n$");
}

// Each step has its own exit status, 1 to 6, so a failure tells which one broke. Closing h[7]
// leaves 42 entries behind it, and h[49] is the last of them, the one farthest from the gap. The
// second close of h[7] must still give EBADF although another mutex was created in between.
TEST_F(MonitorDeathTest, ClosingMakesRoom) {
  // Fifty live mutexes at most: closing one lets the next creation pass.
  EXPECT_EXIT(
      {
        HMTX h[50];
        for (HMTX& x : h) {
          if (DosCreateMutexSem(nullptr, &x, 0, 0) != 0) _exit(1);
        }
        if (DosCloseMutexSem(h[7]) != 0) _exit(2);
        HMTX extra = 0;
        if (DosCreateMutexSem(nullptr, &extra, 0, 0) != 0) _exit(3);
        // The entries behind the closed one moved down and still work.
        if (DosRequestMutexSem(h[49], -1) != 0 || DosReleaseMutexSem(h[49]) != 0) _exit(4);
        if (DosRequestMutexSem(extra, -1) != 0 || DosReleaseMutexSem(extra) != 0) _exit(5);
        if (DosCloseMutexSem(h[7]) != EBADF) _exit(6);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MonitorDeathTest, CreatingOnceKeepsOneMutexWhateverTheRace) {
  // Rounds of threads racing to create the same mutex: every caller sees the one kept, and a
  // loser that kept its own as well would pass the monitor's fifty long before the end.
  EXPECT_EXIT(
      {
        for (int rodada = 0; rodada < 40; ++rodada) {
          HMTX h = 0;
          // Start gate: the threads spin until all eight have been started, so that their calls
          // overlap instead of running one after the other.
          std::atomic<bool> vai{false};
          std::atomic<int> falhas{0};
          std::vector<std::thread> threads;
          for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
              while (!vai.load()) {
              }
              // All eight threads pass the same address, which holds 0 at the start of the round.
              // If the seven losers each kept a mutex, 49 would be left after seven rounds and the
              // eighth round would pass the limit of fifty.
              if (CriaMutexSemUmaVez(&h) != 0) ++falhas;
            });
          }
          vai = true;
          for (std::thread& th : threads) th.join();
          if (falhas.load() != 0 || h == 0) _exit(1);
          if (DosRequestMutexSem(h, -1) != 0 || DosReleaseMutexSem(h) != 0) _exit(2);
          // The kept mutex is closed every round, so only mutexes wrongly left behind can add up
          // over the 40 rounds.
          if (DosCloseMutexSem(h) != 0) _exit(3);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The crash report as the default writers put it on standard error: the operator texts, then
// seven audit records. The fourth holds 248 zeros, the handle and the thread id: no stack.
std::string ReportPattern(const char* check, const char* value_bytes) {
  // Integers are dumped lowest byte first, so value_bytes spells a 4-byte int: 02 00 00 00 is 2
  // and FF FF FF FF is -1. The thread id differs from run to run and is matched as four free hex
  // pairs. The fixed handle 01 00 00 00 fits callers that create a single mutex in a fresh
  // process. The parentheses around 83 and 115 are escaped because the text is a regular
  // expression.
  return std::string("Ocorreu queda, avisar Quillonar Dextro\n") + check +
         "\naudit 'S' \\(83\\), 2 bytes: [0-9A-F]{2} [0-9A-F]{2}\n"
         "audit 'S' \\(83\\), 4 bytes: 01 00 00 00\n"
         "audit 'S' \\(83\\), 4 bytes: " +
         value_bytes +
         "\n"
         "audit 'S' \\(83\\), 256 bytes: (00 ){248}01 00 00 00( [0-9A-F]{2}){4}\n"
         "audit 's' \\(115\\), 4 bytes: 01 00 00 00\n"
         "audit 's' \\(115\\), 200 bytes: 01 00 00 00( 00){196}\n"
         "audit 's' \\(115\\), 200 bytes: [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}"
         "( 00){196}\n$";
}

// The check has to come before the wait: with an indefinite time-out the thread would otherwise
// block on itself and the test would hang.
TEST_F(MonitorDeathTest, HolderRequestingAgainIsP2) {
  EXPECT_EXIT(
      {
        HMTX h = 0;
        DosCreateMutexSem(nullptr, &h, 0, 0);
        DosRequestMutexSem(h, TLX_SEM_INDEFINIDO);
        DosRequestMutexSem(h, TLX_SEM_INDEFINIDO);
        _exit(0);
      },
      ::testing::ExitedWithCode(3), ReportPattern("P2", "02 00 00 00"));
}

// The first release is in order and the second finds the mutex free, reported with the value -1.
// The exit status tells the checks apart: 2 for P1, 3 for P2, 4 for V1 and 5 for V2.
TEST_F(MonitorDeathTest, DoubleReleaseIsV1) {
  EXPECT_EXIT(
      {
        HMTX h = 0;
        DosCreateMutexSem(nullptr, &h, 0, 0);
        DosRequestMutexSem(h, TLX_SEM_INDEFINIDO);
        DosReleaseMutexSem(h);
        DosReleaseMutexSem(h);
        _exit(0);
      },
      ::testing::ExitedWithCode(4), ReportPattern("V1", "FF FF FF FF"));
}

// The report is made on the second thread while the main one sits in join, so the exit must end
// the whole process and not just the thread that made the faulty call.
TEST_F(MonitorDeathTest, ReleaseByAnotherThreadIsV2) {
  EXPECT_EXIT(
      {
        HMTX h = 0;
        DosCreateMutexSem(nullptr, &h, 0, 0);
        DosRequestMutexSem(h, TLX_SEM_INDEFINIDO);
        std::thread other([h] { DosReleaseMutexSem(h); });
        other.join();
        _exit(0);
      },
      ::testing::ExitedWithCode(5), ReportPattern("V2", "01 00 00 00"));  // EPERM
}

// Only one mutex exists, so h + 100 names none. The first audit record holds the check's own text:
// 50 31 is "P1" in ASCII. The pattern has no $, so the records after the first are not compared
// here.
TEST_F(MonitorDeathTest, UnknownHandleWaitFailsP1) {
  EXPECT_EXIT(
      {
        HMTX h = 0;
        DosCreateMutexSem(nullptr, &h, 0, 0);
        DosRequestMutexSem(h + 100, TLX_SEM_INDEFINIDO);
        _exit(0);
      },
      ::testing::ExitedWithCode(2), "Ocorreu queda, avisar Quillonar Dextro\nP1\n"
                                    "audit 'S' \\(83\\), 2 bytes: 50 31\n");
}

// A report whose audit writer itself takes a monitored mutex (as the real writer does) still
// completes: the nested request is not checked again and cannot recurse.
HMTX g_auditMutex = 0;
// In the test below, the reporting thread already holds g_auditMutex when this runs, so the
// request made here repeats the very call that is being reported.
void AuditComMutex(int tipo, const void*, uint32_t tamanho) {
  DosRequestMutexSem(g_auditMutex, TLX_SEM_INDEFINIDO);
  fprintf(stderr, "rec %c %u\n", tipo, tamanho);
  DosReleaseMutexSem(g_auditMutex);
}

// The mutex is created before the writer is installed, because the writer uses g_auditMutex. The
// sizes 2, 4, 4, 256, 4, 200, 200 are those of ReportPattern, and the closing $ shows that no
// second report was started from inside the first.
TEST_F(MonitorDeathTest, ReportThroughWriterThatUsesMutexes) {
  EXPECT_EXIT(
      {
        DosCreateMutexSem(nullptr, &g_auditMutex, 0, 0);
        DefineRelatoSistema(MsgParaStderr, AuditComMutex);
        DosRequestMutexSem(g_auditMutex, TLX_SEM_INDEFINIDO);
        DosRequestMutexSem(g_auditMutex, TLX_SEM_INDEFINIDO);  // P2 on the writer's own mutex
        _exit(0);
      },
      ::testing::ExitedWithCode(3),
      "MSG:P2\nrec S 2\nrec S 4\nrec S 4\nrec S 256\nrec s 4\nrec s 200\nrec s 200\n$");
}

// ---- Monitor: normal use ----------------------------------------------------------------

TEST(Monitor, MutexExcludesAndTimesOut) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, 0), 0);
  ASSERT_NE(h, 0u);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        DosRequestMutexSem(h, TLX_SEM_INDEFINIDO);
        // The counter is a plain int, read and written in two steps, so two threads inside at once
        // would lose an update. Four threads of 2000 rounds reach 8000 only if the mutex excludes.
        int v = counter;
        counter = v + 1;
        DosReleaseMutexSem(h);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter, 8000);

  // A wait that runs out returns ETIMEDOUT and leaves the monitor as it was: the holder's
  // release and a later request still pass the checks.
  ASSERT_EQ(DosRequestMutexSem(h, TLX_SEM_INDEFINIDO), 0);
  // The wait has to be tried from another thread: the holder asking again would be a P2 and end
  // the test program.
  std::thread waiter([h] {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DosRequestMutexSem(h, 100), ETIMEDOUT);
    // The bound is 90 ms for a wait of 100, which leaves room for rounding and for differences
    // between clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
  });
  waiter.join();
  EXPECT_EQ(DosReleaseMutexSem(h), 0);
  std::thread taker([h] {
    EXPECT_EQ(DosRequestMutexSem(h, 1000), 0);
    EXPECT_EQ(DosReleaseMutexSem(h), 0);
  });
  taker.join();

  // Created owned: the creator holds it.
  HMTX owned = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &owned, 0, 1), 0);
  std::thread blocked([owned] { EXPECT_EQ(DosRequestMutexSem(owned, 50), ETIMEDOUT); });
  blocked.join();
  // The release comes before the close because closing a held mutex is refused with EBUSY.
  EXPECT_EQ(DosReleaseMutexSem(owned), 0);
  EXPECT_EQ(DosCloseMutexSem(owned), 0);
  EXPECT_EQ(DosCloseMutexSem(h), 0);
}

TEST(Monitor, CreatingOnceKeepsTheFirstMutex) {
  HMTX h = 0;
  ASSERT_EQ(CriaMutexSemUmaVez(&h), 0);
  ASSERT_NE(h, 0u);
  const HMTX primeiro = h;
  // A handle that is already set counts as success and stays untouched, so callers may repeat the
  // call without testing the handle first.
  EXPECT_EQ(CriaMutexSemUmaVez(&h), 0);
  EXPECT_EQ(h, primeiro);
  EXPECT_EQ(CriaMutexSemUmaVez(nullptr), EINVAL);
  EXPECT_EQ(DosCloseMutexSem(h), 0);
}

// The refused close must leave the mutex usable, which the release after it proves. Once really
// closed, the handle is unknown and a second close gives EBADF, as does handle 0.
TEST(Monitor, CloseRefusesHeldMutex) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, 0), 0);
  ASSERT_EQ(DosRequestMutexSem(h, -1), 0);
  EXPECT_EQ(DosCloseMutexSem(h), EBUSY);
  EXPECT_EQ(DosReleaseMutexSem(h), 0);
  EXPECT_EQ(DosCloseMutexSem(h), 0);
  EXPECT_EQ(DosCloseMutexSem(h), EBADF);
  EXPECT_EQ(DosCloseMutexSem(0), EBADF);
}

// Without nesting, the second enter would block the thread on itself; without exclusion, the plain
// counter would lose updates and end below 4 x 5000 = 20000.
TEST(CritSec, SerialisesAndNests) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        DosEnterCritSec();
        DosEnterCritSec();  // the holder may enter again
        counter = counter + 1;
        DosExitCritSec();
        DosExitCritSec();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter, 20000);
}

// ---- Memory -------------------------------------------------------------------------------

TEST(Memory, QueueBlocks) {
  // Freeing null is answered with 1 here, while LiberaMemoria takes null silently.
  EXPECT_EQ(DosFreeMem(nullptr), 1);
  void* p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 100, 0), 0);
  ASSERT_NE(p, nullptr);
  const unsigned char* b = static_cast<const unsigned char*>(p);
  EXPECT_TRUE(std::all_of(b, b + 100, [](unsigned char c) { return c == 0; }));
  EXPECT_EQ(DosGiveSharedMem(p, 0, 0), 0);
  EXPECT_EQ(DosFreeMem(p), 0);
}

TEST(Memory, ServiceHeap) {
  // This call reports success with 1, unlike the Dos calls, where 0 means success. The repeated
  // call must succeed as well.
  EXPECT_EQ(CriaSemaforoMemoria(), 1);
  EXPECT_EQ(CriaSemaforoMemoria(), 1);  // once
  char* p = static_cast<char*>(AlocaMemoria(64));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + 64, [](char c) { return c == 0; }));
  memcpy(p, "dados", 5);
  char* q = static_cast<char*>(RealocaMemoria(p, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(memcmp(q, "dados", 5), 0);
  // Growing from 64 to 4096 bytes must clear bytes 64 to 4095, which a plain realloc does not
  // promise. From the reallocation on, only q is valid; p may have moved.
  EXPECT_TRUE(std::all_of(q + 64, q + 4096, [](char c) { return c == 0; }));
  LiberaMemoria(q);
  LiberaMemoria(nullptr);
  // Reallocating null acts as a fresh allocation.
  char* r = static_cast<char*>(RealocaMemoria(nullptr, 10));
  ASSERT_NE(r, nullptr);
  LiberaMemoria(r);
  // Threads share the heap semaphore without tripping the monitor.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        // Sizes run from 32 to 531 bytes and each block then grows by 32. The threads assert
        // nothing themselves: a failed monitor check ends the whole program, so getting past the
        // joins is the result.
        void* x = AlocaMemoria(32 + i);
        x = RealocaMemoria(x, 64 + i);
        LiberaMemoria(x);
      }
    });
  }
  for (std::thread& th : threads) th.join();
}

// ---- Files, locks, search -------------------------------------------------------------------

class Files : public ::testing::Test {
 protected:
  // Each test gets its own directory as product root, so the tests can use the same file names
  // without meeting each other's files.
  void SetUp() override {
    dir_ = TempDir();
    setenv("MORVO_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(Files, OpenReadWriteDelete) {
  HFILE h = nullptr;
  // The 99 is a marker: seeing 0 after the successful open proves that the call wrote the field.
  uint32_t acao = 99;
  // With these flags a missing file is an error and is not created.
  EXPECT_EQ(DosOpen((dir_ + "/falta.dat").c_str(), &h, &acao, 0, 0, 0, 0, nullptr), ENOENT);
  WriteFile(dir_ + "/Dados.DAT", "abcdef");
  // Any case, either separator, "/morvo" under the product root.
  ASSERT_EQ(DosOpen("\\MORVO\\dados.dat", &h, &acao, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(acao, 0u);
  char buf[16] = {};
  uint32_t n = 0;
  EXPECT_EQ(DosRead(h, buf, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // The write goes on where the read stopped, at offset 4, so "XY" replaces "ef" and abcdef
  // becomes abcdXY.
  EXPECT_EQ(DosWrite(h, "XY", 2, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(DosResetBuffer(h), 0);
  EXPECT_EQ(DosClose(h), 0);
  // The result is read back through the standard library and the exact name, so the check does not
  // lean on the calls under test.
  std::ifstream in(dir_ + "/Dados.DAT");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "abcdXY");
  // Deleting resolves names in the same way as opening; the second try finds nothing left and
  // gives ENOENT.
  EXPECT_EQ(DosDelete("/morvo/DADOS.dat"), 0);
  EXPECT_EQ(access((dir_ + "/Dados.DAT").c_str(), F_OK), -1);
  EXPECT_EQ(DosDelete("/morvo/DADOS.dat"), ENOENT);
}

TEST_F(Files, ByteLocksBetweenProcesses) {
  std::string path = dir_ + "/trava.dat";
  WriteFile(path, "0123456789");
  HFILE h = nullptr;
  ASSERT_EQ(DosOpen(path.c_str(), &h, nullptr, 0, 0, 0, 0, nullptr), 0);
  FILELOCK vazio = {0, 0};
  auto t0 = std::chrono::steady_clock::now();
  // The second argument is the range to unlock and the third the range to lock. A length of 0 and
  // a null pointer both mean nothing to do, so the 5000 ms time-out must not be used up.
  EXPECT_EQ(DosSetFileLocks(h, &vazio, &vazio, 5000, 0), 0);
  EXPECT_EQ(DosSetFileLocks(h, nullptr, nullptr, 5000, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

  // Two pipes fix the order of events: the child writes to ready once it holds byte 0, and waits
  // on release before it starts to count down. Without the first, the parent could try the lock
  // before the child had it.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    HFILE c = nullptr;
    FILELOCK byte0 = {0, 1};
    // The child opens the file itself, because the inherited h refers to the same open file as the
    // parent's and would not give it a lock holder of its own.
    if (DosOpen(path.c_str(), &c, nullptr, 0, 0, 0, 0, nullptr) != 0) _exit(1);
    if (DosSetFileLocks(c, nullptr, &byte0, 0, 0) != 0) _exit(2);
    char x = 'r';
    if (write(ready[1], &x, 1) != 1) _exit(3);
    if (read(release[0], &x, 1) != 1) _exit(4);
    usleep(300 * 1000);  // holds on a little after the parent started waiting
    _exit(0);            // closing the file drops the lock
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  FILELOCK byte0 = {0, 1};
  FILELOCK byte5 = {5, 1};
  EXPECT_EQ(DosSetFileLocks(h, nullptr, &byte0, 0, 0), 1);  // held by the child: one try
  EXPECT_EQ(DosSetFileLocks(h, nullptr, &byte5, 0, 0), 0);  // another byte is free
  // The clock starts before the child is let go, so its 300 ms fall inside the measured time; the
  // bound of 200 ms below leaves slack. The call also gives up byte 5, taken two steps earlier.
  t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(write(release[1], "g", 1), 1);
  EXPECT_EQ(DosSetFileLocks(h, &byte5, &byte0, 3000, 0), 0);  // retried until the child ends
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Statuses 1 to 4 would tell which step failed in the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(DosClose(h), 0);
}

TEST_F(Files, LockTimesOutInWholeSeconds) {
  std::string path = dir_ + "/trava.dat";
  WriteFile(path, "x");
  HFILE a = nullptr;
  HFILE b = nullptr;
  ASSERT_EQ(DosOpen(path.c_str(), &a, nullptr, 0, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(DosOpen(path.c_str(), &b, nullptr, 0, 0, 0, 0, nullptr), 0);
  FILELOCK byte0 = {0, 1};
  ASSERT_EQ(DosSetFileLocks(a, nullptr, &byte0, 0, 0), 0);
  // Two handles of one process conflict as well.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(DosSetFileLocks(b, nullptr, &byte0, 1000, 0), 1);
  auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound only asks that some waiting took place, so a one-second wait that ends early
  // at a change of second still passes.
  EXPECT_GE(waited, std::chrono::milliseconds(1));
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
  EXPECT_EQ(DosClose(a), 0);
  // Closing the other handle dropped its lock, so a single try with no waiting is now enough.
  EXPECT_EQ(DosSetFileLocks(b, nullptr, &byte0, 0, 0), 0);
  EXPECT_EQ(DosClose(b), 0);
}

TEST_F(Files, FindFirstNextClose) {
  mkdir((dir_ + "/Busca").c_str(), 0755);
  WriteFile(dir_ + "/Busca/A.txt", "1");
  WriteFile(dir_ + "/Busca/b.TXT", "22");
  WriteFile(dir_ + "/Busca/c.dat", "333");
  WriteFile(dir_ + "/Busca/semponto", "4444");
  // Only "*.*" brings in "." and "..", and it also matches a name without a dot. The other
  // patterns show that letter case is ignored in both directory and file names, while names come
  // back as stored on disk.
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"/morvo/busca/*.txt", {"A.txt", "b.TXT"}},
      {"\\MORVO\\BUSCA\\?.DAT", {"c.dat"}},
      {"/morvo/busca/*.*", {".", "..", "A.txt", "b.TXT", "c.dat", "semponto"}},
      {"/morvo/busca/SEMPONTO", {"semponto"}},
      {"/morvo/busca/*.ini", {}},
      {"/morvo/falta/*", {}},
  };
  for (const Case& c : cases) {
    HDIR busca = nullptr;
    FILEFINDBUF dados;
    uint32_t quantidade = 9;
    // A set is used because the order of directory entries is not defined.
    std::set<std::string> found;
    std::map<std::string, uint32_t> sizes;
    int rc = DosFindFirst(c.pattern, &busca, 0, &dados, sizeof dados, &quantidade, 1);
    // No match and a missing directory look the same to the caller: 1, with the handle left null,
    // so there is nothing to close.
    if (c.names.empty()) {
      EXPECT_EQ(rc, 1) << c.pattern;
      EXPECT_EQ(busca, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0) << c.pattern;
    EXPECT_EQ(quantidade, 1u);
    do {
      found.insert(dados.achName);
      EXPECT_EQ(dados.cchName, strlen(dados.achName));
      // In this directory only "." and ".." begin with a dot, so the first character is enough to
      // tell directories from files.
      if (dados.achName[0] != '.') {
        EXPECT_EQ(dados.attrFile, 0u);
        sizes[dados.achName] = dados.cbFile;
      } else {
        EXPECT_EQ(dados.attrFile, FILE_DIRECTORY);
      }
    } while (DosFindNext(busca, &dados, sizeof dados, &quantidade) == 0);
    // Asking again after the end must keep answering 1, not start over or fail.
    EXPECT_EQ(DosFindNext(busca, &dados, sizeof dados, &quantidade), 1);
    // This call has the opposite sense to the other Dos calls: nonzero for a search that was
    // closed, 0 for a null handle.
    EXPECT_NE(DosFindClose(busca), 0);
    EXPECT_EQ(found, c.names) << c.pattern;
    // Only the patterns that found c.dat check its size; its content "333" is 3 bytes long.
    if (sizes.count("c.dat")) {
      EXPECT_EQ(sizes["c.dat"], 3u);
    }
  }
  EXPECT_EQ(DosFindClose(nullptr), 0);
}

TEST_F(Files, LastWriteTimeAsWindowsFileTimeLow32) {
  std::string path = dir_ + "/hora.ini";
  WriteFile(path, "x");
  // A Windows file time counts units of 100 ns from 1601, so the value is (seconds + 11644473600)
  // x 10000000 + nanoseconds / 100, cut to its low 32 bits. For the second case 123456789 ns add
  // 1234567 units and the last 89 ns are dropped.
  struct Case {
    time_t seconds;
    long nanoseconds;
    uint32_t expected;
  } cases[] = {
      {1577836800, 0, 0x69050000u},         // 2020-01-01 00:00:00 UTC
      {1577836800, 123456789, 0x69050000u + 1234567u},
      {0, 0, 0xD53E8000u},                  // 1970-01-01: 116444736000000000
  };
  for (const Case& c : cases) {
    struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(HoraGravacaoArquivo("/MORVO/HORA.INI"), c.expected) << c.seconds;
  }
  // A missing file gives 0 instead of an error code.
  EXPECT_EQ(HoraGravacaoArquivo((dir_ + "/falta.ini").c_str()), 0u);
}

// ---- Events --------------------------------------------------------------------------------

TEST(Events, PostReleasesCurrentWaitersOnly) {
  HEV ev = nullptr;
  ASSERT_EQ(DosCreateEventSem(nullptr, &ev, 0, 1), 0);
  // A post with nobody waiting is not kept.
  EXPECT_EQ(DosPostEventSem(ev), 0);
  // Neither the 1 passed at creation nor the post just made lets this wait through.
  EXPECT_EQ(DosWaitEventSem(ev, 50), ETIMEDOUT);
  std::atomic<int> released{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      // Counted before the wait begins, so reaching 3 does not yet prove that the threads are
      // inside it; the pause before the post covers that gap.
      ++waiting;
      if (DosWaitEventSem(ev, 5000) == 0) ++released;
    });
  }
  while (waiting.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all three inside the wait
  EXPECT_EQ(DosPostEventSem(ev), 0);
  // The waits are limited to 5 seconds, so a post that missed a thread shows up as a wrong count
  // and not as a hang.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(DosResetEventSem(ev), 0);
  EXPECT_EQ(DosCloseEventSem(ev), 0);
  EXPECT_EQ(DosPostEventSem(nullptr), EBADF);
}

// ---- Counting semaphores ------------------------------------------------------------------

TEST(CountingSemaphore, EachPostIsKeptAndTakenByOneWaiter) {
  HCONTADOR c = nullptr;
  ASSERT_EQ(CriaSemaforoContador(&c), 0);
  // Posts with nobody waiting are kept, one take each.
  EXPECT_EQ(PostaSemaforoContador(c), 0);
  EXPECT_EQ(PostaSemaforoContador(c), 0);
  // Two posts allow two takes. Time-out 0 does not block, so the third take reports ETIMEDOUT at
  // once.
  EXPECT_EQ(AguardaSemaforoContador(c, 0), 0);
  EXPECT_EQ(AguardaSemaforoContador(c, 0), 0);
  EXPECT_EQ(AguardaSemaforoContador(c, 0), ETIMEDOUT);
  // One post releases one of three blocked waiters; two more release the others.
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      if (AguardaSemaforoContador(c, 10000) == 0) ++released;
    });
  }
  // No start signal is needed as in the event test: if the post comes before the threads wait, it
  // is kept for the first that does.
  EXPECT_EQ(PostaSemaforoContador(c), 0);
  // Polls for at most 1000 x 5 ms = 5 s, well under the waiters' 10 s, so none of them can time
  // out meanwhile. The extra 50 ms afterwards give a second waiter, if wrongly released, time to
  // be counted.
  for (int i = 0; i < 1000 && released.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(PostaSemaforoContador(c), 0);
  EXPECT_EQ(PostaSemaforoContador(c), 0);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(released.load(), 3);
  // Closed only after the joins, when no thread can still be using it.
  EXPECT_EQ(FechaSemaforoContador(c), 0);
  EXPECT_EQ(PostaSemaforoContador(nullptr), EBADF);
  EXPECT_EQ(AguardaSemaforoContador(nullptr, 0), EBADF);
}

// ---- Sleeping on a word ------------------------------------------------------------------

// A word that no longer holds the value does not sleep; sleepers that a wake-up finds with the
// word changed all end.
TEST(SleepOnWord, ChangedWordReturnsAndWakeUpsEndTheSleepers) {
  // The word holds 7 and the call expects 6, so it must return without sleeping.
  uint32_t palavra = 7;
  EsperaPalavra(&palavra, 6, 0);  // would sleep for ever if it compared nothing
  std::atomic<uint32_t> w{0};
  // The sleep call takes a plain word; the cast relies on the atomic having the same size and
  // layout as a uint32_t.
  const uint32_t *p = reinterpret_cast<const uint32_t *>(&w);
  std::atomic<int> dormindo{0};
  std::atomic<int> acordados{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      ++dormindo;
      while (w.load() == 0) EsperaPalavra(p, 0, t);  // 0, 1 and 2 yields first
      ++acordados;
    });
  }
  while (dormindo.load() < 3) std::this_thread::yield();
  // The store must come before the wake-up: a sleeper woken first would still read 0, go back to
  // sleep and get no further wake-up.
  w.store(1);
  AcordaPalavra(p, 1);
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(acordados.load(), 3);
}

// ---- Time, threads, process ---------------------------------------------------------------

TEST(Time, DateTimeAndSleep) {
  DATETIME d;
  // Filling the structure with 0xAA makes sure that the zeros checked below were written by the
  // call and not left over.
  memset(&d, 0xAA, sizeof d);
  time_t before = time(nullptr);
  ASSERT_EQ(DosGetDateTime(&d), 0);
  struct tm tm;
  // Only year and month are compared, since the finer fields may move on between the two clock
  // readings. tm_year counts from 1900 and tm_mon from 0, hence the additions.
  localtime_r(&before, &tm);
  EXPECT_EQ(d.year, tm.tm_year + 1900);
  EXPECT_EQ(d.month, tm.tm_mon + 1);
  EXPECT_EQ(d.hundredths, 0);
  EXPECT_EQ(d.timezone, 0);
  EXPECT_LE(d.weekday, 6);
  EXPECT_EQ(DosGetDateTime(nullptr), 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(DosSleep(60), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
  EXPECT_EQ(ObtemIdThread(), static_cast<uint32_t>(gettid()));
  EXPECT_EQ(DosExitList(0x100, nullptr), 0);
}

// The id is kept per thread; a forked child's only thread has an id of its own.
TEST(Threads, IdOfForkedChildIsItsOwn) {
  // This call comes before the fork on purpose: it makes the parent's thread keep its id, so a
  // child that reused the kept value would answer wrongly.
  ASSERT_EQ(ObtemIdThread(), static_cast<uint32_t>(gettid()));
  pid_t pid = fork();
  // On Linux the first thread of a process has the process id as its thread id, so getpid gives
  // the expected value.
  if (pid == 0) _exit(ObtemIdThread() == static_cast<uint32_t>(getpid()) ? 0 : 1);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct ThreadProbe {
  std::atomic<int> ran{0};
  size_t stack = 0;
  uint32_t id = 0;
};

// Runs on the new thread and reads the stack size that thread really has, not the one asked for.
// If the attributes cannot be read, stack stays 0 and the test fails.
void Probe(void* arg) {
  ThreadProbe* p = static_cast<ThreadProbe*>(arg);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->stack);
    pthread_attr_destroy(&attr);
  }
  p->id = ObtemIdThread();
  // Stored last: once the waiting test reads 1, stack and id are complete and visible to it, and
  // this thread no longer touches the probe.
  p->ran.store(1);
}

TEST(Threads, StartWithAtLeastMinimumStack) {
  for (uint32_t asked : {4096u, 0x4800u, 1024u * 1024u}) {
    ThreadProbe probe;
    // Here nonzero means the thread was started; a null function gives 0.
    ASSERT_NE(IniciaThread(Probe, asked, &probe), 0);
    // Waits at most 500 x 2 ms = 1 s for the probe to finish.
    for (int i = 0; i < 500 && probe.ran.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(probe.ran.load(), 1);
    // 4096, 18432 and 1048576 bytes are asked for; a request below TLX_PILHA_MINIMA must be raised
    // to it and a larger one honoured.
    EXPECT_GE(probe.stack, std::max<size_t>(asked, TLX_PILHA_MINIMA));
    EXPECT_NE(probe.id, ObtemIdThread());
  }
  EXPECT_EQ(IniciaThread(nullptr, 0, nullptr), 0);
}

// The text is still in the stdio buffer when DosExit is called, so it reaches the pipe only if the
// exit flushes; a bare _exit would lose it.
TEST(Process, ExitFlushesStandardOutput) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    printf("pendente");  // buffered: stdout is a pipe
    DosExit(9);
  }
  // With the parent's write end closed, the read ends at end of file if the child writes nothing,
  // instead of blocking for ever.
  close(out[1]);
  char buf[32] = {};
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "pendente");
  close(out[0]);
}

TEST(Process, ConsoleCharactersComeFromStandardInput) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "sN", 2), 2);
  // Closed before the fork, so the child has no copy of the write end and its third read meets end
  // of file. The two letters already wait in the pipe, without a line end, and must come back one
  // at a time with their case unchanged.
  close(in[1]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int a = LeCaractereConsole();
    int b = LeCaractereConsole();
    int c = LeCaractereConsole();
    _exit(a == 's' && b == 'N' && c == EOF ? 0 : 1);
  }
  close(in[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
