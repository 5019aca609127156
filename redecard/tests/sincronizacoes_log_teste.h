// The syncs the transaction log's commits make, counted apart from any other sync of the
// process (the audit trail's, a table file's), and the PDV replies and host messages as they
// leave, each with the log syncs made before it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "canaistrace.h"
#include "envia_host_redecard.h"
#include "intercom.h"
#include "interpdv.h"
#include "lote_envio_redecard.h"
#include "../../basico/tests/contador_sincronizacoes_log.h"
#include "nbibllog_interno.h"
#include "qd_file.h"
#include "qd_trace.h"

namespace redecard_teste {

using Contador = basico_teste::ContadorSincronizacoesLog;

// While it lives the log's syncs are counted (from zero) and the replies recorded.
class SincronizacoesLog {
 public:
  struct Resposta {
    std::string terminal;
    unsigned long sincronizacoes;
  };
  SincronizacoesLog() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "redecard_teste_sincronizacoes", QD_TRACE_HMODE_INSERT);
  }
  ~SincronizacoesLog() {
    QD_TraceHandlerConfigure(&handler_, "redecard_teste_sincronizacoes", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  unsigned long Total() const { return Contador::Total(); }
  std::vector<Resposta> respostas;

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    QD_TRACEMSG_EXT *x = self_ != nullptr ? QD_TraceExtFind(registro, TRACE_GRAVAAUDIT) : nullptr;
    if (x == nullptr) return 0;
    const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(x);
    if (e->tipo != PDV_AUDIT_RESPOSTA || e->dados == nullptr || e->tamanho < 12) return 0;
    self_->respostas.push_back({std::string(static_cast<const char *>(e->dados) + 4, 8), Contador::Total()});
    return 0;
  }
  static inline SincronizacoesLog *self_ = nullptr;
  Contador contador_;
  QD_TRACE_HANDLER handler_{Trata};
};

// While it lives the module's host messages are recorded as it makes them, each with the log's
// syncs counted so far (while a SincronizacoesLog lives) and the writes the PDV reader's open
// batch still holds; they then go on to the driver link.
class EnviosHost {
 public:
  struct Envio {
    std::string id;
    unsigned long sincronizacoes;
    uint32_t pendentes;
  };
  EnviosHost() {
    self_ = this;
    redecard::g_enviaMsgHostRedecard = Envia;
  }
  ~EnviosHost() {
    redecard::g_enviaMsgHostRedecard = envia_msg_host;
    self_ = nullptr;
  }
  std::vector<Envio> envios;

 private:
  static void Envia(uint8_t tipo, const char *id, const void *dados, uint16_t tamanho) {
    if (self_ != nullptr)
      self_->envios.push_back({std::string(id, 8), Contador::Total(),
                               QuantidadeLoteLog(redecard::LoteEnvioRedecard())});
    envia_msg_host(tipo, id, dados, tamanho);
  }
  static inline EnviosHost *self_ = nullptr;
};

}  // namespace redecard_teste
