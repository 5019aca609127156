// bench_interpdv: request and reply round trips per second over the PDV link, between the
// skeleton module (6.x build, chunk codec) and this program playing the PDV interface manager.
//
// The skeleton is found at $MORVO_ESQUELETO, else at ../bin/producao/morvoesqueleto beside this
// program's directory in the build tree. Each run uses a product root and IPC directory of its
// own under /tmp.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interpdv.h"
#include "msgqueue.h"
#include "pdv_layout.h"

// Handed to posix_spawn, so the skeleton inherits MORVO_DIR and MORVO_IPC_DIR, which Inicia sets
// just before the spawn.
extern char **environ;

namespace {

int Remove(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

std::string Esqueleto() {
  if (const char *e = getenv("MORVO_ESQUELETO")) return e;
  char exe[PATH_MAX] = {};
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../bin/producao/morvoesqueleto";
}

// The manager's side of one link to a running skeleton.
class Link {
 public:
  // The order matters: the environment is set first, then the reply queue is created, because the
  // new process announces itself there, and the request queue is opened only after the announce. A
  // failure at any step leaves the clearing up to the destructor.
  bool Inicia(std::string *erro) {
    char templ[] = "/tmp/bench_interpdv_XXXXXX";
    if (mkdtemp(templ) == nullptr) return Falha(erro, "mkdtemp");
    raiz_ = templ;
    std::string ipc = raiz_ + "/ipc";
    mkdir(ipc.c_str(), 0700);
    setenv("MORVO_DIR", raiz_.c_str(), 1);
    setenv("MORVO_IPC_DIR", ipc.c_str(), 1);
    char nome[PDV_TAM_NOME_FILA];
    MontaNomeFilaPdv(nome, sizeof nome, PDV_PREFIXO_FILA_RESPOSTA, 7);
    if (QD_MsgQueueCreate(&resposta_, nome, QD_MSGQUEUE_CHUNK) != 0)
      return Falha(erro, "reply queue");
    std::string programa = Esqueleto();
    char *argv[] = {const_cast<char *>(programa.c_str()), nullptr};
    if (posix_spawn(&pid_, programa.c_str(), nullptr, nullptr, argv, environ) != 0) {
      // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling or
      // waiting for some other process.
      pid_ = -1;
      return Falha(erro, "skeleton " + programa);
    }
    uint8_t buffer[64];
    uint32_t lido = 0;
    // The announce shows up as the status QD_NEGREQUEST, so here even a status of 0 counts as a
    // failure.
    if (QD_MsgQueueRead(&resposta_, buffer, sizeof buffer, &lido) != QD_NEGREQUEST)
      return Falha(erro, "announce");
    MontaNomeFilaPdv(nome, sizeof nome, PDV_PREFIXO_FILA_REQUISICAO, 7);
    // Up to 500 tries with 10 ms of sleep after each failed one, about 5 seconds in all. The
    // handle, not the loop counter, then tells whether the open worked.
    for (int i = 0; i < 500 && QD_MsgQueueOpen(&requisicao_, nome, QD_MSGQUEUE_CHUNK) != 0; ++i)
      usleep(10 * 1000);
    if (requisicao_ == nullptr) return Falha(erro, "request queue");
    return true;
  }
  // Works after a partial Inicia, since each step is guarded by its member's initial value. The
  // child is stopped and reaped before its queues and directory go away.
  ~Link() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (requisicao_ != nullptr) QD_MsgQueueClose(&requisicao_);
    if (resposta_ != nullptr) QD_MsgQueueClose(&resposta_);
    // FTW_DEPTH visits a directory after its contents, so remove() finds it empty; FTW_PHYS keeps
    // the walk from following symbolic links.
    if (!raiz_.empty()) nftw(raiz_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  // One request and its reply; false when the reply is not the skeleton's answer.
  bool IdaEVolta(const std::vector<uint8_t> &req) {
    if (QD_MsgQueueWrite(&requisicao_, req.data(), static_cast<uint32_t>(req.size())) != 0)
      return false;
    uint32_t lido = 0;
    if (QD_MsgQueueRead(&resposta_, resposta_buf_, sizeof resposta_buf_, &lido) != 0) return false;
    // A good reply is exactly prefix plus header, with no data, begins with 7, the number used in
    // the queue names, and has message type 0 where the request had 1.
    return lido == PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER && resposta_buf_[0] == 7 &&
           resposta_buf_[PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_TIPO_MSG] == 0;
  }

 private:
  bool Falha(std::string *erro, const std::string &o) {
    *erro = "could not set up: " + o;
    return false;
  }
  std::string raiz_;
  pid_t pid_ = -1;
  QD_i_MSGQUEUE *resposta_ = nullptr;
  QD_i_MSGQUEUE *requisicao_ = nullptr;
  uint8_t resposta_buf_[256];
};

// Builds a header followed by the data: for 256, 255 letters 'a' and a closing NUL. The size goes
// into a 16-bit field, so it must not exceed 65535.
std::vector<uint8_t> Requisicao(size_t dados) {
  HeaderPdv h;
  memset(&h, 0, sizeof h);
  PdvDefineVersao(&h, PDV_VERSAO_TILBEX);
  h.tipo_msg = 1;
  memcpy(h.terminal, "00000123", 8);
  memcpy(h.num_pdv, "007", 3);
  memcpy(h.empresa, "00000001", 8);
  PdvDefineTamDados(&h, static_cast<uint16_t>(dados));
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&h);
  std::vector<uint8_t> m(b, b + sizeof h);
  m.resize(PDV_TAM_HEADER + dados, 'a');
  if (dados > 0) m.back() = '\0';
  return m;
}

void BM_IdaEVoltaEsqueleto(benchmark::State &state) {
  Link link;
  std::string erro;
  if (!link.Inicia(&erro)) {
    state.SkipWithError(erro.c_str());
    return;
  }
  std::vector<uint8_t> req = Requisicao(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (!link.IdaEVolta(req)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the request's bytes only, header included; the reply is left out.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(req.size()));
}

}  // namespace

// Part of each trip is spent in the other process while this one waits, so the rate is taken from
// wall-clock time, not from this process's CPU time.
BENCHMARK(BM_IdaEVoltaEsqueleto)->Arg(0)->Arg(256)->Arg(4096)->Arg(16000)->UseRealTime();

BENCHMARK_MAIN();
