// The driver link of a module opened in the test's process: without a host, the test reads the
// module's frames from the TX queue it creates itself.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <thread>

#include "canal_test_util.h"
#include "libcomdrivers.h"
#include "msgqueue.h"

namespace canal_test {

// While it lives, reads through the link's barrier, on the link writer's thread at the moment it
// takes a frame, what `le` returns (the state of a record, say), while the sending thread waits
// for the hand-over; `Lido` gives the last value read (-1 none).
class ObservaAoTomar {
 public:
  explicit ObservaAoTomar(std::function<int()> le) {
    Le() = std::move(le);
    Lido() = -1;
    static const BarreiraCanal kObserva = {[](int32_t) {}, [] { return ++Marca(); },
                                           [](uint64_t) { Lido() = Le()(); }, nullptr};
    DefineBarreiraCanal(&kObserva);
  }
  ~ObservaAoTomar() {
    DefineBarreiraCanal(nullptr);
    Le() = nullptr;
  }
  int Valor() const { return Lido().load(); }
  ObservaAoTomar(const ObservaAoTomar &) = delete;
  ObservaAoTomar &operator=(const ObservaAoTomar &) = delete;

 private:
  static std::function<int()> &Le() {
    static std::function<int()> le;
    return le;
  }
  static std::atomic<int> &Lido() {
    static std::atomic<int> lido{-1};
    return lido;
  }
  static std::atomic<uint64_t> &Marca() {
    static std::atomic<uint64_t> marca{1000};
    return marca;
  }
};

// Opens the module's link on network `rede`; with `tx` not null the test first creates the
// module's TX queue in *tx and reads the frames from it.
inline void AbreLink(int16_t rede, QD_i_MSGQUEUE **tx) {
  if (tx != nullptr) {
    ASSERT_EQ(QD_MsgQueueCreate(tx, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  }
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(
                rede, COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO | COMDRIVERS_THREADS_JUNTAVEIS, 0),
            0);
}

// A thread that takes a lock the test holds (`trava`, let go with `destrava`) and then brings up
// the driver's TX queue of `rede`, whose absence holds a module's wait for the hand-over of its
// frames: a module that lets go of its lock during that wait ends it with the frames taken, one
// that does not gives the thread the lock only after it, `Fim()` already said.
class FilaDriverSobTrava {
 public:
  FilaDriverSobTrava(int16_t rede, std::function<void()> trava, std::function<void()> destrava)
      : thread_([this, rede, trava, destrava] {
          trava();
          antesDoFim_ = !fim_.load();
          EXPECT_EQ(QD_MsgQueueCreate(&fila_, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
          destrava();
        }) {}
  ~FilaDriverSobTrava() {
    if (thread_.joinable()) thread_.join();
    if (fila_ != nullptr) QD_MsgQueueClose(&fila_);
  }
  FilaDriverSobTrava(const FilaDriverSobTrava &) = delete;
  FilaDriverSobTrava &operator=(const FilaDriverSobTrava &) = delete;
  // The module's close returned; the test lets go of the lock next, then asks.
  void Fim() { fim_ = true; }
  // Whether the thread had the lock before Fim(); waits for the thread.
  bool TomouAntesDoFim() {
    thread_.join();
    return antesDoFim_;
  }

 private:
  std::atomic<bool> fim_{false};
  bool antesDoFim_ = false;
  QD_i_MSGQUEUE *fila_ = nullptr;
  std::thread thread_;  // last: it starts once the rest is set
};

}  // namespace canal_test
