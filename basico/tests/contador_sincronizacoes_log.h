// The syncs the transaction log's commits make, counted apart from any other sync of the
// process (an audit trail's sync thread, a table file's), so that a test of how writes share
// their commits does not depend on what other threads sync meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nbibllog_interno.h"
#include "qd_file.h"
#include "qd_status.h"

namespace basico_teste {

// While it lives the log's commit syncs are counted, from zero.
class ContadorSincronizacoesLog {
 public:
  ContadorSincronizacoesLog() {
    Zera();
    nbl::DefineFlushCommit(Sincroniza);
  }
  ~ContadorSincronizacoesLog() { nbl::DefineFlushCommit(nullptr); }
  ContadorSincronizacoesLog(const ContadorSincronizacoesLog &) = delete;
  ContadorSincronizacoesLog &operator=(const ContadorSincronizacoesLog &) = delete;
  static unsigned long Total() { return contagem_; }
  // Counts from zero again, with no failure set.
  static void Zera() { Falham(0, 0); }
  // The log's sync numbered `n` from now (1 the next) fails with EIO, the file left unsynced.
  static void FalhaNa(unsigned long n) { Falham(n, n); }
  // Every sync of the log from now on fails so.
  static void FalhamTodas() { Falham(1, ~0ul); }

 private:
  static void Falham(unsigned long primeira, unsigned long ultima) {
    contagem_ = 0;
    primeiraFalha_ = primeira;
    ultimaFalha_ = ultima;
  }
  static QD_STATUS Sincroniza(QD_FILE *arquivo) {
    const unsigned long n = ++contagem_;
    if (primeiraFalha_ != 0 && n >= primeiraFalha_ && n <= ultimaFalha_) return QD_EIO;
    return QD_FileObjFlush(arquivo, 0);
  }
  static inline std::atomic<unsigned long> contagem_{0};
  static inline std::atomic<unsigned long> primeiraFalha_{0};
  static inline std::atomic<unsigned long> ultimaFalha_{0};
};

// While it lives, every commit sync of the log (a process that ended then would leave on disk
// what it sees) notes what `nota` says of the log at that moment, in order. One at a time.
class VigiaSincronizacoesLog {
 public:
  explicit VigiaSincronizacoesLog(std::function<std::string()> nota) {
    nota_ = std::move(nota);
    notas_.clear();
    nbl::DefineFlushCommit(Sincroniza);
  }
  ~VigiaSincronizacoesLog() {
    nbl::DefineFlushCommit(nullptr);
    nota_ = nullptr;
  }
  VigiaSincronizacoesLog(const VigiaSincronizacoesLog &) = delete;
  VigiaSincronizacoesLog &operator=(const VigiaSincronizacoesLog &) = delete;
  // How many syncs noted `nota`; every note, for a failure's message.
  static long Conta(const std::string &nota) { return std::count(notas_.begin(), notas_.end(), nota); }
  static std::string Todas() { return ::testing::PrintToString(notas_); }

 private:
  static QD_STATUS Sincroniza(QD_FILE *arquivo) {
    notas_.push_back(nota_());
    return QD_FileObjFlush(arquivo, 0);
  }
  static inline std::function<std::string()> nota_;
  static inline std::vector<std::string> notas_;
};

}  // namespace basico_teste
