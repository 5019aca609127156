// Shared by the driver-link tests: a product root and IPC directory per test, the queue names
// of a network, and a platform-level peer (a reader of one queue, a writer of the other).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "morvo_test_threads.h"
#include "morvo_test_time.h"
#include "msgqueue.h"
#include "qd_string.h"

namespace canal_test {

// "Morvo/Drivers/TX-" or "RX-" and the network in base 36.
inline std::string NomeFila(const char *direcao, int rede) {
  char b36[8];
  QD_UInt32ToStr(b36, sizeof b36, static_cast<uint32_t>(rede), 36);
  return std::string("Morvo/Drivers/") + direcao + "-" + b36;
}

// Threads of this process, once none is still on its way out.
inline int Threads() { return morvo_test::SettledThreadCount(); }

// Reads the next message of the queue, skipping nothing: the status, the bytes in *msg.
inline QD_STATUS Le(QD_i_MSGQUEUE *fila, std::string *msg) {
  char buffer[65536];
  uint32_t n = 0;
  QD_STATUS r = QD_MsgQueueRead(&fila, buffer, sizeof buffer, &n);
  msg->assign(buffer, r == 0 ? n : 0);
  return r;
}

// The next message that is not an FC announcement.
// A message that never comes fails the test after a minute (the read is interrupted) instead of
// holding it until ctest kills it, which would hide every failure recorded before (a stand-in
// that did not start, a refusal the test did not read).
inline std::string LeMensagem(QD_i_MSGQUEUE *fila) {
  std::mutex trava;
  std::condition_variable fimCv;
  bool fim = false;
  std::thread vigia([&] {
    std::unique_lock<std::mutex> l(trava);
    if (!fimCv.wait_for(l, std::chrono::seconds(60), [&] { return fim; })) QD_MsgQueueInterrupt(&fila);
  });
  std::string msg;
  QD_STATUS r;
  while ((r = Le(fila, &msg)) == 305) {
  }
  {
    std::lock_guard<std::mutex> l(trava);
    fim = true;
  }
  fimCv.notify_all();
  vigia.join();
  EXPECT_EQ(r, 0) << (r == 4 ? "no message on the queue within 60 s" : "");
  return msg;
}

// Opens the queue for writing once its reader has created it.
inline QD_i_MSGQUEUE *AbreQuandoExistir(const std::string &nome, uint32_t modo) {
  QD_i_MSGQUEUE *fila = nullptr;
  morvo_test::WaitUntil([&] { return QD_MsgQueueOpen(&fila, nome.c_str(), modo) == 0; }, 10000);
  return fila;
}

inline std::string Frame(uint8_t tipo, const std::string &payload) {
  return std::string(1, static_cast<char>(tipo)) + "ID000042" + payload;
}

inline std::string Digesto(const std::string &frame) {
  uint8_t d[INTERCOM_TAM_DIGESTO];
  DigestoQuadro(frame.data(), static_cast<uint32_t>(frame.size()), d);
  return std::string(reinterpret_cast<char *>(d), sizeof d);
}

// The driver's receipt of the frames, scrambled when asked (as for a module it scrambles to).
inline std::string Recibo(const std::vector<std::string> &frames, bool embaralhado) {
  std::string digestos;
  for (const std::string &f : frames) digestos += Digesto(f);
  std::string r(INTERCOM_TAM_RECIBO_MAX, '\0');
  r.resize(MontaReciboQuadros(reinterpret_cast<const uint8_t *>(digestos.data()),
                              static_cast<uint32_t>(frames.size()),
                              reinterpret_cast<uint8_t *>(r.data())));
  if (embaralhado && !r.empty()) {
    r[0] = static_cast<char>(r[0] | INTERCOM_BIT_EMBARALHADO);
    EmbaralhaMsgHost(r.data() + INTERCOM_TAM_CABECALHO,
                     static_cast<uint32_t>(r.size() - INTERCOM_TAM_CABECALHO));
  }
  return r;
}

// A product root (MORVO_DIR) with its tmp directory and an IPC directory of the test's own.
class CanalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ipc_ = root_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    mkdir((root_ / "tmp").c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
  }
  void TearDown() override { unsetenv("MORVO_IPC_DIR"); }
  basico_test::ScratchRoot root_;
  std::string ipc_;
};

}  // namespace canal_test
