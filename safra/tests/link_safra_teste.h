// Helpers of the tests that run the module and its link to the host in this process: the
// module's product root set up, the link opened (with the test reading the module's frames, or
// a host answering) and everything the module opened closed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "canal_test_util.h"
#include "cifraregistro.h"
#include "empresas_safra.h"
#include "intercom.h"
#include "interpdv.h"
#include "libcomdrivers.h"
#include "link_modulo_teste.h"
#include "msgqueue.h"
#include "nbibllog.h"
#include "safra_modulo_teste.h"
#include "timeouts_safra.h"

namespace link_safra_teste {

// The module's "tmp" and "etc" directories in the product root, its key root there and its log
// layout.
inline void PreparaModulo(const safra_modulo_teste::Raiz &raiz) {
  mkdir((raiz / "tmp").c_str(), 0700);
  mkdir((raiz / "etc").c_str(), 0700);
  ASSERT_EQ(DefineRaizChaves(raiz.root.path().c_str()), 0);
  ASSERT_EQ(safra_modulo_teste::DefineLogSafra(), 0);
}

using canal_test::AbreLink;

// Closes the link on `rede` and the test's frame queue, then what the module opened: its
// time-outs, log, key root, companies and PDV link.
inline void FechaModulo(int16_t rede, QD_i_MSGQUEUE **tx) {
  FinalizaComunicacaoModulo(rede);
  if (*tx != nullptr) QD_MsgQueueClose(tx);
  EsvaziaTabTimeout();
  EncerraLog();
  DefineRaizChaves(nullptr);
  LiberaTodasEmpresas();
  FinalizaComunicacaoPdv();
  unsetenv("MORVO_IPC_DIR");
}

}  // namespace link_safra_teste
