// Test support: a recorder of the framework's audit and operator-message channels, installed as
// a trace handler for its lifetime (one at a time). Header-only; the test links basico.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "canaistrace.h"
#include "qd_trace.h"

namespace morvo_test {

// Records the texts of the audit and operator-message channels, as (channel, text).
class CanaisTrace {
 public:
  CanaisTrace() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "morvo_teste_canais", QD_TRACE_HMODE_INSERT);
  }
  ~CanaisTrace() {
    QD_TraceHandlerConfigure(&handler_, "morvo_teste_canais", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  CanaisTrace(const CanaisTrace &) = delete;
  CanaisTrace &operator=(const CanaisTrace &) = delete;

  // How many texts of the channel hold `texto`.
  int Conta(const char *canal, const std::string &texto) const {
    int n = 0;
    for (const auto &r : registros)
      if (r.first == canal && r.second.find(texto) != std::string::npos) ++n;
    return n;
  }
  // Whether any recorded text holds the bytes.
  bool AlgumContem(const std::string &bytes) const {
    for (const auto &r : registros)
      if (r.second.find(bytes) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<std::string, std::string>> registros;

 private:
  static QD_STATUS Trata(QD_TRACEMSG *registro, QD_TRACE_HANDLER *) {
    if (self_ == nullptr) return 0;
    if (QD_TRACEMSG_EXT *a = QD_TraceExtFind(registro, TRACE_GRAVAAUDIT)) {
      const auto *e = reinterpret_cast<const TRACE_EXT_GRAVAAUDIT *>(a);
      self_->registros.emplace_back(
          TRACE_GRAVAAUDIT,
          e->dados != nullptr ? std::string(static_cast<const char *>(e->dados), e->tamanho) : "");
    } else if (QD_TRACEMSG_EXT *m = QD_TraceExtFind(registro, TRACE_ESCREVEMENSAGEM)) {
      const auto *e = reinterpret_cast<const TRACE_EXT_ESCREVEMENSAGEM *>(m);
      self_->registros.emplace_back(TRACE_ESCREVEMENSAGEM, e->texto != nullptr ? e->texto : "");
    }
    return 0;
  }
  static inline CanaisTrace *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Trata};
};

}  // namespace morvo_test
