// The driver link of a module opened in the test's process: without a host, the test reads the
// module's frames from the TX queue it creates itself.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include "canal_test_util.h"
#include "libcomdrivers.h"
#include "msgqueue.h"

namespace canal_test {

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

}  // namespace canal_test
