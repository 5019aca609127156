// Open-file cache: keys, idle close, reopening of deleted files, stop and restart, and two
// processes appending to one file through it.
// ctest: run serial (deadlines and wake-up delays are measured)
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bm_cachearq.h"

// POSIX leaves this declaration to the program. The two-process test passes it to posix_spawn so
// that its children get this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// The clock is the steady one, so a change of the system time during a test cannot distort the
// measured delays.
int64_t ms_desde(Relogio::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - t0).count();
}

// Number of this process's descriptors open on the file.
int descritores(const std::string& path) {
  char alvo[PATH_MAX];
  // The links under /proc/self/fd hold resolved paths, so the path asked for is resolved before
  // comparing. A file that does not exist on disk therefore counts as 0, while -1 means the
  // directory could not be listed.
  if (realpath(path.c_str(), alvo) == nullptr) return 0;
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* de = readdir(d)) {
    std::string link = std::string("/proc/self/fd/") + de->d_name;
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for the zero added
    // below.
    ssize_t k = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (k <= 0) continue;
    buf[k] = '\0';
    if (strcmp(buf, alvo) == 0) n++;
  }
  closedir(d);
  return n;
}

// Reads through a stream of its own, not through the cache, so it shows what has reached the file
// whether or not an entry is still open. The stream's descriptor is gone by the return and does
// not upset descritores. A missing file reads as an empty string, like an empty one.
std::string conteudo(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Appends in two calls: a move to offset 0 from origin 2, the end of the file, then the write. The
// caller must hold the entry across both. A short write that reports success is turned into
// QD_EIO, so a result of 0 means the whole text was taken.
QD_STATUS grava(ENTRADA_CACHE_ARQ** e, const std::string& texto) {
  int64_t pos;
  QD_STATUS st = BM_CacheArqPosiciona(e, &pos, 0, 2);
  if (st != 0) return st;
  uint32_t n = 0;
  st = BM_CacheArqGrava(e, &n, texto.data(), static_cast<uint32_t>(texto.size()));
  return st != 0 ? st : (n == texto.size() ? 0 : QD_EIO);
}

// Gives each test a directory of its own and a running cache. Tests may stop the cache themselves:
// stopping one that is not running returns 0, so TearDown still passes.
class CacheArqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char modelo[] = "/tmp/cachearqXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(modelo));
    dir_ = modelo;
    ASSERT_EQ(0, BM_CacheArqInicializa(nullptr));
  }
  void TearDown() override {
    // The stop comes before the removal, so that the cache has closed its files when their
    // directory goes.
    EXPECT_EQ(0, BM_CacheArqFinaliza());
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
  }
  std::string arq(const std::string& nome) { return dir_ + "/" + nome; }
  // Waits until no descriptor is open on the file; the milliseconds since t0, or -1.
  int64_t espera_fechar(const std::string& path, Relogio::time_point t0, int maxMs) {
    // The limit counts from t0 and not from this call, so time the test slept beforehand is part
    // of it. The same origin makes the result comparable with the idle time given at the opening.
    while (ms_desde(t0) < maxMs) {
      if (descritores(path) == 0) return ms_desde(t0);
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
  std::string dir_;
};

TEST_F(CacheArqTest, IdleFileIsClosedAboutItsIdleTimeAfterItsLastOpening) {
  std::string p = arq("ocioso.log");
  ENTRADA_CACHE_ARQ* e = nullptr;
  // Taken before the opening, so the delay measured can only come out longer than the one the
  // cache counted, not shorter.
  auto t0 = Relogio::now();
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 300));
  ASSERT_EQ(0, grava(&e, "um\n"));
  ASSERT_EQ(0, BM_CacheArqFecha(&e));
  EXPECT_EQ(nullptr, e);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(1, descritores(p)) << "still cached before its idle time";
  // Not before its idle time; how long after it depends on how busy the machine is, so the
  // wait only fails when the close never comes.
  int64_t ms = espera_fechar(p, t0, 10000);
  // 20 ms of tolerance under the 300 ms idle time. The -1 of a wait that ran out fails this check
  // too.
  EXPECT_GE(ms, 280);
  EXPECT_EQ("um\n", conteudo(p));
}

TEST_F(CacheArqTest, OpeningAgainPostponesTheIdleClose) {
  std::string p = arq("adiado.log");
  ENTRADA_CACHE_ARQ* e = nullptr;
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 300));
  BM_CacheArqFecha(&e);
  std::this_thread::sleep_for(200ms);
  auto t1 = Relogio::now();
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 300));
  BM_CacheArqFecha(&e);
  // The second 200 ms bring the clock to about 400 ms after the first opening, past its 300 ms,
  // but only 200 ms after the second. A close still due from the first opening would have happened
  // by now; the second one's is due at about 500 ms.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(1, descritores(p)) << "the first opening's close job was replaced";
  int64_t ms = espera_fechar(p, t1, 10000);
  EXPECT_GE(ms, 280);
}

