// fakehost_registro: what the test programs driven by files share (the fake host and the fake
// module on the driver link): the record file of modulofalso's format, the command file taken
// under modulofalso's rule, and the hex text of the command lines. Header-only.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qd_byteorder.h"

namespace fakehost {

// Appends one record [kind][u32 little-endian length][bytes] with a single write.
class Registro {
 public:
  explicit Registro(std::string caminho) : caminho_(std::move(caminho)) {}
  void Anota(char tipo, const void *dados, size_t tamanho) {
    if (caminho_.empty()) return;
    char cabecalho[5] = {tipo};
    QD_PutUInt32Le(cabecalho + 1, static_cast<uint32_t>(tamanho));
    std::string r(cabecalho, sizeof cabecalho);
    r.append(static_cast<const char *>(dados), tamanho);
    std::lock_guard<std::mutex> trava(mutex_);
    int fd = open(caminho_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t escrito = write(fd, r.data(), r.size());
    (void)escrito;
    close(fd);
  }

 private:
  std::string caminho_;
  std::mutex mutex_;
};

// "41420a" -> "AB\n"; false for an odd length or a non-hex digit.
inline bool DeHex(const std::string &hex, std::string *bytes) {
  auto valor = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int a = valor(hex[i]), b = valor(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    bytes->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

// Takes the command file whole every 50 ms (the test writes it aside and renames it into
// place), hands each line to `executa`, then deletes it. Runs on a thread of its own for the
// life of the program.
inline void LeComandosSempre(const std::string &arquivo,
                             const std::function<void(const std::string &)> &executa) {
  std::thread([arquivo, executa] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream f(arquivo);
      if (!f) continue;
      std::vector<std::string> linhas;
      for (std::string l; std::getline(f, l);) linhas.push_back(l);
      f.close();
      // The file goes only once its lines are in force: a writer waiting for it to go may send
      // at once what the commands prepare for.
      for (const std::string &l : linhas) executa(l);
      unlink(arquivo.c_str());
    }
  }).detach();
}

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts later), so that
// only the program's own sigwait on the set returned takes them.
inline sigset_t BloqueiaSinaisParada() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  return sinais;
}

}  // namespace fakehost
