// Helpers of the tests that run the module and its link to the host in this process: the
// module's product root set up, the link opened (with the test reading the module's frames, or
// a host answering) and everything the module opened closed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "canal_test_util.h"
#include "cifraregistro.h"
#include "empresas_safra.h"
#include "intercom.h"
#include "interpdv.h"
#include "libcomdrivers.h"
#include "link_modulo_teste.h"
#include "lote_envio_safra.h"
#include "msgqueue.h"
#include "nbibllog.h"
#include "contador_sincronizacoes_log.h"
#include "safra_modulo_teste.h"
#include "timeouts_safra.h"

namespace link_safra_teste {

using namespace safra;

// The module's "tmp" and "etc" directories in the product root, its key root there and its log
// layout.
inline void PreparaModulo(const safra_modulo_teste::Raiz &raiz) {
  mkdir((raiz / "tmp").c_str(), 0700);
  mkdir((raiz / "etc").c_str(), 0700);
  ASSERT_EQ(DefineRaizChaves(raiz.root.path().c_str()), 0);
  ASSERT_EQ(safra_modulo_teste::DefineLogSafra(), 0);
}

using canal_test::AbreLink;

// The module's host frames as it hands them to the link, for the watcher's lifetime: each one's
// id with the transaction log's commit syncs counted before it (ContadorSincronizacoesLog, which
// the watcher keeps counting), then sent as usual.
class EnviosVigiados {
 public:
  struct Envio {
    std::string id;
    unsigned long syncs;
  };
  EnviosVigiados() {
    self_ = this;
    g_enviaMsgHostSafra = Envia;
  }
  ~EnviosVigiados() {
    g_enviaMsgHostSafra = envia_msg_host;
    self_ = nullptr;
  }
  EnviosVigiados(const EnviosVigiados &) = delete;
  EnviosVigiados &operator=(const EnviosVigiados &) = delete;
  std::vector<Envio> envios;

 private:
  basico_teste::ContadorSincronizacoesLog sincronizacoes_;
  static void Envia(uint8_t tipo, const char *id, const void *dados, uint16_t tamanho) {
    self_->envios.push_back({std::string(id, 8), basico_teste::ContadorSincronizacoesLog::Total()});
    envia_msg_host(tipo, id, dados, tamanho);
  }
  static inline EnviosVigiados *self_ = nullptr;
};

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