TEST_F(CacheArqTest, HeldFileIsNeverClosedUnderItsHolder) {
  std::string p = arq("segurado.log");
  ENTRADA_CACHE_ARQ* e = nullptr;
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 100));
  // 350 ms is well past the idle time of 100 ms, so the close has fallen due while the entry is
  // held and has to be put off.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(1, descritores(p));
  EXPECT_EQ(0, grava(&e, "ainda\n")) << "the holder's file stays usable";
  auto t1 = Relogio::now();
  ASSERT_EQ(0, BM_CacheArqFecha(&e));
  int64_t ms = espera_fechar(p, t1, 2000);
  // Separates the -1 of a file still open after 2000 ms from a real delay; the upper bound alone
  // would accept it.
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 200) << "closed at its release";
  EXPECT_EQ("ainda\n", conteudo(p));
}

TEST_F(CacheArqTest, FileDeletedOnDiskIsOpenedAnew) {
  std::string p = arq("apagado.log");
  ENTRADA_CACHE_ARQ* e = nullptr;
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 60000));
  ASSERT_EQ(0, grava(&e, "velho\n"));
  BM_CacheArqFecha(&e);
  // The idle time of 60 s keeps the entry cached here. Reusing its descriptor would send "novo" to
  // the unlinked file, and nothing would appear at the path.
  ASSERT_EQ(0, unlink(p.c_str()));
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 60000));
  ASSERT_EQ(0, grava(&e, "novo\n"));
  BM_CacheArqFecha(&e);
  EXPECT_EQ("novo\n", conteudo(p));
  // Counts the descriptor of the file now at the path. Linux appends " (deleted)" to the link of
  // an unlinked file, so a descriptor on the old one would not match.
  EXPECT_EQ(1, descritores(p));

  // Replaced by another file of the same name: the new file is the one written.
  std::string outro = arq("outro.log");
  { std::ofstream(outro) << "substituto\n"; }
  // After the rename the path still exists but names a different file, so finding the path present
  // is not enough for the cache to reuse its descriptor.
  ASSERT_EQ(0, rename(outro.c_str(), p.c_str()));
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 60000));
  ASSERT_EQ(0, grava(&e, "mais\n"));
  BM_CacheArqFecha(&e);
  EXPECT_EQ("substituto\nmais\n", conteudo(p));
}

TEST_F(CacheArqTest, KeyOver259CharactersIsRefused) {
  // The key is two mode digits and the path.
  std::string base = dir_ + "/";
  // With the two mode digits, 257 characters make a key of 259, the longest accepted, and 258 make
  // 260. The directory part takes 20 characters, so the file name has 237 and stays under the 255
  // Linux allows for one name.
  std::string p257 = base + std::string(257 - base.size(), 'k');
  std::string p258 = base + std::string(258 - base.size(), 'k');
  // A value other than null, so that the check below proves the failed call cleared the pointer.
  ENTRADA_CACHE_ARQ* e = reinterpret_cast<ENTRADA_CACHE_ARQ*>(1);
  EXPECT_EQ(QD_EINVAL, BM_CacheArqAbre(&e, p258.c_str(), 0x62, 0, 1000));
  EXPECT_EQ(nullptr, e);
  // "Not found" shows that the length was accepted and the opening itself was tried.
  EXPECT_EQ(QD_ENOENT, BM_CacheArqAbre(&e, p257.c_str(), 0x62, 0, 1000));
}

TEST_F(CacheArqTest, FailedOpenIsReportedAndLeavesNothingOpen) {
  std::string p = arq("falta.dat");
  ENTRADA_CACHE_ARQ* e = nullptr;
  EXPECT_EQ(QD_ENOENT, BM_CacheArqAbre(&e, p.c_str(), 0x62, 0, 60000));
  EXPECT_EQ(nullptr, e);
  { std::ofstream(p) << "agora existe"; }
  // The same key as the failed opening. Had that failure stayed in the cache for its 60 s, the
  // file created since would not be found.
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x62, 0, 60000));
  char buf[32] = {};
  uint32_t n = 0;
  // Asks for 32 bytes of a file of 12. Reaching the end early is not an error: the status is 0 and
  // n tells how much of the buffer is valid.
  EXPECT_EQ(0, BM_CacheArqLe(&e, &n, buf, sizeof(buf)));
  EXPECT_EQ("agora existe", std::string(buf, n));
  BM_CacheArqFecha(&e);
}

TEST_F(CacheArqTest, ModeDigitsSeparateEntriesAndCaseDoesNot) {
  std::string p = arq("Dados.LOG");
  { std::ofstream(p) << ""; }
  ENTRADA_CACHE_ARQ *w = nullptr, *rw = nullptr, *lower = nullptr, *upper = nullptr;
  ASSERT_EQ(0, BM_CacheArqAbre(&w, p.c_str(), 0x94, 0, 60000));
  ASSERT_EQ(0, BM_CacheArqAbre(&rw, p.c_str(), 0x96, 0, 60000));
  EXPECT_NE(w, rw);
  EXPECT_EQ(2, descritores(p));
  // No file named dados.log or DADOS.LOG is on disk. Both openings are served by the entry of
  // Dados.LOG, which this thread already holds, so they return at once and add a hold each.
  ASSERT_EQ(0, BM_CacheArqAbre(&lower, arq("dados.log").c_str(), 0x94, 0, 60000));
  ASSERT_EQ(0, BM_CacheArqAbre(&upper, arq("DADOS.LOG").c_str(), 0x94, 0, 60000));
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(w, lower) << "one entry whatever the case of the path";
  EXPECT_EQ(2, descritores(p));

  // Another thread asking for the held key waits for the release.
  std::atomic<bool> obteve{false};
  std::thread t([&] {
    ENTRADA_CACHE_ARQ* x = nullptr;
    EXPECT_EQ(0, BM_CacheArqAbre(&x, p.c_str(), 0x94, 0, 60000));
    obteve = true;
    BM_CacheArqFecha(&x);
  });
  // Three openings need three releases. Each pass checks before releasing, so the other thread is
  // seen waiting with three, two and one holds left, and gets the entry after the last. The entry
  // behind rw stays held throughout and does not block it, having other mode digits.
  for (ENTRADA_CACHE_ARQ** h : {&w, &lower, &upper}) {
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(obteve);
    BM_CacheArqFecha(h);
  }
  t.join();
  EXPECT_TRUE(obteve);
  BM_CacheArqFecha(&rw);
}

TEST_F(CacheArqTest, FileOperationsReachTheHeldFile) {
  std::string p = arq("ops.dat");
  ENTRADA_CACHE_ARQ* e = nullptr;
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x96, 0x10000000, 60000));
  uint32_t n = 0;
  ASSERT_EQ(0, BM_CacheArqGrava(&e, &n, "0123456789", 10));
  EXPECT_EQ(10u, n);
  // Two bytes at offset 4 turn 0123456789 into 0123AB6789 and leave the size at 10. The read of
  // four bytes from offset 3 below then gives 3AB6.
  ASSERT_EQ(0, BM_CacheArqGravaPosicao(&e, &n, "AB", 2, 4));
  int64_t pos = -1;
  EXPECT_EQ(0, BM_CacheArqPosicaoAtual(&e, &pos));
  uint32_t tam = 0;
  EXPECT_EQ(0, BM_CacheArqTamanho(&e, &tam));
  EXPECT_EQ(10u, tam);
  char buf[16] = {};
  EXPECT_EQ(0, BM_CacheArqLePosicao(&e, &n, buf, 4, 3));
  EXPECT_EQ("3AB6", std::string(buf, n));
  // Offset 8 from origin 0, the start. Two bytes remain of the ten, which is what the read without
  // an offset returns.
  EXPECT_EQ(0, BM_CacheArqPosiciona(&e, &pos, 8, 0));
  EXPECT_EQ(8, pos);
  EXPECT_EQ(0, BM_CacheArqLe(&e, &n, buf, sizeof(buf)));
  EXPECT_EQ("89", std::string(buf, n));
  EXPECT_EQ(0, BM_CacheArqTrava(&e, 0, 1));
  EXPECT_EQ(0, BM_CacheArqDestrava(&e, 0, 1));
  EXPECT_EQ(0, BM_CacheArqAgendaFlush(&e));
  BM_CacheArqFecha(&e);
  // The first release cleared e, so a second release and a write through it are refused instead of
  // reaching an entry no longer held.
  EXPECT_EQ(QD_EINVAL, BM_CacheArqFecha(&e));
  EXPECT_EQ(QD_EINVAL, BM_CacheArqGrava(&e, &n, "x", 1));
  EXPECT_EQ("0123AB6789", conteudo(p));
}

TEST_F(CacheArqTest, StopClosesEveryFileAndAllowsANewStart) {
  std::vector<std::string> ps = {arq("a.log"), arq("b.log"), arq("c.log")};
  for (const auto& p : ps) {
    ENTRADA_CACHE_ARQ* e = nullptr;
    ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 60000));
    ASSERT_EQ(0, grava(&e, p));
    BM_CacheArqFecha(&e);
    EXPECT_EQ(1, descritores(p));
  }
  auto t0 = Relogio::now();
  EXPECT_EQ(0, BM_CacheArqFinaliza());
  EXPECT_LT(ms_desde(t0), 1000) << "waiting close jobs do not hold the stop";
  for (const auto& p : ps) {
    EXPECT_EQ(0, descritores(p));
    EXPECT_EQ(p, conteudo(p));
  }
  EXPECT_EQ(0, BM_CacheArqFinaliza()) << "not running: nothing to do";
  ENTRADA_CACHE_ARQ* e = nullptr;
  // A stopped cache does not start itself on demand; openings fail with QD_EINTR until
  // BM_CacheArqInicializa is called again.
  EXPECT_EQ(QD_EINTR, BM_CacheArqAbre(&e, ps[0].c_str(), 0x94, 0, 60000));

  uint32_t limite = 2;
  ASSERT_EQ(0, BM_CacheArqInicializa(&limite));
  // Succeeds without effect on the running cache: the purge expected below still depends on the
  // limit of 2.
  EXPECT_EQ(0, BM_CacheArqInicializa(nullptr)) << "already running";
  for (const auto& p : ps) {
    ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 60000));
    ASSERT_EQ(0, grava(&e, "+"));
    BM_CacheArqFecha(&e);
  }
  int abertos = 0;
  // The first two files fill the cache. The third finds it full, both idle entries are closed, and
  // only its own descriptor remains: 0 + 0 + 1.
  for (const auto& p : ps) abertos += descritores(p);
  EXPECT_EQ(1, abertos) << "the full cache was purged (and its files closed) for the third";
  for (const auto& p : ps) EXPECT_EQ(p + "+", conteudo(p));
}

TEST_F(CacheArqTest, StopWaitsForAHolderToRelease) {
  std::string p = arq("holder.log");
  ENTRADA_CACHE_ARQ* e = nullptr;
  ASSERT_EQ(0, BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 60000));
  std::atomic<bool> parou{false};
  std::thread t([&] {
    EXPECT_EQ(0, BM_CacheArqFinaliza());
    parou = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(parou);
  // The stop is already pending in the other thread, yet the holder can still write. Only its
  // release lets BM_CacheArqFinaliza return.
  EXPECT_EQ(0, grava(&e, "ultimo\n"));
  BM_CacheArqFecha(&e);
  t.join();
  EXPECT_TRUE(parou);
  EXPECT_EQ("ultimo\n", conteudo(p));
  EXPECT_EQ(0, descritores(p));
  // Started again so that TearDown has a running cache to stop.
  ASSERT_EQ(0, BM_CacheArqInicializa(nullptr));
}

TEST_F(CacheArqTest, TwoProcessesAppendWholeRecordsUnderTheFirstByteLock) {
  constexpr int kRegistros = 10000, kTamanho = 64;
  std::string p = arq("espelho.log");
  std::string prog = MORVO_TEST_BIN_DIR "/prog_cachearq_append";
  std::vector<pid_t> pids;
  for (int id = 1; id <= 2; id++) {
    std::string sid = std::to_string(id), sn = std::to_string(kRegistros),
                st = std::to_string(kTamanho);
    // posix_spawn takes pointers to non-const characters, hence data() on named strings, which
    // live until the call has returned.
    char* argv[] = {prog.data(), p.data(), sid.data(), sn.data(), st.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // The child returns a different code for each step that can fail, such as 4 for the opening
    // and 5 for the lock, so the value printed here locates the failure.
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  std::string todo = conteudo(p);
  // 2 * 10000 * 64 = 1280000 bytes. Two writers that found the same end of file would overwrite
  // each other and leave it shorter.
  ASSERT_EQ(static_cast<size_t>(2 * kRegistros * kTamanho), todo.size());
  // The next sequence number due from each writer. The two may interleave freely, but each one's
  // own records must appear in order with no gap or repeat.
  std::map<int, int> proximo = {{1, 0}, {2, 0}};
  for (size_t off = 0; off < todo.size(); off += kTamanho) {
    std::string r = todo.substr(off, kTamanho);
    int id = -1, seq = -1;
    ASSERT_EQ(2, sscanf(r.c_str(), "%d:%d:", &id, &seq)) << "record at " << off;
    ASSERT_TRUE(id == 1 || id == 2) << "record at " << off;
    ASSERT_EQ(proximo[id], seq) << "record at " << off;
    proximo[id]++;
    ASSERT_EQ('\n', r.back());
    char letra = static_cast<char>('a' + id);
    // The filler starts after the second colon. In "1:00000007:bbb..." that colon is at index 10,
    // so the letters run from 11 to 62 and the newline is at 63.
    size_t inicio = r.find(':', r.find(':') + 1) + 1;
    for (size_t i = inicio; i + 1 < r.size(); i++) ASSERT_EQ(letra, r[i]) << "mixed record at " << off;
  }
  EXPECT_EQ(kRegistros, proximo[1]);
  EXPECT_EQ(kRegistros, proximo[2]);
}

}  // namespace
